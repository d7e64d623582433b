/*
 * Computes dense optical flow between two 8-bit grey images by patch search on an image pyramid,
 * from coarse to fine. A call checks its inputs and settles the level range, builds the levels,
 * and then, per level, sums gradients over patches, searches one vector per grid patch, spreads
 * those vectors over the pixels and passes the doubled flow to the next finer level. The size of
 * the current level, the sparse grid and the gradient sums are members that the steps share, so
 * they must be set in that order and one object cannot run two calls at once.
 */
#include "flow/dis_flow/dis_flow_impl.h"
#include "flow/dis_flow/dis_patch_kernels.h"
#include "kerfabase/parallel_rows.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/hal/intrin.hpp>  // CV_SSE2
#include <opencv2/imgproc.hpp>

namespace lumo {
namespace flow {

using namespace dis_detail;

namespace {

constexpr const char* kSource = "lumo/modules/flow/dis_flow/dis_flow";

// One image row of the densification: what a pixel reads.
struct DenseRow {
  const float* sx;
  const float* sy;
  // Grid columns, and also the row step of sx and sy: the grid is packed and does not follow the
  // step of its matrix.
  int ws;
  // First and last grid row over this image row, both inclusive.
  int is_lo, is_hi;
  const int* js_range;  // [2c] first, [2c + 1] last grid column over column c
  const uchar* i1;
  size_t s1;
  const uchar* i0;  // the row of I0
  int r;
  // Upper sampling limits, just below the last column and row, so that the right and lower
  // neighbours of a sample still exist.
  float xmax, ymax;
};

// The photometric weighting of one pixel over the patches that cover it.
inline void DensifyPixel(const DenseRow& d, int c, float* ux, float* uy) {
  const int js_lo = d.js_range[2 * c], js_hi = d.js_range[2 * c + 1];
  float sum_w = 0, sum_u = 0, sum_v = 0;
  for (int is = d.is_lo; is <= d.is_hi; ++is) {
    const float* sxr = d.sx + is * d.ws;
    const float* syr = d.sy + is * d.ws;
    for (int js = js_lo; js <= js_hi; ++js) {
      const float u = sxr[js], v = syr[js];
      // The clamp comes before the cast to int because the result is used as an index: a NaN or a
      // far vector would otherwise read outside the image.
      const float x = ClampNaNLow(c + u, 0.f, d.xmax);
      const float y = ClampNaNLow(d.r + v, 0.f, d.ymax);
      const int x0 = (int)x, y0 = (int)y;
      const float fx = x - x0, fy = y - y0;
      const uchar* a = d.i1 + y0 * d.s1 + x0;
      const uchar* bb = a + d.s1;
      const float diff = fx * fy * bb[1] + (1.f - fx) * fy * bb[0] + fx * (1.f - fy) * a[1] +
                         (1.f - fx) * (1.f - fy) * a[0] - d.i0[c];
      // Differences below one grey level all weigh 1, which also avoids a division by zero. A
      // difference of 20 weighs 0.05.
      const float wgt = 1.f / std::max(1.f, std::fabs(diff));
      sum_w += wgt;
      sum_u += wgt * u;
      sum_v += wgt * v;
    }
  }
  // A pixel no patch covers keeps the flow upsampled from the coarser level instead of 0/0.
  if (sum_w > 0) {
    ux[c] = sum_u / sum_w;
    uy[c] = sum_v / sum_w;
  }
}

#if CV_SSE2
// Works bit by bit, so each mask lane must be all ones or all zeros, as the SSE comparisons give
// it.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {  // mask ? a : b
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Pixels c .. c + 3 of the row, one per lane. A patch has one vector for all lanes, so only the
// horizontal sampling position differs; each lane sums exactly the patches of its own column
// range, in the scalar order, and is written only where the scalar code writes. `mask` may be
// null.
inline void DensifyPixels4(const DenseRow& d, int c, const uchar* mask, float* ux, float* uy) {
  const int* jr = d.js_range + 2 * c;
  // Neither end of the column range moves left as c grows, so the first pixel's start and the last
  // pixel's end bound all four ranges. Columns that belong to some of the lanes are masked per
  // lane below.
  const int lo = jr[0], hi = jr[7];
  const __m128i jlo = _mm_setr_epi32(jr[0], jr[2], jr[4], jr[6]);
  const __m128i jhi = _mm_setr_epi32(jr[1], jr[3], jr[5], jr[7]);
  const __m128 vc = _mm_setr_ps((float)c, (float)(c + 1), (float)(c + 2), (float)(c + 3));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f), xmax = _mm_set1_ps(d.xmax);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128i bytes = _mm_set1_epi32(0xff);
  const __m128 i0 = _mm_setr_ps(d.i0[c], d.i0[c + 1], d.i0[c + 2], d.i0[c + 3]);
  __m128 sum_w = zero, sum_u = zero, sum_v = zero;
  alignas(16) int x0s[4];
  for (int is = d.is_lo; is <= d.is_hi; ++is) {
    const float* sxr = d.sx + is * d.ws;
    const float* syr = d.sy + is * d.ws;
    for (int js = lo; js <= hi; ++js) {
      const __m128i vjs = _mm_set1_epi32(js);
      // SSE2 has no "greater or equal" for integers, so this negates "below the start or above the
      // end".
      const __m128 in_range = _mm_castsi128_ps(_mm_andnot_si128(
          _mm_or_si128(_mm_cmpgt_epi32(jlo, vjs), _mm_cmpgt_epi32(vjs, jhi)),
          _mm_set1_epi32(-1)));
      const float u = sxr[js], v = syr[js];
      const float y = ClampNaNLow(d.r + v, 0.f, d.ymax);
      const int y0 = (int)y;
      const float fy = y - y0;
      // ClampNaNLow per lane: NaN goes to the lower bound.
      __m128 x = _mm_add_ps(vc, _mm_set1_ps(u));
      // A comparison with NaN is false, so a NaN lane takes zero here; the upper limit must come
      // second to see a real number.
      x = Select(_mm_cmpgt_ps(x, zero), x, zero);
      x = Select(_mm_cmplt_ps(x, xmax), x, xmax);
      const __m128i x0 = _mm_cvttps_epi32(x);
      _mm_store_si128(reinterpret_cast<__m128i*>(x0s), x0);
      const uchar* a = d.i1 + y0 * d.s1;
      const uchar* b = a + d.s1;
      unsigned q[4];
      // Gathers the 2 x 2 neighbourhood of each lane into one word: a[x0] in the low byte, then
      // a[x0 + 1], b[x0] and b[x0 + 1]. The last byte is made unsigned first, since shifting it by
      // 24 as an int could overflow.
      for (int l = 0; l < 4; ++l)
        q[l] = a[x0s[l]] | (a[x0s[l] + 1] << 8) | (b[x0s[l]] << 16) |
               ((unsigned)b[x0s[l] + 1] << 24);
      const __m128i px = _mm_setr_epi32((int)q[0], (int)q[1], (int)q[2], (int)q[3]);
      const __m128 a0 = _mm_cvtepi32_ps(_mm_and_si128(px, bytes));
      const __m128 a1 = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), bytes));
      const __m128 b0 = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), bytes));
      // The logical shift already fills the upper bits with zeros, so this byte needs no mask.
      const __m128 b1 = _mm_cvtepi32_ps(_mm_srli_epi32(px, 24));
      const __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(x0));
      const __m128 vfy = _mm_set1_ps(fy), vgy = _mm_set1_ps(1.f - fy);
      const __m128 gx = _mm_sub_ps(one, fx);
      // The four terms are added in the same order as in DensifyPixel, because float sums depend
      // on their order.
      __m128 diff = _mm_mul_ps(_mm_mul_ps(fx, vfy), b1);
      diff = _mm_add_ps(diff, _mm_mul_ps(_mm_mul_ps(gx, vfy), b0));
      diff = _mm_add_ps(diff, _mm_mul_ps(_mm_mul_ps(fx, vgy), a1));
      diff = _mm_add_ps(diff, _mm_mul_ps(_mm_mul_ps(gx, vgy), a0));
      diff = _mm_sub_ps(diff, i0);
      const __m128 wgt = _mm_div_ps(one, _mm_max_ps(_mm_and_ps(diff, abs_mask), one));
      sum_w = Select(in_range, _mm_add_ps(sum_w, wgt), sum_w);
      sum_u = Select(in_range, _mm_add_ps(sum_u, _mm_mul_ps(wgt, _mm_set1_ps(u))), sum_u);
      sum_v = Select(in_range, _mm_add_ps(sum_v, _mm_mul_ps(wgt, _mm_set1_ps(v))), sum_v);
    }
  }
  // A lane without patches has weight 0. Its division below gives NaN, which Select then drops in
  // favour of the old flow.
  __m128 write = _mm_cmpgt_ps(sum_w, zero);
  if (mask) {
    // The mask bytes are widened to 32 bits to match the lanes; any non-zero value lets the pixel
    // be written.
    const __m128i m = _mm_setr_epi32(mask[c], mask[c + 1], mask[c + 2], mask[c + 3]);
    write = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(m, _mm_setzero_si128())), write);
  }
  if (_mm_movemask_ps(write) == 0) return;
  // Unselected lanes are stored back with the value just loaded. All four pixels lie in one row
  // and stripes are split by rows, so no other worker touches them meanwhile.
  _mm_storeu_ps(ux + c, Select(write, _mm_div_ps(sum_u, sum_w), _mm_loadu_ps(ux + c)));
  _mm_storeu_ps(uy + c, Select(write, _mm_div_ps(sum_v, sum_w), _mm_loadu_ps(uy + c)));
}
#endif

}  // namespace

