// Turning a user's logo picture into the logo planes of a frame layout; shared by the CPU and
// OpenCL painters.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vlm {

enum class LogoLayout { kBGR, kNV12, kYUV420P };

// Largest logo picture side accepted.
constexpr int kMaxLogoSide = 8192;

// 8-bit BGR and its opacity in [0, 1] from an 8- or 16-bit picture of one, three or four
// channels (16-bit scaled to 8 bits). Other pictures are refused with a log record and give
// false; bgr and alpha are then untouched.
bool prepareLogoPicture(cv::InputArray image, cv::Mat& bgr, cv::Mat& alpha);

// The planes a frame of the layout is painted with, all of the logo's full size: [BGR],
// [Y, interleaved UV] or [Y, U, V].
std::vector<cv::Mat> makeLogoPlanes(LogoLayout layout, const cv::Mat& bgr);

}  // namespace vlm
