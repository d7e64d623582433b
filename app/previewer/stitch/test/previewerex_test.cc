/*
 * Runs PreviewerEx::loadOrigin on generated JPEG, MP4 and DNG files and checks its code, its log
 * text and which lens slots it filled. The LoadOrigin suite writes the media once; a test then
 * names some of the files in a StitchParam and passes it with a driver to Load. Names carry the
 * content: e1_2.jpg is exposure 1 of lens 2, while v and r names carry only the lens. After the
 * load the tests read frameOrigin, imageOrigin, dng and the blend parameters directly.
 */
#include "stitch/previewerex.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hostile_images.h"
#include "raw_dng_fixture.h"
#include "stitch/stitch_param.h"
#include "vlm_test/test_support.h"

namespace {

// Puts the program and its fixed flags in front of the caller's arguments. The flags -nostdin and
// -y keep ffmpeg from waiting for an answer, and callers take a result of 0 as success.
int Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y"});
  return vlm_test::RunProgram(args);
}

// A coloured fisheye-like exposure: a hue ramp inside a disc, scaled by `gain`.
cv::Mat Exposure(int lens, double gain) {
  cv::Mat hsv(96, 128, CV_8UC3);
  for (int y = 0; y < hsv.rows; ++y) {
    for (int x = 0; x < hsv.cols; ++x) {
      // Hue in 8-bit OpenCV HSV runs from 0 to 179, hence the modulo: lens 2 at x = 127 gives 187,
      // which wraps to 7. The value 60 + y ends at 155 in the last row, so it fits a byte.
      hsv.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x + 30 * lens) % 180), 200,
                                          static_cast<uchar>(60 + y));
    }
  }
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  // The largest gain in use is 1.5, which brings the brightest channel from 155 to about 232, so
  // the exposures differ in brightness without clipping.
  bgr.convertTo(bgr, CV_8UC3, gain);
  return bgr;
}

class LoadOrigin : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new vlm_test::TempDir("h31_load");
    const std::string& d = dir->path();
    for (int lens = 0; lens < 3; ++lens) {
      for (int e = 0; e < 3; ++e) {
        // The gain is 0.5, 1.0 and 1.5 for exposures 0, 1 and 2, which gives the HDR tests a real
        // bracket for each lens.
        cv::imwrite(d + "/e" + std::to_string(e) + "_" + std::to_string(lens) + ".jpg",
                    Exposure(lens, 0.5 + 0.5 * e));
      }
      // Because of the short circuit, ffmpeg is not started again after one failure. The clip
      // lasts one second, so the preview time of 400 used below lies inside it.
      ok = ok && Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1",
                         "-c:v", "libx264", "-pix_fmt", "yuv420p",
                         d + "/v" + std::to_string(lens) + ".mp4"}) == 0;
      // The widths are 30, 31 and 32, so a result 30 columns wide can be traced to the file of
      // lens 0.
      stitch_test::WriteRawDng(d + "/r" + std::to_string(lens) + ".dng",
                               cv::Mat(20, 30 + lens, CV_16UC1, cv::Scalar(1000 + lens)));
    }
    std::ofstream(d + "/bad.dng") << "not a dng";
    // 60000 x 60000 is 3.6 billion pixels, far over the limit of 268435456 that the log lines in
    // the table quote.
    stitch_test::WriteOversizePng(d + "/huge.png", 60000, 60000);
    stitch_test::WriteCutShort(d + "/cut.jpg", ".jpg", 0.5);
  }
  static void TearDownTestSuite() { delete dir; }
  // Stops a test before its body when a clip could not be made, so that a load does not fail
  // merely for want of media.
  void SetUp() override { ASSERT_TRUE(ok); }

  // Video loads get VideoFileGroup objects behind the base pointer. Existence is not checked here,
  // which lets a test name a missing file on purpose.
  static std::shared_ptr<SourceFileGroup> Group(const std::vector<std::string>& names,
                                                bool video = false) {
    std::shared_ptr<SourceFileGroup> g =
        video ? std::make_shared<VideoFileGroup>() : std::make_shared<SourceFileGroup>();
    for (const std::string& n : names) g->files.push_back(dir->File(n));
    return g;
  }

  static vlm_test::TempDir* dir;
  static bool ok;
};
vlm_test::TempDir* LoadOrigin::dir = nullptr;
bool LoadOrigin::ok = true;

