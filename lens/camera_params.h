// VelmoraLens::CameraParams: one lens of an offset as a ready camera model.
#pragma once

#include <Eigen/Core>

namespace VelmoraLens {

// The camera model of a lens record: 0 fisheye with polynomial distortion, 2 pinhole with
// radial-tangential distortion, 3 unified (omnidirectional) model with radial-tangential
// distortion. The offset parser makes 0 and 3 only.
typedef int CAMERAMODLETYPE;
constexpr CAMERAMODLETYPE kFisheyeModel = 0;
constexpr CAMERAMODLETYPE kPinholeModel = 2;
constexpr CAMERAMODLETYPE kOmniModel = 3;

struct CameraParams {
  // Model 0: {1, d1, d2, d3}, a ray at theta radians meeting the image at
  // fx * theta * (1 + d1 theta + d2 theta^2 + d3 theta^3) from (cx, cy).
  // Model 3: the five coefficients d0..d4 of a version 3 text.
  Eigen::VectorXd distortion;
  int width = 0;  // the lens's own image, pixels
  int height = 0;
  double fx = 0;
  double fy = 0;
  double cx = 0;  // circle centre (model 0) or principal point (model 3)
  double cy = 0;
  double xi = 0;  // unified-model parameter (model 3)
  int lensType = -1;
  CAMERAMODLETYPE modelType = -1;
  // Ry(pitch + 90) * Rz(yaw) * Rx(roll), angles in degrees.
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  int lensVersion = 11;
  int flip = 0;  // 1: first lens of a two-lens camera of lens version 5 (image x mirrored)
};

// One record per lens, in lens order.
typedef Eigen::Matrix<CameraParams, Eigen::Dynamic, 1> CameraParamsVec;

}  // namespace VelmoraLens
