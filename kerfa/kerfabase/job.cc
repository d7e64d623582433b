/*
 * Runs jobs on a pool of threads that grows with the backlog and shrinks when idle. AddJob queues
 * a job and may start a thread; WorkingLoop moves it to executingJobs_, calls Execute without the
 * pool lock, then waits for more until an idle deadline. Each Job guards its status and result
 * with its own mutex, and reaching CANCELED or COMPLETE releases its waiters. A thread cannot join
 * itself, so on leaving it parks its handle in finishedThreads_ for AddJob or Finish to join.
 */
#include "kerfabase/job.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <stdexcept>

namespace kerfa {

const std::string kJobNotifyStatus = "status";
const std::string kJobNotifyProgress = "progress";

namespace {

const std::map<int, std::string>& StatusNames() {
  static const std::map<int, std::string> names = {
      {Job::NOT_START, "NOT_START"},
      {Job::EXECUTING, "EXECUTING"},
      {Job::CANCELED, "CANCELED"},
      {Job::COMPLETE, "COMPLETE"},
  };
  return names;
}

const void* ThreadHandle() { return reinterpret_cast<const void*>(pthread_self()); }

}  // namespace

std::ostream& operator<<(std::ostream& os, Job::Status status) {
  const auto& names = StatusNames();
  auto it = names.find(static_cast<int>(status));
  if (it == names.end()) throw std::out_of_range("map::at:  key not found");
  return os << it->second;
}

Job::Job(JobFunction work, JobNotifyFunction notify)
    : work_(std::move(work)), notify_(std::move(notify)) {}

Job::~Job() {
  std::lock_guard<std::mutex> lock(mutex_);
  LCHECK(status_ == NOT_START || status_ == COMPLETE || status_ == CANCELED)
      << "current status: " << status_;
}

void Job::Execute() {
  // The flag is checked here once, before the work starts. After that the work has to look at
  // IsCanceled itself, and a normal return ends as CANCELED only if SetEndByCancel was called.
  const bool canceled = cancel_.load();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (canceled) {
      SetStatusLocked(CANCELED);
      return;
    }
    SetStatusLocked(EXECUTING);
  }

  // The job's mutex is free during the work, so the work can call SetEndByCancel and other threads
  // can query the status.
  Any value;
  bool threw = false;
  try {
    value = work_(this);
  } catch (const std::exception& e) {
    threw = true;
    LLOG(E) << "job work function threw: " << e.what();
  } catch (...) {
    threw = true;
    LLOG(E) << "job work function threw an unknown exception";
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (threw) {
    // The work did not return a result: end the job so that its waiters return, and keep the
    // result empty so that nobody reads one.
    SetStatusLocked(CANCELED);
    return;
  }
  result_ = std::move(value);
  SetStatusLocked(endByCancel_ ? CANCELED : COMPLETE);
}

bool Job::CancelAsync() { return cancel_.exchange(true); }

bool Job::IsCanceled() const { return cancel_.load(); }

void Job::SetEndByCancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  endByCancel_ = true;
}

Job::Status Job::GetStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

Any Job::GetResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void Job::WaitEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return status_ == CANCELED || status_ == COMPLETE; });
}

bool Job::TimedWaitEnd(int ms) {
  // A fixed deadline on the steady clock keeps early wake-ups and clock changes from stretching
  // the wait; false means the job had not ended by then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_until(lock, deadline,
                          [this] { return status_ == CANCELED || status_ == COMPLETE; });
}

// The caller holds mutex_ and notify_ runs under it, so a callback must not call methods of the
// same job that lock it, such as GetStatus. Its exceptions are logged and dropped, so the status
// change stands.
void Job::SetStatusLocked(Status status) {
  status_ = status;
  cond_.notify_all();
  if (!notify_) return;
  ValueHolder holder;
  holder.intValue = status;
  try {
    notify_(kJobNotifyStatus, holder, Any());
  } catch (const std::exception& e) {
    LLOG(E) << "job notify function threw: " << e.what();
  } catch (...) {
    LLOG(E) << "job notify function threw an unknown exception";
  }
}

std::shared_ptr<Job> MakeJob(JobFunction work, JobNotifyFunction notify) {
  LCHECK(work != nullptr) << "a job needs a work function";
  return std::make_shared<Job>(std::move(work), std::move(notify));
}

