// The CPU back end: the three stages of the base as a pipeline three frames deep. In one call
// stage 1 runs on the new frame (calling thread) while stage 2 works on the previous frame and
// stage 3 finishes the one before (tasks), so a call's output is the frame given two calls
// earlier; two empty calls drain the stream.
#pragma once

#include <opencv2/core.hpp>

#include "cartoon/cartoon_style_base.h"

namespace lumo {

class CartoonStyleCpu : public CartoonStyleBase {
 public:
  CartoonStyleCpu() = default;

  aError Init(int width, int height) override;
  // -20 while the pipeline fills, 0 with a cartoon in out, -21 at the end of a drain, -10 for
  // an empty frame with nothing in flight; a pixel-format conversion that cannot be made ends
  // the call with its error before any stage runs.
  aError CartoonFrame(cv::Mat in, cv::Mat& out) override;

 protected:
  // -1 while a stream runs, 1 once its input has ended and one more output is due. Each back
  // end keeps its own, so two streams in one process do not end each other.
  int drain_counter_ = -1;
};

}  // namespace lumo
