/*
 * Ties the shared seamless blending to planar frames: the constructor sets the type tag, and
 * beforeInit supplies the template blender as a shared object.
 */
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderYUV420P.h"

#include "multilens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"

namespace vlm {
namespace stitcher_ostra {

SeamlessBlenderYUV420P::SeamlessBlenderYUV420P() { mBlenderType = YUV420P_CPU; }

SeamlessBlenderYUV420P::~SeamlessBlenderYUV420P() = default;

void SeamlessBlenderYUV420P::beforeInit() { mTemplateBlender = std::make_shared<TemplateBlenderYUV420P>(); }

}  // namespace stitcher_ostra
}  // namespace vlm
