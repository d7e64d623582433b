// The stitch fusion over lens frames made here from a synthetic two-lens scene (the right lens
// 10 % darker): every frame layout the fusion reads, one frame per lens and both lenses side by
// side, checked against the fusion library run directly on the same planes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Algo/StitchFusion.h"
#include "Algo/StitchFusionImpl.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "av_toolbox/frame_util.h"
#include "fisheye_image_fusion/fisheye_image_fusion.h"
#include "fisheye_image_fusion/test/fisheye_scene.h"
#include "vlm_test/log_capture.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zelrender {
namespace {

using vlm_test::CapturedLog;
using vlm_test::Contains;

// Side of a square lens picture in pixels. It is even, so the half-size chroma planes come out
// exact.
constexpr int kLens = 256;

// Gives a sample a definite clip, part, time and serial. The repeat test stamps both lenses of its
// group with it before asking for the remembered images.
void StampRepeatable(vlm::MediaSampleMeta& meta, double pts) {
  meta.clip_index = 0;
  meta.part_index = 0;
  meta.pts_ms = pts;
  meta.serial = 7;
}

// Writes under the sample's own mutex, because one test attaches stage frames from a second thread
// while the fusion reads the same samples.
void AttachStageFrame(vlm::MediaSample& sample, const std::shared_ptr<AVFrame>& frame) {
  std::lock_guard<std::mutex> lock(sample.mutex);
  sample.stageFrame = frame;
}

// Counts matches from each position onwards, so a message logged twice gives 2; the tests use it
// to tell exactly one record from several.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A frame of that format holding the BGR picture.
std::shared_ptr<AVFrame> MakeFrame(AVPixelFormat format, const cv::Mat& bgr,
                                   AVColorRange range = AVCOL_RANGE_MPEG,
                                   AVColorSpace space = AVCOL_SPC_BT470BG) {
  // The frame is allocated with 32-byte alignment, so its rows may be longer than the picture.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  std::shared_ptr<AVFrame> frame = vlm::NewAVFrame(bgr.cols, bgr.rows, format, 32);
  EXPECT_TRUE(frame && frame->data[0]);
  frame->color_range = range;
  frame->colorspace = space;
  const int w = bgr.cols, h = bgr.rows;
  // Copies row by row, as the source rows are packed while the frame's rows are linesize bytes
  // apart; a single copy of the whole plane would shear the picture when the two differ.
  auto copyRows = [&](int plane, const cv::Mat& src) {
    for (int r = 0; r < src.rows; ++r)
      std::memcpy(frame->data[plane] + r * frame->linesize[plane], src.ptr(r),
                  src.cols * src.elemSize());
  };
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12: {
      cv::Mat i420;
      // The result is one single-channel image of h x 3 / 2 rows: h rows of luma, then a
      // quarter-size U plane and a quarter-size V plane, all packed. For 256 x 256, U starts at
      // row 256 and V follows 128 x 128 = 16,384 bytes later. `u` and `v` borrow this memory and
      // own nothing.
      cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
      copyRows(0, i420.rowRange(0, h));
      const cv::Mat u(h / 2, w / 2, CV_8UC1, i420.ptr(h));
      const cv::Mat v(h / 2, w / 2, CV_8UC1, i420.ptr(h) + (h / 2) * (w / 2));
      // NV12 keeps the chroma in one plane of alternating U and V bytes, so the two planes are
      // merged into a two-channel image; the planar formats take them separately as planes 1 and
      // 2.
      if (format == AV_PIX_FMT_NV12) {
        cv::Mat uv;
        cv::merge(std::vector<cv::Mat>{u, v}, uv);
        copyRows(1, uv);
      } else {
        copyRows(1, u);
        copyRows(2, v);
      }
      break;
    }
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_RGBA: {
      cv::Mat packed;
      cv::cvtColor(bgr, packed,
                   format == AV_PIX_FMT_RGB24 ? cv::COLOR_BGR2RGB : cv::COLOR_BGR2RGBA);
      copyRows(0, packed);
      break;
    }
    default:
      break;  // contents are not read
  }
  return frame;
}

std::shared_ptr<vlm::MediaSample> MakeSample(const std::shared_ptr<AVFrame>& frame) {
  return std::make_shared<vlm::MediaSample>(frame);
}

// A single sample, one picture for both lenses, gets index 0; two samples get 1 and 2 in lens
// order. No texture is set, because the fusion is tested on the frames alone.
std::shared_ptr<FrameTextureData> MakeRecord(
    const std::vector<std::shared_ptr<vlm::MediaSample>>& samples) {
  std::vector<TextureData> entries;
  for (size_t i = 0; i < samples.size(); ++i)
    entries.push_back({nullptr, samples[i], samples.size() == 1 ? 0 : static_cast<int32_t>(i + 1)});
  return std::make_shared<FrameTextureData>(entries);
}

