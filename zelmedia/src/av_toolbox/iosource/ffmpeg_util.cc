#include "iosource/ffmpeg_util.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>

#include "logging/llog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/bprint.h>
#include <libavutil/log.h>
}

namespace vlm {
namespace {

// Read by FFmpeg's threads while a caller may set it: atomic, but no ordering is needed.
std::atomic<int> g_ffmpeg_log_level{static_cast<int>(FFmpegLogLevel::kInfo)};

struct LevelRule {
  int weight;        // passed on when above the current level; 0: always
  int record_level;  // level of the program log record
};

// False: FFmpeg's level is none of the seven it documents.
bool RuleFor(int av_level, LevelRule* rule) {
  switch (av_level) {
    case AV_LOG_FATAL: *rule = {0, LOG_LEVEL_E}; return true;
    case AV_LOG_ERROR: *rule = {6, LOG_LEVEL_E}; return true;
    case AV_LOG_WARNING: *rule = {5, LOG_LEVEL_W}; return true;
    case AV_LOG_INFO: *rule = {4, LOG_LEVEL_I}; return true;
    case AV_LOG_VERBOSE: *rule = {3, LOG_LEVEL_V}; return true;
    case AV_LOG_DEBUG: *rule = {2, LOG_LEVEL_V}; return true;
    case AV_LOG_TRACE: *rule = {1, LOG_LEVEL_V}; return true;
    default: return false;
  }
}

void FFmpegLogCallback(void* ptr, int av_level, const char* format, va_list args) {
  const int current = g_ffmpeg_log_level.load(std::memory_order_relaxed);
  LevelRule rule{};
  if (RuleFor(av_level, &rule)) {
    if (rule.weight != 0 && rule.weight <= current) return;
  } else {
    if (av_level >= 65 && current > 1) return;
    Log.w("ffmpeg", "unknown ffmpeg log level: %d", av_level);
    rule = {0, LOG_LEVEL_I};
  }

  AVBPrint prefix;
  av_bprint_init(&prefix, 128, AV_BPRINT_SIZE_UNLIMITED);
  if (ptr == nullptr) {
    av_bprintf(&prefix, "%s @ %p", "null", static_cast<void*>(nullptr));
  } else {
    const AVClass* avc = *static_cast<const AVClass* const*>(ptr);
    if (avc == nullptr || avc->item_name == nullptr || avc->class_name == nullptr) {
      av_bprintf(&prefix, "%s @ %p", "null2", ptr);
    } else {
      av_bprintf(&prefix, "%s @ %p", avc->item_name(ptr), ptr);
    }
  }
  AVBPrint message;
  av_bprint_init(&message, 1024, AV_BPRINT_SIZE_UNLIMITED);
  av_vbprintf(&message, format, args);

  LLogMessage("ffmpeg", "Output", 0, rule.record_level).stream()
      << (prefix.len > 0 ? prefix.str : "null") << " "
      << (message.len > 0 ? message.str : "null");

  av_bprint_finalize(&prefix, nullptr);
  av_bprint_finalize(&message, nullptr);
}

}  // namespace

void InitFFmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    LLOG(I) << "ffmpeg init";
    avformat_network_init();
    SetFFmpegLogLevel(FFmpegLogLevel::kWarn);
  });
}

void SetFFmpegLogLevel(FFmpegLogLevel level) {
  LLOG(I) << "set ffmpeg lovel: " << level;
  g_ffmpeg_log_level.store(static_cast<int>(level), std::memory_order_relaxed);
  av_log_set_callback(FFmpegLogCallback);
}

std::ostream& operator<<(std::ostream& os, FFmpegLogLevel level) {
  static const std::map<FFmpegLogLevel, std::string> kNames = {
      {FFmpegLogLevel::kTrace, "TRACE"}, {FFmpegLogLevel::kDebug, "DEBUG"},
      {FFmpegLogLevel::kVerbose, "VERBOSE"}, {FFmpegLogLevel::kInfo, "INFO"},
      {FFmpegLogLevel::kWarn, "WARN"}, {FFmpegLogLevel::kError, "ERROR"},
  };
  const auto it = kNames.find(level);
  if (it != kNames.end()) return os << it->second;
  return os << static_cast<int>(level);
}

extern "C" void SetFFmpegDebugLogC(int level) {
  const int clamped = std::clamp(level, static_cast<int>(FFmpegLogLevel::kTrace),
                                 static_cast<int>(FFmpegLogLevel::kError));
  SetFFmpegLogLevel(static_cast<FFmpegLogLevel>(clamped));
}

}  // namespace vlm
