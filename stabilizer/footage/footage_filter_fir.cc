/*
 * Keeps the fed samples and their smoothed orientations for the concrete filters, with the
 * operations these share. The Euler angles and the boundary dump go through the virtual
 * getSmoothedFootageOrient, so they show what the concrete filter answers after its commit. The
 * two FilterWithRS overloads differ in how a rejected sample is pulled back; one template does the
 * walking and re-smoothing. An archive record nests its parent's: header, parent's whole record,
 * own fields.
 */
#include "stabilizer/footage/footage_filter_fir.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "stabilizer/footage/archive_io.h"
#include "stabilizer/footage/adaptive_viewport_filter.h"
#include "stabilizer/footage/footage_filter_auto_fov.h"
#include "stabilizer/footage/footage_rotation3d_filter.h"
#include "stabilizer/footage/footage_viewport_filter.h"
#include "stabilizer/footage/spline_smooth_filter.h"

namespace vlm {
namespace {

constexpr char kHeader[] = "FootageFilterBase_FIR";
constexpr int kWindowHalf = 15;
constexpr int kSmoothPasses = 20;
constexpr int kDumpPointsPerEdge = 12;

}  // namespace

// Limits in radians: 0.25, 0.5, 1, 3, 6 and 12 degrees. getStabilizeAngle indexes them, so they
// must ascend for larger keys to give tighter limits.
FootageFilterBase_FIR::FootageFilterBase_FIR()
    : stabilizeAngles_{0.004363323129985824, 0.008726646259971648, 0.017453292519943295,
                       0.05235987755982988,  0.10471975511965977,  0.20943951023931953} {}

FootageFilterBase_FIR::~FootageFilterBase_FIR() = default;

void FootageFilterBase_FIR::resetParameters() {
  FilterInterf::resetParameters();
  // clear is virtual, so a derived filter's own results are emptied here too.
  clear();
}

void FootageFilterBase_FIR::clear() {
  smoothOrients_.clear();
  feedOrients_.clear();
  feedTimes_.clear();
  feedAngles_.clear();
}

void FootageFilterBase_FIR::dumpBoundry(const std::string& path) const {
  dumpBoundryWith(path, [this](double t) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    getSmoothedFootageOrient(t, q);
    // projectBoundry_ needs no check here because dumpBoundryWith returns before calling viewAt
    // when there is no boundary.
    return q * projectBoundry_->viewReference.conjugate();
  });
}

void FootageFilterBase_FIR::dumpBoundryWith(const std::string& path,
                                            const OrientationFunction& viewAt) const {
  if (!projectBoundry_) return;
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  std::vector<Eigen::Vector2d> points;
  for (double t : feedTimes_) {
    points.clear();
    projectBoundry_->CalculateBackMapBoundry(kDumpPointsPerEdge, points, t, sweepTime_,
                                             sweepMode_, rsCameraOrientAt_, viewAt);
    Eigen::MatrixX2d m(static_cast<Eigen::Index>(points.size()), 2);
    for (size_t i = 0; i < points.size(); ++i) m.row(static_cast<Eigen::Index>(i)) = points[i];
    file << m << '\n';
  }
  file.flush();
}

int FootageFilterBase_FIR::getEulerAngle(double time, std::pair<double, double>& angles) const {
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  const int status = getSmoothedFootageOrient(time, q);
  angles = PitchYawOf(q.toRotationMatrix());
  return status;
}

std::pair<double, double> FootageFilterBase_FIR::PitchYawOf(const Eigen::Matrix3d& m) {
  // e holds yaw, pitch and roll. The triples (a, b, c) and (a + pi, pi - b, c + pi) describe the
  // same rotation, so a roll more than about 135 degrees from zero is traded for the other triple:
  // yaw 0.1, pitch 3.0, roll pi becomes pitch 0.14, yaw 3.24. The yaw is not wrapped back into a
  // range.
  const Eigen::Vector3d e = m.eulerAngles(2, 1, 0);
  if (std::cos(e[2]) < -0.707) return {M_PI - e[1], e[0] + M_PI};
  return {e[1], e[0]};
}

void FootageFilterBase_FIR::setUserFlag(bool flag) { userFlag_ = flag; }

int FootageFilterBase_FIR::setDynamicFov(double, double) { return 0; }
int FootageFilterBase_FIR::setDynamicStereoFov(double, double, double) { return 0; }
int FootageFilterBase_FIR::setFovRange(double, double) { return 0; }
int FootageFilterBase_FIR::setStereoFovRange(double, double, double) { return 0; }
double FootageFilterBase_FIR::getAutoFov(double) const { return 0.0; }
double FootageFilterBase_FIR::getAutoStereoFov(double, double) const { return 0.0; }
double FootageFilterBase_FIR::getMaxFov() const { return 0.0; }
double FootageFilterBase_FIR::getMaxStereoFov(double) const { return 0.0; }
double FootageFilterBase_FIR::getMinFov() const { return 0.0; }
double FootageFilterBase_FIR::getMinStereoFov(double) const { return 0.0; }
double FootageFilterBase_FIR::getTiltedRatio(const Eigen::Vector3d&, double) const { return 0.0; }
int FootageFilterBase_FIR::exportState(std::vector<char>&) { return 0; }
int FootageFilterBase_FIR::importState(const std::vector<char>&) { return 0; }
int FootageFilterBase_FIR::getSmoothedTrack(DoubleVector&, QuaternionVector&,
                                            DoubleVector&) const {
  return 0;
}
int FootageFilterBase_FIR::setSmoothedTrack(const DoubleVector&, const QuaternionVector&,
                                            const DoubleVector&) {
  return 0;
}

