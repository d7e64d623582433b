/*
 * Computes dense flow coarse to fine as a stateful variant of the dense inverse search: each level
 * estimates one vector per patch into Sx and Sy, densifies them into Ux and Uy, optionally refines
 * them, and doubles the result as the start of the next finer level. What one call learns, such as
 * row flags, patch distances, a stored flow and a temporal filter, steers the next call, so the
 * frames of a sequence have to go through one object in order. The helpers read the level size
 * from the shared fields w, h, ws and hs, and the structure-tensor buffers hold one level at a
 * time; setLevelSize and precomputeStructureTensor must therefore run before a level is searched.
 * The row flags are indexed by patch row of a level's grid and are dropped when that grid changes.
 */
#include "flow/fds_flow/fds_flow.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include <opencv2/imgproc.hpp>

#include "flow/dis_flow/dis_patch_kernels.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {
namespace flow {

using namespace dis_detail;

namespace {

constexpr const char* kSource = "lumo/modules/flow/fds_flow/fds_flow";

// Orders points by x, then y. Two points compare equal only when both coordinates match, so a set
// with this order drops duplicates, which initDensiMask and the parallel loop of calcHintFlow rely
// on.
struct PointLess {
  bool operator()(const cv::Point& a, const cv::Point& b) const {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  }
};

// Patch rows that fit into an image: 60 rows with patch 8 and stride 4 give 52 / 4 + 1 = 14. The
// test for a short image is needed because integer division rounds towards zero: 6 rows would
// otherwise give -2 / 4 + 1 = 1.
int PatchRows(int rows, int psz, int stride) {
  return rows < psz ? 0 : (rows - psz) / stride + 1;
}

// Box sums of a float image over every patch of the grid: horizontal partial sums into aux
// (rows x ws), then vertical sums into dst (hs x ws, row length ws).
void PatchBoxSums(const cv::Mat& src, cv::Mat& aux, cv::Mat& dst, int w, int h, int ws, int hs,
                  int p, int s) {
  // Both buffers are addressed as tightly packed rows of ws floats, whatever their own column
  // count, so they must be continuous and hold at least h * ws and hs * ws elements.
  float* a = aux.ptr<float>();
  for (int r = 0; r < h; ++r) {
    const float* row = src.ptr<float>(r);
    float sum = 0;
    for (int c = 0; c < p; ++c) sum += row[c];
    a[r * ws] = sum;
    int js = 0;
    // Column c completes the window that starts at c - p + 1, and only starts on the stride are
    // kept: with p = 8 and s = 4, column 11 closes the window starting at 4, which is patch 1. The
    // bound on js keeps the write inside the row.
    for (int c = p; c < w && js + 1 < ws; ++c) {
      sum += row[c] - row[c - p];
      if ((c - p + 1) % s == 0) a[r * ws + ++js] = sum;
    }
  }
  float* d = dst.ptr<float>();
  // The same sliding window runs down the rows, one accumulator per patch column. The first p rows
  // give patch row 0; after that each step adds the entering row and subtracts the one that
  // leaves.
  std::vector<float> acc(ws, 0.f);
  for (int r = 0; r < p; ++r)
    for (int js = 0; js < ws; ++js) acc[js] += a[r * ws + js];
  std::copy(acc.begin(), acc.end(), d);
  int is = 0;
  for (int r = p; r < h && is + 1 < hs; ++r) {
    for (int js = 0; js < ws; ++js) acc[js] += a[r * ws + js] - a[(r - p) * ws + js];
    if ((r - p + 1) % s == 0) std::copy(acc.begin(), acc.end(), d + ++is * ws);
  }
}

// Photometric sums of a patch with optional per-pixel masks and weights (d scaled by wt * q).
template <bool kGrad>
PatchSums WeightedSums(const PatchImages& im, int p, int i, int j, const Sample& s, bool pix,
                       const float* wt, size_t wstep, float q) {
  // Scalar counterpart of the SIMD sums, for patches that need masks or weights. Weights and the
  // first mask are read at first-image coordinates, the second mask at bordered second-image
  // coordinates.
  PatchSums out;
  for (int r = 0; r < p; ++r) {
    const uchar* a = im.I1 + (s.y0 + r) * im.s1 + s.x0;
    const uchar* b = a + im.s1;
    const uchar* i0 = im.I0 + (i + r) * im.s0 + j;
    const short* ix = im.Ix + (i + r) * im.sd + j;
    const short* iy = im.Iy + (i + r) * im.sd + j;
    const float* wr = wt ? wt + (i + r) * wstep + j : nullptr;
    for (int c = 0; c < p; ++c) {
      if (pix && (!im.m0[(i + r) * im.sm0 + j + c] || !im.m1[(s.y0 + r) * im.sm1 + s.x0 + c]))
        continue;
      float d = s.w00 * a[c] + s.w01 * a[c + 1] + s.w10 * b[c] + s.w11 * b[c + 1] - i0[c];
      // The residual is scaled before it enters any sum, so the squared distance carries the
      // square of the weight while the gradient products carry it once.
      if (wr) d *= wr[c] * q;
      out.sd += d;
      out.sd2 += d * d;
      if (kGrad) {
        out.sxd += ix[c] * d;
        out.syd += iy[c] * d;
      }
      // Counts pixels, not weights: a pixel of weight zero still counts towards the mean
      // normalisation.
      ++out.k;
    }
  }
  if (!pix) out.k = p * p;
  return out;
}

// Strictly between the two bounds, given in either order. Equal bounds admit nothing, and a NaN
// value is rejected because its comparisons are false.
inline bool Between(float v, float a, float b) {
  return (a < v && v < b) || (b < v && v < a);
}

}  // namespace

// The columns of the preset table are finest level, patch stride, descent iterations and
// refinement iterations. A preset outside 0 to 2 leaves those fields at their defaults.
std::shared_ptr<FDSFlow> FDSFlow::create(int preset) {
  auto f = std::make_shared<FDSFlow>();
  f->setPatchSize(8);
  static const int kPresets[3][4] = {{2, 4, 12, 0}, {2, 4, 16, 5}, {1, 3, 25, 5}};
  if (preset >= 0 && preset <= 2) {
    f->finest_scale = kPresets[preset][0];
    f->patch_stride = kPresets[preset][1];
    f->grad_descent_iter = kPresets[preset][2];
    f->variational_refinement_iter = kPresets[preset][3];
  }
  return f;
}

// True on the frames where descent may run: with a period of 3 these are frames 0, 3 and 6. A
// period of zero or less counts as 1, which also avoids a division by zero.
bool FDSFlow::descentDue() const {
  return frame_count % std::max(1, grad_descent_period) == 0;
}

// Checks against the current hs and ws, so setLevelSize must have run for this level. Distances
// kept from a grid of another size are thereby ignored instead of being read with the wrong row
// length.
bool FDSFlow::ssdPresent(const std::vector<cv::Mat>& pyr, int level) const {
  return level >= 0 && level < (int)pyr.size() && !pyr[level].empty() &&
         pyr[level].rows == hs && pyr[level].cols == ws;
}

// Sets the shared level size that sampling, box sums, search and densification read. A level of
// 160 x 96 with patch 8 and stride 4 gets ws = 152 / 4 + 1 = 39 and hs = 88 / 4 + 1 = 23.
void FDSFlow::setLevelSize(int level) {
  w = I0s[level].cols;
  h = I0s[level].rows;
  ws = (w - patch_size) / patch_stride + 1;
  hs = (h - patch_size) / patch_stride + 1;
}

// ---------------------------------------------------------------------------------------------

void FDSFlow::prepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                             bool use_flow, const cv::Mat* masks) {
  const int levels = coarsest_scale + 1;
  for (auto* pyr : {&I0s, &I1s, &I1s_ext, &I0xs, &I0ys, &Ux, &Uy, &mask0s, &mask1s, &mask1s_ext})
    pyr->resize(levels);
  // Assigned afresh on every call, because the loop below divides the limits in place; keeping the
  // old entries would shrink them further with each frame.
  flow_limits_per_level_a.assign(levels, flow_limit_a);
  flow_limits_per_level_b.assign(levels, flow_limit_b);
  low_texture_thresholds.assign(levels, low_texture_threshold);
  if (use_weighted_ssd) weight_images.resize(levels);
  if (use_ssd_gating || record_patch_ssd) {
    // Sized with the pyramid, so a deeper pyramid after a size change has its levels too.
    patch_ssd.resize(levels);
    // Resizing keeps the distances of the previous frame and tolerances already set; only levels
    // that are new get the tolerance 1.
    previous_patch_ssd.resize(levels);
    ssd_tolerance.resize(levels, 1.0f);
  }

  cv::Mat init_planes[2], input_planes[2];
  if (use_flow) {
    // With a stored flow there are two sources: the stored flow becomes the candidate of the patch
    // search, while the caller's flow goes to input_Ux and input_Uy, where
    // updateFlowUsingMotionPyramid takes the values for static regions.
    if (use_previous_flow) {
      cv::split(previous_flow, init_planes);
      cv::split(flow, input_planes);
      input_Ux.resize(levels);
      input_Uy.resize(levels);
    } else {
      cv::split(flow, init_planes);
    }
    initial_Ux.resize(levels);
    initial_Uy.resize(levels);
  }

  int cur_rows = 0, cur_cols = 0;
  for (int a = 0; a <= coarsest_scale; ++a) {
    // Level a is 2^a times smaller than the frame, so flow vectors shrink by the same factor: 8
    // pixels become 2 at level 2.
    const float fraction = (float)(1 << a);
    if (a >= finest_scale) {
      buildLevel(a, cur_rows, cur_cols, I0, I1, masks);
      const cv::Size lsz(cur_cols, cur_rows);
      if (a == finest_scale && use_weighted_ssd) {
        // Allocated once per call at the finest level and shared by the coarser ones, which need
        // fewer elements. With a patch at least as large as the stride, cols / stride is never
        // below ws: 160 / 4 = 40 against 39.
        I0w_buf.create(cur_rows / patch_stride, cur_cols / patch_stride, CV_32F);
        I0w_buf_aux.create(cur_rows, cur_cols / patch_stride, CV_32F);
        // No weight image reaches the sums in mode 2: the texture reads as 0, not as garbage.
        if (weight_mode == 2) I0w_buf.setTo(0);
      }
      // Builds the per-pixel weight from the gradients of the first image: horizontal strength in
      // mode 0, its square in mode 2, and horizontal plus vertical strength otherwise.
      if (use_weighted_ssd) {
        cv::Mat ix, iy, wimg;
        I0xs[a].convertTo(ix, CV_32F);
        I0ys[a].convertTo(iy, CV_32F);
        if (weight_mode == 0)
          wimg = cv::abs(ix);
        else if (weight_mode == 2)
          wimg = ix.mul(ix);
        else
          wimg = cv::abs(ix) + cv::abs(iy);
        cv::GaussianBlur(wimg, wimg, cv::Size(3, 3), 1.0, 1.0, cv::BORDER_REFLECT_101);
        // Pixels that are not fully valid get no weight. This is stricter than the patch gate,
        // which accepts any non-zero mask value; it runs after the blur so that no weight spreads
        // back into them.
        if (!mask0s[a].empty() && mask0s[a].size() == lsz) wimg.setTo(0, mask0s[a] != 255);
        weight_images[a] = wimg;
      }
      if (use_flow) {
        // Zero planes give the hint-flow mode something valid to read before calcHintFlow has
        // filled them for the first time.
        if (initial_Ux[a].empty()) {
          initial_Ux[a] = cv::Mat::zeros(lsz, CV_32F);
          initial_Uy[a] = cv::Mat::zeros(lsz, CV_32F);
        }
        if (use_previous_flow) {
          cv::resize(input_planes[0], input_Ux[a], lsz, 0, 0, cv::INTER_LINEAR);
          cv::resize(input_planes[1], input_Uy[a], lsz, 0, 0, cv::INTER_LINEAR);
          input_Ux[a] /= fraction;
          input_Uy[a] /= fraction;
        }
        // In hint mode the initial pyramid still holds what calcHintFlow wrote at the end of the
        // previous search, so it must not be overwritten from the full-size flow here.
        if (!use_hint_flow) {
          cv::resize(init_planes[0], initial_Ux[a], lsz, 0, 0, cv::INTER_LINEAR);
          cv::resize(init_planes[1], initial_Uy[a], lsz, 0, 0, cv::INTER_LINEAR);
          initial_Ux[a] /= fraction;
          initial_Uy[a] /= fraction;
        }
      }
      if (use_ssd_gating || record_patch_ssd) {
        // The grid of this level is needed to size the distances. INF marks patches for which the
        // search finds no usable distance.
        setLevelSize(a);
        patch_ssd[a].create(hs, ws, CV_32F);
        patch_ssd[a].setTo(INF);
      }
    }
    // As the dense inverse search: the limit is divided by the level factor twice.
    if (use_flow_limits) {
      // With a limit of 64, level 2 gets 64 / 4 / 4 = 4.
      for (auto* lim : {&flow_limits_per_level_a[a], &flow_limits_per_level_b[a]}) {
        lim->first /= fraction;
        lim->second /= fraction;
        lim->first /= fraction;
        lim->second /= fraction;
      }
    }
  }
  // Has to come after the loop, since it reads the sizes of the pyramid levels built there.
  if (use_hint_flow) initDensiMask();
}

void FDSFlow::precomputeStructureTensor(cv::Mat& dst_I0xx, cv::Mat& dst_I0yy, cv::Mat& dst_I0xy,
                                        cv::Mat& dst_I0x, cv::Mat& dst_I0y, cv::Mat& dst_I0w,
                                        const cv::Mat& I0x, const cv::Mat& I0y,
                                        const cv::Mat& weight) {
  // The inherited pass fills the five tensor buffers. The texture sums are added only when a
  // weight image is passed; otherwise dst_I0w keeps its content.
  DISOpticalFlowImpl::precomputeStructureTensor(dst_I0xx, dst_I0yy, dst_I0xy, dst_I0x, dst_I0y,
                                                I0x, I0y);
  if (use_weighted_ssd && !weight.empty() && !dst_I0w.empty())
    PatchBoxSums(weight, I0w_buf_aux, dst_I0w, w, h, ws, hs, patch_size, patch_stride);
}

void FDSFlow::updateFlowUsingMotionPyramid(const std::vector<cv::Mat>& pyramid, int level) {
  // Does nothing when a pyramid is missing or a size differs, so a call without a motion mask or
  // without a flow to hold on to keeps the computed flow unchanged.
  if (level < 0 || level >= (int)pyramid.size() || h <= 0 || w <= 0) return;
  std::vector<cv::Mat>& tx = use_previous_flow ? input_Ux : initial_Ux;
  std::vector<cv::Mat>& ty = use_previous_flow ? input_Uy : initial_Uy;
  const cv::Size sz = Ux[level].size();
  if (level >= (int)tx.size() || level >= (int)ty.size() || tx[level].size() != sz ||
      ty[level].size() != sz || tx[level].empty() || pyramid[level].size() != sz)
    return;
  for (int y = 0; y < sz.height; ++y) {
    const uchar* m = pyramid[level].ptr<uchar>(y);
    float* ux = Ux[level].ptr<float>(y);
    float* uy = Uy[level].ptr<float>(y);
    const float* X = tx[level].ptr<float>(y);
    const float* Y = ty[level].ptr<float>(y);
    for (int x = 0; x < sz.width; ++x) {
      // Moving pixels keep the computed flow; static ones keep 2% of it and take 98% from the
      // reference. A computed 5 over a reference of 0 becomes 0.1.
      const float D = m[x] ? 1.0f : 0.02f;
      ux[x] = D * ux[x] + (1.f - D) * X[x];
      uy[x] = D * uy[x] + (1.f - D) * Y[x];
    }
  }
}

