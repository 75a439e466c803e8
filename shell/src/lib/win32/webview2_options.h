#pragma once
// The options the client creates WebView2's environment with.
#include <WebView2.h>

#include <string>

namespace duvarel {

// The browser arguments and the client's own scheme; the rest as WebView2 has them. Its one
// reference is the caller's.
ICoreWebView2EnvironmentOptions* new_environment_options(std::wstring browser_arguments);

}  // namespace duvarel
