#pragma once
// duvarel-release windows-release DIR INSTALLER --version V --base-url URL --key SECRET_KEY
//                                 [--pubkey BASE64] [--notes TEXT]
//
// Lays out a Windows release in DIR: the NSIS installer as "<product>-<V>-setup.exe", its
// minisign signature (minisign, trusted comment "version:<V>"; a password-protected key asks for
// its password), checked with the client's own verification against the configured key (or
// --pubkey), and latest.json with the "windows-x86_64" entry (<URL>/<file name>) replaced and
// every other platform's entry of a manifest already there kept.
namespace duvarel {

// argv[1] is "windows-release". Returns the tool's exit status; the last line printed is the result.
int windows_release(int argc, char** argv);

}  // namespace duvarel
