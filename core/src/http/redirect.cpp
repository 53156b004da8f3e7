/*
 * Turns a redirect answer into the next request. The Location is resolved against the current URL,
 * and the method, body, Referer and whether host or port changed are derived from the status and
 * the old request.
 */
#include "core/src/http/redirect.hpp"

namespace tessary::http {

std::optional<Redirect> next_hop(std::uint16_t status, const Headers& headers,
                                 const url::Url& current, const std::string& method,
                                 bool has_body) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return std::nullopt;
  }
  const std::string* location = find_header(headers, "location");
  if (location == nullptr) return std::nullopt;
  auto target = url::parse(*location, &current);
  if (!target) return std::nullopt;

  Redirect next;
  // 303 always, and 301/302 after a POST, turn into a GET without body; the rest keep both.
  const bool becomes_get = (status == 303 && method != "GET" && method != "HEAD") ||
                           ((status == 301 || status == 302) && method == "POST");
  next.method = becomes_get ? "GET" : method;
  // A 303 after a GET keeps the GET but still drops the body.
  next.keep_body = has_body && !becomes_get && status != 303;
  if (!(current.scheme == "https" && target->scheme == "http")) {
    next.referer = current.href_for_request();
  }
  next.host_or_port_changed =
      target->host != current.host || target->effective_port() != current.effective_port();
  next.target = std::move(*target);
  return next;
}

}  // namespace tessary::http
