// Lens models, offsets and a scripted per-vertex stabiliser for the fisheye object tests.
#pragma once

#include <functional>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Base/FisheyeModel.h"
#include "RenderObject/Fisheye/VertexStabilization.h"
#include "lens/test/two_lens_offset.h"

namespace zelrender {
namespace test {

// Two equidistant-ish lenses of type 12 (200 degrees) side by side in 5760 x 2880.
inline std::shared_ptr<FisheyeModel> TwoLensModel(int lensType = 12) {
  auto model = std::make_shared<FisheyeModel>();
  model->lensType = lensType;
  for (int i = 0; i < 2; ++i) {
    FisheyeImageModel m;
    m.a0 = 0.0f;
    m.a1 = 1.0f;
    m.fov = 200.0f;
    m.width = 5760;
    m.height = 2880;
    m.centerX = i == 0 ? 1440.0f : 4320.0f;
    m.centerY = 1440.0f;
    m.radius = 1400.0f;
    m.normalizer = 100.0f;  // the curve at half the field of view
    m.yaw = i == 0 ? 0.0f : 180.0f;
    model->lenses.push_back(m);
  }
  return model;
}

inline std::string OffsetV1() { return vlm::test::MakeTwoLensOffset(3, 1); }
inline std::string OffsetV2() {
  return "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_0.001000_-0.002000_0.003000_1.00000000_"
         "0.01000000_-0.00200000_0.00030000_5760_2880_3_"
         "1441.000_4320.000_1440.000_180.000_0.500_0.000_0.000000_0.000000_0.000000_1.00000000_"
         "0.02000000_0.00000000_-0.00000100_5760_2880_3_131328";
}

// Answers the test writes; records every list it is asked for.
class ScriptedVertexStabilization : public VertexStabilization {
 public:
  double GyroTimeMs(const vlm::IdxTimed&) override { return timeMs; }
  double SweepTimeMs() override { return sweepMs; }
  bool OutOfBoundary(const vlm::IdxTimed&) override { return outOfBoundary; }
  glm::quat StabilizationQuat(double) override { return stabilization; }
  glm::quat DirectionalQuat(double) override { return directional; }
  std::vector<glm::quat> Quaternions(const std::vector<double>& times) override {
    queries.push_back(times);
    std::vector<glm::quat> out;
    for (double t : times) out.push_back(rotationAt ? rotationAt(t) : stabilization);
    if (countDelta < 0 && !out.empty()) out.pop_back();
    if (countDelta > 0) out.push_back(stabilization);
    return out;
  }

  double timeMs = 100.0;
  double sweepMs = 0.0;
  bool outOfBoundary = false;
  glm::quat stabilization{1.0f, 0.0f, 0.0f, 0.0f};
  glm::quat directional{1.0f, 0.0f, 0.0f, 0.0f};
  std::function<glm::quat(double)> rotationAt;
  int countDelta = 0;  // the last list one shorter (-1) or longer (+1)
  std::vector<std::vector<double>> queries;
};

}  // namespace test
}  // namespace zelrender
