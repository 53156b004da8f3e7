/*
 * Benchmarks parsing and writing of a JSON text of about 1 MiB that is built once per process. The
 * read benchmark parses the shared text on every iteration. The write benchmark parses it once
 * before timing, then serializes the resulting value on every iteration. Both report throughput as
 * iterations times the byte size of the text they handle.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/src/json/json.hpp"

namespace tessary {
namespace {

// About 1 MB shaped like a listing search answer.
std::string make_document() {
  std::string text = "{\"items\":[";
  // The size check runs before each object is added, so the text can end a little past 1 MiB (1 <<
  // 20 bytes). Because the text starts short, at least one object is always added.
  for (int i = 0; text.size() < (1u << 20); ++i) {
    if (i > 0) text += ',';
    const std::string n = std::to_string(i);
    text += "{\"id\":" + std::to_string(9000000000LL + i) + ",\"title\":\"Oak chair no. " + n +
            " \\u2014 caf\xC3\xA9 edition\",\"description\":\"Solid wood, light wear on the "
            "legs. Pick-up or shipping \\\"as is\\\".\\nCash or transfer.\",\"price\":" +
            std::to_string(10 + i % 500) + "." + std::to_string(i % 100) +
            ",\"currency\":\"EUR\",\"status\":\"active\",\"created_at\":\"2026-12-15T19:00:" +
            std::to_string(10 + i % 50) + "Z\",\"seller\":{\"id\":" + n + ",\"name\":\"seller_" +
            n + "\",\"rating\":4." + std::to_string(i % 10) +
            ",\"verified\":" + (i % 2 ? "true" : "false") + "},\"location\":{\"lat\":52.52" + n +
            ",\"lon\":-13.40" + n + ",\"city\":\"Berlin\"},\"photos\":[\"https://img.example/" + n +
            "/1.jpg\",\"https://img.example/" + n + "/2.jpg\"],\"shipping\":null}";
  }
  text += "],\"total\":123456,\"page\":1}";
  return text;
}

const std::string& document() {
  // This function-local static is built on the first call and shared by both benchmarks, so the
  // cost of building it stays outside every timed loop.
  static const std::string text = make_document();
  return text;
}

void BM_ReadDocument(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond);

void BM_WriteDocument(benchmark::State& state) {
  // Parsing happens before the timed loop. If parsing fails, value_or makes the loop write a
  // default-constructed Json instead of aborting, and the byte figure then shrinks to match.
  const Json value = parse_json(document()).value_or(Json());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = write_json(value);
    // The value never changes, so every iteration gives the same length, and iterations times the
    // last size equals the total bytes written.
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessary
