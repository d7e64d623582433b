// A six-lens lens-version-10 ring for the marker refinement, built on the automatic
// calibration's rig: the lens circles of auto_calib_rig, rotations from Euler angles as the
// marker refinement reads them (lens ray = Ry(second + 90) Rz(third) Rx(first) panorama ray),
// and exact marker pairs between ring neighbours.
#pragma once

#include <cstdint>
#include <list>
#include <opencv2/core.hpp>
#include <vector>

#include "auto_calib_rig.h"
#include "lens/offset.h"

namespace marker_rig {

// (first, second, third) per lens: the ring (third = 60 k) tilted by up to `tiltDegrees`.
std::vector<cv::Vec3f> RingAngles(uint32_t seed, float tiltDegrees);
std::vector<cv::Vec3f> Perturb(const std::vector<cv::Vec3f>& angles, uint32_t seed,
                               float degrees);
cv::Matx33f Rotation(const cv::Vec3f& angles);

// The circles and sizes of `rig`, the given angles, lens version 10.
vlm::Offset MakeOffset(const auto_calib_rig::Rig& rig, const std::vector<cv::Vec3f>& angles);
// `rig` with its extrinsics replaced by the marker rotations, ready for RenderLensImages.
auto_calib_rig::Rig WithAngles(const auto_calib_rig::Rig& rig,
                               const std::vector<cv::Vec3f>& angles);

// `perPair` exact pairs for each ring-neighbour pair (distance 1 and 2).
void MakeMarkers(const auto_calib_rig::Rig& rig, const std::vector<cv::Vec3f>& angles,
                 int perPair, uint32_t seed, std::list<cv::Vec3f>& a, std::list<cv::Vec3f>& b);

// The largest angle (degrees) between a lens's rotation relative to lens 0 under two sets.
double RelativeError(const std::vector<cv::Vec3f>& estimate, const std::vector<cv::Vec3f>& truth);
std::vector<cv::Vec3f> AnglesOf(const vlm::Offset& offset);

}  // namespace marker_rig
