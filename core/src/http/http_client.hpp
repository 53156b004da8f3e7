#pragma once

// The HTTP/1.1 transport: one client per REST call, no connection shared between calls. An
// exchange is a task that waits for its transfer without holding a thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/http/transport_error.hpp"
#include "core/src/runtime/task.hpp"

namespace tessary::http {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The first value of the header `name`, compared without regard to ASCII case.
const std::string* find_header(const Headers& headers, std::string_view name);

// A request body: sent as the concatenation of `chunks`, with its exact content-length.
struct Body {
  std::string content_type;  // empty: no content-type header
  std::vector<std::string> chunks;
  std::size_t size() const;
};

struct Request {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string url;     // absolute URL text, parsed when sent
  // Appended to the URL in order, application/x-www-form-urlencoded; none adds no "?".
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<Body> body;
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;  // as received, of the final answer's head (trailers left out)
  std::string body;
};

// The whole answer of an exchange, or why there is none.
class SendResult {
 public:
  SendResult(Response response) : v_(std::move(response)) {}  // NOLINT(google-explicit-constructor)
  SendResult(TransportError error) : v_(error) {}             // NOLINT(google-explicit-constructor)

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  Response& value() & { return std::get<0>(v_); }
  const Response& value() const& { return std::get<0>(v_); }
  Response&& value() && { return std::get<0>(std::move(v_)); }
  Response* operator->() { return &value(); }
  const Response* operator->() const { return &value(); }
  TransportError error() const { return std::get<1>(v_); }

 private:
  std::variant<Response, TransportError> v_;
};

class Client {
 public:
  // `timeout` bounds the whole exchange, redirects and body read included.
  // `authorization` is sent as the Authorization header of every request when present.
  Client(std::chrono::milliseconds timeout, std::optional<std::string> authorization);

  // The whole answer, or the reason there is none (transport_error.hpp). The body of a
  // redirect that is followed is not read. The client must outlive the task.
  runtime::Task<SendResult> send(Request request) const;

  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::optional<std::string>& authorization() const { return authorization_; }

 private:
  std::chrono::milliseconds timeout_;
  std::optional<std::string> authorization_;
};

}  // namespace tessary::http
