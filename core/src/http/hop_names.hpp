#pragma once

// The host names that libcurl would look up for one hop, looked up by the project's resolver
// instead and handed to libcurl as CURLOPT_RESOLVE entries: libcurl then starts no resolver
// thread, and still uses the names for SNI and the certificate checks.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/http/transport_error.hpp"
#include "core/src/http/url.hpp"
#include "core/src/runtime/task.hpp"

namespace tessary::http {

// A name that libcurl would look up, with the port it would connect to under that name.
struct NameToLookUp {
  std::string host;
  std::uint16_t port = 0;
  bool proxy = false;  // the proxy's name rather than the target's
  bool operator==(const NameToLookUp&) const = default;
};

// Whether libcurl answers `host` itself without any lookup: an IP address (IPv6 in brackets), or
// "localhost" and the names below it, which libcurl gives 127.0.0.1 and ::1.
bool answered_by_libcurl(std::string_view host);

// The names of a hop to `target` through `proxy` (the proxy URL given to libcurl; empty: none):
// the proxy's host, and the target's host when there is no proxy or a SOCKS proxy that is given
// an address (socks4, socks5). Left out: the names libcurl answers itself, and those in URLs
// that libcurl refuses, which fail as they would without this. Needs libcurl loaded.
std::vector<NameToLookUp> names_to_look_up(const url::Url& target, const std::string& proxy);

// The CURLOPT_RESOLVE entry giving libcurl `addresses` for `name`: "host:port:addr,[v6addr]".
std::string resolve_entry(const NameToLookUp& name, const std::vector<std::string>& addresses);

// The CURLOPT_RESOLVE entries of one hop, or why it cannot go: a name that gave no address fails
// the hop as ConnectFailed (ProxyFailed for the proxy's), one not looked up by `deadline` as
// Timeout.
using HopEntries = std::variant<std::vector<std::string>, TransportError>;
runtime::Task<HopEntries> look_up_hop(std::vector<NameToLookUp> names,
                                      std::chrono::steady_clock::time_point deadline);

}  // namespace tessary::http
