#pragma once
// The package download: streamed to a file in a new private temporary folder while it is hashed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/host.h"
#include "lib/updater/limits.h"

namespace duvarel {

// "Content-Length": an unsigned decimal with an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header);

// A package on disk: a file in its own private temporary folder, with its BLAKE2b-512 digest,
// computed while it was written.
struct PackageFile {
    std::filesystem::path folder;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 64> blake2b{};
};

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// The package streamed into a new folder in `host.temp_dir`, hashed on the way; the folder is
// removed again after any failure. Errors: "`Download request failed with status: 404 Not
// Found`" (HttpStatus), the transport texts (Transport; "operation timed out" past the low-speed
// limit or the total bound for the announced size), and a body above the package limit (TooLarge).
Result<PackageFile> download_package(const UpdateRecord& record, const UpdaterHost& host,
                                     const ChunkCallback& on_chunk, const std::function<void()>& on_finished);

// The same for bytes at hand (tools and tests).
Result<PackageFile> store_package(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                  const std::filesystem::path& temp_dir, const UpdaterLimits& limits);

}  // namespace duvarel
