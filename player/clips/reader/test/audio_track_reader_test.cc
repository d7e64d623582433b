// The audio track reader over WAV and AAC clips made with the ffmpeg tool, real file sources and
// file clip frame readers behind a fake source manager: track order and ties, seeks on clip
// boundaries, the BGM weight heard in the mix, mute marking, sticky errors, skipped tracks and
// clips, the mixer kept or rebuilt, the drained clip tails, and the controls.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "av_toolbox/frame_util.h"
#include "reader/AudioTrackReader.h"
#include "reader/test/reader_test_support.h"

namespace vlm {
namespace test {
namespace {

// 2 s of a 1250 Hz tone, AAC in an m4a.
std::string AudioAac() {
  // The WAV fixture is measured at 440 Hz in these tests, so a 1250 Hz tone here lets Level tell
  // the two sources apart when both are in one mix.
  return MediaFixtures::Get().Make(
      "tone1250.m4a", {"-f", "lavfi", "-i", "sine=frequency=1250:sample_rate=48000:duration=2",
                       "-ac", "2", "-c:a", "aac", "-b:a", "128k"});
}

// Start and end are positions in the source, so the clip lasts endMs - startMs: 300 to 600 gives
// 300 ms taken from the middle of the file. One fade length serves both ends. The order matters to
// the BGM volume tests, which find clips by it.
std::shared_ptr<FileClipConfig> FileConfig(const std::string& url, double startMs, double endMs,
                                           double fadeMs = 0, int order = -1) {
  auto config = std::make_shared<FileClipConfig>(std::vector<std::string>{url});
  config->startTimeMsInSrc = startMs;
  config->endTimeMsInSrc = endMs;
  // The same length is claimed for every url, even for paths that do not exist, so the clip ranges
  // used in these tests have to stay within 0 to 2000 ms.
  config->totalSrcDurationMs = 2000;
  config->avType = AVType::AUDIO;
  config->audioKeep = true;
  config->hasAudio = true;
  config->audioFadeInMs = fadeMs;
  config->audioFadeOutMs = fadeMs;
  config->order = order;
  return config;
}

// The clip has no source, so FakeSourceManager makes no entry for it, and the track that holds it
// is built with a Hint.
std::shared_ptr<EmptyClipConfig> EmptyConfig(double durationMs) {
  auto config = std::make_shared<EmptyClipConfig>();
  config->durationMs = durationMs;
  return config;
}

// A video track of image clips of those lengths: the hint that empty audio clips need.
std::shared_ptr<RenderTrack> Hint(const std::vector<double>& lengths) {
  RenderTrackConfig::ClipConfigs configs;
  for (double ms : lengths) {
    auto image = std::make_shared<ImageClipConfig>();
    image->durationMs = ms;
    image->fps = 30;
    configs.push_back(image);
  }
  auto track = std::make_shared<RenderTrack>(RenderTrackConfig::Video(configs));
  // The image clips carry their own durations, so this track is built without a hint and can then
  // serve as the hint of others.
  track->BuildRenderTrack(nullptr);
  return track;
}

// The hint may be null when the track holds no empty clip. A bad track is recorded with
// EXPECT_TRUE and still returned, because the ASSERT macros of gtest work only in functions
// returning void.
std::shared_ptr<RenderTrack> Track(bool bgm, const RenderTrackConfig::ClipConfigs& configs,
                                   double weight, const std::shared_ptr<RenderTrack>& hint) {
  auto track = std::make_shared<RenderTrack>(bgm ? RenderTrackConfig::Bgm(configs, weight)
                                                 : RenderTrackConfig::Audio(configs, weight));
  track->BuildRenderTrack(hint);
  EXPECT_TRUE(track->IsValid()) << track->GetErrorDesc();
  return track;
}

// One real file source per file clip of the tracks it was given.
class FakeSourceManager : public SourceManager {
 public:
  // Sources are made up front for the whole time line, so a track has to be built before it is
  // handed over. Two tracks with the same unique name would share keys, and the later one would
  // replace the earlier one's sources.
  explicit FakeSourceManager(const std::vector<std::shared_ptr<RenderTrack>>& tracks) {
    for (const auto& track : tracks) {
      for (int i = 0; i < track->GetClipCount(); ++i) {
        auto clip = std::dynamic_pointer_cast<FileClip>(track->GetClip(i));
        // The cast gives null for empty and image clips, which therefore get no source. The key
        // uses the clip's own index, the same number GetSource is asked for.
        if (clip) sources_[{track->GetUniqueName(), clip->index}] = SourceFor(*clip);
      }
    }
  }
  // A lookup succeeds only for a file clip of the given tracks and for part 0. The map keeps
  // ownership, so the returned pointer is good only as long as this manager lives.
  FileSource* GetSource(const std::string& trackName, int clipIndex, int part) override {
    auto it = sources_.find({trackName, clipIndex});
    LCHECK(it != sources_.end() && part == 0) << "track not found: " << trackName;
    return it->second.get();
  }

