// Jobs: units of background work with a status, a type-erased result and cooperative
// cancellation; and the job weaver, a pool that runs them in arrival order.
//
//   kerfa::JobWeaver weaver(2, "Decoder");
//   auto job = kerfa::MakeJob([](kerfa::Job* job) -> kerfa::Any {
//     while (!done) {
//       if (job->IsCanceled()) { job->SetEndByCancel(); return kerfa::Any(); }
//       ...
//     }
//     return kerfa::Any(42);
//   }, nullptr);
//   weaver.AddJob(job);
//   job->WaitEnd();                                   // COMPLETE or CANCELED
//   int value = job->GetResult().AnyCast<int>();      // a wrong type is a failed check
//   weaver.Finish();                                  // before the weaver is destroyed
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "logging/llog.h"

namespace kerfa {

// A type-erased value; copies clone the held value. Empty holds the identity of void.
class Any {
 public:
  Any() : type_(typeid(void)) {}
  template <typename U, typename V = std::decay_t<U>,
            typename = std::enable_if_t<!std::is_same<V, Any>::value>>
  Any(U&& value) : ptr_(new Derived<V>(std::forward<U>(value))), type_(typeid(V)) {}
  Any(const Any& other) : ptr_(other.Clone()), type_(other.type_) {}
  Any(Any&& other) noexcept : ptr_(std::move(other.ptr_)), type_(other.type_) {
    other.type_ = typeid(void);
  }
  Any& operator=(const Any& other) {
    if (this != &other) {
      ptr_ = other.Clone();
      type_ = other.type_;
    }
    return *this;
  }
  Any& operator=(Any&& other) noexcept {
    if (this != &other) {
      ptr_ = std::move(other.ptr_);
      type_ = other.type_;
      other.type_ = typeid(void);
    }
    return *this;
  }

  template <typename U>
  bool Is() const {
    return type_ == std::type_index(typeid(U));
  }

  // A mismatching type is a failed check.
  template <typename U>
  U& AnyCast() {
    LCHECK(Is<U>()) << "can not cast " << type_.name() << " to " << typeid(U).name();
    return static_cast<Derived<U>*>(ptr_.get())->value;
  }
  template <typename U>
  const U& AnyCast() const {
    LCHECK(Is<U>()) << "can not cast " << type_.name() << " to " << typeid(U).name();
    return static_cast<const Derived<U>*>(ptr_.get())->value;
  }

  struct Base {
    virtual ~Base() = default;
    virtual std::unique_ptr<Base> Clone() const = 0;
  };
  template <typename T>
  struct Derived : Base {
    template <typename U>
    explicit Derived(U&& v) : value(std::forward<U>(v)) {}
    std::unique_ptr<Base> Clone() const override { return std::make_unique<Derived<T>>(value); }
    T value;
  };

 private:
  std::unique_ptr<Base> Clone() const { return ptr_ ? ptr_->Clone() : nullptr; }

  std::unique_ptr<Base> ptr_;
  std::type_index type_;
};

// The value of a job notification; for kJobNotifyStatus, intValue is the new status.
struct ValueHolder {
  int64_t intValue = 0;
  double doubleValue = 0.0;
  std::string stringValue;
};

extern const std::string kJobNotifyStatus;    // "status"
extern const std::string kJobNotifyProgress;  // "progress" (never sent by the library)

class Job;
using JobFunction = std::function<Any(Job*)>;
using JobNotifyFunction =
    std::function<void(const std::string& key, const ValueHolder& value, const Any& extra)>;

class Job {
 public:
  enum Status : int {
    NOT_START = 0,
    EXECUTING = 1,
    CANCELED = 3,
    COMPLETE = 4,
  };

  Job(JobFunction work, JobNotifyFunction notify);
  // Destroying a job that is executing is a failed check.
  virtual ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Run by a worker of the weaver. A work function that throws is logged and ends the job
  // CANCELED with an empty result.
  virtual void Execute();

  // Requests cancellation and returns whether it had been requested before; never waits and
  // never interrupts running work.
  bool CancelAsync();
  bool IsCanceled() const;
  // Called by the work function when it stops on a cancel request: the job ends CANCELED.
  void SetEndByCancel();

  Status GetStatus() const;
  Any GetResult() const;  // empty until the work function has returned
  void WaitEnd();
  bool TimedWaitEnd(int ms);  // true when the job ended within ms milliseconds

 private:
  // Job mutex held. Notifies with that lock held: a notify function must not call back into
  // the job.
  void SetStatusLocked(Status status);

  JobFunction work_;
  JobNotifyFunction notify_;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  Status status_ = NOT_START;
  Any result_;
  std::atomic<bool> cancel_{false};
  bool endByCancel_ = false;
};

// Writes the status name; an unknown value throws std::out_of_range.
std::ostream& operator<<(std::ostream& os, Job::Status status);

std::shared_ptr<Job> MakeJob(JobFunction work, JobNotifyFunction notify);

// Runs jobs in arrival order on at most maxThreadCount_ threads, started when work arrives and
// ended after idleTimeoutMs_ without work. Call Finish before destroying a weaver that has
// run jobs.
class JobWeaver {
 public:
  JobWeaver(int maxThreadCount, const std::string& name);
  ~JobWeaver();
  JobWeaver(const JobWeaver&) = delete;
  JobWeaver& operator=(const JobWeaver&) = delete;

  void AddJob(const std::shared_ptr<Job>& job);
  // Runs every queued job, then ends and joins the workers. Not from a worker.
  void Finish();

 private:
  int maxThreadCount_;

 public:
  int idleTimeoutMs_ = 5000;  // may be changed by the owner after construction

 private:
  void AddWorkingThreadLocked();
  void FinishLocked(std::unique_lock<std::mutex>& lock);
  void WorkingLoop();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::list<std::shared_ptr<Job>> jobs_;
  std::list<std::shared_ptr<Job>> executingJobs_;
  std::list<std::thread> activeThreads_;
  std::list<std::thread> finishedThreads_;
  bool cancel_ = false;
  bool finish_ = false;
};

}  // namespace kerfa
