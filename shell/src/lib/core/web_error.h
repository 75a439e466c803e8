#pragma once
// Load failures in the web view's error-status numbers, and which of them mean "no connection".
#include <string_view>

namespace duvarel {

enum WebErrorStatus : int {
    kWebErrorUnknown = 0,
    kWebErrorCertificateCommonNameIsIncorrect = 1,
    kWebErrorCertificateExpired = 2,
    kWebErrorClientCertificateContainsErrors = 3,
    kWebErrorCertificateRevoked = 4,
    kWebErrorCertificateIsInvalid = 5,
    kWebErrorServerUnreachable = 6,
    kWebErrorTimeout = 7,
    kWebErrorHttpInvalidServerResponse = 8,
    kWebErrorConnectionAborted = 9,
    kWebErrorConnectionReset = 10,
    kWebErrorDisconnected = 11,
    kWebErrorCannotConnect = 12,
    kWebErrorHostNameNotResolved = 13,
    kWebErrorOperationCanceled = 14,
    kWebErrorRedirectFailed = 15,
    kWebErrorUnexpectedError = 16,
};

// Translates an engine error (GError domain name and code) into a status.
int web_error_status(std::string_view domain, int code);

// A failed top-level load with this status sends the window to the start page's error mode.
constexpr bool is_connectivity_failure(int status) {
    return status >= 6 && status <= 13;
}

}  // namespace duvarel
