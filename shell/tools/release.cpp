// The release team's tool: runs the client's own updater code against a manifest, a package or a
// signature before they are published. The last line printed is the result.
//
//   duvarel-release publish SITE PACKAGE... --key KEY [--key KEY] ...           (publish.h)
//   duvarel-release check <url-or-file>... [--current-version V] [--target T] [--arch A]
//                         [--bundle-type B] [--cacert PEM] [--pubkey B64] [--successor-pubkey B64]
//                         [--require-signature yes|no] [--state FILE] [--now TIME]
//     a file stands for an endpoint's answer, the files beside it (".minisig", ".rotation") for
//     those beside the manifest; with --state the check reads and replaces that update state file
//     as the client does, judged at --now (RFC 3339; default: this moment)
//   duvarel-release verify <package> <signature-file> [--pubkey BASE64] [--successor-pubkey BASE64]
//                          [--version V]
//   duvarel-release plan <package> [--version V] [--install-mode M] [-- <client arguments>]
//   duvarel-release install <package-url> <signature-file> --version V [--pubkey BASE64]
//                           [--cacert PEM] [-- <client arguments>]
//     downloads, verifies and starts the installer exactly as the client does; a started
//     installer ends the tool with status 0
//   duvarel-release download <package-url> [--cacert PEM]
//   duvarel-release apt-repo DIR [PACKAGE.deb...] --key KEY [--valid-days N]   (apt_repo.h)
//   duvarel-release apt-check DIR-or-URL [--min-days N] [--keyring FILE] [--cacert PEM]
//   duvarel-release sign-manifest MANIFEST --key KEY [--key KEY] [--valid-days N | --expires T]
//   duvarel-release sign-package PACKAGE --version V --key KEY [--key KEY]
//   duvarel-release rotate --key CURRENT_KEY --successor SUCCESSOR_PUB [--out FILE]
//                                                                  (manifest_signing.h)
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apt_repo.h"
#include "lib/core/platform_config.h"
#include "lib/core/system.h"
#include "lib/updater/base64.h"
#include "lib/updater/check.h"
#include "lib/updater/host.h"
#include "lib/updater/install.h"
#include "lib/updater/minisign.h"
#include "lib/updater/native_platform.h"
#include "lib/updater/windows_installer.h"
#include "manifest_signing.h"
#include "publish.h"
#include "tool_support.h"

namespace duvarel {

// Opens at the end so that tellg gives the size, then reads the whole file in one go. An empty
// file gives an empty string, while one that cannot be opened or read in full gives nothing, so
// callers must test the optional and not the text.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::string data(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return std::nullopt;
    return data;
}

int usage() {
    std::cerr
        << "usage: duvarel-release publish SITE PACKAGE... --key KEY [--key KEY] [--apt-key GPG_KEY]\n"
           "                               [--successor SUCCESSOR_PUB] [--expires TIME | --valid-days N]\n"
           "                               [--apt-valid-days N] [--base-url URL] [--notes TEXT] [--version "
           "V]\n"
           "       duvarel-release check <url-or-file>... [--current-version V] [--target T]\n"
           "                             [--arch A] [--bundle-type B] [--cacert PEM] [--pubkey B64]\n"
           "                             [--successor-pubkey B64] [--require-signature yes|no]\n"
           "                             [--state FILE] [--now TIME]\n"
           "       duvarel-release verify <package> <signature-file> [--pubkey B64] [--version V]\n"
           "       duvarel-release plan <package> [--version V] [--install-mode M] [-- args]\n"
           "       duvarel-release install <package-url> <signature-file> --version V\n"
           "                               [--pubkey B64] [--cacert PEM] [-- args]\n"
           "       duvarel-release download <package-url> [--cacert PEM]\n"
           "       duvarel-release apt-repo DIR [PACKAGE.deb...] --key KEY [--valid-days N]\n"
           "       duvarel-release apt-check DIR-or-URL [--min-days N] [--keyring FILE]\n"
           "                                 [--cacert PEM]\n"
           "       duvarel-release sign-manifest MANIFEST --key KEY [--key KEY]\n"
           "                                     [--valid-days N | --expires TIME]\n"
           "       duvarel-release sign-package PACKAGE --version V --key KEY [--key KEY]\n"
           "       duvarel-release rotate --key CURRENT_KEY --successor SUCCESSOR_PUB [--out FILE]\n";
    return 2;
}

// Prints to standard output, not standard error, because the last line there is the tool's result.
// It stands outside the unnamed namespace since the signing commands end their failures with it
// too.
int fail(const std::string& text) {
    std::cout << text << "\n";
    return 1;
}

namespace {

// Holds one value for each option name: a repeated option replaces the earlier value. Commands
// that need repeats, such as signing with two keys, use a parser of their own.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::vector<std::string> rest;  // after "--"
};

