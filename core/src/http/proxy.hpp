#pragma once

// The proxy of one hop, chosen from the environment the way the whole system expects,
// rather than by the HTTP library's own reading of the variables.

#include <string>
#include <string_view>

namespace tessary::http {

struct ProxyChoice {
  std::string proxy;     // http, https or SOCKS proxy URL for the transport; empty: direct
  std::string no_proxy;  // comma-separated hosts reached directly; empty: none
};

// Reads ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY (upper case first, then lower case)
// for a URL of `scheme` ("http" or "https"). With REQUEST_METHOD set, no proxy at all.
ProxyChoice choose_proxy(std::string_view scheme);

}  // namespace tessary::http
