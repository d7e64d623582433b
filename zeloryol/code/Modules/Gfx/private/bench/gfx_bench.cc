// Gfx beside the same work done with raw GL calls (or Qt's texture blitter) on llvmpipe.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QMatrix4x4>
#include <QOpenGLTextureBlitter>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "Gfx/private/gfxState.h"
#include "Gfx/private/gl/glTable.h"

using namespace Oryol;
using namespace Oryol::_priv;

namespace {

// Size of the full render targets. The raw GL loops use it as viewport and copy size, so both
// sides of a pair touch the same number of pixels.
constexpr int W = 1920, H = 1080;

// Everything the benchmarks share: the Qt application, one Gfx and the resources drawn with. The
// constructor body runs in dependency order: application, then Gfx, then shader, pipeline, mesh
// and passes.
struct Env {
  Env() {
    // A fixed rasteriser thread count so runs compare; set before the first GL screen.
    setenv("LP_NUM_THREADS", "4", 1);
    PlatformSetupStage0();
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "oryol_gfx_gl_bench";
    static char* argv[] = {name, nullptr};
    app.reset(new QGuiApplication(argc, argv));
    PlatformSetupStage1(app.get());
    GfxSetup setup = GfxSetup::Offscreen(nullptr, nullptr);
    gfx.Setup(setup);
    VertexLayout layout;
    // 12 + 8 bytes gives a stride of 20, matching the five floats per vertex below and the stride
    // passed in BM_QuadsRawGL.
    layout.Add(VertexAttr::Position, VertexFormat::Float3).Add(VertexAttr::TexCoord0, VertexFormat::Float2);
    ShaderSetup ss("bench color");
    ss.SetProgramFromSources(
        ShaderLang::GLSL330,
        "#version 330 core\nin vec4 position;\nvoid main() { gl_Position = vec4(position.xyz, 1.0); }\n",
        "#version 330 core\nuniform vec4 FSParam[1];\nout vec4 c;\nvoid main() { c = FSParam[0]; }\n");
    ss.SetInputLayout(layout);
    // 16 bytes is the one vec4 of FSParam, the size applied again for each quad.
    ss.AddUniformBlock("fs", "FSParam", 0, 16, ShaderStage::FS, 0);
    shader = gfx.CreateResource(ss);
    pipeline = gfx.CreateResource(PipelineSetup::FromLayoutAndShader(layout, shader));
    // A quad 0.2 units wide and high in clip space, which covers about 192 by 108 pixels of the
    // full target. Keeping it small holds down the fill cost per draw.
    const float v[20] = {-0.1f, -0.1f, 0, 0, 0, 0.1f, -0.1f, 0, 1, 0,
                         0.1f,  0.1f,  0, 1, 1, -0.1f, 0.1f, 0, 0, 1};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    // One block holds the vertices and then the indices: 80 + 12 = 92 bytes. IndexDataOffset is
    // therefore 80, the size of the vertex part.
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
    src = passOf(W, H);
    dst = passOf(W, H);
    half = passOf(W / 2, H / 2);
  }
  // Makes a colour-only target and the pass that draws into it; only the pass Id is kept, and the
  // texture is reached through the pass.
  Id passOf(int w, int h) {
    return gfx.CreateResource(
        PassSetup::From(gfx.CreateResource(TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None))));
  }
  std::unique_ptr<QGuiApplication> app;
  // Default-constructed before the constructor body creates the application, so the work that
  // needs a GL context waits for gfx.Setup.
  Gfx gfx;
  Id shader, pipeline, mesh, src, dst, half;
};

// Built on the first call, which each benchmark makes before its timed loop, so set-up is not
// measured.
Env& env() {
  static Env* e = new Env;  // lives until the process ends, with the pool's surfaces
  return *e;
}

const float kColor[4] = {0.2f, 0.4f, 0.6f, 1.0f};

// Times a whole frame with n quads through the public interface. The unchanged draw state is
// applied again before each quad, so the cost of handling repeated state is part of the result.
void BM_QuadsThroughGfx(benchmark::State& st) {
  Env& e = env();
  const int n = int(st.range(0));
  DrawState ds;
  ds.Pipeline = e.pipeline;
  ds.Mesh[0] = e.mesh;
  for (auto _ : st) {
    e.gfx.BeginFrame();
    e.gfx.BeginPass(e.dst, PassAction::Clear());
    for (int i = 0; i < n; i++) {
      e.gfx.ApplyDrawState(ds);
      e.gfx.applyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(kColor), 16);
      e.gfx.Draw(0);
    }
    e.gfx.EndPass();
    e.gfx.CommitFrame();
    // Waits inside the timed loop, as the raw version does with Finish; otherwise mostly the
    // issuing of commands would be timed.
    e.gfx.WaitFinish();
  }
}

