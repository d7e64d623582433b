// The cartoon handle over scripted effects on an offscreen engine: the choice and its records
// for every accelerator and transfer pair, the frames each copy mode hands the effect, the busy
// retry, each failure's record and outcome, rebuilding only on a new size, and the refused copy
// mode.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

#include "Algo/CartoonHandle.h"
#include "gl_fixture.h"
#include "vlm_test/log_capture.h"

using namespace zelrender;
using algo_test::Bytes;
using vlm_test::CapturedLog;
using vlm_test::Contains;

namespace {

using Accel = AlgoAccelType;
using Transfer = ImageTransferType;

// What the scripted effects did and will answer; shared by every effect one source makes.
struct Script {
  // Answers the source's support question. The default leaves out Vulkan and OpenCL, which is what
  // drives the fallback rows of the table of pairs.
  std::set<lumo::eComputeType> supported = {lumo::CPU, lumo::METAL};
  lumo::aError openAnswer;
  std::deque<int> frameCodes;  // answered in order, then 0
  bool halfHeightOutput = false;
  // Counts the effects created, so a test can tell a rebuild from an Init that kept what it had.
  int made = 0;
  std::vector<lumo::eComputeType> opened;
  std::vector<lumo::ePixelFormat> formats;
  int matCalls = 0, pixelBufferCalls = 0;
  // Copies, not pointers: the handle's buffers may be filled again by the next frame, while the
  // test compares after the call has returned.
  std::vector<Bytes> inputs;  // the bytes of each call, as the effect got them
};

// The result is the input with its first channel inverted: a swap of red and blue on either
// side of the effect shows as the wrong channel inverted.
void InvertFirst(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; i++) {
    out[i * 4 + 0] = uint8_t(255 - in[i * 4 + 0]);
    out[i * 4 + 1] = in[i * 4 + 1];
    out[i * 4 + 2] = in[i * 4 + 2];
    out[i * 4 + 3] = in[i * 4 + 3];
  }
}

// Stands in for the real effect: it records what it is asked and answers from the script. The
// Script is borrowed, so it must outlive the effect; the tests declare it before the handle, which
// is then destroyed first.
class ScriptedEffect : public CartoonEffect {
 public:
  explicit ScriptedEffect(Script* s) : s_(s) {}
  lumo::aError open(lumo::eComputeType type) override {
    s_->opened.push_back(type);
    return s_->openAnswer;
  }
  void SetPixelFormat(lumo::ePixelFormat format) override { s_->formats.push_back(format); }
  lumo::aError CartoonFrame(cv::Mat in, cv::Mat& out) override {
    s_->matCalls++;
    // Reads the whole image as one block, which holds only for a Mat whose rows follow each other
    // without gaps. The input is recorded before the answer is chosen, so busy and failed calls
    // count as well.
    s_->inputs.emplace_back(in.data, in.data + in.total() * in.elemSize());
    const int code = NextCode();
    if (code == 0 && s_->halfHeightOutput) {
      // Reports success with a wrong shape: an 8 x 4 input gives an output of 8 x 2. Only the Mat
      // overload does this, so the flag has no effect on the pixel buffer road.
      out.create(in.rows / 2, in.cols, in.type());
    } else if (code == 0) {
      out.create(in.size(), in.type());
      InvertFirst(in.data, out.data, in.total());
    }
    return lumo::aError(code, "scripted", "test");
  }
  lumo::aError CartoonFrame(CVPixelBufferRef in, CVPixelBufferRef out) override {
    s_->pixelBufferCalls++;
    // Both buffers are locked before their base addresses are taken, since those addresses are
    // valid only under the lock. There is no early return below, so the unlocks are reached for
    // failing codes too.
    CVPixelBufferLockBaseAddress(in, 0);
    CVPixelBufferLockBaseAddress(out, 0);
    const size_t w = CVPixelBufferGetWidth(in), h = CVPixelBufferGetHeight(in);
    const auto* src = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(in));
    auto* dst = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(out));
    Bytes seen;
    for (size_t y = 0; y < h; y++) {
      // Rows are found by the buffer's own stride, which may be larger than w * 4. Only the w * 4
      // pixel bytes are kept, so the recorded input can be compared with a packed frame.
      const uint8_t* row = src + y * CVPixelBufferGetBytesPerRow(in);
      seen.insert(seen.end(), row, row + w * 4);
    }
    s_->inputs.push_back(seen);
    const int code = NextCode();
    // For any other code the output buffer is left untouched, as a failing effect would leave it.
    if (code == 0) {
      for (size_t y = 0; y < h; y++) {
        InvertFirst(src + y * CVPixelBufferGetBytesPerRow(in),
                    dst + y * CVPixelBufferGetBytesPerRow(out), w);
      }
    }
    CVPixelBufferUnlockBaseAddress(out, 0);
    CVPixelBufferUnlockBaseAddress(in, 0);
    return lumo::aError(code, "scripted", "test");
  }

 private:
  // Takes one answer per call, so {-20, -4} covers two calls and any call after them succeeds with
  // 0.
  int NextCode() {
    if (s_->frameCodes.empty()) return 0;
    const int code = s_->frameCodes.front();
    s_->frameCodes.pop_front();
    return code;
  }
  Script* s_;
};

