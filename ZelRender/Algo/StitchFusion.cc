/*
 * Holds the fusion work behind an owned implementation object and turns an exception from a pass
 * into an error record and the answer false.
 */
#include "Algo/StitchFusion.h"

#include <exception>

#include "Algo/StitchFusionImpl.h"
#include "logging/llog.h"

namespace zelrender {

StitchFusion::StitchFusion(int32_t hwAccelFlags)
    : impl_(std::make_unique<StitchFusionImpl>(hwAccelFlags)) {
  LLOG(I) << "stitch fusion created: " << static_cast<const void*>(this);
}

StitchFusion::~StitchFusion() {
  // Destroyed explicitly so that the record below is written after the implementation's teardown.
  impl_.reset();
  LLOG(I) << "stitch fusion destructed: " << static_cast<const void*>(this);
}

bool StitchFusion::Process(const std::shared_ptr<FrameTextureData>& frame, const cv::Mat& leftMap,
                           const cv::Mat& rightMap, Result& result) {
  // The render thread must survive an allocation failure inside a fusion pass.
  try {
    return impl_->Process(frame, leftMap, rightMap, result);
  } catch (const std::exception& e) {
    LLOG(E) << "stitch fusion failed: " << e.what();
  } catch (...) {
    // Reached when the thrown object does not derive from std::exception and so has no message to
    // log.
    LLOG(E) << "stitch fusion failed: unknown exception";
  }
  return false;
}

}  // namespace zelrender
