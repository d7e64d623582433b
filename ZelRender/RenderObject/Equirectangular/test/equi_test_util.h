// What the equirectangular object tests share: synthetic panoramas (colours of the direction,
// smooth over the seam and the poles), the texel the programs sample for a direction, cv::remap
// references, image comparisons, and FFmpeg's v360 filter run on a picture.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <glm/glm.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "vlm_test/test_support.h"

namespace equi_test {

constexpr float kPi = 3.14159265358979f;
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// The panorama of the direction itself: (R, G, B) = 128 + 100 (sin phi cos theta,
// sin phi sin theta, cos phi), continuous over the seam and the poles. Row 0 is v = 0.
inline cv::Mat DirectionPanorama(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int r = 0; r < h; ++r) {
    const float phi = (r + 0.5f) / h * kPi;
    for (int c = 0; c < w; ++c) {
      const float theta = (c + 0.5f) / w * 2 * kPi;
      m.at<cv::Vec3b>(r, c) =
          cv::Vec3b(cv::saturate_cast<uchar>(128 + 100 * std::sin(phi) * std::cos(theta)),
                    cv::saturate_cast<uchar>(128 + 100 * std::sin(phi) * std::sin(theta)),
                    cv::saturate_cast<uchar>(128 + 100 * std::cos(phi)));
    }
  }
  return m;
}

// The scene direction of latitude phi (0 at +y) and longitude theta (0 at +z).
inline glm::vec3 Direction(float phi, float theta) {
  return {-std::sin(phi) * std::sin(theta), std::cos(phi), std::sin(phi) * std::cos(theta)};
}

// The panorama texel position the programs sample for the direction d. The base's UV
// transform of a spherically mapped texture flips v, so latitude phi lands on picture row
// (1 - phi / pi) h.
inline cv::Point2f SampleOf(const glm::vec3& d, int pw, int ph) {
  const float phi = std::atan2(std::sqrt(d.x * d.x + d.z * d.z), d.y);
  float theta = std::atan2(-d.x, d.z);
  if (theta <= 0) theta += 2 * kPi;
  return {theta / (2 * kPi) * pw - 0.5f, (1 - phi / kPi) * ph - 0.5f};
}

// The panorama whose colour at each texel is 128 + 100 d of the scene direction d the programs
// sample it for: a drawn pixel names the direction it shows. Its columns cover the longitudes
// from `thetaStart` over `thetaSpan`.
inline cv::Mat SceneDirectionPanorama(int w, int h, float thetaStart = 0,
                                      float thetaSpan = 2 * kPi) {
  cv::Mat m(h, w, CV_8UC3);
  for (int r = 0; r < h; ++r) {
    const float phi = (1 - (r + 0.5f) / h) * kPi;
    for (int c = 0; c < w; ++c) {
      const glm::vec3 d = Direction(phi, thetaStart + (c + 0.5f) / w * thetaSpan);
      m.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(128 + 100 * d.x),
                                        cv::saturate_cast<uchar>(128 + 100 * d.y),
                                        cv::saturate_cast<uchar>(128 + 100 * d.z));
    }
  }
  return m;
}

// The direction a pixel of SceneDirectionPanorama names.
inline glm::vec3 DecodeDirection(const cv::Vec3b& rgb) {
  return glm::normalize(glm::vec3(rgb[0] - 128.0f, rgb[1] - 128.0f, rgb[2] - 128.0f));
}

inline float DegreesBetween(const glm::vec3& a, const glm::vec3& b) {
  const float c = glm::dot(glm::normalize(a), glm::normalize(b));
  return std::acos(std::clamp(c, -1.0f, 1.0f)) * 180.0f / kPi;
}

// DirectionPanorama with a ripple of +-24 levels and a period of 16 texels on top, so that a
// comparison sees a sub-texel misplacement and not only the broad colours.
inline cv::Mat RipplePanorama(int w, int h) {
  cv::Mat m = DirectionPanorama(w, h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const float ripple =
          24 * std::sin(2 * kPi * (c + 0.5f) / 16) * std::sin(2 * kPi * (r + 0.5f) / 16);
      cv::Vec3b& p = m.at<cv::Vec3b>(r, c);
      for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uchar>(p[k] + ripple);
    }
  }
  return m;
}