CartoonEffectSource SourceOf(Script* s) {
  // Both lambdas keep the raw pointer, so every effect made from this source writes to the same
  // Script, and the counts add up over rebuilds.
  return {[s](lumo::eComputeType t) { return s->supported.count(t) > 0; },
          [s] {
            s->made++;
            return std::unique_ptr<CartoonEffect>(new ScriptedEffect(s));
          }};
}

Bytes SwapRedBlue(Bytes b) {
  // The bound is written as i + 3 < size because size - 3 would wrap around for an empty buffer.
  // Swapping twice gives the original bytes back.
  for (size_t i = 0; i + 3 < b.size(); i += 4) std::swap(b[i], b[i + 2]);
  return b;
}

// What the handle shows for a frame: blue inverted (the effect inverts BGRA's first channel).
Bytes Shown(const Bytes& rgba) {
  // Byte 2 of RGBA is byte 0 of BGRA. The pixel {10, 20, 30, 255} reaches the effect as {30, 20,
  // 10, 255}, leaves it as {225, 20, 10, 255} and is shown as {10, 20, 225, 255}.
  Bytes out = rgba;
  for (size_t i = 0; i + 3 < out.size(); i += 4) out[i + 2] = uint8_t(255 - out[i + 2]);
  return out;
}

class CartoonHandleTest : public algo_test::AlgoGlTest {
 protected:
  bool Frame(CartoonHandle& handle, const Target& source) {
    gfx().BeginFrame();
    // The answer is held until the frame is committed, so a failed Process does not leave the
    // frame open.
    const bool done = handle.Process(gfx(), source.texture, source.pass);
    gfx().CommitFrame();
    return done;
  }
  Bytes Result(CartoonHandle& handle) {
    return ReadTexture(handle.ResultTexture(), handle.GetWidth(), handle.GetHeight());
  }
};

