/*
 * Decides frame identity by field equality; only a is tested for -1, as an unset b then fails
 * equality.
 */
#include "Util/Image/FrameRepeat.h"

#include <cmath>

namespace zelrender {

bool IsRepeatFrame(const FrameStamp& a, const FrameStamp& b) {
  if (a.serialId == -1 || a.firstSourceId == -1) return false;
  return a.secondSourceId == b.secondSourceId && a.serialId == b.serialId &&
         a.firstSourceId == b.firstSourceId && std::fabs(a.pts - b.pts) < 0.001;
}

}  // namespace zelrender
