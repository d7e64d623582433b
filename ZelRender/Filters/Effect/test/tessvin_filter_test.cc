// The colour-enhancement filter under the test command's X server with lumo's real effects:
// its drawn picture beside single-image HDR and sequence denoise run directly on the frames
// the handle sees (the CPU road, and the pixel-buffer road with the CPU Metal device), the
// sizes it runs at, what it draws when its handle cannot start, and bad calls.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "Algo/TessvinHandle.h"
#include "Filters/Effect/TessvinFilter.h"
#include "HDR/single_image_hdr.h"
#include "metal/test/pixel_buffer_planes.h"
#include "effect_test_support.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/cpu_device.h"
#include "sequence_denoise/sequence_denoise.h"
#include "vlm_test/log_capture.h"

using namespace zelrender;
using vlm_test::CapturedLog;
using vlm_test::Contains;

namespace {

cv::Mat Swapped(const cv::Mat& m) {
  cv::Mat out;
  cv::cvtColor(m, out, cv::COLOR_RGBA2BGRA);
  return out;
}

// A smooth picture with seeded noise: the tone curve and the denoise both have work to do.
cv::Mat Scene(int w, int h, uint64_t seed) {
  cv::Mat m(h, w, CV_8UC4);
  cv::RNG rng(seed);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const int n = rng.uniform(-12, 13);
      m.at<cv::Vec4b>(y, x) = cv::Vec4b(cv::saturate_cast<uint8_t>(40 + 150 * x / w + n),
                                        cv::saturate_cast<uint8_t>(30 + 180 * y / h - n),
                                        cv::saturate_cast<uint8_t>(200 - 120 * x / w + n), 255);
    }
  }
  return m;
}

void WriteInto(CVPixelBufferRef buffer, const cv::Mat& bgra) {
  CVPixelBufferLockBaseAddress(buffer, 0);
  cv::Mat view(bgra.rows, bgra.cols, CV_8UC4, CVPixelBufferGetBaseAddress(buffer),
               CVPixelBufferGetBytesPerRow(buffer));
  bgra.copyTo(view);
  CVPixelBufferUnlockBaseAddress(buffer, 0);
}

CVPixelBufferRef PixelBufferOf(const cv::Mat& bgra) {
  CVPixelBufferRef buffer = lumo::testing_util::NewMetalPixelBuffer(
      size_t(bgra.cols), size_t(bgra.rows), kCVPixelFormatType_32BGRA);
  EXPECT_NE(buffer, nullptr);
  CVPixelBufferLockBaseAddress(buffer, 0);
  cv::Mat view(bgra.rows, bgra.cols, CV_8UC4, CVPixelBufferGetBaseAddress(buffer),
               CVPixelBufferGetBytesPerRow(buffer));
  bgra.copyTo(view);
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return buffer;
}

cv::Mat MatOf(CVPixelBufferRef buffer) {
  CVPixelBufferLockBaseAddress(buffer, 0);
  const cv::Mat view(int(CVPixelBufferGetHeight(buffer)), int(CVPixelBufferGetWidth(buffer)),
                     CV_8UC4, CVPixelBufferGetBaseAddress(buffer),
                     CVPixelBufferGetBytesPerRow(buffer));
  cv::Mat copy = view.clone();
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return copy;
}

template <typename F>
lumo::aError Repeat(F&& call) {
  lumo::aError err;
  do {
    err = call();
  } while (err.code == lumo::kErrEagain);
  return err;
}

// Tone enhancement then denoise, called directly as the handle calls them, on BGRA frames.
class DirectTessvin {
 public:
  ~DirectTessvin() {
    for (CVPixelBufferRef b : {inputs_[0], inputs_[1], out_}) {
      if (b) CVPixelBufferRelease(b);
    }
  }
  explicit DirectTessvin(lumo::eComputeType type) : type_(type) {
    EXPECT_EQ(hdr_.open(type, lumo::singleImageHdr::V1).code, 0);
    hdr_.setPixelFormat(lumo::BGRA32);
    EXPECT_EQ(denoise_.open(type).code, 0);
    denoise_.setPixelFormat(lumo::BGRA32);
  }

  // An RGBA frame in, the RGBA result out (empty when an effect failed).
  cv::Mat Step(const cv::Mat& rgba) {
    const cv::Mat bgra = Swapped(rgba);
    cv::Mat toned;
    if (type_ == lumo::METAL) {
      // The queue's two buffers take turns; the result buffer stays.
      CVPixelBufferRef& in = inputs_[next_];
      next_ = 1 - next_;
      if (in == nullptr) in = PixelBufferOf(bgra);
      else WriteInto(in, bgra);
      if (out_ == nullptr) out_ = PixelBufferOf(cv::Mat::zeros(bgra.size(), CV_8UC4));
      hdr_.setInputCvPixBuffer({in});
      hdr_.setOutputCvPixBuffer(out_);
      const lumo::aError err = Repeat([&] { return hdr_.updateInputCvPixBuffer(false); });
      EXPECT_EQ(err.code, 0) << err.toString();
      toned = MatOf(out_);
    } else {
      const lumo::aError err = Repeat([&] { return hdr_.hdrVideoFrame(bgra, toned); });
      EXPECT_EQ(err.code, 0) << err.toString();
    }
    std::vector<cv::Mat> out;
    const lumo::aError err = Repeat([&] { return denoise_.denoiseVideoFrame(toned, out); });
    EXPECT_EQ(err.code, 0) << err.toString();
    if (out.empty()) return cv::Mat();
    return Swapped(out.front());
  }

