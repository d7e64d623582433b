/*
 * Prints a stabilisation type by looking its number up in a table of names, and falls back to the
 * bare number for a value without one.
 */
#include "Stabilization/Stabilizer/StabType.h"

#include <map>
#include <string>

namespace vlm {
namespace Stabilizer {

std::ostream& operator<<(std::ostream& os, STABTYPE type) {
  // Built once, on first use, and only read afterwards. A new type needs an entry here, or it
  // prints as unnamed.
  static const std::map<int32_t, std::string> nameMap = {
      {kStabOff, "kStabOff"},
      {kStill, "kStill"},
      {kZDirectional, "kZDirectional"},
      {kFullDirectional, "kFullDirectional"},
      {kFreeFootage, "kFreeFootage"},
      {kBulletTime, "kBulletTime"},
      {kBulletTime_Offline, "kBulletTime_Offline"},
      {kBulletTimeZDirectional, "kBulletTimeZDirectional"},
      {VLM_RELATIVE_HORIZON_LINE_REFINE, "VLM_RELATIVE_HORIZON_LINE_REFINE"},
      {VLM_ABSOLUTE_HORIZON_LINE_REFINE, "VLM_ABSOLUTE_HORIZON_LINE_REFINE"},
      {kBulletTimeMirt, "kBulletTimeMirt"},
      {kStabOffWIthGravityAdjust, "kStabOffWIthGravityAdjust"},
      {kStabHyperlapse, "kStabHyperlapse"},
      {kStabSwingMotion, "kStabSwingMotion"},
  };
  const auto it = nameMap.find(static_cast<int32_t>(type));
  if (it != nameMap.end()) return os << it->second;
  // The number stays readable in the log: 3 prints as "Not named(3)".
  return os << "Not named(" << static_cast<int32_t>(type) << ")";
}

}  // namespace Stabilizer
}  // namespace vlm
