/*
 * Creates the file sources of all tracks in the constructor and afterwards only looks them up or
 * interrupts them. Music clips land in a list by clip index, other file clips in a map by source
 * id, and GetSource retraces the same route from track name and clip index. It returns a raw
 * pointer that the manager keeps owning, so the manager must outlive the readers that use it.
 */
#include "reading/PreviewerSourceManager.h"

#include "logging/llog.h"

namespace vlm {
namespace {

// kerfa's checks compare ints; sizes of these lists are far below INT_MAX.
int to_int(size_t n) { return static_cast<int>(n); }

}  // namespace

PreviewerSourceManager::PreviewerSourceManager(
    const std::vector<std::shared_ptr<RenderTrack>>& tracks, const PreviewerOptions& options,
    const std::shared_ptr<PreviewCacheSession>& cacheSession)
    : tracks_(tracks), options_(options) {
  // Without a session the folder is empty, which leaves the disk cache off for music, and the
  // sources of the other tracks are handed a null session.
  const std::string cacheDir = cacheSession ? cacheSession->GetCacheDir() : std::string();
  for (const std::shared_ptr<RenderTrack>& track : tracks_) {
    if (!track) continue;
    if (track->IsBgm()) {
      AddBgmTrack(track, cacheDir);
    } else {
      AddTrack(track, cacheDir, cacheSession);
    }
  }
}

void PreviewerSourceManager::AddBgmTrack(const std::shared_ptr<RenderTrack>& track,
                                         const std::string& cacheDir) {
  // One slot per clip, so that a clip index can be used directly; a clip that is not a file leaves
  // its slot null. The max keeps a negative count from turning into a huge size.
  bgmSources_.resize(static_cast<size_t>(std::max(0, track->GetClipCount())));
  for (int i = 0; i < track->GetClipCount(); ++i) {
    bgmSources_[i].reset();
    auto clip = std::dynamic_pointer_cast<FileClip>(track->GetClip(i));
    if (!clip || clip->GetClipType() != ClipType::FILE) continue;
    // The two flags stand where AddTrack passes keep-audio and keep-video: music is read for its
    // sound only.
    auto source = std::make_shared<FileSource>(clip->GetUri(), clip->GetMediaPartSize(0),
                                               clip->GetStartSrcTime(), true, false, options_,
                                               clip->GetFullTimeScales());
    IOSourceParam param = BuildRemoteSourceParam(options_, clip.get(), 0, cacheDir);
    if (clip->Config().bgmDiskCache) {
      EnableFileCache(param, DiskCacheSetting(cacheDir, DiskCacheSetting::kBgmCache));
    }
    source->SetIOSourceParam(param);
    bgmSources_[i] = std::move(source);
  }
}

void PreviewerSourceManager::AddTrack(const std::shared_ptr<RenderTrack>& track,
                                      const std::string& cacheDir,
                                      const std::shared_ptr<PreviewCacheSession>& cacheSession) {
  for (int i = 0; i < track->GetClipCount(); ++i) {
    auto clip = std::dynamic_pointer_cast<FileClip>(track->GetClip(i));
    if (!clip || clip->GetClipType() != ClipType::FILE) continue;
    const int sourceId = clip->GetSourceId();
    // The first clip with an id decides the start time, keep flags, parameters and clipIndex of
    // the shared sources; later clips with that id add nothing.
    if (sourceItems_.count(sourceId) > 0) continue;
    SourceItem item;
    const std::vector<std::string> uris = clip->GetUriGroup();
    // The order of the uris gives the part index that GetSource expects.
    for (size_t part = 0; part < uris.size(); ++part) {
      const int partIndex = to_int(part);
      auto source = std::make_shared<FileSource>(
          uris[part], clip->GetMediaPartSize(partIndex), clip->GetStartSrcTime(),
          clip->IsAudioKeep(partIndex), clip->IsVideoKeep(), options_, clip->GetFullTimeScales());
      source->SetIOSourceParam(BuildRemoteSourceParam(options_, clip.get(), partIndex, cacheDir));
      source->clipIndex = clip->index;
      source->partIndex = partIndex;
      source->SetCacheSession(cacheSession);
      item.parts.push_back(std::move(source));
    }
    sourceItems_[sourceId] = std::move(item);
  }
}

FileSource* PreviewerSourceManager::GetSource(const std::string& trackName, int clipIndex,
                                              int partIndex) {
  auto itr = tracks_.begin();
  for (; itr != tracks_.end(); ++itr) {
    if (*itr && (*itr)->GetUniqueName() == trackName) break;
  }
  LCHECK(itr != tracks_.end()) << "track not found: " << trackName;
  const std::shared_ptr<RenderTrack>& track = *itr;
  if (track->IsBgm()) {
    FileSource* source = nullptr;
    // An index out of range and an empty slot both leave the pointer null and end in the same
    // check.
    if (clipIndex >= 0 && clipIndex < to_int(bgmSources_.size())) {
      source = bgmSources_[clipIndex].get();
    }
    LCHECK(source != nullptr) << "this bgm clip is not file clip: " << clipIndex;
    return source;
  }
  auto clip = std::dynamic_pointer_cast<FileClip>(track->GetClip(clipIndex));
  LCHECK(clip != nullptr) << "this clip is not a file clip: " << clipIndex;
  const int sourceId = clip->GetSourceId();
  LCHECK(sourceItems_.count(sourceId) == 1)
      << "no this clip found: " << clipIndex << ", source id: " << sourceId;
  const SourceItem& sourceItem = sourceItems_.at(sourceId);
  LCHECK_OP(partIndex, to_int(sourceItem.parts.size()), <);
  LCHECK_OP(partIndex, 0, >=);
  return sourceItem.parts[partIndex].get();
}

void PreviewerSourceManager::InterruptAllIO() {
  // Fired before the sources, so the interrupter that the readers share is already set when a
  // source's blocked call breaks off.
  interrupter_->Interrupt();
  for (const auto& [sourceId, item] : sourceItems_) {
    for (const std::shared_ptr<FileSource>& source : item.parts) source->Interrupt();
  }
  for (const std::shared_ptr<FileSource>& source : bgmSources_) {
    if (source) source->Interrupt();
  }
}

}  // namespace vlm
