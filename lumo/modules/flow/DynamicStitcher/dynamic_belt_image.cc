/*
 * Turns the block rows of the belt into row flags and rectangles that tell where the belt needs
 * work. In view mode Init places one direction on the unit sphere for the centre of each row, and
 * Calc projects these directions into the render view. In disparity mode Init picks a central
 * strip, and Calc widens it to the full belt where rows are displaced too far. SetSphere2BeltMap
 * has to come before the view-mode Init, since no directions are computed without a map. Both Calc
 * overloads rebuild the same region list.
 */
#include "flow/DynamicStitcher/dynamic_belt_image.h"

#include <algorithm>
#include <cmath>

#include "lens/lens_map.h"

namespace lumo {
namespace dynamic_stitcher {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Clamps into [0, limit - 1]; NaN (a belt of no size scales its points by 0 x infinity) goes to
// 0 so that the sample stays inside the image.
float ClampToImage(float v, int limit) {
  if (!(v >= 0.0f)) return 0.0f;
  return std::min(v, static_cast<float>(limit - 1));
}

// Bilinear sample of a two-channel float image, positions clamped to the image.
cv::Vec2f SampleClamped(const cv::Mat& img, const cv::Vec2f& pos) {
  const float x = ClampToImage(pos[0], img.cols);
  const float y = ClampToImage(pos[1], img.rows);
  const int i = static_cast<int>(x), j = static_cast<int>(y);
  // On the last column or row the second neighbour is the pixel itself, so a clamped position
  // never reads beyond the image.
  const int i1 = std::min(i + 1, img.cols - 1), j1 = std::min(j + 1, img.rows - 1);
  const float fx = x - static_cast<float>(i), fy = y - static_cast<float>(j);
  const cv::Vec2f* r0 = img.ptr<cv::Vec2f>(j);
  const cv::Vec2f* r1 = img.ptr<cv::Vec2f>(j1);
  cv::Vec2f out;
  for (int c = 0; c < 2; ++c) {
    out[c] = (1 - fx) * (1 - fy) * r0[i][c] + fx * (1 - fy) * r0[i1][c] +
             (1 - fx) * fy * r1[i][c] + fx * fy * r1[i1][c];
  }
  return out;
}

// Gives the factor that puts a direction half a field of view off the axis on the edge of the
// view. It reduces to 0.5 * (cos(h/2) + a) / sin(h/2): for 90 degrees and a = 0 that is 0.5, and
// ProjectSphereToRender multiplies it by sin 45 / cos 45 = 1 and adds 0.5, which gives 1. An angle
// of 0 would divide by zero.
double HalfFovScale(double fovDegrees, double a) {
  const double h = fovDegrees * CV_PI / 180.0;
  return 0.5 * (a + 1) / ((a + 1) * std::sin(h / 2) / (std::cos(h / 2) + a));
}

}  // namespace

void DynamicBeltImage::SetSphere2BeltMap(const cv::Mat& map, int sphereWidth, int sphereHeight) {
  m_sphere2BeltMap = map;
  m_sphereWidth = sphereWidth;
  m_sphereHeight = sphereHeight;
}

// The rest left by W / 7 is covered by an eighth column flush with the right edge: for W = 60,
// seven columns of 8 end at 56 and the last one is 52 to 60. Rows are 1.5 times s high and start
// half of the excess earlier. H = 1080 gives s = 35, L = 52 and step 17, so row 0 is 0 to 52 and
// row 1 is 9 to 61.
void DynamicBeltImage::InitGrid(std::vector<cv::Vec2i>& rows, std::vector<cv::Vec2i>& cols) const {
  const int W = m_width, H = m_height;
  const int d = W / 7;
  for (int i = 0; i < 7; ++i) cols.emplace_back(i * d, (i + 1) * d);
  cols.emplace_back(W - d, W);

  const int s = (2 * H) / 61;
  const int L = static_cast<int>(s * 1.5);
  const int step = H / 61;
  const int off = -((L - s) / 2);
  for (int j = 0; j < 60; ++j) {
    int y0 = j * step + off;
    if (y0 <= 0) y0 = 0;
    int y1 = std::min(y0 + L, H);
    // A last row cut short by the end of the belt moves up to keep the height L: H = 122 gives L =
    // 6 and a start at 117, which becomes 116 to 122.
    if (j == 59 && y1 - y0 < L) {
      y0 = H - L;
      y1 = H;
    }
    rows.emplace_back(y0, y1);
  }
}

void DynamicBeltImage::Init(const std::vector<cv::Vec2i>& rows, int width, int height) {
  m_width = width;
  m_height = height;
  m_rowRanges.clear();
  if (rows.empty()) {
    std::vector<cv::Vec2i> cols;
    InitGrid(m_rowRanges, cols);
  } else {
    m_rowRanges = rows;
  }
  m_validRowFlags.assign(m_rowRanges.size(), false);
  std::vector<cv::Vec2f> centres;
  centres.reserve(m_rowRanges.size());
  for (const cv::Vec2i& r : m_rowRanges) {
    centres.emplace_back(static_cast<float>(m_width) * 0.5f, static_cast<float>(r[0] + r[1]) * 0.5f);
  }
  // The directions keep the order of the rows, because Calc uses one index for both directions and
  // flags.
  ProjectBelt2Sphere(centres, m_rowSpherePoints);
}

void DynamicBeltImage::Init(const std::vector<cv::Vec2i>& rows, const std::vector<cv::Vec2i>& cols,
                            int width, int height, cv::Vec2i centerRange) {
  m_width = width;
  m_height = height;
  const bool ownCentre = centerRange[0] < centerRange[1];
  if (!rows.empty() && (!cols.empty() || ownCentre)) {
    m_rowRanges = rows;
    m_colRanges = cols;
  } else {
    m_rowRanges.clear();
    m_colRanges.clear();
    InitGrid(m_rowRanges, m_colRanges);
  }
  m_validRowFlags.assign(m_rowRanges.size(), false);

  if (ownCentre) {
    m_centerX = centerRange[0];
    m_centerWidth = centerRange[1] - centerRange[0];
  } else if (!m_colRanges.empty()) {
    // Without a range from the caller the strip runs from the column holding W/2 - W/6 to the one
    // holding W/2 + W/6, plus the margin. For W = 60 these are 20 and 40, in columns 16 to 24 and
    // 32 to 40, so with a margin of 2 m_centerX is 14 and the width 42 - 14 = 28. Columns have to
    // ascend, since the width is computed from m_centerX.
    const float W = static_cast<float>(m_width);
    const float lo = W * 0.5f - W / 6.0f;
    const float hi = W * 0.5f + W / 6.0f;
    for (const cv::Vec2i& c : m_colRanges) {
      const float x0 = static_cast<float>(c[0]), x1 = static_cast<float>(c[1]);
      if (x0 <= lo && lo < x1) m_centerX = c[0] - m_centerMargin;
      if (x0 < hi && hi <= x1) {
        m_centerWidth = c[1] + m_centerMargin - m_centerX;
        break;
      }
    }
  }
}

void DynamicBeltImage::ProjectBelt2Sphere(const std::vector<cv::Vec2f>& beltPoints,
                                          std::vector<cv::Vec3f>& spherePoints) const {
  const cv::Mat& map = m_sphere2BeltMap;
  // Only a two-channel float map can be read as (u, v) pairs.
  if (map.data == nullptr || map.total() == 0 || map.type() != CV_32FC2) return;
  spherePoints.clear();
  const bool sameSize = m_width == map.cols && m_height == map.rows;
  const float ax = static_cast<float>(map.cols) / static_cast<float>(m_width);
  const float ay = static_cast<float>(map.rows) / static_cast<float>(m_height);
  const int total = static_cast<int>(map.total());
  for (const cv::Vec2f& p : beltPoints) {
    cv::Vec2f uv;
    if (sameSize) {
      // The y coordinate is cut to a whole row first; a fraction of it would otherwise move the
      // index sideways along the row.
      const float flat = static_cast<float>(static_cast<int>(p[1])) * static_cast<float>(map.cols) + p[0];
      // Points off the map read its nearest end rather than memory beyond it.
      const int index = std::min(std::max(static_cast<int>(flat), 0), total - 1);
      uv = map.at<cv::Vec2f>(index / map.cols, index % map.cols);
    } else {
      uv = SampleClamped(map, cv::Vec2f(p[0] * ax, p[1] * ay));
    }
    // One panorama width is a full turn, with phi falling as u grows. Rows 0 to m_sphereHeight - 1
    // span theta from 0 to pi, so the first row is the pole (0, 0, 1).
    const float phi = kTwoPi - uv[0] * kTwoPi / static_cast<float>(m_sphereWidth);
    const float theta = static_cast<float>(static_cast<double>(uv[1]) * CV_PI /
                                           static_cast<double>(m_sphereHeight - 1));
    spherePoints.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                              std::cos(theta));
  }
}

