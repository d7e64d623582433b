/*
 * Formats the engine's log lines and failed assertions as text and passes each on as one record of
 * the program's log, once InitOryolLogger has registered the sink.
 */
#include "Renderer/OryolLogger.h"

#include <mutex>
#include <string>

#include "Core/Memory.h"
#include "logging/llog.h"

namespace zelrender {

int OryolLogger::ProgramLevel(int engineLevel) {
  if (engineLevel >= Oryol::Log::Level::Error && engineLevel <= Oryol::Log::Level::Dbg) {
    return 4 - engineLevel;
  }
  return vlm::LOG_LEVEL_I;
}

void OryolLogger::VPrint(int level, const char* fmt, va_list args) {
  std::string text;
  vlm::StringAppendV(&text, fmt, args);
  vlm::LLogMessage(__FILE__, "VPrint", 31, ProgramLevel(level)).stream() << text;
}

void OryolLogger::AssertMsg(const char* cond, const char* msg, const char* file, int line,
                            const char* func) {
  vlm::LLogMessage record(__FILE__, "AssertMsg", 35, vlm::LOG_LEVEL_E);
  std::ostream& os = record.stream();
  os << "ASSERT ";
  // A null msg becomes empty text here, since streaming a null char pointer is undefined.
  vlm::WriteCStringOrNull(os, cond) << " fail: " << (msg ? msg : "") << ". [";
  vlm::WriteCStringOrNull(os, file) << "#" << line << " ";
  vlm::WriteCStringOrNull(os, func) << "]";
}

void InitOryolLogger() {
  static std::once_flag once;
  // If the registration throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    Oryol::Log::AddLogger(Oryol::Ptr<Oryol::Logger>(Oryol::Memory::New<OryolLogger>()));
  });
}

}  // namespace zelrender
