#pragma once

// Which hosts a NO_PROXY list sends around the proxy, read the way libcurl reads it, so that the
// client knows the route of a request before it builds the request line.

#include <string_view>

namespace tessary::http {

// Whether the list names `host` (a serialised URL host). "*" alone names every host; entries are
// separated by commas and blanks. A name covers itself and every name ending in "." and it,
// without regard to ASCII case and with one leading and one trailing dot ignored. A dotted IPv4
// address, with an optional "/bits", covers the addresses of its range. An IPv6 address is
// compared as text, without its brackets.
bool no_proxy_covers(std::string_view list, std::string_view host);

}  // namespace tessary::http
