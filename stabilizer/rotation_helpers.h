// Small rotation builders shared by the stabiliser and its neighbours.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>

#include <vector>

#include "stabilizer/gyro_data.h"

namespace vlm {

// The rotation whose first column looks against `dir` (-dir / |dir|), whose second column is
// up x first and whose third completes the frame. When `up` is parallel to `dir` its x is
// nudged by 1e-6 so that the frame stays defined. `eye` is accepted and not used.
Eigen::Matrix3d lookAt(const Eigen::Vector3d& dir, const Eigen::Vector3d& eye,
                       const Eigen::Vector3d& up);

using QuaternionVector = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;
using Vector3dVector = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

// Rewrites acc and gyro of the sample from the sensor's raw axes to the camera's axes.
void AlignAxes(Stabilizer::GyroData& sample, Stabilizer::GYROTYPE type);

// Least-angle rotation turning the direction of `from` into that of `to`.
void so3FromTwoVecN(const Eigen::Vector3d& from, const Eigen::Vector3d& to, Eigen::Matrix3d& R);
// Exponential map of a rotation vector (identity for a zero or NaN length).
void so3FromMu(const Eigen::Vector3d& mu, Eigen::Matrix3d& R);
// M * w == v x w.
void toCrossMatrix(const Eigen::Vector3d& v, Eigen::Matrix3d& M);

// Brings the x axis opposite to the view centre (and its pitch too when withPitch != 0).
Eigen::Matrix3d lookAtCentrVec(const Eigen::Vector3d& centre, int withPitch);
// M <- M * (turn about z by `degrees`).
void rotYaw(double degrees, Eigen::Matrix3d& M);
// Spherical interpolation of unit vectors; nearly equal ones are mixed linearly.
void slerp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Vector3d& out, double t);

// Average orientation (principal eigenvector of the sum of q q^T); (1, 0, 0, 0) when empty.
Eigen::Quaterniond averageQuaternions(const QuaternionVector& quaternions);
Eigen::Quaterniond averageQuaternions(const Deque<Eigen::Quaterniond>& quaternions);

// Mean accelerometer vector of the most frequent dominant-axis class.
Eigen::Vector3d getMainAccelDirection(const Vector3dVector& accelerations);
// Rotation that turns down (0, 0, -1) into the main accelerometer direction.
Eigen::Quaterniond getMainRotation(const Stabilizer::GyroDataVector& samples,
                                   Stabilizer::GYROTYPE type, bool alreadyAligned);

// Field-of-view conversions of a viewpoint at distance d behind the centre of a sphere of radius r.
double getRealFOVFromStereoGraphicProj(double d, double fov, double r);
double getStereoGraphicFovFromSphereFov(double d, double fov, double r);

}  // namespace vlm
