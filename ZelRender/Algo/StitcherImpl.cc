#include "Algo/StitcherImpl.h"

#include "Algo/StitchFusionImpl.h"
#include "Util/CudaUtil.h"
#include "Util/OffsetUtil.h"

namespace zelrender {

StitcherImpl::StitcherImpl(const std::string& lensOffset, int mapWidth, int mapHeight,
                           double blendAngle, int hwFlags)
    : hwFlags_(hwFlags),
      lensOffset_(lensOffset),
      mapWidth_(mapWidth),
      mapHeight_(mapHeight),
      blendAngle_(blendAngle) {
  lensCount_ = OffsetUtil::GetLensCount(lensOffset_);
  offsetVersion_ = OffsetUtil::GetOffsetVersion(lensOffset_);
}

StitcherImpl::~StitcherImpl() {
  // Jobs hold a plain pointer to this object: the worker must be gone before anything else.
  channel_.queue.reset();
}

void* StitcherImpl::GetCudaContextFromSample(vlm::MediaSample* sample) {
  if (sample == nullptr) return nullptr;
  const std::shared_ptr<AVFrame> frame = stitch_fusion::GetBestFrame(*sample, lumo::CUDA);
  return CudaUtil::CudaContextFromFrame(frame.get());
}

}  // namespace zelrender
