#pragma once
// The signature check of a downloaded package.
#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/download.h"

namespace duvarel {

// A package whose signature has been checked against the record's key and version. Only
// verify_package makes one, and only a verified package is installed.
class VerifiedPackage {
public:
    const PackageFile& file() const { return file_; }

private:
    explicit VerifiedPackage(PackageFile file) : file_(std::move(file)) {}
    PackageFile file_;
    friend Result<VerifiedPackage> verify_package(const UpdateRecord& record, PackageFile package);
};

// Checks the signature; the package's folder is removed when it fails.
Result<VerifiedPackage> verify_package(const UpdateRecord& record, PackageFile package);

}  // namespace duvarel
