// The media and vision libraries together on one two-lens clip, in the manner of FFmpeg's FATE:
// a clip is encoded with the ffmpeg tool at test time, then demuxed (vlm::Demuxer), decoded
// (vlm::Decoder), converted to BGR (lumo::ConvertImageFormat), dewarped to equirectangular
// (Dewarp lens tables, Transform remaps) and colour-equalised (ColorAdjustment). Each stage's
// output is compared with a stored MD5, so any change of a result anywhere in the chain shows.
// The remap stage is checksummed on its exact scalar form; the vector form the program runs
// may differ from it by one per sample and is checked against it within that bound, and the
// equalised picture made from it within the bound after the gains.
//
// Why exact checksums hold: the clip is lossless (FFV1) over integer test patterns, so decoding
// gives the encoder's input bit for bit; the conversion kernels are fixed-point; the lens tables
// and remaps compute each output pixel on its own, so the split of rows over threads changes no
// value; and the equaliser gives the same gains with OpenCV on one thread and on all of them,
// which the second test checks. Should a stage come to depend on the thread split (a parallel
// sum), its comparison must become a tolerance. A deliberate change of any stage's numbers must
// update the stored sums below (the failure prints the new ones).
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Utils/cvt_color.h"
#include "av_toolbox/codec_util.h"
#include "av_toolbox/decoder.h"
#include "av_toolbox/demuxer.h"
#include "av_toolbox/frame_util.h"
#include "iosource/test/media_test_support.h"
#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace {

using vlm::stitcher_ostra::ColorAdjustment;
using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Transform;

// Two fisheye lenses side by side, each 256 x 256 in a 512 x 256 frame; the second lens sees the
// pattern darker (its luma at 80 %), the exposure step the equaliser must take out.
constexpr int kLensSize = 256, kFrameWidth = 2 * kLensSize, kFrameHeight = kLensSize;
constexpr int kFrames = 3;
constexpr int kPanoWidth = 256, kPanoHeight = 128;
constexpr int kLensType = 1;  // 220 degrees
constexpr float kLensRadius = 124;

std::string Md5Of(const cv::Mat& m) {
  const cv::Mat dense = m.isContinuous() ? m : m.clone();
  uint8_t sum[16];
  av_md5_sum(sum, dense.data, static_cast<int>(dense.total() * dense.elemSize()));
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return std::string(hex, 32);
}

// Sphere pixel -> normalised lens position for lens i (facing yaw 180 * i), with its mask.
struct LensMaps {
  std::vector<cv::Mat> maps, masks;
};

LensMaps MakeLensMaps() {
  cv::Mat directions(kPanoHeight, kPanoWidth, CV_32FC3);
  Transform::getSphereMap(directions);
  LensMaps out;
  for (int i = 0; i < 2; ++i) {
    cv::Mat rotation = cv::Mat::eye(3, 3, CV_32F);
    Transform::rotPitch(90, rotation.ptr<float>());
    Transform::rotYaw(180.0f * static_cast<float>(i), rotation.ptr<float>());
    cv::Mat map(kPanoHeight, kPanoWidth, CV_32FC2), mask(kPanoHeight, kPanoWidth, CV_8UC1);
    const float cx = kLensSize * (static_cast<float>(i) + 0.5f), cy = kLensSize * 0.5f;
    Dewarp::getMap(map, mask, directions, cx, cy, kLensRadius, kLensType, kFrameWidth,
                   kFrameHeight, kPanoWidth, kPanoHeight, rotation);
    out.maps.push_back(map);
    out.masks.push_back(mask);
  }
  return out;
}

// What each stage produced, as checksums, for one run of the chain.
struct ChainResult {
  // lenses and equalised: of the scalar remap's panoramas.
  std::vector<std::string> bgr, lenses, equalised;
  // The panorama joined without and with the gains.
  std::vector<cv::Mat> joinedImages, equalisedImages;
  // The lens panoramas and the equalised panorama of the remap the program calls, and of the
  // scalar reference.
  std::vector<cv::Mat> lensImages, referenceLensImages, referenceEqualisedImages;
};

int MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  double most = 0;
  cv::Mat d;
  cv::absdiff(a.reshape(1), b.reshape(1), d);
  cv::minMaxLoc(d, nullptr, &most);
  return static_cast<int>(most);
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vlm_test::TempDir("vlm_end_to_end");
    clip_ = dir_->File("two_lens.mkv");
    const std::string size = std::to_string(kLensSize) + "x" + std::to_string(kLensSize);
    const bool made = vlm::test::RunFFmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10", "-filter_complex",
         "[0:v]format=yuv420p,split[a][b];[b]lutyuv=y=val*0.8[d];[a][d]hstack", "-frames:v",
         std::to_string(kFrames), "-c:v", "ffv1", "-threads", "1", clip_},
        dir_->File("ffmpeg.log"));
    if (!made) clip_.clear();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Demux, decode, convert, dewarp, equalise; failures are reported and leave the result short.
  static ChainResult RunChain() {
    ChainResult result;
    vlm::Demuxer demuxer(clip_, 0);
    if (demuxer.Open(nullptr, nullptr) != 0) {
      ADD_FAILURE() << "the demuxer did not open " << clip_;
      return result;
    }
    AVStream* stream = demuxer.video_stream();
    if (stream == nullptr) {
      ADD_FAILURE() << "no video stream";
      return result;
    }
    std::shared_ptr<AVCodecContext> context =
        vlm::NewAVDecodeContextFromID(stream->codecpar->codec_id);
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
      ADD_FAILURE() << "no decoder context";
      return result;
    }
    context->pkt_timebase = stream->time_base;
    context->thread_count = 1;
    vlm::Decoder decoder(context);
    if (decoder.Open() != 0) {
      ADD_FAILURE() << "the decoder did not open";
      return result;
    }

    std::vector<std::shared_ptr<AVFrame>> frames;
    auto drain = [&] {
      std::shared_ptr<AVFrame> frame;
      while (decoder.ReceiveFrame(frame) == 0) frames.push_back(frame);
    };
    std::shared_ptr<vlm::ZelPacket> packet;
    while (demuxer.NextPacket(packet) == 0) {
      if (packet->stream_index != stream->index) continue;
      while (decoder.SendPacket(packet) == AVERROR(EAGAIN)) drain();
      drain();
    }
    decoder.SendEOF();
    drain();

    const LensMaps lensMaps = MakeLensMaps();
    ColorAdjustment equaliser;
    // Each lens owns the half of the panorama around its axis; the seams are where they meet.
    equaliser.setSeamLinePos(SeamDegrees(lensMaps));
    equaliser.setEye2SphereMap(lensMaps.maps);

    for (const std::shared_ptr<AVFrame>& frame : frames) {
      cv::Mat bgr = ConvertFrame(frame.get());
      if (bgr.empty()) return result;
      result.bgr.push_back(Md5Of(bgr));

      std::vector<cv::Mat> projected, reference;
      for (int i = 0; i < 2; ++i) {
        cv::Mat pano(kPanoHeight, kPanoWidth, CV_8UC3, cv::Scalar::all(0));
        Transform::getImageNorm(bgr, pano, lensMaps.maps[i], lensMaps.masks[i], 8);
        projected.push_back(pano);
        result.lensImages.push_back(pano);
        cv::Mat exact(kPanoHeight, kPanoWidth, CV_8UC3, cv::Scalar::all(0));
        vlm::stitcher_ostra::detail::imageNorm(vlm::stitcher_ostra::detail::RemapPath::kScalar,
                                               bgr, exact, lensMaps.maps[i], lensMaps.masks[i],
                                               8);
        reference.push_back(exact);
        result.referenceLensImages.push_back(exact);
        result.lenses.push_back(Md5Of(exact));
      }

      cv::Mat alpha;
      equaliser.getColorAlpha({bgr, bgr}, alpha, 255);
      if (alpha.rows != 2 * kPanoHeight || alpha.cols != kPanoWidth || alpha.type() != CV_32FC3) {
        ADD_FAILURE() << "colour alpha of " << alpha.cols << " x " << alpha.rows;
        return result;
      }
      const std::vector<int> seams = SeamColumns(lensMaps);
      const cv::Mat unit(alpha.size(), alpha.type(), cv::Scalar::all(1));
      result.joinedImages.push_back(Join(projected, unit, seams));
      const cv::Mat equalised = Join(projected, alpha, seams);
      result.equalisedImages.push_back(equalised);
      const cv::Mat exactEqualised = Join(reference, alpha, seams);
      result.equalised.push_back(Md5Of(exactEqualised));
      result.referenceEqualisedImages.push_back(exactEqualised);
    }
    return result;
  }

  // The column of each lens's optical axis on the panorama: where its map reads the lens centre.
  static std::vector<int> AxisColumns(const LensMaps& lensMaps) {
    std::vector<int> columns;
    for (int i = 0; i < 2; ++i) {
      const cv::Vec2f centre((static_cast<float>(i) + 0.5f) * 0.5f, 0.5f);
      double best = 1e9;
      int column = 0;
      const cv::Mat& map = lensMaps.maps[i];
      for (int c = 0; c < map.cols; ++c) {
        const double d = cv::norm(map.at<cv::Vec2f>(kPanoHeight / 2, c) - centre);
        if (d < best) {
          best = d;
          column = c;
        }
      }
      columns.push_back(column);
    }
    return columns;
  }
  // Seam k opens lens k's half: a quarter turn before its axis.
  static std::vector<int> SeamColumns(const LensMaps& lensMaps) {
    std::vector<int> seams;
    for (int axis : AxisColumns(lensMaps))
      seams.push_back((axis - kPanoWidth / 4 + kPanoWidth) % kPanoWidth);
    return seams;
  }
  static std::vector<float> SeamDegrees(const LensMaps& lensMaps) {
    std::vector<float> degrees;
    for (int seam : SeamColumns(lensMaps))
      degrees.push_back(360.0f * static_cast<float>(seam) / kPanoWidth);
    return degrees;
  }

  // The 4:2:0 frame as one I420 picture, converted to BGR by the vision library.
  static cv::Mat ConvertFrame(AVFrame* frame) {
    if (frame->format != AV_PIX_FMT_YUV420P || frame->width != kFrameWidth ||
        frame->height != kFrameHeight) {
      ADD_FAILURE() << "decoded frame " << frame->width << " x " << frame->height << " format "
                    << frame->format;
      return cv::Mat();
    }
    const int w = frame->width, h = frame->height;
    cv::Mat i420(h * 3 / 2, w, CV_8UC1);
    uint8_t* const base = i420.data;
    const size_t lumaBytes = static_cast<size_t>(w) * h, chromaBytes = lumaBytes / 4;
    if (!vlm::CopyVideoPlane(frame, base, lumaBytes, 0, w) ||
        !vlm::CopyVideoPlane(frame, base + lumaBytes, chromaBytes, 1, w / 2) ||
        !vlm::CopyVideoPlane(frame, base + lumaBytes + chromaBytes, chromaBytes, 2, w / 2)) {
      ADD_FAILURE() << "planes did not copy";
      return cv::Mat();
    }
    cv::Mat bgr;
    const lumo::aError err = lumo::ConvertImageFormat(i420, lumo::YUV420, lumo::BGR24, bgr,
                                                      false, lumo::VIDEO, lumo::BT601);
    if (err.code != 0 || bgr.type() != CV_8UC3 || bgr.rows != h || bgr.cols != w) {
      ADD_FAILURE() << "conversion failed: " << err.toString();
      return cv::Mat();
    }
    return bgr;
  }

  // Each lens's gain applied as the blenders do, max(0, (v + 255) * g - 255), and the two halves
  // joined at the seams.
  static cv::Mat Join(const std::vector<cv::Mat>& projected, const cv::Mat& alpha,
                          const std::vector<int>& seams) {
    cv::Mat out(kPanoHeight, kPanoWidth, CV_8UC3);
    for (int r = 0; r < kPanoHeight; ++r) {
      for (int c = 0; c < kPanoWidth; ++c) {
        const int offset = (c - seams[0] + kPanoWidth) % kPanoWidth;
        const int span = (seams[1] - seams[0] + kPanoWidth) % kPanoWidth;
        const int lens = offset < span ? 0 : 1;
        const cv::Vec3b v = projected[lens].at<cv::Vec3b>(r, c);
        const cv::Vec3f g = alpha.at<cv::Vec3f>(lens * kPanoHeight + r, c);
        cv::Vec3b& o = out.at<cv::Vec3b>(r, c);
        for (int k = 0; k < 3; ++k) {
          const float value = (static_cast<float>(v[k]) + 255.0f) * g[k] - 255.0f;
          o[k] = cv::saturate_cast<uchar>(value < 0 ? 0.0f : value);
        }
      }
    }
    return out;
  }

  // Mean absolute difference across the seams, between the columns either side, on the rows
  // away from the poles.
  static double SeamStep(const cv::Mat& pano, const std::vector<int>& seams) {
    double sum = 0;
    int count = 0;
    for (int seam : seams) {
      const int left = (seam - 1 + kPanoWidth) % kPanoWidth;
      for (int r = kPanoHeight / 4; r < 3 * kPanoHeight / 4; ++r) {
        const cv::Vec3b a = pano.at<cv::Vec3b>(r, left), b = pano.at<cv::Vec3b>(r, seam);
        for (int k = 0; k < 3; ++k) sum += std::abs(int(a[k]) - int(b[k]));
        count += 3;
      }
    }
    return sum / count;
  }

  static vlm_test::TempDir* dir_;
  static std::string clip_;
};