void DynamicBeltImage::ProjectSphereToRender(cv::Vec3f point, cv::Vec2f& out, float yaw,
                                             float pitch, float horizontalFov, float verticalFov,
                                             float viewDistance) {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  vlm::Transform::rotYaw(yaw, m);
  vlm::Transform::rotPitch(pitch, m);
  vlm::Transform::rotRoll(-90, m);
  vlm::Transform::rotPitch(-90, m);
  // The header wraps m without copying it, so the four rotations have to be complete here.
  const cv::Mat inv = cv::Mat(3, 3, CV_32F, m).inv(cv::DECOMP_LU);
  const cv::Matx33f R(inv.ptr<float>(0));
  const cv::Vec3f q = R * point;
  const double n = std::sqrt(static_cast<double>(q[0]) * q[0] + static_cast<double>(q[1]) * q[1] +
                             static_cast<double>(q[2]) * q[2]);
  const double z = q[2] / n;
  const double A = viewDistance;
  const double sx = HalfFovScale(horizontalFov, A);
  const double sy = verticalFov * CV_PI / 180.0 > 0 ? HalfFovScale(verticalFov, A) : sx;
  // Both coordinates of (-2, -2) fail the 0 to 1 test in Calc, so such a row counts as unseen.
  if (z < -A) {
    out = cv::Vec2f(-2, -2);
    return;
  }
  const float x = static_cast<float>(q[0] / n);
  const float y = static_cast<float>(q[1] / n);
  if (x * x + y * y > 0) {
    const double k = 1.0 / (A * std::sqrt(z * z + x * x + y * y) + z);
    out = cv::Vec2f(static_cast<float>(0.5 + sx * k * x), static_cast<float>(0.5 + sy * k * y));
  } else {
    out = cv::Vec2f(0.5f, 0.5f);
  }
}

