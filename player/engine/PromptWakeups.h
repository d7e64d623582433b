// Asks the scheduler to run the calling thread soon after it wakes. The video queue's worker and
// the audio feeding thread sleep until a due time and then work for a moment; on a loaded
// machine a thread of ordinary weight can wait 15-20 ms for its turn, a group presented that
// late sets the play clock back, and the audio the output already holds stays ahead of the
// picture. Only the length of the thread's time slice changes (a short slice lets it preempt on
// wake-up; its share of the processor stays the same); policy and nice value are kept. Kernels
// without per-thread slices, or that refuse, leave the thread as it was.
#pragma once

#include <cstdint>

namespace vlm {

// The slice asked for, ns: well under the default (about 3 ms) even after the weight of nice 10
// stretches it.
inline constexpr uint64_t kPromptSliceNs = 250 * 1000;

// True when the thread now has the short slice.
bool PromptWakeups();

// The kernel's sched_attr, first version (48 bytes), and the calling thread's; false where the
// call is missing or fails.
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
bool ReadSchedAttr(SchedAttr* attr);

}  // namespace vlm