vlm_test::TempDir* EndToEnd::dir_ = nullptr;
std::string EndToEnd::clip_;

// The stored sums of each stage, frame by frame (lenses: lens 0 then lens 1 per frame).
const std::vector<std::string> kBgrMd5 = {"30f32ce077d17d104a3f1adae7dfff55",
                                          "78bc8d00be7f0c47aa06d38a2d351280",
                                          "fc40b47db8ab9e83f4519e149598452b"};
const std::vector<std::string> kLensMd5 = {
    "95845d80ff6814c2ae159120273aec16", "e73a8f1b3a40e20fd674195f46a2e6a3",
    "59a2cc621acfa8035da91195f57b1730", "3ba081e15daa92be144b7805d7e7eba4",
    "e4e412f5c379c80dccb7dddf71898507", "d1e2c93257052b6672535dae83c5f3ef"};
const std::vector<std::string> kEqualisedMd5 = {"764e851b65849a079ac551f7bc6f1117",
                                                "b68ca52f11f2c0474f14f11477bc5f77",
                                                "5a67cf24ada8b1fb35896af478d782f8"};

TEST_F(EndToEnd, EveryStageMatchesItsStoredChecksum) {
  ASSERT_FALSE(clip_.empty()) << "ffmpeg could not make the clip";
  const ChainResult result = RunChain();
  EXPECT_EQ(result.bgr, kBgrMd5) << "demux, decode or conversion changed";
  EXPECT_EQ(result.lenses, kLensMd5) << "the lens tables or the remap changed";
  EXPECT_EQ(result.equalised, kEqualisedMd5) << "the colour equalisation changed";
  // The remap the program runs: within one of the reference per sample, and so within
  // gain * 1 + rounding (at most 2 for the gains here, below 1.5) after equalisation.
  ASSERT_EQ(result.lensImages.size(), result.referenceLensImages.size());
  for (size_t i = 0; i < result.lensImages.size(); ++i) {
    EXPECT_LE(MaxAbsDiff(result.lensImages[i], result.referenceLensImages[i]), 1) << "lens " << i;
  }
  ASSERT_EQ(result.equalisedImages.size(), result.referenceEqualisedImages.size());
  for (size_t f = 0; f < result.equalisedImages.size(); ++f) {
    EXPECT_LE(MaxAbsDiff(result.equalisedImages[f], result.referenceEqualisedImages[f]), 2)
        << "frame " << f;
  }
}

