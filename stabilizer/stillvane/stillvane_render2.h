// stillvane::StillvaneRender2: the stabilisation flow map of one lens. For every pixel of the
// lens's equirectangular map it finds the lens-image position to sample, with the camera's turn
// during the rolling-shutter readout taken out: the lens orientation is sampled at 51 instants
// across the readout and the readout-time dependency of each position is resolved by a few
// fixed-point steps (at most six projections per pixel). Runs on the CPU (parallel rows) or
// hands the same computation to the Metal kernel (stillvane_map_metal.h).
//
// One thread at a time. With Metal the map is written only by Wait.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "lens/geometry_wrapper.h"
#include "lens/project_boundry.h"
#include "stabilizer/gyro/gyro_stabilizer.h"
#include "stillvane/stillvane_gpu_param.h"
#include "stillvane/stillvane_map_metal.h"

namespace stillvane {

// A lens's rows of a flow map: (x, y) sampling positions, (-1, -1) outside the lens.
using FlowMap = Eigen::Matrix<Eigen::Vector2f, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using FlowMapRef = Eigen::Ref<FlowMap, 0, Eigen::OuterStride<>>;
using QuaternionVector = vlm::QuaternionVector;
using TimeVector = std::vector<double, Eigen::aligned_allocator<double>>;

class StillvaneRender2 {
 public:
  enum ComputeType { CPU = 0, METAL = 1, VULKAN = 2 };

  using PanoMappingFunction =
      std::function<bool(const Eigen::Vector2d&, const Eigen::Quaterniond&, Eigen::Vector2d&)>;

  // Map pixel (x, y) under q: the direction of longitude 2 pi - offset - x * (2 pi / W) and
  // latitude pi / 2 - y * (pi / (H - 1)), turned by q and projected through the lens; positions
  // divided by (size - 1) when `normalize`. `fov` and `secondSize` serve nothing here.
  template <class Projection, class Equirect>
  void setPanoMappingFunction(const Projection& projection, const Equirect& equirect, double fov,
                              const Eigen::Vector2i& sourceSize, const Eigen::Vector2i& secondSize,
                              bool normalize);

  // VULKAN: -1, nothing changes. METAL: a new Metal back end for a width x height map (-1 and
  // none when it cannot start). Anything else runs on the CPU.
  int Init(int computeType, int width, int height);

  // The map of the frame captured at `time` (its centre), read out over `sweepTime` seconds.
  // 0; -1 without a stabiliser, when the stabiliser holds no samples, or when the Metal
  // submission failed (the map is then not written).
  int getFlowMap(FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                 double time, double sweepTime, vlm::SweepMode mode, const Eigen::Vector2d& shift);
  // The same with the 51 orientations read one at a time (smoothed queries).
  int getFlowMapNew(FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                    double time, double sweepTime, vlm::SweepMode mode,
                    const Eigen::Vector2d& shift);

  void FlowMapCpu(FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                  const Eigen::Quaterniond& q_c0_f0, vlm::SweepMode mode,
                  const Eigen::Vector2d& invSize, const Eigen::Vector2d& shift);
  // 0 when the kernel was submitted.
  int FlowMapMetal(FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                   const Eigen::Quaterniond& q_c0_f0, vlm::SweepMode mode,
                   const Eigen::Vector2d& invSize, const Eigen::Vector2d& shift);
  // Metal: blocks until the submitted map is written (0, or -1 when nothing was submitted or
  // the wait failed). CPU: 0 at once.
  int Wait();

  // The orientation at a lens position's readout fraction (exposed for tests).
  Eigen::Quaterniond rowQuaternion(const Eigen::Vector2d& pos, vlm::SweepMode mode,
                                   const Eigen::Vector2d& invSize) const;
  const TimeVector& rowTimes() const { return rowTimes_; }
  const PanoMappingFunction& panoMappingFunction() const { return panoMappingFunction_; }
  int computeType() const { return computeType_; }

