// First development step of a 16-bit Bayer frame: black level, white balance and the
// colour-dependent part of the lens shading, per tile position.
#pragma once

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "isp/common.h"

namespace lumo {

// The raw parameters of a camera's DNG frames, copied by value into the raw blenders.
struct DngImageParams {
  vlm::RAWTYPE rawType = vlm::RAW_RGGB;
  cv::Matx22f blackLevels = cv::Matx22f::zeros();  // (r, c): black of tile position (r, c)
  float whiteLevel = 0.f;
  cv::Vec3f neutral = cv::Vec3f(1.f, 1.f, 1.f);     // R, G, B white point
  // 32-bit float, 4 x H rows by G columns: the gain planes of tile positions 0 ... 3.
  cv::Mat shadingMap;
};

namespace isp {

struct RawProcessOption {
  bool whiteBalance = false;     // scale by neutral[G] / neutral[colour]
  bool subtractBlack = false;    // leave the black level out of the result
  bool correctVignette = false;  // apply the shading map
};

// The record form: passes the record's raw type, neutral, black levels and shading map.
aError RawProcess(cv::InputArray input, cv::OutputArray output, const DngImageParams& params,
                  cv::OutputArray gain, RawProcessOption option);

// `gain` receives the square root of the common shading gain per grid point (H x G) when
// shading is applied. The output may be the input itself.
aError RawProcess(cv::InputArray input, cv::OutputArray output, vlm::RAWTYPE raw_type,
                  const cv::Vec3f& neutral, cv::Matx22f black_levels, const cv::Mat& shading_map,
                  cv::OutputArray gain, RawProcessOption option);

namespace internal {
aError RawProcessCPU(const cv::Mat& input, cv::Mat& output, vlm::RAWTYPE raw_type,
                     const cv::Vec3f& neutral, cv::Matx22f black_levels,
                     const cv::Mat& shading_map, cv::Mat& gain, RawProcessOption option);
}  // namespace internal

}  // namespace isp
}  // namespace lumo