// The baseline uses the program, buffers and framebuffer that Gfx created, so only the calling
// path differs. Bindings are set once per frame, leaving a uniform update and a draw for each
// quad.
void BM_QuadsRawGL(benchmark::State& st) {
  Env& e = env();
  const int n = int(st.range(0));
  gfxState& s = *e.gfx.privState();
  const shader* shd = s.resourceContainer.shaders.Lookup(e.shader);
  const mesh* msh = s.resourceContainer.meshes.Lookup(e.mesh);
  const renderPass* pass = s.resourceContainer.renderPasses.Lookup(e.dst);
  const GLint loc = glt->GetUniformLocation(shd->glProgram, "FSParam");
  // The same colour that PassAction::Clear uses by default, so both versions clear alike.
  const float clear[4] = {0, 0, 0, 1};
  for (auto _ : st) {
    glt->BindFramebuffer(GL_FRAMEBUFFER, pass->glFramebuffer);
    glt->Viewport(0, 0, W, H);
    glt->ClearBufferfv(GL_COLOR, 0, clear);
    glt->UseProgram(shd->glProgram);
    glt->BindBuffer(GL_ARRAY_BUFFER, msh->buffers[mesh::vb].glBuffers[0]);
    glt->BindBuffer(GL_ELEMENT_ARRAY_BUFFER, msh->buffers[mesh::ib].glBuffers[0]);
    // Location 0 is Position, since locations equal attribute codes. The texture coordinates are
    // skipped by the stride but not enabled, because the shader does not read them.
    glt->VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glt->EnableVertexAttribArray(0);
    for (int i = 0; i < n; i++) {
      glt->Uniform4fv(loc, 1, kColor);
      glt->DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    }
    glt->Finish();
  }
  // The calls above changed GL bindings without Gfx knowing, so its cached state must be dropped
  // before another benchmark uses it.
  e.gfx.ResetStateCache();
}

// Source and destination have equal size; the counterpart is a plain framebuffer blit.
void BM_FastBlitGfx(benchmark::State& st) {
  Env& e = env();
  for (auto _ : st) {
    e.gfx.Blit(0, 0, W, H, 0, 0, W, H, e.src, e.dst);
    e.gfx.WaitFinish();
  }
}

void BM_FastBlitRawGL(benchmark::State& st) {
  Env& e = env();
  gfxState& s = *e.gfx.privState();
  const GLuint a = s.resourceContainer.renderPasses.Lookup(e.src)->glFramebuffer;
  const GLuint b = s.resourceContainer.renderPasses.Lookup(e.dst)->glFramebuffer;
  for (auto _ : st) {
    glt->BindFramebuffer(GL_READ_FRAMEBUFFER, a);
    glt->BindFramebuffer(GL_DRAW_FRAMEBUFFER, b);
    glt->BlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glt->Finish();
  }
  // GL_FRAMEBUFFER resets both the read and the draw binding changed in the loop.
  glt->BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void BM_DrawnBlitGfx(benchmark::State& st) {
  Env& e = env();
  for (auto _ : st) {
    // 960 by 540 is stretched to 1920 by 1080, twice the size along each axis.
    e.gfx.Blit(0, 0, W / 2, H / 2, 0, 0, W, H, e.half, e.dst);  // magnified: drawn
    e.gfx.WaitFinish();
  }
}

void BM_DrawnBlitQtTextureBlitter(benchmark::State& st) {
  Env& e = env();
  gfxState& s = *e.gfx.privState();
  const GLuint tex = s.resourceContainer.renderPasses.Lookup(e.half)->colorTextures[0]->glTextures[0];
  const GLuint fb = s.resourceContainer.renderPasses.Lookup(e.dst)->glFramebuffer;
  // Qt samples with the texture's own filter; ours magnifies linearly.
  glt->BindTexture(GL_TEXTURE_2D, tex);
  // Set once, outside the timing, on the texture object itself, so it holds for all iterations.
  glt->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glt->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glt->BindTexture(GL_TEXTURE_2D, 0);
  QOpenGLTextureBlitter blitter;
  blitter.create();
  // The target rectangle equals the viewport, so the quad covers the whole destination.
  const QMatrix4x4 target = QOpenGLTextureBlitter::targetTransform(QRectF(0, 0, W, H), QRect(0, 0, W, H));
  for (auto _ : st) {
    glt->BindFramebuffer(GL_FRAMEBUFFER, fb);
    glt->Viewport(0, 0, W, H);
    blitter.bind();
    blitter.blit(tex, target, QOpenGLTextureBlitter::OriginBottomLeft);
    blitter.release();
    glt->Finish();
  }
  blitter.destroy();
  // The blitter binds its own program and buffers, which Gfx has not seen.
  e.gfx.ResetStateCache();
}

void BM_ReadFrameGfx(benchmark::State& st) {
  Env& e = env();
  // Allocated once outside the loop, 1920 * 1080 * 4 = 8294400 bytes, so allocation is not timed.
  std::vector<uint8_t> out(size_t(W) * H * 4);
  for (auto _ : st) {
    e.gfx.ReadFrame(0, 0, W, H, PixelFormat::RGBA8, out.data(), e.dst, 0);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_ReadFrameRawGL(benchmark::State& st) {
  Env& e = env();
  const GLuint fb = e.gfx.privState()->resourceContainer.renderPasses.Lookup(e.dst)->glFramebuffer;
  std::vector<uint8_t> out(size_t(W) * H * 4);
  for (auto _ : st) {
    glt->BindFramebuffer(GL_FRAMEBUFFER, fb);
    glt->ReadBuffer(GL_COLOR_ATTACHMENT0);
    glt->PixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reading into client memory returns only when the pixels are there, so this loop needs no
    // Finish.
    glt->ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  glt->BindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

// Real time is used because llvmpipe rasterises on worker threads, whose work the main thread's
// CPU time would miss. The arguments are the quad counts per frame.
BENCHMARK(BM_QuadsThroughGfx)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuadsRawGL)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastBlitGfx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastBlitRawGL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawnBlitGfx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawnBlitQtTextureBlitter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFrameGfx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFrameRawGL)->Unit(benchmark::kMillisecond)->UseRealTime();
