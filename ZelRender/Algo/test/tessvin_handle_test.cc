// The colour-enhancement handle with scripted effects on an offscreen engine under the test
// command's X server: the buffers and images each mode and transfer make, the accelerator and
// transfer fallbacks with their records, the queue's lag, busy effects, the failure records,
// rebuilding, and the channel order the effects see on both roads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Algo/TessvinHandle.h"
#include "gl_fixture.h"
#include "vlm_test/log_capture.h"

using namespace zelrender;
using algo_test::Bytes;
using vlm_test::CapturedLog;
using vlm_test::Contains;

namespace {

// What the scripted effects do and what they saw; shared by the test and every set the
// handle's factory makes.
struct Script {
  // IsComputeTypeSupport alone reads this set, the two opens do not look at it. A test narrows it
  // to the CPU to make the handle fall back.
  std::set<int> supported{lumo::CPU, lumo::METAL, lumo::VULKAN, lumo::OPENCL};
  // In all four codes 0 means success. They are read at the moment of the call, so a test can
  // change them between two Inits or two frames of the same handle.
  int hdrOpenCode = 0;
  int denoiseOpenCode = 0;
  int hdrBusy = 0;      // -20 answers before each HDR frame succeeds
  int denoiseBusy = 0;  // the same for the denoise
  int hdrFrameCode = 0;
  int denoiseCode = 0;
  // The denoise then answers 0 but hands back no image, which the handle must treat as a failure
  // of its own kind.
  bool denoiseEmpty = false;

  int made = 0;  // effect sets the factory made
  int hdrOpens = 0, denoiseOpens = 0;
  // Frames that got past the busy answers, including those that then fail with a code. Three busy
  // answers and one success count as 1.
  int hdrCalls = 0, denoiseCalls = 0;
  // Each call appends, so a comparison with a one-element vector checks the value and also that
  // the format was set exactly once.
  std::vector<int> hdrFormats, denoiseFormats;
  // -1 stands for an effect that was never opened.
  int hdrComputeType = -1, denoiseComputeType = -1, hdrVersion = -1;
  cv::Mat hdrSaw, denoiseSaw;  // the last inputs, as the effects got them
};

// An HDR stand-in that treats its channels differently (BGRA in, BGRA out), so that a swapped
// channel order shows: blue halved, red raised by 40, green and alpha kept.
cv::Mat FakeHdr(const cv::Mat& bgra) {
  // Copies of a cv::Mat share their pixels. Without the clone the change would also reach hdrSaw,
  // which is passed in here and must stay as the effect got it.
  cv::Mat out = bgra.clone();
  out.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) {
    p[0] = uint8_t(p[0] / 2);
    // Red is clamped instead of wrapping: 230 + 40 gives 255. Blue is halved with integer
    // division, so 201 gives 100.
    p[2] = cv::saturate_cast<uint8_t>(p[2] + 40);
  });
  return out;
}

// A denoise stand-in: green inverted.
cv::Mat FakeDenoise(const cv::Mat& bgra) {
  cv::Mat out = bgra.clone();
  // Green sits in the same place in RGBA and BGRA, and FakeHdr leaves it alone. So the final
  // picture shows neither a swapped denoise input nor the order of the two effects; the tests
  // compare denoiseSaw for that.
  out.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[1] = uint8_t(255 - p[1]); });
  return out;
}

// The rows of a BGRA pixel buffer as a packed image.
cv::Mat ReadPixelBuffer(CVPixelBufferRef buffer) {
  // The base address may only be used while the buffer is locked, so the view is built after the
  // lock and dropped from use before the unlock.
  CVPixelBufferLockBaseAddress(buffer, 0);
  const cv::Mat view(int(CVPixelBufferGetHeight(buffer)), int(CVPixelBufferGetWidth(buffer)),
                     CV_8UC4, CVPixelBufferGetBaseAddress(buffer),
                     CVPixelBufferGetBytesPerRow(buffer));
  // The view follows the buffer's bytes per row, which may be more than width * 4. The clone packs
  // the rows and stays valid after the unlock.
  cv::Mat copy = view.clone();
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return copy;
}

