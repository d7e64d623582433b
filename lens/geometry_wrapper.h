// vlm::GeometryWrapperBase: the optics of one lens behind one interface. It turns a source-image
// pixel into a viewing ray and back, tells the image size and principal point, converts between
// field of view and image radius, and archives itself. Three models stand behind it (see
// geometry_models.h): the polynomial fisheye, the unified omnidirectional and the pinhole model,
// the last two with radial-tangential distortion.
//
//   VelmoraLens::CameraParamsVec lenses;
//   VelmoraLens::OffsetParser::Parse(text, lenses);
//   auto lens = vlm::GeometryWrapperBase::create(
//       vlm::GeometryWrapperBase::fromCameraParams(lenses(0)), lenses(0).modelType);
//   Eigen::Vector2d pixel;
//   if (lens && lens->project(ray, pixel)) { ... }
//
// The operations that do not change the model may run on many threads at once.
#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>

#include "lens/camera_params.h"
#include "lens/geometry_models.h"
#include "lens/mem_stream.h"

namespace vlm {
namespace internal {

// The pixel grid of an equirectangular map W x H: longitude of column 0, radians per column
// and per row, and their inverses. Rows run from the north pole (row 0) to the south pole
// (row H - 1).
struct EquirectangleProjection {
  double longitudeOffset = 0;
  double radiansPerColumn = 0;  // 2 pi / W
  double radiansPerRow = 0;     // pi / (H - 1)
  double columnsPerRadian = 0;  // W / 2 pi
  double rowsPerRadian = 0;     // (H - 1) / pi

  static EquirectangleProjection ForSize(int width, int height, double longitudeOffset = 0) {
    EquirectangleProjection p;
    p.longitudeOffset = longitudeOffset;
    p.radiansPerColumn = 2 * M_PI / width;
    p.radiansPerRow = M_PI / (height - 1);
    p.columnsPerRadian = width / (2 * M_PI);
    p.rowsPerRadian = (height - 1) / M_PI;
    return p;
  }
};

}  // namespace internal

class GeometryWrapperBase {
 public:
  virtual ~GeometryWrapperBase() = default;

  // A new wrapper over a new copy of the model.
  virtual std::shared_ptr<GeometryWrapperBase> clone() const = 0;
  // Rescales centre and focal lengths by (new size - 1) / (old size - 1) per axis.
  virtual void setResolution(double width, double height) = 0;
  virtual bool unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const = 0;
  // False, with the pixel (-1, -1), for a ray outside the model's field of view.
  virtual bool project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const = 0;
  virtual Eigen::Vector2d getResolution() const = 0;
  virtual Eigen::Vector2d getCenter() const = 0;
  virtual void setMirror(bool mirror) = 0;
  // Full field of view in radians.
  virtual void setFov(double fov) = 0;
  // Header and values; always true.
  virtual bool achive(mem_ostream<>& out) const = 0;
  // False when the header is not this model's. A short stream throws std::runtime_error.
  virtual bool load(mem_istream<>& in) = 0;
  virtual bool loadIgnoreHeader(mem_istream<>& in) = 0;

  // Half angle (radians) seen at image radius r from the geometric image centre, measured along
  // the horizontal line through it.
  double getFovFromRadius(double r) const;
  // Full angles (radians); both sample along the horizontal line through the image centre.
  double getHorizonalFov() const;
  double getVerticalFov() const;
  // Image radius (pixels) of the half angle theta (radians).
  double getRadiusFromFov(double theta) const;

  // Parameters: [0] cx, [1] cy, [2]..[6] distortion, [7] width, [8] height, [9] fx, [10] fy,
  // [11] xi. An empty pointer for a model type other than fisheye (0), pinhole (2) or
  // omnidirectional (3), or for fewer than twelve parameters.
  static std::shared_ptr<GeometryWrapperBase> create(const Eigen::VectorXd& params,
                                                     VelmoraLens::CAMERAMODLETYPE type);
  // From an archive written by achive; an empty pointer for an unknown header. A short stream
  // throws std::runtime_error.
  static std::shared_ptr<GeometryWrapperBase> create(mem_istream<>& in);
  // The twelve parameters of one lens record; up to five distortion coefficients are copied.
  static Eigen::VectorXd fromCameraParams(const VelmoraLens::CameraParams& params);
};

// One lens model behind the interface.
template <class Model>
class GeometryWrapper : public GeometryWrapperBase {
 public:
  explicit GeometryWrapper(std::shared_ptr<Model> model) : model_(std::move(model)) {}

  static std::string header() { return std::string(decltype(Model::distortion)::name()) + Model::name(); }
  const Model& model() const { return *model_; }

  std::shared_ptr<GeometryWrapperBase> clone() const override {
    return std::make_shared<GeometryWrapper>(std::make_shared<Model>(*model_));
  }
  void setResolution(double width, double height) override {
    Model& m = *model_;
    const Eigen::Vector2d s((width - 1) / (m.resolution.x() - 1),
                            (height - 1) / (m.resolution.y() - 1));
    m.center = m.center.cwiseProduct(s);
    m.focal = m.focal.cwiseProduct(s);
    m.invFocal = m.focal.cwiseInverse();
    m.resolution = Eigen::Vector2d(width, height);
  }
  bool unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const override {
    return model_->unproject(pixel, ray);
  }
  bool project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const override {
    return model_->project(ray, pixel);
  }
  Eigen::Vector2d getResolution() const override { return model_->resolution; }
  Eigen::Vector2d getCenter() const override { return model_->center; }
  void setMirror(bool mirror) override { model_->mirror = mirror ? -1.0 : 1.0; }
  void setFov(double fov) override { model_->setFov(fov); }
  bool achive(mem_ostream<>& out) const override {
    out.writeString(header());
    model_->distortion.write(out);
    out.writeMatrix2x1(model_->center).writeMatrix2x1(model_->resolution);
    model_->writeTail(out);
    return true;
  }
  bool load(mem_istream<>& in) override;
  bool loadIgnoreHeader(mem_istream<>& in) override {
    model_->distortion.read(in);
    in.readMatrix2x1(model_->center);
    in.readMatrix2x1(model_->resolution);
    model_->readTail(in);
    return true;
  }

 private:
  std::shared_ptr<Model> model_;
};

// A string as the archives write it: a 4-byte signed length, then that many characters when
// the length is positive. A short stream throws std::runtime_error.
std::string ReadArchiveString(mem_istream<>& in);

template <class Model>
bool GeometryWrapper<Model>::load(mem_istream<>& in) {
  if (ReadArchiveString(in) != header()) return false;
  return loadIgnoreHeader(in);
}

}  // namespace vlm
