/*
 * Checks how a stitch job learns about its sources and what it then decides. detectSourceInfo
 * fills sizes, formats, rates and times from the files, and makeupStrategy turns the job's
 * settings and those values into a blender kind, bit depth, pixel format and profile. Where a test
 * uses both, detection comes first because the strategy depends on the detected pixel format.
 * Strategy tables use hand-filled groups and a recorded OpenCL answer, while the detection tests
 * make real media and compare the results with ffprobe and exiftool.
 */
#include "stitch/stitch_strategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "dng/dng.h"
#include "raw_dng_fixture.h"
#include "recording_facades.h"
#include "stitch/stitch_param.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Size and format are set by hand, as detection would leave them, so the strategy tables need no
// media.
std::shared_ptr<VideoFileGroup> Video(int pixelFormat, int width = 1920, int height = 1440) {
  auto g = std::make_shared<VideoFileGroup>();
  g->pixelFormat = pixelFormat;
  g->width = width;
  g->height = height;
  g->files = {"/v/0.mp4", "/v/1.mp4"};
  return g;
}

// Null when the job has no strategy or one of another kind. The returned pointer shares ownership,
// so holding it keeps a replaced strategy alive.
std::shared_ptr<DefaultStitchStrategy> Strategy(const StitchParam& p) {
  return std::dynamic_pointer_cast<DefaultStitchStrategy>(p.strategy);
}

// Takes the arguments by value because the program name is put in front of them. Callers treat 0
// as success.
int Tool(const std::string& tool, std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), tool);
  return vlm_test::RunProgram(args, out);
}

// The recorded settings and counters outlive a test, so they are reset on both sides of each one.
class Strategies : public testing::Test {
 protected:
  void SetUp() override { recording::Reset(); }
  void TearDown() override { recording::Reset(); }
};

TEST(SourceClasses, ImageVideoAndDngPatterns) {
  // Each row is a path, its class (0 image, 1 video, 2 neither) and whether it counts as a DNG.
  // Classes ignore the case of the ending but the DNG check does not: x.DNG is an image and not a
  // DNG. The last ending decides, so x.jpg.bak is neither, and a bare jpg without a dot is no
  // ending.
  const std::vector<std::tuple<std::string, int, bool>> table = {
      {"/a/x.jpg", 0, false}, {"/a/x.JPEG", 0, false}, {"/a/x.png", 0, false},
      {"/a/x.vlmp", 0, false}, {"/a/x.dng", 0, true}, {"/a/x.DNG", 0, false},
      {"/a/x.mp4", 1, false}, {"/a/x.MOV", 1, false}, {"/a/x.vlmv", 1, false},
      {"/a/x.mkv", 1, false}, {"/a/x.flv", 1, false}, {"/a/x.txt", 2, false},
      {"/a/x.jpg.bak", 2, false}, {"/a/jpg", 2, false}, {"", 2, false}};
  for (const auto& [path, cls, dng] : table) {
    EXPECT_EQ(ClassifySourceFile(path), cls) << path;
    EXPECT_EQ(IsDngFile(path), dng) << path;
  }
}

TEST(SourceClasses, BayerLayoutFromCfaTexts) {
  // Each row is the plane text, the pattern text and the expected layout. Texts with missing
  // numbers, such as two planes or three pattern entries, fall back to 1. A complete pattern that
  // matches no layout, 1 1 0 0, returns the third argument, here 7.
  const std::vector<std::tuple<std::string, std::string, int>> table = {
      {"0 1 2", "1 2 0 1", 3}, {"0 1 2", "0 1 1 2", 1}, {"0 1 2", "2 1 1 0", 2},
      {"0 1 2", "1 0 2 1", 0}, {"", "", 1},             {"0 1", "1 0 2 1", 1},
      {"0 1 2", "1 0 2", 1},   {"0 1 2", "1 1 0 0", 7}};  // the last keeps the current value
  for (const auto& [planes, pattern, type] : table) {
    EXPECT_EQ(RawTypeFromCfa(planes, pattern, 7), type) << planes << " / " << pattern;
  }
}

