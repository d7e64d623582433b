/*
 * Exercises the job system: MakeJob wraps a work function and an optional notify function, a
 * JobWeaver runs the jobs on worker threads started on demand, and Any carries the result back.
 * Many tests hold a worker at a Gate, so that a job can be examined while it is queued or running,
 * then open the gate and wait with WaitEnd or Finish. Outside the death tests each weaver is
 * finished before it is destroyed, which its destructor checks. Work functions capture locals by
 * reference, so those must outlive the jobs.
 */
#include "kerfabase/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "test_util.h"

namespace {

using kerfa::Any;
using kerfa::Job;
using kerfa::JobWeaver;
using kerfa::MakeJob;
using kerfa_test::Gate;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Goes through the stream operator, so a status without a name surfaces here as the exception
// thrown by that operator.
std::string Name(Job::Status status) {
  std::ostringstream os;
  os << status;
  return os.str();
}

// Status notifications of one job, in the order they arrived.
struct Recorder {
  // Notifications can arrive on a worker thread while the test reads the list, so both sides take
  // this lock.
  std::mutex mutex;
  std::vector<int64_t> statuses;
  kerfa::JobNotifyFunction Function() {
    // Captures this, so the recorder must still exist when the last notification arrives. Get
    // returns a copy, which stays valid after the lock is released.
    return [this](const std::string& key, const kerfa::ValueHolder& value, const Any& extra) {
      EXPECT_EQ(key, kerfa::kJobNotifyStatus);
      EXPECT_TRUE(extra.Is<void>());
      std::lock_guard<std::mutex> lock(mutex);
      statuses.push_back(value.intValue);
    };
  }
  std::vector<int64_t> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses;
  }
};

TEST(Any, HoldsClonesAndChecksTypes) {
  Any empty;
  EXPECT_TRUE(empty.Is<void>());
  Any number(42);
  EXPECT_TRUE(number.Is<int>());
  // The type must match exactly; an int is not offered as a long even though it would convert.
  EXPECT_FALSE(number.Is<long>());
  EXPECT_EQ(number.AnyCast<int>(), 42);

  Any text(std::string("abc"));
  Any copy(text);
  // AnyCast gives access to the held string itself, so the append changes the copy in place.
  copy.AnyCast<std::string>() += "d";
  EXPECT_EQ(text.AnyCast<std::string>(), "abc") << "copies clone the held value";
  EXPECT_EQ(copy.AnyCast<std::string>(), "abcd");

  Any moved(std::move(copy));
  // A moved-from Any is empty, just like a default-constructed one.
  EXPECT_TRUE(copy.Is<void>());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.AnyCast<std::string>(), "abcd");
}

TEST(Job, StatusNames) {
  EXPECT_EQ(Name(Job::NOT_START), "NOT_START");
  EXPECT_EQ(Name(Job::EXECUTING), "EXECUTING");
  EXPECT_EQ(Name(Job::CANCELED), "CANCELED");
  EXPECT_EQ(Name(Job::COMPLETE), "COMPLETE");
  // 2 matches no status, and the failure line is reached only if nothing was thrown. An exception
  // of another type would leave the try block and fail the test too.
  try {
    Name(static_cast<Job::Status>(2));
    ADD_FAILURE() << "status 2 has no name";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at:  key not found");
  }
  EXPECT_EQ(kerfa::kJobNotifyStatus, "status");
  EXPECT_EQ(kerfa::kJobNotifyProgress, "progress");
}

TEST(JobWeaver, RunsJobAndReportsStatuses) {
  JobWeaver weaver(2, "test");
  Recorder recorder;
  Job* seen = nullptr;
  auto job = MakeJob(
      [&](Job* self) -> Any {
        seen = self;
        return Any(42);
      },
      recorder.Function());
  EXPECT_EQ(job->GetStatus(), Job::NOT_START);
  EXPECT_TRUE(job->GetResult().Is<void>());
  weaver.AddJob(job);
  job->WaitEnd();
  EXPECT_EQ(job->GetStatus(), Job::COMPLETE);
  // The worker wrote this variable, so it is read only after WaitEnd has returned.
  EXPECT_EQ(seen, job.get());
  EXPECT_EQ(job->GetResult().AnyCast<int>(), 42);
  EXPECT_TRUE(job->TimedWaitEnd(0));
  // Read before Finish, so the COMPLETE notification must have been delivered by the time WaitEnd
  // returned.
  EXPECT_EQ(recorder.Get(), (std::vector<int64_t>{Job::EXECUTING, Job::COMPLETE}));
  weaver.Finish();
}

