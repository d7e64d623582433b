/*
 * Gives the footage filters their shared groundwork: it hands lens data to the boundary and the
 * pose detector, tells whether a view leaves the image and pulls such a view back. The constructor
 * installs a test that accepts every view; setOutBoundaryWithRSFunction swaps in the
 * rolling-shutter test and needs cameraOrientAt_ set first. The constraint methods call whichever
 * test is installed, while checkIfOutOfBoundry asks the boundary directly. Saving and loading walk
 * the same fields in the same order, so the two must change together.
 */
#include "stabilizer/footage/footage_filter.h"

#include <cmath>

#include "stabilizer/footage/archive_io.h"

namespace vlm {
namespace {

constexpr char kHeader[] = "FilterInterf";
constexpr double kHalfPi = 1.5707963267948966;
constexpr int kBisections = 7;

// The rotation by `angle` about x.
Eigen::Quaterniond RotationX(double angle) {
  // A quaternion holds half the angle, and Eigen's constructor takes w first, so the sine lands in
  // x.
  return Eigen::Quaterniond(std::cos(angle / 2), std::sin(angle / 2), 0, 0);
}

std::shared_ptr<ProjectBoundry> NewBoundary() {
  return ProjectBoundry::create(ProjectBoundry::kStereographic);
}

}  // namespace

FilterInterf::FilterInterf() : projectBoundry_(NewBoundary()) {
  // The half-turn render centre: mode 0, base orientation turned half about z.
  projectBoundry_->viewFlag = 0;
  projectBoundry_->viewReference =
      projectBoundry_->centerRotation * Eigen::Quaterniond(0, 0, 0, 1);  // w x y z
  poseDetector_.setLayStatusThreshold(0.17453292519943295);
  outOfBoundary_ = [](const Eigen::Quaterniond&, Eigen::Quaterniond&, double) { return false; };
}

FilterInterf::~FilterInterf() = default;

bool FilterInterf::setOffsetString(const std::string& offset, bool withRotate) {
  if (!poseDetector_.setOffset(offset)) return false;
  return projectBoundry_ && projectBoundry_->setOffsetString(offset, withRotate);
}

bool FilterInterf::setSourceParameters(const VelmoraLens::CameraParams& params) {
  poseDetector_.setSourceParameters(params);
  return projectBoundry_ && projectBoundry_->setSourceParameters(params);
}

void FilterInterf::resetParameters() {
  paramAxisA_ = Eigen::Vector3d(0, 0, 1);
  paramAngle_ = 0.374606593415912;
  paramCount_ = 30;
  paramAxisB_ = Eigen::Vector3d(0, 0, 1);
  paramFlagB_ = true;
  paramIntA_ = 0;
  paramFlagA_ = false;
}

void FilterInterf::dumpBoundry(const std::string&) const {}

bool FilterInterf::setOutBoundaryWithRSFunction() {
  if (!projectBoundry_ || !cameraOrientAt_) return false;
  // Reads the sweep fields and cameraOrientAt_ at each call, so later changes to them take effect
  // without installing the test again.
  outOfBoundary_ = [this](const Eigen::Quaterniond& camera, Eigen::Quaterniond& view,
                          double time) {
    if (!projectBoundry_) return true;
    return projectBoundry_->checkIfOutOfBoundry(camera, view, time, sweepTime_, sweepMode_,
                                                cameraOrientAt_);
  };
  return true;
}

// Averages the run, turns the detected pose into quarter turns and adds the lens's own turns. The
// sum isn't wrapped: pose 3 with 3 turns gives 3 pi. With rollFromPose_ off the roll starts at 0
// but can still get the aspect correction.
double FilterInterf::CalcRoll(const QuaternionVector& orients) {
  double roll = 0;
  if (rollFromPose_) {
    switch (poseDetector_.calcPose(averageQuaternions(orients).conjugate())) {
      case 1: roll = 1.5707963267948966; break;
      case 2: roll = 3.141592653589793; break;
      case 3: roll = 4.71238898038469; break;
      default: break;
    }
    if (applyOffsetRotate_ && projectBoundry_) {
      const int turns = projectBoundry_->getOffsetRotate();
      if (turns >= 1 && turns <= 3) roll += turns * kHalfPi;
    }
  }
  return rollWithRenderParams_ ? correctRollWithRenderParams(roll) : roll;
}

double FilterInterf::correctRollWithRenderParams(double roll) const {
  if (!projectBoundry_) return roll;
  const ProjectBoundry& b = *projectBoundry_;
  const Eigen::Vector2d src = b.GetSourceResolution();
  const Eigen::Vector2d dst = b.GetDestinateResolution();
  if (src.x() == src.y()) return roll;
  const Eigen::Quaterniond qr = RoundedRotation(b.lensRotation);
  Eigen::Quaterniond a = Eigen::Quaterniond::Identity();
  if ((src.x() > src.y()) != (dst.x() > dst.y())) {
    a.coeffs() << 0, 0, 0.7071067811865475, 0.7071067811865476;  // x y z w
  }
  const Eigen::Quaterniond w = (qr * RotationX(roll)).conjugate() * a * b.mountRotation;
  // q and -q are the same rotation, so the sign that makes x non-negative is taken. theta is half
  // the twist about x; a sine of 2 * theta beyond 0.707 puts the twist within about 45 degrees of
  // a quarter turn either way. For w = x = 0.7071, theta is pi/4, the sine is 1 and a quarter turn
  // is added.
  const double theta = w.x() > 0 ? std::atan2(w.x(), w.w()) : std::atan2(-w.x(), -w.w());
  return std::fabs(std::sin(2 * theta)) > 0.707 ? roll + kHalfPi : roll;
}

bool FilterInterf::boundaryConstrainOrientWithRS(const Eigen::Quaterniond& ref,
                                                 Eigen::Quaterniond& view, double time) const {
  return boundaryConstrainOrientWithRS(ref, ref, time, view);
}

// Bisects with lo on the side that is out and hi on the side that is in, taking for granted a
// single crossing between start and target. A crossing at 0.3 gives probes 0.5, 0.25, 0.375,
// 0.3125, 0.28125, 0.296875 and 0.3046875, and the last becomes hi. A start that already passes
// still moves, by 1/128 of the way.
bool FilterInterf::boundaryConstrainOrientWithRS(const Eigen::Quaterniond& ref,
                                                 const Eigen::Quaterniond& target, double time,
                                                 Eigen::Quaterniond& out) const {
  const Eigen::Quaterniond start = out;
  const Eigen::Quaterniond camera = ref.conjugate();
  double lo = 0, hi = 1;
  for (int i = 0; i < kBisections; ++i) {
    const double mid = (lo + hi) / 2;
    out = start.slerp(mid, target);
    if (outOfBoundary_(camera, out, time)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  out = start.slerp(hi, target);
  // hi is still 1 when every midpoint was out. The target itself has not been tested by then, so
  // it gets its own test here.
  if (hi > 0.999999999 && outOfBoundary_(camera, out, time)) {
    out = start;
    return false;
  }
  return true;
}

Eigen::Quaterniond FilterInterf::boundaryView(double time) const {
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  getSmoothedFootageOrient(time, q);
  return q * referenceOrient_.conjugate() * projectBoundry_->viewReference.conjugate();
}

bool FilterInterf::checkIfOutOfBoundry(double time, double sweepTime, SweepMode mode,
                                       const OrientationFunction& cameraOrientAt) const {
  if (!projectBoundry_) return true;
  return projectBoundry_->checkIfOutOfBoundry(time, sweepTime, mode, cameraOrientAt,
                                              [this](double t) { return boundaryView(t); });
}

bool FilterInterf::achive(mem_ostream<>& out) const {
  out.writeString(kHeader);
  if (projectBoundry_) {
    projectBoundry_->achive(out);
  } else {
    NewBoundary()->achive(out);  // keeps the record readable
  }
  out.writeVector3(paramAxisA_);
  out << rollFromPose_ << rollWithRenderParams_ << paramAngle_ << paramCount_;
  out.writeVector3(paramAxisB_);
  out << paramValueA_ << paramValueB_ << paramFlagA_ << paramIntA_ << paramFlagB_
      << boundaryConstrain_ << sweepTime_ << static_cast<int32_t>(sweepMode_)
      << static_cast<int32_t>(stabType_);
  poseDetector_.achive(out);
  out.writeQuaternion(referenceOrient_);
  out << applyOffsetRotate_;
  return true;
}

bool FilterInterf::load(mem_istream<>& in) {
  if (ReadArchiveString(in) != kHeader) return false;
  return FilterInterf::loadIgnoreHeader(in);  // this class's body, not a derived one's
}

bool FilterInterf::loadIgnoreHeader(mem_istream<>& in) {
  using namespace footage_archive;
  projectBoundry_ = NewBoundary();
  projectBoundry_->load(in);
  paramAxisA_ = ReadVector3(in);
  rollFromPose_ = ReadBool(in);
  rollWithRenderParams_ = ReadBool(in);
  paramAngle_ = ReadF64(in);
  paramCount_ = ReadI32(in);
  paramAxisB_ = ReadVector3(in);
  paramValueA_ = ReadF64(in);
  paramValueB_ = ReadF64(in);
  paramFlagA_ = ReadBool(in);
  paramIntA_ = ReadI32(in);
  paramFlagB_ = ReadBool(in);
  boundaryConstrain_ = ReadBool(in);
  sweepTime_ = ReadF64(in);
  // Only the low byte of the stored number counts: 257 would be read as 1.
  sweepMode_ = static_cast<SweepMode>(static_cast<uint8_t>(ReadI32(in) & 0xFF));
  stabType_ = static_cast<Stabilizer::STABTYPE>(ReadI32(in));
  poseDetector_.load(in);
  referenceOrient_ = ReadQuaternion(in);
  applyOffsetRotate_ = ReadBool(in);
  return true;
}

}  // namespace vlm
