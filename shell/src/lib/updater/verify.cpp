#include "lib/updater/verify.h"

#include "lib/updater/minisign.h"
#include "lib/updater/package.h"
#include "lib/updater/package_files.h"

namespace duvarel {

Result<VerifiedPackage> verify_package(const UpdateRecord& record, PackageFile package) {
    Status verified = [&]() -> Status {
        MappedFile mapped = map_file(package.path, package.size);
        if (mapped.error) return os_error(mapped.error);
        // A prehashed signature needs only the digest taken while the file was written.
        return verify_minisign(
            mapped.bytes,
            record.trusted_keys.empty() ? std::vector<std::string>{record.pubkey} : record.trusted_keys,
            record.signature, record.version, &package.blake2b);
    }();
    if (!verified) {
        remove_update_folder(package.folder, record.product_name, record.version);  // once the view is gone
        return verified.failure();
    }
    return VerifiedPackage(std::move(package));
}

}  // namespace duvarel
