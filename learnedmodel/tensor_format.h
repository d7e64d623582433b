// Tensor layouts of the learned-model runtime and the converter between them.
#pragma once

#include <cstdint>
#include <vector>

namespace orvo {

enum TensorFormat : int32_t {
  NCHW = 0,    // N, C, H, W
  NHWC = 1,    // N, H, W, C
  NC4HW4 = 2,  // N, ceil(C / 4), H, 4 * W: four channels per pixel vector, spare lanes 0
};

// Answer of ConvertTensorFormat for a pair of layouts it does not convert.
constexpr int kErrUnsupportedTensorFormat = 203;

// Converts NCHW <-> NHWC and NCHW <-> NC4HW4, batch by batch; shapes are four entries in the
// layout of their tensor (NC4HW4 -> NCHW takes N from the source, C, H, W from the
// destination). Any other pair answers 203 and writes nothing; success answers 0.
int ConvertTensorFormat(const float* src, float* dst, TensorFormat src_format,
                        TensorFormat dst_format, const std::vector<int32_t>& src_shape,
                        const std::vector<int32_t>& dst_shape);

}  // namespace orvo
