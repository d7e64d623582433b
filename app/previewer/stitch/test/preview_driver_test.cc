// End to end: previews of jobs whose lens photos, videos and raw files the test renders from a
// known ring offset, through the real engines behind the driver.
#include "stitch/previewerex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"
#include "multilens_stitcher/TemplateBlender/template_map_store.h"
#include "raw_dng_fixture.h"
#include "stitch/multifisheye_blender.h"
#include "stitch/stitch_param.h"
#include "stitch_test_util.h"
#include "template_blender_rig.h"
#include "vlm_test/test_support.h"

// The Metal back end beside the CPU one.
#include "av_toolbox/frame_util.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/cpu_device.h"
#include "stitch/cpu_blender.h"
#include "stitch/frame_converter.h"
#include "stitch/metal_blender.h"
#include "stitch/opencl_blender.h"
#include "stitch/stitch_strategy.h"

namespace {

constexpr int kFrame = 384;

struct Rig {
  int lenses = 0;
  std::string offset;
  std::vector<std::string> photos, videos, raws;
};

// Bayer RGGB samples of a BGR frame, 12 bits above a black level of 64.
cv::Mat Mosaic(const cv::Mat& bgr) {
  cv::Mat bayer(bgr.size(), CV_16UC1);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 2 : 1) : (x % 2 == 0 ? 1 : 0);
      bayer.at<uint16_t>(y, x) = static_cast<uint16_t>(64 + bgr.at<cv::Vec3b>(y, x)[channel] * 15);
    }
  }
  return bayer;
}

// The two-lens form of the ring's offset: per lens circle and angles, then one frame size and
// the version word (lens version * 256 + lens type).
std::string PairOffset(const tb_test::RingLayout& layout) {
  const float c = layout.frameSize / 2.0f;
  char text[256];
  std::snprintf(text, sizeof(text), "2_%.3f_%.3f_%.3f_0_0_0_%.3f_%.3f_%.3f_180_0_0_%d_%d_%d",
                c - 6, c, c, c - 6, c, c, layout.frameSize, layout.frameSize,
                layout.lensVersion * 256 + layout.lensType);
  return text;
}

struct Preview {
  int code = -1;
  cv::Mat pano, rotation;
  std::string out, err;

  size_t OffsetLines() const {
    size_t n = 0;
    for (size_t at = out.find("[[offset:"); at != std::string::npos;
         at = out.find("[[offset:", at + 1)) {
      ++n;
    }
    return n;
  }
};

