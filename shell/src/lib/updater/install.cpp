#include "lib/updater/install.h"

#include "lib/updater/download.h"
#include "lib/updater/package.h"
#include "lib/updater/system_installer.h"

namespace duvarel {

Status install_package(const UpdateRecord& record, const VerifiedPackage& package, const UpdaterHost& host) {
    auto plan =
        lay_out_installer(record, package.file(), host.target, bool(host.run_system_installer), host.limits);
    if (!plan) return plan.failure();
    if (plan->package_kind == PackageKind::Deb) {
        // The system's installer replaces the program; the old one keeps running until it restarts.
        auto exit_status = host.run_system_installer(plan->start);
        remove_update_folder(plan->folder, record.product_name, record.version);
        if (!exit_status) return exit_status.failure();
        return system_installer_outcome(*exit_status, plan->start.argv.front() == "/usr/bin/pkexec");
    }
    if (plan->start.argv.empty()) {
        remove_update_folder(plan->folder, record.product_name, record.version);
        return Error{"the installer in the update cannot be started on " + host.target,
                     ErrorKind::CannotStart};
    }
    Status started = host.start_installer(plan->start);
    if (!started) {
        remove_update_folder(plan->folder, record.product_name, record.version);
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

}  // namespace duvarel