 private:
  std::map<std::pair<std::string, int>, std::shared_ptr<FileSource>> sources_;
};

// A null error means that reading reached either the end or the limit. The samples read before an
// error are kept along with it.
struct Mix {
  std::vector<std::shared_ptr<MixedAudioSample>> samples;
  std::shared_ptr<Error> error;
  // Counted per channel: one second adds 48000 here but 96000 values to pcm, which is why the
  // tests compare it with milliseconds times 48.
  int64_t totalSamples = 0;
  std::vector<int16_t> pcm;  // interleaved stereo
};

// The reader is not rewound, so a second call goes on where the first one stopped. The limit
// counts mixed samples, not PCM values, and lets a test change a control in the middle of a track.
Mix ReadMix(AudioTrackReader& reader, size_t limit = 100000) {
  Mix mix;
  while (mix.samples.size() < limit) {
    std::shared_ptr<MixedAudioSample> m;
    mix.error = reader.NextSample(&m);
    // No error and no sample together mean the end of the tracks. An error is left in mix.error
    // for the caller.
    if (mix.error || !m) break;
    const AVFrame* f = m->sample->frame_.get();
    mix.totalSamples += f->nb_samples;
    const auto* data = reinterpret_cast<const int16_t*>(f->data[0]);
    // The mixer output is taken as interleaved 16-bit stereo in the first plane, hence two values
    // for each of the nb_samples.
    mix.pcm.insert(mix.pcm.end(), data, data + 2 * f->nb_samples);
    mix.samples.push_back(std::move(m));
  }
  return mix;
}

// Amplitude of the `hz` component of the left channel over samples [from, to).
double Level(const std::vector<int16_t>& pcm, double hz, size_t from, size_t to) {
  // Correlating with both cosine and sine makes the result independent of the tone's phase. The
  // range must lie within pcm, as nothing checks it here.
  double re = 0, im = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * hz * static_cast<double>(i) / kAudioSampleRate;
    re += pcm[2 * i] * std::cos(w);
    im += pcm[2 * i] * std::sin(w);
  }
  // A tone of amplitude A over N samples gives a sum of length A * N / 2, so the factor 2 / N
  // brings back A. The ranges used hold whole periods of both tones: 4800 to 24000 is 0.4 s, that
  // is 176 periods at 440 Hz and 500 at 1250 Hz, so neither tone leaks into the other's level.
  return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// The member order matters: sources is built from the tracks member after the argument was moved
// into it, and the reader, declared last, is destroyed before the sources it was given. The reader
// gets the address of a member, so a Project should stay where it was made.
struct Project {
  explicit Project(std::vector<std::shared_ptr<RenderTrack>> t, PreviewerOptions options = {})
      : tracks(std::move(t)), sources(tracks) {
    reader = std::make_unique<AudioTrackReader>(&sources, tracks, options);
  }
  std::vector<std::shared_ptr<RenderTrack>> tracks;
  FakeSourceManager sources;
  std::unique_ptr<AudioTrackReader> reader;
};

TEST(AudioTrackReaderMix, ClipTailsAreDrainedSoTheOutputCoversTheTimeLine) {
  // 1000 ms of WAV then 800 ms of AAC, faded and denoised: the denoiser holds whole frames
  // back, which only the drain at each clip's end hands out.
  auto wav = FileConfig(AudioWav(), 0, 1000, 100);
  auto aac = FileConfig(AudioAac(), 0, 800, 100);
  // Both clips need the denoiser, since each clip end has its own drain: one at the change from
  // WAV to AAC and one at the end of the track.
  wav->enableDenoise = aac->enableDenoise = true;
  Project p({Track(false, {wav, aac}, 1.0, nullptr)});
  Mix mix = ReadMix(*p.reader);
  // The message is streamed only when the assertion fails, so the null error of a good run is not
  // dereferenced.
  ASSERT_EQ(mix.error, nullptr) << mix.error->desc;
  // 1800 ms are 86400 samples per channel. The margin of 1024 is about 21 ms, well below the
  // length of either clip, so a lost clip cannot pass.
  EXPECT_NEAR(static_cast<double>(mix.totalSamples), 1800 * 48.0, 1024);
  // The end is reported again, without an error.
  std::shared_ptr<MixedAudioSample> m;
  EXPECT_EQ(p.reader->NextSample(&m), nullptr);
  EXPECT_EQ(m, nullptr);
}

TEST(AudioTrackReaderMix, BgmWeightIsHeardAndChangesTheRunningMix) {
  auto hint = Hint({2000});
  Project p({Track(false, {FileConfig(AudioWav(), 0, 2000)}, 1.0, hint),
             Track(true, {FileConfig(AudioAac(), 0, 2000)}, 0.3, hint)});
  // With a BGM track present its weight w decides both inputs: 0.3 for the BGM leaves 1 - 0.3 =
  // 0.7 for the audio track, whose own weight of 1.0 does not show up.
  EXPECT_EQ(p.reader->GetMixer()->GenFilterDesc(),
            "[in0][in1]amix=inputs=2:duration=longest:weights=0.7 0.3[out]");
  Mix first = ReadMix(*p.reader, 30);  // about 640 ms
  ASSERT_EQ(first.error, nullptr);
  // Level reads up to sample 24000 without a bounds check, so the test has to stop here if too
  // little was mixed.
  ASSERT_GT(first.pcm.size() / 2, 24000u);
  // The first 4800 samples, 100 ms, are left out so that the start of the streams does not disturb
  // the levels.
  const double ratio = Level(first.pcm, 1250, 4800, 24000) / Level(first.pcm, 440, 4800, 24000);
  // The two fixtures are taken to be equally loud, so the ratio of the tones in the mix is the
  // ratio of the weights, about 0.43.
  EXPECT_NEAR(ratio, 0.3 / 0.7, 0.05);

  // Set while the mixer is running: the reading below goes on from about 640 ms with no seek
  // between, so the new weight has to reach the live filter.
  p.reader->SetBgmWeight(0.7);
  Mix second = ReadMix(*p.reader, 30);
  ASSERT_EQ(second.error, nullptr);
  // Skip what was already in the mixer's queue when the weight changed.
  const double after = Level(second.pcm, 1250, 9600, 24000) / Level(second.pcm, 440, 9600, 24000);
  // The expected ratio has turned round to about 2.33, and the margin grows with it.
  EXPECT_NEAR(after, 0.7 / 0.3, 0.25);
  // A later mixer keeps the weight.
  p.reader->Seek(500);
  EXPECT_EQ(p.reader->GetMixer()->GenFilterDesc(),
            "[in0][in1]amix=inputs=2:duration=longest:weights=0.3 0.7[out]");
}

TEST(AudioTrackReaderMix, WeightsWithoutBgmTrackAreTheTracksOwn) {
  auto hint = Hint({500});
  // Neither track is a BGM track, so the weights go into the filter as given. They add up to 0.75
  // and are not scaled to 1.
  Project p({Track(false, {EmptyConfig(500)}, 0.5, hint), Track(false, {EmptyConfig(500)}, 0.25, hint)});
  EXPECT_EQ(p.reader->GetMixer()->GenFilterDesc(),
            "[in0][in1]amix=inputs=2:duration=longest:weights=0.5 0.25[out]");
  LogCapture log;
  p.reader->SetBgmWeight(0.3);
  // The call is refused with a log line, and the description checked next shows that the weights
  // have not moved.
  EXPECT_NE(log.Stop().find("Ignore SetBgmWeight, AudioTrackReader has no bgm track"),
            std::string::npos);
  EXPECT_EQ(p.reader->GetMixer()->GenFilterDesc(),
            "[in0][in1]amix=inputs=2:duration=longest:weights=0.5 0.25[out]");
}

TEST(AudioTrackReaderMix, MuteMarkOnlyWhenEveryTrackIsMute) {
  auto hint = Hint({600});
  {
    SCOPED_TRACE("two empty tracks");
    // A silent BGM track counts like any other: the mark is set since both inputs are mute.
    Project p({Track(false, {EmptyConfig(600)}, 1, hint), Track(true, {EmptyConfig(600)}, 1, hint)});
    Mix mix = ReadMix(*p.reader);
    ASSERT_EQ(mix.error, nullptr);
    ASSERT_FALSE(mix.samples.empty());
    // Empty clips still produce sound data for their whole length: 600 ms give about 28800 silent
    // samples.
    EXPECT_NEAR(static_cast<double>(mix.totalSamples), 600 * 48.0, 1024);
    for (const auto& m : mix.samples) {
      // The lookup with at() throws when the key is missing, so this also checks that each mixed
      // sample carries the mark.
      EXPECT_TRUE(any_cast<bool>(m->sample->meta->metadata.at("isMuteAudioData")));
    }
  }
  {
    SCOPED_TRACE("one empty track, one file track");
    // One track with real sound is enough to clear the mark for the whole mix, although the other
    // input stays silent.
    Project p({Track(false, {FileConfig(AudioWav(), 0, 600)}, 1, hint),
               Track(true, {EmptyConfig(600)}, 1, hint)});
    Mix mix = ReadMix(*p.reader);
    ASSERT_EQ(mix.error, nullptr);
    ASSERT_FALSE(mix.samples.empty());
    for (const auto& m : mix.samples) {
      EXPECT_FALSE(any_cast<bool>(m->sample->meta->metadata.at("isMuteAudioData")));
    }
  }
}

TEST(AudioTrackReaderErrors, StickyAcrossSeekAndNamedByTheClip) {
  auto hint = Hint({500});
  // Both tracks fail; the tie at the start reads the first track of the list first.
  for (bool bgmFirst : {false, true}) {
    SCOPED_TRACE(bgmFirst);
    auto audio = Track(false, {FileConfig("/nonexistent/a.wav", 0, 500)}, 1, hint);
    auto bgm = Track(true, {FileConfig("/nonexistent/b.wav", 0, 500)}, 1, hint);
    Project p(bgmFirst ? std::vector<std::shared_ptr<RenderTrack>>{bgm, audio}
                       : std::vector<std::shared_ptr<RenderTrack>>{audio, bgm});
    // The expected name comes from the track listed first, as both clips start at 0 and both fail.
    const std::string name = (bgmFirst ? bgm : audio)->GetClip(0)->GetName();
    Mix mix = ReadMix(*p.reader);
    ASSERT_NE(mix.error, nullptr);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the description begins with the clip's name.
    EXPECT_EQ(mix.error->desc.rfind(name, 0), 0u) << mix.error->desc;
    p.reader->Seek(0);
    std::shared_ptr<MixedAudioSample> m;
    // The pointers are compared: after the seek the reader hands out the very same Error object
    // and does not try the file again to make a new one.
    EXPECT_EQ(p.reader->NextSample(&m), mix.error);
    EXPECT_EQ(m, nullptr);
  }
}

TEST(AudioTrackReaderTracks, TrackWithoutClipsIsSkippedAndIdsStayPositions) {
  LogCapture log;
  // The Track helper expects a valid track, so a track without clips counts as valid. It is the
  // reader that leaves it out.
  auto none = Track(true, {}, 1, nullptr);
  Project p({none, Track(false, {FileConfig(AudioWav(), 0, 400)}, 1, nullptr)});
  const std::string text = log.Stop();
  EXPECT_NE(text.find("!! track: bgm has no valid clip"), std::string::npos) << text;
  // The skipped track gets no state, so places in this list can differ from places in the list of
  // tracks.
  ASSERT_EQ(p.reader->GetTrackStates().size(), 1u);
  // The index remains the position in the list handed to the reader: this track was second there
  // and keeps 1, though it is the only state.
  EXPECT_EQ(p.reader->GetTrackStates()[0]->index, 1);
  // The filter numbers its inputs without gaps, so track 1 feeds in0. The skipped BGM track has no
  // say in the weights either, and the audio track keeps its own 1.
  ASSERT_EQ(p.reader->GetMixer()->GenFilterDesc(), "[in0]amix=inputs=1:duration=longest:weights=1[out]");
  // Inputs are looked up by track position and not by filter input number, so the argument is 1
  // here and not 0.
  EXPECT_EQ(p.reader->GetMixer()->GetInputOfTrack(1)->track, 1);
  Mix mix = ReadMix(*p.reader);
  ASSERT_EQ(mix.error, nullptr);
  EXPECT_NEAR(static_cast<double>(mix.totalSamples), 400 * 48.0, 1024);
}

TEST(AudioTrackReaderTracks, ClipOfAnotherKindIsSkippedWithAnErrorRecord) {
  auto image = std::make_shared<ImageClipConfig>();
  image->durationMs = 300;
  image->fps = 30;
  // The capture starts before the reader is built and ends after reading, so the record is found
  // whichever of the two steps writes it.
  LogCapture log;
  Project p({Track(false, {image, FileConfig(AudioWav(), 0, 500)}, 1, nullptr)});
  Mix mix = ReadMix(*p.reader);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("audio track: audio skips clip audio[0][IMAGE] of type IMAGE"),
            std::string::npos)
      << text;
  // A skipped clip is only logged. It does not become the reader's sticky error.
  ASSERT_EQ(mix.error, nullptr);
  ASSERT_FALSE(mix.samples.empty());
  // The file clip is still read, from its place on the time line.
  EXPECT_NEAR(static_cast<double>(mix.totalSamples), 500 * 48.0, 1024);
}

TEST(AudioTrackReaderSeek, ClipBoundariesAndTheMixer) {
  Project p({Track(false, {FileConfig(AudioWav(), 0, 1000), FileConfig(AudioAac(), 0, 1000)}, 1,
                   nullptr)});
  // The reference is kept over all the seeks below, which works because a seek changes the state
  // in place.
  const auto& state = *p.reader->GetTrackStates()[0];
  // Held, so that a new mixer cannot take the old one's address.
  std::shared_ptr<AudioMixer> built = p.reader->GetMixer();
  p.reader->Seek(0);
  EXPECT_EQ(p.reader->GetMixer(), built) << "a seek to 0 before reading keeps the mixer";
  // A boundary belongs to the clip that starts there: 999.9 is still in clip 0, while 1000 is in
  // clip 1. A time past the end, 5000 in a track of 2000 ms, lands on the last clip.
  const struct {
    double t;
    int clip;
  } cases[] = {{999.9, 0}, {1000, 1}, {1500, 1}, {5000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    p.reader->Seek(c.t);
    EXPECT_EQ(state.currentClip, c.clip);
    // A seek only picks the clip. No clip is open again until the next read.
    EXPECT_EQ(state.openClip, -1);
  }
  p.reader->Seek(1000);
  Mix mix = ReadMix(*p.reader, 5);
  ASSERT_EQ(mix.error, nullptr);
  ASSERT_FALSE(mix.samples.empty());
  ASSERT_FALSE(mix.samples[0]->metas.empty());
  // The first sample after the seek must not start before the target. The small allowance is for
  // rounding of the times.
  EXPECT_GE(mix.samples[0]->metas[0]->media_time_ms, 1000 - 1e-6);
  // Holds the mixer in use now, for the comparison after the next seek.
  built = p.reader->GetMixer();
  p.reader->Seek(0);
  EXPECT_NE(p.reader->GetMixer(), built) << "a seek to 0 after reading rebuilds it";
  Mix again = ReadMix(*p.reader);
  ASSERT_EQ(again.error, nullptr);
  // Both clips are heard again in full, 96000 samples, so nothing of the earlier partial read is
  // left over.
  EXPECT_NEAR(static_cast<double>(again.totalSamples), 2000 * 48.0, 1024);
}

// A stereo (or mono) frame whose left samples are 100 + i and right samples -100 - i.
std::shared_ptr<MediaSample> Stereo(AVSampleFormat format, int channels = 2) {
  // Formats other than planar float and 16-bit get a frame whose samples are not written, which is
  // enough where a test compares only the sample pointers.
  auto frame = NewAudioFrame(channels == 2 ? kAudioChannelLayout : 4, kAudioSampleRate, 8, format);
  // The 42 here and in the media time is a marker: the channel selection test looks for it in the
  // copy.
  frame->pts = 42;
  for (int i = 0; i < 8; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int v = c == 0 ? 100 + i : -100 - i;
      if (format == AV_SAMPLE_FMT_FLTP) {
        // Planar data has one plane per channel, so the channel picks the plane and i the place in
        // it.
        reinterpret_cast<float*>(frame->data[c])[i] = static_cast<float>(v);
      } else if (format == AV_SAMPLE_FMT_S16) {
        // Packed data lies in the first plane, channel by channel: in stereo, sample 3 of the
        // right channel is at 2 * 3 + 1 = 7 and holds -103.
        reinterpret_cast<int16_t*>(frame->data[0])[channels * i + c] = static_cast<int16_t>(v);
      }
    }
  }
  auto sample = std::make_shared<MediaSample>(frame);
  sample->meta->media_time_ms = 42;
  sample->meta->track_name = "audio";
  sample->meta->metadata["isMuteAudioData"] = false;
  return sample;
}

// Left and right value of sample i of a stereo frame.
std::pair<int, int> At(const AVFrame& f, int i) {
  // Only the two formats that Stereo fills can be read. Any other format would be taken for packed
  // 16-bit.
  if (f.format == AV_SAMPLE_FMT_FLTP) {
    return {static_cast<int>(reinterpret_cast<const float*>(f.data[0])[i]),
            static_cast<int>(reinterpret_cast<const float*>(f.data[1])[i])};
  }
  const auto* s = reinterpret_cast<const int16_t*>(f.data[0]);
  return {s[2 * i], s[2 * i + 1]};
}

// A short silent track is enough to build a reader whose PostFilter is then called directly. The
// heap keeps the Project at one address while it is handed to the caller.
std::unique_ptr<Project> SilentProject(PreviewerOptions options) {
  auto hint = Hint({100});
  return std::make_unique<Project>(
      std::vector<std::shared_ptr<RenderTrack>>{Track(false, {EmptyConfig(100)}, 1, hint)},
      options);
}

TEST(AudioTrackReaderControls, ChannelSelection) {
  // The first two flags are the options set, the last two what must remain in the output. In the
  // final row both channels are switched off, and both are expected unchanged.
  const struct {
    const char* what;
    bool left, right;  // disabled
    AVSampleFormat format;
    bool keepLeft, keepRight;
  } cases[] = {
      {"left off, planar float", true, false, AV_SAMPLE_FMT_FLTP, false, true},
      {"right off, planar float", false, true, AV_SAMPLE_FMT_FLTP, true, false},
      {"right off, s16", false, true, AV_SAMPLE_FMT_S16, true, false},
      {"left off, s16", true, false, AV_SAMPLE_FMT_S16, false, true},
      {"both off: both copied", true, true, AV_SAMPLE_FMT_S16, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewerOptions options;
    options[PreviewerOptionKey(4)] = c.left;
    options[PreviewerOptionKey(5)] = c.right;
    auto p = SilentProject(options);
    auto in = Stereo(c.format);
    auto out = p->reader->PostFilter(in);
    // With any channel option on, the result is a new sample, even when both channels are kept.
    ASSERT_NE(out, in);
    EXPECT_EQ(out->frame_->nb_samples, 8);
    EXPECT_EQ(out->frame_->pts, 42);
    EXPECT_EQ(out->meta->media_time_ms, 42);
    EXPECT_EQ(out->meta->track_name, "audio");
    EXPECT_EQ(out->meta->metadata.count("isMuteAudioData"), 1u);
    for (int i = 0; i < 8; ++i) {
      // With the left channel off, sample 3 must read 0 and -103: a disabled channel is zeroed and
      // the frame stays stereo.
      EXPECT_EQ(At(*out->frame_, i), std::make_pair(c.keepLeft ? 100 + i : 0,
                                                    c.keepRight ? -100 - i : 0));
      EXPECT_EQ(At(*in->frame_, i), std::make_pair(100 + i, -100 - i)) << "input untouched";
    }
  }
  PreviewerOptions left;
  left[PreviewerOptionKey(4)] = true;
  auto p = SilentProject(left);
  LogCapture log;
  auto mono = Stereo(AV_SAMPLE_FMT_S16, 1);
  // Mono input comes back as the same object with only a log line, since switching off its single
  // channel would leave nothing to hear.
  EXPECT_EQ(p->reader->PostFilter(mono), mono);
  auto packed = Stereo(AV_SAMPLE_FMT_FLT);
  EXPECT_EQ(p->reader->PostFilter(packed), packed);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("source has only one channel, can't disalbe any channel"), std::string::npos);
  // The 3 at the end is the value of AV_SAMPLE_FMT_FLT, the packed float format passed in just
  // before.
  EXPECT_NE(text.find("sample format not support to select channel: 3"), std::string::npos);
  // Nothing selected: the sample itself.
  auto plain = SilentProject({});
  auto in = Stereo(AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(plain->reader->PostFilter(in), in);
}

TEST(AudioTrackReaderControls, OptionLogLinesAndBadTypes) {
  {
    LogCapture log;
    SilentProject({});
    // Without either option the reader writes no line about channels at all.
    EXPECT_EQ(log.Stop().find("disable left channel?"), std::string::npos);
  }
  {
    PreviewerOptions options;
    // A key set to false is still a key that was set, so its line appears and says no.
    options[PreviewerOptionKey(4)] = false;
    options[PreviewerOptionKey(5)] = true;
    LogCapture log;
    SilentProject(options);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("disable left channel? no"), std::string::npos) << text;
    EXPECT_NE(text.find("disable right channel? yes"), std::string::npos) << text;
  }
  PreviewerOptions wrong;
  // The 1 is an int. The option is read with its exact type, so it throws instead of being
  // converted to true.
  wrong[PreviewerOptionKey(4)] = 1;
  EXPECT_THROW(SilentProject(wrong), std::bad_cast);
}

TEST(AudioTrackReaderControls, AudioVolumeAndLoopingBgm) {
  auto hint = Hint({300, 300, 300});
  // Two BGM clips share order 2 with an empty clip between them, so one call by order has to reach
  // both and pass over the gap.
  Project p({Track(false, {FileConfig(AudioWav(), 0, 300), FileConfig(AudioWav(), 300, 600),
                           FileConfig(AudioWav(), 600, 900)},
                   1, hint),
             Track(true, {FileConfig(AudioAac(), 0, 300, 0, 2), EmptyConfig(300),
                          FileConfig(AudioAac(), 0, 300, 0, 2)},
                   1, hint)});
  const auto& original = *p.reader->GetTrackStates()[0];
  const auto& bgm = *p.reader->GetTrackStates()[1];
  // The first BGM clip has order 2 and not -1, so the track does not loop. A null state is
  // accepted too and gives false.
  EXPECT_FALSE(AudioTrackReader::IsLoopBgmTrack(p.reader->GetTrackStates()[1]));
  EXPECT_FALSE(AudioTrackReader::IsLoopBgmTrack(nullptr));
  {
    LogCapture log;
    // Bad arguments in turn: an index below 0, an index one past the last of three clips, a track
    // type outside the known ones, and an order that no BGM clip has.
    p.reader->SetAudioVolume(AudioTrackType::Original, -1, 0.5);
    p.reader->SetAudioVolume(AudioTrackType::Original, 3, 0.5);
    p.reader->SetAudioVolume(AudioTrackType(3), 0, 0.5);
    p.reader->SetAudioVolume(AudioTrackType::BGM, 7, 0.5);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("find original clip failed, index: -1 clipCount:3"), std::string::npos);
    EXPECT_NE(text.find("find original clip failed, index: 3 clipCount:3"), std::string::npos);
    EXPECT_NE(text.find("can't find TrackState with track:unknown"), std::string::npos);
    EXPECT_NE(text.find("find bgm clip failed, bgm order: 7"), std::string::npos);
  }
  // None of the refused calls may have touched a volume.
  for (const auto& c : original.clips) EXPECT_EQ(c->volume, 1.0);
  // For the original track the number is the clip's index, so just one clip changes.
  p.reader->SetAudioVolume(AudioTrackType::Original, 1, 0.25);
  EXPECT_EQ(original.clips[1]->volume, 0.25);
  EXPECT_EQ(original.clips[0]->volume, 1.0);
  // For BGM the number is the clip's order and not its index: 2 reaches the clips at 0 and 2.
  p.reader->SetAudioVolume(AudioTrackType::BGM, 2, 0.5);
  EXPECT_EQ(bgm.clips[0]->volume, 0.5);
  EXPECT_EQ(bgm.clips[1]->volume, 1.0) << "the empty clip";
  EXPECT_EQ(bgm.clips[2]->volume, 0.5);

  // A BGM track whose first clip is a file clip of order -1 loops: every file clip gets it.
  Project loop({Track(true, {FileConfig(AudioAac(), 0, 300, 0, -1), FileConfig(AudioAac(), 0, 300, 0, 2)},
                      1, nullptr)});
  EXPECT_TRUE(AudioTrackReader::IsLoopBgmTrack(loop.reader->GetTrackStates()[0]));
  // In a looping track the order is not used to choose: 2 fits only the second clip, yet both get
  // the new volume.
  loop.reader->SetAudioVolume(AudioTrackType::BGM, 2, 0.75);
  for (const auto& c : loop.reader->GetTrackStates()[0]->clips) EXPECT_EQ(c->volume, 0.75);
  // A track starting with an empty clip does not loop.
  Project gap({Track(true, {EmptyConfig(300), FileConfig(AudioAac(), 0, 300, 0, -1)}, 1, hint)});
  EXPECT_FALSE(AudioTrackReader::IsLoopBgmTrack(gap.reader->GetTrackStates()[0]));
}

TEST(AudioTrackReaderControls, VolumeChangeIsHeardAtOnceAndKeptAcrossSeeks) {
  Project p({Track(false, {FileConfig(AudioWav(), 0, 2000)}, 1, nullptr)});
  // Thirty samples last about 640 ms, so twenty hold about 20480 per channel, just enough for the
  // range up to 19200 measured below.
  Mix loud = ReadMix(*p.reader, 20);
  ASSERT_EQ(loud.error, nullptr);
  const double before = Level(loud.pcm, 440, 4800, 19200);
  p.reader->SetAudioVolume(AudioTrackType::Original, 0, 0.5);
  Mix quiet = ReadMix(*p.reader, 20);
  ASSERT_EQ(quiet.error, nullptr);
  // Levels of the same tone are compared, so the fixture's loudness cancels out and the ratio is
  // the volume itself.
  EXPECT_NEAR(Level(quiet.pcm, 440, 4800, 19200) / before, 0.5, 0.05);
  p.reader->Seek(1000);
  Mix later = ReadMix(*p.reader, 20);
  ASSERT_EQ(later.error, nullptr);
  // Still half of the first level: 1 would mean that the seek lost the volume, 0.25 that it was
  // applied twice.
  EXPECT_NEAR(Level(later.pcm, 440, 4800, 19200) / before, 0.5, 0.05);
}

TEST(AudioTrackReaderControls, BeamformingClipsGetTheirFilterAndTheRotation) {
  auto config = FileConfig(AudioWav(), 0, 500);
  // This mode is what gives the clip its beamforming filter.
  config->audioMode = 1;
  {
    Project p({Track(false, {config}, 1, nullptr)});
    const auto& clip = *p.reader->GetTrackStates()[0]->clips[0];
    ASSERT_NE(clip.beamformingFilter, nullptr);
    EXPECT_EQ(clip.spatialFilter, nullptr) << "no spatial engine in this build";
    // The clip has no spatial filter, so the rotation has nothing to turn here. The reading below
    // shows that the call does no harm.
    p.reader->SetSpatialAudioRotation(0.5f, 0.25f, 0.125f);
    const auto before = clip.beamformingFilter;
    p.reader->Seek(100);
    EXPECT_NE(clip.beamformingFilter, before) << "every track seek makes the chain again";
    Mix mix = ReadMix(*p.reader);
    ASSERT_EQ(mix.error, nullptr);
    // The seek to 100 leaves 400 of the 500 ms, about 19200 samples, so the filter made anew loses
    // nothing at the clip's end.
    EXPECT_NEAR(static_cast<double>(mix.totalSamples), 400 * 48.0, 1024);
  }
  // The level option is read by every track seek with its exact type.
  PreviewerOptions wrong;
  wrong[PreviewerOptionKey(1058)] = 2.0;
  // The double throws while the Project is being built, before any explicit seek or read.
  EXPECT_THROW(Project({Track(false, {config}, 1, nullptr)}, wrong), std::bad_cast);
}

}  // namespace
}  // namespace test
}  // namespace vlm
