#include "multilens_stitcher/Geometry/Dewarp.h"

#include <cmath>
#include <vector>

#include "lens/lens_type.h"
#include "multilens_stitcher/Geometry/thread_bands.h"

namespace vlm {
namespace stitcher_ostra {

namespace detail {

LensProjection::LensProjection(int lensType, float centerX, float centerY, float radius)
    : cx(centerX), cy(centerY) {
  fov = static_cast<float>(getLensFov(lensType));
  std::vector<double> coeffs;
  getLensPolyCoeffs(coeffs, lensType);
  for (int k = 0; k < 5; ++k) c[k] = static_cast<float>(coeffs[k]);
  scale = radius / poly(fov / 2);
}

void LensProjection::angles(float x, float y, float z, float& theta, float& phi) {
  const float n = std::sqrt(x * x + y * y + z * z);
  theta = std::acos(z / n) * (180.0f / static_cast<float>(M_PI));
  phi = std::atan2(y / n, x / n);
}

void LensProjection::point(float theta, float phi, float& px, float& py) const {
  const float r = scale * poly(theta);
  px = cx + r * std::cos(phi);
  py = cy + r * std::sin(phi);
}

void lensTableRowReference(const LensProjection& lens, const float* R, const cv::Vec3f* dirs,
                           cv::Vec2f* out, int mapWidth, int imageWidth, int imageHeight,
                           float halfCone) {
  const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
  const float umax = (fw - 1) / fw, vmax = (fh - 1) / fh;
  for (int j = 0; j < mapWidth; ++j) {
    const cv::Vec3f& d = dirs[j];
    const float x = R[0] * d[0] + R[1] * d[1] + R[2] * d[2];
    const float y = R[3] * d[0] + R[4] * d[1] + R[5] * d[2];
    const float z = R[6] * d[0] + R[7] * d[1] + R[8] * d[2];
    float theta, phi;
    LensProjection::angles(x, y, z, theta, phi);
    if (!(theta <= halfCone && theta >= 0)) {
      out[j] = cv::Vec2f(0, 0);
      continue;
    }
    float px, py;
    lens.point(theta, phi, px, py);
    float u = px / fw, v = py / fh;
    if (u > umax) u = umax;
    if (u < 0) u = 0;
    if (v > vmax) v = vmax;
    if (v < 0) v = 0;
    out[j] = cv::Vec2f(u, v);
  }
}

void maskedLensTableRowReference(const LensProjection& lens, const float* R,
                                 const cv::Vec3f* d, cv::Vec2f* out, uchar* m, int mapWidth,
                                 int imageWidth, int imageHeight, float halfCone) {
  const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
  for (int j = 0; j < mapWidth; ++j) {
    const float x = R[0] * d[j][0] + R[1] * d[j][1] + R[2] * d[j][2];
    const float y = R[3] * d[j][0] + R[4] * d[j][1] + R[5] * d[j][2];
    const float z = R[6] * d[j][0] + R[7] * d[j][1] + R[8] * d[j][2];
    float theta, phi;
    LensProjection::angles(x, y, z, theta, phi);
    if (!(theta <= halfCone && theta >= 0)) continue;
    float px, py;
    lens.point(theta, phi, px, py);
    const float u = px / fw, v = py / fh;
    if (u >= 0 && u < 1 && v >= 0 && v < 1) {
      out[j] = cv::Vec2f(u, v);
      m[j] = 255;
    }
  }
}

namespace {

// The cone test of a lens-frame direction, with the angles of the reference (the same
// operations on the same values) but no acos for a direction whose cosine to the axis lies
// plainly below the cone's, and no atan2 outside the cone.
class ConeTest {
 public:
  explicit ConeTest(float halfCone) : halfCone_(halfCone) {
    // 0.01 degree is far beyond the float error of theta, and beyond the float spacing of
    // the cosine for cones of a degree or more. Narrower cones and cones reaching 180
    // degrees skip nothing (the exact test still decides).
    const double edge = static_cast<double>(halfCone) + 0.01;
    skipBelow_ = (halfCone >= 1.0f && edge < 180.0)
                     ? static_cast<float>(std::cos(edge * M_PI / 180.0))
                     : -2.0f;
  }
  // theta and phi as LensProjection::angles gives them, for a direction inside the cone.
  bool inside(float x, float y, float z, float& theta, float& phi) const {
    const float n = std::sqrt(x * x + y * y + z * z);
    const float cz = z / n;
    if (cz < skipBelow_) return false;
    theta = std::acos(cz) * (180.0f / static_cast<float>(M_PI));
    if (!(theta <= halfCone_ && theta >= 0)) return false;
    phi = std::atan2(y / n, x / n);
    return true;
  }

 private:
  float halfCone_;
  float skipBelow_;
};

}  // namespace

void lensTableRow(const LensProjection& lens, const float* R, const cv::Vec3f* dirs,
                  cv::Vec2f* out, int mapWidth, int imageWidth, int imageHeight,
                  float halfCone) {
  const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
  const float umax = (fw - 1) / fw, vmax = (fh - 1) / fh;
  const ConeTest cone(halfCone);
  for (int j = 0; j < mapWidth; ++j) {
    const cv::Vec3f& d = dirs[j];
    const float x = R[0] * d[0] + R[1] * d[1] + R[2] * d[2];
    const float y = R[3] * d[0] + R[4] * d[1] + R[5] * d[2];
    const float z = R[6] * d[0] + R[7] * d[1] + R[8] * d[2];
    float theta, phi;
    if (!cone.inside(x, y, z, theta, phi)) {
      out[j] = cv::Vec2f(0, 0);
      continue;
    }
    float px, py;
    lens.point(theta, phi, px, py);
    float u = px / fw, v = py / fh;
    if (u > umax) u = umax;
    if (u < 0) u = 0;
    if (v > vmax) v = vmax;
    if (v < 0) v = 0;
    out[j] = cv::Vec2f(u, v);
  }
}

void maskedLensTableRow(const LensProjection& lens, const float* R, const cv::Vec3f* d,
                        cv::Vec2f* out, uchar* m, int mapWidth, int imageWidth,
                        int imageHeight, float halfCone) {
  const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
  const ConeTest cone(halfCone);
  for (int j = 0; j < mapWidth; ++j) {
    const float x = R[0] * d[j][0] + R[1] * d[j][1] + R[2] * d[j][2];
    const float y = R[3] * d[j][0] + R[4] * d[j][1] + R[5] * d[j][2];
    const float z = R[6] * d[j][0] + R[7] * d[j][1] + R[8] * d[j][2];
    float theta, phi;
    if (!cone.inside(x, y, z, theta, phi)) continue;
    float px, py;
    lens.point(theta, phi, px, py);
    const float u = px / fw, v = py / fh;
    if (u >= 0 && u < 1 && v >= 0 && v < 1) {
      out[j] = cv::Vec2f(u, v);
      m[j] = 255;
    }
  }
}

}  // namespace detail

namespace {

// Eight threads: seven bands of rows / 8 and the rest for the last.
void runEightBands(int rows, const std::function<void(int, int)>& body) {
  const int band = rows / 8;
  detail::runThreads(8, [&](int k) {
    const int begin = k * band;
    const int end = (k == 7) ? rows : (k + 1) * band;
    if (begin < end) body(begin, end);
  });
}

void realMapRows(const cv::Mat& L, cv::Mat& out, const cv::Mat& dirs,
                 const cv::Point3_<float>& T, float top, float bottom, int r0, int r1) {
  const int H = dirs.rows, W = dirs.cols;
  const int Hs = L.rows, Ws = L.cols;
  for (int i = r0; i < r1; ++i) {
    const float m = (static_cast<float>(i) / static_cast<float>(H - 1) < 0.5f) ? top : bottom;
    const cv::Vec3f* d = dirs.ptr<cv::Vec3f>(i);
    cv::Vec2f* o = out.ptr<cv::Vec2f>(i);
    for (int j = 0; j < W; ++j) {
      const float dz = d[j][2];
      const float t = m / std::fabs(dz);
      const float wx = d[j][0] * t - T.x, wy = d[j][1] * t - T.y, wz = dz * t - T.z;
      const double n = std::sqrt(static_cast<double>(wx) * wx + static_cast<double>(wy) * wy +
                                 static_cast<double>(wz) * wz);
      if (!(std::isfinite(n) && n > 0)) {
        // A ray parallel to both planes, or a lens sitting on the plane point.
        o[j] = cv::Vec2f(0, 0);
        continue;
      }
      double phi = std::atan2(wy / n, wx / n);
      const double theta = std::acos(wz / n);
      if (phi < 0) phi += 2 * M_PI;
      double c = (1 - phi / (2 * M_PI)) * W;
      if (c < 0) {
        c = std::fmod(c, static_cast<double>(Ws)) + Ws;
      } else if (c >= Ws) {
        c = std::fmod(c, static_cast<double>(Ws));
      }
      double rho = theta / M_PI * (H - 1);
      rho = std::min(std::max(rho, 0.0), static_cast<double>(Hs - 1));
      if (!(std::isfinite(c) && std::isfinite(rho))) {
        o[j] = cv::Vec2f(0, 0);
        continue;
      }
      int j0 = static_cast<int>(std::floor(c));
      double fx = c - j0;
      if (j0 >= Ws) {
        j0 = 0;
        fx = 0;
      }
      const int i0 = static_cast<int>(std::floor(rho));
      const double fy = rho - i0;
      const int j1 = (j0 + 1 >= Ws) ? 0 : j0 + 1;
      const int i1 = std::min(i0 + 1, Hs - 1);
      const cv::Vec2f* l0 = L.ptr<cv::Vec2f>(i0);
      const cv::Vec2f* l1 = L.ptr<cv::Vec2f>(i1);
      for (int k = 0; k < 2; ++k) {
        o[j][k] = static_cast<float>((1 - fx) * (1 - fy) * l0[j0][k] + fx * (1 - fy) * l0[j1][k] +
                                     (1 - fx) * fy * l1[j0][k] + fx * fy * l1[j1][k]);
      }
    }
  }
}

}  // namespace

void Dewarp::getMap(cv::Mat& map, cv::Mat& directions, float cx, float cy, float radius,
                    int lensType, int imageWidth, int imageHeight, int mapWidth, int mapHeight,
                    cv::Mat& rotation) {
  const detail::LensProjection lens(lensType, cx, cy, radius);
  const float* R = rotation.ptr<float>();
  runEightBands(mapHeight, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      detail::lensTableRow(lens, R, directions.ptr<cv::Vec3f>(i), map.ptr<cv::Vec2f>(i),
                           mapWidth, imageWidth, imageHeight, lens.fov / 2);
    }
  });
}

void Dewarp::getMap(cv::Mat& map, cv::Mat& mask, const cv::Mat& directions, float cx, float cy,
                    float radius, int lensType, int imageWidth, int imageHeight, int mapWidth,
                    int mapHeight, cv::Mat& rotation) {
  const detail::LensProjection lens(lensType, cx, cy, radius);
  mask.setTo(cv::Scalar::all(0));
  map.setTo(cv::Scalar::all(0));
  const float* R = rotation.ptr<float>();
  runEightBands(mapHeight, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      detail::maskedLensTableRow(lens, R, directions.ptr<cv::Vec3f>(i), map.ptr<cv::Vec2f>(i),
                                 mask.ptr<uchar>(i), mapWidth, imageWidth, imageHeight,
                                 lens.fov / 2);
    }
  });
}

void Dewarp::getRealMap(const cv::Mat& lensMap, cv::Mat& out, const cv::Mat& directions,
                        const cv::Point3_<float>& camera, float toCeiling, float toFloor) {
  runEightBands(directions.rows, [&](int r0, int r1) {
    realMapRows(lensMap, out, directions, camera, toCeiling, toFloor, r0, r1);
  });
}

void Dewarp::getRealMap(const cv::Mat& lensMap, cv::Mat& out, const cv::Mat& directions,
                        const int& firstRow, const int& endRow,
                        const cv::Point3_<float>& camera, float toCeiling, float toFloor) {
  const int a = firstRow, e = endRow;
  if (e <= a) return;
  const int q = (e - a) / 4;
  detail::runThreads(4, [&](int k) {
    const int begin = a + k * q;
    const int end = (k == 3) ? e : a + (k + 1) * q;
    if (begin < end) realMapRows(lensMap, out, directions, camera, toCeiling, toFloor, begin, end);
  });
}

}  // namespace stitcher_ostra
}  // namespace vlm
