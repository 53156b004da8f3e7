/*
 * Times the per-line cost of recognizing one fixed JSON-RPC tools/call request, first alone and
 * then followed by the check of its parameters' form. The line is a compile-time constant, so each
 * iteration measures only the work done on identical input.
 */
#include <benchmark/benchmark.h>

#include <string_view>

#include "mcp/src/jsonrpc.hpp"
#include "mcp/src/param_forms.hpp"

namespace tessary::mcp {
namespace {

constexpr std::string_view kCallLine =
    R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"name":"get_item",)"
    R"("arguments":{"item_id":9000000123},"_meta":{"progressToken":42}}})";

void BM_ClassifyToolsCallLine(benchmark::State& state) {
  for (auto _ : state) {
    Message message = classify_line(kCallLine);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kCallLine.size()));
}
BENCHMARK(BM_ClassifyToolsCallLine)->Unit(benchmark::kMicrosecond);

// The line as the service loop meets it: classified, then its parameters' form checked.
void BM_ClassifyAndCheckForm(benchmark::State& state) {
  // Unlike the benchmark above, this one sets no bytes-processed figure, so it reports time per
  // iteration only.
  for (auto _ : state) {
    Message message = classify_line(kCallLine);
    RequestKind kind = request_kind(message.method, message.params());
    benchmark::DoNotOptimize(kind);
  }
}
BENCHMARK(BM_ClassifyAndCheckForm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessary::mcp
