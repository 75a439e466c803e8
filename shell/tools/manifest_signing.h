#pragma once
// duvarel-release sign-manifest MANIFEST --key KEY [--key KEY] [--valid-days N | --expires TIME]
//   Writes MANIFEST.minisig: the manifest signed with minisign by each key in turn, one signature
//   after the other (give the key the clients know first), with the trusted comment
//   "expires:<TIME>\tversion:<the manifest's version>". TIME is RFC 3339; by default 7 days from
//   now. The manifest must be one the client reads.
// duvarel-release sign-package PACKAGE --version V --key KEY [--key KEY]
//   Writes PACKAGE.minisig, signed by each key in turn with the trusted comment "version:V", and
//   prints its Base64 text, the manifest's "signature".
// duvarel-release rotate --key CURRENT_KEY --successor SUCCESSOR_PUB [--out FILE]
//   Writes the rotation statement (default: latest.json.rotation): the successor's public-key file
//   signed with minisign by the key in force, the file's Base64 text in the trusted comment as
//   "successor:<Base64>".
// minisign asks for each secret key's password on the terminal, as it always does. Every program
// runs as an argument vector, never through a shell.
#include <filesystem>
#include <string>

#include "lib/core/result.h"

namespace duvarel {

// The signature file minisign writes for `file` with the secret key and trusted comment.
Result<std::string> minisign_sign(const std::string& key, const std::filesystem::path& file,
                                  const std::string& comment);

// argv[1] is the command's name. Each returns the tool's exit status; the last line printed is
// the result.
int sign_manifest(int argc, char** argv);
int sign_package(int argc, char** argv);
int rotate(int argc, char** argv);

}  // namespace duvarel
