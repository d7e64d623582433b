/*
 * Collects clip settings and turns them into video, audio and background-music render tracks.
 * AddFileClip appends one entry to the video list and one to the audio list per call, so both
 * lists stay aligned by index. Build then applies the settings that depend on the whole timeline,
 * such as dropping the original audio or clearing the last clip's end cutscene, and adds the track
 * from BuildBGM last. Tracks with no clips are left out of the result.
 */
#include "engine/PreviewerSourceBuilder.h"

#include <cmath>

#include "logging/llog.h"

namespace vlm {
namespace {

// Changes the config in place through the shared pointer. The two casts cover the kinds
// AddFileClip stores; another kind of config, or a null one, is left alone.
void ClearEndCutscenes(const std::shared_ptr<ClipConfig>& config) {
  if (auto file = std::dynamic_pointer_cast<FileClipBuildConfig>(config)) {
    file->endCutscenesDurationMs = 0;
  } else if (auto empty = std::dynamic_pointer_cast<EmptyClipConfig>(config)) {
    empty->endCutscenesDurationMs = 0;
  }
}

}  // namespace

PreviewerSourceBuilder& PreviewerSourceBuilder::AddFileClip(const FileClipBuildConfig& config) {
  const int sourceId = nextSourceId_++;
  auto video = std::make_shared<FileClipConfig>();
  // Assigns just the base part, so the fields that FileClipConfig adds have to be set one by one
  // below.
  static_cast<FileClipBuildConfig&>(*video) = config;
  video->avType = AVType::VIDEO;
  video->minScale = 0;
  video->loop = false;
  video->loopStartOffsetMs = 0;
  video->mediaPosition = 0;
  video->order = -1;
  video->bgmDiskCache = false;
  video->audioKeep = config.hasAudio;
  video->videoKeep = true;
  video->sourceId = sourceId;
  videoClips_.push_back(video);

  if (config.hasAudio) {
    // Copied after the video config is complete, so both halves carry the same sourceId and source
    // range and differ in avType alone.
    auto audio = std::make_shared<FileClipConfig>(*video);
    audio->avType = AVType::AUDIO;
    audioClips_.push_back(audio);
  } else {
    // The render track gives the gap the length of the video clip it faces.
    auto gap = std::make_shared<EmptyClipConfig>();
    gap->durationMs = -1;
    gap->endCutscenesDurationMs = config.endCutscenesDurationMs;
    // The gap keeps the audio list as long as the video list; without it, the audio of later clips
    // would face the wrong video clip.
    audioClips_.push_back(gap);
  }
  return *this;
}

PreviewerSourceBuilder& PreviewerSourceBuilder::AddFileClip(
    const std::vector<std::string>& uriGroup, bool keepAudio, double startTimeMsInSrc,
    double endTimeMsInSrc, double totalSrcDurationMs, double endCutscenesDurationMs,
    const std::vector<TimeScale>& timeScales, double muteScaleThreshold, double volume,
    double audioFadeInMs, double audioFadeOutMs, bool enableDenoise,
    std::vector<int64_t> mediaPartSizes, float denoiseBgmWeight, float denoiseVoiceWeight,
    double fps, int width, int height, AudioMode audioMode) {
  FileClipBuildConfig config(uriGroup);
  config.hasAudio = keepAudio;
  config.startTimeMsInSrc = startTimeMsInSrc;
  config.endTimeMsInSrc = endTimeMsInSrc;
  config.totalSrcDurationMs = totalSrcDurationMs;
  config.endCutscenesDurationMs = endCutscenesDurationMs;
  config.timeScales = timeScales;
  config.muteFactorThreshold = muteScaleThreshold;
  config.volume = volume;
  config.audioFadeInMs = audioFadeInMs;
  config.audioFadeOutMs = audioFadeOutMs;
  config.enableDenoise = enableDenoise;
  config.mediaPartSizes = std::move(mediaPartSizes);
  config.denoiseBgmWeight = denoiseBgmWeight;
  config.denoiseVoiceWeight = denoiseVoiceWeight;
  config.fps = fps;
  config.width = width;
  config.height = height;
  config.audioMode = audioMode;
  return AddFileClip(config);
}

PreviewerSourceBuilder& PreviewerSourceBuilder::SetOriginAudioDisable(bool disable) {
  originAudioDisable_ = disable;
  return *this;
}

std::vector<std::shared_ptr<RenderTrackConfig>> PreviewerSourceBuilder::Build() {
  // The vectors are copies, but their configs are shared with the builder, so the edits below also
  // reach the stored clips.
  std::vector<std::shared_ptr<ClipConfig>> video = videoClips_;
  std::vector<std::shared_ptr<ClipConfig>> audio = audioClips_;
  if (originAudioDisable_) {
    // With the original audio disabled no audio track is made at all, and the video configs are
    // told not to keep audio either.
    audio.clear();
    for (const auto& config : video) {
      if (auto file = std::dynamic_pointer_cast<FileClipConfig>(config)) file->audioKeep = false;
    }
  }
  std::vector<std::shared_ptr<RenderTrackConfig>> tracks;
  if (!video.empty()) {
    ClearEndCutscenes(video.back());
    tracks.push_back(RenderTrackConfig::Video(video));
  }
  if (!audio.empty()) {
    ClearEndCutscenes(audio.back());
    // The two weights add up to 1: a bgmWeight of 0.3 gives the clips' own audio 0.7 and the music
    // 0.3.
    tracks.push_back(RenderTrackConfig::Audio(audio, 1 - bgmWeight));
  }
  std::vector<std::shared_ptr<ClipConfig>> bgm = BuildBGM();
  if (!bgm.empty()) tracks.push_back(RenderTrackConfig::Bgm(bgm, bgmWeight));
  return tracks;
}

std::vector<std::shared_ptr<ClipConfig>> PreviewerSourceBuilder::BuildBGM() {
  if (bgmDisable || bgmClips.empty()) return {};
  auto musicConfig = [this](const BgmClipInfo& entry) {
    auto config = std::make_shared<FileClipConfig>(std::vector<std::string>{entry.url});
    config->volume = entry.volume;
    config->audioFadeInMs = entry.audioFadeInMs;
    config->audioFadeOutMs = entry.audioFadeOutMs;
    config->avType = AVType::AUDIO;
    config->minScale = 0;
    config->audioKeep = true;
    config->videoKeep = false;
    config->bgmDiskCache = bgmDiskCache;
    return config;
  };

  // Looping uses the first entry and ignores the rest of the list.
  if (loopBgm) {
    const BgmClipInfo& entry = bgmClips.front();
    if (entry.url.empty()) {
      LLOG(W) << "loop bgm url is empty";
      return {};
    }
    auto config = musicConfig(entry);
    config->startTimeMsInSrc = 0;
    config->endTimeMsInSrc = entry.srcDurationMs;
    config->totalSrcDurationMs = entry.srcDurationMs;
    config->loop = true;
    // The source range spans the whole file, and the entry's start becomes the loop offset
    // instead. A 60000 ms song with a start of 10000 gets the range 0 to 60000 and an offset of
    // 10000.
    config->loopStartOffsetMs = entry.startTimeMsInSrc;
    config->mediaPosition = 0;
    config->order = -1;
    config->sourceId = kBgmSourceIdBase;
    return {config};
  }

  std::vector<std::shared_ptr<ClipConfig>> configs;
  for (size_t i = 0; i < bgmClips.size(); ++i) {
    const BgmClipInfo& entry = bgmClips[i];
    auto config = musicConfig(entry);
    config->startTimeMsInSrc = entry.startTimeMsInSrc;
    // An end of zero, within a small tolerance, stands for the end of the file: start 5000, end 0
    // and a duration of 60000 give the range 5000 to 60000.
    config->endTimeMsInSrc =
        std::fabs(entry.endTimeMsInSrc) <= 0.00001 ? entry.srcDurationMs : entry.endTimeMsInSrc;
    config->totalSrcDurationMs = entry.srcDurationMs;
    config->loop = false;
    config->loopStartOffsetMs = 0;
    config->mediaPosition = entry.mediaPositionMs;
    config->order = static_cast<int>(i);
    // The list index keeps the ids of the music entries distinct: the third one gets
    // kBgmSourceIdBase + 2 and order 2.
    config->sourceId = kBgmSourceIdBase + static_cast<int>(i);
    configs.push_back(config);
  }
  return configs;
}

}  // namespace vlm
