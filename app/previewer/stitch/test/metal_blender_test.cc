/*
 * Runs MetalBlender against a recording engine, so the tests check what the blender asks of the
 * engine and how it turns the answer into a return code, a log and a panorama. The usual path is
 * Job, construction, init, setOrigin, then blend, with a fixture hook standing in for the engine's
 * buffer blend and noting what it was handed. Tests that loop over cases call recording::Reset
 * first, then zero the counter and install the hook again, before building a new blender. Init
 * comes before every frame blend; only the image blend is tried without it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "av_toolbox/frame_util.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "recording_facades.h"
#include "stitch/metal_blender.h"
#include "stitch/stitch_param.h"
#include "stitch/stitch_strategy.h"

namespace {

using FrameOrigin = FisheyeOrigin<std::shared_ptr<AVFrame>>;

using recording::QuietLog;

// The 32 x 16 output size differs from the 800 x 400 that the tests pass to init, so a size check
// shows which of the two was used.
StitchParam Job(bool seamless = true, int bitType = 0) {
  StitchParam p;
  p.input.type = 1;
  p.input.lensCount = 2;
  p.blend.panoOffset = "OFF";
  p.blend.useOpticalFlow = seamless;
  p.output.width = 32;
  p.output.height = 16;
  auto strategy = std::make_shared<DefaultStitchStrategy>();
  strategy->blenderKind = vlm::NV12_METAL;
  strategy->bitType = bitType;
  strategy->outPixelFormat = AV_PIX_FMT_NV12;
  p.strategy = strategy;
  return p;
}

// A VideoToolbox frame over a new '420f' buffer whose every sample is `value`.
std::shared_ptr<AVFrame> HardwareFrame(int w, int h, uint8_t value) {
  CVPixelBufferRef buf = nullptr;
  if (CVPixelBufferCreate(nullptr, static_cast<size_t>(w), static_cast<size_t>(h),
                          kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, nullptr,
                          &buf) != kCVReturnSuccess) {
    return nullptr;
  }
  // The plane addresses may be touched by the CPU only between lock and unlock; flag 0 asks for
  // write access too.
  CVPixelBufferLockBaseAddress(buf, 0);
  // Plane 0 is luma and plane 1 interleaved chroma: a 64 x 32 buffer has 32 luma rows and 16
  // chroma rows, each with 64 bytes of samples.
  for (size_t p = 0; p < 2; ++p) {
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buf, p));
    const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(buf, p);
    for (size_t r = 0; r < CVPixelBufferGetHeightOfPlane(buf, p); ++r) {
      // Rows are found by stride, not width, because a row may end in padding; the padding is
      // filled as well.
      std::fill_n(base + r * stride, stride, value);
    }
  }
  CVPixelBufferUnlockBaseAddress(buf, 0);
  std::shared_ptr<AVFrame> frame = vlm::RefCVPixelBufferToFrame(buf);
  // The reference from the create call is released here only when no frame was made. On success it
  // stays with the frame, so a release there would take the buffer from under it.
  if (!frame) CVPixelBufferRelease(buf);
  return frame;
}

std::shared_ptr<FrameOrigin> HardwareOrigin() {
  auto origin = std::make_shared<FrameOrigin>(2);
  origin->setFrameAt(0, HardwareFrame(64, 32, 100));
  origin->setFrameAt(1, HardwareFrame(64, 32, 100));
  return origin;
}

class MetalBackEnd : public recording::Fixture {
 protected:
  // Counts the engine's buffer blends and remembers the output buffer's format.
  void AnswerBufferBlends(int code) {
    // `code` is captured by value because the parameter is gone by the time a blend runs. The
    // lambda also holds `this`, so it may be called only while the fixture lives. The output
    // buffer is noted before the code is returned, so refused blends are recorded too.
    recording::Settings().onBufferBlend = [this, code](std::vector<CVPixelBufferRef>& in,
                                                       CVPixelBufferRef out) {
      ++bufferBlends;
      inputs = in.size();
      outFormat = CVPixelBufferGetPixelFormatType(out);
      outWidth = CVPixelBufferGetWidth(out);
      outHeight = CVPixelBufferGetHeight(out);
      return code;
    };
  }

  // Adds up over blends, so a test with several cases sets it to 0 for each; the fields below just
  // keep the values of the latest blend.
  int bufferBlends = 0;
  size_t inputs = 0;
  OSType outFormat = 0;
  size_t outWidth = 0, outHeight = 0;
};

// The image blend answers 0 without init or an origin. The data pointer would reveal a reallocated
// matrix, the last pixel a write in place.
TEST_F(MetalBackEnd, FixedKindAndPlatformAndImageBlendLeavesTheMatrix) {
  StitchParam p = Job();
  p.input.type = 0;  // the record does not matter
  MetalBlender b(p, true);
  EXPECT_EQ(b.blenderPlatform(), 3);
  EXPECT_EQ(b.calculateBlenderType(), vlm::NV12_METAL);
  cv::Mat pano(4, 4, CV_8UC3, cv::Scalar(7, 8, 9));
  const uchar* data = pano.data;
  EXPECT_EQ(b.blend(pano), 0);
  EXPECT_EQ(pano.data, data);
  EXPECT_EQ(pano.at<cv::Vec3b>(3, 3), cv::Vec3b(7, 8, 9));
}

// A failed init still counts as done: the second call returns true and makes no engine call. A
// true result therefore proves a working engine only on the first call.
TEST_F(MetalBackEnd, InitOnceAlsoAfterAFailure) {
  recording::Settings().seamlessInitCode = 1012;
  StitchParam p = Job();
  MetalBlender b(p, true);
  bool first = true;
  const std::string log = QuietLog([&] { first = b.init(nullptr, 800, 400); });
  EXPECT_FALSE(first);
  EXPECT_NE(log.find("init cuda blender"), std::string::npos);
  const size_t calls = recording::Calls().size();
  bool second = false;
  QuietLog([&] { second = b.init(nullptr, 800, 400); });
  EXPECT_TRUE(second);
  EXPECT_EQ(recording::Calls().size(), calls);
}

TEST_F(MetalBackEnd, InitSetsTheRecordsOutputSizeWithoutTopFixer) {
  StitchParam p = Job();
  p.blend.useTopFixer = true;  // no capture is taken
  MetalBlender b(p, true);
  bool ok = false;
  const std::string log = QuietLog([&] { ok = b.init(nullptr, 800, 400); });
  ASSERT_TRUE(ok);
  EXPECT_NE(log.find("Output width: 32; Output height: 16"), std::string::npos);
  EXPECT_NE(log.find("metal blender init complete successfully..."), std::string::npos);
  bool sized = false, topFixerImage = false;
  for (const std::string& c : recording::Calls()) {
    sized = sized || c == "SetOutputSize(32,16)";
    // rfind from position 0 is a prefix test, so the call is found whatever its arguments are.
    topFixerImage = topFixerImage || c.rfind("setTopFixerImage", 0) == 0;
  }
  EXPECT_TRUE(sized);
  EXPECT_FALSE(topFixerImage);
}

// A missing range counts as full range. For bit types 0 and 1 the given range decides, and at 8
// bits an unspecified one that is passed explicitly gives video range. Bit type 2 gives 8-bit
// video range even when JPEG is passed.
TEST_F(MetalBackEnd, OutputBufferFormatByBitTypeAndColourRange) {
  struct Case {
    int bitType;
    bool withRange;
    AVColorRange range;
    OSType expected;
    int result;  // 10-bit buffers cannot be copied into a frame
  } cases[] = {
      {0, false, AVCOL_RANGE_UNSPECIFIED, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 0},
      {0, true, AVCOL_RANGE_JPEG, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 0},
      {0, true, AVCOL_RANGE_MPEG, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 0},
      {0, true, AVCOL_RANGE_UNSPECIFIED, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 0},
      {1, false, AVCOL_RANGE_UNSPECIFIED, kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, -1},
      {1, true, AVCOL_RANGE_MPEG, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, -1},
      {2, false, AVCOL_RANGE_UNSPECIFIED, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 0},
      {2, true, AVCOL_RANGE_JPEG, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bitType " << c.bitType << " range " << c.range);
    EXPECT_EQ(metal_blender_detail::OutputBufferFormat(c.bitType,
                                                       c.withRange ? c.range : AVCOL_RANGE_JPEG),
              c.expected);
    recording::Reset();
    bufferBlends = 0;
    AnswerBufferBlends(0);
    StitchParam p = Job(true, c.bitType);
    MetalBlender b(p, true);
    // An ASSERT inside a lambda leaves only the lambda, so a failed init is reported but the case
    // runs on.
    QuietLog([&] { ASSERT_TRUE(b.init(nullptr, 800, 400)); });
    b.setOrigin(HardwareOrigin());
    BlendOptions options;
    // The key is left out, not set to a default, so that the blender's own fallback is what gets
    // tested.
    if (c.withRange) options[BlendOptionsKey::COLOR_RANGE] = c.range;
    std::shared_ptr<AVFrame> pano;
    int result = -9;
    const std::string log = QuietLog([&] { result = b.blend(pano, options); });
    // The 10-bit cases also reach the engine once and log the blend cost: their -1 comes
    // afterwards, when the finished buffer is copied into a frame.
    EXPECT_EQ(bufferBlends, 1);
    EXPECT_EQ(inputs, 2u);
    EXPECT_EQ(outFormat, c.expected);
    EXPECT_EQ(outWidth, 32u);
    EXPECT_EQ(outHeight, 16u);
    EXPECT_NE(log.find("blender type : NV12_METAL"), std::string::npos);
    EXPECT_NE(log.find("metal blend cost : "), std::string::npos);
    ASSERT_EQ(result, c.result) << log;
    if (c.result != 0) {
      EXPECT_NE(log.find("BlendFrame error"), std::string::npos);
      EXPECT_FALSE(pano);
      continue;
    }
    ASSERT_TRUE(pano);
    EXPECT_EQ(pano->format, AV_PIX_FMT_NV12);
    EXPECT_EQ(pano->width, 32);
    EXPECT_EQ(pano->height, 16);
  }
}

// Bad or missing lens frames stop the blend before the engine and without the "BlendFrame error"
// line. Engine refusals do log it, and codes of either sign, -3 or 5, come back as -1. The
// template adapter logs it too, though the buffer hook never runs.
TEST_F(MetalBackEnd, RefusedBlendsLeaveThePanorama) {
  struct Case {
    const char* name;
    bool seamless;
    int engineCode;  // the engine's answer to the buffer blend
    int badSlot;     // -1: all slots hold VideoToolbox frames; 9: no origin at all
    bool software;   // the bad slot holds a YUV420P frame (else nothing)
    int expected;
    bool engineCalled;
    bool errorLine;
  } cases[] = {
      {"software frame among hardware ones", true, 0, 1, true, -1, false, false},
      {"empty slot", true, 0, 0, false, -1, false, false},
      {"no origin", true, 0, 9, false, -1, false, false},
      {"engine refuses (unsupported)", true, -3, -1, false, -1, true, true},
      {"engine reports a positive code", true, 5, -1, false, -1, true, true},
      {"template adapter", false, 0, -1, false, -1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording::Reset();
    bufferBlends = 0;
    AnswerBufferBlends(c.engineCode);
    StitchParam p = Job(c.seamless);
    MetalBlender b(p, true);
    // The result of init is not checked here, as only the outcome of the blend matters to these
    // cases.
    QuietLog([&] { b.init(nullptr, 800, 400); });
    if (c.badSlot != 9) {
      std::shared_ptr<FrameOrigin> origin = HardwareOrigin();
      if (c.badSlot >= 0) {
        origin->setFrameAt(c.badSlot, c.software
                                          ? vlm::NewAVFrame(64, 32, AV_PIX_FMT_YUV420P, 32)
                                          : std::shared_ptr<AVFrame>());
      }
      b.setOrigin(origin);
    }
    // Starting from a non-null panorama shows that a refused blend neither clears nor replaces the
    // caller's pointer.
    auto previous = vlm::NewAVFrame(8, 8, AV_PIX_FMT_NV12, 32);
    std::shared_ptr<AVFrame> pano = previous;
    int result = 0;
    const std::string log = QuietLog([&] { result = b.blend(pano, BlendOptions()); });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(pano, previous);
    EXPECT_EQ(bufferBlends, c.engineCalled ? 1 : 0);
    // Compares in both directions: the line must be there when errorLine is true and absent when
    // it is false.
    EXPECT_EQ(log.find("BlendFrame error") != std::string::npos, c.errorLine) << log;
    EXPECT_EQ(log.find("metal blend cost"), std::string::npos);
  }
}

// The option must hold exactly an AVColorRange. The int 2 equals AVCOL_RANGE_JPEG in value, yet
// the cast goes by type and throws, before the engine is called and with the panorama still null.
TEST_F(MetalBackEnd, WrongColourRangeTypeIsABadCast) {
  AnswerBufferBlends(0);
  StitchParam p = Job();
  MetalBlender b(p, true);
  QuietLog([&] { b.init(nullptr, 800, 400); });
  b.setOrigin(HardwareOrigin());
  BlendOptions options;
  options[BlendOptionsKey::COLOR_RANGE] = 2;  // an int, not an AVColorRange
  std::shared_ptr<AVFrame> pano;
  std::string log;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_THROW(b.blend(pano, options), std::bad_cast);
  log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("any_cast badcast. name: "), std::string::npos);
  EXPECT_EQ(bufferBlends, 0);
  EXPECT_FALSE(pano);
}

}  // namespace