// Splits the arguments after the command's name. Each command passes the option names it accepts,
// and another name is refused here, so a command can look up only options from its own list. Gives
// nothing after printing the reason, and the caller adds the usage text.
std::optional<Args> parse_args(int argc, char** argv, const std::vector<std::string>& known) {
    Args args;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Must come before the prefix test below, which "--" would also match and then be refused
        // as unknown. What follows is kept unread: "plan p.exe -- --x 1" leaves "p.exe" as
        // positional and "--x", "1" as rest.
        if (a == "--") {
            args.rest.assign(argv + i + 1, argv + argc);
            break;
        }
        if (a.rfind("--", 0) == 0) {
            // The second half of the test guarantees that the argv[++i] below stays within the
            // arguments when an option stands last.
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

// The fallback serves only an option that was not given. One given with an empty value returns
// that empty text, so an empty argument can override a configured value.
std::string option(const Args& a, const std::string& name, const std::string& fallback) {
    auto it = a.options.find(name);
    return it == a.options.end() ? fallback : it->second;
}

// Only a view of the string's memory: the string must outlive the span and stay unchanged while it
// is used.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const char* kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::Nsis: return "nsis";
        case PackageKind::Msi: return "msi";
        case PackageKind::Zip: return "zip";
        case PackageKind::Deb: return "deb";
    }
    return "";
}

// A package file mapped into memory and checked in place, as the client checks its downloaded file.
struct MappedFile {
    // Three states share this pointer: MAP_FAILED means the file could not be mapped, null with
    // size 0 stands for an empty file, and another value is a live mapping that the destructor
    // must release.
    void* data = MAP_FAILED;
    std::size_t size = 0;
    explicit MappedFile(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        // mmap refuses a length of zero, so only a file with content is mapped. An empty file
        // becomes an empty span and still counts as readable.
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            size = static_cast<std::size_t>(st.st_size);
            // The mapping stays valid after the descriptor is closed below, so the object has only
            // the memory to release. MAP_POPULATE reads the pages in now and not at their first
            // use.
            data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        } else if (st.st_size == 0) {
            data = nullptr;
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data != MAP_FAILED && data) ::munmap(data, size);
    }
    bool ok() const { return data != MAP_FAILED; }
    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data), size}; }
};

// Checks a package against its signature file with the same verify_minisign call whatever keys are
// used: those given as options, or else the configured ones. The mapping must live until that call
// returns, as the span points into it.
int verify(int argc, char** argv) {
    auto args = parse_args(argc, argv, {"--pubkey", "--successor-pubkey", "--version"});
    if (!args || args->positional.size() != 2) return usage();
    MappedFile package(args->positional[0]);
    if (!package.ok()) return fail("cannot read " + args->positional[0]);
    auto signature = read_file(args->positional[1]);
    if (!signature) return fail("cannot read " + args->positional[1]);
    // The configured or given main key is always in the list. The successor joins it only when it
    // is not empty, so no empty key text is added for a build without a successor.
    std::vector<std::string> pubkeys = {option(*args, "--pubkey", platform_config().updater_pubkey)};
    if (std::string successor =
            option(*args, "--successor-pubkey", platform_config().updater_successor_pubkey);
        !successor.empty())
        pubkeys.push_back(successor);
    // Without --version the check binds to whatever version the signature names.
    std::string version = option(*args, "--version", "");
    // The signature file's content is encoded first because the check takes the Base64 form, the
    // same form that sign-package prints for the manifest.
    Status s = verify_minisign(package.bytes(), pubkeys, base64_encode(*signature), version);
    // Without --version the expected version is the empty string, so an error about the signed
    // version says nothing of the package and is dropped. Errors of other kinds still fail the
    // command.
    if (!s && !args->options.contains("--version") && s.error_kind() == ErrorKind::SignedVersion) {
        s = ok_status();
    }
    if (!s) return fail(s.error());
    std::cout << "ok\n";
    return 0;
}

// The host of the tool's downloads and installs: this system, and the tool's output for the rest.
UpdaterHost tool_host(const std::string& extra_trusted_pem = "") {
    UpdaterHost host;
    fill_native_platform(host, platform_config().identifier);
    host.extra_trusted_pem = extra_trusted_pem;
    return host;
}

// Builds the record that plan and install share. Each of them accepts only some of the options
// read here: install takes no --install-mode and so gets the configured mode, and plan takes no
// --pubkey and so gets the configured key.
UpdateRecord tool_record(const Args& args, const std::string& version) {
    const PlatformConfig& platform = platform_config();
    UpdateRecord record;
    record.version = version;
    record.product_name = platform.product_name;
    record.install_mode = option(args, "--install-mode", platform.windows_install_mode);
    record.pubkey = option(args, "--pubkey", platform.updater_pubkey);
    // The first entry takes the place of the program's name, and the arguments after "--" follow
    // it. With "-- --x" the list is "duvarel", "--x".
    record.args = {"duvarel"};
    record.args.insert(record.args.end(), args.rest.begin(), args.rest.end());
    record.relaunch = true;
    return record;
}

