// Looper post -> dispatch beside raw libev (an ev_async over a locked queue: the floor) and
// Qt's queued invoke into a QThread (the peer); the 60 Hz tick beside a Qt::PreciseTimer.
#include <benchmark/benchmark.h>
#include <ev.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/Core.h"
#include "Core/Looper/Looper.h"
#include "Core/Looper/Message.h"

namespace {

using Clock = std::chrono::steady_clock;
// Posts per timed iteration in Throughput; the poster waits once per batch, which spreads the cost
// of its wake-up over 1000 messages.
constexpr int kBatch = 1000;

// Counts handled messages; the poster waits for a target count.
class Counter {
 public:
  void Hit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ >= target_) cv_.notify_one();
  }
  // Takes the running total since construction, not an increment. The predicate also covers hits
  // that arrived before the call, so a fast loop thread cannot leave the poster asleep. notify_one
  // in Hit suffices for a single waiter.
  void WaitFor(long n) {
    std::unique_lock<std::mutex> lock(mutex_);
    target_ = n;
    cv_.wait(lock, [&] { return count_ >= target_; });
  }
  long Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_ = 0;
  long target_ = 1;
};

// QCoreApplication keeps references to argc and argv, so they are static like the application,
// which is created once and never deleted.
QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "oryol_core_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// --- our looper ---
class CountingHandler : public Oryol::Handler {
 public:
  explicit CountingHandler(Counter* counter) : counter(counter) {}
  void HandleMessage(const std::shared_ptr<Oryol::Message>&) override { counter->Hit(); }
  Counter* counter;
};

// Runs a Looper on its own thread and posts empty messages to a handler that counts them. The
// thread starts in the constructor body, after the looper and handler exist and are tied together.
class LooperRig {
 public:
  LooperRig() : looper(std::make_shared<Oryol::Looper>()), handler(std::make_shared<CountingHandler>(&counter)) {
    handler->mLooper = looper;
    thread = std::thread([this] { looper->Run(); });
  }
  ~LooperRig() {
    // The quit runs as a message so that it comes from the loop thread.
    quitHandler = std::make_shared<QuitHandler>(looper.get());
    quitHandler->mLooper = looper;
    Oryol::Message::Create(quitHandler.get(), 0)->PostWithDelayMs(0);
    // The loop thread still uses the looper and handlers, so it has to end before the members are
    // destroyed.
    thread.join();
  }
  void Post() { Oryol::Message::Create(handler.get(), 0)->PostWithDelayMs(0); }

  Counter counter;

 private:
  struct QuitHandler : Oryol::Handler {
    explicit QuitHandler(Oryol::Looper* l) : looper(l) {}
    void HandleMessage(const std::shared_ptr<Oryol::Message>&) override { looper->Quit(); }
    Oryol::Looper* looper;
  };
  std::shared_ptr<Oryol::Looper> looper;
  std::shared_ptr<CountingHandler> handler;
  std::shared_ptr<QuitHandler> quitHandler;
  std::thread thread;
};

// --- raw libev: ev_async over a locked queue of closures ---
class LibevRig {
 public:
  // The watcher is started before the thread exists because a libev loop may be touched by one
  // thread at a time; ev_async_send is the exception. The active watcher also keeps ev_run from
  // returning while the queue is idle.
  LibevRig() : loop(ev_loop_new(EVBACKEND_SELECT)) {
    ev_async_init(&async, &LibevRig::OnAsync);
    async.data = this;
    ev_async_start(loop, &async);
    thread = std::thread([this] { ev_run(loop, 0); });
  }
  // ev_break has to run on the loop thread, so it goes through the queue like any other closure.
  // Stopping the watcher and destroying the loop wait until the join, when no other thread uses
  // them.
  ~LibevRig() {
    Push([this] { ev_break(loop, EVBREAK_ALL); });
    thread.join();
    ev_async_stop(loop, &async);
    ev_loop_destroy(loop);
  }
  void Push(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(fn));
    }
    ev_async_send(loop, &async);
  }
  void Post() { Push([this] { counter.Hit(); }); }

  Counter counter;

 private:
  static void OnAsync(struct ev_loop*, ev_async* w, int) {
    auto* self = static_cast<LibevRig*>(w->data);
    // libev may merge several sends into one callback, so this drains the queue until it is empty;
    // handling one closure per call could strand the rest.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->queue.empty()) return;
        fn = std::move(self->queue.front());
        self->queue.pop_front();
      }
      // Runs outside the lock, so posters are not held up and the closure itself may call Push.
      fn();
    }
  }
  struct ev_loop* loop;
  ev_async async;
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  std::thread thread;
};

// --- Qt: queued invoke into an object living in a QThread ---
class QtRig {
 public:
  // The application object has to exist before the thread's event loop is used. moveToThread is
  // called from the thread that owns the receiver, as Qt requires.
  QtRig() {
    App();
    thread.start();
    receiver.moveToThread(&thread);
  }
  ~QtRig() {
    thread.quit();
    thread.wait();
  }
  // The receiver decides the thread: the closure is queued to its event loop and runs there, not
  // in the caller.
  void Post() {
    QMetaObject::invokeMethod(&receiver, [this] { counter.Hit(); }, Qt::QueuedConnection);
  }

  Counter counter;

 private:
  QThread thread;
  QObject receiver;
};

