/*
 * Drives an EventDispatcher with its real loop thread and checks delivery order, delays, stopping,
 * release and the log lines of refused or dropped events. In the fixture tests a Recorder notes
 * each event type on the loop thread, while the test thread posts and then waits for a number of
 * records. A gate event can hold the loop thread inside a handler, so that the posts behind it
 * queue up in a known order. A list is final only once the loop has ended or a later event has
 * been recorded. The last two tests use events whose dispatcher never runs.
 */
#include "engine/event_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "vlm_test/log_capture.h"

namespace vlm {
namespace {

// Bounds each wait on another thread, so that a lost event becomes a failed check instead of a
// hang.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// One-shot: once the count is 0 it stays there and later waits return at once. It cannot be armed
// again, so a repeated gate needs new latches.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void CountDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The test for a positive count keeps surplus calls from going below 0, where Wait's predicate
    // would turn false again. With a count of 1, the first call notifies and a second does
    // nothing.
    if (count_ > 0 && --count_ == 0) cond_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a CountDown that came before the wait. The result is false when
    // the limit passes with the count still above 0.
    return cond_.wait_for(lock, kWaitLimit, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_;
};

// Records the types it receives, in order; an action set for a type runs after the record.
class Recorder : public EventHandler {
 public:
  using Action = std::function<void(const std::shared_ptr<Event>&)>;

  void HandleEvent(const std::shared_ptr<Event>& event) override {
    // The action is copied under the lock and run without it: a gate action blocks for as long as
    // the test wants, and holding the mutex would block On, WaitFor and Types with it.
    Action action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      types_.push_back(event->type());
      auto it = actions_.find(event->type());
      if (it != actions_.end()) action = it->second;
    }
    // Waiters wake before the action runs, so a record shows that an event arrived, not that its
    // handler has finished. To know that, wait for a later event.
    cond_.notify_all();
    if (action) action(event);
  }

  // Replaces an earlier action of the same type. Set it before posting the event; a type without
  // an action is only recorded.
  void On(uint32_t type, Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_[type] = std::move(action);
  }

  // The types received once `count` have arrived (fails the test after the wait limit).
  std::vector<uint32_t> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The list may be longer than `count`. A timeout is a non-fatal failure, and the caller goes
    // on with what has arrived.
    EXPECT_TRUE(cond_.wait_for(lock, kWaitLimit, [&] { return types_.size() >= count; }))
        << "received " << types_.size() << " of " << count;
    return types_;
  }

  // A snapshot that does not wait; to prove that something was not delivered, take it after
  // Release or after WaitFor has seen a later event.
  std::vector<uint32_t> Types() {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<uint32_t> types_;
  std::map<uint32_t, Action> actions_;
};

// The other types used with the fixture start at 10, so none replaces the gate's action.
constexpr uint32_t kGate = 1;

class EventDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name appears in the log lines that the tests look for, such as "[T] thread exit ...".
    dispatcher_->SetName("T");
    dispatcher_->Run();
  }
  void TearDown() override {
    // Some tests have already stopped or released the dispatcher, so both calls must accept being
    // repeated.
    dispatcher_->Stop();
    dispatcher_->Release();
  }

  std::shared_ptr<Event> Make(uint32_t type) { return NewEvent(type, recorder_, dispatcher_); }
  void Post(uint32_t type, int32_t delayMs = 0) { Make(type)->PostWithDelay(delayMs); }

  // Holds the loop thread inside a handler until Open: what is posted meanwhile queues up.
  void CloseGate() {
    // Works once per test, because both latches are used up. Returning only after the handler has
    // been entered matters: otherwise the loop could take the next posts one by one before they
    // queue up.
    recorder_->On(kGate, [this](const std::shared_ptr<Event>&) {
      gateEntered_.CountDown();
      ASSERT_TRUE(gateOpen_.Wait());
    });
    Post(kGate);
    ASSERT_TRUE(gateEntered_.Wait());
  }
  void OpenGate() { gateOpen_.CountDown(); }

  std::shared_ptr<EventDispatcher> dispatcher_ = std::make_shared<EventDispatcher>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // The loop thread counts this one down and the test thread waits on it; gateOpen_ works the
  // other way round.
  Latch gateEntered_{1};
  Latch gateOpen_{1};
};

TEST_F(EventDispatcherTest, ImmediateEventsFollowRegistrationOrderAcrossThreads) {
  constexpr uint32_t kPerThread = 200;
  std::mutex order;
  std::vector<uint32_t> expected;
  auto poster = [&](uint32_t base) {
    for (uint32_t i = 0; i < kPerThread; ++i) {
      std::lock_guard<std::mutex> lock(order);  // so that `expected` is the queueing order
      expected.push_back(base + i);
      Post(base + i);
    }
  };
  // The ranges 1000 to 1199 and 2000 to 2199 do not overlap, so a value tells which thread posted
  // it and when. The threads may interleave in any way; only agreement with `expected` counts.
  std::thread a(poster, 1000);
  std::thread b(poster, 2000);
  a.join();
  b.join();
  EXPECT_EQ(recorder_->WaitFor(2 * kPerThread), expected);
}

TEST_F(EventDispatcherTest, EventsPostedByHandlersRunInTheSameDrainAfterQueuedOnes) {
  // 13 is posted while 11 and 12 are already queued, so it lands behind them. The five records are
  // the gate, the three posts and 13.
  recorder_->On(10, [this](const std::shared_ptr<Event>&) { Post(13); });
  CloseGate();
  Post(10);
  Post(11);
  Post(12);
  OpenGate();
  EXPECT_EQ(recorder_->WaitFor(5), (std::vector<uint32_t>{kGate, 10, 11, 12, 13}));
}

TEST_F(EventDispatcherTest, DelaysDecideTheRoute) {
  // A non-positive delay is delivered from the list in posting order; a positive one, even
  // overdue when the loop takes it, goes through a timer that fires on a later turn.
  struct Case {
    const char* name;
    int32_t delayMs;
    bool overdue;  // the due time passes before the loop thread takes the event
    std::vector<uint32_t> want;
  };
  const std::vector<Case> cases = {
      {"zero delay", 0, false, {20, 21}},
      {"negative delay", -5, false, {20, 21}},
      {"overdue timer", 1, true, {21, 20}},
      {"pending timer", 40, false, {21, 20}},
  };
  // The recorder's list grows across the cases. Each adds the gate, 20 and 21, so the second case
  // waits for 6 records.
  uint32_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New latches for each case, since a used one stays open. The action shares ownership because
    // it remains in the recorder after this turn of the loop.
    auto gateEntered = std::make_shared<Latch>(1);
    auto gateOpen = std::make_shared<Latch>(1);
    const uint32_t gate = 100;
    recorder_->On(gate, [gateEntered, gateOpen](const std::shared_ptr<Event>&) {
      gateEntered->CountDown();
      EXPECT_TRUE(gateOpen->Wait());
    });
    Post(gate);
    ASSERT_TRUE(gateEntered->Wait());
    std::shared_ptr<Event> event = Make(20);
    // Read before posting, so that the elapsed time checked below cannot come out shorter than the
    // real delay.
    const auto posted = Event::Clock::now();
    event->PostWithDelay(c.delayMs);
    EXPECT_EQ(event->delay(), c.delayMs);
    if (c.overdue) {
      while (Event::Clock::now() <= event->due_time()) std::this_thread::yield();
    }
    Post(21);
    gateOpen->CountDown();
    std::vector<uint32_t> types = recorder_->WaitFor(seen + 3);
    seen += 3;
    // The last two records are this case's 20 and 21; its gate comes just before them.
    EXPECT_EQ(std::vector<uint32_t>(types.end() - 2, types.end()), c.want);
    if (c.delayMs > 1) {
      EXPECT_GE(Event::Clock::now() - posted, std::chrono::milliseconds(c.delayMs));
    }
  }
}

