/*
 * Lets a thread wait until the GPU has finished the commands submitted before a GL fence, with a
 * mutex and a condition variable around that fence. Singal places a fence and wakes the waiters;
 * Wait blocks first for a fence to appear and then for the GPU to reach it, while WaitSubmitedDraw
 * does only the second part. A finished wait deletes the fence, so it satisfies a single wait, and
 * a timed-out one keeps it for another try.
 */
#include "Util/GPUSyncEvent.h"

#include <QOpenGLContext>
#include <algorithm>
#include <atomic>

#include "Gfx/private/gl/glTable.h"
#include "logging/llog.h"

using Oryol::_priv::glt;

namespace zelrender {

namespace {

constexpr int64_t kNsPerMs = 1000000;
// Limits the fence part of a wait with a negative timeout to 60 seconds; Wait's earlier part,
// until a fence appears, then has no limit.
constexpr int64_t kLongestWaitNs = 60000 * kNsPerMs;

bool QtHasCurrentContext() { return QOpenGLContext::currentContext() != nullptr; }

std::atomic<GPUSyncEvent::ContextProbe> contextProbe{&QtHasCurrentContext};

bool HasCurrentContext() { return contextProbe.load()(); }

int64_t NsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

}  // namespace

void GPUSyncEvent::SetContextProbe(ContextProbe probe) {
  contextProbe = probe != nullptr ? probe : &QtHasCurrentContext;
}

GPUSyncEvent::GPUSyncEvent(bool initiallySignaled) : signaled_(initiallySignaled) {}

GPUSyncEvent::~GPUSyncEvent() {
  // Deleting without a context would be a GL call on no context: the sync object is left to
  // the driver instead.
  if (fence_ != nullptr && HasCurrentContext()) glt->DeleteSync(static_cast<GLsync>(fence_));
}

void GPUSyncEvent::Singal(Oryol::Gfx* gfx) {
  (void)gfx;  // the fence goes into the calling thread's current context
  std::lock_guard<std::mutex> lock(mutex_);
  // The new fence replaces both the signaled state and any older fence, so waiters that follow
  // wait for the latest commands.
  signaled_ = false;
  if (fence_ != nullptr) glt->DeleteSync(static_cast<GLsync>(fence_));
  fence_ = glt->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  submitted_.notify_all();
}

bool GPUSyncEvent::Wait(int32_t timeoutMs) {
  // Taken before locking, so time spent on the mutex and on waiting for a fence counts against
  // timeoutMs.
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return fence_ != nullptr || signaled_; };
  if (timeoutMs > 0) {
    submitted_.wait_until(lock, start + std::chrono::milliseconds(timeoutMs), ready);
  } else if (timeoutMs < 0) {
    submitted_.wait(lock, ready);
  }
  if (signaled_) {
    signaled_ = false;
    return true;
  }
  if (fence_ != nullptr) return WaitFenceLocked(start, timeoutMs);
  LLOG(V) << "wait finish false";
  return false;
}

bool GPUSyncEvent::WaitSubmitedDraw(int32_t timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // With no fence there is nothing to wait for and the answer is true, whereas Wait returns false
  // in that case unless signaled_ is set.
  if (fence_ == nullptr || signaled_) {
    signaled_ = false;
    return true;
  }
  return WaitFenceLocked(start, timeoutMs);
}

// The caller must hold mutex_. It stays held during the GL wait, so fence_ cannot be replaced or
// deleted meanwhile.
bool GPUSyncEvent::WaitFenceLocked(std::chrono::steady_clock::time_point start,
                                   int32_t timeoutMs) {
  if (!HasCurrentContext()) {
    LLOG(E) << "wait sync failed";
    return false;
  }
  int64_t timeoutNs = kLongestWaitNs;
  if (timeoutMs >= 0) {
    // Of 100 ms with 30 already spent, 70 remain. The floor of 0 matters because a negative rest
    // would become a huge unsigned timeout.
    timeoutNs = std::max<int64_t>(0, int64_t(timeoutMs) * kNsPerMs - NsSince(start));
  }
  const GLsync sync = static_cast<GLsync>(fence_);
  const GLenum result = glt->ClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(timeoutNs));
  if (result == GL_TIMEOUT_EXPIRED) {
    // Still armed: the GPU may not be done, so the next wait must ask again.
    LLOG(V) << "wait sync time out";
    return false;
  }
  // Also reached when the wait failed: that fence is dropped too, so a later call does not retry
  // it.
  glt->DeleteSync(sync);
  fence_ = nullptr;
  if (result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED) {
    signaled_ = false;
    return true;
  }
  LLOG(E) << "wait sync failed";
  return false;
}

}  // namespace zelrender
