#pragma once

// The HTTP/1.1 transport: one client per REST call, no connection shared between calls. An
// exchange is a task that waits for its transfer without holding a thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

class Client {
 public:
  // `timeout` bounds the whole exchange, redirects and body read included.
  // `authorization` is sent as the Authorization header of every request when present.
  Client(std::chrono::milliseconds timeout, std::optional<std::string> authorization);

  // The whole answer, or nullopt when there is none: the URL does not parse or is not
  // http(s), connecting, TLS, the proxy or name resolution failed, more than 10 redirects,
  // the timeout ran out, the body could not be read whole, or an answer's body would exceed
  // kMaxAnswerBytes (core/src/base/limits.hpp). The body of a redirect that is followed is not
  // read. The client must outlive the task.
  runtime::Task<std::optional<Response>> send(Request request) const;

  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::optional<std::string>& authorization() const { return authorization_; }

 private:
  std::chrono::milliseconds timeout_;
  std::optional<std::string> authorization_;
};

}  // namespace tessary::http