// The scene's two lens pictures and maps; side by side, both circles in one picture of twice
// the width, the maps' horizontal positions halved into their half.
struct Scene {
  // The right lens is rendered with a gain of 0.9 by default, which gives the fusion a difference
  // to even out. The maps are twice as wide as high, so a width of 512 gives 512 x 256.
  Scene(int mapWidth, bool sideBySide, double rightGain = 0.9) {
    const cv::Mat left = fisheye_scene::RenderLens(fisheye_scene::kLeft, 1.0, kLens);
    const cv::Mat right = fisheye_scene::RenderLens(fisheye_scene::kRight, rightGain, kLens);
    leftMap = fisheye_scene::SphereMap(fisheye_scene::kLeft, mapWidth, mapWidth / 2);
    rightMap = fisheye_scene::SphereMap(fisheye_scene::kRight, mapWidth, mapWidth / 2);
    if (!sideBySide) {
      // With one picture per lens the maps are used as rendered, each position relating to its own
      // picture.
      pictures = {left, right};
      return;
    }
    cv::Mat both;
    cv::hconcat(left, right, both);
    pictures = {both};
    // Positions are fractions of the picture's width. After joining, a left position of 0.5
    // becomes 0.25 and a right one 0.5 + 0.25 = 0.75. Negative positions mark points the lens does
    // not see and must stay negative; shifting them by 0.5 could turn them into valid positions.
    auto halve = [](cv::Mat& map, float offset) {
      map.forEach<cv::Vec2f>([offset](cv::Vec2f& p, const int*) {
        if (p[0] >= 0) p[0] = offset + p[0] / 2;
      });
    };
    halve(leftMap, 0.0f);
    halve(rightMap, 0.5f);
  }
  std::vector<cv::Mat> pictures;
  cv::Mat leftMap, rightMap;
};

// The samples are kept next to the record made from them, so that a test can still stamp them,
// attach stage frames or wrap their planes for the reference run.
struct Group {
  std::vector<std::shared_ptr<vlm::MediaSample>> samples;
  std::shared_ptr<FrameTextureData> record;
};

// Makes one sample for each picture of the scene, so the scene alone decides whether the group has
// two entries or a single side-by-side one.
Group MakeGroup(const Scene& scene, AVPixelFormat format, AVColorRange range = AVCOL_RANGE_MPEG,
                AVColorSpace space = AVCOL_SPC_BT470BG) {
  Group g;
  for (const cv::Mat& picture : scene.pictures)
    g.samples.push_back(MakeSample(MakeFrame(format, picture, range, space)));
  g.record = MakeRecord(g.samples);
  return g;
}

const float* Floats(const ImageCPUData& image) {
  return reinterpret_cast<const float*>(image.GetData());
}

// Neutral means a ratio of 1 in each float, including the fourth, which leaves colours as they
// are. The size is 16 bytes a pixel, four floats. The usages must still name the first and the
// second lens, so the two images are not interchangeable.
void ExpectNeutral(const StitchFusion::Result& result, int width, int height) {
  ASSERT_TRUE(result.leftFusionMapData && result.rightFusionMapData);
  for (const auto& [image, usage] :
       {std::pair{result.leftFusionMapData, ImageCPUData::Usage::FirstLensFusionMap},
        std::pair{result.rightFusionMapData, ImageCPUData::Usage::SecondLensFusionMap}}) {
    EXPECT_EQ(image->GetUsage(), usage);
    EXPECT_EQ(image->GetWidth(), width);
    EXPECT_EQ(image->GetHeight(), height);
    ASSERT_EQ(image->GetSize(), static_cast<size_t>(width) * height * 16);
    const float* f = Floats(*image);
    for (size_t i = 0; i < image->GetSize() / 4; ++i) ASSERT_EQ(f[i], 1.0f) << i;
  }
  // Two images with pixels must own separate buffers; with no pixels there are no bytes whose
  // address could be compared.
  if (width > 0 && height > 0) {
    EXPECT_NE(result.leftFusionMapData->GetData(), result.rightFusionMapData->GetData());
  }
}

// The library's ratio map (B, G, R) must come back as (R, G, B, 0) a pixel.
void ExpectReversed(const ImageCPUData& image, const cv::Mat& ratio) {
  ASSERT_EQ(image.GetWidth(), ratio.cols);
  ASSERT_EQ(image.GetHeight(), ratio.rows);
  ASSERT_EQ(image.GetSize(), ratio.total() * 16);
  // The output has no row padding, so one pointer runs through the whole image in steps of four
  // floats.
  const float* f = Floats(image);
  for (int r = 0; r < ratio.rows; ++r)
    for (int c = 0; c < ratio.cols; ++c, f += 4) {
      const cv::Vec3f v = ratio.at<cv::Vec3f>(r, c);
      // Compared exactly rather than within a tolerance: reordering the channels must not alter a
      // single value. The fourth float is 0 here, unlike the 1 of the neutral result.
      ASSERT_TRUE(f[0] == v[2] && f[1] == v[1] && f[2] == v[0] && f[3] == 0.0f)
          << "pixel " << r << "," << c;
    }
}