TEST(JobWeaver, CancelBeforeStartSkipsTheWork) {
  // With a single worker held by the blocker, the second job is certain to be still queued when it
  // is cancelled.
  JobWeaver weaver(1, "test");
  Gate gate;
  auto blocker = MakeJob([&](Job*) -> Any {
    gate.Wait();
    return Any();
  }, nullptr);
  bool ran = false;
  Recorder recorder;
  auto queued = MakeJob([&](Job*) -> Any {
    ran = true;
    return Any(1);
  }, recorder.Function());
  weaver.AddJob(blocker);
  weaver.AddJob(queued);

  EXPECT_FALSE(queued->TimedWaitEnd(0));
  EXPECT_EQ(queued->GetStatus(), Job::NOT_START);
  // CancelAsync returns whether a cancel had been requested before: false the first time, true the
  // second.
  EXPECT_FALSE(queued->CancelAsync()) << "the previous request";
  EXPECT_TRUE(queued->CancelAsync());
  EXPECT_TRUE(queued->IsCanceled());
  gate.Open();
  queued->WaitEnd();
  EXPECT_EQ(queued->GetStatus(), Job::CANCELED);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queued->GetResult().Is<void>());
  // A job cancelled in the queue goes straight to CANCELED; EXECUTING is never reported for it.
  EXPECT_EQ(recorder.Get(), (std::vector<int64_t>{Job::CANCELED}));
  weaver.Finish();
  EXPECT_EQ(blocker->GetStatus(), Job::COMPLETE);
}

// For a running job a cancel is only a request. It ends as CANCELED if the work calls
// SetEndByCancel, and as COMPLETE if the work ignores the request.
TEST(JobWeaver, CancelWhileRunningNeedsTheWorkToAgree) {
  JobWeaver weaver(2, "test");
  struct Case {
    bool polls;
    Job::Status expected;
  };
  for (const Case c : {Case{true, Job::CANCELED}, Case{false, Job::COMPLETE}}) {
    // The first gate proves that the work is running before its status is read. The second holds
    // it until CancelAsync was called, so the poll cannot come too early.
    Gate started, cancelled;
    auto job = MakeJob([&](Job* self) -> Any {
      started.Open();
      cancelled.Wait();
      if (c.polls && self->IsCanceled()) self->SetEndByCancel();
      return Any(7);
    }, nullptr);
    weaver.AddJob(job);
    started.Wait();
    EXPECT_EQ(job->GetStatus(), Job::EXECUTING);
    EXPECT_FALSE(job->TimedWaitEnd(1));
    job->CancelAsync();
    cancelled.Open();
    job->WaitEnd();
    EXPECT_EQ(job->GetStatus(), c.expected);
    EXPECT_EQ(job->GetResult().AnyCast<int>(), 7) << "the result is kept either way";
  }
  weaver.Finish();
}

TEST(JobWeaver, OneThreadRunsJobsInOrder) {
  JobWeaver weaver(1, "test");
  std::mutex mutex;
  std::vector<int> order;
  std::set<uint64_t> tids;
  std::vector<std::shared_ptr<Job>> jobs;
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the loop has moved on by the time the job runs.
    jobs.push_back(MakeJob([&, i](Job*) -> Any {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      tids.insert(vlm::GetTid());
      return Any();
    }, nullptr));
  }
  for (auto& job : jobs) weaver.AddJob(job);
  for (auto& job : jobs) job->WaitEnd();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(tids.size(), 1u);
  // The worker's id must differ from the test's own, so the jobs did not simply run inside AddJob.
  EXPECT_EQ(tids.count(vlm::GetTid()), 0u);
  weaver.Finish();
}

TEST(JobWeaver, StartsThreadsOnDemandUpToTheMaximum) {
  // Taken before the weaver exists, so later counts show only the weaver's own threads.
  const int baseline = kerfa_test::BaselineThreadCount();
  const int kMax = 3;
  JobWeaver weaver(kMax, "test");
  EXPECT_EQ(kerfa_test::ThreadCount(), baseline) << "no thread before work arrives";

  Gate release;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, peak = 0;
  std::vector<std::shared_ptr<Job>> jobs;
  for (int i = 0; i < 10; ++i) {
    jobs.push_back(MakeJob([&](Job*) -> Any {
      {
        // This lock must be released before the wait on the gate. If it were held there, no other
        // worker could count itself and running would never reach 3.
        std::lock_guard<std::mutex> lock(mutex);
        peak = std::max(peak, ++running);
        changed.notify_all();
      }
      release.Wait();
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      return Any();
    }, nullptr));
    weaver.AddJob(jobs.back());
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Ten jobs are queued but only three can run at once, so this returns when all three workers
    // are held at the gate.
    changed.wait(lock, [&] { return running == kMax; });
  }
  EXPECT_EQ(kerfa_test::ThreadCount(), baseline + kMax);
  release.Open();
  for (auto& job : jobs) job->WaitEnd();
  EXPECT_EQ(peak, kMax);
  weaver.Finish();
  // Polled, not compared once, so a short lag before the ended threads vanish from the count does
  // no harm.
  EXPECT_TRUE(kerfa_test::Eventually([&] { return kerfa_test::ThreadCount() == baseline; }))
      << "Finish ends every worker";
}

