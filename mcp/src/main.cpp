#include <exception>
#include <string>

#include "core/src/platform/platform.hpp"
#include "mcp/src/entry.hpp"

int main() {
  // Before anything opens a file or socket: a closed standard stream would lend it its number.
  tessary::platform::open_closed_standard_streams();
  tessary::platform::ignore_broken_pipe_signal();
  int status = 101;
  try {
    status = tessary::mcp::run_main();
  } catch (const std::exception& e) {
    tessary::platform::write_stderr(std::string("tessary-mcp: fatal error: ") + e.what() + "\n");
  } catch (...) {
    tessary::platform::write_stderr("tessary-mcp: fatal error: unknown exception\n");
  }
  // Request tasks may still be running: end without static destructors racing them.
  tessary::platform::exit_now(status);
}