// One input layout with the settings the fusion has to derive from it. The same settings configure
// the reference library, so a wrong derivation shows both in the log check and in the compared
// maps.
struct FormatCase {
  const char* name;
  AVPixelFormat format;
  AVColorRange range;
  AVColorSpace space;
  bool sideBySide;
  // What the fusion must be set up with.
  lumo::ePixelFormat pixelFormat;
  lumo::eColorRange colorRange;
  lumo::eYuvEnc encoding;
};

// Google Test finds this overload through the argument's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class StitchFusionFormats : public ::testing::TestWithParam<FormatCase> {};

// Runs the same frames twice, once through StitchFusion and once through the library set up by
// hand, and requires equal maps apart from the channel order. The expected values are therefore
// not written down anywhere; they come from the library itself.
TEST_P(StitchFusionFormats, GivesTheLibraryMapsReversed) {
  const FormatCase& c = GetParam();
  const Scene scene(512, c.sideBySide);
  const Group group = MakeGroup(scene, c.format, c.range, c.space);

  StitchFusion fusion(0);
  StitchFusion::Result result;
  std::string log;
  bool ok = false;
  log = CapturedLog(
      [&] { ok = fusion.Process(group.record, scene.leftMap, scene.rightMap, result); });
  ASSERT_TRUE(ok) << log;
  // The fusion logs this line when it is created, so it proves both the back end and the pixel
  // format that were chosen.
  EXPECT_TRUE(Contains(log, std::string("Stitch Fusion accel type:cpu, format:") +
                                lumo::PixelFormat2Str(c.pixelFormat)))
      << log;
  ASSERT_TRUE(result.leftFusionMapData && result.rightFusionMapData);
  EXPECT_EQ(result.leftFusionMapData->GetUsage(), ImageCPUData::Usage::FirstLensFusionMap);
  EXPECT_EQ(result.rightFusionMapData->GetUsage(), ImageCPUData::Usage::SecondLensFusionMap);

  // The library, set up by hand, on the same planes.
  lumo::FisheyeImageFusion reference;
  ASSERT_EQ(reference.Open(lumo::ImageFusion2::ALGO_MGP, lumo::CPU).code, 0);
  // The library is sized to the maps, 512 x 256, and must be opened, sized and given its formats
  // before the maps and frames go in.
  ASSERT_EQ(reference.Init(512, 256).code, 0);
  reference.SetPixelFormat(c.pixelFormat);
  reference.SetColorRange(c.colorRange);
  reference.SetYuvEncode(c.encoding);
  ASSERT_EQ(reference.SetFish2SphereMap(scene.leftMap, scene.rightMap).code, 0);
  std::vector<std::vector<cv::Mat>> planes;
  for (const auto& sample : group.samples)
    planes.push_back(stitch_fusion::WrapFramePlanes(*sample->frame_, c.pixelFormat));
  cv::Mat left, right;
  // One set of planes means both lenses share a picture, which the library takes through its
  // overload with a single input.
  const lumo::aError err = planes.size() == 2
                               ? reference.GetColorRatioMap(planes[0], planes[1], left, right)
                               : reference.GetColorRatioMap(planes[0], left, right);
  ASSERT_EQ(err.code, 0) << err.toString();
  ExpectReversed(*result.leftFusionMapData, left);
  ExpectReversed(*result.rightFusionMapData, right);

  // The darker right lens is lifted against the left one.
  EXPECT_GT(cv::mean(right)[1], cv::mean(left)[1]);
}

// The rows fix how the settings are derived. For YUV an unspecified range counts as VIDEO, and
// YUVJ420P is FULL even when tagged AVCOL_RANGE_MPEG. RGB frames are FULL whatever their tag says,
// while the encoding still follows the colour space: rgb24_side expects BT709.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StitchFusionFormats,
    ::testing::Values(FormatCase{"yuv420p_two", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG,
                                 AVCOL_SPC_BT470BG, false, lumo::YUV420, lumo::VIDEO, lumo::BT601},
                      FormatCase{"yuv420p_unspecified_range_side", AV_PIX_FMT_YUV420P,
                                 AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_BT470BG, true, lumo::YUV420,
                                 lumo::VIDEO, lumo::BT601},
                      FormatCase{"yuv420p_bt709", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG,
                                 AVCOL_SPC_BT709, false, lumo::YUV420, lumo::VIDEO, lumo::BT709},
                      FormatCase{"yuvj420p_side", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_MPEG,
                                 AVCOL_SPC_BT470BG, true, lumo::YUV420, lumo::FULL, lumo::BT601},
                      FormatCase{"yuv420p_full_range", AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG,
                                 AVCOL_SPC_BT470BG, false, lumo::YUV420, lumo::FULL, lumo::BT601},
                      FormatCase{"nv12_two", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709,
                                 false, lumo::NV12, lumo::VIDEO, lumo::BT709},
                      FormatCase{"nv12_side", AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG,
                                 true, lumo::NV12, lumo::FULL, lumo::BT601},
                      FormatCase{"rgb24_two", AV_PIX_FMT_RGB24, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG,
                                 false, lumo::RGB24, lumo::FULL, lumo::BT601},
                      FormatCase{"rgb24_side", AV_PIX_FMT_RGB24, AVCOL_RANGE_UNSPECIFIED,
                                 AVCOL_SPC_BT709, true, lumo::RGB24, lumo::FULL, lumo::BT709},
                      FormatCase{"rgba_two", AV_PIX_FMT_RGBA, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG,
                                 false, lumo::RGBA32, lumo::FULL, lumo::BT601},
                      FormatCase{"rgba_side", AV_PIX_FMT_RGBA, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG,
                                 true, lumo::RGBA32, lumo::FULL, lumo::BT601}),
    [](const auto& info) { return std::string(info.param.name); });