// ---------------------------------------------------------------------------------------------

FDSFlow::PatchInverseSearch_ParBody::PatchInverseSearch_ParBody(
    FDSFlow& fds_, int nstripes_, int hs_, cv::Mat& Sx_, cv::Mat& Sy_, const cv::Mat& Ux_,
    const cv::Mat& Uy_, const cv::Mat& I0_, const cv::Mat& I1_, const cv::Mat& I0x_,
    const cv::Mat& I0y_, const cv::Mat& mask0_, const cv::Mat& mask1_, int num_iter_,
    int pyr_level_)
    : fds(&fds_), nstripes(nstripes_), stripe_sz((hs_ + nstripes_ - 1) / nstripes_), hs(hs_),
      Sx(&Sx_), Sy(&Sy_), Ux(&Ux_), Uy(&Uy_), I0(&I0_), I1(&I1_), I0x(&I0x_), I0y(&I0y_),
      mask0(&mask0_), mask1(&mask1_), num_iter(num_iter_), pyr_level(pyr_level_) {}

void FDSFlow::PatchInverseSearch_ParBody::operator()(int b, int e) const {
  // Propagation takes neighbours only from inside the range being worked on. Splitting a batch
  // into single stripes makes the result independent of how the scheduler groups them.
  if (fds->use_spatial_propagation && e - b > 1) {
    for (int k = b; k < e; ++k) (*this)(k, k + 1);
    return;
  }
  FDSFlow& d = *fds;
  const int psz = d.patch_size, psz2 = psz / 2, stride = d.patch_stride, ws = d.ws;
  const int L = pyr_level;
  // The descent steps are shared out over the sweeps and the remainder is dropped: 25 steps over
  // two sweeps give 12 each.
  const int m = (int)std::floor((float)d.grad_descent_iter / (float)num_iter);
  const bool temporal = d.initialFlowPresent(L);
  const bool masks = !mask0->empty() && !mask1->empty();
  const bool pix = masks && d.use_pixel_masks;
  const bool spatial = d.use_spatial_propagation;
  const float n_all = (float)(psz * psz);
  const bool finest = L == d.finest_scale;

  // Weights apply only when the weight image matches this level and the texture sums exist,
  // because both are indexed without further checks below.
  const bool have_w = d.use_weighted_ssd && L < (int)d.weight_images.size() &&
                      d.weight_images[L].size() == I0->size() && !d.I0w_buf.empty();
  const std::vector<bool>* wrows =
      have_w && L < (int)d.weighted_ssd_rows.size() ? &d.weighted_ssd_rows[L] : nullptr;
  const float* wimg = have_w ? d.weight_images[L].ptr<float>() : nullptr;
  const size_t wstep = have_w ? d.weight_images[L].step1() : 0;
  const float* tex = d.use_weighted_ssd && !d.I0w_buf.empty() ? d.I0w_buf.ptr<float>() : nullptr;
  // Null when distances are not recorded or do not fit this grid; the writes below test for it.
  float* ssd = d.ssdPresent(d.patch_ssd, L) ? d.patch_ssd[L].ptr<float>() : nullptr;
  const float* prev_ssd =
      d.ssdPresent(d.previous_patch_ssd, L) ? d.previous_patch_ssd[L].ptr<float>() : nullptr;
  const float tol = L < (int)d.ssd_tolerance.size() ? d.ssd_tolerance[L] : 1.0f;
  const bool limits = d.use_flow_limits && L < (int)d.flow_limits_per_level_a.size() &&
                      L < (int)d.flow_limits_per_level_b.size();
  const std::pair<float, float> A = limits ? d.flow_limits_per_level_a[L] : d.flow_limit_a;
  const std::pair<float, float> B = limits ? d.flow_limits_per_level_b[L] : d.flow_limit_b;
  const float low_tex = L < (int)d.low_texture_thresholds.size() ? d.low_texture_thresholds[L]
                                                                 : d.low_texture_threshold;
  const bool due = d.descentDue();

  const PatchImages im = MakePatchImages(*I0, *I1, *I0x, *I0y, mask0, mask1, masks);

  float* sx = Sx->ptr<float>();
  float* sy = Sy->ptr<float>();
  const float* xx = d.I0xx_buf.ptr<float>();
  const float* yy = d.I0yy_buf.ptr<float>();
  const float* xy = d.I0xy_buf.ptr<float>();
  const float* sumx = d.I0x_buf.ptr<float>();
  const float* sumy = d.I0y_buf.ptr<float>();

  // Tests a single pixel per image, the top-left corner of the patch, so a patch may still cover
  // invalid pixels. The per-pixel mode exists to leave those out.
  auto gate = [&](int i, int j, const Sample& s) {
    return im.m0[i * im.sm0 + j] != 0 && im.m1[s.y0 * im.sm1 + s.x0] != 0;
  };
#if CV_SSE2
  // The unweighted sums of the patch being searched, over its template converted once.
  const SimdPath path = ActiveSimdPath();
  const bool templ = !pix && psz == 8 && path >= SimdPath::kVector;
#if defined(LUMO_DIS_AVX2)
  const bool avx2 = templ && path == SimdPath::kAvx2;
#endif
  // Holds the patch loaded last. The sums read it without checking i and j, so LoadTemplate8 must
  // run for a patch before its first distance is taken.
  Template8 tpl;
#endif
  // weighted: weights of this patch row apply (mean normalisation only).
  auto sums = [&](int i, int j, const Sample& s, bool grad, bool weighted, float q) {
    // Masks and weights exist only in the scalar form, so they are handled first. The forms below
    // differ in speed, not in result.
    if (pix || weighted) {
      const float* wt = weighted ? wimg : nullptr;
      return grad ? WeightedSums<true>(im, psz, i, j, s, pix, wt, wstep, q)
                  : WeightedSums<false>(im, psz, i, j, s, pix, wt, wstep, q);
    }
#if CV_SSE2
#if defined(LUMO_DIS_AVX2)
    if (avx2) return grad ? Sums8Avx2<true>(tpl, im, s) : Sums8Avx2<false>(tpl, im, s);
#endif
    if (templ) return grad ? Sums8<true>(tpl, im, s) : Sums8<false>(tpl, im, s);
    if (psz == 8) return grad ? Sums8<true>(im, i, j, s) : Sums8<false>(im, i, j, s);
#endif
    return grad ? SumsAny<true, false>(im, psz, i, j, s) : SumsAny<false, false>(im, psz, i, j, s);
  };
  // Mean-normalised distances under per-pixel masking need more than patch_size pixels.
  const int min_k = pix && d.use_mean_normalization ? psz + 1 : 1;
  // Photometric distance of one candidate, INF when it is gated out or has too few pixels. Mean
  // normalisation removes a constant brightness offset: 64 residuals of 3 give 576 - 192 * 192 /
  // 64 = 0.
  auto distance = [&](int i, int j, float u, float v, bool weighted, float q) -> float {
    const Sample s = SampleAt(d, i, j, u, v);
    if (masks && !gate(i, j, s)) return INF;
    const PatchSums ps = sums(i, j, s, false, weighted, q);
    if (ps.k < min_k) return INF;
    float dist = ps.sd2;
    if (d.use_mean_normalization) dist -= ps.sd * ps.sd / (float)ps.k;
    return dist;
  };

  // The stripe size is rounded up, so the clamp trims the last stripes or leaves them empty: 9
  // rows in 8 stripes give 2 rows each, and stripe 5 starts and ends at 9.
  const int row_lo = std::min(b * stripe_sz, hs), row_hi = std::min(e * stripe_sz, hs);
  for (int t = 0; t < num_iter; ++t) {
    // Even sweeps run down and to the right, odd ones back, so that good vectors can spread in
    // both directions within a stripe.
    const int dir = t % 2 == 0 ? 1 : -1;
    const int is_first = dir > 0 ? row_lo : row_hi - 1, is_end = dir > 0 ? row_hi : row_lo - 1;
    const int js_first = dir > 0 ? 0 : ws - 1, js_end = dir > 0 ? ws : -1;
    bool g = d.use_ssd_gating ? false : due;
    for (int is = is_first; is != is_end; is += dir) {
      const bool weighted = d.use_mean_normalization && wrows && is < (int)wrows->size() &&
                            (*wrows)[is];
      for (int js = js_first; js != js_end; js += dir) {
        const int i = is * stride, j = js * stride, idx = is * ws + js;
        // The inverse of the patch's texture sum makes its weights add up to 1, so distances stay
        // comparable between strongly and weakly textured patches. Zero stands in where there is
        // no texture to divide by.
        const float q = weighted && tex[idx] > 0 ? 1.f / tex[idx] : 0.f;
        // Only the first sweep reads the dense flow, at the patch centre: with patch 8 and stride
        // 4, patch column 3 reads pixel column 16. Later sweeps go on from the vectors already
        // stored.
        if (t == 0) {
          sx[idx] = Ux->at<float>(i + psz2, j + psz2);
          sy[idx] = Uy->at<float>(i + psz2, j + psz2);
        }
#if CV_SSE2
        if (templ && !weighted) LoadTemplate8(im, i, j, &tpl);
#endif
        // The starting distance is only worth computing when there are candidates to compare it
        // with.
        float best = (temporal || spatial) ? distance(i, j, sx[idx], sy[idx], weighted, q) : INF;
        auto consider = [&](float u, float v) {
          const float dist = distance(i, j, u, v, weighted, q);
          // The strict comparison keeps the current vector on a tie and never lets an INF
          // candidate win.
          if (dist < best) {
            best = dist;
            sx[idx] = u;
            sy[idx] = v;
          }
        };
        if (temporal)
          consider(d.initial_Ux[L].at<float>(i + psz2, j + psz2),
                   d.initial_Uy[L].at<float>(i + psz2, j + psz2));
        if (spatial) {
          // Subtracting dir picks the neighbour this sweep has already visited: left and above
          // going forward, right and below going back. The first row of the stripe has no such
          // vertical neighbour, which keeps stripes from reading each other's rows.
          if (js != js_first) consider(sx[idx - dir], sy[idx - dir]);
          if (is != is_first) consider(sx[idx - dir * ws], sy[idx - dir * ws]);
        }
        if (best < INF && ssd) ssd[idx] = best;

        if (d.use_ssd_gating) {
          // At the finest level a patch is descended on the first frame, or on a due frame when
          // its distance grew by more than the tolerance: 130 after 120 passes a tolerance of 1.
          // Coarser levels follow the period alone; a finest patch with nothing to compare
          // descends only on the first frame.
          if (finest && prev_ssd && best < INF)
            g = d.frame_count == 0 || (due && best - prev_ssd[idx] > tol);
          else if (!finest)
            g = due;
          else
            g = d.frame_count == 0;
        }

        const float start_x = sx[idx], start_y = sy[idx];
        float cx = start_x, cy = start_y;
        if (g) {
          // The gate is passed only for whole-patch masks; with per-pixel masks the sums skip
          // invalid pixels themselves and divide by the pixels that remain.
          const float prev = DescendPatch(
              d, i, j, xx[idx], xy[idx], yy[idx], sumx[idx], sumy[idx], m, masks && !pix, pix,
              n_all, gate,
              [&](int pi, int pj, const Sample& ps) { return sums(pi, pj, ps, true, weighted, q); },
              &cx, &cy);
          if (prev < INF && ssd) ssd[idx] = prev;
        }
        if (d.use_ssd_gating) g = false;

        const double dx = (double)cx - start_x, dy = (double)cy - start_y;
        // A descent that moved further than one patch size is treated as diverged: for patch 8 a
        // move of (6, 5) is kept and (6, 6), about 8.5 long, is not. NaN fails the comparison too.
        bool accept = std::sqrt(dx * dx + dy * dy) <= psz;
        // Textured patches must lie strictly between both limits in x and y; weakly textured ones
        // only need a magnitude below the second limit. A rejected vector is not clamped: the
        // patch keeps the one it had before the descent.
        if (accept && d.use_flow_limits) {
          const bool low = tex && d.use_low_texture_constraint && low_tex > tex[idx];
          if (low)
            accept = std::fabs(cx) < std::fabs(B.first) && std::fabs(cy) < std::fabs(B.second);
          else
            accept = Between(cx, A.first, B.first) && Between(cy, A.second, B.second);
        }
        if (accept) {
          sx[idx] = cx;
          sy[idx] = cy;
        }
      }
    }
  }
}

