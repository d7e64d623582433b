/*
 * Builds lens models from a flat parameter vector or a stored archive and hands them out behind a
 * common base pointer. The vector holds the centre at 0 and 1, distortion at 2 to 6, image size at
 * 7 and 8, focal lengths at 9 and 10 and xi at 11; fromCameraParams writes this layout and create
 * reads it, so the two must change together. The conversions between angle and image radius rest
 * only on the virtual project, unproject and getResolution, and thus serve every model.
 * Radial-tangential distortion is evaluated directly, while its inverse is found by iteration.
 */
#include "lens/geometry_wrapper.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "logging/llog.h"

namespace vlm {

namespace internal {

Eigen::Vector2d RadtanDistort::distort(const Eigen::Vector2d& m) const {
  const double x = m.x(), y = m.y();
  const double r2 = x * x + y * y;
  const double radial = k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
  return Eigen::Vector2d(x * (1 + radial) + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
                         y * (1 + radial) + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y);
}

// The partial derivatives of distort, row 0 for its x and row 1 for its y. A change to distort
// must be repeated here, or undistort takes wrong steps.
Eigen::Matrix2d RadtanDistort::jacobian(const Eigen::Vector2d& m) const {
  const double x = m.x(), y = m.y();
  const double r2 = x * x + y * y;
  const double radial = k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
  const double dRadialDr2 = k1 + 2 * k2 * r2 + 3 * k3 * r2 * r2;
  const double dRadialDx = dRadialDr2 * 2 * x;
  const double dRadialDy = dRadialDr2 * 2 * y;
  Eigen::Matrix2d j;
  j(0, 0) = 1 + radial + x * dRadialDx + 2 * p1 * y + 6 * p2 * x;
  j(0, 1) = x * dRadialDy + 2 * p1 * x + 2 * p2 * y;
  j(1, 0) = y * dRadialDx + 2 * p1 * x + 2 * p2 * y;
  j(1, 1) = 1 + radial + y * dRadialDy + 6 * p1 * y + 2 * p2 * x;
  return j;
}

Eigen::Vector2d RadtanDistort::undistort(const Eigen::Vector2d& distorted) const {
  Eigen::Vector2d x = distorted;
  for (int i = 0; i < 20; ++i) {
    const Eigen::Vector2d e = distorted - distort(x);
    const Eigen::Matrix2d j = jacobian(x);
    // For an invertible square j this equals a plain Newton step. With k1 = 0.1 alone and a
    // distorted point (1.1, 0), e is -0.1331 and j(0, 0) 1.363, so x moves from 1.1 to about
    // 1.0023, close to the solution 1.
    x += (j.transpose() * j).inverse() * j.transpose() * e;
    if (e.squaredNorm() < 1e-15) break;
  }
  // Running out of steps is not reported; the last estimate is returned.
  return x;
}

}  // namespace internal

namespace {

constexpr int kParamCount = 12;
constexpr int kMaxDistortion = 5;

// The ray's angle from the optical axis.
double AxisAngle(const Eigen::Vector3d& ray) { return std::acos(ray.z() / ray.norm()); }

template <class Model>
std::shared_ptr<GeometryWrapperBase> Wrap(std::shared_ptr<Model> model) {
  return std::make_shared<GeometryWrapper<Model>>(std::move(model));
}

// Fills the fields that the three models share. It indexes p unchecked, so the size test in create
// has to come first.
template <class Model>
std::shared_ptr<Model> WithCommonParams(const Eigen::VectorXd& p) {
  auto m = std::make_shared<Model>();
  m->center = Eigen::Vector2d(p[0], p[1]);
  m->resolution = Eigen::Vector2d(p[7], p[8]);
  m->focal = Eigen::Vector2d(p[9], p[10]);
  m->invFocal = m->focal.cwiseInverse();
  m->mirror = 1.0;
  return m;
}

// The tangential pair follows all three radial terms, unlike OpenCV's order k1, k2, p1, p2, k3.
void SetRadtan(internal::RadtanDistort& d, const Eigen::VectorXd& p) {
  d.k1 = p[2];
  d.k2 = p[3];
  d.k3 = p[4];
  d.p1 = p[5];
  d.p2 = p[6];
}

}  // namespace

// Returns a half angle, the mean of the angles seen r pixels right and left of the image middle.
// Averaging evens out an off-centre lens: readings of 0.51 and 0.49 radians give 0.5.
double GeometryWrapperBase::getFovFromRadius(double r) const {
  const Eigen::Vector2d size = getResolution();
  Eigen::Vector3d a, b;
  unproject(Eigen::Vector2d(size.x() / 2 + r, size.y() / 2), a);
  unproject(Eigen::Vector2d(size.x() / 2 - r, size.y() / 2), b);
  return (AxisAngle(a) + AxisAngle(b)) / 2;
}

double GeometryWrapperBase::getHorizonalFov() const {
  return 2 * getFovFromRadius(getResolution().x() / 2);
}

double GeometryWrapperBase::getVerticalFov() const {
  return 2 * getFovFromRadius(getResolution().y() / 2);
}

// Here theta is measured from the axis, so it is half of a field of view. If the model refuses
// both rays, both pixels are (-1, -1) and the radius comes out as 0.
double GeometryWrapperBase::getRadiusFromFov(double theta) const {
  Eigen::Vector2d a, b;
  project(Eigen::Vector3d(0, std::sin(theta), std::cos(theta)), a);
  project(Eigen::Vector3d(0, -std::sin(theta), std::cos(theta)), b);
  return (a - b).norm() / 2;
}

std::shared_ptr<GeometryWrapperBase> GeometryWrapperBase::create(
    const Eigen::VectorXd& p, VelmoraLens::CAMERAMODLETYPE type) {
  // Checked before the switch because the cases index as far as p[11]. A longer vector is accepted
  // and its extra values ignored.
  if (p.size() < kParamCount) {
    LLOG(E) << "lens parameters need " << kParamCount << " values, got " << p.size();
    return nullptr;
  }
  switch (type) {
    case VelmoraLens::kFisheyeModel: {
      // Only four distortion values are used, so p[6] and p[11] have no effect on this model.
      auto m = WithCommonParams<internal::FisheyePolynomialModel>(p);
      m->distortion.k0 = p[2];
      m->distortion.k1 = p[3];
      m->distortion.k2 = p[4];
      m->distortion.k3 = p[5];
      m->maxAngle = 1.6580627893946132;
      return Wrap(m);
    }
    case VelmoraLens::kOmniModel: {
      auto m = WithCommonParams<internal::OmniRadtanModel>(p);
      SetRadtan(m->distortion, p);
      m->xi = p[11];
      m->limit = -0.17364817766693033;
      return Wrap(m);
    }
    case VelmoraLens::kPinholeModel: {
      auto m = WithCommonParams<internal::PinholeRadtanModel>(p);
      SetRadtan(m->distortion, p);
      m->limit = 0.0;
      return Wrap(m);
    }
    default:
      return nullptr;
  }
}

// Reads a 4-byte length and then that many characters. A zero or negative length gives an empty
// string and consumes nothing more, which also keeps a negative value from becoming a huge
// unsigned one.
std::string ReadArchiveString(mem_istream<>& in) {
  int32_t length = 0;
  in.readValue4(&length);
  std::string s;
  if (length > 0) in.readString(s, static_cast<unsigned>(length));
  return s;
}

std::shared_ptr<GeometryWrapperBase> GeometryWrapperBase::create(mem_istream<>& in) {
  const std::string header = ReadArchiveString(in);
  std::shared_ptr<GeometryWrapperBase> lens;
  if (header == GeometryWrapper<internal::FisheyePolynomialModel>::header()) {
    lens = Wrap(std::make_shared<internal::FisheyePolynomialModel>());
  } else if (header == GeometryWrapper<internal::OmniRadtanModel>::header()) {
    lens = Wrap(std::make_shared<internal::OmniRadtanModel>());
  } else if (header == GeometryWrapper<internal::PinholeRadtanModel>::header()) {
    lens = Wrap(std::make_shared<internal::PinholeRadtanModel>());
  } else {
    return nullptr;
  }
  // The header was already consumed to choose the type, so the model has to continue from the
  // current position.
  lens->loadIgnoreHeader(in);
  return lens;
}

Eigen::VectorXd GeometryWrapperBase::fromCameraParams(const VelmoraLens::CameraParams& params) {
  Eigen::VectorXd p = Eigen::VectorXd::Zero(kParamCount);
  p[0] = params.cx;
  p[1] = params.cy;
  // Capped at five so that a longer distortion vector cannot spill into the image size at p[7]. A
  // shorter one leaves zeros: four values fill p[2] to p[5] and p[6] stays 0.
  const Eigen::Index n = std::min<Eigen::Index>(params.distortion.size(), kMaxDistortion);
  for (Eigen::Index i = 0; i < n; ++i) p[2 + i] = params.distortion[i];
  p[7] = params.width;
  p[8] = params.height;
  p[9] = params.fx;
  p[10] = params.fy;
  p[11] = params.xi;
  return p;
}

}  // namespace vlm
