// The shader cache's cold compile on llvmpipe: each run makes a new offscreen graphics layer
// and times `Create` over the 38 programs. Mesa's
// on-disk shader cache is off so that every run compiles. No peer compiles these programs.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "RenderModel/ShaderCacher.h"
#include "vlm_test/bench_pass.h"

using namespace Oryol;

namespace {

struct Env {
  Env() {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "zelrender_shader_cacher_bench";
    static char* argv[] = {name, nullptr};
    app.reset(new QGuiApplication(argc, argv));
    PlatformSetupStage1(app.get());
    ctx.core()->Setup();
  }
  std::unique_ptr<QGuiApplication> app;
  AppContext ctx;
};

Env& env() {
  static Env e;
  return e;
}

void BM_ShaderCacheColdCreate(benchmark::State& state) {
  Env& e = env();
  for (auto _ : state) {
    state.PauseTiming();
    e.ctx.gfx()->Setup(GfxSetup::Offscreen(nullptr, nullptr));
    if (!e.ctx.gfx()->IsValid()) {
      state.SkipWithError("no offscreen graphics layer");
      break;
    }
    zelrender::ShaderCacher cacher;
    cacher.appContext = &e.ctx;
    state.ResumeTiming();
    cacher.Create();
    state.PauseTiming();
    cacher.Destroy();
    e.ctx.gfx()->Discard();
    state.ResumeTiming();
  }
  state.counters["programs"] = double(zelrender::ShaderCacher::Setups().size());
}
BENCHMARK(BM_ShaderCacheColdCreate)
    ->Iterations(1)
    ->Repetitions(vlm_test::BenchRepetitions(5))
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
