/*
 * Makes test data for a camera with two fisheye lenses side by side in one frame. offsetText
 * writes the camera's geometry as text, and renderFrame draws the matching frame by inverting the
 * lens polynomial at each pixel and asking a colour function for the direction found.
 * referencePanorama samples scene over the directions of panoDirection, so a panorama stitched
 * from the default frame can be measured against it with psnr. The functions share no state; a
 * frame and its text agree only when both come from the same Camera.
 */
#include "twolens_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "lens/lens_type.h"

namespace twolens_rig {
namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Matx33d rotX(double deg) {
  const double a = deg * kPi / 180, c = std::cos(a), s = std::sin(a);
  return cv::Matx33d(1, 0, 0, 0, c, -s, 0, s, c);
}
cv::Matx33d rotY(double deg) {
  const double a = deg * kPi / 180, c = std::cos(a), s = std::sin(a);
  return cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c);
}
cv::Matx33d rotZ(double deg) {
  const double a = deg * kPi / 180, c = std::cos(a), s = std::sin(a);
  return cv::Matx33d(c, -s, 0, s, c, 0, 0, 0, 1);
}

// Horner evaluation of a fourth-degree polynomial, so c must hold at least five coefficients;
// renderFrame passes t in degrees.
double poly(const std::vector<double>& c, double t) {
  return c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * c[4])));
}

}  // namespace

// The default camera gives 2_230.400_240.000_240.000_0.000_0.000_0.000, the same again with centre
// 720.000 for the second lens, then 960_480_270. The last number is (1 << 8) | 14, so lensType
// must stay below 256 to keep clear of the version bits.
std::string offsetText(const Camera& cam) {
  char text[512];
  const double r = cam.radius(), cy = cam.lensSize / 2.0;
  std::snprintf(text, sizeof(text),
                "2_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%d_%d_%d", r,
                cam.lensSize / 2.0, cy, cam.yaw[0], cam.pitch[0], cam.roll[0], r,
                cam.lensSize * 1.5, cy, cam.yaw[1], cam.pitch[1], cam.roll[1], cam.frameWidth(),
                cam.frameHeight(), (cam.lensVersion << 8) | cam.lensType);
  return text;
}

// Rows divide by H - 1 so that the last one lands on the -z pole, which needs H of at least 2.
// Columns divide by W because column W would repeat column 0.
cv::Vec3d panoDirection(int row, int column, int W, int H) {
  const double theta = kPi * row / (H - 1);
  const double phi = 2 * kPi - 2 * kPi * column / W;
  return cv::Vec3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                   std::cos(theta));
}

cv::Vec3d scene(const cv::Vec3d& v) {
  return cv::Vec3d(128 + 70 * v[0] + 30 * std::sin(3 * v[1]),
                   128 + 60 * v[1] + 25 * std::cos(2 * v[2] + v[0]),
                   128 + 60 * v[2] + 20 * std::sin(2 * v[0] + 3 * v[1]));
}

cv::Vec3d texturedScene(const cv::Vec3d& v) {
  // Trilinear value noise on a lattice of 0.026 (1.5 degrees on the unit sphere).
  const double k = 1 / 0.026;
  const double p[3] = {v[0] * k, v[1] * k, v[2] * k};
  // floor rather than a plain cast, since directions have negative components: -0.3 must fall in
  // cell -1 with fraction 0.7, not in cell 0 with fraction -0.3.
  const int i0[3] = {static_cast<int>(std::floor(p[0])), static_cast<int>(std::floor(p[1])),
                     static_cast<int>(std::floor(p[2]))};
  const double f[3] = {p[0] - i0[0], p[1] - i0[1], p[2] - i0[2]};
  auto lattice = [](int x, int y, int z) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<double>(h & 0xffff) / 65535.0;
  };
  double sum = 0;
  // The bits of c pick a corner of the cell: 5 is dx 1, dy 0, dz 1. The eight weights add up to 1,
  // so sum stays within 0 .. 1.
  for (int c = 0; c < 8; ++c) {
    const int dx = c & 1, dy = (c >> 1) & 1, dz = c >> 2;
    const double w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
    sum += w * lattice(i0[0] + dx, i0[1] + dy, i0[2] + dz);
  }
  const double g = 40 + 175 * sum;
  return cv::Vec3d(g, g, g);
}

