// lumo::flow::DISOpticalFlow: dense inverse search optical flow between two 8-bit grey images,
// with optional validity masks that steer the patch search and an optional motion mask that
// holds static regions at the initial flow. One object serves one calc at a time.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

namespace lumo {
namespace flow {

class DISOpticalFlow {
 public:
  virtual ~DISOpticalFlow() = default;

  // flow: CV_32FC2 from I0 to I1; when it already has I0's size and type on entry, its content
  // is the initial flow of the call. masks: a list of exactly two 8-bit images (for I0 and I1,
  // non-zero = valid, 255 = fully valid). motion: an 8-bit mask of I0's size, non-zero where
  // the scene moves. Raises cv::Exception on bad input.
  virtual void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
                    cv::InputArray masks = cv::noArray(),
                    cv::InputArray motion = cv::noArray()) = 0;
  virtual void collectGarbage() = 0;

  virtual int getFinestScale() const = 0;
  virtual void setFinestScale(int val) = 0;
  virtual void setCoarsestScaleLimit(int val) = 0;
  virtual int getPatchSize() const = 0;
  virtual void setPatchSize(int val) = 0;
  virtual int getPatchStride() const = 0;
  virtual void setPatchStride(int val) = 0;
  virtual int getGradientDescentIterations() const = 0;
  virtual void setGradientDescentIterations(int val) = 0;
  virtual int getVariationalRefinementIterations() const = 0;
  virtual void setVariationalRefinementIterations(int val) = 0;
  virtual float getVariationalRefinementAlpha() const = 0;
  virtual void setVariationalRefinementAlpha(float val) = 0;
  virtual float getVariationalRefinementDelta() const = 0;
  virtual void setVariationalRefinementDelta(float val) = 0;
  virtual float getVariationalRefinementGamma() const = 0;
  virtual void setVariationalRefinementGamma(float val) = 0;
  virtual bool getUseMeanNormalization() const = 0;
  virtual void setUseMeanNormalization(bool val) = 0;
  virtual bool getUseSpatialPropagation() const = 0;
  virtual void setUseSpatialPropagation(bool val) = 0;
  virtual int getSparseFlowMedianSize() const = 0;
  virtual void setSparseFlowMedianSize(int val) = 0;
  virtual void setMaxFlow(float x, float y) = 0;
  virtual void setKeepMaskPyramid(bool val) = 0;
  virtual void setUsePixelMasks(bool val) = 0;

  // Patch size 8, then preset 0 (no refinement), 1 (the default) or 2 (finest level 1, stride
  // 3, 25 descent iterations); other values keep the constructor defaults.
  static std::shared_ptr<DISOpticalFlow> create(int preset = 1);
};

}  // namespace flow
}  // namespace lumo