struct Loaded {
  int code;
  std::string err;
};

// Both streams are captured, but only standard error is returned; standard output is read just to
// end its capture. GoogleTest allows one capture per stream at a time, so calls to Load must not
// be nested.
Loaded Load(PreviewerEx& driver, StitchParam& p) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = driver.loadOrigin(p);
  testing::internal::GetCapturedStdout();
  return {code, testing::internal::GetCapturedStderr()};
}

TEST_F(LoadOrigin, CodeTable) {
  using Names = std::vector<std::string>;
  // One load with its expected outcome. The types are 0 image, 1 video, 2 timelapse, 3 HDR, 4
  // burst and 5 raw; line is a fragment looked for in standard error, or null when the log is not
  // checked.
  struct Case {
    const char* name;
    int type;
    std::vector<Names> groups;     // fileGroups
    std::vector<Names> rawGroups;  // rawFileGroups
    int captureTimeIndex;
    int expected;
    int filled;  // slots set in the origin of the type
    const char* line;
  };
  // Rows with code 1008 expect no filled slot. Rows with 1003 expect one, because the first file
  // was already placed when the second failed. A missing or cut JPEG still fills its slot with
  // code 0. An HDR slot needs its lens in all three groups, so a third group with one file fills
  // only lens 0, and two groups fill nothing.
  const std::vector<Case> table = {
      {"video", 1, {{"v0.mp4", "v1.mp4", "v2.mp4"}}, {}, 0, 0, 3, nullptr},
      {"video second group", 1, {{"v0.mp4"}, {"v1.mp4", "v2.mp4", "v0.mp4"}}, {}, 1, 0, 3,
       nullptr},
      {"video undecodable", 1, {{"v0.mp4", "e0_0.jpg.mp4", "v2.mp4"}}, {}, 0, 1008, 0, nullptr},
      {"video more files than lenses", 1, {{"v0.mp4", "v1.mp4", "v2.mp4", "v0.mp4"}}, {}, 0,
       1008, 0, nullptr},
      {"video index past groups", 1, {{"v0.mp4"}}, {}, 1, 1008, 0, nullptr},
      {"video negative index", 1, {{"v0.mp4"}}, {}, -1, 1008, 0, nullptr},
      {"image", 0, {{"e0_0.jpg", "e0_1.jpg", "missing.jpg"}}, {}, 0, 0, 3, nullptr},
      {"image more files than lenses", 0, {{"e0_0.jpg", "e0_1.jpg", "e0_2.jpg", "e1_0.jpg"}}, {},
       0, 0, 3, "index out of bounds when addframe,index:3"},
      {"image over the pixel limit", 0, {{"e0_0.jpg", "huge.png", "e0_2.jpg"}}, {}, 0, 1003, 1,
       "over the limit of 268435456 pixels"},
      {"image cut short", 0, {{"e0_0.jpg", "e0_1.jpg", "cut.jpg"}}, {}, 0, 0, 3,
       "decoded only in part: Premature end of JPEG file"},
      {"hdr exposure over the pixel limit", 3,
       {{"e0_0.jpg", "e0_1.jpg", "e0_2.jpg"}, {"e1_0.jpg", "huge.png", "e1_2.jpg"},
        {"e2_0.jpg", "e2_1.jpg", "e2_2.jpg"}},
       {}, 0, 1008, 0, "over the limit of 268435456 pixels"},
      {"image without groups", 0, {}, {}, 0, 1008, 0, nullptr},
      {"image group without files", 0, {{}}, {}, 0, 0, 0, nullptr},
      {"raw", 5, {}, {{"r0.dng", "r1.dng", "r2.dng"}}, 0, 0, 3, nullptr},
      {"raw second not dng", 5, {}, {{"r0.dng", "bad.dng", "r2.dng"}}, 0, 1003, 1,
       "Failed to load raw file to stitch"},
      {"raw without groups", 5, {{"e0_0.jpg"}}, {}, 0, 1008, 0, nullptr},
      {"hdr two groups", 3, {{"e0_0.jpg", "e0_1.jpg", "e0_2.jpg"}, {"e1_0.jpg", "e1_1.jpg", "e1_2.jpg"}}, {}, 0, 0, 0, nullptr},
      {"hdr three groups, short third", 3,
       {{"e0_0.jpg", "e0_1.jpg", "e0_2.jpg"}, {"e1_0.jpg", "e1_1.jpg", "e1_2.jpg"}, {"e2_0.jpg"}},
       {}, 0, 0, 1, nullptr},
      {"hdr without groups", 3, {}, {}, 0, 1008, 0, nullptr},
      {"burst", 4, {{"e0_0.jpg"}}, {}, 0, 0, 0, nullptr},
      {"timelapse", 2, {{"e0_0.jpg"}}, {}, 0, 0, 0, nullptr},
  };
  for (const Case& c : table) {
    // A new driver for each row keeps slots filled by one load from being counted in the next.
    PreviewerEx driver;
    StitchParam p;
    p.input.type = c.type;
    p.input.lensCount = 3;
    p.blend.captureTimeIndex = c.captureTimeIndex;
    p.blend.previewTime = 400;
    for (const Names& g : c.groups) p.input.fileGroups.push_back(Group(g, c.type == 1));
    for (const Names& g : c.rawGroups) p.input.rawFileGroups.push_back(Group(g));
    const Loaded got = Load(driver, p);
    EXPECT_EQ(got.code, c.expected) << c.name;
    if (c.line) {
      EXPECT_NE(got.err.find(c.line), std::string::npos) << c.name << got.err;
    }
    int filled = 0;
    // A video load must fill frameOrigin and leave imageOrigin null; the other types are checked
    // through imageOrigin. The origin is required on failing rows too, so it has to exist before a
    // load can fail.
    if (c.type == 1) {
      ASSERT_NE(driver.frameOrigin, nullptr) << c.name;
      EXPECT_EQ(driver.frameOrigin->size(), 3) << c.name;
      EXPECT_EQ(driver.imageOrigin, nullptr) << c.name;
      for (int i = 0; i < 3; ++i) {
        if (auto f = driver.frameOrigin->getFrameAt(i)) {
          ++filled;
          EXPECT_EQ(f->width, 160) << c.name;
        }
      }
    } else {
      ASSERT_NE(driver.imageOrigin, nullptr) << c.name;
      EXPECT_EQ(driver.imageOrigin->size(), 3) << c.name;
      // The flags add up as 0 or 1, so the sum is the number of filled slots.
      for (int i = 0; i < 3; ++i) filled += driver.imageOrigin->added[static_cast<size_t>(i)];
    }
    EXPECT_EQ(filled, c.filled) << c.name;
    if (c.type == 5 && c.filled > 0) {
      EXPECT_EQ(driver.dng.GetImage().cols, 30) << c.name;
      EXPECT_EQ(driver.imageOrigin->getFrameAt(0).cols, 30) << c.name;
      EXPECT_EQ(driver.imageOrigin->getFrameAt(0).type(), CV_16UC1) << c.name;
    }
    // In these rows the missing, cut or surplus file never stands at index 1, so that slot must
    // hold a whole 128 x 96 exposure.
    if (c.type == 0 && c.filled == 3) {
      EXPECT_EQ(driver.imageOrigin->getFrameAt(1).size(), cv::Size(128, 96)) << c.name;
    }
  }
}

