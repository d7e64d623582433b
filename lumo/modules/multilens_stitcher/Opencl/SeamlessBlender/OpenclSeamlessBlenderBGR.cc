/*
 * Tags the seamless blender as BGR_OPENCL and supplies a BGR template blender through the
 * beforeInit hook, before init configures it.
 */
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderBGR.h"

#include "multilens_stitcher/Opencl/OpenclTemplateBlenderBGR.h"

namespace vlm {
namespace stitcher_ostra {

OpenclSeamlessBlenderBGR::OpenclSeamlessBlenderBGR() { mBlenderType = BGR_OPENCL; }

OpenclSeamlessBlenderBGR::~OpenclSeamlessBlenderBGR() = default;

void OpenclSeamlessBlenderBGR::beforeInit() {
  mTemplateBlender = std::make_shared<OpenclTemplateBlenderBGR>();
}

}  // namespace stitcher_ostra
}  // namespace vlm
