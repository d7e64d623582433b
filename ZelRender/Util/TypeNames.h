// Stitcher type codes as text for log lines.
#pragma once

#include <string>

#include "multilens_stitcher/TemplateBlender/blender_types.h"
#include "stillvane/stillvane_render2.h"

namespace zelrender {

// "UNKONW BLENDERTYPE:" and the code for codes without a name.
std::string BlendTypeToString(vlm::BLENDERTYPE type);
// "UNKONW COMPUTE TYPE:" and the value for values without a name.
std::string ComputeTypeToString(stillvane::StillvaneRender2::ComputeType type);

}  // namespace zelrender