// A raw load hands the first file's layout, levels and as-shot white to the raw engines; a
// mosaic that is none of the four Bayer layouts gives none.
TEST_F(LoadOrigin, RawLoadTakesTheDevelopmentParametersOfTheFirstFile) {
  struct Case {
    const char* name;
    std::array<uint8_t, 4> pattern;  // plane per cell: 0 red, 1 green, 2 blue
    bool expected;
    vlm::RAWTYPE layout;
  };
  // The four cells run top left, top right, bottom left, bottom right: {1, 0, 2, 1} reads green,
  // red over blue, green, which is GRBG. The layout of the all-red row is not compared, since the
  // loop moves on before that check.
  for (const Case& c : {Case{"GRBG", {1, 0, 2, 1}, true, vlm::RAW_GRBG},
                        Case{"RGGB", {0, 1, 1, 2}, true, vlm::RAW_RGGB},
                        Case{"BGGR", {2, 1, 1, 0}, true, vlm::RAW_BGGR},
                        Case{"GBRG", {1, 2, 0, 1}, true, vlm::RAW_GBRG},
                        Case{"all red", {0, 0, 0, 0}, false, vlm::RAW_RGGB}}) {
    const std::string name = std::string("layout_") + c.name + ".dng";
    stitch_test::WriteRawDng(dir->File(name), cv::Mat(8, 8, CV_16UC1, cv::Scalar(500)),
                             c.pattern);
    PreviewerEx driver;
    StitchParam p;
    p.input.type = 5;
    p.input.lensCount = 2;
    p.blend.hasDngParams = true;  // a load replaces what an earlier one left
    // The second file, r1.dng, has the default RGGB pattern, so a GRBG, BGGR or GBRG result can
    // only come from the first file.
    p.input.rawFileGroups.push_back(Group({name, "r1.dng"}));
    ASSERT_EQ(Load(driver, p).code, 0) << c.name;
    // On the all-red row this shows that the flag set to true above was cleared. On the other rows
    // true could be left over, so the value checks below are needed as well.
    ASSERT_EQ(p.blend.hasDngParams, c.expected) << c.name;
    if (!c.expected) continue;
    EXPECT_EQ(p.blend.dngParams.rawType, c.layout) << c.name;
    // The levels and the neutral are the constants that WriteRawDng stores: black 64, white 4095
    // and 0.5, 1, 0.25.
    EXPECT_EQ(p.blend.dngParams.blackLevels, cv::Matx22f(64, 64, 64, 64)) << c.name;
    EXPECT_EQ(p.blend.dngParams.whiteLevel, 4095.f) << c.name;
    EXPECT_EQ(p.blend.dngParams.neutral, cv::Vec3f(0.5f, 1.f, 0.25f)) << c.name;
    EXPECT_TRUE(p.blend.dngParams.shadingMap.empty()) << c.name;
  }
}

