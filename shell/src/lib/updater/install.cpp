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
std::string download_status_text(long status) {
    return "`Download request failed with status: " + std::to_string(status) + " " +
           std::string(http_reason_phrase(status).value_or("<unknown status code>")) + "`";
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
                                                         const Launcher& launcher) {
        auto folder = create_update_folder(launcher.temp_dir, record.product_name, record.version);
        if (!folder) return Error{folder.error()};
        auto w = std::make_unique<PackageWriter>();
        w->file.folder = *folder;
        w->file.path = *folder / "package";
        w->fd = ::open(w->file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (w->fd < 0) {
            int e = errno;
            remove_update_folder(*folder);
            return Error{os_error_text(e)};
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
        if (rc != 0) return fail(os_error_text(errno));
        return file;
    }

    Result<PackageFile> fail(const std::string& text) {
        if (fd >= 0) ::close(fd);
        fd = -1;
        remove_update_folder(file.folder);
        return Error{text};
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

Result<PackageFile> download_package(const UpdateRecord& record, const Launcher& launcher,
                                     const ChunkCallback& on_chunk,
                                     const std::function<void()>& on_finished) {
    auto writer = PackageWriter::create(record, launcher);
    if (!writer) return Error{writer.error()};
    PackageWriter& w = **writer;
    std::optional<std::uint64_t> total;
    std::string failure;
    const std::string too_large = "request or response body error for url (" + record.download_url +
                                  "): the package is larger than " + std::to_string(kMaxPackageBytes) +
                                  " bytes";
    HttpOptions options{"application/octet-stream", record.extra_trusted_pem};
    options.decode_content = false;  // the signed bytes, as they are
    auto response = http_get(
        record.download_url, options,
        [&](const HttpResponse& head) {
            if (head.status < 200 || head.status > 299) {
                failure = download_status_text(head.status);
                return false;
            }
            total = parse_content_length(head.content_length);
            if (total && *total > kMaxPackageBytes) {
                failure = too_large;
                return false;
            }
            return true;
        },
        [&](const char* data, std::size_t size) {
            if (w.file.size + size > kMaxPackageBytes) {
                failure = too_large;
                return false;
            }
            if (int e = w.append(data, size)) {
                failure = os_error_text(e);
                return false;
            }
            if (on_chunk) on_chunk(size, total);
            return true;
        },
        &failure);
    if (!failure.empty()) return w.fail(failure);
    if (!response) return w.fail(response.error());
    if (response->status < 200 || response->status > 299)
        return w.fail(download_status_text(response->status));
    auto file = w.finish();
    if (file && on_finished) on_finished();
    return file;
}

Result<PackageFile> store_package(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                  const Launcher& launcher) {
    auto writer = PackageWriter::create(record, launcher);
    if (!writer) return Error{writer.error()};
    if (int e = (*writer)->append(bytes.data(), bytes.size())) return (*writer)->fail(os_error_text(e));
    return (*writer)->finish();
}

void remove_update_folder(const fs::path& folder) {
    if (folder.filename().string().find("-updater-") == std::string::npos) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

Result<InstallPlan> prepare_install(const UpdateRecord& record, const PackageFile& package,
                                    const Launcher& launcher) {
    InstallPlan plan{package.folder, PackageKind::Zip, PackageKind::Zip, {}, {}};
    auto fail = [&](const std::string& text) -> Result<InstallPlan> {
        remove_update_folder(plan.folder);
        return Error{text};
    };
    MappedPackage mapped(package);
    if (mapped.error) return fail(os_error_text(mapped.error));
    auto kind = package_kind(mapped.bytes());
    if (!kind) return fail(kind.error());
    plan.package_kind = plan.installer_kind = *kind;
    if (*kind == PackageKind::Zip) {
        // The mapping keeps the archive readable; its name goes so no entry can collide with it.
        std::error_code ec;
        fs::remove(package.path, ec);
        Status extracted = extract_zip(mapped.bytes(), plan.folder, zip_unpack_limit(mapped.size));
        if (!extracted) return fail(extracted.error());
        auto found = find_installer(plan.folder);
        if (!found) return fail(found.error());
        plan.installer = found->path;
        plan.installer_kind = found->kind;
        fs::permissions(plan.installer, fs::perms::owner_exec, fs::perm_options::add, ec);
    } else {
        if (*kind == PackageKind::Deb && (launcher.target != "linux" || !launcher.run_system_installer)) {
            return fail("invalid updater binary format");
        }
        plan.installer = plan.folder / installer_file_name(record.product_name, record.version, *kind);
        std::error_code ec;
        fs::rename(package.path, plan.installer, ec);
        if (ec) return fail(os_error_text(ec.value()));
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
        if (!can_start_installer({head, n}, launcher.target) ||
            (plan.installer_kind == PackageKind::Msi && launcher.target == "linux")) {
            return fail("the installer in the update cannot be started on " + launcher.target);
        }
    } else {
        return fail(os_error_text(errno));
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

Status install_package(const UpdateRecord& record, const PackageFile& package, const Launcher& launcher) {
    {
        MappedPackage mapped(package);
        if (mapped.error) {
            remove_update_folder(package.folder);
            return Error{os_error_text(mapped.error)};
        }
        // A prehashed signature needs only the digest taken while the file was written.
        Status verified = verify_minisign(mapped.bytes(), record.pubkey, record.signature, record.version,
                                          &package.blake2b);
        if (!verified) {
            remove_update_folder(package.folder);
            return verified;
        }
    }
    auto plan = prepare_install(record, package, launcher);
    if (!plan) return Error{plan.error()};
    if (plan->package_kind == PackageKind::Deb) {
        // The system's installer replaces the program; the old one keeps running until it restarts.
        auto exit_status = launcher.run_system_installer(plan->start);
        remove_update_folder(plan->folder);
        if (!exit_status) return Error{exit_status.error()};
        return system_installer_outcome(*exit_status, plan->start.argv.front() == "/usr/bin/pkexec");
    }
    if (plan->start.argv.empty()) {
        remove_update_folder(plan->folder);
        return Error{"the installer in the update cannot be started on " + launcher.target};
    }
    Status started = launcher.start(plan->start);
    if (started) {
        // the client goes only once the installer is running
        if (record.exit_cleanup) record.exit_cleanup();
        launcher.on_launched();
        return ok_status();
    }
    remove_update_folder(plan->folder);
    return started;
}

Status install_package(const UpdateRecord& record, std::span<const std::uint8_t> package,
                       const Launcher& launcher) {
    auto file = store_package(record, package, launcher);
    if (!file) return Error{file.error()};
    return install_package(record, *file, launcher);
}

Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const std::function<void()>& on_finished, const Launcher& launcher) {
    auto package = download_package(record, launcher, on_chunk, on_finished);
    if (!package) return Error{package.error()};
    return install_package(record, *package, launcher);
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
        return Error{"the installation was not authorized"};
    }
    return Error{"the package installer failed (exit status " + std::to_string(exit_status) + ")"};
}

}  // namespace duvarel
