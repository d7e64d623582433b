/*
 * Checks that messages reach their handler through the looper in the right order, at the right
 * time and on the right thread. A test builds messages with LoopFixture, posts them, and runs the
 * loop until a message's action quits it. RecordingHandler notes ids and arrival times on the loop
 * thread, and the test compares them after joining that thread. Other tests cover lost handlers
 * and loopers, typed message values, and the assertions that stop misuse.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/Looper/Handler.h"
#include "Core/Looper/Looper.h"
#include "Core/Looper/Message.h"
#include "test_util.h"

namespace {

using Oryol::Handler;
using Oryol::Looper;
using Oryol::Message;
using Clock = std::chrono::steady_clock;

// Records each message's "id" and when it came; runs an optional action per message.
class RecordingHandler : public Handler {
 public:
  struct Seen {
    int id;
    Clock::time_point at;
  };
  // The id and time are stored before the action runs, so a slow or quitting action doesn't alter
  // its own record. A message without an id is recorded as -1.
  void HandleMessage(const std::shared_ptr<Message>& msg) override {
    int id = -1;
    msg->Find<int>("id", &id);
    seen.push_back({id, Clock::now()});
    std::function<void()> action;
    if (msg->Find<std::function<void()>>("action", &action)) action();
  }
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const Seen& s : seen) ids.push_back(s.id);
    return ids;
  }
  std::vector<Seen> seen;  // loop thread only; read after the join
};

struct LoopFixture {
  LoopFixture() : looper(std::make_shared<Looper>()), handler(std::make_shared<RecordingHandler>()) {
    // Posting goes through the handler's looper, so this must be set before the first post;
    // otherwise the message is only reported and dropped.
    handler->mLooper = looper;
  }
  // An empty action is left out of the message, so Find returns false for it and the handler
  // merely records the id.
  std::shared_ptr<Message> Make(int id, std::function<void()> action = nullptr, int kind = 0) {
    auto msg = Message::Create(handler.get(), kind);
    msg->Put("id", id);
    if (action) msg->Put("action", std::move(action));
    return msg;
  }
  // The action captures this, so the fixture must outlive the run. It has to run inside a handler,
  // because Quit asserts that it is called on the loop thread.
  std::function<void()> QuitAction() {
    return [this] { looper->Quit(); };
  }
  // Runs the looper on its own thread until a handler quits it.
  void RunOnThread() {
    // Some message that quits must already be posted, directly or through another's action, or the
    // join never returns.
    std::thread loop([this] { looper->Run(); });
    loop.join();
  }
  std::shared_ptr<Looper> looper;
  std::shared_ptr<RecordingHandler> handler;
};

TEST(LooperTest, ZeroDelayMessagesInPostingOrderOnce) {
  LoopFixture f;
  std::promise<void> running;
  std::thread loop([&] { f.looper->Run(); });
  // Posted from this thread while the loop runs; the first tells us it started.
  f.Make(0, [&] { running.set_value(); })->PostWithDelayMs(0);
  // Waiting here makes sure the remaining messages are posted across threads into a loop that is
  // already running, not queued before it starts.
  running.get_future().wait();
  for (int i = 1; i < 200; i++) f.Make(i)->PostWithDelayMs(0);
  f.Make(200, f.QuitAction())->PostWithDelayMs(0);
  loop.join();
  std::vector<int> expected;
  for (int i = 0; i <= 200; i++) expected.push_back(i);
  EXPECT_EQ(f.handler->Ids(), expected);
}

TEST(LooperTest, DelayCountsFromPosting) {
  LoopFixture f;
  // Written on the loop thread and read after the join, so it needs no lock.
  Clock::time_point posted;
  f.Make(1, [&] {
     posted = Clock::now();
     f.Make(2, f.QuitAction())->PostWithDelayMs(300);
     oryol_test::BusyFor(std::chrono::milliseconds(200));  // the loop takes it 200 ms late
   })->PostWithDelayMs(0);
  f.RunOnThread();
  ASSERT_EQ(f.handler->Ids(), (std::vector<int>{1, 2}));
  const double waited = oryol_test::MsBetween(posted, f.handler->seen[1].at);
  // Half a millisecond of slack below the nominal 300.
  EXPECT_GE(waited, 299.5);
  // Armed from posting (300 ms), not after the handler (500 ms); the wide gap leaves room for
  // a loaded machine's wake-up latency.
  EXPECT_LT(waited, 450);
}

// Message 3 is due at 1 ms, but the handler stays busy until 5 ms and only then posts 2. The
// queued message 2 still runs before the overdue timer, giving 1, 2, 3.
TEST(LooperTest, PastDueTimerRunsAfterTheDrain) {
  LoopFixture f;
  f.Make(1, [&] {
     f.Make(3, f.QuitAction())->PostWithDelayMs(1);
     oryol_test::BusyFor(std::chrono::milliseconds(5));
     f.Make(2)->PostWithDelayMs(0);
   })->PostWithDelayMs(0);
  f.RunOnThread();
  EXPECT_EQ(f.handler->Ids(), (std::vector<int>{1, 2, 3}));
}

TEST(LooperTest, DeadHandlerIsLoggedNotCalled) {
  LoopFixture f;
  auto doomed = std::make_shared<RecordingHandler>();
  doomed->mLooper = f.looper;
  auto orphan = Message::Create(doomed.get(), 7);
  orphan->PostWithDelayMs(0);
  auto orphanLater = Message::Create(doomed.get(), 8);
  orphanLater->PostWithDelayMs(2);
  // Messages don't keep their handler alive, so this destroys it with one message queued and one
  // on a timer. Both are reported by their kind, 7 and 8, when their turn comes.
  doomed.reset();
  f.Make(1)->PostWithDelayMs(0);
  // The 10 ms delay leaves the 2 ms message time to be reported before the loop quits.
  f.Make(2, f.QuitAction())->PostWithDelayMs(10);
  testing::internal::CaptureStdout();
  f.RunOnThread();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "dispatching message 7, found handler doesn't exit now\n"
            "dispatching message 8, found handler doesn't exit now\n");
  EXPECT_EQ(f.handler->Ids(), (std::vector<int>{1, 2}));
}

// Neither post aborts: each prints one line with the message kind 3, first for the missing looper,
// then for the missing handler.
TEST(LooperTest, PostingToAGoneHandlerOrLooper) {
  auto handler = std::make_shared<RecordingHandler>();
  auto msg = Message::Create(handler.get(), 3);
  testing::internal::CaptureStdout();
  msg->PostWithDelayMs(0);  // the handler never had a looper
  handler.reset();
  msg->PostWithDelayMs(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "post message 3, looper not exits now\n"
            "post message 3, handler not exits now\n");
}

TEST(LooperTest, QuitFromAHandlerStopsEverythingPending) {
  LoopFixture f;
  f.Make(1, [&] {
     f.Make(4)->PostWithDelayMs(1);  // armed before the quit, due during it
     // Message 2 stays busy for 3 ms, so the 1 ms timer of message 4 is already due when Quit is
     // called. Neither 4 nor the queued 3 may run afterwards.
     f.Make(2, [&] {
        oryol_test::BusyFor(std::chrono::milliseconds(3));
        f.looper->Quit();
      })->PostWithDelayMs(0);
     f.Make(3)->PostWithDelayMs(0);  // queued behind the quit
   })->PostWithDelayMs(0);
  f.RunOnThread();
  EXPECT_EQ(f.handler->Ids(), (std::vector<int>{1, 2}));
  f.Make(5)->PostWithDelayMs(0);  // a stopped looper only queues
  EXPECT_EQ(f.handler->Ids().size(), 2u);
}

TEST(LooperTest, DestructionDropsPendingMessages) {
  std::weak_ptr<Message> pending;
  std::weak_ptr<Message> timed;
  LoopFixture f;
  {
    // The local pointers end with this block, leaving the looper as the sole owner of both
    // messages. The weak pointers can then show that destroying it releases queued and timed
    // messages alike, without delivering them.
    auto msg = f.Make(1);
    msg->PostWithDelayMs(0);
    pending = msg;
    auto later = f.Make(2);
    later->PostWithDelayMs(50);
    timed = later;
  }
  EXPECT_FALSE(pending.expired());
  f.looper.reset();
  EXPECT_TRUE(pending.expired());
  EXPECT_TRUE(timed.expired());
  EXPECT_TRUE(f.handler->seen.empty());
}

TEST(LooperTest, MessagesCarryTypedValues) {
  auto handler = std::make_shared<RecordingHandler>();
  auto msg = Message::Create(handler.get(), 0);
  // Put can be chained, and a second Put under the same key replaces the value: 16.667 becomes
  // 5.0.
  msg->Put("interval", 16.667).Put("swappy_frame", true).Put("interval", 5.0);
  double interval = 0;
  bool swappy = false;
  int missing = 42;
  EXPECT_TRUE(msg->Find<double>("interval", &interval));
  EXPECT_EQ(interval, 5.0);
  EXPECT_TRUE(msg->Find<bool>("swappy_frame", &swappy));
  EXPECT_TRUE(swappy);
  // A missing key returns false and leaves the output untouched, so a caller can preset a default.
  EXPECT_FALSE(msg->Find<int>("absent", &missing));
  EXPECT_EQ(missing, 42);
  EXPECT_EQ(msg->GetHandler(), handler);

  // Create needs a handler owned by a shared_ptr; one on the stack has no owner and makes it
  // throw.
  RecordingHandler unowned;
  EXPECT_THROW(Message::Create(&unowned, 0), std::bad_weak_ptr);
}

TEST(LooperDeathTest, Refusals) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Unlike a missing key, a value of another type aborts. The pattern includes the line number of
  // the assertion in Any.h, so moving that assertion breaks this test.
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        auto handler = std::make_shared<RecordingHandler>();
        auto msg = Message::Create(handler.get(), 0);
        msg->Put("interval", 1.0);
        bool wrong = false;
        msg->Find<bool>("interval", &wrong);
      },
      "ORYOL ASSERT: Is<U>\\(\\)\n  msg=none\n  file=.*Core/Looper/Any.h\n  line=42\n");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        LoopFixture f;
        f.looper->SendMessageWithDelayMs(f.Make(1), -1);
      },
      "ORYOL ASSERT: ms >= 0");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        LoopFixture f;
        f.looper->Quit();  // before Run no thread is the loop thread
      },
      "ORYOL ASSERT: mThreadID == this_thread::get_id\\(\\)");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        LoopFixture f;
        f.Make(1, [&] {
           // The loop is running here, but on the thread that called Run, so a Quit from this
           // second thread is refused.
           std::thread other([&] { f.looper->Quit(); });
           other.join();
         })->PostWithDelayMs(0);
        f.looper->Run();
      },
      "ORYOL ASSERT: mThreadID == this_thread::get_id\\(\\)");
}

}  // namespace
