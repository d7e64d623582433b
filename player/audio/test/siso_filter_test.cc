/*
 * Checks the filters that pass audio samples through an FFmpeg filter graph, alone and in a chain.
 * GenFilterDesc supplies the graph's text, and Filter takes one sample and appends what comes out
 * to the caller's list. A null sample means end of stream and drains the graph, so the tests send
 * it last before counting samples. Success is a null error; a failure is returned again by later
 * calls. Log text is compared where a graph rebuild or a fallback cannot be seen in the output.
 */
#include <gtest/gtest.h>

#include "audio/AFadeFilter.h"
#include "audio/AudioVolume.h"
#include "audio/SisoFilter.h"
#include "audio/test/audio_test_support.h"

namespace vlm {
namespace {

using test::MakeFrame;

constexpr AVRational kMs{1, 1000};

// Writes the clip number into both the index and the name, so a test can tell which input's meta
// an output carries.
std::shared_ptr<MediaSample> SampleOf(const std::shared_ptr<AVFrame>& frame, int clip = 0) {
  auto sample = std::make_shared<MediaSample>(frame);
  sample->meta->clip_index = clip;
  sample->meta->track_name = "clip" + std::to_string(clip);
  return sample;
}

// 10 ms of a 440 Hz tone per frame, pts in ms.
std::shared_ptr<MediaSample> Tone(AVSampleFormat format, uint64_t layout, int rate, int index,
                                  double amplitude = 0.5) {
  // Gives 480 samples at 48000 Hz and 441 at 44100 Hz. The phase below counts from index * n, so
  // consecutive indexes at one rate join into an unbroken tone.
  const int n = rate / 100;
  return SampleOf(
      MakeFrame(format, layout, rate, n, index * 10,
                [=](int s, int) {
                  const double v = amplitude * std::sin(2 * M_PI * 440 * (index * n + s) / rate);
                  // Integer formats need full-scale values, float formats stay within 1.0: an
                  // amplitude of 0.5 peaks near 16383 in S16.
                  return format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P ? v * 32767
                                                                                     : v;
                }),
      index);
}

// Passes a given description through unchanged, which lets a test put text that cannot be parsed
// into a real SisoFilter.
class DescFilter : public SisoFilter {
 public:
  DescFilter(std::string desc, AVRational tb) : SisoFilter(tb), desc_(std::move(desc)) {}
  std::string GenFilterDesc() override { return desc_; }

 private:
  std::string desc_;
};

TEST(AFadeFilterTest, DescriptionsServeTheFadeInFirst) {
  struct Case {
    int64_t fade_in, fade_out, start, end;
    const char* desc;
    size_t warnings;
  };
  // Times are in milliseconds and the description is in seconds. The fade-out starts at end minus
  // its duration: 70000 - 2000 gives st=68. When both do not fit, the fade-in takes its share
  // first: a span of 3000 cuts 5000 to 3000 and leaves nothing for the fade-out, which then drops
  // out of the text.
  const Case cases[] = {
      {1500, 2000, 10000, 70000, "afade=t=in:st=10:d=1.5,afade=t=out:st=68:d=2", 0},
      {5000, 1000, 0, 3000, "afade=t=in:st=0:d=3", 0},
      {0, 500, 1000, 4000, "afade=t=out:st=3.5:d=0.5", 0},
      {0, 0, 0, 3000, "acopy", 1},
      {800, 800, 5000, 5000, "acopy", 1},                           // an empty span cuts both to 0
      {1000, 0, 1234567, 2000000, "afade=t=in:st=1234.57:d=1", 0},  // six significant digits
  };
  for (const Case& c : cases) {
    AFadeFilter filter(c.fade_in, c.fade_out, c.start, c.end, kMs);
    test::LogCapture capture;
    EXPECT_EQ(filter.GenFilterDesc(), c.desc);
    const std::string log = capture.Stop();
    EXPECT_EQ(test::CountOf(log,
                            "both fade in and fade out duration are zero, fallback to acopy "
                            "filter"),
              c.warnings)
        << c.desc;
    EXPECT_EQ(test::CountOf(log, "input start time: " + std::to_string(c.start)), 1u);
  }
}

TEST(AudioVolumeTest, DescriptionSetsTheVolumeOption) {
  EXPECT_EQ(AudioVolume(0.5, kMs).GenFilterDesc(), "volume=volume=0.5");
  EXPECT_EQ(AudioVolume(2, kMs).GenFilterDesc(), "volume=volume=2");
  // The number is printed with six significant digits and no trailing zeros, so a third becomes
  // 0.333333 and the 2 above has no decimal point.
  EXPECT_EQ(AudioVolume(1.0 / 3, kMs).GenFilterDesc(), "volume=volume=0.333333");
}

// Output pts are milliseconds whatever the input time base: 1500 / 48000 s is 31.25 ms.
TEST(SisoFilterTest, OutputPtsAreMilliseconds) {
  AudioVolume filter(1.0, AVRational{1, 48000});
  MediaSampleList out;
  auto frame = MakeFrame(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 480, 1500,
                         [](int s, int) { return s / 480.0; });
  ASSERT_EQ(filter.Filter(SampleOf(frame), out), nullptr);
  ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0]->frame_->pts, 31);
}

TEST(SisoFilterTest, SamplesCarryTheLatestInputMetaAndEndOfStreamDrains) {
  AFadeFilter filter(50, 0, 0, 1000, kMs);
  MediaSampleList out;
  std::string log;
  {
    test::LogCapture capture;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(filter.Filter(Tone(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, i), out),
                nullptr);
    }
    ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
    log = capture.Stop();
  }
  // A count of one shows that the five frames shared a single graph. The 50 ms fade appears as
  // 0.05 s.
  EXPECT_EQ(test::CountOf(log, "filter desc: afade=t=in:st=0:d=0.05"), 1u) << log;
  int samples = 0;
  for (const auto& sample : out) {
    samples += sample->frame_->nb_samples;
    // Only an upper bound is checked per sample, because an output gets the latest input's meta,
    // which may be newer than the input its audio came from.
    EXPECT_LE(sample->meta->clip_index, 4);
  }
  // A fade changes levels, not length, so 5 * 480 = 2400 samples must come out once the graph is
  // drained.
  EXPECT_EQ(samples, 5 * 480);
  EXPECT_EQ(out.back()->meta->clip_index, 4);
  EXPECT_EQ(out.back()->meta->track_name, "clip4");
}

// Ending a filter that never saw a frame is not an error.
TEST(SisoFilterTest, EndOfStreamWithoutAFrameYieldsNothing) {
  AudioVolume filter(1.0, kMs);
  MediaSampleList out;
  EXPECT_EQ(filter.Filter(nullptr, out), nullptr);
  EXPECT_TRUE(out.empty());
}

