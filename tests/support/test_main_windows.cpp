// The entry of the Windows test programs: once the tests have run, the process ends at once, as
// the server does, so that threads still running (the blocking pools, the shared fallback loop)
// never meet the teardown of statics and of the C runtime at exit.

#include <gtest/gtest.h>

#include <cstdio>

#include "core/src/platform/platform.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  tessary::platform::exit_now(status);
}
