/*
 * Decides whether a turned output view still lies inside the recorded lens image, and how far it
 * may turn before it leaves. A set call or the archive first supplies the lens model, its valid
 * radius and the reference rotations; the tests then map border points of the view back to lens
 * pixels and compare them with the image and its circle. The margins, the angle searches and the
 * calibration test are all built on that back-mapping. Public entry points that use the shared
 * fields mostly take the read or write lock once and call helpers that take none, so such a helper
 * needs its caller to hold the lock.
 */
#include "lens/project_boundry.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "lens/offset_parser.h"
#include "logging/llog.h"
#include "stabilizer/rotation_helpers.h"

namespace vlm {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr char kHeader[] = "ProjectBoundry";

double Radians(double degrees) { return degrees * kPi / 180.0; }

// Lens types whose image circle is trimmed at its edge.
double EdgeFactor(int lensType) {
  // Only the low 8 bits count, so 0x14E is trimmed like type 78 (0x4E).
  switch (lensType & 0xFF) {
    case 78:
    case 79:
      return 0.95;
    case 41:
      return 0.93;
    default:
      return 1.0;
  }
}

// The direction class of the lens's y axis turned by the lens rotation.
int32_t DirectionClass(const Eigen::Vector3d& v) {
  const double ax = std::fabs(v.x()), ay = std::fabs(v.y()), az = std::fabs(v.z());
  // z wins only when strictly largest, whatever its sign; a tie between x and y goes to x. (0, 1,
  // 0) gives 1, (-1, 0, 0) gives 2 and (0, 0, -1) gives 4.
  if (az > std::max(ax, ay)) return 4;
  if (ax < ay) return v.y() > 0 ? 1 : 3;
  return v.x() > 0 ? 0 : 2;
}

// The fields a lens image circle derives from its wrapper and record.
struct CircleFields {
  double fov;            // degrees, from the lens table
  double horizontalFov;  // degrees
  double verticalFov;
  double validRadius;    // pixels
};

// Half the image height and width go through the lens model as radii and give half angles, which
// are doubled. The valid radius goes the other way: a table value of 190 degrees becomes the
// radius at 95 degrees, then is scaled by edgeFactor. The wrapper is changed too, as its own
// angular limit is set to a full turn and stays so.
CircleFields DeriveCircle(GeometryWrapperBase& lens, const VelmoraLens::CameraParams& record,
                          double edgeFactor) {
  CircleFields f;
  f.fov = getLensFovV2(record.lensType);
  lens.setFov(2 * kPi);  // no angular limit of its own: the valid radius bounds the image
  f.verticalFov = 2 * lens.getFovFromRadius(record.height / 2.0) * kDegreesPerRadian;
  f.horizontalFov = 2 * lens.getFovFromRadius(record.width / 2.0) * kDegreesPerRadian;
  f.validRadius = edgeFactor * lens.getRadiusFromFov(Radians(f.fov / 2));
  return f;
}

std::shared_ptr<GeometryWrapperBase> WrapperOf(const VelmoraLens::CameraParams& record) {
  return GeometryWrapperBase::create(GeometryWrapperBase::fromCameraParams(record),
                                     record.modelType);
}

// The quaternion (axis sin(angle / 2), cos(angle / 2)).
Eigen::Quaterniond Turn(const Eigen::Vector3d& axis, double angle) {
  Eigen::Quaterniond q;
  q.w() = std::cos(angle / 2);
  q.vec() = axis * std::sin(angle / 2);
  return q;
}

// Whether a lens accepts a back-mapped pixel: inside its image (1% margin) and its valid circle,
// or, tolerant, within 5 pixels of both.
bool Accepts(const GeometryWrapperBase& lens, double radius, const Eigen::Vector2d& s,
             bool tolerant) {
  const Eigen::Vector2d size = lens.getResolution();
  const double distance = (s - lens.getCenter()).norm();
  // For a width of 4000 the strict test below takes x from 40 to 3960, the tolerant one from just
  // above -5 to just below 4005.
  if (tolerant) {
    return s.x() > -5 && s.x() < size.x() + 5 && s.y() > -5 && s.y() < size.y() + 5 &&
           distance < radius + 5;
  }
  return s.x() >= 0.01 * size.x() && s.x() <= size.x() - 0.01 * size.x() &&
         s.y() >= 0.01 * size.y() && s.y() <= size.y() - 0.01 * size.y() && distance <= radius;
}

typedef std::array<Eigen::Vector2d, 8> Samples;

// The corners and edge middles of a view of size (w, h), moved `inset` pixels inwards.
Samples BorderSamples(const Eigen::Vector2d& size, double inset) {
  const double w = size.x(), h = size.y();
  // A width of 1920 with an inset of 1 gives x = 1, 959.5 and 1918; the edge middles slide with
  // one coordinate only.
  const double l = inset, r = w - 1 - inset, t = inset, b = h - 1 - inset;
  const double mx = (w - 1) / 2, my = (h - 1) / 2;
  return {Eigen::Vector2d(l, t), Eigen::Vector2d(mx, t), Eigen::Vector2d(r, t),
          Eigen::Vector2d(l, my), Eigen::Vector2d(r, my), Eigen::Vector2d(l, b),
          Eigen::Vector2d(mx, b), Eigen::Vector2d(r, b)};
}

// Lowers the running minimum m by the margins of one point s: per axis the distance to the nearer
// image edge, and on both axes the distance to the circle. In a 4000 x 3000 image with centre
// (2000, 1500) and radius 1950, s = (100, 1500) has edges (100, 1500) but only 50 to the circle,
// so both become 50 at most. A point outside gives a negative margin.
Eigen::Vector2d Margins(const Eigen::Vector2d& m, const Eigen::Vector2d& s,
                        const GeometryWrapperBase& lens, double radius) {
  const Eigen::Vector2d size = lens.getResolution();
  const Eigen::Vector2d edge(std::min(size.x() - s.x(), s.x()), std::min(size.y() - s.y(), s.y()));
  const double r = radius - (s - lens.getCenter()).norm();
  return m.cwiseMin(edge.cwiseMin(Eigen::Vector2d(r, r)));
}

}  // namespace