JobWeaver::JobWeaver(int maxThreadCount, const std::string& name)
    : maxThreadCount_(maxThreadCount), name_(name) {}

JobWeaver::~JobWeaver() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!finish_) {
    if (jobs_.empty() && executingJobs_.empty()) {
      // Idle threads may still be waiting for work, so they have to end and be joined before the
      // members go away.
      FinishLocked(lock);
    } else {
      LCHECK(finish_) << "JobWeaver still has job running, must Finish() before destruct. ("
                      << name_ << ")";
    }
  }
  LCHECK(jobs_.empty());
  LCHECK(executingJobs_.empty());
}

void JobWeaver::AddJob(const std::shared_ptr<Job>& job) {
  LCHECK_OP(maxThreadCount_, 0, >);
  std::lock_guard<std::mutex> lock(mutex_);
  LCHECK(!cancel_ && !finish_);
  jobs_.push_back(job);
  cond_.notify_all();
  const size_t active = activeThreads_.size();
  // Active threads, busy or idle, are compared with the queue length. With one busy thread, a
  // first waiting job starts no thread; a second one (2 queued against 1 active) does if the
  // maximum allows it.
  if (active < jobs_.size() && active < static_cast<size_t>(maxThreadCount_)) {
    AddWorkingThreadLocked();
  }
  // Joining under the lock cannot deadlock: a thread enters this list in its last locked section
  // and never takes mutex_ again.
  for (std::thread& t : finishedThreads_) t.join();
  finishedThreads_.clear();
}

void JobWeaver::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  FinishLocked(lock);
}

void JobWeaver::AddWorkingThreadLocked() {
  // mutex_ is held here and the loop must take it too, so the handle is in the list before the
  // thread looks itself up.
  activeThreads_.emplace_back(&JobWeaver::WorkingLoop, this);
}

void JobWeaver::FinishLocked(std::unique_lock<std::mutex>& lock) {
  const auto self = std::this_thread::get_id();
  auto itr = std::find_if(activeThreads_.begin(), activeThreads_.end(),
                          [&](const std::thread& t) { return t.get_id() == self; });
  // A worker calling this would wait for its own entry in activeThreads_ to go.
  LCHECK(itr == activeThreads_.end()) << "Can't call Finish in job working thread";
  finish_ = true;
  cond_.notify_all();
  cond_.wait(lock, [this] {
    return jobs_.empty() && executingJobs_.empty() && activeThreads_.empty();
  });
  for (std::thread& t : finishedThreads_) t.join();
  finishedThreads_.clear();
}

void JobWeaver::WorkingLoop() {
  using Clock = std::chrono::steady_clock;
  LLOG(I) << "JobWeaver working thread start: " << ThreadHandle();
  const auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(idleTimeoutMs_);

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      std::shared_ptr<Job> job = jobs_.front();
      jobs_.pop_front();
      executingJobs_.push_back(job);
      lock.unlock();

      try {
        job->Execute();
      } catch (...) {
        // Execute catches the work's exceptions; nothing may end this thread uncaught.
        LLOG(E) << "JobWeaver job threw out of Execute";
      }

      lock.lock();
      auto itr = std::find(executingJobs_.begin(), executingJobs_.end(), job);
      LCHECK(itr != executingJobs_.end());
      executingJobs_.erase(itr);
      cond_.notify_all();
      lock.unlock();
      // This may drop the last reference and destroy whatever the work captured, so it happens
      // without the pool lock.
      job.reset();
      deadline = Clock::now() + std::chrono::milliseconds(idleTimeoutMs_);
      lock.lock();
      continue;
    }
    // Wake-ups that bring no job keep the old deadline, so they do not extend the idle time. Once
    // finish_ is set, the wait is skipped and the thread leaves.
    if (!finish_ && cond_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    if (!finish_ && !jobs_.empty()) continue;  // work arrived just as the deadline passed

    const auto self = std::this_thread::get_id();
    auto thrdItr = std::find_if(activeThreads_.begin(), activeThreads_.end(),
                                [&](const std::thread& t) { return t.get_id() == self; });
    LCHECK(thrdItr != activeThreads_.end());
    finishedThreads_.push_back(std::move(*thrdItr));
    activeThreads_.erase(thrdItr);
    cond_.notify_all();
    break;
  }
  lock.unlock();

  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  LLOG(I) << "JobWeaver working thread end: " << ThreadHandle() << ", working duration: " << ms
          << "ms";
}

}  // namespace kerfa

