#include "apt_repo.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "tool_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuite = "stable";
constexpr const char* kComponent = "main";
constexpr int kDefaultValidDays = 14;
constexpr int kMaxValidDays = 3650;
constexpr auto kByHashGrace = std::chrono::hours(24);
// The public key, where the documented source snippet fetches it; the name is the one of the
// keyring the package installs.
constexpr const char* kPublicKeyName = "duvarel-archive-keyring.gpg";

// Runs `argv` (looked up in PATH) and waits for it; its standard output goes to `output` when
// given, its standard error to ours.
Status run(const std::vector<std::string>& argv, const std::optional<fs::path>& output = std::nullopt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child, as its standard output. O_TRUNC empties what an earlier run
    // left, so one scratch file can serve several packages in turn.
    if (output)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which outlive the call; the cast is there
    // because posix_spawnp takes `char*` and does not change the text. The list has to end with a
    // null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not what to look at here.
    if (err != 0) return Error{"cannot run " + argv[0] + ": " + std::generic_category().message(err)};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal to this process may interrupt the wait; it then starts again, or the child's
        // result would be lost.
        if (errno != EINTR) return Error{"cannot wait for " + argv[0]};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
    // The messages name the program and its first argument, so callers have to pass at least these
    // two.
    if (WIFEXITED(status))
        return Error{argv[0] + " " + argv[1] + " failed (exit status " + std::to_string(WEXITSTATUS(status)) +
                     ")"};
    return Error{argv[0] + " " + argv[1] + " ended by signal " + std::to_string(WTERMSIG(status))};
}

// The Debian file name of a package and the folder of the pool it goes to:
// pool/main/d/duvarel/duvarel_1.2.0_amd64.deb (the epoch is not part of file names).
Result<fs::path> pool_path(const fs::path& deb, const fs::path& scratch) {
    fs::path fields = scratch / "fields";
    // The doubled backslashes hand dpkg-deb a literal \n, which it turns into a line break itself;
    // each field then arrives on a line of its own.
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
    // `1:1.2.0` becomes `1.2.0`; a version without a colon stays as it is.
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
    // The error is not looked at here: without the folder, opening the file below fails and is
    // reported.
    fs::create_directories(target.parent_path(), ec);
    fs::path tmp = target;
    tmp += ".new";
    {
        // Written next to its target under another name, so that the rename stays within one file
        // system and no client sees half a package. The enclosing block closes the file before the
        // rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(incoming->data(), static_cast<std::streamsize>(incoming->size()));
        // Covers the steps before it too: a stream that failed to open or to write stays failed,
        // and the flush reports it.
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
        // The prefix has 14 characters, so `Architecture: amd64` gives `amd64`. The set drops
        // repeats and keeps the names sorted, so the same pool lists them in the same order.
        if (line.rfind("Architecture: ", 0) == 0 && line != "Architecture: all")
            archs.insert(line.substr(14));
    }
    return archs;
}

// Renames over whatever is at `to`. This works only within one file system, so both paths have to
// be close together: put() passes a neighbour of the target, apt_repo() two files of its scratch
// folder.
Status replace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return Error{"cannot write " + to.string() + ": " + ec.message()};
    return ok_status();
}

// Puts a copy of `from` at `to` in one step: readers see the old file or the new one, never a part.
Status put(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::path tmp = to;
    tmp += ".new";
    // Copied and not moved, since the scratch folder may be on another file system. A `.new` left
    // by a run that broke off is overwritten.
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error{"cannot write " + tmp.string() + ": " + ec.message()};
    return replace(tmp, to);
}

// One architecture's index, plain and compressed (apt checks what it unpacks against the plain
// file's checksums in Release), made under `out` (a copy of the repository's dists/ layout).
Status write_index(const fs::path& out, const std::string& arch) {
    fs::path folder = out / "dists" / kSuite / kComponent / ("binary-" + arch);
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path plain = folder / "Packages";
    // The pool is named relative to the current folder, which must be the repository's by now: the
    // path goes as it stands into the index, where clients read it relative to the repository's
    // address.
    Status s = run(
        {"apt-ftparchive", "--arch", arch, "packages", fs::path("pool").append(kComponent).string()}, plain);
    // -n leaves the file's name and time out of the gzip header, so an unchanged Packages
    // compresses to the same bytes and keeps its checksum. Each step runs only if the one before
    // went well.
    if (s) s = run({"gzip", "-9nc", plain.string()}, folder / "Packages.gz");
    if (s) s = run({"xz", "-9c", plain.string()}, folder / "Packages.xz");
    return s;
}

// The SHA256 section of a Release file: each index's checksum by its path under the suite.
std::map<std::string, std::string> sha256_entries(const std::string& release) {
    std::map<std::string, std::string> entries;
    std::istringstream in(release);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // A line starting in the first column is a field and opens or ends the section; the
        // checksum lines under it begin with a space. Empty text gives an empty map, which is the
        // case at a first publication.
        if (!line.empty() && line[0] != ' ') {
            inside = line == "SHA256:";
            continue;
        }
        std::istringstream fields(line);
        std::string hash, size, path;
        // The line ` HASH 1234 main/binary-amd64/Packages` is stored as that path with HASH; the
        // size is read only to get past it.
        if (inside && fields >> hash >> size >> path) entries[path] = hash;
    }
    return entries;
}