// Snaps a nearly axis-aligned rotation to the exact one: a turn of 88 degrees about z has entries
// near 0.035 and 0.999, which round to 0 and 1 and make a quarter turn.
Eigen::Quaterniond RoundedRotation(const Eigen::Quaterniond& rotation) {
  Eigen::Matrix3d m = rotation.toRotationMatrix();
  for (int i = 0; i < 9; ++i) m.data()[i] = std::round(m.data()[i]);  // halves away from zero
  return Eigen::Quaterniond(m);
}

Eigen::Quaterniond getQuaternionToRenderCenter(const std::shared_ptr<GeometryWrapperBase>& lens,
                                               const Eigen::Quaterniond& rotation) {
  const Eigen::Vector2d size = lens->getResolution();
  Eigen::Vector3d ray;
  // The middle of the pixel grid, 1999.5 for a width of 4000, and not the principal point, so an
  // off-centre lens gives a ray off its axis. The lens must not be null.
  lens->unproject(Eigen::Vector2d((size.x() - 1) / 2, (size.y() - 1) / 2), ray);
  const Eigen::Vector3d turned = rotation.inverse() * ray;
  return Eigen::Quaterniond(lookAt(turned, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitZ()));
}

bool CheckIf3DCamera(const VelmoraLens::CameraParamsVec& records) {
  if (records.size() != 2) return false;
  const Eigen::Quaterniond q0(records(0).rotation);
  const Eigen::Quaterniond q1(records(1).rotation);
  // z is the sine of half the relative angle times the z part of its axis; the test passes when it
  // is above about 0.738.
  return std::fabs((q0.inverse() * q1).z() - 1) < 0.2617993877991494;
}

ProjectBoundry::ProjectBoundry(const std::shared_ptr<ProjectBoundry>& other) {
  LCHECK(other != nullptr) << "copy of no boundary";
  // Held until the constructor ends, so that no writer changes the other boundary halfway through
  // the copy.
  const ReadLock lock = other->readLock();
  ProjectBoundry::operator=(*other);
  // The roll and the two centres belong to the view of the other boundary; this one starts without
  // them and needs a view of its own.
  resetCopiedView();
}

