// A GPU fence event: one thread marks the draws submitted so far, another waits on the CPU
// until the GPU has passed them. Every call holds the event's mutex for its whole length, the
// GPU wait included, so a Singal issued during a wait waits for it.
//
// States: armed (a fence submitted), consumed (no fence: after a passed wait, or before the
// first Singal of an event made not signalled) and signalled (the constructor's flag, until
// the first wait or Singal; waits then pass at once without a fence). A wait that times out
// keeps the fence armed, so a later wait asks the GPU again instead of passing blindly.
//
// Threads: Singal on the thread whose GL context issued the draws. A wait that has to ask the
// GPU needs a current GL context sharing objects with that one (the render thread, or a worker
// that made a shared offscreen context current); on a thread without any current context it
// makes no GL call, logs "wait sync failed", answers false and leaves the fence armed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Gfx/Gfx.h"

namespace zelrender {

class GPUSyncEvent {
 public:
  // Signalled: waits succeed at once until the first Singal or wait.
  explicit GPUSyncEvent(bool initiallySignaled);
  ~GPUSyncEvent();
  GPUSyncEvent(const GPUSyncEvent&) = delete;
  GPUSyncEvent& operator=(const GPUSyncEvent&) = delete;

  // A fence after the GPU commands issued so far (replacing a pending one); wakes the waiters.
  void Singal(Oryol::Gfx* gfx);
  // Waits for a fence to be submitted, then for the GPU to pass it. The time-out counts from
  // the call, the wait for the mutex included: 0 tests once, a negative value waits without
  // limit for the fence and up to 60 s for the GPU.
  bool Wait(int32_t timeoutMs);
  // Waits only for a fence already submitted: true at once without one.
  bool WaitSubmitedDraw(int32_t timeoutMs);

  // Whether the calling thread has a current GL context. Tests that script the GL fence
  // calls replace it; null restores the real one.
  using ContextProbe = bool (*)();
  static void SetContextProbe(ContextProbe probe);

 private:
  // Under the lock, with a fence armed.
  bool WaitFenceLocked(std::chrono::steady_clock::time_point start, int32_t timeoutMs);

  std::mutex mutex_;
  std::condition_variable submitted_;
  void* fence_ = nullptr;  // the GL sync object while armed
  bool signaled_;
};

}  // namespace zelrender
