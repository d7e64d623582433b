/*
 * Builds synthetic input with a known answer for the marker tests and measures how far a result is
 * from it. Angles come from a seeded ring, may be perturbed, and are packed with the rig's lens
 * circles into an offset; the same angles also drive the projection of random rays into exact
 * pixel pairs. Rotation is the one place that turns three angles into a matrix, so markers, rig
 * extrinsics and error measure share a single convention. Results travel back from an offset to
 * angles and are compared relative to lens 0.
 */
#include "marker_rig.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <random>

#include "lens/fisheye_camera.h"

namespace marker_rig {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Right-handed rotation about x for axis 0, y for axis 1 and z for any other value. For example,
// 90 degrees about z takes (1, 0, 0) to (0, 1, 0).
cv::Matx33f Elementary(int axis, double degrees) {
  const float c = static_cast<float>(std::cos(degrees * kPi / 180));
  const float s = static_cast<float>(std::sin(degrees * kPi / 180));
  if (axis == 0) return cv::Matx33f(1, 0, 0, 0, c, -s, 0, s, c);
  if (axis == 1) return cv::Matx33f(c, 0, s, 0, 1, 0, -s, 0, c);
  return cv::Matx33f(c, -s, 0, s, c, 0, 0, 0, 1);
}

}  // namespace

// The ring is fixed at six lenses, and each of the three angles gets its own offset within the
// tilt. With a tilt of 1, lens 2 has a third angle between 119 and 121.
std::vector<cv::Vec3f> RingAngles(uint32_t seed, float tiltDegrees) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::vector<cv::Vec3f> angles;
  for (int k = 0; k < 6; ++k) {
    angles.emplace_back(tiltDegrees * unit(rng), tiltDegrees * unit(rng),
                        60.0f * k + tiltDegrees * unit(rng));
  }
  return angles;
}

std::vector<cv::Vec3f> Perturb(const std::vector<cv::Vec3f>& angles, uint32_t seed,
                               float degrees) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::vector<cv::Vec3f> out = angles;
  // Starts at 1 because lens 0 is the reference the optimiser holds; moving it would leave an
  // error no fit could remove.
  for (size_t k = 1; k < out.size(); ++k) {
    for (int i = 0; i < 3; ++i) out[k][i] += degrees * unit(rng);
  }
  return out;
}

// The factors act from right to left, first about x, then z, then y. The third row of the product
// is the panorama direction the lens looks along: (-1, 0, 0) for zero angles and about (-0.5,
// 0.87, 0) for a third angle of 60, so the third angle walks the lenses round the ring.
cv::Matx33f Rotation(const cv::Vec3f& e) {
  return Elementary(1, e[1] + 90.0) * Elementary(2, e[2]) * Elementary(0, e[0]);
}

// The lens count comes from the rig's intrinsics, and angles is indexed without a check, so it
// needs at least that many entries.
vlm::Offset MakeOffset(const auto_calib_rig::Rig& rig, const std::vector<cv::Vec3f>& angles) {
  const int n = static_cast<int>(rig.intrinsics.size());
  std::vector<float> cx, cy, r, first, second, third;
  for (int k = 0; k < n; ++k) {
    cx.push_back(rig.intrinsics[k].cx);
    cy.push_back(rig.intrinsics[k].cy);
    r.push_back(rig.intrinsics[k].radius);
    first.push_back(angles[k][0]);
    second.push_back(angles[k][1]);
    third.push_back(angles[k][2]);
  }
  vlm::Offset offset;
  offset.setCircleNum(n);
  offset.setCircle(cx, cy, r);
  offset.setEuler(first, second, third);
  offset.setSize(std::vector<int>(n, rig.size.width), std::vector<int>(n, rig.size.height));
  offset.setLensType(std::vector<vlm::Lens::LENSTYPE>(n, rig.lensType));
  offset.setVersion(10);
  return offset;
}

