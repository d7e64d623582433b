/*
 * Wraps closures, interval ticks and marks in messages and runs them on the looper's thread. Post
 * and PostInterval build the message, the looper delivers it to HandleMessage, and an interval
 * message posts itself again from there. Setup must come before posting or running the loop,
 * because it creates the looper and the handler.
 */
#include "Core/Core.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "Core/Log.h"
#include "Core/Memory.h"
#include "platform/system/autorelease_pool.h"

namespace Oryol {

namespace {
using SteadyClock = std::chrono::steady_clock;

void runClosure(const Closure& closure) {
  NSAutoreleasePoolScope pool;
  closure();  // an empty closure throws std::bad_function_call
}

SteadyClock::duration fromMs(double ms) {
  return std::chrono::nanoseconds(static_cast<int64_t>(ms * 1000000.0));
}

// Truncates toward zero: 6.9 ms gives 6 and -0.4 ms gives 0, so a tick less than a millisecond
// late keeps its schedule.
int truncatedMs(SteadyClock::duration d) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() /
                          1000000);
}
}  // namespace

void CoreHandler::HandleMessage(const std::shared_ptr<Message>& msg) {
  Closure closure;
  // The lookup inside the assertion fills closure, which relies on o_assert evaluating its
  // condition in every build.
  o_assert(msg->Find<Closure>("closure", &closure));
  if (msg->Kind() == ClosureMsg) {
    runClosure(closure);
    return;
  }
  if (msg->Kind() != IntervalMsg) return;

  double intervalMs = 0.0;
  o_assert(msg->Find<double>("interval", &intervalMs));
  bool swappy = false;
  msg->Find<bool>("swappy_frame", &swappy);
  const SteadyClock::time_point t0 = SteadyClock::now();
  SteadyClock::time_point executeTime = t0;
  msg->Find<SteadyClock::time_point>("executeTime", &executeTime);
  runClosure(closure);

  if (swappy) {
    msg->Put("executeTime", SteadyClock::now());
    msg->PostWithDelayMs(0);
    return;
  }
  // Counts from the planned time, so the closure's own run time does not add up. With a 16 ms
  // interval, a tick due at 100 and finished at 110 is next planned for 116, a delay of 6.
  executeTime += fromMs(intervalMs);
  const SteadyClock::time_point t1 = SteadyClock::now();
  int delay = truncatedMs(executeTime - t1);
  if (delay < 0) {
    // At least a millisecond late: drop the missed ticks instead of running them back to back.
    executeTime = std::max(t1, t0 + fromMs(intervalMs));
    // A tick due at 100 but run from 130 to 135 has missed 116, so 146 is taken and the delay is
    // 11. The max keeps the delay from being negative, which the looper rejects.
    delay = truncatedMs(executeTime - t1);
  }
  msg->Put("executeTime", executeTime);
  msg->PostWithDelayMs(delay);
}

Core::~Core() {
  Memory::Delete(preRunLoop);
  Memory::Delete(postRunLoop);
}

void Core::Setup() {
  Memory::Delete(preRunLoop);
  Memory::Delete(postRunLoop);
  preRunLoop = Memory::New<RunLoop>();
  postRunLoop = Memory::New<RunLoop>();
  looper = std::make_shared<Looper>();
  handler = std::make_shared<CoreHandler>();
  handler->mLooper = looper;
}

void Core::Discard() {
  o_assert(IsValid());
  Memory::Delete(preRunLoop);
  Memory::Delete(postRunLoop);
  preRunLoop = nullptr;
  postRunLoop = nullptr;
  looper.reset();
}

bool Core::IsValid() const { return preRunLoop != nullptr && postRunLoop != nullptr; }

RunLoop* Core::PreRunLoop() {
  o_assert(preRunLoop);
  return preRunLoop;
}

RunLoop* Core::PostRunLoop() {
  o_assert(postRunLoop);
  return postRunLoop;
}

void Core::RunEventLoop() {
  o_assert(looper);
  looper->Run();
}

void Core::QuitEventLoop() {
  o_assert(looper);
  looper->Quit();
}

void Core::Post(Closure closure, int delayMs) {
  o_assert(handler);
  std::shared_ptr<Message> msg = Message::Create(handler.get(), CoreHandler::ClosureMsg);
  msg->Put("closure", std::move(closure));
  msg->PostWithDelayMs(delayMs);
}

std::shared_ptr<Message> Core::PostInterval(Closure closure, double intervalMs) {
  o_assert(handler);
  std::shared_ptr<Message> msg = Message::Create(handler.get(), CoreHandler::IntervalMsg);
  msg->Put("closure", std::move(closure)).Put("interval", intervalMs);
  msg->PostWithDelayMs(0);
  return msg;
}

// HasMark can still return false right after this call: the mark is set when the looper runs the
// closure.
void Core::AssignMark(const std::string& mark) {
  Post([this, mark] { assignMarkOnLooper(mark); }, 0);
}

void Core::assignMarkOnLooper(const std::string& mark) {
  std::lock_guard<std::mutex> lock(markMutex);
  if (marks.count(mark) != 0) return;
  // Creates an empty list for a mark without waiters, which the erase below removes. Posting only
  // queues, so no handler runs under markMutex.
  std::vector<std::shared_ptr<Message>>& waiting = markWaiters[mark];
  for (const std::shared_ptr<Message>& msg : waiting) msg->PostWithDelayMs(0);
  markWaiters.erase(mark);
  marks.insert(mark);
}

bool Core::HasMark(const std::string& mark) {
  std::lock_guard<std::mutex> lock(markMutex);
  return marks.count(mark) != 0;
}

}  // namespace Oryol
