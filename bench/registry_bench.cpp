/*
 * Google Benchmark cases for the tool registry and the MCP server's tools/list answer: building
 * the whole tool list, looking one tool up by name, and producing the tools/list text for a token
 * that holds every scope. Each loop passes its result to DoNotOptimize so that the compiler cannot
 * drop the measured work.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/src/tools/registry.hpp"
#include "mcp/src/server.hpp"
#include "mcp/src/tool_handlers.hpp"

namespace tessary {
namespace {

// Built once on first use and returned by reference, so its construction falls outside every timed
// loop.
const ScopeSet& every_scope() {
  static const ScopeSet scopes{"items:read",    "orders:read",   "payment:spend",
                               "messages:read", "items:publish", "items:edit",
                               "messages:send", "orders:create", "payment:withdraw",
                               "delivery:read", "delivery:write"};
  return scopes;
}

void BM_AllTools(benchmark::State& state) {
  for (auto _ : state) {
    // The list is rebuilt on each pass, so the case times its whole construction.
    auto tools = all_tools();
    benchmark::DoNotOptimize(tools);
  }
}
BENCHMARK(BM_AllTools)->Unit(benchmark::kMicrosecond);

// What every tools/call pays before its request: the lookup that yields the required scope.
void BM_FindTool(benchmark::State& state) {
  for (auto _ : state) {
    auto tool = find_tool("get_item");
    benchmark::DoNotOptimize(tool);
  }
}
BENCHMARK(BM_FindTool)->Unit(benchmark::kMicrosecond);

// The whole tools/list result text for a token holding every scope, scopes already cached.
void BM_ToolsListAnswer(benchmark::State& state) {
  // The client serves only to construct the server: the scopes are set straight into its cache
  // below, so the loop times the answer with them cached.
  mcp::McpServer server(RestClient{.base_url = "http://127.0.0.1:9", .agent_token = "t"});
  server.scope_cache.scopes = every_scope();
  const Json params = Json::object();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = runtime::sync_wait(mcp::handle_tools_list(server, params));
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The last answer's size stands for every pass, so the reported rate is bytes of answer text per
  // second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ToolsListAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessary
