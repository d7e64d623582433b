/*
 * Checks the path lookup against the running test binary, so it passes only while that binary is
 * named platform_system_test.
 */
#include "platform/system/executable_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

TEST(ExecutablePathTest, AnswersThisProgramAndReportsTheSizeASmallBufferNeeds) {
  char buf[1024];
  uint32_t size = sizeof(buf);
  ASSERT_EQ(_NSGetExecutablePath(buf, &size), 0);
  const std::string path(buf);
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_system_test");
  EXPECT_EQ(access(buf, X_OK), 0);

  char small[4];
  uint32_t small_size = sizeof(small);
  EXPECT_EQ(_NSGetExecutablePath(small, &small_size), -1);
  // The reported size counts the terminating NUL, hence one more than the path's length.
  EXPECT_EQ(small_size, path.size() + 1);
  EXPECT_EQ(_NSGetExecutablePath(nullptr, nullptr), -1);
}
