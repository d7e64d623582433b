// Turns a playlist of media files and optional background music into the track configurations
// the engine plays: one video track with a clip per file, one audio track with each file's own
// sound (or a gap of its length), and at most one background-music track. Video clips and their
// audio twins share a source id, so the source manager reads each file once for both.
// A short-lived value used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/RenderTrackConfig.h"
#include "clips/Clip.h"

namespace vlm {

// One background-music entry.
struct BgmClipInfo {
  std::string url;
  double mediaPositionMs = 0;
  double startTimeMsInSrc = 0;
  double endTimeMsInSrc = 0;  // within 0.00001 of 0: the end of the source
  double srcDurationMs = 0;
  double volume = 1.0;
  double audioFadeInMs = 0;
  double audioFadeOutMs = 0;
};

class PreviewerSourceBuilder {
 public:
  // File clips get source ids 0, 1, 2 ...; background music 10000 and up.
  static constexpr int kBgmSourceIdBase = 10000;

  PreviewerSourceBuilder& AddFileClip(const FileClipBuildConfig& config);
  PreviewerSourceBuilder& AddFileClip(const std::vector<std::string>& uriGroup, bool keepAudio,
                                      double startTimeMsInSrc, double endTimeMsInSrc,
                                      double totalSrcDurationMs, double endCutscenesDurationMs,
                                      const std::vector<TimeScale>& timeScales,
                                      double muteScaleThreshold, double volume,
                                      double audioFadeInMs, double audioFadeOutMs,
                                      bool enableDenoise, std::vector<int64_t> mediaPartSizes,
                                      float denoiseBgmWeight, float denoiseVoiceWeight, double fps,
                                      int width, int height, AudioMode audioMode);
  // No audio track, and the video clips' sources read no audio.
  PreviewerSourceBuilder& SetOriginAudioDisable(bool disable);

  // May run more than once: it edits the shared configurations in place the same way each time.
  std::vector<std::shared_ptr<RenderTrackConfig>> Build();
  std::vector<std::shared_ptr<ClipConfig>> BuildBGM();

  // Set by the caller directly.
  bool bgmDisable = false;
  std::vector<BgmClipInfo> bgmClips;
  bool loopBgm = false;  // loop the first entry over the whole timeline
  double bgmWeight = 0.5;
  bool bgmDiskCache = false;

 private:
  std::vector<std::shared_ptr<ClipConfig>> videoClips_;
  std::vector<std::shared_ptr<ClipConfig>> audioClips_;
  bool originAudioDisable_ = false;
  int nextSourceId_ = 0;
};

}  // namespace vlm
