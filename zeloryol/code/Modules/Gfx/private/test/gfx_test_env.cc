// One Qt GUI application for the whole test program, made before any test runs, with the
// engine's platform set-up around it; and the helpers of gfx_test_util.h.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <clocale>

#include "Core/private/qt/PlatformSetup.h"
#include "gfx_test_util.h"
#include "vlm_test/qt_sanitizer_defaults.h"

using namespace Oryol;


namespace gfx_test {

namespace {
// Null until QtEnvironment::SetUp has run, so Logger() may be called from tests and fixtures but
// not from static initialisers. This raw pointer holds no reference of its own; the Ptr handed to
// Log does.
RecordingLogger* logger = nullptr;

class QtEnvironment : public ::testing::Environment {
 public:
  // The logger goes in first, so that anything the platform stages log is recorded as well. Stage
  // 0 runs before the application object exists, stage 1 needs it as an argument.
  void SetUp() override {
    logger = new RecordingLogger;
    Log::AddLogger(Ptr<Oryol::Logger>(logger));
    PlatformSetupStage0();
    // QGuiApplication takes argc by reference and keeps using argv, so both must outlive it;
    // locals of SetUp would be gone when it returns.
    static int argc = 1;
    static char name[] = "oryol_gfx_gl_test";
    static char* argv[] = {name, nullptr};
    app = new QGuiApplication(argc, argv);
    // On Unix the Qt constructor adopts the locale of the environment, so this has to follow it.
    // With a comma locale, printf and strtod would otherwise disagree with "0.5".
    std::setlocale(LC_NUMERIC, "C");
    PlatformSetupStage1(app);
  }
  // The application lives until the process ends: the pool's surfaces belong to it.
  QGuiApplication* app = nullptr;
};
// The initialiser runs before main, which is how the environment gets registered without a main of
// its own. GoogleTest owns the object.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

RecordingLogger& Logger() { return *logger; }

// 12 + 8 = 20 bytes a vertex, the five floats per corner in QuadMesh. The shaders below name their
// inputs position and texcoord0 to match.
VertexLayout QuadLayout() {
  VertexLayout layout;
  layout.Add(VertexAttr::Position, VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  return layout;
}

// Components are cut to 8 bits, so 256 would wrap to 0. One pixel is 4 bytes, hence both sizes
// below.
Id SolidTexture(Gfx& gfx, const std::array<int, 4>& rgba) {
  const std::vector<uint8_t> px{uint8_t(rgba[0]), uint8_t(rgba[1]), uint8_t(rgba[2]),
                                uint8_t(rgba[3])};
  TextureSetup ts = TextureSetup::FromPixelData2D(1, 1, 1, PixelFormat::RGBA8, TextureSetup());
  ts.Sampler.MinFilter = TextureFilterMode::Nearest;
  ts.Sampler.MagFilter = TextureFilterMode::Nearest;
  ts.ImageData.NumMipMaps = 1;
  ts.ImageData.NumFaces = 1;
  ts.ImageData.Offsets[0][0] = 0;
  ts.ImageData.Sizes[0][0] = 4;
  return gfx.CreateResource(ts, px.data(), 4);
}

// A failed assertion here skips the test body, but TearDown still runs, which is why it asks
// IsValid again.
void GfxTest::SetUp() {
  setup = GfxSetup::Offscreen(nullptr, nullptr);
  setup.Width = 64;
  setup.Height = 64;
  gfx.Setup(setup);
  ASSERT_TRUE(gfx.IsValid());
}

// The assertion returns from this helper only; a caller goes on after a failure.
void MakeCurrent(Gfx& g) {
  auto& dm = g.privState()->displayManager;
  ASSERT_TRUE(dm.OffscreenContext()->makeCurrent(dm.OffscreenSurface()));
}

// A test may have left another context current, so this Gfx's own is restored before its GL state
// is taken down.
void GfxTest::TearDown() {
  if (gfx.IsValid()) {
    MakeCurrent(gfx);
    _priv::glRemoveCountingTable();
    gfx.Discard();
  }
}

Id GfxTest::ColorTarget(int w, int h, int samples, PixelFormat::Code depth) {
  TextureSetup ts = TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, depth);
  ts.SampleCount = samples;
  return gfx.CreateResource(ts);
}

Id GfxTest::PassFor(const Id& color, const Id& depth) {
  return gfx.CreateResource(PassSetup::From(color, depth));
}

// Corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1), counter-clockwise while x0 < x1 and y0 < y1;
// swapping one pair reverses the winding. Both triangles share the diagonal from corner 0 to
// corner 2.
Id GfxTest::QuadMesh(float x0, float y0, float x1, float y1, float z) {
  const float v[20] = {x0, y0, z, 0, 0, x1, y0, z, 1, 0, x1, y1, z, 1, 1, x0, y1, z, 0, 1};
  const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  // One buffer holds vertices, then indices: 20 * 4 = 80 bytes and 6 * 2 = 12, 92 in all, so the
  // indices start at byte 80.
  std::vector<uint8_t> data(sizeof(v) + sizeof(idx));
  memcpy(data.data(), v, sizeof(v));
  memcpy(data.data() + sizeof(v), idx, sizeof(idx));
  MeshSetup ms = MeshSetup::FromData();
  ms.Layout = QuadLayout();
  ms.NumVertices = 4;
  ms.NumIndices = 6;
  ms.IndicesType = IndexType::Index16;
  ms.VertexDataOffset = 0;
  ms.IndexDataOffset = sizeof(v);
  ms.AddPrimitiveGroup(PrimitiveGroup(0, 6));
  return gfx.CreateResource(ms, data.data(), int(data.size()));
}

Id GfxTest::TexturedShader() {
  ShaderSetup ss("textured");
  ss.SetProgramFromSources(
      ShaderLang::GLSL330,
      "#version 330 core\nin vec4 position;\nin vec2 texcoord0;\nout vec2 uv;\n"
      "void main() { gl_Position = vec4(position.xyz, 1.0); uv = texcoord0; }\n",
      "#version 330 core\nuniform sampler2D tex;\nin vec2 uv;\nout vec4 c;\n"
      "void main() { c = texture(tex, uv); }\n");
  ss.SetInputLayout(QuadLayout());
  ss.AddTexture("tex", TextureType::Texture2D, ShaderStage::FS, 0);
  return gfx.CreateResource(ss);
}

Id GfxTest::ColorShader() {
  ShaderSetup ss("color");
  ss.SetProgramFromSources(
      ShaderLang::GLSL330,
      "#version 330 core\nin vec4 position;\n"
      "void main() { gl_Position = vec4(position.xyz, 1.0); }\n",
      "#version 330 core\nuniform vec4 FSParam[1];\nout vec4 c;\n"
      "void main() { c = FSParam[0]; }\n");
  ss.SetInputLayout(QuadLayout());
  // One vec4 is 16 bytes. DrawColorQuad passes the same slot, layout hash and size, so they must
  // change together.
  ss.AddUniformBlock("fsParams", "FSParam", 0, 16, ShaderStage::FS, 0);
  return gfx.CreateResource(ss);
}

Id GfxTest::Pipeline(const Id& shader) {
  return gfx.CreateResource(PipelineSetup::FromLayoutAndShader(QuadLayout(), shader));
}

// The size comes from the vector, not from w and h: the caller supplies w * h * 4 bytes, 16 for 2
// x 2. Clamping keeps linear filtering from blending in the opposite edge.
Id GfxTest::RGBA8Texture(int w, int h, const std::vector<uint8_t>& pixels,
                         TextureFilterMode::Code filter) {
  TextureSetup ts = TextureSetup::FromPixelData2D(w, h, 1, PixelFormat::RGBA8, TextureSetup());
  ts.Sampler.MinFilter = filter;
  ts.Sampler.MagFilter = filter;
  ts.Sampler.WrapU = TextureWrapMode::ClampToEdge;
  ts.Sampler.WrapV = TextureWrapMode::ClampToEdge;
  ts.ImageData.NumMipMaps = 1;
  ts.ImageData.NumFaces = 1;
  ts.ImageData.Offsets[0][0] = 0;
  ts.ImageData.Sizes[0][0] = int(pixels.size());
  return gfx.CreateResource(ts, pixels.data(), int(pixels.size()));
}

// Four bytes a pixel, zeroed first, so pixels that the read does not write come back as 0.
std::vector<uint8_t> GfxTest::Read(const Id& pass, int w, int h, int attachment) {
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4, 0);
  gfx.ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data(), pass, attachment);
  return out;
}

// Begins no pass, so the caller must have one open. The draw state comes first because the uniform
// block belongs to the shader of the pipeline it applies.
void GfxTest::DrawColorQuad(const Id& pip, const Id& mesh, float r, float g, float b) {
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = mesh;
  gfx.ApplyDrawState(ds);
  const float color[4] = {r, g, b, 1.0f};
  gfx.applyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(color), 16);
  gfx.Draw(0);
}

}  // namespace gfx_test
