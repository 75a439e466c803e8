#include <gtest/gtest.h>

#include "lib/core/web_error.h"

namespace duvarel {
namespace {

// What the window shows after a failed top-level load, from the engine's error as it reports it.
TEST(WebError, EachEngineErrorLeadsToWhatTheWindowShows) {
    using A = LoadFailureAction;
    struct Case {
        const char* domain;
        int code;
        A action;
    } cases[] = {
        // seen from real failing servers (the end-to-end tests): the error page and its retries
        {"g-resolver-error-quark", 0, A::error_page},  // host name not resolvable
        {"g-io-error-quark", 39, A::error_page},       // connection refused
        {"g-io-error-quark", 38, A::error_page},       // network unreachable
        {"g-tls-error-quark", 3, A::error_page},       // reset or closed during the handshake (NOT_TLS)
        {"g-tls-error-quark", 1, A::error_page},       // the peer answered, not in TLS (MISC)
        {"g-io-error-quark", 34, A::error_page},       // closed after the request (PARTIAL_INPUT)
        {"g-io-error-quark", 19, A::error_page},       // the network layer gave up (a stalled handshake)
        // the rest of the outages the engine names
        {"g-io-error-quark", 24, A::error_page},         // timed out
        {"g-io-error-quark", 37, A::error_page},         // host unreachable
        {"g-io-error-quark", 44, A::error_page},         // connection closed
        {"g-tls-error-quark", 4, A::error_page},         // handshake failed
        {"g-tls-error-quark", 6, A::error_page},         // TLS EOF
        {"soup-session-error-quark", 0, A::error_page},  // unparsable answer
        // a refused certificate is no outage: a notice, and no retry behind the player's back
        {"g-tls-error-quark", 2, A::certificate_notice},  // bad certificate
        {"g-tls-error-quark", 5, A::certificate_notice},  // client certificate required
        // cancelled, or stopped by the navigation filter: the window stays where it is
        {"WebKitNetworkError", 302, A::none},
        {"WebKitPolicyError", 102, A::none},
        // any other failure: a notice
        {"soup-session-error-quark", 2, A::failure_notice},  // too many redirects
        {"WebKitNetworkError", 399, A::failure_notice},
        {"some-other-quark", 1, A::failure_notice},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load_failure_action(web_error_status(c.domain, c.code)), c.action)
            << c.domain << " " << c.code;
    }
    EXPECT_EQ(load_failure_action(kWebErrorTimeout), A::error_page);  // the client's own bound on silence
}

}  // namespace
}  // namespace duvarel
