// Playlist JSON from outside: any text must give a playlist or an error, never a crash, and a
// playlist's time mappings must stay within it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "EmPlaylist.h"
#include "logging/llog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // keep the run quiet
  const std::string text(reinterpret_cast<const char*>(data), size);
  vlm::EmuJsonDeserializer reader;
  if (reader.DeserializeContent(text) || !reader.playlist) return 0;
  const vlm::EmPlaylist& playlist = *reader.playlist;
  const double total = playlist.TotalDurationMs();
  for (double clip : {-1.0, 0.0, total / 3, total, total + 1}) {
    vlm::IdxTimed at(-1, -1.0);
    playlist.MapClipSrcTimeToSegmentSrcTime(clip, at);
    if (at.segment_index < 0 || at.segment_index >= playlist.SegmentCount()) __builtin_trap();
    double back = 0;
    playlist.MapSegmentSrcTimeToClipSrcTime(at, back);
    vlm::IdxTimestamp ts(-1, 0);
    playlist.MapClipSrcTsToSegmentSrcTs(static_cast<int64_t>(clip), AVRational{1, 90000}, ts);
    int64_t clip_ts = 0;
    playlist.MapSegmentSrcTsToClipSrcTs(ts, AVRational{1, 90000}, clip_ts);
  }
  (void)playlist.ToString();
  return 0;
}