void ProjectBoundry::resetCopiedView() {
  rollRotation = Eigen::Quaterniond::Identity();
  sourceCenter = Eigen::Vector2d::Zero();
  destCenter = Eigen::Vector2d::Zero();
}

bool ProjectBoundry::setOffsetString(const std::string& text, bool withRotate) {
  VelmoraLens::CameraParamsVec records;
  // Parsing comes before the write lock, so a refused text leaves the boundary as it was and holds
  // up no reader. The records start empty, so no field of an earlier text can survive in them. A
  // false returned further down comes after some fields have already been set.
  const int status = VelmoraLens::OffsetParser::Parse(text, records);
  if (status != 0 || records.size() < 1) {
    LLOG(E) << "offset text gives no lens record (status " << status << ", " << text.size()
            << " characters)";
    return false;
  }
  const WriteLock lock = writeLock();
  const VelmoraLens::CameraParams& first = records(0);
  const double w = first.width, h = first.height;
  // With a width of 4000, cx = 900 is 1100 off the centre and 4 * 1100 exceeds 4000, so the kind
  // becomes 4; cx = 1900 keeps 1, and so does exactly a quarter, cx = 1000.
  cameraKind = 1;
  // A principal point more than a quarter of the size off the image centre: two image circles
  // share one sensor image.
  if (w < 4 * std::fabs(first.cx - w / 2) || h < 4 * std::fabs(first.cy - h / 2)) cameraKind = 4;
  lensRotation = Eigen::Quaterniond(first.rotation);
  mountRotation = RoundedRotation(lensRotation);
  // An unturned lens has its y axis at (0, 1, 0) and gets class 1. Without withRotate the value is
  // 0, which is also the class of a y axis turned to +x.
  offsetRotate = withRotate ? DirectionClass(lensRotation * Eigen::Vector3d::UnitY()) : 0;

  lens = WrapperOf(first);
  if (!lens) return false;
  const double edge = EdgeFactor(first.lensType);
  const CircleFields circle = DeriveCircle(*lens, first, edge);
  lensFov = circle.fov;
  lensVerticalFov = circle.verticalFov;
  lensHorizontalFov = circle.horizontalFov;
  validRadius = circle.validRadius;
  centerRotation = getQuaternionToRenderCenter(lens, lensRotation);

  if (cameraKind == 4) {
    if (records.size() < 2) return false;
    VelmoraLens::CameraParams second = records(1);
    // The second circle is turned half about its axis.
    second.rotation.col(0) = -second.rotation.col(0);
    // Both columns have to change sign: together they are a half turn about z and keep the
    // determinant at 1, while one alone would make a mirror image that no quaternion can hold.
    second.rotation.col(1) = -second.rotation.col(1);
    lens1Rotation = Eigen::Quaterniond(second.rotation);
    lens1 = WrapperOf(second);
    if (!lens1) return false;
    // The edge factor still comes from the lens type of the first record, so both circles are
    // trimmed by the same share.
    const CircleFields circle1 = DeriveCircle(*lens1, second, edge);
    lens1Fov = circle1.fov;
    lens1VerticalFov = circle1.verticalFov;
    lens1HorizontalFov = circle1.horizontalFov;
    lens1ValidRadius = circle1.validRadius;
    // Replaces the rotation derived from the first lens by a fixed turn of -90 degrees about y,
    // since the image centre lies between the two circles and not in the middle of one.
    centerRotation.coeffs() << -0.0, -0.7071067811865475, -0.0, 0.7071067811865476;  // x y z w
  }

  // A viewFlag of 0 adds a half turn about z. The flag is used as it stands at this moment, so it
  // has to be set before this call to take effect here.
  viewReference = viewFlag != 0 ? centerRotation
                                : centerRotation * Eigen::Quaterniond(0, 0, 0, 1);  // w x y z

  // Kind 1 remains for a single record and for a pair that passes CheckIf3DCamera; another pair
  // becomes kind 2. Three or more records also set kind 2 but report false, with the lens fields
  // filled from the first record.
  if (cameraKind != 4) {
    if (records.size() == 2 && !CheckIf3DCamera(records)) cameraKind = 2;
    if (records.size() > 2) {
      cameraKind = 2;
      return false;
    }
  }
  return true;
}