// Where apt fetches an index by its checksum (Release says "Acquire-By-Hash: yes").
fs::path by_hash_path(const fs::path& suite, const std::string& index, const std::string& hash) {
    // `main/binary-amd64/Packages.gz` becomes main/binary-amd64/by-hash/SHA256/HASH under the
    // suite: the copies of all formats of an index share one folder.
    return suite / fs::path(index).parent_path() / "by-hash" / "SHA256" / hash;
}

// The indexes a player may still be fetching stay: a player who read the Release before this
// publication fetches its indexes by their checksums afterwards. An index the replaced Release
// named is kept a day from now; older ones go.
void prune_by_hash(const fs::path& suite, const std::map<std::string, std::string>& current,
                   const std::map<std::string, std::string>& replaced) {
    // A file's modification time serves as the moment it was superseded, so no list has to be kept
    // between runs. An index replaced on Monday noon survives a publication on Tuesday morning and
    // goes with one on Wednesday; without a new publication nothing is removed.
    std::set<std::string> keep, superseded;
    for (const auto& [index, hash] : current) keep.insert(hash);
    for (const auto& [index, hash] : replaced) superseded.insert(hash);
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    // Errors end the walk or skip the file without being reported: the new publication is already
    // in place, and a later run walks the same folders again.
    for (auto it = fs::recursive_directory_iterator(suite, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& file = it->path();
        if (!it->is_regular_file() || file.parent_path().filename() != "SHA256" ||
            file.parent_path().parent_path().filename() != "by-hash")
            continue;
        std::string hash = file.filename().string();
        std::error_code file_ec;
        // Checked first, so an index that both Releases name keeps its old time; its day starts
        // when a later publication drops it.
        if (keep.contains(hash)) continue;
        if (superseded.contains(hash)) {
            fs::last_write_time(file, now, file_ec);
        } else if (now - fs::last_write_time(file, file_ec) > kByHashGrace && !file_ec) {
            // Reached only when the time could be read: the condition looks at `file_ec` after
            // reading it, so a file of unknown age stays.
            fs::remove(file, file_ec);
        }
    }
}

}  // namespace

Status run_tool(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& output) {
    return run(argv, output);
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "duvarel-apt-repo-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

namespace {

struct RepoOptions {
    fs::path dir;
    std::vector<fs::path> debs;
    std::string key;
    int valid_days = kDefaultValidDays;
};

// The command's arguments; nothing (the usage already said) when they are wrong.
std::optional<RepoOptions> repo_options(int argc, char** argv) {
    std::vector<std::string> positional;
    RepoOptions o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--key" || a == "--valid-days") && i + 1 < argc) {
            std::string value = argv[++i];
            if (a == "--key") {
                o.key = value;
                continue;
            }
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.valid_days);
            if (ec != std::errc() || end != value.data() + value.size() || o.valid_days < 1 ||
                o.valid_days > kMaxValidDays) {
                std::cerr << "--valid-days takes a whole number of days from 1 to " << kMaxValidDays << "\n";
                return std::nullopt;
            }
        } else if (a.rfind("--", 0) == 0) {
            std::cerr << "unknown or incomplete option " << a << "\n";
            usage();
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty() || o.key.empty()) {
        usage();
        return std::nullopt;
    }
    std::error_code ec;
    o.dir = fs::absolute(positional[0], ec);
    for (std::size_t i = 1; i < positional.size(); ++i) o.debs.push_back(fs::absolute(positional[i], ec));
    return o;
}

// The indexes of every architecture in the pool under `made`, and the list of those architectures.
Result<std::string> write_indexes(const fs::path& scratch, const fs::path& made) {
    fs::path all = scratch / "Packages";
    Status s = run({"apt-ftparchive", "packages", fs::path("pool").append(kComponent).string()}, all);
    if (!s) return s.failure();
    std::set<std::string> archs = architectures(read_file(all).value_or(""));
    if (archs.empty()) archs.insert("amd64");
    std::string arch_list;
    for (const std::string& arch : archs) {
        if (!(s = write_index(made, arch))) return s.failure();
        arch_list += (arch_list.empty() ? "" : " ") + arch;
    }
    return arch_list;
}