// ---------------------------------------------------------------------------------------------

DISOpticalFlowImpl::DISOpticalFlowImpl() {
  for (int i = 0; i < 10; ++i)
    variational_refinement_processors.push_back(cv::VariationalRefinement::create());
}

// Presets 0 to 2 go from fast to thorough through a finer last level, a denser grid and more
// iterations. With finest scale 2 the flow is solved at a quarter of the resolution and enlarged
// at the end of calc. Any other number keeps the class defaults apart from the patch size.
std::shared_ptr<DISOpticalFlow> DISOpticalFlow::create(int preset) {
  auto dis = std::make_shared<DISOpticalFlowImpl>();
  dis->setPatchSize(8);
  switch (preset) {
    case 0:
      dis->setFinestScale(2);
      dis->setPatchStride(4);
      dis->setGradientDescentIterations(12);
      dis->setVariationalRefinementIterations(0);
      break;
    case 1:
      dis->setFinestScale(2);
      dis->setPatchStride(4);
      dis->setGradientDescentIterations(16);
      dis->setVariationalRefinementIterations(5);
      break;
    case 2:
      dis->setFinestScale(1);
      dis->setPatchStride(3);
      dis->setGradientDescentIterations(25);
      dis->setVariationalRefinementIterations(5);
      break;
    default:
      break;
  }
  return dis;
}

// The constructor makes ten; deep pyramids and calls after collectGarbage get theirs here.
cv::Ptr<cv::VariationalRefinement>& DISOpticalFlowImpl::refiner(int level) {
  // Growing the list leaves null pointers in the new slots, which the check below fills for the
  // requested level. It can also move the storage, so a reference returned earlier must not be
  // kept across calls.
  if ((int)variational_refinement_processors.size() <= level)
    variational_refinement_processors.resize(level + 1);
  auto& r = variational_refinement_processors[level];
  if (!r) r = cv::VariationalRefinement::create();
  return r;
}

// Both masks must exist and fit the images of the level, since the search indexes them with image
// coordinates. The second one is compared with the bordered image, because that is where it is
// sampled.
bool DISOpticalFlowImpl::masksPresent(int level) const {
  if (level < 0 || level >= (int)mask0s.size() || level >= (int)mask1s_ext.size() ||
      level >= (int)I0s.size() || level >= (int)I1s_ext.size())
    return false;
  return !mask0s[level].empty() && mask0s[level].size() == I0s[level].size() &&
         !mask1s_ext[level].empty() && mask1s_ext[level].size() == I1s_ext[level].size();
}

// Decides whether the search has a second starting candidate and whether still pixels can be
// pulled back to the given flow. The sizes must agree because both users index these planes like
// the level image.
bool DISOpticalFlowImpl::initialFlowPresent(int level) const {
  if (level < 0 || level >= (int)initial_Ux.size() || level >= (int)initial_Uy.size() ||
      level >= (int)I0s.size())
    return false;
  const cv::Size sz = I0s[level].size();
  return !initial_Ux[level].empty() && initial_Ux[level].size() == sz &&
         !initial_Uy[level].empty() && initial_Uy[level].size() == sz;
}