// Posts a batch, then waits until all of it is handled. The target is cumulative because the
// counter is never reset: 1000 after the first iteration, 2000 after the second. The rig is built
// before the timed loop, so thread start-up is not measured.
template <class Rig>
void Throughput(benchmark::State& state) {
  Rig rig;
  long posted = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) rig.Post();
    posted += kBatch;
    rig.counter.WaitFor(posted);
  }
  state.SetItemsProcessed(posted);
}

// Keeps one message in flight, so each iteration covers the post, the wake-up of the loop thread
// and the wake-up of the waiting poster.
template <class Rig>
void Latency(benchmark::State& state) {
  Rig rig;
  long posted = 0;
  for (auto _ : state) {
    rig.Post();
    rig.counter.WaitFor(++posted);
  }
  state.SetItemsProcessed(posted);
}

void BM_LooperThroughput(benchmark::State& s) { Throughput<LooperRig>(s); }
void BM_LibevThroughput(benchmark::State& s) { Throughput<LibevRig>(s); }
void BM_QtQueuedThroughput(benchmark::State& s) { Throughput<QtRig>(s); }
void BM_LooperLatency(benchmark::State& s) { Latency<LooperRig>(s); }
void BM_LibevLatency(benchmark::State& s) { Latency<LibevRig>(s); }
void BM_QtQueuedLatency(benchmark::State& s) { Latency<QtRig>(s); }
// The handling happens on another thread, and the poster sleeps meanwhile; wall time includes
// both.
BENCHMARK(BM_LooperThroughput)->UseRealTime();
BENCHMARK(BM_LibevThroughput)->UseRealTime();
BENCHMARK(BM_QtQueuedThroughput)->UseRealTime();
BENCHMARK(BM_LooperLatency)->UseRealTime();
BENCHMARK(BM_LibevLatency)->UseRealTime();
BENCHMARK(BM_QtQueuedLatency)->UseRealTime();

// --- 60 Hz tick jitter: p99 of |actual - scheduled| and the end-of-run drift ---
void ReportJitter(benchmark::State& state, const std::vector<Clock::time_point>& ticks,
                  double intervalMs) {
  // The first tick is the origin and tick k is due at k * intervalMs: with 16 ms, a tick 2 seen at
  // 34 ms has an error of 2 ms. Fewer than two ticks report nothing.
  std::vector<double> err;
  for (size_t k = 1; k < ticks.size(); k++) {
    const double at = std::chrono::duration<double, std::milli>(ticks[k] - ticks[0]).count();
    err.push_back(std::abs(at - static_cast<double>(k) * intervalMs));
  }
  if (err.empty()) return;
  // Read before the sort, while the last element is still the last tick's error.
  const double drift = err.back();
  std::sort(err.begin(), err.end());
  // Up to 100 errors this picks the largest, so p99 equals the maximum: 60 errors give index 59.
  // With 600 errors it is index 594.
  state.counters["p99_ms"] = err[std::min(err.size() - 1, err.size() * 99 / 100)];
  state.counters["max_ms"] = err.back();
  state.counters["end_drift_ms"] = drift;
  state.counters["ticks"] = static_cast<double>(ticks.size());
}

void BM_CoreIntervalJitter(benchmark::State& state) {
  const auto duration = std::chrono::milliseconds(state.range(0));
  for (auto _ : state) {
    Oryol::Core core;
    core.Setup();
    std::vector<Clock::time_point> ticks;
    Clock::time_point end;
    // Posted before the loop runs, so the end time and the interval both start on the loop thread,
    // once it is working. The closures hold references to these locals, which outlive them because
    // the loop is joined below.
    core.Post([&] {
      end = Clock::now() + duration;
      core.PostInterval(
          [&] {
            const Clock::time_point now = Clock::now();
            ticks.push_back(now);
            if (now >= end) core.QuitEventLoop();
          },
          1000.0 / 60.0);
    });
    std::thread loop([&] { core.RunEventLoop(); });
    // After the join, ticks can be read without a lock.
    loop.join();
    core.Discard();
    ReportJitter(state, ticks, 1000.0 / 60.0);
  }
}

void BM_QtPreciseTimerJitter(benchmark::State& state) {
  App();
  const auto duration = std::chrono::milliseconds(state.range(0));
  for (auto _ : state) {
    std::vector<Clock::time_point> ticks;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(16);  // whole milliseconds only
    const Clock::time_point end = Clock::now() + duration;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      // The first timeout is stored twice and one copy is erased after the loop: timeouts A, B, C
      // give A, A, B, C, then A, B, C. The origin is thus the first real tick, as in the Core
      // benchmark.
      if (ticks.empty()) ticks.push_back(now);  // the start of the schedule
      ticks.push_back(now);
      if (now >= end) loop.quit();
    });
    timer.start();
    loop.exec();
    ticks.erase(ticks.begin());
    // Judged against the 16 ms the timer was given, not 16.67, so the shorter period does not show
    // up as drift.
    ReportJitter(state, ticks, 16.0);
  }
}

// The CI's single pass measures one second; the 10 s figure is asked for with
// VLM_BENCH_JITTER_MS=10000.
int JitterMs() {
  // An unset variable, text without a number, zero and negative values all fall back to 1000.
  const char* env = std::getenv("VLM_BENCH_JITTER_MS");
  const int ms = env ? std::atoi(env) : 0;
  return ms > 0 ? ms : 1000;
}
// One iteration already lasts the whole duration, so the repeat count is fixed. The argument is
// read during static initialization, before main.
BENCHMARK(BM_CoreIntervalJitter)->Arg(JitterMs())->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtPreciseTimerJitter)->Arg(JitterMs())->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
