#include "lib/core/web_error.h"

#include "lib/core/navigation.h"

namespace duvarel {
namespace {

struct Mapping {
    std::string_view domain;
    int code;
    int status;
};

// GLib, libsoup and WebKit errors as the engine reports them for top-level loads. The
// connectivity rows are what real failing servers produced (see the end-to-end tests).
constexpr Mapping kMappings[] = {
    // GResolverError
    {"g-resolver-error-quark", 0, kWebErrorHostNameNotResolved},  // NOT_FOUND: unknown host
    {"g-resolver-error-quark", 1, kWebErrorHostNameNotResolved},  // TEMPORARY_FAILURE
    {"g-resolver-error-quark", 2, kWebErrorHostNameNotResolved},  // INTERNAL
    // GIOErrorEnum
    // CANCELLED: the engine reports its own and the player's cancellations as WebKitNetworkError;
    // this is the network layer giving up under a load (seen: a server that accepts and never
    // completes the handshake, once the engine drops the connection it made early, after 10 s)
    {"g-io-error-quark", 19, kWebErrorTimeout},
    {"g-io-error-quark", 24, kWebErrorTimeout},                    // TIMED_OUT
    {"g-io-error-quark", 28, kWebErrorHostNameNotResolved},        // HOST_NOT_FOUND
    {"g-io-error-quark", 34, kWebErrorHttpInvalidServerResponse},  // PARTIAL_INPUT: closed after the request
    {"g-io-error-quark", 35, kWebErrorHttpInvalidServerResponse},  // INVALID_DATA
    {"g-io-error-quark", 37, kWebErrorServerUnreachable},          // HOST_UNREACHABLE
    {"g-io-error-quark", 38, kWebErrorDisconnected},               // NETWORK_UNREACHABLE
    {"g-io-error-quark", 39, kWebErrorCannotConnect},              // CONNECTION_REFUSED
    {"g-io-error-quark", 40, kWebErrorCannotConnect},              // PROXY_FAILED
    {"g-io-error-quark", 44, kWebErrorConnectionReset},            // BROKEN_PIPE, alias CONNECTION_CLOSED
    {"g-io-error-quark", 45, kWebErrorConnectionAborted},          // NOT_CONNECTED
    // GTlsError
    {"g-tls-error-quark", 1, kWebErrorHttpInvalidServerResponse},  // MISC: the peer answered, not in TLS
    {"g-tls-error-quark", 2, kWebErrorCertificateIsInvalid},       // BAD_CERTIFICATE
    {"g-tls-error-quark", 3, kWebErrorConnectionReset},  // NOT_TLS: reset or closed in the handshake
    {"g-tls-error-quark", 4, kWebErrorHttpInvalidServerResponse},        // HANDSHAKE
    {"g-tls-error-quark", 5, kWebErrorClientCertificateContainsErrors},  // CERTIFICATE_REQUIRED
    {"g-tls-error-quark", 6, kWebErrorConnectionAborted},                // EOF
    // SoupSessionError
    {"soup-session-error-quark", 0, kWebErrorHttpInvalidServerResponse},  // PARSING
    {"soup-session-error-quark", 1, kWebErrorHttpInvalidServerResponse},  // ENCODING
    {"soup-session-error-quark", 2, kWebErrorRedirectFailed},             // TOO_MANY_REDIRECTS
    {"soup-session-error-quark", 3, kWebErrorRedirectFailed},             // TOO_MANY_RESTARTS
    {"soup-session-error-quark", 4, kWebErrorRedirectFailed},             // REDIRECT_NO_LOCATION
    {"soup-session-error-quark", 5, kWebErrorRedirectFailed},             // REDIRECT_BAD_URI
    // WebKitNetworkError and WebKitPolicyError
    {"WebKitNetworkError", 302, kWebErrorOperationCanceled},  // CANCELLED
    {"WebKitNetworkError", 300, kWebErrorUnexpectedError},    // TRANSPORT
    {"WebKitNetworkError", 399, kWebErrorUnexpectedError},    // FAILED
    {"WebKitPolicyError", 102, kWebErrorOperationCanceled},   // FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
    {"WebKitPolicyError", 101, kWebErrorOperationCanceled},   // CANNOT_SHOW_URI
};

}  // namespace

std::string_view load_failure_page(LoadFailureAction action) {
    switch (action) {
        case LoadFailureAction::error_page: return kErrorPageUrl;
        case LoadFailureAction::certificate_notice: return kCertificateNoticeUrl;
        case LoadFailureAction::failure_notice: return kFailureNoticeUrl;
        case LoadFailureAction::none: break;
    }
    return {};
}

int web_error_status(std::string_view domain, int code) {
    for (const Mapping& m : kMappings) {
        if (m.domain == domain && m.code == code) return m.status;
    }
    return kWebErrorUnknown;
}

}  // namespace duvarel
