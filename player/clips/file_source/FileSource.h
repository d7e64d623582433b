// One readable media source of the player: one URL (one part of a file clip) opened as a media
// asset and read through the engine's asset reader. The readers of the clip place its start
// (seek time, video start pts), Prepare it, read through GetAsset/GetAssetReader, Reset it
// before a new seek, and release its IO when done; the engine interrupts it when it stops.
//
// Lock order: the state mutex, then the IO mutex. Prepare holds the state mutex throughout but
// loads the asset outside the IO mutex, so Interrupt (IO mutex only) reaches a stalled Load.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av_toolbox/AbstractMediaAsset.h"
#include "clips/Clip.h"
#include "engine/PreviewCacheSession.h"
#include "engine/PreviewerAssetReader.h"
#include "engine/PreviewerOptionKey.h"

namespace vlm {

class FileSource {
 public:
  static const char kPreviewDomain[];  // prefix + ".kfx.preview2"
  static constexpr int kErrPrepareInterrupted = -11;
  static constexpr uint32_t kDisposedVideo = 1;
  static constexpr uint32_t kDisposedAudio = 16;

  // How the source makes its asset; CreateMediaAsset unless a test gives another.
  using AssetFactory = std::function<std::shared_ptr<AbstractMediaAsset>(
      const std::string& url, const IOSourceParam& param,
      const std::shared_ptr<PreviewCacheSession>& session, int64_t partSize)>;

  FileSource(const std::string& url, int64_t partSize, double startTimeMs, bool keepAudio,
             bool keepVideo, const PreviewerOptions& options, std::vector<TimeScale> timeScales);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // No lock: the owner sets these before the source is used.
  void SetIOSourceParam(const IOSourceParam& param) { ioParam_ = param; }
  IOSourceParam GetIOSourceParam() const { return ioParam_; }
  void SetCacheSession(std::shared_ptr<PreviewCacheSession> session) {
    session_ = std::move(session);
  }
  void SetAssetFactory(AssetFactory factory) { factory_ = std::move(factory); }
  void SetSeekTime(double ms, AVType type);

  void Reset(AVType type);
  std::shared_ptr<Error> Prepare();
  std::shared_ptr<AbstractMediaAsset> GetAsset();
  std::shared_ptr<PreviewerAssetReader> GetAssetReader();
  std::string GetUrl();
  void Interrupt();
  void SetVideoStartPts(int64_t pts, AVRational timeBase);
  // Keeps every video packet back: the clip's frames all come from its frame cache.
  void DiscardVideo();
  void DisposeUnderlyingResource(AVMediaType type);
  // Emptied by a reader that connects, so that marks of earlier readers do not dispose.
  void ClearDisposedTypes();
  uint32_t DisposedTypes();

  int clipIndex = 0;
  int partIndex = 0;
  bool seekForNextPacket = false;

 private:
  bool IsSeekTimeOwner(AVType type) const;
  // The first track of the type in the asset, or null.
  std::shared_ptr<MediaAssetTrack> FirstTrack(int mediaType) const;
  void ApplyVideoStartPts();

  const std::string url_;
  const int64_t partSize_;
  const double startTimeMs_;
  bool seekTimeSet_ = false;
  double seekTimeMs_ = 0;
  const bool keepAudio_;
  const bool keepVideo_;
  const PreviewerOptions options_;
  int64_t videoStartPts_ = AV_NOPTS_VALUE;
  AVRational videoStartTimeBase_{1, 1};
  const std::vector<TimeScale> timeScales_;

  std::mutex stateMutex_;
  std::shared_ptr<AbstractMediaAsset> asset_;
  std::shared_ptr<PreviewerAssetReader> reader_;
  bool prepared_ = false;
  std::shared_ptr<Error> error_;

  std::mutex ioMutex_;
  bool interrupted_ = false;

  uint32_t disposedTypes_ = 0;
  IOSourceParam ioParam_;
  std::shared_ptr<PreviewCacheSession> session_;
  AssetFactory factory_;
};

// The IO parameters of one part of a file clip: network id, reconnection, the format-parse
// disk cache under cacheDir and, for remote and playlist URLs with option 7 or 8, read-ahead
// buffering sized from the clip's bit rate and buffering duration.
IOSourceParam BuildRemoteSourceParam(const PreviewerOptions& options, const FileClip* fileClip,
                                     int partIndex, const std::string& cacheDir);

}  // namespace vlm
