/*
 * send_checked performs one HTTP exchange and reduces every failure to an ApiError: a transport
 * failure becomes a server error, and a non-2xx status goes to error_from_status. send_request
 * builds on it and parses a 2xx body as JSON. A large body is parsed on the shared blocking pool.
 */
#include <optional>
#include <string>

#include "core/src/rest/rest_client.hpp"
#include "core/src/rest/status_mapping.hpp"
#include "core/src/runtime/blocking_pool.hpp"

namespace tessary {

runtime::Task<Expected<http::Response>> send_checked(http::Client client, http::Request request,
                                                     ErrorCode not_found) {
  runtime::Task<http::SendResult> exchange = client.send(std::move(request));
  http::SendResult response = co_await exchange;
  // Every transport failure means the same to the caller.
  if (!response) co_return ApiError::server_error();
  // The 2xx range is inclusive, so 204 passes and 300 is an error.
  if (response->status < 200 || response->status > 299) {
    co_return error_from_status(response->status, response->headers, response->body, not_found);
  }
  co_return std::move(response).value();
}

runtime::Task<Outcome> send_request(http::Client client, http::Request request,
                                    ErrorCode not_found) {
  runtime::Task<Expected<http::Response>> exchange =
      send_checked(std::move(client), std::move(request), not_found);
  const Expected<http::Response> response = co_await exchange;
  if (!response) co_return response.error();
  const std::string& body = response.value().body;
  std::optional<Json> value;
  // A body of kOffWorkerJsonBytes or more is parsed off the worker; the lambda borrows body, which
  // lives in this frame until the task resumes.
  if (body.size() < kOffWorkerJsonBytes) {
    value = parse_json(body);
  } else {
    value = co_await runtime::off_worker([&body] { return parse_json(body); });
  }
  // A 2xx body that does not parse reads as a server error, like a transport failure.
  if (!value) co_return ApiError::server_error();
  co_return std::move(*value);
}

}  // namespace tessary
