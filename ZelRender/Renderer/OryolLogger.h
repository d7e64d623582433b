// The engine log sink: forwards Oryol::Log lines and assertion reports into the program's log.
#pragma once

#include <cstdarg>

#include "Core/Log.h"

namespace zelrender {

class OryolLogger : public Oryol::Logger {
 public:
  // Engine levels 1 to 4 become program levels 3 to 0; any other level is I.
  static int ProgramLevel(int engineLevel);

  void VPrint(int level, const char* fmt, va_list args) override;
  void AssertMsg(const char* cond, const char* msg, const char* file, int line,
                 const char* func) override;
};

// Registers one OryolLogger per process; later and concurrent calls wait for the first.
void InitOryolLogger();

}  // namespace zelrender
