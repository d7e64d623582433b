// Per-frame work of MGP2: grading of the seam band, the weighted equations, the warm-started
// conjugate-gradient solves and the YCbCr correction of the panoramas.
#include <Eigen/IterativeLinearSolvers>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "image_fusion/mgp2.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {

namespace {

// Expects R, G, B byte order and uses the full-range BT.601 weights. The luma weights add up to 1
// and each chroma row to 0, so a grey pixel of value v gives (v, 128, 128).
cv::Vec3f ToYCbCr(const uchar* p) {
  const float r = p[0], g = p[1], b = p[2];
  return cv::Vec3f(0.299f * r + 0.587f * g + 0.114f * b,
                   -0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f,
                   0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f);
}

// Clamps before the cast, because converting an out-of-range float to uchar is undefined.
uchar Store(float v) {
  const float r = std::nearbyint(v);
  return static_cast<uchar>(std::clamp(r, 0.0f, 255.0f));
}

// Forward transform, correction times s, inverse transform; also with a zero correction.
void ApplyCorrection(uchar* p, const float* d, float s) {
  const cv::Vec3f c = ToYCbCr(p);
  // With d = (4, 0, 0) and s = 0.5, a grey pixel of 100 becomes 102 in all three channels.
  const float y = c[0] + s * d[0];
  const float cb = c[1] + s * d[1];
  const float cr = c[2] + s * d[2];
  p[0] = Store(y + 1.402f * (cr - 128.0f));
  p[1] = Store(y - 0.34414f * (cb - 128.0f) - 0.71414f * (cr - 128.0f));
  p[2] = Store(y + 1.772f * (cb - 128.0f));
}

// Iterations for later solves, growing with the colour gap and meeting at both joints: 20 gives 5,
// 70 gives 15, 120 gives 25.
int Budget(int m) {
  if (m <= 20) return 5;
  if (m <= 120) return (m - 20) / 5 + 5;
  return 25;
}

}  // namespace

// Needs init() first, for the adjust region. If getValidOverlap leaves its mask empty, the outputs
// are plain copies of the inputs.
void MGP2::generateColorConsistencyImage(const cv::Mat& image0, const cv::Mat& image1,
                                         cv::Mat& out0, cv::Mat& out1, const cv::Mat& exclusion) {
  // The clones are continuous in memory, which the flat byte offsets in GetMaskNcc rely on.
  region_image0_ = image0(adjust_rect_).clone();
  region_image1_ = image1(adjust_rect_).clone();
  getValidOverlap(region_image0_, region_image1_, adjust_rect_, valid_overlap_, exclusion);
  image0.copyTo(out0);
  image1.copyTo(out1);
  if (!valid_overlap_.empty()) globalSeamLeveling(out0, out1);
}

// Marks pixels whose 3 × 3 neighbourhoods have the same shape in both images, by the cosine
// between their 27 channel values. The mean is not removed, but a common gain cancels out: all 100
// against all 50 still gives 1.
void MGP2::GetMaskNcc(const cv::Mat& copy0, const cv::Mat& copy1, cv::Mat& mask) {
  const int y0 = seam_rect_.y;
  const int h = seam_rect_.height;
  const int w = seam_rect_.width;
  mask.create(h, w, CV_8UC1);
  mask.setTo(0);
  if (ncc_offsets_.size() != 27) {
    const int f = 3 * copy0.cols;
    ncc_offsets_.clear();
    // Byte offsets of three rows by three pixels by three channels; k runs from the left
    // neighbour's first channel to the right neighbour's last. They depend on the image width and
    // are built only while the list does not hold 27 entries.
    for (int row = -1; row <= 1; ++row)
      for (int k = -3; k <= 5; ++k) ncc_offsets_.push_back(row * f + k);
  }
  if (h < 3 || w < 3) return;
  const uchar* a = copy0.ptr<uchar>(0);
  const uchar* b = copy1.ptr<uchar>(0);
  const size_t step = copy0.step[0];
  // The outermost rows and columns stay 0, since their windows would reach past the band.
  for (int i = 1; i <= h - 2; ++i) {
    uchar* out = mask.ptr<uchar>(i);
    for (int j = 1; j <= w - 2; ++j) {
      const size_t base = static_cast<size_t>(y0) * step + 3 * (static_cast<size_t>(w) * i + j);
      // The tiny start values make a black window score 0 instead of dividing by zero, so it is
      // rejected.
      float s = 0.0f, p = 1e-8f, q = 1e-8f;
      for (int k = 0; k < 27; ++k) {
        const int av = a[base + ncc_offsets_[k]];
        const int bv = b[base + ncc_offsets_[k]];
        s += static_cast<float>(av * bv);
        p += static_cast<float>(av * av);
        q += static_cast<float>(bv * bv);
      }
      if (s / std::sqrt(p * q) > 0.96f) out[j] = 255;
    }
  }
}

