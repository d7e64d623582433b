/*
 * Builds a synthetic lens ring whose two descriptions must agree: the offset text a blender is
 * initialised with, and the frames its lenses would capture. Frames come from a forward splat:
 * directions on a fine sphere grid pass through each lens's table, and the scene colours landing
 * on one pixel are averaged. The panorama evaluates the same colour function on the same kind of
 * grid, so it can serve as a reference for a blend of those frames. Yaw step, centre and the
 * radius of half the frame less 6 are repeated in the text and the renderer, so change them
 * together.
 */
#include "template_blender_rig.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>

#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace tb_test {

using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Transform;

std::string ringOffset(const RingLayout& layout) {
  std::string text = std::to_string(layout.lenses) + "_";
  const float c = layout.frameSize / 2.0f;
  char buf[256];
  for (int i = 0; i < layout.lenses; ++i) {
    const double yaw = 360.0 * i / layout.lenses;
    // The lens sits on the ring in the direction it looks, half a turn from its yaw. Lens 1 of 6
    // has yaw 60, so azimuth 240 and, at radius 30, translation (-15.000, -25.981, 0.000).
    const double az = (yaw + 180) * CV_PI / 180;
    std::snprintf(buf, sizeof(buf), "%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%d_%d_%d_", c - 6, c, c, yaw,
                  0.0, 0.0, layout.frameSize, layout.frameSize, layout.lensType);
    text += buf;
    if (layout.translations) {
      std::snprintf(buf, sizeof(buf), "%.3f_%.3f_%.3f_", layout.ringRadius * std::cos(az),
                    layout.ringRadius * std::sin(az), 0.0);
      text += buf;
    }
  }
  return text + std::to_string(layout.lensVersion);
}

// For unit directions every channel stays within about 55 to 201, so the 8-bit conversion never
// clips.
cv::Vec3f smoothColour(const cv::Vec3f& d) {
  return cv::Vec3f(128 + 70 * d[0] + 20 * d[2], 128 + 70 * d[1] - 10 * d[2],
                   128 + 50 * d[2] + 40 * d[0] * d[1]);
}

cv::Mat smoothPanorama(int width, int height) {
  cv::Mat sphere(height, width, CV_32FC3);
  Transform::getSphereMap(sphere);
  cv::Mat out(height, width, CV_8UC3);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const cv::Vec3f v = smoothColour(sphere.at<cv::Vec3f>(r, c));
      for (int k = 0; k < 3; ++k) out.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uchar>(v[k]);
    }
  }
  return out;
}

std::vector<cv::Mat> renderRing(const RingLayout& layout, int fineWidth) {
  return renderRing(layout, fineWidth, smoothColour);
}

std::vector<cv::Mat> renderRing(const RingLayout& layout, int fineWidth,
                                const std::function<cv::Vec3f(const cv::Vec3f&)>& scene) {
  const int fw = fineWidth, fh = fineWidth / 2;
  cv::Mat sphere(fh, fw, CV_32FC3);
  Transform::getSphereMap(sphere);
  std::vector<cv::Mat> frames;
  const int size = layout.frameSize;
  // One table for every lens: getMap writes each entry, and a fresh one per lens cost a page
  // fault per page (and its shadow's in the sanitizer trees).
  cv::Mat table(fh, fw, CV_32FC2);
  for (int i = 0; i < layout.lenses; ++i) {
    cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
    Transform::rotPitch(90, R.ptr<float>());
    Transform::rotYaw(static_cast<float>(360.0 * i / layout.lenses), R.ptr<float>());
    const size_t lens = static_cast<size_t>(i);
    // Lenses past the end of turns get no extra roll. The offset text keeps 0 here, so a nonzero
    // turn deliberately makes frame and text disagree.
    Transform::rotRoll(lens < layout.turns.size() ? layout.turns[lens] : 0.0f, R.ptr<float>());
    const float c = size / 2.0f;
    Dewarp::getMap(table, sphere, c, c, c - 6, layout.lensType, size, size, fw, fh, R);
    // Row pointers rather than at(): the splat visits every fine entry, and in the sanitizer
    // trees each at() reloads the matrix header.
    cv::Mat sum = cv::Mat::zeros(size, size, CV_32FC3), count = cv::Mat::zeros(size, size, CV_32F);
    // Flat indexing below relies on these freshly allocated matrices being continuous.
    cv::Vec3f* sums = sum.ptr<cv::Vec3f>();
    float* counts = count.ptr<float>();
    for (int r = 0; r < fh; ++r) {
      const cv::Vec2f* uvRow = table.ptr<cv::Vec2f>(r);
      const cv::Vec3f* dirRow = sphere.ptr<cv::Vec3f>(r);
      for (int col = 0; col < fw; ++col) {
        const cv::Vec2f uv = uvRow[col];
        // An exact (0, 0) counts as no position; otherwise such entries would all pile into the
        // top-left pixel.
        if (uv[0] == 0 && uv[1] == 0) continue;
        const int px = static_cast<int>(std::lround(uv[0] * size));
        const int py = static_cast<int>(std::lround(uv[1] * size));
        // Rounding can reach the frame size itself: 0.9995 * 512 rounds to 512, one past the last
        // column.
        if (px < 0 || py < 0 || px >= size || py >= size) continue;
        const size_t at = static_cast<size_t>(py) * static_cast<size_t>(size) +
                          static_cast<size_t>(px);
        sums[at] += scene(dirRow[col]);
        counts[at] += 1;
      }
    }
    cv::Mat frame(size, size, CV_8UC3, cv::Scalar::all(0));
    for (int y = 0; y < size; ++y) {
      const cv::Vec3f* sumRow = sum.ptr<cv::Vec3f>(y);
      const float* countRow = count.ptr<float>(y);
      cv::Vec3b* out = frame.ptr<cv::Vec3b>(y);
      for (int x = 0; x < size; ++x) {
        const float n = countRow[x];
        // Pixels no direction reached stay black, so too coarse a grid leaves holes inside the
        // image circle.
        if (n > 0) {
          const cv::Vec3f v = sumRow[x] / n;
          for (int k = 0; k < 3; ++k) out[x][k] = cv::saturate_cast<uchar>(v[k]);
        }
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

// Needs at least one value per lens; the index is not checked.
std::vector<cv::Mat> flatFrames(int lenses, int size, int type, const std::vector<double>& values) {
  std::vector<cv::Mat> out;
  for (int i = 0; i < lenses; ++i) out.emplace_back(size, size, type, cv::Scalar::all(values[i]));
  return out;
}

// Compares rows firstRow up to but excluding endRow, with OpenCV's default peak of 255.
double psnrRows(const cv::Mat& a, const cv::Mat& b, int firstRow, int endRow) {
  return cv::PSNR(a.rowRange(firstRow, endRow), b.rowRange(firstRow, endRow));
}

}  // namespace tb_test
