// The project the playback engine plays: the track configurations it was given, the render
// tracks built from them (the one video track first, then every audio track against it), the
// project's length and the build's error. Built once by SetSource on the thread that sets the
// source, handed to the engine's loop thread afterwards and only read from then on.
#pragma once

#include <memory>
#include <vector>

#include "engine/RenderTrack.h"
#include "engine/RenderTrackConfig.h"
#include "iosource/media_error.h"

namespace vlm {

class ProjectTrackList {
 public:
  explicit ProjectTrackList(bool dumpTrackDesc);
  virtual ~ProjectTrackList() = default;

  // Runs once; a second call logs "set source after configured" and returns no error.
  std::shared_ptr<Error> SetSource(const std::vector<std::shared_ptr<RenderTrackConfig>>& configs);
  std::shared_ptr<Error> BuildSourceTracks(const std::vector<std::shared_ptr<RenderTrack>>& tracks);

  std::shared_ptr<Error> GetBuildError() const { return buildError_; }
  double GetDurationMs() const { return durationMs_; }
  bool MapSrcTimeToMediaTime(int clipIndex, double srcTimeMs, double* mediaTimeMs) const;
  // Whether a FILE clip of the video track after its first one has end cutscenes.
  bool HasEndCutscenesDuration() const;
  // The video clip of this project that holds the old project's clip at srcTimeMs, or -1.
  int SearchClipIndexFromOldProject(const std::shared_ptr<ProjectTrackList>& oldProject,
                                    int oldClipIndex, double srcTimeMs) const;

  const std::vector<std::shared_ptr<RenderTrackConfig>>& GetTrackConfigs() const {
    return trackConfigs_;
  }

  // Filled only by a build without error; the engine reads them directly.
  std::vector<std::shared_ptr<RenderTrack>> allTracks_;
  std::shared_ptr<RenderTrack> videoRenderTrack_;
  std::vector<std::shared_ptr<RenderTrack>> audioTracks_;

 private:
  std::vector<std::shared_ptr<RenderTrackConfig>> trackConfigs_;
  double durationMs_ = 0;
  std::shared_ptr<Error> buildError_;
  bool configured_ = false;
  bool dumpTrackDesc_ = false;
};

}  // namespace vlm
