/*
 * Queues messages from any thread and hands them to their handlers on the thread that runs a libev
 * loop. A post appends to the locked queue and wakes the async watcher, whose callback drains the
 * queue: undelayed messages are dispatched at once, delayed ones get a one-shot timer. The timers
 * and the stored failure have no lock, because only the loop thread uses them during a run.
 * Quitting is final, as the quit flag is never cleared.
 */
#include "Core/Looper/Looper.h"

#include <ev++.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Core/Log.h"

namespace Oryol {

namespace {
using SteadyClock = std::chrono::steady_clock;

void fatalEvSyserr(const char* msg) noexcept { Log::Info("fatal_ev_syserr: %s\n", msg); }

// The locked pointer keeps the handler alive during the call; if the handler is already gone, the
// message is logged and dropped.
void dispatchMessage(const std::shared_ptr<Message>& msg) {
  if (std::shared_ptr<Handler> handler = msg->GetHandler()) {
    handler->HandleMessage(msg);
  } else {
    Log::Info("dispatching message %u, found handler doesn't exit now\n",
              static_cast<unsigned>(msg->Kind()));
  }
}
}  // namespace

struct MsgInfo {
  bool delayed = false;
  SteadyClock::time_point executeTime;
  std::shared_ptr<Message> msg;
};

class LooperImpl {
 public:
  LooperImpl() : mLoop(1), mAsync(mLoop) {
    static std::once_flag syserrOnce;
    // libev holds one such callback for the whole process, so it is set once however many loopers
    // are made.
    std::call_once(syserrOnce, [] { ev::set_syserr_cb(&fatalEvSyserr); });
    mAsync.set<LooperImpl, &LooperImpl::performAsync>(this);
    // Started before run, so messages posted earlier are picked up once the loop runs.
    mAsync.start();
  }

  ~LooperImpl() {
    o_assert(!mRunning);
    mAsync.stop();
    // Timers go while their loop is still alive; pending messages are dropped unhandled.
    mTimers.clear();
    std::lock_guard<std::mutex> lock(mMutex);
    mMessages.clear();
  }

  void sendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms) {
    o_assert(ms >= 0);
    auto info = std::make_shared<MsgInfo>();
    info->delayed = ms != 0;
    info->executeTime = SteadyClock::now() + std::chrono::milliseconds(ms);
    info->msg = msg;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mMessages.push_back(std::move(info));
    }
    // Sent after the push, so the callback finds the message. libev may merge several sends into
    // one wake-up, which is why performAsync drains the queue instead of taking one message.
    mAsync.send();
  }

  void run() {
    mThreadID.store(std::this_thread::get_id());
    mRunning.exchange(true);
    mLoop.run(0);
    for (auto& entry : mTimers) entry.second.timer->stop();
    mAsync.stop();
    mRunning.exchange(false);
    if (mFailure) std::rethrow_exception(std::exchange(mFailure, nullptr));
  }

  // Before run the stored id belongs to no thread, so a call that early fails the assertion too.
  void quit() {
    o_assert_text(mThreadID.load() == std::this_thread::get_id(),
                  "mThreadID == this_thread::get_id()");
    mQuitting.exchange(true);
    mLoop.break_loop(ev::ALL);
  }

 private:
  struct TimerEntry {
    std::shared_ptr<ev::timer> timer;
    std::shared_ptr<Message> msg;
  };

  void performAsync(ev::async&, int) {
    while (!mQuitting) {
      std::shared_ptr<MsgInfo> info;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mMessages.empty()) break;
        // Taken under the lock but dispatched outside it, so a handler can post to this looper
        // without blocking itself.
        info = std::move(mMessages.front());
        mMessages.pop_front();
      }
      if (!info->delayed) {
        dispatchGuarded(info->msg);
        continue;
      }
      std::shared_ptr<ev::timer> timer(new ev::timer(mLoop), [](ev::timer* t) {
        t->stop();
        delete t;
      });
      timer->set<LooperImpl, &LooperImpl::performTimer>(this);
      // This entry keeps the timer and its message alive until performTimer erases it.
      mTimers[timer.get()] = TimerEntry{timer, info->msg};
      // libev counts a timer from the loop's cached time; handlers run in this drain may have
      // made it stale, and the delay is counted from posting.
      ev_now_update(mLoop.raw_loop);
      const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(
          info->executeTime - SteadyClock::now());
      // Sets only what is left of the delay: 50 ms posted 20 ms ago gives 0.03 s. If the due time
      // has passed the value is negative, which libev accepts. The zero repeat makes the timer
      // fire once.
      timer->set(static_cast<double>(remaining.count()) / 1e9, 0.0);
      timer->start();
    }
  }

  // An exception must not unwind through libev's C frames: it ends the loop and Run rethrows it.
  void dispatchGuarded(const std::shared_ptr<Message>& msg) {
    try {
      dispatchMessage(msg);
    } catch (...) {
      mFailure = std::current_exception();
      quit();
    }
  }

  void performTimer(ev::timer& w, int) {
    // Timers already pending in the same loop pass still call back after break_loop; this leaves
    // their messages undelivered.
    if (mQuitting) return;
    auto itr = mTimers.find(&w);
    o_assert(itr != mTimers.end());
    std::shared_ptr<Message> msg = itr->second.msg;
    dispatchGuarded(msg);
    // The handler may have added timers; look the entry up again.
    mTimers.erase(&w);
  }

  ev::dynamic_loop mLoop;  // first: destroyed after every watcher
  std::deque<std::shared_ptr<MsgInfo>> mMessages;
  std::unordered_map<ev::timer*, TimerEntry> mTimers;
  std::atomic<std::thread::id> mThreadID{};
  std::mutex mMutex;  // guards mMessages only
  ev::async mAsync;
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mQuitting{false};
  std::exception_ptr mFailure;
};

Looper::Looper() : impl(std::make_shared<LooperImpl>()) {}
Looper::~Looper() = default;
void Looper::Run() { impl->run(); }
void Looper::Quit() { impl->quit(); }
void Looper::SendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms) {
  impl->sendMessageWithDelayMs(msg, ms);
}

std::shared_ptr<Message> Message::Create(Handler* handler, int32_t kind) {
  std::shared_ptr<Message> msg(new Message(kind));
  msg->mHandler = handler->shared_from_this();
  return msg;
}

void Message::PostWithDelayMs(int ms) {
  std::shared_ptr<Handler> handler = mHandler.lock();
  if (!handler) {
    Log::Info("post message %u, handler not exits now\n", static_cast<unsigned>(kind));
    return;
  }
  std::shared_ptr<Looper> looper = handler->mLooper.lock();
  if (!looper) {
    Log::Info("post message %u, looper not exits now\n", static_cast<unsigned>(kind));
    return;
  }
  // Queues this same object, so values a handler Puts into it are there at the next delivery.
  looper->SendMessageWithDelayMs(shared_from_this(), ms);
}

}  // namespace Oryol