bool ProjectBoundry::setSourceParameters(const VelmoraLens::CameraParams& record) {
  const WriteLock lock = writeLock();
  lensRotation = Eigen::Quaterniond(record.rotation);
  mountRotation = RoundedRotation(lensRotation);
  lens = WrapperOf(record);
  if (!lens) return false;
  // No edge trim here: a type 78 record keeps its full valid radius, where setOffsetString would
  // keep 0.95 of it.
  const CircleFields circle = DeriveCircle(*lens, record, 1.0);
  lensFov = circle.fov;
  lensVerticalFov = circle.verticalFov;
  lensHorizontalFov = circle.horizontalFov;
  validRadius = circle.validRadius;
  centerRotation = getQuaternionToRenderCenter(lens, lensRotation);
  viewReference = viewFlag != 0 ? centerRotation
                                : centerRotation * Eigen::Quaterniond(0, 0, 0, 1);
  // Kind 0 sets a boundary made from a single record apart from setOffsetString, which gives 1, 2
  // or 4.
  cameraKind = 0;
  return true;
}

Eigen::Vector2d ProjectBoundry::GetSourceResolution() const {
  const ReadLock lock = readLock();
  return lens ? lens->getResolution() : Eigen::Vector2d::Zero();
}

double ProjectBoundry::GetRoll() const {
  const double x = rollRotation.x(), w = rollRotation.w();
  // The roll is the turn about x. For a negative x both signs are flipped, which is the same
  // rotation, so for x other than 0 the result lies between 0 and a full turn: -30 degrees has x =
  // -0.259 and w = 0.966 and comes out as 330 degrees.
  return x > 0 ? 2 * std::atan2(x, w) : 2 * std::atan2(-x, -w);
}

double ProjectBoundry::getMinimalRotateThreshold() const {
  const ReadLock lock = readLock();
  // Handed out 5% below the stored value, so 0.2 is reported as 0.19; the maximum below is
  // returned as stored.
  return minRotateThreshold * 0.95;
}

double ProjectBoundry::getMaxinalRotatThreshold() const {
  const ReadLock lock = readLock();
  return maxRotateThreshold;
}

void ProjectBoundry::UpdateMaxResidentBoundry() {
  // The lock is taken here because the lower-case method takes none; code that already holds it
  // calls that one directly.
  const WriteLock lock = writeLock();
  updateMaxResidentBoundry();
}

bool ProjectBoundry::centreViewOnLens(const Eigen::Vector2d& viewCentre) {
  // The view centre is kept even without a lens, but the source centre is then zeroed and false
  // returned, so the lens has to be set first.
  destCenter = viewCentre;
  if (!lens) {
    LLOG(E) << "output view set before the lens";
    sourceCenter = Eigen::Vector2d::Zero();
    return false;
  }
  sourceCenter = lens->getCenter();
  return true;
}

void ProjectBoundry::updateMaxResidentBoundry() {
  maxResidentBoundry = projectAreaOffBoundry(Eigen::Quaterniond::Identity());
  // Margins of (500, 300) give a step of 0.05. When a border point cannot be mapped back the
  // margins are zero, and so is the step.
  residentStep = 1e-4 * std::max(maxResidentBoundry.x(), maxResidentBoundry.y());
}

// ---- Tests and searches ----

double ProjectBoundry::perLine(double b, SweepMode mode) const {
  // b covers the whole frame and is spread over its lines: 0.02 over 2000 rows is 0.00001 per row.
  // Columns count only for a horizontal sweep. Callers test the lens first, as it is used
  // unchecked here.
  const Eigen::Vector2d size = lens->getResolution();
  return b / (mode != kSweepHorizontal ? size.y() : size.x());
}

bool ProjectBoundry::sampleInside(const Eigen::Vector2d& sample,
                                  const Eigen::Quaterniond& q) const {
  Eigen::Vector2d s;
  // One lens showing the point is enough. lens1 is asked only after the first has refused, and is
  // judged by its own valid radius.
  if (lens && BackMapPoint(sample, s, q) && Accepts(*lens, validRadius, s, false)) return true;
  return lens1 && BackMapPoint1(sample, s, q) && Accepts(*lens1, lens1ValidRadius, s, false);
}

bool ProjectBoundry::rsSampleInside(const Eigen::Vector2d& sample, double a, double bPerLine,
                                    SweepMode mode, const Eigen::Quaterniond& qStart,
                                    const Eigen::Quaterniond& qView,
                                    const OrientationFunction& fn, bool tolerant) const {
  Eigen::Vector2d s;
  if (lens && RSBackMapPoint(sample, a, bPerLine, mode, s, qStart, qView, fn) &&
      Accepts(*lens, validRadius, s, tolerant)) {
    return true;
  }
  return lens1 && RSBackMapPoint1(sample, a, bPerLine, mode, s, qStart, qView, fn) &&
         Accepts(*lens1, lens1ValidRadius, s, tolerant);
}

bool ProjectBoundry::isOut(const Eigen::Quaterniond& q) const {
  // Only these eight points are tested, so the first one outside decides. With neither lens set no
  // point is inside, and the view counts as out. The caller holds the lock.
  for (const Eigen::Vector2d& sample : BorderSamples(GetDestinateResolution(), 0)) {
    if (!sampleInside(sample, q)) return true;
  }
  return false;
}

bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Quaterniond& q) const {
  const ReadLock lock = readLock();
  return isOut(q);
}

bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Quaterniond& q,
                                         const Eigen::Quaterniond& qRef, double a, double b,
                                         SweepMode mode, const OrientationFunction& fn) const {
  const ReadLock lock = readLock();
  if (!lens) return true;
  const double bPerLine = perLine(b, mode);
  // rsBackMap later multiplies the orientation of each line by qRef from the left, so the starting
  // guess is composed in the same order.
  const Eigen::Quaterniond start = q * qRef;
  for (const Eigen::Vector2d& sample : BorderSamples(GetDestinateResolution(), 1)) {
    if (!rsSampleInside(sample, a, bPerLine, mode, start, qRef, fn, false)) return true;
  }
  return false;
}

bool ProjectBoundry::checkIfOutOfBoundry(double a, double b, SweepMode mode,
                                         const OrientationFunction& fn,
                                         const OrientationFunction& fn2) const {
  const ReadLock lock = readLock();
  if (!lens) return true;
  const double bPerLine = perLine(b, mode);
  // fn2 gives the view at the frame's own time a and is not evaluated per line; fn(a) before it is
  // the starting guess for the lines.
  const Eigen::Quaterniond view = fn2(a);
  const Eigen::Quaterniond start = fn(a) * view;
  for (const Eigen::Vector2d& sample : BorderSamples(GetDestinateResolution(), 1)) {
    // Tolerant, unlike the overload above: a point up to 5 pixels outside the image or the circle
    // still passes.
    if (!rsSampleInside(sample, a, bPerLine, mode, start, view, fn, true)) return true;
  }
  return false;
}

bool ProjectBoundry::rsBackMap(bool second, const Eigen::Vector2d& pt, double a, double b,
                               SweepMode mode, Eigen::Vector2d& out,
                               const Eigen::Quaterniond& qStart, const Eigen::Quaterniond& qView,
                               const OrientationFunction& fn) const {
  const std::shared_ptr<GeometryWrapperBase>& circle = second ? lens1 : lens;
  if (!circle) return false;
  const auto backMap = [&](Eigen::Vector2d& s, const Eigen::Quaterniond& q) {
    return second ? BackMapPoint1(pt, s, q) : BackMapPoint(pt, s, q);
  };
  Eigen::Vector2d s;
  // Which orientation applies depends on the line the point falls on, and that line is known only
  // after mapping. The first pass finds the line with qStart, its time t selects the orientation
  // from fn, and the second pass maps the point again. This is one correction, not a loop until
  // the line settles, so qStart should be close to the orientation at the frame's middle.
  bool ok = backMap(s, qStart);
  // a is the time of the middle line: with a = 10, b = 0.00001 per row and 2000 rows, a point at
  // row 1500 gets t = 10.005.
  const Eigen::Vector2d size = circle->getResolution();
  const double t =
      mode != kSweepHorizontal ? a + b * (s.y() - size.y() / 2) : a + b * (s.x() - size.x() / 2);
  const Eigen::Quaterniond r = fn(t);
  // After a failed first pass the second is skipped, though fn has still been called. out is
  // written either way, so the return value decides whether it means anything.
  if (ok) ok = backMap(s, r * qView);
  out = s;
  return ok;
}

