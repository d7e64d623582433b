// The audio track reader's real-time factor (audio ms mixed per wall ms) over three 60 s tracks,
// each one clip with a 1 s fade in and out and a volume of 0.8, beside the ffmpeg tool doing the
// same (`afade`, `volume`, `amix=inputs=3:duration=longest`) on the same files with one filter
// thread, as our graphs run. The files (two WAV, one AAC) are made at start-up.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/llog.h"
#include "reader/AudioTrackReader.h"
#include "reader/test/reader_test_support.h"
#include "vlm_test/test_support.h"

namespace vlm {
namespace {

// Has to agree with the duration=60 of the generated tones and with the fade-out start of 59 s in
// the ffmpeg graph.
constexpr double kTrackMs = 60000;

std::vector<std::string> Files() {
  Configuration::GetInstance().minLevel = LOG_LEVEL_W;
  auto tone = [](const std::string& name, const std::string& hz, const std::string& codec) {
    return test::MediaFixtures::Get().Make(
        name, {"-f", "lavfi", "-i", "sine=frequency=" + hz + ":sample_rate=48000:duration=60",
               "-ac", "2", "-c:a", codec});
  };
  // The static is filled on the first call, so both benchmarks read the same three files and pay
  // for encoding them once, outside their timed loops.
  static const std::vector<std::string> files = {tone("a.wav", "440", "pcm_s16le"),
                                                 tone("b.m4a", "1250", "aac"),
                                                 tone("c.wav", "660", "pcm_s16le")};
  return files;
}

class Sources : public SourceManager {
 public:
  void Add(const std::shared_ptr<RenderTrack>& track) {
    // The cast is unchecked: the track must hold a FileClip at index 0, which is what TrackOf
    // builds.
    auto clip = std::static_pointer_cast<FileClip>(track->GetClip(0));
    sources_[track->GetUniqueName()] = test::SourceFor(*clip);
  }
  // The track name alone is enough to find the source because each track has a single clip. The
  // map keeps ownership of what is returned, and a name that was not added makes at() throw.
  FileSource* GetSource(const std::string& trackName, int, int) override {
    return sources_.at(trackName).get();
  }

 private:
  std::map<std::string, std::shared_ptr<FileSource>> sources_;
};

std::shared_ptr<RenderTrack> TrackOf(const std::string& url, const std::string& name) {
  auto config = std::make_shared<FileClipConfig>(std::vector<std::string>{url});
  config->endTimeMsInSrc = config->totalSrcDurationMs = kTrackMs;
  config->avType = AVType::AUDIO;
  config->audioKeep = config->hasAudio = true;
  config->audioFadeInMs = config->audioFadeOutMs = 1000;
  config->volume = 0.8;
  auto trackConfig = RenderTrackConfig::Audio({config}, 1.0);
  trackConfig->uniqueName = name;
  auto track = std::make_shared<RenderTrack>(trackConfig);
  track->BuildRenderTrack(nullptr);
  return track;
}

void BM_AudioTrackReaderThreeTracks(benchmark::State& state) {
  const auto files = Files();
  std::vector<std::shared_ptr<RenderTrack>> tracks;
  // Declared before the reader, and so destroyed after it, because the reader is given a plain
  // pointer to it.
  Sources sources;
  for (size_t i = 0; i < files.size(); ++i) {
    tracks.push_back(TrackOf(files[i], "audio" + std::to_string(i)));
    sources.Add(tracks.back());
  }
  AudioTrackReader reader(&sources, tracks, {});
  int64_t samples = 0;
  for (auto _ : state) {
    // Rewinds the same reader, so every iteration mixes the tracks from the start instead of
    // finding them already at their end.
    reader.Seek(0);
    for (;;) {
      std::shared_ptr<MixedAudioSample> m;
      // A non-null return is an error, while success with an empty sample is the end of the mix.
      if (reader.NextSample(&m)) return state.SkipWithError("mix");
      if (!m) break;
      samples += m->sample->frame_->nb_samples;
    }
  }
  // Samples divided by the sample rate are seconds of audio, and kIsRate divides them by the
  // elapsed time. Ten passes of 60 s mixed in 2 s of wall time would report 300.
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(samples) / kAudioSampleRate,
                                             benchmark::Counter::kIsRate);
}

void BM_FFmpegToolAmixThreeTracks(benchmark::State& state) {
  const auto files = Files();
  std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error",
                                   "-filter_complex_threads", "1"};
  std::string graph;
  for (size_t i = 0; i < files.size(); ++i) {
    args.insert(args.end(), {"-i", files[i]});
    // Each input gets its own labelled chain, so file 0 turns into "[0:a]...[t0];". The fade-out
    // starts at 59 because it lasts 1 s and the tone ends at 60.
    graph += "[" + std::to_string(i) + ":a]afade=t=in:st=0:d=1,afade=t=out:st=59:d=1,volume=0.8[t" +
             std::to_string(i) + "];";
  }
  // The three labels and inputs=3 are written out, so they must change together with the number of
  // files.
  graph += "[t0][t1][t2]amix=inputs=3:duration=longest:weights=1 1 1";
  args.insert(args.end(), {"-filter_complex", graph, "-f", "null", "-"});
  for (auto _ : state) {
    if (vlm_test::RunProgram(args, nullptr) != 0) return state.SkipWithError("ffmpeg");
  }
  // The tool's output is not counted: each run is taken as 60 s of audio. The time includes
  // starting the process.
  state.counters["rtf"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTrackMs / 1000, benchmark::Counter::kIsRate);
}

// Wall time is the base for both, since CPU time of the benchmark's own thread would leave out the
// work done in the ffmpeg child process.
BENCHMARK(BM_AudioTrackReaderThreeTracks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegToolAmixThreeTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vlm
