// The two Metal back ends on the CPU Metal device: call sequences of both paths, their guards
// and failures, and their pictures against the CPU back end.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "HDR/single_image_hdr_cpu.h"
#include "HDR/single_image_hdr_metal.h"
#include "HDR/single_image_hdr_metal_v2.h"
#include "metal/test/metal_test_util.h"
#include "platform/metal/cpu_device.h"
#include "single_image_hdr_test_util.h"

namespace lumo {
namespace {

using sihdr_test::MakeBgrFrame;
using sihdr_test::MaxAbsDiff;
using sihdr_test::MeanAbsDiff;
using testing_util::Contains;
using testing_util::ExpectInFreshProcess;
using testing_util::LogCapture;
using testing_util::MakePixelBuffer;

// Runs both Metal back ends through still images, matrix video and pixel buffers, and compares
// their pictures with references from the CPU back end or from a per-pixel model of the version-2
// kernel. Video output lags input by one frame: the first call returns -20, later ones deliver the
// previous frame, a flush delivers the last one and the next flush returns -21. Pixel buffers have
// to be registered before init(0, 0), which takes the frame size from them. Tests that need an
// untouched or deliberately spoiled default context run in a process of their own.
class SihMetalTest : public ::testing::Test {
 protected:
  // The default context is made on first use and then kept for the process.
  void SetUp() override { MTLInstallCPUDevices(); }
  // Runs after the test body has ended, also when an ASSERT left it early, so back ends local to
  // the body are gone before their buffers are released.
  void TearDown() override {
    for (CVPixelBufferRef b : buffers_) CVPixelBufferRelease(b);
  }
  // The fixture owns the returned reference and releases it in TearDown; a test that released it
  // too would do so twice.
  CVPixelBufferRef Buffer(int w, int h, OSType format = kCVPixelFormatType_32BGRA) {
    CVPixelBufferRef b = MakePixelBuffer(static_cast<size_t>(w), static_cast<size_t>(h), format);
    buffers_.push_back(b);
    return b;
  }
  std::vector<CVPixelBufferRef> buffers_;
};

cv::Mat Bgra(int w, int h, int seed) {
  cv::Mat bgra;
  cv::cvtColor(MakeBgrFrame(w, h, seed), bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

void Fill(CVPixelBufferRef buffer, const cv::Mat& bgra) {
  CVPixelBufferLockBaseAddress(buffer, 0);
  // The view lies directly on the buffer's memory and uses its row stride, which may exceed width
  // * 4. It takes its size from the picture, so the picture must not be larger than the buffer. It
  // must also be CV_8UC4: for another type copyTo would allocate new memory and leave the buffer
  // unchanged.
  cv::Mat view(bgra.rows, bgra.cols, CV_8UC4, CVPixelBufferGetBaseAddress(buffer),
               CVPixelBufferGetBytesPerRow(buffer));
  bgra.copyTo(view);
  CVPixelBufferUnlockBaseAddress(buffer, 0);
}

cv::Mat Read(CVPixelBufferRef buffer) {
  CVPixelBufferLockBaseAddress(buffer, 1);
  cv::Mat view(static_cast<int>(CVPixelBufferGetHeight(buffer)),
               static_cast<int>(CVPixelBufferGetWidth(buffer)), CV_8UC4,
               CVPixelBufferGetBaseAddress(buffer), CVPixelBufferGetBytesPerRow(buffer));
  // The deep copy has to be made before the unlock, since the view merely points into the locked
  // memory.
  cv::Mat copy = view.clone();
  CVPixelBufferUnlockBaseAddress(buffer, 1);
  return copy;
}

cv::Mat Cpu(singleImageHdr::AlgVer v, const cv::Mat& bgra, bool skin = false) {
  // A new back end for each reference keeps earlier frames out of the result. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  singleImageHdrCpu cpu(v);
  cpu.setSkinProtection(skin);
  cpu.setPixelFormat(BGRA32);
  EXPECT_EQ(cpu.init(bgra.cols, bgra.rows).code, 0);
  cv::Mat out;
  EXPECT_EQ(cpu.hdrImage(bgra, out).code, 0);
  return out;
}

// Which of the references `out` is closest to.
int Closest(const cv::Mat& out, const std::vector<cv::Mat>& refs) {
  // Stays -1 for an empty list. With the strict comparison below, a tie goes to the lower index.
  int best = -1;
  double bestDiff = 1e9;
  for (size_t i = 0; i < refs.size(); ++i) {
    const double d = MeanAbsDiff(out, refs[i]);
    if (d < bestDiff) {
      bestDiff = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// The version-2 colour transfer as the kernel does it: shadow clamp on the interpolated
// values, the fused value untruncated, roll-off above 230, channels truncated before the cap.
cv::Mat V2KernelReference(const singleImageHdrBase& b) {
  // Everything is read from the state the back end holds after its latest frame, so call this
  // right after that frame and before the next one replaces the state.
  const cv::Mat& colour = b.colourFrame();
  cv::Mat I1f, fusedHalf, fusedF, G, F;
  b.images()[0].convertTo(I1f, CV_32F);
  // The round trip through 16-bit floats gives the fused values the rounding of half precision.
  // Between 128 and 256 its step is 1/8, so 200.3 becomes 200.25.
  b.fused().convertTo(fusedHalf, CV_16F);
  fusedHalf.convertTo(fusedF, CV_32F);
  cv::resize(I1f, G, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(fusedF, F, colour.size(), 0, 0, cv::INTER_LINEAR);
  // Starting from a copy keeps the alpha of the source, as the loop writes just the three colour
  // channels.
  cv::Mat out = colour.clone();
  const cv::Mat& S = b.saturationMap();
  for (int y = 0; y < colour.rows; ++y) {
    for (int x = 0; x < colour.cols; ++x) {
      const cv::Vec4b c = colour.at<cv::Vec4b>(y, x);
      const float g = G.at<float>(y, x);
      float eh = F.at<float>(y, x);
      // In the shadows the lift is capped by a factor that grows with g. For g = 32, w is 0.25 and
      // the cap 1.25 * 32 = 40, so eh = 60 becomes 40. The outer max keeps eh from falling below
      // g, and at g = 0 both are 0, which gives a ratio of 1.
      if (g < 64.0f) {
        const float w = (g / 64.0f) * (g / 64.0f);
        eh = std::max(g, std::min(eh, (1.0f + w) * g));
      }
      const unsigned avg = (c[0] + c[1] + c[2]) / 3u;
      // Adding 1 to both sides keeps the division defined for g = 0.
      float ratio = (eh + 1.0f) / (g + 1.0f);
      if (ratio > 1.0f) {
        float r = ratio;
        for (int k = 0; k < 3; ++k) {
          // Each channel pulls the gain towards 1 by its own table entry, and the smallest result
          // is used for all three so that their proportions stay. With ratio 1.5 and s = 0.4 the
          // channel allows 1.5 * 0.4 + 0.6 = 1.2.
          const float s = S.at<float>(c[k], static_cast<int>(avg));
          r = std::min(r, ratio * s + 1.0f - s);
        }
        ratio = r;
      } else if (eh > 230.0f) {
        // Darkening fades out towards white. At eh = 230 the weight is 1, so there is no step, and
        // at 255 it is 0 and the ratio becomes 1. For eh = 245 it is 0.4 * 0.4 = 0.16, which turns
        // a ratio of 0.9 into 0.984.
        const float w = ((255.0f - eh) / 25.0f) * ((255.0f - eh) / 25.0f);
        ratio = ratio * w + 1.0f - w;
      }
      unsigned v[3];
      for (int k = 0; k < 3; ++k) v[k] = static_cast<unsigned>(c[k] * ratio);
      const unsigned m = std::max(v[0], std::max(v[1], v[2]));
      for (int k = 0; k < 3; ++k) {
        // When the largest channel exceeds 255, all three are scaled by the same factor to keep
        // the hue. For example 300, 150, 60 become 255, 128, 51. Without overflow, the added 0.5
        // is cut off again and the value stays.
        const float e = m > 255 ? v[k] * 255.0f / m + 0.5f : v[k] + 0.5f;
        out.at<cv::Vec4b>(y, x)[k] = static_cast<uchar>(std::min(255u, static_cast<unsigned>(e)));
      }
    }
  }
  return out;
}

struct InitCase {
  const char* what;
  ePixelFormat format;
  int w, h, code;
  const char* message;
};

// Each case on a fresh back end: the format is set, then init is checked.
template <typename Backend>
void ExpectInitGuards(const std::vector<InitCase>& cases) {
  for (const InitCase& c : cases) {
    Backend m;
    // A format that init refuses is still accepted here, so the refusal is seen in init. A failing
    // ASSERT leaves just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(m.setPixelFormat(c.format).code, 0) << c.what;
    const aError err = m.init(c.w, c.h);
    EXPECT_EQ(err.code, c.code) << c.what;
    EXPECT_EQ(err.message, c.message) << c.what;
  }
}

// ---- version 1 ----

TEST_F(SihMetalTest, V1InitGuards) {
  ASSERT_NO_FATAL_FAILURE(ExpectInitGuards<singleImageHdrMetal>({
      {"1080p", BGRA32, 1920, 1080, 0, ""},
      {"I420 on the matrix path", YUV420, 1920, 1080, -10, "metal not support yuv420"},
      {"no frame size yet", BGRA32, 0, 0, -10, ""},
      {"zero height", BGR24, 640, 0, -10, ""},
      {"texture too large", BGRA32, 20000, 16, -30, "NewTexture"},
  }));
  singleImageHdrMetal m;
  // At a working width of 480 the odd height would scale to 721 * 480 / 1280 = 270.4; the working
  // height has to be the whole number 270.
  ASSERT_EQ(m.init(1280, 721).code, 0);
  EXPECT_EQ(cv::Size(m.workWidth(), m.workHeight()), cv::Size(480, 270));
}

TEST(SihMetalNoDeviceTest, InitWithoutAContextFails) {
  // Needs a process in which no CPU device was installed and no context exists yet, hence the
  // plain TEST without the fixture. An empty string means success; other text says which version
  // failed and how.
  ExpectInFreshProcess([]() -> std::string {
    singleImageHdrMetal v1;
    aError err = v1.init(64, 32);
    if (err.code != -30 || err.message != "GetDefaultContext") return "v1: " + err.toString();
    singleImageHdrMetalV2 v2;
    err = v2.init(64, 32);
    if (err.code != -30 || err.message != "GetDefaultContext") return "v2: " + err.toString();
    return "";
  });
}

TEST_F(SihMetalTest, V1MatrixVideoSequenceAndPictures) {
  const int w = 320, h = 180;
  std::vector<cv::Mat> frames, refs;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(Bgra(w, h, 10 * i));
    refs.push_back(Cpu(singleImageHdr::V1, frames.back()));
  }
  singleImageHdrMetal m;
  ASSERT_EQ(m.setPixelFormat(BGRA32).code, 0);
  ASSERT_EQ(m.init(w, h).code, 0);
  struct Step {
    int input;  // -1: flush
    int code;
    int delivered;
  };
  // A delivered index is one below the input index, and the first flush brings out frame 2. The
  // last step shows that a drained stream stays ended: even a real frame then gets -21.
  const Step steps[] = {{0, -20, -1}, {1, 0, 0}, {2, 0, 1}, {-1, 0, 2}, {-1, -21, -1}, {0, -21, -1}};
  for (const Step& s : steps) {
    cv::Mat out;
    const aError err = m.hdrVideoFrame(s.input < 0 ? cv::Mat() : frames[s.input], out);
    ASSERT_EQ(err.code, s.code) << s.input;
    if (s.delivered < 0) continue;
    ASSERT_EQ(out.size(), cv::Size(w, h));
    // Checks the order of delivery: the tolerances below say how close the picture is, this says
    // which frame it is.
    EXPECT_EQ(Closest(out, refs), s.delivered);
    // The CPU rounds the enlarged I1 to 8 bits and truncates the result, the kernel does
    // neither: a few dark, strongly lifted texels land 3 levels apart.
    cv::Mat d;
    cv::absdiff(out, refs[s.delivered], d);
    // countNonZero needs a single channel, so every channel value becomes an element of its own:
    // 320 * 180 * 4 = 230400, which allows fewer than 230 values to be 3 levels off.
    d = d.reshape(1);
    EXPECT_LE(MaxAbsDiff(out, refs[s.delivered]), 3) << s.delivered;
    EXPECT_LT(cv::countNonZero(d > 2), static_cast<int>(d.total() / 1000)) << s.delivered;
    cv::Mat a0, a1;
    cv::extractChannel(frames[s.delivered], a0, 3);
    cv::extractChannel(out, a1, 3);
    EXPECT_EQ(MaxAbsDiff(a0, a1), 0);
  }
}

TEST_F(SihMetalTest, V1StillImage) {
  const cv::Mat bgr = MakeBgrFrame(200, 100, 3);
  singleImageHdrMetal m;  // BGR24: read back through the staging image
  ASSERT_EQ(m.init(200, 100).code, 0);
  cv::Mat out;
  aError err = m.hdrImage(cv::Mat(), out);
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "input is empty.");
  out.create(100, 200, CV_8UC3);
  // Clearing the prepared output makes a read-back that wrote nothing show up as a large
  // difference.
  out.setTo(0);
  ASSERT_EQ(m.hdrImage(bgr, out).code, 0);
  cv::Mat bgra, ref;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  cv::cvtColor(Cpu(singleImageHdr::V1, bgra), ref, cv::COLOR_BGRA2BGR);
  EXPECT_LE(MaxAbsDiff(out, ref), 2);
  // Changed after init and without another init, so the strength has to be picked up by the next
  // image.
  m.setStrength(0.0f);
  ASSERT_EQ(m.hdrImage(bgr, out).code, 0);
  EXPECT_LE(MaxAbsDiff(out, bgr), 1);  // strength 0: the source frame
}

struct PixelBufferCase {
  int sources;
  bool skin;
};

// Names the case in test listings (the default prints the struct's bytes, padding included).
void PrintTo(const PixelBufferCase& c, std::ostream* os) {
  *os << c.sources << (c.skin ? " sources, skin" : " sources");
}

class SihMetalPixelBufferTest : public SihMetalTest,
                                public ::testing::WithParamInterface<PixelBufferCase> {};

// The frames go through the source buffers in turn, then two flushes: the first call delivers
// nothing, each later one the frame before it, and the second flush has nothing left.
template <typename Update>
void ExpectEachFrameOnce(const std::vector<cv::Mat>& in, const std::vector<cv::Mat>& refs,
                         const std::vector<CVPixelBufferRef>& src, CVPixelBufferRef dst,
                         Update update) {
  const int frames = static_cast<int>(in.size());
  // Four frames make six calls: -20 for the first, 0 for the next three, 0 for the first flush and
  // -21 for the second.
  for (int i = 0; i <= frames + 1; ++i) {
    const bool flush = i >= frames;
    // With one source buffer this overwrites frame i - 1 before it is delivered, so the back end
    // must not depend on the buffer still holding it. With two, frame i - 1 stays intact in the
    // other buffer.
    if (!flush) Fill(src[static_cast<size_t>(i) % src.size()], in[static_cast<size_t>(i)]);
    const aError err = update(flush);
    const int expected = i == 0 ? -20 : (i <= frames ? 0 : -21);
    ASSERT_EQ(err.code, expected) << i;
    if (err.code != 0) continue;
    const cv::Mat out = Read(dst);
    EXPECT_EQ(Closest(out, refs), i - 1) << i;
    EXPECT_LT(MeanAbsDiff(out, refs[static_cast<size_t>(i - 1)]), 1.0) << i;
  }
}

TEST_P(SihMetalPixelBufferTest, V1SequenceDeliversEachFrameOnce) {
  const PixelBufferCase p = GetParam();
  // Whole-texel cells of two: the kernel's shrink matches area interpolation.
  const int w = 960, h = 540, frames = 4;
  std::vector<cv::Mat> in, refs;
  for (int i = 0; i < frames; ++i) {
    in.push_back(Bgra(w, h, 9 * i));
    refs.push_back(Cpu(singleImageHdr::V1, in.back(), p.skin));
  }
  std::vector<CVPixelBufferRef> src;
  for (int i = 0; i < p.sources; ++i) src.push_back(Buffer(w, h));
  CVPixelBufferRef dst = Buffer(w, h);
  singleImageHdrMetal m;
  m.setSkinProtection(p.skin);
  m.setInputCvPixBuffer(src);
  m.setOutputCvPixBuffer(dst);
  {
    LogCapture capture;
    // Zero sizes are an error on the matrix path; here the registered source buffers supply the
    // 960 x 540.
    const aError err = m.init(0, 0);
    const std::string log = capture.Text();
    ASSERT_EQ(err.code, 0);
    EXPECT_TRUE(Contains(log, "input image using cvPixelbuffer"));
    EXPECT_TRUE(Contains(log, p.skin ? "Using gray kernel: BGRA2ScaledGrayAreaWithSkin"
                                     : "Using gray kernel: BGRA2ScaledGrayArea"));
  }
  ASSERT_NO_FATAL_FAILURE(ExpectEachFrameOnce(
      in, refs, src, dst, [&](bool flush) { return m.updateInputCvPixBuffer(flush); }));
  // After the final flush even a call that offers a frame gets -21.
  EXPECT_EQ(m.updateInputCvPixBuffer(false).code, -21);
}

INSTANTIATE_TEST_SUITE_P(Sources, SihMetalPixelBufferTest,
                         ::testing::Values(PixelBufferCase{1, false}, PixelBufferCase{2, false},
                                           PixelBufferCase{1, true}));

TEST_F(SihMetalTest, V1SkinKernelMatchesTheCpuSkinMap) {
  const int w = 960, h = 540;
  cv::Mat frame = Bgra(w, h, 2);
  cv::rectangle(frame, cv::Rect(100, 100, 300, 200), cv::Scalar(96, 101, 143, 255), cv::FILLED);
  CVPixelBufferRef src = Buffer(w, h), dst = Buffer(w, h);
  Fill(src, frame);
  singleImageHdrMetal m;
  m.setSkinProtection(true);
  m.setInputCvPixBuffer({src});
  m.setOutputCvPixBuffer(dst);
  ASSERT_EQ(m.init(0, 0).code, 0);
  // No picture is delivered yet, but the skin pass for this frame has run, so its map can be read
  // below.
  ASSERT_EQ(m.updateInputCvPixBuffer(false).code, -20);
  cv::Mat small, skin;
  // The reference is the CPU skin function on an area-averaged copy of the same frame, which
  // leaves the kernel's own shrinking and skin formula as the sources of a difference.
  cv::resize(frame, small, cv::Size(m.workWidth(), m.workHeight()), 0, 0, cv::INTER_AREA);
  m.calSkinConfidence(small, skin);
  EXPECT_LT(MeanAbsDiff(m.skinMap(), skin), 0.01);
  // At half scale the painted patch covers x 50 to 200 and y 50 to 150. The rectangle read here, x
  // 60 to 140 and y 60 to 120, lies well inside it, away from blended edges.
  EXPECT_GT(cv::mean(m.skinMap()(cv::Rect(60, 60, 80, 60)))[0], 0.9);  // the skin patch
  ASSERT_EQ(m.updateInputCvPixBuffer(true).code, 0);
}

TEST_F(SihMetalTest, V1RegistrationGuards) {
  singleImageHdrMetal m;
  aError err = m.updateInputCvPixBuffer(false);
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "invalid intput cvPiexBuffer count");
  CVPixelBufferRef a = Buffer(64, 32), b = Buffer(64, 32), c = Buffer(64, 32);
  {
    LogCapture capture;
    // A list that is too long is refused as a whole: the count checked below is 0, not 2.
    m.setInputCvPixBuffer({a, b, c});
    EXPECT_TRUE(Contains(capture.Text(), "lumo: setInputCvPixBuffer: src.size() > 2"));
  }
  EXPECT_EQ(m.sourceTextureCount(), 0u);
  m.setOutputCvPixBuffer(a);
  const auto wrapped = m.hdrTexture();
  m.setOutputCvPixBuffer(a);
  EXPECT_EQ(m.hdrTexture(), wrapped);  // not wrapped again
  {
    LogCapture capture;
    // A buffer in a format that cannot be wrapped is logged and not counted; the setter itself
    // returns no error.
    m.setInputCvPixBuffer({Buffer(64, 32, kCVPixelFormatType_422YpCbCr8)});
    EXPECT_TRUE(Contains(capture.Text(), "lumo: "));
  }
  EXPECT_EQ(m.sourceTextureCount(), 0u);
}

TEST_F(SihMetalTest, GreyKernelsCoverFramesSmallerThanTheWorkingSize) {
  const int w = 200, h = 100;  // cells narrower than a texel
  const cv::Mat frame = Bgra(w, h, 1);
  cv::Mat grey, expected;
  cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
  for (int version = 1; version <= 2; ++version) {
    CVPixelBufferRef src = Buffer(w, h), dst = Buffer(w, h);
    Fill(src, frame);
    // The two versions name their buffer calls differently, so each branch runs its own and the
    // comparison goes through the common base.
    std::unique_ptr<singleImageHdrBase> b;
    if (version == 1) {
      auto m = std::make_unique<singleImageHdrMetal>();
      m->setInputCvPixBuffer({src});
      m->setOutputCvPixBuffer(dst);
      ASSERT_EQ(m->init(0, 0).code, 0);
      ASSERT_EQ(m->updateInputCvPixBuffer(false).code, -20);
      b = std::move(m);
    } else {
      auto m = std::make_unique<singleImageHdrMetalV2>();
      m->setSrcTexture({src});
      m->setDstTexture(dst);
      ASSERT_EQ(m->init(0, 0).code, 0);
      ASSERT_EQ(m->update(false).code, -20);
      b = std::move(m);
    }
    cv::resize(grey, expected, cv::Size(b->workWidth(), b->workHeight()), 0, 0, cv::INTER_AREA);
    EXPECT_LT(MeanAbsDiff(b->images()[0], expected), 2.0) << version;
    // A cell that gathered no texel would come out as 0, and a few of those could hide in the mean
    // difference. Equal counts of black pixels rule that out.
    EXPECT_EQ(cv::countNonZero(b->images()[0] == 0), cv::countNonZero(expected == 0)) << version;
  }
}

// ---- version 2 ----

TEST_F(SihMetalTest, V2InitGuards) {
  ASSERT_NO_FATAL_FAILURE(ExpectInitGuards<singleImageHdrMetalV2>({
      {"1080p", BGRA32, 1920, 1080, 0, ""},
      {"I420 on the matrix path", YUV420, 1920, 1080, -10, "metal not support yuv420"},
      {"no frame size yet", BGRA32, 0, 0, -10, ""},
      {"texture too large", BGRA32, 20000, 16, -30, "NewTexture"},
  }));
  // 20000 x 16 fails on the own textures of the matrix path, when the first frame arrives.
}

TEST(SihMetalNoDeviceTest, V2PipelineFailureIsReported) {
  // The spoiled library stays in the default context, so in a shared process it would break the
  // other version-2 tests. The devices are installed inside the lambda because the plain TEST has
  // no fixture to do it.
  ExpectInFreshProcess([]() -> std::string {
    MTLInstallCPUDevices();
    auto ctx = MetalContext::GetDefaultContext();
    if (!ctx) return "no context";
    // The library name is taken by a source without the colour-transfer kernel.
    if (!ctx->NewPipelineState("SIHV2", "kernel void cvt2ScaledGrayKernel(uint2 gid) {}",
                               "cvt2ScaledGrayKernel"))
      return "precompile failed";
    singleImageHdrMetalV2 v2;
    const aError err = v2.init(64, 32);
    if (err.code != -30 || err.message != "NewPipelineState") return err.toString();
    return "";
  });
}

TEST_F(SihMetalTest, V2MatrixStillImageAndVideo) {
  const int w = 320, h = 180;
  std::vector<cv::Mat> frames, refs;
  for (int i = 0; i < 3; ++i) frames.push_back(Bgra(w, h, 11 * i));
  {
    singleImageHdrMetalV2 m;
    ASSERT_EQ(m.setPixelFormat(BGRA32).code, 0);
    ASSERT_EQ(m.init(w, h).code, 0);
    for (const cv::Mat& f : frames) {
      cv::Mat out;
      ASSERT_EQ(m.hdrImage(f, out).code, 0);  // never -20
      // Compared inside the loop, because the reference reads state that the next hdrImage
      // replaces.
      EXPECT_LE(MaxAbsDiff(out, V2KernelReference(m)), 2);
      refs.push_back(out.clone());
    }
    cv::Mat out;
    // An empty still image ends with -21 here, whereas version 1 answers -10 with a message.
    EXPECT_EQ(m.hdrImage(cv::Mat(), out).code, -21);
  }
  // A second back end runs the video, so nothing left from the still images can help it reach the
  // same pictures.
  singleImageHdrMetalV2 m;
  ASSERT_EQ(m.setPixelFormat(BGRA32).code, 0);
  ASSERT_EQ(m.init(w, h).code, 0);
  struct Step {
    int input, code, delivered;
  };
  const Step steps[] = {{0, -20, -1}, {1, 0, 0}, {2, 0, 1}, {-1, 0, 2}, {-1, -21, -1}};
  for (const Step& s : steps) {
    cv::Mat out;
    ASSERT_EQ(m.hdrVideoFrame(s.input < 0 ? cv::Mat() : frames[s.input], out).code, s.code);
    if (s.delivered < 0) continue;
    // The pyramid blend adds its three layers in the order they finish: a fused value can
    // differ in its last bit from run to run, and so an output by a level.
    EXPECT_LE(MaxAbsDiff(out, refs[s.delivered]), 1) << s.delivered;
    EXPECT_LT(MeanAbsDiff(out, refs[s.delivered]), 0.01) << s.delivered;
  }
}

TEST_F(SihMetalTest, V2BgrReadBackIntoAPreparedOutput) {
  const cv::Mat bgr = MakeBgrFrame(160, 90, 6);
  singleImageHdrMetalV2 m;  // BGR24
  ASSERT_EQ(m.init(160, 90).code, 0);
  // The odd fill colour serves as a marker: if the read-back did not write into the output, the
  // comparison would fail.
  cv::Mat out(90, 160, CV_8UC3, cv::Scalar(1, 2, 3));
  ASSERT_EQ(m.hdrImage(bgr, out).code, 0);
  cv::Mat ref;
  cv::cvtColor(V2KernelReference(m), ref, cv::COLOR_BGRA2BGR);
  EXPECT_LE(MaxAbsDiff(out, ref), 2);
}

// Version 2 has no skin kernel.
class SihMetalV2PixelBufferTest : public SihMetalPixelBufferTest {};

TEST_P(SihMetalV2PixelBufferTest, V2SequenceDeliversEachFrameOnce) {
  const PixelBufferCase p = GetParam();
  const int w = 640, h = 360, frames = 4;
  std::vector<cv::Mat> in, refs;
  for (int i = 0; i < frames; ++i) {
    in.push_back(Bgra(w, h, 13 * i));
    refs.push_back(Cpu(singleImageHdr::V2, in.back()));
  }
  std::vector<CVPixelBufferRef> src;
  for (int i = 0; i < p.sources; ++i) src.push_back(Buffer(w, h));
  CVPixelBufferRef dst = Buffer(w, h);
  singleImageHdrMetalV2 m;
  m.setSrcTexture(src);
  // The missing destination is reported before the frame counts: the sequence below still starts
  // with -20.
  aError err = m.update(false);
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "dst pixel buffer not set");
  m.setDstTexture(dst);
  const auto wrapped = m.dstTexture();
  m.setDstTexture(dst);
  EXPECT_EQ(m.dstTexture(), wrapped);
  ASSERT_EQ(m.init(0, 0).code, 0);
  ASSERT_NO_FATAL_FAILURE(
      ExpectEachFrameOnce(in, refs, src, dst, [&](bool flush) { return m.update(flush); }));
}

INSTANTIATE_TEST_SUITE_P(Sources, SihMetalV2PixelBufferTest,
                         ::testing::Values(PixelBufferCase{1, false}, PixelBufferCase{2, false}));

TEST_F(SihMetalTest, V2GuardsAndFailedPasses) {
  singleImageHdrMetalV2 m;
  // Neither side is set at this point, and the message shows that the source is checked first.
  aError err = m.update(nullptr, false);
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "src pixel buffer not set");
  CVPixelBufferRef a = Buffer(64, 32), b = Buffer(64, 32), c = Buffer(64, 32);
  {
    LogCapture capture;
    m.setSrcTexture({a, b, c});
    EXPECT_TRUE(Contains(capture.Text(), "lumo: setSrcTexture: src.size() > 2"));
  }
  err = m.update(nullptr, false);
  EXPECT_EQ(err.message, "src pixel buffer not set");  // nothing was registered

  // The second source cannot be wrapped: frame 1's grey pass has no texture to read.
  Fill(a, Bgra(64, 32, 1));
  m.setSrcTexture({a, Buffer(64, 32, kCVPixelFormatType_422YpCbCr8)});
  m.setDstTexture(Buffer(64, 32));
  // The unusable second source does not stop init, and frame 0 reads the good first one. The error
  // appears when frame 1 turns to the second.
  ASSERT_EQ(m.init(0, 0).code, 0);
  EXPECT_EQ(m.update(false).code, -20);
  {
    LogCapture capture;
    err = m.update(false);
    EXPECT_TRUE(Contains(capture.Text(), "lumo: "));
  }
  EXPECT_EQ(err.code, -30);
  EXPECT_EQ(err.message, "Cvt2ScaledGraySubmit");
  // The failed frame is not counted and does not disturb the pending one, so the flush below can
  // still deliver frame 0.
  EXPECT_EQ(m.frameCount(), 1);
  EXPECT_EQ(m.update(true).code, 0);  // frame 0 still comes out
}

}  // namespace
}  // namespace lumo
