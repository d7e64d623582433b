/*
 * Selects the YUV420P variant: construction sets the blender type, and beforeInit supplies a
 * template blender of that format, replacing the one from an earlier call.
 */
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderYUV420P.h"

#include "multilens_stitcher/Opencl/OpenclTemplateBlenderYUV420P.h"

namespace vlm {
namespace stitcher_ostra {

OpenclSeamlessBlenderYUV420P::OpenclSeamlessBlenderYUV420P() { mBlenderType = YUV420P_OPENCL; }

OpenclSeamlessBlenderYUV420P::~OpenclSeamlessBlenderYUV420P() = default;

void OpenclSeamlessBlenderYUV420P::beforeInit() {
  mTemplateBlender = std::make_shared<OpenclTemplateBlenderYUV420P>();
}

}  // namespace stitcher_ostra
}  // namespace vlm
