#include "apt_repo.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuite = "stable";
constexpr const char* kComponent = "main";
constexpr int kDefaultValidDays = 14;
constexpr int kMaxValidDays = 3650;

// Runs `argv` (looked up in PATH) and waits for it; its standard output goes to `output` when
// given, its standard error to ours.
Status run(const std::vector<std::string>& argv, const std::optional<fs::path>& output = std::nullopt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return Error{"cannot run " + argv[0] + ": " + std::generic_category().message(err)};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error{"cannot wait for " + argv[0]};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
    if (WIFEXITED(status))
        return Error{argv[0] + " " + argv[1] + " failed (exit status " + std::to_string(WEXITSTATUS(status)) +
                     ")"};
    return Error{argv[0] + " " + argv[1] + " ended by signal " + std::to_string(WTERMSIG(status))};
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The Debian file name of a package and the folder of the pool it goes to:
// pool/main/d/duvarel/duvarel_1.2.0_amd64.deb (the epoch is not part of file names).
Result<fs::path> pool_path(const fs::path& deb, const fs::path& scratch) {
    fs::path fields = scratch / "fields";
    Status s =
        run({"dpkg-deb", "--show", "--showformat=${Package}\\n${Version}\\n${Architecture}\\n", deb.string()},
            fields);
    if (!s) return Error{deb.string() + " is not a Debian package (" + s.error() + ")"};
    std::istringstream in(read_file(fields).value_or(""));
    std::string name, version, arch;
    std::getline(in, name);
    std::getline(in, version);
    std::getline(in, arch);
    if (name.empty() || version.empty() || arch.empty())
        return Error{deb.string() + ": no name, version or architecture"};
    if (auto colon = version.find(':'); colon != std::string::npos) version.erase(0, colon + 1);
    return fs::path("pool") / kComponent / name.substr(0, 1) / name /
           (name + "_" + version + "_" + arch + ".deb");
}

// Copies the package into the pool; the same package again is left alone, while another package under
// a name already published is refused: clients and caches have its checksum already.
Status add_to_pool(const fs::path& deb, const fs::path& dir, const fs::path& relative) {
    fs::path target = dir / relative;
    auto incoming = read_file(deb);
    if (!incoming) return Error{"cannot read " + deb.string()};
    if (fs::exists(target)) {
        if (read_file(target) == incoming) return ok_status();
        return Error{relative.string() +
                     " is already published with other contents; give the package a new version"};
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::path tmp = target;
    tmp += ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(incoming->data(), static_cast<std::streamsize>(incoming->size()));
        if (!out.flush()) return Error{"cannot write " + tmp.string()};
    }
    fs::rename(tmp, target, ec);
    if (ec) return Error{"cannot write " + target.string() + ": " + ec.message()};
    return ok_status();
}

// The binary architectures of the packages in a Packages index ("all" goes into each of them).
std::set<std::string> architectures(const std::string& index) {
    std::set<std::string> archs;
    std::istringstream in(index);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Architecture: ", 0) == 0 && line != "Architecture: all")
            archs.insert(line.substr(14));
    }
    return archs;
}

Status replace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return Error{"cannot write " + to.string() + ": " + ec.message()};
    return ok_status();
}

// One architecture's index, plain and compressed (apt checks what it unpacks against the plain
// file's checksums in Release), written beside the older ones until it replaces them.
Status write_index(const fs::path& dir, const std::string& arch) {
    fs::path folder = dir / "dists" / kSuite / kComponent / ("binary-" + arch);
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path plain = folder / "Packages.new";
    Status s = run(
        {"apt-ftparchive", "--arch", arch, "packages", fs::path("pool").append(kComponent).string()}, plain);
    if (s) s = run({"gzip", "-9nc", plain.string()}, folder / "Packages.gz.new");
    if (s) s = run({"xz", "-9c", plain.string()}, folder / "Packages.xz.new");
    for (const char* name : {"Packages.gz", "Packages.xz", "Packages"}) {
        if (s) s = replace(folder / (std::string(name) + ".new"), folder / name);
    }
    return s;
}

int usage() {
    std::cerr << "usage: duvarel-release apt-repo DIR [PACKAGE.deb...] --key KEY [--valid-days N]\n";
    return 2;
}

int fail(const std::string& text) {
    std::cout << text << "\n";
    return 1;
}

// A folder for intermediate files, removed on the way out.
struct Scratch {
    fs::path path;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "duvarel-apt-repo-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

}  // namespace

Status run_tool(const std::vector<std::string>& argv) {
    return run(argv);
}

