/*
 * Checks the denoising classes sample by sample against tracks the tests build themselves, and
 * checks the real model by measured noise level. Frames go in through SendFrame, RecvFrame is
 * called until it returns null, and SendEof comes before a last drain, since output lags input.
 * The identity tests swap in a unity-gain model, so the expected signal can be computed with
 * speexdsp and RnnDenoiseSync alone. Reference and tested object receive equal frames, which is
 * why the generated noise is seeded.
 */
#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/RnnDenoise.h"
#include "audio/test/audio_test_support.h"
#include "platform/rnnoise/rnnoise_testing.h"

namespace vlm {
namespace {

using test::CountOf;
using test::Interleaved;
using test::LogCapture;
using test::MakeFrame;

constexpr AVRational kMs{1, 1000};
constexpr int kN = AudioDenoise::kFrameSamples;

// Seeded mono S16 48 kHz frames: a tone plus noise, 1024 samples each.
std::vector<std::shared_ptr<AVFrame>> MonoFrames(int count, AVRational time_base) {
  // The generator lives across all frames of one call, so the noise does not repeat from frame to
  // frame, while a second call with the same arguments yields the same samples.
  std::mt19937 rng(92);
  std::normal_distribution<double> noise(0.0, 1500.0);
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (int f = 0; f < count; ++f) {
    // The pts is rescaled from the running sample count, so rounding does not accumulate: in
    // milliseconds, frame 1 starts at 1024 / 48 = 21.33, stored as 21, and frame 2 at 42.67,
    // stored as 43.
    frames.push_back(MakeFrame(AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 48000, kN,
                               av_rescale_q(int64_t{f} * kN, AVRational{1, 48000}, time_base),
                               [&](int s, int) {
                                 // Time counts from the start of the stream, which keeps the
                                 // tone's phase continuous over frame borders.
                                 const double t = (f * kN + s) / 48000.0;
                                 return 8000.0 * std::sin(2 * M_PI * 440 * t) + noise(rng);
                               }));
  }
  return frames;
}

// Runs frames through one AudioDenoise, end of stream included, and returns every sample.
std::vector<double> RunDenoise(const std::vector<std::shared_ptr<AVFrame>>& frames, float bgm,
                               float voice, int* frames_before_first_output = nullptr) {
  AudioDenoise denoise(kMs, bgm, voice);
  std::vector<std::shared_ptr<AVFrame>> out;
  for (size_t i = 0; i < frames.size(); ++i) {
    denoise.SendFrame(frames[i]);
    while (auto f = denoise.RecvFrame()) out.push_back(f);
    // The caller must set the counter to a negative value first. It is written once, with the
    // 1-based number of frames sent when output first appeared, and stays negative if output comes
    // only after the end of stream.
    if (frames_before_first_output != nullptr && *frames_before_first_output < 0 && !out.empty())
      *frames_before_first_output = static_cast<int>(i) + 1;
  }
  denoise.SendEof();
  while (auto f = denoise.RecvFrame()) out.push_back(f);
  return Interleaved(out);
}

// The bgm track computed by hand: x 0.85 (truncated), then speexdsp with the same settings.
std::vector<std::shared_ptr<AVFrame>> SpeexReference(
    const std::vector<std::shared_ptr<AVFrame>>& frames) {
  // One state serves the whole sequence because the preprocessor adapts from frame to frame. A new
  // state per frame would lose what it has learned of the noise.
  SpeexPreprocessState* st = speex_preprocess_state_init(kN, 48000);
  int on = 1, off = 0, level = 200;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB_DECAY, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB_LEVEL, &off);
  std::vector<std::shared_ptr<AVFrame>> out;
  for (const auto& frame : frames) {
    std::shared_ptr<AVFrame> copy = CloneAVFrame(frame);
    // The scaling and the preprocessor both write in place. Without a private buffer they could
    // alter the input frames, which the tests also pass to RunDenoise.
    av_frame_make_writable(copy.get());
    auto* s = reinterpret_cast<int16_t*>(copy->data[0]);
    // The cast drops the fraction towards zero: 101 gives 85.85 and becomes 85, and -101 becomes
    // -85. Rounding here would feed speexdsp a slightly different signal.
    for (int i = 0; i < kN; ++i) s[i] = static_cast<int16_t>(static_cast<float>(s[i]) * 0.85f);
    speex_preprocess_run(st, s);
    out.push_back(copy);
  }
  speex_preprocess_state_destroy(st);
  return out;
}

// Compares the common prefix, as the denoised stream may be shorter. The expected list must hold
// at least kN samples, since the subtraction below is unsigned and would wrap. For 8 frames at
// least 8192 - 1024 = 7168 samples must be present.
void ExpectWithinOneLsb(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_FALSE(got.empty());
  const size_t n = std::min(got.size(), want.size());
  EXPECT_GE(n, want.size() - kN);  // at most the frame the voice track lags by is missing
  size_t bad = 0;
  // A difference of exactly 1.0 still passes. Counting the misses gives one failure message
  // instead of thousands.
  for (size_t i = 0; i < n; ++i) bad += std::abs(got[i] - want[i]) > 1.0 ? 1 : 0;
  EXPECT_EQ(bad, 0u) << "of " << n;
}

// Holds the unity-gain model as a member, so it exists before the test body constructs a denoiser
// and outlives it.
class AudioDenoiseIdentityTest : public testing::Test {
 protected:
  rnnoise_testing::ScopedDefaultModel model_{rnnoise_testing::FixedGainModel(1.0f)};
};

TEST_F(AudioDenoiseIdentityTest, BgmWeightAloneIsSpeexdspOnTheScaledInput) {
  const auto frames = MonoFrames(8, kMs);
  // Must start negative, or RunDenoise would leave it alone.
  int first = -1;
  const std::vector<double> got = RunDenoise(frames, 1.0f, 0.0f, &first);
  EXPECT_EQ(first, 2);  // the voice track runs one frame behind
  ExpectWithinOneLsb(got, Interleaved(SpeexReference(frames)));
}

// The reference runs RnnDenoiseSync on the output of SpeexReference, not on the raw frames, so the
// test also fixes the order of the stages: scaling, speexdsp, then rnnoise.
TEST_F(AudioDenoiseIdentityTest, VoiceWeightAloneIsTheRnnoiseTrack) {
  const auto frames = MonoFrames(8, kMs);
  std::vector<std::shared_ptr<AVFrame>> voice;
  RnnDenoiseSync rnn;
  for (const auto& f : SpeexReference(frames)) {
    rnn.SendFrame(f);
    while (auto r = rnn.RecvFrame()) voice.push_back(r);
  }
  rnn.SendEof();
  while (auto r = rnn.RecvFrame()) voice.push_back(r);
  ExpectWithinOneLsb(RunDenoise(frames, 0.0f, 1.0f), Interleaved(voice));
}

TEST_F(AudioDenoiseIdentityTest, RefusesWrongFramesAndIgnoresFramesAfterEnd) {
  AudioDenoise denoise(kMs, 0.5f, 0.5f);
  LogCapture capture;
  denoise.SendFrame(MakeFrame(AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 48000, 1000, 0,
                              [](int, int) { return 1.0; }));
  denoise.SendFrame(nullptr);
  denoise.SendEof();
  denoise.SendEof();
  // Three frames would be enough to produce output from a running denoiser, which delivers after
  // its second frame, so the null result below shows that they were ignored.
  for (const auto& f : MonoFrames(3, kMs)) denoise.SendFrame(f);
  const std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "audio samples:1000 != 1024"), 1u);
  EXPECT_EQ(CountOf(log, "empty audio frame"), 1u);
  EXPECT_EQ(denoise.RecvFrame(), nullptr);
}