// Builds one level from the one before, so it has to be called for rising a, starting at
// finest_scale. The caller carries cur_rows and cur_cols along: 1080 rows with finest scale 2 give
// 270, then 135, then 67.
void DISOpticalFlowImpl::buildLevel(int a, int& cur_rows, int& cur_cols, const cv::Mat& I0,
                                    const cv::Mat& I1, const cv::Mat* masks) {
  if (a == finest_scale) {
    cur_rows = I0.rows >> a;
    cur_cols = I0.cols >> a;
    cv::resize(I0, I0s[a], cv::Size(cur_cols, cur_rows), 0, 0, cv::INTER_AREA);
    cv::resize(I1, I1s[a], cv::Size(cur_cols, cur_rows), 0, 0, cv::INTER_AREA);

    // Allocated once at the largest level and reused for the smaller ones. The cell count is
    // enough because the stride does not exceed the patch size: 135 rows with patch 8 and stride 4
    // give 33 rows here, while the grid uses (135 - 8) / 4 + 1 = 32.
    const int srows = cur_rows / patch_stride, scols = cur_cols / patch_stride;
    Sx.create(srows, scols, CV_32F);
    Sy.create(srows, scols, CV_32F);
    for (cv::Mat* m : {&I0xx_buf, &I0yy_buf, &I0xy_buf, &I0x_buf, &I0y_buf})
      m->create(srows, scols, CV_32F);
    // The horizontal pass shrinks the columns alone, so these keep one row per image row.
    for (cv::Mat* m : {&I0xx_buf_aux, &I0yy_buf_aux, &I0xy_buf_aux, &I0x_buf_aux, &I0y_buf_aux})
      m->create(cur_rows, scols, CV_32F);
    U.create(cur_rows, cur_cols, CV_32FC2);
  } else {
    cur_rows /= 2;
    cur_cols /= 2;
    // Shrinks the previous level rather than the input, so the smoothing of the area filter adds
    // up from level to level.
    cv::resize(I0s[a - 1], I0s[a], cv::Size(cur_cols, cur_rows), 0, 0, cv::INTER_AREA);
    cv::resize(I1s[a - 1], I1s[a], cv::Size(cur_cols, cur_rows), 0, 0, cv::INTER_AREA);
  }

  const cv::Size lsz(cur_cols, cur_rows);
  // A kept mask pyramid is reused when its sizes fit; the decision looks at size alone and not at
  // the mask contents.
  const bool current = keep_mask_pyramid && mask0s[a].size() == lsz &&
                       mask1s[a].size() == lsz;
  if (masks && !current) {
    const cv::Mat& src0 = a == finest_scale ? masks[0] : mask0s[a - 1];
    const cv::Mat& src1 = a == finest_scale ? masks[1] : mask1s[a - 1];
    // Nearest sampling keeps the original mask values. Blending would create values between 0 and
    // 255, which the test for full validity below would treat as invalid.
    cv::resize(src0, mask0s[a], lsz, 0, 0, cv::INTER_NEAREST);
    cv::resize(src1, mask1s[a], lsz, 0, 0, cv::INTER_NEAREST);
  }

  // The search samples this bordered copy, so patches pushed over the edge still find pixels
  // there. Densification clamps its positions and uses the plain image.
  cv::copyMakeBorder(I1s[a], I1s_ext[a], border_size, border_size, border_size, border_size,
                     cv::BORDER_REPLICATE);
  const cv::Size ext_sz(cur_cols + 2 * border_size, cur_rows + 2 * border_size);
  if (masks && !(keep_mask_pyramid && mask1s_ext[a].size() == ext_sz) &&
      mask1s[a].size() == lsz)
    cv::copyMakeBorder(mask1s[a], mask1s_ext[a], border_size, border_size, border_size,
                       border_size, cv::BORDER_REPLICATE);

  // A 3 x 3 Sobel of 8-bit pixels reaches at most 4 * 255 = 1020 in either direction, which fits a
  // short.
  cv::Sobel(I0s[a], I0xs[a], CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(I0s[a], I0ys[a], CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
  if (!mask0s[a].empty() && mask0s[a].size() == lsz) {
    // Only fully valid pixels (255) keep their derivatives.
    const cv::Mat not_full = mask0s[a] != 255;
    // With zero derivatives the pixel adds nothing to the gradient sums of any patch over it.
    I0xs[a].setTo(0, not_full);
    I0ys[a].setTo(0, not_full);
  }

  // Left unfilled here: calc zeroes the coarsest level, and the others are written by upsampling
  // before they are read.
  Ux[a].create(lsz, CV_32F);
  Uy[a].create(lsz, CV_32F);

  // Set again on each build, because the refiner may have just been created and the settings may
  // have changed since the last call.
  auto& vr = refiner(a);
  vr->setAlpha(variational_refinement_alpha);
  vr->setDelta(variational_refinement_delta);
  vr->setGamma(variational_refinement_gamma);
  vr->setSorIterations(5);
  vr->setFixedPointIterations(variational_refinement_iter);
}

// The lists are indexed by level number, so they also get slots below finest_scale, although
// nothing is built there.
void DISOpticalFlowImpl::prepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                                        bool use_flow, const cv::Mat* masks) {
  const int levels = coarsest_scale + 1;
  for (auto* pyr : {&I0s, &I1s, &I1s_ext, &I0xs, &I0ys, &Ux, &Uy, &mask0s, &mask1s, &mask1s_ext})
    pyr->resize(levels);
  cv::Mat flow_planes[2];
  if (use_flow) {
    cv::split(flow, flow_planes);
    initial_Ux.resize(levels);
    initial_Uy.resize(levels);
  }
  max_flow_per_level.assign(levels, max_flow);

  int fraction = 1;
  int cur_rows = 0, cur_cols = 0;
  // The factor 2^a is advanced for skipped levels too, otherwise it would be wrong once
  // finest_scale is reached.
  for (int a = 0; a <= coarsest_scale; ++a, fraction *= 2) {
    if (a >= finest_scale) {
      buildLevel(a, cur_rows, cur_cols, I0, I1, masks);
      const cv::Size lsz(cur_cols, cur_rows);
      if (use_flow) {
        cv::resize(flow_planes[0], initial_Ux[a], lsz, 0, 0, cv::INTER_LINEAR);
        cv::resize(flow_planes[1], initial_Uy[a], lsz, 0, 0, cv::INTER_LINEAR);
        // Vectors are measured in pixels of their own level, so a shift of 12 pixels becomes 3 at
        // level 2.
        initial_Ux[a] /= (float)fraction;
        initial_Uy[a] /= (float)fraction;
      }
    }

    // Kept as callers know it: the limit is divided by the level factor twice, so level a
    // accepts max_flow / 4^a rather than max_flow / 2^a.
    if (use_max_flow) {
      // With a limit of 64, level 2 has the factor 4 and ends at 64 / 4 / 4 = 4.
      max_flow_per_level[a].first /= fraction;
      max_flow_per_level[a].second /= fraction;
      max_flow_per_level[a].first /= fraction;
      max_flow_per_level[a].second /= fraction;
    }
  }
}

// Sums Ix*Ix, Iy*Iy, Ix*Iy, Ix and Iy over each grid patch, first along the rows and then down the
// columns. Both passes slide a window by adding the entering value and removing the leaving one,
// so the cost per pixel does not grow with the patch size. It reads w, h and ws, which calc must
// have set for this level.
void DISOpticalFlowImpl::precomputeStructureTensor(cv::Mat& dst_I0xx, cv::Mat& dst_I0yy,
                                                   cv::Mat& dst_I0xy, cv::Mat& dst_I0x,
                                                   cv::Mat& dst_I0y, const cv::Mat& I0x,
                                                   const cv::Mat& I0y) {
  const int p = patch_size, s = patch_stride;
  // The buffers are addressed as packed rows of ws values from here on. They were allocated for
  // the finest level, so the matrix step would not fit the coarser ones.
  float* aux[5] = {I0xx_buf_aux.ptr<float>(), I0yy_buf_aux.ptr<float>(),
                   I0xy_buf_aux.ptr<float>(), I0x_buf_aux.ptr<float>(),
                   I0y_buf_aux.ptr<float>()};
  // Rows of the horizontal pass and columns of the vertical pass are independent: large levels
  // split them over the workers, with every element summed in the same order.
  const bool parallel = ActiveSimdPath() >= SimdPath::kVector &&
                        ((long long)w * h >= kParallelPixels || kerfa::ParallelOnStdThreads());
  const auto horizontal = [&](int r_lo, int r_hi) {
    for (int r = r_lo; r < r_hi; ++r) {
      const short* ix = I0x.ptr<short>(r);
      const short* iy = I0y.ptr<short>(r);
      float sum[5] = {0, 0, 0, 0, 0};
      for (int c = 0; c < p; ++c) {
        sum[0] += ix[c] * ix[c];
        sum[1] += iy[c] * iy[c];
        sum[2] += ix[c] * iy[c];
        sum[3] += ix[c];
        sum[4] += iy[c];
      }
      int js = 0;
      for (int q = 0; q < 5; ++q) aux[q][r * ws] = sum[q];
      for (int c = p; c < w; ++c) {
        const int o = c - p;
        // The horizontal sums stay exact in float for patches up to 16 wide: 16 * 1020 * 1020 =
        // 16646400 is below 2^24. Subtracting the leaving pixel therefore leaves no rounding
        // residue along the row.
        sum[0] += ix[c] * ix[c] - ix[o] * ix[o];
        sum[1] += iy[c] * iy[c] - iy[o] * iy[o];
        sum[2] += ix[c] * iy[c] - ix[o] * iy[o];
        sum[3] += ix[c] - ix[o];
        sum[4] += iy[c] - iy[o];
        // The window now starts at c - p + 1 and is stored when that is a grid position. With
        // patch 8 and stride 4, c = 11 closes the window 4..11 and fills grid column 1.
        if ((c - p + 1) % s == 0) {
          ++js;
          for (int q = 0; q < 5; ++q) aux[q][r * ws + js] = sum[q];
        }
      }
    }
  };
  if (parallel)
    kerfa::ParallelRows(0, h, 8, horizontal);
  else
    horizontal(0, h);

  float* dst[5] = {dst_I0xx.ptr<float>(), dst_I0yy.ptr<float>(), dst_I0xy.ptr<float>(),
                   dst_I0x.ptr<float>(), dst_I0y.ptr<float>()};
  // One running row of ws values for each of the five sums, cleared for this level. Workers get
  // separate column ranges, so they share it without locking.
  vert_acc_.assign(5 * (size_t)ws, 0.f);
  const auto vertical = [&](int j_lo, int j_hi) {
    for (int q = 0; q < 5; ++q) {
      float* acc = vert_acc_.data() + q * ws;
      const float* src = aux[q];
      for (int r = 0; r < p; ++r)
        for (int js = j_lo; js < j_hi; ++js) acc[js] += src[r * ws + js];
      int is = 0;
      std::copy(acc + j_lo, acc + j_hi, dst[q] + j_lo);
      for (int r = p; r < h; ++r) {
        // Moves the window of all columns in the range down by one image row: row r enters and row
        // r - p leaves. Going row by row keeps the memory access sequential.
        for (int js = j_lo; js < j_hi; ++js) acc[js] += src[r * ws + js] - src[(r - p) * ws + js];
        if ((r - p + 1) % s == 0) {
          ++is;
          std::copy(acc + j_lo, acc + j_hi, dst[q] + is * ws + j_lo);
        }
      }
    }
  };
  if (parallel)
    kerfa::ParallelRows(0, ws, 16, vertical);
  else
    vertical(0, ws);
}

// ---------------------------------------------------------------------------------------------

DISOpticalFlowImpl::PatchInverseSearch_ParBody::PatchInverseSearch_ParBody(
    DISOpticalFlowImpl& dis_, int nstripes_, int hs_, cv::Mat& Sx_, cv::Mat& Sy_,
    const cv::Mat& Ux_, const cv::Mat& Uy_, const cv::Mat& I0_, const cv::Mat& I1_,
    const cv::Mat& I0x_, const cv::Mat& I0y_, const cv::Mat& mask0_, const cv::Mat& mask1_,
    int num_iter_, int pyr_level_)
    : dis(&dis_), nstripes(nstripes_), stripe_sz((hs_ + nstripes_ - 1) / nstripes_), hs(hs_),
      Sx(&Sx_), Sy(&Sy_), Ux(&Ux_), Uy(&Uy_), I0(&I0_), I1(&I1_), I0x(&I0x_), I0y(&I0y_),
      mask0(&mask0_), mask1(&mask1_), num_iter(num_iter_), pyr_level(pyr_level_) {}

// Finds one vector per grid patch for stripes b to e - 1. A patch starts from the coarser flow,
// may switch to a better matching candidate, and is then refined by gradient descent, whose result
// is kept if it passes the checks at the end.
void DISOpticalFlowImpl::PatchInverseSearch_ParBody::operator()(int b, int e) const {
  // Stripes handed out together still run one by one, so the result never depends on
  // scheduling.
  if (dis->use_spatial_propagation && e - b > 1) {
    // The first row of a range takes no vector from outside it. Merging stripes would remove that
    // border and let vectors cross it, so the outcome would change with the grouping.
    for (int k = b; k < e; ++k) (*this)(k, k + 1);
    return;
  }
  const DISOpticalFlowImpl& d = *dis;
  const int psz = d.patch_size, psz2 = psz / 2, stride = d.patch_stride, ws = d.ws;
  const int L = pyr_level;
  // Splits the iteration budget over the passes, rounding down: 25 iterations in two passes give
  // 12 per pass.
  const int m = (int)std::floor((float)d.grad_descent_iter / (float)num_iter);
  const bool temporal = d.initialFlowPresent(L);
  const bool masks = !mask0->empty() && !mask1->empty();
  // With pixel masks the kernels leave out invalid pixels themselves. Otherwise the masks act
  // through gate on the patch as a whole.
  const bool pix = masks && d.use_pixel_masks;
  const bool spatial = d.use_spatial_propagation;
  const float n_all = (float)(psz * psz);
  const std::pair<float, float> lim =
      L < (int)d.max_flow_per_level.size() ? d.max_flow_per_level[L] : d.max_flow;

  const PatchImages im = MakePatchImages(*I0, *I1, *I0x, *I0y, mask0, mask1, masks);

  float* sx = Sx->ptr<float>();
  float* sy = Sy->ptr<float>();
  const float* xx = d.I0xx_buf.ptr<float>();
  const float* yy = d.I0yy_buf.ptr<float>();
  const float* xy = d.I0xy_buf.ptr<float>();
  const float* sumx = d.I0x_buf.ptr<float>();
  const float* sumy = d.I0y_buf.ptr<float>();

  // Looks at a single pixel in each mask: the patch's first pixel in I0 and the pixel at the
  // sampling position in I1. It does not check the rest of the patch.
  auto gate = [&](int i, int j, const Sample& s) {
    return im.m0[i * im.sm0 + j] != 0 && im.m1[s.y0 * im.sm1 + s.x0] != 0;
  };
#if CV_SSE2
  // The patch being searched, converted once (every call of sums below is for that patch).
  const SimdPath path = ActiveSimdPath();
  // The preloaded patch suits the 8 x 8 kernels without pixel masks; other cases read the images
  // directly.
  const bool templ = !pix && psz == 8 && path >= SimdPath::kVector;
#if defined(LUMO_DIS_AVX2)
  const bool avx2 = templ && path == SimdPath::kAvx2;
#endif
  Template8 tpl;
#endif
  // Picks the kernel for the patch size, mask mode and instruction set, so that distance and the
  // descent compare patches in the same way.
  auto sums = [&](int i, int j, const Sample& s, bool grad) {
    if (pix)
      return grad ? SumsAny<true, true>(im, psz, i, j, s) : SumsAny<false, true>(im, psz, i, j, s);
#if CV_SSE2
#if defined(LUMO_DIS_AVX2)
    if (avx2) return grad ? Sums8Avx2<true>(tpl, im, s) : Sums8Avx2<false>(tpl, im, s);
#endif
    if (templ) return grad ? Sums8<true>(tpl, im, s) : Sums8<false>(tpl, im, s);
    if (psz == 8) return grad ? Sums8<true>(im, i, j, s) : Sums8<false>(im, i, j, s);
#endif
    return grad ? SumsAny<true, false>(im, psz, i, j, s) : SumsAny<false, false>(im, psz, i, j, s);
  };
  // Cost of a vector for comparing candidates; INF means it cannot be used. Mean normalization
  // takes a constant brightness offset out of the squared error: a difference of 10 on all 64
  // pixels gives 6400 - 640 * 640 / 64 = 0.
  auto distance = [&](int i, int j, float u, float v) -> float {
    const Sample s = SampleAt(d, i, j, u, v);
    if (masks && !gate(i, j, s)) return INF;
    const PatchSums ps = sums(i, j, s, false);
    // No usable pixel was compared; this also keeps the division below from dividing by zero.
    if (ps.k == 0) return INF;
    float dist = ps.sd2;
    if (d.use_mean_normalization) dist -= ps.sd * ps.sd / (float)ps.k;
    return dist;
  };

  // The stripe height is rounded up, so the last stripes may be short or empty. With 10 grid rows
  // in 8 stripes the height is 2 and stripes 5 to 7 start and end at row 10, which ends the loops
  // below at once in both directions.
  const int row_lo = std::min(b * stripe_sz, hs), row_hi = std::min(e * stripe_sz, hs);
  for (int t = 0; t < num_iter; ++t) {
    // Even passes run forward and odd ones backward, so a good vector can spread to the right and
    // down first and then to the left and up.
    const int dir = t % 2 == 0 ? 1 : -1;
    const int is_first = dir > 0 ? row_lo : row_hi - 1, is_end = dir > 0 ? row_hi : row_lo - 1;
    const int js_first = dir > 0 ? 0 : ws - 1, js_end = dir > 0 ? ws : -1;
    for (int is = is_first; is != is_end; is += dir) {
      for (int js = js_first; js != js_end; js += dir) {
        const int i = is * stride, j = js * stride, idx = is * ws + js;
        // The dense flow is read at the patch centre, and in the first pass alone; a later pass
        // continues from the vector found before.
        if (t == 0) {
          sx[idx] = Ux->at<float>(i + psz2, j + psz2);
          sy[idx] = Uy->at<float>(i + psz2, j + psz2);
        }
#if CV_SSE2
        // Must come before the first distance or descent call for this patch, because sums reads
        // the template without checking which patch it holds.
        if (templ) LoadTemplate8(im, i, j, &tpl);
#endif
        // Without candidates there is nothing to compare, so the cost of this first evaluation is
        // saved.
        float best = (temporal || spatial) ? distance(i, j, sx[idx], sy[idx]) : INF;
        auto consider = [&](float u, float v) {
          const float dist = distance(i, j, u, v);
          // On equal cost the current vector stays, and a NaN cost cannot win because the
          // comparison is false.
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
          // The previous patch in scan direction was already handled in this pass, so its improved
          // vector can travel on through the row. The first column has no such neighbour.
          if (js != js_first) consider(sx[idx - dir], sy[idx - dir]);
          // This is the row above in a forward pass and the row below in a backward one. The first
          // row of the stripe skips it, so no vectors are read from a stripe that another worker
          // may be writing.
          if (is != is_first) consider(sx[idx - dir * ws], sy[idx - dir * ws]);
        }

        // Inverse-compositional gradient descent from the chosen vector.
        const float start_x = sx[idx], start_y = sy[idx];
        float cx = start_x, cy = start_y;
        DescendPatch(
            d, i, j, xx[idx], xy[idx], yy[idx], sumx[idx], sumy[idx], m, masks && !pix, pix, n_all,
            gate, [&](int pi, int pj, const Sample& ps) { return sums(pi, pj, ps, true); }, &cx,
            &cy);
        const double dx = (double)cx - start_x, dy = (double)cy - start_y;
        // A descent that ends more than one patch size from its start counts as failed and the
        // start vector stays. NaN fails the comparison too, so it is not stored.
        bool accept = std::sqrt(dx * dx + dy * dy) <= psz;
        // The limit applies to the whole vector per axis, not to the distance covered by the
        // descent.
        if (accept && d.use_max_flow)
          accept = std::fabs(cx) <= lim.first && std::fabs(cy) <= lim.second;
        if (accept) {
          sx[idx] = cx;
          sy[idx] = cy;
        }
      }
    }
  }
}

// Keeps the addresses of the matrices and no copies, so they must live until the stripes have run.
DISOpticalFlowImpl::Densification_ParBody::Densification_ParBody(
    DISOpticalFlowImpl& dis_, int nstripes_, int h_, cv::Mat& dst_Ux, cv::Mat& dst_Uy,
    const cv::Mat& src_Sx, const cv::Mat& src_Sy, const cv::Mat& I0_, const cv::Mat& I1_)
    : dis(&dis_), nstripes(nstripes_), stripe_sz((h_ + nstripes_ - 1) / nstripes_), h(h_),
      Ux(&dst_Ux), Uy(&dst_Uy), Sx(&src_Sx), Sy(&src_Sy), I0(&I0_), I1(&I1_) {}

void DISOpticalFlowImpl::Densification_ParBody::operator()(int b, int e) const {
  static const cv::Mat kNoMask;
  // Clamping both ends to h makes surplus stripes empty. The empty mask means that no pixel is
  // skipped.
  dis->densifyRows(std::min(b * stripe_sz, h), std::min(e * stripe_sz, h), h, *Ux, *Uy, *Sx, *Sy,
                   *I0, *I1, kNoMask);
}

// Writes the flow of rows r_lo to r_hi - 1 and reads nothing that other row ranges write, so
// ranges can run in parallel. Pixels excluded by the mask keep the flow they had.
void DISOpticalFlowImpl::densifyRows(int r_lo, int r_hi, int h, cv::Mat& Ux, cv::Mat& Uy,
                                     const cv::Mat& Sx, const cv::Mat& Sy, const cv::Mat& I0,
                                     const cv::Mat& I1, const cv::Mat& mask) const {
  const DISOpticalFlowImpl& d = *this;
  const int psz = d.patch_size, stride = d.patch_stride, w = d.w, ws = d.ws;
  const float* sx = Sx.ptr<float>();
  const float* sy = Sy.ptr<float>();
  if (r_lo >= r_hi) return;
  // The grid columns overlapping each image column are the same for every row.
  std::vector<int> js_range(2 * (size_t)w);
  for (int c = 0, js_lo = 0, js_hi = -1; c < w; ++c) {
    // A new patch starts at this column if it still fits into the width. For w = 20, patch 8 and
    // stride 4, column 8 gets the range 1..2: the patches starting at 4 and 8 cover it, and the
    // one starting at 0 has just ended.
    if (c % stride == 0 && c + psz <= w) ++js_hi;
    // The last patch is not dropped, so right edge columns beyond the grid still have a vector to
    // use. For w = 22, patch 8 and stride 4, the last patch ends at column 19, yet columns 20 and
    // 21 keep its index 3.
    if (c - psz >= 0 && (c - psz) % stride == 0 && js_lo < js_hi) ++js_lo;
    js_range[2 * c] = js_lo;
    js_range[2 * c + 1] = js_hi;
  }
  DenseRow row;
  row.sx = sx;
  row.sy = sy;
  row.ws = ws;
  row.js_range = js_range.data();
  row.i1 = I1.ptr<uchar>();
  row.s1 = I1.step1();
  // Bilinear sampling reads x0 + 1 and y0 + 1, so the limit stays slightly below the last column
  // and row.
  row.xmax = w - 1 - EPS;
  row.ymax = h - 1 - EPS;
  // Sampling stays inside the image only when it has two columns and two rows.
  const bool simd = ActiveSimdPath() >= SimdPath::kVector && w >= 2 && h >= 2;
  (void)simd;
  int is_lo = 0, is_hi = -1;
  // Starts at row 0 even for later stripes, because the grid row range is found by counting. A
  // stripe thus gets the same range for a row as a single run over the whole image would.
  for (int r = 0; r < r_hi; ++r) {
    if (r % stride == 0 && r + psz <= h) ++is_hi;
    if (r - psz >= 0 && (r - psz) % stride == 0 && is_lo < is_hi) ++is_lo;
    if (r < r_lo) continue;
    row.is_lo = is_lo;
    row.is_hi = is_hi;
    row.i0 = I0.ptr<uchar>(r);
    row.r = r;
    float* ux = Ux.ptr<float>(r);
    float* uy = Uy.ptr<float>(r);
    const uchar* mrow = mask.empty() ? nullptr : mask.ptr<uchar>(r);
    int c = 0;
#if CV_SSE2
    // The vector code takes blocks of four and the loop below does the rest: a width of 270 leaves
    // two columns for it.
    if (simd)
      for (; c + 4 <= w; c += 4) DensifyPixels4(row, c, mrow, ux, uy);
#endif
    for (; c < w; ++c) {
      if (mrow && !mrow[c]) continue;
      DensifyPixel(row, c, ux, uy);
    }
  }
}

// ---------------------------------------------------------------------------------------------

void DISOpticalFlowImpl::initMotionPyramid(const cv::Mat& motion,
                                           std::vector<cv::Mat>& pyramid) const {
  pyramid.clear();
  // The pyramid then stays empty, and updateFlowUsingMotionPyramid leaves the flow alone at every
  // level.
  if (motion.empty()) return;
  pyramid.push_back(motion);
  for (int k = 0; k < coarsest_scale; ++k) {
    cv::Mat next;
    // Halving with rounding down gives the same sizes as the image pyramid. The area average
    // weakens small marks without removing them at once: a single 255 in a 2 x 2 block becomes 64,
    // which still counts as motion.
    cv::resize(pyramid[k], next, cv::Size(pyramid[k].cols / 2, pyramid[k].rows / 2), 0, 0,
               cv::INTER_AREA);
    pyramid.push_back(next);
  }
}

// Pulls pixels without motion back towards the caller's flow. It runs after refinement and before
// upsampling, so the correction also reaches the finer levels. Without an initial flow of this
// level there is nothing to pull towards, and it returns.
void DISOpticalFlowImpl::updateFlowUsingMotionPyramid(const std::vector<cv::Mat>& pyramid,
                                                      int level) {
  if (level < 0 || level >= (int)pyramid.size() || !initialFlowPresent(level)) return;
  const cv::Mat& mot = pyramid[level];
  if (mot.size() != Ux[level].size()) return;
  for (int y = 0; y < Ux[level].rows; ++y) {
    const uchar* mrow = mot.ptr<uchar>(y);
    float* ux = Ux[level].ptr<float>(y);
    float* uy = Uy[level].ptr<float>(y);
    const float* ix = initial_Ux[level].ptr<float>(y);
    const float* iy = initial_Uy[level].ptr<float>(y);
    for (int x = 0; x < Ux[level].cols; ++x) {
      // Moving pixels keep the computed flow in full. Still ones take 2 percent of it: computed 5
      // and initial 0 give 0.1.
      const float D = mrow[x] ? 1.0f : 0.02f;
      ux[x] = D * ux[x] + (1.f - D) * ix[x];
      uy[x] = D * uy[x] + (1.f - D) * iy[x];
    }
  }
}

// Checks the arguments, collects them as matrices and settles the pyramid range for this image
// size. It may change patch size, stride and both scales; these are members, so everything that
// depends on them has to come afterwards.
DISOpticalFlowImpl::CallInputs DISOpticalFlowImpl::beginCalc(cv::InputArray I0, cv::InputArray I1,
                                                             cv::InputOutputArray flow,
                                                             cv::InputArray masks,
                                                             cv::InputArray motion,
                                                             const char* source) {
  // cv::error throws, so code after a failed check is not reached. The error carries the source
  // name handed in by the caller.
  auto Fail = [source](int code, const char* text, int line) {
    cv::error(code, text, "calc", source, line);
  };
  if (!(!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1))
    Fail(cv::Error::StsAssert, "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1",
         __LINE__);
  if (!(!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1))
    Fail(cv::Error::StsAssert, "!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1",
         __LINE__);
  if (!I0.sameSize(I1)) Fail(cv::Error::StsAssert, "I0.sameSize(I1)", __LINE__);
  if (!I0.isContinuous()) Fail(cv::Error::StsAssert, "I0.isContinuous()", __LINE__);
  if (!I1.isContinuous()) Fail(cv::Error::StsAssert, "I1.isContinuous()", __LINE__);

  CallInputs in;
  const cv::Mat I0m = I0.getMat(), I1m = I1.getMat();
  in.I0 = I0m;
  in.I1 = I1m;
  // A flow of matching size and type serves as a starting guess. Anything else is treated as plain
  // output and allocated.
  const bool use_input_flow =
      flow.sameSize(I0) && flow.depth() == CV_32F && flow.channels() == 2;
  if (!use_input_flow) flow.create(I1m.size(), CV_32FC2);
  in.flow = flow.getMat();
  in.use_input_flow = use_input_flow;

  cv::Mat (&call_masks)[2] = in.masks;
  bool& have_masks = in.have_masks;
  // Masks are optional: unless there are exactly two non-empty 8-bit single-channel ones, the call
  // goes on without them and raises no error.
  if ((masks.isMatVector() || masks.isUMatVector()) && masks.total() == 2) {
    call_masks[0] = masks.getMat(0);
    call_masks[1] = masks.getMat(1);
    have_masks = true;
    for (const cv::Mat& m : call_masks)
      if (m.empty() || m.depth() != CV_8U || m.channels() != 1) have_masks = false;
  }
  if ((motion.isMat() || motion.isUMat()) && !motion.empty()) {
    cv::Mat m = motion.getMat();
    // A motion image of another type or size is ignored, which leaves in.motion empty.
    if (m.type() == CV_8UC1 && m.size() == I0m.size()) in.motion = m;
  }

  const int rows = I0m.rows, cols = I0m.cols;
  // One estimate comes from the longer side and one from the shorter, and the smaller is used. For
  // 60 x 1080 with patch 8 the longer side gives log2(1080 / 32) = 5.08, rounded to 5, and the
  // shorter gives 60 / 8 = 7 and so 2.
  const int a = (int)(std::log(std::max(rows, cols) / (4.0 * patch_size)) / std::log(2.0) + 0.5);
  // The shorter side holding no patch at all gives a negative level, not log(0).
  const int q = std::min(rows, cols) / patch_size;
  const int b = q > 0 ? FloorLog2(q) : -1;
  coarsest_scale = std::min(a, b);
  // The limit can lower the level but not rescue an unusable one: a negative level is not above
  // any limit, so it goes on to the error.
  if (coarsest_scale_limit >= 0 && coarsest_scale_limit < coarsest_scale)
    coarsest_scale = coarsest_scale_limit;
  else if (coarsest_scale < 0)
    Fail(cv::Error::StsBadSize, "The input image must have either width or height >= 12",
         __LINE__);

  // The image is too small for the requested finest level, so patch size and both levels are
  // chosen anew from the width. A width of 60 with finest scale 3 gives patch 12, c = log2(120 /
  // 60) = 1, coarsest level 1 and finest level 0.
  if (coarsest_scale < finest_scale) {
    const float W = (float)cols;
    if (finest_scale == 4 || finest_scale == 3) {
      setPatchSize(12);
      const int c = (int)std::floor(std::log2(2.f * W / 60.f));
      coarsest_scale = std::max(c, 0);
      finest_scale = std::max(c - (finest_scale == 4 ? 5 : 4), 0);
    } else {
      setPatchSize(8);
      const int c = (int)std::floor(std::log2(2.f * W / 40.f));
      coarsest_scale = std::max(c, 0);
      finest_scale = std::max(c - 2, 0);
    }
  }

  // The choice above looks at the width only: stop the pyramid before a level gets fewer rows
  // or columns than a patch, which would leave it without a patch row.
  int deepest = -1;
  // Uses the patch size as just chosen, so it has to follow that step. For 60 columns and patch 12
  // the widths 60, 30 and 15 pass and 7 fails, which makes 2 the deepest level.
  while ((rows >> (deepest + 1)) >= patch_size && (cols >> (deepest + 1)) >= patch_size)
    ++deepest;
  if (deepest < 0)
    Fail(cv::Error::StsBadSize, "The input image must have either width or height >= 12",
         __LINE__);
  coarsest_scale = std::min(coarsest_scale, deepest);
  // Follows the coarsest level down; otherwise the loop in calc would have no level to run.
  finest_scale = std::min(finest_scale, coarsest_scale);
  // A stride above the patch size would leave grid cells outside the sparse buffers.
  patch_stride = std::max(1, std::min(patch_stride, patch_size));
  return in;
}

void DISOpticalFlowImpl::calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
                              cv::InputArray masks, cv::InputArray motion) {
  const CallInputs in = beginCalc(I0, I1, flow, masks, motion, kSource);
  const cv::Mat &I0m = in.I0, &I1m = in.I1, &motion_m = in.motion;
  cv::Mat flow_m = in.flow;
  const bool use_input_flow = in.use_input_flow;
  const cv::Mat* call_masks = in.masks;
  const bool have_masks = in.have_masks;

  const int nthreads = std::max(1, cv::getNumThreads());
  prepareBuffers(I0m, I1m, flow_m, use_input_flow, have_masks ? call_masks : nullptr);

  // The search starts from zero motion at the top. A flow given by the caller enters as a
  // candidate within the search and not here.
  Ux[coarsest_scale].setTo(0);
  Uy[coarsest_scale].setTo(0);

  std::vector<cv::Mat> motion_pyramid;
  initMotionPyramid(motion_m, motion_pyramid);

  // The search body stores the addresses of its masks, so the empty one must be an object that
  // outlives it.
  static const cv::Mat kNoMask;
  for (int i = coarsest_scale; i >= finest_scale; --i) {
    // These members describe the current level and are read by all the steps below, so they come
    // first. A width of 270 with patch 8 and stride 4 gives 262 / 4 + 1 = 66 grid columns.
    w = I0s[i].cols;
    h = I0s[i].rows;
    ws = (w - patch_size) / patch_stride + 1;
    hs = (h - patch_size) / patch_stride + 1;

    precomputeStructureTensor(I0xx_buf, I0yy_buf, I0xy_buf, I0x_buf, I0y_buf, I0xs[i], I0ys[i]);

    const bool level_masks = masksPresent(i);
    // With spatial propagation the stripe borders influence the result, so their number is fixed
    // and the flow does not depend on the thread count.
    const int search_stripes = use_spatial_propagation ? 8 : nthreads;
    PatchInverseSearch_ParBody search(*this, search_stripes, hs, Sx, Sy, Ux[i], Uy[i], I0s[i],
                                      I1s_ext[i], I0xs[i], I0ys[i],
                                      level_masks ? mask0s[i] : kNoMask,
                                      level_masks ? mask1s_ext[i] : kNoMask,
                                      use_spatial_propagation ? 2 : 1, i);
    RunStripes(search_stripes, search, (long long)hs * ws, kParallelPatches);

    if (i > finest_scale && sparse_median_size > 0) {
      for (cv::Mat* s : {&Sx, &Sy}) {
        // The grid is packed with ws values per row, so it needs a header of its own; the matrix
        // header still has the size of the finest level.
        cv::Mat view(hs, ws, CV_32F, s->ptr<float>());
        // The view shares its memory with the filter output, so the filter reads from a copy.
        const cv::Mat src = view.clone();
        cv::medianBlur(src, view, sparse_median_size);
      }
    }

    // Pixels are independent: more stripes than threads let idle workers take over the rest.
    const int dense_stripes = std::max(1, std::min(h, 4 * nthreads));
    Densification_ParBody dense(*this, dense_stripes, h, Ux[i], Uy[i], Sx, Sy, I0s[i], I1s[i]);
    // Patches over a pixel along one axis, rounded up: patch 8 and stride 3 give 3, so 9 per
    // pixel. It scales the work estimate passed to RunStripes.
    const long long per_pixel = (long long)((patch_size + patch_stride - 1) / patch_stride);
    RunStripes(dense_stripes, dense, (long long)h * w * per_pixel * per_pixel, kParallelPixels);

    if (i <= finest_scale + 1 && variational_refinement_iter > 0)
      refiner(i)->calcUV(I0s[i], I1s[i], Ux[i], Uy[i]);

    // Must precede the upsampling below, which hands this level's flow on.
    updateFlowUsingMotionPyramid(motion_pyramid, i);

    if (i > finest_scale) {
      // The next level has twice the resolution, so the vectors are doubled as well as the grid.
      // The result is the starting point of its search and the fallback for its uncovered pixels.
      cv::resize(Ux[i], Ux[i - 1], Ux[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      cv::resize(Uy[i], Uy[i - 1], Uy[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      Ux[i - 1] *= 2;
      Uy[i - 1] *= 2;
    }
  }

  cv::Mat planes[2] = {Ux[finest_scale], Uy[finest_scale]};
  cv::merge(planes, 2, U);
  // The target already has the right size and type, so the result lands in the caller's matrix
  // without a new allocation. The factor below turns level pixels into image pixels: 4 for finest
  // scale 2.
  cv::resize(U, flow_m, flow_m.size(), 0, 0, cv::INTER_LINEAR);
  flow_m *= (float)(1 << finest_scale);
}

// Gives back working memory between calls. The next calc allocates it again through
// prepareBuffers, and refiner creates the refinement objects anew.
void DISOpticalFlowImpl::collectGarbage() {
  for (auto* pyr : {&I0s, &I1s, &I1s_ext, &I0xs, &I0ys, &Ux, &Uy}) pyr->clear();
  for (cv::Mat* m : {&U, &Sx, &Sy, &I0xx_buf, &I0yy_buf, &I0xy_buf, &I0xx_buf_aux,
                     &I0yy_buf_aux, &I0xy_buf_aux})
    m->release();
  // The level range is the one left by the last call, and the list may be shorter or have empty
  // slots, so both are checked.
  for (int i = std::max(finest_scale, 0); i <= coarsest_scale; ++i)
    if (i < (int)variational_refinement_processors.size() && variational_refinement_processors[i])
      variational_refinement_processors[i]->collectGarbage();
  variational_refinement_processors.clear();
}

}  // namespace flow
}  // namespace lumo
