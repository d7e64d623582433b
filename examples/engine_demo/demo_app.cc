/*
 * Runs a textured quad through the app's init, running and cleanup steps, with its position as the
 * state everything meets on. A pan sets that position from the pointer's travel, a fling hands it
 * to the scroller, and each running tick copies the scroller's result back before drawing.
 * Position, counters and the latest commit time are atomics so that other threads can poll them,
 * while the list of commit times is guarded by a mutex. Resources are made once, before the first
 * draw, and both making and drawing are skipped when graphics is not valid.
 */
#include "demo_app.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace engine_demo {

using namespace Oryol;

DemoApp::DemoApp(int width, int height) : App(nullptr), width_(width), height_(height) {}

AppState::Code DemoApp::OnInit() {
  gfx()->Setup(GfxSetup::Window(width_, height_, "engine_demo"));
  input_.Setup(AppContext());
  dispatcher_ = InteractionDispatcher::WindowInputDispatcher(AppContext());
  dispatcher_.AddDefaultInteractionArea(this);
  if (gfx()->IsValid()) makeResources();
  // Set last, so whoever polls Ready() finds the input area already registered. It is set without
  // valid graphics too, so it does not promise that frames will come.
  ready_ = true;
  return AppState::Running;
}

AppState::Code DemoApp::OnRunning() {
  // The scroller goes first so that this tick's frame shows this tick's position.
  if (scroller_.IsRunning()) {
    scroller_.ComputeScrollOffset();
    quadX_ = scroller_.GetCurrentX();
    quadY_ = scroller_.GetCurrentY();
  }
  if (gfx()->IsValid()) draw();
  return AppState::Running;
}

AppState::Code DemoApp::OnCleanup() {
  // Undoes OnInit in reverse, with graphics last.
  dispatcher_.RemoveInteractionArea(this);
  dispatcher_.DeActivate();
  input_.Discard();
  gfx()->Discard();
  return AppState::Destroy;
}

void DemoApp::OnInputEvent(const InputEvent& e) {
  switch (e.Type) {
    case InputEvent::PanBegin:
      // A scroller left running would overwrite the pan's position on the next tick.
      scroller_.Cancel();
      panStartX_ = quadX_.load();
      panStartY_ = quadY_.load();
      [[fallthrough]];
    case InputEvent::PanMove:
      // From where the button went down, so the move that opened the pan counts too.
      quadX_ = panStartX_ + e.TouchPosition[0].x - e.TouchStartPosition[0].x;
      // Both axes are computed from the position saved at PanBegin, not added to the last one, so
      // skipped moves leave no drift: quad at 64, press at 100, pointer at 150 gives 64 + 150 -
      // 100 = 114.
      quadY_ = panStartY_ + e.TouchPosition[0].y - e.TouchStartPosition[0].y;
      break;
    case InputEvent::Fling:
      flings_++;
      scroller_.Fling(quadX_.load(), quadY_.load(), e.Velocity.x, e.Velocity.y, -10000.0f,
                      10000.0f, -10000.0f, 10000.0f);
      break;
    default:
      break;
  }
}

