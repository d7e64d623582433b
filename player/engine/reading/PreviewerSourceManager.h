// The file sources of one playback project: one set per source id and part for the video and
// audio tracks (a video clip and its audio twin share the id and so read one set), one source
// per clip index of the background-music track, and the project's shared interrupter.
//
//   auto sources = std::make_shared<PreviewerSourceManager>(tracks, options, session);
//   FileSource* part0 = sources->GetSource("video", 0, 0);
//   sources->InterruptAllIO();   // from any thread, while readers may be blocked in IO
//
// Nothing is opened here: each source opens its asset when a reader prepares it. The
// containers never change after construction, so InterruptAllIO takes no lock of its own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/iosource/CommonDef.h"
#include "clips/Interrupter.h"
#include "engine/PreviewCacheSession.h"
#include "engine/PreviewerOptionKey.h"
#include "engine/RenderTrack.h"
#include "engine/SourceManager.h"
#include "file_source/FileSource.h"

namespace vlm {

// Turns the disk file cache on in `param` (and the format-parse cache off) when the setting
// names a root folder; with an empty root it logs "empty cache dir:" and changes nothing.
inline void EnableFileCache(IOSourceParam& param, const DiskCacheSetting& setting) {
  param.EnableFileCache(setting);
}

class PreviewerSourceManager : public SourceManager {
 public:
  struct SourceItem {
    std::vector<std::shared_ptr<FileSource>> parts;
  };

  PreviewerSourceManager(const std::vector<std::shared_ptr<RenderTrack>>& tracks,
                         const PreviewerOptions& options,
                         const std::shared_ptr<PreviewCacheSession>& cacheSession);
  PreviewerSourceManager(const PreviewerSourceManager&) = delete;
  PreviewerSourceManager& operator=(const PreviewerSourceManager&) = delete;

  // Every lookup failure is a failed check: callers ask only for their own file clips.
  FileSource* GetSource(const std::string& trackName, int clipIndex, int partIndex) override;
  std::shared_ptr<Interrupter> GetInterrupter() override { return interrupter_; }

  // Fires the interrupter, then interrupts every source. Safe from any thread; not undone.
  void InterruptAllIO();

  const std::map<int, SourceItem>& SourceItems() const { return sourceItems_; }
  const std::vector<std::shared_ptr<FileSource>>& BgmSources() const { return bgmSources_; }

 private:
  void AddBgmTrack(const std::shared_ptr<RenderTrack>& track, const std::string& cacheDir);
  void AddTrack(const std::shared_ptr<RenderTrack>& track, const std::string& cacheDir,
                const std::shared_ptr<PreviewCacheSession>& cacheSession);

  const std::vector<std::shared_ptr<RenderTrack>> tracks_;
  const PreviewerOptions options_;
  std::map<int, SourceItem> sourceItems_;
  std::vector<std::shared_ptr<FileSource>> bgmSources_;
  const std::shared_ptr<Interrupter> interrupter_ = std::make_shared<Interrupter>();
};

}  // namespace vlm