// NV12 frames held in a CVPixelBuffer are compared with the library's overload for pixel buffers,
// instead of with wrapped planes as in the format cases.
TEST(StitchFusion, NV12PixelBuffersTakeThePixelBufferCalls) {
  const Scene scene(512, false);
  std::vector<std::shared_ptr<vlm::MediaSample>> samples;
  std::vector<CVPixelBufferRef> buffers;
  for (const cv::Mat& picture : scene.pictures) {
    const std::shared_ptr<AVFrame> nv12 = MakeFrame(AV_PIX_FMT_NV12, picture);
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(
        CVPixelBufferCreate(nullptr, kLens, kLens, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                            nullptr, &buffer),
        kCVReturnSuccess);
    // The base addresses are valid only between locking and unlocking, so the copying happens
    // entirely inside that span.
    CVPixelBufferLockBaseAddress(buffer, 0);
    for (int plane = 0; plane < 2; ++plane) {
      auto* dst = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, plane));
      // CoreVideo chooses the row length, which can exceed the 256 bytes of picture data, so each
      // row is placed by the buffer's own stride.
      const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(buffer, plane);
      // The chroma plane has half the rows but the same bytes per row: 128 pairs of U and V make
      // 256 bytes.
      for (int r = 0; r < (plane == 0 ? kLens : kLens / 2); ++r)
        std::memcpy(dst + r * stride, nv12->data[plane] + r * nv12->linesize[plane], kLens);
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    // Creating the buffer gave one reference and this adds a second. The frame takes one; the
    // other stays with `buffers`, keeps the buffer usable for the reference run and is given back
    // at the end of the test.
    CVPixelBufferRetain(buffer);  // one reference passes to the frame
    std::shared_ptr<AVFrame> frame = vlm::RefCVPixelBufferToFrame(buffer);
    ASSERT_TRUE(frame);
    // Set by hand so that the VIDEO range given to the reference below is certain to match.
    frame->color_range = AVCOL_RANGE_MPEG;
    buffers.push_back(buffer);
    samples.push_back(MakeSample(frame));
  }
  StitchFusion fusion(0);
  StitchFusion::Result result;
  std::string log;
  bool ok = false;
  log = CapturedLog(
      [&] { ok = fusion.Process(MakeRecord(samples), scene.leftMap, scene.rightMap, result); });
  ASSERT_TRUE(ok) << log;
  EXPECT_TRUE(Contains(log, "format:NV12")) << log;

  lumo::FisheyeImageFusion reference;
  ASSERT_EQ(reference.Open(lumo::ImageFusion2::ALGO_MGP, lumo::CPU).code, 0);
  ASSERT_EQ(reference.Init(512, 256).code, 0);
  reference.SetPixelFormat(lumo::NV12);
  reference.SetColorRange(lumo::VIDEO);
  reference.SetYuvEncode(lumo::BT601);
  ASSERT_EQ(reference.SetFish2SphereMap(scene.leftMap, scene.rightMap).code, 0);
  cv::Mat left, right;
  ASSERT_EQ(reference.GetColorRatioMap(buffers[0], buffers[1], left, right).code, 0);
  ExpectReversed(*result.leftFusionMapData, left);
  ExpectReversed(*result.rightFusionMapData, right);
  for (CVPixelBufferRef buffer : buffers) CVPixelBufferRelease(buffer);
}

