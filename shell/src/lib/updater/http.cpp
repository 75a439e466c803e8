#include "lib/updater/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace duvarel {
namespace {

// The pointers are borrowed from the arguments of http_get and are valid only while it runs. It is
// filled by position there, so a change in the order of fields has to be made in both places.
struct Transfer {
    const HeadSink* on_head;
    const BodySink* on_body;
    CURL* curl;
    HttpResponse response;
    bool head_sent = false;
    // False after a redirect or a refusal by the head sink. The latter still ends in a returned
    // response, unlike `sink_refused`, which ends in an error.
    bool body_wanted = true;
    // Set when the body sink or `keep_going` says stop. Curl's result code alone cannot tell a
    // refused body from a refused head.
    bool sink_refused = false;
    const std::function<bool()>* keep_going;
    std::optional<std::string> redirect;  // where the answer sends us, when it is a redirect
};

// Line ends are removed from the back only, as curl passes header lines with theirs: " 120\r\n"
// becomes "120".
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// Folds ASCII letters only, whatever the locale. Header names need this because HTTP/2 sends them
// in lower case.
bool iequals_prefix(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char a = line[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Headers arrive once per response of a redirect chain; a status line starts each response.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    // Curl's data has no terminating zero, so the length must come from the arguments.
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        // Forgets the length of an earlier response, such as an interim 1xx or a proxy's answer to
        // CONNECT, so that it is not taken for the final one's.
        t->response.content_length.reset();
    } else if (iequals_prefix(line, "content-length:")) {
        // the raw value, with its own leading and trailing blanks removed
        t->response.content_length = trim(line.substr(15));
    }
    // Any other count would make curl abort the transfer.
    return size * count;
}

// Whether the body is wanted. A redirect's answer goes no further than this: its body is not read.
bool send_head(Transfer* t) {
    // Called for each body chunk and once more after a successful transfer; the head sink still
    // sees the head once, and later calls repeat its answer.
    if (t->head_sent) return t->body_wanted;
    t->head_sent = true;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response.status);
    // Both addresses belong to the curl handle, so they are copied into strings before the next
    // request can change them.
    char* url = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &url);
    if (url) t->response.url = url;
    char* to = nullptr;  // set for a 3xx answer with a Location, made absolute
    // A 3xx answer without a Location, such as 304, leaves `to` null and goes to the head sink
    // like any other status.
    if (t->response.status >= 300 && t->response.status <= 399 &&
        curl_easy_getinfo(t->curl, CURLINFO_REDIRECT_URL, &to) == CURLE_OK && to) {
        t->redirect = to;
        t->body_wanted = false;
        return false;
    }
    // Without a head sink the body stays wanted.
    if (*t->on_head) t->body_wanted = (*t->on_head)(t->response);
    return t->body_wanted;
}

// The head goes out before the first body byte, so a head sink can refuse a body before any of it
// is stored. Either refusal ends in CURLE_WRITE_ERROR, and the flags tell them apart afterwards.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!send_head(t)) return CURL_WRITEFUNC_ERROR;
    // Without a body sink the bytes are dropped and the transfer goes on.
    if (*t->on_body && !(*t->on_body)(data, size * count)) {
        t->sink_refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

// Curl calls this regularly even while no data arrives, which lets a caller's deadline end a
// stalled transfer. The byte counts are not needed.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (*t->keep_going && !(*t->keep_going)()) {
        t->sink_refused = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// Sets libcurl up once per process; threads that arrive during the first call wait until it is
// done.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals_prefix(s, prefix);
}

Error transport_error(std::string text) {
    return Error{std::move(text), ErrorKind::Transport};
}

// What stays the same for every hop of a request: https only, certificates checked, the bounds,
// the transfer's callbacks. `headers` and `blob` outlive the transfer.
void set_request_options(CURL* c, const HttpOptions& options, Transfer& t, curl_slist* headers,
                         curl_blob& blob) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUpdaterUserAgent);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Each hop may have a proxy of its own, so redirects are followed here, one at a time.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Windows (Schannel) checks revocation by default and fails when no revocation server
    // answers: a network that blocks them would stop every update without a word. A certificate
    // that is known to be revoked is still refused; only a missing answer is let through (the
    // manifest and the package carry signatures of their own). Other TLS back ends ignore it.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (options.decode_content) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // decoded by curl
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.limits.connect_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.limits.low_speed_seconds);
    if (options.keep_going) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (!options.extra_trusted_pem.empty()) {
        blob.data = const_cast<char*>(options.extra_trusted_pem.data());
        blob.len = options.extra_trusted_pem.size();
        blob.flags = CURL_BLOB_COPY;
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
        curl_easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &blob);
        curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, "/etc/ssl/certs");
    }
}

