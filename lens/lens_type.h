// Lens types and lens versions, and the constants that belong to them: per lens type the field
// of view and the lens curve r(theta) = c0 + c1*theta + ... + c4*theta^4 (theta in degrees from
// the optical axis, arbitrary scale: users take r(theta) / r(fov / 2) times the circle radius),
// and per lens version the default Euler angles of its lenses.
//
// The second offset parser (offset_parser.h) keeps tables of its own, which differ from these
// for some types on purpose.
#pragma once

#include <vector>

namespace vlm {

class Lens {
 public:
  // The lens model of one lens, used by number; the tables read its low 8 bits.
  typedef int LENSTYPE;
  // The camera and lens arrangement; 8 bits of it travel in an offset's version word.
  typedef int LENSVER;

  // Empties the three lists, then gives one entry per lens of `version` (degrees; versions 0
  // to 12 are known, any other leaves the lists empty).
  static void getEuler(std::vector<float>& roll, std::vector<float>& pitch,
                       std::vector<float>& yaw, LENSVER version);
};

}  // namespace vlm

// Field of view in degrees of a lens type; 0 for a type without an entry.
double getLensFov(vlm::Lens::LENSTYPE type);
// Replaces `coeffs` with the five lens-curve coefficients c0..c4 of a type; a type without an
// entry gets the equidistant curve (0, 1, 0, 0, 0).
void getLensPolyCoeffs(std::vector<double>& coeffs, vlm::Lens::LENSTYPE type);