TEST_F(Strategies, ResolveTable) {
  struct Case {
    int strategyType;  // 0 window, 1 cmd, 2 default
    int sourceType;
    bool encodeHw, decodeHw;
    // Becomes preference.blenderType. With software encoding and OpenCL, 2 gives kind 11 and 3
    // gives kind 9. With 5 the other inputs decide: under hardware encoding the default strategy
    // takes kind 4 without OpenCL and kind 7 with it.
    int preference;
    // 3 leads to kind 21 when the source is 8-bit video, decoding is in hardware and the
    // preference is 5. A 10-bit source or a preference of 2 brings the row back to kind 9.
    int blendAlgorithm;
    bool opencl;
    int pixelFormat;  // -1: image groups
    // Works together with the bit depth to choose the profile: for 10-bit software encoding, 173
    // gives main10, 27 gives high10 and 12 stays at baseline.
    int codec;
    // expected
    int blenderKind, bitType, outPixelFormat, pixelLayout;
    // Read from the job's preference and not from the strategy, since makeupStrategy writes it
    // there.
    std::string profile;
  };
  const int yuv = AV_PIX_FMT_YUV420P, p10 = AV_PIX_FMT_YUV420P10LE, nv12 = AV_PIX_FMT_NV12;
  // Full-range input shows how the codec matters for the pixel format: a YUVJ420P source becomes
  // YUV420P with codec 173 but stays YUVJ420P with 27. The command strategy forces 8 bits, yet its
  // 10-bit row still expects P010LE as output format.
  const std::vector<Case> table = {
      // default strategy: hardware / software encoding, CPU / OpenCL
      {2, 1, true, false, 5, 2, false, yuv, 27, 4, 0, nv12, 0, "baseline"},
      {2, 1, true, false, 5, 2, true, yuv, 27, 7, 0, nv12, 0, "baseline"},
      {2, 1, false, false, 2, 2, true, yuv, 27, 11, 0, yuv, 1, "baseline"},
      {2, 1, false, false, 3, 2, true, yuv, 27, 9, 0, yuv, 1, "baseline"},
      {2, 1, false, false, 5, 2, false, AV_PIX_FMT_YUVJ420P, 173, 9, 0, yuv, 1, "baseline"},
      {2, 1, false, false, 5, 2, false, AV_PIX_FMT_YUVJ420P, 27, 9, 0, AV_PIX_FMT_YUVJ420P, 1,
       "baseline"},
      // 10-bit sources
      {2, 1, true, false, 5, 2, false, p10, 173, 4, 2, AV_PIX_FMT_P010LE, 0, "main10"},
      {2, 1, false, false, 5, 2, false, p10, 27, 9, 1, p10, 1, "high10"},
      {2, 1, false, false, 5, 2, false, p10, 12, 9, 1, p10, 1, "baseline"},
      {2, 1, true, false, 5, 2, false, AV_PIX_FMT_YUV420P12LE, 173, 4, 2, nv12, 0, "main10"},
      // Metal: auto, FDS, hardware decoding, video, 8 bits, under every class
      {2, 1, false, true, 5, 3, true, yuv, 27, 21, 0, yuv, 1, "baseline"},
      {1, 1, false, true, 5, 3, true, yuv, 27, 21, 0, yuv, 2, "baseline"},
      {0, 1, false, true, 5, 3, false, yuv, 27, 21, 0, yuv, 1, "baseline"},
      {2, 1, false, true, 5, 3, false, p10, 27, 9, 1, p10, 1, "high10"},
      {2, 1, false, true, 2, 3, false, yuv, 27, 9, 0, yuv, 1, "baseline"},
      // preview command strategy: BGR kinds, preview layout, 8 bits
      {1, 1, true, false, 5, 2, true, p10, 173, 2, 0, AV_PIX_FMT_P010LE, 2, "baseline"},
      {1, 1, true, false, 3, 2, true, yuv, 27, 0, 0, nv12, 2, "baseline"},
      {1, 0, false, false, 2, 2, true, -1, 27, 2, 0, 0, 2, "baseline"},
      // preview window strategy: video keeps the default decision, images go BGR
      {0, 1, true, false, 5, 2, true, yuv, 27, 7, 0, nv12, 0, "baseline"},
      {0, 0, false, false, 5, 2, false, -1, 27, 0, 0, 0, 2, "baseline"},
      {0, 0, false, false, 5, 2, true, -1, 27, 2, 0, 0, 2, "baseline"},
      {0, 1, false, false, 5, 2, false, p10, 173, 9, 1, p10, 1, "main10"},
  };
  // The row index goes into the failure messages, since rows have no names.
  for (size_t k = 0; k < table.size(); ++k) {
    const Case& c = table[k];
    // Must come before the setting below, which it would otherwise wipe.
    recording::Reset();
    recording::Settings().openclAvailable = c.opencl;
    StitchParam p;
    p.input.type = c.sourceType;
    p.input.lensCount = 6;
    p.preference.encodeUseHardware = c.encodeHw;
    p.preference.decodeUseHardware = c.decodeHw;
    p.preference.blenderType = c.preference;
    p.blend.blendAlgorithm = c.blendAlgorithm;
    p.output.codec = c.codec;
    // Image rows get a plain SourceFileGroup, which carries no pixel format, and expect 0 as the
    // output format.
    if (c.pixelFormat >= 0) {
      p.input.fileGroups.push_back(Video(c.pixelFormat));
    } else {
      p.input.fileGroups.push_back(std::make_shared<SourceFileGroup>());
    }
    p.makeupStrategy(static_cast<InputParam::StitchStrategyType>(c.strategyType));
    auto s = Strategy(p);
    ASSERT_NE(s, nullptr);
    // The two casts tell the classes apart; for strategy type 2 both have to fail.
    const bool window = dynamic_cast<PreviewWindowStitchStrategy*>(s.get()) != nullptr;
    const bool cmd = dynamic_cast<PreviewCmdStitchStrategy*>(s.get()) != nullptr;
    EXPECT_EQ(window, c.strategyType == 0) << k;
    EXPECT_EQ(cmd, c.strategyType == 1) << k;
    EXPECT_EQ(s->blenderKind, c.blenderKind) << k;
    EXPECT_EQ(s->bitType, c.bitType) << k;
    EXPECT_EQ(s->outPixelFormat, c.outPixelFormat) << k;
    EXPECT_EQ(s->pixelLayout, c.pixelLayout) << k;
    // No row adds a raw group, so both raw fields keep these values throughout. A raw group
    // without usable tags would give a rawType of 1.
    EXPECT_EQ(s->rawBitType, 1) << k;
    EXPECT_EQ(s->rawType, 0) << k;
    // The strategy points back at this very job object, not at a copy.
    EXPECT_EQ(s->param, &p) << k;
    EXPECT_EQ(p.preference.profile, c.profile) << k;
  }
}

