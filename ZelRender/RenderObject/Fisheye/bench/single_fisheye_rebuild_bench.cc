// One per-vertex rebuild of the single-lens sphere and plane (5,151 vertices, one sorted
// stabiliser query with a 10 ms sweep) on the calling thread. No public program computes
// per-row vertex rotations, so these have no peer beside them.
#include <benchmark/benchmark.h>

#include <glm/gtc/quaternion.hpp>

#include "Engine/Base/Camera.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeStitchObject.h"
#include "../test/fisheye_test_support.h"

namespace zelrender {
namespace {

FisheyeObjectSetup Lens() {
  FisheyeObjectSetup s;
  s.fisheyeModel = test::TwoLensModel();
  return s;
}

test::ScriptedVertexStabilization Source() {
  test::ScriptedVertexStabilization source;
  source.sweepMs = 10.0;
  source.rotationAt = [](double t) {
    return glm::angleAxis(static_cast<float>(t * 1e-4), glm::vec3(0, 1, 0));
  };
  return source;
}

void BM_SphereRebuild(benchmark::State& state) {
  DynamicVertexSingleFisheyeRenderObject sphere(Lens(), 0, "sphere");
  sphere.SetupDynamicSingleFisheyeSphere();
  Oryol::PerspectiveCamera camera(1.2f, 1.5f, "camera", glm::vec3(0, 1, 0));
  test::ScriptedVertexStabilization source = Source();
  int frame = 0;
  for (auto _ : state) {
    source.queries.clear();
    sphere.UpdateWithSource(&source, {frame++, 0.0}, glm::mat4(1.0f), &camera, true);
    benchmark::DoNotOptimize(sphere.VertexRotations().data());
  }
  state.counters["vertices"] = static_cast<double>(sphere.VertexPositions().size());
}
BENCHMARK(BM_SphereRebuild)->Unit(benchmark::kMicrosecond);

void BM_PlaneRebuild(benchmark::State& state) {
  DynamicVertexSingleFisheyeStitchObject plane(Lens(), 6.2831855f, 0, "plane");
  plane.SetupDynamicSingleFisheyePlane();
  test::ScriptedVertexStabilization source = Source();
  int frame = 0;
  for (auto _ : state) {
    source.queries.clear();
    plane.UpdateWithSource(&source, {frame++, 0.0}, true);
    benchmark::DoNotOptimize(plane.VertexRotations().data());
  }
  state.counters["vertices"] = static_cast<double>(plane.VertexDirections().size());
}
BENCHMARK(BM_PlaneRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelrender
