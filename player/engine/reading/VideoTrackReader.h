// Reads the video track of a project as vlm::VideoSampleGroup records, one per presentation
// step: the frames of every part of the current clip at one source time and, in a clip's
// front cutscene, the previous clip's frames beside them. Clips are connected as playback
// reaches them, the next one ahead of time, and closed once passed.
//
//   VideoTrackReader reader(sourceManager, videoTrack, options, cacheSession, notifier);
//   reader.PrepareCache(progress);
//   reader.Seek(startMs);
//   std::shared_ptr<VideoSampleGroup> group;
//   while (!reader.NextSampleGroup(&group) && group) ...
//
// Runs on the engine's loop thread and has no lock of its own; only the clip readers'
// producer threads run beside it. The first error is kept and returned by every later read.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "av_toolbox/VideoSampleGroup.h"
#include "av_toolbox/iosource/media_error.h"
#include "cache/DecoderPool.h"
#include "engine/PreviewCacheSession.h"
#include "engine/PreviewerNotifyType.h"
#include "engine/PreviewerOptionKey.h"
#include "engine/RenderTrack.h"
#include "engine/SourceManager.h"
#include "reading/TrackReaderFactory.h"

namespace vlm {

class VideoTrackReader {
 public:
  // A group of the previous clip pairs with the current one while it is at most this much
  // older (ms).
  static constexpr double kCutscenePairToleranceMs = 2.0;
  // Parts whose source times differ by no more than this (ms) belong to one group.
  static constexpr double kPartAlignToleranceMs = 1e-6;
  static constexpr double kSlowGroupMs = 71.0;
  static constexpr int64_t kSlowCachePrepareNs = 100999999;

  struct ClipState {
    std::shared_ptr<Clip> clip;
    std::vector<std::shared_ptr<FileClip>> parts;
    std::vector<std::shared_ptr<ClipPartReader>> readers;
    std::shared_ptr<ClipImageReader> imageReader;
    std::shared_ptr<VideoSampleGroup> pendingGroup;
    bool connected = false;
    bool frontCutscenesDone = false;
    bool finished = false;
  };

  VideoTrackReader(SourceManager* sourceManager, std::shared_ptr<RenderTrack> renderTrack,
                   const PreviewerOptions& options,
                   std::shared_ptr<PreviewCacheSession> cacheSession, PreviewerNotifier notifier);
  // The same over readers made by `factory`.
  VideoTrackReader(SourceManager* sourceManager, std::shared_ptr<RenderTrack> renderTrack,
                   const PreviewerOptions& options,
                   std::shared_ptr<PreviewCacheSession> cacheSession, PreviewerNotifier notifier,
                   const TrackReaderFactory& factory);
  ~VideoTrackReader();
  VideoTrackReader(const VideoTrackReader&) = delete;
  VideoTrackReader& operator=(const VideoTrackReader&) = delete;

  // The next group, or null at the end of the track.
  std::shared_ptr<Error> NextSampleGroup(std::shared_ptr<VideoSampleGroup>* out);
  // The next group is the one at or after `mediaTimeMs`.
  void Seek(double mediaTimeMs);
  // Prepares the front-frame caches clip by clip; progress gets (clip index, fraction done).
  std::shared_ptr<Error> PrepareCache(const std::function<void(int, double)>& progress);

  bool IsSampleInFrontCutscenes(double mediaTimeMs, int clipIndex);
  int CurrentClipIndex() const { return currentClipIndex_; }
  const std::vector<std::shared_ptr<ClipState>>& ClipStates() const { return clipStates_; }

  // Copied into every source by Seek; the player leaves it off.
  bool keyFrameOnly_ = false;

 private:
  void SetupClipsConfig();
  void ConnectClip(int index);
  void CloseClip(int index, bool disposeResources, bool clearDecoders);
  void SeekClip(int index, double mediaTimeMs, bool toEnd);
  std::shared_ptr<Error> NextSampleGroupOfClip(std::shared_ptr<VideoSampleGroup>* out, int index);
  std::shared_ptr<Error> Fail(const std::shared_ptr<Error>& error, const ClipState& state);

  SourceManager* sourceManager_;
  std::shared_ptr<RenderTrack> renderTrack_;
  PreviewerOptions options_;
  std::vector<std::shared_ptr<ClipState>> clipStates_;
  int currentClipIndex_ = 0;
  std::shared_ptr<DecoderPool> decoderPool_;
  std::shared_ptr<PreviewCacheSession> cacheSession_;
  std::shared_ptr<Error> lastError_;
  PreviewerNotifier notifier_;
};

// Whether the clips of the track may hand one open decoder on from clip to clip: more than one
// file clip, all of one URI (or of segment playlists starting with one file).
bool IsDecoderCanbeShared(const std::shared_ptr<RenderTrack>& track);

}  // namespace vlm
