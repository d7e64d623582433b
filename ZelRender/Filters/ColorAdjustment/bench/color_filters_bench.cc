// The colour filters at 1920 x 1080 on llvmpipe, each frame waited for with glFinish after a
// warm-up draw: the lookup-image filter beside FFmpeg's haldclut (the same 64-level cube as a
// level-8 Hald image) and the 33-point LUT filter beside FFmpeg's lut3d (the same table as a
// .cube file), both trilinear, on the same picture and thread count; then every colour look
// and beautify level, which no peer draws (their target is 33 ms a frame).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "ColorAdjustment/BeautifyFilters.h"
#include "ColorAdjustment/ColorLookFilters.h"
#include "ColorAdjustment/LookupFilter.h"
#include "ColorAdjustment/LutFilter.h"
#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "vlm_test/test_support.h"

using namespace Oryol;
using namespace zelrender;

namespace {

// One count goes to LP_NUM_THREADS, to FFmpeg's -threads and -filter_threads and into the reported
// counter, so a change here moves both sides of a comparison together.
constexpr int kThreads = 4;
constexpr int W = 1920, H = 1080;
constexpr int kLutSide = 33;

struct Env {
  // The order matters: the environment variable and stage 0 come before QGuiApplication, stage 1
  // needs the application object, and the graphics layer is set up last, before any texture is
  // made.
  Env() {
    // A fixed rasteriser thread count so runs compare; set before the first GL screen.
    setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    PlatformSetupStage0();
    // QGuiApplication keeps references to argc and argv for as long as it lives, so they are
    // static instead of locals of this constructor.
    static int argc = 1;
    static char name[] = "zelrender_filters_color_bench";
    static char* argv[] = {name, nullptr};
    app.reset(new QGuiApplication(argc, argv));
    PlatformSetupStage1(app.get());
    ctx.core()->Setup();
    ctx.gfx()->Setup(GfxSetup::Offscreen(nullptr, nullptr));
    source = cv::Mat(H, W, CV_8UC4);
    // The fixed seed gives the same noise in the third channel on each run; the first two are
    // ramps along x and y. Integer division ends the x ramp at 1919 * 255 / 1920 = 254.
    cv::RNG rng(1);
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
        source.at<cv::Vec4b>(y, x) =
            cv::Vec4b(uchar(x * 255 / W), uchar(y * 255 / H), uchar(rng.uniform(0, 256)), 255);
      }
    }
    TextureSetup ts = TextureSetup::FromPixelData2D(W, H, 1, PixelFormat::RGBA8, TextureSetup());
    ts.Sampler.WrapU = TextureWrapMode::ClampToEdge;
    ts.Sampler.WrapV = TextureWrapMode::ClampToEdge;
    ts.ImageData.NumMipMaps = 1;
    ts.ImageData.NumFaces = 1;
    ts.ImageData.Sizes[0][0] = int(source.total() * 4);
    Gfx& g = gfx();
    input = g.CreateResource(ts, source.data, int(source.total() * 4));
    const TextureSetup rt =
        TextureSetup::RenderTarget2D(W, H, PixelFormat::RGBA8, PixelFormat::None);
    // Three layers from the inside out: the texture, a pass that draws into it, and the item that
    // carries the pass id with both setups for FilterObject::Draw.
    const PassSetup ps = PassSetup::From(g.CreateResource(rt));
    target = RenderPassItem(g.CreateResource(ps), rt, ps, ResourceLabel());
    // Red runs fastest and blue slowest, the order a .cube file lists its entries in, so the lut3d
    // benchmark can print this table from front to back. Integer division truncates: step 16 of 32
    // is 16 * 255 / 32 = 127.
    for (int b = 0; b < kLutSide; b++) {
      for (int gg = 0; gg < kLutSide; gg++) {
        for (int r = 0; r < kLutSide; r++) {
          for (int c : {r, gg, b}) lut.push_back(uint8_t(c * 255 / (kLutSide - 1)));
          lut.push_back(255);
        }
      }
    }
  }
  Gfx& gfx() { return *ctx.gfx(); }
  // One frame: the filter's own pass, then a wait until the rasteriser has finished.
  void DrawFrame(FilterObject& f) {
    // The wait stands before CommitFrame and inside the timed body; without it the loop could stop
    // the clock while llvmpipe's threads are still drawing.
    gfx().BeginFrame();
    f.UpdateTextures(std::vector<Id>{input});
    f.Draw(glm::vec4(0, 0, W, H), {&target}, PassAction::Clear());
    gfx().WaitFinish();
    gfx().CommitFrame();
  }
  void Run(benchmark::State& st, FilterObject& f) {
    f.Init(&ctx);
    // This draw sits before the state loop, and the benchmark clock starts only with that loop, so
    // the cost of the first frame stays out of the result.
    DrawFrame(f);  // programs compiled, caches warm
    for (auto _ : st) DrawFrame(f);
    st.counters["threads"] = kThreads;
  }
  std::unique_ptr<QGuiApplication> app;
  AppContext ctx;
  cv::Mat source;
  Id input;
  RenderPassItem target;
  std::vector<uint8_t> lut;  // RGBA, identity
};

Env& env() {
  static Env* e = new Env;  // lives until the process ends, with the GL context
  return *e;
}

vlm_test::TempDir& dir() {
  // The raw frame, the Hald image and the .cube file share this one folder, made on first use.
  static vlm_test::TempDir d("zelrender_color_bench");
  return d;
}

// FFmpeg's time for one frame: the run over 11 frames less the run over 1, divided by 10, so
// that start-up and reading cancel.
double FfmpegSecondsPerFrame(const std::vector<std::string>& extraInputs,
                             const std::string& graph) {
  Env& e = env();
  // The raw file has no header, so the -pix_fmt and -s options below must describe exactly these
  // 1920 * 1080 * 4 = 8294400 bytes.
  const std::string raw = dir().File("source.rgba");
  if (FILE* f = fopen(raw.c_str(), "wb")) {
    fwrite(e.source.data, 1, e.source.total() * 4, f);
    fclose(f);
  }
  // Returns wall-clock seconds for one FFmpeg process, or -1 if it exits with an error.
  // -stream_loop counts the extra plays of the input, so frames - 1 is 0 for one frame and 10 for
  // eleven.
  const auto run = [&](int frames) {
    const std::string t = std::to_string(kThreads);
    std::vector<std::string> argv = {"/usr/bin/ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-threads",
                                     t,
                                     "-filter_threads",
                                     t,
                                     "-stream_loop",
                                     std::to_string(frames - 1),
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "rgba",
                                     "-s",
                                     std::to_string(W) + "x" + std::to_string(H),
                                     "-i",
                                     raw};
    // Extra inputs follow the raw picture, which keeps the picture at [0:v] and makes the first
    // extra one [1:v], as the haldclut graph expects. The null output then discards the frames.
    argv.insert(argv.end(), extraInputs.begin(), extraInputs.end());
    for (const std::string& a : {std::string("-filter_complex"), graph, std::string("-f"),
                                 std::string("null"), std::string("-")}) {
      argv.push_back(a);
    }
    const auto start = std::chrono::steady_clock::now();
    if (vlm_test::RunProgram(argv) != 0) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double one = run(1), eleven = run(11);
  if (one < 0 || eleven < 0) return -1.0;
  // For example, 0.2 s for one frame and 0.7 s for eleven give (0.7 - 0.2) / 10 = 0.05 s a frame.
  return (eleven - one) / 10.0;
}

void RunFfmpeg(benchmark::State& st, const std::vector<std::string>& inputs,
               const std::string& graph) {
  // One iteration starts two FFmpeg processes, and only the time handed to SetIterationTime
  // counts. Benchmarks built on this therefore need UseManualTime, and a small fixed iteration
  // count keeps the run short.
  for (auto _ : st) {
    const double s = FfmpegSecondsPerFrame(inputs, graph);
    if (s < 0) {
      st.SkipWithError("ffmpeg did not run");
      // SkipWithError does not leave a range-for loop by itself, so the break is needed.
      break;
    }
    st.SetIterationTime(s);
  }
  st.counters["threads"] = kThreads;
}

void BM_LookupFilter_1080p(benchmark::State& st) {
  LookupFilter f;
  f.SetLookupAssetName("lookup_corvenna.png");
  env().Run(st, f);
}
// Real time is used because llvmpipe rasterises on worker threads, whose work the CPU time of the
// benchmark thread would miss.
BENCHMARK(BM_LookupFilter_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegHaldclut_1080p(benchmark::State& st) {
  // The identity cube of the lookup image, as a level-8 Hald image.
  cv::Mat hald(512, 512, CV_8UC3);
  // Level 8 means 8 * 8 = 64 steps a channel, and 64 * 64 * 64 = 512 * 512 pixels. Red is the
  // fastest digit of i, then green, then blue: i = 4225 is 1 * 4096 + 2 * 64 + 1, so blue 1, green
  // 2, red 1.
  for (int i = 0; i < 512 * 512; i++) {
    // Adding 31 before dividing by 63 rounds to the nearest byte: 32 gives 8191 / 63 = 130, where
    // plain truncation would give 129; 63 still ends at 255.
    auto level = [](int v) { return uchar((v * 255 + 31) / 63); };
    hald.at<cv::Vec3b>(i / 512, i % 512) =
        cv::Vec3b(level(i / 4096), level((i / 64) % 64), level(i % 64));  // BGR
  }
  const std::string path = dir().File("hald.png");
  cv::imwrite(path, hald);
  RunFfmpeg(st, {"-i", path}, "[0:v][1:v]haldclut=interp=trilinear");
}
BENCHMARK(BM_FfmpegHaldclut_1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_LutFilter33_1080p(benchmark::State& st) {
  LutFilter f(false);
  f.SetLutTable(glm::vec3(kLutSide), env().lut);
  env().Run(st, f);
}
BENCHMARK(BM_LutFilter33_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegLut3d33_1080p(benchmark::State& st) {
  const std::string path = dir().File("identity.cube");
  if (FILE* f = fopen(path.c_str(), "w")) {
    fprintf(f, "LUT_3D_SIZE %d\n", kLutSide);
    const std::vector<uint8_t>& lut = env().lut;
    // The step of 4 skips alpha. Printing byte / 255 keeps the rounding of the 8-bit table, so the
    // middle entry is 127 / 255 = 0.498039 and not 0.5, and both programs get the same numbers.
    for (size_t i = 0; i < lut.size(); i += 4) {
      fprintf(f, "%.6f %.6f %.6f\n", lut[i] / 255.0, lut[i + 1] / 255.0, lut[i + 2] / 255.0);
    }
    fclose(f);
  }
  RunFfmpeg(st, {}, "[0:v]lut3d=file=" + path + ":interp=trilinear");
}
BENCHMARK(BM_FfmpegLut3d33_1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

template <typename T>
void BM_Filter_1080p(benchmark::State& st) {
  // A name filter can make any benchmark the first to run, so this constructor may execute before
  // env() has set up graphics. It must not need a GL context; that work belongs in Init.
  T f;
  env().Run(st, f);
}

// The macro supplies the closing semicolon, which is why the lines below have none. A type listed
// here must be default-constructible and derive from FilterObject.
#define ZR_FILTER_BENCH(T) \
  BENCHMARK_TEMPLATE(BM_Filter_1080p, T)->Unit(benchmark::kMillisecond)->UseRealTime();
ZR_FILTER_BENCH(AmaroFilter)
ZR_FILTER_BENCH(BrannanFilter)
ZR_FILTER_BENCH(EarlybirdFilter)
ZR_FILTER_BENCH(F1977Filter)
ZR_FILTER_BENCH(HefeFilter)
ZR_FILTER_BENCH(HudsonFilter)
ZR_FILTER_BENCH(InkwellFilter)
ZR_FILTER_BENCH(LomoFilter)
ZR_FILTER_BENCH(LordKelvinFilter)
ZR_FILTER_BENCH(NashvilleFilter)
ZR_FILTER_BENCH(RiseFilter)
ZR_FILTER_BENCH(SierraFilter)
ZR_FILTER_BENCH(SutroFilter)
ZR_FILTER_BENCH(ToasterFilter)
ZR_FILTER_BENCH(ValenciaFilter)
ZR_FILTER_BENCH(WaldenFilter)
ZR_FILTER_BENCH(XproIIFilter)
ZR_FILTER_BENCH(OriginFilter)
ZR_FILTER_BENCH(CorvennaFilter)
ZR_FILTER_BENCH(BeautifyLevel1Filter)
ZR_FILTER_BENCH(BeautifyLevel2Filter)
ZR_FILTER_BENCH(BeautifyLevel3Filter)
ZR_FILTER_BENCH(BeautifyLevel4Filter)
ZR_FILTER_BENCH(BeautifyLevel5Filter)

}  // namespace
