/*
 * Fetches an update package, checks its signature and hands its installer to the system;
 * download_and_install runs the three steps in that order. The download streams into a fresh
 * folder while size and digest are taken, verification turns that PackageFile into a
 * VerifiedPackage, and installation accepts no other type. The folder passes from step to step,
 * and the step that fails removes it, so callers clean up nothing. Network, process starts and the
 * client's exit go through UpdaterHost, while files are touched directly.
 */
#include "lib/updater/install.h"

#include <sodium.h>

#include <chrono>
#include <memory>

#include "lib/core/ascii.h"
#include "lib/core/system.h"
#include "lib/updater/http.h"
#include "lib/updater/minisign.h"
#include "lib/updater/package_files.h"
#include "lib/updater/windows_installer.h"

namespace duvarel {
namespace fs = std::filesystem;

// A missing header gives no size, and the download then runs under the bound for an unannounced
// one. A single leading plus is dropped before the digits are read, so "+512" counts as 512.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view s = *header;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return parse_decimal(s);
}

namespace {

// "`Download request failed with status: 404 Not Found`"
Error download_status_error(long status) {
    // The number stays in the text even when the code has no standard phrase: 799 reads "799
    // <unknown status code>".
    return Error{"`Download request failed with status: " + std::to_string(status) + " " +
                     std::string(http_reason_phrase(status).value_or("<unknown status code>")) + "`",
                 ErrorKind::HttpStatus};
}

// A package file being written: its folder, its file and the running digest.
struct PackageWriter {
    // Size and digest in here grow with the writes; the digest is filled in only by finish().
    PackageFile file;
    OutputFile out;
    crypto_generichash_state hash{};

    PackageWriter() = default;
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;
    // Closes the file but leaves the folder, so an error after create() has to go through fail()
    // or the folder stays behind. It also runs after finish() and fail() have closed the file, so
    // close_file must accept one that is already closed.
    ~PackageWriter() { close_file(out); }

    static Result<std::unique_ptr<PackageWriter>> create(const UpdateRecord& record,
                                                         const fs::path& temp_dir) {
        auto folder = create_update_folder(temp_dir, record.product_name, record.version);
        if (!folder) return folder.failure();
        auto w = std::make_unique<PackageWriter>();
        w->file.folder = *folder;
        w->file.path = *folder / "package";
        // No writer is handed out on this path, so nobody could call fail(); the new folder is
        // removed here.
        if (int e = create_new_file(w->file.path, w->out)) {
            remove_update_folder(*folder);
            return os_error(e);
        }
        // Without a key, as the signature check needs a plain BLAKE2b digest; its length is that
        // of the array it ends in.
        crypto_generichash_init(&w->hash, nullptr, 0, w->file.blake2b.size());
        return w;
    }

    // Digest and size advance only after the write succeeded, so they describe what was written to
    // the file. Returns 0 or the system's error number; cleaning up is left to the caller.
    int append(const void* data, std::size_t size) {
        if (int e = write_all(out, data, size)) return e;
        crypto_generichash_update(&hash, static_cast<const unsigned char*>(data), size);
        file.size += size;
        return 0;
    }

    // To be called once, after the last append(). A close that fails counts as a failed download,
    // since late write errors can surface there; the folder then goes as well.
    Result<PackageFile> finish() {
        crypto_generichash_final(&hash, file.blake2b.data(), file.blake2b.size());
        if (int e = close_file(out)) return fail(os_error(e));
        return file;
    }

    // The file is closed before its folder is removed, because Windows may refuse to delete an
    // open file. The error comes back unchanged, so callers can return the result directly.
    Result<PackageFile> fail(Error error) {
        close_file(out);
        remove_update_folder(file.folder);
        return error;
    }
};

}  // namespace

