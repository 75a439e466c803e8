// WinHTTP's view of the user's proxy settings: the same settings WebView2 follows, so the
// game's page and the updater go the same way.
#include <windows.h>
#include <winhttp.h>

#include "lib/core/windows_text.h"
#include "lib/updater/http.h"
#include "lib/updater/windows_proxy.h"

namespace duvarel {
namespace {

struct GlobalText {
    LPWSTR text = nullptr;
    ~GlobalText() {
        if (text) GlobalFree(text);
    }
    std::string utf8() const { return text ? utf8_text(text) : std::string(); }
};

struct Session {
    HINTERNET handle = nullptr;
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

}  // namespace

Result<std::vector<std::string>> windows_system_proxies(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    bool read = WinHttpGetIEProxyConfigForCurrentUser(&settings) != 0;
    GlobalText script{settings.lpszAutoConfigUrl}, manual{settings.lpszProxy},
        bypass{settings.lpszProxyBypass};
    if (!read) return std::vector<std::string>{"direct://"};  // no settings: no proxy

    std::optional<std::wstring> address = wide_text(url);
    if ((settings.fAutoDetect || script.text) && address) {
        Session session{WinHttpOpen(L"duvarel-updater/1.0.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (script.text) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = script.text;
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        if (session.handle && WinHttpGetProxyForUrl(session.handle, address->c_str(), &options, &info)) {
            GlobalText proxy{info.lpszProxy}, proxy_bypass{info.lpszProxyBypass};
            if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.text) {
                return std::vector<std::string>{"direct://"};
            }
            return windows_proxy_list(proxy.utf8(), proxy_bypass.utf8(), url);
        }
        // No script could be had or run, nothing detected: the manual setting, as the system does.
    }
    if (!manual.text) return std::vector<std::string>{"direct://"};
    return windows_proxy_list(manual.utf8(), bypass.utf8(), url);
}

}  // namespace duvarel
