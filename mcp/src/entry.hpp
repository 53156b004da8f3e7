#pragma once

#include <optional>
#include <string>

#include "core/src/runtime/runtime.hpp"
#include "mcp/src/output_queue.hpp"

namespace tessary::mcp {

// Reads the configuration, builds the server and serves MCP on standard input and output until
// the input ends. nullopt on a normal end, else a one-line description of the failed handshake
// or of the abnormal end of the service loop.
std::optional<std::string> run_server(runtime::Runtime& runtime, OutputQueue& output);

// The whole process after the signal set-up: builds the runtime, runs the server and gives the
// exit status, having written whatever standard error must show.
int run_main();

}  // namespace tessary::mcp
