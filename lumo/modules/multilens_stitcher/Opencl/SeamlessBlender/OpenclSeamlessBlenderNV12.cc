/*
 * Ties the seamless blender to NV12 by setting its type tag at construction and creating the
 * template blender, null until then, in beforeInit.
 */
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderNV12.h"

#include "multilens_stitcher/Opencl/OpenclTemplateBlenderNV12.h"

namespace vlm {
namespace stitcher_ostra {

OpenclSeamlessBlenderNV12::OpenclSeamlessBlenderNV12() { mBlenderType = NV12_OPENCL; }

OpenclSeamlessBlenderNV12::~OpenclSeamlessBlenderNV12() = default;

void OpenclSeamlessBlenderNV12::beforeInit() {
  mTemplateBlender = std::make_shared<OpenclTemplateBlenderNV12>();
}

}  // namespace stitcher_ostra
}  // namespace vlm
