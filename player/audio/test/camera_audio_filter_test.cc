/*
 * Checks that BeamformingAudioFilter and SpatialAudioFilter turn four-channel audio into stereo
 * without an outside library: the first keeps channels 0 and 1, the second runs on a fake engine
 * that does the same. Samples go in through Filter one at a time and a null sample ends the
 * stream; a nullptr result is taken as success. Output values show which channels were kept, and
 * the clip number shows which input a frame came from. The fake engine and its fixture share
 * g_engines and g_init_fails.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/BeamformingAudioFilter.h"
#include "audio/SpatialAudioFilter.h"
#include "audio/outside_audio_libs.h"
#include "audio/test/audio_test_support.h"

namespace vlm {
namespace {

using test::CountOf;
using test::Interleaved;
using test::LogCapture;
using test::MakeFrame;

constexpr AVRational kMs{1, 1000};

// Channel c of sample s holds 100 * c + s (scaled for 16-bit), so a channel is told by value.
double Value(int s, int c) { return 100.0 * c + (s % 50); }

// `clip` goes into the metadata twice, as clip_index and as the number in track_name, so a test
// can tell whether a filter carried the metadata over to its output.
std::shared_ptr<MediaSample> Sample(AVSampleFormat format, uint64_t layout, int rate, int n,
                                    int64_t pts, int clip) {
  auto sample =
      std::make_shared<MediaSample>(MakeFrame(format, layout, rate, n, pts, [](int s, int c) {
        return Value(s, c);
      }));
  sample->meta->clip_index = clip;
  sample->meta->track_name = "clip" + std::to_string(clip);
  return sample;
}

// The stereo values expected from channels 0 and 1 of `n` samples starting at sample `first`.
std::vector<double> FirstTwoChannels(int first, int n) {
  // Interleaved pairs, left first: 0, 100, 1, 101 and so on, back to 0, 100 after 50 samples.
  // Channels 2 and 3 would show values from 200 up.
  std::vector<double> v;
  for (int s = first; s < first + n; ++s) {
    v.push_back(Value(s - first, 0));
    v.push_back(Value(s - first, 1));
  }
  return v;
}

TEST(BeamformingAudioFilterTest, WithoutLibrarySelectsLeftRight) {
  LogCapture capture;
  BeamformingAudioFilter filter(BeamformingAudioFilter::DefaultBeamformLevel(), kMs);
  EXPECT_EQ(CountOf(capture.Stop(), "select beamform::left/right, output timebase {1, 1000}"), 1u);
  EXPECT_FALSE(MobvoiDspWrapper::LibAvailable());
  // Holds only while no engine is installed; SpatialAudioFilterTest puts nullptr back in TearDown,
  // so the order of the tests does not matter.
  EXPECT_FALSE(SpatialAudioFilter::IsAailable());
  EXPECT_EQ(filter.GenFilterDesc(), "");
}

TEST(BeamformingAudioFilterTest, StereoIsDisabledAndPassesThrough) {
  BeamformingAudioFilter filter(1, kMs);
  MediaSampleList out;
  LogCapture capture;
  std::vector<std::shared_ptr<MediaSample>> in;
  for (int i = 0; i < 3; ++i) {
    in.push_back(Sample(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 480, i * 10, i));
    ASSERT_EQ(filter.Filter(in.back(), out), nullptr);
  }
  ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
  EXPECT_EQ(CountOf(capture.Stop(), "Beamforming disabled. unexpected audio channels 2"), 1u);
  EXPECT_EQ(out, in);  // the same samples, end of stream adds nothing
}

// Planar channels lie in planes of their own, so two of them can be kept without a converter: one
// output per input, with its pts, metadata and format unchanged.
TEST(BeamformingAudioFilterTest, PlanarFourChannelsKeepChannelsZeroAndOne) {
  BeamformingAudioFilter filter(1, kMs);
  MediaSampleList out;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(filter.Filter(Sample(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_QUAD, 48000, 480, 10 * i, i),
                            out),
              nullptr);
  }
  ASSERT_EQ(filter.Filter(nullptr, out), nullptr);  // no converter: nothing to flush
  ASSERT_EQ(out.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const AVFrame* f = out[i]->frame_.get();
    EXPECT_EQ(f->format, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(f->ch_layout.nb_channels, 2);
    EXPECT_EQ(f->pts, 10 * i);
    EXPECT_EQ(out[i]->meta->clip_index, i);
    EXPECT_EQ(out[i]->meta->track_name, "clip" + std::to_string(i));
    EXPECT_EQ(Interleaved({out[i]->frame_}), FirstTwoChannels(0, 480));
  }
}

// Interleaved channels have to be split by a converter, which may hold samples back, so the test
// totals samples instead of counting frames. One record for four inputs shows that the converter
// is reused.
TEST(BeamformingAudioFilterTest, InterleavedSixteenBitIsConvertedOnceToPlanarStereo) {
  BeamformingAudioFilter filter(1, kMs);
  MediaSampleList out;
  LogCapture capture;
  int in_samples = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(filter.Filter(Sample(AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_QUAD, 48000, 1000, 21 * i, i),
                            out),
              nullptr);
    in_samples += 1000;
  }
  ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
  const std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "Beamforming::left/right created sample_rate: 48000 format: s16"), 1u)
      << log;
  int out_samples = 0;
  std::vector<double> values;
  for (const auto& s : out) {
    EXPECT_EQ(s->frame_->format, AV_SAMPLE_FMT_S16P);
    EXPECT_EQ(s->frame_->ch_layout.nb_channels, 2);
    out_samples += s->frame_->nb_samples;
    const std::vector<double> v = Interleaved({s->frame_});
    values.insert(values.end(), v.begin(), v.end());
  }
  EXPECT_EQ(out_samples, in_samples);  // the end of stream drains the converter
  std::vector<double> expected;
  for (int i = 0; i < 4; ++i) {
    const std::vector<double> one = FirstTwoChannels(0, 1000);
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(values, expected);
}

// A stream that turns interleaved after a planar start has no plane 1 to copy: each frame's own
// format decides, and the converted frames stay in order.
TEST(BeamformingAudioFilterTest, PlanarThenInterleavedFrames) {
  BeamformingAudioFilter filter(1, kMs);
  MediaSampleList out;
  ASSERT_EQ(filter.Filter(Sample(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_QUAD, 48000, 480, 0, 0), out),
            nullptr);
  ASSERT_EQ(filter.Filter(Sample(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_QUAD, 48000, 480, 10, 1), out),
            nullptr);
  // Going back to planar must not lose what the converter may still hold from the second frame;
  // the total of 1440 samples below would fall short.
  ASSERT_EQ(filter.Filter(Sample(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_QUAD, 48000, 480, 20, 2), out),
            nullptr);
  ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
  std::vector<double> values;
  int samples = 0;
  for (const auto& s : out) {
    EXPECT_EQ(s->frame_->ch_layout.nb_channels, 2);
    EXPECT_TRUE(av_sample_fmt_is_planar(static_cast<AVSampleFormat>(s->frame_->format)));
    const std::vector<double> v = Interleaved({s->frame_});
    values.insert(values.end(), v.begin(), v.end());
    samples += s->frame_->nb_samples;
  }
  EXPECT_EQ(samples, 3 * 480);
  std::vector<double> expected;
  for (int i = 0; i < 3; ++i) {
    const std::vector<double> one = FirstTwoChannels(0, 480);
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(values, expected);
}

TEST(BeamformingAudioFilterTest, HeadingRange) {
  BeamformingAudioFilter filter(1, kMs);
  // The limits are included: 3.1415927f, the float nearest to pi, is slightly above pi and must
  // still pass. Pitch and bank stay in range, so a warning can only come from the heading.
  struct Case {
    float heading;
    size_t warnings;
  } cases[] = {{3.2f, 1}, {-3.1415927f, 0}, {3.1415927f, 0}, {-3.2f, 1}, {0.5f, 0}};
  for (const Case& c : cases) {
    LogCapture capture;
    filter.SetRotation(c.heading, 0.1f, 0.2f);
    EXPECT_EQ(CountOf(capture.Stop(), "invalid value: heading "), c.warnings) << c.heading;
  }
}

// A spatial engine standing in for the outside one: the stereo output is channels 0 and 1.
struct FakeEngine {
  int channels;
};
// Live engines: raised on creation and lowered on release, so 0 after a test means that none
// leaked.
int g_engines = 0;
bool g_init_fails = false;
// Filled by position (create, configure, process, release), so the order must match the members of
// SpatialAudioEngineApi. The lambdas capture nothing; their state lives in the globals above and
// in the FakeEngine passed as void*.
const SpatialAudioEngineApi kFakeEngine = {
    [](int, int frame_length, int channels, int, bool, bool) -> void* {
      // Refusing lengths other than 512 fixes the engine frame size that the tests below count
      // with; a failed creation returns nullptr and leaves g_engines alone.
      if (g_init_fails || frame_length != 512) return nullptr;
      ++g_engines;
      return new FakeEngine{channels};
    },
    [](void*, bool, float, bool, bool, float, bool) {},
    [](void* engine, float, float, float, const float* in, float* out, float*, int samples) {
      const int ch = static_cast<FakeEngine*>(engine)->channels;
      // `samples` counts per channel. With four channels, s = 1 reads in[4] and in[5] and writes
      // out[2] and out[3].
      for (int s = 0; s < samples; ++s) {
        out[2 * s] = in[s * ch];
        out[2 * s + 1] = in[s * ch + 1];
      }
    },
    [](void* engine) {
      --g_engines;
      delete static_cast<FakeEngine*>(engine);
    },
};

class SpatialAudioFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The pass-through test leaves this flag true after its last case, so it has to be cleared
    // before the next test.
    g_init_fails = false;
    SpatialAudioWrapper::InstallEngineForTest(&kFakeEngine);
  }
  void TearDown() override {
    SpatialAudioWrapper::InstallEngineForTest(nullptr);
    EXPECT_EQ(g_engines, 0);  // every engine released by its filter
  }
};

TEST_F(SpatialAudioFilterTest, UnfittingInputPassesThrough) {
  EXPECT_TRUE(SpatialAudioFilter::IsAailable());
  // Three reasons to pass input on: a rate the filter does not take, two channels, and an engine
  // that cannot be made. Stereo passes silently; the others log once over three samples, not once
  // per sample.
  struct Case {
    uint64_t layout;
    int rate;
    const char* record;  // empty: no record
    bool init_fails;
  } cases[] = {
      {AV_CH_LAYOUT_QUAD, 96000, "input sample rate: 96000", false},
      {AV_CH_LAYOUT_STEREO, 48000, "", false},
      {AV_CH_LAYOUT_QUAD, 48000, "SpatialAudioFilter no engine for channels:4", true},
  };
  for (const Case& c : cases) {
    g_init_fails = c.init_fails;
    SpatialAudioFilter filter(true, kMs);
    MediaSampleList in, out;
    LogCapture capture;
    for (int i = 0; i < 3; ++i) {
      in.push_back(Sample(AV_SAMPLE_FMT_FLT, c.layout, c.rate, 1024, i * 10, i));
      ASSERT_EQ(filter.Filter(in.back(), out), nullptr);
    }
    ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
    const std::string log = capture.Stop();
    EXPECT_EQ(out, in) << c.rate;
    if (c.record[0] != '\0') {
      EXPECT_EQ(CountOf(log, c.record), 1u) << log;
    } else {
      EXPECT_EQ(CountOf(log, "SpatialAudioFilter"), 0u) << log;
    }
  }
}

TEST_F(SpatialAudioFilterTest, EngineFramesOfOneCallAreJoined) {
  for (const bool join : {true, false}) {
    SpatialAudioFilter filter(join, kMs);
    MediaSampleList out;
    ASSERT_EQ(filter.Filter(Sample(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_QUAD, 48000, 1536, 0, 3), out),
              nullptr);
    // 1536 samples are three engine frames of 512: joined they leave as one frame, otherwise as
    // three, with the same samples and the clip number on each.
    ASSERT_EQ(out.size(), join ? 1u : 3u);
    std::vector<double> values;
    for (const auto& s : out) {
      EXPECT_EQ(s->frame_->format, AV_SAMPLE_FMT_FLT);
      EXPECT_EQ(s->frame_->ch_layout.nb_channels, 2);
      EXPECT_EQ(s->meta->clip_index, 3);
      const std::vector<double> v = Interleaved({s->frame_});
      values.insert(values.end(), v.begin(), v.end());
    }
    EXPECT_EQ(out.front()->frame_->nb_samples, join ? 1536 : 512);
    EXPECT_EQ(values, FirstTwoChannels(0, 1536));
  }
}

TEST_F(SpatialAudioFilterTest, PlanarThenInterleavedAndEndOfStream) {
  SpatialAudioFilter filter(true, kMs);
  MediaSampleList out;
  ASSERT_EQ(filter.Filter(Sample(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_QUAD, 48000, 600, 0, 0), out),
            nullptr);
  ASSERT_EQ(filter.Filter(Sample(AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_QUAD, 48000, 600, 12, 1), out),
            nullptr);
  ASSERT_EQ(filter.Filter(nullptr, out), nullptr);
  int samples = 0;
  std::vector<double> values;
  for (const auto& s : out) {
    samples += s->frame_->nb_samples;
    const std::vector<double> v = Interleaved({s->frame_});
    values.insert(values.end(), v.begin(), v.end());
  }
  // 1200 is two engine frames of 512 and 176 over, so the end of stream has to bring out the rest,
  // with no padding in the count.
  EXPECT_EQ(samples, 1200);
  std::vector<double> expected = FirstTwoChannels(0, 600);
  const std::vector<double> second = FirstTwoChannels(0, 600);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(values, expected);
}

// Uses TEST, so the fixture installs no fake engine and the range check must work without one.
// GoogleTest does not allow TEST and TEST_F in one suite, hence the separate suite name.
TEST(SpatialAudioRotationTest, EveryAngleIsChecked) {
  SpatialAudioFilter filter(true, kMs);
  // One angle out of range gives one record, and its text starts with the heading even when pitch
  // or bank is the one outside.
  struct Case {
    float heading, pitch, bank;
    size_t warnings;
  } cases[] = {{0, 0, 0, 0}, {3.2f, 0, 0, 1}, {0, -3.2f, 0, 1}, {0, 0, 4.0f, 1},
               {-3.1415927f, 3.1415927f, 0, 0}};
  for (const Case& c : cases) {
    LogCapture capture;
    filter.SetRotation(c.heading, c.pitch, c.bank);
    EXPECT_EQ(CountOf(capture.Stop(), "invalid value: heading "), c.warnings);
  }
}

}  // namespace
}  // namespace vlm
