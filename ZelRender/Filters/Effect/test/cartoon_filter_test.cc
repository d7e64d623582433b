// The cartoon filter under the test command's X server: its drawn picture beside lumo's cartoon
// style run directly on the frames the handle hands it (the CPU road, and the pixel-buffer road
// with the CPU Metal device), the sizes the handle runs at, what it draws when its handle
// cannot start, and bad calls.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "Algo/CartoonHandle.h"
#include "Filters/Effect/CartoonFilter.h"
#include "cartoon/cartoon_style.h"
#include "effect_test_support.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/cpu_device.h"
#include "vlm_test/log_capture.h"

using namespace zelrender;
using vlm_test::CapturedLog;
using vlm_test::Contains;

namespace {

// Exchanging red and blue is its own inverse, so the same conversion turns RGBA frames into the
// effect's BGRA and its BGRA results back into RGBA. The result is a new matrix; the argument
// stays untouched.
cv::Mat Swapped(const cv::Mat& m) {
  cv::Mat out;
  cv::cvtColor(m, out, cv::COLOR_RGBA2BGRA);
  return out;
}

// The by-value cv::Mat still shares its pixels with the caller's, and merge writes into them
// because size and type already fit. Pass a temporary or a clone when the original is needed
// afterwards.
cv::Mat Opaque(cv::Mat m) {
  std::vector<cv::Mat> ch;
  cv::split(m, ch);
  ch[3].setTo(255);
  cv::merge(ch, m);
  return m;
}

// Soft shapes over a gradient with seeded noise, moving a little per seed: edges, flat areas
// and texture for the cartoon's steps.
cv::Mat Scene(int w, int h, uint64_t seed) {
  cv::Mat m(h, w, CV_8UC4);
  cv::RNG rng(seed);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const int n = rng.uniform(-10, 11);
      // One noise value serves all three colours, so the noise is grey. The alpha of 200 makes the
      // expected opaque output differ from a plain copy of the input.
      m.at<cv::Vec4b>(y, x) = cv::Vec4b(cv::saturate_cast<uint8_t>(30 + 180 * x / w + n),
                                        cv::saturate_cast<uint8_t>(200 - 150 * y / h + n),
                                        cv::saturate_cast<uint8_t>(90 + n), 200);
    }
  }
  // Seeds 10 to 14 and 20 to 24 give shifts 0 to 4, so successive frames differ in shape as well
  // as in noise, and a result made from the wrong frame shows up.
  const int shift = int(seed % 5);
  cv::circle(m, {w / 3 + shift, h / 2}, h / 4, cv::Scalar(230, 40, 60, 255), cv::FILLED);
  cv::rectangle(m, {w / 2, h / 5}, {w / 2 + w / 4, h / 5 + h / 3 + shift},
                cv::Scalar(20, 160, 240, 255), cv::FILLED);
  return m;
}

// The effect as the handle sees it: pass-through, so sizes and routes can be checked fast.
class CopyEffect : public CartoonEffect {
 public:
  // Opening succeeds for whatever compute type is asked; which types are on offer is decided by
  // the source in CopyHandle.
  lumo::aError open(lumo::eComputeType) override { return {}; }
  void SetPixelFormat(lumo::ePixelFormat) override {}
  lumo::aError CartoonFrame(cv::Mat in, cv::Mat& out) override {
    in.copyTo(out);
    return {};
  }
  // The pixel-buffer overload answers with an error, so a handle taking that route could not pass
  // for one that copied the frame.
  lumo::aError CartoonFrame(CVPixelBufferRef, CVPixelBufferRef) override {
    return lumo::aError(-2, "not here", "test");
  }
};

// Builds a handle around CopyEffect. The first function of the source reports the CPU as the one
// available compute type, the second creates the effect, so the AUTO settings have to settle on
// the CPU.
std::unique_ptr<CartoonHandle> CopyHandle(CopyMode mode) {
  CartoonEffectSource source{[](lumo::eComputeType t) { return t == lumo::CPU; },
                             [] { return std::unique_ptr<CartoonEffect>(new CopyEffect()); }};
  return std::make_unique<CartoonHandle>(mode, ImageTransferType::AUTO, AlgoAccelType::AUTO,
                                         source);
}

