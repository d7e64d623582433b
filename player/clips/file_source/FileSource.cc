/*
 * Opens one media URL on demand and hands out the asset with a reader placed at the wanted start.
 * Prepare loads the asset through a factory, builds a reader over the kept tracks, seeks, starts
 * reading and remembers the result until Reset. A seek time or video start set beforehand steers
 * that seek. Prepare holds stateMutex_ throughout and takes ioMutex_ inside it just to touch the
 * asset pointer and the interrupted flag, so Interrupt can get through during a load.
 */
#include "FileSource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <utility>

#include "asset_factory/CreateMediaAsset.h"
#include "av_toolbox/EmPlaylist.h"
#include "clips/MediaTime.h"
#include "iosource/CommonDef.h"
#include "iosource/performance_tracking.h"
#include "kerfabase/string_util.h"
#include "logging/llog.h"

namespace vlm {

const char FileSource::kPreviewDomain[] = VLM_ERROR_DOMAIN("preview2");

FileSource::FileSource(const std::string& url, int64_t partSize, double startTimeMs, bool keepAudio,
                       bool keepVideo, const PreviewerOptions& options,
                       std::vector<TimeScale> timeScales)
    : url_(url),
      partSize_(partSize),
      startTimeMs_(startTimeMs),
      keepAudio_(keepAudio),
      keepVideo_(keepVideo),
      options_(options),
      timeScales_(std::move(timeScales)),
      factory_(&CreateMediaAsset) {}

// One side alone steers the seek: video when it is kept, audio otherwise. With both kept, an audio
// SetSeekTime is ignored and an audio Reset leaves the time in place.
bool FileSource::IsSeekTimeOwner(AVType type) const {
  if (type == AVType::VIDEO) return keepVideo_;
  return keepAudio_ && !keepVideo_;
}

void FileSource::SetSeekTime(double ms, AVType type) {
  if (prepared_) LLOG(E) << "source prepared, set seek time is invalid: " << ms;
  if (!IsSeekTimeOwner(type)) return;
  seekTimeMs_ = ms;
  seekTimeSet_ = true;
}

// Makes the next Prepare seek again but keeps the asset and the reader, so a loaded file is not
// loaded twice.
void FileSource::Reset(AVType type) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  prepared_ = false;
  if (IsSeekTimeOwner(type)) seekTimeSet_ = false;
  if (reader_) reader_->Reset();
  if (type == AVType::VIDEO) videoStartPts_ = AV_NOPTS_VALUE;
}

std::shared_ptr<MediaAssetTrack> FileSource::FirstTrack(int mediaType) const {
  return asset_ ? asset_->FirstTrackOfType(mediaType) : nullptr;
}

// Called with stateMutex_ held. Does nothing until the reader exists, which is why Prepare calls
// it again after building one.
void FileSource::ApplyVideoStartPts() {
  if (videoStartPts_ == AV_NOPTS_VALUE || !reader_ || !keepVideo_) return;
  std::shared_ptr<MediaAssetTrack> video = FirstTrack(AVMEDIA_TYPE_VIDEO);
  if (!video) return;
  // INT64_MAX ("discard all") stays INT64_MAX instead of overflowing into no-pts.
  reader_->SetTrackStartPts(video->stream_index,
                            RescalePts(videoStartPts_, videoStartTimeBase_, video->time_base));
}