// Workers grow only while waiting jobs outnumber them: a job arriving beside one busy worker
// waits; a second one starts the second worker.
TEST(JobWeaver, GrowsOnlyWhenWaitingJobsOutnumberWorkers) {
  const int baseline = kerfa_test::BaselineThreadCount();
  JobWeaver weaver(2, "grow");
  Gate release;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  auto held = [&](Job*) -> Any {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
    }
    release.Wait();
    return Any();
  };
  auto waitStarted = [&](int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The comparison is exact, so the wait must begin while no more than n jobs can have started.
    // The closed gate ensures this by holding each worker in its first job.
    changed.wait(lock, [&] { return started == n; });
  };
  std::vector<std::shared_ptr<Job>> jobs;
  jobs.push_back(MakeJob(held, nullptr));
  weaver.AddJob(jobs.back());
  // Needed before the second job is added. If the first were still queued then, two waiting jobs
  // would face one worker and a second thread would start too early.
  waitStarted(1);
  EXPECT_EQ(kerfa_test::ThreadCount(), baseline + 1) << "the first job starts one worker";

  jobs.push_back(MakeJob(held, nullptr));
  weaver.AddJob(jobs.back());
  EXPECT_EQ(kerfa_test::ThreadCount(), baseline + 1) << "one waiting job, one worker";
  EXPECT_EQ(jobs[1]->GetStatus(), Job::NOT_START);

  // The second job is still waiting, so this makes two waiting jobs against one worker, which
  // starts another thread.
  jobs.push_back(MakeJob(held, nullptr));
  weaver.AddJob(jobs.back());
  waitStarted(2);
  EXPECT_EQ(kerfa_test::ThreadCount(), baseline + 2) << "two waiting jobs start a second one";

  jobs.push_back(MakeJob(held, nullptr));
  weaver.AddJob(jobs.back());
  EXPECT_EQ(kerfa_test::ThreadCount(), baseline + 2) << "never above the maximum";
  release.Open();
  // Finish returns only after the queued jobs have run, so the statuses below need no WaitEnd.
  weaver.Finish();
  for (auto& job : jobs) EXPECT_EQ(job->GetStatus(), Job::COMPLETE);
}

TEST(Job, TimedWaitEndSeesTheEnd) {
  JobWeaver weaver(1, "timed");
  Gate release;
  auto job = MakeJob([&](Job*) -> Any {
    release.Wait();
    return Any();
  }, nullptr);
  weaver.AddJob(job);
  EXPECT_FALSE(job->TimedWaitEnd(10));
  release.Open();
  // The long limit is only an upper bound for slow machines; the wait ends as soon as the job
  // does.
  EXPECT_TRUE(job->TimedWaitEnd(60000));
  EXPECT_TRUE(job->TimedWaitEnd(10)) << "an ended job answers at once";
  weaver.Finish();
}

TEST(JobWeaver, IdleWorkersRetireAndComeBack) {
  const int baseline = kerfa_test::BaselineThreadCount();
  JobWeaver weaver(2, "test");
  // Set before the first job, so that every worker uses the short time-out and the test need not
  // wait for the default one.
  weaver.idleTimeoutMs_ = 20;
  // The second round starts with no worker left, so it shows that a new job brings one back.
  for (int round = 0; round < 2; ++round) {
    auto job = MakeJob([round](Job*) -> Any { return Any(round); }, nullptr);
    weaver.AddJob(job);
    job->WaitEnd();
    EXPECT_EQ(job->GetStatus(), Job::COMPLETE);
    EXPECT_TRUE(kerfa_test::Eventually([&] { return kerfa_test::ThreadCount() == baseline; }))
        << "an idle worker ends after the time-out";
  }
  weaver.Finish();
}

