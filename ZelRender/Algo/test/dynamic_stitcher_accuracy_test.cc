// Geometry of the seamless blender's maps behind the facade: two fisheye frames are rendered
// from a known scene on the sphere with the lens curve of the offset, and each lens's map, read
// through cv::remap, must give back the panorama of that scene.
//
// Conventions pinned here (the test renders with them, so a map that breaks one fails):
// - panorama pixel (x, y) of a W x H map looks along (sin t cos p, sin t sin p, cos t) with
//   t = y * pi / (H - 1) and p = 2 pi - 2 pi x / W;
// - lens i sees d_lens = R_i * d, R_i = Ry(pitch + 90) Rz(yaw) Rx(roll), lens 0 turned by a
//   further Rz(180) (the panorama's half turn), so lenses with equal angles look back to back;
// - a direction at angle t (degrees) from the lens axis and azimuth p lands at
//   (cx, cy) + r P(t) / P(fov / 2) (cos p, sin p), P the lens type's polynomial;
// - map values are that point divided by the frame's width and height (side by side: the
//   frame holding both lenses), so cv::remap reads pixel (u W, v H).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "Algo/DynamicStitcher.h"
#include "Algo/StitchSideData.h"
#include "Algo/StitcherImpl.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "av_toolbox/frame_util.h"
#include "lens/lens_type.h"
#include "lens/offset.h"

