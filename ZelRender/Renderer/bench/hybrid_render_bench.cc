// Frames per second of HybridRender showing pre-decoded 3840 x 1920 NV12 frames in a 1280 x 720
// engine widget, beside mpv (--vo=gpu --gpu-api=opengl --hwdec=no --untimed --no-audio) playing
// the same frames from a rawvideo NV12 file. Both draw on llvmpipe in the same X server with
// LP_NUM_THREADS=8. mpv's rate is taken between two runs of different length, so its start-up
// cancels out; the render loop ticks at most 60 times a second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/private/qt/OryolWidget.h"
#include "Engine/Render/RenderObject.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "Programs/ShaderPrograms.h"
#include "RenderModel/RenderModel.h"
#include "Core/private/qt/PlatformSetup.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "Renderer/HybridRender.h"
#include "Source/Sequence/SequenceSource.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "vlm_test/test_support.h"

namespace {

// Measures how fast the render loop gets new frames on screen and divides that rate by mpv's for
// the same pictures. A few synthetic frames are built in memory and written to a raw file for mpv.
// For the loop's own run, a producer thread puts them into FifoSource, Nv12PlaneModel's quad draws
// their two planes, and the FRAME_UPDATED notifications are counted over a fixed time while the
// calling thread pumps Qt events. The order matters: the widget's GL must be up before Start, and
// Quit must come before the producer is joined. mpv is timed afterwards, so the two do not compete
// for the CPU.
constexpr int kFrameW = 3840, kFrameH = 1920;
constexpr int kWinW = 1280, kWinH = 720;
constexpr int kFrames = 4;
constexpr int kRunMs = 3000;

// The function-local static builds the application on the first call and hands back the same one
// later. It is never deleted. argc and argv are static too because QApplication keeps referring to
// them for as long as it lives.
QApplication* Qt() {
  static QApplication* app = [] {
    // Set before anything creates a GL context, because llvmpipe reads its thread count when it
    // starts up.
    setenv("LP_NUM_THREADS", "8", 1);
    Oryol::PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "hybrid_render_bench";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    // QApplication's constructor adopts the environment's locale on Unix, so the numeric part is
    // put back afterwards. Otherwise a decimal comma could get into number parsing and formatting.
    std::setlocale(LC_NUMERIC, "C");
    Oryol::PlatformSetupStage1(a);
    return a;
  }();
  return app;
}

std::vector<std::shared_ptr<AVFrame>> MakeFrames() {
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (int i = 0; i < kFrames; i++) {
    std::shared_ptr<AVFrame> f = vlm::NewAVFrame(kFrameW, kFrameH, AV_PIX_FMT_NV12, 32);
    for (int y = 0; y < kFrameH; y++) {
      uint8_t* row = f->data[0] + y * f->linesize[0];
      // Blocks of 8 x 8 pixels whose value wraps at 256, shifted by 37 per frame so that the
      // frames differ. Frame 1 at x = 80, y = 16 gives 10 + 2 + 37 = 49.
      for (int x = 0; x < kFrameW; x++) row[x] = uint8_t((x / 8 + y / 8 + i * 37) & 255);
    }
    for (int y = 0; y < kFrameH / 2; y++) {
      uint8_t* row = f->data[1] + y * f->linesize[1];
      for (int x = 0; x < kFrameW / 2; x++) {
        // The mask keeps both chroma bytes within 64..191. Frame 1 at chroma x = 32 gives 64 + (2
        // + 11) = 77.
        row[2 * x] = uint8_t(64 + ((x / 16 + i * 11) & 127));
        row[2 * x + 1] = uint8_t(64 + ((y / 16 + i * 23) & 127));
      }
    }
    frames.push_back(f);
  }
  return frames;
}

// Writes the frames back to back, row by row, because linesize may be larger than the row while
// the rawvideo reader expects no padding. Each frame takes 3840 * 1920 * 3 / 2 = 11059200 bytes.
// The first short write ends the row loops.
bool WriteRawFile(const std::vector<std::shared_ptr<AVFrame>>& frames, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = true;
  for (const auto& f : frames) {
    for (int y = 0; y < kFrameH && ok; y++)
      ok = std::fwrite(f->data[0] + y * f->linesize[0], 1, kFrameW, out) == size_t(kFrameW);
    // Half the rows but the full byte width: 1920 chroma pairs of two bytes are again 3840 bytes.
    for (int y = 0; y < kFrameH / 2 && ok; y++)
      ok = std::fwrite(f->data[1] + y * f->linesize[1], 1, kFrameW, out) == size_t(kFrameW);
  }
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // because buffered bytes may only fail when they are flushed here.
  return std::fclose(out) == 0 && ok;
}

// A plane object as the render models draw one: the NV12 planes sampled by NormalProgram_NV12
// straight into the window (one bilinear fetch per plane and pixel), as mpv's plain path does.
class Nv12Quad : public Oryol::RenderObject {
 public:
  // A plain pointer, since the model's scene holds this object and a shared pointer back would
  // form a cycle. The model must outlive the quad's draws.
  explicit Nv12Quad(const zelrender::RenderModel* model)
      : RenderObject("Nv12Quad", glm::vec3(0.0f, 1.0f, 0.0f)), model_(model) {}

