#include "core/src/proxy.hpp"

#include <optional>
#include <string>

#include "core/src/platform.hpp"
#include "core/src/url.hpp"
#include "core/src/utf8.hpp"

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

// The proxy URL when `value` names an http or https proxy, with or without its scheme.
std::optional<std::string> usable_proxy(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  if (value->find("://") != std::string::npos) {
    if (auto parsed = url::parse(*value)) return parsed->href();
    return std::nullopt;
  }
  if (auto parsed = url::parse("http://" + *value)) return parsed->href();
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
