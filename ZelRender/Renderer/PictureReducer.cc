/*
 * Shrinks planar YUV pictures to the view's size on the CPU and uploads the result as three 16-bit
 * textures. Reduce uses planes computed ahead when it is given some for its recipe, and otherwise
 * has CpuReducer::Compute make them. Compute turns the recipe into filter weights per axis,
 * averages the planes and notes the lowest and highest sample under each view pixel. Pixels whose
 * ranges show that the RGB clamp could matter are worked out again from their texels in
 * FullSizeRow. One mutex guards Compute's scratch buffers and axis caches; the two texture slots
 * are used without it.
 */
#include "Renderer/PictureReducer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec3.hpp>

#include "MediaTexture/MediaTexture.h"
#include "Renderer/PictureReducerRows.h"
#include "Renderer/ReduceAhead.h"
#include "TextureLoader/TextureFrame.h"
#include "TextureLoader/TextureLoader.h"
#include "kerfabase/cpu_features.h"
#include "kerfabase/parallel_rows.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace zelrender {

namespace reduce {

#if defined(__x86_64__)
bool HasAvx2() {
  // Looked up once and kept, because the row loops ask again for single rows.
  static const bool avx2 = kerfa::CpuHas(kerfa::CpuFeature::kAvx2);
  return avx2;
}
#endif

namespace {

// Weights of one output gathered densely over the index range they touch.
class TapSet {
 public:
  void Add(int index, float w) {
    // A zero weight would only widen the range and cost a tap. It is common: a read exactly on a
    // texel centre gives its right neighbour weight 0.
    if (w == 0.0f) return;
    if (w_.empty()) {
      lo_ = index;
      w_.push_back(w);
      return;
    }
    if (index < lo_) {
      // Indices may also arrive in falling order, as they do for a flipped axis. Zeros fill the
      // front, so that w_[0] still belongs to lo_ and the range has no holes.
      w_.insert(w_.begin(), size_t(lo_ - index), 0.0f);
      lo_ = index;
    }
    if (index >= lo_ + int(w_.size())) w_.resize(size_t(index - lo_ + 1), 0.0f);
    w_[size_t(index - lo_)] += w;
  }
  // Writes the gathered taps as the next output of the axis, so outputs must be appended in order.
  // The weights of all outputs lie in one array, and offset tells where this output's run starts.
  void AppendTo(ReduceAxis& axis, float norm) const {
    axis.first.push_back(lo_);
    axis.count.push_back(int(w_.size()));
    axis.offset.push_back(axis.weights.size());
    for (float w : w_) axis.weights.push_back(w * norm);
  }
  void Clear() { w_.clear(); }

