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

// What the window shows after a failed top-level load.
enum class LoadFailureAction {
    none,                // cancelled: the window stays where it is
    error_page,          // no connection: the start page in error mode, which retries by itself
    certificate_notice,  // the server's certificate was refused: a notice, no automatic retry
    failure_notice,      // any other failure: a notice, no automatic retry
};

constexpr LoadFailureAction load_failure_action(int status) {
    if (is_connectivity_failure(status)) return LoadFailureAction::error_page;
    if (status == kWebErrorOperationCanceled) return LoadFailureAction::none;
    if (status >= kWebErrorCertificateCommonNameIsIncorrect && status <= kWebErrorCertificateIsInvalid) {
        return LoadFailureAction::certificate_notice;
    }
    return LoadFailureAction::failure_notice;
}

// The page the window is sent to; empty for none.
std::string_view load_failure_page(LoadFailureAction action);

}  // namespace duvarel
