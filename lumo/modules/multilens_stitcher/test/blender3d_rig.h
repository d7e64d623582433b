// Fixtures of the stereo blender's tests and benchmark: a four-lens ring offset with frames that
// see a smooth picture, the same frames as NV12 and YUV420P planes, and an eye whose flow is a
// constant the test sets.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "multilens_stitcher/Blender3D/Blender3DImpl.h"

namespace b3d_test {

// Lens i of n looks out horizontally (yaw 360 i / n); 220-degree lenses, square frames.
std::string ringOffset(int lenses, int frameSize);

// Per plane, one image per lens: BGR (one plane), NV12 (luma, interleaved chroma) or YUV420P
// (luma, U, V), all from the same BGR frames.
typedef std::vector<std::vector<cv::Mat>> Planes;
Planes bgrPlanes(const std::vector<cv::Mat>& bgr);
Planes nv12Planes(const std::vector<cv::Mat>& bgr);
Planes yuv420pPlanes(const std::vector<cv::Mat>& bgr);

// One CV_8UC3 frame per lens of the ring, cached per (lenses, size).
const std::vector<cv::Mat>& ringFrames(int lenses, int frameSize);

// Output planes for `planes` of a stereo frame of width x height (luma size), filled with `fill`.
std::vector<cv::Mat> outputPlanes(const Planes& planes, int width, int height, int fill);

// FNV-1a over the element bytes, row by row: pins an output to the byte.
uint64_t digest(const cv::Mat& m);

std::vector<cv::_InputArray> inputsOf(const Planes& planes);
std::vector<cv::_InputOutputArray> outputsOf(std::vector<cv::Mat>& planes);

// The flow between the renderings is `flow` (right to left: its opposite); every call records
// whether it was asked for the motion form, and the sizes it got.
class FlowDouble : public vlm::stitcher_ostra::Blender3DImpl {
 public:
  cv::Vec2f flow{0, 0};
  std::vector<bool> withMotion;
  std::vector<cv::Size> renderSizes;
  std::vector<int> renderTypes;

 protected:
  void calcEyeFlow(cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R, cv::Mat& flowR2L,
                   bool motion) override;
};

// An eye configured on the ring (lens pair 2, 3) and initialised.
void setUpEye(vlm::stitcher_ostra::Blender3DImpl& eye, int eyeIndex, vlm::PANOTYPE pano,
              const std::string& offset);

}  // namespace b3d_test
