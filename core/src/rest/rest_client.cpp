#include "core/src/rest/rest_client.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "core/src/base/utf8.hpp"
#include "core/src/platform/platform.hpp"

namespace tessary {
namespace {

// The variable's text, or nullopt when it is unset or not valid UTF-8.
std::optional<std::string> read_text_variable(const char* name) {
  auto value = platform::get_env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// A header value may hold tab, printable ASCII and any byte from 0x80 up.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

RestClient RestClient::from_env() {
  RestClient client;
  auto base_url = read_text_variable("TESSARY_BASE_URL");
  client.base_url =
      base_url && !base_url->empty() ? std::move(*base_url) : std::string(DEFAULT_BASE_URL);
  client.agent_token = read_text_variable("TESSARY_AGENT_TOKEN").value_or("");
  return client;
}

std::string join_url(const RestClient& client, std::string_view path) {
  std::string url = client.base_url;
  url.append(path);
  return url;
}

http::Client build_http_client(const RestClient& client, std::uint64_t timeout_secs) {
  // Beyond this many seconds the millisecond count would overflow; no caller comes near it.
  constexpr std::uint64_t kMaxSecs = 1'000'000'000'000ULL;
  const auto timeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout_secs, kMaxSecs) * 1000));
  std::optional<std::string> authorization;
  if (!client.agent_token.empty()) {
    std::string value = "Agent " + client.agent_token;
    if (is_header_value(value)) authorization = std::move(value);
  }
  return http::Client(timeout, std::move(authorization));
}

}  // namespace tessary
