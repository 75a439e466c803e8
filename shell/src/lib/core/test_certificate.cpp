/*
 * Returns the embedded certificate when DUVAREL_HAS_TEST_CERT is defined, otherwise an empty view.
 */
#include "lib/core/test_certificate.h"

namespace duvarel {

#ifdef DUVAREL_HAS_TEST_CERT
std::string_view embedded_test_cert();
std::string_view test_certificate() {
    return embedded_test_cert();
}
#else
std::string_view test_certificate() {
    return {};
}
#endif

}  // namespace duvarel
