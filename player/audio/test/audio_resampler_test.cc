/*
 * Feeds AudioResampler frames of known samples and checks the frames it appends to a list. A test
 * gives the time base, sets the output rate, format or frame length it needs, passes frames to
 * Convert in stream order and, where held samples matter, ends with SendEOF or a null frame.
 * Results are compared with worked numbers, with a second SwrContext fed alike or with the ffmpeg
 * tool's output. Each test or case makes its own resampler, so no converter state passes between
 * them.
 */
#include "audio/audio_resampler.h"

#include <gtest/gtest.h>

#include "audio/test/audio_test_support.h"
#include "logging/llog.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace vlm {
namespace {

using FrameList = std::vector<std::shared_ptr<AVFrame>>;
using test::MakeFrame;

// Stays within 0 to 5999, which int16 and float hold exactly, so samples can be compared for
// equality. Channel 0 gets even values and channel 1 odd ones, so swapped channels show up.
double Ramp(int s, int c) { return (s % 3000) * 2 + c; }

struct ReframeCase {
  const char* name;
  AVSampleFormat format;
  uint64_t layout;
};

class ReframeTest : public testing::TestWithParam<ReframeCase> {};

// Three 1000-sample inputs at the same format: the converter passes them through, reframing
// gathers them into 1024-sample frames and SendEOF hands out the shorter rest.
TEST_P(ReframeTest, CutsInputsIntoFixedFramesAndFlushesTheRest) {
  const ReframeCase& c = GetParam();
  AudioResampler resampler(AVRational{1, 48000});
  resampler.SetSampleCountEveryOutFrame(1024);
  FrameList in, out;
  struct Step {
    size_t outputs;  // frames handed out so far
  };
  // 1000 samples are short of 1024; 2000 give one frame and leave 976; 976 + 1000 = 1976 give a
  // second and leave 952 for SendEOF.
  const Step after_input[] = {{0}, {1}, {2}};
  for (int i = 0; i < 3; ++i) {
    // `in` keeps the inputs for the comparison at the end; the offset 1000 * i carries the ramp on
    // to sample 2999, just before it would wrap.
    in.push_back(MakeFrame(c.format, c.layout, 48000, 1000, 1000 * i,
                           [i](int s, int ch) { return Ramp(1000 * i + s, ch); }));
    EXPECT_EQ(resampler.Convert(in.back().get(), out), 0);
    EXPECT_EQ(out.size(), after_input[i].outputs) << "after input " << i;
  }
  EXPECT_EQ(resampler.SendEOF(out), 0);
  struct Expected {
    int64_t pts;
    int samples;
  };
  const Expected expected[] = {{0, 1024}, {1024, 1024}, {2048, 952}};
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i]->pts, expected[i].pts) << i;
    EXPECT_EQ(out[i]->nb_samples, expected[i].samples) << i;
    EXPECT_EQ(out[i]->format, c.format);
    EXPECT_EQ(out[i]->sample_rate, 48000);
    EXPECT_EQ(out[i]->ch_layout.u.mask, c.layout);
  }
  EXPECT_EQ(test::Interleaved(out), test::Interleaved(in));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReframeTest,
    testing::Values(ReframeCase{"planar_stereo", AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO},
                    ReframeCase{"interleaved_stereo", AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO},
                    ReframeCase{"planar_mono", AV_SAMPLE_FMT_S16P, AV_CH_LAYOUT_MONO}),
    [](const testing::TestParamInfo<ReframeCase>& info) { return info.param.name; });

TEST(AudioResamplerTest, FrameCutFromTheMiddleStartsAfterTheConsumedSamples) {
  AudioResampler resampler(AVRational{1, 1000});
  // A tick is 48 samples here, so the cut position must be rescaled: adding the raw 480 would give
  // 580 instead of 110.
  resampler.SetSampleCountEveryOutFrame(480);
  FrameList out;
  auto frame = MakeFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 960, 100, Ramp);
  resampler.Convert(frame.get(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->pts, 100);
  EXPECT_EQ(out[1]->pts, 110);  // 480 samples at 48 kHz are 10 ms
}

