#pragma once

// The MCP connection over a pair of file descriptors: the handshake, then the service loop on
// the calling thread, which answers at once what needs no REST request and spawns the rest as
// tasks on the runtime's workers. Every answer goes out through the output queue.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/src/runtime/runtime.hpp"
#include "mcp/src/jsonrpc.hpp"
#include "mcp/src/line_reader.hpp"
#include "mcp/src/output_queue.hpp"
#include "mcp/src/request_context.hpp"
#include "mcp/src/server.hpp"

namespace tessary::mcp {

// Held by the connection and by every running request, so a request that outlives the service
// never touches freed state. The runtime and the output must outlive every request.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> open(std::shared_ptr<McpServer> server,
                                          runtime::Runtime& runtime, OutputQueue& output,
                                          int in_fd);

  // Runs the handshake on the calling thread: nullopt once `initialize` is answered and
  // `notifications/initialized` has arrived, else a one-line description of the failure.
  std::optional<std::string> handshake();

  // Serves on the calling thread until the input ends, then closes the output: nullopt when
  // the input ended or was unusable, else a one-line description of the loop's failure.
  // Requests still running then get no answer. Call once, after a successful handshake.
  std::optional<std::string> serve();

 private:
  Connection(std::shared_ptr<McpServer> server, runtime::Runtime& runtime, OutputQueue& output,
             int in_fd);

  // The next line that is not skipped, or the reason the input stopped.
  struct NextMessage {
    std::optional<Message> message;  // empty: input ended, failed or was unusable
    std::string why;                 // when empty: how the input stopped
  };
  NextMessage next_message();

  void dispatch(Message request);
  void spawn_request(Message request);
  void cancel(const Json* params);
  void finish(const RequestId& id, const std::shared_ptr<CancellationHandle>& handle);

  std::shared_ptr<McpServer> server_;
  runtime::Runtime& runtime_;
  OutputQueue& output_;
  LineReader reader_;
  ClientInfoRecord client_info_;
  // Shared by the requests answered at once: nothing can cancel them before they are answered.
  const std::shared_ptr<CancellationHandle> answered_at_once_ =
      std::make_shared<CancellationHandle>();

  std::mutex running_mutex_;
  std::map<RequestId, std::shared_ptr<CancellationHandle>> running_;
};

}  // namespace tessary::mcp
