// Set-up of MGP2: adjust region, sample masks, numbering of the unknowns, smoothness matrix and
// the Delaunay meshes of the triangulated mode.
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "image_fusion/mgp2.h"

namespace lumo {

namespace {

int ReserveCount(int width, int height) {
  return static_cast<int>(static_cast<float>(width) * (static_cast<float>(height) * 2.8f) + 0.5f);
}

float Distance(float ax, float ay, float bx, float by) {
  const float dx = ax - bx;
  const float dy = ay - by;
  return std::sqrt(dx * dx + dy * dy);
}

// Rounding can push the product of a flat triangle just below 0; the clamp returns area 0 where
// sqrt would give NaN.
float Heron(float a, float b, float c) {
  const float s = (a + b + c) * 0.5f;
  const float p = s * (s - a) * (s - b) * (s - c);
  return std::sqrt(std::max(p, 0.0f));
}

int RoundHalfUp(float v) { return static_cast<int>(v + 0.5f); }

}  // namespace

// p is inside when its triangles with the three edges add up to the whole area; outside they
// exceed it. The weights are scaled inverse distances, not barycentric coordinates: distances 1, 1
// and 2 give 0.4, 0.4 and 0.2.
bool IsInTriangle(const cv::Vec6f& t, cv::Point2f& p, std::vector<float>& weights) {
  const float e01 = Distance(t[0], t[1], t[2], t[3]);
  const float e02 = Distance(t[0], t[1], t[4], t[5]);
  const float e12 = Distance(t[2], t[3], t[4], t[5]);
  const float d0 = Distance(p.x, p.y, t[0], t[1]);
  const float d1 = Distance(p.x, p.y, t[2], t[3]);
  const float d2 = Distance(p.x, p.y, t[4], t[5]);
  const float area = Heron(e01, e02, e12);
  const float a01 = Heron(d0, d1, e01);
  const float a02 = Heron(d0, d2, e02);
  const float a12 = Heron(d1, d2, e12);
  const bool inside = std::fabs(a01 + a02 + a12 - area) < 0.001f;
  if (inside) {
    weights.resize(3);
    const float i0 = 1.0f / (d0 + 0.00001f);
    const float i1 = 1.0f / (d1 + 0.00001f);
    const float i2 = 1.0f / (d2 + 0.00001f);
    const float sum = i0 + i1 + i2;
    weights[0] = i0 / sum;
    weights[1] = i1 / sum;
    weights[2] = i2 / sum;
  }
  return inside;
}

// Returns -1 for a corner or an outside point, 1, 2 or 3 for edge 0-1, 0-2 or 1-2, and 0 for the
// interior. Edges are tested before the interior, because edge points would also pass the area
// test and get inverse-distance weights.
int OnLineOfTriangle(const cv::Vec6f& t, cv::Point2f& p, std::vector<float>& weights) {
  constexpr float kEps = 0.0001f;
  const float d0 = Distance(p.x, p.y, t[0], t[1]);
  const float d1 = Distance(p.x, p.y, t[2], t[3]);
  const float d2 = Distance(p.x, p.y, t[4], t[5]);
  if (d0 < kEps || d1 < kEps) return -1;
  if (d2 < kEps) return -1;
  weights.resize(3);
  const float e01 = Distance(t[0], t[1], t[2], t[3]);
  // Linear weights, each corner taking the distance to the other: d0 = 1 and d1 = 3 give 0.75 and
  // 0.25. Both distances are at least kEps, so an edge that passes has a length above zero to
  // divide by.
  if (std::fabs(d0 + d1 - e01) < kEps) {
    weights[0] = d1 / e01;
    weights[1] = d0 / e01;
    weights[2] = 0.0f;
    return 1;
  }
  const float e02 = Distance(t[0], t[1], t[4], t[5]);
  if (std::fabs(d0 + d2 - e02) < kEps) {
    weights[0] = d2 / e02;
    weights[1] = 0.0f;
    weights[2] = d0 / e02;
    return 2;
  }
  const float e12 = Distance(t[2], t[3], t[4], t[5]);
  if (std::fabs(d1 + d2 - e12) < kEps) {
    weights[0] = 0.0f;
    weights[1] = d2 / e12;
    weights[2] = d1 / e12;
    return 3;
  }
  return IsInTriangle(t, p, weights) ? 0 : -1;
}

// Tests each pixel of the clipped bounding box; points, weights and the returned codes share one
// index. Corners (0,0), (4,0), (0,4) give a box of 25 pixels, of which 12 stay: 9 on edges and 3
// inside, with the corners dropped.
std::vector<int> GetPointsInTriangle(const cv::Vec6f& t, const cv::Rect& bounds,
                                     std::vector<cv::Point>& points,
                                     std::vector<std::vector<float>>& weights) {
  points.clear();
  weights.clear();
  std::vector<int> codes;
  const int x0 = RoundHalfUp(t[0]), x1 = RoundHalfUp(t[2]), x2 = RoundHalfUp(t[4]);
  const int y0 = RoundHalfUp(t[1]), y1 = RoundHalfUp(t[3]), y2 = RoundHalfUp(t[5]);
  const int min_x = std::max(std::min({x0, x1, x2}), bounds.x);
  const int max_x = std::min(std::max({x0, x1, x2}), bounds.x + bounds.width - 1);
  const int min_y = std::max(std::min({y0, y1, y2}), bounds.y);
  const int max_y = std::min(std::max({y0, y1, y2}), bounds.y + bounds.height - 1);
  if (max_x < min_x || max_y < min_y) return codes;
  const size_t box = static_cast<size_t>(max_x - min_x + 1) * static_cast<size_t>(max_y - min_y + 1);
  points.reserve(box);
  weights.reserve(box);
  codes.reserve(box);
  for (int y = min_y; y <= max_y; ++y) {
    for (int x = min_x; x <= max_x; ++x) {
      cv::Point2f p(static_cast<float>(x), static_cast<float>(y));
      std::vector<float> w;
      const int code = OnLineOfTriangle(t, p, w);
      if (code == -1) continue;
      codes.push_back(code);
      points.emplace_back(x, y);
      weights.push_back(std::move(w));
    }
  }
  return codes;
}

MGP2::MGP2(const bool& triangularization) : triangularization_(triangularization) {}

// The order is fixed: region size, masks, numbering, then matrix and solution, each needing the
// one before. Height 100 with adjust_region_percent_ 0.5 gives a margin of 25 and 50 region rows.
void MGP2::init(int width, int height, int, float band_degrees, int) {
  width_ = width;
  height_ = height;
  band_degrees_ = band_degrees;
  region_width_ = width;
  const int margin =
      static_cast<int>(std::nearbyint((1.0 - adjust_region_percent_) * height * 0.5));
  region_height_ = std::max(0, height - 2 * margin);
  adjust_rect_ = cv::Rect(0, margin, width, region_height_);
  // For 50 region rows c = 24.5, a = 22 and b = 26, so the seam is the four rows 23 to 26.
  const float c = static_cast<float>(region_height_ - 1) * 0.5f;
  const int a = static_cast<int>(c - 2.0f);
  const int b = static_cast<int>(c + 2.0f);
  seam_rect_ = cv::Rect(0, a + 1, width, b - a);
  // A new set-up numbers its unknowns afresh: the old solutions no longer fit the system.
  unknown_count_ = 0;
  previous_solutions_.clear();
  if (triangularization_) {
    GenerateMask(masks_);
    ComputeGammaMatrix1();
  } else {
    masks_.assign(2, cv::Mat());
    for (cv::Mat& m : masks_) m = cv::Mat::zeros(region_height_, region_width_, CV_8UC1);
    const int last = region_height_ - 1;
    // Both masks include the seam: rows 0 to 26 and 23 to 49 in a region of 50. The clamps keep
    // the loops inside the Mats when the region has only a few rows.
    for (int i = 0; i <= std::min(b, last); ++i) masks_[0].row(i).setTo(255);
    for (int i = std::max(a + 1, 0); i <= last; ++i) masks_[1].row(i).setTo(255);
    GenerateXIds(x_ids_);
    ComputeGammaMatrix();
  }
  Solution fresh(unknown_count_, 3);
  x_.swap(fresh);
}

// Continues from unknown_count_, which init resets. A pixel in both masks gets two consecutive
// unknowns: from a count of 10, three such pixels in a row get 10, 12, 14 in ids[0] and 11, 13, 15
// in ids[1]. Pixels outside a mask keep -1.
void MGP2::GenerateXIds(std::vector<cv::Mat>& ids) {
  ids.resize(2);
  for (cv::Mat& m : ids) {
    m.create(region_height_, region_width_, CV_32SC1);
    m.setTo(-1);
  }
  for (int i = 0; i < region_height_; ++i) {
    const uchar* m0 = masks_[0].ptr<uchar>(i);
    const uchar* m1 = masks_[1].ptr<uchar>(i);
    int* i0 = ids[0].ptr<int>(i);
    int* i1 = ids[1].ptr<int>(i);
    for (int j = 0; j < region_width_; ++j) {
      if (m0[j] != 0) i0[j] = unknown_count_++;
      if (m1[j] != 0) i1[j] = unknown_count_++;
    }
  }
}

// One equation g · (x_p − x_q) for each pair of 4-neighbours within a mask; none ties the two
// masks together. The main loops stop short of the last row and column so that i + 1 and j + 1
// stay valid, and the two strips after them supply the pairs along those borders.
void MGP2::ComputeGammaMatrix() {
  std::vector<TripletF> triplets;
  triplets.reserve(static_cast<size_t>(ReserveCount(region_width_, region_height_)));
  const float g = gamma_weight_;
  int row = 0;
  auto equation = [&](int p, int q) {
    triplets.emplace_back(row, p, g);
    triplets.emplace_back(row, q, -g);
    ++row;
  };
  const int rows = region_height_;
  const int cols = region_width_;
  for (int k = 0; k < 2; ++k) {
    const cv::Mat& m = masks_[k];
    const cv::Mat& id = x_ids_[k];
    for (int i = 0; i + 1 < rows; ++i) {
      for (int j = 0; j + 1 < cols; ++j) {
        if (m.at<uchar>(i, j) == 0) continue;
        if (m.at<uchar>(i + 1, j) != 0) equation(id.at<int>(i, j), id.at<int>(i + 1, j));
        if (m.at<uchar>(i, j + 1) != 0) equation(id.at<int>(i, j), id.at<int>(i, j + 1));
      }
    }
    if (cols >= 1) {
      for (int i = 0; i + 1 < rows; ++i) {
        if (m.at<uchar>(i, cols - 1) != 0 && m.at<uchar>(i + 1, cols - 1) != 0)
          equation(id.at<int>(i, cols - 1), id.at<int>(i + 1, cols - 1));
      }
    }
    if (rows >= 1) {
      for (int j = 1; j < cols; ++j) {
        if (m.at<uchar>(rows - 1, j - 1) != 0 && m.at<uchar>(rows - 1, j) != 0)
          equation(id.at<int>(rows - 1, j - 1), id.at<int>(rows - 1, j));
      }
    }
  }
  SparseF gm(row, unknown_count_);
  gm.setFromTriplets(triplets.begin(), triplets.end());
  // The normal matrix of the squared differences: each equation adds g² to two diagonal entries
  // and -g² to the two that couple p and q.
  gamma_matrix_ = SparseF(gm.transpose() * gm);
}

// Keeps full rows where the masks overlap and thins the samples elsewhere, then meshes them. The
// argument has to be masks_, because GenerateXIds reads that member.
void MGP2::GenerateMask(std::vector<cv::Mat>& masks) {
  masks.resize(2);
  for (cv::Mat& m : masks) {
    m.create(region_height_, region_width_, CV_8UC1);
    m.setTo(0);
  }
  const int rows = masks[0].rows;
  const int cols = masks[0].cols;
  const float l = static_cast<float>(rows - 1) * 0.5f;
  // With 100 region rows, height_ 200 and a band of 18, t = 20, m = 10, o = 59 and r = 40: mask 0
  // uses rows 0 to 59, mask 1 rows 40 to 99, and they share 20 rows.
  const int t = static_cast<int>(static_cast<float>(height_) * band_degrees_ / 180.0f);
  const int m = (t + 1) / 2;
  const int o = static_cast<int>(l + static_cast<float>(m));
  const int n = o + 1;
  const int r = static_cast<int>(l - static_cast<float>(m) + 1.0f);
  if (n > 0) {
    std::vector<int> step(static_cast<size_t>(n), 1);
    std::vector<int> offset(static_cast<size_t>(n), 0);
    if (r >= 2) {
      const int q = (r / 2 + 2) / 2;
      auto in_table = [&](int i) { return i >= 0 && i < n; };
      // The step grows from both ends of the part outside the overlap toward its middle. In that
      // example i = 20 and i = 58 get step 2, and the two runs meet at i = 39 with step 21. The
      // offsets vary the first column from row to row.
      for (int k = 0; k < r / 2; ++k) {
        const int i1 = o - r + 1 + k;
        const int i2 = o - 1 - k;
        if (in_table(i1)) step[i1] = k + 2;
        if (in_table(i2)) step[i2] = k + 2;
        if (in_table(i1)) offset[i1] = k % q;
        if (in_table(i2)) offset[i2] = (k + 2) % q;
      }
    }
    // Only rows inside the masks: odd region heights and wide bands reach one row or more past.
    for (int i = 0; i <= o; ++i) {
      const int row0 = o - i;
      const int row1 = r + i;
      for (int x = offset[i]; x < cols; x += step[i]) {
        if (row0 >= 0 && row0 < rows) masks[0].at<uchar>(row0, x) = 255;
        if (row1 >= 0 && row1 < rows) masks[1].at<uchar>(row1, x) = 255;
      }
    }
  }
  // The mesh step fills mesh_rects_ and edge_lists_, the numbering fills x_ids_, and the
  // connections read all three, so they come last.
  GenerateWeightsByDelaunary(masks, mesh_weights_, mesh_vertices_);
  GenerateXIds(x_ids_);
  GenerateConnectByDelaunary(edge_lists_, connects_);
}

// Stores the three corners and their weights for pixels inside the triangles or on their edges.
// Mesh corners keep zero weights, and a zero in vertices alone means nothing, as 0 is also the
// first pixel's index.
void MGP2::GenerateWeightsByDelaunary(const std::vector<cv::Mat>& masks,
                                      std::vector<cv::Mat>& weights,
                                      std::vector<cv::Mat>& vertices) {
  const int half = region_height_ / 2;
  mesh_rects_ = {cv::Rect(0, 0, region_width_, half + 2),
                 cv::Rect(0, half - 3, region_width_, half + 2)};
  edge_lists_.assign(2, {});
  weights.resize(2);
  vertices.resize(2);
  for (int k = 0; k < 2; ++k) {
    const cv::Rect& rect = mesh_rects_[k];
    weights[k] = cv::Mat::zeros(region_height_, region_width_, CV_32FC3);
    vertices[k] = cv::Mat::zeros(region_height_, region_width_, CV_32SC3);
    if (rect.width <= 0 || rect.height <= 0) continue;
    cv::Subdiv2D subdiv(rect);
    const int y_begin = std::max(rect.y, 0);
    const int y_end = std::min(rect.y + rect.height, masks[k].rows);
    // Subdiv2D throws on a point outside its rect, and the rect can leave a region of few rows,
    // hence both limits.
    for (int y = y_begin; y < y_end; ++y) {
      const uchar* m = masks[k].ptr<uchar>(y);
      for (int x = 0; x < region_width_; ++x)
        if (m[x] != 0) subdiv.insert(cv::Point2f(static_cast<float>(x), static_cast<float>(y)));
    }
    std::vector<cv::Vec6f> triangles;
    subdiv.getTriangleList(triangles);
    subdiv.getEdgeList(edge_lists_[k]);
    std::vector<cv::Point> points;
    std::vector<std::vector<float>> w;
    for (const cv::Vec6f& tri : triangles) {
      GetPointsInTriangle(tri, rect, points, w);
      // Flat pixel indices, y · width + x, not numbers of unknowns.
      const cv::Vec3i ids(
          static_cast<int>(tri[0]) + region_width_ * static_cast<int>(tri[1]),
          static_cast<int>(tri[2]) + region_width_ * static_cast<int>(tri[3]),
          static_cast<int>(tri[4]) + region_width_ * static_cast<int>(tri[5]));
      for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point& p = points[i];
        if (p.y < 0 || p.y >= region_height_) continue;
        // A pixel on a shared edge is written once per triangle; corners and weights are replaced
        // together, so they stay a matching pair.
        vertices[k].at<cv::Vec3i>(p) = ids;
        weights[k].at<cv::Vec3f>(p) = cv::Vec3f(w[i][0], w[i][1], w[i][2]);
      }
    }
  }
}

