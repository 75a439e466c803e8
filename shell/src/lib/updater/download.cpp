// The package download: streamed into a new private folder and hashed on the way, under the
// package's size limit and a total time bound for its announced size.
#include "lib/updater/download.h"

#include <sodium.h>

#include <chrono>
#include <memory>

#include "lib/core/ascii.h"
#include "lib/updater/http.h"
#include "lib/updater/package.h"
#include "lib/updater/package_files.h"

namespace duvarel {
namespace fs = std::filesystem;

// An absent or unreadable header gives an empty optional, which download_package() takes as an
// unannounced size: no early size check, and the time bound for an unknown size stays. "+120"
// gives 120, while "++120" still has a sign when it reaches parse_decimal.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view s = *header;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return parse_decimal(s);
}

namespace {

// "`Download request failed with status: 404 Not Found`"
Error download_status_error(long status) {
    // The reason table has gaps, so a status such as 599 reads "599 <unknown status code>".
    return Error{"`Download request failed with status: " + std::to_string(status) + " " +
                     std::string(http_reason_phrase(status).value_or("<unknown status code>")) + "`",
                 ErrorKind::HttpStatus};
}

// A package file being written: its folder, its file and the running digest.
struct PackageWriter {
    PackageFile file;
    std::string product;  // the folder's name is made of these
    std::string version;
    OutputFile out;
    crypto_generichash_state hash{};

    PackageWriter() = default;
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;
    // Closes the file only and leaves the folder, so a failure after create() has to go through
    // fail() to remove it. This also runs after finish() or fail() has closed `out`, so close_file
    // must accept a closed file.
    ~PackageWriter() { close_file(out); }

    // The writer can be neither copied nor moved, hence the heap: the Result carries just the
    // pointer.
    static Result<std::unique_ptr<PackageWriter>> create(const UpdateRecord& record, const fs::path& temp_dir,
                                                         const UpdaterLimits& limits) {
        auto folder = create_update_folder(temp_dir, record.product_name, record.version, limits);
        if (!folder) return folder.failure();
        auto w = std::make_unique<PackageWriter>();
        w->product = record.product_name;
        w->version = record.version;
        w->file.folder = *folder;
        w->file.path = *folder / "package";
        // fail() is a member for a writer that is already set up; here the new folder is removed
        // directly so that no empty one stays behind.
        if (int e = create_new_file(w->file.path, w->out)) {
            remove_update_folder(*folder, record.product_name, record.version);
            return os_error(e);
        }
        // No key, and a digest of 64 bytes, the array's size. finish() must ask for the same
        // length.
        crypto_generichash_init(&w->hash, nullptr, 0, w->file.blake2b.size());
        return w;
    }

    // Returns 0 or the system's error code. A chunk is hashed and counted only after it was
    // written whole, so `size` and the digest describe the same bytes.
    int append(const void* data, std::size_t size) {
        if (int e = write_all(out, data, size)) return e;
        crypto_generichash_update(&hash, static_cast<const unsigned char*>(data), size);
        file.size += size;
        return 0;
    }

    // Call it once, after the last append(): it ends the hash state. Closing can still report a
    // write that failed late, so its result decides whether the package counts.
    Result<PackageFile> finish() {
        crypto_generichash_final(&hash, file.blake2b.data(), file.blake2b.size());
        if (int e = close_file(out)) return fail(os_error(e));
        return file;
    }

    // Closes before removing, since Windows does not delete a file that is open in the ordinary
    // way. It hands the error back so that callers can clean up and return in one statement.
    Result<PackageFile> fail(Error error) {
        close_file(out);
        remove_update_folder(file.folder, product, version);
        return error;
    }
};

}  // namespace

Result<PackageFile> download_package(const UpdateRecord& record, const UpdaterHost& host,
                                     const ChunkCallback& on_chunk,
                                     const std::function<void()>& on_finished) {
    auto writer = PackageWriter::create(record, host.temp_dir, host.limits);
    if (!writer) return writer.failure();
    PackageWriter& w = **writer;
    const UpdaterLimits& limits = host.limits;
    std::optional<std::uint64_t> total;
    // A non-empty text marks that one of the callbacks below stopped the transfer, so each sets it
    // before returning false.
    Error failure;
    const Error too_large{"request or response body error for url (" + record.download_url +
                              "): the package is larger than " + std::to_string(limits.package_bytes) +
                              " bytes",
                          ErrorKind::TooLarge};
    // Until the answer's head is in, the bound for an unannounced size; then the one for its size.
    using Clock = std::chrono::steady_clock;
    // A steady clock, so setting the system's time neither shortens nor extends the bound.
    const Clock::time_point started = Clock::now();
    Clock::time_point deadline = started + std::chrono::seconds(download_bound_seconds(limits, std::nullopt));
    std::string where = record.download_url;  // after redirects once the head is in, as curl names it
    HttpOptions options{"application/octet-stream", host.extra_trusted_pem};
    options.decode_content = false;  // the signed bytes, as they are
    options.limits = limits;
    // Captures by reference: the deadline and address set once the head is in apply to the later
    // calls.
    options.keep_going = [&] {
        if (Clock::now() < deadline) return true;
        failure = {"request or response body error for url (" + where + "): operation timed out",
                   ErrorKind::Transport};
        return false;
    };
    options.proxy_for = host.proxy_for;
    auto response = host.http_get(
        record.download_url, options,
        [&](const HttpResponse& head) {
            // http_get reports an error status as an ordinary answer; refusing it here keeps an
            // error page out of the package file.
            if (head.status < 200 || head.status > 299) {
                failure = download_status_error(head.status);
                return false;
            }
            total = parse_content_length(head.content_length);
            if (total && *total > limits.package_bytes) {
                failure = too_large;
                return false;
            }
            // Counted from the start of the request, so time spent on redirects and on waiting for
            // the head is not given back.
            deadline = started + std::chrono::seconds(download_bound_seconds(limits, total));
            where = head.url;
            return true;
        },
        [&](const char* data, std::size_t size) {
            // Also covers a body with no announced size. With a limit of 1000 and 900 bytes
            // stored, a chunk of 100 passes and one of 101 is refused before it is written.
            if (w.file.size + size > limits.package_bytes) {
                failure = too_large;
                return false;
            }
            if (int e = w.append(data, size)) {
                failure = os_error(e);
                return false;
            }
            if (on_chunk) on_chunk(size, total);
            return true;
        },
        &failure);
    // Comes before the response check: when the head callback refuses, http_get returns the
    // response as a success, so an oversized package with status 200 would otherwise pass for an
    // empty one.
    if (!failure.text.empty()) return w.fail(failure);
    if (!response) return w.fail(response.failure());
    if (response->status < 200 || response->status > 299)
        return w.fail(download_status_error(response->status));
    auto file = w.finish();
    // Runs only once the file is closed and its digest complete.
    if (file && on_finished) on_finished();
    return file;
}

Result<PackageFile> store_package(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                  const fs::path& temp_dir, const UpdaterLimits& limits) {
    auto writer = PackageWriter::create(record, temp_dir, limits);
    if (!writer) return writer.failure();
    if (int e = (*writer)->append(bytes.data(), bytes.size())) return (*writer)->fail(os_error(e));
    return (*writer)->finish();
}

}  // namespace duvarel
