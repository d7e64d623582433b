// The per-lens orientation that the automatic calibration refines, and the legacy offset text
// it writes its result as.
//
// A lens's Euler angles from an offset text are turned by a frame change that depends on its
// lens type and version and stored as a rotation vector; getRefinedRotation undoes the frame
// change, so an unchanged record gives back Ry(a0) * Rz(a1) * Rx(a2).
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lens/fisheye_camera.h"

template <typename T>
struct tagExtrincParams {
  // Angles in degrees: a0 about y, a1 about z, a2 about x.
  tagExtrincParams(T a0, T a1, T a2, int lensType, int lensVersion);

  // Row-major 3 x 3 rotation of the rotation vector into R (nine values; not null).
  void getRotation(T* R) const;
  void getAxisAngle(T* v) const;
  void setAxisAngle(const T* v);
  // The rotation in the offset text's frame into R (nine values; not null).
  void getRefinedRotation(T* R, int lensType, int lensVersion) const;

  T rotationVector[3];  // axis times angle, radians
  T translation[3];
};

// Appends one lens: radius, centre x, centre y, the angles about z, y and x in degrees (three
// decimals), width, height and lens type, each followed by "_".
template <typename T>
void toString(std::string& text, const tagFisheyeIntrincParams<T>& intrinsics,
              const tagExtrincParams<T>& extrinsics, const cv::Size_<int>& size);

// Replaces `text` by the whole legacy (nine tokens a lens) offset text: the lens count, every
// lens of `intrinsics` with the extrinsics of the same index, and the first lens's version.
// Empty intrinsics, or fewer extrinsics than intrinsics, log an error and leave `text` empty.
template <typename T>
void toString(std::string& text, const std::vector<tagFisheyeIntrincParams<T>>& intrinsics,
              const std::vector<tagExtrincParams<T>>& extrinsics, const cv::Size_<int>& size);

extern template struct tagExtrincParams<float>;
extern template void toString<float>(std::string&, const tagFisheyeIntrincParams<float>&,
                                     const tagExtrincParams<float>&, const cv::Size_<int>&);
extern template void toString<float>(std::string&,
                                     const std::vector<tagFisheyeIntrincParams<float>>&,
                                     const std::vector<tagExtrincParams<float>>&,
                                     const cv::Size_<int>&);