// A new rate, layout and format drains the old graph first and rebuilds; the output keeps the
// first frame's rate and format but takes the new layout.
TEST(SisoFilterTest, FormatChangeDrainsAndKeepsTheFirstRateAndFormat) {
  AudioVolume filter(1.0, kMs);
  MediaSampleList out;
  std::string log;
  {
    test::LogCapture capture;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(filter.Filter(Tone(AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 48000, i), out),
                nullptr);
    }
    // The fourth frame changes rate, layout and format at once, and the fifth repeats the new
    // format, so a second rebuild would show in the log counts.
    ASSERT_EQ(filter.Filter(Tone(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_MONO, 44100, 3), out), nullptr);
    ASSERT_EQ(filter.Filter(Tone(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_MONO, 44100, 4), out), nullptr);
    ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
    log = capture.Stop();
  }
  size_t first_new = 0;
  int old_samples = 0;
  // Channel count separates the two graphs' output: the leading stereo samples are the old ones,
  // and the loop after this requires the rest to be mono, which rules out mixed order.
  while (first_new < out.size() && out[first_new]->frame_->ch_layout.nb_channels == 2) {
    old_samples += out[first_new++]->frame_->nb_samples;
  }
  EXPECT_EQ(old_samples, 3 * 480) << "every old sample comes out before the new ones";
  for (size_t i = first_new; i < out.size(); ++i) {
    EXPECT_EQ(out[i]->frame_->ch_layout.nb_channels, 1) << i;
  }
  EXPECT_EQ(test::CountOf(log, "sample format changed, re-create filtersamplerate: "), 1u) << log;
  // The logged message has no separators between its parts, so this text has to match it exactly,
  // run-together words included.
  EXPECT_EQ(test::CountOf(log,
                          "sample format changed, re-create filtersamplerate: 48000, channel "
                          "layout: stereos16 -> samplerate: 44100, channel layout: monofltp"),
            1u)
      << log;
  EXPECT_EQ(test::CountOf(log, "filter desc: "), 2u);
  int new_samples = 0;
  for (const auto& sample : out) {
    EXPECT_EQ(sample->frame_->sample_rate, 48000);
    EXPECT_EQ(sample->frame_->format, AV_SAMPLE_FMT_S16);
    if (sample->frame_->ch_layout.nb_channels == 1) new_samples += sample->frame_->nb_samples;
  }
  // Two frames of 441 samples at 44100 Hz last 20 ms, which is 960 samples at 48000 Hz. The
  // tolerance of 2 leaves room for the resampler's rounding.
  EXPECT_NEAR(new_samples, 2 * 480, 2) << "two 10 ms frames, resampled to 48 kHz";
  EXPECT_EQ(out.back()->meta->clip_index, 4);
}

// Fade and volume chain against ffmpeg's afade and volume on the same raw input; 10 ms frames
// keep the millisecond pts exact, so both fades start at the same sample.
TEST(SisoFilterChainTest, FadeAndVolumeMatchFFmpeg) {
  test::TempDir dir("siso_filter");
  const std::vector<uint8_t> raw = test::MakeRawAudio(
      dir, "in.f32le",
      {"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:duration=1:amplitude=0.8:seed=3", "-ac",
       "2"},
      "f32le");
  ASSERT_FALSE(raw.empty());
  const std::vector<uint8_t> expected = test::FilterRawAudio(
      dir, dir.File("in.f32le"), "f32le", 48000, 2,
      {"-af", "volume=volume=0.7,afade=t=in:st=0.1:d=0.2,afade=t=out:st=0.6:d=0.3"}, "out.f32le");
  ASSERT_FALSE(expected.empty());

  auto volume = std::make_shared<AudioVolume>(0.7, kMs);
  // Arguments are fade-in, fade-out, start and end in milliseconds. The fade-in runs from 0.1 s
  // for 0.2 s, and the fade-out starts at 900 - 300 = 600, matching the st=0.6 given to ffmpeg
  // above.
  auto fade = std::make_shared<AFadeFilter>(200, 300, 100, 900, kMs);
  SisoFilterChain chain({volume, fade});
  MediaSampleList out;
  for (const auto& frame :
       test::FramesFromRaw(raw, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 480, kMs)) {
    ASSERT_EQ(chain.Filter(SampleOf(frame), out), nullptr);
  }
  ASSERT_EQ(chain.Filter(nullptr, out), nullptr);
  // The chain consumes the null that ends the stream and must not append it, as FramesOf below is
  // given the whole list.
  for (const auto& sample : out) ASSERT_NE(sample, nullptr) << "no end-of-stream entry";
  const std::vector<double> ours = test::Interleaved(test::FramesOf(out));
  const std::vector<double> theirs = test::InterleavedRaw(expected, AV_SAMPLE_FMT_FLT);
  EXPECT_EQ(ours.size(), theirs.size());
  EXPECT_LE(test::MaxDiff(ours, theirs), 1e-6);
}