namespace zelrender {
namespace {

constexpr int kMapW = 256;
constexpr int kMapH = 128;
constexpr int kLensW = 1520;  // one lens's square; the side-by-side frame is 2 x kLensW wide
constexpr float kRadius = 750.0f;
constexpr int kLensType = 10;
// A 200-degree lens (type 10), so that the lenses overlap. The seam lies at 90 degrees from
// both axes; the flow band and the blend stay inside this margin.
constexpr double kAwayFromSeamDeg = 75.0;

const double kPi = std::acos(-1.0);

std::string BackToBackOffset() {
  vlm::Offset offset;
  offset.setCircleNum(2);
  offset.setLensType({kLensType, kLensType});
  offset.setVersion(1);
  offset.setSize({2 * kLensW, 2 * kLensW}, {kLensW, kLensW});
  offset.setCircle({kLensW / 2.0f, kLensW * 1.5f}, {kLensW / 2.0f, kLensW / 2.0f},
                   {kRadius, kRadius});
  offset.setEuler({0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f});
  std::string text;
  offset.getOffset(text);
  return text;
}

using Mat3 = cv::Matx33d;

Mat3 Ry(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return Mat3(c, 0, s, 0, 1, 0, -s, 0, c);
}
Mat3 Rz(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return Mat3(c, -s, 0, s, c, 0, 0, 0, 1);
}

// World to lens frame for both lenses of BackToBackOffset (all angles 0).
Mat3 LensRotation(int lens) { return lens == 0 ? Ry(90) * Rz(180) : Ry(90); }

// A smooth scene on the sphere without symmetry or period in panorama columns, changing by
// several levels per degree, so that a map off by a degree shows.
double Scene(const cv::Vec3d& d) {
  return 128 + 50 * std::sin(12.1 * d[0] + 0.4) * std::cos(9.4 * d[1] - 0.3) +
         35 * std::sin(15.8 * d[2] + 4.2 * d[0]) + 15 * std::cos(10.6 * d[1] + 8.0 * d[2]);
}

cv::Vec3d PanoDirection(int x, int y) {
  const double t = y * kPi / (kMapH - 1);
  const double p = 2 * kPi - 2 * kPi * x / kMapW;
  return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

cv::Mat Panorama() {
  cv::Mat pano(kMapH, kMapW, CV_64FC1);
  for (int y = 0; y < kMapH; ++y) {
    for (int x = 0; x < kMapW; ++x) pano.at<double>(y, x) = Scene(PanoDirection(x, y));
  }
  return pano;
}

struct LensCurve {
  std::vector<double> c;
  double halfFov = 0;
  double P(double deg) const {
    return c[0] + deg * (c[1] + deg * (c[2] + deg * (c[3] + deg * c[4])));
  }
  // Angle from the axis of a point at rho pixels (the curve rises over the field of view).
  double Theta(double rho) const {
    const double target = rho * P(halfFov) / kRadius;
    double lo = 0, hi = halfFov;
    for (int i = 0; i < 60; ++i) {
      const double mid = 0.5 * (lo + hi);
      (P(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  }
};

LensCurve CurveOf(int type) {
  LensCurve curve;
  ::getLensPolyCoeffs(curve.c, static_cast<vlm::Lens::LENSTYPE>(type));
  curve.halfFov = ::getLensFov(static_cast<vlm::Lens::LENSTYPE>(type)) / 2;
  return curve;
}

// Both lenses side by side, 8-bit luma of the scene inside each circle, 0 outside.
cv::Mat RenderSideBySide() {
  const LensCurve curve = CurveOf(kLensType);
  cv::Mat image(kLensW, 2 * kLensW, CV_8UC1, cv::Scalar(0));
  for (int lens = 0; lens < 2; ++lens) {
    const Mat3 toWorld = LensRotation(lens).t();
    const double cx = kLensW * (lens + 0.5), cy = kLensW / 2.0;
    for (int y = 0; y < kLensW; ++y) {
      uchar* row = image.ptr<uchar>(y);
      for (int x = lens * kLensW; x < (lens + 1) * kLensW; ++x) {
        const double dx = x - cx, dy = y - cy;
        const double rho = std::hypot(dx, dy);
        if (rho >= kRadius) continue;
        const double t = curve.Theta(rho) * kPi / 180, p = std::atan2(dy, dx);
        const cv::Vec3d d = toWorld * cv::Vec3d(std::sin(t) * std::cos(p),
                                                std::sin(t) * std::sin(p), std::cos(t));
        row[x] = cv::saturate_cast<uchar>(Scene(d));
      }
    }
  }
  return image;
}

std::shared_ptr<vlm::MediaSample> Nv12Sample(const cv::Mat& luma, double pts) {
  auto frame = vlm::NewAVFrame(luma.cols, luma.rows, AV_PIX_FMT_NV12, 32);
  for (int y = 0; y < luma.rows; ++y) {
    std::memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0], luma.ptr(y),
                static_cast<size_t>(luma.cols));
  }
  for (int y = 0; y < luma.rows / 2; ++y) {
    std::memset(frame->data[1] + static_cast<size_t>(y) * frame->linesize[1], 128,
                static_cast<size_t>(luma.cols));
  }
  auto sample = std::make_shared<vlm::MediaSample>(frame);
  sample->meta->clip_index = 0;
  sample->meta->part_index = 0;
  sample->meta->serial = 1;
  sample->meta->pts_ms = pts;
  return sample;
}

// One side-by-side frame, or one frame per lens (the left and right halves).
std::shared_ptr<FrameTextureData> Group(const cv::Mat& sideBySide, bool perLens) {
  std::vector<TextureData> textures;
  if (perLens) {
    for (int lens = 0; lens < 2; ++lens) {
      TextureData t;
      t.mediaSample =
          Nv12Sample(sideBySide(cv::Rect(lens * kLensW, 0, kLensW, kLensW)).clone(), 0);
      textures.push_back(t);
    }
  } else {
    TextureData t;
    t.mediaSample = Nv12Sample(sideBySide, 0);
    textures.push_back(t);
  }
  return std::make_shared<FrameTextureData>(textures);
}

// The lens maps out of the Result's buffer, as the dual-fisheye objects take them: with one
// frame per lens (merged) back to per-lens u.
std::array<cv::Mat, 2> LensMaps(const ImageCPUData& uv, bool perLens) {
  EXPECT_EQ(uv.GetSize(), static_cast<size_t>(kMapW) * kMapH * 16);
  std::array<cv::Mat, 2> maps;
  DynamicStitcher::StitchMapFromImageCPUData(&uv, perLens, maps[0], maps[1]);
  return maps;
}

bool Valid(const cv::Vec2f& uv) { return uv[0] > 0 || uv[1] > 0; }

struct LensFit {
  double meanAbs = 1e9;
  int compared = 0;
  int valid = 0;
  int outsideOwnHalf = 0;
};

// `image` is what `map` addresses: the side-by-side frame, or the lens's own frame.
LensFit Fit(const cv::Mat& image, const cv::Mat& map, int lens, bool perLens,
            const cv::Mat& pano) {
  cv::Mat xy(map.size(), CV_32FC2);
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      const cv::Vec2f uv = map.at<cv::Vec2f>(y, x);
      xy.at<cv::Vec2f>(y, x) = {uv[0] * image.cols, uv[1] * image.rows};
    }
  }
  cv::Mat seen;
  cv::remap(image, seen, xy, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  const float lo = perLens ? 0.0f : 0.5f * lens, hi = perLens ? 1.0f : 0.5f * (lens + 1);
  const Mat3 R = LensRotation(lens);
  LensFit fit;
  double sum = 0;
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      const cv::Vec2f uv = map.at<cv::Vec2f>(y, x);
      if (!Valid(uv)) continue;
      ++fit.valid;
      if (uv[0] < lo || uv[0] > hi) ++fit.outsideOwnHalf;
      const cv::Vec3d d = R * PanoDirection(x, y);
      if (std::acos(std::clamp(d[2], -1.0, 1.0)) * 180 / kPi > kAwayFromSeamDeg) continue;
      sum += std::abs(seen.at<uchar>(y, x) - pano.at<double>(y, x));
      ++fit.compared;
    }
  }
  if (fit.compared > 0) fit.meanAbs = sum / fit.compared;
  return fit;
}

double MaxDiff(const ImageCPUData& a, const ImageCPUData& b) {
  EXPECT_EQ(a.GetSize(), b.GetSize());
  const size_t n = std::min(a.GetSize(), b.GetSize()) / sizeof(float);
  const float* pa = reinterpret_cast<const float*>(a.GetData());
  const float* pb = reinterpret_cast<const float*>(b.GetData());
  double worst = 0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, double{std::abs(pa[i] - pb[i])});
  return worst;
}

