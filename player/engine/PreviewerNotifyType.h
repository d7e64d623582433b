// The notification types of the playback engine's notifier and the notifier itself. The clip
// readers below the engine send the decoder report; the engine sends the others.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "av_toolbox/MediaSample.h"

namespace vlm {

enum class PreviewerNotifyType : int {
  PREPARE = 1,
  COMPLETE = 2,
  SEEK = 3,
  FAIL = 4,
  REBUFFER = 5,
  VIDEO_DECODER_HWACCEL_REPORT = 6,
  RELOAD = 7,
  PREPARE_CACHE_PROGRESS = 20,
};

// The type's name, or "Unknown" for any other value.
inline const char* PreviewerNotifyTypeName(PreviewerNotifyType type) {
  switch (type) {
    case PreviewerNotifyType::PREPARE: return "PREPARE";
    case PreviewerNotifyType::COMPLETE: return "COMPLETE";
    case PreviewerNotifyType::SEEK: return "SEEK";
    case PreviewerNotifyType::FAIL: return "FAIL";
    case PreviewerNotifyType::REBUFFER: return "REBUFFER";
    case PreviewerNotifyType::VIDEO_DECODER_HWACCEL_REPORT: return "VIDEO_DECODER_HWACCEL_REPORT";
    case PreviewerNotifyType::RELOAD: return "RELOAD";
    case PreviewerNotifyType::PREPARE_CACHE_PROGRESS: return "PREPARE_CACHE_PROGRESS";
  }
  return "Unknown";
}

inline std::ostream& operator<<(std::ostream& os, PreviewerNotifyType type) {
  return os << PreviewerNotifyTypeName(type);
}

// (type, value, extra, domain, description, payload)
using PreviewerNotifier = std::function<void(PreviewerNotifyType, int, int, const std::string&,
                                             const std::string&, const any&)>;

}  // namespace vlm