TEST_F(Strategies, OpenclIsAskedAfreshAndTheOldStrategyReplaced) {
  StitchParam p;
  p.input.type = 0;
  p.preference.blenderType = 5;
  p.makeupStrategy(InputParam::PreviewWindow);
  // One call asks twice. The count of 4 after the second call shows that no answer is kept from
  // the first.
  EXPECT_EQ(recording::OpenclQueries(), 2);
  // A weak pointer, so the test itself does not keep the first strategy alive and expired() can
  // show that it was released.
  std::weak_ptr<StitchStrategy> first = p.strategy;
  recording::Settings().openclAvailable = true;
  p.makeupStrategy(InputParam::PreviewWindow);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(recording::OpenclQueries(), 4);
  // The same job without OpenCL gives kind 0, as the image rows of ResolveTable show, so the new
  // answer was used.
  EXPECT_EQ(Strategy(p)->blenderKind, 2);
}

// Media made by the test, cross-read with ffprobe.
class Detection : public testing::Test {
 protected:
  // Encoding is slow, so the clips are made once for the suite. The chain stops at the first
  // failed encode, and the static flag then fails each test in SetUp.
  static void SetUpTestSuite() {
    dir = new vlm_test::TempDir("h31_detect");
    const std::string& d = dir->path();
    auto encode = [&](const std::string& name, const std::string& size, const char* duration,
                      std::vector<std::string> codec) {
      // -nostdin keeps ffmpeg from reading the test's own input, and -y lets it overwrite without
      // asking.
      std::vector<std::string> args = {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=" + size + ":rate=25", "-t", duration};
      // Codec options have to stand after the input and before the output path, because ffmpeg
      // applies options to the next file named.
      args.insert(args.end(), codec.begin(), codec.end());
      args.push_back(d + "/" + name);
      return Tool("/usr/bin/ffmpeg", args);
    };
    ok = encode("x264.mp4", "320x240", "2", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}) == 0 &&
         encode("x265.mp4", "256x192", "1.5",
                {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-profile:v", "main10",
                 "-x265-params", "log-level=error"}) == 0 &&
         encode("short.mp4", "160x120", "0.8", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}) == 0;
  }
  static void TearDownTestSuite() { delete dir; }

  void SetUp() override {
    ASSERT_TRUE(ok);
    recording::Reset();
  }

  // Returns the value of the first line that starts with the key, or empty text when there is
  // none.
  static std::string Probe(const std::string& file, const std::string& key) {
    std::string out;
    Tool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_streams",
                              "-show_format", file}, &out);
    // The leading newline ties the match to the start of a line, so width does not match inside
    // coded_width.
    for (const std::string& k : {"\n" + key + "="}) {
      const size_t at = out.find(k);
      if (at == std::string::npos) return "";
      const size_t start = at + k.size();
      return out.substr(start, out.find('\n', start) - start);
    }
    return "";
  }

  // Each file becomes a group of its own, and the lens count follows the number of files. Names
  // are not checked, so a test can ask for a file that does not exist.
  static StitchParam VideoJob(const std::vector<std::string>& files) {
    StitchParam p;
    p.input.type = 1;
    p.input.lensCount = static_cast<int>(files.size());
    for (const std::string& f : files) {
      auto g = std::make_shared<VideoFileGroup>();
      g->files = {dir->File(f)};
      p.input.fileGroups.push_back(g);
    }
    return p;
  }

  // Shared by the whole suite, so files that one test writes are still there for the next.
  static vlm_test::TempDir* dir;
  static bool ok;
};
vlm_test::TempDir* Detection::dir = nullptr;
bool Detection::ok = false;

