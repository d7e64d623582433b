// Layout codes of the offset texts the calibrations write; every caller passes 0, and no
// calibration consults the value.
#pragma once

namespace vlm {

enum OFFSETTYPE : int {};

}  // namespace vlm