Result<PackageFile> download_package(const UpdateRecord& record, const UpdaterHost& host,
                                     const ChunkCallback& on_chunk,
                                     const std::function<void()>& on_finished) {
    auto writer = PackageWriter::create(record, host.temp_dir);
    if (!writer) return writer.failure();
    PackageWriter& w = **writer;
    const UpdaterLimits& limits = host.limits;
    std::optional<std::uint64_t> total;
    Error failure;
    const Error too_large{"request or response body error for url (" + record.download_url +
                              "): the package is larger than " + std::to_string(limits.package_bytes) +
                              " bytes",
                          ErrorKind::TooLarge};
    // Until the answer's head is in, the bound for an unannounced size; then the one for its size.
    using Clock = std::chrono::steady_clock;
    // Both time bounds count from here, so the wait for the head uses up part of the time allowed
    // for the body.
    const Clock::time_point started = Clock::now();
    Clock::time_point deadline = started + std::chrono::seconds(download_bound_seconds(limits, std::nullopt));
    std::string where = record.download_url;  // after redirects once the head is in, as curl names it
    HttpOptions options{"application/octet-stream", host.extra_trusted_pem};
    options.decode_content = false;  // the signed bytes, as they are
    options.limits = limits;
    // Reads `deadline` and `where` by reference, so the values the head callback sets later apply
    // from the next call on.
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
            // Returning false here ends the transfer without an error from http_get; `failure` is
            // what marks it as failed.
            if (head.status < 200 || head.status > 299) {
                failure = download_status_error(head.status);
                return false;
            }
            total = parse_content_length(head.content_length);
            // An announced size over the limit is refused before any body byte is written.
            if (total && *total > limits.package_bytes) {
                failure = too_large;
                return false;
            }
            deadline = started + std::chrono::seconds(download_bound_seconds(limits, total));
            where = head.url;
            return true;
        },
        [&](const char* data, std::size_t size) {
            // Checked per chunk too, as the size may be unannounced or differ from what arrives.
            // Exactly the limit is allowed: with a limit of 100 and 90 bytes held, a chunk of 10
            // passes and one of 11 is refused before it is written.
            if (w.file.size + size > limits.package_bytes) {
                failure = too_large;
                return false;
            }
            if (int e = w.append(data, size)) {
                failure = os_error(e);
                return false;
            }
            // Receives the size of this chunk, not the sum so far; `total` is empty when no size
            // was announced.
            if (on_chunk) on_chunk(size, total);
            return true;
        },
        &failure);
    // Comes before the look at `response`, which can be a success although the head callback
    // refused the answer. An empty text means no refusal, so an error set by the callbacks needs a
    // text.
    if (!failure.text.empty()) return w.fail(failure);
    if (!response) return w.fail(response.failure());
    if (response->status < 200 || response->status > 299)
        return w.fail(download_status_error(response->status));
    auto file = w.finish();
    // Reported only once the file is closed and its digest complete; the signature is still
    // unchecked then.
    if (file && on_finished) on_finished();
    return file;
}

// Takes bytes already in memory through the same writer, so the result has the same folder layout,
// size and digest as a download and can go to verify_package.
Result<PackageFile> store_package(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                  const fs::path& temp_dir) {
    auto writer = PackageWriter::create(record, temp_dir);
    if (!writer) return writer.failure();
    if (int e = (*writer)->append(bytes.data(), bytes.size())) return (*writer)->fail(os_error(e));
    return (*writer)->finish();
}

