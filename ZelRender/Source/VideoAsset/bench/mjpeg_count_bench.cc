// The MJPEG frame count of a 2,000-frame 1080p file (encoded once at start-up)
// beside ffprobe's packet count of the same file, single-threaded. "frames" is
// the count each side gives: they must agree. Argument 0: the AVI file (ffprobe
// walks the chunk headers, we scan every byte); 1: the same frames as a bare
// MJPEG stream (both scan every byte).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Source/VideoAsset/VideoAsset.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

struct Fixture {
  Fixture() {
    paths[0] = dir / "mjpeg1080.avi";
    paths[1] = dir / "mjpeg1080.mjpeg";
    ok = vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                               "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v", "2000", "-c:v",
                               "mjpeg", "-q:v", "5", paths[0]}) == 0 &&
         vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-i", paths[0],
                               "-c", "copy", "-f", "mjpeg", paths[1]}) == 0;
  }
  vlm_test::TempDir dir;
  std::string paths[2];
  bool ok = false;
};

// A static object, so the folder is removed at exit.
Fixture& File() {
  static Fixture fixture;
  return fixture;
}

void BM_MjpegFrameCount_Ours(benchmark::State& state) {
  Fixture& f = File();
  if (!f.ok) return state.SkipWithError("ffmpeg could not encode the file");
  int frames = 0;
  for (auto _ : state) {
    VideoAsset asset(f.paths[state.range(0)], -2147483648LL);
    frames = asset.ParseMjpegFrameCount();
    benchmark::DoNotOptimize(frames);
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_MjpegFrameCount_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MjpegFrameCount_Ffprobe(benchmark::State& state) {
  Fixture& f = File();
  if (!f.ok) return state.SkipWithError("ffmpeg could not encode the file");
  int frames = 0;
  for (auto _ : state) {
    std::string out;
    vlm_test::RunProgram({"/usr/bin/ffprobe", "-v", "error", "-threads", "1", "-count_packets",
                          "-select_streams", "v:0", "-show_entries", "stream=nb_read_packets",
                          "-of", "csv=p=0", f.paths[state.range(0)]},
                         &out);
    frames = std::atoi(out.c_str());
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_MjpegFrameCount_Ffprobe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelrender
