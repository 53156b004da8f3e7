#pragma once

#include <optional>
#include <string>

#include "mcp/src/task_pool.hpp"

namespace tessary::mcp {

// Reads the configuration, builds the server, serves MCP on standard input and output and
// waits for the service to end. nullopt on a normal end, else a one-line description of the
// failed handshake or of the abnormal end of the service loop.
std::optional<std::string> run_server(TaskPool& pool);

// The whole process after the signal set-up: builds the runtime, runs the server and gives the
// exit status, having written whatever standard error must show.
int run_main();

}  // namespace tessary::mcp