// Shows which installer a package would start and with what parameters. The package is really
// stored and laid out in the temporary folder, as its kind and the installer's path come from that
// step, but only text is printed.
int plan(int argc, char** argv) {
    auto args = parse_args(argc, argv, {"--version", "--install-mode"});
    if (!args || args->positional.size() != 1) return usage();
    auto package = read_file(args->positional[0]);
    if (!package) return fail("cannot read " + args->positional[0]);
    UpdateRecord record = tool_record(*args, option(*args, "--version", platform_config().version));
    const UpdaterHost host = tool_host();
    auto stored = store_package(record, as_bytes(*package), host.temp_dir, host.limits);
    if (!stored) return fail(stored.error());
    // the Windows build's installers and command lines; nothing is verified or started
    auto p = lay_out_installer(record, *stored, "windows", false, host.limits);
    if (!p) return fail(p.error());
    // The folder can go before the command is built, because from here on its paths are used only
    // as text and the files are not opened again.
    remove_update_folder(p->folder, record.product_name, record.version);
    const std::string system_root = "C:\\Windows";
    WindowsCommand command =
        p->installer_kind == PackageKind::Msi
            ? msi_command(p->installer.string(), record.install_mode, record.relaunch, record.args,
                          system_root)
            : nsis_command(p->installer.string(), record.install_mode, record.relaunch, record.args);
    std::string installer = command.program;
    // Cuts the temporary folder off the printed program. With folder "/tmp/u" (6 characters) and
    // program "/tmp/u/setup.exe", substr(7) leaves "setup.exe"; the extra 1 skips the separator. A
    // program outside the folder is printed whole.
    if (installer.rfind(p->folder.string(), 0) == 0)
        installer = installer.substr(p->folder.string().size() + 1);
    std::cout << "package: " << kind_name(p->package_kind) << "\n"
              << "program: " << installer << "\n"
              << "parameters: " << command.parameters << "\n";
    return 0;
}

// Downloads a package to a temporary file as the client does, and prints its size.
int download(int argc, char** argv) {
    auto args = parse_args(argc, argv, {"--cacert"});
    if (!args || args->positional.size() != 1) return usage();
    UpdateRecord record;
    record.download_url = args->positional[0];
    std::string pem;
    if (args->options.contains("--cacert")) {
        auto text = read_file(args->options["--cacert"]);
        if (!text) return fail("cannot read " + args->options["--cacert"]);
        pem = *text;
    }
    // The product name and version set here are passed again when the folder is removed, so both
    // calls must see the same values. The record gets no signature or key: this command tries out
    // the transfer alone.
    record.product_name = platform_config().product_name;
    record.version = "download";
    auto file = download_package(record, tool_host(pem), nullptr, nullptr);
    if (!file) return fail(file.error());
    remove_update_folder(file->folder, record.product_name, record.version);
    std::cout << file->size << " bytes\n";
    return 0;
}

// Requires --version, unlike verify and plan, which can do without it. The signature is read
// before the download starts, so a wrong path fails early.
int install(int argc, char** argv) {
    auto args = parse_args(argc, argv, {"--version", "--pubkey", "--cacert"});
    if (!args || args->positional.size() != 2 || !args->options.contains("--version")) return usage();
    auto signature = read_file(args->positional[1]);
    if (!signature) return fail("cannot read " + args->positional[1]);
    UpdateRecord record = tool_record(*args, args->options["--version"]);
    record.download_url = args->positional[0];
    record.signature = base64_encode(*signature);
    std::string pem;
    if (args->options.contains("--cacert")) {
        auto text = read_file(args->options["--cacert"]);
        if (!text) return fail("cannot read " + args->options["--cacert"]);
        pem = *text;
    }
    // Progress on standard error: one line per chunk, then one when the body has ended.
    Status s = download_and_install(
        record,
        [](std::size_t chunk, std::optional<std::uint64_t> total) {
            std::cerr << "chunk " << chunk << " " << (total ? std::to_string(*total) : "none") << "\n";
        },
        [] { std::cerr << "finished\n"; }, tool_host(pem));
    // Coming back at all counts as failure, since a started installer ends the process with status
    // 0. That is why success of the call also goes through fail and returns 1.
    return fail(s ? "installer returned" : s.error());
}

