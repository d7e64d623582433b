// The media asset both programs read a camera video through, sample by sample. One URL: a
// media file (local path or http(s) URL), read through one demuxer, or a segment playlist
// ("EmuJson:" text or a ".json" file), read through the segmented asset.
//
//   vlm::MediaAsset asset(url, 0);
//   if (auto error = asset.Load()) { ... }
//   std::shared_ptr<vlm::MediaSample> sample;
//   while (!asset.NextSample(sample)) { ... }
//
// Interrupt and DisposeUnderlyingResource may come from any thread; everything else from one
// reading thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AbstractMediaAsset.h"
#include "EmPlaylist.h"
#include "EmuAsset.h"
#include "UriConfig.h"
#include "demuxer.h"

namespace vlm {

class MediaAsset : public AbstractMediaAsset {
 public:
  // data_length: byte length of the media data (0 or less: all of it). Nothing is opened; a
  // remote playlist is read once to describe it, which `canceller` can cut short.
  MediaAsset(const std::string& url, int64_t data_length,
             std::shared_ptr<FetchCanceller> canceller = nullptr);
  ~MediaAsset() override;

  std::shared_ptr<Error> Load() override;
  void SetIOSourceParam(const IOSourceParam& param) override;
  void SetFastParse(bool fast_parse) override;
  void SetEnableMjpegDemuxer(bool enable) override;
  const MediaAssetTrackList& Tracks() const override;
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out) override;
  std::shared_ptr<Error> Seek(int stream_index, int64_t timestamp, int flags) override;
  std::string GetUrl() override { return url_; }
  void FlushIO() override;
  void Interrupt() override;
  void DisposeUnderlyingResource() override;
  std::shared_ptr<std::vector<FrameTimeEntity>> GetFullVideoPtsList() override;
  double GetDurationMs() override;

  std::map<std::string, std::string> ReadAllMetaData();
  int64_t GetBitrate() const;
  // Preloads remote segments of a playlist (the player's operation); nothing for one file.
  void EnableRemoteSegmentPreload(bool enable);
  // The player's key-frame look-ups (forwarded to the segmented asset for a playlist):
  // the first video key frame strictly after pts (video time base), or AV_NOPTS_VALUE; and
  // the key frame of the first indexed video stream at or before entry, or (-1, no pts).
  int64_t GetNextKeyframePts(int64_t pts) override;
  PacketTimeEntry FindSeekableTimeBackward(const PacketTimeEntry& entry);
  std::optional<AssetIOState> GetIOState() override { return std::nullopt; }

  // Empty in the player's build, which keeps the URL only.
  const std::shared_ptr<AUri>& Uri() const { return uri_; }
  // The key frames found by GetFullVideoPtsList.
  std::shared_ptr<std::vector<FrameTimeEntity>> GetKeyframePtsList() const;
  // The segmented asset of a playlist URL; empty for a single file.
  const std::shared_ptr<EmuAsset>& SegmentedAsset() const { return emu_asset_; }
  // The one-segment playlist of a loaded single file.
  const std::shared_ptr<EmPlaylist>& Playlist() const { return playlist_; }

 private:
  void FillVideoLookAhead(const std::shared_ptr<ZelPacket>& packet, MediaSampleMeta& meta);
  bool IsRemote() const;

  std::string url_;
  std::shared_ptr<AUri> uri_;
  int64_t data_length_ = 0;
  MediaAssetTrackList tracks_;
  std::shared_ptr<Demuxer> demuxer_;
  mutable std::mutex mutex_;  // the demuxer's creation and the interrupted flag
  bool interrupted_ = false;
  IOSourceParam io_param_;
  bool fast_parse_set_ = false;
  bool fast_parse_ = false;
  bool mjpeg_set_ = false;
  bool enable_mjpeg_ = false;
  std::shared_ptr<std::vector<FrameTimeEntity>> full_pts_list_;
  std::shared_ptr<std::vector<FrameTimeEntity>> keyframe_pts_list_;
  std::shared_ptr<EmPlaylist> playlist_;
  std::shared_ptr<EmuAsset> emu_asset_;
  int32_t next_packet_hint_ = -1;
  int32_t keyframe_hint_ = -1;
};

}  // namespace vlm
