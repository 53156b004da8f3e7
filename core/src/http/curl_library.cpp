// The part of the libcurl binding that every system shares; curl_library_posix.cpp opens the
// library at run time, curl_library_windows.cpp names the functions of the one linked in.

#include "core/src/http/curl_library.hpp"

#include "core/src/platform/platform.hpp"

namespace tessary::http::detail {

namespace {

// libcurl opens the file that SSLKEYLOGFILE names when it is initialised and logs the TLS
// secrets of every connection into it; the system writes no files. Static initialisation runs
// before any thread that could read the environment.
[[maybe_unused]] const bool kKeyLogVariableRemoved = [] {
  platform::remove_env("SSLKEYLOGFILE");
  return true;
}();

}  // namespace

const CurlLibrary* curl_library() {
  static const CurlLibrary* const api = load_curl_library();
  return api;
}

}  // namespace tessary::http::detail
