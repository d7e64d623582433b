// FFmpeg set-up for the process and the bridge that routes FFmpeg's log into the program log.
#pragma once

#include <cstdint>
#include <ostream>

namespace vlm {

enum class FFmpegLogLevel : int32_t {
  kTrace = 0,
  kDebug = 1,
  kVerbose = 2,
  kInfo = 3,
  kWarn = 4,
  kError = 5,
};

// Once per process: networking, then the log bridge at kWarn. Later calls return at once.
void InitFFmpeg();

// FFmpeg messages whose weight is above `level` reach the program log from now on.
void SetFFmpegLogLevel(FFmpegLogLevel level);

// Prints "TRACE", "DEBUG", "VERBOSE", "INFO", "WARN" or "ERROR".
std::ostream& operator<<(std::ostream& os, FFmpegLogLevel level);

// For outside callers, under this exact symbol name. Values outside 0..5 are clamped.
extern "C" void SetFFmpegDebugLogC(int level);

}  // namespace vlm
