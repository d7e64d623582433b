// The one time source of the input devices and the scroller: Oryol::Clock::Now unless a test
// installs its own.
#pragma once

#include "Core/Clock.h"

namespace Oryol {

typedef TimePoint (*InputClockFunc)();

// Any thread; the function must stay callable while installed.
TimePoint InputNow();
// nullptr restores Clock::Now.
void SetInputClock(InputClockFunc func);

}  // namespace Oryol