void DynamicBeltImage::Calc(float horizontalFov, float verticalFov, float yaw, float pitch,
                            float viewDistance) {
  m_validRowFlags.assign(m_rowRanges.size(), false);
  m_validBeltRegions.clear();
  const size_t n = std::min(m_rowSpherePoints.size(), m_validRowFlags.size());
  for (size_t i = 0; i < n; ++i) {
    cv::Vec2f out;
    ProjectSphereToRender(m_rowSpherePoints[i], out, yaw, pitch, horizontalFov, verticalFov,
                          viewDistance);
    // The negated form rejects NaN positions as well.
    if (!(out[0] > 0 && out[0] < 1 && out[1] > 0 && out[1] < 1)) continue;
    if (i > 0) m_validRowFlags[i - 1] = true;
    m_validRowFlags[i] = true;
    if (i + 1 < n) m_validRowFlags[i + 1] = true;
  }
  const size_t rows = m_validRowFlags.size();
  size_t a = 0;
  bool open = false;
  // The extra step past the last row closes a run that reaches the end. If row 10 of the default
  // grid for H = 1080 is the only one seen, rows 9 to 11 are flagged and the rectangle covers y
  // from 145 to 231.
  for (size_t i = 0; i <= rows; ++i) {
    const bool set = i < rows && m_validRowFlags[i];
    if (set && !open) {
      a = i;
      open = true;
    } else if (!set && open) {
      const int y0 = m_rowRanges[a][0];
      const int h = m_rowRanges[i - 1][1] - y0;
      if (h != 0) m_validBeltRegions.emplace_back(0, y0, m_width, h);
      open = false;
    }
  }
}

