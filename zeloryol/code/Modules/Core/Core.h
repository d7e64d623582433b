// An application's thread services: the pre- and post-frame run loops, a looper with its
// handler, and posting of closures, interval ticks and marks onto the looper's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Core/Looper/Looper.h"
#include "Core/Looper/Message.h"
#include "Core/RunLoop.h"

namespace Oryol {

typedef std::function<void()> Closure;

class CoreHandler : public Handler {
 public:
  // Message kinds: 0 runs "closure" once; 1 runs it every "interval" ms on a drift-free
  // schedule ("swappy_frame": again at once), re-posting the same message.
  enum Kind { ClosureMsg = 0, IntervalMsg = 1 };
  void HandleMessage(const std::shared_ptr<Message>& msg) override;
};

class Core {
 public:
  Core() = default;
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  void Setup();
  void Discard();
  bool IsValid() const;

  RunLoop* PreRunLoop();
  RunLoop* PostRunLoop();

  // Runs the looper on the calling thread until QuitEventLoop (on that thread).
  void RunEventLoop();
  void QuitEventLoop();

  // Any thread, between Setup and Discard.
  void Post(Closure closure, int delayMs = 0);
  // The first tick runs at once; there is no cancel.
  std::shared_ptr<Message> PostInterval(Closure closure, double intervalMs);
  void AssignMark(const std::string& mark);
  // Whether the mark has been assigned.
  bool HasMark(const std::string& mark);

 private:
  void assignMarkOnLooper(const std::string& mark);

  RunLoop* preRunLoop = nullptr;
  RunLoop* postRunLoop = nullptr;
  std::shared_ptr<Looper> looper;
  std::shared_ptr<CoreHandler> handler;
  std::map<std::string, std::vector<std::shared_ptr<Message>>> markWaiters;
  std::set<std::string> marks;
  std::mutex markMutex;
};

}  // namespace Oryol