bool ProjectBoundry::RSBackMapPoint(const Eigen::Vector2d& pt, double a, double b,
                                    SweepMode mode, Eigen::Vector2d& out,
                                    const Eigen::Quaterniond& qStart,
                                    const Eigen::Quaterniond& qView,
                                    const OrientationFunction& fn) const {
  return rsBackMap(false, pt, a, b, mode, out, qStart, qView, fn);
}

bool ProjectBoundry::RSBackMapPoint1(const Eigen::Vector2d& pt, double a, double b,
                                     SweepMode mode, Eigen::Vector2d& out,
                                     const Eigen::Quaterniond& qStart,
                                     const Eigen::Quaterniond& qView,
                                     const OrientationFunction& fn) const {
  return rsBackMap(true, pt, a, b, mode, out, qStart, qView, fn);
}

Eigen::Vector2d ProjectBoundry::projectAreaOffBoundry(const Eigen::Quaterniond& q) const {
  if (!lens) return Eigen::Vector2d::Zero();
  // Half the image size is the largest margin a point can have on each axis, so this start never
  // hides a smaller one. Only the first lens is measured.
  Eigen::Vector2d m = 0.5 * lens->getResolution();
  for (const Eigen::Vector2d& sample : BorderSamples(GetDestinateResolution(), 0)) {
    Eigen::Vector2d s;
    // A single point that cannot be mapped makes the whole result zero, not just its own margin.
    if (!BackMapPoint(sample, s, q)) return Eigen::Vector2d::Zero();
    m = Margins(m, s, *lens, validRadius);
  }
  return m;
}

Eigen::Vector2d ProjectBoundry::GetProjectAreaOffBoundry(const Eigen::Quaterniond& q) const {
  const ReadLock lock = readLock();
  return projectAreaOffBoundry(q);
}

Eigen::Vector2d ProjectBoundry::GetProjectAreaOffBoundry(const Eigen::Quaterniond& qView,
                                                         const Eigen::Quaterniond& qStart,
                                                         double a, double b, SweepMode mode,
                                                         const OrientationFunction& fn) const {
  const ReadLock lock = readLock();
  if (!lens) return Eigen::Vector2d::Zero();
  const double bPerLine = perLine(b, mode);
  Eigen::Vector2d m = 0.5 * lens->getResolution();
  for (const Eigen::Vector2d& sample : BorderSamples(GetDestinateResolution(), 0)) {
    Eigen::Vector2d s;
    // This method takes qView before qStart, RSBackMapPoint the other way round; both have the
    // same type, so a swap would compile unnoticed.
    if (!RSBackMapPoint(sample, a, bPerLine, mode, s, qStart, qView, fn)) {
      return Eigen::Vector2d::Zero();
    }
    m = Margins(m, s, *lens, validRadius);
  }
  return m;
}

void ProjectBoundry::CalculateBackMapBoundry(int count, std::vector<Eigen::Vector2d>& out,
                                             double a, double b, SweepMode mode,
                                             const OrientationFunction& fn,
                                             const OrientationFunction& fn2) const {
  const ReadLock lock = readLock();
  out.clear();
  if (count < 2) return;  // an edge needs both its ends
  const Eigen::Vector2d size = GetDestinateResolution();
  const double w = size.x(), h = size.y();
  std::vector<Eigen::Vector2d> border;
  border.reserve(4 * static_cast<size_t>(count));
  // With 3 points a height of 1080 gives 0, 539.5 and 1079, so both ends are hit exactly and each
  // corner appears in two edges.
  const auto along = [count](int i, double length) { return i * (length - 1) / (count - 1); };
  for (int i = 0; i < count; ++i) border.emplace_back(0, along(i, h));
  for (int i = 0; i < count; ++i) border.emplace_back(along(i, w), 0);
  for (int i = 0; i < count; ++i) border.emplace_back(w - 1, along(i, h));
  for (int i = 0; i < count; ++i) border.emplace_back(along(i, w), h - 1);

  // perLine reads the lens, so it is passed over without one; each point then becomes the (-1, -1)
  // mark below.
  const double bPerLine = lens ? perLine(b, mode) : 0;
  const Eigen::Quaterniond view = fn2(a);
  const Eigen::Quaterniond start = fn(a) * view;
  out.reserve(border.size());
  for (const Eigen::Vector2d& point : border) {
    Eigen::Vector2d s;
    // A point that cannot be mapped is marked and not dropped, so that out keeps 4 * count entries
    // in the order left, top, right, bottom and an index still tells the edge.
    out.push_back(RSBackMapPoint(point, a, bPerLine, mode, s, start, view, fn)
                      ? s
                      : Eigen::Vector2d(-1, -1));
  }
}

