// Configurations for the project model's tests: file clips over plain paths (the build opens
// nothing), gaps and built tracks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/RenderTrack.h"
#include "engine/RenderTrackConfig.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace test {

inline std::shared_ptr<FileClipConfig> FileCfg(const std::string& uri, double start, double end,
                                               double total, AVType avType = AVType::VIDEO,
                                               double endCutscenes = 0,
                                               std::vector<TimeScale> scales = {}) {
  auto c = std::make_shared<FileClipConfig>(std::vector<std::string>{uri});
  c->startTimeMsInSrc = start;
  c->endTimeMsInSrc = end;
  c->totalSrcDurationMs = total;
  c->avType = avType;
  c->endCutscenesDurationMs = endCutscenes;
  c->timeScales = std::move(scales);
  return c;
}

// A background-music clip placed at `position` (negative: after the previous one).
inline std::shared_ptr<FileClipConfig> MusicCfg(double position, int order, double start,
                                                double end, double total = 60000,
                                                int sourceId = 10000) {
  auto c = FileCfg("/m/music.m4a", start, end, total, AVType::AUDIO);
  c->mediaPosition = position;
  c->order = order;
  c->sourceId = sourceId;
  c->audioKeep = true;
  return c;
}

inline std::shared_ptr<EmptyClipConfig> GapCfg(double durationMs, double endCutscenes = 0) {
  auto c = std::make_shared<EmptyClipConfig>();
  c->durationMs = durationMs;
  c->endCutscenesDurationMs = endCutscenes;
  return c;
}

inline std::shared_ptr<RenderTrack> Built(const std::shared_ptr<RenderTrackConfig>& config,
                                          const std::shared_ptr<RenderTrack>& hint = nullptr) {
  auto track = std::make_shared<RenderTrack>(config);
  track->BuildTrack(hint);
  return track;
}

// A video track of one plain clip of `durationMs`.
inline std::shared_ptr<RenderTrack> VideoOf(double durationMs) {
  return Built(RenderTrackConfig::Video({FileCfg("/m/v.mp4", 0, durationMs, durationMs)}));
}

inline const FileClip& AsFile(const std::shared_ptr<Clip>& clip) {
  return dynamic_cast<const FileClip&>(*clip);
}

}  // namespace test
}  // namespace vlm