 private:
  lumo::eComputeType type_;
  CVPixelBufferRef inputs_[2] = {nullptr, nullptr};
  CVPixelBufferRef out_ = nullptr;
  int next_ = 0;
  lumo::singleImageHdr hdr_;
  lumo::sequenceDenoise denoise_;
};

class TessvinFilterTest : public effect_test::EffectTest {
 protected:
  // The child prints no results of its own: its failures go to its standard error, which the
  // parent shows when the exit code is not 0.
  [[noreturn]] static void ExitWithTheChildsFailures() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); i++) {
      const ::testing::TestPartResult& part = result->GetTestPartResult(i);
      if (part.failed()) {
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", part.file_name() ? part.file_name() : "",
                     part.line_number(), part.message());
      }
    }
    std::fflush(nullptr);
    std::_Exit(result->Failed() ? 1 : 0);
  }

  // Whether Metal is there is settled by the first probe and kept for the whole process. A case
  // that needs the CPU device runs in a process of its own (the program again, this case only),
  // so the process of the other cases never sees a device and their CPU fallback stays real.
  template <typename Body>
  void WithMetalInFreshProcess(Body&& body) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          MTLInstallCPUDevices();
          body();
          ExitWithTheChildsFailures();
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
  }

  // A render target holding the frame, as the filter's inputs and passes give it.
  struct Source {
    Oryol::Id texture;
    Oryol::RenderPassItem item;
  };
  Source MakeSource(const cv::Mat& rgba) {
    Source s;
    s.texture = gfx().CreateResource(Oryol::TextureSetup::RenderTarget2D(
        rgba.cols, rgba.rows, Oryol::PixelFormat::RGBA8, Oryol::PixelFormat::None));
    const Oryol::PassSetup passSetup = Oryol::PassSetup::From(s.texture);
    const Oryol::Id pass = gfx().CreateResource(passSetup);
    s.item = Oryol::RenderPassItem(pass, gfx().QueryTextureSetup(s.texture), passSetup,
                                   Oryol::ResourceLabel());
    const GLuint name = gfx().QueryResourceNativeInfo(s.texture).Texture;
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rgba.cols, rgba.rows, GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba.data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    gfx().ResetStateCache();
    return s;
  }

  void Update(TessvinFilter* f, Source& s) {
    gfx().BeginFrame();
    f->UpdateTextures({s.texture}, {&s.item});
    gfx().CommitFrame();
  }

  // Three frames through a filter made by default, each drawn picture beside the direct run
  // on the frames the double buffer hands on (the first, the first again, the second).
  void ExpectSameAsDirect(lumo::eComputeType type, ImageTransferType wantTransfer) {
    const int w = 48, h = 32;
    std::vector<cv::Mat> frames;
    std::vector<Source> srcs;
    for (uint64_t i = 0; i < 3; i++) {
      frames.push_back(Scene(w, h, 100 + i));
      srcs.push_back(MakeSource(frames.back()));
    }
    TessvinFilter* f = Make<TessvinFilter>();
    DirectTessvin direct(type);
    const int shown[] = {0, 0, 1};
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      Update(f, srcs[i]);
      ASSERT_EQ(f->GetHandle()->GetTransferType(), wantTransfer);
      const cv::Mat want = direct.Step(frames[shown[i]]);
      ASSERT_FALSE(want.empty());
      const cv::Mat got = Draw(f, w, h);
      EXPECT_LE(filter_test::MaxDiff(got, want), 1.0);
      EXPECT_GT(filter_test::MaxDiff(got, frames[shown[i]]), 1.0) << "the effects changed it";
    }
  }

};

TEST_F(TessvinFilterTest, NamesAndProgram) {
  TessvinFilter* f = Make<TessvinFilter>();
  EXPECT_EQ(f->GetName(), "TessvinFilter");
  EXPECT_EQ(f->GetNickname(), "Tessvin");
  EXPECT_FALSE(f->InPass());
  EXPECT_EQ(f->RequiredPassCount(), 1);
  const Oryol::ShaderSetup s = f->GetShaderSetup();
  EXPECT_EQ(s.Locator.Location, "TessvinProgram");
  EXPECT_EQ(f->GetHandle()->GetMode(), TessvinMode::HDR_DENOISE);
  EXPECT_EQ(f->GetHandle()->GetVersion(), TessvinVersion::V1);
  EXPECT_EQ(f->GetHandle()->GetCopyMode(), CopyMode::DOUBLEBUFFER_COPY);
}

