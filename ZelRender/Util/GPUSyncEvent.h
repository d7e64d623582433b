// A GPU fence event: one thread marks the draws submitted so far, another waits on the CPU
// until the GPU has passed them. Signal on a thread with the GL context current; wait on one
// whose current context shares objects with it. Calls are serialised by the event's mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "Gfx/Gfx.h"

namespace zelrender {

class GPUSyncEvent {
 public:
  // Initially signalled: waits succeed at once until the first Singal.
  explicit GPUSyncEvent(bool initiallySignaled);
  GPUSyncEvent(const GPUSyncEvent&) = delete;
  GPUSyncEvent& operator=(const GPUSyncEvent&) = delete;

  // A fence after the draw commands issued so far (replacing a pending one).
  void Singal(Oryol::Gfx* gfx);
  // True when the fence passed, or when there is none to wait on. The time-out counts from
  // the call, the wait for the mutex included; 0 polls and a negative value waits up to 60 s.
  bool WaitSubmitedDraw(int32_t timeoutMs);

 private:
  std::mutex mutex_;
  Oryol::FenceSync fence_;
  bool initiallySignaled_;
};

}  // namespace zelrender