TEST(JobWeaver, FinishRunsEveryQueuedJob) {
  JobWeaver unused(1, "unused");
  unused.Finish();  // never had a job: returns at once

  JobWeaver weaver(1, "test");
  Gate gate;
  std::atomic<int> ran{0};
  std::vector<std::shared_ptr<Job>> jobs;
  // Holds the only worker, so the four jobs behind it are still queued when one of them is
  // cancelled.
  jobs.push_back(MakeJob([&](Job*) -> Any {
    gate.Wait();
    ++ran;
    return Any();
  }, nullptr));
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(MakeJob([&](Job*) -> Any {
      ++ran;
      return Any();
    }, nullptr));
  }
  for (auto& job : jobs) weaver.AddJob(job);
  jobs[2]->CancelAsync();
  // Finish blocks until the queue is worked off, so another thread has to open the gate. The
  // result is the same whether that happens before or during Finish.
  std::thread opener([&] { gate.Open(); });
  weaver.Finish();
  opener.join();
  // The held job and three of the four queued ones count themselves; jobs[2] was cancelled and is
  // skipped.
  EXPECT_EQ(ran.load(), 4);
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i]->GetStatus(), i == 2 ? Job::CANCELED : Job::COMPLETE) << i;
  }
}

TEST(JobWeaver, ThrowingWorkIsLoggedAndEndsTheJob) {
  JobWeaver weaver(1, "test");
  auto thrower = MakeJob([](Job*) -> Any { throw std::runtime_error("decoder vanished"); },
                         nullptr);
  auto after = MakeJob([](Job*) -> Any { return Any(5); }, nullptr);
  // Capturing starts before the jobs are added and ends after both waits. One worker takes them in
  // order, so the end of the second job means the first one's error was already logged.
  CaptureStderr();
  weaver.AddJob(thrower);
  weaver.AddJob(after);
  thrower->WaitEnd();
  after->WaitEnd();
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(thrower->GetStatus(), Job::CANCELED);
  EXPECT_TRUE(thrower->GetResult().Is<void>());
  EXPECT_NE(err.find(" E "), std::string::npos) << err;
  EXPECT_NE(err.find("decoder vanished"), std::string::npos) << err;
  EXPECT_EQ(after->GetResult().AnyCast<int>(), 5) << "the worker survives";
  weaver.Finish();
}

TEST(JobWeaverDeathTest, MisuseIsAFailedCheck) {
  // In this style gtest starts the test program again for each death check instead of only
  // forking, which matters where threads are in use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto noop = [] { return MakeJob([](Job*) -> Any { return Any(); }, nullptr); };

  // An empty work function would leave its job EXECUTING for ever.
  EXPECT_DEATH(MakeJob(kerfa::JobFunction(), nullptr), "a job needs a work function");

  EXPECT_DEATH(
      {
        JobWeaver weaver(0, "none");
        weaver.AddJob(noop());
      },
      "Check failed \\(CHECK_OP\\(maxThreadCount_ , 0, >\\)\\) .*\\] \\(0 , 0\\)");
  // A finished weaver accepts no more jobs.
  EXPECT_DEATH(
      {
        JobWeaver weaver(1, "done");
        weaver.Finish();
        weaver.AddJob(noop());
      },
      "Check failed \\(!cancel_ && !finish_\\)");
  // The weaver is on the heap so that delete runs its destructor while the job is still held at
  // the gate and the gate still exists.
  EXPECT_DEATH(
      {
        auto* weaver = new JobWeaver(1, "Busy");
        Gate never;
        auto job = MakeJob([&](Job*) -> Any {
          never.Wait();
          return Any();
        }, nullptr);
        weaver->AddJob(job);
        delete weaver;
      },
      "Check failed \\(finish_\\) .*\\]JobWeaver still has job running, must Finish\\(\\) "
      "before destruct\\. \\(Busy\\)");
  // A worker calling Finish would wait for its own end. WaitEnd keeps the main thread here until
  // the check in the worker aborts the process.
  EXPECT_DEATH(
      {
        JobWeaver weaver(1, "self");
        auto job = MakeJob([&](Job*) -> Any {
          weaver.Finish();
          return Any();
        }, nullptr);
        weaver.AddJob(job);
        job->WaitEnd();
      },
      "Check failed \\(itr == activeThreads_\\.end\\(\\)\\) .*\\]Can't call Finish in job "
      "working thread");
  // Asking for the wrong type is a failed check, neither a conversion nor an exception.
  EXPECT_DEATH(Any(1).AnyCast<std::string>(), "Check failed \\(Is<U>\\(\\)\\)");
}

}  // namespace