void remove_update_folder(const fs::path& folder) {
    // Guards the recursive delete: a folder whose own name lacks "-updater-" is left alone,
    // whatever its parents are called. Errors while deleting are dropped, so the failure that led
    // here stays the one reported.
    if (path_utf8(folder.filename()).find("-updater-") == std::string::npos) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

namespace {

// The package's kind, and a ZIP package's files extracted; the view of the package is gone again
// when this returns (Windows removes no file while it is mapped).
Result<PackageKind> open_package(const PackageFile& package, const fs::path& folder) {
    MappedFile mapped = map_file(package.path, package.size);
    if (mapped.error) return os_error(mapped.error);
    auto kind = package_kind(mapped.bytes);
    // An unreadable kind and a kind that needs no unpacking leave by the same return; the caller
    // tells them apart.
    if (!kind || *kind != PackageKind::Zip) return kind;
    // The view keeps the archive readable; its name goes so no entry can collide with it.
    std::error_code ec;
    fs::remove(package.path, ec);
    // The limit on unpacked data is derived from the archive's own size.
    Status extracted = extract_zip(mapped.bytes, folder, zip_unpack_limit(mapped.bytes.size()));
    if (!extracted) return extracted.failure();
    return kind;
}

// How the installer is started on Windows: the installers' own command lines. The parameter text
// goes to the system as it is; `argv` holds the arguments the program will see in it.
ProgramStart windows_start(const UpdateRecord& record, const InstallPlan& plan) {
    const std::string installer = path_utf8(plan.installer);
    WindowsCommand command = plan.installer_kind == PackageKind::Msi
                                 ? msi_command(installer, record.install_mode, record.relaunch, record.args,
                                               environment_variable("SYSTEMROOT"))
                                 : nsis_command(installer, record.install_mode, record.relaunch, record.args);
    // The text is kept whole for the start, and its split form is added behind the program:
    // parameters `a "b c"` give argv {program, a, b c}.
    ProgramStart start{{command.program}, command.parameters};
    for (std::string& arg : split_windows_command_line(command.parameters))
        start.argv.push_back(std::move(arg));
    return start;
}

}  // namespace

Result<InstallPlan> lay_out_installer(const UpdateRecord& record, const PackageFile& package,
                                      const std::string& target, bool system_installer) {
    // Both kinds are placeholders until the package has been opened.
    InstallPlan plan{package.folder, PackageKind::Zip, PackageKind::Zip, {}, {}};
    auto fail = [&](Error error) -> Result<InstallPlan> {
        remove_update_folder(plan.folder);
        return error;
    };
    const Error cannot_start{"the installer in the update cannot be started on " + target,
                             ErrorKind::CannotStart};
    auto kind = open_package(package, plan.folder);
    if (!kind) return fail(kind.failure());
    plan.package_kind = plan.installer_kind = *kind;
    std::error_code ec;
    if (*kind == PackageKind::Zip) {
        auto found = find_installer(plan.folder);
        if (!found) return fail(found.failure());
        plan.installer = found->path;
        plan.installer_kind = found->kind;
        fs::permissions(plan.installer, fs::perms::owner_exec, fs::perm_options::add, ec);
    } else {
        // A bare Deb package needs both a Linux target and a host that can run the system's
        // installer; otherwise it counts as a wrong format.
        if (*kind == PackageKind::Deb && (target != "linux" || !system_installer)) {
            return fail(Error{"invalid updater binary format", ErrorKind::PackageFormat});
        }
        plan.installer =
            plan.folder / utf8_path(installer_file_name(record.product_name, record.version, *kind));
        fs::rename(package.path, plan.installer, ec);
        if (ec) return fail(os_error(ec));
        fs::permissions(plan.installer, fs::perms::owner_all, ec);
    }
    // Returns before the check of the file's head, since the program started here is apt-get or
    // pkexec and the package is only its argument.
    if (plan.installer_kind == PackageKind::Deb) {
        plan.start = system_package_command(plan.installer.string(), running_as_root());
        return plan;
    }
    // Only an installer this system can start is handed over.
    std::uint8_t head[4] = {};
    std::size_t n = 0;
    // `n` is the number of bytes read, so a file shorter than four bytes is judged by what it has.
    if (int e = read_file_head(plan.installer, head, n)) return fail(os_error(e));
    if (!can_start_installer({head, n}, target) ||
        (plan.installer_kind == PackageKind::Msi && target == "linux")) {
        return fail(cannot_start);
    }
    // A plan that fits neither branch keeps an empty argv; that is no error here, and
    // install_package reports it as CannotStart.
    if (target == "windows") {
        plan.start = windows_start(record, plan);
    } else if (plan.installer_kind == PackageKind::Nsis) {
        // the installer's switches, then the client's own arguments for its relaunch, each as it is
        plan.start.argv = {plan.installer.string()};
        for (std::string& s : installer_switches(record.install_mode, record.relaunch))
            plan.start.argv.push_back(std::move(s));
        // The first argument is the client's program and is skipped: {client, --a, b} adds --a and
        // b. The test for empty keeps begin() + 1 within the vector.
        if (record.relaunch && !record.args.empty())
            plan.start.argv.insert(plan.start.argv.end(), record.args.begin() + 1, record.args.end());
    }
    return plan;
}

Result<VerifiedPackage> verify_package(const UpdateRecord& record, PackageFile package) {
    // The lambda limits the life of the mapping: it ends before the folder is removed below, which
    // Windows would refuse for a mapped file.
    Status verified = [&]() -> Status {
        MappedFile mapped = map_file(package.path, package.size);
        if (mapped.error) return os_error(mapped.error);
        // A prehashed signature needs only the digest taken while the file was written.
        return verify_minisign(mapped.bytes, record.pubkey, record.signature, record.version,
                               &package.blake2b);
    }();
    if (!verified) {
        remove_update_folder(package.folder);  // once the view is gone
        return verified.failure();
    }
    return VerifiedPackage(std::move(package));
}

Status install_package(const UpdateRecord& record, const VerifiedPackage& package, const UpdaterHost& host) {
    auto plan = lay_out_installer(record, package.file(), host.target, bool(host.run_system_installer));
    if (!plan) return plan.failure();
    if (plan->package_kind == PackageKind::Deb) {
        // The system's installer replaces the program; the old one keeps running until it restarts.
        auto exit_status = host.run_system_installer(plan->start);
        // The system's installer has finished by now, so the folder goes whether it succeeded or
        // not.
        remove_update_folder(plan->folder);
        if (!exit_status) return exit_status.failure();
        // The first argument tells whether pkexec was in between, which decides how 126 and 127
        // are read.
        return system_installer_outcome(*exit_status, plan->start.argv.front() == "/usr/bin/pkexec");
    }
    if (plan->start.argv.empty()) {
        remove_update_folder(plan->folder);
        return Error{"the installer in the update cannot be started on " + host.target,
                     ErrorKind::CannotStart};
    }
    // After a successful start the folder stays, because the installer runs from it.
    Status started = host.start_installer(plan->start);
    if (!started) {
        remove_update_folder(plan->folder);
        return started;
    }
    // the client goes only once the installer is running
    if (host.exit_cleanup) host.exit_cleanup();
    host.end_process();
    return ok_status();
}

Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const std::function<void()>& on_finished, const UpdaterHost& host) {
    // Each early return relies on the failed step having removed the folder itself.
    auto package = download_package(record, host, on_chunk, on_finished);
    if (!package) return package.failure();
    auto verified = verify_package(record, std::move(*package));
    if (!verified) return verified.failure();
    return install_package(record, *verified, host);
}

// Needs an absolute package path: the slash makes apt-get take it as a local file, not as a
// package name. --yes keeps it from waiting for an answer. Unless root, pkexec goes first and the
// apt-get line becomes its arguments.
ProgramStart system_package_command(const std::string& package_path, bool as_root) {
    std::vector<std::string> apt = {"/usr/bin/apt-get", "install", "--yes", "--no-install-recommends",
                                    package_path};
    if (!as_root) apt.insert(apt.begin(), "/usr/bin/pkexec");
    return {apt};
}

Status system_installer_outcome(int exit_status, bool through_pkexec) {
    if (exit_status == 0) return ok_status();
    // pkexec uses these two codes when it did not get to run the command. Without it, 126 is an
    // ordinary failure and is reported with its number.
    if (through_pkexec && (exit_status == 126 || exit_status == 127)) {
        return Error{"the installation was not authorized", ErrorKind::InstallFailed};
    }
    return Error{"the package installer failed (exit status " + std::to_string(exit_status) + ")",
                 ErrorKind::InstallFailed};
}

}  // namespace duvarel