// The image must have the buffer's size and be CV_8UC4. Otherwise copyTo would give the view new
// memory of its own and the buffer would stay unchanged.
void WritePixelBuffer(CVPixelBufferRef buffer, const cv::Mat& bgra) {
  CVPixelBufferLockBaseAddress(buffer, 0);
  cv::Mat view(int(CVPixelBufferGetHeight(buffer)), int(CVPixelBufferGetWidth(buffer)), CV_8UC4,
               CVPixelBufferGetBaseAddress(buffer), CVPixelBufferGetBytesPerRow(buffer));
  bgra.copyTo(view);
  CVPixelBufferUnlockBaseAddress(buffer, 0);
}

// Every set made by the factory shares one Script, so counts and last inputs outlive the set and
// add up over rebuilds. Only the two buffer references and the busy countdowns belong to the set
// itself.
class ScriptedEffects : public TessvinEffects {
 public:
  explicit ScriptedEffects(std::shared_ptr<Script> s) : s_(std::move(s)) { s_->made++; }

  bool IsComputeTypeSupport(lumo::eComputeType type) override {
    return s_->supported.count(type) > 0;
  }
  lumo::aError OpenHdr(lumo::eComputeType type, lumo::singleImageHdr::AlgVer version) override {
    // Counted before the answer, so a refused open counts too.
    s_->hdrOpens++;
    s_->hdrComputeType = type;
    s_->hdrVersion = version;
    return Answer(s_->hdrOpenCode);
  }
  lumo::aError SetHdrPixelFormat(lumo::ePixelFormat format) override {
    s_->hdrFormats.push_back(format);
    return {};
  }
  void SetHdrInputCvPixBuffer(const std::vector<CVPixelBufferRef>& buffers) override {
    // Only the first buffer is used, and an empty list clears the input. The reference is not
    // retained here, so the buffer has to live until the update call reads it.
    in_ = buffers.empty() ? nullptr : buffers.front();
  }
  void SetHdrOutputCvPixBuffer(CVPixelBufferRef buffer) override { out_ = buffer; }
  // The pixel-buffer road: input and output must both have been set before, as the frame is read
  // from one and written to the other within this call. With either missing it answers
  // kErrInvalidParam.
  lumo::aError UpdateHdrInputCvPixBuffer(bool flush) override {
    EXPECT_FALSE(flush);
    // Busy comes first, before the count and the scripted failure, so a busy answer leaves no
    // trace in hdrCalls or hdrSaw.
    if (Busy(hdrBusyLeft_, s_->hdrBusy)) return Answer(lumo::kErrEagain);
    s_->hdrCalls++;
    if (s_->hdrFrameCode != 0) return Answer(s_->hdrFrameCode);
    if (in_ == nullptr || out_ == nullptr) return Answer(lumo::kErrInvalidParam);
    s_->hdrSaw = ReadPixelBuffer(in_);
    WritePixelBuffer(out_, FakeHdr(s_->hdrSaw));
    return {};
  }
  lumo::aError HdrVideoFrame(const cv::Mat& in, cv::Mat& out) override {
    if (Busy(hdrBusyLeft_, s_->hdrBusy)) return Answer(lumo::kErrEagain);
    s_->hdrCalls++;
    if (s_->hdrFrameCode != 0) return Answer(s_->hdrFrameCode);
    s_->hdrSaw = in.clone();
    // copyTo writes into the caller's memory when out already has the right size and type, and
    // allocates it otherwise.
    FakeHdr(in).copyTo(out);
    return {};
  }
  lumo::aError OpenDenoise(lumo::eComputeType type) override {
    s_->denoiseOpens++;
    s_->denoiseComputeType = type;
    return Answer(s_->denoiseOpenCode);
  }
  lumo::aError SetDenoisePixelFormat(lumo::ePixelFormat format) override {
    s_->denoiseFormats.push_back(format);
    return {};
  }
  lumo::aError DenoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) override {
    // Cleared before any answer, so a busy or failing call leaves no image of an earlier frame
    // behind.
    out.clear();
    if (Busy(denoiseBusyLeft_, s_->denoiseBusy)) return Answer(lumo::kErrEagain);
    s_->denoiseCalls++;
    if (s_->denoiseCode != 0) return Answer(s_->denoiseCode);
    s_->denoiseSaw = in.clone();
    if (!s_->denoiseEmpty) out.push_back(FakeDenoise(in));
    return {};
  }

 private:
  static lumo::aError Answer(int code) {
    return code == 0 ? lumo::aError() : lumo::aError(code, "scripted", "lumo");
  }
  // Counts down the busy answers of one frame; the next frame starts again.
  static bool Busy(int& left, int busy) {
    // -1 means no frame is under way and loads the count; 0 means the busy answers are used up.
    // With busy = 2 the calls go -1 to 1 (busy), 1 to 0 (busy), 0 to -1 (done). If the end left 0
    // instead of -1, later frames would get no busy answers.
    if (left < 0) left = busy;
    if (left > 0) {
      left--;
      return true;
    }
    left = -1;
    return false;
  }

  std::shared_ptr<Script> s_;
  CVPixelBufferRef in_ = nullptr;
  CVPixelBufferRef out_ = nullptr;
  // The HDR countdown is shared by the pixel-buffer and the CPU call, the denoise has its own, so
  // each effect gives its full number of busy answers in a frame.
  int hdrBusyLeft_ = -1;
  int denoiseBusyLeft_ = -1;
};