  // Draws the first texture's planes over the whole viewport. With no texture yet, or a layout
  // other than NV12, it returns 0 without drawing, so early ticks are harmless.
  int OnRender(Oryol::Camera*) override {
    const auto& records = model_->GetCurrentTextures();
    if (records.empty() || !records.front() || records.front()->GetTextureDataCount() == 0) return 0;
    zelrender::MediaTexture* tex = records.front()->GetTextureData(0).mediaTexture.get();
    if (tex == nullptr || tex->GetLayoutFormat() != "NV12") return 0;
    const glm::vec4& v = GetViewport();
    gfx().ApplyViewPort(int(v.x), int(v.y), int(v.z), int(v.w));
    Oryol::DrawState ds;
    ds.Pipeline = pipeline_;
    ds.Mesh[0] = mesh_;
    // The luma plane goes into slots 0 and 2 and the interleaved chroma plane into 1 and 3, so
    // both pairs show the same picture.
    ds.FSTexture[0] = ds.FSTexture[2] = tex->GetTexture();
    ds.FSTexture[1] = ds.FSTexture[3] = tex->GetSubPlaneTexture(0);
    gfx().ApplyDrawState(ds);
    // The vertices are already in clip space, so the vertex stage gets an identity matrix: 16
    // floats, 64 bytes.
    const glm::mat4 identity(1.0f);
    gfx().applyUniformBlock(Oryol::ShaderStage::VS, 0, 0x9D16E7C6,
                            reinterpret_cast<const uint8_t*>(&identity), 64);
    // Passed as raw bytes, so the order has to match the shader's block: 0-3 identity, 4-7 colour
    // matrix, 8 UV offset, 9 picture size. That makes 10 * 16 = 160 bytes.
    glm::vec4 fs[10];
    const glm::mat4 c = tex->GetColorConvertMatrix();
    for (int i = 0; i < 4; i++) {
      fs[i] = identity[i];
      fs[4 + i] = c[i];
    }
    fs[8] = glm::vec4(tex->GetUVOffset(), 0.0f, 1.0f, 1.0f);
    fs[9] = glm::vec4(float(tex->GetWidth()), float(tex->GetHeight()), 0.0f, 0.0f);
    gfx().applyUniformBlock(Oryol::ShaderStage::FS, 0, 0x9AD44A8D,
                            reinterpret_cast<const uint8_t*>(fs), int(sizeof(fs)));
    gfx().Draw(0);
    tex->SignalConsumed();
    return 0;
  }

