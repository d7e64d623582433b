/*
 * Turns track configurations into built render tracks and answers questions about them. SetSource
 * keeps the configurations, wraps each in a RenderTrack and has BuildSourceTracks build the video
 * side first, since audio tracks take gap lengths and their total length from it. The built tracks
 * are stored only after the checks have passed, while the configurations stay even when the build
 * fails. Matching a clip against an older project uses only those configurations, so it does not
 * depend on either build's success.
 */
#include "engine/ProjectTrackList.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "cache/CutsceneCacheFile.h"
#include "iosource/CommonDef.h"
#include "logging/llog.h"

namespace vlm {
namespace {

std::shared_ptr<Error> BuildError(const std::string& desc) {
  return NewErrorWithDescription(-2, kCutsceneErrorDomain, desc);
}

std::string InvalidTrackLine(RenderTrack& track) {
  return "track invalid [" + track.GetUniqueName() + "]. reason: " + track.GetErrorDesc() + "\n";
}

std::shared_ptr<RenderTrackConfig> FirstVideoConfig(
    const std::vector<std::shared_ptr<RenderTrackConfig>>& configs) {
  for (const auto& config : configs) {
    if (config != nullptr && config->type == AVType::VIDEO) return config;
  }
  return nullptr;
}

std::shared_ptr<ClipConfig> GetClipConfig(const ProjectTrackList& project, int clipIndex) {
  auto video = FirstVideoConfig(project.GetTrackConfigs());
  if (video == nullptr) {
    LLOG(W) << "video track config not found";
    return nullptr;
  }
  // A negative index becomes a huge unsigned value, so this one test refuses it too.
  if (static_cast<size_t>(clipIndex) >= video->clipConfigs.size()) {
    LLOG(W) << "invalid oldClipIndex: " << clipIndex << " clipsize:" << video->clipConfigs.size();
    return nullptr;
  }
  return video->clipConfigs[static_cast<size_t>(clipIndex)];
}

// The first URI of a group stands for the whole group. An empty result means the clip has no
// usable URI, as with a gap or a null configuration, and the search treats it as no match.
std::string UriOf(const std::shared_ptr<ClipConfig>& config) {
  if (config == nullptr) return {};
  if (config->GetClipType() == ClipType::FILE) {
    auto file = std::dynamic_pointer_cast<FileClipBuildConfig>(config);
    return file != nullptr && !file->uriGroup.empty() ? file->uriGroup.front() : std::string();
  }
  if (config->GetClipType() == ClipType::IMAGE) {
    auto image = std::dynamic_pointer_cast<ImageClipConfig>(config);
    return image != nullptr ? image->uri : std::string();
  }
  return {};
}

// Returns the first file clip with this URI whose source range holds the time, both ends included
// within a small tolerance. If one file is used as 0-3000 and again as 3000-6000, time 3000 gives
// the earlier clip. Image clips are never matched.
int FindNewClipIndex(const std::string& uri,
                     const std::vector<std::shared_ptr<RenderTrackConfig>>& trackConfigs,
                     double srcTimeMs) {
  if (uri.empty()) return -1;
  auto video = FirstVideoConfig(trackConfigs);
  if (video == nullptr) {
    LLOG(W) << "video track config not found";
    return -1;
  }
  for (size_t i = 0; i < video->clipConfigs.size(); ++i) {
    const auto& config = video->clipConfigs[i];
    if (config == nullptr || config->GetClipType() != ClipType::FILE || UriOf(config) != uri) {
      continue;
    }
    auto file = std::dynamic_pointer_cast<FileClipBuildConfig>(config);
    if (file != nullptr && file->startTimeMsInSrc - 1e-5 <= srcTimeMs &&
        srcTimeMs <= file->endTimeMsInSrc + 1e-5) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

ProjectTrackList::ProjectTrackList(bool dumpTrackDesc) : dumpTrackDesc_(dumpTrackDesc) {}

std::shared_ptr<Error> ProjectTrackList::SetSource(
    const std::vector<std::shared_ptr<RenderTrackConfig>>& configs) {
  if (configured_) {
    LLOG(E) << "set source after configured";
    return nullptr;
  }
  // Set before the build, so a failed build uses up the object as well; another attempt needs a
  // new one.
  configured_ = true;
  trackConfigs_ = configs;
  std::vector<std::shared_ptr<RenderTrack>> tracks;
  tracks.reserve(configs.size());
  for (const auto& config : configs) tracks.push_back(std::make_shared<RenderTrack>(config));
  std::shared_ptr<Error> error = BuildSourceTracks(tracks);
  if (error != nullptr) buildError_ = error;
  return error;
}

std::shared_ptr<Error> ProjectTrackList::BuildSourceTracks(
    const std::vector<std::shared_ptr<RenderTrack>>& tracks) {
  if (tracks.empty()) {
    LLOG(E) << "source empty";
    return BuildError("source empty");
  }
  std::shared_ptr<RenderTrack> hint;
  double hintDurationMs = 0;
  for (const auto& track : tracks) {
    if (track->GetType() != AVType::VIDEO) continue;
    track->BuildTrack(nullptr);
    // The hint is the first video track with a positive length; while none has one, each later
    // video track replaces the one before.
    if (hintDurationMs <= 0) {
      hint = track;
      hintDurationMs = track->GetAccurateTotalDurationMs();
    }
  }
  if (hint == nullptr) {
    const std::string text = "invalid source. no video track.";
    LLOG(I) << text;
    return BuildError(text);
  }
  // Checked before any audio track is built, because those would take their lengths from a video
  // track that stopped part-way.
  if (!hint->IsValid()) {
    const std::string text = InvalidTrackLine(*hint);
    LLOG(I) << text;
    return BuildError(text);
  }
  for (const auto& track : tracks) {
    if (track->GetType() == AVType::AUDIO) track->BuildTrack(hint);
  }

  // Collected over all tracks, so that one error names each invalid one. A wrong number of video
  // tracks is reported ahead of it.
  std::string invalid;
  std::vector<std::shared_ptr<RenderTrack>> videoTracks;
  std::vector<std::shared_ptr<RenderTrack>> audioTracks;
  for (const auto& track : tracks) {
    if (dumpTrackDesc_) track->DumpDesc("[PRVW] ");
    if (!track->IsValid()) invalid += InvalidTrackLine(*track);
    (track->GetType() == AVType::VIDEO ? videoTracks : audioTracks).push_back(track);
  }
  if (videoTracks.size() != 1) {
    const std::string text = StringPrintf("unsupported video render track count: %d",
                                          static_cast<int>(videoTracks.size()));
    LLOG(E) << text;
    return BuildError(text);
  }
  if (!invalid.empty()) {
    LLOG(E) << invalid;
    return BuildError(invalid);
  }
  videoRenderTrack_ = hint;
  durationMs_ = hint->GetAccurateTotalDurationMs();
  audioTracks_ = audioTracks;
  allTracks_ = tracks;
  return nullptr;
}

bool ProjectTrackList::MapSrcTimeToMediaTime(int clipIndex, double srcTimeMs,
                                             double* mediaTimeMs) const {
  if (videoRenderTrack_ == nullptr) return false;
  return videoRenderTrack_->AccurateMapSrcTimeToMediaTime(clipIndex, srcTimeMs, mediaTimeMs);
}

bool ProjectTrackList::HasEndCutscenesDuration() const {
  if (videoRenderTrack_ == nullptr) return false;
  int fileClips = 0;
  const int count = videoRenderTrack_->GetClipCount();
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<Clip> clip = videoRenderTrack_->GetClip(i);
    // Images and gaps are not counted: with an image, a file and another file, the second file is
    // the first one whose extension is looked at.
    if (clip->GetClipType() != ClipType::FILE) continue;
    // The first file clip is not examined.
    if (++fileClips > 1 && std::fabs(clip->backExtension) > 1e-6) return true;
  }
  return false;
}

int ProjectTrackList::SearchClipIndexFromOldProject(
    const std::shared_ptr<ProjectTrackList>& oldProject, int oldClipIndex, double srcTimeMs) const {
  if (oldProject == nullptr) {
    LLOG(W) << std::setprecision(15) << "old proj not set, index: " << oldClipIndex
            << " src:" << srcTimeMs;
    return -1;
  }
  const std::string uri = UriOf(GetClipConfig(*oldProject, oldClipIndex));
  if (uri.empty()) {
    LLOG(W) << std::setprecision(15) << "find uri from old proj failed, index:" << oldClipIndex
            << " src:" << srcTimeMs;
    return -1;
  }
  int found = FindNewClipIndex(uri, trackConfigs_, srcTimeMs);
  if (found >= 0) return found;
  // The retry searches 100 ms before the clamped time, which is itself 100 ms early.
  const double retryMs = std::max(0.0, srcTimeMs - 100);
  // For 5000 this looks at 4800, so a clip that ends at 4850 in the source is still found.
  found = FindNewClipIndex(uri, trackConfigs_, retryMs - 100);
  LLOG(W) << std::setprecision(15) << "FindNewClipIndex failed. " << " src:" << retryMs
          << " retry with: " << retryMs;
  if (found < 0) {
    LLOG(W) << std::setprecision(15) << "FindNewClipIndex failed. uri:" << UrlForLog(uri)
            << " src:" << retryMs;
    return -1;
  }
  return found;
}

}  // namespace vlm
