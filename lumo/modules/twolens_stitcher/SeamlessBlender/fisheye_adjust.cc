// The radial colour-adjust map in fisheye space.
#include <opencv2/core.hpp>
#include <vector>

#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"
#include "twolens_stitcher/TemplateBlender/fisheye_gain_tables.h"

namespace vlm {
namespace stitcher {

void SeamlessBlenderImpl::calcFisheyeColorAdjustMapImpl(const std::vector<float>& table,
                                                        cv::Mat& view, int steps, float cx,
                                                        float cy, float radius) {
  // The same radial rule as the template blender's rim gain: the table limited to [1, 1.5].
  TemplateBlenderImpl::calcFisheyeLumiCompensateMapSORRARImpl(table, view, steps, cx, cy, radius);
}

void SeamlessBlenderImpl::calcFisheyeColorAdjustMap(cv::InputOutputArray out, int width,
                                                    int height) {
  if (out.kind() != cv::_InputArray::MAT) return;
  // The geometry comes from the offset; sizes the image library cannot hold are refused.
  if (width < 2 || height < 1 || circleCenterX.size() < 2 || circleCenterY.size() < 2 ||
      circleRadius.size() < 2 || imageHeight.empty() || imageHeight[0] <= 0) {
    return;
  }
  cv::Mat& map = out.getMatRef();
  map = cv::Mat::ones(height, width, CV_32F);
  const int half = width / 2;
  cv::Mat left = map(cv::Rect(0, 0, half, height));
  cv::Mat right = map(cv::Rect(half, 0, half, height));
  const float f = static_cast<float>(height) / static_cast<float>(imageHeight[0]);
  const std::vector<float> t0(kSORRARGainLens0.begin(), kSORRARGainLens0.end());
  const std::vector<float> t1(kSORRARGainLens1.begin(), kSORRARGainLens1.end());
  calcFisheyeColorAdjustMapImpl(t0, left, 100, circleCenterX[0] * f, circleCenterY[0] * f,
                                circleRadius[0] * f);
  calcFisheyeColorAdjustMapImpl(t1, right, 100, circleCenterX[1] * f - static_cast<float>(half),
                                circleCenterY[1] * f, circleRadius[1] * f);
}

}  // namespace stitcher
}  // namespace vlm