// Grades each seam pixel by its colour difference: 0 is left out, 1 lies within the usual range,
// and larger values tell how far it overshoots. The shape test and the exclusion mask shape only
// the statistics; the grading below runs over the full band.
void MGP2::getValidOverlap(const cv::Mat& copy0, const cv::Mat& copy1, const cv::Rect&,
                           cv::Mat& valid, const cv::Mat& exclusion) {
  // An empty mask means "no levelling this call", also after an earlier call filled it.
  valid.release();
  if (copy0.channels() != 3) {
    std::printf("input channel must be 3 channel\n");
    std::fflush(stdout);
    return;
  }
  // Tiny panoramas leave the seam band outside the adjust region: nothing to compare.
  const cv::Rect region(0, 0, copy0.cols, copy0.rows);
  if (seam_rect_.empty() || (seam_rect_ & region) != seam_rect_ || copy1.size() != copy0.size() ||
      copy1.type() != copy0.type())
    return;
  GetMaskNcc(copy0, copy1, ncc_mask_);
  if (!exclusion.empty()) ncc_mask_.setTo(0, exclusion);
  // Samples come from the middle 2H columns: W = 240 and H = 100 give e = 20, so columns 20 to
  // 219.
  const int e = (width_ - 2 * height_) / 2;
  const int y0 = seam_rect_.y;
  const int h = seam_rect_.height;
  const int w = seam_rect_.width;
  // A panorama narrower than 2H has no sample columns.
  if (e < 0) return;
  std::vector<short> lists[3];
  for (int k = 0; k < h; ++k) {
    const uchar* m = ncc_mask_.ptr<uchar>(k);
    const uchar* p0 = copy0.ptr<uchar>(y0 + k);
    const uchar* p1 = copy1.ptr<uchar>(y0 + k);
    for (int x = e; x < w - e; ++x) {
      if (m[x] == 0) continue;
      for (int c = 0; c < 3; ++c)
        lists[c].push_back(static_cast<short>(p0[3 * x + c] - p1[3 * x + c]));
    }
  }
  const int n = static_cast<int>(lists[0].size());
  // No sample passed the shape test (black frames, all excluded): no statistics, no levelling.
  if (n == 0) return;
  // Drops a tenth at each end against outliers: of 1000 sorted samples, p is number 100 and q
  // number 899, counting from 0.
  const int o = static_cast<int>(static_cast<float>(n) * 0.1f);
  short lo[3], hi[3];
  int big = 0;
  int bound_sum = 0;
  for (int c = 0; c < 3; ++c) {
    std::sort(lists[c].begin(), lists[c].end());
    const short p = lists[c][o];
    const short q = lists[c][n - 1 - o];
    lo[c] = static_cast<short>(p - 10);
    hi[c] = static_cast<short>(q + 10);
    big = std::max({big, std::abs(static_cast<int>(p)), std::abs(static_cast<int>(q))});
    bound_sum += lo[c] + hi[c];
  }
  // The sign of the sum over all three channels picks one side to open up to zero for every
  // channel. If one channel has p = −30 and q = −15 and the sum is negative, its range −40…−5
  // becomes −40…0.
  for (int c = 0; c < 3; ++c) {
    if (bound_sum < 0)
      hi[c] = std::max<short>(hi[c], 0);
    else
      lo[c] = std::min<short>(lo[c], 0);
  }
  int t = std::min(std::max(big, 20), 100);
  if (first_frame_) {
    overlap_tolerance_ = t;
    first_frame_ = false;
  } else {
    // Later frames move only 2 % of the way to the new value, which damps flicker: 20 with a new
    // value of 100 gives 22.
    overlap_tolerance_ =
        static_cast<int>(std::nearbyint(0.98 * overlap_tolerance_ + 0.02 * static_cast<double>(t)));
    // The limits and the step below must use the smoothed tolerance, not this frame's raw one.
    t = overlap_tolerance_;
  }
  // Scales the seam coefficient so that it ends near 5 at any tolerance: with t = 20 the step is
  // 0.2, and an overshoot of 20 gives 1 + 19 · 0.2 = 4.8.
  overshoot_weight_step_ = 4.0f / static_cast<float>(t);
  max_iterations_ = Budget(big);
  int lo_out[3], hi_out[3];
  for (int c = 0; c < 3; ++c) {
    lo_out[c] = lo[c] - t;
    hi_out[c] = hi[c] + t;
  }
  valid.create(h, w, CV_8UC1);
  for (int k = 0; k < h; ++k) {
    uchar* out = valid.ptr<uchar>(k);
    const uchar* p0 = copy0.ptr<uchar>(y0 + k);
    const uchar* p1 = copy1.ptr<uchar>(y0 + k);
    for (int x = 0; x < w; ++x) {
      bool outside = false;
      bool core = true;
      int over = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = p0[3 * x + c] - p1[3 * x + c];
        if (d < lo_out[c] || d > hi_out[c]) outside = true;
        if (d < lo[c] || d > hi[c]) core = false;
        over = std::max({over, lo[c] - d, d - hi[c]});
      }
      // The overshoot is at least 1 outside the core and at most t, which never exceeds 100, so it
      // fits a byte and cannot be mistaken for 0. With hi = 20 and t = 20, a difference of 25
      // stores 5 and 41 stores 0.
      out[x] = outside ? 0 : (core ? 1 : static_cast<uchar>(std::max(0, over)));
    }
  }
}

