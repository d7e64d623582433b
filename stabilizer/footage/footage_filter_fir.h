// vlm::FootageFilterBase_FIR: the common base of the concrete footage filters. It keeps the
// samples a filter is fed (orientation, time, optional stabilise angle) and the smoothed
// orientations of its commit, and adds the boundary filtering of a whole sequence, the Euler
// angles of the view, the text dump of the back-mapped view boundary, its archive record and
// the factory of the filter kinds.
//
// Driving order: create -> setMinTimeStep -> stabType_ -> setCenterViewPort (optional) ->
// feed per sample in increasing time -> commit -> getSmoothedFootageOrient at any time.
#pragma once

#include <Eigen/Geometry>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stabilizer/footage/footage_filter.h"

namespace vlm {

class FootageFilterBase_FIR : public FilterInterf {
 public:
  typedef std::vector<double> DoubleVector;

  FootageFilterBase_FIR();
  ~FootageFilterBase_FIR() override;

  // The root's reset, then clear.
  void resetParameters() override;
  // For every sample time, the view boundary back-mapped into the lens image (12 points per
  // edge) as an n x 2 matrix in Eigen's text format.
  void dumpBoundry(const std::string& path) const override;
  // "FootageFilterBase_FIR", the root's whole record, then the samples.
  bool achive(mem_ostream<>& out) const override;
  bool load(mem_istream<>& in) override;
  bool loadIgnoreHeader(mem_istream<>& in) override;

  // (pitch, yaw) of the smoothed view; the status of getSmoothedFootageOrient.
  virtual int getEulerAngle(double time, std::pair<double, double>& angles) const;
  virtual void setUserFlag(bool flag);
  virtual void setMinTimeStep(double step) = 0;
  virtual void setCenterViewPort(const Eigen::Vector3d& centre) = 0;
  virtual void feed(const Eigen::Quaterniond& q, double time, double angleKey) = 0;
  virtual int commit() = 0;
  // Empties the samples and the smoothed orientations; the angle table stays.
  virtual void clear();
  // Field-of-view operations, answered by the automatic field-of-view filter.
  virtual int setDynamicFov(double, double);
  virtual int setDynamicStereoFov(double, double, double);
  virtual int setFovRange(double, double);
  virtual int setStereoFovRange(double, double, double);
  virtual double getAutoFov(double) const;
  virtual double getAutoStereoFov(double, double) const;
  virtual double getMaxFov() const;
  virtual double getMaxStereoFov(double) const;
  virtual double getMinFov() const;
  virtual double getMinStereoFov(double) const;
  virtual double getTiltedRatio(const Eigen::Vector3d& axis, double angle) const;
  // A filter's own state beside the archive record.
  virtual int exportState(std::vector<char>& out);
  virtual int importState(const std::vector<char>& in);
  virtual int getSmoothedTrack(DoubleVector& times, QuaternionVector& orients,
                               DoubleVector& fovs) const;
  virtual int setSmoothedTrack(const DoubleVector& times, const QuaternionVector& orients,
                               const DoubleVector& fovs);

  // (pitch, yaw) of a view rotation from its z-y-x Euler angles, the pair that keeps the view
  // upright.
  static std::pair<double, double> PitchYawOf(const Eigen::Matrix3d& m);
  // A key below 12 gives 1.57; larger keys pick a smaller entry of stabilizeAngles_.
  double getStabilizeAngle(double key) const;
  // Constrains every orientation that outOfBoundary_ rejects and re-smooths the 31 samples
  // around it. False when a constraint failed, or when refs or times are shorter than out.
  bool FilterWithRS(const QuaternionVector& refs, const DoubleVector& times,
                    QuaternionVector& out) const;
  // The same moving each orientation towards its target.
  bool FilterWithRS(const QuaternionVector& refs, const QuaternionVector& targets,
                    const DoubleVector& times, QuaternionVector& out) const;

  // Filter types 0 (viewport), 1 (rotation 3-D), 2 (adaptive viewport), 3 (spline) and 4
  // (automatic field of view); an empty pointer for any other type.
  static std::shared_ptr<FootageFilterBase_FIR> create(Stabilizer::FootageFilterType type);

  bool userFlag_ = false;
  bool iterWindowFlag_ = false;
  OrientationFunction rsCameraOrientAt_;
  DoubleVector stabilizeAngles_;
  QuaternionVector smoothOrients_;
  QuaternionVector feedOrients_;
  DoubleVector feedTimes_;
  DoubleVector feedAngles_;

 protected:
  // The dump with the given view orientation at a time.
  void dumpBoundryWith(const std::string& path, const OrientationFunction& viewAt) const;

 private:
  template <class Constrain>
  bool filterWithRS(const QuaternionVector& refs, const DoubleVector& times,
                    QuaternionVector& out, const Constrain& constrain) const;
};

}  // namespace vlm
