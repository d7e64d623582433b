// Encodes the decoded frames of a cutscene stretch into cache files, one MJPEG picture per file
// (CutsceneCacheFile.h). Frames are handed to MJPEG as planar 4:2:0 under the full-range label;
// the header's `fullRange` byte records whether the values really are full range.
//
//   CutscenesEncoder encoder("mjpeg", false, /*hwaccel=*/true);
//   for (each frame) if (auto err = encoder.Encode(sample, folder + "/" + uuid)) ...;
//   encoder.CloseEncoder();   // the last files are written here
//
// A file name given to Encode exists once its packet came out, possibly only at CloseEncoder.
// The first error is sticky. One thread at a time uses an encoder.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "CutsceneCacheFile.h"
#include "av_toolbox/MediaSample.h"
#include "clips/FFmpegEncoder.h"
#include "iosource/media_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwsContext;

namespace vlm {

class CutscenesEncoder {
 public:
  // `unused` is kept and never consulted.
  CutscenesEncoder(const std::string& codecName, bool unused, bool hwaccel);
  ~CutscenesEncoder();
  CutscenesEncoder(const CutscenesEncoder&) = delete;
  CutscenesEncoder& operator=(const CutscenesEncoder&) = delete;

  // For encoders opened afterwards; below 0: none.
  void SetQScale(int32_t qscale) { qscale_ = qscale; }
  std::shared_ptr<Error> Encode(const std::shared_ptr<MediaSample>& sample,
                                const std::string& fileName);
  std::shared_ptr<Error> CloseEncoder();

  bool hwaccel() const { return hwaccel_; }
  AVPixelFormat pixelFormat() const { return pixelFormat_; }
  // The codec name of the open encoder ("" with none).
  std::string encoderName() const;

  // Internal steps, public for their tests.
  AVPixelFormat GetEncodeFormat(const std::shared_ptr<MediaSample>& sample,
                                const std::string& codecName) const;
  std::shared_ptr<MediaSample> ConvertSample(const std::shared_ptr<MediaSample>& sample,
                                             const std::string& codecName, bool* fullRange);

 private:
  struct PendingPacketEntry {
    int64_t pts = 0;
    std::string fileName;
    bool fullRange = false;
  };

  std::shared_ptr<Error> CreateEncoder(int width, int height, AVPixelFormat format);
  std::shared_ptr<Error> WritePacketToFile(const std::shared_ptr<AVPacket>& packet,
                                           const uint8_t* extradata, int32_t extradataSize,
                                           const std::string& fileName, bool fullRange);
  std::shared_ptr<Error> WriteOutPacket(const std::shared_ptr<ZelPacket>& packet);
  // Planar 4:2:x frames to 4:2:0 through swscale, the values kept as they are.
  bool SwscaleTo420(const AVFrame* src, AVPixelFormat srcLayout, AVFrame* dst);

  std::string codecName_;
  [[maybe_unused]] bool unused_ = false;
  bool hwaccel_ = false;
  std::shared_ptr<FFmpegEncoder> encoder_;
  std::shared_ptr<Error> error_;
  const AVCodec* codec_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  AVPixelFormat pixelFormat_ = AV_PIX_FMT_NONE;
  std::deque<PendingPacketEntry> pending_;
  int32_t frameCount_ = 0;
  SwsContext* sws_ = nullptr;
  int32_t qscale_ = -1;
};

}  // namespace vlm
