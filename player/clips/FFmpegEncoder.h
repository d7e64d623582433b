// Encodes video or audio frames into packets with an FFmpeg encoder chosen by codec id,
// preferring the VideoToolbox encoders, configured by a settings map; ProRes goes through
// ProresEncoder. Can cap the H.264 level VideoToolbox writes into the extradata.
//
// The first error of opening is sticky. One thread at a time uses an encoder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Encoder.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/codec_util.h"
#include "iosource/media_error.h"

namespace vlm {

enum class InputSettingKey : int {
  kCodecID = 0,                             // AVCodecID
  kTimebase = 3,                            // AVRational
  kVideoFramerate = 5,                      // AVRational
  kVideoPixelFormat = 6,                    // AVPixelFormat
  kVideoColorRange = 7,                     // AVColorRange
  kVideoColorSpace = 8,                     // std::string: "bt.601" or "bt.709"
  kVideoWidth = 9,                          // int
  kVideoHeight = 10,                        // int
  kVideoBitrate = 11,                       // int
  kVideoBFrames = 12,                       // int
  kVideoGopSize = 13,                       // int
  kThreads = 14,                            // int
  kPreset = 15,                             // std::string
  kTune = 16,                               // std::string
  kProfile = 17,                            // std::string
  kLevel = 18,                              // int
  kCoder = 19,                              // std::string
  kQScale = 20,                             // int
  kVideoToolboxRealtime = 21,               // bool
  kForceVideoToolbox4KAlbumCompatible = 22, // bool
  kEnableVideoHwaccel = 23,                 // bool
  kHwaccelContext = 24,                     // const HwaccelContext*
  kMediaCodecModel = 25,                    // std::string
  kMediaCodecOperatingRate = 26,            // int
  kExternalHwaccelContext = 27,             // void*
  kAudioSampleFormat = 31,                  // AVSampleFormat
  kAudioSampleRate = 32,                    // int
  kAudioChannelLayout = 33,                 // uint64_t
  kAudioBitrate = 34,                       // int
  kProresPreferApple = 37,                  // bool
};

using InputSettings = std::map<InputSettingKey, any>;

class FFmpegEncoder {
 public:
  static const char kFFmpegEncoderDomain[];  // prefix + ".kfx.Enocder"

  enum Kind : int {
    kLibx264 = 0,
    kLibx265 = 1,
    kH264Nvenc = 2,
    kHevcNvenc = 3,
    kH264VideoToolbox = 4,
    kHevcVideoToolbox = 5,
    kAppleProres = 7,
    kH264Amf = 8,
    kHevcAmf = 9,
    kH264Qsv = 10,
    kHevcQsv = 11,
    kOther = 12,
  };

  FFmpegEncoder() = default;
  ~FFmpegEncoder();
  FFmpegEncoder(const FFmpegEncoder&) = delete;
  FFmpegEncoder& operator=(const FFmpegEncoder&) = delete;

  // Missing required keys are a failed check (the caller's contract); a value of the wrong
  // type throws std::bad_cast.
  std::shared_ptr<Error> Open(const InputSettings& inputSettings);
  std::shared_ptr<Error> EncodeFrame(const std::shared_ptr<AVFrame>& frame,
                                     std::vector<std::shared_ptr<ZelPacket>>& packets);
  std::shared_ptr<Error> SendEOF(std::vector<std::shared_ptr<ZelPacket>>& packets);
  std::shared_ptr<Error> BindHwaccelContext(const HwaccelContext* context);
  std::shared_ptr<Error> ForceChangeExtradataLevel();

  const std::shared_ptr<AVCodecContext>& codecContext() const { return codecContext_; }
  const std::string& codecName() const { return codecName_; }
  int kind() const { return kind_; }
  int64_t frameDuration() const { return frameDuration_; }

 private:
  std::shared_ptr<Error> InitCodecContext(const InputSettings& inputSettings);
  void ParseSetting(InputSettingKey key, const any& value);

  bool force4KAlbumCompatible_ = false;
  bool videoToolboxFormatSwap_ = false;
  bool qualityScaleSet_ = false;
  std::string mediaCodecModel_;
  int mediaCodecOperatingRate_ = 0;
  std::shared_ptr<AVCodecContext> codecContext_;
  std::shared_ptr<HwaccelContext> hwFramesContext_;
  std::unique_ptr<AbstractEncoder> encoder_;
  int64_t frameDuration_ = 0;
  int kind_ = kOther;
  const HwaccelContext* givenHwaccelContext_ = nullptr;
  void* externalHwaccelContext_ = nullptr;
  std::string codecName_;
  std::shared_ptr<Error> error_;
  // Options of our VideoToolbox encoder, which has no FFmpeg private data to take them.
  AVDictionary* backendOptions_ = nullptr;
};

}  // namespace vlm
