#pragma once
// Every bound the updater keeps against a hostile or careless update server, in one record; its
// default values are the shipped ones. The host holds the one record in use (test builds shorten
// its times) and every step is given it. The README's limits table lists the same values.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace duvarel {

struct UpdaterLimits {
    // ---- sizes
    std::size_t manifest_bytes = 1024 * 1024;  // a manifest answer, after content decoding
    std::size_t version_text = 128;            // texts of a manifest: they reach dialogs, errors, names
    std::size_t url_text = 8 * 1024;
    std::size_t signature_text = 16 * 1024;
    std::uint64_t package_bytes = 512ull << 20;  // releases are tens of megabytes
    // A ZIP package unpacks to at most `unpack_ratio` times its size, and never less than
    // `unpack_floor_bytes`: installers inside are compressed already, so more is a bomb.
    std::uint64_t unpack_floor_bytes = 256ull << 20;
    std::uint64_t unpack_ratio = 100;
    std::size_t notice_error_bytes = 600;  // the part of an error text quoted in the failure notice
    std::size_t update_state_bytes =
        16 * 1024;  // the update state file (and its copy); a larger one is not read
    // After this many days without a valid signed manifest the check writes one line on stderr
    // (for support: the server may be withholding updates). The player is told nothing.
    int stale_manifest_days = 30;

    // ---- counts
    long redirects = 10;
    int folder_name_draws = 1000;  // names drawn for a new temporary folder before giving up

    // ---- times, in seconds
    long connect_seconds = 30;  // connecting, the TLS handshake included
    // A transfer slower than `low_speed_bytes` per second for `low_speed_seconds` is given up.
    long low_speed_bytes = 1024;
    long low_speed_seconds = 60;
    // A package download ends by this bound: the floor, plus the time the low-speed limit allows
    // for the announced size, and never past the cap (the cap alone without an announced size).
    long download_floor_seconds = 10 * 60;
    long download_cap_seconds = 4 * 60 * 60;
};

// The total time a package download of `announced_bytes` (none: not announced) may take.
long download_bound_seconds(const UpdaterLimits& limits, std::optional<std::uint64_t> announced_bytes);

}  // namespace duvarel
