// The player's decoder of one elementary stream, configured by a settings map: VideoToolbox
// first for video, watched until its first frame and replaced by FFmpeg's software decoder when
// it fails (the packets it had are sent again), with frames normalised on the way out (10-bit
// to NV12 on request, hardware frames copied out on request, 4:2:2 JPEG to 4:2:0).
//
// No lock inside: the owner makes one call at a time. The first error of opening is sticky and
// returned by every later call until Reset; success is an empty pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/MediaSample.h"
#include "av_toolbox/codec_util.h"
#include "av_toolbox/decoder.h"
#include "av_toolbox/scaler.h"
#include "iosource/media_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {

enum class OutputSettingKey : int {
  kCodecID = 0,                       // AVCodecID
  kEnableVideoHwaccel = 1,            // bool
  kCopyVideoHwaccel = 2,              // bool
  kThreads = 3,                       // int
  kDownsamplingFactor = 4,            // int
  kExtradata = 5,                     // Extradata
  kEglContext = 6,                    // void*
  kMaxOutFrameCount = 9,              // int
  kWidth = 10,                        // int
  kHeight = 11,                       // int
  kFramerate = 12,                    // AVRational
  kAutoSwitchToSoftwareDecoding = 14, // bool
  kCodecOutputColorSpace = 15,        // CodecOutputColorSpace
  kDecoderTag = 18,                   // std::string
  kPreferOfficialHwaccel = 19,        // bool
  kBitsPerCodedSample = 20,           // int
  kSampleFormat = 21,                 // int
  kSampleRate = 22,                   // int
  kChannelLayout = 23,                // uint64_t
  kChannels = 24,                     // int
  kPktTimebase = 25,                  // AVRational
  kOutputWidth = 26,                  // int
  kOutputHeight = 27,                 // int
  kMediaCodecPriority = 28,           // int
  kMediaCodecLowLatency = 29,         // int
  kCpuReadUsage = 30,                 // bool
  kMediaCodecOperatingRate = 31,      // int
  kDontSetYuv420Flexible = 32,        // bool
  kForce10BitVideoOutputNV12 = 1070,  // bool
};

using OutputSettings = std::map<OutputSettingKey, any>;

// Codec extradata handed in by the owner; only read.
struct Extradata {
  const uint8_t* data = nullptr;
  int size = 0;
};

enum class CodecOutputColorSpace : int { kVideoRange = 0, kFullRange = 1, kAuto = 2 };

struct VideoDecoderInfo {
  bool hardwareDecoding = false;
  bool copyVideoHwaccel = false;
  AVCodecID codecId = AV_CODEC_ID_NONE;
};

class FFmpegDecoder {
 public:
  static const char kFFmpegDecoderDomain[];  // prefix + ".kfx.Decoder"

  FFmpegDecoder() = default;
  ~FFmpegDecoder();
  FFmpegDecoder(const FFmpegDecoder&) = delete;
  FFmpegDecoder& operator=(const FFmpegDecoder&) = delete;

  // Set before Open.
  void SetDecoderInfoCallback(std::function<void(const VideoDecoderInfo&)> callback) {
    decoderInfoCallback_ = std::move(callback);
  }

  // A value of the wrong type throws std::bad_cast (after the any_cast log line).
  std::shared_ptr<Error> Open(const OutputSettings& settings);
  void Reset();

  // `packet` may be empty (collect what is ready); `limit` 0: the max output frame count.
  std::shared_ptr<Error> DecodePacket(const std::shared_ptr<AVPacket>& packet,
                                      std::vector<std::shared_ptr<MediaSample>>& out,
                                      int limit = 0);
  // One remaining frame per call; an empty sample once drained.
  std::shared_ptr<Error> SendEOF(std::shared_ptr<MediaSample>& sample);
  void FlushBuffer();
  bool NeedSendInput() const { return pendingPackets_.empty(); }
  // -1 with the sticky error set; else the opened context's pix_fmt.
  int Format() const;

  const std::shared_ptr<AVCodecContext>& codecContext() const { return codecContext_; }
  // The name of the codec in use ("" before opening).
  std::string codecName() const;
  const std::string& logPrefix() const { return logPrefix_; }
  bool hardwareDetecting() const { return hwDecodeDetecting_; }
  bool videoHwaccelEnabled() const { return enableVideoHwaccel_; }

 private:
  std::shared_ptr<Error> InitCodecContext();
  void ParseSettings();
  std::shared_ptr<Error> DoOpen(const OutputSettings& settings);
  std::shared_ptr<Error> DoDecodePacket(const std::shared_ptr<AVPacket>& packet,
                                        std::vector<std::shared_ptr<MediaSample>>& out,
                                        int limit);
  std::shared_ptr<Error> FallbackSoftVideoDecoder();
  std::shared_ptr<Error> PostProcessFrame(std::shared_ptr<AVFrame>& frame);
  // The end of input while watching: hardware gave up with packets left to replay.
  bool CanFallBackAtEOF() const;
  void ReportDecoder(bool hardware) const;

  OutputSettings settings_;
  std::shared_ptr<AVCodecContext> codecContext_;
  std::unique_ptr<Decoder> decoder_;
  std::list<std::shared_ptr<AVPacket>> pendingPackets_;
  bool receiveFirst_ = false;
  bool enableVideoHwaccel_ = true;
  bool copyVideoHwaccel_ = false;
  bool preferOfficialHwaccel_ = false;
  bool eofSent_ = false;
  int maxOutFrames_ = 2147483647;
  bool autoSwitchToSoftware_ = true;
  bool hwDecodeDetecting_ = false;
  std::string logPrefix_;
  std::vector<std::shared_ptr<AVPacket>> hwDetectingPackets_;
  std::shared_ptr<Error> error_;
  std::shared_ptr<HwaccelContext> hwFramesContext_;
  std::function<void(const VideoDecoderInfo&)> decoderInfoCallback_;
  std::shared_ptr<Scaler> scaler_;
  int scalerWidth_ = 0;
  int scalerHeight_ = 0;
  bool force10BitOutputNV12_ = false;
  AVCodecID codecId_ = AV_CODEC_ID_H264;
  // Options of our VideoToolbox decoders, handed to them at opening.
  AVDictionary* backendOptions_ = nullptr;
};

}  // namespace vlm