// A BGRA pixel buffer the Metal device can share, as the handle's buffers are.
std::shared_ptr<__CVBuffer> IoSurfaceBgra(int w, int h) {
  // An empty dictionary under the IOSurface key asks for an IOSurface-backed buffer with default
  // properties.
  CFDictionaryRef surface = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                               &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
  const void* keys[] = {kCVPixelBufferIOSurfacePropertiesKey};
  const void* values[] = {surface};
  CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 1,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  CVPixelBufferRef buffer = nullptr;
  CVPixelBufferCreate(nullptr, size_t(w), size_t(h), kCVPixelFormatType_32BGRA, attributes,
                      &buffer);
  // The attributes dictionary retains the surface dictionary through its callbacks; both
  // references created here are given up once the buffer has been made.
  CFRelease(attributes);
  CFRelease(surface);
  // If creation fails the pointer stays null, and shared_ptr still runs a custom deleter on null,
  // hence the test. Callers check the pointer before use.
  return std::shared_ptr<__CVBuffer>(buffer, [](CVPixelBufferRef b) {
    if (b) CVPixelBufferRelease(b);
  });
}

// Adds to the effect fixture a way to feed pooled passes with known pixels, to run a whole frame
// and to build filters with constructor arguments. Passes made by Source stay out of the pool
// until Release is called, so each test that uses them ends with it.
class CartoonFilterTest : public effect_test::EffectTest {
 protected:
  void TearDown() override {
    // CPU Metal devices are installed for the whole process. Left in place they would change the
    // route in later tests, such as the CPU one that expects Metal to be unsupported.
    MTLRemoveCPUDevices();
    EffectTest::TearDown();
  }