// Adds one row per usable seam pixel, linking the unknowns of both images, and returns the row
// count. Triplet rows and rhs entries must advance together, so a skipped pixel adds neither.
int MGP2::fillAAndB(const cv::Mat& copy0, const cv::Mat& copy1, std::vector<TripletF>& triplets,
                    std::vector<cv::Vec3f>& rhs) {
  int r = 0;
  const int y0 = seam_rect_.y;
  for (int y = y0; y < y0 + seam_rect_.height; ++y) {
    const uchar* v = valid_overlap_.ptr<uchar>(y - y0);
    for (int x = seam_rect_.x; x < seam_rect_.x + seam_rect_.width; ++x) {
      if (v[x] == 0) continue;
      const int id0 = x_ids_[0].at<int>(y, x);
      const int id1 = x_ids_[1].at<int>(y, x);
      if (id0 < 0 || id1 < 0) continue;
      const float u = 1.0f + static_cast<float>(v[x] - 1) * overshoot_weight_step_;
      triplets.emplace_back(r, id0, u);
      triplets.emplace_back(r, id1, -u);
      // Image 1 minus image 0, because corrections are added: for u = 1 the row asks x0 − x1 to
      // close the gap. The 128 chroma offsets cancel.
      rhs.push_back(ToYCbCr(copy1.ptr<uchar>(y) + 3 * x) - ToYCbCr(copy0.ptr<uchar>(y) + 3 * x));
      ++r;
    }
  }
  return r;
}

