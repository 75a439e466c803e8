#include "lib/updater/install.h"

#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/updater/http.h"
#include "lib/updater/minisign.h"

extern char** environ;

namespace duvarel {
namespace fs = std::filesystem;

template <class T>
T* PackageAllocator<T>::allocate(std::size_t n) {
    constexpr std::size_t kHuge = 2u << 20;
    std::size_t bytes = n * sizeof(T);
    if (bytes < kHuge) {
        if (void* p = std::malloc(bytes ? bytes : 1)) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (!p) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without huge pages it works all the same
    return static_cast<T*>(p);
}

template <class T>
void PackageAllocator<T>::deallocate(T* p, std::size_t) noexcept {
    std::free(p);
}

template struct PackageAllocator<std::uint8_t>;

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

}  // namespace

Result<PackageBytes> download_package(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                      const std::function<void()>& on_finished) {
    PackageBytes buffer;
    std::optional<std::uint64_t> total;
    std::string failure;
    auto response = http_get(
        record.download_url, {"application/octet-stream", record.extra_trusted_pem},
        [&](const HttpResponse& head) {
            if (head.status < 200 || head.status > 299) {
                failure = download_status_text(head.status);
                return false;
            }
            total = parse_content_length(head.content_length);
            // One buffer for the whole package: sized up front when the server says how large.
            if (total && *total <= (1ull << 31)) {
                try {
                    buffer.reserve(static_cast<std::size_t>(*total));
                } catch (const std::bad_alloc&) {
                }
            }
            return true;
        },
        [&](const char* data, std::size_t size) {
            try {
                buffer.insert(buffer.end(), reinterpret_cast<const std::uint8_t*>(data),
                              reinterpret_cast<const std::uint8_t*>(data) + size);
            } catch (const std::bad_alloc&) {
                failure =
                    "request or response body error for url (" + record.download_url + "): out of memory";
                return false;
            }
            if (on_chunk) on_chunk(size, total);
            return true;
        },
        &failure);
    if (!failure.empty()) return Error{failure};
    if (!response) return Error{response.error()};
    if (response->status < 200 || response->status > 299) {
        return Error{download_status_text(response->status)};
    }
    if (on_finished) on_finished();
    return buffer;
}

void remove_update_folder(const fs::path& folder) {
    if (folder.filename().string().find("-updater-") == std::string::npos) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

Result<InstallPlan> prepare_install(const UpdateRecord& record, std::span<const std::uint8_t> package,
                                    const Launcher& launcher) {
    auto kind = package_kind(package);
    if (!kind) return Error{kind.error()};
    auto folder = create_update_folder(launcher.temp_dir, record.product_name, record.version);
    if (!folder) return Error{folder.error()};
    InstallPlan plan{*folder, *kind, {}};
    auto fail = [&](const std::string& text) -> Result<InstallPlan> {
        remove_update_folder(plan.folder);
        return Error{text};
    };
    fs::path installer;
    PackageKind installer_kind = *kind;
    if (*kind == PackageKind::Zip) {
        Status extracted = extract_zip(package, plan.folder, zip_unpack_limit(package.size()));
        if (!extracted) return fail(extracted.error());
        auto found = find_installer(plan.folder);
        if (!found) return fail(found.error());
        installer = found->path;
        installer_kind = found->kind;
        std::error_code ec;
        fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
    } else {
        installer = plan.folder / installer_file_name(record.product_name, record.version, *kind);
        Status written = write_installer_file(installer, package);
        if (!written) return fail(written.error());
    }
    plan.command = installer_kind == PackageKind::Msi
                       ? msi_command(installer.string(), record.install_mode, record.relaunch, record.args,
                                     launcher.system_root)
                       : nsis_command(installer.string(), record.install_mode, record.relaunch, record.args);
    return plan;
}

Status install_package(const UpdateRecord& record, std::span<const std::uint8_t> package,
                       const Launcher& launcher) {
    Status verified = verify_minisign(package, record.pubkey, record.signature, record.version);
    if (!verified) return verified;
    auto plan = prepare_install(record, package, launcher);
    if (!plan) return Error{plan.error()};
    if (record.exit_cleanup) record.exit_cleanup();
    long code = launcher.launch(plan->command);
    if (code > 32) {
        launcher.on_launched();
        return ok_status();
    }
    remove_update_folder(plan->folder);
    std::string text = shell_execute_error_text(code, launcher.system_text);
    return Error{text};
}

Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const std::function<void()>& on_finished, const Launcher& launcher) {
    auto package = download_package(record, on_chunk, on_finished);
    if (!package) return Error{package.error()};
    return install_package(record, *package, launcher);
}

namespace {

long launch_program(const InstallerCommand& command) {
    std::vector<std::string> args = split_windows_command_line(command.parameters);
    args.insert(args.begin(), command.program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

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

Launcher native_launcher() {
    Launcher l;
    l.launch = launch_program;
    l.on_launched = [] { std::_Exit(0); };  // nothing after the hand-over runs
    l.system_text = system_text;
    if (const char* root = std::getenv("SYSTEMROOT")) l.system_root = root;
    std::error_code ec;
    l.temp_dir = fs::temp_directory_path(ec);
    if (ec) l.temp_dir = "/tmp";
    return l;
}

}  // namespace duvarel
