// The base: the LUT file loader and its refusals, Init, the frame check.
#include "underwater_v1/underwater_correction_base.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "underwater_v1/underwater_correction_cpu.h"
#include "uw1_test_util.h"
#include "vlm_test/test_support.h"

namespace lumo {
namespace {

using uw1_test::CapturedLog;
using uw1_test::Contains;

// A header, then `table_bytes` bytes of a recognisable pattern.
std::vector<char> LutFile(int32_t type, int32_t range, int32_t step, long table_bytes) {
  // The 12 bytes are the three 32-bit header fields. A negative table size is treated as 0, so the
  // header is always complete unless the caller shortens the result.
  std::vector<char> bytes(12 + static_cast<size_t>(std::max(0L, table_bytes)));
  const int32_t header[3] = {type, range, step};
  std::memcpy(bytes.data(), header, sizeof(header));
  // The value depends on the offset within the file, so a table read from the wrong position shows
  // up. As 7 is odd, the pattern repeats only after 256 bytes.
  for (size_t i = 12; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

std::string Write(const vlm_test::TempDir& dir, const std::string& name, const std::vector<char>& b) {
  const std::string path = dir / name;
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the path is returned.
  std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
  return path;
}

class BaseTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory to write to.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  vlm_test::TempDir dir_;
  UnderwaterCorrectionCpu uw_;
};

TEST_F(BaseTest, LoadsALutFile) {
  // Range 256 in steps of 8 gives 256 / 8 + 1 = 33 nodes per axis, so the table takes 33³ × 3 =
  // 107811 bytes.
  std::string path = Write(dir_, "good.lut", LutFile(16, 256, 8, 33L * 33 * 33 * 3));
  ASSERT_EQ(uw_.SetLutFilePath(path).code, 0);
  ASSERT_TRUE(uw_.lut());
  const LUT3d<unsigned char>& lut = *uw_.lut();
  EXPECT_EQ(lut.nodes(), 33);
  // The cube is stored flat: 33 × 33 = 1089 rows of 33 three-byte entries.
  EXPECT_EQ(lut.table().rows, 1089);
  EXPECT_EQ(lut.table().cols, 33);
  EXPECT_EQ(lut.table().type(), CV_8UC3);
  EXPECT_EQ(lut.range(), 256);
  EXPECT_EQ(lut.step(), 8);
  // The volume of one cell, 8 × 8 × 8.
  EXPECT_EQ(lut.cube(), 512);
  // The file's byte order is kept: entry 0 holds bytes 12, 13, 14.
  EXPECT_EQ(lut.table().at<cv::Vec3b>(0, 0), cv::Vec3b(12 * 7 % 256, 13 * 7 % 256, 14 * 7 % 256));
  // The last byte of the table, at file offset 107822, shows that it was read to its end: 107822 ×
  // 7 = 754754, which is 66 modulo 256.
  EXPECT_EQ(lut.table().at<cv::Vec3b>(1088, 32)[2], static_cast<uchar>((12 + 107810) * 7));
  // A title after the table is ignored.
  std::vector<char> titled = LutFile(16, 256, 8, 33L * 33 * 33 * 3 + 132);
  path = Write(dir_, "titled.lut", titled);
  EXPECT_EQ(uw_.SetLutFilePath(path).code, 0);
}

TEST_F(BaseTest, RefusedLutFilesLeaveNoLut) {
  struct Case {
    const char* name;
    std::vector<char> bytes;
    int code;
    const char* log;  // "" when nothing must be logged
  };
  const long table = 33L * 33 * 33 * 3;
  std::vector<char> header_only = LutFile(16, 256, 8, 0);
  // Cuts the file after the second header field.
  header_only.resize(8);
  // A file that ends too early gives −4 and logs nothing; a header that is refused gives −10 and a
  // log line. Several −10 cases carry only 64 table bytes, so the header must be judged before the
  // table's length. For huge_range, 2147483647 / 1 + 1 nodes would not fit in 32 bits; for
  // step_over_range, 16 / 32 + 1 leaves a single node.
  const Case cases[] = {
      {"short_table", LutFile(16, 256, 8, table - 1), -4, ""},
      {"short_header", header_only, -4, ""},
      {"type0", LutFile(0, 256, 8, table), -10, "lumo: data type doesn't match. "},
      {"step0", LutFile(16, 256, 0, table), -10, "lumo: "},
      {"negative_step", LutFile(16, 256, -8, table), -10, "lumo: "},
      {"huge_range", LutFile(16, 0x7fffffff, 1, 64), -10, "lumo: "},
      {"negative_range", LutFile(16, -256, 8, 64), -10, "lumo: "},
      {"huge_table", LutFile(16, 256, 1, 64), -4, ""},  // 256³ × 3 bytes promised, 64 present
      {"step_over_range", LutFile(16, 16, 32, 64), -10, "lumo: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid table is loaded before each bad one, so the check for no LUT below proves that a
    // refusal drops the table held before.
    std::string good = Write(dir_, "good.lut", LutFile(16, 256, 8, table));
    ASSERT_EQ(uw_.SetLutFilePath(good).code, 0);
    std::string path = Write(dir_, c.name, c.bytes);
    aError err;
    const std::string log = CapturedLog([&] { err = uw_.SetLutFilePath(path); });
    EXPECT_EQ(err.code, c.code);
    // The reason for a refusal goes to the log, not into the returned error.
    EXPECT_EQ(err.message, "");
    EXPECT_FALSE(uw_.lut());
    if (*c.log) {
      EXPECT_TRUE(Contains(log, c.log)) << log;
    } else {
      EXPECT_FALSE(Contains(log, "lumo:")) << log;
    }
  }
  // A file that cannot be opened gives −10, as a bad header does, so only the log tells them
  // apart.
  std::string missing = dir_ / "missing.lut";
  aError err;
  const std::string log = CapturedLog([&] { err = uw_.SetLutFilePath(missing); });
  EXPECT_EQ(err.code, -10);
  EXPECT_TRUE(Contains(log, "lumo: can't open lut file " + missing)) << log;
}

TEST_F(BaseTest, SetLutSharesTheTable) {
  auto lut = std::make_shared<LUT3d<unsigned char>>(256, 8);
  EXPECT_EQ(uw_.SetLut(lut).code, 0);
  // Equal pointers mean that the corrector holds the caller's object, not a copy; later changes to
  // the table reach it.
  EXPECT_EQ(uw_.lut().get(), lut.get());
}

TEST_F(BaseTest, InitTwiceAppendsHistograms) {
  ASSERT_EQ(uw_.Init(64, 48).code, 0);
  ASSERT_EQ(uw_.Init(64, 48).code, 0);
  // Each Init adds three histograms and does not clear the earlier ones.
  EXPECT_EQ(uw_.histogram_count(), 6u);
  // The white fix still runs on the first three.
  cv::Mat in(48, 64, CV_8UC4, cv::Scalar(120, 100, 40, 255)), out(48, 64, CV_8UC4);
  EXPECT_EQ(uw_.ProcessImage(in, out).code, 0);
}

TEST_F(BaseTest, FrameCheck) {
  ASSERT_EQ(uw_.Init(64, 48).code, 0);
  // One extra column is enough to be refused; none stands for a missing image.
  const cv::Mat good(48, 64, CV_8UC4, cv::Scalar::all(0)), wide(48, 65, CV_8UC4), none;
  struct Case {
    const cv::Mat* in;
    const cv::Mat* out;
    // Decides whether an empty image is an error. A wrong size is refused even when this is false,
    // while two empty images then pass.
    bool required;
    const char* message;
    const char* log;
  } cases[] = {
      {&wide, &good, false, "input image size change", "lumo: input image change to size:[65 x 48]"},
      {&none, &good, true, "input image empty", "lumo: input image empty:"},
      {&good, &wide, false, "output image size change", "lumo: out image change to size:[65 x 48] origin:64x48"},
      {&good, &none, true, "output image empty", "lumo: output image empty:"},
      {&none, &none, false, "", ""},
      {&good, &good, true, "", ""},
  };
  for (const Case& c : cases) {
    aError err;
    const std::string log = CapturedLog([&] { err = uw_.CheckParam(*c.in, *c.out, c.required); });
    EXPECT_EQ(err.code, *c.message ? -10 : 0) << c.message;
    EXPECT_EQ(err.message, c.message);
    // Where no log text is expected, the captured log is not examined.
    if (*c.log) {
      EXPECT_TRUE(Contains(log, c.log)) << log;
    }
  }
}

}  // namespace
}  // namespace lumo