FDSFlow::Densification_ParBody::Densification_ParBody(FDSFlow& fds_, int nstripes_, int h_,
                                                      cv::Mat& dst_Ux, cv::Mat& dst_Uy,
                                                      const cv::Mat& src_Sx,
                                                      const cv::Mat& src_Sy, const cv::Mat& I0_,
                                                      const cv::Mat& I1_,
                                                      const cv::Mat& pixel_mask)
    : fds(&fds_), nstripes(nstripes_), stripe_sz((h_ + nstripes_ - 1) / nstripes_), h(h_),
      Ux(&dst_Ux), Uy(&dst_Uy), Sx(&src_Sx), Sy(&src_Sy), I0(&I0_), I1(&I1_),
      mask(&pixel_mask) {}

// Stripes cover disjoint image rows of the target, so they can run in parallel; the clamp leaves
// surplus stripes empty.
void FDSFlow::Densification_ParBody::operator()(int b, int e) const {
  fds->densifyRows(std::min(b * stripe_sz, h), std::min(e * stripe_sz, h), h, *Ux, *Uy, *Sx, *Sy,
                   *I0, *I1, *mask);
}

void FDSFlow::densifyLevel(int level, const cv::Mat& pixel_mask, cv::Mat& dst_Ux,
                           cv::Mat& dst_Uy) {
  // Reads the sparse vectors in Sx and Sy and the current h, so it has to run after the search of
  // this level and before setLevelSize moves on.
  const int n = std::max(1, cv::getNumThreads());
  Densification_ParBody body(*this, n, h, dst_Ux, dst_Uy, Sx, Sy, I0s[level], I1s[level],
                             pixel_mask);
  RunStripes(n, body);
}

