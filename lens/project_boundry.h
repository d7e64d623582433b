// vlm::ProjectBoundry: where a reframed output view may look without leaving the recorded image.
// It holds the lens geometry (one wrapper, or two for two image circles on one sensor), the lens
// rotations, the usable image-circle radii and the rotation conventions that link an output-view
// orientation q to the lens image: the lens-0 ray of an output ray r is M r with
//
//   M = lensRotation * q * centerRotation * rollRotation * mountRotation^-1
//
// (Hamilton products, the right-hand factor applied first; lens1Rotation in place of
// lensRotation for the second circle). The output view itself is a perspective
// (rectilinear_project_boundry.h) or stereographic (stereoscopic_project_boundry.h) projection.
//
//   auto boundary = vlm::ProjectBoundry::create(vlm::ProjectBoundry::kStereographic);
//   if (!boundary->setOffsetString(offset, true)) { ... }
//   boundary->setDestParameters(params);  // the view's own parameter vector
//   bool out = boundary->checkIfOutOfBoundry(q);
//
// Threads: the tests and searches (checkIfOutOfBoundry, GetProjectAreaOffBoundry,
// CalculateBackMapBoundry, CalcAnisotropicRotateThreshold, RefineQuaternionWithHorizon-
// Rectification, if360GravityCalibAvailable) may run on many threads at once, also while
// another thread sets the output view or runs a field-of-view search: those take the view's lock
// and searches try their candidates on a private copy. The single back-maps (BackMapPoint,
// MapPoint, RSBackMapPoint...) and the public fields are not guarded; their callers keep them
// apart from changes of the view.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lens/camera_params.h"
#include "lens/geometry_wrapper.h"
#include "lens/mem_stream.h"

namespace vlm {

// The rolling-shutter readout direction of a lens image: 0 along the columns (source x), any
// other value along the rows (source y).
enum SweepMode : uint8_t { kSweepHorizontal = 0, kSweepVertical = 1 };

// The camera orientation at a time (seconds). Calling an empty one throws
// std::bad_function_call.
typedef std::function<Eigen::Quaterniond(double)> OrientationFunction;

class ProjectBoundry {
 public:
  enum eProjectType { kStereographic = 0, kPerspective = 1 };

  // A new stereographic (0) or perspective (1) boundary; empty for any other type.
  static std::shared_ptr<ProjectBoundry> create(eProjectType type);

  virtual ~ProjectBoundry() = default;

  // The output view (supplied by the projections).
  virtual bool setDestParameters(const Eigen::VectorXd& params) = 0;
  virtual bool setDestFov(double horizontalFov) = 0;
  virtual void updateDestFov(double horizontalFov) = 0;
  virtual Eigen::Vector2d GetDestinateResolution() const = 0;

  // Margins of the view at orientation q: per axis the smallest distance of the back-mapped
  // border samples to the image border or the valid circle (negative when outside); (0, 0)
  // when a sample cannot be back-mapped.
  virtual Eigen::Vector2d GetProjectAreaOffBoundry(const Eigen::Quaterniond& q) const;
  // The same under the rolling shutter (see RSBackMapPoint), b being the frame's readout time.
  virtual Eigen::Vector2d GetProjectAreaOffBoundry(const Eigen::Quaterniond& qView,
                                                   const Eigen::Quaterniond& qStart, double a,
                                                   double b, SweepMode mode,
                                                   const OrientationFunction& fn) const;
  // The largest rotation about `axis` (a unit vector) in [lo, hi] that keeps the unrotated view
  // inside.
  virtual double CalcAnisotropicRotateThreshold(const Eigen::Vector3d& axis, double lo,
                                                double hi) const;

