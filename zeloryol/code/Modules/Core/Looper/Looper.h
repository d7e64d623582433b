// A per-thread message loop on libev: the owning thread runs it, any thread posts to it.
#pragma once

#include <memory>

#include "Core/Looper/Message.h"

namespace Oryol {

class LooperImpl;

class Looper {
 public:
  Looper();
  ~Looper();
  Looper(const Looper&) = delete;
  Looper& operator=(const Looper&) = delete;

  // Runs on the calling thread until Quit; a looper runs once. An exception thrown by a
  // handler ends the run and is rethrown here.
  void Run();
  // Only on the loop thread, inside Run.
  void Quit();
  // Any thread; ms >= 0, counted from now.
  void SendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms);

 private:
  std::shared_ptr<LooperImpl> impl;
};

}  // namespace Oryol
