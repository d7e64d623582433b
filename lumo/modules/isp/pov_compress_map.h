// The point-of-view warp of the single-fisheye render objects: a smooth map that compresses
// the middle of the view along its long axis and bends it slightly along its short axis.
#pragma once

#include <opencv2/core.hpp>

#include "Utils/aerror.h"

namespace lumo {
namespace isp {

// Fills the caller's CV_32FC2 map (its rows and columns set the grid) with source positions in
// a frame of width x height pixels. -10 for a map without data or of another type.
aError GetPOVCompressMap(int width, int height, cv::Mat& map);

}  // namespace isp
}  // namespace lumo
