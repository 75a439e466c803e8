// The installer laid out in the package's folder: the package's kind told by its bytes, a ZIP
// package extracted and its installer found, and how that installer is started on the target.
#include "lib/updater/installer_layout.h"

#include "lib/core/system.h"
#include "lib/updater/package_files.h"
#include "lib/updater/system_installer.h"
#include "lib/updater/windows_start.h"

namespace duvarel {
namespace fs = std::filesystem;

namespace {

// The package's kind, and a ZIP package's files extracted; the view of the package is gone again
// when this returns (Windows removes no file while it is mapped).
Result<PackageKind> open_package(const PackageFile& package, const fs::path& folder,
                                 const UpdaterLimits& limits) {
    MappedFile mapped = map_file(package.path, package.size);
    if (mapped.error) return os_error(mapped.error);
    auto kind = package_kind(mapped.bytes);
    if (!kind || *kind != PackageKind::Zip) return kind;
    // The view keeps the archive readable; its name goes so no entry can collide with it.
    std::error_code ec;
    fs::remove(package.path, ec);
    Status extracted = extract_zip(mapped.bytes, folder, zip_unpack_limit(mapped.bytes.size(), limits));
    if (!extracted) return extracted.failure();
    return kind;
}

}  // namespace

Result<InstallPlan> lay_out_installer(const UpdateRecord& record, const PackageFile& package,
                                      const std::string& target, bool system_installer,
                                      const UpdaterLimits& limits) {
    InstallPlan plan{package.folder, PackageKind::Zip, PackageKind::Zip, {}, {}};
    auto fail = [&](Error error) -> Result<InstallPlan> {
        remove_update_folder(plan.folder, record.product_name, record.version);
        return error;
    };
    const Error cannot_start{"the installer in the update cannot be started on " + target,
                             ErrorKind::CannotStart};
    auto kind = open_package(package, plan.folder, limits);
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
        if (*kind == PackageKind::Deb && (target != "linux" || !system_installer)) {
            return fail(Error{"invalid updater binary format", ErrorKind::PackageFormat});
        }
        plan.installer =
            plan.folder / utf8_path(installer_file_name(record.product_name, record.version, *kind));
        fs::rename(package.path, plan.installer, ec);
        if (ec) return fail(os_error(ec));
        fs::permissions(plan.installer, fs::perms::owner_all, ec);
    }
    if (plan.installer_kind == PackageKind::Deb) {
        plan.start = system_package_command(plan.installer.string(), running_as_root());
        return plan;
    }
    // Only an installer this system can start is handed over.
    std::uint8_t head[4] = {};
    std::size_t n = 0;
    if (int e = read_file_head(plan.installer, head, n)) return fail(os_error(e));
    if (!can_start_installer({head, n}, target) ||
        (plan.installer_kind == PackageKind::Msi && target == "linux")) {
        return fail(cannot_start);
    }
    if (target == "windows") {
        plan.start = windows_start(record, plan.installer, plan.installer_kind);
    } else if (plan.installer_kind == PackageKind::Nsis) {
        // the installer's switches, then the client's own arguments for its relaunch, each as it is
        plan.start.argv = {plan.installer.string()};
        for (std::string& s : installer_switches(record.install_mode, record.relaunch))
            plan.start.argv.push_back(std::move(s));
        if (record.relaunch && !record.args.empty())
            plan.start.argv.insert(plan.start.argv.end(), record.args.begin() + 1, record.args.end());
    }
    return plan;
}

}  // namespace duvarel
