/*
 * Makes the inherited seamless blender work through a TemplateBlenderYUV420P, which beforeInit
 * stores in the shared templateBlender member.
 */
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderYUV420P.h"

#include <memory>

#include "twolens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"

namespace vlm {
namespace stitcher {

void SeamlessBlenderYUV420P::beforeInit() {
  templateBlender = std::make_shared<TemplateBlenderYUV420P>();
}

}  // namespace stitcher
}  // namespace vlm
