// Fork-join loops over row ranges, tasks and thread bands. Every parallel loop of the tree goes
// through here: the normal builds run on TBB (or on the plain threads a caller asks for), the
// ThreadSanitizer build runs everything on std::thread, whose hand-overs the sanitizer sees, so
// the same code is checked for races. Results never depend on the back end: bodies own their rows.
#pragma once

#include <functional>

namespace kerfa {

// How TBB may cut the range: as tbb::auto_partitioner, tbb::simple_partitioner (down to the
// grain) or tbb::static_partitioner.
enum class Partitioner { kAuto, kSimple, kStatic };

// Calls body(b, e) on disjoint ranges that together cover [begin, end), each at least `grain`
// long but the last, on the workers and the calling thread. Returns when every range is done;
// the first exception of a body is rethrown here. An empty range calls nothing.
void ParallelRows(int begin, int end, int grain, const std::function<void(int, int)>& body,
                  Partitioner partitioner = Partitioner::kAuto);

// Calls body(i) for i = begin, begin + step, ... below end (step >= 1), as
// tbb::parallel_for(begin, end, step, body) does.
void ParallelForEach(int begin, int end, int step, const std::function<void(int)>& body);

// Calls body(k) for k = 0 .. count - 1, each on a thread of its own, started in order and all
// joined before it returns, also when a body throws or a thread cannot start; then the first
// exception is rethrown.
void ParallelBands(int count, const std::function<void(int)>& body);

// A group of tasks run concurrently with the caller; wait() returns when all are done and
// rethrows the first exception of a task. The destructor waits too (and swallows).
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void run(std::function<void()> task);
  void wait();

 private:
  struct Impl;
  Impl* impl_;
};

// True when the loops above run on std::thread (the ThreadSanitizer build).
bool ParallelOnStdThreads();

}  // namespace kerfa