 private:
  int lo_ = 0;
  std::vector<float> w_;
};

// A bilinear read at texel coordinate t (texel centres at i + 0.5), clamped to the edge.
void AddBilinear(TapSet& taps, float t, int n, float w) {
  // At t = 3.25, p is 2.75, so texel 2 gets a quarter of w and texel 3 three quarters. At t = 0.25
  // both neighbours clamp to texel 0, whose two shares add up to the whole of w.
  const float p = t - 0.5f;
  const float i0 = std::floor(p);
  const float f = p - i0;
  const int a = std::clamp(int(i0), 0, n - 1);
  const int b = std::clamp(int(i0) + 1, 0, n - 1);
  taps.Add(a, (1.0f - f) * w);
  taps.Add(b, f * w);
}

}  // namespace

ReduceAxis LumaAxis(int n, int v, float box, bool flip) {
  ReduceAxis axis;
  axis.outputs = v;
  TapSet taps;
  const float fn = float(n);
  for (int k = 0; k < v; k++) {
    taps.Clear();
    // Output k covers the same stretch of the source with or without flip, since mirroring the
    // index and then the position cancel out. What changes is the end from which the box is cut
    // into pieces, and with it the weights when the box starts between texels.
    const int o = flip ? v - 1 - k : k;
    // The view's texture coordinate of pixel o and its position in texels, as the shader has them.
    const float c = (float(o) + 0.5f) / float(v);
    const float centre = c * fn;
    auto at = [&](float p) { return flip ? fn - p : p; };
    float total = 1.0f;
    // A box of up to two texels is a single bilinear read at the centre. Its two weights already
    // sum to 1, so total stays 1.
    if (box <= 2.0f) {
      AddBilinear(taps, flip ? (1.0f - c) * fn : centre, n, 1.0f);
    } else {
      const float start = centre - box / 2.0f;
      const float end = centre + box / 2.0f;
      total = 0.0f;
      // The box is cut at every second texel boundary counted from floor(start), with the first
      // and last piece trimmed to the box. One bilinear read in the middle of a piece stands for
      // its two texels and is weighted by the piece's length.
      for (int x = int(std::floor(start)); float(x) < std::ceil(end); x += 2) {
        const float xs = std::max(float(x), start);
        const float xe = std::min(float(x + 2), end);
        const float w = xe - xs;
        AddBilinear(taps, at((xs + xe) / 2.0f), n, w);
        total += w;
        if (xe >= end) break;
      }
    }
    taps.AppendTo(axis, total > 0.0f ? 1.0f / total : 1.0f);
  }
  return axis;
}

// Chains two filters into one: the luma taps of an output, and the bilinear chroma read belonging
// to each of those luma texels. With n = 8 and nc = 4, luma texel 2 lies at chroma coordinate
// 1.25, so a quarter of its weight goes to chroma texel 0 and three quarters to texel 1.
ReduceAxis ChromaAxis(const ReduceAxis& luma, int n, int nc) {
  ReduceAxis axis;
  axis.outputs = luma.outputs;
  TapSet taps;
  for (int k = 0; k < luma.outputs; k++) {
    taps.Clear();
    for (int t = 0; t < luma.count[size_t(k)]; t++) {
      const int i = luma.first[size_t(k)] + t;
      // The conversion draws luma texel i at texture coordinate (i + 0.5) / n.
      const float c = (float(i) + 0.5f) / float(n);
      AddBilinear(taps, c * float(nc), nc, luma.weights[luma.offset[size_t(k)] + size_t(t)]);
    }
    // No normalising is needed: the luma weights already sum to 1, and a bilinear read splits a
    // weight without changing the sum.
    taps.AppendTo(axis, 1.0f);
  }
  return axis;
}

namespace {

// Row k's weighted sum of every column in [lo, hi), and with ranges their lowest and highest
// sample among the taps.
template <typename T, bool kRanges>
void VerticalSum(const uint8_t* src, ptrdiff_t stride, const ReduceAxis& y, int k, int lo,
                 int hi, float* acc, float* mn, float* mx) {
  std::fill(acc + lo, acc + hi, 0.0f);
  if (kRanges) {
    // The starting extremes are the ends of the 16-bit range, so the first sample replaces them
    // for either sample type.
    std::fill(mn + lo, mn + hi, 65535.0f);
    std::fill(mx + lo, mx + hi, 0.0f);
  }
  const float* w = y.weights.data() + y.offset[size_t(k)];
  for (int t = 0; t < y.count[size_t(k)]; t++) {
    const T* row = reinterpret_cast<const T*>(src + ptrdiff_t(y.first[size_t(k)] + t) * stride);
    const float wt = w[t];
    for (int i = lo; i < hi; i++) acc[i] += wt * float(row[i]);
    if (kRanges) {
      for (int i = lo; i < hi; i++) {
        // A tap counts here whatever its weight. The range may therefore be wider than the average
        // needs, which can flag a pixel too many but does not miss one.
        mn[i] = std::min(mn[i], float(row[i]));
        mx[i] = std::max(mx[i], float(row[i]));
      }
    }
  }
}

// Filters in two passes, first down the columns into one row of float sums, then across that row
// into the outputs. Each band of rows has its own scratch vectors and writes its own rows of dst,
// low and high, so the bands share nothing writable.
template <typename T, bool kRanges>
void ReduceRows(const uint8_t* src, ptrdiff_t stride, const ReduceAxis& x, const ReduceAxis& y,
                float scale, uint16_t* dst, uint16_t* low, uint16_t* high, int lo, int hi) {
#if defined(__x86_64__)
  const bool avx2 = HasAvx2();
  // The padded taps depend on the x axis alone, so they are made once here and then read by all
  // bands.
  const PaddedTaps padded = avx2 ? PadTaps(x) : PaddedTaps();
#endif
  kerfa::ParallelRows(0, y.outputs, 8, [&](int begin, int end) {
    // The scratch row is hi long, not hi - lo, so that the taps can index it by their source
    // column. Entries below lo are not used.
    std::vector<float> acc(static_cast<size_t>(hi)), mn, mx;
    if (kRanges) {
      mn.resize(acc.size());
      mx.resize(acc.size());
    }
    std::vector<const T*> rows;
    for (int k = begin; k < end; k++) {
#if defined(__x86_64__)
      if (avx2) {
        // Each column's taps summed in registers, instead of a pass over the row per tap.
        rows.resize(size_t(y.count[size_t(k)]));
        const uint8_t* first = src + ptrdiff_t(y.first[size_t(k)]) * stride;
        for (size_t t = 0; t < rows.size(); t++) {
          rows[t] = reinterpret_cast<const T*>(first + ptrdiff_t(t) * stride);
        }
        ColumnSumsAvx2(rows.data(), y.weights.data() + y.offset[size_t(k)], int(rows.size()), lo,
                       hi, acc.data(), kRanges ? mn.data() : nullptr,
                       kRanges ? mx.data() : nullptr);
      } else
#endif
      {
        VerticalSum<T, kRanges>(src, stride, y, k, lo, hi, acc.data(), mn.data(), mx.data());
      }
      const size_t row = size_t(k) * size_t(x.outputs);
      uint16_t* rowLow = kRanges ? low + row : nullptr;
      uint16_t* rowHigh = kRanges ? high + row : nullptr;
      const float* rowMin = kRanges ? mn.data() : nullptr;
      const float* rowMax = kRanges ? mx.data() : nullptr;
#if defined(__x86_64__)
      if (avx2) {
        HorizontalPassAvx2(x, padded, acc.data(), rowMin, rowMax, scale, dst + row, rowLow,
                           rowHigh);
        continue;
      }
#endif
      HorizontalPass(x, acc.data(), rowMin, rowMax, scale, dst + row, rowLow, rowHigh);
    }
  });
}

}  // namespace

// Gives all outputs the tap count of the longest one, stored tap by tap: tap t of output o sits at
// t * n + o, so neighbouring outputs are adjacent in memory and can be loaded together.
PaddedTaps PadTaps(const ReduceAxis& x) {
  PaddedTaps padded;
  padded.outputs = x.outputs;
  for (int o = 0; o < x.outputs; o++) padded.taps = std::max(padded.taps, x.count[size_t(o)]);
  const size_t n = size_t(x.outputs);
  padded.index.resize(size_t(padded.taps) * n);
  padded.weight.resize(padded.index.size());
  for (int o = 0; o < x.outputs; o++) {
    const int count = x.count[size_t(o)];
    for (int t = 0; t < padded.taps; t++) {
      const size_t at = size_t(t) * n + size_t(o);
      // A missing tap repeats the output's last column with weight 0. With counts 2 and 3, the
      // first output's third tap points at its second column again. That keeps the index inside
      // the row, adds nothing to the sum and brings no foreign sample into a range.
      padded.index[at] = x.first[size_t(o)] + std::min(t, count - 1);
      padded.weight[at] = t < count ? x.weights[x.offset[size_t(o)] + size_t(t)] : 0.0f;
    }
  }
  return padded;
}

// Samples are 16-bit when bytes is 2 and 8-bit otherwise. The ranges are written when both low and
// high are given; with either one null, neither is touched.
void ReducePlane(const uint8_t* src, ptrdiff_t stride, int bytes, const ReduceAxis& x,
                 const ReduceAxis& y, float scale, uint16_t* dst, uint16_t* low,
                 uint16_t* high) {
  // Must come before the next line, which reads the first output of the axis.
  if (x.outputs <= 0 || y.outputs <= 0) return;
  int lo = x.first[0], hi = lo;
  for (int k = 0; k < x.outputs; k++) {
    // The union of the columns that the outputs touch, hi being one past the last. The vertical
    // pass sums these columns and skips the rest of the row.
    lo = std::min(lo, x.first[size_t(k)]);
    hi = std::max(hi, x.first[size_t(k)] + x.count[size_t(k)]);
  }
  const bool ranges = low != nullptr && high != nullptr;
  if (bytes == 2) {
    if (ranges) {
      ReduceRows<uint16_t, true>(src, stride, x, y, scale, dst, low, high, lo, hi);
    } else {
      ReduceRows<uint16_t, false>(src, stride, x, y, scale, dst, low, high, lo, hi);
    }
  } else if (ranges) {
    ReduceRows<uint8_t, true>(src, stride, x, y, scale, dst, low, high, lo, hi);
  } else {
    ReduceRows<uint8_t, false>(src, stride, x, y, scale, dst, low, high, lo, hi);
  }
}

}  // namespace reduce