struct Arrangement {
  const char* name;
  bool perLens;
};

class DynamicStitcherAccuracyTest : public ::testing::TestWithParam<Arrangement> {};

TEST_P(DynamicStitcherAccuracyTest, RemappedLensesGiveThePanoramaAwayFromTheSeam) {
  const cv::Mat image = RenderSideBySide();
  const cv::Mat pano = Panorama();
  const auto group = Group(image, GetParam().perLens);

  DynamicStitcher sync(BackToBackOffset(), kMapW, kMapH, 0.2, 0);
  sync.SetStitchType(DynamicStitchType::VIDEO);
  DynamicStitcher::Result s;
  ASSERT_TRUE(sync.Process(group, vlm::IdxTimed(0, 0), s));
  ASSERT_TRUE(s.uvMap && s.alphaMap);
  ASSERT_EQ(s.uvMap->GetWidth(), kMapW);
  ASSERT_EQ(s.uvMap->GetHeight(), kMapH);

  const bool perLens = GetParam().perLens;
  const auto maps = LensMaps(*s.uvMap, perLens);
  int both = 0;
  for (int y = 0; y < kMapH; ++y) {
    for (int x = 0; x < kMapW; ++x) {
      both += Valid(maps[0].at<cv::Vec2f>(y, x)) && Valid(maps[1].at<cv::Vec2f>(y, x));
    }
  }
  for (int lens = 0; lens < 2; ++lens) {
    SCOPED_TRACE(lens);
    const cv::Mat source =
        perLens ? image(cv::Rect(lens * kLensW, 0, kLensW, kLensW)) : image;
    const LensFit fit = Fit(source, maps[lens], lens, perLens, pano);
    // Back-to-back lenses of 200 degrees: each covers a little over half the panorama's pixels.
    EXPECT_GT(fit.valid, kMapW * kMapH / 2);
    EXPECT_LT(fit.valid, kMapW * kMapH * 3 / 4);
    EXPECT_EQ(fit.outsideOwnHalf, 0);
    EXPECT_GT(fit.compared, kMapW * kMapH / 4);
    EXPECT_LE(fit.meanAbs, 3.0);
    RecordProperty("mean_abs_lens" + std::to_string(lens), std::to_string(fit.meanAbs));
  }
  // The overlap: a band of 20 degrees around the seam, wide near the poles, where both rows
  // next to the poles lie.
  EXPECT_GT(both, kMapW * kMapH / 8);
  EXPECT_LT(both, kMapW * kMapH * 2 / 5);

  // The asynchronous job, once its first (template) result is followed by the stitched one,
  // gives the synchronous maps.
  DynamicStitcher async(BackToBackOffset(), kMapW, kMapH, 0.2, 0);
  async.SetStitchType(DynamicStitchType::VIDEO);
  async.SetAsyncStitch(true);
  DynamicStitcher::Result a;
  ASSERT_TRUE(async.Process(group, vlm::IdxTimed(0, 0), a));
  StitcherImpl& impl = async.Impl();
  impl.channel_.queue.reset();  // lets the running job finish and publish
  std::shared_ptr<StitcherImpl::AsyncResult> last;
  {
    std::lock_guard<std::mutex> lock(impl.channel_.resultMutex);
    last = impl.channel_.asyncResult;
  }
  ASSERT_TRUE(last && last->ok);
  EXPECT_LE(MaxDiff(*StitchMapFrom(last->leftMap, last->rightMap), *s.uvMap), 1e-6);
  EXPECT_LE(MaxDiff(*StitchAlphaMapFrom(last->alphaMap), *s.alphaMap), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, DynamicStitcherAccuracyTest,
                         ::testing::Values(Arrangement{"SideBySide", false},
                                           Arrangement{"OneFramePerLens", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelrender
