#include "mcp/src/entry.hpp"

#include <memory>
#include <variant>

#include "core/src/platform/platform.hpp"
#include "core/src/rest/rest_client.hpp"
#include "mcp/src/connection.hpp"
#include "mcp/src/server.hpp"

namespace tessary::mcp {

namespace {

constexpr int kRuntimeFailed = 101;

// The started piece, never destroyed: the process ends through exit_now while tasks may still
// wait, and stopping the piece would hold the exit until they end. Null when it failed, with
// the reason on stderr.
template <class Piece>
Piece* keep_started(std::variant<std::unique_ptr<Piece>, std::string> started) {
  if (auto* error = std::get_if<std::string>(&started)) {
    platform::write_stderr("Failed building the Runtime: " + *error + "\n");
    return nullptr;
  }
  return std::get<std::unique_ptr<Piece>>(started).release();
}

}  // namespace

std::optional<std::string> run_server(runtime::Runtime& runtime, OutputQueue& output) {
  auto server = std::make_shared<McpServer>(RestClient::from_env());
  auto connection = Connection::open(server, runtime, output, platform::kStdinFd);
  if (auto failure = connection->handshake()) return failure;
  return connection->serve();
}

int run_main() {
  // Threads: the main thread reads standard input and answers at once what needs no REST
  // request; a fixed set of workers, each an event loop with its own transfers, runs the other
  // requests as tasks; one writer thread drains the output queue.
  runtime::Runtime* workers =
      keep_started(runtime::Runtime::create(runtime::Runtime::default_workers()));
  if (workers == nullptr) return kRuntimeFailed;
  OutputQueue* output = keep_started(OutputQueue::start(platform::kStdoutFd));
  if (output == nullptr) return kRuntimeFailed;
  if (auto failure = run_server(*workers, *output)) {
    platform::write_stderr("Error: " + *failure + "\n");
    return 1;
  }
  return 0;
}

}  // namespace tessary::mcp