// ---------------------------------------------------------------------------------------------

void FDSFlow::initDensiMask() {
  const int F = finest_scale;
  // Built once, and again when the finest level or the depth of the pyramid changed.
  if (!densification_mask.empty() && densification_mask.size() == I0s[F].size() &&
      (int)densification_points.size() == coarsest_scale + 1)
    return;
  densification_mask = cv::Mat::zeros(I0s[F].size(), CV_8U);
  densification_points.assign(coarsest_scale + 1, {});
  std::vector<std::set<cv::Point, PointLess>> sets(coarsest_scale + 1);
  // Seeds each level with its patch centres, the only pixels at which the search reads the initial
  // flow. With patch 8 and stride 4 these are 4, 8, 12 and so on along both axes.
  for (int l = coarsest_scale; l >= F; --l) {
    const int R = I0s[l].rows, C = I0s[l].cols;
    if (R < patch_size || C < patch_size) continue;
    const int hl = (R - patch_size) / patch_stride + 1, wl = (C - patch_size) / patch_stride + 1;
    for (int pr = 0; pr < hl; ++pr)
      for (int pc = 0; pc < wl; ++pc)
        sets[l].insert(cv::Point(pc * patch_stride + patch_size / 2,
                                 pr * patch_stride + patch_size / 2));
  }
  // Each point needs its four children one level finer, since calcHintFlow averages them. Going
  // from coarse to fine carries the children of children along: (4, 4) asks for (8, 8) to (9, 9).
  // The clamp keeps border points inside the finer image.
  for (int l = coarsest_scale; l > F; --l) {
    const int R = I0s[l - 1].rows, C = I0s[l - 1].cols;
    for (const cv::Point& p : sets[l])
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          sets[l - 1].insert(
              cv::Point(std::min(2 * p.x + dx, C - 1), std::min(2 * p.y + dy, R - 1)));
  }
  for (int l = coarsest_scale; l >= F; --l) {
    densification_points[l].assign(sets[l].begin(), sets[l].end());
    if (l == F)
      for (const cv::Point& p : sets[l]) densification_mask.at<uchar>(p.y, p.x) = 255;
  }
}

