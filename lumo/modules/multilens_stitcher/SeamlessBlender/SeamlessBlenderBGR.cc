/*
 * Binds the CPU seam blender to BGR: the constructor sets the type and the beforeInit hook creates
 * a fresh TemplateBlenderBGR.
 */
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"

#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace vlm {
namespace stitcher_ostra {

SeamlessBlenderBGR::SeamlessBlenderBGR() { mBlenderType = BGR_CPU; }

SeamlessBlenderBGR::~SeamlessBlenderBGR() = default;

void SeamlessBlenderBGR::beforeInit() { mTemplateBlender = std::make_shared<TemplateBlenderBGR>(); }

}  // namespace stitcher_ostra
}  // namespace vlm