// Stereo 44.1 kHz float through the filter: same shape out, each output carrying the meta of
// the newest input that does not start after it.
TEST_F(AudioDenoiseIdentityTest, FilterKeepsShapeAndMatchesMetas) {
  // With one tick per sample, the input pts are exact multiples of 1024 and no rounding blurs the
  // comparison with the output pts.
  const AVRational tb{1, 44100};
  RnnDenoiseFilter filter(0.5f, 0.5f, tb);
  std::vector<int64_t> in_pts;
  MediaSampleList out;
  int first_output_after = -1;
  LogCapture capture;
  constexpr int kFrames = 20;
  for (int i = 0; i < kFrames; ++i) {
    auto sample = std::make_shared<MediaSample>(
        MakeFrame(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 44100, kN, int64_t{i} * kN,
                  [&](int s, int c) { return 0.3 * std::sin(0.01 * (i * kN + s) + c); }));
    // The index marks each input, so the meta found on an output tells which input it was taken
    // from.
    sample->meta->clip_index = i;
    in_pts.push_back(sample->frame_->pts);
    ASSERT_EQ(filter.Filter(sample, out), nullptr);
    if (first_output_after < 0 && !out.empty()) first_output_after = i + 1;
  }
  ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
  const std::string log = capture.Stop();
  // 1024 samples at 48 kHz are 941 at 44.1 kHz: two 48 kHz frames need three input frames.
  EXPECT_EQ(first_output_after, 3);
  ASSERT_FALSE(out.empty());
  size_t early = 0;
  int64_t out_samples = 0;
  for (const auto& s : out) {
    const AVFrame* f = s->frame_.get();
    EXPECT_EQ(f->format, AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(f->sample_rate, 44100);
    EXPECT_EQ(f->ch_layout.nb_channels, 2);
    EXPECT_EQ(f->nb_samples, kN);  // the output converter is not drained: no short tail
    out_samples += f->nb_samples;
    // Input pts ascend, so the last match is the newest input, and an equal pts counts as a match.
    // The value stays -1 if the output starts before the first input; such outputs are counted and
    // must each have logged a missing meta.
    int want = -1;
    for (int i = 0; i < kFrames; ++i)
      if (in_pts[i] <= f->pts) want = i;
    if (want < 0) {
      ++early;
      continue;
    }
    EXPECT_EQ(s->meta->clip_index, want) << "pts " << f->pts;
  }
  EXPECT_EQ(CountOf(log, "meta not found, pts: "), early);
  // The converters' tails are lost at the end of stream.
  EXPECT_LT(out_samples, int64_t{kFrames} * kN);
  EXPECT_GT(out_samples, int64_t{kFrames - 4} * kN);
}

TEST(AudioSampleDenoiseTest, SeparateAndComposeRoundTrip) {
  AudioSampleDenoise denoise(kMs, 1.0f, 1.0f);
  auto frame = MakeFrame(AV_SAMPLE_FMT_S16P, AV_CH_LAYOUT_STEREO, 48000, kN, 7,
                         [](int s, int c) { return 100.0 * c + s % 90; });
  const auto monos = denoise.SeperateChannels(frame);
  ASSERT_EQ(monos.size(), 2u);
  EXPECT_EQ(monos[1]->pts, 7);
  // Channel 1, sample 5 was generated as 100 * 1 + 5 % 90 = 105.
  EXPECT_EQ(reinterpret_cast<const int16_t*>(monos[1]->data[0])[5], 105);
  // The stored layout is mono until a first sample: feed one so composing uses stereo.
  auto sample = std::make_shared<MediaSample>(frame);
  ASSERT_EQ(denoise.SendSample(sample), nullptr);
  // Joins the channels split above, not the output of SendSample, so the round trip must be exact.
  const auto joined = denoise.ComposeChannels(monos);
  ASSERT_EQ(joined->ch_layout.nb_channels, 2);
  EXPECT_EQ(Interleaved({joined}), Interleaved({frame}));
  // A mono frame comes back as the same pointer, not as a copy.
  EXPECT_EQ(denoise.SeperateChannels(monos[0]).front(), monos[0]);
}

// With the real denoiser the noise floor of a tone in white noise drops.
TEST(AudioDenoiseRealTest, LowersTheNoiseFloorBesideAfftdn) {
  test::TempDir dir;
  // Setting normalize=0 stops amix from scaling its inputs, so the tone and the noise keep their
  // given levels.
  const std::vector<std::string> input = {
      "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=48000:duration=4,volume=0.25[s];"
      "anoisesrc=color=white:amplitude=0.05:seed=92:sample_rate=48000:duration=4[n];"
      "[s][n]amix=inputs=2:normalize=0",
      "-ac", "1"};
  const auto raw = test::MakeRawAudio(dir, "in.raw", input, "s16le");
  ASSERT_FALSE(raw.empty());
  const auto frames = test::FramesFromRaw(raw, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 48000, kN,
                                          kMs);
  // Four seconds are 192000 samples, or 187.5 frames of 1024. The last frame is left out because
  // AudioDenoise refuses any other length.
  std::vector<std::shared_ptr<AVFrame>> whole(frames.begin(), frames.end() - 1);
  const std::vector<double> ours = RunDenoise(whole, 0.5f, 0.5f);
  const auto afftdn_raw = test::FilterRawAudio(dir, dir.File("in.raw"), "s16le", 48000, 1,
                                               {"-af", "afftdn=nf=-30:tn=1"}, "afftdn.raw");
  ASSERT_FALSE(afftdn_raw.empty());
  // Past the first second (adaptation), the 440 Hz component is fitted by least squares; what
  // is left is the noise floor. Both are given in dB, and the tone-to-noise gain in dB.
  struct Levels {
    double tone_db, noise_db;
  };
  // The window from 1 s to 3 s holds 880 whole periods of 440 Hz, over which sine and cosine are
  // orthogonal, so two plain projections give the least-squares fit. Fitting both parts makes the
  // result independent of the phase, and so of any delay in the denoiser.
  auto levels = [](const std::vector<double>& v) {
    double ss = 0, sc = 0, e = 0;
    const size_t from = 48000, to = std::min<size_t>(v.size(), 3 * 48000);
    for (size_t i = from; i < to; ++i) {
      const double w = 2 * M_PI * 440 * static_cast<double>(i) / 48000;
      ss += v[i] * std::sin(w);
      sc += v[i] * std::cos(w);
    }
    const double n = static_cast<double>(to - from);
    // The squared sine sums to n / 2 over whole periods, hence the factor 2 that turns the
    // projections into amplitudes.
    const double a = 2 * ss / n, b = 2 * sc / n;
    for (size_t i = from; i < to; ++i) {
      const double w = 2 * M_PI * 440 * static_cast<double>(i) / 48000;
      const double r = v[i] - a * std::sin(w) - b * std::cos(w);
      e += r * r;
    }
    // The small constant keeps the logarithm finite for silence. The dB values have no absolute
    // reference, which is harmless as long as they are used as differences.
    return Levels{10 * std::log10((a * a + b * b) / 2 + 1e-9), 10 * std::log10(e / n + 1e-9)};
  };
  const Levels in = levels(test::InterleavedRaw(raw, AV_SAMPLE_FMT_S16));
  const Levels ours_l = levels(ours);
  const Levels fft = levels(test::InterleavedRaw(afftdn_raw, AV_SAMPLE_FMT_S16));
  const double ours_drop = in.noise_db - ours_l.noise_db;
  const double afftdn_drop = in.noise_db - fft.noise_db;
  std::printf("noise floor drop: ours %.1f dB, afftdn %.1f dB; tone change: ours %.1f dB, "
              "afftdn %.1f dB\n",
              ours_drop, afftdn_drop, ours_l.tone_db - in.tone_db, fft.tone_db - in.tone_db);
  // A drop of 6 dB cuts the noise power to about a quarter. The afftdn figures are printed for
  // comparison and not asserted.
  EXPECT_GT(ours_drop, 6.0);
}

}  // namespace
}  // namespace vlm
