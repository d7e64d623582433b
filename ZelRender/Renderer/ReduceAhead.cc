/*
 * Jobs sit in a short list under one mutex and one condition variable, shared by the threads that
 * offer frames, the worker and the thread that takes results. Only the worker moves a job from
 * waiting to running and on to done or failed, and it computes with the mutex released, so callers
 * wait on a reduction only in Take and Stop. Jobs are held by shared_ptr, so one erased from the
 * list lives on for whoever still works with it. Plane buffers go from the free list into a job,
 * out through Take and back through Recycle.
 */
#include "Renderer/ReduceAhead.h"

#include <iterator>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

namespace zelrender {

namespace {

// Frames waiting at most: the video queue holds two or three, and a dropped one is given up
// when a later one is taken.
constexpr size_t kMaxJobs = 4;
constexpr size_t kMaxFreePlanes = 3;

}  // namespace

ReduceAhead::ReduceAhead(std::shared_ptr<CpuReducer> cpu) : cpu_(std::move(cpu)) {}

ReduceAhead::~ReduceAhead() { Stop(); }

void ReduceAhead::Offer(std::shared_ptr<AVFrame> frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a recipe, as before the first Publish or after Clear, the frame is not queued at all.
  if (stopped_ || !recipe_ || !recipe_->Fits(*frame)) return;
  // The oldest frames not being reduced make room: they are the likeliest to be dropped.
  for (auto it = jobs_.begin(); jobs_.size() >= kMaxJobs && it != jobs_.end();) {
    // With four jobs and the first one running, that one is stepped over and the second erased,
    // which leaves room for one.
    it = GiveUpLocked(it);
  }
  if (jobs_.size() >= kMaxJobs) return;
  auto job = std::make_shared<Job>();
  job->frame = std::move(frame);
  jobs_.push_back(std::move(job));
  // Started by the first accepted offer. The mutex is held and stopped_ was tested under it, so
  // two offers cannot both start the thread, nor can one start it after Stop.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  changed_.notify_all();
}

void ReduceAhead::Publish(const ReduceRecipe& recipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (recipe_ && *recipe_ == recipe) return;
  recipe_ = recipe;
  changed_.notify_all();
}

std::shared_ptr<ReducedPlanes> ReduceAhead::Take(const AVFrame* frame,
                                                 const ReduceRecipe& recipe) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = jobs_.begin();
  while (it != jobs_.end() && (*it)->frame.get() != frame) ++it;
  if (it == jobs_.end()) return nullptr;
  // Copied, because the erase below destroys the list's own pointer while the worker may still be
  // writing to the job.
  const std::shared_ptr<Job> job = *it;
  // The frames offered before this one will not be shown any more.
  for (auto old = jobs_.begin(); old != it;) old = GiveUpLocked(old);
  jobs_.erase(it);
  // Not started: reducing it here is as quick as waiting for the thread to take it up.
  if (job->state == State::kWaiting) return nullptr;
  // The wait releases the mutex, which the worker needs to store its result.
  changed_.wait(lock, [&] { return job->state != State::kRunning; });
  if (job->state == State::kDone && job->planes && job->planes->recipe == recipe) {
    taken_++;
    return std::move(job->planes);
  }
  KeepLocked(std::move(job->planes));
  return nullptr;
}

void ReduceAhead::Recycle(std::shared_ptr<ReducedPlanes> planes) {
  std::lock_guard<std::mutex> lock(mutex_);
  KeepLocked(std::move(planes));
}

void ReduceAhead::KeepLocked(std::shared_ptr<ReducedPlanes> planes) {
  if (planes && free_.size() < kMaxFreePlanes) free_.push_back(std::move(planes));
}

ReduceAhead::JobList::iterator ReduceAhead::GiveUpLocked(JobList::iterator it) {
  if ((*it)->state == State::kRunning) return std::next(it);
  KeepLocked(std::move((*it)->planes));
  return jobs_.erase(it);
}

void ReduceAhead::Clear() {
  std::unique_lock<std::mutex> lock(mutex_);
  recipe_.reset();
  for (auto it = jobs_.begin(); it != jobs_.end();) it = GiveUpLocked(it);
}

void ReduceAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  // Joined without the mutex, as the worker must lock it again to finish. A thread cannot join
  // itself, hence the id test.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
  free_.clear();
  recipe_.reset();
}

size_t ReduceAhead::Reduced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reduced_;
}

size_t ReduceAhead::Taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

std::shared_ptr<ReducedPlanes> ReduceAhead::FreePlanesLocked() {
  if (free_.empty()) return std::make_shared<ReducedPlanes>();
  std::shared_ptr<ReducedPlanes> planes = std::move(free_.back());
  free_.pop_back();
  return planes;
}

void ReduceAhead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::shared_ptr<Job> job;
    changed_.wait(lock, [&] {
      // Gives true for a stop and false for a missing recipe, so waiting jobs stay put until one
      // is published.
      if (stopped_ || !recipe_) return stopped_;
      for (const auto& j : jobs_) {
        if (j->state == State::kWaiting) {
          job = j;
          return true;
        }
      }
      return false;
    });
    if (stopped_) return;
    // A copy, since Publish or Clear may change recipe_ while the mutex is released.
    const ReduceRecipe recipe = *recipe_;
    std::shared_ptr<ReducedPlanes> planes = FreePlanesLocked();
    job->state = State::kRunning;
    lock.unlock();
    const bool ok = cpu_->Compute(*job->frame, recipe, planes.get());
    lock.lock();
    job->state = ok ? State::kDone : State::kFailed;
    job->planes = std::move(planes);
    if (ok) reduced_++;
    changed_.notify_all();
  }
}

}  // namespace zelrender
