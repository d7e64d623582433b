// Posting to the engine's event loop beside kerfa::DispatchQueue (unbounded), on the same
// patterns, with 1, 2 or 4 posting threads and one loop thread:
//   Flood: the threads post kPosts items in total as fast as they can. items_per_second runs
//     from the first post to the last handled item; the latencies there are mostly queueing.
//   PingPong: each thread posts its next item only once its previous one was handled, so the
//     post-to-handle latency (p50_us, p99_us) is the hand-over and wake-up of the loop thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/event_dispatcher.h"
#include "kerfabase/dispatch_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPosts = 20000;

// Post and handle times of one run, by item number; the handler side is touched only by the
// loop thread, the post side only by the item's poster.
class Run {
 public:
  Run() : posted_(kPosts), handled_(kPosts), flags_(kPosts) {}

  void Posting(uint32_t item) { posted_[item] = Clock::now(); }
  void Handled(uint32_t item) {
    handled_[item] = Clock::now();
    flags_[item].store(true, std::memory_order_release);
    if (++count_ == kPosts) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      cond_.notify_all();
    }
  }
  bool IsHandled(uint32_t item) const { return flags_[item].load(std::memory_order_acquire); }
  void WaitAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return done_; });
  }

  // The run's time from the first post to the last handled item, and its latency percentiles.
  void Report(benchmark::State& state, Clock::time_point start, std::vector<double>* p50s,
              std::vector<double>* p99s) {
    std::vector<double> latencies(kPosts);
    Clock::time_point last = start;
    for (uint32_t i = 0; i < kPosts; ++i) {
      latencies[i] = std::chrono::duration<double, std::micro>(handled_[i] - posted_[i]).count();
      last = std::max(last, handled_[i]);
    }
    std::sort(latencies.begin(), latencies.end());
    p50s->push_back(latencies[kPosts / 2]);
    p99s->push_back(latencies[kPosts * 99 / 100]);
    state.SetIterationTime(std::chrono::duration<double>(last - start).count());
  }

 private:
  std::vector<Clock::time_point> posted_;
  std::vector<Clock::time_point> handled_;
  std::vector<std::atomic<bool>> flags_;
  std::atomic<uint32_t> count_{0};
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
};

// Runs `post(item)` for every item, spread over `threads` posting threads; with `pingPong`
// a thread waits for each of its items to be handled before posting the next.
template <typename Post>
Clock::time_point PostAll(int threads, bool pingPong, Run& run, Post post) {
  std::vector<std::thread> posters;
  const Clock::time_point start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&post, &run, t, threads, pingPong] {
      for (uint32_t i = static_cast<uint32_t>(t); i < kPosts; i += static_cast<uint32_t>(threads)) {
        post(i);
        if (pingPong) {
          while (!run.IsHandled(i)) std::this_thread::yield();
        }
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  return start;
}

void Finish(benchmark::State& state, const std::vector<double>& p50s,
            const std::vector<double>& p99s) {
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPosts);
  state.counters["p50_us"] = median(p50s);
  state.counters["p99_us"] = median(p99s);
}

class RunHandler : public vlm::EventHandler {
 public:
  void HandleEvent(const std::shared_ptr<vlm::Event>& event) override {
    run->Handled(event->type());
  }
  Run* run = nullptr;
};

void BM_EventDispatcher(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool pingPong = state.range(1) != 0;
  auto dispatcher = std::make_shared<vlm::EventDispatcher>();
  dispatcher->SetName("bench");
  dispatcher->Run();
  auto handler = std::make_shared<RunHandler>();
  std::vector<double> p50s, p99s;
  for (auto _ : state) {
    Run run;
    handler->run = &run;
    const Clock::time_point start = PostAll(threads, pingPong, run, [&](uint32_t item) {
      run.Posting(item);
      vlm::NewEvent(item, handler, dispatcher)->Post();
    });
    run.WaitAll();
    run.Report(state, start, &p50s, &p99s);
  }
  dispatcher->Stop();
  dispatcher->Release();
  Finish(state, p50s, p99s);
}

void BM_DispatchQueue(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool pingPong = state.range(1) != 0;
  kerfa::DispatchQueue queue(0, "bench");
  std::vector<double> p50s, p99s;
  for (auto _ : state) {
    Run run;
    const Clock::time_point start = PostAll(threads, pingPong, run, [&](uint32_t item) {
      run.Posting(item);
      queue.AddAsyncTask([&run, item] { run.Handled(item); });
    });
    run.WaitAll();
    run.Report(state, start, &p50s, &p99s);
  }
  Finish(state, p50s, p99s);
}

// Arguments: posting threads, ping-pong (0: flood).
BENCHMARK(BM_EventDispatcher)
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->ArgNames({"threads", "pingpong"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchQueue)
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->ArgNames({"threads", "pingpong"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
