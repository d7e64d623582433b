// The Laplacian pyramid and its weighted collapse that both multi-band blenders use.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace lumo {

// levels: a Gaussian pyramid, finest first. L_k = float(level k) − float(level k + 1 upsampled
// bilinearly in the level's own type); the top is float(top level).
std::vector<cv::Mat> LaplacianPyramid(const std::vector<cv::Mat>& levels);

// acc = L_top · W_top, then acc = acc upsampled bilinearly + L_k · W_k down to level 0: CV_32F
// of level 0's size. laplacian is used up (its levels are overwritten).
cv::Mat CollapseWeighted(std::vector<cv::Mat>& laplacian, const std::vector<cv::Mat>& weights);

}  // namespace lumo
