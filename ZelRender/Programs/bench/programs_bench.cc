// The projection and box-sampling programs on llvmpipe beside their CPU peers on the same
// input and thread count: EquiPlaneProgram against ffmpeg's v360 filter (equirectangular to
// flat), NormalProgram's box sampling against cv::resize INTER_AREA.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "Programs/ShaderPrograms.h"
#include "vlm_test/test_support.h"

using namespace Oryol;
using namespace zelrender;

namespace {

// Shared by the rasteriser, ffmpeg and OpenCV, so changing it here keeps all the timings
// comparable.
constexpr int kThreads = 4;
// Four times the 960 x 480 output on each axis, which is where the 4 x 4 box of the box-sampling
// benchmark comes from.
constexpr int SW = 3840, SH = 1920;

std::vector<float> Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The GL context and the input that the benchmarks share. The constructor's order matters: thread
// count, platform stage 0, application, stage 1, graphics, and only then resources.
struct Env {
  Env() {
    // A fixed rasteriser thread count so runs compare; set before the first GL screen.
    setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    PlatformSetupStage0();
    // Static because QGuiApplication holds on to argc and argv for its whole life, beyond this
    // constructor.
    static int argc = 1;
    static char name[] = "zelrender_programs_bench";
    static char* argv[] = {name, nullptr};
    app.reset(new QGuiApplication(argc, argv));
    PlatformSetupStage1(app.get());
    gfx.Setup(GfxSetup::Offscreen(nullptr, nullptr));
    source = cv::Mat(SH, SW, CV_8UC4);
    // The fixed seed gives the same noise in the third channel on every run. The first two
    // channels are ramps; x = 1920, for example, gives 1920 * 255 / 3840 = 127.
    std::mt19937 rng(1);
    for (int y = 0; y < SH; y++) {
      for (int x = 0; x < SW; x++) {
        source.at<cv::Vec4b>(y, x) =
            cv::Vec4b(uint8_t(x * 255 / SW), uint8_t(y * 255 / SH), uint8_t(rng() & 255), 255);
      }
    }
    TextureSetup ts = TextureSetup::FromPixelData2D(SW, SH, 1, PixelFormat::RGBA8, TextureSetup());
    // boxSampling covers up to 2 x 2 texels with one fetch at a cell's centre, which yields their
    // mean only under linear filtering.
    ts.Sampler.MinFilter = TextureFilterMode::Linear;
    ts.Sampler.MagFilter = TextureFilterMode::Linear;
    ts.Sampler.WrapU = TextureWrapMode::ClampToEdge;
    ts.Sampler.WrapV = TextureWrapMode::ClampToEdge;
    ts.ImageData.NumMipMaps = 1;
    ts.ImageData.NumFaces = 1;
    ts.ImageData.Sizes[0][0] = int(source.total() * 4);
    texture = gfx.CreateResource(ts, source.data, int(source.total() * 4));
    VertexLayout layout;
    layout.Add(VertexAttr::Position, VertexFormat::Float3)
        .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
    // Four vertices of x, y, z, u, v. Under an identity matrix they fill clip space, with uv
    // running from 0 to 1 across the target.
    const float v[20] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    // One buffer holds both: 80 bytes of vertices, then 12 bytes of indices, so the index offset
    // is 80.
    std::vector<uint8_t> data(sizeof(v) + sizeof(idx));
    memcpy(data.data(), v, sizeof(v));
    memcpy(data.data() + sizeof(v), idx, sizeof(idx));
    MeshSetup ms = MeshSetup::FromData();
    ms.Layout = layout;
    ms.NumVertices = 4;
    ms.NumIndices = 6;
    ms.IndicesType = IndexType::Index16;
    ms.IndexDataOffset = sizeof(v);
    ms.AddPrimitiveGroup(PrimitiveGroup(0, 6));
    mesh = gfx.CreateResource(ms, data.data(), int(data.size()));
    // The local variable hides the member, hence this->. Make builds its pipelines from the
    // member, so it has to match the mesh.
    this->layout = layout;
  }
  // The setup is kept with the handles because DrawFrame reads each block's stage, slot, hash and
  // size from it.
  struct Target {
    ShaderSetup setup;
    Id pipeline, pass;
    int w, h;
  };
  Target Make(const ShaderSetup& setup, int w, int h) {
    const Id shader = gfx.CreateResource(setup);
    PipelineSetup ps = PipelineSetup::FromLayoutAndShader(layout, shader);
    // The target below has no depth buffer either; the two formats have to agree.
    ps.BlendState.DepthFormat = PixelFormat::None;
    const Id target = gfx.CreateResource(
        TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None));
    return {setup, gfx.CreateResource(ps), gfx.CreateResource(PassSetup::From(target)), w, h};
  }
  // One frame: the draw with the blocks, then a wait until the rasteriser has finished.
  void DrawFrame(const Target& t, const std::vector<std::vector<float>>& blocks) {
    gfx.BeginFrame();
    gfx.BeginPass(t.pass);
    DrawState ds;
    ds.Pipeline = t.pipeline;
    ds.Mesh[0] = mesh;
    ds.FSTexture[0] = texture;
    gfx.ApplyDrawState(ds);
    // Blocks are matched by position, not by name: blocks[i] must belong to the setup's i-th
    // uniform block, and there must be at least as many entries as blocks.
    for (int i = 0; i < t.setup.NumUniformBlocks(); i++) {
      std::vector<float> b = blocks[size_t(i)];
      // Sized to exactly what the setup declares: short data is padded with zeros and long data is
      // cut. A 128-byte block takes 32 floats.
      b.resize(t.setup.UniformBlockByteSize(i) / 4, 0.0f);
      gfx.applyUniformBlock(t.setup.UniformBlockBindStage(i), t.setup.UniformBlockBindSlot(i),
                            t.setup.UniformBlockLayoutHash(i),
                            reinterpret_cast<const uint8_t*>(b.data()), int(b.size() * 4));
    }
    gfx.Draw(0);
    gfx.EndPass();
    gfx.WaitFinish();
    gfx.CommitFrame();
  }
  std::unique_ptr<QGuiApplication> app;
  Gfx gfx;
  cv::Mat source;
  Id texture, mesh;
  VertexLayout layout;
};

