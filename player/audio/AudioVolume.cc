/*
 * Puts a stored factor into the volume filter's description and, once a graph exists, sends each
 * new factor to it as a command.
 */
#include "AudioVolume.h"

#include <iomanip>
#include <locale>
#include <sstream>

#include "audio_layout.h"
#include "logging/llog.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace vlm {

AudioVolume::AudioVolume(double volume, const AVRational& time_base)
    : SisoFilter(time_base), volume_(volume) {}

std::string AudioVolume::GenFilterDesc() { return "volume=volume=" + FormatDescNumber(volume_); }

std::shared_ptr<Error> AudioVolume::UpdateVolume(double volume) {
  volume_ = volume;
  // Without a graph, storing is enough, because GenFilterDesc reads volume_.
  if (graph() == nullptr) return nullptr;
  // Six decimals, as std::to_string writes them, but always with a decimal point.
  std::ostringstream arg;
  // The stream would otherwise follow the global locale, which may write 0.5 as 0,500000.
  arg.imbue(std::locale::classic());
  arg << std::fixed << std::setprecision(6) << volume;
  const int code =
      avfilter_graph_send_command(graph(), "volume", "volume", arg.str().c_str(), nullptr, 0, 0);
  if (code != 0) {
    LLOG(E) << "avfilter_graph_send_command failed, " << FFmpegErrorToString(code);
    return NewAVError(code, "avfilter_graph_send_command");
  }
  return nullptr;
}

}  // namespace vlm
