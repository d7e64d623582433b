// The clocks the caches read: wall time for creation, access and expiry, monotonic time for
// measuring clean-ups. Tests install their own so that ageing needs no waiting.
#pragma once

#include <cstdint>
#include <memory>

namespace vlm {

class CacheClock {
 public:
  virtual ~CacheClock() = default;
  virtual int64_t NowSeconds() = 0;         // seconds since the Unix epoch
  virtual int64_t SteadyNanoseconds() = 0;  // monotonic, any origin

  // Through the clock installed for the process (the system clocks by default).
  static int64_t Now();
  static int64_t SteadyNow();
  // Installs `clock` for the whole process (null: the system clocks again); returns the previous.
  static std::shared_ptr<CacheClock> Install(std::shared_ptr<CacheClock> clock);
};

}  // namespace vlm