void FDSFlow::calcHintFlow() {
  // Expects the finest level to be the one just searched, because densifyLevel uses its Sx, Sy and
  // size. The result is the initial flow of the next call.
  const int F = finest_scale;
  // Without a call that brought an input flow at this size the pyramids are missing: size them.
  initial_Ux.resize(std::max<size_t>(initial_Ux.size(), coarsest_scale + 1));
  initial_Uy.resize(std::max<size_t>(initial_Uy.size(), coarsest_scale + 1));
  for (int l = F; l <= coarsest_scale; ++l) {
    initial_Ux[l].create(I0s[l].size(), CV_32F);
    initial_Uy[l].create(I0s[l].size(), CV_32F);
  }
  // Only masked pixels are densified, so the rest is cleared first rather than left with values of
  // an earlier frame.
  initial_Ux[F].setTo(0);
  initial_Uy[F].setTo(0);
  if (densification_mask.size() == I0s[F].size())
    densifyLevel(F, densification_mask, initial_Ux[F], initial_Uy[F]);
  const int fw = w, fh = h;
  for (int L = F + 1; L <= coarsest_scale; ++L) {
    initial_Ux[L].setTo(0);
    initial_Uy[L].setTo(0);
    if (L >= (int)densification_points.size() || densification_points[L].empty()) continue;
    const std::vector<cv::Point>& pts = densification_points[L];
    const cv::Mat &cx = initial_Ux[L - 1], &cy = initial_Uy[L - 1];
    cv::Mat &ox = initial_Ux[L], &oy = initial_Uy[L];
    // The points of a level are unique, so no two tasks write the same pixel, and they read only
    // the finer level, which this loop does not change.
    kerfa::ParallelRows(
        0, static_cast<int>(pts.size()), 1,
        [&](int first, int last) {
          for (int k = first; k < last; ++k) {
            const cv::Point p = pts[k];
            const int xa = std::min(2 * p.x, fw - 1), xb = std::min(2 * p.x + 1, fw - 1);
            const int ya = std::min(2 * p.y, fh - 1), yb = std::min(2 * p.y + 1, fh - 1);
            // The mean of the four children is halved because a displacement is half as long one
            // level up: 6, 6, 8 and 8 average to 7 and give 3.5.
            ox.at<float>(p.y, p.x) = 0.5f * (0.25f * (cx.at<float>(ya, xa) + cx.at<float>(ya, xb) +
                                                      cx.at<float>(yb, xa) + cx.at<float>(yb, xb)));
            oy.at<float>(p.y, p.x) = 0.5f * (0.25f * (cy.at<float>(ya, xa) + cy.at<float>(ya, xb) +
                                                      cy.at<float>(yb, xa) + cy.at<float>(yb, xb)));
          }
        },
        kerfa::Partitioner::kAuto);
  }
}

// ---------------------------------------------------------------------------------------------

void FDSFlow::updateRowsLackOfTexture(float t) {
  // Without weighted distances the buffer is never created and the flags stay as they are.
  // Otherwise it must hold the sums of the finest level.
  if (I0w_buf.empty()) return;
  low_texture_rows.assign(std::max(hs, 0), false);
  if (ws < 1) {
    if (t > 0) low_texture_rows.assign(low_texture_rows.size(), true);
    return;
  }
  const float* tex = I0w_buf.ptr<float>();
  for (int r = 0; r < hs; ++r) {
    int k = 0;
    float S = 0;
    for (int c = 0; c < ws; ++c) {
      const float v = tex[r * ws + c];
      // Patches with practically no texture are left out of the mean instead of pulling it down:
      // 3000, 0.5 and 500 average to 1750, which flags the row at a threshold of 2000. A row with
      // no counted patch has mean 0.
      if (v > 1.0f) {
        ++k;
        S += v;
      }
    }
    const float m = k ? S / k : 0.f;
    low_texture_rows[r] = t > m;
  }
}

void FDSFlow::updateRowsOfMonoTexture(float t) {
  mono_texture_rows.assign(std::max(hs, 0), false);
  if (ws < 1) {
    if (t < 0) mono_texture_rows.assign(mono_texture_rows.size(), true);
    return;
  }
  const float* xx = I0xx_buf.ptr<float>();
  const float* yy = I0yy_buf.ptr<float>();
  for (int r = 0; r < hs; ++r) {
    int k = 0;
    float S = 0;
    for (int c = 0; c < ws; ++c) {
      const float a = xx[r * ws + c], b = yy[r * ws + c];
      // Averages the ratio of horizontal to vertical gradient energy where both are positive,
      // which also avoids dividing by zero. Ratios of 8 and 2 give 5, above a threshold of 4; a
      // row without such patches gets 0.
      if (a > 0 && b > 0) {
        ++k;
        S += a / b;
      }
    }
    const float m = k ? S / k : 0.f;
    mono_texture_rows[r] = m > t;
  }
}

void FDSFlow::updateTMFilterWorkRows() {
  // Marks the union of the three row flags. The small-disparity flags come from an earlier call,
  // since calc updates them only at its end.
  const size_t n = PatchRows(I0s[finest_scale].rows, patch_size, patch_stride);
  temporal_filter_rows.assign(n, false);
  // A source kept from a call of another size may be longer: stop at the target's length.
  for (const auto* src : {&small_disparity_rows, &low_texture_rows, &mono_texture_rows})
    for (size_t r = 0; r < std::min(n, src->size()); ++r)
      if ((*src)[r]) temporal_filter_rows[r] = true;
}

void FDSFlow::updateWeightSSDWorkRows() {
  // Chooses the patch rows whose distances are weighted. The finest level joins small-disparity
  // and low-texture rows; coarser levels get the rows covering the same part of the image.
  const int F = finest_scale;
  weighted_ssd_rows.resize(coarsest_scale + 1);
  const size_t nF = PatchRows(I0s[F].rows, patch_size, patch_stride);
  std::vector<bool>& fine = weighted_ssd_rows[F];
  if (!small_disparity_rows.empty()) {
    fine = small_disparity_rows;
    // Stale rows of a call of another size must not reach past this level's grid.
    fine.resize(nF, false);
  } else if (low_texture_rows.empty()) {
    for (int l = F; l <= coarsest_scale; ++l)
      weighted_ssd_rows[l].resize(PatchRows(I0s[l].rows, patch_size, patch_stride), false);
    return;
  } else {
    fine.assign(nF, false);
  }
  for (size_t r = 0; r < std::min(fine.size(), low_texture_rows.size()); ++r)
    if (low_texture_rows[r]) fine[r] = true;

  // Joins neighbouring flagged rows into pixel bands: rows 2 to 4 with stride 4 and patch 8 become
  // y = 8 with height 16.
  std::vector<cv::Rect> segments;
  cv::Rect cur;
  for (size_t r = 0; r < fine.size(); ++r) {
    if (fine[r]) {
      const cv::Rect rr(0, (int)r * patch_stride, patch_size, patch_size);
      cur = cur.empty() ? rr : (cur | rr);
    } else if (!cur.empty()) {
      segments.push_back(cur);
      cur = cv::Rect();
    }
  }
  if (!cur.empty()) segments.push_back(cur);

  const int half = patch_size / 2;
  for (int l = F + 1; l <= coarsest_scale; ++l) {
    const float s = (float)(1 << (l - F));
    const int R = I0s[l].rows;
    const int N = (R - patch_size) / patch_stride;
    weighted_ssd_rows[l].assign(std::max(N + 1, 0), false);
    for (const cv::Rect& seg : segments) {
      // Flags the coarse rows whose patch centre lies in the scaled band. The band y = 8, height
      // 16 becomes 4 and 8 one level up; top is 4 - 8 + 4 = 0 and bottom 8 + 4 - 4 = 8, which
      // selects rows 0 to 2, with centres at 4, 8 and 12.
      const float y = seg.y / s, hh = seg.height / s;
      float top = std::min(y - patch_size + half, (float)(R - patch_size));
      top = std::max(top, 0.f);
      float bottom = std::min(hh + y - half, (float)(R - 1));
      bottom = std::max(bottom, 0.f);
      const int first = std::clamp((int)std::ceil(top / patch_stride), 0, std::max(N, 0));
      const int last = std::clamp((int)std::floor(bottom / patch_stride), 0, std::max(N, 0));
      for (int r = first; r <= last && r < (int)weighted_ssd_rows[l].size(); ++r)
        weighted_ssd_rows[l][r] = true;
    }
  }
}

