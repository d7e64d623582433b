#include "engine/PromptWakeups.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace vlm {

namespace {

// The kernel's sched_attr, first version (48 bytes).
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // the time slice of a fair-class thread, ns
  uint64_t deadline;
  uint64_t period;
};

// Well under the default slice (about 3 ms) even after the weight of nice 10 stretches it.
constexpr uint64_t kSliceNs = 250 * 1000;

}  // namespace

bool PromptWakeups() {
#if defined(__linux__) && defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof(attr), 0) != 0) return false;
  if (attr.policy != SCHED_OTHER) return false;
  attr.size = sizeof(attr);
  attr.runtime = kSliceNs;
  if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0) return false;
  // Kernels before per-thread slices take the call and ignore the slice.
  SchedAttr now{};
  return syscall(SYS_sched_getattr, 0, &now, sizeof(now), 0) == 0 && now.runtime == kSliceNs;
#else
  return false;
#endif
}

}  // namespace vlm
