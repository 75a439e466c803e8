#include "lib/updater/install.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "lib/updater/http.h"
#include "lib/updater/minisign.h"

namespace duvarel {
namespace fs = std::filesystem;

std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view s = *header;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

// "`Download request failed with status: 404 Not Found`"
Error download_status_error(long status) {
    return Error{"`Download request failed with status: " + std::to_string(status) + " " +
                     std::string(http_reason_phrase(status).value_or("<unknown status code>")) + "`",
                 ErrorKind::HttpStatus};
}

// A package file being written: its folder, its descriptor and the running digest.
struct PackageWriter {
    PackageFile file;
    int fd = -1;
    crypto_generichash_state hash{};

    ~PackageWriter() {
        if (fd >= 0) ::close(fd);
    }

    static Result<std::unique_ptr<PackageWriter>> create(const UpdateRecord& record,
                                                         const fs::path& temp_dir) {
        auto folder = create_update_folder(temp_dir, record.product_name, record.version);
        if (!folder) return folder.failure();
        auto w = std::make_unique<PackageWriter>();
        w->file.folder = *folder;
        w->file.path = *folder / "package";
        w->fd = ::open(w->file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (w->fd < 0) {
            int e = errno;
            remove_update_folder(*folder);
            return os_error(e);
        }
        crypto_generichash_init(&w->hash, nullptr, 0, w->file.blake2b.size());
        return w;
    }

    int append(const void* data, std::size_t size) {
        if (int e = write_all(fd, data, size)) return e;
        crypto_generichash_update(&hash, static_cast<const unsigned char*>(data), size);
        file.size += size;
        return 0;
    }

    Result<PackageFile> finish() {
        crypto_generichash_final(&hash, file.blake2b.data(), file.blake2b.size());
        int rc = ::close(fd);
        fd = -1;
        if (rc != 0) return fail(os_error(errno));
        return file;
    }

    Result<PackageFile> fail(Error error) {
        if (fd >= 0) ::close(fd);
        fd = -1;
        remove_update_folder(file.folder);
        return error;
    }
};

// A read-only view of a package file; pages are read only when something looks at them.
struct MappedPackage {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    int error = 0;
    explicit MappedPackage(const PackageFile& package) : size(static_cast<std::size_t>(package.size)) {
        int fd = ::open(package.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            error = errno;
            return;
        }
        data = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
        if (data == MAP_FAILED) error = errno;
        ::close(fd);
    }
    ~MappedPackage() {
        if (data != MAP_FAILED && data) ::munmap(data, size);
    }
    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data), size}; }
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
    HttpOptions options{"application/octet-stream", host.extra_trusted_pem};
    options.decode_content = false;  // the signed bytes, as they are
    options.limits = limits;
    auto response = host.http_get(
        record.download_url, options,
        [&](const HttpResponse& head) {
            if (head.status < 200 || head.status > 299) {
                failure = download_status_error(head.status);
                return false;
            }
            total = parse_content_length(head.content_length);
            if (total && *total > limits.package_bytes) {
                failure = too_large;
                return false;
            }
            return true;
        },
        [&](const char* data, std::size_t size) {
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
    if (!failure.text.empty()) return w.fail(failure);
    if (!response) return w.fail(response.failure());
    if (response->status < 200 || response->status > 299)
        return w.fail(download_status_error(response->status));
    auto file = w.finish();
    if (file && on_finished) on_finished();
    return file;
}

Result<PackageFile> store_package(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                  const fs::path& temp_dir) {
    auto writer = PackageWriter::create(record, temp_dir);
    if (!writer) return writer.failure();
    if (int e = (*writer)->append(bytes.data(), bytes.size())) return (*writer)->fail(os_error(e));
    return (*writer)->finish();
}

void remove_update_folder(const fs::path& folder) {
    if (folder.filename().string().find("-updater-") == std::string::npos) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

Result<InstallPlan> lay_out_installer(const UpdateRecord& record, const PackageFile& package,
                                      const std::string& target, bool system_installer) {
    InstallPlan plan{package.folder, PackageKind::Zip, PackageKind::Zip, {}, {}};
    auto fail = [&](Error error) -> Result<InstallPlan> {
        remove_update_folder(plan.folder);
        return error;
    };
    const Error cannot_start{"the installer in the update cannot be started on " + target,
                             ErrorKind::CannotStart};
    MappedPackage mapped(package);
    if (mapped.error) return fail(os_error(mapped.error));
    auto kind = package_kind(mapped.bytes());
    if (!kind) return fail(kind.failure());
    plan.package_kind = plan.installer_kind = *kind;
    if (*kind == PackageKind::Zip) {
        // The mapping keeps the archive readable; its name goes so no entry can collide with it.
        std::error_code ec;
        fs::remove(package.path, ec);
        Status extracted = extract_zip(mapped.bytes(), plan.folder, zip_unpack_limit(mapped.size));
        if (!extracted) return fail(extracted.failure());
        auto found = find_installer(plan.folder);
        if (!found) return fail(found.failure());
        plan.installer = found->path;
        plan.installer_kind = found->kind;
        fs::permissions(plan.installer, fs::perms::owner_exec, fs::perm_options::add, ec);
    } else {
        if (*kind == PackageKind::Deb && (target != "linux" || !system_installer)) {
            return fail(Error{"invalid updater binary format", ErrorKind::PackageFormat});
        }
        plan.installer = plan.folder / installer_file_name(record.product_name, record.version, *kind);
        std::error_code ec;
        fs::rename(package.path, plan.installer, ec);
        if (ec) return fail(os_error(ec.value()));
        fs::permissions(plan.installer, fs::perms::owner_all, ec);
    }
    if (plan.installer_kind == PackageKind::Deb) {
        plan.start = system_package_command(plan.installer.string(), ::geteuid() == 0);
        return plan;
    }
    // Only an installer this system can start is handed over.
    std::uint8_t head[4] = {};
    if (FILE* f = std::fopen(plan.installer.c_str(), "rb")) {
        std::size_t n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        if (!can_start_installer({head, n}, target) ||
            (plan.installer_kind == PackageKind::Msi && target == "linux")) {
            return fail(cannot_start);
        }
    } else {
        return fail(os_error(errno));
    }
    if (plan.installer_kind == PackageKind::Nsis) {
        // the installer's switches, then the client's own arguments for its relaunch, each as it is
        plan.start.argv = {plan.installer.string()};
        for (std::string& s : installer_switches(record.install_mode, record.relaunch))
            plan.start.argv.push_back(std::move(s));
        if (record.relaunch && !record.args.empty())
            plan.start.argv.insert(plan.start.argv.end(), record.args.begin() + 1, record.args.end());
    }
    return plan;
}

Result<VerifiedPackage> verify_package(const UpdateRecord& record, PackageFile package) {
    MappedPackage mapped(package);
    if (mapped.error) {
        remove_update_folder(package.folder);
        return os_error(mapped.error);
    }
    // A prehashed signature needs only the digest taken while the file was written.
    Status verified =
        verify_minisign(mapped.bytes(), record.pubkey, record.signature, record.version, &package.blake2b);
    if (!verified) {
        remove_update_folder(package.folder);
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
        remove_update_folder(plan->folder);
        if (!exit_status) return exit_status.failure();
        return system_installer_outcome(*exit_status, plan->start.argv.front() == "/usr/bin/pkexec");
    }
    if (plan->start.argv.empty()) {
        remove_update_folder(plan->folder);
        return Error{"the installer in the update cannot be started on " + host.target,
                     ErrorKind::CannotStart};
    }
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
    auto package = download_package(record, host, on_chunk, on_finished);
    if (!package) return package.failure();
    auto verified = verify_package(record, std::move(*package));
    if (!verified) return verified.failure();
    return install_package(record, *verified, host);
}

ProgramStart system_package_command(const std::string& package_path, bool as_root) {
    std::vector<std::string> apt = {"/usr/bin/apt-get", "install", "--yes", "--no-install-recommends",
                                    package_path};
    if (!as_root) apt.insert(apt.begin(), "/usr/bin/pkexec");
    return {apt};
}

Status system_installer_outcome(int exit_status, bool through_pkexec) {
    if (exit_status == 0) return ok_status();
    if (through_pkexec && (exit_status == 126 || exit_status == 127)) {
        return Error{"the installation was not authorized", ErrorKind::InstallFailed};
    }
    return Error{"the package installer failed (exit status " + std::to_string(exit_status) + ")",
                 ErrorKind::InstallFailed};
}

}  // namespace duvarel