// Driver and parameters are kept between the two loads on purpose: the first must leave a frame in
// slot 0, so that the null after the failed load proves it was dropped.
TEST_F(LoadOrigin, FailedVideoLoadDropsTheOldFrames) {
  PreviewerEx driver;
  StitchParam p;
  p.input.type = 1;
  p.input.lensCount = 1;
  p.input.fileGroups.push_back(Group({"v0.mp4"}, true));
  ASSERT_EQ(Load(driver, p).code, 0);
  ASSERT_TRUE(driver.frameOrigin->isComplete());
  p.input.fileGroups[0]->files = {dir->File("missing.mp4")};
  EXPECT_EQ(Load(driver, p).code, 1008);
  EXPECT_EQ(driver.frameOrigin->getFrameAt(0), nullptr);
}

// The real merge with the default preference: coloured brackets give a coloured merge.
TEST_F(LoadOrigin, HdrMergeOfColouredBracketsIsNeitherEmptyNorGrey) {
  for (bool preferSaturation : {false, true}) {
    PreviewerEx driver;
    StitchParam p;
    p.input.type = 3;
    p.input.lensCount = 3;
    p.preference.hdrPreferSaturation = preferSaturation;
    for (int e = 0; e < 3; ++e) {
      // HDR groups run by exposure and the files inside by lens: group 1 holds e1_0, e1_1 and
      // e1_2.
      p.input.fileGroups.push_back(Group({"e" + std::to_string(e) + "_0.jpg",
                                          "e" + std::to_string(e) + "_1.jpg",
                                          "e" + std::to_string(e) + "_2.jpg"}));
    }
    ASSERT_EQ(Load(driver, p).code, 0);
    ASSERT_TRUE(driver.imageOrigin->isComplete());
    for (int lens = 0; lens < 3; ++lens) {
      const cv::Mat merged = driver.imageOrigin->getFrameAt(lens);
      ASSERT_FALSE(merged.empty()) << lens;
      EXPECT_EQ(merged.size(), cv::Size(128, 96));
      cv::Mat bgr8, hsv;
      // A 16-bit merge is scaled so that 65535 becomes 255; an 8-bit one keeps its values.
      merged.convertTo(bgr8, CV_8U, merged.depth() == CV_8U ? 1.0 : 255.0 / 65535.0);
      // A merge without three channels leaves hsv empty, which counts as one channel, so the
      // assertion below fails cleanly instead of cvtColor throwing.
      if (bgr8.channels() == 3) cv::cvtColor(bgr8, hsv, cv::COLOR_BGR2HSV);
      ASSERT_EQ(hsv.channels(), 3);
      // The source has a saturation of 200 and grey has 0, so a mean above 60 allows some loss in
      // the merge but no grey result.
      EXPECT_GT(cv::mean(hsv)[1], 60.0) << "saturation of lens " << lens;
    }
  }
}

}  // namespace
