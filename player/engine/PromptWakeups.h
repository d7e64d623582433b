// Asks the scheduler to run the calling thread soon after it wakes. The video queue's worker and
// the audio feeding thread sleep until a due time and then work for a moment; on a loaded
// machine a thread of ordinary weight can wait 15-20 ms for its turn, a group presented that
// late sets the play clock back, and the audio the output already holds stays ahead of the
// picture. Only the length of the thread's time slice changes (a short slice lets it preempt on
// wake-up; its share of the processor stays the same); policy and nice value are kept. Kernels
// without per-thread slices, or that refuse, leave the thread as it was.
#pragma once

namespace vlm {

// True when the thread now has the short slice.
bool PromptWakeups();

}  // namespace vlm
