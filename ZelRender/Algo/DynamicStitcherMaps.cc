/*
 * Splits one interleaved float buffer into the stitcher's left and right lookup maps. Each 16-byte
 * pixel holds four floats, the left x and y followed by the right x and y, and the merged form
 * also stretches each half of a shared texture back to the full 0 to 1 range. The buffer is
 * checked first, then the outputs are given storage, then the rows are copied by SSE where it is
 * available and by plain code elsewhere.
 */
#include <cstddef>
#include <cstring>

#include "Algo/DynamicStitcher.h"
#include "MediaTexture/ImageCPUData.h"
#include "logging/llog.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace zelrender {

// A refused buffer leaves both maps empty, so callers can test for that instead of a return value.
void DynamicStitcher::StitchMapFromImageCPUData(const ImageCPUData* data, bool merged,
                                                cv::Mat& leftMap, cv::Mat& rightMap) {
  // The buffer may come from the host: its size is checked against its own width and height.
  const int width = data ? data->GetWidth() : 0;
  const int height = data ? data->GetHeight() : 0;
  // The product is formed in size_t, since an int could overflow on large maps. A 1024x512 map
  // needs 8388608 bytes; a null buffer or a size below 1 gives 0 and is refused.
  const size_t needed =
      (width > 0 && height > 0) ? static_cast<size_t>(width) * static_cast<size_t>(height) * 16 : 0;
  if (needed == 0 || data->GetData() == nullptr || data->GetSize() < needed) {
    LLOG(E) << "stitch map from image cpu data: bad buffer " << width << "x" << height << ", "
            << (data ? data->GetSize() : 0) << " bytes";
    leftMap.release();
    rightMap.release();
    return;
  }
  // create() keeps owned storage of the same size and type.
  if (leftMap.rows != height || leftMap.cols != width || leftMap.type() != CV_32FC2 ||
      leftMap.u == nullptr) {
    // A Mat without its own allocation (u is null) wraps foreign memory. Dropping the header makes
    // create() allocate, so that memory is not written to.
    leftMap = cv::Mat();
  }
  if (rightMap.rows != height || rightMap.cols != width || rightMap.type() != CV_32FC2 ||
      rightMap.u == nullptr) {
    rightMap = cv::Mat();
  }
  leftMap.create(height, width, CV_32FC2);
  rightMap.create(height, width, CV_32FC2);
  const uint8_t* bytes = data->GetData();
  for (int y = 0; y < height; ++y) {
    cv::Vec2f* l = leftMap.ptr<cv::Vec2f>(y);
    cv::Vec2f* r = rightMap.ptr<cv::Vec2f>(y);
    const uint8_t* row = bytes + static_cast<size_t>(y) * static_cast<size_t>(width) * 16;
    int x = 0;
#if defined(__SSE2__)
    // One pixel a step: the low half goes to the left map, the high half to the right.
    const __m128 shift = _mm_setr_ps(0.0f, 0.0f, merged ? 0.5f : 0.0f, 0.0f);
    // Only the right x is shifted, and both x values are doubled: a left x of 0.25 becomes 0.5,
    // and a right x of 0.75 becomes (0.75 - 0.5) * 2 = 0.5.
    const __m128 scale = merged ? _mm_setr_ps(2.0f, 1.0f, 2.0f, 1.0f) : _mm_set1_ps(1.0f);
    for (; x < width; ++x) {
      const float* pixel = reinterpret_cast<const float*>(row + static_cast<size_t>(x) * 16);
      const __m128 p = _mm_loadu_ps(pixel);
      const __m128 q = _mm_mul_ps(_mm_sub_ps(p, shift), scale);
      _mm_storel_pi(reinterpret_cast<__m64*>(&l[x][0]), q);
      _mm_storeh_pi(reinterpret_cast<__m64*>(&r[x][0]), q);
    }
#endif
    // Continues from x, so it does nothing after the SSE loop and handles the whole row without
    // SSE. memcpy avoids reading floats through a possibly misaligned pointer.
    for (; x < width; ++x) {
      float p[4];
      std::memcpy(p, row + static_cast<size_t>(x) * 16, sizeof(p));
      if (merged) {
        l[x] = cv::Vec2f(2.0f * p[0], p[1]);
        r[x] = cv::Vec2f(2.0f * (p[2] - 0.5f), p[3]);
      } else {
        l[x] = cv::Vec2f(p[0], p[1]);
        r[x] = cv::Vec2f(p[2], p[3]);
      }
    }
  }
}

}  // namespace zelrender
