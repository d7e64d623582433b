// The platform code the calibration facade takes from the preview driver (always 0); no
// calibration reads it.
#pragma once

namespace vlm {

enum PLATFORM : int {};

}  // namespace vlm
