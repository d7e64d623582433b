/*
 * Checks AudioMixer by feeding it tracks of generated or ffmpeg-made audio and comparing the mixed
 * samples, timestamps, metas and log lines with known values. A test adds its tracks, sends
 * samples and ends per track, then collects the output with RecvSamples, which appends to the
 * caller's list and returns null unless an error is stored. Where exact sound matters, ffmpeg's
 * own amix runs on the same raw files as the reference. Tones are continuous across frames, so a
 * lost, repeated or misplaced frame would show up in the result.
 */
#include <gtest/gtest.h>

#include "audio/AudioMixer.h"
#include "audio/audio_layout.h"
#include "audio/test/audio_test_support.h"

namespace vlm {
namespace {

using test::MakeFrame;
using MixedList = std::vector<std::shared_ptr<MixedAudioSample>>;

// One tick per sample, so in this time base a pts is also a sample position.
constexpr AVRational k48k{1, 48000};

// `n` samples of a tone starting at sample `first`, pts in `tb`.
std::shared_ptr<MediaSample> Tone(double hz, double amplitude, int rate, int first, int n,
                                  AVRational tb, uint64_t layout = AV_CH_LAYOUT_MONO,
                                  AVSampleFormat format = AV_SAMPLE_FMT_FLT) {
  // The phase follows the absolute position first + s, so tones made frame by frame join without a
  // jump. The pts is the same position rescaled: sample 480 at 48 kHz is 10 in 1/1000, and sample
  // 441 at 44.1 kHz is 480 in 1/48000.
  auto frame = MakeFrame(
      format, layout, rate, n, av_rescale_q(first, AVRational{1, rate}, tb),
      [=](int s, int) { return amplitude * std::sin(2 * M_PI * hz * (first + s) / rate); });
  return std::make_shared<MediaSample>(frame);
}

// Changes the meta of the sample it is given and returns that same sample, not a copy.
std::shared_ptr<MediaSample> WithMeta(std::shared_ptr<MediaSample> sample, const char* track,
                                      double media_time) {
  sample->meta->track_name = track;
  sample->meta->media_time_ms = media_time;
  return sample;
}

std::vector<std::shared_ptr<AVFrame>> FramesOf(const MixedList& mixed) {
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (const auto& m : mixed) frames.push_back(m->sample->frame_);
  return frames;
}

// Inputs are named by the order of AddTrack, so track 1 is in1 here, and weights are written
// without trailing zeros. The graph is built when the first sample arrives, which is when the
// description is logged.
TEST(AudioMixerTest, DescriptionCarriesTheWeights) {
  AudioMixer mixer(48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO);
  mixer.AddTrack(0, AVRational{1, 1000}, 48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 1.0);
  mixer.AddTrack(1, AVRational{1, 1000}, 48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 0.5);
  EXPECT_EQ(mixer.GenFilterDesc(), "[in0][in1]amix=inputs=2:duration=longest:weights=1 0.5[out]");
  EXPECT_EQ(mixer.GetInputOfTrack(1)->name, "in1");
  test::LogCapture capture;
  mixer.SendSample(0, Tone(440, 0.5, 48000, 0, 480, AVRational{1, 1000}, AV_CH_LAYOUT_STEREO));
  const std::string log = capture.Stop();
  EXPECT_EQ(test::CountOf(
                log, "filter desc: [in0][in1]amix=inputs=2:duration=longest:weights=1 0.5[out]"),
            1u)
      << log;
}

TEST(AudioMixerTest, WeightsBeforeTheGraphOnlyChangeTheDescription) {
  AudioMixer mixer(48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO);
  mixer.AddTrack(0, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  mixer.AddTrack(1, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 0.5);
  {
    test::LogCapture capture;
    // A list of the wrong length is refused as a whole: three weights for two inputs leave 1 and
    // 0.5 as they were.
    mixer.UpdateWeights({1, 2, 3});
    const std::string log = capture.Stop();
    EXPECT_EQ(test::CountOf(log,
                            "AudioMixer UpdateWeights require same size of inputs. "
                            "Inputs(2) != NewInputs(3)"),
              1u)
        << log;
  }
  EXPECT_EQ(mixer.GenFilterDesc(), "[in0][in1]amix=inputs=2:duration=longest:weights=1 0.5[out]");
  mixer.UpdateWeights({0.25, 1});
  EXPECT_EQ(mixer.GenFilterDesc(), "[in0][in1]amix=inputs=2:duration=longest:weights=0.25 1[out]");
}

// Three inputs against ffmpeg's amix with the same weights on the same raw input.
TEST(AudioMixerTest, ThreeInputsMatchFFmpegAmix) {
  test::TempDir dir("audio_mixer");
  const char* sources[] = {"sine=frequency=440:sample_rate=48000:duration=1",
                           "sine=frequency=1250:sample_rate=48000:duration=1",
                           "anoisesrc=sample_rate=48000:duration=1:amplitude=0.4:seed=11"};
  std::vector<std::vector<uint8_t>> raws;
  std::vector<std::string> args;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "in" + std::to_string(i) + ".f32le";
    // Both sides start from the same raw bytes, so a difference in the result can only come from
    // the mixing.
    raws.push_back(
        test::MakeRawAudio(dir, name, {"-f", "lavfi", "-i", sources[i], "-ac", "2"}, "f32le"));
    ASSERT_FALSE(raws.back().empty());
    args.insert(args.end(), {"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", dir.File(name)});
  }
  args.insert(args.end(), {"-filter_complex", "amix=inputs=3:duration=longest:weights=1 0.5 0.25",
                           "-f", "f32le", dir.File("mix.f32le")});
  ASSERT_TRUE(test::RunFFmpeg(args, dir.File("mix.log")));
  const std::vector<double> theirs =
      test::InterleavedRaw(test::ReadBytes(dir.File("mix.f32le")), AV_SAMPLE_FMT_FLT);

  AudioMixer mixer(48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO);
  std::vector<std::vector<std::shared_ptr<AVFrame>>> inputs;
  const double weights[] = {1, 0.5, 0.25};
  for (int i = 0; i < 3; ++i) {
    // The track ids 10 to 12 differ from the input positions 0 to 2 on purpose of the check:
    // samples must be routed by id, while the weights follow the order of adding.
    mixer.AddTrack(10 + i, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, weights[i]);
    inputs.push_back(
        test::FramesFromRaw(raws[i], AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 48000, 1024, k48k));
  }
  MixedList mixed;
  // The first input's frame count serves for all three because each lasts one second: 48000
  // samples, or 46 whole frames and one of 896.
  for (size_t f = 0; f < inputs[0].size(); ++f) {
    for (int i = 0; i < 3; ++i) {
      mixer.SendSample(10 + i, std::make_shared<MediaSample>(inputs[i][f]));
    }
  }
  // All inputs must end before the result is collected, otherwise the last samples could still be
  // waiting in the graph and the sizes would differ.
  for (int i = 0; i < 3; ++i) mixer.SendEOF(10 + i);
  ASSERT_EQ(mixer.RecvSamples(mixed), nullptr);
  const std::vector<double> ours = test::Interleaved(FramesOf(mixed));
  EXPECT_EQ(ours.size(), theirs.size());
  EXPECT_LE(test::MaxDiff(ours, theirs), 1e-6);
  // The first frame starts at 0 and each next one where the previous ended, so the pts must equal
  // the number of samples received so far.
  int64_t expected_pts = 0;
  for (const auto& m : mixed) {
    EXPECT_EQ(m->sample->frame_->pts, expected_pts);
    expected_pts += m->sample->frame_->nb_samples;
  }
}

// Inputs of different lengths against ffmpeg's amix, the first the shortest: however far ahead
// of the others it was fed and ended, all its samples are mixed (with three inputs the third
// also ends before the second).
TEST(AudioMixerTest, EveryInputIsMixedWhateverOrderTheInputsEnd) {
  // The three lengths are 14400, 33600 and 24000 samples, which makes 15, 33 and 24 frames, so the
  // inputs end in the order first, third, second.
  test::TempDir dir("audio_mixer_ends");
  const char* sources[] = {"sine=frequency=440:sample_rate=48000:duration=0.3",
                           "sine=frequency=1250:sample_rate=48000:duration=0.7",
                           "sine=frequency=2900:sample_rate=48000:duration=0.5"};
  const double weights[] = {1, 0.5, 0.25};
  std::vector<std::vector<uint8_t>> raws;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "in" + std::to_string(i) + ".f32le";
    raws.push_back(test::MakeRawAudio(dir, name, {"-f", "lavfi", "-i", sources[i]}, "f32le"));
    ASSERT_FALSE(raws.back().empty());
  }
  // The peer's mix of the first `n` inputs.
  auto theirs = [&](int n) {
    std::vector<std::string> args;
    std::string w;
    for (int i = 0; i < n; ++i) {
      args.insert(args.end(), {"-f", "f32le", "-ar", "48000", "-ac", "1", "-i",
                               dir.File("in" + std::to_string(i) + ".f32le")});
      // For three inputs this builds "1 0.5 0.25", with the separator before every weight but the
      // first.
      w += (i > 0 ? " " : "") + FormatDescNumber(weights[i]);
    }
    const std::string out = "mix" + std::to_string(n) + ".f32le";
    args.insert(args.end(), {"-filter_complex",
                             "amix=inputs=" + std::to_string(n) + ":duration=longest:weights=" + w,
                             "-f", "f32le", dir.File(out)});
    EXPECT_TRUE(test::RunFFmpeg(args, dir.File(out + ".log")));
    return test::InterleavedRaw(test::ReadBytes(dir.File(out)), AV_SAMPLE_FMT_FLT);
  };
  enum class Order {
    kInterleaved,    // frame by frame, each input ended right after its last frame
    kFirstFedWhole,  // all of the first input, ended, before any other sample
  };
  struct Case {
    const char* name;
    int inputs;
    Order order;
  };
  const Case cases[] = {
      {"two, interleaved", 2, Order::kInterleaved},
      {"two, first fed whole", 2, Order::kFirstFedWhole},
      {"three, interleaved", 3, Order::kInterleaved},
      {"three, first fed whole", 3, Order::kFirstFedWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> expected = theirs(c.inputs);
    ASSERT_FALSE(expected.empty());
    AudioMixer mixer(48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO);
    std::vector<std::vector<std::shared_ptr<AVFrame>>> frames;
    for (int i = 0; i < c.inputs; ++i) {
      mixer.AddTrack(i, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, weights[i]);
      frames.push_back(
          test::FramesFromRaw(raws[i], AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 48000, 1024, k48k));
    }
    // Sends frame f of input i, and the end right after the last one. Past the end neither
    // condition holds, so a loop over the longest input can call it for the shorter ones too:
    // input 0 is ended at f = 14 and ignored from 15 on.
    auto feed = [&](int i, size_t f) {
      if (f < frames[i].size()) mixer.SendSample(i, std::make_shared<MediaSample>(frames[i][f]));
      if (f + 1 == frames[i].size()) mixer.SendEOF(i);
    };
    size_t longest = 0;
    for (const auto& list : frames) longest = std::max(longest, list.size());
    int first_input = 0;
    if (c.order == Order::kFirstFedWhole) {
      for (size_t f = 0; f < frames[0].size(); ++f) feed(0, f);
      // Input 0 has been sent and ended completely, so the loop below must leave it out or its
      // frames would go in twice.
      first_input = 1;
    }
    for (size_t f = 0; f < longest; ++f) {
      for (int i = first_input; i < c.inputs; ++i) feed(i, f);
    }
    MixedList mixed;
    ASSERT_EQ(mixer.RecvSamples(mixed), nullptr);
    const std::vector<double> ours = test::Interleaved(FramesOf(mixed));
    EXPECT_EQ(ours.size(), expected.size());
    EXPECT_LE(test::MaxDiff(ours, expected), 1e-6);
    int64_t expected_pts = 0;
    for (const auto& m : mixed) {
      EXPECT_EQ(m->sample->frame_->pts, expected_pts);
      expected_pts += m->sample->frame_->nb_samples;
    }
  }
}

// Two tones at different frequencies, measured apart: new weights scale each tone by its share
// of the new sum (1:1 gives a half each, 1:3 a quarter and three quarters).
TEST(AudioMixerTest, UpdateWeightsOnTheRunningGraphRescalesLaterFrames) {
  AudioMixer mixer(48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO);
  mixer.AddTrack(0, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  mixer.AddTrack(1, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  // Takes frame numbers, not a count, so the second call goes on at the position and phase where
  // the first stopped. Each frame has 480 samples, or 10 ms.
  auto feed = [&mixer](int from, int to) {
    for (int f = from; f < to; ++f) {
      mixer.SendSample(0, Tone(1000, 0.5, 48000, f * 480, 480, k48k));
      mixer.SendSample(1, Tone(3000, 0.5, 48000, f * 480, 480, k48k));
    }
  };
  feed(0, 20);
  MixedList before;
  // Collecting here proves that the first 20 frames were mixed with the old weights before the new
  // ones are set.
  ASSERT_EQ(mixer.RecvSamples(before), nullptr);
  mixer.UpdateWeights({1, 3});
  feed(20, 40);
  mixer.SendEOF(0);
  mixer.SendEOF(1);
  // Starts from the frames already collected; the next call appends to them, so the list covers
  // all 40 frames.
  MixedList all = before;
  ASSERT_EQ(mixer.RecvSamples(all), nullptr);
  const std::vector<double> mix = test::Interleaved(FramesOf(all));
  ASSERT_EQ(mix.size(), 40u * 480);
  ASSERT_EQ(test::Interleaved(FramesOf(before)).size(), 20u * 480) << "mixed before the change";
  struct Window {
    size_t begin, end;
    double a1000, a3000;
  };
  // With weights 1:1 each tone of 0.5 comes out at 0.25; with 1:3 they are 0.5 x 1/4 = 0.125 and
  // 0.5 x 3/4 = 0.375. The change falls at sample 9600, well between the windows. Each window of
  // 4800 samples holds 100 and 300 whole cycles, so one tone doesn't disturb the measurement of
  // the other.
  const Window windows[] = {{0, 4800, 0.25, 0.25}, {14400, 19200, 0.125, 0.375}};
  for (const Window& w : windows) {
    EXPECT_NEAR(test::ToneAmplitude(mix, 1, 0, 48000, 1000, w.begin, w.end), w.a1000, 1e-4)
        << w.begin;
    EXPECT_NEAR(test::ToneAmplitude(mix, 1, 0, 48000, 3000, w.begin, w.end), w.a3000, 1e-4)
        << w.begin;
  }
}

// A frame without a pts is placed by the samples counted since the last stamped one. The sum is
// rounded once: 2000 plus 42.67 gives 2043, while adding 21 twice would give 2042 and drift
// further with each frame. A stamped frame starts the count again: 100000 / 48 is 2083, and 512
// samples later 100512 / 48 is 2094.
TEST(AudioMixerTest, MissingPtsCountOnFromTheLastStampedFrame) {
  struct Step {
    int64_t pts;  // in the sink's 1/48000; AV_NOPTS_VALUE for none
    int samples;
    int64_t expected;  // in 1/1000
  };
  const Step steps[] = {
      {96000, 1024, 2000},          {AV_NOPTS_VALUE, 1024, 2021},  // 1024 samples are 21.33 ms
      {AV_NOPTS_VALUE, 1024, 2043},                                // 2048 samples are 42.67 ms
      {100000, 512, 2083},          {AV_NOPTS_VALUE, 512, 2094},
  };
  // Both values are carried from call to call by the caller; they have to start as "no pts yet"
  // and 0 and must not be reset between frames.
  int64_t last = AV_NOPTS_VALUE, since = 0;
  for (const Step& step : steps) {
    auto frame = NewAudioFrame(AV_CH_LAYOUT_MONO, 48000, step.samples, AV_SAMPLE_FMT_S16);
    frame->pts = step.pts;
    // A capture for each step ties the correction message to its own frame: once for a missing
    // pts, not at all for a given one.
    test::LogCapture capture;
    EXPECT_EQ(StampMixedFrame(frame.get(), k48k, AVRational{1, 1000}, &last, &since),
              step.expected);
    const std::string log = capture.Stop();
    EXPECT_EQ(frame->pts, step.expected);
    EXPECT_EQ(test::CountOf(
                  log, "audio mixer output nopts. correct to: " + std::to_string(step.expected) +
                           " nb_samples " + std::to_string(step.samples)),
              step.pts == AV_NOPTS_VALUE ? 1u : 0u)
        << log;
  }
}

// With nothing to count from, the function returns the missing value and logs it instead of
// inventing a start at 0.
TEST(AudioMixerTest, MissingPtsWithoutAnyStampedFrameStayMissing) {
  int64_t last = AV_NOPTS_VALUE, since = 0;
  auto frame = NewAudioFrame(AV_CH_LAYOUT_MONO, 48000, 1024, AV_SAMPLE_FMT_S16);
  frame->pts = AV_NOPTS_VALUE;
  test::LogCapture capture;
  EXPECT_EQ(StampMixedFrame(frame.get(), k48k, AVRational{1, 1000}, &last, &since), AV_NOPTS_VALUE);
  EXPECT_EQ(
      test::CountOf(capture.Stop(), "audio mixer unexpected lastValidOutputPts_ == AV_NOPTS_VALUE"),
      1u);
  // The samples are counted all the same.
  EXPECT_EQ(since, 1024);
}

// The first track counts in milliseconds and the second in samples, and no output time base is
// set. The mixer logs this once, not per frame, and stamps its output in the first track's unit.
TEST(AudioMixerTest, DifferentInputTimeBasesWithoutOutputTimeBaseUseTheFirst) {
  AudioMixer mixer(48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO);
  mixer.AddTrack(0, AVRational{1, 1000}, 48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 1.0);
  mixer.AddTrack(1, k48k, 48000, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 1.0);
  std::string log;
  {
    test::LogCapture capture;
    for (int f = 0; f < 10; ++f) {
      mixer.SendSample(0, Tone(440, 0.3, 48000, f * 480, 480, AVRational{1, 1000},
                               AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP));
      mixer.SendSample(
          1, Tone(880, 0.3, 48000, f * 480, 480, k48k, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP));
    }
    mixer.SendEOF(0);
    mixer.SendEOF(1);
    log = capture.Stop();
  }
  EXPECT_EQ(test::CountOf(log,
                          "must set output timebase, as input tracks have different "
                          "timebase"),
            1u);
  MixedList mixed;
  ASSERT_EQ(mixer.RecvSamples(mixed), nullptr);
  ASSERT_FALSE(mixed.empty());
  int64_t samples = 0;
  for (const auto& m : mixed) {
    EXPECT_EQ(m->sample->frame_->format, AV_SAMPLE_FMT_S16);
    // The expected pts is rescaled from the running total, not summed from rounded frame lengths,
    // so rounding can't pile up.
    EXPECT_EQ(m->sample->frame_->pts, av_rescale(samples, 1000, 48000)) << "milliseconds";
    samples += m->sample->frame_->nb_samples;
  }
  // Ten frames of 480 samples per input, mixed on top of each other, not one after the other.
  EXPECT_EQ(samples, 4800);
}

// Live inputs contribute their latest meta with the media time set to the pts; once every
// input has ended, the mixed samples carry one unchanged copy of the meta of the input ended
// last. Input B arrives at 44.1 kHz, so its resampler still holds samples at its end.
TEST(AudioMixerTest, MetasFollowTheLiveInputs) {
  AudioMixer mixer(48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO);
  mixer.AddTrack(5, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  mixer.AddTrack(7, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  for (int f = 0; f < 5; ++f) {
    mixer.SendSample(5, WithMeta(Tone(440, 0.3, 48000, f * 480, 480, k48k), "a", 1.0));
    // 441 samples at 44.1 kHz last 10 ms, as long as the 480 of the other input, so both inputs
    // advance together.
    mixer.SendSample(7, WithMeta(Tone(880, 0.3, 44100, f * 441, 441, k48k), "b", 2.0));
  }
  MixedList both;
  ASSERT_EQ(mixer.RecvSamples(both), nullptr);
  ASSERT_FALSE(both.empty());
  for (const auto& m : both) {
    ASSERT_EQ(m->metas.size(), 2u);
    EXPECT_EQ(m->metas[0]->track_name, "a");
    EXPECT_EQ(m->metas[1]->track_name, "b");
    // The 2.0 set on the input is replaced by the pts of the mixed frame while the input is live.
    EXPECT_EQ(m->metas[1]->media_time_ms, static_cast<double>(m->sample->frame_->pts));
    EXPECT_EQ(m->sample->meta->track_name, "a");
    // The mixed sample takes its meta from the first live input but as a separate object, so
    // changing one doesn't alter the other.
    EXPECT_NE(m->sample->meta, m->metas[0]) << "a copy of its own";
  }
  mixer.SendEOF(5);
  // Frame numbers go on from 5, so the remaining input has no gap. With the other input ended, its
  // meta must vanish from the list.
  for (int f = 5; f < 10; ++f) {
    mixer.SendSample(7, WithMeta(Tone(880, 0.3, 44100, f * 441, 441, k48k), "b", 2.0));
  }
  MixedList one;
  ASSERT_EQ(mixer.RecvSamples(one), nullptr);
  ASSERT_FALSE(one.empty());
  for (const auto& m : one) {
    ASSERT_EQ(m->metas.size(), 1u);
    EXPECT_EQ(m->metas[0]->track_name, "b");
  }
  // Ending the last input pushes out what its resampler still held, so there is output although no
  // new sample was sent.
  mixer.SendEOF(7);
  MixedList ended;
  ASSERT_EQ(mixer.RecvSamples(ended), nullptr);
  ASSERT_FALSE(ended.empty()) << "the resampler's tail is mixed after both ends";
  for (const auto& m : ended) {
    ASSERT_EQ(m->metas.size(), 1u);
    EXPECT_EQ(m->metas[0]->track_name, "b");
    // After all inputs have ended the media time is no longer set to the pts, so the 2.0 from the
    // input stays.
    EXPECT_EQ(m->metas[0]->media_time_ms, 2.0) << "unchanged";
  }
}

// An input that never had a sample has no meta. Here the mix waits for the unfed first input
// until it ends, and that last call, which ends every input, takes the meta of the input that
// had samples.
TEST(AudioMixerTest, NeverFedInputContributesNoMeta) {
  // Ends the inputs in the order that could go wrong: the one with samples first, the empty one
  // last. The meta can't simply come from the input that ended last, because that one never had
  // any.
  AudioMixer mixer(48000, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO);
  mixer.AddTrack(0, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  mixer.AddTrack(1, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  for (int f = 0; f < 5; ++f) {
    mixer.SendSample(1, WithMeta(Tone(440, 0.3, 48000, f * 480, 480, k48k), "fed", 3.0));
  }
  mixer.SendEOF(1);
  MixedList mixed;
  ASSERT_EQ(mixer.RecvSamples(mixed), nullptr);
  EXPECT_TRUE(mixed.empty()) << "amix waits for its first input";
  mixer.SendEOF(0);
  // Still the same list, which was empty until now, so the total below counts this batch alone.
  ASSERT_EQ(mixer.RecvSamples(mixed), nullptr);
  ASSERT_FALSE(mixed.empty());
  int samples = 0;
  for (const auto& m : mixed) {
    ASSERT_EQ(m->metas.size(), 1u);
    EXPECT_EQ(m->metas[0]->track_name, "fed");
    EXPECT_EQ(m->metas[0]->media_time_ms, 3.0);
    EXPECT_EQ(m->sample->meta->track_name, "fed");
    samples += m->sample->frame_->nb_samples;
  }
  // All 5 x 480 samples of the fed input arrive; none are lost while the mix waits.
  EXPECT_EQ(samples, 2400);
}

// An input at another rate whose first frames the resampler keeps whole: the empty frames it
// hands on are no failure, and every sample is mixed in the end.
TEST(AudioMixerTest, InputResampledFromTinyFrames) {
  AudioMixer mixer(48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO);
  mixer.AddTrack(0, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  // Four samples at 44.1 kHz are only about 4.35 at 48 kHz, too few for the resampler to give
  // output at once.
  for (int f = 0; f < 100; ++f) mixer.SendSample(0, Tone(440, 0.3, 44100, f * 4, 4, k48k));
  mixer.SendEOF(0);
  MixedList mixed;
  ASSERT_EQ(mixer.RecvSamples(mixed), nullptr);
  int samples = 0;
  for (const auto& m : mixed) samples += m->sample->frame_->nb_samples;
  // 400 input samples become 435 after integer division; the tolerance of 2 leaves room for
  // rounding in the resampler.
  EXPECT_NEAR(samples, 400 * 48000 / 44100, 2);
}

TEST(AudioMixerTest, StoredErrorStopsFeedingAndKeepsBeingReturned) {
  AudioMixer mixer(48000, AV_SAMPLE_FMT_S16, 0);  // no layout: the sink refuses it
  mixer.AddTrack(0, k48k, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_MONO, 1.0);
  // The missing layout comes to light only here, when the first sample makes the mixer build its
  // graph. SendSample itself reports nothing; the error is stored and RecvSamples hands it out.
  mixer.SendSample(0, Tone(440, 0.3, 48000, 0, 480, k48k));
  MixedList mixed;
  auto error = mixer.RecvSamples(mixed);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->desc.find("(AudioMixer set sink channel layouts)"), std::string::npos)
      << error->desc;
  mixer.SendSample(0, Tone(440, 0.3, 48000, 480, 480, k48k));
  mixer.SendEOF(0);
  // Sending and ending after the failure must neither crash nor replace the error: the same error
  // object comes back, and the list stays empty.
  EXPECT_EQ(mixer.RecvSamples(mixed), error);
  EXPECT_TRUE(mixed.empty());
}

}  // namespace
}  // namespace vlm
