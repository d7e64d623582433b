// The synchronous RNN denoise per 1024-sample frame at 48 kHz beside the speexdsp
// preprocessor that backs it, run alone on the same samples in the same 480-sample blocks.
// Real time is 21.3 ms per frame. Single thread.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "clips/RnnDenoiseSync.h"

namespace vlm {
namespace {

// Not a multiple of the block: 1024 = 2 * 480 + 64, so samples carry over from frame to frame and
// some frames complete three blocks.
constexpr int kFrame = 1024;
constexpr int kBlock = 480;

// One minute of noisy tone, seeded.
const std::vector<int16_t>& Input() {
  static const std::vector<int16_t> samples = [] {
    std::mt19937 rng(86);
    std::normal_distribution<float> noise(0.0f, 1500.0f);
    // Cut to whole frames, 2812 * 1024 = 2879488 samples, so that the read position wraps to 0
    // exactly at the end and no copy runs past it.
    std::vector<int16_t> s(48000 * 60 / kFrame * kFrame);
    for (size_t i = 0; i < s.size(); ++i) {
      const float v = 6000.0f * std::sin(static_cast<float>(i) * 0.0575f) + noise(rng);
      s[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, v)));
    }
    return s;
  }();
  return samples;
}

void BM_RnnDenoiseSyncFrame(benchmark::State& state) {
  const std::vector<int16_t>& in = Input();
  RnnDenoiseSync denoise;
  std::deque<std::shared_ptr<AVFrame>> pool;
  for (int i = 0; i < 3; ++i) pool.push_back(NewAudioFrame(4, 48000, kFrame, AV_SAMPLE_FMT_S16));
  size_t pos = 0;
  for (auto _ : state) {
    std::shared_ptr<AVFrame> frame = pool.front();
    pool.pop_front();
    std::memcpy(frame->data[0], in.data() + pos, kFrame * sizeof(int16_t));
    pos = (pos + kFrame) % in.size();
    denoise.SendFrame(frame);
    // The first call gives nothing back, as a frame is finished by samples of the next one; after
    // that each call returns one and the pool stays at two, so the loop need not allocate.
    if (auto done = denoise.RecvFrame()) pool.push_back(std::move(done));
    if (pool.empty()) pool.push_back(NewAudioFrame(4, 48000, kFrame, AV_SAMPLE_FMT_S16));
  }
  // One item is one frame, so items per second compare with the 46.875 that real time needs.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RnnDenoiseSyncFrame)->Unit(benchmark::kMicrosecond);

void BM_SpeexPreprocessRunFrame(benchmark::State& state) {
  const std::vector<int16_t>& in = Input();
  SpeexPreprocessState* st = speex_preprocess_state_init(kBlock, 48000);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  // Samples waiting for a full block. Fewer than 480 left over plus 1024 new ones fit the 2048
  // reserved, so the vector does not reallocate while timed. The copy is also needed because speex
  // writes its result over its input.
  std::vector<int16_t> pending;
  pending.reserve(2 * kFrame);
  size_t pos = 0;
  for (auto _ : state) {
    pending.insert(pending.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                   in.begin() + static_cast<std::ptrdiff_t>(pos + kFrame));
    pos = (pos + kFrame) % in.size();
    size_t used = 0;
    for (; used + kBlock <= pending.size(); used += kBlock) {
      speex_preprocess_run(st, pending.data() + used);
    }
    benchmark::DoNotOptimize(pending.data());
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
  speex_preprocess_state_destroy(st);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpeexPreprocessRunFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vlm
