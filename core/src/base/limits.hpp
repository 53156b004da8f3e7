#pragma once

// What one call may cost. Whatever the marketplace answers and whatever the client sends, the
// extra memory of a single call stays under 512 MiB, while realistic answers (a few MiB, about
// one JSON value per 18 bytes) pass untouched.
//
// One tools/call holds at once the answer's body, its parsed value, the value's compact text
// and that text escaped again into the JSON-RPC line. The parsed value costs 16 bytes per value
// plus its containers: [{},{},...] takes about 30 times its text, {"k":{},...} about 18 times,
// [0,0,...] about 11 times. A byte limit alone therefore cannot bound it; the value budget
// does, and the byte limits bound the strings, the text written back and the line. The worst
// shape measured at these limits, an object of a million members each holding {}, peaks at
// 199 MiB for the whole call (the README lists the others).

#include <cstddef>

namespace tessary {

// An answer's body is read up to this size: one byte more, or a Content-Length announcing more,
// fails the call at once. Redirect answers are bounded alike, one at a time.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

// A line of standard input may hold this many bytes before its line break; a longer one is
// not buffered further and counts as unusable input.
inline constexpr std::size_t kMaxInputLineBytes = std::size_t{16} << 20;

// One parse reads at most this many values (every scalar, array and object, members' values
// included); a document holding more does not parse.
inline constexpr std::size_t kJsonValueLimit = std::size_t{1} << 20;

// A JSON text of this size takes about 5 ms here to parse, write or release as a value: an answer
// or a request that reaches it is handled on the blocking pool, so that it holds no worker.
inline constexpr std::size_t kOffWorkerJsonBytes = std::size_t{64} << 10;

}  // namespace tessary
