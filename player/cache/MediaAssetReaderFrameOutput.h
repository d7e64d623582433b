// The decoding output of one track: packets from the base's queue go through one
// FFmpegDecoder opened from the caller's settings completed by the track; decoded samples come
// out with the source position and next-video timestamp of their packets. It can also decode
// forward to the sample that matches a target pts.
//
// One consumer thread at a time; only the base's packet queue is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "MediaAssetReaderOutput.h"
#include "PacketInfoCache.h"
#include "clips/FFmpegDecoder.h"

namespace vlm {

class MediaAssetReaderFrameOutput : public MediaAssetReaderOutput {
 public:
  static const char kMediaAssetReaderFrameOutputDomain[];  // prefix + ".kfx.MediaAssetReaderFrameOutput"

  enum NextSampleToTimeOption : int {
    SAMPLE_AFTER_TIME = 0,
    STRICT_SAMPLE_AFTER_TIME = 1,
    SAMPLE_BEFORE_TIME = 2,
    STRICT_SAMPLE_BEFORE_TIME = 3,
  };

  // A key-16 value that is not a bool throws std::bad_cast (after the any_cast log line).
  MediaAssetReaderFrameOutput(std::shared_ptr<MediaAssetTrack> track,
                              const OutputSettings& settings,
                              std::function<void(const VideoDecoderInfo&)> callback);

  std::shared_ptr<Error> Init() override;
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out) override;
  std::shared_ptr<Error> NextSampleToTime(std::shared_ptr<MediaSample>& out, int64_t target,
                                          NextSampleToTimeOption option);
  int OutputFormat() override;
  void Flush() override;
  // Terminal: releases the decoder and every queue.
  void Reset();
  void RemoveReader() { reader_.reset(); }

  const OutputSettings& settings() const { return settings_; }

 private:
  std::shared_ptr<Error> CheckPacketValidity(const std::shared_ptr<MediaSample>& sample);
  void PostProcessOutSample(const std::shared_ptr<MediaSample>& sample);
  std::shared_ptr<Error> NextVideoSampleToTime(std::shared_ptr<MediaSample>& out, int64_t target,
                                               NextSampleToTimeOption option);
  std::shared_ptr<Error> NextAudioSampleToTime(std::shared_ptr<MediaSample>& out, int64_t target,
                                               NextSampleToTimeOption option);
  bool IsSampleTimeMatch(const std::shared_ptr<MediaSample>& sample, int64_t target,
                         NextSampleToTimeOption option);
  // The pts of the frame after `current`: the smallest later pts of the packets sent to the
  // decoder or queued; AV_NOPTS_VALUE when none is known.
  int64_t NextPendingPts(int64_t current);

  std::shared_ptr<FFmpegDecoder> decoder_;
  OutputSettings settings_;
  std::deque<std::shared_ptr<MediaSample>> decodedSamples_;
  bool inited_ = false;
  std::shared_ptr<Error> initError_;
  bool eofSent_ = false;
  bool isVideo_ = false;
  bool fixOutputKeyFrame_ = false;
  bool colorRangeFixLogged_ = false;
  PacketInfoCache packetInfoCache_;
};

}  // namespace vlm