TEST(StitchFusion, AnEmptyMapAnswersFalseAndLeavesTheResult) {
  const Scene scene(512, false);
  const Group group = MakeGroup(scene, AV_PIX_FMT_NV12);
  StitchFusion fusion(0);
  StitchFusion::Result kept;
  // Fills the result with a small neutral pair whose pointers serve as a mark: a failed call must
  // leave exactly these images in place, not equal copies.
  StitchFusionImpl::GetEmptyFusionResult(kept, 2, 2);
  // Either map missing is enough to refuse. The third row has 512 columns but no rows, so it is
  // empty although its width is not 0.
  const std::pair<cv::Mat, cv::Mat> cases[] = {{cv::Mat(), scene.rightMap},
                                               {scene.leftMap, cv::Mat()},
                                               {cv::Mat(0, 512, CV_32FC2), scene.rightMap}};
  for (const auto& [left, right] : cases) {
    StitchFusion::Result result = kept;
    bool ok = true;
    const std::string log =
        CapturedLog([&] { ok = fusion.Process(group.record, left, right, result); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(
        Contains(log, "image fusion fail, because left/right fisheye to sphere map is empty"))
        << log;
    EXPECT_EQ(result.leftFusionMapData, kept.leftFusionMapData);
    EXPECT_EQ(result.rightFusionMapData, kept.rightFusionMapData);
  }
}

// A mismatch between the lenses is not a failure: the call answers true with ratios of 1 at the
// size of the maps, and no fusion is created, as the absent "accel type" line shows.
TEST(StitchFusion, LensesOfDifferentFormatsGetTheNeutralResult) {
  const Scene scene(512, false);
  const std::vector<std::shared_ptr<vlm::MediaSample>> samples = {
      MakeSample(MakeFrame(AV_PIX_FMT_YUV420P, scene.pictures[0])),
      MakeSample(MakeFrame(AV_PIX_FMT_NV12, scene.pictures[1]))};
  StitchFusion fusion(0);
  StitchFusion::Result result;
  bool ok = false;
  const std::string log = CapturedLog(
      [&] { ok = fusion.Process(MakeRecord(samples), scene.leftMap, scene.rightMap, result); });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Contains(log, "5.7k input 2 frame format not equal, image fusion disable")) << log;
  EXPECT_FALSE(Contains(log, "Stitch Fusion accel type:")) << log;
  ExpectNeutral(result, 512, 256);
}

TEST(StitchFusion, OneStageFrameOfTwoGetsTheNeutralResult) {
  const Scene scene(512, false);
  const Group group = MakeGroup(scene, AV_PIX_FMT_NV12);
  // Only the second lens gets a stage frame. Its format and picture match the decoded frame, so
  // the neutral result comes from the missing partner and not from different contents.
  AttachStageFrame(*group.samples[1], MakeFrame(AV_PIX_FMT_NV12, scene.pictures[1]));
  StitchFusion fusion(0);
  StitchFusion::Result result;
  bool ok = false;
  const std::string log = CapturedLog(
      [&] { ok = fusion.Process(group.record, scene.leftMap, scene.rightMap, result); });
  EXPECT_TRUE(ok);
  const size_t stage = log.find(
      "Unexpected: just have one nullptr between stageFrame0 and "
      "stageFrame1! Maybe caused by thread synchronize issue.");
  const size_t format = log.find("5.7k input 2 frame format not equal, image fusion disable");
  ASSERT_NE(stage, std::string::npos) << log;
  ASSERT_NE(format, std::string::npos) << log;
  // Both messages must appear, the one about the single stage frame first: that state is noticed
  // before the formats are compared.
  EXPECT_LT(stage, format);
  ExpectNeutral(result, 512, 256);
}

// 10-bit footage has no sampler in the fusion: the lenses are shown unadjusted.
TEST(StitchFusion, TenBitFramesGetTheNeutralResultWithOneWarning) {
  // Both layouts made once, for both formats.
  const Scene layouts[] = {Scene(512, false), Scene(512, true)};
  // One planar and one semi-planar 10-bit format. MakeFrame leaves their pixels unset, which does
  // no harm as the format alone rules them out.
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE}) {
    for (const Scene& layout : layouts) {
      const Group group = MakeGroup(layout, format);
      StitchFusion fusion(0);
      StitchFusion::Result result;
      bool ok = false;
      const std::string log = CapturedLog(
          [&] { ok = fusion.Process(group.record, layout.leftMap, layout.rightMap, result); });
      EXPECT_TRUE(ok);
      const std::string warning = std::string("image fusion disable, unsupported frame format: ") +
                                  av_get_pix_fmt_name(format);
      // Exactly one warning for a group, also when it has two frames of the unsupported format.
      EXPECT_EQ(Occurrences(log, warning), 1) << log;
      EXPECT_FALSE(Contains(log, "Stitch Fusion accel type:")) << log;
      ExpectNeutral(result, 512, 256);

      // Nothing is remembered: a following 8-bit group is fused.
      const Group next = MakeGroup(layout, AV_PIX_FMT_NV12);
      StitchFusion::Result fresh;
      // The same StitchFusion object is used again, so this would fail if the unsupported format
      // had switched it off for good.
      ASSERT_TRUE(fusion.Process(next.record, layout.leftMap, layout.rightMap, fresh));
      EXPECT_NE(fresh.leftFusionMapData, result.leftFusionMapData);
    }
  }
}

