// Four-channel CPU routines (BGRA or RGBA, blue at channel bi, green at 1, red at bi ^ 2) for
// the Metal back end: compensation and brightening fused over 32-pixel blocks, and the haze
// estimate without the removal. Never made on its own.
#pragma once

#include <opencv2/core.hpp>

#include "underwater/underwater_correction_base.h"

namespace lumo {

class UnderwaterCorrectionSimdV2 : public UnderwaterCorrectionBase {
 public:
  static constexpr int kBlock = underwater::kBlock;

  void ChannelCompensateBrighten(const cv::Mat& in, cv::Mat& out, int bi);
  void ChannelCompensateBgraSimd(const cv::Mat& src, cv::Mat& dst, float mean_b, float mean_g,
                                 float mean_r, int bi);
  // Updates airlight_ and leaves the quarter-size, guided-filtered transmission map in t.
  void HazeTransmissionMapCalc(const cv::Mat& in, cv::Mat& t);
  cv::Mat DarkChannel(const cv::Mat& img);
  cv::Vec3f AtmosphericLight(const cv::Mat& img, const cv::Mat& grey, const cv::Mat& dark);
  cv::Mat TransmissionMap(const cv::Mat& img, cv::Vec3f A);
};

}  // namespace lumo