namespace {

// Chroma subsampling shifts of the planar layouts the loaders upload, 0 for another frame.
bool PlanarLayout(int format, int* shiftX, int* shiftY, int* bytes) {
  switch (format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P:
      *shiftX = 1; *shiftY = 1; *bytes = 1; return true;
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
      *shiftX = 1; *shiftY = 0; *bytes = 1; return true;
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P:
      *shiftX = 0; *shiftY = 0; *bytes = 1; return true;
    case AV_PIX_FMT_YUV420P10LE:
      *shiftX = 1; *shiftY = 1; *bytes = 2; return true;
    case AV_PIX_FMT_YUV422P10LE:
      *shiftX = 1; *shiftY = 0; *bytes = 2; return true;
    case AV_PIX_FMT_YUV444P10LE:
      *shiftX = 0; *shiftY = 0; *bytes = 2; return true;
    default:
      // The out parameters are left as they were, so callers have to test the result before using
      // them.
      return false;
  }
}

}  // namespace

// Beyond the RGB cube by this much, a clamp moves a view pixel's average by less than a level.
constexpr float kClampSlack = 0.5f / 255.0f;

// The colour conversion as rows of channel coefficients, the chroma bias folded into the
// constant.
reduce::TexelMatrix ConversionRows(const glm::mat4& m, float bias) {
  reduce::TexelMatrix k;
  for (int c = 0; c < 3; c++) {
    // glm stores matrices by column, so m[i][c] is the coefficient of channel i for colour c, and
    // the indices swap here.
    k.m[c][0] = m[0][c];
    k.m[c][1] = m[1][c];
    k.m[c][2] = m[2][c];
    // m1 * (u - bias) + m2 * (v - bias) + m3 equals m1 * u + m2 * v + (m3 - (m1 + m2) * bias),
    // which spares the subtraction at each texel.
    k.m[c][3] = m[3][c] - (m[1][c] + m[2][c]) * bias;
  }
  return k;
}

