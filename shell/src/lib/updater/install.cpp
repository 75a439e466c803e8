#include "lib/updater/install.h"

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    InstallPlan plan{package.folder, PackageKind::Zip, {}};
    auto fail = [&](const std::string& text) -> Result<InstallPlan> {
        remove_update_folder(plan.folder);
        return Error{text};
    };
    MappedPackage mapped(package);
    if (mapped.error) return fail(os_error_text(mapped.error));
    auto kind = package_kind(mapped.bytes());
    if (!kind) return fail(kind.error());
    plan.package_kind = *kind;
    fs::path installer;
    PackageKind installer_kind = *kind;
    if (*kind == PackageKind::Zip) {
        // The mapping keeps the archive readable; its name goes so no entry can collide with it.
        std::error_code ec;
        fs::remove(package.path, ec);
        Status extracted = extract_zip(mapped.bytes(), plan.folder, zip_unpack_limit(mapped.size));
        if (!extracted) return fail(extracted.error());
        auto found = find_installer(plan.folder);
        if (!found) return fail(found.error());
        installer = found->path;
        installer_kind = found->kind;
        fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
    } else {
        if (*kind == PackageKind::Deb && (launcher.target != "linux" || !launcher.install_system_package)) {
            return fail("invalid updater binary format");
        }
        installer = plan.folder / installer_file_name(record.product_name, record.version, *kind);
        std::error_code ec;
        fs::rename(package.path, installer, ec);
        if (ec) return fail(os_error_text(ec.value()));
        fs::permissions(installer, fs::perms::owner_all, ec);
    }
    if (installer_kind == PackageKind::Deb) {
        plan.command = system_package_command(installer.string(), ::geteuid() == 0);
        return plan;
    }
    // Only an installer this system can start is handed over.
    std::uint8_t head[4] = {};
    if (FILE* f = std::fopen(installer.c_str(), "rb")) {
        std::size_t n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        if (!can_start_installer({head, n}, launcher.target)) {
            return fail("the installer in the update cannot be started on " + launcher.target);
        }
    } else {
        return fail(os_error_text(errno));
    }
    plan.command = installer_kind == PackageKind::Msi
                       ? msi_command(installer.string(), record.install_mode, record.relaunch, record.args,
                                     launcher.system_root)
                       : nsis_command(installer.string(), record.install_mode, record.relaunch, record.args);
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
        Status installed = launcher.install_system_package(plan->command);
        remove_update_folder(plan->folder);
        return installed;
    }
    long code = launcher.launch(plan->command);
    if (code > 32) {
        // the client goes only once the installer is running
        if (record.exit_cleanup) record.exit_cleanup();
        launcher.on_launched();
        return ok_status();
    }
    remove_update_folder(plan->folder);
    return Error{shell_execute_error_text(code, launcher.system_text)};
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

InstallerCommand system_package_command(const std::string& package_path, bool as_root) {
    std::string install = "install --yes --no-install-recommends " + nsis_escape(package_path);
    if (as_root) return {"/usr/bin/apt-get", install};
    return {"/usr/bin/pkexec", "/usr/bin/apt-get " + install};
}

namespace {

// A NULL-terminated array over the texts, for exec-like calls; the texts must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The program and its parameters, split by the Windows rules.
std::vector<std::string> command_arguments(const InstallerCommand& command) {
    std::vector<std::string> args = split_windows_command_line(command.parameters);
    args.insert(args.begin(), command.program);
    return args;
}

// Runs the system's package installer and waits for it. pkexec answers 126 when the player
// dismissed the password prompt or is not allowed, 127 when it could not authenticate.
Status run_system_installer(const InstallerCommand& command) {
    std::vector<std::string> args = command_arguments(command);
    std::vector<char*> argv = c_strings(args);
    std::vector<std::string> env_text = {"DEBIAN_FRONTEND=noninteractive",
                                         "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> env = c_strings(env_text);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, command.program.c_str(), nullptr, nullptr, argv.data(), env.data());
    if (rc != 0) return Error{os_error_text(rc)};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error{os_error_text(errno)};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) &&
        command.program == "/usr/bin/pkexec") {
        return Error{"the installation was not authorized"};
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Error{"the package installer failed (exit status " + std::to_string(code) + ")"};
}

long launch_program(const InstallerCommand& command) {
    std::vector<std::string> args = command_arguments(command);
    std::vector<char*> argv = c_strings(args);

    // Only a full path: nothing is looked up in the working folder or PATH.
    if (command.program.empty() || command.program.front() != '/') return 2;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, command.program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    switch (rc) {
        case 0: return 42;
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM: return 5;
        case ENOMEM: return 8;
        case ENOEXEC: return 31;
        case ETXTBSY: return 26;
        default: return 0;
    }
}

std::string system_text(int code) {
    switch (code) {
        case 2: return std::strerror(ENOENT);
        case 3: return std::strerror(ENOTDIR);
        case 5: return std::strerror(EACCES);
        case 8: return std::strerror(ENOMEM);
        default: return std::strerror(ENOEXEC);
    }
}

}  // namespace

Launcher native_launcher(const std::string& app_id) {
    Launcher l;
    l.target = "linux";
    if (::access("/usr/bin/apt-get", X_OK) == 0) l.install_system_package = run_system_installer;
    l.launch = launch_program;
    l.on_launched = [] { std::_Exit(0); };  // nothing after the hand-over runs
    l.system_text = system_text;
    if (const char* root = std::getenv("SYSTEMROOT")) l.system_root = root;
    std::error_code ec;
    l.temp_dir = fs::temp_directory_path(ec);
    if (ec) l.temp_dir = "/tmp";
    // A temporary folder mounted noexec would refuse every installer: the user's cache folder then.
    struct statvfs info {};
    if (::statvfs(l.temp_dir.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC)) {
        fs::path updates = fs::path(g_get_user_cache_dir()) / app_id / "updates";
        fs::create_directories(updates, ec);
        fs::permissions(updates, fs::perms::owner_all, ec);
        if (!ec) l.temp_dir = updates;
    }
    return l;
}

}  // namespace duvarel
