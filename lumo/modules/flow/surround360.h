// lumo::flow::Surround360: dense flow between two 8-bit grey images of one size by a coarse-to-
// fine PatchMatch at half resolution: a block search seeds the coarsest level, then every level
// runs a top-left and a bottom-right sweep of propagation, prior-flow candidates and one
// gradient step, each followed by a 5 x 5 median. An optional mask ties the result to the prior
// flow (the incoming flow) where the mask is zero. Immutable: calls may run concurrently.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace lumo {
namespace flow {

// Window of the initial block search at the coarsest level (offsets from a first-image pixel to
// a second-image pixel, bounds inclusive). Values outside 1..5 act as DIRECTION_NONE.
enum DirectionHint : int {
  DIRECTION_NONE = 0,   // no search: the seed flow is zero
  DIRECTION_RIGHT = 1,  // dy -1..1, dx 0..5
  DIRECTION_DOWN = 2,   // dy 0..5, dx -1..1
  DIRECTION_LEFT = 3,   // dy -1..1, dx -5..0
  DIRECTION_UP = 4,     // dy -5..0, dx -1..1
  DIRECTION_ALL = 5,    // dy -5..4, dx -5..4
};

class Surround360 {
 public:
  explicit Surround360(DirectionHint hint) : directionHint(hint) {}

  // I0, I1: CV_8UC1 of one size, at least 2 x 2. mask: empty, or CV_8UC1 of the input size;
  // when given, flow must hold the prior flow (CV_32FC2, input size) on entry. flow is then
  // overwritten with the CV_32FC2 flow from I0 to I1 at the input size. Bad input raises
  // cv::Exception before any work and leaves flow untouched.
  void calc(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow, const cv::Mat& mask) const;

  // The steps of calc, usable on their own.

  // Finest level first; sides shrink by 0.9 (rounded) until a side would fall below 25.
  std::vector<cv::Mat> buildPyramid(const cv::Mat& image) const;

  // One level: I0, I1 CV_32F of one size; flow empty (seeded here) or CV_32FC2 of that size;
  // priorFlow empty or CV_32FC2 of that size.
  void patchMatch(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                  const cv::Mat& priorFlow) const;

  // flow: CV_32FC2 of I0's size; written with the seed of the block search.
  void adjustInitialFlow(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                         DirectionHint hint) const;

  // Mean absolute difference of the 5 x 5 patches at (x0, y0) of I0 and (x1, y1) of I1 (CV_32F),
  // times (1 + distance / 5).
  float computePatchError(const cv::Mat& I0, int x0, int y0, const cv::Mat& I1, int x1,
                          int y1) const;

  void sweepTopLeft(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x, const cv::Mat& I0y,
                    const cv::Mat& I1x, const cv::Mat& I1y, cv::Mat& flow,
                    const cv::Mat& priorFlow, const cv::Mat& blurredFlow) const;
  void sweepBottomRight(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                        const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y,
                        cv::Mat& flow, const cv::Mat& priorFlow,
                        const cv::Mat& blurredFlow) const;

  // Cost of the candidate flow vector at pixel (x, y) of the level.
  float computeFlowError(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                         const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y, int x, int y,
                         const cv::Point2f& blurredFlow, const cv::Point2f& flowDir) const;

  // Forward-difference gradient of the cost at flow(x, y), whose cost is currErr.
  cv::Point2f errorGradient(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                            const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y, int x,
                            int y, const cv::Mat& flow, const cv::Mat& blurredFlow,
                            float currErr) const;

  const DirectionHint directionHint;
};

}  // namespace flow
}  // namespace lumo