  // Output pixel -> lens-0 pixel (second circle for BackMapPoint1) at orientation q, and back.
  virtual bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                            const Eigen::Quaterniond& q) const = 0;
  virtual bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                             const Eigen::Quaterniond& q) const = 0;
  virtual bool MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst,
                        const Eigen::Quaterniond& q) const = 0;
  // Rolling-shutter back-map: the pixel is first back-mapped at qStart, its readout time
  // t = a + b * (its row (or column) - half the lens size) gives R = fn(t), and the pixel is
  // back-mapped again at R * qView. `out` is left alone without lens 0.
  virtual bool RSBackMapPoint(const Eigen::Vector2d& pt, double a, double b, SweepMode mode,
                              Eigen::Vector2d& out, const Eigen::Quaterniond& qStart,
                              const Eigen::Quaterniond& qView,
                              const OrientationFunction& fn) const;
  virtual bool RSBackMapPoint1(const Eigen::Vector2d& pt, double a, double b, SweepMode mode,
                               Eigen::Vector2d& out, const Eigen::Quaterniond& qStart,
                               const Eigen::Quaterniond& qView,
                               const OrientationFunction& fn) const;
  // (horizontal, vertical) field of view in degrees; the diagonal one in radians.
  virtual Eigen::Vector2d GetDestinateFov() const = 0;
  virtual double GetDestinateDiagFov() const = 0;
  // The widest horizontal field of view in [minFov, maxFov] whose view at q stays inside; the
  // view keeps the focal lengths of the result.
  virtual double GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov,
                                       double maxFov) = 0;
  virtual Eigen::Vector2d DestProject(const Eigen::Vector3d& v) const = 0;
  virtual Eigen::Vector3d DestUnproject(const Eigen::Vector2d& p) const = 0;
  // Degrees.
  virtual double GetMaxValidDstFov() const { return 175.0; }
  virtual double getMaxAvailableFovOf360GravityCalib() = 0;

  // "ProjectBoundry", the lens-0 wrapper and the fields (not the second circle). False, after
  // the header, without a lens.
  virtual bool achive(mem_ostream<>& out) const;
  // Reads a header and, when it is "ProjectBoundry", the rest; true in every case. A short
  // stream throws std::runtime_error.
  virtual bool load(mem_istream<>& in);
  virtual bool loadIgnoreHeader(mem_istream<>& in);

  // The lens from an offset text. False, with the boundary unchanged, when the text does not
  // parse; false as well when lens 0 or the second circle of a two-circle sensor gets no
  // wrapper, or the text holds more than two lenses (lens 0 is set all the same then).
  bool setOffsetString(const std::string& text, bool withRotate);
  // The lens from one lens record; false, without a lens, when its model gives no wrapper.
  bool setSourceParameters(const VelmoraLens::CameraParams& params);

  int getOffsetRotate() const { return offsetRotate; }
  // Lens 0's size; (0, 0) without a lens.
  Eigen::Vector2d GetSourceResolution() const;
  // The roll angle of rollRotation, in [0, 2 pi].
  double GetRoll() const;
  // 95% of minRotateThreshold, and maxRotateThreshold (radians).
  double getMinimalRotateThreshold() const;
  double getMaxinalRotatThreshold() const;
  // maxResidentBoundry = the margins at the identity; residentStep = 1e-4 x the larger one.
  void UpdateMaxResidentBoundry();

  // True when one of the eight border samples of the view at q back-maps outside both image
  // circles. Without a lens every view is out.
  bool checkIfOutOfBoundry(const Eigen::Quaterniond& q) const;
  // The rolling-shutter form at q * qRef over the inset samples; b is the frame's readout time.
  bool checkIfOutOfBoundry(const Eigen::Quaterniond& q, const Eigen::Quaterniond& qRef, double a,
                           double b, SweepMode mode, const OrientationFunction& fn) const;
  // The rolling-shutter form at fn(a) * fn2(a), with a 5-pixel tolerance.
  bool checkIfOutOfBoundry(double a, double b, SweepMode mode, const OrientationFunction& fn,
                           const OrientationFunction& fn2) const;
  // The view's border (count points per edge: left, top, right, bottom) back-mapped through
  // lens 0 under the rolling shutter; (-1, -1) for a point that does not back-map. A count below
  // 2 gives no points.
  void CalculateBackMapBoundry(int count, std::vector<Eigen::Vector2d>& out, double a, double b,
                               SweepMode mode, const OrientationFunction& fn,
                               const OrientationFunction& fn2) const;
  // qTarget when it keeps a level horizon inside the view; otherwise qLevel turned towards it
  // as far as the boundary allows.
  Eigen::Quaterniond RefineQuaternionWithHorizonRectification(const Eigen::Quaterniond& qLevel,
                                                              const Eigen::Quaterniond& qBase,
                                                              const Eigen::Quaterniond& qTarget,
                                                              double lo, double hi) const;
  // Whether the view may turn up to 90 degrees about the lens's mounting axis and stay inside.
  bool if360GravityCalibAvailable() const;

  // Fields, in their archive order where archived. Quaternions are stored x, y, z, w.
  std::shared_ptr<GeometryWrapperBase> lens;
  std::shared_ptr<GeometryWrapperBase> lens1;  // second image circle (camera kind 4)
  int32_t tag = -1;                            // kept for the users
  Eigen::Quaterniond lensRotation = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond lens1Rotation = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond mountRotation = Eigen::Quaterniond::Identity();  // axis-aligned lensRotation
  Eigen::Quaterniond rollRotation = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond centerRotation = Eigen::Quaterniond::Identity();
  double lensFov = 150.0;  // degrees
  double lensHorizontalFov = 112.5;
  double lensVerticalFov = 187.5;
  double lens1Fov = 150.0;
  double lens1HorizontalFov = 112.5;
  double lens1VerticalFov = 187.5;
  double validRadius = DBL_MAX;  // pixels
  double lens1ValidRadius = DBL_MAX;
  // 0 from a lens record; 1 one lens or a stereo pair; 2 two lenses that are not a stereo pair,
  // or more; 4 two image circles on one sensor image.
  int32_t cameraKind = 1;
  double residentStep = 0.08;
  int32_t offsetRotate = 0;  // 0 to 4: the direction class of the lens mounting
  Eigen::Quaterniond viewReference = Eigen::Quaterniond::Identity();
  int32_t viewFlag = 1;
  Eigen::Vector2d maxResidentBoundry = Eigen::Vector2d::Zero();
  double minRotateThreshold = kDefaultRotateThreshold;
  double maxRotateThreshold = kDefaultRotateThreshold;
  Eigen::Vector2d sourceCenter = Eigen::Vector2d::Zero();
  Eigen::Vector2d destCenter = Eigen::Vector2d::Zero();

 protected:
  static constexpr double kDefaultRotateThreshold = 1.3962634015954636;  // 80 degrees

  // A mutex that copies as a fresh one, so that the boundaries keep their memberwise copies.
  struct ViewLock {
    ViewLock() = default;
    ViewLock(const ViewLock&) {}
    ViewLock& operator=(const ViewLock&) { return *this; }
    mutable std::shared_mutex mutex;
  };
  typedef std::shared_lock<std::shared_mutex> ReadLock;
  typedef std::unique_lock<std::shared_mutex> WriteLock;

  ProjectBoundry() = default;
  // Memberwise, for the private copies of the searches.
  ProjectBoundry(const ProjectBoundry&) = default;
  ProjectBoundry& operator=(const ProjectBoundry&) = default;
  // The copy users make: shares the lens wrappers, copies every field except rollRotation
  // (identity), sourceCenter and destCenter ((0, 0)).
  explicit ProjectBoundry(const std::shared_ptr<ProjectBoundry>& other);
  void resetCopiedView();

  ReadLock readLock() const { return ReadLock(viewLock_.mutex); }
  WriteLock writeLock() const { return WriteLock(viewLock_.mutex); }

  Eigen::Quaterniond composite(const Eigen::Quaterniond& q,
                               const Eigen::Quaterniond& rotation) const {
    return rotation * q * centerRotation * rollRotation * mountRotation.inverse();
  }

  // The operations behind the public ones, for callers that hold the view's lock.
  bool isOut(const Eigen::Quaterniond& q) const;
  Eigen::Vector2d projectAreaOffBoundry(const Eigen::Quaterniond& q) const;
  double anisotropicRotateThreshold(const Eigen::Vector3d& axis, double lo, double hi) const;
  bool gravityCalibAvailable() const;
  void updateMaxResidentBoundry();
  // Centres the output view on `viewCentre` and the source on the lens; false (logged) without
  // a lens.
  bool centreViewOnLens(const Eigen::Vector2d& viewCentre);
  bool writeBase(mem_ostream<>& out) const;
  void readBase(mem_istream<>& in);            // header, then as readBaseIgnoreHeader
  void readBaseIgnoreHeader(mem_istream<>& in);

  // The base of minRotateThreshold, which a camera without its own threshold takes 95% of.
  double minRotateThresholdBase_ = kDefaultRotateThreshold;
  ViewLock viewLock_;

 private:
  // Readout time per source line, from b for the whole frame.
  double perLine(double b, SweepMode mode) const;
  bool sampleInside(const Eigen::Vector2d& sample, const Eigen::Quaterniond& q) const;
  bool rsSampleInside(const Eigen::Vector2d& sample, double a, double bPerLine, SweepMode mode,
                      const Eigen::Quaterniond& qStart, const Eigen::Quaterniond& qView,
                      const OrientationFunction& fn, bool tolerant) const;
  bool rsBackMap(bool second, const Eigen::Vector2d& pt, double a, double b, SweepMode mode,
                 Eigen::Vector2d& out, const Eigen::Quaterniond& qStart,
                 const Eigen::Quaterniond& qView, const OrientationFunction& fn) const;
};

// The rotation that brings the centre of the lens image (rotated back by `rotation`) to the
// view centre.
Eigen::Quaterniond getQuaternionToRenderCenter(const std::shared_ptr<GeometryWrapperBase>& lens,
                                               const Eigen::Quaterniond& rotation);
// Two lenses turned half about z against each other: a stereo pair.
bool CheckIf3DCamera(const VelmoraLens::CameraParamsVec& records);
// lensRotation's matrix with its entries rounded to the nearest integer, as a quaternion.
Eigen::Quaterniond RoundedRotation(const Eigen::Quaterniond& rotation);

}  // namespace vlm
