// One built track of a playback project: the clips of its configuration placed on the media
// timeline (milliseconds), with the transitions between neighbours centred on the nominal cuts.
// An audio track is built against the video (hint) track: its empty clips take their length
// from the video clips they face, a looping or positioned background-music track is completed
// to the video's length, and background music is cut to silence where the video plays slowed.
//
// Built once on the thread that builds the project, then only read. The lock is recursive
// because the build steps use the locking accessors; an audio track holds its own lock and
// takes its hint's lock for short reads, never the other way round.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/RenderTrackConfig.h"
#include "clips/Clip.h"

namespace vlm {

class RenderTrack {
 public:
  explicit RenderTrack(std::shared_ptr<RenderTrackConfig> config);

  // Runs once; `hint` is empty for the video track.
  void BuildTrack(const std::shared_ptr<RenderTrack>& hint);
  // The basic build: one clip per configuration, tiled from 0.
  void BuildRenderTrack(const std::shared_ptr<RenderTrack>& hint);

  // Completion steps of an audio track; they run under the lock BuildTrack holds.
  void CompleteBGMTrack(double totalMs);
  void DecompressLoopClip(int index, double remainingMs);
  void FillEmptyClip(double totalMs);
  void MuteRangeAccordingHint(const std::shared_ptr<RenderTrack>& hint);
  std::shared_ptr<EmptyClip> CreateEmptyClip(const std::string& trackName, int index,
                                             double mediaStartMs, double durationMs);

  std::shared_ptr<Clip> GetClip(int index);
  int GetClipCount();
  AVType GetType();
  std::string GetUniqueName();
  bool IsValid();
  std::string GetErrorDesc();
  bool IsBgm() const { return config_->isBgm; }
  double GetAudioWeight() const { return config_->audioWeight; }
  double GetAccurateTotalDurationMs();
  // Final once the build has finished; read it only after that.
  const std::vector<std::pair<double, double>>& GetMuteRanges();

  bool AccurateMapSrcTimeToMediaTime(int clipIndex, double srcTimeMs, double* mediaTimeMs);
  // For a caller that already holds the track's lock.
  bool AccurateMapSrcTimeToMediaTimeLocked(int clipIndex, double srcTimeMs, double* mediaTimeMs);

  void DumpDesc(const std::string& prefix);

 private:
  void Invalidate(const std::string& errorDesc);

  std::recursive_mutex mutex_;
  const std::shared_ptr<RenderTrackConfig> config_;
  std::vector<std::shared_ptr<Clip>> clips_;
  std::vector<std::pair<double, double>> muteRanges_;
  bool built_ = false;
  bool valid_ = true;
  std::string errorDesc_;
};

// A clip's slot on its track: duration + front/2 - end/2.
double AccurateDurationMs(const Clip& clip);

}  // namespace vlm
