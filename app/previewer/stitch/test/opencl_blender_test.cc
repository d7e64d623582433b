/*
 * Runs OpenCLBlender against a recording engine whose OpenCL probe is a setting, covering init,
 * the choice of blender type, image blends and frame blends. An onBlend hook plays the engine: it
 * looks at the inputs and paints the outputs with a known value, which the test then looks for in
 * the panorama. The fixture switches the probe on before each test, and a test that calls
 * recording::Reset has to switch it on again before init.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <opencv2/core/ocl.hpp>

#include "av_toolbox/frame_util.h"
#include "recording_facades.h"
#include "stitch/opencl_blender.h"
#include "stitch/stitch_param.h"
#include "stitch/stitch_strategy.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using FrameOrigin = FisheyeOrigin<std::shared_ptr<AVFrame>>;

using recording::QuietLog;

StitchParam Job(int type) {
  StitchParam p;
  p.input.type = type;
  p.input.lensCount = 2;
  p.blend.panoOffset = "OFF";
  p.blend.useOpticalFlow = false;
  p.output.width = 32;
  p.output.height = 16;
  auto strategy = std::make_shared<DefaultStitchStrategy>();
  strategy->blenderKind = vlm::NV12_OPENCL;
  strategy->outPixelFormat = AV_PIX_FMT_NV12;
  p.strategy = strategy;
  return p;
}

// The reference outlives the temporary pointer because `p` still owns the strategy. The strategy
// must be a DefaultStitchStrategy, as in Job; with another type the cast gives null.
DefaultStitchStrategy& StrategyOf(StitchParam& p) {
  return *std::dynamic_pointer_cast<DefaultStitchStrategy>(p.strategy);
}

// A frame whose every sample is `value`.
std::shared_ptr<AVFrame> Flat(AVPixelFormat format, int w, int h, int value) {
  auto f = vlm::NewAVFrame(w, h, format, 32);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  const int bytes = desc->comp[0].depth > 8 ? 2 : 1;
  // Stops at the first null plane, so NV12 and P010 fill two planes and YUV420P three.
  for (int p = 0; p < 3 && f->data[p]; ++p) {
    const int rows = p == 0 ? h : h / 2;
    const bool semiPlanar = desc->comp[1].plane == desc->comp[2].plane;
    // Interleaved chroma has as many samples per row as luma: at 64 x 32, NV12 chroma is 64 x 16
    // samples, while each YUV420P chroma plane is 32 x 16.
    const int cols = p == 0 || semiPlanar ? w : w / 2;
    cv::Mat plane(rows, cols, bytes == 2 ? CV_16U : CV_8U, f->data[p],
                  static_cast<size_t>(f->linesize[p]));
    // The matrix is a view on the frame's memory, so this writes the frame itself. setTo
    // saturates: 640 becomes 255 in an 8-bit plane.
    plane.setTo(value);
  }
  return f;
}

class OpenCLBackEnd : public recording::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    recording::Settings().openclAvailable = true;
  }
  // Queued OpenCL work is finished before the base fixture is torn down.
  void TearDown() override {
    cv::ocl::finish();
    Fixture::TearDown();
  }
};

TEST_F(OpenCLBackEnd, InitRefusedWhileOpenclIsUnavailable) {
  StitchParam p = Job(0);
  OpenCLBlender b(p, false);
  std::string log;
  bool ok = false;
  log = QuietLog([&] { ok = b.init(nullptr, 800, 400); });
  EXPECT_TRUE(ok);
  EXPECT_NE(log.find("init offset: OFF;\nOutput width: 800; Output height: 400 Speed: 1"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("init OpenCL blender complete successfully."), std::string::npos);
  EXPECT_EQ(recording::Calls().front(), "TemplateBlender(2,0)");
  // Init looks at the probe on each call, so the same blender that has just succeeded is now
  // refused.
  recording::Settings().openclAvailable = false;
  log = QuietLog([&] { ok = b.init(nullptr, 800, 400); });
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("opencl not available"), std::string::npos);
  EXPECT_EQ(b.blenderPlatform(), 2);
}

// Columns are input type, enableStitching and expected blender type. Type 2 shows the switch at
// work: 15 with stitching enabled, 2 without.
TEST_F(OpenCLBackEnd, BlenderTypeTable) {
  const int rows[][3] = {{0, 1, 2}, {1, 0, 7}, {2, 1, 15}, {2, 0, 2}, {4, 2, 2}, {5, 0, 15}};
  for (const auto& r : rows) {
    StitchParam p = Job(r[0]);
    p.input.enableStitching = r[1];
    OpenCLBlender b(p, false);
    EXPECT_EQ(b.calculateBlenderType(), r[2]) << r[0] << "," << r[1];
  }
}

TEST_F(OpenCLBackEnd, ImageBlendsGiveUMatsAndLeaveTheOrigin) {
  StitchParam p = Job(0);
  auto origin = std::make_shared<FisheyeOrigin<cv::Mat>>(2);
  cv::Mat lens(64, 64, CV_8UC3);
  cv::RNG(5).fill(lens, cv::RNG::UNIFORM, 0, 256);
  origin->setFrameAt(0, lens);
  origin->setFrameAt(1, lens.clone());
  // A plain cv::Mat copy would share the pixels and change along with them, so the reference has
  // to be a clone.
  const cv::Mat before = lens.clone();
  int kind = 0;
  recording::Settings().onBlend = [&](auto& in, auto& out) {
    kind = in[0].kind();
    out[0].setTo(cv::Scalar::all(3));
  };
  OpenCLBlender b(p, false);
  QuietLog([&] { ASSERT_TRUE(b.init(nullptr, 800, 400)); });
  b.setOrigin(origin);
  cv::Mat first, second;
  // Blending twice from one origin shows that the first blend leaves nothing behind that changes
  // the second.
  QuietLog([&] {
    b.blend(first);
    b.blend(second);
  });
  EXPECT_EQ(kind, cv::_InputArray::STD_VECTOR_UMAT);
  // The panorama takes the record's 32 x 16, although init was given 800 x 400.
  EXPECT_EQ(first.size(), cv::Size(32, 16));
  EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0);
  EXPECT_EQ(first.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 3, 3));
  EXPECT_EQ(cv::norm(origin->getFrameAt(0), before, cv::NORM_INF), 0);
}

// engineValue is what the hook writes into the engine's outputs, frameValue the luma sample
// expected in the finished frame. For 16-bit samples going to a 10-bit frame these are 6400 and
// 6400 / 64 = 100.
struct ScaleRow {
  int blenderKind, bitType;
  AVPixelFormat lens, out;
  int engineValue, frameValue;
};

TEST_F(OpenCLBackEnd, FrameOutputBitScaling) {
  const ScaleRow rows[] = {
      // NV12 on OpenCL: no 1/64 before or x64 after.
      {vlm::NV12_OPENCL, 1, AV_PIX_FMT_P010LE, AV_PIX_FMT_P010LE, 640, 640},
      {vlm::NV12_OPENCL, 0, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12, 10, 10},
      // YUV420P: 16-bit samples into a 10-bit frame are divided by 64; 10-bit copied as they are.
      {vlm::YUV420P_OPENCL, 2, AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV420P10LE, 6400, 100},
      {vlm::YUV420P_OPENCL, 1, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE, 100, 100},
      {vlm::YUV420P_OPENCL, 0, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, 10, 10},
  };
  for (const ScaleRow& r : rows) {
    SCOPED_TRACE(av_get_pix_fmt_name(r.out));
    recording::Reset();
    recording::Settings().openclAvailable = true;
    StitchParam p = Job(1);
    StrategyOf(p).blenderKind = r.blenderKind;
    StrategyOf(p).bitType = r.bitType;
    StrategyOf(p).outPixelFormat = r.out;
    auto origin = std::make_shared<FrameOrigin>(2);
    origin->setFrameAt(0, Flat(r.lens, 64, 32, 640));
    origin->setFrameAt(1, Flat(r.lens, 64, 32, 640));
    double seenLuma = -1;
    recording::Settings().onBlend = [&](auto& in, auto& out) {
      std::vector<cv::Mat> lumas;
      in[0].getMatVector(lumas);
      seenLuma = lumas[0].at<uint16_t>(0, 0) * (lumas[0].depth() == CV_16U) +
                 lumas[0].at<uint8_t>(0, 0) * (lumas[0].depth() == CV_8U);
      for (auto& o : out) o.setTo(cv::Scalar::all(r.engineValue));
    };
    OpenCLBlender b(p, false);
    QuietLog([&] { ASSERT_TRUE(b.init(nullptr, 800, 400)); });
    b.setOrigin(origin);
    std::shared_ptr<AVFrame> pano;
    QuietLog([&] { EXPECT_EQ(b.blend(pano, {}), 0); });
    ASSERT_TRUE(pano);
    EXPECT_EQ(pano->format, r.out);
    // Taken from the output format but also used to read the lens frame below, so a new row needs
    // both formats on the same side of 8 bits.
    const bool deep = av_pix_fmt_desc_get(r.out)->comp[0].depth > 8;
    const cv::Mat y(pano->height, pano->width, deep ? CV_16U : CV_8U, pano->data[0],
                    static_cast<size_t>(pano->linesize[0]));
    EXPECT_EQ(deep ? y.at<uint16_t>(3, 3) : y.at<uint8_t>(3, 3), r.frameValue);
    // P010 keeps its 10 bits in the upper part of the word, so 640 stands for level 10. The engine
    // must see 640; a division by 64 on the way in would show up as 10.
    if (r.bitType == 1 && r.blenderKind == vlm::NV12_OPENCL) {
      EXPECT_EQ(seenLuma, 640);
    }
    // The origin's frames are never written.
    const cv::Mat stored(32, 64, deep ? CV_16U : CV_8U, origin->frames[0]->data[0],
                         static_cast<size_t>(origin->frames[0]->linesize[0]));
    // The lenses were filled with 640, which the 8-bit formats hold as 255. Only the luma plane of
    // the first lens is compared.
    EXPECT_EQ(cv::countNonZero(stored != (r.lens == AV_PIX_FMT_NV12 || r.lens == AV_PIX_FMT_YUVJ420P
                                              ? 255 : 640)),
              0);
  }
}

// The blend answers 0 even though a lens is missing, so here only the null panorama and the log
// line tell that nothing was blended.
TEST_F(OpenCLBackEnd, FrameBlendWithAnEmptySlotLeavesThePointer) {
  StitchParam p = Job(1);
  OpenCLBlender b(p, false);
  QuietLog([&] { ASSERT_TRUE(b.init(nullptr, 800, 400)); });
  auto origin = std::make_shared<FrameOrigin>(2);
  origin->setFrameAt(0, Flat(AV_PIX_FMT_NV12, 64, 32, 1));
  b.setOrigin(origin);  // slot 1 unset: held as a null frame
  std::shared_ptr<AVFrame> pano;
  const std::string log = QuietLog([&] { EXPECT_EQ(b.blend(pano, {}), 0); });
  EXPECT_FALSE(pano);
  EXPECT_NE(log.find("blend without the frame of lens 1"), std::string::npos);
}

}  // namespace