TEST_F(CartoonHandleTest, ChoiceAndRecordsForEveryPair) {
  const std::string glShare = "vulkan with gl share not support, use cpu memory transfer image";
  const std::string vulkan = "input algo accel type:VULKAN not support, use cpu";
  const std::string opencl = "input algo accel type:OPENCL not support, use cpu";
  const std::string cpuPixelBuffer =
      "input algo accel type:CPU, image transfer typeCVPIXELBUFFER, not compatibility, use cpu";
  // The effect serves the CPU and Metal, as the real one does with a Metal device.
  const struct {
    // Five accelerators by four transfers. An unsupported accelerator falls back to the CPU with
    // CPU memory and warns about the accelerator, whatever transfer was asked. The CPU does not go
    // with pixel buffers, and AUTO transfer gets that same warning there.
    Accel accel;
    Transfer transfer;
    const char* record;  // the I record's values: transfer, accelerator
    std::string warning;
  } cases[] = {
      {Accel::AUTO, Transfer::AUTO, "CVPIXELBUFFER|METAL", ""},
      {Accel::AUTO, Transfer::AHARDWAREBUFFER, "CPUMEM|METAL", glShare},
      {Accel::AUTO, Transfer::CVPIXELBUFFER, "CVPIXELBUFFER|METAL", ""},
      {Accel::AUTO, Transfer::CPUMEM, "CPUMEM|METAL", ""},
      {Accel::VULKAN, Transfer::AUTO, "CPUMEM|CPU", vulkan},
      {Accel::VULKAN, Transfer::AHARDWAREBUFFER, "CPUMEM|CPU", vulkan},
      {Accel::VULKAN, Transfer::CVPIXELBUFFER, "CPUMEM|CPU", vulkan},
      {Accel::VULKAN, Transfer::CPUMEM, "CPUMEM|CPU", vulkan},
      {Accel::METAL, Transfer::AUTO, "CVPIXELBUFFER|METAL", ""},
      {Accel::METAL, Transfer::AHARDWAREBUFFER, "CPUMEM|METAL", glShare},
      {Accel::METAL, Transfer::CVPIXELBUFFER, "CVPIXELBUFFER|METAL", ""},
      {Accel::METAL, Transfer::CPUMEM, "CPUMEM|METAL", ""},
      {Accel::OPENCL, Transfer::AUTO, "CPUMEM|CPU", opencl},
      {Accel::OPENCL, Transfer::AHARDWAREBUFFER, "CPUMEM|CPU", opencl},
      {Accel::OPENCL, Transfer::CVPIXELBUFFER, "CPUMEM|CPU", opencl},
      {Accel::OPENCL, Transfer::CPUMEM, "CPUMEM|CPU", opencl},
      {Accel::CPU, Transfer::AUTO, "CPUMEM|CPU", cpuPixelBuffer},
      {Accel::CPU, Transfer::AHARDWAREBUFFER, "CPUMEM|CPU", glShare},
      {Accel::CPU, Transfer::CVPIXELBUFFER, "CPUMEM|CPU", cpuPixelBuffer},
      {Accel::CPU, Transfer::CPUMEM, "CPUMEM|CPU", ""},
  };
  for (const auto& c : cases) {
    Script script;
    CartoonHandle handle(CopyMode::DOUBLEBUFFER_COPY, c.transfer, c.accel, SourceOf(&script));
    bool ok = false;
    const std::string log = CapturedLog([&] { ok = handle.Init(&ctx, 8, 8); });
    SCOPED_TRACE(::testing::Message() << c.accel << "/" << c.transfer << "\n" << log);
    ASSERT_TRUE(ok);
    const std::string record(c.record);
    // The record is split at the bar: "CVPIXELBUFFER|METAL" has it at index 13, so the transfer is
    // the first 13 characters and the accelerator starts at 14.
    const std::string transfer = record.substr(0, record.find('|'));
    const std::string accel = record.substr(record.find('|') + 1);
    EXPECT_TRUE(Contains(log, "image transfer type:" + transfer +
                                  " copy mode:DOUBLEBUFFER_COPY algo accel type:" + accel));
    if (c.warning.empty()) {
      // "use c" is a piece shared by all the warnings above, so its absence shows that none of
      // them was logged.
      EXPECT_FALSE(Contains(log, "use c"));
    } else {
      EXPECT_TRUE(Contains(log, c.warning));
    }
    // One Init opens the effect exactly once, with the accelerator already resolved. The ASSERT
    // also guards the index on the next line.
    ASSERT_EQ(script.opened.size(), 1u);
    EXPECT_EQ(script.opened[0], accel == "METAL" ? lumo::METAL : lumo::CPU);
    EXPECT_EQ(script.formats, std::vector<lumo::ePixelFormat>{lumo::BGRA32});
    // The result texture exists as soon as Init succeeds, before any frame has run.
    EXPECT_TRUE(handle.ResultTexture().IsValid());
  }
}

