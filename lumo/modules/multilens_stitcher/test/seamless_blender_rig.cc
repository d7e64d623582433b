#include "seamless_blender_rig.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "template_blender_rig.h"

namespace sb_test {

namespace {

using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Transform;

// Seeded colour noise, smoothed so that features span a few output pixels.
cv::Mat noiseTexture(int width, int height, double sigmaX, double sigmaY, cv::RNG& rng) {
  cv::Mat t(height, width, CV_32FC3);
  rng.fill(t, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(t, t, cv::Size(), sigmaX, sigmaY, cv::BORDER_REFLECT);
  // Stretch back the contrast the smoothing took.
  cv::Scalar mean, dev;
  cv::meanStdDev(t, mean, dev);
  t = (t - mean) * (60.0 / std::max(dev[0], 1e-3)) + cv::Scalar::all(128);
  return t;
}

// Bilinear texture look-up, u wrapping around, v clamped; u and v in [0, 1].
cv::Vec3f lookUp(const cv::Mat& t, float u, float v) {
  const float x = u * static_cast<float>(t.cols) - 0.5f;
  const float y = std::min(std::max(v * static_cast<float>(t.rows) - 0.5f, 0.0f),
                           static_cast<float>(t.rows - 1));
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const int xa = ((x0 % t.cols) + t.cols) % t.cols, xb = (xa + 1) % t.cols;
  const int ya = y0, yb = std::min(y0 + 1, t.rows - 1);
  return t.at<cv::Vec3f>(ya, xa) * ((1 - fx) * (1 - fy)) +
         t.at<cv::Vec3f>(ya, xb) * (fx * (1 - fy)) + t.at<cv::Vec3f>(yb, xa) * ((1 - fx) * fy) +
         t.at<cv::Vec3f>(yb, xb) * (fx * fy);
}

struct Scene {
  const ParallaxRig& rig;
  cv::Mat far, band;

  explicit Scene(const ParallaxRig& r) : rig(r) {
    cv::RNG rng(r.seed);
    far = noiseTexture(720, 360, 2.0, 2.0, rng);  // half a degree per texel
    const int bandRows =
        static_cast<int>(720 * 2 * r.bandHalfHeight / (2 * CV_PI * r.bandRadius));
    // Stretched upright: the lenses see the band a little taller than the centre does (they
    // stand closer to it), which both lenses of a seam agree on and no seam flow can mend.
    band = noiseTexture(720, std::max(bandRows, 2), 4.0, 12.0, rng);
  }

  // The colour seen from `o` along the unit direction `d`.
  cv::Vec3f trace(const cv::Vec3f& o, const cv::Vec3f& d) const {
    const float a = d[0] * d[0] + d[1] * d[1];
    if (a > 1e-9f) {
      const float b = 2 * (o[0] * d[0] + o[1] * d[1]);
      const float c = o[0] * o[0] + o[1] * o[1] - rig.bandRadius * rig.bandRadius;
      const float t = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
      const cv::Vec3f p = o + t * d;
      if (std::fabs(p[2]) <= rig.bandHalfHeight) {
        const float u = std::atan2(p[1], p[0]) / (2 * static_cast<float>(CV_PI)) + 0.5f;
        const float v = (p[2] + rig.bandHalfHeight) / (2 * rig.bandHalfHeight);
        return lookUp(band, u, v);
      }
    }
    const float od = o.dot(d);
    const float t = -od + std::sqrt(od * od - (o.dot(o) - rig.farRadius * rig.farRadius));
    const cv::Vec3f p = (o + t * d) / rig.farRadius;
    const float u = std::atan2(p[1], p[0]) / (2 * static_cast<float>(CV_PI)) + 0.5f;
    const float v = std::acos(std::min(std::max(p[2], -1.0f), 1.0f)) / static_cast<float>(CV_PI);
    // Texels crowd towards the poles; fading the texture there keeps it free of aliasing.
    const float s = std::sin(static_cast<float>(CV_PI) * v);
    return cv::Vec3f::all(128) + (lookUp(far, u, v) - cv::Vec3f::all(128)) * (s * s);
  }
};

cv::Vec3b toBytes(const cv::Vec3f& v) {
  return cv::Vec3b(cv::saturate_cast<uchar>(v[0]), cv::saturate_cast<uchar>(v[1]),
                   cv::saturate_cast<uchar>(v[2]));
}

}  // namespace

std::string parallaxOffset(const ParallaxRig& rig) {
  tb_test::RingLayout layout;
  layout.lenses = rig.lenses;
  layout.frameSize = rig.frameSize;
  layout.lensType = rig.lensType;
  layout.ringRadius = rig.ringRadius * 1000;  // millimetres
  return tb_test::ringOffset(layout);
}

std::vector<cv::Mat> renderParallaxFrames(const ParallaxRig& rig, int fineWidth) {
  const Scene scene(rig);
  const int fw = fineWidth, fh = fineWidth / 2, size = rig.frameSize;
  cv::Mat sphere(fh, fw, CV_32FC3);
  Transform::getSphereMap(sphere);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < rig.lenses; ++i) {
    // The same lens table as the offset's lens i (pitch 0, yaw 360 i / n, roll 0).
    cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
    Transform::rotPitch(90, R.ptr<float>());
    Transform::rotYaw(static_cast<float>(360.0 * i / rig.lenses), R.ptr<float>());
    Transform::rotRoll(0, R.ptr<float>());
    cv::Mat table(fh, fw, CV_32FC2);
    const float c = size / 2.0f;
    Dewarp::getMap(table, sphere, c, c, c - 6, rig.lensType, size, size, fw, fh, R);
    // The lens looks along the direction that lands on its image centre; it sits on the ring
    // along that direction.
    float best = 1e9f;
    cv::Vec3f axis(1, 0, 0);
    for (int r = 0; r < fh; ++r) {
      for (int col = 0; col < fw; ++col) {
        const cv::Vec2f uv = table.at<cv::Vec2f>(r, col);
        const float e = std::fabs(uv[0] - 0.5f) + std::fabs(uv[1] - 0.5f);
        if (e < best) {
          best = e;
          axis = sphere.at<cv::Vec3f>(r, col);
        }
      }
    }
    const cv::Vec3f origin = cv::Vec3f(axis[0], axis[1], 0) *
                             (rig.ringRadius / std::max(std::hypot(axis[0], axis[1]), 1e-6f));
    cv::Mat sum = cv::Mat::zeros(size, size, CV_32FC3), count = cv::Mat::zeros(size, size, CV_32F);
    for (int r = 0; r < fh; ++r) {
      for (int col = 0; col < fw; ++col) {
        const cv::Vec2f uv = table.at<cv::Vec2f>(r, col);
        if (uv[0] == 0 && uv[1] == 0) continue;
        const int px = static_cast<int>(std::lround(uv[0] * size));
        const int py = static_cast<int>(std::lround(uv[1] * size));
        if (px < 0 || py < 0 || px >= size || py >= size) continue;
        sum.at<cv::Vec3f>(py, px) += scene.trace(origin, sphere.at<cv::Vec3f>(r, col));
        count.at<float>(py, px) += 1;
      }
    }
    cv::Mat frame(size, size, CV_8UC3, cv::Scalar::all(0));
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const float n = count.at<float>(y, x);
        if (n > 0) frame.at<cv::Vec3b>(y, x) = toBytes(sum.at<cv::Vec3f>(y, x) / n);
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

cv::Mat renderCentreView(const ParallaxRig& rig, int width, int height) {
  const Scene scene(rig);
  // Twice as fine, then averaged down, as the lens frames average their samples.
  cv::Mat sphere(2 * height, 2 * width, CV_32FC3);
  Transform::getSphereMap(sphere);
  cv::Mat fine(sphere.rows, sphere.cols, CV_32FC3);
  for (int y = 0; y < fine.rows; ++y) {
    for (int x = 0; x < fine.cols; ++x) {
      fine.at<cv::Vec3f>(y, x) = scene.trace(cv::Vec3f(0, 0, 0), sphere.at<cv::Vec3f>(y, x));
    }
  }
  cv::Mat small, out;
  cv::resize(fine, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  small.convertTo(out, CV_8UC3);
  return out;
}

std::function<cv::Vec3f(const cv::Vec3f&)> centreView(const ParallaxRig& rig) {
  // The scene keeps a reference to its rig: both live as long as the function.
  struct Held {
    ParallaxRig rig;
    Scene scene;
    explicit Held(const ParallaxRig& r) : rig(r), scene(rig) {}
  };
  const auto held = std::make_shared<const Held>(rig);
  return [held](const cv::Vec3f& d) { return held->scene.trace(cv::Vec3f(0, 0, 0), d); };
}

}  // namespace sb_test