auto_calib_rig::Rig WithAngles(const auto_calib_rig::Rig& rig,
                               const std::vector<cv::Vec3f>& angles) {
  auto_calib_rig::Rig out = rig;
  for (size_t k = 0; k < out.extrinsics.size(); ++k) {
    cv::Vec3f v;
    // Rodrigues turns the matrix into an axis-angle vector whose length is the angle in radians,
    // the form setAxisAngle takes.
    cv::Rodrigues(Rotation(angles[k]), v);
    out.extrinsics[k].setAxisAngle(&v[0]);
  }
  return out;
}

// Appends to a and b without clearing them. Entries at the same position belong together, each
// holding x, y and the lens index as a float.
void MakeMarkers(const auto_calib_rig::Rig& rig, const std::vector<cv::Vec3f>& angles,
                 int perPair, uint32_t seed, std::list<cv::Vec3f>& a, std::list<cv::Vec3f>& b) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0, 1);
  const int n = static_cast<int>(rig.intrinsics.size());
  const double limit = std::cos(90.0 * kPi / 180);
  // With six lenses, distances 1 and 2 visit each neighbour pair once, wrapping at the end: lens 5
  // at distance 2 meets lens 1.
  for (int d = 1; d <= 2; ++d) {
    for (int g = 0; g < n; ++g) {
      const int h = (g + d) % n;
      FisheyeCamera<float> camG(rig.intrinsics[g]), camH(rig.intrinsics[h]);
      const cv::Matx33f Rg = Rotation(angles[g]), Rh = Rotation(angles[h]);
      int made = 0;
      // The cap on tries ends the loop for lenses that share too little view, which then yield
      // fewer than perPair pairs.
      for (int tries = 0; made < perPair && tries < 100000; ++tries) {
        // Three independent normal values scaled to length 1 give directions spread evenly over
        // the sphere.
        cv::Vec3f v(normal(rng), normal(rng), normal(rng));
        v /= cv::norm(v);
        const cv::Vec3f rg = Rg * v, rh = Rh * v;
        // The limit is the cosine of 90 degrees, practically 0, so a ray is kept only if it lies
        // in front of both lenses.
        if (rg[2] < limit || rh[2] < limit) continue;
        cv::Point2f pg, ph;
        camG.projection(cv::Point3f(rg[0], rg[1], rg[2]), pg);
        camH.projection(cv::Point3f(rh[0], rh[1], rh[2]), ph);
        if (pg.x < 0 || ph.x < 0) continue;
        a.emplace_back(pg.x, pg.y, static_cast<float>(g));
        b.emplace_back(ph.x, ph.y, static_cast<float>(h));
        ++made;
      }
    }
  }
}

// Equal sets give the identity and so 0 degrees. When lens 0 is the same in both sets, the product
// reduces to the rotation between estimate and truth of lens k, and the length of its Rodrigues
// vector is that angle. Both lists need at least one entry; beyond that the shorter one sets how
// many lenses are compared.
double RelativeError(const std::vector<cv::Vec3f>& estimate, const std::vector<cv::Vec3f>& truth) {
  double worst = 0;
  const cv::Matx33f e0 = Rotation(estimate[0]), t0 = Rotation(truth[0]);
  for (size_t k = 1; k < estimate.size() && k < truth.size(); ++k) {
    const cv::Matx33f relE = Rotation(estimate[k]).t() * e0;
    const cv::Matx33f relT = Rotation(truth[k]).t() * t0;
    cv::Vec3f v;
    cv::Rodrigues(cv::Matx33f(relE * relT.t()), v);
    worst = std::max(worst, cv::norm(v) * 180 / kPi);
  }
  return worst;
}

// Reads back the angles that MakeOffset stored and stops at the shortest of the three lists.
std::vector<cv::Vec3f> AnglesOf(const vlm::Offset& offset) {
  std::vector<float> first, second, third;
  offset.getEuler(first, second, third);
  std::vector<cv::Vec3f> out;
  for (size_t k = 0; k < first.size() && k < second.size() && k < third.size(); ++k) {
    out.emplace_back(first[k], second[k], third[k]);
  }
  return out;
}

}  // namespace marker_rig
