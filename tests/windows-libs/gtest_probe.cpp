// GoogleTest and GoogleMock from the prefix, discovered and run by CTest through wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(WindowsLibs, RunsAThread) {
  int value = 0;
  std::thread worker([&value] { value = 42; });
  worker.join();
  EXPECT_EQ(value, 42);
}

TEST(WindowsLibs, MatchesWithGMock) {
  EXPECT_THAT(std::string("tessary"), ::testing::StartsWith("tess"));
}
