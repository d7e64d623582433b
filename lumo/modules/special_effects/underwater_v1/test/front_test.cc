// The front: which implementation Open builds, what it refuses, and what it forwards.
#include "underwater_v1/underwater_correction2.h"

#include <gtest/gtest.h>

#include "metal/test/metal_test_util.h"
#include "platform/metal/cpu_device.h"
#include "underwater_v1/underwater_correction_cpu.h"
#include "underwater_v1/underwater_correction_cpu_v2.h"
#include "underwater_v1/underwater_correction_metal.h"
#include "underwater_v1/underwater_correction_metal_v2.h"
#include "uw1_test_util.h"

namespace lumo {
namespace {

using uw1_test::CapturedLog;
using uw1_test::Contains;
using V = UnderwaterCorrection2::AlgVer;

enum Kind { kNone, kCpu, kCpuV2, kMetal, kMetalV2 };

// A failed dynamic_cast on a pointer gives null, so the casts act as a chain of tests in which the
// first match wins; a class derived from another in the list must come before its base. kNone
// means either that no implementation is held or that its type is not listed.
Kind KindOf(const UnderwaterCorrection2& uw) {
  UnderwaterCorrectionBase* impl = uw.impl().get();
  if (impl == nullptr) return kNone;
  if (dynamic_cast<UnderwaterCorrectionMetal*>(impl)) return kMetal;
  if (dynamic_cast<UnderwaterCorrectionMetalV2*>(impl)) return kMetalV2;
  if (dynamic_cast<UnderwaterCorrectionCpu*>(impl)) return kCpu;
  if (dynamic_cast<UnderwaterCorrectionCpuV2*>(impl)) return kCpuV2;
  return kNone;
}

TEST(UnderwaterFront, OpenPicksTheImplementation) {
  // The Metal cases need a device to open. The last test in this file installs none and gets −30.
  MTLInstallCPUDevices();
  // A side below 32 gives −10, and 32 × 32 is just large enough. SIMD and VULKAN give −3. For
  // METAL, version 0 opens the same implementation as version 2.
  struct Case {
    int w, h, type, version, code;
    Kind kind;
  } cases[] = {
      {31, 1080, CPU, 1, -10, kNone},  {32, 32, CPU, 1, 0, kCpu},       {1920, 1080, SIMD, 1, -3, kNone},
      {1920, 1080, VULKAN, 1, -3, kNone}, {64, 64, CPU, 2, 0, kCpuV2}, {64, 48, METAL, 1, 0, kMetal},
      {64, 64, METAL, 0, 0, kMetalV2},   {64, 64, METAL, 2, 0, kMetalV2},
  };
  for (const Case& c : cases) {
    // Each case needs its own front, because one that is already open keeps its implementation.
    UnderwaterCorrection2 uw;
    aError err;
    const std::string log = CapturedLog(
        [&] { err = uw.Open(c.w, c.h, eComputeType(c.type), V(c.version)); });
    EXPECT_EQ(err.code, c.code) << c.w << " " << c.type << " " << c.version;
    EXPECT_EQ(KindOf(uw), c.kind) << c.w << " " << c.type << " " << c.version;
    // The size refusal is reported twice, in the log and in the returned message.
    if (c.code == -10) {
      EXPECT_TRUE(Contains(log, "lumo: Open: width < 32 || height < 32"));
      EXPECT_EQ(err.message, "width < 32 || height < 32");
    }
  }
  EXPECT_TRUE(UnderwaterCorrection2::IsComputeTypeSupport(CPU));
  EXPECT_FALSE(UnderwaterCorrection2::IsComputeTypeSupport(SIMD));
}

TEST(UnderwaterFront, ASecondOpenKeepsTheFirst) {
  UnderwaterCorrection2 uw;
  ASSERT_EQ(uw.Open(64, 48, CPU, V(1)).code, 0);
  const UnderwaterCorrectionBase* first = uw.impl().get();
  // Returns 0 although size, compute type and implementation all differ from the request; a caller
  // that needs the new settings has to use another front.
  EXPECT_EQ(uw.Open(128, 96, METAL, V(1)).code, 0);
  EXPECT_EQ(uw.impl().get(), first);
  EXPECT_EQ(uw.impl()->width(), 64);
}

TEST(UnderwaterFront, CallsBeforeOpenAndPixelBuffersOnCpu) {
  UnderwaterCorrection2 uw;
  cv::Mat in(48, 64, CV_8UC4, cv::Scalar(120, 100, 30, 255)), out(48, 64, CV_8UC4);
  uw.SetPixelFormat(BGR24);  // ignored
  // The same path gives −11 here and −10 once the front is open, so the missing implementation is
  // noticed before the file is looked at.
  EXPECT_EQ(uw.SetLutFilePath("/nonexistent").code, -11);
  EXPECT_EQ(uw.ProcessVideoFrame(in, out).code, -11);
  // The cast selects the pixel buffer overload rather than the one taking cv::Mat.
  EXPECT_EQ(uw.ProcessVideoFrame(static_cast<CVPixelBufferRef>(nullptr), nullptr).code, -11);
  ASSERT_EQ(uw.Open(64, 48, CPU, V(1)).code, 0);
  // Shows that the format set before Open was not remembered.
  EXPECT_EQ(uw.impl()->pixel_format(), BGRA32);
  EXPECT_EQ(uw.ProcessVideoFrame(static_cast<CVPixelBufferRef>(nullptr), nullptr).code, -3);
  // The refused pixel buffer does not end the stream, unlike an empty cv::Mat, so the next frame
  // is still processed.
  EXPECT_EQ(uw.ProcessVideoFrame(in, out).code, 0);
  EXPECT_EQ(uw.SetLutFilePath("/nonexistent").code, -10);
}

// Without a Metal device Init fails: the front keeps nothing, so a later Open builds the CPU
// corrector instead of answering ok over a broken one.
// Pixel buffers go to the Metal corrector of the opened version.
TEST(UnderwaterFront, PixelBuffersReachTheVersionOpened) {
  MTLInstallCPUDevices();
  for (const int version : {1, 2}) {
    UnderwaterCorrection2 uw;
    ASSERT_EQ(uw.Open(64, 48, METAL, V(version)).code, 0);
    EXPECT_EQ(KindOf(uw), version == 1 ? kMetal : kMetalV2);
    // Flushing a stream that never had a frame ends it; version 2 has nothing to deliver.
    CVPixelBufferRef out = testing_util::MakePixelBuffer(64, 48, kCVPixelFormatType_32BGRA);
    const int code = uw.ProcessVideoFrame(static_cast<CVPixelBufferRef>(nullptr), out).code;
    // −3 is the answer of a front without pixel buffer support, so any other code shows that the
    // call reached the Metal corrector.
    EXPECT_NE(code, -3) << version;
    if (version == 2) {
      EXPECT_EQ(code, -21);
    }
    // From the second flush on, both versions report the end of the stream.
    EXPECT_EQ(uw.ProcessVideoFrame(static_cast<CVPixelBufferRef>(nullptr), out).code, -21) << version;
    CVPixelBufferRelease(out);
  }
}

TEST(UnderwaterFront, AFailedInitLeavesTheFrontClosed) {
  // Devices installed by the earlier tests would remain in this process, so the lambda runs in a
  // fresh one. It returns a description of the first failed check, or an empty string on success.
  testing_util::ExpectInFreshProcess([]() -> std::string {
    UnderwaterCorrection2 uw;
    const aError err = uw.Open(64, 48, METAL, V(1));
    if (err.code != -30 || err.message != "create metal context fail") return "metal open: " + err.toString();
    if (uw.impl()) return "implementation kept";
    if (UnderwaterCorrection2::IsComputeTypeSupport(METAL)) return "metal reported";
    // The front held nothing after the first failure, so this Open really tries again; version 2
    // fails with the same code but its own message.
    const aError v2 = uw.Open(64, 48, METAL, V(2));
    if (v2.code != -30 || v2.message != "nullptr == ctx_") return "metal v2 open: " + v2.toString();
    if (uw.impl()) return "version-2 implementation kept";
    // The same front, after two failures, must still open on the CPU.
    if (uw.Open(64, 48, CPU, V(1)).code != 0 || KindOf(uw) != kCpu) return "no cpu fallback";
    return "";
  });
}

}  // namespace
}  // namespace lumo
