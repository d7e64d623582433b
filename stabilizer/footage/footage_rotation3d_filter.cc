/*
 * Turns the fed footage rotations into a smoothed view. commit restarts from the fed samples,
 * resets the boundary's roll, smooths with the sequence filters that stabType_ selects, and for
 * some types then analyses the camera motion or builds an up vector per sample.
 * getSmoothedFootageOrient interpolates those results at a given time, applies the render centre
 * and, unless the type takes the rotation as it is, rebuilds the orientation from its view
 * direction. Sample times must not decrease, since lookups search them by halving.
 */
#include "stabilizer/footage/footage_rotation3d_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "stabilizer/footage/archive_io.h"
#include "stabilizer/gyro/sequence_filters.h"

namespace vlm {
namespace {

constexpr char kHeader[] = "FootageRotation3dFilter_FIR";
const Eigen::Vector3d kUp(0, 0, 1);

// A window from a quotient; one that is not a number below INT_MAX (an infinite or negative
// quotient) gives the smallest window.
int WindowOf(double x) {
  if (!(x >= 36) || !(x < static_cast<double>(INT_MAX))) return 35;
  return static_cast<int>(x);
}

Eigen::Quaterniond QuaternionOf(const Eigen::Matrix3d& m) { return Eigen::Quaterniond(m); }

LimitVector LimitsOf(const std::vector<double>& angles) {
  return LimitVector(angles.begin(), angles.end());
}

// The interval i with T[i] <= t < T[i + 1] among the first n times (n >= 2).
size_t SegmentOf(const std::vector<double>& T, size_t n, double t) {
  // The halving leaves two candidate intervals and the last comparison picks one: times 0, 1, 2, 3
  // with t = 2.5 end at lo = 1, and t >= T[2] moves the answer to 2.
  size_t lo = 0, hi = n - 2;
  while (lo + 1 < hi) {
    const size_t mid = static_cast<size_t>((lo + hi) * 0.5);
    if (t < T[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const size_t i = t < T[lo + 1] ? lo : lo + 1;
  return std::min(i, n - 2);  // a time that is not a number
}

double FractionOf(const std::vector<double>& T, size_t i, double t) {
  double d = T[i + 1] - T[i];
  // Two equal times would give 0 / 0; with the smallest normal double as divisor, t = T[i] gives
  // 0.
  if (d <= 0) d += 2.2250738585072014e-308;
  return (t - T[i]) / d;
}

}  // namespace

// Three seconds of samples, at least 35: a step of 0.04 gives 75, a step of 0.1 gives 30 and so
// 35. A negative step counts as 0.033.
int Rotation3dWindow(double dt) { return WindowOf(dt < 0 ? 90.9090909090909 : 3.0 / dt); }

int AutoFovWindow(double dt) { return WindowOf(2.0 / dt + 0.5); }

// Derives viewReference from the centre and roll rotations, so it has to run again whenever one of
// them changes. Without viewFlag a half turn about z is added; the minus sign leaves the rotation
// itself unchanged, as q and -q turn alike.
void UpdateRenderCentre(ProjectBoundry& b) {
  const Eigen::Quaterniond base = b.centerRotation * b.rollRotation;
  if (b.viewFlag != 0) {
    b.viewReference = base;
  } else {
    b.viewReference.coeffs() = -(base * Eigen::Quaterniond(0, 0, 0, 1)).coeffs();
  }
}

// Rolls the orientation about its first axis f until its third axis lies on the nearest quarter
// turn from level. Views within 10 degrees of the vertical come back unchanged, as do rolls more
// than 38 degrees from a quarter turn: a roll of 30 degrees is levelled, 42 is kept, 80 becomes
// 90.
Eigen::Quaterniond LevelToQuarterTurn(const Eigen::Quaterniond& q) {
  const Eigen::Matrix3d R = q.toRotationMatrix();
  const Eigen::Vector3d f = R.col(0), c = R.col(2);
  if (std::abs(f.z()) >= 0.984807753012208) return q;
  Eigen::Vector3d s = Eigen::Vector3d(-f.y(), f.x(), 0).normalized();
  Eigen::Vector3d u = f.cross(s).normalized();
  if (std::abs(c.dot(u)) < 0.7071067811865476) {
    const Eigen::Vector3d s0 = s;
    s = -u;
    u = s0;
  }
  if (c.dot(u) < 0) {
    s = -s;
    u = -u;
  }
  if (!(c.dot(u) > 0.788010753606722)) return q;
  Eigen::Matrix3d m;
  m << f, s, u;
  return QuaternionOf(m);
}

// Finds a correction c per sample with S = F * c and keeps it in H as the smoothing target. While
// the first axis is more than 25 degrees from the vertical, c levels the horizon; nearer to it the
// last correction is held, because the horizon direction swings wildly there.
void LevelAbsoluteHorizon(const QuaternionVector& F, QuaternionVector& S, QuaternionVector& H) {
  const size_t n = std::min(F.size(), S.size());
  H.assign(S.size(), Eigen::Quaterniond::Identity());
  Eigen::Quaterniond held = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond anchor = Eigen::Quaterniond::Identity();
  int run = 0, fade = 0;
  for (size_t j = 0; j < n; ++j) {
    const Eigen::Vector3d d = F[j] * Eigen::Vector3d::UnitX();
    Eigen::Quaterniond c;
    if (std::abs(d.z()) < 0.9063077870366499) {
      const Eigen::Quaterniond level =
          QuaternionOf(lookAt(-d, Eigen::Vector3d::Zero(), kUp)).normalized();
      c = F[j].conjugate() * level;
      // After a steep stretch the levelling fades in over 45 samples: the first has weight 0 and
      // equals the held correction, the next has 1/45.
      if (fade > 0) c = anchor.slerp(1.0 - fade / 45.0, c);
      S[j] = F[j] * c;
      fade = std::max(0, fade - 1);
      ++run;
    } else {
      // A run of fewer than 90 level samples that ends at a steep one is rewritten with the
      // correction of its first sample, which the steep stretch then keeps, so the view does not
      // level and tip back.
      if (run > 0 && run < 90) {
        const size_t k = j >= static_cast<size_t>(run) ? j - run : 0;
        Eigen::Quaterniond ck = F[k].conjugate() * S[k];
        if (ck.w() < 0) ck.coeffs() = -ck.coeffs();
        Eigen::Quaterniond quantised = Eigen::Quaterniond::Identity();
        const Eigen::Vector3d v = ck.vec();
        if (v.norm() > 1e-8) {
          // A w rounded above 1 has no arc cosine. The next line snaps theta to quarter turns: 1.2
          // becomes pi / 2, 0.7 becomes 0.
          const double theta = ck.w() >= 1 ? 0.0 : 2 * std::acos(ck.w());
          const double snapped = M_PI_2 * std::round(theta / M_PI_2);
          const Eigen::Vector3d axis = v.normalized();
          quantised = Eigen::Quaterniond(std::cos(snapped / 2), 0, 0, 0);
          quantised.vec() = axis * std::sin(snapped / 2);
        }
        for (size_t s = k + 1; s < j; ++s) {
          S[s] = F[s] * ck;
          H[s] = quantised;
        }
        held = ck;
      }
      S[j] = F[j] * held;
      c = held;
      anchor = held;
      fade = 45;
      run = 0;
    }
    if (c.w() < 0) c.coeffs() = -c.coeffs();
    H[j] = c;
    held = c;
  }
}

FootageRotation3dFilter_FIR::FootageRotation3dFilter_FIR() = default;
FootageRotation3dFilter_FIR::~FootageRotation3dFilter_FIR() = default;

void FootageRotation3dFilter_FIR::setMinTimeStep(double step) {
  if (!(step > 0)) return;
  minTimeStep = step;
  invMinTimeStep = 1.0 / step;
}

void FootageRotation3dFilter_FIR::setCenterViewPort(const Eigen::Vector3d& centre) {
  centerViewPort = centre;
}

void FootageRotation3dFilter_FIR::feed(const Eigen::Quaterniond& q, double time, double value) {
  feedOrients_.push_back(q.conjugate());
  feedTimes_.push_back(time);
  // Samples without a positive value add no angle, so feedAngles_ stays empty when none has one,
  // and the filters then get an empty limit list.
  if (value > 0) feedAngles_.push_back(getStabilizeAngle(value));
}

void FootageRotation3dFilter_FIR::clear() {
  // getSmoothedFootageOrient chooses its path by whether cameraUps is empty, so the ups of old
  // samples must not remain.
  cameraUps.clear();
  FootageFilterBase_FIR::clear();
}

Eigen::Quaterniond FootageRotation3dFilter_FIR::renderCentre() const {
  return projectBoundry_ ? projectBoundry_->viewReference : Eigen::Quaterniond::Identity();
}

// Needs a boundary, which commit has checked for. The roll is reset because setUpRoll in an
// earlier commit may have changed it, and UpdateRenderCentre follows to pick that up.
void FootageRotation3dFilter_FIR::prepareBoundary() {
  if (applyOffsetRotate_) projectBoundry_->mountRotation = Eigen::Quaterniond(0.5, 0.5, 0.5, -0.5);
  projectBoundry_->rollRotation = Eigen::Quaterniond::Identity();
  UpdateRenderCentre(*projectBoundry_);
}

// Needs at least one sample. A single one has no interval to average, so 0.033 is used instead of
// dividing by zero; 101 samples over 4 seconds give 0.04.
double FootageRotation3dFilter_FIR::meanTimeStep() const {
  if (feedTimes_.size() == 1) return 0.033;
  return (feedTimes_.back() - feedTimes_.front()) / static_cast<double>(feedTimes_.size() - 1);
}

int FootageRotation3dFilter_FIR::commit() {
  // Starting again from the fed samples means that a repeated commit does not smooth twice, and
  // the early returns below leave the unsmoothed footage to be looked up.
  smoothOrients_ = feedOrients_;
  if (!projectBoundry_) return -1;
  if (stabType_ == Stabilizer::kStabOff || feedTimes_.empty()) return 0;
  prepareBoundary();
  const int W = Rotation3dWindow(meanTimeStep());
  const bool layout4 = projectBoundry_->cameraKind == 4;
  if (projectBoundry_->getMinimalRotateThreshold() > 0) {
    const LimitVector limits = LimitsOf(feedAngles_);
    switch (static_cast<int>(stabType_)) {
      case Stabilizer::kZDirectional:
      case 3:
        QuaternionBoxFilterWithBoundry(smoothOrients_, feedOrients_, limits, projectBoundry_, W);
        QuaternionIteratorWindowFilterWithBoundry(smoothOrients_, feedOrients_, limits,
                                                  projectBoundry_, 300);
        break;
      case Stabilizer::kFullDirectional:
        QuaternionConstrainedBoxFilter(smoothOrients_, feedOrients_, LimitVector(),
                                       projectBoundry_, W);
        QuaternionIteratorWindowFilterWithBoundry2(smoothOrients_, feedOrients_, LimitVector(),
                                                   projectBoundry_, 120, false);
        break;
      case Stabilizer::kFreeFootage:
        OptOrientWithFPVMotion(W, false);
        break;
      case Stabilizer::kBulletTime:
      case Stabilizer::kBulletTime_Offline:
      case Stabilizer::kBulletTimeZDirectional:
        QuaternionIteratorWindowFilterWithBoundry(smoothOrients_, feedOrients_, limits,
                                                  projectBoundry_, 20);
        break;
      case Stabilizer::VLM_RELATIVE_HORIZON_LINE_REFINE:
        OptOrientWithRelativeHorizonRefine(W, false);
        break;
      case Stabilizer::VLM_ABSOLUTE_HORIZON_LINE_REFINE:
        if (layout4) {
          OptOrientWithAbsoluteHorizonRectify(W);
        } else {
          OptOrientWithAbsoluteHorizonRefine(W, false);
        }
        break;
      default:
        QuaternionIteratorWindowFilterWithBoundry(smoothOrients_, feedOrients_, limits,
                                                  projectBoundry_, 1);
        break;
    }
  }
  if (stabType_ == 22) motionStatus = analysisCameraMotion(motionUp, motionAxis);
  if (stabType_ == Stabilizer::kFullDirectional && !layout4) refineCameraUp();
  return 0;
}

Eigen::Quaterniond FootageRotation3dFilter_FIR::lookupRotation(double t) const {
  // Works on the shorter list, as setSmoothedTrack accepts lists of different lengths. Times
  // outside the samples get the first or last rotation, without extrapolation.
  const size_t n = std::min(smoothOrients_.size(), feedTimes_.size());
  if (n == 0) return smoothOrients_.empty() ? Eigen::Quaterniond::Identity() : smoothOrients_[0];
  if (t <= feedTimes_[0]) return smoothOrients_[0];
  if (n < 2 || t >= feedTimes_[n - 1]) return smoothOrients_[n - 1];
  const size_t i = SegmentOf(feedTimes_, n, t);
  return smoothOrients_[i].slerp(FractionOf(feedTimes_, i, t), smoothOrients_[i + 1]);
}

void FootageRotation3dFilter_FIR::lookupRotationAndCameraUp(double t, Eigen::Quaterniond& q,
                                                            Eigen::Vector3d& up) const {
  q = lookupRotation(t);
  // Camera ups read back from a record may not match the samples.
  const size_t n = std::min({smoothOrients_.size(), feedTimes_.size(), cameraUps.size()});
  if (n == 0) {
    up = kUp;
    return;
  }
  if (t <= feedTimes_[0]) {
    up = cameraUps[0];
    return;
  }
  if (n < 2 || t >= feedTimes_[n - 1]) {
    up = cameraUps[n - 1];
    return;
  }
  const size_t i = SegmentOf(feedTimes_, n, t);
  slerp(cameraUps[i], cameraUps[i + 1], up, FractionOf(feedTimes_, i, t));
}

// Answers 0 when q is set, and 2 with q untouched when there is nothing to look up. The types -1,
// 4, 8 and 9 return the centred rotation as it is; the others keep its view direction and take the
// roll from an up vector or the motion axis.
int FootageRotation3dFilter_FIR::getSmoothedFootageOrient(double t, Eigen::Quaterniond& q) const {
  if (stabType_ == Stabilizer::kStill) {
    q = Eigen::Quaterniond(0, 0, 0, 1);  // (x, y, z, w) = (0, 0, 1, 0)
    return 0;
  }
  if (smoothOrients_.empty()) return 2;
  Eigen::Quaterniond s;
  Eigen::Vector3d up = kUp;
  if (cameraUps.empty()) {
    s = lookupRotation(t);
  } else {
    lookupRotationAndCameraUp(t, s, up);
  }
  const Eigen::Quaterniond p = s * renderCentre() * referenceOrient_;
  q = p;
  const int type = stabType_;
  if (type == -1 || type == 4 || type == 8 || type == 9) return 0;
  if (type == 22) {
    Eigen::Vector3d w = -(p * centerViewPort);
    if (motionStatus != 0) {
      q = QuaternionOf(lookAt(w, Eigen::Vector3d::Zero(), kUp));
      return 0;
    }
    w.normalize();
    Eigen::Vector3d side = w.cross(motionAxis);
    if (side.norm() <= 2.220446049250313e-16) {
      side = (side + Eigen::Vector3d(1e-6, 0, 0)).cross(w);
    }
    side.normalize();
    const Eigen::Vector3d u = side.cross(w).normalized();
    Eigen::Matrix3d m;
    m << w, u, side;
    q = QuaternionOf(m);
    return 0;
  }
  Eigen::Vector3d v = centerViewPort;
  if (type == 5 || type == 6 || type == 7) v = kUp;
  if (type == 1 || type == 2) v = Eigen::Vector3d::UnitX();
  Eigen::Vector3d w = -(p * v);
  // Dropping the vertical part before normalising keeps this type's view on the horizon.
  if (type == 1) w.z() = 0;
  w.normalize();
  q = QuaternionOf(lookAt(w, Eigen::Vector3d::Zero(), up));
  return 0;
}

// Share of smoothed samples whose axis points more than angle above or below the horizon. c equals
// sin(angle): for 30 degrees it is 0.5, so a z of -0.6 counts and 0.4 does not.
double FootageRotation3dFilter_FIR::getTiltedRatio(const Eigen::Vector3d& axis,
                                                   double angle) const {
  if (smoothOrients_.empty()) return 0.0;
  const double c = std::cos(M_PI_2 - angle);
  const size_t n = std::min(feedOrients_.size(), smoothOrients_.size());
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (std::abs((smoothOrients_[i] * axis).normalized().z()) > c) ++count;
  }
  return static_cast<double>(count) / static_cast<double>(smoothOrients_.size());
}

// Writes nothing and answers a rough size in bytes: 32 per quaternion and 8 per time, so 1000
// samples add 72000. Summing in double and capping avoids an integer overflow.
int FootageRotation3dFilter_FIR::exportState(std::vector<char>&) {
  const double size = static_cast<double>(sizeof(*this)) + 32.0 * smoothOrients_.size() +
                      32.0 * feedOrients_.size() + 8.0 * feedTimes_.size();
  return size < INT_MAX ? static_cast<int>(size) : INT_MAX;
}

int FootageRotation3dFilter_FIR::getSmoothedTrack(DoubleVector& times, QuaternionVector& orients,
                                                  DoubleVector&) const {
  if (feedTimes_.empty()) return 1;
  times = feedTimes_;
  orients = smoothOrients_;
  return 0;
}

int FootageRotation3dFilter_FIR::setSmoothedTrack(const DoubleVector& times,
                                                  const QuaternionVector& orients,
                                                  const DoubleVector&) {
  if (times.empty()) return 1;
  feedTimes_ = times;
  smoothOrients_ = orients;
  return 0;
}

// ---- Horizon refinement and camera motion ----

void FootageRotation3dFilter_FIR::setUpRoll() {
  const double r = CalcRoll(feedOrients_);
  projectBoundry_->rollRotation = Eigen::Quaterniond(std::cos(r / 2), std::sin(r / 2), 0, 0);
  UpdateRenderCentre(*projectBoundry_);
}

// The box filter gives a first smooth path over the window, which the iterative filter then
// refines against the same fed rotations and limits.
void FootageRotation3dFilter_FIR::constrainedSmoothing(int window) {
  const LimitVector limits = boundaryConstrain_ ? LimitsOf(feedAngles_) : LimitVector();
  QuaternionConstrainedBoxFilter(smoothOrients_, feedOrients_, limits, projectBoundry_, window);
  QuaternionIteratorWindowFilterWithBoundry2(smoothOrients_, feedOrients_, limits,
                                             projectBoundry_, 120, iterWindowFlag_);
}

void FootageRotation3dFilter_FIR::OptOrientWithFPVMotion(int window, bool withRS) {
  if (!projectBoundry_) return;
  setUpRoll();
  constrainedSmoothing(window);
  if (withRS) FilterWithRS(feedOrients_, feedTimes_, smoothOrients_);
}

void FootageRotation3dFilter_FIR::OptOrientWithRelativeHorizonRefine(int window, bool withRS) {
  if (!projectBoundry_) return;
  setUpRoll();
  for (Eigen::Quaterniond& q : smoothOrients_) q = LevelToQuarterTurn(q);
  constrainedSmoothing(window);
  if (withRS) FilterWithRS(feedOrients_, feedTimes_, smoothOrients_);
}

void FootageRotation3dFilter_FIR::OptOrientWithAbsoluteHorizonRefine(int window, bool withRS) {
  QuaternionVector targets;
  LevelAbsoluteHorizon(feedOrients_, smoothOrients_, targets);
  // A copy, because the filters overwrite smoothOrients_ while the levelled path is still needed
  // as their input and as the target of FilterWithRS.
  const QuaternionVector levelled = smoothOrients_;
  QuatConstrainedBoxFilterWithHorizonRectification(smoothOrients_, levelled, targets,
                                                   projectBoundry_, window);
  QuatConstrainedIterWindowFilterWithHorizonRectification(smoothOrients_, levelled, targets,
                                                          projectBoundry_, 120, iterWindowFlag_);
  if (withRS) FilterWithRS(feedOrients_, levelled, feedTimes_, smoothOrients_);
}

// Rebuilds q with a level horizon. Where the view is about 22 degrees or more from the vertical,
// up is z; nearer, the up of the previous call is carried on in horizonUp, so calls must follow
// the sample order. The render centre is multiplied in first and taken out at the end.
void FootageRotation3dFilter_FIR::RectifyAbsoluteHorizon(Eigen::Quaterniond& q) {
  const Eigen::Quaterniond R = renderCentre();
  const Eigen::Vector3d v = (q * R) * Eigen::Vector3d(-1, 0, 0);
  if (v.cross(kUp).norm() >= 0.373) {
    horizonUp = kUp;
  } else {
    horizonUp = lookAt(v, Eigen::Vector3d::Zero(), horizonUp).col(2).normalized();
  }
  q = QuaternionOf(lookAt(v, Eigen::Vector3d::Zero(), horizonUp)) * R.conjugate();
}

void FootageRotation3dFilter_FIR::OptOrientWithAbsoluteHorizonRectify(int window) {
  QuaternionVector r = feedOrients_;
  for (Eigen::Quaterniond& q : r) RectifyAbsoluteHorizon(q);
  smoothOrients_ = r;
  QuaternionBoxFilter(smoothOrients_, smoothOrients_, window);
  QuaternionWindowFilterWithBoundry(smoothOrients_, r, feedOrients_, LimitVector(),
                                    projectBoundry_, 30);
}

// Gives each sample an up vector that does not jump when the view passes the vertical: level far
// from it, carried along close to it, kept upside down after passing over it, and blended back to
// level later. sigma is the current side vector, and its sign against the level side tells whether
// the view has passed over.
void FootageRotation3dFilter_FIR::refineCameraUp() {
  if (feedTimes_.size() < 2) return;
  const size_t n = std::min(feedOrients_.size(), smoothOrients_.size());
  cameraUps.assign(n, Eigen::Vector3d::Zero());
  if (n == 0) return;
  const int type = stabType_;
  Eigen::Vector3d e = centerViewPort;
  if (type == 5 || type == 6 || type == 7) e = kUp;
  if (type == 1 || type == 2) e = Eigen::Vector3d::UnitX();
  const QuaternionVector& S = smoothOrients_;
  Vector3dVector& U = cameraUps;
  auto fw = [&](size_t k) -> Eigen::Vector3d { return S[k] * e; };

  const Eigen::Vector3d f0 = fw(0);
  U[0] = f0.cross(kUp.cross(f0));
  Eigen::Vector3d sigma = kUp.cross(f0);
  double dt = (feedTimes_.back() - feedTimes_.front()) / static_cast<double>(feedTimes_.size() - 1);
  // A step that is tiny, negative or not a number counts as 0.005. N2 is two seconds of samples
  // and N3 three, each at least 30: 50 and 75 for a step of 0.04.
  if (!(dt >= 0.005)) dt = 0.005;
  const int N2 = std::max(30, static_cast<int>(std::min(2 / dt, 1e6)));
  const int N3 = std::max(30, static_cast<int>(std::min(3 / dt, 1e6)));
  enum Mode { kLevel, kCarried, kFlipped, kBlending } mode = kLevel;
  int N = 0;
  size_t m = 0;
  Eigen::Vector3d saved = kUp;

  for (size_t i = 1; i < n; ++i) {
    const Eigen::Vector3d f = fw(i).normalized();
    const Eigen::Vector3d side(-f.y(), f.x(), 0);
    // Carries the previous frame along by the smallest rotation that takes its view direction to
    // f, so no roll is added.
    auto transport = [&]() {
      const Eigen::Vector3d prev = fw(i - 1);
      Eigen::Matrix3d M;
      M << prev, U[i - 1].cross(prev), U[i - 1];
      const Eigen::Vector3d a = (M * e).normalized();
      return Eigen::Matrix3d(Eigen::Quaterniond().setFromTwoVectors(a, f).toRotationMatrix() * M);
    };
    // The length of side is the sine of the angle to the vertical; below 0.15, about 8.6 degrees,
    // it gives no steady direction.
    if (side.norm() < 0.15) {
      const Eigen::Matrix3d P = transport();
      U[i] = P.col(2);
      sigma = P.col(1);
      m = 0;
      mode = kCarried;
    } else if (sigma.dot(side) < 0 && U[i - 1].z() < 0.1) {
      const Eigen::Matrix3d P = transport();
      Eigen::Vector3d o;
      // Moves the side by 2.5 percent per sample towards the inverted level one, so the picture
      // settles upside down instead of flipping over.
      slerp(P.col(1), (-side).normalized(), o, 0.025);
      U[i] = f.cross(o).normalized();
      sigma = U[i].cross(f);
      mode = kFlipped;
    } else {
      if (mode == kCarried || mode == kFlipped) {
        saved = U[i - 1];
        // N counts the blend down: with N2 = 50 the level vector gets weight 0.02 at N = 49 and
        // 0.04 at 48, and at 0 the mode becomes level.
        N = N2 - 1;
        mode = kBlending;
      } else if (mode == kBlending) {
        --N;
      }
      if (N == 0) mode = kLevel;
      const Eigen::Vector3d level = kUp.cross(f).normalized();
      U[i] = f.cross(level).normalized();
      sigma = level;
      if (mode == kBlending) {
        const Eigen::Vector3d b = f.cross(saved.cross(f).normalized()).normalized();
        Eigen::Vector3d u;
        slerp(b, U[i], u, 1.0 - static_cast<double>(N) / N2);
        sigma = u.cross(f).normalized();
        U[i] = f.cross(sigma).normalized();
      }
    }
    if (U[i].z() < -0.1) ++m;
    // Once m has counted N3 samples with up pointing down, the last m samples are rolled over
    // about the view axis. The angle grows from 0 to pi, passing pi / 2 at j = 37 for N3 = 75, so
    // earlier results change here.
    if (m >= static_cast<size_t>(N3)) {
      for (size_t j = 0; j < m; ++j) {
        const size_t k = i - m + 1 + j;
        const double alpha = std::min(1.0, static_cast<double>(j) / (N3 - 1)) * M_PI;
        Eigen::Quaterniond turn(std::cos(alpha / 2), 0, 0, 0);
        turn.vec() = fw(k) * std::sin(alpha / 2);
        U[k] = turn * U[k];
      }
      sigma = U[i].cross(fw(i)).normalized();
      m = 0;
    }
  }
}

// Looks for a steady axis that the camera turns about. Answers 1 and leaves axis alone when 50
// samples or fewer look more than 9 degrees above or below the horizon; otherwise 0 with axis and
// up set.
int FootageRotation3dFilter_FIR::analysisCameraMotion(Eigen::Vector3d& up,
                                                      Eigen::Vector3d& axis) const {
  const size_t n = std::min(feedOrients_.size(), smoothOrients_.size());
  if (n == 0) {
    up = kUp;
    return 1;
  }
  const QuaternionVector& S = smoothOrients_;
  const QuaternionVector& F = feedOrients_;
  auto centre = [&](size_t k) -> Eigen::Vector3d { return S[k] * centerViewPort; };
  size_t tilted = 0;
  for (size_t k = 0; k < n; ++k) {
    if (std::abs(centre(k).normalized().z()) > 0.15643446504023092) ++tilted;
  }
  if (tilted <= 50) {
    up = kUp;
    return 1;
  }
  Vector3dVector A;
  for (size_t k = 1; k < n; ++k) A.push_back((F[k] * F[k - 1].conjugate()).vec().normalized());
  std::vector<int> labels;
  for (size_t m = 0; m + 1 < A.size(); ++m) {
    const double err = (A[m + 1] - A[m]).norm();
    labels.push_back(err < 0.05 ? 2 : err < 0.15 ? 1 : 0);
  }
  std::vector<int> C, B;
  if (labels.size() >= 2) {
    int sum = 0;
    for (int l : labels) C.push_back(sum += l);
  }
  if (labels.size() >= 21) {
    // A difference of running sums is the score of 20 labels, at most 40; 20 or more marks a
    // steady stretch.
    for (size_t j = 20; j < labels.size(); ++j) B.push_back(C[j] - C[j - 20] >= 20 ? 1 : 0);
  }
  size_t start = 0, stop = 0;
  bool found = false;
  if (B.size() >= 2) {
    size_t q = 0, u = 0;
    for (size_t b = 1; b < B.size(); ++b) {
      if (B[b] == 1) u = b;
      // A stretch is weighed one step after the zero that ends it: ones at 1 to 12 and zeros from
      // 13 give q = 1 and u = 12 at b = 14. The longest with u > q + 8 wins.
      if (B[b - 1] == 0) {
        if (u > q + 8 && (!found || u - q > stop - start)) {
          start = q;
          stop = u;
          found = true;
        }
        q = b;
      }
    }
  }
  if (found) {
    const size_t mid = static_cast<size_t>((start + stop) * 0.5) + 12;
    axis = Eigen::Vector3d(A[mid].x(), A[mid].y(), 0).normalized();
    up = kUp;
    if (start < stop) {
      Eigen::Vector3d D = Eigen::Vector3d::Zero();
      for (size_t k = start + 12; k <= stop + 11; ++k) {
        const Eigen::Vector3d c = centre(k);
        Eigen::Vector3d s(c.y(), -c.x(), 0);
        // Sides are turned to agree with the first estimate, or opposite ones would cancel in the
        // sum.
        if (s.dot(axis) < 0) s = -s;
        D += s;
      }
      axis = D.normalized();
    }
    return 0;
  }
  // Without a steady stretch the first view decides. up is z made perpendicular to c, not
  // normalised: c = (0.6, 0, 0.8) gives (-0.48, 0, 0.36).
  const Eigen::Vector3d c = centre(0);
  axis = Eigen::Vector3d(c.y(), -c.x(), 0);
  up = Eigen::Vector3d(-c.x() * c.z(), -c.y() * c.z(), c.x() * c.x() + c.y() * c.y());
  return 0;
}

// ---- Archive ----

bool FootageRotation3dFilter_FIR::achive(mem_ostream<>& out) const {
  out.writeString(kHeader);
  // The parent writes its own header too, which is why loadIgnoreHeader calls the parent's load
  // rather than its loadIgnoreHeader.
  FootageFilterBase_FIR::achive(out);
  out.writeVector3(centerViewPort);
  out.writeQuaternion(reservedQuat);
  out << archivedAngle << archivedCosine << archivedCount;
  out.writeVector3(horizonUp);
  out.writeVector3(motionUp);
  out.writeVector3(motionAxis);
  out << motionStatus << minTimeStep << invMinTimeStep;
  footage_archive::WriteVectors3(out, cameraUps);
  return true;
}

bool FootageRotation3dFilter_FIR::load(mem_istream<>& in) {
  if (ReadArchiveString(in) != kHeader) return false;
  return FootageRotation3dFilter_FIR::loadIgnoreHeader(in);
}

bool FootageRotation3dFilter_FIR::loadIgnoreHeader(mem_istream<>& in) {
  using namespace footage_archive;
  // A parent record that is refused stops the load before this class's fields change.
  if (!FootageFilterBase_FIR::load(in)) return false;
  centerViewPort = ReadVector3(in);
  reservedQuat = ReadQuaternion(in);
  archivedAngle = ReadF64(in);
  archivedCosine = ReadF64(in);
  archivedCount = ReadI32(in);
  horizonUp = ReadVector3(in);
  motionUp = ReadVector3(in);
  motionAxis = ReadVector3(in);
  motionStatus = ReadI32(in);
  minTimeStep = ReadF64(in);
  invMinTimeStep = ReadF64(in);
  ReadVectors3(in, cameraUps);
  return true;
}

}  // namespace vlm
