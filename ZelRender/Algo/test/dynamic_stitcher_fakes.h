// Fakes for the dynamic stitcher's tests: a stabilisation-flow system that records its calls
// and writes a known map, and a sequence stabiliser with scripted frame times.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Algo/StitchStillvane.h"
#include "Stabilization/Stabilizer/GyroFilter.h"
#include "Stabilization/Stabilizer/SequenceStabilizer.h"

namespace zelrender {
namespace test {

// The test owns the script and each fake keeps a reference to it, so it must outlive any stitcher
// that holds a fake. The mutex is there because calls may arrive from the stitcher's worker as
// well as from the test thread.
struct StillvaneScript {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Raised by the test's factory, not by the fake's constructor, so it stays 0 when a test
  // installs a factory that doesn't count.
  int made = 0;
  // The mean rotation answered for every map, and the value written into every element.
  Eigen::Quaterniond mean = Eigen::Quaterniond::Identity();
  float u = 0.25f;
  float v = 0.5f;
  std::vector<double> sweepTimes;  // every SetSweepTime
  std::vector<std::vector<double>> times;  // every map request

  // Takes the mutex itself, so a caller that already holds it would deadlock; std::mutex is not
  // recursive.
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  // Returns a copy, so a test can search the list without the lock while further calls are
  // recorded.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class RecordingStillvane final : public StitchStillvane {
 public:
  explicit RecordingStillvane(StillvaneScript& s) : s_(s) {}
  void SetComputeType(int type) override { s_.Record("SetComputeType(" + std::to_string(type) + ")"); }
  // Records the sizes and reports success with 0, leaving the stabiliser pointer untouched. A
  // 32x16 map for 64x64 frames is logged as init(32x16,64x64).
  int init(const std::string&, const Eigen::Vector2i& mapSize, const Eigen::Vector2i&,
           const Eigen::Vector2i& sourceSize, stillvane::StabilizerPtr&, bool) override {
    s_.Record("init(" + Size(mapSize) + "," + Size(sourceSize) + ")");
    return 0;
  }
  int initMultiImu(const std::string&, const Eigen::Vector2i& mapSize, const Eigen::Vector2i&,
                   const Eigen::Vector2i& sourceSize, stillvane::StabilizerVector& list,
                   bool) override {
    s_.Record("initMultiImu(" + Size(mapSize) + "," + Size(sourceSize) + "," +
              std::to_string(list.size()) + ")");
    return 0;
  }
  void SetSweepTime(double seconds) override {
    // Sweep times go into their own list, so the call sequences that tests compare in full do not
    // contain them.
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.sweepTimes.push_back(seconds);
  }
  void SetExtraRotation(const Eigen::Quaterniond& q) override {
    // The comparison has a tolerance, so a rotation that is identity up to rounding is still
    // logged as identity.
    s_.Record(q.isApprox(Eigen::Quaterniond::Identity()) ? "SetExtraRotation(identity)"
                                                         : "SetExtraRotation(other)");
  }
  Eigen::Quaterniond getEquirectangleFlowMap(const stillvane::TimeVector& times,
                                             const stillvane::ModeVector& modes,
                                             stillvane::FlowMapRef map) override {
    return Map("getEquirectangleFlowMap", times, modes, map);
  }
  Eigen::Quaterniond getEquirectangleFlowMapMultiIMU(const stillvane::TimeVector& times,
                                                     const stillvane::ModeVector& modes,
                                                     stillvane::FlowMapRef map) override {
    return Map("getEquirectangleFlowMapMultiIMU", times, modes, map);
  }
  void AlignAttitudeToWn(stillvane::StabilizerVector& list,
                         const stillvane::QuaternionVector& rotations) override {
    s_.Record("AlignAttitudeToWn(" + std::to_string(list.size()) + "," +
              std::to_string(rotations.size()) + ")");
  }

 private:
  static std::string Size(const Eigen::Vector2i& s) {
    return std::to_string(s.x()) + "x" + std::to_string(s.y());
  }
  // Answers both kinds of map request, which differ in the logged name alone. It holds the mutex
  // throughout and therefore appends to the calls directly, since Record would lock the same mutex
  // again. The size is logged as rows x columns, unlike Size, which gives width x height.
  Eigen::Quaterniond Map(const char* name, const stillvane::TimeVector& times,
                         const stillvane::ModeVector& modes, stillvane::FlowMapRef map) {
    std::lock_guard<std::mutex> lock(s_.mutex);
    std::ostringstream os;
    os << name << "(" << times.size() << " times," << modes.size() << " modes," << map.rows()
       << "x" << map.cols() << ")";
    s_.calls.push_back(os.str());
    s_.times.emplace_back(times.begin(), times.end());
    // Every element gets the same pair, so a test can predict the result at any pixel without
    // knowing the geometry.
    for (Eigen::Index r = 0; r < map.rows(); ++r) {
      for (Eigen::Index c = 0; c < map.cols(); ++c) map(r, c) = Eigen::Vector2f(s_.u, s_.v);
    }
    return s_.mean;
  }
  StillvaneScript& s_;
};

// Lens i's time of a frame is the frame's time + 10 i ms; a sweep of 20 ms.
class ScriptedSequenceStabilizer : public SequenceStabilizer {
 public:
  explicit ScriptedSequenceStabilizer(bool multiImu = false) {
    auto filter = std::make_shared<GyroFilter>();
    // In milliseconds: the stitcher is expected to hand it on as SetSweepTime(0.02), in seconds.
    filter->sweepTime = 20.0;
    SetGyroFilter(filter);
    SetMultiImu(multiImu);
  }
  glm::quat GetStabilizationQuatAt(double) override { return {}; }
  glm::quat GetDirectionalQuatAt(double) override { return {}; }
  glm::mat4 GetStabilizationMatrixAt(double) override { return glm::mat4(1.0f); }
  glm::mat4 GetDirectionalMatrixAt(double) override { return glm::mat4(1.0f); }
  // The offset per lens makes the two requested times differ: a frame at 1000 ms gives 1000 for
  // lens 0 and 1010 for lens 1.
  double GetLensTimeMs(int lensIndex, const vlm::IdxTimed& frame) override {
    return frame.time_ms + 10.0 * lensIndex;
  }
  // Moves the state number the stitcher's change query sees.
  void Touch() { SetFixedOrientation(std::nullopt); }
};

// A stabiliser that is not a SequenceStabilizer, for the case where stabilisation flow was enabled
// but cannot be used with the stabiliser given.
class TestSingleStabilizer : public SingleGyroStabilizer {
 public:
  glm::quat GetStabilizationQuatAt(double) override { return {}; }
  glm::quat GetDirectionalQuatAt(double) override { return {}; }
  glm::mat4 GetStabilizationMatrixAt(double) override { return glm::mat4(1.0f); }
  glm::mat4 GetDirectionalMatrixAt(double) override { return glm::mat4(1.0f); }
  double GetLensTimeMs(int, const vlm::IdxTimed& frame) override { return frame.time_ms; }
  bool CheckVersion(int64_t last, int64_t* current) override {
    *current = version;
    // The current version is written out whether or not it changed, so the caller can keep it for
    // its next query.
    return version != last;
  }
  int64_t version = 0;
};

}  // namespace test
}  // namespace zelrender
