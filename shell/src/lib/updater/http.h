#pragma once
// HTTPS GET for the updater: certificate and host-name checks on, a bounded number of redirects
// (https only), a fixed User-Agent, and limits that end a transfer that stalls.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "lib/updater/limits.h"

namespace duvarel {

inline constexpr const char* kUpdaterUserAgent = "duvarel-updater/1.0.0";

struct HttpOptions {
    std::string accept;             // "Accept" header
    std::string extra_trusted_pem;  // trusted besides the system's authorities; empty: none
    bool decode_content = true;     // ask for gzip and friends and decode them
    // The redirect, connection and low-speed bounds.
    UpdaterLimits limits = kUpdaterLimits;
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
// refusal by a sink carries the error it left in `abort_error`.
Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options, const HeadSink& on_head,
                              const BodySink& on_body, Error* abort_error = nullptr);

// The function above, as the updater's host hands it on (tests answer in its place).
using HttpGet =
    std::function<Result<HttpResponse>(const std::string& url, const HttpOptions& options,
                                       const HeadSink& on_head, const BodySink& on_body, Error* abort_error)>;

// The standard reason phrase of a status code, or nothing.
std::optional<std::string_view> http_reason_phrase(long status);

}  // namespace duvarel