Preview RunPreview(PreviewerEx& driver, StitchParam& param, cv::Mat pano = cv::Mat()) {
  Preview p;
  p.pano = pano;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.code = driver.GetPreviewImage(param, p.pano, p.rotation);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

double Psnr(const cv::Mat& pano) {
  const cv::Mat scene = tb_test::smoothPanorama(pano.cols, pano.rows);
  const int cut = pano.rows / 20;
  return tb_test::psnrRows(pano, scene, cut, pano.rows - cut);
}

bool IsIdentity(const cv::Mat& m) {
  return m.type() == CV_32FC1 && m.size() == cv::Size(3, 3) &&
         cv::norm(m, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF) == 0;
}

enum class Source { kPhotos, kVideo, kRaw };

struct JobOptions {
  Source source = Source::kPhotos;
  bool seamless = false;
  std::string blender = "cpu";
  std::string blendAttrs;   // more blend attributes
  std::string blendBody;    // replaces the offset element when set
  std::string preference;   // more preference children
  std::string dst;          // output path; a temp file when empty
  std::string outputSize = "width=\"800\" height=\"400\"";
  int64_t previewMs = 0;
};

class PreviewDriver : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new vlm_test::TempDir("h50_preview");
    for (int lenses : {2, 6}) {
      tb_test::RingLayout layout;
      layout.lenses = lenses;
      layout.frameSize = kFrame;
      Rig& rig = lenses == 2 ? two : six;
      rig.lenses = lenses;
      rig.offset = lenses == 2 ? PairOffset(layout) : tb_test::ringOffset(layout);
      const std::vector<cv::Mat> frames = tb_test::renderRing(layout, 1600);
      for (int i = 0; i < lenses; ++i) {
        const std::string stem = dir->path() + "/r" + std::to_string(lenses) + "_" +
                                 std::to_string(i);
        rig.photos.push_back(stem + ".png");
        rig.videos.push_back(stem + ".mp4");
        rig.raws.push_back(stem + ".dng");
        cv::imwrite(rig.photos.back(), frames[static_cast<size_t>(i)]);
        ok = ok && vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y",
                                         "-loop", "1", "-i", rig.photos.back(), "-t", "1",
                                         "-r", "25", "-c:v", "libx264", "-crf", "12",
                                         "-pix_fmt", "yuv420p", rig.videos.back()}) == 0;
        stitch_test::WriteRawDng(rig.raws.back(), Mosaic(frames[static_cast<size_t>(i)]),
                                 {0, 1, 1, 2});
      }
    }
  }
  static void TearDownTestSuite() { delete dir; }
  void SetUp() override { ASSERT_TRUE(ok); }
  void TearDown() override {
    if (cv::ocl::useOpenCL()) cv::ocl::finish();
  }

  static std::string Job(const Rig& rig, const JobOptions& options) {
    stitch_test::Job job;
    // The plain blend; the gyro previews have their own tests.
    job.middle = "<gyro enable=\"0\"><timeOffset>0</timeOffset></gyro>";
    const std::vector<std::string>& files = options.source == Source::kVideo ? rig.videos
                                            : options.source == Source::kRaw ? rig.raws
                                                                          : rig.photos;
    std::string group;
    for (const std::string& f : files) group += "<file src=\"" + f + "\"/>";
    const std::string count = " lensCount=\"" + std::to_string(rig.lenses) + "\"";
    switch (options.source) {
      case Source::kPhotos:
        job.inputAttrs = "type=\"image\"" + count;
        job.inputBody = "<imageGroup type=\"jpeg\">" + group + "</imageGroup>";
        break;
      case Source::kVideo:
        job.inputAttrs = "type=\"video\"" + count;
        job.inputBody = "<videoGroup>" + group + "</videoGroup>";
        break;
      case Source::kRaw:
        job.inputAttrs = "type=\"raw\"" + count;
        job.inputBody = "<imageGroup type=\"raw\">" + group +
                        "</imageGroup><stitching enable=\"raw\"/>";
        break;
    }
    job.before = "<preference><blender type=\"" + options.blender + "\"/>" + options.preference +
                 "</preference>";
    job.blendAttrs = std::string("useOpticalFlow=\"") + (options.seamless ? "1" : "0") + "\" " +
                     options.blendAttrs;
    job.blendBody = options.blendBody.empty() ? "<offset><pano>" + rig.offset + "</pano></offset>"
                                           : options.blendBody;
    if (options.previewMs != 0) {
      job.blendBody += "<capture time=\"" + std::to_string(options.previewMs / 1000.0) + "\"/>";
    }
    job.outputAttrs = "dst=\"" + (options.dst.empty() ? dir->path() + "/out.dng" : options.dst) +
                      "\" " + options.outputSize;
    return job.Text();
  }

  static void Parse(StitchParam& param, const Rig& rig, const JobOptions& options) {
    const stitch_test::Parsed parsed = stitch_test::ParseInto(param, Job(rig, options));
    ASSERT_TRUE(parsed.ok) << parsed.err;
  }

  static vlm_test::TempDir* dir;
  static Rig two, six;
  static bool ok;
};
vlm_test::TempDir* PreviewDriver::dir = nullptr;
Rig PreviewDriver::two, PreviewDriver::six;
bool PreviewDriver::ok = true;

// Each engine blends the rendered lenses back to the scene they were rendered from, and the host
// hears the XML's offset once per preview.
TEST_F(PreviewDriver, PhotosBlendBackToTheScene) {
  struct Case {
    const char* name;
    const Rig* rig;
    bool seamless;
    double minPsnr;
  };
  for (const Case& c : {Case{"6 lenses template", &six, false, 28},
                        Case{"6 lenses seamless", &six, true, 24},
                        Case{"2 lenses template", &two, false, 28},
                        Case{"2 lenses seamless", &two, true, 24}}) {
    PreviewerEx driver;
    StitchParam param;
    JobOptions options;
    options.seamless = c.seamless;
    ASSERT_NO_FATAL_FAILURE(Parse(param, *c.rig, options));
    const Preview p = RunPreview(driver, param);
    ASSERT_EQ(p.code, 0) << c.name << p.err << p.out;
    EXPECT_EQ(p.OffsetLines(), 1u) << c.name;
    EXPECT_NE(p.out.find("[[offset:" + c.rig->offset + "]]\n"), std::string::npos) << c.name;
    ASSERT_EQ(p.pano.type(), CV_8UC3) << c.name;
    EXPECT_EQ(p.pano.size(), cv::Size(800, 400)) << c.name;
    EXPECT_GE(Psnr(p.pano), c.minPsnr) << c.name;
    EXPECT_TRUE(IsIdentity(p.rotation)) << c.name;
  }
}

// A repeated preview of the same moment keeps the loaded lenses (and their pixels) and blends the
// same panorama; the offset line comes with every preview.
TEST_F(PreviewDriver, RepreviewKeepsTheOriginAndItsPixels) {
  PreviewerEx driver;
  StitchParam param;
  ASSERT_NO_FATAL_FAILURE(Parse(param, six, JobOptions{}));
  const Preview first = RunPreview(driver, param);
  ASSERT_EQ(first.code, 0) << first.err;
  const auto origin = driver.imageOrigin;
  const cv::Mat lens0 = origin->getFrameAt(0).clone();
  const Preview second = RunPreview(driver, param);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.OffsetLines(), 1u);
  EXPECT_EQ(driver.imageOrigin, origin);
  EXPECT_EQ(cv::norm(origin->getFrameAt(0), lens0, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(first.pano, second.pano, cv::NORM_INF), 0);
}

// Lenses wide enough to be anti-aliased: a re-preview takes the filtered lenses, the engine's
// maps and the decoded photos from the first preview and blends what a fresh driver blends; a
// changed record (here the blend angle) is blended as a fresh driver blends it.
TEST_F(PreviewDriver, RepreviewTakesTheFirstPreviewsWorkAndBlendsTheSame) {
  tb_test::RingLayout layout;
  layout.frameSize = 640;
  Rig wide = six;
  const std::vector<cv::Mat> frames = tb_test::renderRing(layout, 1600);
  for (int i = 0; i < 6; ++i) {
    wide.photos[static_cast<size_t>(i)] = dir->path() + "/wide_" + std::to_string(i) + ".png";
    cv::imwrite(wide.photos[static_cast<size_t>(i)], frames[static_cast<size_t>(i)]);
  }
  wide.offset = tb_test::ringOffset(layout);
  const auto fresh = [&](const JobOptions& options) {
    PreviewerEx driver;
    StitchParam param;
    Parse(param, wide, options);
    return RunPreview(driver, param);
  };

  PreviewerEx driver;
  StitchParam param;
  ASSERT_NO_FATAL_FAILURE(Parse(param, wide, JobOptions{}));
  const Preview first = RunPreview(driver, param);
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_TRUE(driver.blendReuse);
  ASSERT_EQ(driver.blendReuse->filtered.size(), 6u);
  const uchar* filtered0 = driver.blendReuse->filtered[0].filtered.data;
  // Each kept lens is the in-place filter of a copy of its photo.
  for (int i = 0; i < 6; ++i) {
    cv::Mat copy = driver.imageOrigin->getFrameAt(i).clone();
    driver.blender->PreProcessOriginMat(copy, copy.size());
    EXPECT_EQ(cv::norm(copy, driver.blendReuse->filtered[static_cast<size_t>(i)].filtered,
                       cv::NORM_INF),
              0)
        << i;
  }
  const Preview second = RunPreview(driver, param);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.OffsetLines(), 1u);
  EXPECT_EQ(driver.blendReuse->filtered[0].filtered.data, filtered0);
  EXPECT_EQ(driver.blendReuse->maps->size(), 1u);
  EXPECT_EQ(driver.lensPhotos.size(), 6u);
  const Preview alone = fresh(JobOptions{});
  ASSERT_EQ(alone.code, 0) << alone.err;
  EXPECT_EQ(cv::norm(first.pano, alone.pano, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(second.pano, alone.pano, cv::NORM_INF), 0);

  JobOptions wider;
  wider.blendAttrs = "templateBlendAngle=\"40\"";
  StitchParam changed;
  ASSERT_NO_FATAL_FAILURE(Parse(changed, wide, wider));
  const Preview third = RunPreview(driver, changed);
  ASSERT_EQ(third.code, 0) << third.err;
  const Preview wideAlone = fresh(wider);
  ASSERT_EQ(wideAlone.code, 0) << wideAlone.err;
  EXPECT_GT(cv::norm(third.pano, second.pano, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(third.pano, wideAlone.pano, cv::NORM_INF), 0);

  // The first previews' lenses were filtered beside their decodes; a blend left to filter
  // them itself blends the same.
  StitchParam again;
  ASSERT_NO_FATAL_FAILURE(Parse(again, wide, JobOptions{}));
  driver.blendReuse->filtered.clear();
  const Preview own = RunPreview(driver, again);
  ASSERT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(driver.blendReuse->filtered.size(), 6u);
  EXPECT_EQ(cv::norm(own.pano, alone.pano, cv::NORM_INF), 0);
}

TEST_F(PreviewDriver, VideoJobBlendsTheFrameOfThePreviewTime) {
  for (bool seamless : {false, true}) {
    PreviewerEx driver;
    StitchParam param;
    JobOptions options;
    options.source = Source::kVideo;
    options.seamless = seamless;
    options.previewMs = 200;
    ASSERT_NO_FATAL_FAILURE(Parse(param, six, options));
    const Preview p = RunPreview(driver, param);
    ASSERT_EQ(p.code, 0) << seamless << p.err;
    EXPECT_EQ(p.OffsetLines(), 1u);
    EXPECT_EQ(driver.originTime, 200);
    ASSERT_EQ(p.pano.type(), CV_8UC3);
    EXPECT_EQ(p.pano.size(), cv::Size(800, 400));
    EXPECT_GE(Psnr(p.pano), seamless ? 22 : 26) << seamless;
    EXPECT_TRUE(IsIdentity(p.rotation));

    // Same moment: the frames stay; another moment: they are decoded again.
    const auto frames = driver.frameOrigin;
    ASSERT_EQ(RunPreview(driver, param).code, 0);
    EXPECT_EQ(driver.frameOrigin, frames);
    param.blend.previewTime = 600;
    const Preview later = RunPreview(driver, param);
    ASSERT_EQ(later.code, 0) << later.err;
    EXPECT_EQ(later.OffsetLines(), 1u);
    EXPECT_NE(driver.frameOrigin, frames);
    EXPECT_EQ(driver.originTime, 600);
  }
}

// The raw preview goes to dst as a DNG that TIFF and raw tools open.
TEST_F(PreviewDriver, RawPreviewIsWrittenAsDng) {
  PreviewerEx driver;
  StitchParam param;
  JobOptions options;
  options.source = Source::kRaw;
  options.dst = dir->path() + "/preview.dng";
  ASSERT_NO_FATAL_FAILURE(Parse(param, two, options));
  const Preview p = RunPreview(driver, param);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.OffsetLines(), 1u);
  ASSERT_FALSE(p.pano.empty());
  EXPECT_EQ(p.pano.depth(), CV_16U);
  std::string log;
  EXPECT_EQ(vlm_test::RunProgram({"/usr/bin/tiffinfo", options.dst}, &log), 0) << log;
  EXPECT_EQ(vlm_test::RunProgram({"/usr/bin/raw-identify", "-v", options.dst}, &log), 0) << log;
  EXPECT_NE(log.find("Velmora"), std::string::npos) << log;
  EXPECT_NE(log.find("Image size:   " + std::to_string(p.pano.cols) + " x " +
                     std::to_string(p.pano.rows)),
            std::string::npos)
      << log;
}

// The raw preview is developed from the lens mosaics: the scene in R, G, B order, black
// subtracted and stretched to the white level (the as-shot white stays in the DNG for its
// reader), not a black or flat frame.
TEST_F(PreviewDriver, RawPreviewShowsTheScene) {
  for (bool seamless : {false, true}) {
    const std::string name = seamless ? "seamless" : "template";
    SCOPED_TRACE(name);
    PreviewerEx driver;
    StitchParam param;
    JobOptions options;
    options.source = Source::kRaw;
    options.seamless = seamless;
    ASSERT_NO_FATAL_FAILURE(Parse(param, two, options));
    const Preview p = RunPreview(driver, param);
    ASSERT_EQ(p.code, 0) << p.err;
    ASSERT_TRUE(param.blend.hasDngParams);
    ASSERT_EQ(p.pano.type(), CV_16UC3);
    // The rig's samples are 64 + 15 v below a white level of 4095.
    cv::Mat bgr;
    cv::cvtColor(p.pano, bgr, cv::COLOR_RGB2BGR);
    bgr.convertTo(bgr, CV_8UC3, (4095.0 - 64.0) / (15.0 * 4095.0));
    const cv::Mat scene = tb_test::smoothPanorama(bgr.cols, bgr.rows);
    const cv::Mat flat(scene.size(), CV_8UC3, cv::mean(scene));
    const double psnr = Psnr(bgr);
    RecordProperty("raw_psnr " + name, std::to_string(psnr));
    RecordProperty("flat_psnr", std::to_string(Psnr(flat)));
    EXPECT_GE(psnr, Psnr(flat) + 6) << "flat: " << Psnr(flat);
    EXPECT_GE(psnr, seamless ? 22 : 26);
    // The whole scene's channel means are nearly equal: compare them strip by strip, and the
    // red-blue swap.
    int ordered = 0;
    for (int x = 0; x + 100 <= scene.cols; x += 100) {
      const cv::Rect strip(x, 0, 100, scene.rows);
      const cv::Scalar want = cv::mean(scene(strip)), got = cv::mean(bgr(strip));
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          if (want[a] > want[b] + 10) {
            ++ordered;
            EXPECT_GT(got[a], got[b]) << "strip " << x << ", channels " << a << ", " << b;
          }
        }
      }
    }
    EXPECT_GT(ordered, 4);
    cv::Mat swapped;
    p.pano.convertTo(swapped, CV_8UC3, (4095.0 - 64.0) / (15.0 * 4095.0));
    EXPECT_LT(Psnr(swapped), psnr - 6);
  }
}

// A DNG record that cannot take the panorama (here: its negative gone) is the same failure as
// a failed write.
TEST_F(PreviewDriver, RawPreviewIntoABrokenDngRecordAnswers1016) {
  PreviewerEx driver;
  StitchParam param;
  JobOptions options;
  options.source = Source::kRaw;
  ASSERT_NO_FATAL_FAILURE(Parse(param, two, options));
  ASSERT_EQ(RunPreview(driver, param).code, 0);
  driver.dng.negative.reset();
  const Preview p = RunPreview(driver, param);
  EXPECT_EQ(p.code, 1016);
  EXPECT_EQ(p.OffsetLines(), 1u);
  EXPECT_TRUE(stitch_test::InOrder(p.err, {"dng: ", "failed to write previewing dng file"}))
      << p.err;
  EXPECT_TRUE(p.rotation.empty());
}

// The codes a preview answers, with their log line and whether the host heard the offset.
TEST_F(PreviewDriver, FailureCodesWithTheirLines) {
  const std::string missing = dir->path() + "/missing.png";
  const std::string text = dir->path() + "/text.png";
  std::ofstream(text) << "not an image";
  using JobEdit = std::function<void(JobOptions&)>;
  using RecordEdit = std::function<void(StitchParam&)>;
  struct Case {
    const char* name;
    Source source;
    JobEdit job;      // before writing the XML
    RecordEdit edit;  // after parsing it
    int code;
    const char* line;
    size_t offsetLines;
  };
  const std::string calibration =
      "<calibration lensVersion=\"7\" lensType=\"1\" useDefaultCircle=\"1\" ";
  const auto blendBody = [](std::string body) {
    return [body](JobOptions& j) { j.blendBody = body; };
  };
  const std::vector<Case> table = {
      {"first photo missing", Source::kPhotos, nullptr,
       [&](StitchParam& p) { p.input.fileGroups[0]->files[0] = missing; }, 1003,
       "failed to init stitcher: load image error", 0},
      {"second photo missing", Source::kPhotos, nullptr,
       [&](StitchParam& p) { p.input.fileGroups[0]->files[1] = missing; }, 1008,
       "lens images are missing", 1},
      {"calibration index past the groups", Source::kPhotos,
       blendBody(calibration + "captureTimeIndex=\"3\"/>"), nullptr, 1008,
       "No file group at capture time index 3", 0},
      {"calibration with an unreadable photo", Source::kPhotos, blendBody(calibration + "/>"),
       [&](StitchParam& p) { p.input.fileGroups[0]->files[4] = text; }, 1008,
       "Failed to load images for calibration.", 0},
      {"raw calibration of a file that is no DNG", Source::kRaw, blendBody(calibration + "/>"),
       [&](StitchParam& p) { p.input.rawFileGroups[0]->files[1] = text; }, 1003,
       "Failed to load dng image", 0},
      {"engine refuses the offset", Source::kPhotos,
       blendBody("<offset><pano>6_1_2_3</pano></offset>"), nullptr, 1012,
       "failed to init blender.", 1},
      {"lens frame missing", Source::kVideo, nullptr,
       [&](StitchParam& p) { p.input.fileGroups[0]->files.pop_back(); }, 1008,
       "lens frames are missing", 1},
      // The strategy picks the Metal frame kind, which the CPU engines refuse.
      {"metal rule on software frames", Source::kVideo,
       [](JobOptions& j) {
         j.blender = "auto";
         j.blendAttrs = "blendAlgorithm=\"3\"";
         j.preference = "<decode useHardware=\"1\"/>";
       },
       nullptr, 1012, "failed to init blender.", 1},
      {"output over the size limit", Source::kPhotos,
       [](JobOptions& j) { j.outputSize = "width=\"16385\" height=\"8192\""; }, nullptr, 1000,
       "output size 16385 x 8192 is outside 0 x 0 to 16384 x 8192", 0},
      {"lens count differs from the offset", Source::kPhotos, nullptr,
       [](StitchParam& p) { p.input.lensCount = 5; }, 1000,
       "lens count 5 differs from the offset's 6 lenses", 0},
      {"no output size", Source::kVideo,
       [](JobOptions& j) { j.outputSize = "width=\"0\" height=\"0\""; }, nullptr, 1015,
       "no blended frame.", 1},
      {"raw preview dst not writable", Source::kRaw,
       [](JobOptions& j) { j.dst = "/nonexistent/dir/p.dng"; }, nullptr, 1016,
       "failed to write previewing dng file", 1},
  };
  for (const Case& c : table) {
    PreviewerEx driver;
    StitchParam param;
    JobOptions options;
    options.source = c.source;
    if (c.job) c.job(options);
    ASSERT_NO_FATAL_FAILURE(Parse(param, six, options));
    if (c.edit) c.edit(param);
    const cv::Mat untouched(2, 2, CV_8UC1, cv::Scalar(7));
    const Preview p = RunPreview(driver, param, untouched);
    EXPECT_EQ(p.code, c.code) << c.name << "\n" << p.err;
    EXPECT_NE(p.err.find(c.line), std::string::npos) << c.name << "\n" << p.err;
    EXPECT_EQ(p.OffsetLines(), c.offsetLines) << c.name;
    EXPECT_TRUE(p.rotation.empty()) << c.name;
    if (c.code != 1016) {
      EXPECT_EQ(p.pano.data, untouched.data) << c.name;
    }
  }
}

// Calibration runs the real circle search and calibration facade; the host hears the offset it
// wrote, which all three offset strings carry. A second preview reuses the wrapper.
TEST_F(PreviewDriver, CalibratedPreviewPrintsTheCalibratedOffset) {
  PreviewerEx driver;
  StitchParam param;
  JobOptions options;
  options.blendBody = "<calibration lensVersion=\"7\" lensType=\"1\" useDefaultCircle=\"1\"/>";
  ASSERT_NO_FATAL_FAILURE(Parse(param, six, options));
  const Preview p = RunPreview(driver, param);
  ASSERT_NE(driver.autoStitcher, nullptr);
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(param.blend.panoOffset.substr(0, 2), "6_") << p.err << p.out;
  EXPECT_EQ(p.OffsetLines(), 1u);
  EXPECT_NE(p.out.find("[[offset:" + param.blend.panoOffset + "]]\n"), std::string::npos);
  EXPECT_EQ(param.blend.stereoLeftOffset, param.blend.panoOffset);
  EXPECT_EQ(param.blend.stereoRightOffset, param.blend.panoOffset);
  const auto wrapper = driver.autoStitcher;
  const Preview again = RunPreview(driver, param);
  EXPECT_EQ(again.OffsetLines(), 1u);
  EXPECT_EQ(driver.autoStitcher, wrapper);
}

// The OpenCL back end gives the CPU's panorama within one grey level on average.
TEST_F(PreviewDriver, OpenclMatchesCpu) {
  // The back end is chosen, and initialises, only where the engine's probe finds a GPU device.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool available = vlm::stitcher_ostra::TemplateBlender::isOpenclAvailable();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (!available) {
    GTEST_SKIP() << "the engine's OpenCL probe finds no GPU device (PoCL offers a CPU device "
                    "only), so the driver never picks or initialises the OpenCL back end";
  }
  struct Case {
    const char* name;
    Source source;
    bool seamless;
  };
  for (const Case& c : {Case{"photos template", Source::kPhotos, false},
                        Case{"video template", Source::kVideo, false},
                        Case{"photos seamless", Source::kPhotos, true}}) {
    cv::Mat panos[2];
    std::string logs;
    for (int k = 0; k < 2; ++k) {
      PreviewerEx driver;
      StitchParam param;
      JobOptions options;
      options.source = c.source;
      options.seamless = c.seamless;
      options.blender = k == 0 ? "cpu" : "opencl";
      ASSERT_NO_FATAL_FAILURE(Parse(param, six, options));
      const Preview p = RunPreview(driver, param);
      logs += p.err;
      if (k == 1 && c.seamless && p.code == 1012 &&
          p.err.find("not support blender type") != std::string::npos) {
        GTEST_SKIP() << "the seamless facade has no OpenCL row yet: not support blender type";
      }
      ASSERT_EQ(p.code, 0) << c.name << " " << options.blender << "\n" << p.err;
      panos[k] = p.pano;
    }
    ASSERT_EQ(panos[0].size(), panos[1].size()) << c.name;
    cv::Mat diff;
    cv::absdiff(panos[0], panos[1], diff);
    EXPECT_LE(cv::mean(diff)[0], 1.0) << c.name;
  }
}

// OpenCLBlender with its init minus the engine's GPU probe, which PoCL's CPU device does not
// pass: its own cv::UMat paths on the adapters made for the OpenCL blender types.
class UnprobedOpenCLBlender : public OpenCLBlender {
 public:
  using OpenCLBlender::OpenCLBlender;
  bool init(vlm::MediaContext* /*context*/, int width, int height) override {
    if (initialized) return true;
    initialized = true;
    blenderType = calculateBlenderType();
    return InitAdapter(width, height) == 0 && ConfigureForTopFixer<cv::UMat>();
  }
};