// The shift by what the converter holds, in two time bases: read the delay from a twin
// converter fed the same way.
TEST(AudioResamplerTest, OutputIsShiftedBackByTheConverterDelay) {
  struct Case {
    AVRational time_base;
    int64_t shift;  // 16 samples at 48 kHz, truncated toward zero
  };
  // 16 * 1000 / 48000 is 0.33, cut to 0; 16 * 1000000 / 48000 is 333.3, cut to 333. The coarse
  // base hides the shift, the fine one shows it.
  const Case cases[] = {{{1, 1000}, 0}, {{1, 1000000}, 333}};
  constexpr int kFirst = 921;  // leaves 16 output samples in the converter
  for (const Case& c : cases) {
    AudioResampler resampler(c.time_base);
    resampler.SetOutSampleRate(48000);
    FrameList out;
    auto first = MakeFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 44100, kFirst, 0,
                           [](int s, int) { return std::sin(s * 0.05); });
    // The second frame starts where the first ends, in pts (21 in milliseconds, 20884 in
    // microseconds) and in the phase of the sine.
    auto second = MakeFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 44100, 441,
                            av_rescale_q(kFirst, AVRational{1, 44100}, c.time_base),
                            [](int s, int) { return std::sin((s + kFirst) * 0.05); });
    resampler.Convert(first.get(), out);

    SwrContext* twin = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    ASSERT_EQ(swr_alloc_set_opts2(&twin, &stereo, AV_SAMPLE_FMT_FLTP, 48000, &stereo,
                                  AV_SAMPLE_FMT_FLTP, 44100, 0, nullptr),
              0);
    ASSERT_EQ(swr_init(twin), 0);
    std::vector<float> sink(2 * 2048);
    uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(sink.data()),
                          reinterpret_cast<uint8_t*>(sink.data() + 2048)};
    swr_convert(twin, planes, swr_get_out_samples(twin, kFirst),
                const_cast<const uint8_t**>(first->extended_data), kFirst);
    // Must be read after the first frame only, the state the resampler is in when the second frame
    // arrives; 48000 asks for the delay in output samples.
    const int64_t delay = swr_get_delay(twin, 48000);
    swr_free(&twin);
    ASSERT_EQ(delay, 16) << "the fixture assumes a converter holding 16 samples";

    resampler.Convert(second.get(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->pts, 0);
    EXPECT_EQ(out[1]->pts, second->pts - c.shift) << c.time_base.den;
  }
}

// 4096 samples in 1/1000000 are 4096 × 10^6 units before division: beyond 32 bits.
TEST(AudioResamplerTest, RateChangeDrainsTheTailStampedFromThePreviousFrame) {
  const AVRational tb{1, 1000000};
  AudioResampler resampler(tb);
  resampler.SetOutSampleRate(48000);
  FrameList out;
  int64_t pts = 0;
  for (int i = 0; i < 3; ++i) {
    auto frame = MakeFrame(AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 44100, 4096, pts,
                           [i](int s, int) { return 8000 * std::sin((4096 * i + s) * 0.03); });
    resampler.Convert(frame.get(), out);
    // 4096000000 / 44100 is cut to 92879, so the inputs start at 0, 92879 and 185758 and the
    // changed frame at 278637.
    pts += 4096 * 1000000LL / 44100;
  }
  const int64_t last_pts = pts - 4096 * 1000000LL / 44100;
  const size_t before = out.size();
  auto changed = MakeFrame(AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 48000, 4096, pts,
                           [](int s, int) { return 8000 * std::sin(s * 0.03); });
  resampler.Convert(changed.get(), out);
  ASSERT_EQ(out.size(), before + 2) << "the drained tail, then the new frame";
  const AVFrame* tail = out[before].get();
  ASSERT_GT(tail->nb_samples, 0);
  // The tail ends where the previous input ended, so its pts is that end less its own length. With
  // 24 samples, for example, that is 278637 - 500 = 278137. The two divisions truncate separately.
  EXPECT_EQ(tail->pts, last_pts + 4096 * 1000000LL / 44100 - tail->nb_samples * 1000000LL / 48000);
  EXPECT_LT(tail->pts, changed->pts);
  EXPECT_EQ(out[before + 1]->pts, changed->pts) << "a fresh converter holds nothing";
  EXPECT_EQ(out[before + 1]->nb_samples, 4096);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i]->format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(out[i]->sample_rate, 48000);
  }
}

TEST(AudioResamplerTest, EndOfStreamOnAFreshResamplerAppendsNothing) {
  AudioResampler resampler(AVRational{1, 1000});
  resampler.SetSampleCountEveryOutFrame(1024);
  FrameList out;
  EXPECT_EQ(resampler.SendEOF(out), 0);
  EXPECT_EQ(resampler.Convert(nullptr, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(AudioResamplerTest, NullFrameDrainsLikeSendEOF) {
  // Runs one stream through a new resampler; the two runs differ only in how they end, so a
  // mismatch points at the ending.
  auto run = [](bool null_frame) {
    AudioResampler resampler(AVRational{1, 1000});
    resampler.SetOutSampleRate(48000);
    resampler.SetSampleCountEveryOutFrame(1024);
    FrameList out;
    for (int i = 0; i < 4; ++i) {
      auto frame = MakeFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 44100, 1000, i * 22,
                             [i](int s, int) { return std::sin((1000 * i + s) * 0.01); });
      resampler.Convert(frame.get(), out);
    }
    if (null_frame) {
      resampler.Convert(nullptr, out);
    } else {
      resampler.SendEOF(out);
    }
    return out;
  };
  const FrameList a = run(true), b = run(false);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->pts, b[i]->pts);
    EXPECT_EQ(a[i]->nb_samples, b[i]->nb_samples);
  }
  EXPECT_EQ(test::Interleaved(a), test::Interleaved(b));
  // 4000 samples at 44100 Hz become about 4354 at 48000 Hz: four frames of 1024 and a rest of
  // about 258, so the drain must also release the unfilled frame.
  EXPECT_LT(a.back()->nb_samples, 1024);
}