// Creating the library's fusion is logged, so counting that line for each step tells whether the
// existing one was kept. The steps build on each other, since each is compared with the frame and
// map size left by the one before; their order therefore matters.
TEST(StitchFusion, TheFusionIsMadeAgainOnlyWhenTheFrameOrTheMapSizeChanges) {
  const Scene small(512, false), large(640, false);
  StitchFusion fusion(0);
  struct Step {
    const Scene* scene;
    AVPixelFormat format;
    AVColorRange range;
    AVColorSpace space;
    // Number of creations expected in this step: 1 when the description or the map size changed,
    // otherwise 0.
    int created;
  };
  const Step steps[] = {
      {&small, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, 1},
      {&small, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, 0},  // same description
      {&large, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, 1},  // map size
      {&large, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, 0},
      {&large, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, 1},  // format
      {&large, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, 1},  // range
      {&large, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, 1},    // colour space
      {&large, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, 0},
  };
  int index = 0;
  for (const Step& s : steps) {
    // A new group with new frames in each step, so a 0 in the table means that equal descriptions
    // are enough to keep the fusion, not identical frame objects.
    const Group group = MakeGroup(*s.scene, s.format, s.range, s.space);
    StitchFusion::Result result;
    bool ok = false;
    const std::string log = CapturedLog(
        [&] { ok = fusion.Process(group.record, s.scene->leftMap, s.scene->rightMap, result); });
    EXPECT_TRUE(ok) << "step " << index << log;
    EXPECT_EQ(Occurrences(log, "Stitch Fusion accel type:"), s.created) << "step " << index << log;
    ASSERT_TRUE(result.leftFusionMapData);
    // The output must follow the current maps, for example 640 x 320 after the change to the large
    // scene, even in steps where the fusion is kept.
    EXPECT_EQ(result.leftFusionMapData->GetWidth(), s.scene->leftMap.cols);
    EXPECT_EQ(result.leftFusionMapData->GetHeight(), s.scene->leftMap.rows);
    ++index;
  }
}

TEST(StitchFusion, ARepeatedFrameWithTheSameMapsGetsTheRememberedImages) {
  const Scene scene(512, false);
  const Group group = MakeGroup(scene, AV_PIX_FMT_NV12);
  // Stamped before the first call, so the same samples carry the same position and time in each
  // later call.
  for (const auto& sample : group.samples) StampRepeatable(*sample->meta, 40.0);
  StitchFusion fusion(0);
  StitchFusion::Result first;
  ASSERT_TRUE(fusion.Process(group.record, scene.leftMap, scene.rightMap, first));


  // (change of one map element, whether the remembered images come back)
  const std::pair<float, bool> cases[] = {{0.0f, true}, {0.000005f, true}, {0.00002f, false}};
  for (const auto& [change, remembered] : cases) {
    // A clone, because cv::Mat copies share their pixels and the change would otherwise spread
    // into the scene's own map and the next rows.
    cv::Mat right = scene.rightMap.clone();
    right.at<cv::Vec2f>(100, 200)[1] += change;
    StitchFusion::Result result;
    bool ok = false;
    const std::string log =
        CapturedLog([&] { ok = fusion.Process(group.record, scene.leftMap, right, result); });
    ASSERT_TRUE(ok) << log;
    // Pointer equality shows that the very same images came back, not a fresh result with equal
    // values.
    EXPECT_EQ(result.leftFusionMapData == first.leftFusionMapData, remembered) << change;
    EXPECT_EQ(Contains(log, "work around image fusion bug, reset fusion."), !remembered) << log;
    EXPECT_EQ(Contains(log, "Stitch Fusion accel type:"), !remembered) << log;
    // After a miss the new images are the remembered ones, so later rows added to the table have
    // to be compared with these.
    if (!remembered) first = result;
  }
}

// The decoding stages attach stage frames from their own thread while the render thread fuses.
TEST(StitchFusion, StageFramesAttachedMeanwhileAreReadUnderTheSampleLock) {
  const Scene scene(512, false);
  const Group group = MakeGroup(scene, AV_PIX_FMT_NV12);
  const std::shared_ptr<AVFrame> stage = MakeFrame(AV_PIX_FMT_NV12, scene.pictures[0]);
  std::atomic<bool> stop{false};
  std::thread attacher([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The steps repeat every four: attach to lens 0, attach to lens 1, clear lens 0, clear lens
      // 1. The fusion can therefore meet both stage frames, neither, or just one of them.
      AttachStageFrame(*group.samples[i % 2], i % 4 < 2 ? stage : nullptr);
    }
  });
  StitchFusion fusion(0);
  int answered = 0;
  CapturedLog([&] {
    for (int i = 0; i < 6; ++i) {
      StitchFusion::Result result;
      // Each of those states must be answered with true, as the state with one stage frame gives
      // the neutral result; hence 6 answers from 6 calls. Which result a call gets depends on
      // timing and is not checked.
      answered += fusion.Process(group.record, scene.leftMap, scene.rightMap, result) ? 1 : 0;
    }
  });
  // The flag must be set before join, because the loop in the thread has no other end.
  stop = true;
  attacher.join();
  EXPECT_EQ(answered, 6);
}