int apt_repo(int argc, char** argv) {
    std::vector<std::string> positional;
    std::optional<std::string> key;
    int valid_days = kDefaultValidDays;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--key" || a == "--valid-days") && i + 1 < argc) {
            std::string value = argv[++i];
            if (a == "--key") {
                key = value;
                continue;
            }
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), valid_days);
            if (ec != std::errc() || end != value.data() + value.size() || valid_days < 1 ||
                valid_days > kMaxValidDays) {
                std::cerr << "--valid-days takes a whole number of days from 1 to " << kMaxValidDays << "\n";
                return 2;
            }
        } else if (a.rfind("--", 0) == 0) {
            std::cerr << "unknown or incomplete option " << a << "\n";
            return usage();
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty() || !key || key->empty()) return usage();

    std::error_code ec;
    fs::path dir = fs::absolute(positional[0], ec);
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) return fail("cannot make the repository folder " + positional[0]);
    Scratch scratch;
    if (scratch.path.empty()) return fail("cannot make a temporary folder");

    // apt-ftparchive names pool files relative to the folder it runs in.
    std::vector<fs::path> debs;
    for (std::size_t i = 1; i < positional.size(); ++i) debs.push_back(fs::absolute(positional[i], ec));
    fs::current_path(dir, ec);
    if (ec) return fail("cannot enter " + dir.string());

    for (const fs::path& deb : debs) {
        auto relative = pool_path(deb, scratch.path);
        if (!relative) return fail(relative.error());
        Status s = add_to_pool(deb, dir, *relative);
        if (!s) return fail(s.error());
    }

    fs::path all = scratch.path / "Packages";
    Status s = run({"apt-ftparchive", "packages", fs::path("pool").append(kComponent).string()}, all);
    if (!s) return fail(s.error());
    std::set<std::string> archs = architectures(read_file(all).value_or(""));
    if (archs.empty()) archs.insert("amd64");
    std::string arch_list;
    for (const std::string& arch : archs) {
        if (!(s = write_index(dir, arch))) return fail(s.error());
        arch_list += (arch_list.empty() ? "" : " ") + arch;
    }

    // Release lists the indexes only (not an older Release or its signatures).
    const std::string release_option = "APT::FTPArchive::Release::";
    fs::path suite = fs::path("dists") / kSuite;
    fs::path release = scratch.path / "Release";
    s = run({"apt-ftparchive",
             "-o",
             release_option + "Default-Patterns=false",
             "-o",
             release_option + "Patterns::=Packages*",
             "-o",
             release_option + "Origin=Duvarel",
             "-o",
             release_option + "Label=Duvarel",
             "-o",
             release_option + "Suite=" + kSuite,
             "-o",
             release_option + "Codename=" + kSuite,
             "-o",
             release_option + "Components=" + kComponent,
             "-o",
             release_option + "Architectures=" + arch_list,
             "-o",
             release_option + "ValidTime=" + std::to_string(valid_days * 86400),
             "-o",
             release_option + "Description=Duvarel",
             "release",
             suite.string()},
            release);
    if (!s) return fail(s.error());

    std::vector<std::string> gpg = {"gpg", "--batch",       "--yes", "--local-user",
                                    *key,  "--digest-algo", "SHA512"};
    auto with = [&gpg](std::vector<std::string> more) {
        std::vector<std::string> all_args = gpg;
        all_args.insert(all_args.end(), more.begin(), more.end());
        return all_args;
    };
    fs::path in_release = scratch.path / "InRelease";
    fs::path detached = scratch.path / "Release.gpg";
    s = run(with({"--clearsign", "--output", in_release.string(), release.string()}));
    if (s) s = run(with({"--armor", "--detach-sign", "--output", detached.string(), release.string()}));
    if (!s) return fail("signing with " + *key + " failed: " + s.error());

    // Into place: the detached pair first, the inline-signed file last.
    for (const char* name : {"Release", "Release.gpg", "InRelease"}) {
        fs::copy_file(scratch.path / name, dir / suite / (std::string(name) + ".new"),
                      fs::copy_options::overwrite_existing, ec);
        if (ec) return fail("cannot write " + (dir / suite / name).string() + ": " + ec.message());
        if (!(s = replace(dir / suite / (std::string(name) + ".new"), dir / suite / name)))
            return fail(s.error());
    }

    std::uintmax_t metadata = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "dists", ec))
        if (entry.is_regular_file()) metadata += entry.file_size();
    std::cout << "ok: " << debs.size() << " package(s) added, valid for " << valid_days << " days, metadata "
              << metadata << " bytes\n";
    return 0;
}

}  // namespace duvarel
