#include <gtest/gtest.h>

#include "lib/core/web_error.h"

namespace duvarel {
namespace {

// What the window shows after a failed top-level load, from the engine's error as it reports it:
// every error the client names, with the status it is given.
TEST(WebError, EachEngineErrorLeadsToWhatTheWindowShows) {
    using A = LoadFailureAction;
    struct Case {
        const char* domain;
        int code;
        int status;
        A action;
    } cases[] = {
        // seen from real failing servers (the end-to-end tests): the error page and its retries
        {"g-resolver-error-quark", 0, kWebErrorHostNameNotResolved,
         A::error_page},                                                  // host name not resolvable
        {"g-io-error-quark", 39, kWebErrorCannotConnect, A::error_page},  // connection refused
        {"g-io-error-quark", 38, kWebErrorDisconnected, A::error_page},   // network unreachable
        {"g-tls-error-quark", 3, kWebErrorConnectionReset,
         A::error_page},  // reset or closed in the handshake
        {"g-tls-error-quark", 1, kWebErrorHttpInvalidServerResponse, A::error_page},  // not TLS (MISC)
        {"g-io-error-quark", 34, kWebErrorHttpInvalidServerResponse,
         A::error_page},  // closed after the request
        {"g-io-error-quark", 19, kWebErrorTimeout,
         A::error_page},  // the network layer gave up (a stalled handshake)
        // the rest of the outages the engine names
        {"g-resolver-error-quark", 1, kWebErrorHostNameNotResolved, A::error_page},   // temporary failure
        {"g-resolver-error-quark", 2, kWebErrorHostNameNotResolved, A::error_page},   // internal
        {"g-io-error-quark", 24, kWebErrorTimeout, A::error_page},                    // timed out
        {"g-io-error-quark", 28, kWebErrorHostNameNotResolved, A::error_page},        // host not found
        {"g-io-error-quark", 35, kWebErrorHttpInvalidServerResponse, A::error_page},  // invalid data
        {"g-io-error-quark", 37, kWebErrorServerUnreachable, A::error_page},          // host unreachable
        {"g-io-error-quark", 40, kWebErrorCannotConnect, A::error_page},              // proxy failed
        {"g-io-error-quark", 44, kWebErrorConnectionReset, A::error_page},            // connection closed
        {"g-io-error-quark", 45, kWebErrorConnectionAborted, A::error_page},          // not connected
        {"g-tls-error-quark", 4, kWebErrorHttpInvalidServerResponse, A::error_page},  // handshake failed
        {"g-tls-error-quark", 6, kWebErrorConnectionAborted, A::error_page},          // TLS EOF
        {"soup-session-error-quark", 0, kWebErrorHttpInvalidServerResponse, A::error_page},  // unparsable
        {"soup-session-error-quark", 1, kWebErrorHttpInvalidServerResponse, A::error_page},  // encoding
        // a refused certificate is no outage: a notice, and no retry behind the player's back
        {"g-tls-error-quark", 2, kWebErrorCertificateIsInvalid, A::certificate_notice},  // bad certificate
        {"g-tls-error-quark", 5, kWebErrorClientCertificateContainsErrors, A::certificate_notice},
        // cancelled, or stopped by the navigation filter: the window stays where it is
        {"WebKitNetworkError", 302, kWebErrorOperationCanceled, A::none},
        {"WebKitPolicyError", 102, kWebErrorOperationCanceled, A::none},
        {"WebKitPolicyError", 101, kWebErrorOperationCanceled, A::none},
        // any other failure: a notice
        {"soup-session-error-quark", 2, kWebErrorRedirectFailed, A::failure_notice},  // too many redirects
        {"soup-session-error-quark", 3, kWebErrorRedirectFailed, A::failure_notice},  // too many restarts
        {"soup-session-error-quark", 4, kWebErrorRedirectFailed, A::failure_notice},  // no Location
        {"soup-session-error-quark", 5, kWebErrorRedirectFailed, A::failure_notice},  // a bad Location
        {"WebKitNetworkError", 300, kWebErrorUnexpectedError, A::failure_notice},
        {"WebKitNetworkError", 399, kWebErrorUnexpectedError, A::failure_notice},
        {"some-other-quark", 1, kWebErrorUnknown, A::failure_notice},
        {"g-io-error-quark", 0, kWebErrorUnknown, A::failure_notice},  // a code the client names in no domain
    };
    for (const Case& c : cases) {
        EXPECT_EQ(web_error_status(c.domain, c.code), c.status) << c.domain << " " << c.code;
        EXPECT_EQ(load_failure_action(web_error_status(c.domain, c.code)), c.action)
            << c.domain << " " << c.code;
    }
    EXPECT_EQ(load_failure_action(kWebErrorTimeout), A::error_page);  // the client's own bound on silence
}

}  // namespace
}  // namespace duvarel
