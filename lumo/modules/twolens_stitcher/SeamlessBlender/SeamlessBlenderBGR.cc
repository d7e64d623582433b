#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"

#include <memory>

#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace vlm {
namespace stitcher {

void SeamlessBlenderBGR::beforeInit() { templateBlender = std::make_shared<TemplateBlenderBGR>(); }

}  // namespace stitcher
}  // namespace vlm
