// The lens model records behind vlm::GeometryWrapper (geometry_wrapper.h): a distortion law and
// a projection over it. Pixel coordinates have their origin at the centre of the top-left
// pixel; rays have +z on the optical axis. None of them holds mutable shared state, so one
// record may serve many threads at once.
#pragma once

#include <Eigen/Core>
#include <cmath>

#include "lens/mem_stream.h"

namespace vlm {
namespace internal {

inline double ReadDouble(mem_istream<>& in) {
  double v = 0;
  in.readValue8(&v);
  return v;
}

// Image radius r(theta) = theta * (k0 + k1 theta + k2 theta^2 + k3 theta^3), theta in radians.
struct PolynomialDistort {
  static const char* name() { return "Polynomial"; }

  double factor(double theta) const { return k0 + theta * (k1 + theta * (k2 + theta * k3)); }
  double radius(double theta) const { return theta * factor(theta); }
  void write(mem_ostream<>& out) const { out << k0 << k1 << k2 << k3; }
  void read(mem_istream<>& in) {
    k0 = ReadDouble(in);
    k1 = ReadDouble(in);
    k2 = ReadDouble(in);
    k3 = ReadDouble(in);
  }

  double k0 = 1.0;
  double k1 = 0;
  double k2 = 0;
  double k3 = 0;
};

// Radial-tangential distortion of normalised image coordinates.
struct RadtanDistort {
  static const char* name() { return "Radtan"; }

  Eigen::Vector2d distort(const Eigen::Vector2d& m) const;
  Eigen::Matrix2d jacobian(const Eigen::Vector2d& m) const;
  // Gauss-Newton from the distorted point: at most 20 steps, ending after the step whose
  // residual was below 1e-15 (squared).
  Eigen::Vector2d undistort(const Eigen::Vector2d& distorted) const;
  void write(mem_ostream<>& out) const { out << k1 << k2 << k3 << p1 << p2; }
  void read(mem_istream<>& in) {
    k1 = ReadDouble(in);
    k2 = ReadDouble(in);
    k3 = ReadDouble(in);
    p1 = ReadDouble(in);
    p2 = ReadDouble(in);
  }

  double k1 = 0;
  double k2 = 0;
  double k3 = 0;
  double p1 = 0;
  double p2 = 0;
};

// Normalised image coordinates of a pixel, and back; shared by the three projections.
template <class Model>
Eigen::Vector2d Normalised(const Model& m, const Eigen::Vector2d& pixel) {
  return Eigen::Vector2d((pixel.x() - m.center.x()) * m.invFocal.x() * m.mirror,
                         (pixel.y() - m.center.y()) * m.invFocal.y());
}

template <class Model>
Eigen::Vector2d PixelOf(const Model& m, const Eigen::Vector2d& normalised) {
  return Eigen::Vector2d(m.mirror * m.focal.x() * normalised.x() + m.center.x(),
                         m.focal.y() * normalised.y() + m.center.y());
}

namespace fisheye {

// Fisheye lens with the angle-to-radius law of its distortion.
template <class Distortion>
struct DistortProjection {
  static const char* name() { return "DistortProjection"; }

  bool project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const {
    double theta = std::atan2(std::sqrt(ray.x() * ray.x() + ray.y() * ray.y()), ray.z());
    if (theta < 0) theta += 2 * M_PI;
    if (!(theta < maxAngle)) {
      pixel = Eigen::Vector2d(-1, -1);
      return false;
    }
    const double phi = std::atan2(ray.y(), ray.x());
    const double r = distortion.radius(theta);
    pixel = Eigen::Vector2d(mirror * focal.x() * r * std::cos(phi) + center.x(),
                            focal.y() * r * std::sin(phi) + center.y());
    return true;
  }

  // No test against the maximum angle.
  bool unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const {
    const Eigen::Vector2d m = Normalised(*this, pixel);
    const double rho = m.norm();
    const double phi = std::atan2(m.y(), m.x());
    double theta = rho;
    for (int i = 0; i < 20; ++i) theta = rho / distortion.factor(theta);
    ray = Eigen::Vector3d(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                          std::cos(theta));
    return true;
  }

  void setFov(double fov) { maxAngle = fov / 2; }
  void writeTail(mem_ostream<>& out) const {
    out << maxAngle << focal.x() << focal.y() << invFocal.x() << invFocal.y() << mirror;
  }
  void readTail(mem_istream<>& in) {
    maxAngle = ReadDouble(in);
    focal.x() = ReadDouble(in);
    focal.y() = ReadDouble(in);
    invFocal.x() = ReadDouble(in);
    invFocal.y() = ReadDouble(in);
    mirror = ReadDouble(in);
  }

