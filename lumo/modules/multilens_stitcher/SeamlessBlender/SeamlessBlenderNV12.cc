/*
 * Selects the NV12_CPU blender type and has beforeInit create a TemplateBlenderNV12, so the
 * inherited seam work ends in that blender.
 */
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"

namespace vlm {
namespace stitcher_ostra {

SeamlessBlenderNV12::SeamlessBlenderNV12() { mBlenderType = NV12_CPU; }

SeamlessBlenderNV12::~SeamlessBlenderNV12() = default;

void SeamlessBlenderNV12::beforeInit() { mTemplateBlender = std::make_shared<TemplateBlenderNV12>(); }

}  // namespace stitcher_ostra
}  // namespace vlm