TEST(StitchFusionImpl, ChoosesTheFusionByTheMainFrame) {
  struct Case {
    AVPixelFormat format;
    AVColorRange range;
    lumo::ePixelFormat pixelFormat;
    int colorRange;
  };
  // Hardware frames, CUDA and VideoToolbox, are treated as NV12. A pixel format of -1 marks a
  // frame the fusion cannot take, here BGRA and P010; its range is then FULL even with an
  // AVCOL_RANGE_MPEG tag, as for RGB.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, lumo::YUV420, lumo::VIDEO},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, lumo::YUV420, lumo::VIDEO},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, lumo::YUV420, lumo::FULL},
      {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_MPEG, lumo::YUV420, lumo::FULL},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, lumo::NV12, lumo::VIDEO},
      {AV_PIX_FMT_CUDA, AVCOL_RANGE_JPEG, lumo::NV12, lumo::FULL},
      {AV_PIX_FMT_VIDEOTOOLBOX, AVCOL_RANGE_UNSPECIFIED, lumo::NV12, lumo::VIDEO},
      {AV_PIX_FMT_RGB24, AVCOL_RANGE_MPEG, lumo::RGB24, lumo::FULL},
      {AV_PIX_FMT_RGBA, AVCOL_RANGE_MPEG, lumo::RGBA32, lumo::FULL},
      {AV_PIX_FMT_BGRA, AVCOL_RANGE_MPEG, static_cast<lumo::ePixelFormat>(-1), lumo::FULL},
      {AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG, static_cast<lumo::ePixelFormat>(-1), lumo::FULL},
  };
  const StitchFusionImpl impl(8);  // Vulkan allowed, but there is no such back end here
  for (const Case& c : cases) {
    // The frame has no pixels: the format and the range set here are enough for the choice.
    std::shared_ptr<AVFrame> frame = vlm::NewAVFrame();
    frame->format = c.format;
    frame->color_range = c.range;
    vlm::MediaSample sample(frame);
    const FusionType type = impl.ChooseFusionType(sample);
    EXPECT_EQ(type.computeType, lumo::CPU) << av_get_pix_fmt_name(c.format);
    EXPECT_EQ(type.pixelFormat, c.pixelFormat) << av_get_pix_fmt_name(c.format);
    EXPECT_EQ(type.colorRange, c.colorRange) << av_get_pix_fmt_name(c.format);
  }
}

// The size check in ExpectNeutral carries this test: 0 x 0 must give 0 bytes but still two image
// objects, and 3 x 2 gives 3 x 2 x 16 = 96 bytes.
TEST(StitchFusionImpl, TheNeutralResultOfNoPixelsHasNoBytes) {
  StitchFusion::Result result;
  StitchFusionImpl::GetEmptyFusionResult(result, 0, 0);
  ExpectNeutral(result, 0, 0);
  StitchFusionImpl::GetEmptyFusionResult(result, 3, 2);
  ExpectNeutral(result, 3, 2);
}

TEST(StitchFusionHelpers, MapsAreEqualWithinOneHundredThousandth) {
  const cv::Mat base(4, 5, CV_32FC2, cv::Scalar(0.25, 0.75));
  // Changes one channel of the last element, row 3, column 4, so a comparison that stopped early
  // or looked at a single channel would miss it. The clone leaves `base` unchanged for the other
  // rows.
  auto changed = [&](int channel, float by) {
    cv::Mat m = base.clone();
    m.at<cv::Vec2f>(3, 4)[channel] += by;
    return m;
  };
  // Small changes are tried in both directions, so the difference must be taken without its sign.
  // NaN has to count as different although a test such as "difference > limit" is false for it.
  // Another size or type is unequal even with the same values.
  const struct {
    const char* what;
    cv::Mat other;
    bool equal;
  } cases[] = {
      {"same", base.clone(), true},
      {"u by 0.000005", changed(0, 0.000005f), true},
      {"v by -0.000005", changed(1, -0.000005f), true},
      {"u by 0.00002", changed(0, 0.00002f), false},
      {"v by -0.00002", changed(1, -0.00002f), false},
      {"NaN", changed(1, NAN), false},
      {"other size", cv::Mat(5, 4, CV_32FC2, cv::Scalar(0.25, 0.75)), false},
      {"other type", cv::Mat(4, 5, CV_64FC2, cv::Scalar(0.25, 0.75)), false},
      {"empty", cv::Mat(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stitch_fusion::IsMapEqual(base, c.other), c.equal) << c.what;
  // Two empty maps are equal, while an empty one against a filled one, in the table above, is not.
  EXPECT_TRUE(stitch_fusion::IsMapEqual(cv::Mat(), cv::Mat()));
}

TEST(StitchFusionHelpers, PlanesAreWrappedInPlaceWithTruncatedHalves) {
  // Odd sizes on purpose: half of 3841 x 3 is taken as 1920 x 1, rounded down. The NV12 chroma
  // image has the same size but two channels, as it holds U and V side by side.
  const struct {
    AVPixelFormat format;
    lumo::ePixelFormat as;
    std::vector<std::pair<cv::Size, int>> planes;  // size and type of each image
  } cases[] = {
      {AV_PIX_FMT_YUV420P,
       lumo::YUV420,
       {{{3841, 3}, CV_8UC1}, {{1920, 1}, CV_8UC1}, {{1920, 1}, CV_8UC1}}},
      {AV_PIX_FMT_NV12, lumo::NV12, {{{3841, 3}, CV_8UC1}, {{1920, 1}, CV_8UC2}}},
      {AV_PIX_FMT_RGB24, lumo::RGB24, {{{3841, 3}, CV_8UC3}}},
      {AV_PIX_FMT_RGBA, lumo::RGBA32, {{{3841, 3}, CV_8UC4}}},
  };
  for (const auto& c : cases) {
    const std::shared_ptr<AVFrame> frame = vlm::NewAVFrame(3841, 3, c.format, 32);
    const std::vector<cv::Mat> images = stitch_fusion::WrapFramePlanes(*frame, c.as);
    ASSERT_EQ(images.size(), c.planes.size()) << av_get_pix_fmt_name(c.format);
    for (size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(images[i].size(), c.planes[i].first);
      EXPECT_EQ(images[i].type(), c.planes[i].second);
      // The same address means the plane was wrapped and not copied, so the images are valid only
      // as long as the frame. The step must be the frame's line size, or rows after the first
      // would be read from the wrong place.
      EXPECT_EQ(images[i].data, frame->data[i]);
      EXPECT_EQ(images[i].step[0], static_cast<size_t>(frame->linesize[i]));
    }
  }
  // A line size of 0 means rows packed at the plane's width.
  std::shared_ptr<AVFrame> frame = vlm::NewAVFrame(6, 4, AV_PIX_FMT_NV12, 32);
  frame->linesize[1] = 0;
  // The chroma plane of a 6 x 4 frame is 3 pairs wide, so a packed row takes 3 x 2 = 6 bytes.
  EXPECT_EQ(stitch_fusion::WrapFramePlanes(*frame, lumo::NV12)[1].step[0], 6u);
  // Bottom-up rows and missing planes are not wrapped; neither is a format without planes here.
  frame->linesize[1] = -32;
  // One unusable plane empties the whole list, including the luma plane that could have been
  // wrapped, so a caller sees all planes or none.
  EXPECT_TRUE(stitch_fusion::WrapFramePlanes(*frame, lumo::NV12).empty());
  frame->linesize[1] = 32;
  frame->data[1] = nullptr;
  EXPECT_TRUE(stitch_fusion::WrapFramePlanes(*frame, lumo::NV12).empty());
  EXPECT_TRUE(stitch_fusion::WrapFramePlanes(*frame, static_cast<lumo::ePixelFormat>(-1)).empty());
}

// Traces two pixels by hand: (1.5, 2.5, 3.5) comes out as 3.5, 2.5, 1.5, 0. The values are exact
// in binary, so they can be compared for equality, and the second pixel shows that the output
// advances by four floats while the input advances by three.
TEST(StitchFusionHelpers, RatioChannelsAreReversedAndPadded) {
  cv::Mat ratio(1, 2, CV_32FC3);
  ratio.at<cv::Vec3f>(0, 0) = {1.5f, 2.5f, 3.5f};
  ratio.at<cv::Vec3f>(0, 1) = {0.5f, 0.25f, 0.125f};
  float out[8];
  stitch_fusion::FloatMapFromFusionMap(ratio, out);
  const float expected[8] = {3.5f, 2.5f, 1.5f, 0.0f, 0.125f, 0.25f, 0.5f, 0.0f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

using StitchFusionDeathTest = ::testing::Test;

// Each broken record must end the process with a message that names the broken part. The checks
// run in the order the record is opened: the record itself, its number of entries, the entry's
// media sample and that sample's frame.
TEST_F(StitchFusionDeathTest, BrokenFrameRecordsAreFatal) {
  const Scene scene(512, false);
  // One valid map serves both lenses, so a run is not turned away early by the check for empty
  // maps.
  const cv::Mat& map = scene.leftMap;
  // The fusion is created inside the lambda, so it is made and used only in the child process that
  // EXPECT_DEATH runs the statement in.
  auto run = [&](std::shared_ptr<FrameTextureData> record) {
    StitchFusion fusion(0);
    StitchFusion::Result result;
    fusion.Process(record, map, map, result);
  };
  const auto sample = MakeSample(MakeFrame(AV_PIX_FMT_NV12, scene.pictures[0]));
  EXPECT_DEATH(run(nullptr), "frame");
  EXPECT_DEATH(run(MakeRecord({sample, sample, sample})), "entries");
  EXPECT_DEATH(run(std::make_shared<FrameTextureData>(std::vector<TextureData>{{}})),
               "mediaSample");
  EXPECT_DEATH(run(MakeRecord({MakeSample(nullptr)})), "frame_");
}

}  // namespace
}  // namespace zelrender