// The proxy for one hop, when the options name a way to find it; the error when none is usable.
std::optional<Error> set_proxy_for(CURL* c, const HttpOptions& options, const std::string& hop) {
    if (!options.proxy_for) return std::nullopt;
    auto proxies = options.proxy_for(hop);
    auto proxy = proxies ? curl_proxy(*proxies) : Result<std::string>(Error{proxies.error()});
    if (!proxy) return transport_error("error sending request for url (" + hop + "): " + proxy.error());
    // "" is no proxy at all; a proxy named here is used even for hosts in `no_proxy`, which
    // the system's answer has taken into account already.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, proxy->empty() ? "*" : "");
    return std::nullopt;
}

// One request of a redirect chain, its answer's head given to the head sink.
CURLcode perform_hop(Transfer& t, const std::string& hop) {
    curl_easy_setopt(t.curl, CURLOPT_URL, hop.c_str());
    t.head_sent = false;
    t.body_wanted = true;
    t.redirect.reset();
    t.response = HttpResponse{};
    t.response.url = hop;
    CURLcode rc = curl_easy_perform(t.curl);
    if (rc == CURLE_OK) send_head(&t);  // an empty body still has a head
    return rc;
}

// The request's outcome from the last hop that was no redirect to follow.
Result<HttpResponse> hop_outcome(CURLcode rc, const Transfer& t, const std::string& where, bool redirected,
                                 const Error* abort_error) {
    switch (rc) {
        case CURLE_OK: return t.response;
        case CURLE_WRITE_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            if (t.sink_refused) {
                if (abort_error && !abort_error->text.empty()) return *abort_error;
                return transport_error("request or response body error for url (" + where + ")");
            }
            if (!t.body_wanted) return t.response;
            return transport_error("request or response body error for url (" + where + ")");
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (redirected) return transport_error("error following redirect for url (" + where + ")");
            return transport_error("builder error for url (" + where + ")");
        case CURLE_OPERATION_TIMEDOUT:
            if (t.head_sent)
                return transport_error("request or response body error for url (" + where +
                                       "): operation timed out");
            return transport_error("error sending request for url (" + where + "): operation timed out");
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2_STREAM:
            if (t.head_sent) return transport_error("request or response body error for url (" + where + ")");
            return transport_error("error sending request for url (" + where + ")");
        default: return transport_error("error sending request for url (" + where + ")");
    }
}

}  // namespace

Result<std::string> curl_proxy(const std::vector<std::string>& proxies) {
    for (const std::string& proxy : proxies) {
        if (starts_with(proxy, "direct://")) return std::string();
        if (starts_with(proxy, "http://") || starts_with(proxy, "https://")) return proxy;
        if (starts_with(proxy, "socks5://")) return "socks5h://" + proxy.substr(9);
    }
    return Error{"no usable proxy"};
}

Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options, const HeadSink& on_head,
                              const BodySink& on_body, Error* abort_error) {
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return Error{"builder error for url (" + url + ")", ErrorKind::Transport};
    Transfer t{&on_head, &on_body, curl.get(), {}, false, true, false, &options.keep_going, {}};
    t.response.url = url;

    std::string accept = "Accept: " + options.accept;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, accept.c_str()), &curl_slist_free_all);
    for (const std::string& header : options.headers) {
        // the list's head stays the same; nothing is appended when it fails
        if (!curl_slist_append(headers.get(), header.c_str()))
            return Error{"builder error for url (" + url + ")", ErrorKind::Transport};
    }
    curl_blob blob{};
    set_request_options(curl.get(), options, t, headers.get(), blob);

    std::string hop = url;
    for (long redirects = 0;; ++redirects) {
        if (auto failed = set_proxy_for(curl.get(), options, hop)) return *failed;
        CURLcode rc = perform_hop(t, hop);
        if ((rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && !t.sink_refused)) && t.redirect) {
            if (redirects == options.limits.redirects)
                return transport_error("error following redirect for url (" + hop + ")");
            hop = *t.redirect;
            if (!starts_with(hop, "https://"))
                return transport_error("error following redirect for url (" + hop + ")");
            continue;
        }
        return hop_outcome(rc, t, hop, redirects > 0, abort_error);
    }
}

}  // namespace duvarel
