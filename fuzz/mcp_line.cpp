// MCP input: the bytes go through the line reader on a real pipe and must come out as the same
// lines a plain split gives; each line is classified, its request kind and parameter form
// decided, and the answer envelopes built for its id must read back with that very id.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/json.hpp"
#include "mcp/src/jsonrpc.hpp"
#include "mcp/src/line_reader.hpp"
#include "mcp/src/param_forms.hpp"
#include "mcp/src/skip_rule.hpp"

namespace {

using tessary::Json;
using namespace tessary::mcp;

// What one pipe holds without a reader, so the whole input is written before reading.
constexpr std::size_t kMaxInput = 65536;

// Prints at most `line.size()` bytes, since a string_view need not be null-terminated, then aborts
// so the fuzzer records the input as a crash.
[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "mcp property broken: %s: %.*s\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

// The reference framing: each '\n' ends a line and one trailing '\r' is cut from it. A last piece
// without '\n' is still a line unless it is a lone "\r". Example: "a\r\n\nb\r" gives "a", "", "b";
// an empty input gives no lines.
std::vector<std::string> split_lines(std::string_view input) {
  std::vector<std::string> lines;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    // A terminated "\r\n" still yields an empty line; only an unterminated lone "\r" at the very
    // end yields none.
    if (end == std::string_view::npos && line == "\r") break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // Without a further '\n' the rest is consumed whole, which ends the loop.
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return lines;
}

std::vector<std::string> read_lines(std::string_view input) {
  int fds[2];
  // A pipe that cannot be made is not a property of the input, so this aborts directly without a
  // message.
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  std::string_view rest = input;
  while (!rest.empty()) {
    const ssize_t n = ::write(fds[1], rest.data(), rest.size());
    // Writes may be partial; the loop advances by what was written and aborts on zero or error.
    if (n <= 0) std::abort();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fds[1]);
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  for (;;) {
    ReadResult read = reader.next_line();
    if (read.status == ReadStatus::Failed) fail("read failed", read.error);
    if (read.status == ReadStatus::Ended) break;
    lines.push_back(std::move(read.line));
    // Each line but the last consumes at least its '\n', so more than size+1 lines means the
    // reader repeats itself; this also bounds the loop.
    if (lines.size() > input.size() + 1) fail("more lines than bytes", input);
  }
  // Once the reader has ended, a further call must report the end again and not produce another
  // line.
  if (reader.next_line().status != ReadStatus::Ended) fail("a line after the end", input);
  ::close(fds[0]);
  return lines;
}

// The "id" of an envelope line, which must be one JSON object line.
Json envelope_id(const std::string& envelope, std::string_view line) {
  // The envelope must end in exactly one '\n' and hold no other line break, so it is one line of
  // output.
  if (envelope.empty() || envelope.back() != '\n') fail("envelope without line break", line);
  const std::string_view text(envelope.data(), envelope.size() - 1);
  if (text.find('\n') != std::string_view::npos) fail("envelope spans lines", line);
  const auto value = tessary::parse_json(text);
  if (!value || !value->is_object()) fail("envelope is not a JSON object", envelope);
  const auto id = value->find("id");
  if (id == value->end()) fail("envelope without id", envelope);
  return *id;
}

// A string id must come back as a string with the same text; any other id must come back as an
// integer of equal value. Example: sent 7, echoed "7" fails.
bool same_id(const Json& echoed, const Json& sent) {
  if (sent.is_string()) return echoed.is_string() && echoed == sent;
  return echoed.is_number_integer() && echoed == sent;
}

void check_line(std::string_view line) {
  const Message message = classify_line(line);
  const Json* params = message.params();
  const bool skipped = is_skipped_line(message);
  // The skip rule may drop only lines that are not JSON-RPC messages.
  if (skipped && message.kind != MessageKind::NotJsonRpc) fail("skipped a message", line);

  if (message.kind == MessageKind::NotJsonRpc) return;
  if (!message.value || !message.value->is_object()) fail("message is not an object", line);
  const Json& object = *message.value;
  const auto version = object.find("jsonrpc");
  if (version == object.end() || *version != "2.0") fail("message without version", line);

  // For requests and responses, both a success and an error envelope are built from the classified
  // id, and each must echo the raw id of the line. The error envelope is then classified again and
  // must give a Response with the same RequestId.
  if (message.kind == MessageKind::Request || message.kind == MessageKind::Response) {
    const auto id = object.find("id");
    if (id == object.end()) fail("request without id", line);
    const Json sent = *id;
    if (!same_id(envelope_id(response_line(message.id, "{}"), line), sent)) {
      fail("response echoes another id", line);
    }
    const std::string answer = error_line(message.id, METHOD_NOT_FOUND, message.method);
    if (!same_id(envelope_id(answer, line), sent)) fail("error echoes another id", line);
    // The trailing '\n' is cut because classify_line takes a line without its framing.
    const Message echo = classify_line(std::string_view(answer).substr(0, answer.size() - 1));
    if (echo.kind != MessageKind::Response || echo.id != message.id) fail("answer id", line);
  }
  // Responses carry no method, so the remaining checks concern requests and notifications.
  if (message.kind == MessageKind::Response) return;

  const auto method = object.find("method");
  if (method == object.end() || !method->is_string() || *method != message.method) {
    fail("method differs", line);
  }
  const RequestKind kind = request_kind(message.method, params);
  // A recognised kind's name must be the method text itself, so no method can be taken for
  // another.
  if (kind != RequestKind::Unrecognised && to_string(kind) != message.method) {
    fail("kind of another method", line);
  }
  if (kind == RequestKind::ToolsCall) {
    if (params == nullptr || !params->is_object()) fail("tool call without parameters", line);
    const auto name = params->find("name");
    if (name == params->end() || !name->is_string()) fail("tool call without name", line);
    const auto task = params->find("task");
    // `asks_for_task` must be true exactly when the parameters hold a "task" member that is an
    // object.
    if (asks_for_task(*params) != (task != params->end() && task->is_object())) {
      fail("task request", line);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = read_lines(input);
  // The pipe reader and the plain split must agree line for line, empty lines and '\r' handling
  // included.
  if (lines != split_lines(input)) fail("framing differs from a plain split", input);
  for (const std::string& line : lines) check_line(line);
  return 0;
}
