/*
 * Draws the two-colour test picture on the render thread. OnInit sets up Gfx, records its events
 * and builds the pipeline and mesh that DrawHalves binds for each frame; OnCleanup discards Gfx
 * again. Test threads follow progress through the counters, and read the recorded events under the
 * mutex the subscriber also takes.
 */
#include "window_app.h"

#include <cstring>

namespace app_test {

using namespace Oryol;

AppState::Code WindowApp::OnInit() {
  gfx()->Setup(setup_);
  if (gfx()->IsValid()) {
    gfx()->Subscribe([this](const GfxEvent& e) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(e);
    });
    makeResources();
  }
  // Counted even when the set-up failed, so that a waiting test wakes up and can check IsValid
  // itself.
  inited.Add();
  return AppState::Running;
}

AppState::Code WindowApp::OnRunning() {
  running.Add();
  return AppState::Running;
}

AppState::Code WindowApp::OnCleanup() {
  gfx()->Discard();
  return AppState::Destroy;
}

void WindowApp::DrawHalves(const std::function<void()>& probe) {
  Gfx* g = gfx();
  g->BeginFrame();
  g->BeginPass(PassAction::Clear(glm::vec4(0.0f, 0.0f, 1.0f, 1.0f)));
  const Oryol::DisplayAttrs& attrs = g->DisplayAttrs();
  g->ApplyViewPort(0, 0, attrs.FramebufferWidth, attrs.FramebufferHeight);
  DrawState ds;
  ds.Pipeline = pipeline_;
  ds.Mesh[0] = mesh_;
  g->ApplyDrawState(ds);
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  // The four floats make up the 16 bytes declared for the uniform block in makeResources.
  g->applyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(red), 16);
  g->Draw(0);
  if (probe) probe();
  g->EndPass();
  g->CommitFrame();
  commits.Add();
}

void WindowApp::DrawHalvesAndWait(const std::function<void()>& probe) {
  // Read before posting, since the frame may commit before Post returns. With 3 commits so far,
  // the wait is for the 4th.
  const int before = commits.Get();
  core()->Post([this, probe] { DrawHalves(probe); });
  commits.WaitFor(before + 1);
}

int WindowApp::EventCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return int(events.size());
}

GfxEvent WindowApp::LastEvent() {
  std::lock_guard<std::mutex> lock(mutex);
  // At least one event must have been recorded, as back() on an empty vector is undefined.
  return events.back();
}

void WindowApp::makeResources() {
  VertexLayout layout;
  layout.Add(VertexAttr::Position, VertexFormat::Float3);
  ShaderSetup ss("window_test_color");
  ss.SetProgramFromSources(
      ShaderLang::GLSL330,
      "#version 330 core\nin vec4 position;\n"
      "void main() { gl_Position = vec4(position.xyz, 1.0); }\n",
      "#version 330 core\nuniform vec4 FSParam[1];\nout vec4 c;\n"
      "void main() { c = FSParam[0]; }\n");
  ss.SetInputLayout(layout);
  ss.AddUniformBlock("fsParams", "FSParam", 0, 16, ShaderStage::FS, 0);
  const Id shader = gfx()->CreateResource(ss);
  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(layout, shader);
  ps.RasterizerState.SampleCount = uint16_t(setup_.SampleCount);
  pipeline_ = gfx()->CreateResource(ps);
  // The left half of clip space.
  const float v[12] = {-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0};
  // The triangles 0-1-2 and 0-2-3 share the diagonal from (-1, -1) to (0, 1).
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
  // The vertices fill 4 * 3 * 4 = 48 bytes, so the indices occupy bytes 48 to 59 of the 60.
  ms.IndexDataOffset = sizeof(v);
  ms.AddPrimitiveGroup(PrimitiveGroup(0, 6));
  mesh_ = gfx()->CreateResource(ms, data.data(), int(data.size()));
}

}  // namespace app_test