// The frames the effect gets and the results shown, by copy mode, on both roads.
TEST_F(CartoonHandleTest, CopyModesLagAndRoads) {
  const int w = 12, h = 6;
  std::vector<Bytes> frames;
  std::vector<Target> sources;
  for (unsigned i = 0; i < 4; i++) {
    frames.push_back(algo_test::RandomRgba(w, h, 100 + i));
    sources.push_back(FilledTarget(w, h, frames.back()));
  }
  const struct {
    CopyMode mode;
    Transfer transfer;
    // With the double buffer the first call fills both items with frame 0. Call 1 then puts frame
    // 1 into the freed item but takes the second copy of frame 0, and call 2 shows frame 1. The
    // direct copy has no lag.
    std::vector<int> shown;  // the frame each call shows
  } cases[] = {
      {CopyMode::DIRECTLY_COPY, Transfer::CPUMEM, {0, 1, 2, 3}},
      {CopyMode::DOUBLEBUFFER_COPY, Transfer::CPUMEM, {0, 0, 1, 2}},
      {CopyMode::DIRECTLY_COPY, Transfer::CVPIXELBUFFER, {0, 1, 2, 3}},
      {CopyMode::DOUBLEBUFFER_COPY, Transfer::CVPIXELBUFFER, {0, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << "/" << c.transfer);
    Script script;
    // Metal is asked for because it accepts both transfers; with the CPU the pixel buffer cases
    // would be turned into CPU memory and test the same road twice.
    CartoonHandle handle(c.mode, c.transfer, Accel::METAL, SourceOf(&script));
    // An ASSERT inside the lambda leaves only the lambda. After a failed Init the test is marked
    // as failed, but the lines below still run.
    CapturedLog([&] { ASSERT_TRUE(handle.Init(&ctx, w, h)); });
    for (size_t i = 0; i < frames.size(); i++) {
      ASSERT_TRUE(Frame(handle, sources[i]));
      const Bytes& want = frames[size_t(c.shown[i])];
      // Pixel buffers hold BGRA; the CPU road swaps the RGBA bytes before the effect.
      ASSERT_EQ(script.inputs.size(), i + 1);
      EXPECT_EQ(script.inputs.back(), SwapRedBlue(want)) << "call " << i;
      EXPECT_EQ(Result(handle), Shown(want)) << "call " << i;
    }
    const bool pixelBuffers = c.transfer == Transfer::CVPIXELBUFFER;
    // Each road uses its own overload of CartoonFrame, once per frame, and must not touch the
    // other one.
    EXPECT_EQ(script.matCalls, pixelBuffers ? 0 : 4);
    EXPECT_EQ(script.pixelBufferCalls, pixelBuffers ? 4 : 0);
  }
}

TEST_F(CartoonHandleTest, BusyAnswersAreRepeatedSilently) {
  const int w = 8, h = 4;
  const Bytes frame = algo_test::RandomRgba(w, h, 7);
  const Target source = FilledTarget(w, h, frame);
  for (Transfer transfer : {Transfer::CPUMEM, Transfer::CVPIXELBUFFER}) {
    Script script;
    CartoonHandle handle(CopyMode::DIRECTLY_COPY, transfer, Accel::METAL, SourceOf(&script));
    CapturedLog([&] { ASSERT_TRUE(handle.Init(&ctx, w, h)); });
    // Set after Init, for the next frame only. Code -20 means busy: a single Process call has to
    // ask the effect four times, three busy answers and then success.
    script.frameCodes = {-20, -20, -20, 0};
    bool done = false;
    const std::string log = CapturedLog([&] { done = Frame(handle, source); });
    EXPECT_TRUE(done);
    EXPECT_EQ(log, "");
    // The sum serves both transfers, since one of the two counters stays at 0.
    EXPECT_EQ(script.matCalls + script.pixelBufferCalls, 4);
    EXPECT_EQ(Result(handle), Shown(frame));
  }
}

TEST_F(CartoonHandleTest, AFailedFrameKeepsTheResultAndItsBuffer) {
  const int w = 8, h = 4;
  const Bytes first = algo_test::RandomRgba(w, h, 1), second = algo_test::RandomRgba(w, h, 2);
  const Target a = FilledTarget(w, h, first), b = FilledTarget(w, h, second);
  for (Transfer transfer : {Transfer::CPUMEM, Transfer::CVPIXELBUFFER}) {
    SCOPED_TRACE(::testing::Message() << transfer);
    Script script;
    CartoonHandle handle(CopyMode::DIRECTLY_COPY, transfer, Accel::METAL, SourceOf(&script));
    CapturedLog([&] { ASSERT_TRUE(handle.Init(&ctx, w, h)); });
    ASSERT_TRUE(Frame(handle, a));
    // The busy answer is repeated, then -4 ends the frame as a real failure, so the record names
    // -4 and not -20.
    script.frameCodes = {-20, -4};
    bool done = true;
    const std::string log = CapturedLog([&] { done = Frame(handle, b); });
    EXPECT_FALSE(done);
    EXPECT_TRUE(Contains(log, "cartoonType_->CartoonFrame failed. errorString:-4:")) << log;
    EXPECT_EQ(Result(handle), Shown(first)) << "the failed frame is not made ready";
    // The item went back: the next frame is copied and shown.
    EXPECT_TRUE(Frame(handle, b));
    // The script's codes are used up by now, so the effect answers 0. The direct copy shows the
    // new frame in the same call.
    EXPECT_EQ(Result(handle), Shown(second));
  }
}

// An effect that leaves its output in another shape fails the frame; nothing is uploaded.
TEST_F(CartoonHandleTest, AnOutputOfAnotherShapeIsRefused) {
  const int w = 8, h = 4;
  const Bytes first = algo_test::RandomRgba(w, h, 5);
  const Target a = FilledTarget(w, h, first), b = FilledTarget(w, h, algo_test::RandomRgba(w, h, 6));
  Script script;
  // CPU memory is needed here, since the output's shape can change only on the Mat road.
  CartoonHandle handle(CopyMode::DIRECTLY_COPY, Transfer::CPUMEM, Accel::CPU, SourceOf(&script));
  CapturedLog([&] { ASSERT_TRUE(handle.Init(&ctx, w, h)); });
  ASSERT_TRUE(Frame(handle, a));
  script.halfHeightOutput = true;
  bool done = true;
  const std::string log = CapturedLog([&] { done = Frame(handle, b); });
  EXPECT_FALSE(done);
  // The effect itself answered 0; the -10 comes from the handle's side, which has to check the
  // shape before it uploads.
  EXPECT_TRUE(Contains(log, "cartoonType_->CartoonFrame failed. errorString:-10:")) << log;
  EXPECT_EQ(Result(handle), Shown(first));
}

TEST_F(CartoonHandleTest, RebuildsOnlyForANewSize) {
  Script script;
  CartoonHandle handle(CopyMode::DOUBLEBUFFER_COPY, Transfer::AUTO, Accel::AUTO,
                       SourceOf(&script));
  const struct {
    int w, h;
    // The total of effects made so far. Going back to 16 x 8 in the last step makes a third one:
    // the handle keeps nothing from an earlier size.
    int wantMade;
  } steps[] = {{16, 8, 1}, {16, 8, 1}, {16, 10, 2}, {16, 10, 2}, {16, 8, 3}};
  for (const auto& s : steps) {
    CapturedLog([&] { ASSERT_TRUE(handle.Init(&ctx, s.w, s.h)); });
    EXPECT_EQ(script.made, s.wantMade) << s.w << "x" << s.h;
    EXPECT_EQ(handle.GetWidth(), s.w);
    EXPECT_EQ(handle.GetHeight(), s.h);
  }
  // The result follows the new size.
  const Bytes frame = algo_test::RandomRgba(16, 8, 3);
  // Although this is the double buffer, the first frame after a rebuild is shown at once, because
  // the new queue is filled from that frame alone.
  ASSERT_TRUE(Frame(handle, FilledTarget(16, 8, frame)));
  EXPECT_EQ(Result(handle), Shown(frame));
}

TEST_F(CartoonHandleTest, FailedInitsAndTheirRecords) {
  const struct {
    const char* what;
    // Each row breaks one step of Init: a mode without a queue, a queue of width 0, and an effect
    // that refuses to open. The other values of the row are valid, so the record can be tied to
    // that step.
    CopyMode mode;
    Transfer transfer;
    int w;
    int openCode;
    std::string record;
  } cases[] = {
      {"no queue", CopyMode::NONE, Transfer::CPUMEM, 8, 0,
       "copy mode:NONE has no buffer queue, init refused."},
      {"queue", CopyMode::DIRECTLY_COPY, Transfer::CVPIXELBUFFER, 0, 0, "BufferQueue init failed."},
      {"open", CopyMode::DOUBLEBUFFER_COPY, Transfer::CPUMEM, 8, -3,
       "Cartoon open failed. errorInfo:-3:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script script;
    script.openAnswer = lumo::aError(c.openCode, "scripted", "test");
    CartoonHandle handle(c.mode, c.transfer, Accel::METAL, SourceOf(&script));
    bool ok = true;
    const std::string log = CapturedLog([&] { ok = handle.Init(&ctx, c.w, 8); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Contains(log, c.record)) << log;
    EXPECT_FALSE(handle.IsInitialised());
    EXPECT_FALSE(handle.ResultTexture().IsValid());
    // Uninitialised: the same size is built again, and no frame runs.
    const std::string again = CapturedLog([&] { ok = handle.Init(&ctx, c.w, 8); });
    // A failed Init must not count as built for its size. If it did, this second call would return
    // early and log no record.
    EXPECT_TRUE(Contains(again, c.record)) << again;
    // The source is a valid 8 x 8 target in every case, so the refusal comes from the handle's
    // state and not from the frame.
    EXPECT_FALSE(Frame(handle, FilledTarget(8, 8, algo_test::RandomRgba(8, 8, 4))));
    EXPECT_EQ(script.matCalls + script.pixelBufferCalls, 0);
  }
}

}  // namespace