  Eigen::Vector2d center{0.5, 0.5};
  Distortion distortion;
  Eigen::Vector2d resolution{1, 1};
  double maxAngle = 1.6580627893946132;  // half the field of view: 95 degrees
  Eigen::Vector2d focal{1, 1};
  Eigen::Vector2d invFocal{1, 1};  // always 1 / focal
  double mirror = 1.0;             // -1 mirrors the image x axis
};

}  // namespace fisheye

// The unified omnidirectional model: a ray meets the unit sphere, is projected from a point xi
// behind its centre, then distorted.
template <class Distortion>
struct OmniProjection {
  static const char* name() { return "OmniProjection"; }

  bool project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const {
    const double x = ray.x(), y = ray.y(), z = ray.z();
    if (x * x + y * y == 0) {  // on the axis, forward or backward
      pixel = center;
      return true;
    }
    const double n = ray.norm();
    if (limit - 0.01 > z / n) {
      pixel = Eigen::Vector2d(-1, -1);
      return false;
    }
    const double s = 1.0 / (n * xi + z);
    pixel = PixelOf(*this, distortion.distort(Eigen::Vector2d(x * s, y * s)));
    return true;
  }

  bool unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const {
    const Eigen::Vector2d m = distortion.undistort(Normalised(*this, pixel));
    const double d = m.squaredNorm();
    const double z = 1 - xi * (d + 1) / (xi + std::sqrt(1 - (xi * xi - 1) * d));
    ray = Eigen::Vector3d(m.x(), m.y(), z) / std::sqrt(d + z * z);
    return true;
  }

  void setFov(double fov) { limit = std::cos(fov / 2); }
  void writeTail(mem_ostream<>& out) const {
    out << focal.x() << focal.y() << invFocal.x() << invFocal.y() << xi << limit << mirror;
  }
  void readTail(mem_istream<>& in) {
    focal.x() = ReadDouble(in);
    focal.y() = ReadDouble(in);
    invFocal.x() = ReadDouble(in);
    invFocal.y() = ReadDouble(in);
    xi = ReadDouble(in);
    limit = ReadDouble(in);
    mirror = ReadDouble(in);
  }

  Eigen::Vector2d center{0.5, 0.5};
  Distortion distortion;
  Eigen::Vector2d resolution{1, 1};
  Eigen::Vector2d focal{1, 1};
  Eigen::Vector2d invFocal{1, 1};
  double xi = 0;
  double limit = -0.17364817766693033;  // cos 100 degrees: a 200 degree field of view
  double mirror = 1.0;
};

// The pinhole model; rays behind the camera are not refused.
template <class Distortion>
struct PinholeProjection {
  static const char* name() { return "PinholeProjection"; }

  bool project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const {
    pixel = PixelOf(*this, distortion.distort(Eigen::Vector2d(ray.x() / ray.z(), ray.y() / ray.z())));
    return true;
  }

  // The ray (u, v, 1), not normalised.
  bool unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const {
    const Eigen::Vector2d m = distortion.undistort(Normalised(*this, pixel));
    ray = Eigen::Vector3d(m.x(), m.y(), 1);
    return true;
  }

  void setFov(double fov) { limit = std::cos(fov / 2); }
  void writeTail(mem_ostream<>& out) const {
    out << focal.x() << focal.y() << invFocal.x() << invFocal.y() << limit << mirror;
  }
  void readTail(mem_istream<>& in) {
    focal.x() = ReadDouble(in);
    focal.y() = ReadDouble(in);
    invFocal.x() = ReadDouble(in);
    invFocal.y() = ReadDouble(in);
    limit = ReadDouble(in);
    mirror = ReadDouble(in);
  }

  Eigen::Vector2d center{0.5, 0.5};
  Distortion distortion;
  Eigen::Vector2d resolution{1, 1};
  Eigen::Vector2d focal{1, 1};
  Eigen::Vector2d invFocal{1, 1};
  double limit = 0.0;  // kept for the archive; the projection does not test it
  double mirror = 1.0;
};

typedef fisheye::DistortProjection<PolynomialDistort> FisheyePolynomialModel;
typedef OmniProjection<RadtanDistort> OmniRadtanModel;
typedef PinholeProjection<RadtanDistort> PinholeRadtanModel;

}  // namespace internal
}  // namespace vlm
