// The interface every colour-fusion algorithm implements, and the panorama operations the
// algorithms share: rotation into and out of the seam-centred layout, widening around the
// 360-degree wrap and cutting back, wrap-around blur, and the ratio maps with their fades.
#pragma once

#include <opencv2/core.hpp>

#include "Utils/aerror.h"

namespace lumo {

class ImageFusionBase {
 public:
  virtual ~ImageFusionBase() = default;

  virtual aError Init(int width, int height) = 0;
  virtual aError GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray ratio_left,
                             cv::OutputArray ratio_right) = 0;
  virtual aError GetRatioMapFast(cv::InputArray left, cv::InputArray right,
                                 cv::OutputArray ratio_left, cv::OutputArray ratio_right,
                                 const cv::Mat& mask);
  virtual aError GetYUVBiasMapFast(cv::InputArray left, cv::InputArray right, cv::OutputArray y_left,
                                   cv::OutputArray u_left, cv::OutputArray v_left,
                                   cv::OutputArray y_right, cv::OutputArray u_right,
                                   cv::OutputArray v_right, const cv::Mat& mask);
  virtual void SetTriangularization(bool) {}
  virtual void SetMaxIterations(int) {}
  virtual void SetAdjustRegionPercent(double) {}
  virtual void Reset() {}

  // Rotation maps R = Rx(alpha)·Ry(beta)·Rz(gamma) of an equirectangular panorama. The X map
  // addresses a source widened by one wrapped column on each side (column c at x = c + 1).
  void GenScaledRotationMap(float alpha, float beta, float gamma, cv::Size size, cv::Mat& map_x,
                            cv::Mat& map_y);
  // Remap through a one-column wrapped copy of the source, bilinear, constant border 0.
  void myRemap(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y, cv::Mat& dst);
  void myRemap(cv::Mat& image, const cv::Mat& map_x, const cv::Mat& map_y);
  // Box blur that wraps around horizontally and reflects at the top and bottom rows.
  void myBlur(const cv::Size& ksize, cv::Mat& image);
  // dst = src with rint(columns·factor) wrapped columns added on each side.
  void ExtendImage(const cv::Mat& src, cv::Mat& dst, float factor);

  // Ratio maps (reference + 255) / (image + 255): r1 for img1 in the top half, r2 for img2 in
  // the bottom half, each continued into the other half by its row next to the middle. The
  // maps take the images' size; at an odd row count the last row copies its neighbour, and
  // columns past a narrower reference repeat its last one.
  void ComputeIntensityRatioMap(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& ref,
                                cv::Mat& r1, cv::Mat& r2);
  void ComputeIntensityRatioMap(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& ref1,
                                const cv::Mat& ref2, cv::Mat& r1, cv::Mat& r2);
  // Only the band of rows t … 2·half − t − 1 (at an odd row count also the row after it, a
  // copy of the band's last); `unused_bound` is accepted and ignored.
  void ComputeIntensityRatioMap(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& ref1,
                                const cv::Mat& ref2, cv::Mat& r1, cv::Mat& r2, int t,
                                int unused_bound);
  // Fades the outer quarter of r1 (top) and r2 (bottom) towards 1.
  void ControlRatioMap(cv::Mat& r1, cv::Mat& r2);
  // Brings the left and right ends of every row to their mean, fading over a tenth of the width.
  void ControlRatioMap3(cv::Mat& ratio);

  // The start every algorithm's ratio maps share: both panoramas rotated into the seam-centred
  // layout, then widened by `factor` around the wrap.
  void RotateAndWiden(const cv::Mat& left, const cv::Mat& right, const cv::Mat& map_x,
                      const cv::Mat& map_y, float factor, cv::Mat& rotated_left,
                      cv::Mat& rotated_right, cv::Mat& wide_left, cv::Mat& wide_right);
  // The end they share: blurred, faded, rotated back and levelled at the wrap.
  void FinishRatioMaps(const cv::Mat& inv_map_x, const cv::Mat& inv_map_y, cv::Mat& ratio_left,
                       cv::Mat& ratio_right);

  // Cuts a widened panorama back to H × 2H, feathering both ends with the wrapped copies.
  void FuseLeftAndRightSide(const cv::Mat& src, cv::Mat& dst);
  void FuseLeftAndRightSide(const cv::Mat& src, cv::Mat& dst, int first_row, int last_row);
  void FuseLeftAndRightSide(cv::Mat& image);
};

}  // namespace lumo