void DemoApp::makeResources() {
  VertexLayout layout;
  layout.Add(VertexAttr::Position, VertexFormat::Float2);
  ShaderSetup ss("engine_demo_quad");
  ss.SetProgramFromSources(
      ShaderLang::GLSL330,
      "#version 330 core\nin vec4 position;\nuniform vec4 VSParam[2];\nout vec2 uv;\n"
      "void main() {\n"
      "  vec2 p = VSParam[0].xy + position.xy * VSParam[0].z;\n"
      "  gl_Position = vec4(2.0 * p.x / VSParam[1].x - 1.0, 1.0 - 2.0 * p.y / VSParam[1].y,"
      " 0.0, 1.0);\n"
      "  uv = position.xy;\n"
      "}\n",
      "#version 330 core\nuniform sampler2D tex;\nin vec2 uv;\nout vec4 c;\n"
      "void main() { c = texture(tex, uv); }\n");
  ss.SetInputLayout(layout);
  // The 32 bytes are the shader's two vec4s and must match the eight floats that draw() uploads:
  // x, y, size, unused, then framebuffer width, height and two unused.
  ss.AddUniformBlock("vsParams", "VSParam", 0, 32, ShaderStage::VS, 0);
  ss.AddTexture("tex", TextureType::Texture2D, ShaderStage::FS, 0);
  const Id shader = gfx()->CreateResource(ss);
  pipeline_ = gfx()->CreateResource(PipelineSetup::FromLayoutAndShader(layout, shader));

  // Unit corners clockwise from the top left, y pointing down; the shader scales them to pixels
  // and reuses them as texture coordinates.
  const float v[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  std::vector<uint8_t> data(sizeof(v) + sizeof(idx));
  memcpy(data.data(), v, sizeof(v));
  memcpy(data.data() + sizeof(v), idx, sizeof(idx));
  MeshSetup ms = MeshSetup::FromData();
  ms.Layout = layout;
  ms.NumVertices = 4;
  ms.NumIndices = 6;
  ms.IndicesType = IndexType::Index16;
  ms.VertexDataOffset = 0;
  // One buffer holds both: 32 bytes of vertices, then 12 bytes of indices.
  ms.IndexDataOffset = sizeof(v);
  ms.AddPrimitiveGroup(PrimitiveGroup(0, 6));
  mesh_ = gfx()->CreateResource(ms, data.data(), int(data.size()));

  TextureSetup ts = TextureSetup::FromPixelData2D(2, 2, 1, PixelFormat::RGBA8, TextureSetup());
  ts.Sampler.MinFilter = TextureFilterMode::Nearest;
  ts.Sampler.MagFilter = TextureFilterMode::Nearest;
  ts.ImageData.NumFaces = 1;
  ts.ImageData.NumMipMaps = 1;
  ts.ImageData.Offsets[0][0] = 0;
  ts.ImageData.Sizes[0][0] = int(sizeof(kTexels));
  texture_ = gfx()->CreateResource(ts, kTexels, int(sizeof(kTexels)));
}

void DemoApp::draw() {
  Gfx* g = gfx();
  g->BeginFrame();
  g->BeginPass(PassAction::Clear(
      glm::vec4(kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1.0f)));
  const DisplayAttrs& attrs = g->DisplayAttrs();
  g->ApplyViewPort(0, 0, attrs.FramebufferWidth, attrs.FramebufferHeight);
  DrawState ds;
  ds.Pipeline = pipeline_;
  ds.Mesh[0] = mesh_;
  ds.FSTexture[0] = texture_;
  g->ApplyDrawState(ds);
  const float params[8] = {quadX_.load(), quadY_.load(), float(kQuadSize), 0.0f,
                           float(attrs.FramebufferWidth), float(attrs.FramebufferHeight), 0, 0};
  g->applyUniformBlock(ShaderStage::VS, 0, 0, reinterpret_cast<const uint8_t*>(params),
                       sizeof(params));
  g->Draw(0);
  g->EndPass();
  g->CommitFrame();
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  lastCommitNs_ = now;
  {
    std::lock_guard<std::mutex> lock(commitMutex_);
    // The cap bounds memory when nobody collects the times; once it is full, new ones are dropped
    // until the next TakeCommitTimes().
    if (commitTimes_.size() < 100000) commitTimes_.push_back(now);
  }
  // Raised after the times are stored, so a thread that sees the new count also finds that frame's
  // commit time.
  frames_++;
}

std::vector<int64_t> DemoApp::TakeCommitTimes() {
  std::lock_guard<std::mutex> lock(commitMutex_);
  std::vector<int64_t> out;
  out.swap(commitTimes_);
  return out;
}

}  // namespace engine_demo