TEST(AudioVolumeTest, UpdateVolumeBeforeAndWhileRunning) {
  AudioVolume filter(1.0, kMs);
  EXPECT_EQ(filter.UpdateVolume(0.5), nullptr);  // no graph yet: stored for the first one
  EXPECT_EQ(filter.GenFilterDesc(), "volume=volume=0.5");
  MediaSampleList before, after;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(filter.Filter(Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 48000, i), before), nullptr);
  }
  // The change is made while the graph runs. The size checks below show that the first ten frames
  // were already out, so the new volume applies from frame 10 on, with no sample of the old level
  // in the second list.
  ASSERT_EQ(filter.UpdateVolume(0.125), nullptr);
  for (int i = 10; i < 20; ++i) {
    ASSERT_EQ(filter.Filter(Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 48000, i), after), nullptr);
  }
  const std::vector<double> a = test::Interleaved(test::FramesOf(before));
  const std::vector<double> b = test::Interleaved(test::FramesOf(after));
  ASSERT_EQ(a.size(), 4800u);
  ASSERT_EQ(b.size(), 4800u);
  // 440 Hz over 0.1 s is 44 whole periods.
  EXPECT_NEAR(test::ToneAmplitude(a, 1, 0, 48000, 440, 0, a.size()), 0.25, 1e-4);
  EXPECT_NEAR(test::ToneAmplitude(b, 1, 0, 48000, 440, 0, b.size()), 0.0625, 1e-4);
}

TEST(SisoFilterChainTest, EmptyChainPassesSamplesAndSwallowsTheEnd) {
  SisoFilterChain chain({});
  MediaSampleList out;
  auto sample = Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 0);
  ASSERT_EQ(chain.Filter(sample, out), nullptr);
  ASSERT_EQ(chain.Filter(nullptr, out), nullptr);
  ASSERT_EQ(out.size(), 1u);
  // Compares pointers: without filters the very same sample is handed on.
  EXPECT_EQ(out[0], sample);
}

// A failing filter in the middle: the caller's list stays as it was, and the chain and the
// filter keep returning that error.
TEST(SisoFilterChainTest, MidChainErrorLeavesTheCallersListUntouched) {
  auto volume = std::make_shared<AudioVolume>(0.5, kMs);
  auto broken = std::make_shared<DescFilter>("nosuchfilter=x", kMs);
  auto fade = std::make_shared<AFadeFilter>(100, 0, 0, 1000, kMs);
  SisoFilterChain chain({volume, broken, fade});
  // Placed in the list beforehand, so the test notices both a cleared list and partial output
  // appended before the error.
  auto sentinel = Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 9);
  MediaSampleList out{sentinel};
  std::shared_ptr<Error> error;
  {
    test::LogCapture capture;
    error = chain.Filter(Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 0), out);
  }
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->desc.find("(SisoFilter graph parse)"), std::string::npos) << error->desc;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], sentinel);
  // Compares pointers, so the chain must return the stored error itself, for a new sample as well
  // as for the end of stream.
  EXPECT_EQ(chain.Filter(Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 1), out), error);
  EXPECT_EQ(chain.Filter(nullptr, out), error);
  EXPECT_EQ(out.size(), 1u);
  MediaSampleList direct;
  // Calls the failed filter directly to show that it holds the error on its own, not just through
  // the chain.
  EXPECT_EQ(broken->Filter(Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 2), direct)->desc,
            error->desc);
  EXPECT_TRUE(direct.empty());
}

// End of stream after the graph closed its source: a later frame of the same format is refused.
TEST(SisoFilterTest, FrameAfterEndOfStreamFailsToSend) {
  AudioVolume filter(1.0, kMs);
  MediaSampleList out;
  ASSERT_EQ(filter.Filter(Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 0), out), nullptr);
  ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
  // The format equals the first frame's, so no rebuild replaces the ended graph and the send
  // fails. The error then sticks, and even another end of stream returns it.
  auto error = filter.Filter(Tone(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 1), out);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->desc.find("(SisoFilter send frame)"), std::string::npos) << error->desc;
  EXPECT_EQ(filter.Filter(nullptr, out), error);
}

}  // namespace
}  // namespace vlm