// Builds the same seam rows with a fixed step of 0.05, so a grade of 21 gives u = 2, and then adds
// rows that pull the outer edges to zero.
int MGP2::fillAAndB1(const cv::Mat& copy0, const cv::Mat& copy1, std::vector<TripletF>& triplets,
                     std::vector<cv::Vec3f>& rhs) {
  int r = 0;
  const int y0 = seam_rect_.y;
  for (int y = y0; y < y0 + seam_rect_.height; ++y) {
    const uchar* v = valid_overlap_.ptr<uchar>(y - y0);
    for (int x = seam_rect_.x; x < seam_rect_.x + seam_rect_.width; ++x) {
      if (v[x] == 0) continue;
      const int id0 = x_ids_[0].at<int>(y, x);
      const int id1 = x_ids_[1].at<int>(y, x);
      if (id0 < 0 || id1 < 0) continue;  // a band pixel without an unknown in one image
      const float u = 1.0f + static_cast<float>(v[x] - 1) * 0.05f;
      triplets.emplace_back(r, id0, u);
      triplets.emplace_back(r, id1, -u);
      rhs.push_back(ToYCbCr(copy1.ptr<uchar>(y) + 3 * x) - ToYCbCr(copy0.ptr<uchar>(y) + 3 * x));
      ++r;
    }
  }
  if (region_height_ < 1) return r;
  const int* top = x_ids_[0].ptr<int>(0);
  const int* bottom = x_ids_[1].ptr<int>(region_height_ - 1);
  // Ties image 0's top row, and below it image 1's bottom row, to zero, so the correction tends to
  // die out away from the seam.
  for (int x = 0; x < region_width_; ++x) {
    if (top[x] == -1) continue;
    triplets.emplace_back(r++, top[x], 1.0f);
    rhs.emplace_back(0.0f, 0.0f, 0.0f);
  }
  for (int x = 0; x < region_width_; ++x) {
    if (bottom[x] == -1) continue;
    triplets.emplace_back(r++, bottom[x], 1.0f);
    rhs.emplace_back(0.0f, 0.0f, 0.0f);
  }
  return r;
}

// Forms the normal equations AᵀA plus the smoothness matrix, solves them, and applies the result
// through filled maps in mesh mode or per unknown otherwise.
void MGP2::globalSeamLeveling(cv::Mat& out0, cv::Mat& out1) {
  std::vector<TripletF> triplets;
  std::vector<cv::Vec3f> rhs;
  const int m = triangularization_ ? fillAAndB1(region_image0_, region_image1_, triplets, rhs)
                                   : fillAAndB(region_image0_, region_image1_, triplets, rhs);
  SparseF a(m, unknown_count_);
  a.setFromTriplets(triplets.begin(), triplets.end());
  SparseF normal = SparseF(a.transpose() * a) + gamma_matrix_;
  normal.makeCompressed();
  // The solver is declared with Eigen::Lower and reads just this half of the symmetric matrix.
  SparseF lower = normal.triangularView<Eigen::Lower>();
  lower.makeCompressed();
  solveCorrectionColor(a, lower, rhs, m, unknown_count_, x_);
  if (triangularization_) {
    ConvertXToMap(x_, correction_map0_, correction_map1_);
    FillAllPixels(masks_[0], masks_[1], correction_map0_, correction_map1_);
    CorrectColor1(correction_map0_, correction_map1_, out0, out1);
  } else {
    CorrectColor(x_, out0, out1);
  }
}