 protected:
  int InitRenderResource() override {
    Oryol::VertexLayout layout;
    layout.Add(Oryol::VertexAttr::Position, Oryol::VertexFormat::Float4)
        .Add(Oryol::VertexAttr::TexCoord0, Oryol::VertexFormat::Float2);
    const Oryol::Id shader = gfx().CreateResource(zelrender::NormalProgram_NV12::Setup());
    pipeline_ = gfx().CreateResource(Oryol::PipelineSetup::FromLayoutAndShader(layout, shader));
    // Texture row 0 (the picture's top) at the top of the window.
    const float vertices[24] = {-1, -1, 0, 1, 0, 1, 1, -1, 0, 1, 1, 1,
                                1,  1,  0, 1, 1, 0, -1, 1, 0, 1, 0, 0};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    // One buffer holds the vertices followed by the indices. Four vertices of 6 floats take 96
    // bytes, so the indices start at offset 96, the value given to IndexDataOffset below.
    std::vector<uint8_t> data(sizeof(vertices) + sizeof(indices));
    std::memcpy(data.data(), vertices, sizeof(vertices));
    std::memcpy(data.data() + sizeof(vertices), indices, sizeof(indices));
    Oryol::MeshSetup ms = Oryol::MeshSetup::FromData();
    ms.Layout = layout;
    ms.NumVertices = 4;
    ms.NumIndices = 6;
    ms.IndicesType = Oryol::IndexType::Index16;
    ms.VertexDataOffset = 0;
    ms.IndexDataOffset = int(sizeof(vertices));
    ms.AddPrimitiveGroup(Oryol::PrimitiveGroup(0, 6));
    mesh_ = gfx().CreateResource(ms, data.data(), int(data.size()));
    return 0;
  }

 private:
  const zelrender::RenderModel* model_;
  Oryol::Id pipeline_;
  Oryol::Id mesh_;
};

class Nv12PlaneModel : public zelrender::RenderModel {
 public:
  Nv12PlaneModel() : RenderModel(zelrender::RenderModelType(zelrender::RenderModelType::PLANE)) {
    // Passing this from the constructor works because the quad only stores the pointer here and
    // reads it when drawing.
    scene_->AddChild(std::make_shared<Nv12Quad>(this));
  }

 protected:
  int RequiredTextureCount() const override { return 1; }
};

// Every frame shown: the producer waits for room instead of replacing a pending frame.
class FifoSource : public zelrender::SequenceSource {
 public:
  FifoSource()
      : SequenceSource(std::make_shared<zelrender::GLVideoTexture>(true, kQueueCapacity),
                       zelrender::GLVideoTexture::QueueMode::FIFO) {
    // Set on the texture at once, so that groups put before the source is initialised are queued
    // in FIFO mode too.
    GetVideoTexture()->SetQueueMode(zelrender::GLVideoTexture::QueueMode::FIFO);
  }
};

// The last processEvents call may run past the limit, so callers measure the real elapsed time
// instead of relying on ms.
void ProcessEventsFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct OursResult {
  double framesPerS = 0.0;
  double medianIntervalMs = 0.0;  // between committed new frames: a multiple of the 16.7 ms tick
};

OursResult Ours(const std::vector<std::shared_ptr<AVFrame>>& frames) {
  // The counter, mutex and list are declared before render, so they are destroyed after it; the
  // notifier it holds captures them by reference.
  std::atomic<int> updated{0};
  std::mutex m;
  std::vector<double> commitMs;
  zelrender::HybridRender render(nullptr, true, false);
  auto source = std::make_shared<FifoSource>();
  render.SetNotifier([&](zelrender::HybridRender::NotifyType t, int, int,
                         const zelrender::HybridRender::State&) {
    if (t != zelrender::HybridRender::FRAME_UPDATED) return;
    updated++;
    std::lock_guard<std::mutex> lock(m);
    // Bounds only the list of times; updated goes on counting.
    if (commitMs.size() < 100000) {
      commitMs.push_back(std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
    }
  });
  render.SetSource(source);
  render.SetRootRenderModel(std::make_shared<Nv12PlaneModel>());
  Oryol::OryolWidget widget(nullptr, Qt::FramelessWindowHint);
  widget.setRenderer(&render);
  widget.resize(kWinW, kWinH);
  widget.show();
  while (!render.AppContext()->PlatformData()->bridge->isGLInited())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  render.Start();
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (int i = 0; !stop.load(); i++) {
      auto g = std::make_shared<vlm::VideoSampleGroup>();
      g->samples.push_back(std::make_shared<vlm::MediaSample>(frames[size_t(i % kFrames)]));
      source->PutSample(g);
    }
  });
  while (updated.load() < 10) QApplication::processEvents(QEventLoop::AllEvents, 5);
  // The first ten or so frames are warm-up and are subtracted, so start-up cost stays out of the
  // rate. Their times do remain in commitMs and count towards the median.
  const int before = updated.load();
  const auto t0 = std::chrono::steady_clock::now();
  ProcessEventsFor(kRunMs);
  const int shown = updated.load() - before;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Set before Quit, so that a producer released from a full queue sees it and leaves its loop.
  // Joining before Quit could wait forever inside PutSample.
  stop = true;
  widget.removeRenderer();
  render.Quit();  // aborts the queue: the producer returns
  producer.join();
  OursResult r;
  r.framesPerS = double(shown) / seconds;
  std::vector<double> intervals;
  // n commit times give n - 1 intervals; with fewer than two times the median stays 0.
  for (size_t i = 1; i < commitMs.size(); i++) intervals.push_back(commitMs[i] - commitMs[i - 1]);
  if (!intervals.empty()) {
    // Only the middle element needs its sorted place. For an even count this is the upper of the
    // two middle values: 16, 17, 33, 50 gives 33.
    std::nth_element(intervals.begin(), intervals.begin() + long(intervals.size() / 2),
                     intervals.end());
    r.medianIntervalMs = intervals[intervals.size() / 2];
  }
  return r;
}

