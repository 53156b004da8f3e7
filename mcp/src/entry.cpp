#include "mcp/src/entry.hpp"

#include <exception>
#include <memory>

#include "core/src/platform.hpp"
#include "core/src/rest_client.hpp"
#include "mcp/src/connection.hpp"
#include "mcp/src/server.hpp"

namespace tessary::mcp {

std::optional<std::string> run_server(TaskPool& pool) {
  auto server = std::make_shared<McpServer>(RestClient::from_env());
  auto connection = Connection::open(server, pool, platform::kStdinFd, platform::kStdoutFd);
  if (auto failure = connection->handshake()) return failure;
  connection->start_service();
  return connection->wait();
}

int run_main() {
  // Thread model: the main thread does the handshake and then waits; a pool of workers that
  // grows on demand runs the service loop (the only reader of stdin) and one job per request,
  // each writing its own answer through the first-come write lock.
  auto pool = TaskPool::create(TaskPool::default_workers());
  if (auto* error = std::get_if<std::string>(&pool)) {
    platform::write_stderr("Failed building the Runtime: " + *error + "\n");
    return 101;
  }
  // Never destroyed: the process ends through exit_now while request jobs may still run, and
  // joining them would hold the exit until their calls finish.
  TaskPool& workers = *std::get<std::unique_ptr<TaskPool>>(pool).release();
  if (auto failure = run_server(workers)) {
    platform::write_stderr("Error: " + *failure + "\n");
    return 1;
  }
  return 0;
}

}  // namespace tessary::mcp
