// Reduces queued frames ahead of their turn, on a thread of its own, so that the render thread
// only uploads their reduced planes. The render thread's last reduction sets the recipe; a
// frame queued after it is reduced with it when it is of the same kind. When the frame comes
// up, the render thread takes its planes if they were made with the recipe it would use, and
// otherwise reduces the frame itself: the picture is the same either way.
// Offer: any thread. Publish, Take, Recycle, Clear, Stop: the render thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Renderer/PictureReducer.h"

struct AVFrame;

namespace zelrender {

class ReduceAhead {
 public:
  explicit ReduceAhead(std::shared_ptr<CpuReducer> cpu);
  ~ReduceAhead();
  ReduceAhead(const ReduceAhead&) = delete;
  ReduceAhead& operator=(const ReduceAhead&) = delete;

  const std::shared_ptr<CpuReducer>& Cpu() const { return cpu_; }

  // A frame queued for showing.
  void Offer(std::shared_ptr<AVFrame> frame);
  // The recipe the frames that follow are reduced with.
  void Publish(const ReduceRecipe& recipe);
  // `frame`'s planes when they were made with `recipe`, waiting for a reduction under way;
  // null otherwise. Frames offered before it are given up: they come no more.
  std::shared_ptr<ReducedPlanes> Take(const AVFrame* frame, const ReduceRecipe& recipe);
  // Planes the caller is done with, for the next reductions.
  void Recycle(std::shared_ptr<ReducedPlanes> planes);
  // No more reductions until the next recipe; frames waiting are given up.
  void Clear();
  // Ends the thread; offers are ignored from then on.
  void Stop();

  // For tests: frames reduced ahead so far, and those whose planes were taken.
  size_t Reduced() const;
  size_t Taken() const;

 private:
  enum class State { kWaiting, kRunning, kDone, kFailed };
  struct Job {
    std::shared_ptr<AVFrame> frame;
    State state = State::kWaiting;
    std::shared_ptr<ReducedPlanes> planes;
  };

  using JobList = std::list<std::shared_ptr<Job>>;

  void Run();
  std::shared_ptr<ReducedPlanes> FreePlanesLocked();
  // Planes kept for the next reductions, up to a few.
  void KeepLocked(std::shared_ptr<ReducedPlanes> planes);
  // Drops the job unless it is being reduced; the job after it.
  JobList::iterator GiveUpLocked(JobList::iterator it);

  const std::shared_ptr<CpuReducer> cpu_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ReduceRecipe> recipe_;
  JobList jobs_;
  std::vector<std::shared_ptr<ReducedPlanes>> free_;
  std::thread thread_;
  bool stopped_ = false;
  size_t reduced_ = 0;
  size_t taken_ = 0;
};

}  // namespace zelrender
