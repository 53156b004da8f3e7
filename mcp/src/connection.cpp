/*
 * Reads JSON-RPC lines from one input descriptor, runs the initialize handshake, then a service
 * loop that answers some requests on the loop thread and spawns the rest as runtime tasks. Each
 * spawned request is kept in `running_`, a map from its id to a cancellation handle. The loop
 * thread inserts entries when it spawns a request and removes them when a cancellation arrives.
 * Task completions remove them through `finish`, so every access holds `running_mutex_`. A
 * cancellation only sets the handle's flag. When the input stops, `serve` closes the output queue;
 * the handshake must succeed before `serve` is called.
 */
#include "mcp/src/connection.hpp"

#include <exception>
#include <string>
#include <string_view>

#include "core/src/base/limits.hpp"
#include "core/src/platform/platform.hpp"
#include "core/src/runtime/blocking_pool.hpp"
#include "mcp/src/initialize.hpp"
#include "mcp/src/param_forms.hpp"
#include "mcp/src/release_at_exit.hpp"
#include "mcp/src/routing.hpp"
#include "mcp/src/skip_rule.hpp"

namespace tessary::mcp {

namespace {

// The message as compact JSON: never holds a raw line break.
std::string describe(const Message& message) {
  return message.value ? write_json(*message.value) : std::string("(not JSON)");
}

// Rethrows the stored exception only to read its `what()` text; anything not derived from
// std::exception gets a fixed description instead.
std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Costs the failed request its answer and nothing more: when the report itself cannot be
// built (memory has run out), only its fixed part is written.
void report_task_failure(const std::exception_ptr& failure) noexcept {
  constexpr std::string_view kPrefix = "tessary-mcp: a request task failed: ";
  try {
    platform::write_stderr(std::string(kPrefix) + exception_text(failure) + "\n");
  } catch (...) {
    platform::write_stderr("tessary-mcp: a request task failed\n");
  }
}

}  // namespace

std::shared_ptr<Connection> Connection::open(std::shared_ptr<McpServer> server,
                                             runtime::Runtime& runtime, OutputQueue& output,
                                             int in_fd) {
  // Plain `new` because the constructor is private, so make_shared cannot reach it; shared
  // ownership is needed because `spawn_request` calls shared_from_this.
  return std::shared_ptr<Connection>(new Connection(std::move(server), runtime, output, in_fd));
}

Connection::Connection(std::shared_ptr<McpServer> server, runtime::Runtime& runtime,
                       OutputQueue& output, int in_fd)
    : server_(std::move(server)), runtime_(runtime), output_(output), reader_(in_fd) {}

// Reads lines until one is a JSON-RPC message, dropping those the skip rule accepts. End of input,
// a read failure, an over-long line, too many JSON values, or any other non-JSON-RPC line stops
// the input, and each gives its own reason text.
Connection::NextMessage Connection::next_message() {
  for (;;) {
    ReadResult read = reader_.next_line();
    if (read.status == ReadStatus::Ended) return {std::nullopt, "the input ended"};
    if (read.status == ReadStatus::Failed) return {std::nullopt, "reading failed: " + read.error};
    if (read.status == ReadStatus::TooLong) {
      return {std::nullopt,
              "an input line was longer than " + std::to_string(kMaxInputLineBytes) + " bytes"};
    }
    Message message = classify_line(read.line);
    // The kind is checked before the skip rule, so the rule can only ever drop lines that are not
    // JSON-RPC messages.
    if (message.kind != MessageKind::NotJsonRpc) return {std::move(message), {}};
    if (is_skipped_line(message)) continue;
    if (message.fault == JsonFault::TooManyValues) {
      return {std::nullopt,
              "an input line held more than " + std::to_string(kJsonValueLimit) + " JSON values"};
    }
    return {std::nullopt, "the input was not a JSON-RPC message"};
  }
}

std::optional<std::string> Connection::handshake() {
  NextMessage first = next_message();
  // The very first message must be an initialize request; a notification, a response or any other
  // method fails the handshake.
  if (!first.message) return "handshake failed: " + first.why + " before the initialize request";
  const Message& init = *first.message;
  if (init.kind != MessageKind::Request ||
      request_kind(init.method, init.params()) != RequestKind::Initialize) {
    return "handshake failed: expected an initialize request, received " + describe(init);
  }
  // A fresh handle that nothing else holds, so nothing can cancel this initialize.
  RequestContext context{client_info_, std::make_shared<CancellationHandle>()};
  const InitializeResult result = handle_handshake_initialize(*server_, *init.params(), context);
  std::string error;
  // A write failure ends the handshake with the queue's own error text appended.
  if (!output_.write_now(response_line(init.id, result.to_json_text()), error)) {
    return "handshake failed: writing the initialize response: " + error;
  }

  // Only `notifications/initialized` may come second; a request arriving here, even another
  // initialize, fails the handshake.
  NextMessage second = next_message();
  if (!second.message) {
    return "handshake failed: " + second.why + " before the initialized notification";
  }
  if (second.message->kind != MessageKind::Notification ||
      second.message->method != "notifications/initialized") {
    return "handshake failed: expected the initialized notification, received " +
           describe(*second.message);
  }
  return std::nullopt;
}

// Loops until `next_message` yields no message. The `why` text is dropped there, so an ended or
// unusable input returns nullopt. Only an exception escaping the loop becomes the failure text.
// The output is closed on both paths.
std::optional<std::string> Connection::serve() {
  std::optional<std::string> failure;
  try {
    for (;;) {
      NextMessage next = next_message();
      if (!next.message) break;
      Message& message = *next.message;
      switch (message.kind) {
        case MessageKind::Request:
          dispatch(std::move(message));
          break;
        case MessageKind::Notification:
          // Nothing handles notifications visibly; only a cancellation touches the table.
          if (message.method == "notifications/cancelled") cancel(message.params());
          break;
        case MessageKind::Response:
        // Responses from the client are ignored.
        case MessageKind::NotJsonRpc:
          break;
      }
    }
  } catch (...) {
    failure = "the service loop failed: " + exception_text(std::current_exception());
  }
  output_.close();
  return failure;
}

// Tries the at-once route on the loop thread and posts its answer there. If that throws, the
// request is reported on stderr and gets no answer. Only when there is no at-once answer is a task
// spawned.
void Connection::dispatch(Message request) {
  // The arguments can be large; their own destructor would allocate.
  const ReleaseAtExit release(request.value);
  try {
    // All at-once requests share one handle; it is never put in `running_`, so a cancellation
    // cannot reach it.
    RequestContext context{client_info_, answered_at_once_};
    if (std::optional<RouteAnswer> answer =
            answer_at_once(*server_, request.method, request.params(), context)) {
      (void)output_.post(answer_line(request.id, *answer));  // false only once closed
      return;
    }
  } catch (...) {
    report_task_failure(std::current_exception());
    return;
  }
  spawn_request(std::move(request));
}

namespace {

// Routes one request; the task owns the request, so its parameters live as long as it runs.
runtime::Task<std::string> answer_request(std::shared_ptr<McpServer> server,
                                          ClientInfoRecord& client_info, Message request,
                                          std::shared_ptr<CancellationHandle> handle) {
  const ReleaseAtExit release(request.value);  // also when routing throws
  RequestContext context{client_info, std::move(handle)};
  runtime::Task<RouteAnswer> route =
      route_request(*server, request.method, request.params(), context);
  const RouteAnswer answer = co_await route;
  const auto* text = std::get_if<std::string>(&answer);
  // The line is built through off_worker when the answer text is at least kOffWorkerJsonBytes
  // long, or when the request's own JSON text reaches that size; otherwise the worker builds it
  // itself.
  const bool large_answer = text != nullptr && text->size() >= kOffWorkerJsonBytes;
  const bool large_request = request.value && text_reaches(*request.value, kOffWorkerJsonBytes);
  auto finish = [&] {
    // The request value is released inside `finish`, on whichever thread builds the line.
    const ReleaseAtExit release_here(request.value);
    return answer_line(request.id, answer);
  };
  if (!large_answer && !large_request) co_return finish();
  co_return co_await runtime::off_worker(finish);
}

}  // namespace

// Registers the handle before spawning, so a cancellation read right after dispatch already finds
// it. A repeated id overwrites the earlier entry's handle. The completion callback unregisters the
// request, then posts the line or reports the task's failure. If spawning throws, the entry is
// removed at once and the failure is reported.
void Connection::spawn_request(Message request) {
  auto handle = std::make_shared<CancellationHandle>();
  RequestId id = request.id;
  {
    std::lock_guard lock(running_mutex_);
    running_[id] = handle;
  }
  try {
    runtime_.spawn(answer_request(server_, client_info_, std::move(request), handle),
                   [self = shared_from_this(), id, handle](runtime::Outcome<std::string> line) {
                     self->finish(id, handle);
                     try {
                       if (!line) std::rethrow_exception(line.failure());
                       (void)self->output_.post_or_write(std::move(line.value()));
                     } catch (...) {
                       report_task_failure(std::current_exception());
                     }
                   });
  } catch (...) {
    finish(id, handle);
    report_task_failure(std::current_exception());
  }
}

// Erases only when the map still holds this very handle. Example: id 5 spawned with h1, then id 5
// again with h2 replacing it; when h1's task ends, h2's entry stays.
void Connection::finish(const RequestId& id, const std::shared_ptr<CancellationHandle>& handle) {
  std::lock_guard lock(running_mutex_);
  const auto it = running_.find(id);
  if (it != running_.end() && it->second == handle) running_.erase(it);
}

// Parameters that are not an object, lack "requestId", hold an unusable id, or name no running
// request are ignored silently.
void Connection::cancel(const Json* params) {
  if (params == nullptr || !params->is_object()) return;
  const auto it = params->find("requestId");
  if (it == params->end()) return;
  // The id is converted as incoming ids are, so the string "7" and the number 7 name different
  // requests.
  const std::optional<RequestId> id = usable_request_id(*it);
  if (!id) return;
  std::shared_ptr<CancellationHandle> handle;
  {
    std::lock_guard lock(running_mutex_);
    const auto entry = running_.find(*id);
    if (entry == running_.end()) return;
    handle = std::move(entry->second);
    // The entry is removed here, so the task's later `finish` finds nothing to erase; the flag is
    // set after the lock is released.
    running_.erase(entry);
  }
  handle->cancelled = true;
}

}  // namespace tessary::mcp
