/*
 * Changes the slice by reading the thread's attributes and writing them back with only size and
 * runtime replaced, so policy, nice value and flags are kept; a thread outside SCHED_OTHER is
 * turned down before anything is written.
 */
#include "engine/PromptWakeups.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vlm {

bool ReadSchedAttr(SchedAttr* attr) {
  *attr = SchedAttr{};
#if defined(__linux__) && defined(SYS_sched_getattr)
  return syscall(SYS_sched_getattr, 0, attr, sizeof(*attr), 0) == 0;
#else
  return false;
#endif
}

bool PromptWakeups() {
#if defined(__linux__) && defined(SYS_sched_setattr)
  SchedAttr attr{};
  if (!ReadSchedAttr(&attr) || attr.policy != SCHED_OTHER) return false;
  attr.size = sizeof(attr);
  attr.runtime = kPromptSliceNs;
  if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0) return false;
  // Kernels before per-thread slices take the call and ignore the slice.
  SchedAttr now{};
  return ReadSchedAttr(&now) && now.runtime == kPromptSliceNs;
#else
  return false;
#endif
}

}  // namespace vlm