cv::Mat AsMat(const Bytes& rgba, int w, int h) {
  // cv::Mat takes a non-const pointer, hence the cast; the pixels are only read. The clone keeps
  // the image valid once the bytes are gone.
  return cv::Mat(h, w, CV_8UC4, const_cast<uint8_t*>(rgba.data())).clone();
}

// Exchanging channels 0 and 2 is its own inverse, so this serves for RGBA to BGRA and back.
cv::Mat Swapped(const cv::Mat& m) {
  cv::Mat out;
  cv::cvtColor(m, out, cv::COLOR_RGBA2BGRA);
  return out;
}

// What each mode makes of one RGBA frame, in RGBA.
cv::Mat Expected(TessvinMode mode, const cv::Mat& rgba) {
  // For HDR_DENOISE an RGBA pixel 10, 20, 30, 255 becomes BGRA 30, 20, 10, then 15, 20, 50 after
  // the HDR, 15, 235, 50 after the denoise, and RGBA 50, 235, 15, 255 at the end. Had the HDR been
  // given RGBA, red would be halved and blue raised instead.
  cv::Mat bgra = Swapped(rgba);
  if (mode != TessvinMode::DENOISE) bgra = FakeHdr(bgra);
  if (mode != TessvinMode::HDR) bgra = FakeDenoise(bgra);
  return Swapped(bgra);
}

// The largest difference of any channel of any pixel, so 0 means identical images. Both must have
// the same size and type, or OpenCV throws.
double MaxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// Whether the captured text holds a W or E record.
bool HasWarningOrError(const std::string& log) {
  // Matches a lone W or E between blanks followed by file and line, as in " W name.cc:12:", so a
  // capital letter within a message does not count.
  static const std::regex record(R"(\s[WE]\s\S+:\d+:)");
  return std::regex_search(log, record);
}

class TessvinHandleTest : public algo_test::AlgoGlTest {
 protected:
  void TearDown() override {
    // Fixture members are destroyed only after TearDown. The handle is therefore released from the
    // callback and not left to the destructor, which would run after the graphics teardown.
    TearDownGfx([this] { handle.reset(); });
  }

  TessvinHandle& Make(CopyMode copy, ImageTransferType transfer, AlgoAccelType accel,
                      TessvinMode mode = TessvinMode::HDR_DENOISE) {
    // The factory captures the shared pointer, not the Script's value, so effects made at any
    // later Init follow what the test sets then. Make itself does not call Init.
    handle = std::make_unique<TessvinHandle>(copy, transfer, accel, [s = script] {
      return std::make_unique<ScriptedEffects>(s);
    });
    handle->SetMode(mode);
    return *handle;
  }

  // One frame of the render loop.
  bool Frame(const Target& source) {
    // Process has to run between BeginFrame and CommitFrame. Its answer is kept until after the
    // commit, so a failed frame is closed as well.
    gfx().BeginFrame();
    const bool ok = handle->Process(gfx(), source.texture, source.pass);
    gfx().CommitFrame();
    return ok;
  }

  // Ends one case of a loop. The Script is overwritten in place, not replaced by a new object, so
  // the counts of the next case start from zero on the same shared pointer.
  void TearDownHandle() {
    handle.reset();
    *script = Script();
  }