  std::shared_ptr<vlm::Stabilizer::GyroStabilizer> stabilizer;
  StillvaneGpuParam gpuParam_{};

 private:
  int flowMap(bool oneAtATime, FlowMapRef& map, const Eigen::Quaterniond& qwm,
              const Eigen::Quaterniond& qci, double time, double sweepTime, vlm::SweepMode mode,
              const Eigen::Vector2d& shift);

  static double Longitude(const vlm::internal::EquirectangleProjection& g, double x) {
    return 2 * M_PI - g.longitudeOffset - x * g.radiansPerColumn;
  }
  static double Latitude(const vlm::internal::EquirectangleProjection& g, double y) {
    return M_PI / 2 - y * g.radiansPerRow;
  }
  // The direction of longitude phi and latitude theta, turned by q and projected; the position
  // scaled per axis.
  static bool ProjectDirection(const vlm::GeometryWrapperBase& lens, double phi, double theta,
                               const Eigen::Quaterniond& q, const Eigen::Vector2d& scale,
                               Eigen::Vector2d& pos) {
    return ProjectDirection(lens,
                            Eigen::Vector3d(std::cos(theta) * std::cos(phi),
                                            std::cos(theta) * std::sin(phi), std::sin(theta)),
                            q, scale, pos);
  }
  static bool ProjectDirection(const vlm::GeometryWrapperBase& lens, const Eigen::Vector3d& v,
                               const Eigen::Quaterniond& q, const Eigen::Vector2d& scale,
                               Eigen::Vector2d& pos) {
    // q v q*, written out as Eigen's _transformVector does it, so that it inlines here.
    Eigen::Vector3d uv = q.vec().cross(v);
    uv += uv;
    const bool ok = lens.project(v + q.w() * uv + q.vec().cross(uv), pos);
    pos = pos.cwiseProduct(scale);
    return ok;
  }

  std::shared_ptr<StillvaneMapMetal> metalMap_;
  PanoMappingFunction panoMappingFunction_;
  Eigen::Vector2i sourceSize_ = Eigen::Vector2i::Zero();
  Eigen::Vector2i secondSize_ = Eigen::Vector2i::Zero();
  double normalize_ = 0;
  TimeVector rowTimes_;
  QuaternionVector rowQuats_;
  int computeType_ = CPU;
  // What the mapping function captures, for the CPU map's per-pixel directions.
  std::shared_ptr<vlm::GeometryWrapperBase> projection_;
  vlm::internal::EquirectangleProjection grid_;
  Eigen::Vector2d scale_ = Eigen::Vector2d::Ones();
  // A map with padded rows goes to the kernel through this contiguous copy.
  cv::Mat staging_;
  Eigen::Vector2f* stagingTarget_ = nullptr;
  Eigen::Index stagingStride_ = 0;
};

template <class Projection, class Equirect>
void StillvaneRender2::setPanoMappingFunction(const Projection& projection,
                                              const Equirect& equirect, double,
                                              const Eigen::Vector2i& sourceSize,
                                              const Eigen::Vector2i& secondSize, bool normalize) {
  normalize_ = normalize ? 1 : 0;
  const Eigen::Vector2d scale =
      normalize ? Eigen::Vector2d(1.0 / (sourceSize.x() - 1), 1.0 / (sourceSize.y() - 1))
                : Eigen::Vector2d(1, 1);
  const std::shared_ptr<vlm::GeometryWrapperBase> lens = projection;
  const vlm::internal::EquirectangleProjection grid = equirect;
  panoMappingFunction_ = [lens, grid, scale](const Eigen::Vector2d& pixel,
                                             const Eigen::Quaterniond& q, Eigen::Vector2d& pos) {
    return ProjectDirection(*lens, Longitude(grid, pixel.x()), Latitude(grid, pixel.y()), q,
                            scale, pos);
  };
  projection_ = lens;
  grid_ = grid;
  scale_ = scale;
  sourceSize_ = sourceSize;
  secondSize_ = secondSize;
}

}  // namespace stillvane
