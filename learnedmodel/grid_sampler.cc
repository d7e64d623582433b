/*
 * Resamples the images of a batch one after another. For each image MapGrid turns the normalised
 * grid pairs into bounded pixel coordinates once, then tasks on a thread pool turn each point into
 * Taps and add up the weighted source values. Sampling holds the mode and padding decisions, so
 * both layouts share them and differ only in indexing and in how the work is split. Tasks read the
 * scratch and write separate parts of the output; RunBatch waits for them before the scratch is
 * refilled for the next image.
 */
#include "learnedmodel/grid_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <future>
#include <new>
#include <thread>

#include "learnedmodel/thread_pool.h"

namespace orvo {
namespace {

// A missing, zero or negative entry counts as 0, so the loops built on it do nothing, where a
// negative value cast to size_t would become a huge count.
size_t Dim(const std::vector<int32_t>& shape, size_t i) {
  return i < shape.size() && shape[i] > 0 ? static_cast<size_t>(shape[i]) : 0;
}

// What one output position reads: up to four corners (pixel offsets, -1 for a zero read) and
// their weights. Nearest uses the first corner only.
struct Taps {
  ptrdiff_t at[4];
  // Bilinear weights add up to 1 apart from rounding. A corner outside the image drops its share
  // under zero padding, so values fade towards 0 at the edge.
  float w[4];
};

struct Sampling {
  bool nearest;
  bool zeros;
  // Counted in pixels, not floats: the packed layout passes a quarter of its row length.
  ptrdiff_t width, height;

  // Border padding needs width and height of at least 1, since std::clamp is undefined when the
  // upper bound is below the lower. The tasks therefore return on an empty plane before they call
  // At.
  ptrdiff_t Offset(ptrdiff_t x, ptrdiff_t y) const {
    if (zeros) {
      if (x < 0 || x >= width || y < 0 || y >= height) return -1;
    } else {
      x = std::clamp<ptrdiff_t>(x, 0, width - 1);
      y = std::clamp<ptrdiff_t>(y, 0, height - 1);
    }
    return y * width + x;
  }

  // Coordinates are bounded (see Bounded), so the integer conversions below are floor and
  // ceil without the library calls.
  static ptrdiff_t Floor(float v) {
    // The cast cuts towards zero, which is too high for negative fractions: -1.5 gives -1, which
    // is greater than v, so the answer is -2.
    const ptrdiff_t i = static_cast<ptrdiff_t>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
  }

