// zelrender::SequenceStabilizer: the stabiliser orientations of lists of gyro times (one per
// frame or per image row) for the render objects and the stitch path, the rolling-shutter sweep
// time, the multi-IMU stabilisers and the view-boundary test, over the footage's shared gyro
// filter. The orientation queries of Stabilizer are left to the subclass its creator makes.
//
// Sources are replaced through the setters, each of which moves the state number that
// CheckVersion reports; replace them between frames on the thread that renders.
#pragma once

#include <atomic>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "Stabilization/CircularQueue.h"
#include "Stabilization/Stabilizer/GyroFilter.h"
#include "Stabilization/Stabilizer/Stabilizer.h"
#include "stabilizer/gyro/gyro_stabilizer.h"

namespace zelrender {

class SequenceStabilizer : public Stabilizer {
 public:
  using GyroStabilizerPtr = std::shared_ptr<vlm::Stabilizer::GyroStabilizer>;

  SequenceStabilizer* AsSequenceStabilizer() override { return this; }
  // The gyro filter's time converter with the lens as sensor index.
  double GetLensTimeMs(int lensIndex, const vlm::IdxTimed& frame) override;
  bool CheckVersion(int64_t lastVersion, int64_t* currentVersion) override;
  // The gyro filter's type under its lock; -1 without a filter.
  int GetStabType() override;

  // One orientation per time (ms), in the renderer's axes, inverted.
  std::vector<glm::quat> GetMultipleStabilizerQuaternions(const std::vector<double>& timesMs);
  double GetSweepTimeMs() const;
  std::vector<GyroStabilizerPtr> GetMultiVlmStabilizer();
  void SetMultiVlmStabilizerAligned(bool aligned);
  bool GetMultiVlmStabilizerAligned() const;
  bool CheckIfOutofBoundry(const vlm::IdxTimed& frame, vlm::SweepMode mode);

  void SetGyroQueue(std::shared_ptr<CircularQueue> queue);
  void SetGyroStabilizer(GyroStabilizerPtr stabilizer);
  void SetSecondGyroStabilizer(GyroStabilizerPtr stabilizer);
  void SetGyroFilter(std::shared_ptr<GyroFilter> filter);
  void SetFixedOrientation(std::optional<Eigen::Quaterniond> orientation);
  void SetMultiImu(bool multiImu);
  std::shared_ptr<GyroFilter> GetGyroFilter() const { return gyroFilter_; }
  GyroStabilizerPtr GetGyroStabilizer() const;
  bool IsMultiImu() const;

 private:
  void SourcesChanged() { version_.fetch_add(1); }

  std::shared_ptr<CircularQueue> gyroQueue_;
  GyroStabilizerPtr gyroStabilizer_;
  GyroStabilizerPtr secondGyroStabilizer_;
  std::shared_ptr<GyroFilter> gyroFilter_;
  std::optional<Eigen::Quaterniond> fixedOrientation_;
  bool multiImu_ = false;
  bool multiImuAligned_ = false;
  std::atomic<int64_t> version_{0};
};

}  // namespace zelrender