// Release (listing the indexes only: not an older Release, its signatures or by-hash copies),
// signed inline and detached, and the key's public part.
Status write_release(const fs::path& scratch, const fs::path& made, const RepoOptions& o,
                     const std::string& arch_list) {
    const std::string release_option = "APT::FTPArchive::Release::";
    fs::path suite = fs::path("dists") / kSuite;
    fs::path release = made / suite / "Release";
    std::vector<std::string> release_command = {"apt-ftparchive"};
    const std::vector<std::string> settings = {
        "Default-Patterns=false",
        "Patterns::=Packages*",
        "Origin=Duvarel",
        "Label=Duvarel",
        std::string("Suite=") + kSuite,
        std::string("Codename=") + kSuite,
        std::string("Components=") + kComponent,
        "Architectures=" + arch_list,
        "ValidTime=" + std::to_string(o.valid_days * 86400),
        "Description=Duvarel",
        "Acquire-By-Hash=yes",
        "MD5=false",
        "SHA1=false",
        "SHA512=false",
    };
    for (const std::string& setting : settings) {
        release_command.insert(release_command.end(), {"-o", release_option + setting});
    }
    release_command.insert(release_command.end(), {"release", (made / suite).string()});
    Status s = run(release_command, scratch / "Release");
    if (s) s = replace(scratch / "Release", release);
    if (!s) return s;

    std::vector<std::string> gpg = {"gpg", "--batch",       "--yes", "--local-user",
                                    o.key, "--digest-algo", "SHA512"};
    auto with = [&gpg](std::vector<std::string> more) {
        std::vector<std::string> all_args = gpg;
        all_args.insert(all_args.end(), more.begin(), more.end());
        return all_args;
    };
    s = run(with({"--clearsign", "--output", (made / suite / "InRelease").string(), release.string()}));
    if (s)
        s = run(with({"--armor", "--detach-sign", "--output", (made / suite / "Release.gpg").string(),
                      release.string()}));
    if (!s) return Error{"signing with " + o.key + " failed: " + s.error()};
    // The public key of what was signed, for players and fleets who add the repository by hand.
    fs::path public_key = scratch / kPublicKeyName;
    s = run({"gpg", "--batch", "--export", "--export-options", "export-minimal", o.key}, public_key);
    std::error_code ec;
    if (s && fs::file_size(public_key, ec) == 0) s = Error{"gpg exported no public key for " + o.key};
    return s;
}

// Into place, so that a player fetching meanwhile meets one publication or the other: the indexes
// under their checksums first (apt fetches them so), then under their names (for clients without
// by-hash), the detached pair, and the inline-signed file last.
Status put_in_place(const fs::path& scratch, const fs::path& made, const fs::path& dir) {
    fs::path suite = fs::path("dists") / kSuite;
    std::string release_text = read_file(made / suite / "Release").value_or("");
    std::map<std::string, std::string> indexes = sha256_entries(release_text);
    std::map<std::string, std::string> replaced =
        sha256_entries(read_file(dir / suite / "Release").value_or(""));
    std::error_code ec;
    Status s = ok_status();
    for (const auto& [index, hash] : indexes) {
        fs::path target = dir / by_hash_path(suite, index, hash);
        if (fs::exists(target, ec)) continue;
        if (!(s = put(made / suite / index, target))) return s;
    }
    for (const auto& [index, hash] : indexes) {
        if (!(s = put(made / suite / index, dir / suite / index))) return s;
    }
    if (!(s = put(scratch / kPublicKeyName, dir / kPublicKeyName))) return s;
    for (const char* name : {"Release", "Release.gpg", "InRelease"}) {
        if (!(s = put(made / suite / name, dir / suite / name))) return s;
    }
    prune_by_hash(dir / suite, indexes, replaced);
    return ok_status();
}

}  // namespace

int apt_repo(int argc, char** argv) {
    auto o = repo_options(argc, argv);
    if (!o) return 2;
    std::error_code ec;
    fs::create_directories(o->dir, ec);
    if (ec || !fs::is_directory(o->dir)) return fail("cannot make the repository folder " + o->dir.string());
    ScratchFolder scratch;
    if (scratch.path.empty()) return fail("cannot make a temporary folder");
    // apt-ftparchive names pool files relative to the folder it runs in.
    fs::current_path(o->dir, ec);
    if (ec) return fail("cannot enter " + o->dir.string());

    for (const fs::path& deb : o->debs) {
        auto relative = pool_path(deb, scratch.path);
        if (!relative) return fail(relative.error());
        Status s = add_to_pool(deb, o->dir, *relative);
        if (!s) return fail(s.error());
    }
    const fs::path made = scratch.path / "tree";
    auto arch_list = write_indexes(scratch.path, made);
    if (!arch_list) return fail(arch_list.error());
    if (Status s = write_release(scratch.path, made, *o, *arch_list); !s) return fail(s.error());
    if (Status s = put_in_place(scratch.path, made, o->dir); !s) return fail(s.error());

    std::uintmax_t metadata = 0;
    for (const auto& entry : fs::recursive_directory_iterator(o->dir / "dists", ec))
        if (entry.is_regular_file()) metadata += entry.file_size();
    std::cout << "ok: " << o->debs.size() << " package(s) added, valid for " << o->valid_days
              << " days, metadata " << metadata << " bytes\n";
    return 0;
}

}  // namespace duvarel