// The full-size path's colour of view pixels `flagged` (ascending) of output row ky: every luma
// texel under a pixel converted with its bilinear chroma, clamped and stored as 8 bits, then
// weighted as the box filter reads them. Pixels whose texels lie close together share one
// conversion of the texel rows under them, each texel converted as it would be alone.
template <typename T>
void FullSizeRow(const AVFrame& f, const ReduceAxis& x, const ReduceAxis& y, int ky,
                 const std::vector<int>& flagged, const std::vector<ChromaRead>& rx,
                 const std::vector<ChromaRead>& ry, float norm, const reduce::TexelMatrix& k,
                 glm::vec3* out) {
  const int y0 = y.first[size_t(ky)], ny = y.count[size_t(ky)];
  const float* wy = y.weights.data() + y.offset[size_t(ky)];
  const float inv = 1.0f / norm;
  // Pixels further apart than this many texels start a new run.
  constexpr int kGap = 16;
  thread_local std::vector<float> ta, tb, levels;
  size_t q = 0;
  while (q < flagged.size()) {
    const int lo = x.first[size_t(flagged[q])];
    int hi = lo + x.count[size_t(flagged[q])];
    size_t last = q + 1;
    // Relies on flagged being ascending and on the x axis not being flipped. With hi at 40, a
    // pixel whose taps start at 56 still joins the run, while one starting at 57 opens a new run.
    while (last < flagged.size() && x.first[size_t(flagged[last])] <= hi + kGap) {
      hi = std::max(hi, x.first[size_t(flagged[last])] + x.count[size_t(flagged[last])]);
      last++;
    }
    const int span = hi - lo;
    ta.resize(size_t(span) * 2);
    tb.resize(ta.size());
    // For each source row, span red levels come first, then span green and span blue ones. The
    // pointers lr, lg and lb below depend on this layout.
    levels.resize(size_t(span) * 3 * size_t(ny));
    for (int ty = 0; ty < ny; ty++) {
      const int j = y0 + ty;
      const ChromaRead& cy = ry[size_t(j)];
      // A read that lands on one chroma row (every read of a plane at luma size) blends the
      // row with itself: the second row read across is the first.
      const int sides = cy.a == cy.b ? 1 : 2;
      for (int side = 0; side < sides; side++) {
        const int r = side == 0 ? cy.a : cy.b;
        const T* u = reinterpret_cast<const T*>(f.data[1] + ptrdiff_t(r) * f.linesize[1]);
        const T* v = reinterpret_cast<const T*>(f.data[2] + ptrdiff_t(r) * f.linesize[2]);
        float* across = side == 0 ? ta.data() : tb.data();
        for (int t = 0; t < span; t++) {
          // The reads are indexed by the luma column in the whole picture, the scratch by the
          // position in the run. U and V are stored in alternation, so the blend between rows can
          // treat both alike.
          const ChromaRead& c = rx[size_t(lo + t)];
          across[2 * t] = float(u[c.a]) + (float(u[c.b]) - float(u[c.a])) * c.f;
          across[2 * t + 1] = float(v[c.a]) + (float(v[c.b]) - float(v[c.a])) * c.f;
        }
      }
      const float* below = sides == 1 ? ta.data() : tb.data();
      const T* luma = reinterpret_cast<const T*>(f.data[0] + ptrdiff_t(j) * f.linesize[0]) + lo;
      float* lr = levels.data() + size_t(ty) * size_t(span) * 3;
#if defined(__x86_64__)
      if (reduce::HasAvx2()) {
        reduce::TexelLevelsAvx2(luma, ta.data(), below, cy.f, inv, k, span, lr, lr + span,
                                lr + 2 * span);
      } else
#endif
      {
        reduce::TexelLevels(luma, ta.data(), below, cy.f, inv, k, 0, span, lr, lr + span,
                            lr + 2 * span);
      }
    }
    // q moves on to the end of the run, so the outer loop advances. Results are stored by position
    // in flagged, not by pixel, and the caller maps them back.
    for (; q < last; q++) {
      const int o = flagged[q];
      // The taps count columns from the picture's left edge, so the run's start is taken off. The
      // weights are those of the plain average, which gives both paths the same footprint.
      const int x0 = x.first[size_t(o)] - lo, nx = x.count[size_t(o)];
      const float* wx = x.weights.data() + x.offset[size_t(o)];
      float sr = 0.0f, sg = 0.0f, sb = 0.0f;
      for (int ty = 0; ty < ny; ty++) {
        const float* lr = levels.data() + size_t(ty) * size_t(span) * 3 + x0;
        const float* lg = lr + span;
        const float* lb = lg + span;
        float rr = 0.0f, rg = 0.0f, rb = 0.0f;
        for (int t = 0; t < nx; t++) {
          rr += wx[t] * lr[t];
          rg += wx[t] * lg[t];
          rb += wx[t] * lb[t];
        }
        sr += wy[ty] * rr;
        sg += wy[ty] * rg;
        sb += wy[ty] * rb;
      }
      out[q] = glm::vec3(sr, sg, sb) / 255.0f;
    }
  }
}