void FDSFlow::GenerateBlockMask(const cv::Mat& mask, cv::Mat& out, int ws_, int hs_, float f) {
  if (out.rows != hs_ || out.cols != ws_ || out.type() != CV_8U) out.create(hs_, ws_, CV_8U);
  out.setTo(255);
  // Without a mask every patch counts as valid.
  if (mask.empty()) return;
  const float n = (float)(patch_size * patch_size);
  for (int r = 0; r < hs_; ++r)
    for (int c = 0; c < ws_; ++c) {
      const cv::Rect rect =
          cv::Rect(c * patch_stride, r * patch_stride, patch_size, patch_size) &
          cv::Rect(0, 0, mask.cols, mask.rows);
      const int k = rect.empty() ? 0 : cv::countNonZero(mask(rect));
      // The share is taken of the full patch area even when the patch is clipped at the border. At
      // 0.1 and patch 8, 6 valid pixels (0.094) drop the patch and 7 (0.109) keep it.
      if (f > (float)k / n) out.at<uchar>(r, c) = 0;
    }
}

void FDSFlow::updateRowsOfSmallDisparity(const float* sx, const cv::Mat& mask, int ws_, int hs_,
                                         float T, std::vector<bool>& rows) {
  // With keep_mask_pyramid set, a block mask of the right size is reused as it is; otherwise it is
  // rebuilt from the given mask.
  if (!(keep_mask_pyramid && block_mask.rows == hs_ && block_mask.cols == ws_))
    GenerateBlockMask(mask, block_mask, ws_, hs_, 0.1f);
  rows.assign(std::max(hs_, 0), false);
  if (record_block_disparity) block_disparity.resize(std::max(hs_, 0), 0.f);
  if (ws_ < 1) {
    if (T > 0) rows.assign(rows.size(), true);
    return;
  }
  for (int r = 0; r < hs_; ++r) {
    const uchar* bm = block_mask.ptr<uchar>(r);
    int k = 0;
    float S = 0;
    for (int c = 0; c < ws_; ++c)
      if (bm[c]) {
        ++k;
        S += std::fabs(sx[r * ws_ + c]);
      }
    float m = 0;
    // A row without a valid patch has mean 0 and so counts as small for a positive T, while its
    // recorded disparity keeps the earlier value.
    if (k > 0) {
      m = S / k;
      if (record_block_disparity) block_disparity[r] = m;
    }
    rows[r] = T > m;
  }
}

// ---------------------------------------------------------------------------------------------

void FDSFlow::storePreviousFlow(const cv::Mat& ux, const cv::Mat& uy, cv::Size input_size) {
  // Nothing to resize into before a call with an input flow, or a store of another frame size:
  // take the input size.
  if (previous_flow.size() != input_size) previous_flow.create(input_size, CV_32FC2);
  // Uses U as scratch, as the end of calc does. The vectors are enlarged to frame units as well as
  // the image: 3 pixels at level 2 are stored as 12.
  cv::Mat planes[2] = {ux, uy};
  cv::merge(planes, 2, U);
  cv::resize(U, previous_flow, previous_flow.size(), 0, 0, cv::INTER_LINEAR);
  previous_flow *= (float)(1 << finest_scale);
}

void FDSFlow::ensureTemporalFilter(int cols, int rows) {
  // The filter keeps one history per cell: a new grid needs a new filter.
  if (temporal_filter && temporal_filter_grid_ == cv::Size(cols, rows)) return;
  // Reads the limits of the finest level, so prepareBuffers must have filled them.
  const float A = flow_limits_per_level_a[finest_scale].first;
  const float B = flow_limits_per_level_b[finest_scale].first;
  // The sign of the scale makes (A - B) * s non-negative, at ten bins per pixel: A = -20 and B = 5
  // give -25 * -10 = 250 bins.
  const float s = B > A ? -10.f : 10.f;
  const double nb = ((double)A - (double)B) * s;
  // The range is tested in double before the conversion, because converting a too large float to
  // int is undefined. Out-of-range and NaN spans give 0 bins.
  const int bins = nb >= 0 && nb < (double)INT_MAX ? (int)((A - B) * s) : 0;
  temporal_filter = std::make_shared<TemporalMedianFilter>(cols, rows, B, s, bins, temporal_window);
  temporal_filter_grid_ = cv::Size(cols, rows);
}

// Returns true only when the grid differs from that of an earlier call; the very first call just
// records it. Frame size, finest level, patch size and stride together determine the grid.
bool FDSFlow::restartRowsOnNewGrid(cv::Size input_size) {
  if (frame_count < rows_first_frame_) rows_first_frame_ = 0;  // the caller reset the history
  const bool first = rows_input_size_.empty();
  const bool same = rows_input_size_ == input_size && rows_finest_ == finest_scale &&
                    rows_patch_ == patch_size && rows_stride_ == patch_stride;
  rows_input_size_ = input_size;
  rows_finest_ = finest_scale;
  rows_patch_ = patch_size;
  rows_stride_ = patch_stride;
  if (first || same) return false;
  // Flags of the old grid name rows that no longer exist or cover other image rows: as for a
  // new object, they are rebuilt from this grid, small_disparity_rows from its fourth call.
  small_disparity_rows.clear();
  low_texture_rows.clear();
  mono_texture_rows.clear();
  temporal_filter_rows.clear();
  weighted_ssd_rows.clear();
  block_disparity.clear();
  block_mask.release();
  rows_first_frame_ = frame_count;
  return true;
}

