// SURF keypoints and descriptors (Bay, Tuytelaars, Van Gool) under the name OpenCV's contrib
// module gives them, since Debian's OpenCV ships without the non-free part of xfeatures2d.
//
// Keypoints follow OpenCV's conventions: `size` is the (interpolated) box-filter side, so the
// scale is 1.2 * size / 9; `angle` is in degrees in [0, 360) in image axes (y down), 0 when
// upright; `response` is the Hessian determinant; `octave` the octave index; `class_id` the sign
// of the Laplacian (+1, -1, or 0 on a flat trace). Input is 8-bit with 1, 3 (BGR) or 4 (BGRA)
// channels, converted to grey inside; any other depth raises cv::Exception. The mask, when
// given, is 8-bit single-channel of the image's size, and only keypoints on its non-zero pixels
// are kept. compute() recomputes the angle of the keypoints it is given (unless upright) and
// gives a zero row for a keypoint whose position or size is not usable.
// detect/compute/detectAndCompute keep no state in the object, so one object may run
// them from several threads at once (the setters must not run at the same time).
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace cv {
namespace xfeatures2d {

class SURF : public cv::Feature2D {
 public:
  static cv::Ptr<SURF> create(double hessianThreshold = 100, int nOctaves = 4,
                              int nOctaveLayers = 3, bool extended = false, bool upright = false);

  virtual void setHessianThreshold(double hessianThreshold) = 0;
  virtual double getHessianThreshold() const = 0;
  virtual void setNOctaves(int nOctaves) = 0;
  virtual int getNOctaves() const = 0;
  virtual void setNOctaveLayers(int nOctaveLayers) = 0;
  virtual int getNOctaveLayers() const = 0;
  virtual void setExtended(bool extended) = 0;
  virtual bool getExtended() const = 0;
  virtual void setUpright(bool upright) = 0;
  virtual bool getUpright() const = 0;

  cv::String getDefaultName() const override;
};

typedef SURF SurfFeatureDetector;
typedef SURF SurfDescriptorExtractor;

}  // namespace xfeatures2d
}  // namespace cv