  // The drawn texture's pixels.
  cv::Mat Result() {
    // Needs a successful Init, as there is no final buffer before it.
    const auto& buffer = handle->GetFinalResultBuffer();
    const int w = buffer->GetWidth(), h = buffer->GetHeight();
    return AsMat(ReadTexture(handle->ResultTexture(), w, h), w, h);
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<TessvinHandle> handle;
};

// Which buffers and images Init makes, by mode and transfer.
TEST_F(TessvinHandleTest, BuffersAndImagesByModeAndTransfer) {
  struct Case {
    TessvinMode mode;
    AlgoAccelType accel;  // METAL settles on pixel buffers, CPU on CPU memory
    bool hdrBuffer;       // hdrResultBuffer_ exists
    bool shared;          // the drawn buffer is hdrResultBuffer_
    bool pixelBuffers;    // the drawn buffer is a pixel buffer
    bool inputImage, hdrImage;
  };
  // With HDR alone its output is what is drawn, so one buffer serves as both. With both effects
  // the HDR output is an intermediate: a pixel buffer on METAL, a plain image on the CPU. The
  // input image is missing only for HDR on METAL, where the effect reads the pixel buffer
  // directly; the denoise takes an image on either road.
  const Case cases[] = {
      {TessvinMode::HDR_DENOISE, AlgoAccelType::METAL, true, false, true, true, false},
      {TessvinMode::HDR_DENOISE, AlgoAccelType::CPU, false, false, false, true, true},
      {TessvinMode::HDR, AlgoAccelType::METAL, true, true, true, false, false},
      {TessvinMode::HDR, AlgoAccelType::CPU, true, true, false, true, true},
      {TessvinMode::DENOISE, AlgoAccelType::METAL, false, false, false, true, false},
      {TessvinMode::DENOISE, AlgoAccelType::CPU, false, false, false, true, false},
  };
  const int w = 12, h = 6;
  for (const Case& c : cases) {
    std::ostringstream name;
    name << c.mode << " " << c.accel;
    SCOPED_TRACE(name.str());
    TessvinHandle& th = Make(CopyMode::DOUBLEBUFFER_COPY, ImageTransferType::AUTO, c.accel, c.mode);
    ASSERT_TRUE(th.Init(&ctx, w, h, TessvinVersion::V1));
    EXPECT_EQ(th.GetTransferType(), c.accel == AlgoAccelType::METAL
                                        ? ImageTransferType::CVPIXELBUFFER
                                        : ImageTransferType::CPUMEM);
    EXPECT_EQ(th.GetHdrResultBuffer() != nullptr, c.hdrBuffer);
    ASSERT_NE(th.GetFinalResultBuffer(), nullptr);
    // The final buffer is known to exist here, so a missing HDR buffer compares unequal and fits
    // shared = false.
    EXPECT_EQ(th.GetFinalResultBuffer() == th.GetHdrResultBuffer(), c.shared);
    EXPECT_EQ(th.GetFinalResultBuffer()->GetPixelBufferRef() != nullptr, c.pixelBuffers);
    if (c.hdrBuffer) {
      EXPECT_EQ(th.GetHdrResultBuffer()->GetPixelBufferRef() != nullptr,
                c.accel == AlgoAccelType::METAL);
    }
    EXPECT_EQ(th.GetFinalResultBuffer()->GetWidth(), w);
    EXPECT_EQ(th.GetFinalResultBuffer()->GetHeight(), h);
    EXPECT_EQ(!th.GetInputImage().empty(), c.inputImage);
    EXPECT_EQ(!th.GetHdrImage().empty(), c.hdrImage);
    if (c.inputImage) {
      EXPECT_EQ(th.GetInputImage().size(), cv::Size(w, h));
      EXPECT_EQ(th.GetInputImage().type(), CV_8UC4);
    }
    // The effects of the mode, opened once each and told BGRA.
    const bool hdr = c.mode != TessvinMode::DENOISE, denoise = c.mode != TessvinMode::HDR;
    EXPECT_EQ(script->hdrOpens, hdr ? 1 : 0);
    EXPECT_EQ(script->denoiseOpens, denoise ? 1 : 0);
    EXPECT_EQ(script->hdrFormats, hdr ? std::vector<int>{lumo::BGRA32} : std::vector<int>{});
    EXPECT_EQ(script->denoiseFormats,
              denoise ? std::vector<int>{lumo::BGRA32} : std::vector<int>{});
    EXPECT_EQ(th.GetWidth(), w);
    EXPECT_EQ(th.GetHeight(), h);
    TearDownHandle();
  }
}

// The accelerator and transfer each pair settles on, the warning it gives and the I record.
TEST_F(TessvinHandleTest, AcceleratorAndTransferChoice) {
  struct Case {
    AlgoAccelType accel;
    ImageTransferType transfer;
    bool supported;  // the HDR effect serves the accelerator
    AlgoAccelType wantAccel;
    ImageTransferType wantTransfer;
    int wantComputeType;
    const char* warning;  // nullptr: no W record
  };
  using A = AlgoAccelType;
  using T = ImageTransferType;
  // A hardware buffer costs only the transfer: VULKAN and METAL stay and just move to CPU memory.
  // A pixel buffer with OPENCL or CPU counts as an incompatible pair and sets both to the CPU.
  // AUTO tries METAL first.
  const Case cases[] = {
      {A::AUTO, T::AUTO, true, A::METAL, T::CVPIXELBUFFER, lumo::METAL, nullptr},
      {A::AUTO, T::AUTO, false, A::CPU, T::CPUMEM, lumo::CPU,
       "accel algo type: METAL not support, use cpu"},
      {A::METAL, T::CPUMEM, true, A::METAL, T::CPUMEM, lumo::METAL, nullptr},
      {A::VULKAN, T::AHARDWAREBUFFER, true, A::VULKAN, T::CPUMEM, lumo::VULKAN,
       "vulkan with gl share not support, use cpu memory transfer image"},
      {A::OPENCL, T::CVPIXELBUFFER, true, A::CPU, T::CPUMEM, lumo::CPU,
       "accel algo type: OPENCL, image transfer type: CVPIXELBUFFER, not compatibility, use cpu"},
      {A::CPU, T::CVPIXELBUFFER, true, A::CPU, T::CPUMEM, lumo::CPU,
       "accel algo type: CPU, image transfer type: CVPIXELBUFFER, not compatibility, use cpu"},
      {A::METAL, T::AHARDWAREBUFFER, true, A::METAL, T::CPUMEM, lumo::METAL,
       "vulkan with gl share not support, use cpu memory transfer image"},
      {A::CPU, T::CPUMEM, true, A::CPU, T::CPUMEM, lumo::CPU, nullptr},
  };
  for (const Case& c : cases) {
    std::ostringstream name;
    name << c.accel << " " << c.transfer << (c.supported ? " supported" : " unsupported");
    SCOPED_TRACE(name.str());
    *script = Script();
    if (!c.supported) script->supported = {lumo::CPU};
    TessvinHandle& th = Make(CopyMode::DIRECTLY_COPY, c.transfer, c.accel);
    bool ok = false;
    const std::string log = CapturedLog([&] { ok = th.Init(&ctx, 8, 8, TessvinVersion::V2); });
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(th.GetAccelType(), c.wantAccel);
    EXPECT_EQ(th.GetTransferType(), c.wantTransfer);
    EXPECT_EQ(script->hdrComputeType, c.wantComputeType);
    // Make's default mode opens both effects, and both must get the settled accelerator, not the
    // requested one.
    EXPECT_EQ(script->denoiseComputeType, c.wantComputeType);
    EXPECT_EQ(script->hdrVersion, lumo::singleImageHdr::V2);
    if (c.warning) {
      EXPECT_TRUE(Contains(log, c.warning)) << log;
    } else {
      // Stricter than the absence of one message: a pair that is accepted as asked must log no
      // warning at all.
      EXPECT_FALSE(HasWarningOrError(log)) << log;
    }
    std::ostringstream info;
    info << "image transfer type:" << c.wantTransfer << " copy mode:DIRECTLY_COPY algo accel type:"
         << c.wantAccel << " version:V2 tessvin mode:HDR_DENOISE";
    EXPECT_TRUE(Contains(log, info.str())) << log;
    TearDownHandle();
  }
}

// Init's refusals: each leaves the handle without a result, and a later Init recovers.
TEST_F(TessvinHandleTest, InitFailuresLeaveNoResult) {
  struct Case {
    const char* name;
    CopyMode copy;
    int hdrOpenCode, denoiseOpenCode;
    const char* record;
  };
  // The last row scripts no failing effect; the refusal comes from the copy mode NONE.
  const Case cases[] = {
      {"HDR open", CopyMode::DOUBLEBUFFER_COPY, lumo::kErrUnsupport, 0,
       "HDR open failed. errorNo:-3 errorString:-3:"},
      {"denoise open", CopyMode::DOUBLEBUFFER_COPY, 0, lumo::kErrException,
       "denoise open failed. errorNo:-4 errorString:-4:"},
      {"no queue", CopyMode::NONE, 0, 0, "has no buffer queue"},
  };
  const auto frame = FilledTarget(8, 8, algo_test::RandomRgba(8, 8, 5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *script = Script();
    script->hdrOpenCode = c.hdrOpenCode;
    script->denoiseOpenCode = c.denoiseOpenCode;
    TessvinHandle& th = Make(c.copy, ImageTransferType::AUTO, AlgoAccelType::CPU);
    // Starts as true, so the check below can only pass on Init's own answer.
    bool ok = true;
    std::string log = CapturedLog([&] { ok = th.Init(&ctx, 8, 8, TessvinVersion::V1); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Contains(log, c.record)) << log;
    EXPECT_FALSE(th.IsInitialised());
    EXPECT_EQ(th.GetFinalResultBuffer(), nullptr);
    Oryol::Id id;
    log = CapturedLog([&] { id = th.ResultTexture(); });
    EXPECT_FALSE(id.IsValid());
    EXPECT_TRUE(Contains(log, "finalResultBuffer_ != nullptr")) << log;
    // Process is run on the refused handle on purpose: it must answer false and reach no effect,
    // which the zero sum of calls confirms.
    log = CapturedLog([&] { EXPECT_FALSE(Frame(frame)); });
    EXPECT_EQ(script->hdrCalls + script->denoiseCalls, 0);

    // The same size again is not taken for done: the next Init builds everything.
    script->hdrOpenCode = script->denoiseOpenCode = 0;
    // The copy mode is given at construction, so a handle with NONE has nothing to recover to and
    // only the failed opens are tried again.
    if (c.copy != CopyMode::NONE) {
      EXPECT_TRUE(th.Init(&ctx, 8, 8, TessvinVersion::V1));
      EXPECT_TRUE(th.ResultTexture().IsValid());
    }
    TearDownHandle();
  }
}

// Each mode on each road: the effects get BGRA bytes and the drawn buffer the RGBA result.
TEST_F(TessvinHandleTest, ChannelOrderOnBothRoads) {
  const int w = 16, h = 8;
  const Bytes pixels = algo_test::RandomRgba(w, h, 41);
  const cv::Mat rgba = AsMat(pixels, w, h);
  const auto source = FilledTarget(w, h, pixels);
  for (TessvinMode mode : {TessvinMode::HDR_DENOISE, TessvinMode::HDR, TessvinMode::DENOISE}) {
    for (AlgoAccelType accel : {AlgoAccelType::CPU, AlgoAccelType::METAL}) {
      std::ostringstream name;
      name << mode << " " << accel;
      SCOPED_TRACE(name.str());
      *script = Script();
      TessvinHandle& th = Make(CopyMode::DIRECTLY_COPY, ImageTransferType::AUTO, accel, mode);
      ASSERT_TRUE(th.Init(&ctx, w, h, TessvinVersion::V1));
      ASSERT_TRUE(Frame(source));
      EXPECT_EQ(MaxDiff(Result(), Expected(mode, rgba)), 0);
      // In DENOISE mode hdrSaw is still empty, and comparing it with a full image would throw.
      if (mode != TessvinMode::DENOISE) {
        EXPECT_EQ(MaxDiff(script->hdrSaw, Swapped(rgba)), 0) << "the HDR effect sees BGRA";
      }
      if (mode == TessvinMode::DENOISE) {
        EXPECT_EQ(MaxDiff(script->denoiseSaw, Swapped(rgba)), 0) << "the denoise sees BGRA";
      } else if (mode == TessvinMode::HDR_DENOISE) {
        // The denoise must receive the HDR output, still in BGRA. This check fixes the order of
        // the effects, which the final picture cannot show.
        EXPECT_EQ(MaxDiff(script->denoiseSaw, FakeHdr(Swapped(rgba))), 0);
      }
      TearDownHandle();
    }
  }
}

// The double buffer shows the previous call's frame (the first call the first frame); the
// direct copy shows each call's own.
TEST_F(TessvinHandleTest, DoubleBufferLagsOneFrame) {
  const int w = 8, h = 4;
  std::vector<cv::Mat> frames;
  std::vector<Target> sources;
  for (unsigned i = 0; i < 3; i++) {
    // A seed for each frame gives three different pictures, so a result matches only the frame it
    // came from.
    const Bytes b = algo_test::RandomRgba(w, h, 60 + i);
    frames.push_back(AsMat(b, w, h));
    sources.push_back(FilledTarget(w, h, b));
  }
  struct Case {
    CopyMode copy;
    std::vector<int> shown;  // the frame each call shows
  };
  for (const Case& c : {Case{CopyMode::DOUBLEBUFFER_COPY, {0, 0, 1}},
                        Case{CopyMode::DIRECTLY_COPY, {0, 1, 2}}}) {
    SCOPED_TRACE(static_cast<int>(c.copy));
    TessvinHandle& th = Make(c.copy, ImageTransferType::AUTO, AlgoAccelType::CPU);
    ASSERT_TRUE(th.Init(&ctx, w, h, TessvinVersion::V1));
    for (size_t i = 0; i < sources.size(); i++) {
      ASSERT_TRUE(Frame(sources[i]));
      EXPECT_EQ(MaxDiff(Result(), Expected(TessvinMode::HDR_DENOISE, frames[c.shown[i]])), 0)
          << "call " << i;
    }
    TearDownHandle();
  }
}

// Busy effects are asked again at once: three -20 answers then 0 make one frame, silently.
TEST_F(TessvinHandleTest, BusyEffectsAreRepeated) {
  const Bytes pixels = algo_test::RandomRgba(8, 8, 70);
  const auto source = FilledTarget(8, 8, pixels);
  for (AlgoAccelType accel : {AlgoAccelType::CPU, AlgoAccelType::METAL}) {
    SCOPED_TRACE(static_cast<int>(accel));
    *script = Script();
    // Each effect is thus asked four times for the single frame, while its call count below stays
    // 1.
    script->hdrBusy = 3;
    script->denoiseBusy = 3;
    TessvinHandle& th = Make(CopyMode::DIRECTLY_COPY, ImageTransferType::AUTO, accel);
    ASSERT_TRUE(th.Init(&ctx, 8, 8, TessvinVersion::V1));
    bool ok = false;
    const std::string log = CapturedLog([&] { ok = Frame(source); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(HasWarningOrError(log)) << log;
    EXPECT_EQ(script->hdrCalls, 1);
    EXPECT_EQ(script->denoiseCalls, 1);
    EXPECT_EQ(MaxDiff(Result(), Expected(TessvinMode::HDR_DENOISE, AsMat(pixels, 8, 8))), 0);
    TearDownHandle();
  }
}

// A failed frame answers false with its record and leaves the drawn result as it was.
TEST_F(TessvinHandleTest, FailedFramesKeepThePreviousResult) {
  struct Case {
    const char* name;
    AlgoAccelType accel;
    int hdrFrameCode, denoiseCode;
    bool denoiseEmpty;
    const char* record;
    bool denoiseRuns;
  };
  // The accelerator picks the road: METAL takes the HDR through pixel buffers and the CPU through
  // images, each with its own record. The row without an image answers code 0, so its record
  // carries errorCode:0.
  const Case cases[] = {
      {"pixel-buffer HDR", AlgoAccelType::METAL, lumo::kErrMetal, 0, false,
       "updateInputCvPixBuffer error. errorCode:-30 errorString:-30:", false},
      {"CPU HDR", AlgoAccelType::CPU, lumo::kErrException, 0, false,
       "hdrVideoFrame error. errorCode:-4 errorString:-4:", false},
      {"denoise no image", AlgoAccelType::CPU, 0, 0, true, "Something error. errorCode:0", true},
      {"denoise fails", AlgoAccelType::METAL, 0, lumo::kErrInvalidParam, false,
       "denoise error. errorCode:-10 errorString:-10:", true},
  };
  const Bytes first = algo_test::RandomRgba(8, 8, 80), second = algo_test::RandomRgba(8, 8, 81);
  const auto source1 = FilledTarget(8, 8, first), source2 = FilledTarget(8, 8, second);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *script = Script();
    TessvinHandle& th = Make(CopyMode::DIRECTLY_COPY, ImageTransferType::AUTO, c.accel);
    ASSERT_TRUE(th.Init(&ctx, 8, 8, TessvinVersion::V1));
    // One good frame first, so that there is a result to keep. The second source has other pixels,
    // so any refresh by the failed frame would show.
    ASSERT_TRUE(Frame(source1));
    const cv::Mat before = Result();
    script->hdrFrameCode = c.hdrFrameCode;
    script->denoiseCode = c.denoiseCode;
    script->denoiseEmpty = c.denoiseEmpty;
    // The good frame already counted a denoise. The difference shows whether the failed frame got
    // that far: an HDR failure must stop before it, a denoise failure comes from it.
    const int denoiseCalls = script->denoiseCalls;
    bool ok = true;
    const std::string log = CapturedLog([&] { ok = Frame(source2); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Contains(log, c.record)) << log;
    EXPECT_EQ(script->denoiseCalls > denoiseCalls, c.denoiseRuns);
    EXPECT_EQ(MaxDiff(Result(), before), 0) << "the drawn result is not refreshed";
    // The item went back: the next good frame runs.
    *script = Script();
    EXPECT_TRUE(Frame(source2));
    EXPECT_EQ(MaxDiff(Result(), Expected(TessvinMode::HDR_DENOISE, AsMat(second, 8, 8))), 0);
    TearDownHandle();
  }
}

// Only a change of size or version rebuilds the effects and buffers; the mode alone does not.
TEST_F(TessvinHandleTest, RebuildsOnSizeOrVersionChange) {
  TessvinHandle& th = Make(CopyMode::DOUBLEBUFFER_COPY, ImageTransferType::AUTO,
                           AlgoAccelType::CPU);
  ASSERT_TRUE(th.Init(&ctx, 8, 8, TessvinVersion::V1));
  const auto buffer = th.GetFinalResultBuffer();
  struct Step {
    int w, h;
    TessvinVersion version;
    int made;  // effect sets made so far
  };
  // The first step repeats the opening Init and must not build again. After that one step changes
  // only the width and one only the version, each adding one set, and every repeat adds none.
  const Step steps[] = {
      {8, 8, TessvinVersion::V1, 1},  {8, 8, TessvinVersion::V1, 1}, {10, 8, TessvinVersion::V1, 2},
      {10, 8, TessvinVersion::V2, 3}, {10, 8, TessvinVersion::V2, 3},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(th.Init(&ctx, s.w, s.h, s.version));
    EXPECT_EQ(script->made, s.made) << s.w << "x" << s.h;
  }
  EXPECT_NE(th.GetFinalResultBuffer(), buffer);
  const auto kept = th.GetFinalResultBuffer();
  th.SetMode(TessvinMode::HDR);
  // Size and version are those of the last step, so the mode is the only thing that differs.
  ASSERT_TRUE(th.Init(&ctx, 10, 8, TessvinVersion::V2));
  EXPECT_EQ(script->made, 3) << "a change of mode alone rebuilds nothing";
  EXPECT_EQ(th.GetFinalResultBuffer(), kept);
}

TEST(TessvinHandleDeathTest, ModeNoneAndUnknownVersionAreFatal) {
  // This style starts the test binary anew for the dying statement instead of only forking, which
  // matters when the process already has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The checks have to fire before the null context is used: a plain crash would also end the
  // process, but without the expected text, and the test would fail.
  EXPECT_DEATH(
      {
        TessvinHandle th(CopyMode::DIRECTLY_COPY, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
        th.SetMode(TessvinMode::NONE);
        th.Init(nullptr, 8, 8, TessvinVersion::V1);
      },
      "mode_ != TessvinMode::NONE");
  // No SetMode here, so the mode check passes and the version check is reached. 3 is neither V1
  // nor V2. The bars are escaped because the expected text is a regular expression, where a bare
  // bar separates alternatives.
  EXPECT_DEATH(
      {
        TessvinHandle th(CopyMode::DIRECTLY_COPY, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
        th.Init(nullptr, 8, 8, static_cast<TessvinVersion>(3));
      },
      "lumo::singleImageHdr::AlgVer::V1 == lumoVersion \\|\\| "
      "lumo::singleImageHdr::AlgVer::V2 == lumoVersion");
}

}  // namespace