double FootageFilterBase_FIR::getStabilizeAngle(double key) const {
  if (!(key >= 12.0) || stabilizeAngles_.empty()) return 1.57;
  // At most 5.85 for a key of at least 12; a negative value (large keys) becomes 0.
  const double x = (33.4 - key) * 0.25 + 0.5;
  // Truncation picks the entry: key 24 gives 2.85, so entry 2 or 1 degree; key 33.4 gives 0.5, so
  // entry 0. The clamp below covers a shorter table read from a record.
  const size_t i = x > 0 ? static_cast<size_t>(x) : 0;
  return stabilizeAngles_[std::min(i, stabilizeAngles_.size() - 1)];
}

// Walks out once in index order. constrain(i) must pull out[i] back inside and answer whether it
// could; a failure is remembered but does not stop the walk, and no smoothing is done around that
// sample.
template <class Constrain>
bool FootageFilterBase_FIR::filterWithRS(const QuaternionVector& refs, const DoubleVector& times,
                                         QuaternionVector& out, const Constrain& constrain) const {
  const int n = static_cast<int>(out.size());
  if (refs.size() < out.size() || times.size() < out.size()) return false;
  bool result = true;
  QuaternionVector work;
  for (int a = 0; a < n; ++a) {
    if (!outOfBoundary_(refs[a].conjugate(), out[a], times[a])) continue;
    if (!constrain(a)) {
      result = false;
      continue;
    }
    // The window's two end samples stay fixed and tie the smoothed part to its neighbours: a = 3
    // of n = 100 gives lo = 0 and hi = 18, so samples 1 to 17 move.
    const int lo = std::max(0, a - kWindowHalf), hi = std::min(a + kWindowHalf, n - 1);
    for (int pass = 0; pass < kSmoothPasses; ++pass) {
      // Each pass reads a copy of the previous one, so the result does not depend on the order in
      // which j runs.
      work.assign(out.begin() + lo, out.begin() + hi + 1);
      for (int j = lo + 1; j < hi; ++j) {
        const Eigen::Quaterniond& prev = work[j - 1 - lo];
        const Eigen::Quaterniond& here = work[j - lo];
        const Eigen::Quaterniond& next = work[j + 1 - lo];
        // For small turns the three slerps weigh the samples by a third each: angles 0, 3, 0 about
        // one axis give p1 = 1, p2 = 1 and a result of 1.
        const Eigen::Quaterniond p1 = prev.slerp(1.0 / 3, here);
        const Eigen::Quaterniond p2 = here.slerp(2.0 / 3, next);
        out[j] = p1.slerp(0.5, p2);
        // Smoothing can push a sample out again, so it is tested and constrained within the pass.
        if (outOfBoundary_(refs[j].conjugate(), out[j], times[j]) && !constrain(j)) {
          result = false;
        }
      }
    }
  }
  return result;
}

bool FootageFilterBase_FIR::FilterWithRS(const QuaternionVector& refs, const DoubleVector& times,
                                         QuaternionVector& out) const {
  return filterWithRS(refs, times, out, [&](int i) {
    return boundaryConstrainOrientWithRS(refs[i], out[i], times[i]);
  });
}

bool FootageFilterBase_FIR::FilterWithRS(const QuaternionVector& refs,
                                         const QuaternionVector& targets,
                                         const DoubleVector& times, QuaternionVector& out) const {
  if (targets.size() < out.size()) return false;
  return filterWithRS(refs, times, out, [&](int i) {
    return boundaryConstrainOrientWithRS(refs[i], targets[i], times[i], out[i]);
  });
}

std::shared_ptr<FootageFilterBase_FIR> FootageFilterBase_FIR::create(
    Stabilizer::FootageFilterType type) {
  switch (type) {
    case Stabilizer::kViewportFilter: {
      auto filter = std::make_shared<FootageViewportFilter_FIR>();
      filter->stabType_ = Stabilizer::kFullDirectional;
      return filter;
    }
    case Stabilizer::kRotation3dFilter:
      return std::make_shared<FootageRotation3dFilter_FIR>();
    case Stabilizer::kAdaptiveViewportFilter:
      return std::make_shared<AdaptiveViewPortFilter>();
    case Stabilizer::kSplineFilter:
      return std::make_shared<SplineSmoothFilter>();
    case Stabilizer::kAutoFovFilter:
      return std::make_shared<FootageFilterAutoFov>();
    default:
      return nullptr;
  }
}

bool FootageFilterBase_FIR::achive(mem_ostream<>& out) const {
  using namespace footage_archive;
  // loadIgnoreHeader reads the fields in exactly this order, so a new field has to be added to
  // both.
  out.writeString(kHeader);
  FilterInterf::achive(out);
  out << userFlag_;
  WriteDoubles(out, stabilizeAngles_);
  WriteQuaternions(out, smoothOrients_);
  WriteQuaternions(out, feedOrients_);
  WriteDoubles(out, feedTimes_);
  WriteDoubles(out, feedAngles_);
  return true;
}

bool FootageFilterBase_FIR::load(mem_istream<>& in) {
  if (ReadArchiveString(in) != kHeader) return false;
  return FootageFilterBase_FIR::loadIgnoreHeader(in);  // this class's body, not a derived one's
}

bool FootageFilterBase_FIR::loadIgnoreHeader(mem_istream<>& in) {
  using namespace footage_archive;
  FilterInterf::load(in);
  userFlag_ = ReadBool(in);
  ReadDoubles(in, stabilizeAngles_);
  ReadQuaternions(in, smoothOrients_);
  ReadQuaternions(in, feedOrients_);
  ReadDoubles(in, feedTimes_);
  ReadDoubles(in, feedAngles_);
  return true;
}

}  // namespace vlm
