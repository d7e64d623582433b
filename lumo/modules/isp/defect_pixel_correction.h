// Repairs hot and dead single pixels of a 16-bit Bayer frame in place, comparing each pixel
// with its eight same-colour neighbours.
#pragma once

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "isp/simd_level.h"

namespace lumo {
namespace isp {

// `black` is the frame's black level (its low 16 bits are used). The result does not depend
// on how the work is split between threads: it is that of one pass in row order.
aError DefectPixelCorrection(cv::InputOutputArray raw, int black);

namespace dpc {
aError DefectPixelCorrectionCPU(cv::Mat& raw, int black);
// The same with the vector code lowered to `level`; kScalar is the reference the vector form
// is checked against, and every level gives the same result.
aError DefectPixelCorrectionCPU(cv::Mat& raw, int black, SimdLevel level);
}  // namespace dpc

}  // namespace isp
}  // namespace lumo