TEST_F(EventDispatcherTest, StopInsideHandlerDeliversNothingMoreAndRefusesPosts) {
  // Here Stop runs on the loop thread itself. 31 is queued behind 30 and 32 waits on its delay,
  // and neither may arrive.
  recorder_->On(30, [this](const std::shared_ptr<Event>&) { dispatcher_->Stop(); });
  CloseGate();
  Post(30);
  Post(31);
  Post(32, 1);
  // Capturing starts before the gate opens, because the loop thread logs its exit lines while
  // Release is waiting.
  std::string log = vlm_test::CapturedLog([&] {
    OpenGate();
    dispatcher_->Release();  // returns once the loop has broken
  });
  EXPECT_TRUE(vlm_test::Contains(log, "[T] event break event:0")) << log;
  EXPECT_TRUE(vlm_test::Contains(log, "[T] thread exit ...")) << log;
  EXPECT_TRUE(vlm_test::Contains(log, "[T] dispatcher release")) << log;
  EXPECT_EQ(recorder_->Types(), (std::vector<uint32_t>{kGate, 30}));
  log = vlm_test::CapturedLog([&] { Post(33); });
  // The text must stay letter for letter what the dispatcher logs.
  EXPECT_TRUE(vlm_test::Contains(log, "try to regsiter when not runnig:T what:33")) << log;
  EXPECT_EQ(recorder_->Types().size(), 2u);
}

TEST_F(EventDispatcherTest, StopFromAnotherThreadEndsTheLoopAfterTheRunningHandler) {
  CloseGate();
  Post(40);
  Post(41);
  std::string log = vlm_test::CapturedLog([&] {
    // Joined before 42 is posted, so the refusal is certain although the gate handler still
    // occupies the loop. 40 and 41 were accepted earlier but are not delivered either.
    std::thread stopper([&] { dispatcher_->Stop(); });
    stopper.join();
    Post(42);  // refused at once
    OpenGate();
    dispatcher_->Release();
  });
  EXPECT_TRUE(vlm_test::Contains(log, "try to regsiter when not runnig:T what:42")) << log;
  EXPECT_TRUE(vlm_test::Contains(log, "[T]event_base_loopbreak: 0")) << log;
  EXPECT_EQ(recorder_->Types(), (std::vector<uint32_t>{kGate}));
}

TEST_F(EventDispatcherTest, ReleaseDropsArmedTimersAndQueuedEventsUndelivered) {
  // Both events carry this pointer, so its use count shows from outside whether the dispatcher
  // still holds either of them.
  auto witness = std::make_shared<int>(0);
  std::shared_ptr<Event> armed = Make(50);
  armed->SetData("witness", witness);
  armed->PostWithDelay(600000);
  Post(51);  // taken after the delayed one, so that one is armed by now
  // Once 51 is recorded, the ten-minute timer of 50 is known to be set.
  recorder_->WaitFor(1);
  // Stopping in the handler of 52 leaves 53, queued right behind it, in the pending list.
  recorder_->On(52, [this](const std::shared_ptr<Event>&) { dispatcher_->Stop(); });
  CloseGate();
  std::shared_ptr<Event> queued = Make(53);
  queued->SetData("witness", witness);
  Post(52);
  queued->Post();
  OpenGate();
  // With the test's own references gone, only the dispatcher keeps the two events alive.
  armed.reset();
  queued.reset();
  EXPECT_GT(witness.use_count(), 1);  // still held by the timer and the pending list
  dispatcher_->Release();
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_EQ(recorder_->Types(), (std::vector<uint32_t>{51, kGate, 52}));
}

TEST_F(EventDispatcherTest, EventOfADestroyedHandlerIsDroppedWithALogLine) {
  auto gone = std::make_shared<Recorder>();
  CloseGate();
  NewEvent(60, gone, dispatcher_)->Post();
  // The event does not keep its handler alive, so this destroys the recorder. The closed gate
  // guarantees that 60 is still queued at this point.
  gone.reset();
  std::string log = vlm_test::CapturedLog([&] {
    Post(61);
    OpenGate();
    // The gate and 61 make two records. As 61 was queued after 60, the line about 60 has been
    // logged before the capture ends.
    recorder_->WaitFor(2);
  });
  EXPECT_TRUE(vlm_test::Contains(log, "invalid handler session ")) << log;
  EXPECT_EQ(recorder_->Types(), (std::vector<uint32_t>{kGate, 61}));
}

