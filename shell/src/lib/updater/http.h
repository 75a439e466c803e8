#pragma once
// HTTPS GET for the updater: certificate and host-name checks on, a bounded number of redirects
// (https only, followed one hop at a time), a fixed User-Agent, limits that end a transfer that
// stalls, and the proxy the system names for each hop.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"
#include "lib/updater/limits.h"

namespace duvarel {

inline constexpr const char* kUpdaterUserAgent = "duvarel-updater/1.0.0";

// The system's proxies for one address, in the order to try them, as URLs: "direct://" for a
// direct connection, "http://host:port", "socks5://host:port" and so on.
using ProxyLookup = std::function<Result<std::vector<std::string>>(const std::string& url)>;

// What libcurl is given for the first usable entry: "" for "direct://" (no proxy, whatever the
// environment says), http and https proxies as they are, SOCKS5 with host names resolved by the
// proxy ("socks5h://"). Entries of other kinds are passed over; none usable is an error.
Result<std::string> curl_proxy(const std::vector<std::string>& proxies);

struct HttpOptions {
    std::string accept;             // "Accept" header
    std::string extra_trusted_pem;  // trusted besides the system's authorities; empty: none
    bool decode_content = true;     // ask for gzip and friends and decode them
    // The redirect, connection and low-speed bounds: the shipped values unless a test build
    // shortens them.
    UpdaterLimits limits{};
    // Asked about once a second and after every chunk while the transfer runs; false aborts it.
    std::function<bool()> keep_going = nullptr;
    // Asked before every hop; without it libcurl follows its own proxy variables of the
    // environment (the release tool).
    ProxyLookup proxy_for = {};
    std::vector<std::string> headers = {};  // further request headers, "Name: value"
};

struct HttpResponse {
    long status = 0;
    std::optional<std::string> content_length;  // the header as sent, when there is one
    std::string url;                            // after redirects
};

// Called with the answer's head once, before any body bytes; returning false stops the transfer
// without an error (the body is not wanted).
using HeadSink = std::function<bool(const HttpResponse&)>;
// Called for every received chunk; returning false aborts with `abort_error`.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

// Transport failures (ErrorKind::Transport) carry "<kind> for url (<url>)": "builder error",
// "error sending request", "error following redirect" or "request or response body error". A
// refusal by a sink or by `options.keep_going` carries the error it left in `abort_error`. A proxy
// that cannot be looked up, refuses or fails is an "error sending request" like an unreachable server.
Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options, const HeadSink& on_head,
                              const BodySink& on_body, Error* abort_error = nullptr);

// The function above, as the updater's host hands it on (tests answer in its place).
using HttpGet =
    std::function<Result<HttpResponse>(const std::string& url, const HttpOptions& options,
                                       const HeadSink& on_head, const BodySink& on_body, Error* abort_error)>;

// The standard reason phrase of a status code, or nothing.
std::optional<std::string_view> http_reason_phrase(long status);

}  // namespace duvarel
