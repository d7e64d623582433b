// The render thread's cost per frame of the asynchronous stitch path (interval 3, the seamless
// blender on its worker): two 2880 x 2880 NV12 frames, one per lens, to 3840 x 1920 maps. Beside
// it ffmpeg's v360 filter turning one 5760 x 2880 dual-fisheye frame into a 3840 x 1920
// panorama, per frame, with one filter thread and with all. Also the 960 x 960 fisheye alpha map.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Algo/DynamicStitcher.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "lens/test/two_lens_offset.h"
#include "vlm_test/test_support.h"

namespace {

constexpr int kFisheye = 2880;
constexpr int kMapW = 3840;
constexpr int kMapH = 1920;

std::vector<std::shared_ptr<vlm::MediaSample>> Samples() {
  std::vector<std::shared_ptr<vlm::MediaSample>> out;
  for (int lens = 0; lens < 2; ++lens) {
    auto frame = vlm::NewAVFrame(kFisheye, kFisheye, AV_PIX_FMT_NV12, 32);
    for (int y = 0; y < kFisheye; ++y) {
      uint8_t* row = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
      for (int x = 0; x < kFisheye; ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 3 + lens * 50) & 255);
    }
    for (int y = 0; y < kFisheye / 2; ++y) {
      std::memset(frame->data[1] + static_cast<size_t>(y) * frame->linesize[1], 128, kFisheye);
    }
    auto sample = std::make_shared<vlm::MediaSample>(frame);
    sample->meta->clip_index = 0;
    sample->meta->part_index = 0;
    sample->meta->serial = 1;
    out.push_back(sample);
  }
  return out;
}

std::shared_ptr<zelrender::FrameTextureData> Group(
    const std::vector<std::shared_ptr<vlm::MediaSample>>& samples, double pts) {
  std::vector<zelrender::TextureData> entries;
  for (const auto& s : samples) {
    s->meta->pts_ms = pts;
    zelrender::TextureData t;
    t.mediaSample = s;
    entries.push_back(t);
  }
  return std::make_shared<zelrender::FrameTextureData>(entries);
}

// Frames presented at 30 per second (paced, only the Process calls timed): most frames take the
// result their predecessor converted; a new job result is converted once.
void BM_RenderThreadPerFrame_Ours(benchmark::State& state) {
  zelrender::DynamicStitcher s(vlm::test::MakeTwoLensOffset(), kMapW, kMapH, 0.2, 0);
  s.SetStitchType(zelrender::DynamicStitchType::VIDEO);
  s.SetAsyncStitch(true);
  s.SetStitchInterval(3);
  const auto samples = Samples();
  double pts = 0;
  zelrender::DynamicStitcher::Result r;
  s.Process(Group(samples, pts), vlm::IdxTimed(0, pts), r);  // waits for the first job
  const bool everyFrameConverts = state.range(0) != 0;
  auto tick = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (everyFrameConverts) {
      // Clears the cache: as if each frame met a new job result.
      s.SetEnableStillvane(true);
      s.SetEnableStillvane(false);
    } else {
      tick += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(tick);
    }
    pts += 33.3;
    const auto group = Group(samples, pts);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = s.Process(group, vlm::IdxTimed(0, pts), r);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(ok);
  }
}
// 0: paced at 30 frames/s; 1: every frame converts a result.
BENCHMARK(BM_RenderThreadPerFrame_Ours)->Arg(0)->Arg(1)->Iterations(45)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// ffmpeg's wall time per frame over `frames` generated dual-fisheye frames.
void BM_FfmpegV360PerFrame(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int frames = 10;
  const std::string t = std::to_string(threads == 0 ? std::thread::hardware_concurrency() : 1u);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = vlm_test::RunProgram(
        {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=s=5760x2880:r=30", "-frames:v", std::to_string(frames), "-filter_threads", t,
         "-threads", t, "-vf", "v360=input=dfisheye:output=e:w=3840:h=1920", "-f", "null", "-"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(seconds / frames);
  }
}
BENCHMARK(BM_FfmpegV360PerFrame)->Arg(1)->Arg(0)->UseManualTime()->Iterations(2)->Unit(
    benchmark::kMillisecond);

void BM_FisheyeAlphaMap960_Ours(benchmark::State& state) {
  zelrender::DynamicStitcher s(vlm::test::MakeTwoLensOffset(), kMapW, kMapH, 0.2, 0);
  s.SetStitchType(zelrender::DynamicStitchType::VIDEO);
  const auto samples = Samples();
  s.SureInit(Group(samples, 0));
  float width = 0.1f;
  for (auto _ : state) {
    width += 0.001f;  // a new blend width: computed, not cached
    auto map = s.GetFisheyeAlphaMap(960, 960, width);
    benchmark::DoNotOptimize(map.get());
  }
}
BENCHMARK(BM_FisheyeAlphaMap960_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