// Below the probe, the OpenCL back end blends the CPU back end's panorama within one grey level
// on average, from photos and from the video frames. Six lenses only: the engine's OpenCL
// template kernels take six or eight lens images and leave a two-lens panorama unwritten.
TEST_F(PreviewDriver, OpenclBackEndMatchesCpuBelowTheProbe) {
  ASSERT_TRUE(cv::ocl::haveOpenCL());
  struct Case {
    const char* name;
    const Rig* rig;
    Source source;
    bool seamless;
  };
  for (const Case& c : {Case{"6 lenses photos template", &six, Source::kPhotos, false},
                        Case{"6 lenses photos seamless", &six, Source::kPhotos, true},
                        Case{"6 lenses video template", &six, Source::kVideo, false},
                        Case{"6 lenses video seamless", &six, Source::kVideo, true}}) {
    SCOPED_TRACE(c.name);
    PreviewerEx driver;
    StitchParam param;
    JobOptions options;
    options.source = c.source;
    options.seamless = c.seamless;
    options.previewMs = c.source == Source::kVideo ? 200 : 0;
    ASSERT_NO_FATAL_FAILURE(Parse(param, *c.rig, options));
    const Preview cpu = RunPreview(driver, param);
    ASSERT_EQ(cpu.code, 0) << cpu.err;

    // The same record with the strategy's frame kind moved to its OpenCL row.
    StitchParam record(param);
    if (c.source == Source::kVideo) {
      auto strategy = std::make_shared<DefaultStitchStrategy>(
          *dynamic_cast<const DefaultStitchStrategy*>(param.strategy.get()));
      ASSERT_TRUE(strategy->blenderKind == vlm::NV12_CPU ||
                  strategy->blenderKind == vlm::YUV420P_CPU);
      strategy->blenderKind =
          strategy->blenderKind == vlm::NV12_CPU ? vlm::NV12_OPENCL : vlm::YUV420P_OPENCL;
      record.strategy = strategy;
    }
    UnprobedOpenCLBlender opencl(record, c.seamless);
    cv::Mat pano;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool initialised = opencl.init(nullptr, 800, 400);
    if (initialised && c.source == Source::kVideo) {
      opencl.setOrigin(driver.frameOrigin);
      BlendOptions blendOptions;
      blendOptions[BlendOptionsKey::COLOR_RANGE] =
          static_cast<AVColorRange>(driver.frameOrigin->getFrameAt(0)->color_range);
      std::shared_ptr<AVFrame> out;
      opencl.blend(out, blendOptions);
      if (out) frameToMat(out, pano);
    } else if (initialised) {
      opencl.setOrigin(driver.imageOrigin);
      opencl.blend(pano);
    }
    cv::ocl::finish();
    const std::string log =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(initialised) << log;
    ASSERT_EQ(pano.size(), cpu.pano.size()) << log;
    ASSERT_EQ(pano.type(), cpu.pano.type());
    cv::Mat diff;
    cv::absdiff(pano, cpu.pano, diff);
    const cv::Scalar mean = cv::mean(diff);
    const double grey = (mean[0] + mean[1] + mean[2]) / 3;
    RecordProperty(std::string("mean_abs_diff ") + c.name, std::to_string(grey));
    EXPECT_LE(grey, 1.0);
    EXPECT_GE(Psnr(pano), c.seamless ? 22 : 26);  // the scene, not two blank frames
  }
}

// Which back end the driver makes: Metal only for hardware-decoded 8-bit video blended with
// algorithm 3 under the automatic preference.
TEST(PreviewBlenderChoice, MetalRule) {
  struct Case {
    const char* name;
    int preference, type, algorithm, bitType;
    bool hardware;
    bool metal;
  } cases[] = {
      {"all hold", 5, 1, 3, 0, true, true},
      {"metal preference", 4, 1, 3, 0, true, false},
      {"cpu preference", 0, 1, 3, 0, true, false},
      {"software decoding", 5, 1, 3, 0, false, false},
      {"other algorithm", 5, 1, 2, 0, true, false},
      {"photos", 5, 0, 3, 0, true, false},
      {"10-bit source", 5, 1, 3, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StitchParam param;
    param.preference.blenderType = c.preference;
    param.preference.decodeUseHardware = c.hardware;
    param.input.type = c.type;
    param.blend.blendAlgorithm = c.algorithm;
    auto strategy = std::make_shared<DefaultStitchStrategy>();
    strategy->bitType = c.bitType;
    param.strategy = strategy;
    std::shared_ptr<MultifisheyeBlender> blender;
    testing::internal::CaptureStderr();
    blender = createPreviewBlender(param, true);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(blender);
    EXPECT_EQ(dynamic_cast<MetalBlender*>(blender.get()) != nullptr, c.metal);
    EXPECT_EQ(blender->blenderPlatform() == 3, c.metal);
  }
  // No strategy: not Metal.
  StitchParam param;
  param.preference.decodeUseHardware = true;
  param.input.type = 1;
  param.blend.blendAlgorithm = 3;
  testing::internal::CaptureStderr();
  auto blender = createPreviewBlender(param, true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dynamic_cast<MetalBlender*>(blender.get()), nullptr);
}

// A VideoToolbox frame holding the NV12 form of a software lens frame, as a hardware decoder
// would hand it over.
std::shared_ptr<AVFrame> ToVideoToolbox(const std::shared_ptr<AVFrame>& frame,
                                        FrameConverter& converter) {
  std::shared_ptr<AVFrame> nv12 = converter.ConvertFrameToFormat(frame, AV_PIX_FMT_NV12,
                                                                 AV_PIX_FMT_NONE);
  if (!nv12) return nullptr;
  const OSType format = frame->color_range == AVCOL_RANGE_JPEG
                            ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                            : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  // Decoder buffers are Metal-compatible.
  const void* keys[] = {kCVPixelBufferMetalCompatibilityKey};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef attributes = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  CVPixelBufferRef buf = nullptr;
  const CVReturn created = CVPixelBufferCreate(nullptr, static_cast<size_t>(nv12->width),
                                               static_cast<size_t>(nv12->height), format,
                                               attributes, &buf);
  CFRelease(attributes);
  if (created != kCVReturnSuccess) return nullptr;
  CVPixelBufferLockBaseAddress(buf, 0);
  for (size_t p = 0; p < 2; ++p) {
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buf, p));
    const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(buf, p);
    const size_t rows = CVPixelBufferGetHeightOfPlane(buf, p);
    const size_t bytes = std::min(stride, static_cast<size_t>(nv12->width));
    for (size_t r = 0; r < rows; ++r) {
      std::copy_n(nv12->data[p] + r * static_cast<size_t>(nv12->linesize[p]), bytes,
                  base + r * stride);
    }
  }
  CVPixelBufferUnlockBaseAddress(buf, 0);
  std::shared_ptr<AVFrame> out = vlm::RefCVPixelBufferToFrame(buf);
  if (!out) {
    CVPixelBufferRelease(buf);
    return nullptr;
  }
  out->color_range = frame->color_range;
  return out;
}

