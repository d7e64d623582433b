#include "kerfabase/string_util.h"

#include <gtest/gtest.h>

#include <set>

#include "test_util.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(StringUtil, PrefixAndSuffix) {
  struct Case {
    const char* text;
    const char* affix;
    bool starts, ends, startsIgnoreCase, endsIgnoreCase;
  };
  const Case cases[] = {
      {"abc", "abc", true, true, true, true},
      {"abc", "bc", false, true, false, true},
      {"abc", "", true, true, true, true},
      {"abc", "xabc", false, false, false, false},
      {"ABCD", "ab", false, false, true, false},
      {"CLIP.MP4", ".mp4", false, false, false, true},
      {"", "", true, true, true, true},
      {"", "a", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.affix);
    EXPECT_EQ(kerfa::StringStartsWith(c.text, c.affix), c.starts);
    EXPECT_EQ(kerfa::StringEndsWith(c.text, c.affix), c.ends);
    EXPECT_EQ(kerfa::StringStartsWithIgnoreCase(c.text, c.affix), c.startsIgnoreCase);
    EXPECT_EQ(kerfa::StringEndsWithIgnoreCase(c.text, c.affix), c.endsIgnoreCase);
  }
  EXPECT_EQ(kerfa::StringToLowerCase("HTTPS://Host/Ä1"), "https://host/Ä1");
}

TEST(StringUtil, RandBytes) {
  uint8_t none = 7;
  EXPECT_TRUE(kerfa::RandBytes(&none, 0));
  EXPECT_EQ(none, 7);

  uint8_t a[64] = {}, b[64] = {};
  ASSERT_TRUE(kerfa::RandBytes(a, sizeof(a)));
  ASSERT_TRUE(kerfa::RandBytes(b, sizeof(b)));
  EXPECT_NE(std::string(a, a + 64), std::string(b, b + 64));
  EXPECT_NE(kerfa::RandUint64(), kerfa::RandUint64());
}

TEST(StringUtil, RandBytesFallsBackToGetrandom) {
  kerfa_test::TempDir dir;
  const std::string emptyDevice = dir / "empty";
  kerfa_test::WriteText(emptyDevice, "");
  struct Case {
    std::string device;
    std::string logged;
  };
  const Case cases[] = {
      {dir / "missing", "failed open " + (dir / "missing") + ": No such file or directory"},
      {emptyDevice, "failed read data from " + emptyDevice + ", expect: 32, got: 0, error: "},
  };
  for (const Case& c : cases) {
    uint8_t out[32] = {};
    CaptureStderr();
    const bool ok = kerfa::internal::RandBytesFrom(c.device.c_str(), out, sizeof(out));
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(ok) << c.device;
    EXPECT_NE(std::string(out, out + 32), std::string(32, '\0'));
    EXPECT_NE(err.find(c.logged), std::string::npos) << err;
  }
}

TEST(StringUtil, GenerateUUIDIsVersion4Text) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string id = kerfa::GenerateUUID();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t pos = 0; pos < id.size(); ++pos) {
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
        ASSERT_EQ(id[pos], '-') << id;
      } else {
        ASSERT_TRUE(isxdigit(static_cast<unsigned char>(id[pos])) && !isupper(id[pos])) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(StringUtilDeathTest, NullOutputIsAFailedCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(kerfa::RandBytes(nullptr, 4),
               "Check failed \\(CHECK_NE\\(output , nullptr\\)\\) .*\\] \\(null , null\\)");
}

}  // namespace
