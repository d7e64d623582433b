/*
 * Implements the RNNoise C calls on top of the speexdsp preprocessor, with a plain multiplier as
 * the alternative. rnnoise_create settles which one a state uses: a given or installed model means
 * fixed gain, no model means speexdsp. The state copies the gain, so changing the default model
 * later does not affect states that already exist.
 */
#include "platform/rnnoise/rnnoise.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>

#include "platform/rnnoise/rnnoise_testing.h"

namespace {

constexpr int kFrameSize = 480;
constexpr int kSampleRate = 48000;

}  // namespace

struct RNNModel {
  float gain = 1.0f;
};

struct DenoiseState {
  SpeexPreprocessState* speex = nullptr;  // null: a fixed-gain model
  float gain = 1.0f;
  // Scratch frame: speexdsp works in place on 16-bit samples, while callers pass floats.
  spx_int16_t pcm[kFrameSize] = {};
};

namespace {

RNNModel* g_default_model = nullptr;

}  // namespace

namespace rnnoise_testing {

RNNModel* FixedGainModel(float gain) {
  // Models live for the whole run, as the library's compiled-in model does; one per gain.
  static std::mutex mutex;
  // A deque keeps its elements in place on push_back, so pointers handed out earlier stay valid; a
  // vector could move them.
  static std::deque<RNNModel> models;
  std::lock_guard<std::mutex> lock(mutex);
  for (RNNModel& m : models) {
    if (m.gain == gain) return &m;
  }
  models.push_back(RNNModel{gain});
  return &models.back();
}

void InstallDefaultModel(RNNModel* model) { g_default_model = model; }

// Saves the old default before the body replaces it. Nested scopes must end in reverse order to
// restore correctly.
ScopedDefaultModel::ScopedDefaultModel(RNNModel* model) : previous_(g_default_model) {
  g_default_model = model;
}

ScopedDefaultModel::~ScopedDefaultModel() { g_default_model = previous_; }

}  // namespace rnnoise_testing

extern "C" {

int rnnoise_get_frame_size(void) { return kFrameSize; }

DenoiseState* rnnoise_create(RNNModel* model) {
  // If no default is installed either, model stays null and the speexdsp branch below is taken.
  if (model == nullptr) model = g_default_model;
  DenoiseState* st = new (std::nothrow) DenoiseState;
  if (st == nullptr) return nullptr;
  if (model != nullptr) {
    st->gain = model->gain;
    return st;
  }
  st->speex = speex_preprocess_state_init(kFrameSize, kSampleRate);
  if (st->speex == nullptr) {
    delete st;
    return nullptr;
  }
  int on = 1;
  speex_preprocess_ctl(st->speex, SPEEX_PREPROCESS_SET_DENOISE, &on);
  return st;
}

void rnnoise_destroy(DenoiseState* st) {
  if (st == nullptr) return;
  if (st->speex != nullptr) speex_preprocess_state_destroy(st->speex);
  delete st;
}

float rnnoise_process_frame(DenoiseState* st, float* out, const float* in) {
  if (st == nullptr || out == nullptr || in == nullptr) return 0.0f;
  if (st->speex == nullptr) {
    for (int i = 0; i < kFrameSize; ++i) out[i] = in[i] * st->gain;
    return 1.0f;
  }
  // 40000 is clamped to 32767 and -40000 to -32768 before the narrowing cast, which could not
  // represent them.
  for (int i = 0; i < kFrameSize; ++i) {
    // NaN becomes 0; everything else is rounded into the 16-bit range speexdsp works in.
    const float v = in[i] != in[i] ? 0.0f : std::min(std::max(in[i], -32768.0f), 32767.0f);
    st->pcm[i] = static_cast<spx_int16_t>(std::lrint(v));
  }
  speex_preprocess_run(st->speex, st->pcm);
  for (int i = 0; i < kFrameSize; ++i) out[i] = st->pcm[i];
  spx_int32_t prob = 0;
  speex_preprocess_ctl(st->speex, SPEEX_PREPROCESS_GET_PROB, &prob);
  // speexdsp reports a percentage, so 73 becomes 0.73.
  return std::clamp(static_cast<float>(prob) / 100.0f, 0.0f, 1.0f);
}

}  // extern "C"
