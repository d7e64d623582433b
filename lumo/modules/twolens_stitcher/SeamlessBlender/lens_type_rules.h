// Lens types (of lens 0) that a rule of the seamless blender applies to, one table per rule.
#pragma once

#include <array>

#include "lens/lens_type.h"

namespace vlm {
namespace stitcher {
namespace lens_rules {

template <typename Table>
constexpr bool in(const Table& table, Lens::LENSTYPE type) {
  for (const int t : table) {
    if (t == type) return true;
  }
  return false;
}

// The blend band narrows towards the bottom pole to the lower blend angle.
constexpr std::array<int, 2> kLowerBlendAngleAtBottom = {{13, 17}};
// The dynamic stitcher works on a narrowed centre strip of the belt.
constexpr std::array<int, 11> kNarrowBeltForDynamicStitch = {
    {17, 24, 27, 40, 42, 43, 52, 64, 77, 78, 83}};
// Width of that strip: 15 degrees, 10 degrees, else 8.
constexpr std::array<int, 3> kNarrowBelt15Degrees = {{27, 64, 77}};
constexpr std::array<int, 1> kNarrowBelt10Degrees = {{52}};
// Narrow-belt types matched with three blocks per row.
constexpr std::array<int, 8> kThreeBlocksPerRow = {{17, 24, 40, 42, 43, 52, 78, 83}};
// The dynamic stitcher's lens-family switch.
constexpr std::array<int, 4> kLensFamilySwitch = {{33, 38, 39, 40}};
// Dynamic-stitcher tuning steps.
constexpr std::array<int, 5> kMinDisRegionSize4 = {{17, 24, 38, 39, 40}};
constexpr std::array<int, 2> kAngleConsistency997 = {{17, 78}};
constexpr std::array<int, 4> kRowThresholdTuning = {{19, 27, 41, 42}};
constexpr std::array<int, 2> kMaxDisNormWithAngle099 = {{71, 77}};
// Belt masks: width of the strip kept around the seam, 8, 10 or 15 degrees.
constexpr std::array<int, 9> kMaskStrip8Degrees = {{17, 24, 40, 42, 43, 59, 64, 78, 83}};
constexpr std::array<int, 3> kMaskStrip10Degrees = {{27, 39, 52}};
constexpr std::array<int, 1> kMaskStrip15Degrees = {{77}};
// Belt masks cut by the lens-protector fisheye masks.
constexpr std::array<int, 5> kFisheyeMaskErosion = {{19, 27, 41, 71, 77}};
// Belt masks cleared where the cold-shoe accessory sits.
constexpr std::array<int, 2> kColdShoeClearing = {{77, 71}};

}  // namespace lens_rules
}  // namespace stitcher
}  // namespace vlm