// Seconds for mpv to play the file loops + 1 times.
double MpvSeconds(const std::string& path, int loops) {
  const std::vector<std::string> argv{
      "/usr/bin/mpv", "--no-config", "--really-quiet", "--vo=gpu", "--gpu-api=opengl",
      // The automatic context probe finds no usable one on Xvfb; EGL on X11 works.
      "--gpu-context=x11egl", "--hwdec=no", "--untimed", "--no-audio", "--demuxer=rawvideo",
      "--demuxer-rawvideo-w=" + std::to_string(kFrameW),
      "--demuxer-rawvideo-h=" + std::to_string(kFrameH), "--demuxer-rawvideo-mp-format=nv12",
      "--demuxer-rawvideo-fps=60",
      "--geometry=" + std::to_string(kWinW) + "x" + std::to_string(kWinH),
      "--loop-file=" + std::to_string(loops), path};
  const auto t0 = std::chrono::steady_clock::now();
  const int status = vlm_test::RunProgram(argv);
  // A negative time marks a failed run; the caller tests for it.
  if (status != 0) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Nv12FramesInAWindow(benchmark::State& state) {
  Qt();
  const std::vector<std::shared_ptr<AVFrame>> frames = MakeFrames();
  vlm_test::TempDir dir("hybrid_render_bench");
  const std::string raw = dir / "frames.nv12";
  if (!dir.ok() || !WriteRawFile(frames, raw)) {
    state.SkipWithError("cannot write the rawvideo file");
    return;
  }
  for (auto _ : state) {
    const OursResult ours = Ours(frames);
    const double shortRun = MpvSeconds(raw, 2);
    const double longRun = MpvSeconds(raw, 17);
    // A failed long run returns -1, which is never above a valid short run, so the second test
    // catches it as well. It also keeps the divisor below positive.
    if (shortRun < 0 || longRun <= shortRun) {
      state.SkipWithError("mpv did not play the file");
      return;
    }
    // The runs play the file 3 and 18 times, so the difference covers 15 plays of 4 frames, 60 in
    // all. Runs of 2 s and 3 s would give 60 frames per second.
    const double mpv = double(kFrames * 15) / (longRun - shortRun);
    state.counters["ours_frames_per_s"] = ours.framesPerS;
    state.counters["ours_frame_interval_ms_p50"] = ours.medianIntervalMs;
    state.counters["mpv_frames_per_s"] = mpv;
    state.counters["ratio"] = ours.framesPerS / mpv;
  }
}
// One iteration, because each already takes seconds and the counters are assigned, not summed: a
// further pass would overwrite them.
BENCHMARK(BM_Nv12FramesInAWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