  Taps At(float x, float y) const {
    Taps t;
    if (nearest) {
      // Halves round up: 2.5 reads pixel 3, and -0.5 reads pixel 0.
      t.at[0] = Offset(Floor(x + 0.5f), Floor(y + 0.5f));
      t.w[0] = 1.0f;
      return t;
    }
    const ptrdiff_t x0 = Floor(x), y0 = Floor(y);
    // On a whole coordinate x1 equals x0, so the last column or row never reaches for a neighbour
    // beyond the image. wx is then 0 and the x1 tap carries the full weight. For x = 2.25 the
    // corners are 2 and 3 and wx is 0.75, so pixel 2 weighs 0.75 and pixel 3 weighs 0.25.
    const ptrdiff_t x1 = static_cast<float>(x0) < x ? x0 + 1 : x0;
    const ptrdiff_t y1 = static_cast<float>(y0) < y ? y0 + 1 : y0;
    const float wx = static_cast<float>(x1) - x, wy = static_cast<float>(y1) - y;
    t.at[0] = Offset(x0, y0);
    t.at[1] = Offset(x1, y0);
    t.at[2] = Offset(x0, y1);
    t.at[3] = Offset(x1, y1);
    t.w[0] = wy * wx;
    t.w[1] = wy * (1.0f - wx);
    t.w[2] = (1.0f - wy) * wx;
    t.w[3] = (1.0f - wy) * (1.0f - wx);
    return t;
  }
};

// Grid coordinates far outside the image would overflow the integer conversion; any point
// this far out reads as padding all the same.
float Bounded(float p, size_t n) {
  // For n = 8 the range is -12 to 12. Both neighbours of either end still lie outside the image,
  // so clamping a farther point does not change what it reads.
  const float limit = static_cast<float>(n) + 4.0f;
  if (!(p > -limit)) return -limit;  // also NaN
  return std::min(p, limit);
}

// Fills `scratch` with batch n's grid mapped to pixel coordinates (x, y).
void MapGrid(const float* grid, size_t points, size_t width, size_t height, float size_offset,
             float pixel_offset, float* scratch) {
  for (size_t i = 0; i < points; ++i) {
    const float gx = grid[2 * i], gy = grid[2 * i + 1];
    // With width 4, aligned corners map -1 and +1 to 0 and 3, the centres of the end pixels.
    // Otherwise they map to -0.5 and 3.5, the outer edges of those pixels.
    scratch[2 * i] =
        Bounded(((gx + 1) * (static_cast<float>(width) - size_offset) - pixel_offset) * 0.5f, width);
    scratch[2 * i + 1] = Bounded(
        ((gy + 1) * (static_cast<float>(height) - size_offset) - pixel_offset) * 0.5f, height);
  }
}

// Runs the tasks of one batch on a pool of `workers` threads, waiting in enqueue order. Should
// the system refuse a thread, the tasks it could not queue run here, so the output is whole.
template <typename Task>
void RunBatch(size_t workers, size_t task_count, const Task& task) {
  ThreadPool pool(workers, "grid_sampler");
  std::vector<std::future<void>> futures;
  // With the space reserved, push_back does not allocate, so the future of a task already queued
  // is not lost to a failed allocation.
  futures.reserve(task_count);
  // Advances only after a task's future is stored, so after a refused thread it is the index of
  // the first task left to run here.
  size_t queued = 0;
  try {
    for (; queued < task_count; ++queued) futures.push_back(pool.enqueue(task, queued));
  } catch (const std::system_error&) {
  }
  for (size_t t = queued; t < task_count; ++t) task(t);
  // The tasks refer to the caller's local variables, so this wait has to finish before the caller
  // moves on.
  for (std::future<void>& f : futures) f.get();
}

// hardware_concurrency() may answer 0 when the count is unknown; a pool needs at least one worker.
size_t HardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

GridSampler::GridSampler(const InterpMode& interp_mode, const PaddingMode& padding_mode,
                         const bool& align_corners)
    : interp_mode(interp_mode),
      padding_mode(padding_mode),
      size_offset(align_corners ? 1.0f : 0.0f),
      pixel_offset(align_corners ? 0.0f : 1.0f) {}

int32_t GridSampler::Execute(const float* input, const float* grid,
                             const std::vector<int32_t>& input_shape,
                             const std::vector<int32_t>& grid_shape,
                             const std::vector<int32_t>& output_shape, float* output,
                             TensorFormat format) const {
  if (format == NC4HW4)
    return ImplWithNC4HW4Format(input, grid, input_shape, grid_shape, output_shape, output);
  return ImplWithNCHWFormat(input, grid, input_shape, grid_shape, output_shape, output);
}

int32_t GridSampler::ImplWithNCHWFormat(const float* input, const float* grid,
                                        const std::vector<int32_t>& input_shape,
                                        const std::vector<int32_t>& grid_shape,
                                        const std::vector<int32_t>& output_shape,
                                        float* output) const try {
  const size_t batches = Dim(input_shape, 0), channels = Dim(input_shape, 1),
               height = Dim(input_shape, 2), width = Dim(input_shape, 3);
  const size_t grid_h = Dim(grid_shape, 1), grid_w = Dim(grid_shape, 2);
  // The number of points per channel comes from the grid; the height and width in output_shape are
  // not read. Output channel c reads input channel c, so output_shape must not ask for more
  // channels than the input has.
  const size_t out_channels = Dim(output_shape, 1), points = grid_h * grid_w;
  std::vector<float> scratch(points * 2);
  const Sampling s{interp_mode == kInterpNearest, padding_mode == kPaddingZeros,
                   static_cast<ptrdiff_t>(width), static_cast<ptrdiff_t>(height)};
  const size_t in_plane = height * width;
  for (size_t n = 0; n < batches; ++n) {
    MapGrid(grid, points, width, height, size_offset, pixel_offset, scratch.data());
    const float* xy = scratch.data();
    const float* in = input;
    float* out = output;
    // One task fills one output channel, so no two tasks write the same float.
    const auto task = [&](size_t c) {
      if (points == 0 || in_plane == 0) return;
      const float* plane = in + c * in_plane;
      float* dst = out + c * points;
      for (size_t i = 0; i < points; ++i) {
        const Taps t = s.At(xy[2 * i], xy[2 * i + 1]);
        float v = 0;
        for (int k = 0; k < (s.nearest ? 1 : 4); ++k)
          if (t.at[k] >= 0) v += t.w[k] * plane[t.at[k]];
        dst[i] = v;
      }
    };
    // Without output channels the worker count would be 0, so no pool is started.
    if (out_channels > 0)
      RunBatch(std::min(out_channels, HardwareThreads()), out_channels, task);
    grid += points * 2;
    input += channels * in_plane;
    output += out_channels * points;
  }
  return 0;
} catch (const std::bad_alloc&) {
  // Catches a failed allocation anywhere in the body, so images before the failure may already
  // have been written.
  return -1;
}

int32_t GridSampler::ImplWithNC4HW4Format(const float* input, const float* grid,
                                          const std::vector<int32_t>& input_shape,
                                          const std::vector<int32_t>& grid_shape,
                                          const std::vector<int32_t>& output_shape,
                                          float* output) const try {
  const size_t batches = Dim(input_shape, 0), blocks = Dim(input_shape, 1),
               height = Dim(input_shape, 2), width = Dim(input_shape, 3) / 4;
  const size_t grid_h = Dim(grid_shape, 1), grid_w = Dim(grid_shape, 2);
  const size_t out_blocks = Dim(output_shape, 1), points = grid_h * grid_w;
  std::vector<float> scratch(points * 2);
  const Sampling s{interp_mode == kInterpNearest, padding_mode == kPaddingZeros,
                   static_cast<ptrdiff_t>(width), static_cast<ptrdiff_t>(height)};
  const size_t in_plane = height * width * 4;
  // Output rows of all blocks are numbered in one sequence and dealt out in turn: task 1 takes
  // rows 1, 5, 9 and so on. With grid_h = 5, row 7 is row 2 of block 1.
  constexpr size_t kTasks = 4;
  for (size_t n = 0; n < batches; ++n) {
    MapGrid(grid, points, width, height, size_offset, pixel_offset, scratch.data());
    const float* xy = scratch.data();
    const float* in = input;
    float* out = output;
    const auto task = [&](size_t first) {
      // grid_h needs no test here: when it is 0 the loop bound is 0 and the division by it is not
      // reached.
      if (grid_w == 0 || in_plane == 0) return;
      for (size_t r = first; r < out_blocks * grid_h; r += kTasks) {
        const size_t block = r / grid_h, row = r % grid_h;
        const float* plane = in + block * in_plane;
        const float* rxy = xy + row * grid_w * 2;
        float* dst = out + (block * grid_h + row) * grid_w * 4;
        for (size_t i = 0; i < grid_w; ++i, dst += 4) {
          // One set of taps serves the four channels of the pixel vector. Spare lanes go through
          // the same sums, so lanes that are 0 in the input stay 0.
          const Taps t = s.At(rxy[2 * i], rxy[2 * i + 1]);
          float v[4] = {0, 0, 0, 0};
          for (int k = 0; k < (s.nearest ? 1 : 4); ++k) {
            if (t.at[k] < 0) continue;
            const float* p = plane + t.at[k] * 4;
            for (int lane = 0; lane < 4; ++lane) v[lane] += t.w[k] * p[lane];
          }
          for (int lane = 0; lane < 4; ++lane) dst[lane] = v[lane];
        }
      }
    };
    RunBatch(kTasks, kTasks, task);
    grid += points * 2;
    input += blocks * in_plane;
    output += out_blocks * points * 4;
  }
  return 0;
} catch (const std::bad_alloc&) {
  return -1;
}

}  // namespace orvo
