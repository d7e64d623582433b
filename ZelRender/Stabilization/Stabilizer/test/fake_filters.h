// Footage filters that answer what a test sets and record what they are fed.
#pragma once

#include <Eigen/Geometry>
#include <vector>

#include "Stabilization/Stabilizer/SlidingWindowFilterBase.h"
#include "stabilizer/footage/footage_filter_fir.h"

namespace zelrender {
namespace test {

// Returns a preset answer and status and notes the times asked; samples fed to it are dropped.
class FakeOfflineFilter : public vlm::FootageFilterBase_FIR {
 public:
  int getSmoothedFootageOrient(double time, Eigen::Quaterniond& q) const override {
    askedTimes.push_back(time);
    // The answer is written even when status is an error, which lets a test see what a caller does
    // with q after a failure.
    q = answer;
    return status;
  }
  void setMinTimeStep(double) override {}
  void setCenterViewPort(const Eigen::Vector3d&) override {}
  void feed(const Eigen::Quaterniond&, double, double) override {}
  int commit() override { return 0; }

  Eigen::Quaterniond answer = Eigen::Quaterniond::Identity();
  int status = 0;
  mutable std::vector<double> askedTimes;
};

// Keeps what it was fed without smoothing, so the answer never depends on the samples.
class FakeOnlineFilter : public vlm::SlidingWindowFilterBase {
 public:
  void feed(const Eigen::Quaterniond& q, double time, double angleKey) override {
    // The three lists grow together: one index describes one feed call.
    fedOrients.push_back(q);
    fedTimes.push_back(time);
    fedKeys.push_back(angleKey);
  }
  int getSmoothedFootageOrient(double, Eigen::Quaterniond& q) const override {
    q = answer;
    return status;
  }

  Eigen::Quaterniond answer = Eigen::Quaterniond::Identity();
  int status = 0;
  std::vector<Eigen::Quaterniond> fedOrients;
  std::vector<double> fedTimes;  // s
  std::vector<double> fedKeys;
};

}  // namespace test
}  // namespace zelrender
