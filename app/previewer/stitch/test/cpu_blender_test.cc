/*
 * Checks CpuBlender against a recording engine: what it passes to the engine, what it returns and
 * what it logs. A test builds parameters with Job, runs init through the fixture, sets an origin
 * of seeded noise and blends, then reads the recorded calls or the lens planes captured by an
 * onBlend hook. The recorder is shared state, so tests that loop over cases reset it before each
 * blender is made. Expected pixels are recomputed with OpenCV or compared with copies taken before
 * the blend, and must match exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "av_toolbox/frame_util.h"
#include "recording_facades.h"
#include "stitch/cpu_blender.h"
#include "stitch/stitch_param.h"
#include "stitch/stitch_strategy.h"
#include "vlm_test/test_support.h"

namespace {

using Origin = FisheyeOrigin<cv::Mat>;
using FrameOrigin = FisheyeOrigin<std::shared_ptr<AVFrame>>;

struct Logged {
  std::string out, err;
};

// Runs the call with both output streams captured and returns their text. GoogleTest allows one
// capture per stream at a time, so calls must not nest, and Init already uses this. An exception
// leaving the call would skip the lines that end the capture, so an expected throw has to be
// caught inside it.
template <typename F>
Logged Quiet(F&& call) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call();
  Logged l;
  l.out = testing::internal::GetCapturedStdout();
  l.err = testing::internal::GetCapturedStderr();
  return l;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A two-lens job on the template adapter, no top fixer.
StitchParam Job(int type = 0) {
  StitchParam p;
  p.input.type = type;
  p.input.lensCount = 2;
  p.blend.panoOffset = "OFF";
  p.blend.useOpticalFlow = false;
  p.blend.useTopFixer = false;
  p.output.width = 800;
  p.output.height = 400;
  auto strategy = std::make_shared<DefaultStitchStrategy>();
  strategy->blenderKind = 4;
  strategy->outPixelFormat = AV_PIX_FMT_NV12;
  p.strategy = strategy;
  return p;
}

// Needs a strategy of the type Job installs, since the cast result is dereferenced unchecked. The
// reference stays valid after the temporary pointer dies because p.strategy still owns the object.
DefaultStitchStrategy& StrategyOf(StitchParam& p) {
  return *std::dynamic_pointer_cast<DefaultStitchStrategy>(p.strategy);
}

// The upper bound is exclusive, so 256 and 65536 cover the full 8-bit and 16-bit ranges. The same
// seed and shape give the same pixels, which makes the tests repeatable.
cv::Mat Noise(int rows, int cols, int type, uint64_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
  return m;
}

// A frame whose planes are seeded noise (16-bit formats: samples in the top 10 bits).
std::shared_ptr<AVFrame> Frame(AVPixelFormat format, int w, int h, uint64_t seed) {
  auto f = vlm::NewAVFrame(w, h, format, 32);
  const bool deep = format == AV_PIX_FMT_P010LE;
  const int depth = deep ? CV_16U : CV_8U;
  const bool nv12 = format == AV_PIX_FMT_NV12 || deep;
  const int planes = nv12 ? 2 : 3;
  for (int p = 0; p < planes; ++p) {
    const int rows = p == 0 ? h : h / 2;
    // NV12 and P010 interleave U and V in one plane, so its rows hold w samples, while each planar
    // chroma row holds w / 2.
    const int cols = p == 0 ? w : (nv12 ? w : w / 2);
    cv::Mat plane(rows, cols, CV_MAKETYPE(depth, 1), f->data[p], static_cast<size_t>(f->linesize[p]));
    // The header wraps the frame's own buffer with its line size. As shape and type already match,
    // copyTo writes into the frame instead of allocating. Adding p to the seed gives each plane
    // different noise.
    Noise(rows, cols, CV_MAKETYPE(depth, 1), seed + p).copyTo(plane);
    // Clears the low six bits, as P010 keeps its ten bits at the top: 0x1234 becomes 0x1200.
    if (deep) plane &= cv::Scalar(0xFFC0);
  }
  return f;
}

// Returns the plane as bytes, so one comparison serves both depths: the chroma of a 64x32 P010
// frame becomes 16 rows of 128 bytes. The line padding is left out, and the clone keeps its values
// if the frame is changed later.
cv::Mat Plane(const std::shared_ptr<AVFrame>& f, int p) {
  const bool deep = f->format == AV_PIX_FMT_P010LE;
  const int bytes = deep ? 2 : 1;
  const bool semi = f->format == AV_PIX_FMT_NV12 || deep;
  const int rows = p == 0 ? f->height : f->height / 2;
  const int width = p == 0 ? f->width : (semi ? f->width : f->width / 2);
  return cv::Mat(rows, width * bytes, CV_8U, f->data[p], static_cast<size_t>(f->linesize[p])).clone();
}

class CpuBackEnd : public recording::Fixture {
 protected:

  // The size passed here stays 800x400 even where a test sets a smaller p.output; those tests
  // expect the blended picture in the p.output size.
  bool Init(CpuBlender& b, Logged* log = nullptr) {
    bool ok = false;
    Logged l = Quiet([&] { ok = b.init(nullptr, 800, 400); });
    if (log) *log = l;
    return ok;
  }
};

TEST_F(CpuBackEnd, PanoTypeAndBlenderTypeTables) {
  // Pairs of blend mode and the second number expected in the engine's constructor call: mode 6
  // must record "TemplateBlender(0,8)". The values 9 and -1 check that modes outside the table's
  // run fall to 0.
  const std::vector<std::pair<int, int>> modes = {{0, 0}, {1, 3}, {2, 4}, {3, 0}, {4, 0},
                                                  {5, 3}, {6, 8}, {7, 7}, {9, 0}, {-1, 0}};
  for (const auto& [mode, pano] : modes) {
    recording::Reset();
    StitchParam p = Job();
    p.blend.mode = mode;
    CpuBlender b(p, false);
    ASSERT_TRUE(Init(b));
    EXPECT_EQ(recording::Calls().front(), "TemplateBlender(0," + std::to_string(pano) + ")")
        << "mode " << mode;
  }
  struct Row {
    int type, selection, blenderType;
  };
  // Init is not called for these rows, so the type must follow from the parameters alone. Input
  // type 2 shows that the selection matters: 1 gives 13, 2 gives 0.
  const Row rows[] = {{0, 1, 0},  {1, 0, 4},  {2, 1, 13}, {2, 2, 0}, {3, 0, 0},
                      {4, 1, 13}, {5, 0, 13}, {6, 1, 0}};
  for (const Row& r : rows) {
    StitchParam p = Job(r.type);
    p.input.enableStitching = r.selection;
    CpuBlender b(p, false);
    EXPECT_EQ(b.calculateBlenderType(), r.blenderType) << "type " << r.type;
    EXPECT_EQ(b.blenderPlatform(), 0);
  }
}

TEST_F(CpuBackEnd, InitRunsOnceEvenAfterAFailure) {
  for (bool fail : {false, true}) {
    recording::Reset();
    recording::Settings().templateInitResult = !fail;
    StitchParam p = Job();
    p.blend.samplingLevel = 2;
    CpuBlender b(p, false);
    Logged log;
    EXPECT_EQ(Init(b, &log), !fail);
    EXPECT_NE(log.out.find("init param:OFF;800;400speed:2"), std::string::npos) << log.out;
    EXPECT_EQ(Count(log.out, "init complete"), fail ? 0u : 1u);
    const size_t calls = recording::Calls().size();
    // The second call reports success even when the first one failed, and the unchanged call count
    // shows that it does not reach the engine again. Callers must therefore keep the result of the
    // first call.
    EXPECT_TRUE(Init(b));
    EXPECT_EQ(recording::Calls().size(), calls);
  }
}

class TopFixer : public CpuBackEnd {
 protected:
  vlm_test::TempDir dir;

  std::string WriteJpeg(const std::string& name) {
    const std::string path = dir.path() + "/" + name;
    cv::imwrite(path, Noise(16, 16, CV_8UC3, 7));
    return path;
  }
};

TEST_F(TopFixer, CaptureImagesFromTheGroups) {
  struct Row {
    const char* name;
    int type, selection, lensCount, files, groupIndex;
    bool ok;
    const char* log;
  };
  // For type 0 the group holds real JPEG files, for the others paths that do not exist. The rows
  // vary the number of files against the number of lenses, and the group index against the single
  // group added: index 3 lies past it.
  const Row rows[] = {
      {"jpeg complete", 0, 0, 2, 2, 0, true, ""},
      {"jpeg short", 0, 0, 2, 1, 0, false, ""},
      {"no lenses", 0, 0, 0, 0, 0, true, ""},
      {"raw without groups", 5, 1, 2, 0, 0, false, "There aren't raw file groups for calibration."},
      {"raw unreadable", 5, 1, 2, 2, 0, false, "Failed to load dng image"},
      {"video past the groups", 1, 0, 2, 2, 3, false, ""},
      {"video unreadable", 1, 0, 2, 2, 0, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    recording::Reset();
    StitchParam p = Job(r.type);
    p.input.enableStitching = r.selection;
    p.input.lensCount = r.lensCount;
    p.blend.useTopFixer = true;
    p.blend.captureTimeIndex = r.groupIndex;
    auto group = std::make_shared<SourceFileGroup>();
    for (int i = 0; i < r.files; ++i) {
      group->files.push_back(r.type == 0 ? WriteJpeg("l" + std::to_string(i) + ".jpg")
                                         : dir.path() + "/missing" + std::to_string(i));
    }
    // With no files the raw group is left out altogether, which is what gives the "raw without
    // groups" row an empty list.
    if (r.type == 5 && r.files > 0) p.input.rawFileGroups.push_back(group);
    if (r.type != 5) p.input.fileGroups.push_back(group);
    CpuBlender b(p, false);
    Logged log;
    EXPECT_EQ(Init(b, &log), r.ok);
    // The message is accepted on either stream.
    EXPECT_NE((log.out + log.err).find(r.log), std::string::npos);
    const auto& calls = recording::Calls();
    // The engine must receive the images exactly when init succeeds, so a refused capture may not
    // leave a partial set behind.
    const bool fed = std::find(calls.begin(), calls.end(), "setTopFixerImage(1)") != calls.end();
    EXPECT_EQ(fed, r.ok);
  }
}

TEST_F(TopFixer, VideoCaptureTakesTheLumaOfEachLens) {
  const std::string video = dir.path() + "/lens.mp4";
  // The test needs the ffmpeg program at this path; it generates one second of a 64x32 test
  // pattern at 10 frames per second, used for both lenses.
  ASSERT_EQ(vlm_test::RunProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc=size=64x32:rate=10:duration=1", "-pix_fmt", "yuv420p",
                                  "-y", video}),
            0);
  StitchParam p = Job(1);
  p.blend.useTopFixer = true;
  p.blend.captureTime = 500;
  auto group = std::make_shared<SourceFileGroup>();
  group->files = {video, video};
  p.input.fileGroups.push_back(group);
  CpuBlender b(p, false);
  EXPECT_TRUE(Init(b));
  EXPECT_EQ(recording::Calls().back(), "setTopFixerImage(1)");
  // One lens missing: refused, not fed.
  recording::Reset();
  // The group is shared with p, so replacing its files changes what the next blender made from p
  // will read.
  group->files = {video, dir.path() + "/none.mp4"};
  CpuBlender c(p, false);
  EXPECT_FALSE(Init(c));
}

TEST_F(CpuBackEnd, PreFilterMatchesGaussianBlur) {
  struct Row {
    int imageWidth, outputWidth, kernel;
    double sigma;
  };
  // The filtered rows follow r = round(2 * image width / output width), at most 4, with kernel 2r
  // + 1 and sigma r / 3. For 1200 and 960 the quotient is 2.5, so r is 3, the kernel 7 and sigma
  // 1; for 9600 and 1920 it is 10, cut to 4. At 1440 and 1920 it is exactly 1.5, and the image
  // must still be left alone.
  const Row rows[] = {{3000, 1920, 7, 1.0}, {1400, 1920, 0, 0}, {1440, 1920, 0, 0},
                      {1200, 960, 7, 1.0}, {1180, 960, 5, 2.0 / 3}, {9600, 1920, 9, 4.0 / 3}};
  for (const Row& r : rows) {
    StitchParam p = Job();
    p.output.width = r.outputWidth;
    CpuBlender b(p, false);
    const cv::Mat src = Noise(24, r.imageWidth, CV_8UC3, 3);
    cv::Mat got = src.clone();
    // The filter works in place on the clone, so src stays intact for computing the expected
    // picture.
    b.PreProcessOriginMat(got, got.size(), cv::noArray());
    cv::Mat want = src.clone();
    if (r.kernel) {
      cv::GaussianBlur(src, want, cv::Size(r.kernel, r.kernel), r.sigma, r.sigma,
                       cv::BORDER_REFLECT_101);
    }
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << r.imageWidth;
    EXPECT_EQ(b.NeedsPreProcess(src.size()), r.kernel != 0);
  }
}

// The copy made ahead of a blend is the one-pass filter with isolated borders, for whole
// images small and large and for views of larger images.
TEST_F(CpuBackEnd, AntiAliasedCopyIsTheOnePassFilter) {
  struct Row {
    int width, height, outputWidth;
  };
  const Row rows[] = {{1024, 1024, 800}, {2048, 2048, 800}, {4200, 1003, 800}, {4100, 1025, 250},
                      {3072, 300, 800},   {600, 127, 400},   {300, 37, 200},    {1200, 65, 800}};
  for (const Row& r : rows) {
    // The extra rows and columns surround the view with real pixels. A filter that read past the
    // view's edge would pick them up and differ from the isolated-border result, while the cloned
    // image has no such neighbours.
    const cv::Mat big = Noise(r.height + 10, r.width + 6, CV_8UC3, 7);
    const cv::Mat whole = big(cv::Rect(3, 5, r.width, r.height)).clone();
    const cv::Mat view = big(cv::Rect(3, 5, r.width, r.height));
    for (const cv::Mat& src : {whole, view}) {
      const cv::Mat got = MultifisheyeBlender::AntiAliasedCopy(src, r.outputWidth);
      cv::Mat want;
      // 1024 over 800 doubles to 2.56, so k is 3 and the kernel 7; 4100 over 250 gives 32.8, which
      // is cut to 4 and kernel 9.
      const int k = std::min(static_cast<int>(std::lround(2.0 * r.width / r.outputWidth)), 4);
      cv::GaussianBlur(src, want, cv::Size(2 * k + 1, 2 * k + 1), k / 3.0, k / 3.0,
                       cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
      ASSERT_EQ(got.size(), src.size()) << r.width << "x" << r.height;
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0)
          << r.width << "x" << r.height << (src.data == whole.data ? " whole" : " view");
    }
  }
}

TEST_F(CpuBackEnd, ImageBlendsLeaveTheOriginAndRepeat) {
  for (int type : {0, 5}) {
    recording::Reset();
    StitchParam p = Job(type);
    p.output.width = 32;  // lenses 4x wider than the output: blurred unless raw
    p.output.height = 16;
    const int matType = type == 5 ? CV_16UC3 : CV_8UC3;
    auto origin = std::make_shared<Origin>(2);
    origin->setFrameAt(0, Noise(64, 64, matType, 1));
    origin->setFrameAt(1, Noise(64, 64, matType, 2));
    const cv::Mat before0 = origin->getFrameAt(0).clone(), before1 = origin->getFrameAt(1).clone();
    std::vector<cv::Mat> seen;
    // Stands in for the engine: it keeps a copy of lens 0 as received and fills the output with a
    // constant. It captures locals by reference, so it may run only while this iteration's
    // variables exist.
    recording::Settings().onBlend = [&](auto& in, auto& out) {
      std::vector<cv::Mat> lenses;
      in[0].getMatVector(lenses);
      seen.push_back(lenses[0].clone());
      out[0].getMat().setTo(cv::Scalar::all(9));
    };
    CpuBlender b(p, false);
    ASSERT_TRUE(Init(b));
    b.setOrigin(origin);
    cv::Mat first, second;
    Quiet([&] {
      b.blend(first);
      b.blend(second);
    });
    EXPECT_EQ(first.type(), matType);
    EXPECT_EQ(first.size(), cv::Size(32, 16));
    EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0);
    ASSERT_EQ(seen.size(), 2u);
    // Equal inputs in both blends show that the filter starts from the untouched origin each time;
    // filtering the origin itself would blur the second input twice.
    EXPECT_EQ(cv::norm(seen[0], seen[1], cv::NORM_INF), 0);
    // Only the raw type hands the lens over unchanged; for the 8-bit type the picture must differ
    // from the source.
    EXPECT_EQ(cv::norm(seen[0], before0, cv::NORM_INF) == 0, type == 5);
    EXPECT_EQ(cv::norm(origin->getFrameAt(0), before0, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(origin->getFrameAt(1), before1, cv::NORM_INF), 0);
  }
}

// An origin of one lens is followed by one of three, and the engine must still be given one. The
// empty slot 1 of the larger origin therefore does not stop the blend.
TEST_F(CpuBackEnd, ImageOriginCopyKeepsItsFirstSize) {
  StitchParam p = Job();
  CpuBlender b(p, false);
  ASSERT_TRUE(Init(b));
  auto small = std::make_shared<Origin>(1);
  small->setFrameAt(0, Noise(8, 8, CV_8UC3, 1));
  b.setOrigin(small);
  auto large = std::make_shared<Origin>(3);
  large->setFrameAt(0, Noise(8, 8, CV_8UC3, 2));
  large->setFrameAt(2, Noise(8, 8, CV_8UC3, 3));
  b.setOrigin(large);
  size_t lenses = 0;
  // For an input that wraps a vector of matrices, total() is the number of matrices. The initial 0
  // makes the test fail if the hook never runs.
  recording::Settings().onBlend = [&](auto& in, auto&) { lenses = in[0].total(); };
  cv::Mat pano;
  Quiet([&] { b.blend(pano); });
  EXPECT_EQ(lenses, 1u);
}

TEST_F(CpuBackEnd, MissingImagesWriteNothing) {
  StitchParam p = Job();
  CpuBlender b(p, false);
  ASSERT_TRUE(Init(b));
  // The odd size and the value 5 act as a marker: a blend that reallocated or wrote the picture
  // would change one of them. The return value is 0 even when nothing was blended, so it cannot
  // tell the two outcomes apart.
  cv::Mat pano(2, 2, CV_8UC1, cv::Scalar(5));
  Logged log = Quiet([&] { EXPECT_EQ(b.blend(pano), 0); });  // no origin yet
  auto origin = std::make_shared<Origin>(2);
  origin->setFrameAt(0, Noise(8, 8, CV_8UC3, 1));  // slot 1 unset
  b.setOrigin(origin);
  log = Quiet([&] { EXPECT_EQ(b.blend(pano), 0); });
  EXPECT_NE(log.err.find("blend without the image of lens 1"), std::string::npos);
  EXPECT_EQ(pano.size(), cv::Size(2, 2));
  EXPECT_EQ(pano.at<uint8_t>(0, 0), 5);
  EXPECT_EQ(std::count(recording::Calls().begin(), recording::Calls().end(), "blendImage(1,1)"), 0);
}

// One path through the frame blend. The engine gets two arrays for semi-planar formats (Y and
// interleaved UV) and three for planar ones. Where lensFormat equals source, the lens frames need
// no conversion and the stored chroma can be checked directly.
struct FrameRow {
  const char* name;
  int blenderKind, bitType;
  AVPixelFormat source, outFormat;
  int colorRange;  // -1: no key
  AVPixelFormat lensFormat;  // what the engine is given
  size_t inputs;
};

// GoogleTest finds this overload by name and prints the row's name in place of its raw bytes.
void PrintTo(const FrameRow& r, std::ostream* os) { *os << r.name; }

class CpuFrames : public CpuBackEnd, public testing::WithParamInterface<FrameRow> {};

TEST_P(CpuFrames, BlendTwiceLeavesTheOriginAndRepeats) {
  const FrameRow& r = GetParam();
  StitchParam p = Job(1);
  p.output.width = 32;  // 2x64/32 = 4: the luma is pre-filtered
  p.output.height = 16;
  StrategyOf(p).blenderKind = r.blenderKind;
  StrategyOf(p).bitType = r.bitType;
  StrategyOf(p).outPixelFormat = r.outFormat;
  auto origin = std::make_shared<FrameOrigin>(2);
  origin->setFrameAt(0, Frame(r.source, 64, 32, 10));
  origin->setFrameAt(1, Frame(r.source, 64, 32, 20));
  // Only lens 0 gets a time stamp, so the 1234 expected on the result must come from that frame.
  origin->frames[0]->pts = 1234;
  const cv::Mat y0 = Plane(origin->frames[0], 0), c0 = Plane(origin->frames[0], 1);
  std::vector<std::vector<cv::Mat>> seen;
  recording::Settings().onBlend = [&](auto& in, auto& out) {
    // A failed assertion here leaves only the hook; seen then stays short, and the size check
    // after the blends stops the test.
    ASSERT_EQ(in.size(), r.inputs);
    ASSERT_EQ(out.size(), r.inputs);
    std::vector<cv::Mat> lumas, second;
    in[0].getMatVector(lumas);
    in[1].getMatVector(second);
    seen.push_back({lumas[0].clone(), second[0].clone()});
    for (auto& o : out) o.getMat().setTo(cv::Scalar::all(10));
  };
  CpuBlender b(p, false);
  ASSERT_TRUE(Init(b));
  b.setOrigin(origin);
  BlendOptions options;
  // The value is stored as AVColorRange, not int, because reading the option back requires that
  // exact type.
  if (r.colorRange >= 0) options[BlendOptionsKey::COLOR_RANGE] = AVColorRange(r.colorRange);
  std::shared_ptr<AVFrame> first, second;
  Logged log = Quiet([&] {
    EXPECT_EQ(b.blend(first, options), 0);
    EXPECT_EQ(b.blend(second, options), 0);
  });
  ASSERT_TRUE(first && second);
  // The count covers both blends, so the 10-bit path logs two rescales for each.
  EXPECT_EQ(Count(log.out, "bit depth rescale consume:"), r.bitType == 1 ? 4u : 0u);
  EXPECT_EQ(first->format, r.outFormat);
  EXPECT_EQ(first->width, 32);
  EXPECT_EQ(first->pts, 1234);
  for (int plane = 0; plane < 2; ++plane) {
    EXPECT_EQ(cv::norm(Plane(first, plane), Plane(second, plane), cv::NORM_INF), 0);
  }
  // The engine's 10 comes back times 64 from the 10-bit path.
  const cv::Mat outY(first->height, first->width, r.bitType == 1 ? CV_16U : CV_8U, first->data[0],
                     static_cast<size_t>(first->linesize[0]));
  EXPECT_EQ(outY.depth() == CV_16U ? outY.at<uint16_t>(0, 0) : outY.at<uint8_t>(0, 0),
            r.bitType == 1 ? 640 : 10);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(cv::norm(seen[0][0], seen[1][0], cv::NORM_INF), 0);
  EXPECT_EQ(seen[0][0].depth(), r.bitType ? CV_16U : CV_8U);
  EXPECT_EQ(seen[0][1].channels(), r.inputs == 2 ? 2 : 1);
  // The largest P010 sample is 0xFFC0, and 65472 / 64 = 1023; undivided noise would exceed this
  // limit.
  if (r.bitType == 1) {
    double maxLuma = 0;
    cv::minMaxLoc(seen[0][0], nullptr, &maxLuma);
    EXPECT_LE(maxLuma, 1023);  // lens planes handed over in 10-bit units
  }
  if (r.lensFormat == r.source) {
    // Converted frames are the origin's own: the chroma reaches the engine as it is stored,
    // divided by 64 on the 10-bit path.
    cv::Mat want;
    // Only chroma is compared with the origin, since the luma has been filtered. The division by
    // 64 is exact because Frame cleared the low six bits.
    cv::Mat stored(seen[0][1].rows, seen[0][1].cols, seen[0][1].type(),
                   origin->frames[0]->data[1], static_cast<size_t>(origin->frames[0]->linesize[1]));
    stored.convertTo(want, stored.type(), r.bitType == 1 ? 1.0 / 64 : 1.0);
    EXPECT_EQ(cv::norm(seen[0][1], want, cv::NORM_INF), 0);
  }
  EXPECT_EQ(cv::norm(Plane(origin->frames[0], 0), y0, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(Plane(origin->frames[0], 1), c0, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CpuFrames,
    testing::Values(
        FrameRow{"nv12", 4, 0, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12, -1, AV_PIX_FMT_NV12, 2},
        FrameRow{"p010", 4, 1, AV_PIX_FMT_P010LE, AV_PIX_FMT_P010LE, -1, AV_PIX_FMT_P010LE, 2},
        FrameRow{"yuvj420p", 9, 0, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, -1,
                 AV_PIX_FMT_YUVJ420P, 3},
        FrameRow{"yuv420p mpeg", 9, 0, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, 1,
                 AV_PIX_FMT_YUV420P, 3},
        FrameRow{"yuv420p from nv12", 9, 0, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, 2,
                 AV_PIX_FMT_YUVJ420P, 3}),
    [](const testing::TestParamInfo<FrameRow>& info) {
      // Test name suffixes may hold only letters, digits and underscores, so "yuv420p mpeg"
      // becomes "yuv420p_mpeg". Row names must still be distinct after this replacement.
      std::string n = info.param.name;
      for (char& c : n) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Every case returns 0 and leaves the pointer null, so a caller has to test the frame, not the
// return value, to learn whether a picture was made.
TEST_F(CpuBackEnd, FrameBlendWithoutDataLeavesThePointer) {
  StitchParam p = Job(1);
  CpuBlender b(p, false);
  ASSERT_TRUE(Init(b));
  std::shared_ptr<AVFrame> pano;
  Quiet([&] { EXPECT_EQ(b.blend(pano, {}), 0); });  // no origin
  EXPECT_FALSE(pano);
  auto origin = std::make_shared<FrameOrigin>(2);
  origin->setFrameAt(0, Frame(AV_PIX_FMT_NV12, 64, 32, 1));
  origin->setFrameAt(1, nullptr);
  b.setOrigin(origin);
  Logged log = Quiet([&] { EXPECT_EQ(b.blend(pano, {}), 0); });
  EXPECT_FALSE(pano);
  EXPECT_NE(log.err.find("blend without the frame of lens 1"), std::string::npos);
  // Another blender type: nothing done.
  StrategyOf(p).blenderKind = 0;
  recording::Reset();
  CpuBlender c(p, false);
  ASSERT_TRUE(Init(c));
  c.setOrigin(origin);
  Quiet([&] { EXPECT_EQ(c.blend(pano, {}), 0); });
  EXPECT_FALSE(pano);
}

TEST_F(CpuBackEnd, ColorRangeOfAnotherTypeIsABadCast) {
  StitchParam p = Job(1);
  StrategyOf(p).blenderKind = 9;
  StrategyOf(p).outPixelFormat = AV_PIX_FMT_YUV420P;
  CpuBlender b(p, false);
  ASSERT_TRUE(Init(b));
  auto origin = std::make_shared<FrameOrigin>(1);
  origin->setFrameAt(0, Frame(AV_PIX_FMT_YUV420P, 64, 32, 1));
  b.setOrigin(origin);
  // The option holds a plain int. Although AVColorRange is an enumeration, the cast wants the
  // exact stored type and does not convert.
  BlendOptions options{{BlendOptionsKey::COLOR_RANGE, vlm::any(1)}};
  std::shared_ptr<AVFrame> pano;
  Logged log = Quiet([&] { EXPECT_THROW(b.blend(pano, options), std::bad_cast); });
  // Type names from typeid depend on the compiler, so the expected message is built at run time:
  // requested type first, stored type second.
  EXPECT_NE(log.err.find(std::string("any_cast badcast. name: ") + typeid(AVColorRange).name() +
                         ", " + typeid(int).name()),
            std::string::npos)
      << log.err;
  EXPECT_FALSE(pano);
}

}  // namespace
