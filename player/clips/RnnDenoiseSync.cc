#include "RnnDenoiseSync.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vlm {

namespace {

// Truncation toward zero as the stream format asks, clamped so loud results never wrap.
int16_t ToSample(float v) {
  if (v != v) return 0;  // NaN
  return static_cast<int16_t>(std::min(std::max(v, -32768.0f), 32767.0f));
}

}  // namespace

RnnDenoiseSync::RnnDenoiseSync() : denoiser_(rnnoise_create(nullptr)) {
  if (denoiser_ == nullptr) LLOG(E) << "rnnoise create failed";
}

RnnDenoiseSync::~RnnDenoiseSync() { rnnoise_destroy(denoiser_); }

void RnnDenoiseSync::SendFrame(const std::shared_ptr<AVFrame>& frame) {
  if (eofSent_) {
    LLOG(E) << "send frame after send eof";
    return;
  }
  if (frame == nullptr || frame->data[0] == nullptr) {
    LLOG(E) << "empty audio frame";
    return;
  }
  if (frame->nb_samples < kBlockSize) {
    LLOG(E) << "samples:" << frame->nb_samples << " < " << kBlockSize;
    return;
  }
  heldFrames_.push_back(frame);
  // Results are written 480 samples behind the reads, so every sample is read before it is
  // overwritten, including those of this frame.
  const int16_t* in = reinterpret_cast<const int16_t*>(frame->data[0]);
  int read = 0;
  while (read < frame->nb_samples) {
    const int n = std::min(kBlockSize - blockFill_, frame->nb_samples - read);
    for (int i = 0; i < n; ++i) block_[blockFill_ + i] = in[read + i];
    blockFill_ += n;
    read += n;
    if (blockFill_ == kBlockSize) {
      blockFill_ = 0;
      ProcessBlock();
    }
  }
}

void RnnDenoiseSync::ProcessBlock() {
  if (denoiser_ != nullptr) rnnoise_process_frame(denoiser_, block_.data(), block_.data());
  if (skipFirstBlock_) {
    skipFirstBlock_ = false;
    return;
  }
  int done = 0;
  while (done < kBlockSize) {
    // The writes trail the reads by a block, so a frame is always held here.
    AVFrame* held = heldFrames_.front().get();
    int16_t* out = reinterpret_cast<int16_t*>(held->data[0]);
    const int n = std::min(kBlockSize - done, held->nb_samples - writePos_);
    for (int i = 0; i < n; ++i) out[writePos_ + i] = ToSample(block_[done + i]);
    writePos_ += n;
    done += n;
    if (writePos_ == held->nb_samples) {
      finishedFrames_.push_back(std::move(heldFrames_.front()));
      heldFrames_.pop_front();
      writePos_ = 0;
    }
  }
}

void RnnDenoiseSync::SendEof() {
  if (eofSent_) return;
  if (heldFrames_.empty()) {
    eofSent_ = true;
    return;
  }
  LLOG(I) << "rnndenoisesync recv eof";
  const AVFrame* last = heldFrames_.back().get();
  const int samples = last->nb_samples;
  const int rate = last->sample_rate;
  const auto format = static_cast<AVSampleFormat>(last->format);
  // One silent frame finishes the last real frame when the frames are at least two blocks
  // long; shorter ones may need a second.
  std::vector<std::shared_ptr<AVFrame>> silence;
  auto realFrameHeld = [&] {
    return !heldFrames_.empty() &&
           std::find(silence.begin(), silence.end(), heldFrames_.front()) == silence.end();
  };
  while (silence.size() < 3 && realFrameHeld()) {
    std::shared_ptr<AVFrame> silent = NewAudioFrame(4, rate, samples, format);
    if (silent == nullptr || silent->data[0] == nullptr) break;
    const size_t bytes = static_cast<size_t>(silent->nb_samples) * 2;
    std::memset(silent->data[0], 0, std::min(bytes, static_cast<size_t>(silent->linesize[0])));
    silence.push_back(silent);
    SendFrame(silent);
  }
  eofSent_ = true;
}

std::shared_ptr<AVFrame> RnnDenoiseSync::RecvFrame() {
  if (finishedFrames_.empty()) return nullptr;
  std::shared_ptr<AVFrame> frame = std::move(finishedFrames_.front());
  finishedFrames_.pop_front();
  return frame;
}

}  // namespace vlm