std::shared_ptr<Error> FileSource::Prepare() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (prepared_) return error_;
  // Remote URLs may carry signed query tokens: logs show them without.
  const std::string logId = GenLogIdForJsonString(UrlForLog(url_), clipIndex, partIndex);
  // Set before the work, so a failure is remembered too: later calls return the same error until
  // Reset.
  prepared_ = true;

  if (asset_) {
    LCHECK_EQ(asset_->GetUrl(), url_);
  } else {
    PerformanceTrackingObj timer("FileSource prepare: load clip: " + logId);
    std::shared_ptr<AbstractMediaAsset> asset;
    {
      // The flag is checked and the asset published under one lock. An Interrupt therefore comes
      // either before, and stops the load here, or after, and finds an asset to interrupt.
      std::lock_guard<std::mutex> io(ioMutex_);
      if (interrupted_) {
        error_ =
            NewErrorWithDescription(kErrPrepareInterrupted, kPreviewDomain, "prepare interrupted");
        return error_;
      }
      asset_ = factory_(url_, ioParam_, session_, partSize_);
      asset = asset_;
    }
    // Without the IO mutex, so that Interrupt reaches a Load that stalls.
    error_ =
        asset ? asset->Load() : NewErrorWithDescription(-1, kPreviewDomain, "no asset for url");
    if (error_) {
      // Interrupt may be using the pointer, so it is cleared under the same lock; the next attempt
      // makes a new asset.
      std::lock_guard<std::mutex> io(ioMutex_);
      asset_.reset();
      return error_;
    }
  }

  std::shared_ptr<MediaAssetTrack> video = keepVideo_ ? FirstTrack(AVMEDIA_TYPE_VIDEO) : nullptr;
  std::shared_ptr<MediaAssetTrack> audio = keepAudio_ ? FirstTrack(AVMEDIA_TYPE_AUDIO) : nullptr;
  if (!reader_) {
    std::set<int> trackIds;
    if (video) trackIds.insert(video->stream_index);
    if (audio) trackIds.insert(audio->stream_index);
    reader_ = std::make_shared<PreviewerAssetReader>(asset_, trackIds, timeScales_);
  }

  // Without a video track the audio track gives the time base. With neither, stream -1 goes with
  // AV_TIME_BASE units, microseconds, as in av_seek_frame.
  std::shared_ptr<MediaAssetTrack> seekTrack = video ? video : FirstTrack(AVMEDIA_TYPE_AUDIO);
  const int seekTrackId = seekTrack ? seekTrack->stream_index : -1;
  const AVRational seekTimeBase = seekTrack ? seekTrack->time_base : AV_TIME_BASE_Q;

  double t = seekTimeSet_ ? seekTimeMs_ : startTimeMs_;
  // A later video start moves the seek forward just when audio is not kept: with a start time of
  // 2000 ms and video from 3000 ms, video alone seeks to 3000, but audio still needs the part from
  // 2000.
  if (videoStartPts_ != AV_NOPTS_VALUE && video) {
    ApplyVideoStartPts();
    // With every video packet discarded there is no later start to move to.
    if (!keepAudio_ && videoStartPts_ != PreviewerAssetReader::kDiscardAll) {
      t = std::max(t, PtsToMs(videoStartPts_, videoStartTimeBase_));
    }
  }
  reader_->seekForNextPacketIfNecessary = seekForNextPacket;

  PerformanceTrackingObj timer("prepare: seek clip: " + logId +
                               ", timestamp: " + std::to_string(t));
  // Backward asks for a key frame at or before the time, since decoding cannot begin between key
  // frames. In a 1/90000 time base 1500 ms is pts 135000.
  error_ = reader_->Seek(seekTrackId, MsToPts(t, seekTimeBase), AVSEEK_FLAG_BACKWARD);
  if (!error_) error_ = reader_->StartReading();
  return error_;
}

std::shared_ptr<AbstractMediaAsset> FileSource::GetAsset() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return asset_;
}

std::shared_ptr<PreviewerAssetReader> FileSource::GetAssetReader() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return reader_;
}

std::string FileSource::GetUrl() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return url_;
}

// Takes ioMutex_ alone: Prepare holds stateMutex_ during Load, and waiting for that would defeat
// the interruption.
void FileSource::Interrupt() {
  std::lock_guard<std::mutex> io(ioMutex_);
  interrupted_ = true;
  if (asset_) asset_->Interrupt();
}

void FileSource::SetVideoStartPts(int64_t pts, AVRational timeBase) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  videoStartPts_ = pts;
  videoStartTimeBase_ = timeBase;
  if (asset_) ApplyVideoStartPts();
}

void FileSource::DiscardVideo() {
  SetVideoStartPts(PreviewerAssetReader::kDiscardAll, AVRational{1, 1});
}

void FileSource::DisposeUnderlyingResource(AVMediaType type) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!asset_) return;
  if (type == AVMEDIA_TYPE_VIDEO) disposedTypes_ |= kDisposedVideo;
  if (type == AVMEDIA_TYPE_AUDIO) disposedTypes_ |= kDisposedAudio;
  // With both kinds kept, the first call just records its bit and the second completes the sum and
  // releases the asset's resources; the bits are then cleared for a new round.
  const uint32_t expected = (keepAudio_ ? kDisposedAudio : 0) + (keepVideo_ ? kDisposedVideo : 0);
  if (disposedTypes_ == expected) {
    asset_->DisposeUnderlyingResource();
    disposedTypes_ = 0;
  }
}

void FileSource::ClearDisposedTypes() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  disposedTypes_ = 0;
}

uint32_t FileSource::DisposedTypes() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return disposedTypes_;
}

// Buffering needs a part that exists, a remote or playlist URL and one of the two options; the
// early returns still carry the network and cache settings.
IOSourceParam BuildRemoteSourceParam(const PreviewerOptions& options, const FileClip* fileClip,
                                     int partIndex, const std::string& cacheDir) {
  IOSourceParam param;
  param.network_id = GetOption<int64_t>(options, PreviewerOptionKey::kNetworkId, INT32_MIN);
  param.enable_reconnect = true;
  if (!GetOption<bool>(options, PreviewerOptionKey::kDisableFormatParseCache, false)) {
    param.enable_format_parse_cache = true;
    param.enable_file_cache = false;
    param.cache_setting = DiskCacheSetting(cacheDir, DiskCacheSetting::kFormatParse);
  }
  LCHECK(fileClip != nullptr);
  const std::vector<std::string> group = fileClip->GetUriGroup();
  if (group.empty()) {
    LLOG(E) << fileClip->GetDesc() << " uri group is empty";
    return param;
  }
  if (partIndex < 0 || static_cast<size_t>(partIndex) >= group.size()) {
    LLOG(E) << fileClip->GetDesc() << " has no part " << partIndex;
    return param;
  }
  const std::string& url = group[static_cast<size_t>(partIndex)];
  const bool remote = kerfa::StringStartsWithIgnoreCase(url, "http://") ||
                      kerfa::StringStartsWithIgnoreCase(url, "https://");
  const bool playlist = CheckEmuJsonType(url) != 0;
  if (!remote && !playlist) return param;
  if (!GetOption<bool>(options, PreviewerOptionKey::kEnableBuffering, false) &&
      !GetOption<bool>(options, PreviewerOptionKey::kEnableBufferingProgress, false)) {
    return param;
  }

  constexpr int kDefaultSize = 10485760;
  const int64_t bps = fileClip->Config().bitRate;
  double d = fileClip->Config().bufferingDurationS;
  if (!std::isfinite(d)) d = 0;  // a playlist's NaN or infinity: no duration given
  int size = kDefaultSize;
  bool custom = false;
  if (bps != 0 && d > 0) {
    // Bits per second times seconds, over eight: 8000000 for 5 s gives 5000000 bytes, which is
    // taken as the size.
    const double bytes = static_cast<double>(bps) * d * 0.125;
    // Truncated toward zero and saturated: beyond int64 the cast itself is undefined.
    const int64_t v = bytes >= 9223372036854775807.0    ? INT64_MAX
                      : bytes <= -9223372036854775808.0 ? INT64_MIN
                                                        : static_cast<int64_t>(bytes);
    // Under 1 MiB the 10 MiB default stays: 4000000 for 2 s gives 1000000 bytes and a warning.
    // Zero or a negative value keeps the default without one.
    if (v >= 1 && v <= 1048575) {
      LLOG(W) << "previewer config buffering size too small. url: " << UrlForLog(url)
              << " bufferingDurationS: " << d << " bitrate: " << bps;
    } else if (v >= 1048576) {
      size = static_cast<int>(std::min<int64_t>(v, INT_MAX));
      custom = true;
      LLOG(I) << "enable buffering, url:" << UrlForLog(url) << " custom bufferingDurationS: " << d
              << " bitrate: " << bps << " bufferSize:" << size;
    }
  }
  if (!custom) LLOG(I) << "enable buffering, url:" << UrlForLog(url) << " bufferSize:" << size;
  // Comes last, so this track gets 128 KiB whatever was computed above.
  if (fileClip->trackName == "bgm") size = 131072;
  param.EnableBuffering(size, size / 10);
  return param;
}

}  // namespace vlm