// cv::remap of the panorama into w x h read-back rows (row 0 = v at the bottom), the direction
// of each (u, v) given by `direction` and turned by `inverseRotation`.
template <typename F>
cv::Mat Reference(const cv::Mat& pano, int w, int h, const glm::mat4& inverseRotation,
                  F direction) {
  cv::Mat map(h, w, CV_32FC2);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const glm::vec3 d = direction((i + 0.5f) / w, (j + 0.5f) / h);
      const glm::vec3 dr = glm::vec3(inverseRotation * glm::vec4(d, 0.0f));
      const cv::Point2f p = SampleOf(dr, pano.cols, pano.rows);
      map.at<cv::Vec2f>(j, i) = cv::Vec2f(p.x, p.y);
    }
  }
  cv::Mat out;
  cv::remap(pano, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
  return out;
}

// Differences above 2 levels, in per mille of the samples.
inline double OutlierShare(const cv::Mat& a, const cv::Mat& b, double* worst) {
  std::vector<cv::Mat> pa, pb;
  cv::split(a, pa);
  cv::split(b, pb);
  *worst = 0;
  int outliers = 0;
  for (size_t ch = 0; ch < pa.size(); ++ch) {
    cv::Mat d;
    cv::absdiff(pa[ch], pb[ch], d);
    double w = 0;
    cv::minMaxLoc(d, nullptr, &w);
    *worst = std::max(*worst, w);
    outliers += cv::countNonZero(d > 2);
  }
  return 1000.0 * outliers / double(a.total() * pa.size());
}

inline cv::Mat Rgb(const cv::Mat& rgba) {
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  return rgb;
}

// The camera-space ray through the centre of pixel (u, v) of a perspective view (v = 0 at the
// bottom), vertical field of view `fov`.
inline glm::vec3 PerspectiveRay(float u, float v, float fov, float aspect) {
  const float t = std::tan(fov / 2);
  return {(2 * u - 1) * t * aspect, (2 * v - 1) * t, -1.0f};
}

inline bool HaveFfmpeg() { return access(kFfmpeg, X_OK) == 0; }

// `filter` run by FFmpeg on an 8-bit RGB picture (rgb24 in and out, no container); an empty
// picture when it fails, with FFmpeg's messages in `log`.
inline cv::Mat RunFfmpegFilter(const cv::Mat& rgb, const std::string& filter, int outW, int outH,
                               std::string* log) {
  vlm_test::TempDir dir("equi_v360");
  if (!dir.ok()) return {};
  {
    std::ofstream in(dir / "in.rgb", std::ios::binary);
    for (int r = 0; r < rgb.rows; ++r) {
      in.write(reinterpret_cast<const char*>(rgb.ptr(r)), std::streamsize(rgb.cols) * 3);
    }
  }
  const std::string size = std::to_string(rgb.cols) + "x" + std::to_string(rgb.rows);
  const int rc =
      vlm_test::RunProgram({kFfmpeg, "-nostdin",     "-hide_banner", "-v",    "error",        "-y",
                            "-f",    "rawvideo",     "-pix_fmt",     "rgb24", "-s",           size,
                            "-i",    dir / "in.rgb", "-vf",          filter,  "-frames:v",    "1",
                            "-f",    "rawvideo",     "-pix_fmt",     "rgb24", dir / "out.rgb"},
                           log);
  if (rc != 0) return {};
  cv::Mat out(outH, outW, CV_8UC3);
  std::ifstream file(dir / "out.rgb", std::ios::binary);
  file.read(reinterpret_cast<char*>(out.data), std::streamsize(out.total() * 3));
  if (file.gcount() != std::streamsize(out.total() * 3)) return {};
  return out;
}

}  // namespace equi_test
