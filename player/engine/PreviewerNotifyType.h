// The notification types of the playback engine's notifier and the notifier itself. The clip
// readers below the engine send the decoder report; the engine adds its own types here.
#pragma once

#include <functional>
#include <string>

#include "av_toolbox/MediaSample.h"

namespace vlm {

enum class PreviewerNotifyType : int {
  VIDEO_DECODER_HWACCEL_REPORT = 6,
};

// (type, value, extra, domain, description, payload)
using PreviewerNotifier = std::function<void(PreviewerNotifyType, int, int, const std::string&,
                                             const std::string&, const any&)>;

}  // namespace vlm
