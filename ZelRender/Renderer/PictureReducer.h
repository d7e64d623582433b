// Shrinks a decoded planar YUV picture far larger than the flat view to the view's own size on
// the CPU, before it is converted. Each reduced Y, U and V value is the weighted sum of the
// source samples that the full-size path reads for that view pixel: the conversion's bilinear
// chroma read, then the flat view's box filter (cells of at most 2 x 2 texels, one bilinear
// read at each cell centre, weighted by the cell's area). The conversion is affine before its
// clamp, so converting the reduced planes shows the same picture where no colour under a view
// pixel clamps. Where one might (the tap samples' ranges reach outside the RGB cube), that view
// pixel is worked out as the full-size path does, colour by colour, and stored as the YUV that
// converts to it. The reduced planes are 16-bit so the fractions of the sums survive.
// Axis and plane functions and CpuReducer: any thread. PictureReducer: render thread, context
// current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <memory>
#include <mutex>
#include <vector>

struct AVFrame;

namespace Oryol {
class Gfx;
}

namespace zelrender {

class MediaTexture;
class TextureFrame;

// The source taps of every output index along one axis; each output's weights sum to 1.
struct ReduceAxis {
  int outputs = 0;
  std::vector<int> first;       // first source index of output k
  std::vector<int> count;       // consecutive taps from `first`
  std::vector<size_t> offset;   // of output k's weights in `weights`
  std::vector<float> weights;
};

namespace reduce {

// The taps the flat view's box filter takes of an axis of n converted texels for v view pixels
// with a box of `box` texels. flip: the texture's axis runs opposite to the view's, and output
// k holds view pixel v - 1 - k, as the texture is then read.
ReduceAxis LumaAxis(int n, int v, float box, bool flip);
// `luma` moved onto a chroma axis of nc texels through the conversion's bilinear read of it.
ReduceAxis ChromaAxis(const ReduceAxis& luma, int n, int nc);
// dst (x.outputs x y.outputs, packed rows) = the rounded sums times `scale`, clamped to 16 bits;
// with low and high, also the lowest and highest tap sample of each output times `scale`.
// `bytes` is 1 or 2 per source sample. Rows are split over the worker threads.
void ReducePlane(const uint8_t* src, ptrdiff_t stride, int bytes, const ReduceAxis& x,
                 const ReduceAxis& y, float scale, uint16_t* dst, uint16_t* low = nullptr,
                 uint16_t* high = nullptr);

}  // namespace reduce

// The chroma read the conversion makes of a luma index along one axis.
struct ChromaRead {
  int a = 0, b = 0;
  float f = 0.0f;
};

// Everything a reduction depends on apart from the samples themselves: one recipe applied to
// one frame always gives the same planes.
struct ReduceRecipe {
  // Of the decoded frame: its size, pixel format, range and colour space.
  int width = 0, height = 0, format = -1, range = 0, space = 0;
  int vw = 0, vh = 0;
  float box = 0.0f;
  bool flip = false;
  // The full-size texture's conversion, and the one the reduced planes are drawn with.
  glm::mat4 today{1.0f}, stored{1.0f};
  float todayBias = 0.0f, storedBias = 0.0f;

  // The frame's part and the view's; the conversions are left to the caller.
  static ReduceRecipe Of(const AVFrame& frame, int vw, int vh, float box, bool flip);

  bool operator==(const ReduceRecipe& o) const;
  bool operator!=(const ReduceRecipe& o) const { return !(*this == o); }
  // Whether `frame` is of the kind the recipe was made for.
  bool Fits(const AVFrame& frame) const;
};

// The reduced picture on the CPU: three 16-bit planes of vw x vh, packed rows.
struct ReducedPlanes {
  ReduceRecipe recipe;
  std::vector<uint16_t> planes[3];
};

// The CPU half of the reducer, from a decoded frame to its reduced planes. Any thread: one
// computation runs at a time, each over the worker threads.
class CpuReducer {
 public:
  // False for a frame the recipe does not take (not 8- or 10-bit planar 4:2:0, 4:2:2 or
  // 4:4:4 of the recipe's size, or planes that do not cover it).
  bool Compute(const AVFrame& frame, const ReduceRecipe& recipe, ReducedPlanes* out);
  void Release();

 private:
  struct AxisKey {
    int n = 0, v = 0, nc = 0;
    float box = 0.0f;
    bool flip = false;
    bool operator==(const AxisKey& o) const {
      return n == o.n && v == o.v && nc == o.nc && box == o.box && flip == o.flip;
    }
  };
  struct AxisPair {
    AxisKey key;
    ReduceAxis luma, chroma;
  };
  const AxisPair& Axes(AxisPair& cache, const AxisKey& key);

  struct ChromaReads {
    int n = 0, nc = 0;
    std::vector<ChromaRead> reads;
  };
  const std::vector<ChromaRead>& Reads(ChromaReads& cache, int n, int nc);

  std::mutex mutex_;
  AxisPair xAxes_, yAxes_;
  ChromaReads xReads_, yReads_;
  // Reads of a plane already at luma size: each texel itself.
  std::vector<ChromaRead> sameX_, sameY_;
  std::vector<uint16_t> low_[3], high_[3];
  // 8-bit chroma as the conversion reads it at every luma texel, and the rows read across.
  std::vector<uint8_t> chroma_[2], across_;
};

class ReduceAhead;

class PictureReducer {
 public:
  // With `ahead`, frames it has reduced ahead of time are only uploaded, and each reduction
  // tells it the recipe for the frames that follow.
  explicit PictureReducer(std::shared_ptr<CpuReducer> cpu = nullptr,
                          std::shared_ptr<ReduceAhead> ahead = nullptr);
  ~PictureReducer();
  PictureReducer(const PictureReducer&) = delete;
  PictureReducer& operator=(const PictureReducer&) = delete;

  // The view-sized (vw x vh) texture of `frame`, shown by `texture` today with box `box` and
  // `flip` (the texture read upside down); null for a frame it does not take (not 8- or 10-bit
  // planar 4:2:0, 4:2:2 or 4:4:4 of the texture's size).
  std::shared_ptr<MediaTexture> Reduce(Oryol::Gfx* gfx, const MediaTexture& texture,
                                       const AVFrame& frame, int vw, int vh, float box, bool flip);
  void Release();

 private:
  std::shared_ptr<CpuReducer> cpu_;
  std::shared_ptr<ReduceAhead> ahead_;
  ReducedPlanes planes_;
  // Two sets of textures in turn: an upload into the set the last frame was drawn from would
  // wait for that draw to finish.
  struct Slot {
    std::shared_ptr<TextureFrame> frame;
    std::shared_ptr<MediaTexture> texture;
  };
  Slot slots_[2];
  int next_ = 0;
};

namespace reduce {

// An 8-bit chroma plane read at every luma texel of a w x h picture (rx: w reads, ry: h reads)
// the way the conversion's texture filter reads 8-bit textures: weights of 1/256, the read
// across a row rounded to a level, then the read down between two such rows rounded again.
// Half a level of rounding per texel, all the same way over a smooth area, moves a box's
// average chroma by up to a level, and blue by twice that. `across` holds the rows read across
// (rows of the chroma plane x w); dst is w x h, packed. Rows are split over the worker threads.
void ReadChroma8(const uint8_t* src, ptrdiff_t stride, int rows, const std::vector<ChromaRead>& rx,
                 const std::vector<ChromaRead>& ry, uint8_t* across, uint8_t* dst);

}  // namespace reduce
}  // namespace zelrender