  // A pooled pass whose texture holds `rgba` (row 0 at the bottom), as the renderer hands one.
  Oryol::RenderPassItem Source(const cv::Mat& rgba) {
    Oryol::RenderPassItem p = Pass(rgba.cols, rgba.rows);
    glBindTexture(GL_TEXTURE_2D, gfx().QueryResourceNativeInfo(filter_test::ColorOf(p)).Texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rgba.cols, rgba.rows, GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba.data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The binding above went straight to GL, so the renderer's cached idea of the bound texture
    // has to be dropped.
    gfx().ResetStateCache();
    sources.push_back(p);
    return p;
  }

  // One render-loop frame: the texture update, then the draw, read back.
  cv::Mat Frame(FilterObject* f, Oryol::RenderPassItem& source) {
    const int w = source.textureSetup.Width, h = source.textureSetup.Height;
    gfx().BeginFrame();
    f->UpdateTextures({filter_test::ColorOf(source)}, {&source});
    const cv::Mat got = Draw(f, w, h);
    gfx().CommitFrame();
    return got;
  }

  // Clearing the list after the passes go back keeps a second call from returning them twice.
  void Release() {
    for (auto& p : sources) pool->ReturnRenderPass(p);
    sources.clear();
  }

  // Like Make, but forwards constructor arguments. The fixture owns the filter through a
  // unique_ptr, so the returned pointer stays valid when the vector grows.
  template <class F, class... A>
  F* MakeWith(A&&... args) {
    filters.push_back(std::make_unique<F>(std::forward<A>(args)...));
    F* f = static_cast<F*>(filters.back().get());
    f->Init(&ctx);
    return f;
  }

  std::vector<Oryol::RenderPassItem> sources;
};

TEST_F(CartoonFilterTest, NamesAndProgram) {
  CartoonFilter* f = Make<CartoonFilter>();
  EXPECT_EQ(f->GetName(), "CartoonFilter");
  EXPECT_EQ(f->GetNickname(), "Cartoon");
  EXPECT_FALSE(f->InPass());
  EXPECT_EQ(f->RequiredPassCount(), 1);
  EXPECT_EQ(f->GetShaderSetup().Locator.Location, "OriginProgram");
  ASSERT_NE(f->GetHandle(), nullptr);
}

// Each side is rounded down to an even number and then raised to at least 4: 1921 becomes 1920, 7
// becomes 6, and both 1 and 3 become 4.
TEST_F(CartoonFilterTest, HandleSizeFromTheInput) {
  const struct {
    int w, h, wantW, wantH;
  } cases[] = {{1, 1, 4, 4}, {1921, 1081, 1920, 1080}, {5, 7, 4, 6}, {6, 9, 6, 8}, {3, 40, 4, 40}, {8, 6, 8, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    CartoonFilter* f = MakeWith<CartoonFilter>(CopyHandle(CopyMode::DIRECTLY_COPY));
    const cv::Mat frame = filter_test::Noise(c.w, c.h, uint64_t(c.w) * 7 + c.h, true);
    Oryol::RenderPassItem source = Source(frame);
    cv::Mat got;
    CapturedLog([&] { got = Frame(f, source); });
    EXPECT_EQ(f->GetHandle()->GetWidth(), c.wantW);
    EXPECT_EQ(f->GetHandle()->GetHeight(), c.wantH);
    // When the handle runs at another size the frame is resampled, so exact pixels are compared
    // just for 8 x 6, the case that keeps its size.
    if (c.w == c.wantW && c.h == c.wantH) {
      EXPECT_EQ(filter_test::MaxDiff(got, frame), 0);
    }
    Release();
  }
}

// After a good frame from pass a, calls lacking the ids, the passes or both are made with pass b.
// Each must be logged and must leave the first picture on show.
TEST_F(CartoonFilterTest, BadCallsLeaveTheTextureAsItWas) {
  CartoonFilter* f = MakeWith<CartoonFilter>(CopyHandle(CopyMode::DIRECTLY_COPY));
  const cv::Mat first = filter_test::Noise(16, 8, 1, true), second = filter_test::Noise(16, 8, 2, true);
  Oryol::RenderPassItem a = Source(first), b = Source(second);
  CapturedLog([&] { Frame(f, a); });
  const struct {
    bool noIds, noPasses;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    std::vector<Oryol::Id> ids;
    std::vector<Oryol::RenderPassItem*> passes;
    if (!c.noIds) ids.push_back(filter_test::ColorOf(b));
    if (!c.noPasses) passes.push_back(&b);
    const std::string log = CapturedLog([&] { f->UpdateTextures(ids, passes); });
    EXPECT_TRUE(Contains(log, "Invalid RenderPassItems.")) << log;
    EXPECT_EQ(filter_test::MaxDiff(Draw(f, 16, 8), first), 0);
  }
  Release();
}

// A handle that cannot start has no output buffer: the filter says so and shows its input.
TEST_F(CartoonFilterTest, AFailedHandleDrawsTheInput) {
  // CopyMode::NONE provides no buffer queue, which is what keeps the handle from starting.
  CartoonFilter* f = MakeWith<CartoonFilter>(CopyMode::NONE, ImageTransferType::CPUMEM,
                                             AlgoAccelType::CPU);
  const cv::Mat frame = Scene(24, 16, 3);
  Oryol::RenderPassItem source = Source(frame);
  cv::Mat got;
  const std::string log = CapturedLog([&] { got = Frame(f, source); });
  EXPECT_TRUE(Contains(log, "copy mode:NONE has no buffer queue")) << log;
  EXPECT_TRUE(Contains(log, "the cartoon handle has no result, drawing the input.")) << log;
  EXPECT_FALSE(f->GetHandle()->IsInitialised());
  // The fallback picture is the input at full alpha: the 200 in the scene's background comes out
  // as 255. The clone keeps Opaque from changing frame itself.
  EXPECT_EQ(filter_test::MaxDiff(got, Opaque(frame.clone())), 0);
  Release();
}

// The handle's call sequence: each call's frame repeated while the effect answers -20.
const int kW = 64, kH = 48;
// From the second call on the result is one frame behind: call 3 hands on frame 2. The first call
// has nothing older and uses frame 0, which is therefore seen twice.
const std::vector<int> kDoubleBufferSeen = {0, 0, 1, 2, 3};  // the frame each call hands on

TEST_F(CartoonFilterTest, CpuRoadMatchesTheEffect) {
  std::vector<cv::Mat> frames;
  for (uint64_t i = 0; i < 5; i++) frames.push_back(Scene(kW, kH, 10 + i));

  // One reference instance runs through all the calls and sees the same frames in the same order
  // as the filter's effect, the repeated frame 0 included, so anything it carries from frame to
  // frame stays in step.
  lumo::CartoonStyle reference;
  ASSERT_EQ(reference.open(lumo::CPU).code, 0);
  reference.SetPixelFormat(lumo::BGRA32);
  cv::Mat in(kH, kW, CV_8UC4), out(kH, kW, CV_8UC4);

  CartoonFilter* f = Make<CartoonFilter>();
  for (size_t k = 0; k < frames.size(); k++) {
    Oryol::RenderPassItem source = Source(frames[k]);
    cv::Mat got;
    const std::string log = CapturedLog([&] { got = Frame(f, source); });
    if (k == 0) {
      EXPECT_TRUE(Contains(log, "input algo accel type:METAL not support, use cpu")) << log;
      EXPECT_TRUE(Contains(
          log, "image transfer type:CPUMEM copy mode:DOUBLEBUFFER_COPY algo accel type:CPU"));
    }
    Swapped(frames[size_t(kDoubleBufferSeen[k])]).copyTo(in);
    lumo::aError err;
    // Code -20 asks for the same frame again, so the loop repeats it until another code comes; the
    // check after it then accepts success alone.
    do err = reference.CartoonFrame(in, out); while (err.code == -20);
    ASSERT_EQ(err.code, 0);
    const cv::Mat want = Opaque(Swapped(out));
    EXPECT_LE(filter_test::MaxDiff(got, want), 1) << "call " << k;
  }
  Release();
}

TEST_F(CartoonFilterTest, MetalRoadMatchesTheEffect) {
  // The devices must be in place before the reference opens on METAL and before the filter's first
  // frame picks its route.
  MTLInstallCPUDevices();
  std::vector<cv::Mat> frames;
  for (uint64_t i = 0; i < 5; i++) frames.push_back(Scene(kW, kH, 20 + i));

  lumo::CartoonStyle reference;
  ASSERT_EQ(reference.open(lumo::METAL).code, 0);
  reference.SetPixelFormat(lumo::BGRA32);
  const std::shared_ptr<__CVBuffer> inHold = IoSurfaceBgra(kW, kH), outHold = IoSurfaceBgra(kW, kH);
  CVPixelBufferRef in = inHold.get(), out = outHold.get();
  ASSERT_TRUE(in && out);
  // Wraps the buffer's memory without copying, using its own row stride because rows may be
  // padded. The view is to be used between lock and unlock only.
  auto view = [](CVPixelBufferRef pb) {
    return cv::Mat(int(CVPixelBufferGetHeight(pb)), int(CVPixelBufferGetWidth(pb)), CV_8UC4,
                   CVPixelBufferGetBaseAddress(pb), CVPixelBufferGetBytesPerRow(pb));
  };

  CartoonFilter* f = Make<CartoonFilter>();
  for (size_t k = 0; k < frames.size(); k++) {
    Oryol::RenderPassItem source = Source(frames[k]);
    cv::Mat got;
    const std::string log = CapturedLog([&] { got = Frame(f, source); });
    if (k == 0) {
      // The text is the start of "use cpu" in the message the CPU test expects, so finding it
      // would mean the handle had fallen back.
      EXPECT_FALSE(Contains(log, "use c")) << log;
      EXPECT_TRUE(Contains(
          log, "image transfer type:CVPIXELBUFFER copy mode:DOUBLEBUFFER_COPY algo accel type:METAL"))
          << log;
    }
    CVPixelBufferLockBaseAddress(in, 0);
    Swapped(frames[size_t(kDoubleBufferSeen[k])]).copyTo(view(in));
    CVPixelBufferUnlockBaseAddress(in, 0);
    lumo::aError err;
    do err = reference.CartoonFrame(in, out); while (err.code == -20);
    ASSERT_EQ(err.code, 0);
    CVPixelBufferLockBaseAddress(out, kCVPixelBufferLock_ReadOnly);
    // Swapped copies the pixels out, so want stays valid after the buffer is unlocked and is
    // written again by the next call.
    const cv::Mat want = Opaque(Swapped(view(out)));
    CVPixelBufferUnlockBaseAddress(out, kCVPixelBufferLock_ReadOnly);
    EXPECT_LE(filter_test::MaxDiff(got, want), 1) << "call " << k;
  }
  Release();
}

}  // namespace
