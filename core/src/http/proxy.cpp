#include "core/src/http/proxy.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/ascii.hpp"
#include "core/src/base/utf8.hpp"
#include "core/src/http/url.hpp"
#include "core/src/platform/platform.hpp"

namespace tessary::http {
namespace {

// The upper-case variable when it is set, else the lower-case one; bytes that are not
// UTF-8 count as unset.
std::optional<std::string> read_variable(const char* upper, const char* lower) {
  auto value = platform::get_env(upper);
  if (!value) value = platform::get_env(lower);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The SOCKS scheme that `value` begins with (in any letter case, followed by "://"), if any.
std::optional<std::string> socks_scheme(std::string_view value) {
  constexpr std::array<std::string_view, 4> kSchemes = {"socks4", "socks4a", "socks5", "socks5h"};
  const std::size_t end = value.find("://");
  if (end == std::string_view::npos) return std::nullopt;
  std::string scheme(value.substr(0, end));
  for (char& c : scheme) c = ascii::to_lower(c);
  for (const std::string_view known : kSchemes) {
    if (scheme == known) return scheme;
  }
  return std::nullopt;
}

// A SOCKS proxy URL: the authority read by the rules of an http URL, written back with the
// SOCKS scheme. Each of http and https drops its own default port, so the port given is
// whichever of the two readings kept one.
std::optional<std::string> socks_proxy(const std::string& scheme, std::string_view value) {
  const std::string authority(value.substr(scheme.size() + 3));
  const auto as_http = url::parse("http://" + authority);
  const auto as_https = url::parse("https://" + authority);
  if (!as_http || !as_https) return std::nullopt;
  std::string out = scheme + "://";
  if (!as_http->username.empty() || !as_http->password.empty()) {
    out += as_http->username;
    if (!as_http->password.empty()) out += ':' + as_http->password;
    out += '@';
  }
  out += as_http->host;
  if (const auto port = as_http->port ? as_http->port : as_https->port) {
    out += ':' + std::to_string(*port);
  }
  return out;
}

// An http or https proxy URL with its port written out: the URL drops a default port, and
// libcurl would take a proxy URL without one for port 1080 where the URL means 80 or 443.
std::string with_port(const url::Url& proxy) {
  std::string out = proxy.scheme + "://";
  if (!proxy.username.empty() || !proxy.password.empty()) {
    out += proxy.username;
    if (!proxy.password.empty()) out += ':' + proxy.password;
    out += '@';
  }
  return out + proxy.host + ':' + std::to_string(proxy.effective_port()) + proxy.path;
}

// The proxy URL when `value` names an http, https or SOCKS proxy; without a scheme, http.
std::optional<std::string> usable_proxy(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  // Leading spaces and control characters do not count, as for an http URL.
  std::string_view text = *value;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  if (auto scheme = socks_scheme(text)) return socks_proxy(*scheme, text);
  const bool has_scheme = value->find("://") != std::string::npos;
  if (auto parsed = url::parse(has_scheme ? *value : "http://" + *value)) {
    return with_port(*parsed);
  }
  return std::nullopt;
}

}  // namespace

ProxyChoice choose_proxy(std::string_view scheme) {
  if (platform::get_env("REQUEST_METHOD")) return {};
  std::optional<std::string> proxy;
  if (scheme == "https") {
    proxy = usable_proxy(read_variable("HTTPS_PROXY", "https_proxy"));
  } else if (scheme == "http") {
    proxy = usable_proxy(read_variable("HTTP_PROXY", "http_proxy"));
  }
  if (!proxy) proxy = usable_proxy(read_variable("ALL_PROXY", "all_proxy"));
  if (!proxy) return {};
  return {*proxy, read_variable("NO_PROXY", "no_proxy").value_or("")};
}

}  // namespace tessary::http
