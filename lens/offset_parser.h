// VelmoraLens::OffsetParser: the second reader and writer of offset strings (see offset.h for
// the forms). It turns every lens into a camera model (camera_params.h) and writes such records
// back. Its token rule differs from vlm::Offset's: a "_" at the very end adds no token. It
// keeps lens tables of its own (getLensFovV2, setDefaultLensDistortion), which differ from
// those of lens_type.h for some types on purpose.
#pragma once

#include <string>

#include "lens/camera_params.h"
#include "lens/lens_type.h"

namespace VelmoraLens {

class OffsetParser {
 public:
  // 0 parsed; 1 lens count 0; 3 a one- or two-lens legacy text with the wrong token count;
  // -1 any other failure (empty text, unknown version, lens count outside 1 to 8, wrong token
  // count, a number out of range, a size or radius of 0 or less). `params` changes only on 0.
  // When it already holds as many records as the text has lenses, the records are overwritten
  // field by field, and fields the text's form does not carry keep their values.
  static int Parse(const std::string& text, CameraParamsVec& params);

  // 0 written; -1 (text untouched) for an empty container, a first record whose model is
  // neither 0 nor 3, or a record with fewer distortion coefficients than its form writes.
  // Model 0 records are written in a legacy form when every record's distortion is its lens
  // type's default, else in version 2; model 3 records in version 3.
  static int ParamsToOffset(const CameraParamsVec& params, std::string& text);
};

}  // namespace VelmoraLens

// Field of view in degrees of a lens type (low 8 bits): 190 outside this table's types 1 to 102.
double getLensFovV2(vlm::Lens::LENSTYPE type);
// The five coefficients k0..k4 of a lens type's radius polynomial (degrees); {0, 1, 0, 0, 0}
// for a type without a row.
void setDefaultLensDistortion(double out[5], vlm::Lens::LENSTYPE type);