void MGP2::solveCorrectionColor(const SparseF& a, const SparseF& normal,
                                const std::vector<cv::Vec3f>& rhs, int equations, int unknowns,
                                Solution& solution) {
  using Solver =
      Eigen::ConjugateGradient<SparseF, Eigen::Lower, Eigen::DiagonalPreconditioner<float>>;
  // A cold start gets 100 iterations; later calls begin from the previous solution and use the
  // budget set by getValidOverlap.
  int limit = 100;
  if (previous_solutions_.empty())
    previous_solutions_.resize(3);
  else
    limit = max_iterations_;
  solution.resize(unknowns, 3);
  if (unknowns <= 0) return;
  kerfa::ParallelRows(0, 3, 1, [&](int begin, int end) {
    for (int c = begin; c < end; ++c) {
      // Each channel keeps its own solver state (iteration count, error, status).
      Solver solver;
      solver.setMaxIterations(limit);
      solver.setTolerance(1e-4f);
      solver.compute(normal);
      Eigen::VectorXf b(equations);
      for (int k = 0; k < equations; ++k) b(k) = rhs[static_cast<size_t>(k)][c];
      const Eigen::VectorXf g = a.transpose() * b;
      Eigen::VectorXf& prev = previous_solutions_[static_cast<size_t>(c)];
      // A previous solution of another length cannot serve as a guess, so that case starts without
      // one.
      Eigen::VectorXf x = (prev.size() == unknowns) ? Eigen::VectorXf(solver.solveWithGuess(g, prev))
                                                     : Eigen::VectorXf(solver.solve(g));
      // Seam rows see only differences, so a shift common to both images leaves them unchanged.
      // Removing the mean shares the change out: (10, 0) becomes (5, −5).
      const float mean = x.mean();
      prev = x.array() - mean;
      for (int k = 0; k < unknowns; ++k) solution(k, c) = prev(k);
    }
  });
}

// Spreads the solution over region-sized maps. Pixels without an unknown get zero, which
// FillAllPixels then replaces where the mask is 0, so it has to run afterwards.
void MGP2::ConvertXToMap(const Solution& x, cv::Mat& map0, cv::Mat& map1) {
  cv::Mat* maps[2] = {&map0, &map1};
  for (int k = 0; k < 2; ++k) {
    cv::Mat& m = *maps[k];
    if (m.rows != region_height_ || m.cols != region_width_ || m.type() != CV_32FC3 ||
        !m.isContinuous())
      m.create(region_height_, region_width_, CV_32FC3);
    for (int i = 0; i < region_height_; ++i) {
      const int* ids = x_ids_[k].ptr<int>(i);
      cv::Vec3f* out = m.ptr<cv::Vec3f>(i);
      for (int j = 0; j < region_width_; ++j) {
        const int id = ids[j];
        out[j] = (id < 0 || id >= x.rows()) ? cv::Vec3f(0, 0, 0)
                                            : cv::Vec3f(x(id, 0), x(id, 1), x(id, 2));
      }
    }
  }
}

// Interpolates pixels with mask 0 from three mesh vertices, in map0 for the upper half and map1
// for the lower half. Masked pixels are not written and keep their solved values.
void MGP2::FillAllPixels(const cv::Mat& mask0, const cv::Mat& mask1, cv::Mat& map0,
                         cv::Mat& map1) {
  const int rows = map0.rows;
  const int cols = map0.cols;
  const int total = rows * cols;
  for (int ch = 0; ch < 3; ++ch) {
    for (int i = 0; i < rows; ++i) {
      const bool upper = i < rows / 2;
      const cv::Mat& mask = upper ? mask0 : mask1;
      cv::Mat& map = upper ? map0 : map1;
      const cv::Mat& verts = mesh_vertices_[upper ? 0 : 1];
      const cv::Mat& wts = mesh_weights_[upper ? 0 : 1];
      // Vertices are flat pixel indices counted from row 0, so the map has to be one continuous
      // block.
      const float* base = map.ptr<float>(0);
      for (int j = 0; j < cols; ++j) {
        if (mask.at<uchar>(i, j) != 0) continue;
        const cv::Vec3i v = verts.at<cv::Vec3i>(i, j);
        const cv::Vec3f w = wts.at<cv::Vec3f>(i, j);
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k) {
          // An invalid vertex adds nothing. With three valid ones, values 4, 2, 1 and weights 0.5,
          // 0.3, 0.2 give 2.8.
          if (v[k] < 0 || v[k] >= total) continue;
          sum += base[3 * static_cast<size_t>(v[k]) + ch] * w[k];
        }
        map.ptr<float>(i)[3 * j + ch] = sum;
      }
    }
  }
}