int check(int argc, char** argv) {
    auto args = parse_args(argc, argv,
                           {"--current-version", "--target", "--arch", "--bundle-type", "--cacert",
                            "--pubkey", "--successor-pubkey", "--require-signature", "--state", "--now"});
    if (!args || args->positional.empty()) return usage();
    const PlatformConfig& platform = platform_config();
    BuildFacts facts = this_build_facts(platform.version);
    facts.current_version = option(*args, "--current-version", facts.current_version);
    facts.target = option(*args, "--target", facts.target);
    facts.arch = option(*args, "--arch", facts.arch);
    if (args->options.contains("--bundle-type")) facts.bundle_type = args->options["--bundle-type"];
    std::string pem;
    if (args->options.contains("--cacert")) {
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
        for (std::string_view suffix : {kManifestSignatureSuffix, kRotationStatementSuffix}) {
            if (auto beside = read_file(source + std::string(suffix)))
                files[name + std::string(suffix)] = *beside;
        }
        endpoints.push_back(name);
    }
    UpdaterSettings settings = updater_settings(platform);
    settings.endpoints = endpoints;
    settings.pubkey = option(*args, "--pubkey", settings.pubkey);
    settings.successor_pubkey = option(*args, "--successor-pubkey", settings.successor_pubkey);
    if (args->options.contains("--require-signature"))
        settings.require_manifest_signature = args->options["--require-signature"] == "yes";
    CheckMemory memory{static_cast<std::int64_t>(std::time(nullptr)), {}};
    if (args->options.contains("--now")) {
        auto now = parse_rfc3339(args->options["--now"]);
        if (!now) {
            std::cout << "invalid --now: " << now.error() << "\n";
            return 1;
        }
        memory.now = now->unix_seconds;
    }
    const std::string state_file = option(*args, "--state", "");
    if (!state_file.empty()) {
        if (auto text = read_small_file(state_file, UpdaterLimits{}.update_state_bytes))
            memory.state = parse_update_state(*text);
    }
    Status registered = check_updater_settings(settings);
    if (!registered) {
        std::cout << registered.error() << "\n";
        return 1;
    }
    auto updater = create_updater(settings, facts, platform.product_name, {"duvarel"}, true);
    if (!updater) {
        std::cout << updater.error() << "\n";
        return 1;
    }
    const UpdaterLimits limits;
    auto answering = [&](ManifestFetch https) -> ManifestFetch {
        return [&files, https = std::move(https)](const std::string& url) -> Result<FetchedAnswer> {
            auto file = files.find(url);
            if (file != files.end()) return FetchedAnswer{200, file->second};
            if (url.rfind("https://file.invalid/", 0) == 0) return FetchedAnswer{404, ""};
            return https(url);
        };
    };
    const ManifestFetch fetch = answering(https_manifest_fetch(limits, pem));
    const ManifestFetch fresh = answering(https_manifest_fetch(limits, pem, {}, true));
    const UpdateState state_before = memory.state;
    auto result = check_for_update(*updater, fetch, limits, &memory, fresh);
    if (memory.accepted && !state_file.empty()) {
        if (Status written = replace_file(state_file, update_state_text(*memory.accepted)); !written) {
            std::cout << written.error() << "\n";
            return 1;
        }
    } else if (auto line = stale_manifest_line(memory.state, memory.now, limits)) {
        std::cerr << *line << "\n";
    }
    if (!result) {
        std::cout << result.error() << "\n";
        return 1;
    }
    if (!*result) {
        // No newer version for this client; what a client of an older one would make of the
        // manifest tells a broken one from a current one.
        Updater older = *updater;
        older.facts.current_version = "0.0.0";
        CheckMemory again{memory.now, state_before};
        auto offered = check_for_update(older, fetch, limits, &again, fresh);
        if (!offered) {
            std::cout << "no update for " << facts.current_version
                      << ", and a client of an older version refuses the manifest: " << offered.error()
                      << "\n";
            return 1;
        }
        std::cout << "no update"
                  << (*offered ? ": " + (*offered)->version + " is not newer than " + facts.current_version
                               : "")
                  << "\n";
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
    if (command == "verify") return duvarel::verify(argc, argv);
    if (command == "plan") return duvarel::plan(argc, argv);
    if (command == "install") return duvarel::install(argc, argv);
    if (command == "download") return duvarel::download(argc, argv);
    if (command == "apt-repo") return duvarel::apt_repo(argc, argv);
    if (command == "apt-check") return duvarel::apt_check(argc, argv);
    if (command == "sign-manifest") return duvarel::sign_manifest(argc, argv);
    if (command == "sign-package") return duvarel::sign_package(argc, argv);
    if (command == "rotate") return duvarel::rotate(argc, argv);
    if (command == "publish") return duvarel::publish(argc, argv);
    return duvarel::usage();
}