cv::Mat renderFrame(const Camera& cam) { return renderFrame(cam, scene); }

cv::Mat renderFrame(const Camera& cam, const std::function<cv::Vec3d(const cv::Vec3d&)>& view) {
  cv::Mat frame = cv::Mat::zeros(cam.frameHeight(), cam.frameWidth(), CV_8UC3);
  std::vector<double> c;
  getLensPolyCoeffs(c, cam.lensType);
  const double fov = getLensFov(cam.lensType);
  // Scales the curve so that half the field of view falls on the edge of the image circle.
  const double scale = cam.radius() / poly(c, fov / 2);
  for (int lens = 0; lens < 2; ++lens) {
    // Lens frame d = R v; the lens sees d_z = cos(angle from its axis).
    cv::Matx33d R = rotY(cam.pitch[lens] + 90.0) * rotZ(cam.yaw[lens]) * rotX(cam.roll[lens]);
    // With all angles zero, lens 1 looks along -x; this half turn about z points lens 0 along +x.
    if (lens == 0) R = R * rotZ(180);
    // The transpose of a rotation is its inverse, so Rt takes lens directions back to the scene.
    const cv::Matx33d Rt = R.t();
    const double cx = cam.lensSize * (lens + 0.5), cy = cam.lensSize / 2.0;
    for (int y = 0; y < cam.frameHeight(); ++y) {
      for (int x = lens * cam.lensSize; x < (lens + 1) * cam.lensSize; ++x) {
        const double dx = x - cx, dy = y - cy, rho = std::sqrt(dx * dx + dy * dy);
        if (rho > cam.radius() + 2) continue;
        // The lens curve rises monotonically over the cone: bisect for the angle.
        double lo = 0, hi = fov / 2 + 5;
        // Sixty halvings shrink the bracket to the limit of a double; its 5 degrees beyond the
        // half field leave room for the two-pixel margin outside the circle.
        for (int i = 0; i < 60; ++i) {
          const double mid = 0.5 * (lo + hi);
          (scale * poly(c, mid) < rho ? lo : hi) = mid;
        }
        const double t = 0.5 * (lo + hi) * kPi / 180, p = std::atan2(dy, dx);
        const cv::Vec3d d(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
        const cv::Vec3d colour = view(Rt * d);
        frame.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(colour[0]),
                                              cv::saturate_cast<uchar>(colour[1]),
                                              cv::saturate_cast<uchar>(colour[2]));
      }
    }
  }
  return frame;
}

cv::Mat referencePanorama(int W, int H) {
  cv::Mat pano(H, W, CV_8UC3);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      const cv::Vec3d v = scene(panoDirection(r, c, W, H));
      pano.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(v[0]),
                                           cv::saturate_cast<uchar>(v[1]),
                                           cv::saturate_cast<uchar>(v[2]));
    }
  }
  return pano;
}

// Compares rows rowBegin up to but not including rowEnd. Identical rows give 99 instead of a
// division by zero; a mean squared error of 1 gives about 48.1 dB.
double psnr(const cv::Mat& a, const cv::Mat& b, int rowBegin, int rowEnd) {
  cv::Mat da, db;
  // Doubles keep negative differences, which 8-bit subtraction would clamp to 0.
  a.rowRange(rowBegin, rowEnd).convertTo(da, CV_64F);
  b.rowRange(rowBegin, rowEnd).convertTo(db, CV_64F);
  const cv::Mat diff = da - db;
  const cv::Scalar m = cv::mean(diff.mul(diff));
  const double all = (m[0] + m[1] + m[2] + m[3]) / a.channels();
  return all <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / all);
}

}  // namespace twolens_rig
