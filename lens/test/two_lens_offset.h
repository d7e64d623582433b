// A valid two-lens offset text of the lens type and version (3040 x 3040 sensors, lenses side
// by side, the second turned half a turn), written by the offset record itself. For tests.
#pragma once

#include <string>

#include "lens/offset.h"

namespace vlm {
namespace test {

inline std::string MakeTwoLensOffset(int lensType = 3, int lensVersion = 1) {
  Offset offset;
  offset.setCircleNum(2);
  offset.setLensType({lensType, lensType});
  offset.setVersion(lensVersion);
  offset.setSize({3040, 3040}, {1520, 1520});
  offset.setCircle({760.0f, 2280.0f}, {760.0f, 760.0f}, {750.0f, 750.0f});
  offset.setEuler({0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 180.0f});
  std::string text;
  offset.getOffset(text);
  return text;
}

}  // namespace test
}  // namespace vlm
