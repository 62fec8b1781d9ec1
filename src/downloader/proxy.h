// The proxy libcurl takes from the environment for a URL, so that a failure on the way to it
// can be named as the proxy's.
#pragma once

#include <string>
#include <string_view>

namespace downloader {

// The proxy that libcurl uses for url by the environment's rules: http_proxy for http (the
// lower-case name only), https_proxy or HTTPS_PROXY for https, else all_proxy or ALL_PROXY;
// none for a host that no_proxy (or NO_PROXY) names: "*", the host itself or a domain above
// it, with or without a leading dot. The address is given without user and password; "" when
// no proxy applies.
std::string proxyFor(std::string_view url);

// proxyFor with the environment's values given (empty: unset); the rules above.
std::string proxyFrom(std::string_view url, std::string_view httpProxy, std::string_view httpsProxy,
                      std::string_view allProxy, std::string_view noProxy);

}  // namespace downloader
