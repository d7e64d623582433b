// Feeds arbitrary bytes to the projection boundary, as an offset text (first byte even) or as a
// stored archive (first byte odd), then sets a view and runs the tests and searches: whatever
// the input, they must answer without crashing or hanging, and an archive cut short may only
// throw the stream's runtime error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "lens/geometry_wrapper.h"
#include "lens/orient_constraints.h"
#include "lens/rectilinear_project_boundry.h"
#include "lens/stereoscopic_project_boundry.h"
#include "logging/llog.h"

namespace {

// Runs the boundary's queries on whatever state the caller left, including after a refused text or
// a broken archive. Results are ignored, since only finishing without a crash counts.
void Exercise(vlm::ProjectBoundry& b, uint8_t seed) {
  // The seed spans 0 to 6.375 radians, slightly more than a full turn. The axis is normalised
  // because AngleAxis expects a unit vector.
  const Eigen::Quaterniond q(Eigen::AngleAxisd(seed / 40.0, Eigen::Vector3d(1, 0.5, -0.2).normalized()));
  const vlm::OrientationFunction still = [](double) { return Eigen::Quaterniond::Identity(); };
  b.checkIfOutOfBoundry(q);
  b.checkIfOutOfBoundry(q, q, 0.1, 0.03, vlm::kSweepVertical, still);
  b.checkIfOutOfBoundry(0.1, 0.03, vlm::kSweepHorizontal, still, still);
  b.GetProjectAreaOffBoundry(q);
  std::vector<Eigen::Vector2d> border;
  b.CalculateBackMapBoundry(4, border, 0, 0.03, vlm::kSweepVertical, still, still);
  b.CalcAnisotropicRotateThreshold(Eigen::Vector3d(0, 1, 0), 0, 1.2);
  b.GetMaxHFovWithBoundry(q, 0.3, 2.5);
  // The boundary lives on the caller's stack, so the shared pointer gets a deleter that does
  // nothing; the default one would delete a stack object.
  vlm::boundryConstrainOrient2(q, Eigen::Quaterniond::Identity(),
                               std::shared_ptr<vlm::ProjectBoundry>(&b, [](vlm::ProjectBoundry*) {}),
                               0.1, 0.8);
  Eigen::Vector2d s;
  b.BackMapPoint(Eigen::Vector2d(3, 4), s, q);
  b.MapPoint(Eigen::Vector2d(300, 200), s, q);
  vlm::mem_ostream<> out;
  b.achive(out);
}

void FromOffset(const std::string& text, uint8_t seed) {
  vlm::StereoscopicProjectBoundry stereo;
  stereo.setOffsetString(text, (seed & 1) != 0);
  Eigen::VectorXd p(4);
  // Keeps the view parameters in modest ranges: a seed of 7 gives 1.5, 0.57, 71 and 51, the last
  // from an integer division.
  p << (seed % 4) * 0.5, 0.5 + seed / 100.0, 64 + seed, 48 + seed / 2;
  stereo.setDestParameters(p);
  Exercise(stereo, seed);
  if (seed & 2) stereo.getMaxAvailableFovOf360GravityCalib();

  vlm::PerspectiveProjectBoundry flat;
  flat.setOffsetString(text, true);
  Eigen::VectorXd f(3);
  f << 0.5 + seed / 100.0, 64, 48;
  flat.setDestParameters(f);
  Exercise(flat, seed);
}

// Hands the same bytes to two readers, each through its own stream so that both start at the first
// byte.
void FromArchive(const std::vector<char>& bytes, uint8_t seed) {
  try {
    vlm::mem_istream<> in(bytes);
    auto lens = vlm::GeometryWrapperBase::create(in);
    if (lens) {
      Eigen::Vector2d px;
      Eigen::Vector3d ray;
      lens->project(Eigen::Vector3d(0.1, -0.2, 1), px);
      lens->unproject(Eigen::Vector2d(10, 20), ray);
      lens->getHorizonalFov();
    }
  } catch (const std::runtime_error&) {
  }
  // Declared outside the try block so that a boundary whose load threw halfway is still exercised.
  vlm::StereoscopicProjectBoundry b;
  try {
    vlm::mem_istream<> in(bytes);
    b.load(in);
  } catch (const std::runtime_error&) {
  }
  Exercise(b, seed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // refusals log; keep quiet
  return 0;
}

// The first byte picks the route, the second is the seed and the rest is the body. Two bytes are
// the minimum and leave an empty body, while the upper limit bounds the work of one run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const uint8_t mode = data[0], seed = data[1];
  const char* body = reinterpret_cast<const char*>(data + 2);
  if ((mode & 1) == 0) {
    FromOffset(std::string(body, size - 2), seed);
  } else {
    FromArchive(std::vector<char>(body, body + size - 2), seed);
  }
  return 0;
}
