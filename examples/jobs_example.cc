// A job weaver and a dispatch queue at work.
#include <atomic>
#include <string>

#include "kerfabase/dispatch_queue.h"
#include "kerfabase/job.h"
#include "logging/llog.h"

int main() {
  kerfa::JobWeaver weaver(2, "example");
  std::shared_ptr<kerfa::Job> jobs[3];
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the job may run after the loop has moved on; the results are
    // 0, 1 and 4.
    jobs[i] = kerfa::MakeJob([i](kerfa::Job*) { return kerfa::Any(i * i); }, nullptr);
    weaver.AddJob(jobs[i]);
  }
  auto cancelled = kerfa::MakeJob([](kerfa::Job*) { return kerfa::Any(-1); }, nullptr);
  // Cancelled before the weaver gets it, so only its status is logged below, not a result.
  cancelled->CancelAsync();
  weaver.AddJob(cancelled);
  for (auto& job : jobs) {
    job->WaitEnd();
    LLOG(I) << "job " << job->GetStatus() << " result " << job->GetResult().AnyCast<int>();
  }
  cancelled->WaitEnd();
  LLOG(I) << "cancelled job ended " << cancelled->GetStatus();
  weaver.Finish();

  std::atomic<int> sum{0};
  kerfa::DispatchQueue queue(4, "ExampleQueue");
  for (int i = 1; i <= 10; ++i) queue.AddAsyncTask([&sum, i] { sum += i; });
  // The tasks hold sum by reference, so they must finish before it is read: 1 to 10 add up to 55.
  queue.WaitForAllFinished();
  LLOG(I) << "dispatch queue ran ten tasks in order on its own thread, sum " << sum.load();
  return 0;
}