double ProjectBoundry::anisotropicRotateThreshold(const Eigen::Vector3d& axis, double lo,
                                                  double hi) const {
  if (lo >= hi) return hi;
  // Already outside at the low end: lo is returned as the least turn the caller grants.
  if (isOut(Turn(axis, lo))) return lo;
  double up = hi;
  if (!isOut(Turn(axis, hi))) {
    // Inside at both ends: look for a turn in between that leaves the image.
    const double step = (hi - lo) / 8;
    bool found = false;
    // From 0.1 to 0.9 the step is 0.1 and the probes run down from 0.8 to 0.2. The first one
    // outside becomes the upper end, so a view that leaves the image and comes back before hi is
    // still noticed at this spacing.
    for (int k = 1; k <= 8; ++k) {
      const double angle = hi - k * step;
      if (!(angle > lo)) break;
      if (isOut(Turn(axis, angle))) {
        up = angle;
        found = true;
        break;
      }
    }
    // Nothing outside was found, or the probe lies so close to hi that a search would gain
    // nothing.
    if (!found || hi - up < 1e-4) return hi;
  }
  // lo stays inside and up stays outside throughout, so the returned lo has itself been tested.
  // Eight halvings narrow a range of 0.5 to about 0.002.
  for (int i = 0; i < 8; ++i) {
    const double mid = (lo + up) / 2;
    if (isOut(Turn(axis, mid))) {
      up = mid;
    } else {
      lo = mid;
    }
  }
  return lo;
}

double ProjectBoundry::CalcAnisotropicRotateThreshold(const Eigen::Vector3d& axis, double lo,
                                                      double hi) const {
  const ReadLock lock = readLock();
  return anisotropicRotateThreshold(axis, lo, hi);
}

Eigen::Quaterniond ProjectBoundry::RefineQuaternionWithHorizonRectification(
    const Eigen::Quaterniond& qLevel, const Eigen::Quaterniond& qBase,
    const Eigen::Quaterniond& qTarget, double lo, double hi) const {
  const ReadLock lock = readLock();
  Eigen::Quaterniond d = qLevel.inverse() * qTarget;
  if (d.w() < 0) d.coeffs() = -d.coeffs();
  const double n = d.vec().norm();
  // Target and level practically agree, and dividing by so small a length would make an axis out
  // of rounding noise.
  if (n <= 1e-7) return qTarget;
  const Eigen::Vector3d axis = d.vec() / n;
  // Rounding can lift w slightly above 1, where acos gives NaN; such a turn counts as 0.
  double up = std::min(d.w() < 1 ? 2 * std::acos(d.w()) : 0.0, hi);
  // The turn is tested on top of qBase, while the result at the end is built on qLevel; the two
  // must not be exchanged.
  if (!isOut(qBase * Turn(axis, up))) return qTarget;
  // Starting from 0 to 0.785 the halvings leave about 0.003 radians. lo itself is not tested: if
  // each middle is outside it keeps its starting value, and with lo = 0 the result is qLevel.
  for (int i = 0; i < 8; ++i) {
    const double mid = (lo + up) / 2;
    if (isOut(qBase * Turn(axis, mid))) {
      up = mid;
    } else {
      lo = mid;
    }
  }
  return qLevel * Turn(axis, lo);
}

bool ProjectBoundry::gravityCalibAvailable() const {
  constexpr double kStep = 0.004363323129985824;  // 0.25 degrees
  constexpr double kQuarterTurn = 1.5707963267948966;
  // The z axis as seen from the lens's nearest axis-aligned position, so a small mounting tilt
  // does not move the axis.
  const Eigen::Vector3d axis = RoundedRotation(lensRotation).inverse() * Eigen::Vector3d::UnitZ();
  // Walks the quarter turn in steps instead of testing its ends, because the view may leave the
  // image on the way and be inside again later. One step outside is enough to refuse.
  for (double angle = 0; angle <= kQuarterTurn; angle += kStep) {
    if (isOut(Turn(axis, angle))) return false;
  }
  return true;
}

