// One input line through the classifier, the skip rule and the parameter forms: nothing may
// throw or crash, and every answer envelope must read back as one JSON-RPC response line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mcp/src/jsonrpc.hpp"
#include "mcp/src/param_forms.hpp"
#include "mcp/src/skip_rule.hpp"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "mcp line property broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::mcp;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const Message message = classify_line(line);
  const bool skipped = is_skipped_line(message);
  if (skipped && message.kind != MessageKind::NotJsonRpc) fail("skipped a JSON-RPC message");
  if (message.kind != MessageKind::Request) return 0;

  const RequestKind kind = request_kind(message.method, message.params());
  if (kind == RequestKind::ToolsCall) (void)asks_for_task(*message.params());
  const std::string answer = error_line(message.id, METHOD_NOT_FOUND, message.method);
  if (answer.empty() || answer.back() != '\n' || answer.find('\n') != answer.size() - 1) {
    fail("answer is not one line");
  }
  const Message echo = classify_line(std::string_view(answer).substr(0, answer.size() - 1));
  if (echo.kind != MessageKind::Response || echo.id != message.id) fail("answer id");
  return 0;
}