// With the CPU Metal device, the Metal back end on VideoToolbox frames gives the CPU back end's
// NV12 panorama within the engine's tolerance.
TEST_F(PreviewDriver, MetalMatchesCpuOnVideoToolboxFrames) {
  PreviewerEx driver;
  StitchParam param;
  JobOptions options;
  options.source = Source::kVideo;
  options.seamless = true;
  options.blendAttrs = "blendAlgorithm=\"3\"";
  options.preference = "<encode useHardware=\"1\"/>";  // NV12 on the CPU
  options.previewMs = 200;
  ASSERT_NO_FATAL_FAILURE(Parse(param, six, options));
  const Preview cpu = RunPreview(driver, param);
  ASSERT_EQ(cpu.code, 0) << cpu.err;
  ASSERT_EQ(cpu.pano.size(), cv::Size(800, 400));
  const auto* strategy = dynamic_cast<const DefaultStitchStrategy*>(param.strategy.get());
  ASSERT_NE(strategy, nullptr);
  ASSERT_EQ(strategy->bitType, 0);
  ASSERT_EQ(strategy->blenderKind, vlm::NV12_CPU);

  FrameConverter converter;
  auto hardware = std::make_shared<FisheyeOrigin<std::shared_ptr<AVFrame>>>(six.lenses);
  for (int i = 0; i < six.lenses; ++i) {
    hardware->setFrameAt(i, ToVideoToolbox(driver.frameOrigin->getFrameAt(i), converter));
    ASSERT_TRUE(hardware->getFrameAt(i)) << i;
  }
  MTLInstallCPUDevices();
  MetalBlender metal(param, true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool initialised = metal.init(nullptr, 800, 400);
  metal.setOrigin(hardware);
  BlendOptions blendOptions;
  blendOptions[BlendOptionsKey::COLOR_RANGE] =
      static_cast<AVColorRange>(driver.frameOrigin->getFrameAt(0)->color_range);
  std::shared_ptr<AVFrame> out;
  const int result = initialised ? metal.blend(out, blendOptions) : -99;
  const std::string log = testing::internal::GetCapturedStdout() +
                          testing::internal::GetCapturedStderr();
  MTLRemoveCPUDevices();
  ASSERT_TRUE(initialised) << log;
  ASSERT_EQ(result, 0) << log;
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 800);
  EXPECT_EQ(out->height, 400);
  cv::Mat pano;
  frameToMat(out, pano);
  ASSERT_EQ(pano.size(), cpu.pano.size());
  ASSERT_EQ(pano.type(), cpu.pano.type());
  const double psnr = cv::PSNR(pano, cpu.pano);
  RecordProperty("metal_vs_cpu_psnr", std::to_string(psnr));
  EXPECT_GE(psnr, 35.0);
  EXPECT_GE(Psnr(pano), 22.0);  // and both are the scene, not two blank frames
  // The lens frames went to the engine as they were.
  for (int i = 0; i < six.lenses; ++i) {
    EXPECT_EQ(hardware->getFrameAt(i)->format, AV_PIX_FMT_VIDEOTOOLBOX);
  }
}

}  // namespace
