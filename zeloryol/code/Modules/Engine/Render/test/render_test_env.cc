// One Qt GUI application for the whole program with the engine's platform set-up around it,
// and the helpers of render_test_util.h.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <clocale>
#include <cstdio>

#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/private/gfxState.h"
#include "render_test_util.h"
#include "vlm_test/qt_sanitizer_defaults.h"

using namespace Oryol;

namespace render_test {

namespace {
RecordingLogger* logger = nullptr;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    logger = new RecordingLogger;
    Log::AddLogger(Ptr<Oryol::Logger>(logger));
    PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "oryol_engine_render_test";
    static char* argv[] = {name, nullptr};
    app = new QGuiApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    PlatformSetupStage1(app);
  }
  // Lives until the process ends: the surface pool belongs to it.
  QGuiApplication* app = nullptr;
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

void makeCurrent(Gfx& g) {
  auto& dm = g.privState()->displayManager;
  ASSERT_TRUE(dm.OffscreenContext()->makeCurrent(dm.OffscreenSurface()));
}
}  // namespace

void RecordingLogger::VPrint(int level, const char* fmt, va_list args) {
  char buf[1024];
  vsnprintf(buf, sizeof(buf), fmt, args);
  // Death tests match standard error.
  fprintf(stderr, "[oryol %d] %s", level, buf);
  lines.push_back({level, buf});
}

void RecordingLogger::AssertMsg(const char* cond, const char* msg, const char* file, int line,
                                const char* func) {
  fprintf(stderr, "ORYOL ASSERT: %s\n  msg=%s\n  file=%s\n  line=%d\n  func=%s\n", cond,
          msg ? msg : "none", file, line, func);
}

int RecordingLogger::Count(const std::string& part, int level) const {
  int n = 0;
  for (const auto& line : lines) {
    if (line.second.find(part) != std::string::npos && (level == 0 || line.first == level)) n++;
  }
  return n;
}

RecordingLogger& Lines() { return *logger; }

std::unique_ptr<AppContext> OffscreenContext() {
  auto ctx = std::make_unique<AppContext>();
  ctx->core()->Setup();
  GfxSetup setup = GfxSetup::Offscreen(nullptr, nullptr);
  setup.Width = 64;
  setup.Height = 64;
  ctx->gfx()->Setup(setup);
  EXPECT_TRUE(ctx->gfx()->IsValid());
  return ctx;
}

void DiscardGfx(AppContext& ctx) {
  if (!ctx.gfx()->IsValid()) return;
  makeCurrent(*ctx.gfx());
  ctx.gfx()->Discard();
}

bool Holds(Gfx& gfx, const Id& id) {
  gfx.GarbageCollect();
  auto& rc = gfx.privState()->resourceContainer;
  if (id.Type == GfxResourceType::Texture) return rc.textures.Lookup(id) != nullptr;
  if (id.Type == GfxResourceType::RenderPass) return rc.renderPasses.Lookup(id) != nullptr;
  ADD_FAILURE() << "not a texture or pass";
  return false;
}

void RenderTest::SetUp() {
  Lines().Clear();
  ctx = OffscreenContext();
}

void DiscardContext(AppContext& ctx) {
  DiscardGfx(ctx);
  if (ctx.core()->IsValid()) ctx.core()->Discard();
}

void RenderTest::TearDown() {
  if (ctx) DiscardContext(*ctx);
}

}  // namespace render_test
