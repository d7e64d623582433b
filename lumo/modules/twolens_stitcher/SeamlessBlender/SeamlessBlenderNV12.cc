/*
 * Makes the inherited seamless blender work through a TemplateBlenderNV12, which beforeInit stores
 * in the shared templateBlender member.
 */
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

#include <memory>

#include "twolens_stitcher/TemplateBlender/TemplateBlenderNV12.h"

namespace vlm {
namespace stitcher {

void SeamlessBlenderNV12::beforeInit() {
  templateBlender = std::make_shared<TemplateBlenderNV12>();
}

}  // namespace stitcher
}  // namespace vlm