TEST_F(Detection, VideoGroupsTakeSizeFormatRateAndDuration) {
  StitchParam p = VideoJob({"x264.mp4", "x265.mp4"});
  // Far past the end of both clips, so the clamp has to act.
  p.blend.captureTime = 100000;
  p.blend.captureTimeIndex = 1;
  ASSERT_EQ(p.detectSourceInfo(), 0);
  const std::vector<std::pair<std::string, int>> expectFormats = {
      {"x264.mp4", AV_PIX_FMT_YUV420P}, {"x265.mp4", AV_PIX_FMT_YUV420P10LE}};
  for (size_t i = 0; i < 2; ++i) {
    auto g = std::static_pointer_cast<VideoFileGroup>(p.input.fileGroups[i]);
    const std::string file = dir->File(expectFormats[i].first);
    EXPECT_EQ(std::to_string(g->width), Probe(file, "width"));
    EXPECT_EQ(std::to_string(g->height), Probe(file, "height"));
    EXPECT_EQ(g->pixelFormat, expectFormats[i].second);
    EXPECT_EQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(g->pixelFormat)),
              Probe(file, "pix_fmt"));
    // Compared as text, so numerator and denominator must each match ffprobe's, not just their
    // quotient.
    EXPECT_EQ(std::to_string(g->avgFrameRate.num) + "/" + std::to_string(g->avgFrameRate.den),
              Probe(file, "avg_frame_rate"));
    EXPECT_EQ(std::to_string(g->rFrameRate.num) + "/" + std::to_string(g->rFrameRate.den),
              Probe(file, "r_frame_rate"));
    // std::stod throws on empty text, so ffprobe has to report a duration here.
    EXPECT_NEAR(g->duration, std::stod(Probe(file, "duration")), 0.05);
    EXPECT_EQ(g->trimEnd, g->duration);
    EXPECT_EQ(g->trimStart, 0);
  }
  // The capture time is clamped against the group it indexes (1.5 s): 500 ms before its end.
  const auto indexed = std::static_pointer_cast<VideoFileGroup>(p.input.fileGroups[1]);
  // 1500 ms less 500 gives 1000. Clamping against the first group, which lasts 2 s, would give
  // 1500.
  EXPECT_EQ(p.blend.captureTime, std::llround(indexed->duration * 1000) - 500);
  // The job set no rate, so the clips' 25/1 is taken over; the next test shows that a rate already
  // set is kept.
  EXPECT_EQ(p.output.fpsNum, 25);
  EXPECT_EQ(p.output.fpsDen, 1);

  // 2 is the default strategy, as in ResolveTable.
  p.makeupStrategy(InputParam::StitchStrategyType(2));
  EXPECT_EQ(Strategy(p)->bitType, 0);  // the first group decides: 8 bits
}