namespace reduce {

namespace {

// Weights in 256ths: 0.75 becomes 192 and 0.25 becomes 64. A fraction close to 1 rounds to 256,
// which does not fit in 8 bits, hence the wider type.
unsigned Weight8(float f) { return unsigned(std::lround(f * 256.0f)); }

// Whether the reads are those of a plane of half the size: texel 2m between m - 1 and m at
// three quarters, texel 2m + 1 between m and m + 1 at a quarter, clamped at the edges.
bool HalfSizeReads(const std::vector<ChromaRead>& r, int nc) {
  // Odd sizes fall out here: 7 reads give nc = 3, and 6 is not 7. They take the general path in
  // ReadChroma8.
  if (r.size() != size_t(nc) * 2 || nc < 2) return false;
  for (int m = 0; m < nc; m++) {
    const ChromaRead& e = r[size_t(2 * m)];
    const ChromaRead& o = r[size_t(2 * m + 1)];
    if (e.a != std::max(m - 1, 0) || e.b != m || Weight8(e.f) != 192u || o.a != m ||
        o.b != std::min(m + 1, nc - 1) || Weight8(o.f) != 64u) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Enlarges one chroma plane to luma size in two passes: all rows across first, then each output
// row as a blend of two of those. The across buffer needs rows * rx.size() bytes and dst needs
// rx.size() * ry.size(). Values are rounded to 8 bits after the first pass as well, so swapping
// the passes could change the result.
void ReadChroma8(const uint8_t* src, ptrdiff_t stride, int rows, const std::vector<ChromaRead>& rx,
                 const std::vector<ChromaRead>& ry, uint8_t* across, uint8_t* dst) {
  const int w = int(rx.size()), h = int(ry.size());
  std::vector<unsigned> wx(rx.size());
  for (size_t i = 0; i < rx.size(); i++) wx[i] = Weight8(rx[i].f);
  const int half = w / 2;
  // The caller passes no plane width, so half the output width is tried and checked against the
  // actual reads. Chroma already at luma width fails the check.
  const bool halfSize = HalfSizeReads(rx, half);
  kerfa::ParallelRows(0, rows, 8, [&](int begin, int end) {
    for (int r = begin; r < end; r++) {
      const uint8_t* in = src + ptrdiff_t(r) * stride;
      uint8_t* out = across + size_t(r) * size_t(w);
      if (halfSize) {
#if defined(__x86_64__)
        if (HasAvx2()) {
          HalfSizeRowAvx2(in, half, out);
          continue;
        }
#endif
        HalfSizeRow(in, half, out);
        continue;
      }
      for (int i = 0; i < w; i++) {
        const ChromaRead& c = rx[size_t(i)];
        out[i] = Blend8(in[c.a], in[c.b], wx[size_t(i)]);
      }
    }
  });
  // Has to follow the pass above, since an output row may need rows of across that any of the
  // earlier bands wrote.
  kerfa::ParallelRows(0, h, 8, [&](int begin, int end) {
    for (int j = begin; j < end; j++) {
      const ChromaRead& c = ry[size_t(j)];
      const uint8_t* a = across + size_t(c.a) * size_t(w);
      const uint8_t* b = across + size_t(c.b) * size_t(w);
      const unsigned wy = Weight8(c.f);
      uint8_t* out = dst + size_t(j) * size_t(w);
#if defined(__x86_64__)
      if (HasAvx2()) {
        BlendRowsAvx2(a, b, wy, w, out);
        continue;
      }
#endif
      BlendRows(a, b, wy, w, out);
    }
  });
}

}  // namespace reduce

// Fills in the frame's and the view's part of the recipe. The matrices and biases are left to the
// caller and must be set before recipes are compared.
ReduceRecipe ReduceRecipe::Of(const AVFrame& frame, int vw, int vh, float box, bool flip) {
  ReduceRecipe r;
  r.width = frame.width;
  r.height = frame.height;
  r.format = frame.format;
  r.range = int(frame.color_range);
  r.space = int(frame.colorspace);
  r.vw = vw;
  r.vh = vh;
  r.box = box;
  r.flip = flip;
  return r;
}

// Floats and matrices are compared exactly, so even a tiny change of box or colours makes a
// different recipe.
bool ReduceRecipe::operator==(const ReduceRecipe& o) const {
  return width == o.width && height == o.height && format == o.format && range == o.range &&
         space == o.space && vw == o.vw && vh == o.vh && box == o.box && flip == o.flip &&
         today == o.today && stored == o.stored && todayBias == o.todayBias &&
         storedBias == o.storedBias;
}

// Compares just what can be read from the frame; the view size, the box and the colours are not
// checked here.
bool ReduceRecipe::Fits(const AVFrame& frame) const {
  return frame.width == width && frame.height == height && frame.format == format &&
         int(frame.color_range) == range && int(frame.colorspace) == space;
}

void CpuReducer::Release() {
  // Waits for a Compute in progress, which works in these buffers.
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < 3; i++) {
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity. The axis and read caches stay.
    std::vector<uint16_t>().swap(low_[i]);
    std::vector<uint16_t>().swap(high_[i]);
  }
  for (auto& plane : chroma_) std::vector<uint8_t>().swap(plane);
  std::vector<uint8_t>().swap(across_);
}

// Rebuilds both axes when the key changes; zero outputs mean that the cache was not filled yet.
// The reference points into the cache and holds until the next call with another key, so mutex_
// must stay held while it is in use.
const CpuReducer::AxisPair& CpuReducer::Axes(AxisPair& cache, const AxisKey& key) {
  if (!(cache.key == key) || cache.luma.outputs == 0) {
    cache.key = key;
    cache.luma = reduce::LumaAxis(key.n, key.v, key.box, key.flip);
    cache.chroma = reduce::ChromaAxis(cache.luma, key.n, key.nc);
  }
  return cache;
}

const std::vector<ChromaRead>& CpuReducer::Reads(ChromaReads& cache, int n, int nc) {
  if (cache.n != n || cache.nc != nc) {
    cache.n = n;
    cache.nc = nc;
    cache.reads.resize(size_t(n));
    for (int i = 0; i < n; i++) {
      // The conversion reads chroma at luma texel i's texture coordinate (i + 0.5) / n.
      const float p = (float(i) + 0.5f) / float(n) * float(nc) - 0.5f;
      const float i0 = std::floor(p);
      ChromaRead& r = cache.reads[size_t(i)];
      r.a = std::clamp(int(i0), 0, nc - 1);
      r.b = std::clamp(int(i0) + 1, 0, nc - 1);
      r.f = p - i0;
    }
  }
  return cache.reads;
}

// The colour conversion is affine, so averaging the samples first gives the same colour as
// averaging converted texels, as long as no texel is clamped. The planes are therefore averaged
// throughout, and afterwards the pixels where clamping could show are replaced. On false, out has
// not been touched.
bool CpuReducer::Compute(const AVFrame& frame, const ReduceRecipe& recipe, ReducedPlanes* out) {
  int sx = 0, sy = 0, bytes = 0;
  const int vw = recipe.vw, vh = recipe.vh;
  if (!recipe.Fits(frame) || !PlanarLayout(frame.format, &sx, &sy, &bytes) || vw <= 0 || vh <= 0) {
    return false;
  }
  const int w = frame.width, h = frame.height;
  // The loaders' chroma sizes: the luma size halved, rounded down.
  const int cw = w >> sx, ch = h >> sy;
  for (int i = 0; i < 3; i++) {
    const int pw = i == 0 ? w : cw, ph = i == 0 ? h : ch;
    // Also turns away frames with a negative line size, and pictures so small that their halved
    // chroma size is 0.
    if (frame.data[i] == nullptr || pw <= 0 || ph <= 0 || frame.linesize[i] < pw * bytes) {
      return false;
    }
  }
  // Held to the end, so calls on one reducer run one after another. The row workers below use the
  // scratch buffers under this lock without taking it themselves.
  std::lock_guard<std::mutex> lock(mutex_);
  const AxisPair& xs = Axes(xAxes_, AxisKey{w, vw, cw, recipe.box, false});
  const AxisPair& ys = Axes(yAxes_, AxisKey{h, vh, ch, recipe.box, recipe.flip});
  const std::vector<ChromaRead>& rx = Reads(xReads_, w, cw);
  const std::vector<ChromaRead>& ry = Reads(yReads_, h, ch);
  // 8-bit chroma is summed as the conversion reads it, rounded to levels at each luma texel:
  // the planes at luma size go through the luma taps. The 16-bit reads are not rounded.
  const bool readChroma = bytes == 1;
  // A plain copy of the struct, so that the chroma pointers can be redirected without changing the
  // caller's frame. It holds no reference of its own to the buffers and must not be unreferenced.
  AVFrame read = frame;
  if (readChroma) {
    across_.resize(size_t(ch) * size_t(w));
    for (int i = 0; i < 2; i++) {
      chroma_[i].resize(size_t(w) * size_t(h));
      reduce::ReadChroma8(frame.data[i + 1], frame.linesize[i + 1], ch, rx, ry, across_.data(),
                          chroma_[i].data());
      read.data[i + 1] = chroma_[i].data();
      read.linesize[i + 1] = w;
    }
    // Chroma now has luma size, so each texel reads itself with fraction 0. FullSizeRow then sees
    // a == b and blends a single row.
    for (auto* same : {&sameX_, &sameY_}) {
      const int n = same == &sameX_ ? w : h;
      if (int(same->size()) == n) continue;
      same->resize(size_t(n));
      for (int i = 0; i < n; i++) (*same)[size_t(i)] = ChromaRead{i, i, 0.0f};
    }
  }
  // 8-bit samples are normalised by 255 and 16-bit ones by 65535: 257 keeps their value.
  const float scale = bytes == 1 ? 257.0f : 1.0f;
  const size_t count = size_t(vw) * size_t(vh);
  for (int i = 0; i < 3; i++) {
    out->planes[i].resize(count);
    low_[i].resize(count);
    high_[i].resize(count);
    const bool luma = i == 0 || readChroma;
    reduce::ReducePlane(read.data[i], read.linesize[i], bytes, luma ? xs.luma : xs.chroma,
                        luma ? ys.luma : ys.chroma, scale, out->planes[i].data(), low_[i].data(),
                        high_[i].data());
  }
  const std::vector<ChromaRead>& readsX = readChroma ? sameX_ : rx;
  const std::vector<ChromaRead>& readsY = readChroma ? sameY_ : ry;

  const glm::mat4& today = recipe.today;
  const float todayBias = recipe.todayBias;
  const glm::mat4& stored = recipe.stored;
  const float storedBias = recipe.storedBias;
  // Repaired colours are RGB but the planes hold YUV. Undoing the stored matrix makes a later
  // conversion with it arrive at the repaired colour, which requires that matrix to be invertible.
  const glm::mat3 back = glm::inverse(glm::mat3(stored));
  const float norm = bytes == 1 ? 255.0f : 65535.0f;
  reduce::ClampTest test;
  for (int c = 0; c < 3; c++) {
    test.base[c] = today[3][c];
    for (int i = 0; i < 3; i++) test.coeff[c][i] = today[i][c];
  }
  test.bias = todayBias;
  test.slack = kClampSlack;
  const reduce::TexelMatrix texelMatrix = ConversionRows(today, todayBias);
  kerfa::ParallelRows(0, vh, 8, [&](int begin, int end) {
    std::vector<int> flagged;
    std::vector<uint8_t> flags(static_cast<size_t>(vw));
    std::vector<glm::vec3> colours;
    for (int k = begin; k < end; k++) {
      flagged.clear();
      const size_t row = size_t(k) * size_t(vw);
      const uint16_t* low[3] = {low_[0].data() + row, low_[1].data() + row, low_[2].data() + row};
      const uint16_t* high[3] = {high_[0].data() + row, high_[1].data() + row,
                                 high_[2].data() + row};
#if defined(__x86_64__)
      if (reduce::HasAvx2()) {
        reduce::ClampFlagsAvx2(test, low, high, vw, flags.data());
      } else
#endif
      {
        reduce::ClampFlags(test, low, high, vw, flags.data());
      }
      for (int o = 0; o < vw; o++) {
        if (flags[size_t(o)] != 0) flagged.push_back(o);
      }
      // The averages already in the planes stand for this row.
      if (flagged.empty()) continue;
      colours.resize(flagged.size());
      if (bytes == 2) {
        FullSizeRow<uint16_t>(read, xs.luma, ys.luma, k, flagged, readsX, readsY, norm,
                              texelMatrix, colours.data());
      } else {
        FullSizeRow<uint8_t>(read, xs.luma, ys.luma, k, flagged, readsX, readsY, norm,
                             texelMatrix, colours.data());
      }
      for (size_t q = 0; q < flagged.size(); q++) {
        const size_t at = row + size_t(flagged[q]);
        // Reverses colour = stored * (yuv - bias) + constant: the constant goes off first, then
        // the matrix is undone, and the chroma bias is added back below.
        const glm::vec3 yuv = back * (colours[q] - glm::vec3(stored[3]));
        const float values[3] = {yuv[0], yuv[1] + storedBias, yuv[2] + storedBias};
        for (int c = 0; c < 3; c++) {
          // The planes are 16-bit for both sample sizes, hence 65535 here. The clamp comes before
          // the cast because converting an out-of-range float to an integer is undefined.
          out->planes[c][at] =
              uint16_t(std::clamp(std::nearbyint(values[c] * 65535.0f), 0.0f, 65535.0f));
        }
      }
    }
  });

  out->recipe = recipe;
  return true;
}

// Without a shared reducer the object makes its own. ahead may be null, and then Reduce computes
// each picture during the call.
PictureReducer::PictureReducer(std::shared_ptr<CpuReducer> cpu, std::shared_ptr<ReduceAhead> ahead)
    : cpu_(cpu ? std::move(cpu) : std::make_shared<CpuReducer>()), ahead_(std::move(ahead)) {}

PictureReducer::~PictureReducer() = default;

// An emptied slot has no frame, so the next Reduce that uses it creates its textures anew.
void PictureReducer::Release() {
  for (Slot& slot : slots_) slot = Slot();
  for (auto& plane : planes_.planes) std::vector<uint16_t>().swap(plane);
  cpu_->Release();
}

// Needs a current GL context. A null result from the checks at the top means that the picture
// cannot be reduced here, and no slot has been used up by then.
std::shared_ptr<MediaTexture> PictureReducer::Reduce(Oryol::Gfx* gfx, const MediaTexture& texture,
                                                     const AVFrame& frame, int vw, int vh,
                                                     float box, bool flip) {
  const std::shared_ptr<TextureFrame>& source = texture.BackendFrame();
  int sx = 0, sy = 0, bytes = 0;
  if (!source || !PlanarLayout(frame.format, &sx, &sy, &bytes) || vw <= 0 || vh <= 0) {
    return nullptr;
  }
  // The frame has to match the texture in size, plane count and sample depth, because its samples
  // are combined with the texture's colour matrix and format below.
  if (frame.width != texture.GetWidth() || frame.height != texture.GetHeight() ||
      source->GetNativeTextures().size() != 3 ||
      (bytes == 2) != Is16BitColorFormat(source->GetColorFormat())) {
    return nullptr;
  }
  // The two slots take turns, so the texture returned by the previous call keeps its picture
  // during this one. The one returned before that is overwritten if its slot still fits.
  Slot& slot = slots_[next_];
  next_ ^= 1;
  const bool fresh = !slot.frame || slot.frame->GetWidth() != vw || slot.frame->GetHeight() != vh ||
                     slot.frame->GetColorFormat() != source->GetColorFormat() ||
                     slot.frame->GetColorSpace() != source->GetColorSpace() ||
                     slot.frame->IsUpsideDown() != source->IsUpsideDown();
  if (fresh) {
    slot.texture.reset();
    slot.frame.reset();
    GLuint names[3] = {0, 0, 0};
    texture_loader::GenTextures(3, GL_TEXTURE_2D, names, __FILE__, __LINE__);
    std::vector<std::unique_ptr<STex>> texs;
    for (GLuint name : names) {
      glBindTexture(GL_TEXTURE_2D, name);
      // Allocates storage without filling it; the upload below does that. 16 bits are used for
      // 8-bit sources too, so that the averages keep their fractions.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, vw, vh, 0, GL_RED, GL_UNSIGNED_SHORT, nullptr);
      // The conversion draws the planes at their own size, each pixel at a texel's centre:
      // the nearest texel is the value a linear read gives, without its four reads.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      texs.push_back(std::make_unique<STex>(name, Oryol::TextureType::Texture2D));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    slot.frame = std::make_shared<TextureFrame>(std::move(texs), vw, vh, source->GetColorFormat(),
                                                source->GetColorSpace(), source->GetContextShared(),
                                                bytes == 2, source->IsUpsideDown());
  }
  ReduceRecipe recipe = ReduceRecipe::Of(frame, vw, vh, box, flip);
  // The source texture's matrix describes the samples as they came, the slot's the conversion that
  // its planes will go through. Both must be in the recipe before Take sees it.
  recipe.today = texture.GetColorConvertMatrix();
  recipe.todayBias = texture.GetUVOffset();
  recipe.stored = slot.frame->GetColorConvertMatrix();
  recipe.storedBias = slot.frame->GetUVOffset();

  std::shared_ptr<ReducedPlanes> ahead = ahead_ ? ahead_->Take(&frame, recipe) : nullptr;
  // Published whether or not Take returned planes.
  if (ahead_) ahead_->Publish(recipe);
  const ReducedPlanes* planes = ahead.get();
  if (planes == nullptr) {
    if (!cpu_->Compute(frame, recipe, &planes_)) return nullptr;
    planes = &planes_;
  }

  GLint alignment = 4, rowLength = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  // The planes are packed without gaps. A view 5 pixels wide has rows of 10 bytes, and with the
  // default alignment of 4 GL would step 12 and skew the picture. The caller's two settings are
  // put back after the upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const auto& natives = slot.frame->GetNativeTextures();
  for (int i = 0; i < 3; i++) {
    glBindTexture(GL_TEXTURE_2D, natives[size_t(i)]->NativeId());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, vw, vh, GL_RED, GL_UNSIGNED_SHORT,
                    planes->planes[i].data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  texture_loader::LogGlError(__FILE__, __LINE__);
  // Has to wait until the uploads are done, because planes points into this object.
  // glTexSubImage2D has read client memory by the time it returns.
  if (ahead) ahead_->Recycle(std::move(ahead));
  if (fresh) slot.texture = std::make_shared<MediaTexture>(gfx, vw, vh, slot.frame);
  // Set on each call and not just for a new slot, since a reused slot may still carry the values
  // of an earlier picture.
  slot.texture->SetRotation(texture.GetRotation());
  slot.texture->SetUpsideDown(texture.IsUpsideDown());
  slot.texture->textureMatrix = texture.textureMatrix;
  return slot.texture;
}

}  // namespace zelrender
