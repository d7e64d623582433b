/*
 * Builds a simulated ring of fisheye lenses and draws what they see of a textured ceiling and
 * floor. makeRig fills one block of a stacked table per lens and derives the matching rotation,
 * camera point and seam angle; configure hands these to a fixer. renderScene casts directions of a
 * finer sphere from each camera point onto the two planes and drops the shaded hits into the
 * frames through Dewarp tables of its own. Frames and rig agree only while both functions use the
 * same centre, radius and lens type.
 */
#include "top_btm_fixer_rig.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

namespace tbf_test {

using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Transform;

namespace {

// Rows of the lens rotation are the lens axes in the rig frame: x up, z the optical axis.
cv::Mat lensRotation(double azimuth) {
  const float c = static_cast<float>(std::cos(azimuth)), s = static_cast<float>(std::sin(azimuth));
  return (cv::Mat_<float>(3, 3) << 0, 0, 1, s, -c, 0, c, s, 0);
}

// Unsigned arithmetic wraps modulo 2^32, so negative lattice coordinates and overflowing products
// are well defined and a seed repeats its pattern.
uint32_t hash(int x, int y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B9u ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^
               static_cast<uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Smooth value noise in [0, 1] on a lattice of the given cell size.
float valueNoise(double x, double y, double cell, uint32_t seed) {
  const double gx = x / cell, gy = y / cell;
  // floor, not a bare cast, keeps the cells regular across zero: -0.3 belongs to cell -1 with
  // fraction 0.7, where a cast would give cell 0 and a negative fraction.
  const int ix = static_cast<int>(std::floor(gx)), iy = static_cast<int>(std::floor(gy));
  double fx = gx - ix, fy = gy - iy;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  auto v = [&](int a, int b) { return (hash(a, b, seed) & 0xFFFF) / 65535.0; };
  const double top = v(ix, iy) * (1 - fx) + v(ix + 1, iy) * fx;
  const double bot = v(ix, iy + 1) * (1 - fx) + v(ix + 1, iy + 1) * fx;
  return static_cast<float>(top * (1 - fy) + bot * fy);
}

// Cells scale with the plane's distance, so near and far planes show detail of the same angular
// size. Grey stays within 20 to 235, which sets drawn pixels apart from the black background.
float texture(double x, double y, double distance, uint32_t seed) {
  const double coarse = valueNoise(x, y, 0.09 * distance, seed);
  const double fine = valueNoise(x, y, 0.035 * distance, seed + 101);
  return static_cast<float>(20 + 215 * (0.65 * coarse + 0.35 * fine));
}

}  // namespace

double Rig::axisAzimuth(int k) const { return 2 * M_PI * k / lensCount; }

Rig makeRig(int lensCount, int frameSize, float ringRadius, int sphereWidth, int sphereHeight) {
  Rig rig;
  rig.lensCount = lensCount;
  rig.sphereWidth = sphereWidth;
  rig.sphereHeight = sphereHeight;
  rig.frameSize = frameSize;
  rig.ringRadius = ringRadius;
  rig.sphere.create(sphereHeight, sphereWidth, CV_32FC3);
  Transform::getSphereMap(rig.sphere);
  // Allocated before the loop because the headers in rig.maps point into this buffer; a later
  // reallocation would part them from it.
  rig.stacked.create(lensCount * sphereHeight, sphereWidth, CV_32FC2);
  const float centre = frameSize * 0.5f, radius = frameSize * 0.48f;
  for (int k = 0; k < lensCount; ++k) {
    const double az = rig.axisAzimuth(k);
    rig.rotations.push_back(lensRotation(az));
    const cv::Rect roi(0, k * sphereHeight, sphereWidth, sphereHeight);
    rig.rois.push_back(roi);
    rig.maps.push_back(rig.stacked(roi));
    Dewarp::getMap(rig.maps.back(), rig.sphere, centre, centre, radius, rig.lensType, frameSize,
                   frameSize, sphereWidth, sphereHeight, rig.rotations.back());
    rig.points.emplace_back(static_cast<float>(ringRadius * std::cos(az)),
                            static_cast<float>(ringRadius * std::sin(az)), 0.0f);
    // The seam between lens k and k + 1, in the wedge angle of the cap views: screen angle
    // minus 135 degrees, the screen's right pointing to longitude 90 degrees and its top to 0.
    const double seam = (az * 180 / M_PI) + 180.0 / lensCount;
    const double half = 180.0 / lensCount;
    // A seam at longitude L has screen angle 90 - L, hence -45 - L here, brought into [-half, 360
    // - half). With six lenses, seam 0 at 30 degrees gives -75, then 285; seam 5 at 330 gives
    // -375, then -15.
    double g = std::fmod(-45 - seam, 360.0);
    while (g < -half) g += 360;
    while (g >= 360 - half) g -= 360;
    rig.seams.push_back(static_cast<float>(g));
  }
  return rig;
}

// The fixer works on the rig's own map blocks, so its updates change rig.stacked, and two fixers
// on one rig write into the same tables.
void configure(vlm::TopBtmFixer& fixer, Rig& rig, int panoType) {
  fixer.panoType = panoType;
  fixer.setSphereMap(rig.sphere);
  fixer.setFisheye2SphereMap(rig.maps);
  fixer.setCameraPoint(rig.points);
  fixer.setTopMasks(rig.seams);
  fixer.setMapROI(rig.rois);
}

std::vector<cv::Mat> renderScene(const Rig& rig, float ceiling, float floor, int channels,
                                 uint32_t seed, int entriesPerPixel) {
  const int fs = rig.frameSize;
  // Pixels per degree, taken as radius over 110, times 180 degrees and the entries wanted: 300
  // pixels and 3 entries give 706 rows, with polar bands of 196 rows.
  const int fineHeight =
      std::max(180, static_cast<int>(fs * 0.48 / 110 * 180 * entriesPerPixel));
  const int fineWidth = 2 * fineHeight;
  cv::Mat fine(fineHeight, fineWidth, CV_32FC3);
  Transform::getSphereMap(fine);
  const int band = static_cast<int>(fineHeight * 50.0 / 180);
  const float centre = fs * 0.5f, radius = fs * 0.48f;
  std::vector<cv::Mat> frames;
  for (int k = 0; k < rig.lensCount; ++k) {
    cv::Mat sum = cv::Mat::zeros(fs, fs, CV_32F), count = cv::Mat::zeros(fs, fs, CV_32F);
    const cv::Vec3f T = rig.points[k];
    cv::Mat rotation = rig.rotations[k].clone();
    for (int part = 0; part < 2; ++part) {
      const int first = part == 0 ? 0 : fineHeight - band;
      cv::Mat dirs = fine.rowRange(first, first + band).clone();
      cv::Mat table(band, fineWidth, CV_32FC2);
      Dewarp::getMap(table, dirs, centre, centre, radius, rig.lensType, fs, fs, fineWidth, band,
                     rotation);
      for (int i = 0; i < band; ++i) {
        const cv::Vec3f* d = dirs.ptr<cv::Vec3f>(i);
        const cv::Vec2f* t = table.ptr<cv::Vec2f>(i);
        for (int j = 0; j < fineWidth; ++j) {
          if (t[j][0] <= 0 && t[j][1] <= 0) continue;  // outside the lens cone
          const double wz = d[j][2];
          if (std::fabs(wz) < 0.05) continue;
          const double plane = wz > 0 ? ceiling : floor;
          // The camera has height 0, so stretching the ray by s brings it to the plane: for a
          // plane at 1.1 and wz 0.8, s is 1.375.
          const double s = plane / std::fabs(wz);
          const double px = T[0] + d[j][0] * s, py = T[1] + d[j][1] * s;
          const float v = texture(px, py, plane, wz > 0 ? seed : seed + 7);
          // The table holds pixel / size, as the frame samplers read it.
          const int x = cvRound(t[j][0] * fs), y = cvRound(t[j][1] * fs);
          if (x < 0 || y < 0 || x >= fs || y >= fs) continue;
          sum.at<float>(y, x) += v;
          count.at<float>(y, x) += 1;
        }
      }
    }
    // Close the few pixels no table entry fell on with their neighbours' mean.
    cv::Mat sumBox, countBox;
    // Both filters return plain sums over the same window, so their quotient is a mean over table
    // entries and empty neighbours carry no weight.
    cv::boxFilter(sum, sumBox, -1, cv::Size(3, 3), cv::Point(-1, -1), false);
    cv::boxFilter(count, countBox, -1, cv::Size(3, 3), cv::Point(-1, -1), false);
    cv::Mat grey(fs, fs, CV_8U, cv::Scalar(0));
    for (int y = 0; y < fs; ++y) {
      for (int x = 0; x < fs; ++x) {
        const float c = count.at<float>(y, x);
        if (c > 0) {
          grey.at<uchar>(y, x) = cv::saturate_cast<uchar>(sum.at<float>(y, x) / c);
        } else if (countBox.at<float>(y, x) > 0) {
          grey.at<uchar>(y, x) =
              cv::saturate_cast<uchar>(sumBox.at<float>(y, x) / countBox.at<float>(y, x));
        }
      }
    }
    if (channels == 3) {
      cv::Mat bgr;
      cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
      frames.push_back(bgr);
    } else {
      frames.push_back(grey);
    }
  }
  return frames;
}

}  // namespace tbf_test