TEST_F(EndToEnd, OneThreadAndManyGiveTheSameResult) {
  ASSERT_FALSE(clip_.empty()) << "ffmpeg could not make the clip";
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const ChainResult single = RunChain();
  cv::setNumThreads(threads);
  const ChainResult many = RunChain();
  ASSERT_EQ(single.equalised.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(single.bgr, many.bgr);
  EXPECT_EQ(single.lenses, many.lenses);
  EXPECT_EQ(single.equalised, many.equalised);
  ASSERT_EQ(single.lensImages.size(), many.lensImages.size());
  for (size_t i = 0; i < single.lensImages.size(); ++i) {
    EXPECT_EQ(MaxAbsDiff(single.lensImages[i], many.lensImages[i]), 0) << "lens " << i;
  }
}

TEST_F(EndToEnd, EqualisationTakesOutTheExposureStepAtTheSeams) {
  ASSERT_FALSE(clip_.empty()) << "ffmpeg could not make the clip";
  const ChainResult result = RunChain();
  ASSERT_EQ(result.equalisedImages.size(), static_cast<size_t>(kFrames));
  const std::vector<int> seams = SeamColumns(MakeLensMaps());
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const double before = SeamStep(result.joinedImages[f], seams);
    const double after = SeamStep(result.equalisedImages[f], seams);
    EXPECT_LT(after, before / 2) << before << " -> " << after;
  }
}

}  // namespace
