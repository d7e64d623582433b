// In-plane angle of gravity in the first lens of an offset. Apart from the other rotation
// helpers because it reads lens offsets, and lens itself sits above stabilizer.
#pragma once

#include <string>

#include "stabilizer/gyro_data.h"

namespace vlm {

// atan2(-v.x, v.y) in [0, 2 pi) of the main gravity direction seen by the first lens (turned half
// a turn about z for a camera of two or more lenses); +inf when |v.z| > maxTilt or the offset
// yields no lens.
double getMainRotationAngle2D(const Stabilizer::GyroDataVector& samples, const std::string& offset,
                              Stabilizer::GYROTYPE type, double maxTilt);

}  // namespace vlm
