// Single-image HDR on the CPU, versions 1 and 2: every frame is enhanced on its own, with no
// latency.
#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "HDR/single_image_hdr.h"
#include "HDR/single_image_hdr_base.h"

namespace lumo {

class singleImageHdrCpu : public singleImageHdrBase {
 public:
  explicit singleImageHdrCpu(singleImageHdr::AlgVer version);
  ~singleImageHdrCpu() override;

  aError init(int width, int height) override;
  aError hdrImage(const cv::Mat& in, cv::Mat& out) override;
  aError hdrVideoFrame(const cv::Mat& in, cv::Mat& out) override;

  aError hdrImageV1(const cv::Mat& in, cv::Mat& out);
  aError hdrImageV2(const cv::Mat& in, cv::Mat& out);
  static void calReflect(const cv::Mat& colour, const cv::Mat& I1, cv::Mat& reflectance);
  void calEnhance(const cv::Mat& colour, const cv::Mat& reflectance, const cv::Mat& fused,
                  cv::Mat& out);
  // The version-2 frame into out, which has the colour frame's channels or, from a BGRA
  // frame, three (the BGR24 output, written without a conversion pass).
  void CalcHdrImage(const cv::Mat& colour, const cv::Mat& I1, const cv::Mat& fused, cv::Mat& out);

  // The version-1 frame from a BGRA colour frame, calReflect and calEnhance in one pass: BGR
  // for the BGR24 format, BGRA otherwise. greyEnlarged: I1's frame-size enlargement is already
  // in place.
  void transfer(const cv::Mat& colour, const cv::Mat& I1, const cv::Mat& fused, cv::Mat& out,
                bool greyEnlarged = false);

  // The version-2 shadow clamp of the fused image against I1, in place.
  static void shadowClamp(const cv::Mat& I1, cv::Mat& fused);

 private:
  // For a BGR24 frame without skin protection: I1 straight from the frame, then `steps` (the
  // working-size steps) while the BGRA colour frame and I1's frame-size enlargement are made
  // beside them. False, with nothing done, for other frames.
  bool inputAlongside(const cv::Mat& in, const std::function<void()>& steps);
  // CalcHdrImage, with I1's enlargement already in place when greyEnlarged is set.
  void calcHdrImage(const cv::Mat& colour, const cv::Mat& I1, const cv::Mat& fused, cv::Mat& out,
                    bool greyEnlarged);

  // Frame-size enlargements of I1 and the fused image, kept between frames.
  cv::Mat enlargedGrey_;
  cv::Mat enlargedFused_;
  singleImageHdr::AlgVer version_;
};

}  // namespace lumo