void DynamicBeltImage::Calc(const std::vector<cv::Vec2f>& rowDisparities, float threshold) {
  m_validBeltRegions.clear();
  if (m_rowRanges.empty() || rowDisparities.empty()) {
    m_validBeltRegions.emplace_back(0, 0, m_width, m_height);
    return;
  }
  if (threshold < 0) threshold = static_cast<float>(m_centerWidth) * 0.5f;

  std::vector<cv::Vec2i> runs;
  const size_t rows = std::min(rowDisparities.size(), m_rowRanges.size());
  size_t a = 0;
  bool open = false;
  for (size_t i = 0; i <= rows; ++i) {
    const bool large = i < rows && std::abs(rowDisparities[i][0]) > threshold;
    if (large && !open) {
      a = i;
      open = true;
    } else if (!large && open) {
      const cv::Vec2i run(m_rowRanges[a][0], m_rowRanges[i - 1][1]);
      if (run[1] > run[0]) runs.push_back(run);
      open = false;
    }
  }
  if (runs.empty()) {
    m_validBeltRegions.emplace_back(m_centerX, 0, m_centerWidth, m_height);
    return;
  }

  // Each run is widened by m on both sides. In the default grid for H = 1080 m is 9: rows 20 to 22
  // span 332 to 418 and become 323 to 427, with the central strip from 0 to 323 above and from 427
  // to 1080 below.
  const int m = m_rowRanges.size() <= 2 ? (m_rowRanges[0][1] - m_rowRanges[0][0]) / 2
                                        : m_rowRanges[1][0] - m_rowRanges[0][0];
  auto endOf = [](const cv::Rect& r) { return r.y + r.height; };
  std::vector<cv::Rect>& list = m_validBeltRegions;
  const int s0 = runs.front()[0];
  if (s0 > 0 && s0 - m > 0) list.emplace_back(m_centerX, 0, m_centerWidth, s0 - m);
  for (size_t k = 0; k < runs.size(); ++k) {
    const int ra = std::max(runs[k][0] - m, 0);
    const int rb = std::min(runs[k][1] + m, m_height);
    const int h = rb - ra;
    if (list.empty()) {
      if (h > 0) list.emplace_back(0, ra, m_width, h);
    } else if (ra < endOf(list.back())) {
      // A widened run that reaches back into a full-width rectangle extends it instead of adding
      // one that overlaps.
      if (list.back().width == m_width) {
        list.back().height = rb - list.back().y;
      } else {
        list.emplace_back(0, ra, m_width, h);
      }
    } else {
      list.emplace_back(0, ra, m_width, h);
    }
    if (!list.empty() && k + 1 < runs.size()) {
      const int e = endOf(list.back());
      const int g = std::max(runs[k + 1][0] - m, 0) - e;
      if (g > 0) list.emplace_back(m_centerX, e, m_centerWidth, g);
    }
  }
  const int e = list.empty() ? 0 : endOf(list.back());
  if (m_height - e > 0) list.emplace_back(m_centerX, e, m_centerWidth, m_height - e);
}

}  // namespace dynamic_stitcher
}  // namespace lumo