void MGP2::GenerateConnectByDelaunary(const std::vector<std::vector<cv::Vec4f>>& edges,
                                      std::vector<std::pair<int, int>>& connects) {
  connects.clear();
  connects.reserve(static_cast<size_t>(ReserveCount(region_width_, region_height_)));
  for (int k = 0; k < 2 && k < static_cast<int>(edges.size()); ++k) {
    const cv::Rect& rect = mesh_rects_[k];
    const cv::Mat& ids = x_ids_[k];
    for (const cv::Vec4f& e : edges[k]) {
      const cv::Point a(RoundHalfUp(e[0]), RoundHalfUp(e[1]));
      const cv::Point b(RoundHalfUp(e[2]), RoundHalfUp(e[3]));
      // The edge list also holds edges to the helper corners that Subdiv2D places far outside the
      // rect; they are dropped here.
      if (!rect.contains(a) || !rect.contains(b)) continue;
      if (a.y < 0 || a.y >= ids.rows || b.y < 0 || b.y >= ids.rows) continue;
      const int i0 = ids.at<int>(a);
      const int i1 = ids.at<int>(b);
      if (i0 == -1 || i1 == -1) continue;
      connects.emplace_back(i0, i1);
    }
  }
}

// Builds the same kind of matrix as ComputeGammaMatrix from mesh edges. Edge length plays no part,
// so a long edge between sparse samples binds its ends as strongly as a short one.
void MGP2::ComputeGammaMatrix1() {
  std::vector<TripletF> triplets;
  triplets.reserve(static_cast<size_t>(ReserveCount(region_width_, region_height_)));
  const float g = gamma_weight_;
  const int n = static_cast<int>(connects_.size());
  for (int e = 0; e < n; ++e) {
    triplets.emplace_back(e, connects_[e].first, g);
    triplets.emplace_back(e, connects_[e].second, -g);
  }
  SparseF gm(n, unknown_count_);
  gm.setFromTriplets(triplets.begin(), triplets.end());
  gamma_matrix_ = SparseF(gm.transpose() * gm);
}

}  // namespace lumo
