#pragma once
// duvarel-release publish SITE PACKAGE... --key KEY [--key KEY] [--apt-key GPG_KEY]
//                         [--successor SUCCESSOR_PUB] [--expires TIME | --valid-days N]
//                         [--apt-valid-days N] [--base-url URL] [--notes TEXT] [--version V]
//
// Publishes the release the tool was built for (the configuration's version, unless --version names
// another, and its keys) into the site folder SITE, the folder the update host serves as the endpoint's
// folder. Every package (the NSIS installer, the Debian package) must carry that version; each is signed with
// every KEY (minisign secret keys, the key in force first) and each signature must verify with the keys the
// client carries. One manifest, latest.json, names every platform's package (a platform the
// published manifest offers may not go missing) and is signed with every key and the expiry given
// (7 days by default); --successor adds the rotation statement, signed by the first key. A Debian
// package goes into the apt repository under SITE/apt, signed by GPG_KEY, which must be a key of the
// keyring the package installs. Files are readable by a web server (0644, folders 0755).
//
// Everything is made in a folder beside SITE and judged there as the shipped client judges it
// (its keys, the signature required, the state of a client that took the published release), and
// only then moved into SITE, packages first and the manifest last (its signature before it). Any
// failure leaves SITE as it was. Every program runs as an argument vector, never through a shell.
namespace duvarel {

// argv[1] is "publish". Returns the tool's exit status; the last line printed is the result.
int publish(int argc, char** argv);

}  // namespace duvarel