void FDSFlow::calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
                   cv::InputArray validMasks, cv::InputArray motionMask) {
  const CallInputs in = beginCalc(I0, I1, flow, validMasks, motionMask, kSource);
  cv::Mat flow_m = in.flow;
  const int nthreads = std::max(1, cv::getNumThreads());
  const int F = finest_scale;
  const bool new_grid = restartRowsOnNewGrid(in.I0.size());

  // A kept flow of another frame size no longer matches the belt.
  if (in.use_input_flow && use_previous_flow &&
      (previous_flow.empty() || previous_flow.size() != in.I0.size()))
    previous_flow = cv::Mat::zeros(in.I0.size(), CV_32FC2);

  prepareBuffers(in.I0, in.I1, flow_m, in.use_input_flow, in.have_masks ? in.masks : nullptr);

  // Comes after prepareBuffers, which fills the per-level limits but may leave the shared level
  // size at the coarsest level.
  if (use_temporal_filter) {
    setLevelSize(F);
    if (temporal_filter_on_patches)
      ensureTemporalFilter(ws, hs);
    else
      ensureTemporalFilter(w, h);
  }

  // The coarsest level starts from zero motion; an initial flow enters only as a candidate in the
  // search and, for static regions, through the motion mask.
  Ux[coarsest_scale].setTo(0);
  Uy[coarsest_scale].setTo(0);
  initMotionPyramid(in.motion, motion_pyramid);

  const bool w_sums = use_weighted_ssd && weight_mode != 2;
  static const cv::Mat kNoMat;
  if (use_weighted_ssd) {
    // The weighted rows are chosen before the coarse-to-fine loop but depend on the texture of the
    // finest level, which that loop reaches last. Later frames use the flags of the frame before;
    // without those, the finest level is measured here first.
    if (frame_count == 0 || new_grid) {
      setLevelSize(F);
      precomputeStructureTensor(I0xx_buf, I0yy_buf, I0xy_buf, I0x_buf, I0y_buf, I0w_buf, I0xs[F],
                                I0ys[F], w_sums ? weight_images[F] : kNoMat);
      updateRowsLackOfTexture(2000.f);
    }
    updateWeightSSDWorkRows();
  }

  for (int i = coarsest_scale; i >= F; --i) {
    setLevelSize(i);
    // Needed at every level, since the tensor buffers are shared and still hold the level before.
    precomputeStructureTensor(I0xx_buf, I0yy_buf, I0xy_buf, I0x_buf, I0y_buf, I0w_buf, I0xs[i],
                              I0ys[i], w_sums ? weight_images[i] : kNoMat);
    if ((use_weighted_ssd || use_temporal_filter) && i == F) updateRowsLackOfTexture(2000.f);

    const bool level_masks = masksPresent(i);
    // Propagation stops at stripe borders, so the stripe count affects the result; fixing it at 8
    // keeps the output the same for any number of threads. Without propagation patches are
    // independent.
    const int stripes = use_spatial_propagation ? 8 : nthreads;
    PatchInverseSearch_ParBody search(*this, stripes, hs, Sx, Sy, Ux[i], Uy[i], I0s[i],
                                      I1s_ext[i], I0xs[i], I0ys[i],
                                      level_masks ? mask0s[i] : kNoMat,
                                      level_masks ? mask1s_ext[i] : kNoMat,
                                      use_spatial_propagation ? 2 : 1, i);
    RunStripes(stripes, search);

    // Makes a real copy, because patch_ssd is reset to INF at the start of the next call.
    if ((use_ssd_gating || record_patch_ssd) && i < (int)patch_ssd.size())
      patch_ssd[i].convertTo(previous_patch_ssd[i], CV_32F);

    if (use_temporal_filter && i == F && temporal_filter_on_patches) {
      if (!use_previous_flow) {
        updateRowsOfMonoTexture(4.0f);
        updateTMFilterWorkRows();
      } else {
        // With a stored or hint flow the whole grid is filtered, and the history is saved first,
        // so the next call starts from the unfiltered flow. The densification further down then
        // rebuilds Ux and Uy from the filtered vectors.
        temporal_filter_rows.assign(hs, true);
        if (!use_hint_flow) {
          densifyLevel(i, kNoMat, Ux[i], Uy[i]);
          storePreviousFlow(Ux[i], Uy[i], in.I0.size());
        } else {
          calcHintFlow();
        }
      }
      temporal_filter_rows.resize(hs, false);
      temporal_filter->Run(Sx.ptr<float>(), ws, hs, ws, temporal_filter_rows);
    }

    // Smooths the sparse grid of the coarser levels in place. The view wraps the leading hs x ws
    // elements of the shared buffer, and the clone keeps the filter from reading its own output.
    if (i > F && sparse_median_size > 0) {
      for (cv::Mat* s : {&Sx, &Sy}) {
        cv::Mat view(hs, ws, CV_32F, s->ptr<float>());
        const cv::Mat src = view.clone();
        cv::medianBlur(src, view, sparse_median_size);
      }
    }

    densifyLevel(i, kNoMat, Ux[i], Uy[i]);

    if (i <= F + 1 && variational_refinement_iter > 0)
      refiner(i)->calcUV(I0s[i], I1s[i], Ux[i], Uy[i]);

    updateFlowUsingMotionPyramid(motion_pyramid, i);

    if (i > F) {
      // Displacements double along with the resolution of the finer level.
      cv::resize(Ux[i], Ux[i - 1], Ux[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      cv::resize(Uy[i], Uy[i - 1], Uy[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      Ux[i - 1] *= 2;
      Uy[i - 1] *= 2;
    }

    // The per-pixel variant filters after refinement and motion blending. It again stores the
    // unfiltered flow first, and only the horizontal component is filtered.
    if (use_temporal_filter && i == F && !temporal_filter_on_patches) {
      storePreviousFlow(Ux[i], Uy[i], in.I0.size());
      temporal_filter_rows.assign(h, true);
      temporal_filter->Run(Ux[i].ptr<float>(), w, h, w, temporal_filter_rows);
    }
  }

  cv::Mat planes[2] = {Ux[F], Uy[F]};
  cv::merge(planes, 2, U);
  // flow_m already has the requested size, so the resize writes into its existing memory instead
  // of allocating a new matrix.
  cv::resize(U, flow_m, flow_m.size(), 0, 0, cv::INTER_LINEAR);
  flow_m *= (float)(1 << F);

  // Sx still holds the finest level here, the last one searched. The count is raised below, so 3
  // means the fourth call, and the flags take effect from the next call on.
  if ((use_weighted_ssd || use_temporal_filter) && frame_count >= 3 &&
      frame_count - rows_first_frame_ >= 3) {
    const int C = in.I0.cols;
    // The threshold grows with the frame width: 1280 columns give 64 with the temporal filter
    // alone and 106 with weighted distances, where the division is an integer one.
    const float T = use_temporal_filter && !use_weighted_ssd ? (float)C / 20.0f : (float)(C / 12);
    const cv::Mat& m0 =
        F < (int)mask0s.size() && mask0s[F].size() == I0s[F].size() ? mask0s[F] : kNoMat;
    updateRowsOfSmallDisparity(Sx.ptr<float>(), m0, ws, hs, T, small_disparity_rows);
  }
  // Raised last, so that everything above sees 0 during the first call; a call that throws does
  // not count as a frame.
  ++frame_count;
}

}  // namespace flow
}  // namespace lumo
