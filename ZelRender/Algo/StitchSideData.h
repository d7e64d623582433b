// The side data the stitch path hands the render objects as ImageCPUData records: the merged
// lens map and blend alpha of one frame group, and the blender's colour-adjust and fisheye
// alpha maps, cached on the stitcher until their size changes.
//
// StitchMapFrom and StitchAlphaMapFrom only touch their arguments (any thread). The two getters
// run on the render thread and hold the stitcher's `blenderMutex_` while they use the blender,
// which the asynchronous blender job uses on its worker.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>

namespace zelrender {

class ImageCPUData;
class StitcherImpl;

// StitchUVMap: W × H × 4 floats (left u, v, right u, v); W × H of the left map.
std::shared_ptr<ImageCPUData> StitchMapFrom(const cv::Mat& leftMap, const cv::Mat& rightMap);
// StitchAlphaMap: one float a pixel, rows packed. `alphaMap` is CV_32FC1 (checked).
std::shared_ptr<ImageCPUData> StitchAlphaMapFrom(const cv::Mat& alphaMap);

// ColorAdjustMap: one float a pixel, width × height; empty without a ready blender or when the blender has no
// map of that size for its lens type.
std::shared_ptr<ImageCPUData> GetColorAdjustMap(StitcherImpl& stitcher, int32_t width,
                                                int32_t height);
// FisheyeAlphaMap: one float a pixel, 2 × width by height (lens 0 on the left half); empty without a ready
// blender. A blender without two usable masks gives an all-zero map (E).
std::shared_ptr<ImageCPUData> GetFisheyeAlphaMap(StitcherImpl& stitcher, int32_t width,
                                                 int32_t height, float blendWidth);

}  // namespace zelrender
