// The release team's tool: runs the client's own updater code against a manifest, a package or a
// signature before they are published. The last line printed is the result.
//
//   duvarel-release check <url-or-file>... [--current-version V] [--target T] [--arch A]
//                         [--bundle-type B] [--cacert PEM]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/platform_config.h"
#include "lib/updater/check.h"

namespace duvarel {
namespace {

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::vector<std::string> rest;  // after "--"
};

std::optional<Args> parse_args(int argc, char** argv, const std::vector<std::string>& known) {
    Args args;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            args.rest.assign(argv + i + 1, argv + argc);
            break;
        }
        if (a.rfind("--", 0) == 0) {
            if (std::find(known.begin(), known.end(), a) == known.end() || i + 1 >= argc) {
                std::cerr << "unknown or incomplete option " << a << "\n";
                return std::nullopt;
            }
            args.options[a] = argv[++i];
        } else {
            args.positional.push_back(a);
        }
    }
    return args;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string option(const Args& a, const std::string& name, const std::string& fallback) {
    auto it = a.options.find(name);
    return it == a.options.end() ? fallback : it->second;
}

int usage() {
    std::cerr << "usage: duvarel-release check <url-or-file>... [--current-version V] [--target T]\n"
                 "                             [--arch A] [--bundle-type B] [--cacert PEM]\n";
    return 2;
}

int check(int argc, char** argv) {
    auto args = parse_args(argc, argv, {"--current-version", "--target", "--arch", "--bundle-type", "--cacert"});
    if (!args || args->positional.empty()) return usage();
    const PlatformConfig& platform = platform_config();
    BuildFacts facts = this_build_facts(platform.version);
    facts.current_version = option(*args, "--current-version", facts.current_version);
    facts.target = option(*args, "--target", facts.target);
    facts.arch = option(*args, "--arch", facts.arch);
    if (args->options.count("--bundle-type")) facts.bundle_type = args->options["--bundle-type"];
    std::string pem;
    if (args->options.count("--cacert")) {
        auto text = read_file(args->options["--cacert"]);
        if (!text) {
            std::cout << "cannot read " << args->options["--cacert"] << "\n";
            return 1;
        }
        pem = *text;
    }

    // Addresses are the endpoints, in order; a file is read as an endpoint's 200 answer.
    std::vector<std::string> endpoints;
    std::map<std::string, std::string> files;
    for (const std::string& source : args->positional) {
        if (source.find("://") != std::string::npos) {
            endpoints.push_back(source);
            continue;
        }
        auto text = read_file(source);
        if (!text) {
            std::cout << "cannot read " << source << "\n";
            return 1;
        }
        std::string name = "https://file.invalid/" + std::to_string(files.size());
        files[name] = *text;
        endpoints.push_back(name);
    }
    UpdaterSettings settings{endpoints, platform.updater_pubkey, platform.windows_install_mode};
    Status registered = check_updater_settings(settings);
    if (!registered) {
        std::cout << registered.error() << "\n";
        return 1;
    }
    auto updater = create_updater(settings, facts, platform.product_name, {"duvarel"}, true, [] {});
    if (!updater) {
        std::cout << updater.error() << "\n";
        return 1;
    }
    ManifestFetch https = https_manifest_fetch(pem);
    ManifestFetch fetch = [&](const std::string& url) -> Result<FetchedAnswer> {
        auto file = files.find(url);
        if (file != files.end()) return FetchedAnswer{200, file->second};
        return https(url);
    };
    auto result = check_for_update(*updater, fetch);
    if (!result) {
        std::cout << result.error() << "\n";
        return 1;
    }
    if (!*result) {
        std::cout << "no update\n";
        return 0;
    }
    const UpdateRecord& r = **result;
    nlohmann::json record = {{"version", r.version},
                             {"current_version", r.current_version},
                             {"date", r.date ? nlohmann::json(r.date->text) : nlohmann::json()},
                             {"notes", r.notes ? nlohmann::json(*r.notes) : nlohmann::json()},
                             {"download_url", r.download_url},
                             {"signature", r.signature}};
    std::cout << record.dump() << "\n";
    return 0;
}

}  // namespace
}  // namespace duvarel

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "check") return duvarel::check(argc, argv);
    return duvarel::usage();
}
