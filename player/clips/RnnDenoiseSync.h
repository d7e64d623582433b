// The RNNoise stage of one mono 16-bit stream: frames go in, the same frames come back one
// frame later with their samples denoised in 480-sample blocks.
#pragma once

#include <array>
#include <deque>
#include <memory>

#include "platform/rnnoise/rnnoise.h"

struct AVFrame;

namespace vlm {

class RnnDenoiseSync {
 public:
  static constexpr int kBlockSize = 480;

  RnnDenoiseSync();
  ~RnnDenoiseSync();
  RnnDenoiseSync(const RnnDenoiseSync&) = delete;
  RnnDenoiseSync& operator=(const RnnDenoiseSync&) = delete;

  // Takes a frame of at least 480 signed 16-bit samples in plane 0 and denoises it in place;
  // refusals are log lines.
  void SendFrame(const std::shared_ptr<AVFrame>& frame);
  // Completes the last frame with one silent frame of the same size; once.
  void SendEof();
  // The oldest finished frame, or empty.
  std::shared_ptr<AVFrame> RecvFrame();

 private:
  void ProcessBlock();

  DenoiseState* denoiser_ = nullptr;
  // Accepted frames whose samples are not all replaced yet, oldest (the held frame) first.
  // Normally one; more only while a block spans several frames.
  std::deque<std::shared_ptr<AVFrame>> heldFrames_;
  int writePos_ = 0;  // next sample of the held frame to overwrite
  std::deque<std::shared_ptr<AVFrame>> finishedFrames_;
  bool eofSent_ = false;
  bool skipFirstBlock_ = true;
  std::array<float, kBlockSize> block_{};
  int blockFill_ = 0;  // samples of block_ read so far
};

}  // namespace vlm