// A frame the converter keeps whole still gives an output frame, with no samples; the held
// samples come out at the end.
TEST(AudioResamplerTest, AbsorbedFrameYieldsAnEmptyFrame) {
  AudioResampler resampler(AVRational{1, 1000});
  resampler.SetOutSampleRate(48000);
  FrameList out;
  // 32 samples are too few for the rate converter's filter to give any output yet.
  auto tiny = MakeFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 44100, 32, 0, Ramp);
  resampler.Convert(tiny.get(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->nb_samples, 0);
  resampler.SendEOF(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_GT(out[1]->nb_samples, 0);
}

// A layout mask of 0 cannot be described to libswresample: that frame gives nothing and one
// error record, and a good frame afterwards converts with a converter of its own.
TEST(AudioResamplerTest, ConverterThatCannotBeMadeDropsTheFrame) {
  AudioResampler resampler(AVRational{1, 1000});
  resampler.SetOutFormat(AV_SAMPLE_FMT_S16);
  resampler.SetOutChannel(2, AV_CH_LAYOUT_STEREO);
  resampler.SetOutSampleRate(48000);
  FrameList out;
  auto bad = MakeFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 480, 0, Ramp);
  // Changes only the description of the layout: the samples stay, but uninit clears the struct, so
  // order UNSPEC with two channels leaves the mask at 0.
  av_channel_layout_uninit(&bad->ch_layout);
  bad->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  bad->ch_layout.nb_channels = 2;
  std::string log;
  {
    test::LogCapture capture;
    resampler.Convert(bad.get(), out);
    // The end of stream runs inside the capture, so the count of one below also rules out a second
    // record from the drain.
    resampler.SendEOF(out);
    log = capture.Stop();
  }
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(test::CountOf(log, "create resampler failed"), 1u) << log;

  // Float samples must lie within -1 to 1 to reach S16 unclipped, hence a ramp below 1. Input and
  // output rates are equal, so 480 samples stay 480.
  auto good = MakeFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 480, 10,
                        [](int s, int) { return s / 480.0; });
  resampler.Convert(good.get(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->nb_samples, 480);
  EXPECT_EQ(out[0]->pts, 10);
  EXPECT_EQ(out[0]->format, AV_SAMPLE_FMT_S16);
}

// 44.1 kHz to 48 kHz against ffmpeg's aresample on the same raw input.
TEST(AudioResamplerTest, MatchesFFmpegAresample) {
  struct Case {
    const char* raw;
    AVSampleFormat format;
    // In units of the sample values: full scale is 1 for float, while 1.0 for s16 is one integer
    // step.
    double tolerance;
    const char* source;
  };
  const Case cases[] = {
      {"f32le", AV_SAMPLE_FMT_FLT, 1e-6, "sine=frequency=997:sample_rate=44100:duration=1"},
      {"s16le", AV_SAMPLE_FMT_S16, 1.0,
       "anoisesrc=sample_rate=44100:duration=1:amplitude=0.5:seed=7"},
  };
  test::TempDir dir("audio_resampler");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const std::string in_name = std::string("in.") + c.raw;
    const std::vector<uint8_t> raw =
        test::MakeRawAudio(dir, in_name, {"-f", "lavfi", "-i", c.source, "-ac", "2"}, c.raw);
    ASSERT_FALSE(raw.empty());
    const std::vector<uint8_t> expected =
        test::FilterRawAudio(dir, dir.File(in_name), c.raw, 44100, 2, {"-af", "aresample=48000"},
                             std::string("out.") + c.raw);
    ASSERT_FALSE(expected.empty());

    AudioResampler resampler(AVRational{1, 44100});
    resampler.SetOutSampleRate(48000);
    FrameList out;
    // 44100 samples make 43 frames of 1024 and a last one of 68; in this time base a frame's pts
    // is the index of its first sample.
    for (const auto& frame : test::FramesFromRaw(raw, c.format, AV_CH_LAYOUT_STEREO, 44100, 1024,
                                                 AVRational{1, 44100})) {
      resampler.Convert(frame.get(), out);
    }
    resampler.SendEOF(out);
    const std::vector<double> ours = test::Interleaved(out);
    const std::vector<double> theirs = test::InterleavedRaw(expected, c.format);
    // MaxDiff looks at the common length only, so the sizes need a check of their own; a tail left
    // in the converter would make them differ.
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_LE(test::MaxDiff(ours, theirs), c.tolerance);
  }
}

}  // namespace
}  // namespace vlm