bool ProjectBoundry::if360GravityCalibAvailable() const {
  const ReadLock lock = readLock();
  return gravityCalibAvailable();
}

// ---- Archive ----

bool ProjectBoundry::writeBase(mem_ostream<>& out) const {
  // The header goes out before the lens is tested, so a boundary without a lens leaves a header
  // alone and returns false; readBaseIgnoreHeader counts on this.
  out.writeString(kHeader);
  if (!lens || !lens->achive(out)) return false;
  out << tag;
  out.writeQuaternion(lensRotation)
      .writeQuaternion(mountRotation)
      .writeQuaternion(rollRotation)
      .writeQuaternion(centerRotation);
  // Order and widths are the format: readBaseIgnoreHeader reads the same fields one by one, so a
  // field added or moved here has to change there too. The lens1 fields are not among those
  // written.
  out << lensFov << lensHorizontalFov << lensVerticalFov << validRadius << cameraKind
      << residentStep << offsetRotate;
  out.writeQuaternion(viewReference);
  out << viewFlag;
  out.writeMatrix2x1(maxResidentBoundry);
  out << minRotateThreshold << maxRotateThreshold;
  out.writeMatrix2x1(sourceCenter).writeMatrix2x1(destCenter);
  return true;
}

bool ProjectBoundry::achive(mem_ostream<>& out) const {
  const ReadLock lock = readLock();
  return writeBase(out);
}

namespace {

Eigen::Quaterniond ReadQuaternion(mem_istream<>& in) {
  Eigen::Quaterniond q;
  for (int i = 0; i < 4; ++i) in.readValue8(&q.coeffs()[i]);  // x, y, z, w
  return q;
}

}  // namespace

void ProjectBoundry::readBaseIgnoreHeader(mem_istream<>& in) {
  // A boundary without a lens wrote its header alone: what follows belongs to the next record.
  const mem_istream<> next = in;
  // create moves the stream while it looks for a lens, which is why the position was saved first.
  lens = GeometryWrapperBase::create(in);
  // Only lens has changed by now: it is empty, while the other fields keep their earlier values.
  if (!lens) {
    in = next;
    return;
  }
  in.readValue4(&tag);
  lensRotation = ReadQuaternion(in);
  mountRotation = ReadQuaternion(in);
  rollRotation = ReadQuaternion(in);
  centerRotation = ReadQuaternion(in);
  in.readValue8(&lensFov);
  in.readValue8(&lensHorizontalFov);
  in.readValue8(&lensVerticalFov);
  in.readValue8(&validRadius);
  in.readValue4(&cameraKind);
  in.readValue8(&residentStep);
  in.readValue4(&offsetRotate);
  viewReference = ReadQuaternion(in);
  in.readValue4(&viewFlag);
  in.readMatrix2x1(maxResidentBoundry);
  in.readValue8(&minRotateThreshold);
  // The base value is not in the archive and is seeded from the threshold just read.
  minRotateThresholdBase_ = minRotateThreshold;
  in.readValue8(&maxRotateThreshold);
  in.readMatrix2x1(sourceCenter);
  in.readMatrix2x1(destCenter);
}

void ProjectBoundry::readBase(mem_istream<>& in) {
  // With another header the string is used up but no field changes.
  if (ReadArchiveString(in) == kHeader) readBaseIgnoreHeader(in);
}

bool ProjectBoundry::load(mem_istream<>& in) {
  const WriteLock lock = writeLock();
  readBase(in);
  // True does not tell whether a lens was read: a foreign header or a record without a lens ends
  // here as well.
  return true;
}

// For a caller that has already taken the header string from the stream; with load the next string
// would be mistaken for it.
bool ProjectBoundry::loadIgnoreHeader(mem_istream<>& in) {
  const WriteLock lock = writeLock();
  readBaseIgnoreHeader(in);
  return true;
}

}  // namespace vlm
