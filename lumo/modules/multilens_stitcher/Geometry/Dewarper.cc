/*
 * Turns the pixels of a cube, polar or longitude view into positions in one lens's fisheye image,
 * and a cube-layout point back into such a position. Each view method reads the lens from the
 * stored offset, builds a direction per output pixel, turns it by the stored rotation and projects
 * it through the lens. The setters must therefore run before the view methods. Worker threads
 * share the lens values and the rotation read-only and write separate faces or row bands, so they
 * need no locks.
 */
#include "multilens_stitcher/Geometry/Dewarper.h"

#include <cmath>

#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Geometry/thread_bands.h"

namespace vlm {
namespace stitcher_ostra {

struct Dewarper::LensValues {
  int w = 0, h = 0;
  detail::LensProjection lens;
  LensValues(int type, float cx, float cy, float r, int width, int height)
      : w(width), h(height), lens(type, cx, cy, r) {}
  // Projects a lens-frame direction; theta in degrees.
  void project(const cv::Vec3f& d, float& theta, float& px, float& py) const {
    float phi;
    detail::LensProjection::angles(d[0], d[1], d[2], theta, phi);
    lens.point(theta, phi, px, py);
  }
};

namespace {

// The cube has half edge 0.5 and the result is not normalised. getCubeMap and cube2Fisheye both
// rely on this face numbering, so it must change for both at once.
cv::Vec3f facePoint(int face, float u, float v) {
  switch (face) {
    case 0: return cv::Vec3f(-u, -0.5f, -v);
    case 1: return cv::Vec3f(u, 0.5f, -v);
    case 2: return cv::Vec3f(-v, u, 0.5f);
    case 3: return cv::Vec3f(v, u, -0.5f);
    case 4: return cv::Vec3f(-0.5f, u, -v);
    default: return cv::Vec3f(0.5f, -u, -v);
  }
}

// Bands of ceil(rows / threads) rows on `threads` threads; none for a count below 1.
void runBands(int rows, int threads, const std::function<void(int, int)>& body) {
  if (threads < 1) return;
  // Rounding up covers all rows: 10 rows on 4 threads give bands of 3, 3, 3 and 1. With 4 rows on
  // 3 threads the third band would start at 4 and is skipped.
  const int band = (rows + threads - 1) / threads;
  detail::runThreads(threads, [&](int k) {
    const int begin = k * band, end = std::min(rows, (k + 1) * band);
    if (begin < end) body(begin, end);
  });
}

}  // namespace

void Dewarper::setOffset(const vlm::Offset& offset) {
  offset_ = offset;
  offsetText_.clear();
  offset_.getOffset(offsetText_);
}

void Dewarper::setLatitudeFov(float a, float b) {
  latLower_ = std::min(a, b);
  latUpper_ = std::max(a, b);
}

void Dewarper::setLongitudeFov(float a, float b) {
  lonLower_ = std::min(a, b);
  lonUpper_ = std::max(a, b);
}

void Dewarper::setRotation(const cv::Mat& rotation) {
  // The shared case means that a later write by the caller into its matrix also changes the views
  // made here.
  if (rotation.type() == CV_32F) {
    rotation_ = rotation;
  } else {
    cv::Mat converted;
    rotation.convertTo(converted, CV_32F);
    rotation_ = converted;
  }
}

Dewarper::LensValues Dewarper::lensValues(int index) const {
  vlm::Lens::LENSTYPE type = 0;
  int w = 0, h = 0;
  float cx = 0, cy = 0, r = 0;
  offset_.getLensType(type, index);
  offset_.getSize(w, h, index);
  offset_.getCircle(cx, cy, r, index);
  return LensValues(type, cx, cy, r, w, h);
}

cv::Vec3f Dewarper::rotate(const cv::Vec3f& p) const {
  // An unset rotation is an empty matrix, so this test also serves as the identity case.
  if (rotation_.rows < 3 || rotation_.cols < 3) return p;
  cv::Vec3f out;
  for (int r = 0; r < 3; ++r) {
    const float* m = rotation_[r];
    out[r] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
  }
  return out;
}

void Dewarper::getCubeMap(cv::Mat& table, int index, cv::Mat& mask, float k) {
  const LensValues lv = lensValues(index);
  table.setTo(cv::Scalar::all(0));
  mask.setTo(cv::Scalar::all(0));
  const int S = table.cols / 3;
  if (S <= 0) return;
  // Directions up to 10 degrees past the half field of view are still accepted; the image bounds
  // below then decide.
  const float limit = lv.lens.fov / 2 + 10;
  detail::runThreads(6, [&](int face) {
    // Faces 0 to 2 fill the upper row of the layout and 3 to 5 the lower, so face 4 starts at (S,
    // S). The table and mask need at least 2S rows.
    const int row0 = (face / 3) * S, col0 = (face % 3) * S;
    for (int r = 0; r < S; ++r) {
      cv::Vec2f* t = table.ptr<cv::Vec2f>(row0 + r);
      uchar* m = mask.ptr<uchar>(row0 + r);
      // Samples sit at pixel centres: with S = 4 and k = 1, row 0 gives v = 0.125 - 0.5 = -0.375.
      const float v = ((r + 0.5f) / S - 0.5f) * k;
      for (int c = 0; c < S; ++c) {
        const float u = ((c + 0.5f) / S - 0.5f) * k;
        float theta, px, py;
        lv.project(rotate(facePoint(face, u, v)), theta, px, py);
        // The upper bounds stop one short of the size so that the next column and row also exist
        // for interpolation. A NaN fails these comparisons and ends up unmasked.
        if (theta < limit && px > 0 && px < lv.w - 1 && py > 0 && py < lv.h - 1) {
          t[col0 + c] = cv::Vec2f(px / lv.w, py / lv.h);
          m[col0 + c] = 255;
        } else {
          t[col0 + c] = cv::Vec2f(0, 0);
          m[col0 + c] = 0;
        }
      }
    }
  });
}

void Dewarper::getLatitudeMap(cv::Mat& table, int index) {
  const LensValues lv = lensValues(index);
  table.setTo(cv::Scalar::all(0));
  const int W = table.cols, H = table.rows;
  // The latitude limits are full opening angles, halved here to angles from the view axis: an
  // upper limit of 180 puts the rim at 90 degrees. An upper limit of 0 selects the lens's own
  // field of view.
  float g1 = latUpper_ / 2;
  if (g1 == 0) g1 = lv.lens.fov / 2;
  const float g0 = latLower_ / 2;
  // The column centre is used for rows too, so the ring is centred only in a square table.
  const float q = (W - 1) / 2.0f;
  const float limit = lv.lens.fov / 2 + 10;
  const float degToRad = static_cast<float>(M_PI) / 180.0f;
  runBands(H, threadNum_, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      cv::Vec2f* t = table.ptr<cv::Vec2f>(i);
      for (int j = 0; j < W; ++j) {
        const float x = j - q, y = i - q;
        // The angle grows linearly with the distance from the centre: W = 101, g1 = 90 and a
        // distance of 50 give 50 * 90 / 50.5, about 89.1 degrees. Pixels outside the ring keep the
        // zeros set above.
        const float g = std::sqrt(x * x + y * y) * g1 / (W / 2.0f);
        if (g >= g1 || g < g0) continue;
        const float alpha = std::atan2(y, x);
        const float gr = g * degToRad;
        const cv::Vec3f d(std::cos(alpha) * std::sin(gr), std::sin(alpha) * std::sin(gr),
                          std::cos(gr));
        float theta, px, py;
        lv.project(rotate(d), theta, px, py);
        if (theta >= 0 && theta < limit && px > 0 && px < lv.w && py > 0 && py < lv.h) {
          t[j] = cv::Vec2f(px / lv.w, py / lv.h);
        }
      }
    }
  });
}

void Dewarper::getLongitudeImage(const cv::Mat& image, cv::Mat& out, int index,
                                 std::vector<float>& radiusTable, float step) {
  const LensValues lv = lensValues(index);
  // The default is stored in the member, so longitudeUpper() reports 360 after this call.
  if (lonUpper_ == 0) lonUpper_ = 360;
  const int Wo = out.cols, Ho = out.rows;
  // Size of the full panorama of which the output is a cut-out: 100 columns over 90 degrees give
  // Wf = 400 and Hf = 200. A lower longitude of 90 then starts at column 100.
  const int Wf = static_cast<int>(static_cast<float>(Wo) / ((lonUpper_ - lonLower_) / 360.0f));
  const int Hf = Wf / 2;
  const int c0 = static_cast<int>(static_cast<float>(Wf) * lonLower_ / 360.0f);
  // Here the lower latitude is a whole polar angle, not halved as in getLatitudeMap: 45 with Hf =
  // 200 starts at row 50.
  const int r0 = static_cast<int>(static_cast<float>(Hf) * latLower_ / 180.0f);
  out.setTo(cv::Scalar::all(0));
  const int cn = image.channels();
  if (cn != 1 && cn != 3) return;
  const float limit = lv.lens.fov / 2 + 10;
  const float s = lv.lens.scale;
  const float twoPi = static_cast<float>(2 * M_PI);
  runBands(Ho, threadNum_, [&](int b0, int b1) {
    for (int i = b0; i < b1; ++i) {
      const double thr = (i + r0) * M_PI / (Hf - 1);
      uchar* o = out.ptr<uchar>(i);
      for (int j = 0; j < Wo; ++j) {
        const float phr = twoPi - static_cast<float>(j + c0) * twoPi / static_cast<float>(Wf);
        const cv::Vec3f d(static_cast<float>(std::cos(phr) * std::sin(thr)),
                          static_cast<float>(std::sin(phr) * std::sin(thr)),
                          static_cast<float>(std::cos(thr)));
        const cv::Vec3f dp = rotate(d);
        const float n = std::sqrt(dp.dot(dp));
        const float theta = std::acos(dp[2] / n) * (180.0f / static_cast<float>(M_PI));
        if (!(theta >= 0 && theta < limit)) continue;
        // Picks the nearest table entry: theta = 30.26 with step 0.1 gives 303.1, so entry 303.
        const size_t e = static_cast<size_t>(theta / step + 0.5f);
        if (!(theta / step + 0.5f >= 0) || e >= radiusTable.size()) continue;
        const float r = s * radiusTable[e];
        const float xn = dp[0] / n, yn = dp[1] / n;
        const float m = std::sqrt(xn * xn + yn * yn);
        float px, py;
        // Dividing by m gives the cosine and sine of the azimuth without trigonometric calls.
        // Close to the lens axis m approaches 0, so the angle is used instead.
        if (m < 1e-6f) {
          const float psi = std::atan2(yn, xn);
          px = lv.lens.cx + r * std::cos(psi);
          py = lv.lens.cy + r * std::sin(psi);
        } else {
          px = lv.lens.cx + xn * r / m;
          py = lv.lens.cy + yn * r / m;
        }
        if (!(px > 0 && px < lv.w && py > 0 && py < lv.h)) continue;
        if (cn == 1) {
          cv::Vec<uchar, 1> v;
          Transform::slerp00(image, cv::Vec2f(px, py), v, 1);
          o[j] = v[0];
        } else {
          cv::Vec3b v;
          Transform::slerp00(image, cv::Vec2f(px, py), v, 3);
          o[3 * j] = v[0];
          o[3 * j + 1] = v[1];
          o[3 * j + 2] = v[2];
        }
      }
    }
  });
}

void Dewarper::cube2Fisheye(const cv::Vec<float, 2>& point, cv::Vec<float, 2>& fisheye,
                            int width, int, int index, cv::Vec<float, 3>& direction, float k) {
  const LensValues lv = lensValues(index);
  const int S = width / 3;
  if (S <= 0) return;
  const int fx = static_cast<int>(std::floor(point[0] / S));
  const int fy = static_cast<int>(std::floor(point[1] / S));
  // Points outside the layout go to the nearest face and are extrapolated from it. With S = 100,
  // point (250, 120) lies on face 5 at c = 50, r = 20.
  const int face = std::min(std::max(fx, 0), 2) + 3 * std::min(std::max(fy, 0), 1);
  const float c = point[0] - (face % 3) * S, r = point[1] - (face / 3) * S;
  const float u = ((c + 0.5f) / S - 0.5f) * k, v = ((r + 0.5f) / S - 0.5f) * k;
  const cv::Vec3f p = facePoint(face, u, v);
  // The returned direction is in the view frame, before the rotation; only the projection below
  // uses the rotated point.
  direction = p / std::sqrt(p.dot(p));
  float theta, px, py;
  lv.project(rotate(p), theta, px, py);
  // The negated test also turns a NaN into 0. There is no field-of-view check here, so a direction
  // the lens cannot see still yields a position within the image.
  if (!(px >= 0)) px = 0;
  if (!(py >= 0)) py = 0;
  fisheye = cv::Vec2f(std::min(px, static_cast<float>(lv.w - 1)),
                      std::min(py, static_cast<float>(lv.h - 1)));
}

}  // namespace stitcher_ostra
}  // namespace vlm
