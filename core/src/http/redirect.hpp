#pragma once

// Which answers are followed, and how the request changes on the way.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/http/http_client.hpp"
#include "core/src/http/url.hpp"

namespace tessary::http {

// Redirects followed in one exchange; one more fails it.
inline constexpr int kMaxRedirects = 10;

struct Redirect {
  url::Url target;
  std::string method;
  bool keep_body = false;
  std::optional<std::string> referer;  // absent from https to http
  bool host_or_port_changed = false;   // credentials are dropped for the rest of the exchange
};

// The request that follows an answer, or nullopt when the answer is final: not a 301, 302,
// 303, 307 or 308, or without a Location that resolves to an http(s) URL against `current`.
std::optional<Redirect> next_hop(std::uint16_t status, const Headers& headers,
                                 const url::Url& current, const std::string& method, bool has_body);

}  // namespace tessary::http