TEST_F(Detection, TenBitClipDrivesTheStrategy) {
  StitchParam p = VideoJob({"x265.mp4"});
  p.preference.encodeUseHardware = true;
  p.output.codec = 173;
  // Differs from the clip's 25, so an overwrite by detection would show.
  p.output.fpsNum = 30;
  p.output.fpsDen = 1;
  ASSERT_EQ(p.detectSourceInfo(), 0);
  EXPECT_EQ(p.output.fpsNum, 30);
  EXPECT_EQ(p.output.fpsDen, 1);
  p.makeupStrategy(InputParam::StitchStrategyType(2));
  // The same outcome as the hand-filled 10-bit hardware row of ResolveTable, this time with the
  // pixel format coming from detection.
  EXPECT_EQ(Strategy(p)->bitType, 2);
  EXPECT_EQ(Strategy(p)->outPixelFormat, AV_PIX_FMT_P010LE);
  EXPECT_EQ(p.preference.profile, "main10");
}

TEST_F(Detection, ShortClipClampsCaptureTimeAndTrims) {
  StitchParam p = VideoJob({"short.mp4"});
  auto g = std::static_pointer_cast<VideoFileGroup>(p.input.fileGroups[0]);
  // The start lies past the end of the 0.8 s clip and is pulled back to its duration, while an end
  // of 0 is set to the duration.
  g->trimStart = 5;
  g->trimEnd = 0;
  ASSERT_EQ(p.detectSourceInfo(), 0);
  // 800 ms less 500 gives 300, although the job sets no capture time.
  EXPECT_EQ(p.blend.captureTime, 300);
  EXPECT_NEAR(g->duration, 0.8, 0.001);
  EXPECT_EQ(g->trimStart, g->duration);
  EXPECT_EQ(g->trimEnd, g->duration);
}

TEST_F(Detection, UnusableVideosAnswer1003) {
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // detection opens the file.
  std::ofstream(dir->File("text.mp4")) << "not a video";
  for (const char* name : {"missing.mp4", "text.mp4"}) {
    StitchParam p = VideoJob({name});
    EXPECT_EQ(p.detectSourceInfo(), 1003) << name;
  }
  StitchParam empty = VideoJob({"x264.mp4"});
  // The clip itself is usable, so the missing file entry alone causes the 1003.
  empty.input.fileGroups[0]->files.clear();
  EXPECT_EQ(empty.detectSourceInfo(), 1003);
  StitchParam none;
  none.input.type = 1;
  // Without groups there is nothing to open, and that counts as success.
  EXPECT_EQ(none.detectSourceInfo(), 0);
}

TEST_F(Detection, ImageGroupsTable) {
  const std::string& d = dir->path();
  // cv::Mat takes rows first, so 30 x 40 here is expected as width 40 and height 30.
  cv::imwrite(d + "/a.jpg", cv::Mat(30, 40, CV_8UC3, cv::Scalar(10, 20, 30)));
  cv::imwrite(d + "/b.png", cv::Mat(24, 32, CV_8UC3, cv::Scalar(1, 2, 3)));
  // JPEG bytes under an upper-case DNG name: the image reader, not the DNG reader, takes it.
  cv::imwrite(d + "/c.jpg", cv::Mat(12, 16, CV_8UC3, cv::Scalar::all(9)));
  std::filesystem::copy_file(d + "/c.jpg", d + "/upper.DNG",
                             std::filesystem::copy_options::overwrite_existing);
  // The same JPEG bytes under a lower-case name go to the DNG reader, which rejects them.
  std::filesystem::copy_file(d + "/c.jpg", d + "/fake.dng",
                             std::filesystem::copy_options::overwrite_existing);
  stitch_test::WriteRawDng(d + "/raw.dng", cv::Mat(20, 26, CV_16UC1, cv::Scalar(500)));
  std::ofstream(d + "/notes.txt") << "text";

  struct Case {
    // 1 selects the raw groups, while 0 and 2 select the JPEG groups. The two rows with b.png and
    // raw.dng differ in this value alone, and the size shows which file was read.
    int enableStitching;
    std::vector<std::string> jpeg, raw;
    // Adds a group without files to the JPEG list, which fails with a different record than a list
    // without groups.
    bool emptyGroup;
    int result;
    int width, height;
    // Text that a failing row must leave on standard error; null marks a row that succeeds.
    const char* line;
  };
  const std::vector<Case> table = {
      {0, {"a.jpg", "b.png"}, {}, false, 0, 40, 30, nullptr},
      {2, {"b.png"}, {"raw.dng"}, false, 0, 32, 24, nullptr},
      {1, {"b.png"}, {"raw.dng"}, false, 0, 26, 20, nullptr},
      {1, {}, {"upper.DNG"}, false, 0, 16, 12, nullptr},
      {1, {}, {"fake.dng"}, false, 1003, 0, 0, "Failed to load dng image"},
      {0, {"a.jpg", "notes.txt"}, {}, false, 1003, 0, 0, "file is not image"},
      {0, {"missing.jpg"}, {}, false, 1003, 0, 0, "failed to init stitcher: load image error"},
      {0, {}, {}, true, 1003, 0, 0, "failed to init stitcher: load image error"},
      {0, {}, {"raw.dng"}, false, 1003, 0, 0, "NO JPEG file groups"},
      {1, {"a.jpg"}, {}, false, 1003, 0, 0, "NO JPEG file groups"},
  };
  for (size_t k = 0; k < table.size(); ++k) {
    const Case& c = table[k];
    StitchParam p;
    p.input.type = 5;
    p.input.enableStitching = c.enableStitching;
    auto group = [&](const std::vector<std::string>& files, auto& list) {
      // An empty file list adds no group at all, except for the JPEG list when the row asks for an
      // empty one.
      if (files.empty() && !(c.emptyGroup && &list == &p.input.fileGroups)) return;
      auto g = std::make_shared<SourceFileGroup>();
      for (const std::string& f : files) g->files.push_back(d + "/" + f);
      list.push_back(g);
    };
    group(c.jpeg, p.input.fileGroups);
    group(c.raw, p.input.rawFileGroups);
    testing::internal::CaptureStderr();
    const int result = p.detectSourceInfo();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << k;
    if (c.line) {
      EXPECT_NE(err.find(c.line), std::string::npos) << k << err;
      // A failing row may have no group in the chosen list, so the size checks below must not
      // index it.
      continue;
    }
    // Clearing bit 1 leaves 0 for both 0 and 2, and 1 for 1.
    const auto& chosen = (c.enableStitching & ~2) ? p.input.rawFileGroups : p.input.fileGroups;
    EXPECT_EQ(chosen[0]->width, c.width) << k;
    EXPECT_EQ(chosen[0]->height, c.height) << k;
  }
}

