// Resamples a batch of multi-channel float images at the points of a sampling grid (normalised
// coordinates, -1 and +1 the two ends of the image), by nearest or bilinear reads with zero or
// edge padding, in the NCHW or NC4HW4 layout.
#pragma once

#include <cstdint>
#include <vector>

#include "learnedmodel/tensor_format.h"

namespace orvo {

enum InterpMode : int32_t { kInterpBilinear = 0, kInterpNearest = 1 };  // others: bilinear
enum PaddingMode : int32_t { kPaddingZeros = 0, kPaddingBorder = 1 };   // others: border

class GridSampler {
 public:
  GridSampler(const InterpMode& interp_mode, const PaddingMode& padding_mode,
              const bool& align_corners);

  // Shapes are four entries in the layout of `format` (NC4HW4: N, C4, H, 4 * W); the grid is
  // N, Hg, Wg, 2 with (gx, gy) pairs. The caller owns every buffer and vouches for the shapes.
  // Answers 0; -1 only when the scratch memory cannot be had.
  int32_t Execute(const float* input, const float* grid, const std::vector<int32_t>& input_shape,
                  const std::vector<int32_t>& grid_shape,
                  const std::vector<int32_t>& output_shape, float* output,
                  TensorFormat format) const;

  int32_t ImplWithNCHWFormat(const float* input, const float* grid,
                             const std::vector<int32_t>& input_shape,
                             const std::vector<int32_t>& grid_shape,
                             const std::vector<int32_t>& output_shape, float* output) const;
  int32_t ImplWithNC4HW4Format(const float* input, const float* grid,
                               const std::vector<int32_t>& input_shape,
                               const std::vector<int32_t>& grid_shape,
                               const std::vector<int32_t>& output_shape, float* output) const;

  InterpMode interp_mode;
  PaddingMode padding_mode;
  float size_offset;   // 1 with aligned corners
  float pixel_offset;  // 0 with aligned corners
};

}  // namespace orvo
