/*
 * Checks a user's picture, splits it into 8-bit colour and float opacity, and turns that colour
 * into the planes a frame layout is painted with. The outputs are written after both refusals have
 * passed, so a caller can keep its earlier logo on false.
 */
#include "logo/logo_picture.h"

#include <opencv2/imgproc.hpp>

#include "logging/llog.h"

namespace vlm {

bool prepareLogoPicture(cv::InputArray image, cv::Mat& bgr, cv::Mat& alpha) {
  cv::Mat picture = image.getMat();
  const int channels = picture.channels();
  const bool depthOk = picture.depth() == CV_8U || picture.depth() == CV_16U;
  const bool channelsOk = channels == 1 || channels == 3 || channels == 4;
  if (picture.empty() || !depthOk || !channelsOk || picture.dims != 2) {
    LLOG(E) << "lumo: logo picture refused: type " << picture.type() << ", " << picture.cols
            << " x " << picture.rows;
    return false;
  }
  if (picture.cols > kMaxLogoSide || picture.rows > kMaxLogoSide) {
    LLOG(E) << "lumo: logo picture refused: " << picture.cols << " x " << picture.rows
            << " is larger than " << kMaxLogoSide << " x " << kMaxLogoSide;
    return false;
  }
  // 257 is 65535 / 255, so full scale 65535 lands on 255.
  if (picture.depth() == CV_16U) picture.convertTo(picture, CV_8U, 1.0 / 257.0);
  if (channels == 1) {
    cv::cvtColor(picture, bgr, cv::COLOR_GRAY2BGR);
    alpha = cv::Mat::ones(picture.size(), CV_32FC1);
  } else if (channels == 3) {
    // An 8-bit cv::Mat is not copied here: bgr shares the caller's pixels.
    bgr = picture;
    alpha = cv::Mat::ones(picture.size(), CV_32FC1);
  } else {
    std::vector<cv::Mat> planes;
    cv::split(picture, planes);
    // The factor is 1 / 255, so 255 becomes opacity 1.
    planes[3].convertTo(alpha, CV_32F, 0.003921568859368563);
    // Opacity leaves the list before the merge, or bgr would get four channels.
    planes.pop_back();
    cv::merge(planes, bgr);
  }
  return true;
}

std::vector<cv::Mat> makeLogoPlanes(LogoLayout layout, const cv::Mat& bgr) {
  if (layout == LogoLayout::kBGR) return {bgr};
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> planes;
  cv::split(yuv, planes);
  if (layout == LogoLayout::kYUV420P) return planes;
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{planes[1], planes[2]}, uv);
  return {planes[0], uv};
}

}  // namespace vlm