// DNGs whose colour-filter tags the test writes, cross-read with exiftool.
TEST_F(Detection, BayerLayoutFromRawExif) {
  const std::vector<std::pair<std::vector<uint8_t>, int>> table = {
      {{1, 2, 0, 1}, 3}, {{0, 1, 1, 2}, 1}, {{2, 1, 1, 0}, 2}, {{1, 0, 2, 1}, 0}};
  for (const auto& [pattern, type] : table) {
    // The layout number is in the name, so each pattern gets its own file.
    const std::string path = dir->File("cfa" + std::to_string(type) + ".dng");
    stitch_test::WriteRawDng(path, cv::Mat(8, 8, CV_16UC1, cv::Scalar(100)),
                             {pattern[0], pattern[1], pattern[2], pattern[3]});
    std::string out;
    // Three -s options print bare values and -n keeps them numeric, so the output is one line for
    // the plane colours and one for the pattern.
    ASSERT_EQ(Tool("/usr/bin/exiftool", {"-s", "-s", "-s", "-n", "-CFAPlaneColor", "-CFAPattern2",
                                         path},
                   &out),
              0);
    // For the first row this builds 0 1 2 and then 1 2 0 1, the same texts that
    // BayerLayoutFromCfaTexts maps to 3.
    std::string expected = "0 1 2\n";
    for (size_t i = 0; i < pattern.size(); ++i) {
      expected += std::to_string(pattern[i]) + (i + 1 < pattern.size() ? " " : "\n");
    }
    EXPECT_EQ(out, expected);

    StitchParam p;
    p.input.type = 5;
    auto g = std::make_shared<SourceFileGroup>();
    g->files = {path};
    p.input.rawFileGroups.push_back(g);
    // detectSourceInfo is not called: building the strategy is enough to read the tags from the
    // raw group's file.
    p.makeupStrategy(InputParam::PreviewWindow);
    EXPECT_EQ(Strategy(p)->rawType, type) << out;
  }
  // No tags, and a raw group without files: no tokens, RGGB.
  for (bool withFile : {true, false}) {
    StitchParam p;
    auto g = std::make_shared<SourceFileGroup>();
    if (withFile) g->files = {dir->File("raw.dng")};
    p.input.rawFileGroups.push_back(g);
    p.makeupStrategy(InputParam::PreviewWindow);
    EXPECT_EQ(Strategy(p)->rawType, 1);
  }
}

}  // namespace
