/*
 * Checks the denoiser through its C interface, on both the fixed-gain and the speexdsp path. Tests
 * that pass a null model expect speexdsp unless a ScopedDefaultModel is alive, so a default left
 * installed by one test would change what the later ones measure.
 */
#include "platform/rnnoise/rnnoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/rnnoise/rnnoise_testing.h"

namespace {

constexpr int kFrame = 480;

// Root mean square over [begin, end); the range must not be empty, as its length is the divisor.
double Rms(const std::vector<float>& v, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

TEST(RnnoiseTest, FrameSizeIs480) { EXPECT_EQ(rnnoise_get_frame_size(), kFrame); }

TEST(RnnoiseTest, FixedGainModelsScaleEverySample) {
  for (float gain : {1.0f, 4.0f, 0.5f}) {
    DenoiseState* st = rnnoise_create(rnnoise_testing::FixedGainModel(gain));
    ASSERT_NE(st, nullptr);
    std::vector<float> in(kFrame), out(kFrame);
    // A ramp from -1600 to 1753: whole numbers that stay exact in float under these gains, so
    // equality can be tested without a tolerance.
    for (int i = 0; i < kFrame; ++i) in[i] = static_cast<float>(i * 7 - 1600);
    EXPECT_EQ(rnnoise_process_frame(st, out.data(), in.data()), 1.0f);
    for (int i = 0; i < kFrame; ++i) ASSERT_EQ(out[i], in[i] * gain) << "gain " << gain;
    rnnoise_destroy(st);
  }
}

TEST(RnnoiseTest, InstalledDefaultModelIsUsedForNullAndRestored) {
  std::vector<float> in(kFrame, 1000.0f), out(kFrame);
  {
    // The inner block ends this scope, and so restores the default, before the next state is
    // created.
    rnnoise_testing::ScopedDefaultModel identity(rnnoise_testing::FixedGainModel(1.0f));
    DenoiseState* st = rnnoise_create(nullptr);
    rnnoise_process_frame(st, out.data(), in.data());
    EXPECT_EQ(out, in);
    rnnoise_destroy(st);
  }
  // Back on the speexdsp denoiser: a constant is not given back unchanged.
  DenoiseState* st = rnnoise_create(nullptr);
  const float prob = rnnoise_process_frame(st, out.data(), in.data());
  EXPECT_GE(prob, 0.0f);
  EXPECT_LE(prob, 1.0f);
  EXPECT_NE(out, in);
  rnnoise_destroy(st);
  // Destroying null must be harmless.
  rnnoise_destroy(nullptr);
}

TEST(RnnoiseTest, DenoiserLowersStationaryWhiteNoiseBySixDbAfterOneSecond) {
  // A fixed seed makes repeated runs feed the same noise.
  std::mt19937 rng(86);
  std::normal_distribution<float> noise(0.0f, 2000.0f);
  const size_t frames = 200;  // two seconds
  std::vector<float> in(frames * kFrame), out(in.size());
  for (float& s : in) s = std::round(noise(rng));
  DenoiseState* st = rnnoise_create(nullptr);
  ASSERT_NE(st, nullptr);
  for (size_t f = 0; f < frames; ++f) {
    rnnoise_process_frame(st, out.data() + f * kFrame, in.data() + f * kFrame);
  }
  rnnoise_destroy(st);
  // Only the second half is measured (samples 48000 to 95999), giving the noise estimate one
  // second to settle. A result of -6 dB means about half the input amplitude.
  const size_t one_second = 48000;
  const double gain_db =
      20.0 * std::log10(Rms(out, one_second, out.size()) / Rms(in, one_second, in.size()));
  EXPECT_LE(gain_db, -6.0);
}

TEST(RnnoiseTest, OutOfRangeAndNanInputStayInSixteenBits) {
  DenoiseState* st = rnnoise_create(nullptr);
  std::vector<float> in(kFrame), out(kFrame);
  // Cycles through too high, too low and NaN, so one frame reaches both clamps and the NaN
  // replacement.
  for (int i = 0; i < kFrame; ++i) in[i] = (i % 3 == 0) ? 1e9f : (i % 3 == 1 ? -1e9f : NAN);
  rnnoise_process_frame(st, out.data(), in.data());
  for (float v : out) {
    ASSERT_GE(v, -32768.0f);
    ASSERT_LE(v, 32767.0f);
  }
  rnnoise_destroy(st);
}

}  // namespace