TEST_F(TessvinFilterTest, CpuRoadMatchesTheEffectsRunDirectly) {
  std::string log;
  log = CapturedLog([&] { ExpectSameAsDirect(lumo::CPU, ImageTransferType::CPUMEM); });
  EXPECT_TRUE(Contains(log, "accel algo type: METAL not support, use cpu")) << log;
}

// With a Metal device the default filter runs Metal on pixel buffers, silently.
TEST_F(TessvinFilterTest, MetalRoadRunsOnPixelBuffers) {
  WithMetalInFreshProcess([&] {
    const cv::Mat frame = Scene(32, 16, 21);
    Source s = MakeSource(frame);
    TessvinFilter* f = Make<TessvinFilter>();
    const std::string log = CapturedLog([&] { Update(f, s); });
    EXPECT_TRUE(Contains(log, "image transfer type:CVPIXELBUFFER copy mode:DOUBLEBUFFER_COPY "
                              "algo accel type:METAL version:V1 tessvin mode:HDR_DENOISE"))
        << log;
    EXPECT_FALSE(Contains(log, "not support, use cpu")) << log;
    EXPECT_FALSE(Contains(log, "error.")) << log;
    EXPECT_NE(f->GetHandle()->GetHdrResultBuffer(), nullptr);
    EXPECT_NE(f->GetHandle()->GetHdrResultBuffer(), f->GetHandle()->GetFinalResultBuffer());
  });
}

// The HDR kernels read and write the pixel buffers' memory: the handle's locks around them are
// what bring the GL copy in and the result back out.
TEST_F(TessvinFilterTest, MetalRoadMatchesTheEffectsRunDirectly) {
  WithMetalInFreshProcess(
      [&] { ExpectSameAsDirect(lumo::METAL, ImageTransferType::CVPIXELBUFFER); });
}

// Even sides, at least 2; the same size again rebuilds nothing, another one rebuilds.
TEST_F(TessvinFilterTest, RunsAtEvenSizes) {
  struct Case {
    int w, h, wantW, wantH;
  };
  const Case cases[] = {{1, 1, 2, 2}, {3, 5, 2, 4}, {1921, 1081, 1920, 1080}, {64, 34, 64, 34}};
  TessvinFilter* f = Make<TessvinFilter>();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Source s = MakeSource(Scene(c.w, c.h, 7));
    Update(f, s);
    EXPECT_EQ(f->GetHandle()->GetWidth(), c.wantW);
    EXPECT_EQ(f->GetHandle()->GetHeight(), c.wantH);
    ASSERT_TRUE(f->GetHandle()->IsInitialised());
    const auto buffer = f->GetHandle()->GetFinalResultBuffer();
    Update(f, s);
    EXPECT_EQ(f->GetHandle()->GetFinalResultBuffer(), buffer) << "same size, nothing rebuilt";
  }
}

// A handle that cannot start neither ends the process nor crashes: the input is drawn as is.
TEST_F(TessvinFilterTest, FailedInitDrawsTheInput) {
  const cv::Mat frame = filter_test::Noise(20, 12, 3, true);
  Source s = MakeSource(frame);
  filters.push_back(std::make_unique<TessvinFilter>(CopyMode::NONE, ImageTransferType::AUTO,
                                                    AlgoAccelType::AUTO));
  TessvinFilter* f = static_cast<TessvinFilter*>(filters.back().get());
  f->Init(&ctx);
  const std::string log = CapturedLog([&] { Update(f, s); });
  EXPECT_TRUE(Contains(log, "initResult")) << log;
  EXPECT_TRUE(Contains(log, "finalResultBuffer_ != nullptr")) << log;
  EXPECT_FALSE(f->GetHandle()->IsInitialised());
  EXPECT_EQ(filter_test::MaxDiff(Draw(f, 20, 12), frame), 0);
}

// Missing inputs or passes: one E record, and the drawn texture stays.
TEST_F(TessvinFilterTest, InvalidRenderPassItemsChangeNothing) {
  const cv::Mat first = Scene(16, 16, 11), second = Scene(16, 16, 12);
  Source a = MakeSource(first), b = MakeSource(second);
  TessvinFilter* f = Make<TessvinFilter>();
  Update(f, a);
  const cv::Mat before = Draw(f, 16, 16);
  struct Case {
    std::vector<Oryol::Id> ids;
    std::vector<Oryol::RenderPassItem*> passes;
  };
  const Case cases[] = {{{}, {&b.item}}, {{b.texture}, {}}, {{b.texture}, {nullptr}}};
  for (const Case& c : cases) {
    const std::string log = CapturedLog([&] {
      gfx().BeginFrame();
      f->UpdateTextures(c.ids, c.passes);
      gfx().CommitFrame();
    });
    EXPECT_TRUE(Contains(log, "Invalid RenderPassItems.")) << log;
    EXPECT_EQ(filter_test::MaxDiff(Draw(f, 16, 16), before), 0);
  }
}

}  // namespace
