/*
 * Copies a tensor between layouts with one loop nest per supported pair, moving src and dst on by
 * one image per batch step. Sizes come from src_shape, except when unpacking NC4HW4: the packed
 * shape does not tell how many lanes of the last block are real, so dst_shape supplies the
 * channels. The buffers must not overlap, and their lengths are not checked.
 */
#include "learnedmodel/tensor_format.h"

#include <algorithm>
#include <cstddef>

namespace orvo {

int ConvertTensorFormat(const float* src, float* dst, TensorFormat src_format,
                        TensorFormat dst_format, const std::vector<int32_t>& src_shape,
                        const std::vector<int32_t>& dst_shape) {
  if (src_shape.size() < 4 || dst_shape.size() < 4) return kErrUnsupportedTensorFormat;
  // A negative entry counts as 0, so the call copies nothing and still answers 0.
  const auto dim = [](int32_t v) { return static_cast<size_t>(std::max<int32_t>(v, 0)); };
  if (src_format == NCHW && dst_format == NHWC) {
    const size_t n = dim(src_shape[0]), c = dim(src_shape[1]),
                 hw = dim(src_shape[2]) * dim(src_shape[3]);
    for (size_t b = 0; b < n; ++b, src += c * hw, dst += c * hw)
      for (size_t ch = 0; ch < c; ++ch)
        for (size_t p = 0; p < hw; ++p) dst[p * c + ch] = src[ch * hw + p];
    return 0;
  }
  if (src_format == NHWC && dst_format == NCHW) {
    const size_t n = dim(src_shape[0]), hw = dim(src_shape[1]) * dim(src_shape[2]),
                 c = dim(src_shape[3]);
    for (size_t b = 0; b < n; ++b, src += c * hw, dst += c * hw)
      for (size_t ch = 0; ch < c; ++ch)
        for (size_t p = 0; p < hw; ++p) dst[ch * hw + p] = src[p * c + ch];
    return 0;
  }
  if (src_format == NCHW && dst_format == NC4HW4) {
    const size_t n = dim(src_shape[0]), c = dim(src_shape[1]),
                 hw = dim(src_shape[2]) * dim(src_shape[3]), c4 = (c + 3) / 4;
    for (size_t b = 0; b < n; ++b, src += c * hw, dst += c4 * hw * 4)
      for (size_t block = 0; block < c4; ++block)
        for (size_t p = 0; p < hw; ++p)
          for (size_t k = 0; k < 4; ++k) {
            // With 5 channels c4 is 2: block 1 holds channel 4 in lane 0 and zeros in lanes 1 to
            // 3.
            const size_t ch = block * 4 + k;
            dst[(block * hw + p) * 4 + k] = ch < c ? src[ch * hw + p] : 0.0f;
          }
    return 0;
  }
  if (src_format == NC4HW4 && dst_format == NCHW) {
    // Channel 5 is read from block 1, lane 1; the spare lanes are skipped.
    const size_t n = dim(src_shape[0]), c = dim(dst_shape[1]),
                 hw = dim(dst_shape[2]) * dim(dst_shape[3]), c4 = (c + 3) / 4;
    for (size_t b = 0; b < n; ++b, src += c4 * hw * 4, dst += c * hw)
      for (size_t ch = 0; ch < c; ++ch)
        for (size_t p = 0; p < hw; ++p) dst[ch * hw + p] = src[((ch / 4) * hw + p) * 4 + ch % 4];
    return 0;
  }
  return kErrUnsupportedTensorFormat;
}

}  // namespace orvo
