// The shared transfer choice without GL: settled accelerator, transfer, compute type and buffer
// type with each fallback warning in both wordings, a settled choice kept by the next call,
// the queue capacity by copy mode, the copy mode without a queue, and the busy retry.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Algo/EffectTransfer.h"
#include "vlm_test/log_capture.h"

using namespace zelrender;
using vlm_test::CapturedLog;

namespace {

using Accel = AlgoAccelType;
using Transfer = ImageTransferType;
using BufferType = AccelerationBuffer::Type;

// The lambda copies the set, so the predicate stays valid after the braced temporary passed by a
// caller is gone. It stands in for a device query: a type counts as supported exactly when it is
// in the set.
std::function<bool(lumo::eComputeType)> Supports(std::set<lumo::eComputeType> types) {
  return [types](lumo::eComputeType t) { return types.count(t) > 0; };
}

TEST(EffectTransferTest, SettlesEachFallbackWithItsWarning) {
  const std::set<lumo::eComputeType> cpuMetal = {lumo::CPU, lumo::METAL};
  const std::set<lumo::eComputeType> all = {lumo::CPU, lumo::METAL, lumo::OPENCL, lumo::VULKAN};
  // Expected under both wordings: the VULKAN row uses it with the default warnings, the METAL row
  // with the other set.
  const std::string glShare = "vulkan with gl share not support, use cpu memory transfer image";
  // Each row gives a request, the supported compute types and the outcome. In the CPU with AUTO
  // transfer row, Metal is supported, so the warning names CVPIXELBUFFER as the resolved transfer;
  // that does not go with CPU, and the result drops to CPU with CPUMEM and an OPENGL buffer.
  const struct {
    Accel accel;
    Transfer transfer;
    std::set<lumo::eComputeType> supported;
    bool tessvinWording;
    Accel wantAccel;
    Transfer wantTransfer;
    lumo::eComputeType wantCompute;
    BufferType wantBuffer;
    std::string warning;  // empty: no W record
  } cases[] = {
      {Accel::AUTO, Transfer::AUTO, cpuMetal, false, Accel::METAL, Transfer::CVPIXELBUFFER,
       lumo::METAL, BufferType::CVPIXELBUFFER, ""},
      {Accel::AUTO, Transfer::AUTO, {lumo::CPU}, false, Accel::CPU, Transfer::CPUMEM, lumo::CPU,
       BufferType::OPENGL, "input algo accel type:METAL not support, use cpu"},
      {Accel::AUTO, Transfer::AUTO, {lumo::CPU}, true, Accel::CPU, Transfer::CPUMEM, lumo::CPU,
       BufferType::OPENGL, "accel algo type: METAL not support, use cpu"},
      {Accel::OPENCL, Transfer::CVPIXELBUFFER, all, false, Accel::CPU, Transfer::CPUMEM,
       lumo::CPU, BufferType::OPENGL,
       "input algo accel type:OPENCL, image transfer typeCVPIXELBUFFER, not compatibility, use cpu"},
      {Accel::OPENCL, Transfer::CVPIXELBUFFER, all, true, Accel::CPU, Transfer::CPUMEM,
       lumo::CPU, BufferType::OPENGL,
       "accel algo type: OPENCL, image transfer type: CVPIXELBUFFER, not compatibility, use cpu"},
      {Accel::OPENCL, Transfer::CPUMEM, all, false, Accel::OPENCL, Transfer::CPUMEM, lumo::OPENCL,
       BufferType::OPENGL, ""},
      {Accel::VULKAN, Transfer::AHARDWAREBUFFER, all, false, Accel::VULKAN, Transfer::CPUMEM,
       lumo::VULKAN, BufferType::OPENGL, glShare},
      {Accel::METAL, Transfer::AHARDWAREBUFFER, cpuMetal, true, Accel::METAL, Transfer::CPUMEM,
       lumo::METAL, BufferType::OPENGL, glShare},
      {Accel::VULKAN, Transfer::CVPIXELBUFFER, all, false, Accel::CPU, Transfer::CPUMEM, lumo::CPU,
       BufferType::OPENGL,
       "input algo accel type:VULKAN, image transfer typeCVPIXELBUFFER, not compatibility, use cpu"},
      {Accel::CPU, Transfer::AUTO, cpuMetal, false, Accel::CPU, Transfer::CPUMEM, lumo::CPU,
       BufferType::OPENGL,
       "input algo accel type:CPU, image transfer typeCVPIXELBUFFER, not compatibility, use cpu"},
      {Accel::METAL, Transfer::CPUMEM, cpuMetal, false, Accel::METAL, Transfer::CPUMEM,
       lumo::METAL, BufferType::OPENGL, ""},
      {Accel::CPU, Transfer::CPUMEM, {lumo::CPU}, false, Accel::CPU, Transfer::CPUMEM, lumo::CPU,
       BufferType::OPENGL, ""},
  };
  for (const auto& c : cases) {
    // A fresh object per row, because Settle overwrites the requested choice and a reused one
    // would carry the previous row's result.
    EffectTransfer transfer(CopyMode::DOUBLEBUFFER_COPY, c.transfer, c.accel);
    const std::string log = CapturedLog([&] {
      transfer.Settle(Supports(c.supported),
                      c.tessvinWording ? kAccelAlgoTypeWarnings : TransferWarnings());
    });
    SCOPED_TRACE(::testing::Message() << c.accel << "/" << c.transfer << ": " << log);
    EXPECT_EQ(transfer.accel(), c.wantAccel);
    EXPECT_EQ(transfer.transfer(), c.wantTransfer);
    EXPECT_EQ(transfer.computeType(), c.wantCompute);
    EXPECT_EQ(transfer.bufferType(), c.wantBuffer);
    if (c.warning.empty()) {
      // "use c" is a fragment shared by all the fallback texts in the table, so its absence shows
      // that none of them was logged.
      EXPECT_FALSE(vlm_test::Contains(log, "use c"));
    } else {
      // This check must accompany the count below: with no match at all, npos + 1 wraps to 0, the
      // second search also finds nothing, and the count would pass.
      EXPECT_TRUE(vlm_test::Contains(log, c.warning));
      // One fallback, one record.
      EXPECT_EQ(log.find("use c", log.find("use c") + 1), std::string::npos);
    }
  }
}

TEST(EffectTransferTest, ASettledChoiceStaysForTheNextCall) {
  EffectTransfer transfer(CopyMode::DIRECTLY_COPY, Transfer::AUTO, Accel::AUTO);
  CapturedLog([&] { transfer.Settle(Supports({lumo::CPU})); });
  // The rest only means something once the first call has fallen back to CPU, so a failure here
  // ends the test.
  ASSERT_EQ(transfer.accel(), Accel::CPU);
  // Metal appearing later does not bring the AUTO choice back.
  const std::string log =
      CapturedLog([&] { transfer.Settle(Supports({lumo::CPU, lumo::METAL})); });
  EXPECT_EQ(transfer.accel(), Accel::CPU);
  EXPECT_EQ(transfer.transfer(), Transfer::CPUMEM);
  // The stored pair is now CPU with CPUMEM, which is compatible, so the second call has nothing to
  // warn about.
  EXPECT_FALSE(vlm_test::Contains(log, "use cpu")) << log;
}

TEST(EffectTransferTest, QueueCapacityByCopyMode) {
  EXPECT_EQ(QueueCapacity(CopyMode::NONE), 0);
  EXPECT_EQ(QueueCapacity(CopyMode::DIRECTLY_COPY), 1);
  EXPECT_EQ(QueueCapacity(CopyMode::DOUBLEBUFFER_COPY), 2);
}

TEST(EffectTransferTest, CopyModeNoneIsRefusedWithAWarning) {
  // Both ways of making a queue must refuse the mode alike.
  for (bool quiet : {false, true}) {
    EffectTransfer transfer(CopyMode::NONE, Transfer::CPUMEM, Accel::CPU);
    // Starts as true so that the false expected below has to come from the call.
    bool built = true;
    const std::string log = CapturedLog([&] {
      built = quiet ? transfer.BuildQueue(8, 8, 9, nullptr, PaddingType::None)
                    : transfer.InitQueue(8, 8, 9, nullptr, PaddingType::None);
    });
    EXPECT_FALSE(built);
    EXPECT_EQ(transfer.queue(), nullptr);
    EXPECT_TRUE(vlm_test::Contains(log, "copy mode:NONE has no buffer queue")) << log;
    // The refusal has its own message and must not also be reported as a failed initialisation.
    EXPECT_FALSE(vlm_test::Contains(log, "BufferQueue init failed.")) << log;
  }
}

TEST(EffectTransferTest, RepeatWhileBusyStopsAtTheFirstOtherAnswer) {
  // Here -20 is the code that gets retried; 0, -4 and -21 end the loop at once. For {-20, -4} the
  // first call is repeated, the second answer is returned, and the count is 2.
  const struct {
    std::vector<int> codes;
    int wantCalls, wantCode;
  } cases[] = {{{0}, 1, 0}, {{-20, -20, -20, 0}, 4, 0}, {{-20, -4}, 2, -4}, {{-21}, 1, -21}};
  for (const auto& c : cases) {
    size_t calls = 0;
    const lumo::aError err = RepeatWhileBusy([&] {
      // The index is clamped to the last entry, so a surplus call repeats the final code instead
      // of reading past the vector, while calls still counts it and fails the check. A list must
      // therefore not end in -20, or the busy answer would never stop.
      return lumo::aError(c.codes[std::min(calls++, c.codes.size() - 1)], "", "test");
    });
    EXPECT_EQ(int(calls), c.wantCalls);
    EXPECT_EQ(err.code, c.wantCode);
  }
}

TEST(EffectTransferTest, SwapRedBlueExchangesTheOuterChannels) {
  // Whole images and a view whose rows are pitched beyond its pixels; widths below, at and past
  // the vector loops' steps.
  const struct {
    // The view covers columns x0 up to but not including x1. In the 41-wide case [1, 38) holds 37
    // pixels, or 148 bytes, while rows lie 164 bytes apart.
    int w, h, x0, x1;
  } cases[] = {{8, 8, 0, 8}, {1, 1, 0, 1}, {41, 3, 1, 38}, {1920, 2, 0, 1920}, {33, 5, 0, 33}};
  cv::RNG rng(3);
  for (const auto& c : cases) {
    cv::Mat full(c.h, c.w, CV_8UC4);
    // The upper bound is exclusive, so bytes range over 0 to 255.
    rng.fill(full, cv::RNG::UNIFORM, 0, 256);
    // A deep copy is needed, as the view shares its pixels with full and the swap changes them in
    // place.
    const cv::Mat before = full.clone();
    cv::Mat view = full.colRange(c.x0, c.x1);
    SwapRedBlue(view);
    int wrong = 0;
    for (int y = 0; y < full.rows; y++) {
      for (int x = 0; x < full.cols; x++) {
        const cv::Vec4b was = before.at<cv::Vec4b>(y, x), now = full.at<cv::Vec4b>(y, x);
        const bool inside = x >= c.x0 && x < c.x1;
        // Inside the view channels 0 and 2 trade places while 1 and 3 stay. Outside it the pixel
        // must be untouched, which catches a swap that runs over the row's end: for [1, 38) those
        // are columns 0, 38, 39 and 40.
        wrong += now != (inside ? cv::Vec4b(was[2], was[1], was[0], was[3]) : was);
      }
    }
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " [" << c.x0 << ", " << c.x1 << ")";
  }
}

}  // namespace