void MGP2::CorrectColor(const Solution& x, cv::Mat& image0, cv::Mat& image1) {
  const int cols = std::min(image0.cols, region_width_);
  for (int d = 0; d < region_height_; ++d) {
    const int* id0 = x_ids_[0].ptr<int>(d);
    const int* id1 = x_ids_[1].ptr<int>(d);
    uchar* p0 = image0.ptr<uchar>(adjust_rect_.y + d);
    uchar* p1 = image1.ptr<uchar>(adjust_rect_.y + d);
    for (int c = 0; c < cols; ++c) {
      // Solution is row-major, so a row's data() points to three adjacent floats: the Y, Cb and Cr
      // corrections.
      if (id0[c] != -1) ApplyCorrection(p0 + 3 * c, x.row(id0[c]).data(), 1.0f);
      if (id1[c] != -1) ApplyCorrection(p1 + 3 * c, x.row(id1[c]).data(), 1.0f);
    }
  }
}

// Extends the region maps to the full panorama height, then corrects both images in place. Image 0
// gets corrections from the top down to the end of the seam band, image 1 from the start of the
// band to the bottom; the rest of each map stays zero.
void MGP2::CorrectColor1(const cv::Mat& map0, const cv::Mat& map1, cv::Mat& image0,
                         cv::Mat& image1) {
  if (map0.channels() != 3) {
    std::printf("top channel must be 3 channels\n");
    std::fflush(stdout);
    return;
  }
  if (map0.rows != region_height_) {
    std::printf("crop height invalid\n");
    std::fflush(stdout);
    return;
  }
  const int y0 = seam_rect_.y;
  const int h = seam_rect_.height;
  const int a = adjust_rect_.y;
  const int width = seam_rect_.width;
  cv::Mat f0 = cv::Mat::zeros(height_, region_width_, map0.type());
  cv::Mat f1 = cv::Mat::zeros(height_, region_width_, map0.type());
  {
    cv::Mat top = map0.rowRange(0, y0).clone();
    cv::Mat stretched;
    // Stretches the y0 rows above the band over all rows above it in the panorama: with a = 40 and
    // y0 = 8, eight rows become 48. cv::resize rejects an empty source, so y0 must be above 0.
    cv::resize(top, stretched, cv::Size(width, a + y0), 0, 0, cv::INTER_LINEAR);
    stretched.copyTo(f0(cv::Rect(0, 0, width, a + y0)));
    map0.rowRange(y0, y0 + h).copyTo(f0.rowRange(a + y0, a + y0 + h));
  }
  {
    map1.rowRange(y0, y0 + h).copyTo(f1.rowRange(a + y0, a + y0 + h));
    cv::Mat bottom = map1.rowRange(y0 + h, region_height_).clone();
    cv::Mat stretched;
    // With height 100, a = 40, y0 = 8 and h = 4, the band ends before row 52 and 48 rows remain to
    // be filled.
    const int below = height_ - (a + y0 + h);
    cv::resize(bottom, stretched, cv::Size(width, below), 0, 0, cv::INTER_LINEAR);
    stretched.copyTo(f1(cv::Rect(0, a + y0 + h, width, below)));
  }
  const int cols = std::min({map0.cols, image0.cols, image1.cols});
  for (int r = 0; r < height_; ++r) {
    // Fades the correction out over 20 rows at image 0's top and image 1's bottom. Row 10 gets w0
    // = 0.5; with height 100, row 80 gets w1 = 0.95 and row 99 gets 0.
    const float w0 = r < 20 ? static_cast<float>(r) * 0.05f : 1.0f;
    const float w1 = r > height_ - 21 ? static_cast<float>(height_ - 1 - r) * 0.05f : 1.0f;
    const float* c0 = f0.ptr<float>(r);
    const float* c1 = f1.ptr<float>(r);
    uchar* p0 = image0.ptr<uchar>(r);
    uchar* p1 = image1.ptr<uchar>(r);
    for (int x = 0; x < cols; ++x) {
      ApplyCorrection(p0 + 3 * x, c0 + 3 * x, w0);
      ApplyCorrection(p1 + 3 * x, c1 + 3 * x, w1);
    }
  }
}

}  // namespace lumo
