#pragma once
// duvarel-release apt-repo DIR [PACKAGE.deb...] --key KEY [--valid-days N]
//
// Adds Debian packages to the studio's apt repository in DIR (the packages already there stay),
// then writes its indexes and signs them with Debian's own tools: pool/main/<letter>/<name>/,
// dists/stable/main/binary-<arch>/Packages{,.gz,.xz} (apt-ftparchive) and the same under
// by-hash/SHA256/<checksum>, dists/stable/Release with Valid-Until (default 14 days) and
// Acquire-By-Hash, InRelease and Release.gpg (gpg, with the secret key KEY of the caller's
// keyring; GNUPGHOME is honoured), and the key's public part as duvarel-archive-keyring.gpg.
// Files are put in place whole and in an order that lets a player fetching meanwhile see one
// publication or the other. Without packages it signs the repository again, as it must be before
// Valid-Until passes. Every program runs as an argument vector, never through a shell.
//
// duvarel-release apt-check DIR-or-URL [--min-days N] [--keyring FILE] [--cacert PEM]
// (apt_check.cpp)
//
// Reads the repository's InRelease (from the folder, or over HTTPS as players do), says how long
// it stays valid and fails when that is less than N days (default 7), or when it does not verify
// with the keyring given.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

// Runs `argv` (looked up in PATH, never through a shell) and waits for it; fails unless it exits 0.
// Its standard output goes to `output` when given, its standard error to ours.
Status run_tool(const std::vector<std::string>& argv,
                const std::optional<std::filesystem::path>& output = std::nullopt);

// A folder for intermediate files in the temporary folder, removed on the way out; an empty path
// when none could be made.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// argv[1] is "apt-repo". Returns the tool's exit status; the last line printed is the result.
int apt_repo(int argc, char** argv);

// argv[1] is "apt-check". Exit status 0 when valid for long enough, 1 otherwise.
int apt_check(int argc, char** argv);

}  // namespace duvarel
