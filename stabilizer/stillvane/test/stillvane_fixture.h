// Lenses and gyro stabilisers with known orientation tracks for the flow-map tests.
#pragma once

#include <Eigen/Geometry>
#include <cmath>
#include <functional>
#include <memory>

#include "lens/camera_params.h"
#include "lens/geometry_wrapper.h"
#include "lens/offset_parser.h"
#include "stabilizer/gyro/gyro_stabilizer.h"

namespace stillvane_test {

using Orientation = std::function<Eigen::Quaterniond(double)>;

// AngleAxisd needs a unit axis, so callers may pass any non-zero vector, such as (1, 2, 0).
inline Eigen::Quaterniond Turn(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// A stabiliser whose cache holds orientation(t) every dt over [t0, t1].
inline std::shared_ptr<vlm::Stabilizer::GyroStabilizer> Stabiliser(const Orientation& orientation,
                                                                   double t0 = 0, double t1 = 2,
                                                                   double dt = 0.002) {
  using namespace vlm::Stabilizer;
  auto stab = std::make_shared<GyroStabilizer>(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(12),
                                               static_cast<VIDEOMODE>(1));
  // Rounding keeps a quotient just below a whole number from losing a sample. The defaults give
  // 1000 + 3 = 1003 samples, the last at 2.004 s, so the input runs slightly past t1.
  const size_t count = static_cast<size_t>(std::llround((t1 - t0) / dt)) + 3;
  GyroDataVector samples(count);
  for (size_t k = 0; k < count; ++k) {
    samples[k].acc = Eigen::Vector3d(0, 0, -1);
    samples[k].time = t0 + static_cast<double>(k) * dt;
  }
  stab->inputGyroDataBatch(samples, false, true);
  // These references reach into the stabiliser's own caches. Whatever the batch input computed is
  // overwritten below, so a test knows the exact orientation at each cached time. The batch call
  // must come first, because its result sets the cache length that the loop follows.
  auto& rotations = *stab->GetAllRotations();
  auto& times = *stab->GetAllTimestamps();
  for (uint64_t l = 0; l < times.size(); ++l) {
    times[l] = t0 + static_cast<double>(l) * dt;
    rotations[l] = orientation(times[l]);
  }
  return stab;
}

inline std::shared_ptr<vlm::Stabilizer::GyroStabilizer> EmptyStabiliser() {
  using namespace vlm::Stabilizer;
  return std::make_shared<GyroStabilizer>(static_cast<GYROTYPE>(24), static_cast<FILTERTYPE>(12),
                                          static_cast<VIDEOMODE>(1));
}

// A 1000 x 1000 calibration of each camera model: 0 fisheye, 2 pinhole, 3 omnidirectional.
inline VelmoraLens::CameraParams Lens(int model, bool mirrored = false) {
  VelmoraLens::CameraParams p;
  p.width = 1000;
  p.height = 1000;
  p.cx = 503.5;
  p.cy = 496.25;
  p.lensType = 5;
  p.modelType = model;
  p.flip = mirrored ? 1 : 0;
  // The vector must have its size before the comma initialisers below, which need exactly five
  // values.
  p.distortion = Eigen::VectorXd(5);
  if (model == 0) {
    p.fx = p.fy = 320;
    p.distortion << 1, -0.01, 0.002, -0.0005, 0;
  } else if (model == 2) {
    p.fx = 420;
    p.fy = 415;
    p.distortion << 0.01, -0.002, 0.0003, 1e-4, -2e-4;
  } else {
    // Any model other than 0 and 2 lands here, and only this branch sets xi.
    p.fx = 510;
    p.fy = 505;
    p.xi = 1.1;
    p.distortion << -0.05, 0.01, -0.001, 2e-4, -1e-4;
  }
  return p;
}

// The projection the system builds for a lens at this source size.
inline std::shared_ptr<vlm::GeometryWrapperBase> Projection(const VelmoraLens::CameraParams& lens,
                                                            const Eigen::Vector2i& sourceSize) {
  auto projection = vlm::GeometryWrapperBase::create(vlm::GeometryWrapperBase::fromCameraParams(lens),
                                                     lens.modelType);
  // A model without a projection gives a null pointer, which is passed on for the caller to
  // handle.
  if (!projection) return projection;
  if (lens.flip != 0) projection->setMirror(true);
  projection->setResolution(sourceSize.x(), sourceSize.y());
  // The field of view goes from degrees to radians and is widened by 5 percent: 200 degrees would
  // become 210.
  projection->setFov(getLensFovV2(static_cast<vlm::Lens::LENSTYPE>(lens.lensType)) * M_PI / 180 *
                     1.05);
  return projection;
}

// The direction of flow-map pixel (x, y) of a W x H map: longitude 2 pi - x * 2 pi / W.
inline Eigen::Vector3d FlowDirection(double x, double y, int w, int h) {
  // Dividing by w keeps the last column from repeating the first, while h - 1 below puts a pole on
  // both the first and the last row, so h must exceed 1. With w = 48, x = 12 gives 2 pi - pi / 2 =
  // 3 pi / 2, which on the equator is the direction (0, -1, 0).
  const double phi = 2 * M_PI - x * 2 * M_PI / w;
  const double theta = M_PI / 2 - y * M_PI / (h - 1);
  return Eigen::Vector3d(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi),
                         std::sin(theta));
}

}  // namespace stillvane_test
