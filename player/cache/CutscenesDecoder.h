// Decodes the pictures read back from cutscene cache files: one software decoder, reopened when
// the size or extradata the packets announce change; every frame leaves with the meta of its
// packet, and pictures whose `fullRange` byte was 0 get their limited-range label back.
//
// One thread at a time; the first error is sticky.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/MediaSample.h"
#include "clips/FFmpegDecoder.h"
#include "iosource/media_error.h"

namespace vlm {

class CutscenesDecoder {
 public:
  // "libx264" decodes with "h264".
  CutscenesDecoder(const std::string& codecName, const std::string& logName);

  std::shared_ptr<Error> Decode(const std::shared_ptr<MediaSample>& packetSample, int32_t width,
                                int32_t height, bool fullRange, const uint8_t* extradata,
                                int32_t extradataSize,
                                std::vector<std::shared_ptr<MediaSample>>& out);
  std::shared_ptr<Error> SendEOF(std::vector<std::shared_ptr<MediaSample>>& out);

 private:
  struct PendingFrameEntry {
    std::shared_ptr<MediaSampleMeta> meta;
    bool fullRange = false;
  };

  // Gives the frame its packet's meta and, for limited values, the limited label.
  void FinishFrame(const std::shared_ptr<MediaSample>& frame, bool relabel);

  std::string codecName_;
  std::string logName_;
  std::shared_ptr<FFmpegDecoder> decoder_;
  const AVCodec* codec_ = nullptr;
  std::shared_ptr<Error> error_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> extradata_;
  std::deque<PendingFrameEntry> pending_;
};

}  // namespace vlm
