#pragma once

// The MCP connection over a pair of file descriptors: the handshake, then the service loop that
// starts every request as a job of its own and writes each answer as soon as it is ready.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/src/jsonrpc.hpp"
#include "mcp/src/line_reader.hpp"
#include "mcp/src/output_writer.hpp"
#include "mcp/src/request_context.hpp"
#include "mcp/src/server.hpp"
#include "mcp/src/task_pool.hpp"

namespace tessary::mcp {

// Held by the connection and by every running request, so a request that outlives the service
// never touches freed state.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> open(std::shared_ptr<McpServer> server, TaskPool& pool,
                                          int in_fd, int out_fd);

  // Runs the handshake on the calling thread: nullopt once `initialize` is answered and
  // `notifications/initialized` has arrived, else a one-line description of the failure.
  std::optional<std::string> handshake();

  // Starts the service loop on the pool. Call once, after a successful handshake.
  void start_service();

  // Blocks until the service loop has ended and the output is closed: nullopt when the input
  // ended or was unusable, else a one-line description of the loop's failure.
  std::optional<std::string> wait();

  // Requests dispatched and not yet answered (nor cancelled).
  std::size_t running_requests();

 private:
  Connection(std::shared_ptr<McpServer> server, TaskPool& pool, int in_fd, int out_fd);

  // The next line that is not skipped, or the reason the input stopped.
  struct NextMessage {
    std::optional<Message> message;  // empty: input ended, failed or was unusable
    std::string why;                 // when empty: how the input stopped
  };
  NextMessage next_message();

  void service_loop();
  void dispatch(Message request);
  void cancel(const Json* params);
  void finish(const RequestId& id, const std::shared_ptr<CancellationHandle>& handle);

  std::shared_ptr<McpServer> server_;
  TaskPool& pool_;
  LineReader reader_;
  OutputWriter writer_;
  ClientInfoRecord client_info_;

  std::mutex running_mutex_;
  std::map<RequestId, std::shared_ptr<CancellationHandle>> running_;

  std::mutex end_mutex_;
  std::condition_variable ended_;
  bool loop_done_ = false;
  std::optional<std::string> loop_failure_;
};

}  // namespace tessary::mcp
