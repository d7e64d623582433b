// Questions the render library asks of a lens offset string: validity, versions, lens type and
// count, camera model and the gyro mounting type. Stateless; any thread.
#pragma once

#include <string>

#include "Base/VelmoraCamera.h"

namespace zelrender {

class Asset;

class OffsetUtil {
 public:
  static bool IsValid(const std::string& offset);
  // 1, 2 or 3 for offset versions 0, 2 and 3; -1 otherwise.
  static int GetOffsetVersion(const std::string& offset);
  static int GetLensType(const std::string& offset);     // of the first lens; -1 when none
  static int GetLensVersion(const std::string& offset);  // -1 when invalid
  static int GetLensCount(const std::string& offset);    // 0 when invalid
  static const VelmoraCamera* GetVelmoraCamera(const std::string& offset);
  // The camera model's gyro type, remapped for selfie footage; -1 when unknown.
  static int ResolveGyroTypeFromOffset(const std::string& offset, bool selfie);
  // From the asset's facts: its offset, selfie only when the asset says so; -1 for a null or
  // unparsed asset.
  static int ResolveGyroType(const Asset* asset);
  // Always 1; an unknown lens still logs its error line.
  static int GetCameraFacing(int lensVersion, int lensType);
};

}  // namespace zelrender
