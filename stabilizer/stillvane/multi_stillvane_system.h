// stillvane::MultiStillvaneSystem: per-frame equirectangular stabilisation flow maps of every
// lens from one gyro stabiliser (or one per lens on multi-IMU cameras), the static dewarp map of
// a fixed rotation, and the alignment of several IMUs' attitude tracks onto the first.
//
//   auto system = std::make_shared<stillvane::MultiStillvaneSystem>();
//   system->init(offset, {800, 400}, outputSize, lensSize, stabilizer, true);
//   system->sweepTime_ = readout;  system->qbm_ = system->GetProperQbm();
//   stillvane::FlowMap map(400 * lenses, 800);
//   Eigen::Quaterniond q;
//   int r = system->getEquirectangleFlowMap(times, modes, map, q);
//
// Lens i owns rows i * H .. (i + 1) * H - 1 of a map. One thread at a time; the renderers run
// parallel loops inside.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <memory>
#include <string>
#include <vector>

#include "lens/camera_params.h"
#include "lens/geometry_wrapper.h"
#include "lens/project_boundry.h"
#include "stabilizer/gyro/gyro_stabilizer.h"
#include "stillvane/stillvane_render2.h"

namespace stillvane {

using StabilizerPtr = std::shared_ptr<vlm::Stabilizer::GyroStabilizer>;
using StabilizerVector = std::vector<StabilizerPtr, Eigen::aligned_allocator<StabilizerPtr>>;
using ModeVector = std::vector<vlm::SweepMode>;

class MultiStillvaneSystem {
 public:
  MultiStillvaneSystem() = default;
  ~MultiStillvaneSystem();
  MultiStillvaneSystem(const MultiStillvaneSystem&) = delete;
  MultiStillvaneSystem& operator=(const MultiStillvaneSystem&) = delete;

  // 0, or -1 for no lens, a lens whose camera model has no projection, or a renderer that
  // cannot start (the lenses before it stay set up). `secondSize` is only passed on.
  int init(const std::string& offset, const Eigen::Vector2i& mapSize,
           const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
           StabilizerPtr& stabilizer, bool normalize);
  int init(const VelmoraLens::CameraParamsVec& lenses, const Eigen::Vector2i& mapSize,
           const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
           StabilizerPtr& stabilizer, bool normalize);
  // Lens i uses stabiliser i; -1 as well when there are fewer stabilisers than lenses.
  int initMultiImu(const std::string& offset, const Eigen::Vector2i& mapSize,
                   const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
                   StabilizerVector& stabilizers, bool normalize);
  int initMultiImu(const VelmoraLens::CameraParamsVec& lenses, const Eigen::Vector2i& mapSize,
                   const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
                   StabilizerVector& stabilizers, bool normalize);

  // Flow maps of the lenses that have a time and a mode (times: each lens's frame centre on the
  // stabiliser's clock). 0; -2 (nothing written) when the map is not H x lenses rows by W
  // columns; -1 when a renderer fails (later lenses keep their old contents).
  int getEquirectangleFlowMap(const TimeVector& times, const ModeVector& modes, FlowMapRef map,
                              Eigen::Quaterniond& stabilisation);
  Eigen::Quaterniond getEquirectangleFlowMap(const TimeVector& times, const ModeVector& modes,
                                             FlowMapRef map);
  // One stabiliser per lens; the quaternion is written even when the map size is wrong.
  int getEquirectangleFlowMapMultiIMU(const TimeVector& times, const ModeVector& modes,
                                      FlowMapRef map, Eigen::Quaterniond& stabilisation);
  Eigen::Quaterniond getEquirectangleFlowMapMultiIMU(const TimeVector& times,
                                                     const ModeVector& modes, FlowMapRef map);

  // The dewarp map of one fixed rotation, positions divided by (source size - 1); longitude pi
  // in column 0. Lenses without a projection are skipped; a map with fewer than two rows per
  // lens is not written. The first size and the flag are not used.
  static void createStaticDewarpMap(const std::string& offset, const Eigen::Vector2i& unused,
                                    const Eigen::Vector2i& sourceSize,
                                    const Eigen::Quaterniond& rotation, FlowMapRef map,
                                    bool unusedFlag);
  static void createStaticDewarpMap(const VelmoraLens::CameraParamsVec& lenses,
                                    const Eigen::Vector2i& unused,
                                    const Eigen::Vector2i& sourceSize,
                                    const Eigen::Quaterniond& rotation, FlowMapRef map,
                                    bool unusedFlag);

  // conj(lens 0 rotation) times the quarter-turn about y; the identity with no lens.
  Eigen::Quaterniond GetProperQbm() const;
  static bool IsComputeTypeSupport(int computeType);

  // Brings the rotation caches of stabilisers 1 .. n - 1 onto stabiliser 0 over their common
  // time range, sampled every 1/15 s. Nothing changes for fewer than two stabilisers, fewer IMU
  // rotations than stabilisers, or a common range shorter than one grid step. Run before the
  // stabilisers are fed or queried again: the caches are rewritten without their lock.
  static void AlignAttitudeToWn(StabilizerVector& stabilizers,
                                const QuaternionVector& imuRotations);
  static void GetSmoothDeltaQuat(StabilizerVector& stabilizers, const TimeVector& times,
                                 const QuaternionVector& imuRotations,
                                 std::vector<QuaternionVector>& deltas);
  static void FixRotation(StabilizerVector& stabilizers, double start, double end,
                          const TimeVector& times, std::vector<QuaternionVector> deltas);

  void FreeAllRenders() { renders_.clear(); }
  void FreeAllProjections() { projections_.clear(); }

  size_t renderCount() const { return renders_.size(); }
  const QuaternionVector& lensQuats() const { return lensQuats_; }

  Eigen::Quaterniond qbm_{0, 0, 0, 1};  // (w, x, y, z): the half-turn about z
  double sweepTime_ = 0.024;
  int computeType_ = StillvaneRender2::CPU;

 private:
  int setUp(const VelmoraLens::CameraParamsVec& lenses, const Eigen::Vector2i& mapSize,
            const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
            const StabilizerVector& stabilizers, bool multiImu, bool normalize);
  int setUpLenses(const VelmoraLens::CameraParamsVec& lenses, const Eigen::Vector2i& mapSize,
                  const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
                  const StabilizerVector& stabilizers, bool multiImu, bool normalize);
  int flowMap(const TimeVector& times, const ModeVector& modes, FlowMapRef& map,
              Eigen::Quaterniond& stabilisation);
  int flowMapMultiImu(const TimeVector& times, const ModeVector& modes, FlowMapRef& map,
                      Eigen::Quaterniond& stabilisation);
  bool mapFits(const FlowMapRef& map) const;

  std::vector<std::shared_ptr<StillvaneRender2>> renders_;
  std::vector<std::shared_ptr<vlm::GeometryWrapperBase>> projections_;
  QuaternionVector lensQuats_;
  StabilizerVector stabilizers_;
  Eigen::Vector2i mapSize_ = Eigen::Vector2i::Zero();
};

}  // namespace stillvane