// Built on the first call, which falls outside the measured time: three benchmarks call it before
// their loop, and the ffmpeg path before its own clock starts.
Env& env() {
  static Env* e = new Env;  // lives until the process ends, with the pool's surfaces
  return *e;
}

std::vector<float> Concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lays out TexFormatParam as 16 + 16 + 4 + 4 = 40 floats, or ten vec4s: identity T and C, zero
// chroma bias with the box in 8.zw, and the source size in 9.xy.
std::vector<float> TexFormat(float boxW, float boxH) {
  return Concat({Identity(), Identity(), {0, 0, boxW, boxH}, {float(SW), float(SH), 0, 0}});
}

void BM_EquiPlaneProgram_1280x720(benchmark::State& st) {
  Env& e = env();
  const auto t = e.Make(EquiPlaneProgram::Setup(), 1280, 720);
  // A 1 x 1 box keeps boxSampling on its single-fetch path.
  const std::vector<std::vector<float>> blocks = {Concat({Identity(), Identity()}), TexFormat(1, 1),
                                                  Identity()};
  e.DrawFrame(t, blocks);  // shader compiled, caches warm
  for (auto _ : st) e.DrawFrame(t, blocks);
  st.counters["threads"] = kThreads;
}
// Wall time, because the rasteriser works on its own threads and the calling thread's CPU time
// would miss that.
BENCHMARK(BM_EquiPlaneProgram_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// ffmpeg's time for one frame: the run over 11 frames less the run over 1, divided by 10,
// so that start-up and input reading cancel.
double FfmpegSecondsPerFrame(const std::string& filter) {
  Env& e = env();
  static vlm_test::TempDir dir("zelrender_bench");
  const std::string raw = dir.File("equi.rgba");
  if (FILE* f = fopen(raw.c_str(), "wb")) {
    fwrite(e.source.data, 1, e.source.total() * 4, f);
    fclose(f);
  }
  // Returns wall seconds, or -1 if ffmpeg fails. -stream_loop counts extra passes over the
  // one-frame file, so 11 frames need 10. The raw file has no header, so format and size are given
  // before -i, and the null muxer discards the output.
  const auto run = [&](int frames) {
    const std::string t = std::to_string(kThreads);
    const auto start = std::chrono::steady_clock::now();
    const int rc = vlm_test::RunProgram({"/usr/bin/ffmpeg",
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
                                         std::to_string(SW) + "x" + std::to_string(SH),
                                         "-i",
                                         raw,
                                         "-vf",
                                         filter,
                                         "-f",
                                         "null",
                                         "-"});
    if (rc != 0) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // With 1.5 s for one frame and 6.5 s for eleven, the result is (6.5 - 1.5) / 10 = 0.5 s.
  const double one = run(1), eleven = run(11);
  if (one < 0 || eleven < 0) return -1.0;
  return (eleven - one) / 10.0;
}

void BM_FfmpegV360_1280x720(benchmark::State& st) {
  for (auto _ : st) {
    const double s = FfmpegSecondsPerFrame("v360=input=e:output=flat:w=1280:h=720");
    if (s < 0) {
      st.SkipWithError("ffmpeg v360 did not run");
      break;
    }
    // Manual timing takes this value instead of the loop's own duration, which would also count
    // writing the file and both process starts.
    st.SetIterationTime(s);
  }
  st.counters["threads"] = kThreads;
}
// The count is fixed because each iteration launches ffmpeg twice and filters 12 frames.
BENCHMARK(BM_FfmpegV360_1280x720)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_BoxSampling_960x480(benchmark::State& st) {
  Env& e = env();
  const auto t = e.Make(NormalProgram::Setup(), 960, 480);
  // For output pixel 0 the box centre is 0.5 / 960 * 3840 = 2, so the box runs from 0 to 4. Each
  // axis splits into cells 0-2 and 2-4, making four fetches of weight 4 and a total area of 16.
  const std::vector<std::vector<float>> blocks = {Identity(), TexFormat(4, 4)};
  e.DrawFrame(t, blocks);
  for (auto _ : st) e.DrawFrame(t, blocks);
  st.counters["threads"] = kThreads;
}
BENCHMARK(BM_BoxSampling_960x480)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeInterArea_960x480(benchmark::State& st) {
  Env& e = env();
  cv::setNumThreads(kThreads);
  cv::Mat out;
  for (auto _ : st) {
    // At this exact 4:1 ratio INTER_AREA averages the same 4 x 4 blocks. The first pass allocates
    // out and later ones reuse it, since size and type stay the same.
    cv::resize(e.source, out, cv::Size(960, 480), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
  }
  st.counters["threads"] = kThreads;
}
BENCHMARK(BM_ResizeInterArea_960x480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
