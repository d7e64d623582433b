// One per-vertex update of the dual-lens sphere (5,151 vertices, culling off, one sorted query
// of a scripted stabiliser with a 10 ms sweep) and one of the dual-lens plane, on the calling
// thread. No public program times vertices by sensor row, so these have no peer beside them.
#include <benchmark/benchmark.h>

#include <glm/gtc/quaternion.hpp>

#include "../test/fisheye_test_support.h"
#include "Engine/Base/Camera.h"
#include "RenderObject/Fisheye/DynamicVertexDoubleFisheyeObjects.h"

namespace zelrender {
namespace {

// Sets up each object once, outside the timed loop, then times UpdateWithSource alone against a
// stabiliser whose rotation is a plain function of time. Each pass hands over the next frame
// index, and DoNotOptimize holds on to the resulting rotations so that the work is not dropped.
// Both objects start from the same lens set-up, and the vertex count goes out as a counter beside
// the time.
FisheyeObjectSetup Lenses() {
  FisheyeObjectSetup s;
  s.fisheyeModel = test::TwoLensModel();
  s.fisheyeModel->lenses[1].yaw = 0.0f;
  return s;
}

class Sphere : public DynamicVertexDoubleFisheyeRenderObject {
 public:
  Sphere() : DynamicVertexDoubleFisheyeRenderObject(Lenses(), "sphere") {
    seam_.blendAngle = 10.0f;
  }
};

class Plane : public DynamicVertexDoubleFisheyeStitchObject {
 public:
  Plane() : DynamicVertexDoubleFisheyeStitchObject(Lenses(), "plane") { seam_.blendAngle = 10.0f; }
};

class Source : public TwoLensVertexStabilization {
 public:
  // Lens 1 is timed 1 ms after lens 0, so the two lenses do not share one frame time.
  double LensTimeMs(int lens, const vlm::IdxTimed&) override { return lens == 0 ? 100.0 : 101.0; }
  double GyroTimeMs(const vlm::IdxTimed&) override { return 100.0; }
  double SweepTimeMs() override { return 10.0; }
  bool OutOfBoundary(const vlm::IdxTimed&) override { return false; }
  glm::quat StabilizationQuat(double t) override { return At(t); }
  glm::quat DirectionalQuat(double) override { return glm::quat(1, 0, 0, 0); }
  // Answers one rotation per time and in the order asked, so answer i belongs to times[i].
  std::vector<glm::quat> Quaternions(const std::vector<double>& times) override {
    std::vector<glm::quat> out;
    out.reserve(times.size());
    for (double t : times) out.push_back(At(t));
    return out;
  }

 private:
  // A steady turn about y of 0.0001 rad per ms: 0.01 rad at 100 ms, and 0.001 rad more by the end
  // of a 10 ms sweep.
  static glm::quat At(double t) {
    return glm::angleAxis(static_cast<float>(t * 1e-4), glm::vec3(0, 1, 0));
  }
};

void BM_DoubleSphereUpdate(benchmark::State& state) {
  Sphere sphere;
  sphere.SetFrustumCullingEnable(false);
  sphere.SetupDynamicDoubleFisheyeSphere();
  Oryol::PerspectiveCamera camera(1.2f, 1.5f, "camera", glm::vec3(0, 1, 0));
  Source source;
  int frame = 0;
  for (auto _ : state) {
    sphere.UpdateWithSource(&source, {frame++, 0.0}, glm::mat4(1.0f), &camera, true);
    benchmark::DoNotOptimize(sphere.VertexRotations().data());
  }
  state.counters["vertices"] = static_cast<double>(sphere.Positions().size());
}
BENCHMARK(BM_DoubleSphereUpdate)->Unit(benchmark::kMicrosecond);

void BM_DoublePlaneUpdate(benchmark::State& state) {
  Plane plane;
  plane.SetupDynamicDoubleFisheyePlane();
  Source source;
  int frame = 0;
  for (auto _ : state) {
    plane.UpdateWithSource(&source, {frame++, 0.0}, true);
    benchmark::DoNotOptimize(plane.VertexRotations().data());
  }
  state.counters["vertices"] = static_cast<double>(plane.VertexDirections().size());
}
BENCHMARK(BM_DoublePlaneUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelrender
