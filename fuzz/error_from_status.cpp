// Status mapping: any status, headers and body give an error with the status's code and a
// non-empty, well-formed message; the error's JSON form reads back.
// Input: "<status> <not-found code>\n" then "Name: value" lines, an empty line, then the body.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/base/utf8.hpp"
#include "core/src/http/http_client.hpp"
#include "core/src/json/json.hpp"
#include "core/src/rest/error.hpp"
#include "core/src/rest/status_mapping.hpp"

namespace {

using tessary::ApiError;
using tessary::ErrorCode;

// Indexed by the second number on the first input line modulo its eleven entries; for example,
// "404 7" picks ITEM_NOT_FOUND and "404 12" wraps to UNAUTHORIZED.
constexpr std::array kCodes = {
    ErrorCode::INVALID_ARGS,        ErrorCode::UNAUTHORIZED,
    ErrorCode::INSUFFICIENT_SCOPE,  ErrorCode::FORBIDDEN,
    ErrorCode::AGENT_SANDBOX_LIMIT, ErrorCode::INSUFFICIENT_BALANCE,
    ErrorCode::RATE_LIMITED,        ErrorCode::ITEM_NOT_FOUND,
    ErrorCode::ORDER_NOT_FOUND,     ErrorCode::CONVERSATION_NOT_FOUND,
    ErrorCode::SERVER_ERROR,
};

// Prints the error message first, then aborts so the fuzzer records the input as a crash.
[[noreturn]] void fail(const char* what, const ApiError& error) {
  std::fprintf(stderr, "status mapping broken: %s: %s\n", what, error.message.c_str());
  std::abort();
}

// Consumes the line and its newline; if there is no newline, the whole rest becomes the line and
// the input is left empty.
std::string_view take_line(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

// Reading at most six digits keeps the value at or below 999999, so it cannot overflow; one
// following space is skipped. For example, "70000 3" with limit 65536 gives 4464, and text with no
// digits gives 0. The limit must be nonzero.
unsigned read_number(std::string_view& text, unsigned limit) {
  unsigned value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[digits] - '0');
    ++digits;
  }
  text.remove_prefix(digits);
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return value % limit;
}

// substr clamps to the text's length, so text shorter than the prefix simply compares unequal.
bool starts_with(const std::string& text, std::string_view prefix) {
  return std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The prefix and something after it.
bool extends(const std::string& text, std::string_view prefix) {
  return text.size() > prefix.size() && starts_with(text, prefix);
}

void check(std::uint16_t status, ErrorCode not_found, const ApiError& error) {
  if (error.message.empty()) fail("empty message", error);
  if (!tessary::is_valid_utf8(error.message)) fail("ill-formed UTF-8", error);
  bool fits = false;
  switch (status) {
    case 401:
      fits = error.code == ErrorCode::UNAUTHORIZED;
      break;
    // Any of three codes may answer 403, each with its own message form. The scope message must
    // carry something after its prefix, and the sandbox message must end in ')'.
    case 403:
      fits =
          (error.code == ErrorCode::INSUFFICIENT_SCOPE &&
           extends(error.message, "Insufficient permissions. Required scope: ")) ||
          (error.code == ErrorCode::AGENT_SANDBOX_LIMIT &&
           starts_with(error.message, "Agent sandbox limit exceeded (limit: ") &&
           error.message.back() == ')') ||
          (error.code == ErrorCode::FORBIDDEN && starts_with(error.message, "Permission denied: "));
      break;
    case 404:
      fits = error.code == not_found;
      break;
    case 422:
      fits = error.code == ErrorCode::INVALID_ARGS &&
             starts_with(error.message, "Invalid arguments: ");
      break;
    case 429:
      fits = error.code == ErrorCode::RATE_LIMITED &&
             starts_with(error.message, "Rate limited. Retry after ");
      break;
    // Every status not listed above, such as 200 or 0, must map to exactly the generic server
    // error, compared as a whole.
    default:
      fits = error == ApiError::server_error();
  }
  if (!fits) fail("code or message does not fit the status", error);

  // The written form must read back as an object with exactly two members whose "message" equals
  // the error's message; the other member is not checked.
  const auto form = tessary::parse_json(tessary::write_json(error.to_json()));
  if (!form || !form->is_object() || form->size() != 2) fail("JSON form", error);
  const auto message = form->find("message");
  if (message == form->end() || !message->is_string() ||
      message->get_ref<const std::string&>() != error.message) {
    fail("JSON form message", error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view first = take_line(input);
  // A limit of 65536 keeps the status within the range of uint16_t.
  const auto status = static_cast<std::uint16_t>(read_number(first, 65536));
  const ErrorCode not_found = kCodes[read_number(first, kCodes.size())];

  tessary::http::Headers headers;
  while (!input.empty()) {
    const std::string_view line = take_line(input);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // A line with no colon becomes a header named by the whole line, with an empty value. Only one
    // leading space is stripped from the value.
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }

  // Everything after the empty line, further newlines included, is passed unchanged as the body.
  check(status, not_found, tessary::error_from_status(status, headers, input, not_found));
  return 0;
}
