// Type codes of the two-lens engine. The back-end, layout and projection codes are the ones the
// multi-lens engine names (plain enumerations over int, so values without a name, such as the
// stereo layout 9, travel unchanged); the fisheye arrangement is the two-lens engine's own.
#pragma once

#include "multilens_stitcher/TemplateBlender/blender_types.h"

namespace vlm {

// How the two fisheyes arrive: both side by side in one frame, or one image per lens.
enum FISHEYEARRANGEMENT : int {
  FISHEYE_SIDE_BY_SIDE = 0,
  FISHEYE_SEPARATE = 1,
};

}  // namespace vlm