TEST_F(EventDispatcherTest, OneEventPostedTwiceIsDeliveredTwice) {
  CloseGate();
  std::shared_ptr<Event> event = Make(70);
  // The same object is queued twice and not merged; with the gate this makes three records.
  event->Post();
  event->Post();
  OpenGate();
  EXPECT_EQ(recorder_->WaitFor(3), (std::vector<uint32_t>{kGate, 70, 70}));
}

TEST_F(EventDispatcherTest, ThrowingHandlerDoesNotEndTheLoop) {
  recorder_->On(80, [](const std::shared_ptr<Event>& event) {
    bool wrong = false;
    event->GetDataCopy("volume", &wrong);  // holds a double: a bad cast throws
  });
  std::shared_ptr<Event> event = Make(80);
  event->SetData("volume", 0.5);
  std::string log = vlm_test::CapturedLog([&] {
    event->Post();
    Post(81);
    // 81 is handled after 80 on the same thread, so its record proves that the exception was
    // caught and logged and that the loop went on.
    recorder_->WaitFor(2);
  });
  EXPECT_TRUE(vlm_test::Contains(log, "any_cast badcast. name: ")) << log;
  EXPECT_EQ(recorder_->Types(), (std::vector<uint32_t>{80, 81}));
}

TEST(EventTest, DataIsCopiedOutByKey) {
  auto dispatcher = std::make_shared<EventDispatcher>();
  auto handler = std::make_shared<Recorder>();
  std::shared_ptr<Event> event = NewEvent(5, handler, dispatcher);
  EXPECT_EQ(event->type(), 5u);
  EXPECT_EQ(event->delay(), 0);
  EXPECT_EQ(event->handler(), handler);
  event->SetData("volume", 0.25);
  event->SetData("volume", 0.75);  // replaces
  double volume = 0;
  EXPECT_TRUE(event->GetDataCopy("volume", &volume));
  EXPECT_EQ(volume, 0.75);

  // Starts as true, so that a default written for the missing key would show.
  bool reply = true;
  std::string log =
      vlm_test::CapturedLog([&] { EXPECT_FALSE(event->GetDataCopy("reply", &reply)); });
  EXPECT_TRUE(reply);  // untouched
  EXPECT_TRUE(vlm_test::Contains(log, "unable to find key: reply")) << log;

  // A wrong type throws to the caller after logging, unlike a missing key, which only returns
  // false.
  int wrong = 0;
  log = vlm_test::CapturedLog(
      [&] { EXPECT_THROW(event->GetDataCopy("volume", &wrong), std::bad_cast); });
  EXPECT_TRUE(vlm_test::Contains(log, "any_cast badcast. name: ")) << log;
}

TEST(EventTest, PostsWithoutARunningDispatcherAreDropped) {
  auto handler = std::make_shared<Recorder>();
  auto dispatcher = std::make_shared<EventDispatcher>();
  dispatcher->SetName("Idle");
  std::shared_ptr<Event> event = NewEvent(7, handler, dispatcher);
  std::string log = vlm_test::CapturedLog([&] { event->Post(); });
  EXPECT_TRUE(vlm_test::Contains(log, "try to regsiter when not runnig:Idle what:7")) << log;
  // The event does not own its dispatcher, so this destroys it, and the second post takes a
  // different path with its own message.
  dispatcher.reset();
  log = vlm_test::CapturedLog([&] { event->Post(); });
  EXPECT_TRUE(vlm_test::Contains(log, "weak dispatcher is invalid now")) << log;
  EXPECT_TRUE(handler->Types().empty());
}

}  // namespace
}  // namespace vlm
