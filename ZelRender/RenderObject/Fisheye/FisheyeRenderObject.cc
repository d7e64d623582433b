/*
 * Turns a model description into a concrete fisheye render object and answers angle and size
 * questions about its lenses. BuildSetup flattens the description into one FisheyeObjectSetup,
 * CreateObject picks a class from the point-of-view mode, offset version, model type and stitch
 * type, and the new object keeps its own copy of that set-up. GetContentMaxAngle later works from
 * this copy, with ContentHalfAngle inverting the lens polynomial. Branches that draw from the lens
 * model check that it exists first; those chosen by a version 2 or 3 offset do not.
 */
#include "RenderObject/Fisheye/FisheyeRenderObject.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "RenderObject/Fisheye/DualFisheyeObjects.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeStitchObject.h"
#include "RenderObject/Fisheye/PovFisheyeObjects.h"
#include "Util/OffsetUtil.h"
#include "lens/lens_type.h"
#include "lens/polynomial_roots.h"
#include "logging/llog.h"

namespace zelrender {

namespace {
// Lens fields of view are held in degrees, while the polar ranges are returned in radians.
constexpr float kDegToRad = 0.017453292f;
constexpr int kLensTypeFrontBack = 32;
}  // namespace

int FisheyeObjectSetup::LensCount() const {
  return fisheyeModel ? static_cast<int>(fisheyeModel->lenses.size()) : 0;
}

// Works on a copy, so the shared model keeps its full-picture values. With two lenses in a Single
// layout and a width of 3840, each part is 1920 wide, and a centre at x = 2880 for lens 1 becomes
// 2880 - 1920 = 960. Other layouts return the lens unchanged.
FisheyeImageModel FisheyeObjectSetup::SingleFisheyeImageModel(int lens) const {
  const int count = LensCount();
  // A set-up without a model has a count of 0, so every index throws here, before the pointer is
  // dereferenced.
  if (lens < 0 || lens >= count) throw std::out_of_range("fisheye lens index");
  FisheyeImageModel m = fisheyeModel->lenses[static_cast<size_t>(lens)];
  if (count >= 2 && imageLayout == ImageLayout::Single) {
    const int w = m.width / count;
    m.width = w;
    m.centerX -= static_cast<float>(lens * w);
  }
  return m;
}

// Lens 0 covers a cap around +z and later lenses a cap around -z. With a 200 degree field of view,
// h is about 1.745: lens 0 gets 0 to 1.745 and lens 1 gets 1.396 to 3.142, so the two overlap
// around the equator. Under kLensTypeFrontBack every lens gets the cap around +z.
std::pair<float, float> FisheyeObjectSetup::SingleFisheyeZRange(int lens) const {
  const int count = LensCount();
  if (lens < 0 || lens >= count) throw std::out_of_range("fisheye lens index");
  const float h = fisheyeModel->lenses[static_cast<size_t>(lens)].fov * 0.5f * kDegToRad;
  if (lens == 0 || fisheyeModel->lensType == kLensTypeFrontBack) return {0.0f, h};
  return {3.1415927f - h, 3.1415927f};
}

FisheyeRenderObject::FisheyeRenderObject(const FisheyeObjectSetup& setup, const std::string& name)
    : SphericalRenderObject(name), setup_(setup) {
  // The base class flag has the opposite sense: the picture rotation is ignored unless the set-up
  // asks for it.
  ignorePictureRotation_ = !setup.useRotationMetaForFisheyeObjects;
}

FisheyeRenderObject::~FisheyeRenderObject() = default;

// The polynomial maps an angle in degrees to a radius in its own units. Its value at the half
// angle is matched to circleRadius, which gives the scale for length, and the angle with that
// radius is then solved for. For a purely linear polynomial with k[1] = 10, a half angle of 100
// and a circle of 500 px, p is 1000; a length of 250 gives r = 500 and a result of 50 degrees.
double ContentHalfAngle(int lensType, float circleRadius, float length) {
  const double half = static_cast<double>(static_cast<float>(getLensFov(lensType))) * 0.5;
  if (length >= circleRadius) return half;
  std::vector<double> k;
  getLensPolyCoeffs(k, lensType);
  // Gives exactly five coefficients, with absent higher powers as zero, so the reads up to k[4]
  // stay in range.
  k.resize(5, 0.0);
  const double p = k[0] + k[1] * half + k[2] * half * half + k[3] * half * half * half +
                   k[4] * half * half * half * half;
  const double r = static_cast<float>(p) / circleRadius * length;
  // Moving r into the constant term turns "polynomial equals r" into a root search, limited to
  // angles from 0 to half.
  const double c[5] = {k[0] - r, k[1], k[2], k[3], k[4]};
  const double root = solveQuartic(c, 0.0, half);
  if (root < 0.0) {
    // A negative angle would make every box-filter size negative: take the whole half angle.
    LLOG(W) << "no lens angle reaches " << length << " px of a " << circleRadius
            << " px circle (lens type " << lensType << "), using half the field of view";
    return half;
  }
  return root;
}

// Measures lens 0 only and returns radians. Layout1 or oneSidedContentAngle gives the angle from
// the circle centre to the bottom edge; otherwise the angle to the top edge is doubled, which
// treats the picture as symmetric about the centre.
float FisheyeRenderObject::GetContentMaxAngle() {
  LCHECK(setup_.fisheyeModel != nullptr) << "did you forget call RenderModelType.SetFisheyeModel?";
  const FisheyeImageModel& lens = setup_.fisheyeModel->lenses.at(0);
  const int type = setup_.fisheyeModel->lensType;
  const float h = static_cast<float>(lens.height);
  const float rc = lens.radius;
  const float cy = lens.centerY;
  double a;
  if (setup_.imageLayout == ImageLayout::Layout1 || setup_.oneSidedContentAngle) {
    float l;
    if (h > cy) {
      // For a height of 1000 and a centre at y = 400, 600 px lie below the centre.
      l = h - cy;
    } else {
      LLOG(E) << "Invalid height and radiius. height:" << h << " radius:" << cy;
      l = cy;
    }
    a = ContentHalfAngle(type, rc, l);
  } else {
    a = 2.0 * ContentHalfAngle(type, rc, cy);
  }
  return static_cast<float>(a * 0.017453292519943295);
}

// Copies the description field by field; sphereRadius and oneSidedContentAngle are not taken from
// it and keep their defaults.
FisheyeObjectSetup FisheyeRenderObject::BuildSetup(const RenderModelType& type,
                                                   bool stabilizerEnabled, VideoStream stream) {
  FisheyeObjectSetup s;
  s.useIcoSphere = type.useIcoSphere;
  s.sphereSlices = type.GetSphereSlices();
  s.sphereStacks = type.GetSphereStacks();
  s.icoSphereDivideLevel = type.icoSphereDivideLevel;
  // The built-in secondary stream can be laid out differently from the main one, and the layout
  // decides how lenses are split and how many textures are needed.
  s.imageLayout = stream == VideoStream::BuiltinSecondary ? type.GetSecondaryStreamImageLayout()
                                                          : type.GetImageLayout();
  s.fisheyeModel = type.GetFisheyeModel();
  s.offset = type.GetOffset();
  s.preferDynamicVertex = type.GetPreferDynamicVertex();
  s.mapWidth = static_cast<int32_t>(type.mapWidth);
  s.mapHeight = static_cast<int32_t>(type.mapHeight);
  s.stabilizerEnabled = stabilizerEnabled;
  s.blendAngleOptimize = type.GetBlendAngleOptimize();
  s.blendAngleRad = type.GetBlendAngleRad();
  s.hwAccelFlags = type.GetHWAccelFlags();
  s.povMode = static_cast<int32_t>(type.GetPovMode());
  s.alphaMapWidth = type.alphaMapWidth;
  s.alphaMapHeight = type.alphaMapHeight;
  s.stitchOptimize = type.stitchOptimize;
  s.occlusionRate = type.occlusionRate;
  s.useRotationMetaForFisheyeObjects = type.useRotationMetaForFisheyeObjects;
  s.debug = type.GetDebug(&s.debugString);
  return s;
}

namespace {

// A template because it serves classes for both sphere and flat output. With
// onlyForSphereStitching set, image fusion, colour adjustment and the external map are forced off
// for other model types; the dual-lens options are passed on in either case.
template <class T>
void ApplyDualLensSettings(T* object, const RenderModelType& type, bool onlyForSphereStitching) {
  const bool on = !onlyForSphereStitching || type.GetType() == RenderModelType::SPHERE_STITCHING;
  object->SetImageFusionEnable(on && type.GetImageFusionEnable());
  object->SetColorAdjustEnable(on && type.GetColorAdjustEnable());
  object->SetUseExternalMap(on && type.useExternalMap_);
  object->SetDualLensOptions(type.isTarnSelfie, type.isTarnBulletTime);
}

void RequireFisheyeModel(const RenderModelType& type) {
  LCHECK(type.GetFisheyeModel() != nullptr) << "Fisheye model not set!!!";
}

}  // namespace

// The caller owns the returned raw pointer; CreateObject puts it straight into a unique_ptr.
DynamicStatichDoubleFisheyeRenderObject* CreateDynamicStatichDoubleFisheyeRenderObject(
    const FisheyeObjectSetup& setup, const RenderModelType& type) {
  auto* object = new DynamicStatichDoubleFisheyeRenderObject(setup, "DynamicStitchDoubleFisheyeRenderObject");
  ApplyDualLensSettings(object, type, false);
  return object;
}

DynamicStitchDoubleFisheyeStitchObject* CreateDynamicStitchDoubleFisheyeStitchObject(
    const FisheyeObjectSetup& setup, const RenderModelType& type) {
  auto* object = new DynamicStitchDoubleFisheyeStitchObject(setup, "DynamicStitchDoubleFisheyeStitchObject");
  ApplyDualLensSettings(object, type, false);
  return object;
}

// The point-of-view mode is tested before the model type, so it overrides the normal choice. A
// version 2 or 3 offset selects a dynamic-stitch class even for the dewarp types. For example,
// SPHERE_STITCHING with stitch type 0 and an offset of another version gives the dynamic-vertex
// dual object, while a non-zero stitch type gives the dynamic-stitch one.
std::unique_ptr<FisheyeRenderObject> FisheyeRenderObject::CreateObject(const RenderModelType& type,
                                                                       bool stabilizerEnabled,
                                                                       VideoStream stream) {
  const FisheyeObjectSetup setup = BuildSetup(type, stabilizerEnabled, stream);
  const bool pov = setup.povMode == RenderModelType::ASPECT_4x3_TO_16x9;
  const int version = OffsetUtil::GetOffsetVersion(setup.offset);
  const bool newOffset = version == 2 || version == 3;
  const RenderModelType::Type t = type.GetType();
  const int d = type.GetDynamicStitchType();
  const size_t lens = static_cast<size_t>(type.GetFisheyeIndex());

  std::unique_ptr<FisheyeRenderObject> object;
  if (pov) {
    if (t == RenderModelType::PLANE_STITCHING) LLOG(E) << "Planestitching cannot use pov!!";
    if (newOffset || t == RenderModelType::SPHERE_STITCHING) {
      auto* pov = new PovDynamicStitchSingleFisheyeRenderObject(setup, "PovDynamicStitchObject");
      // A new offset brings other model types here too, hence the restriction of the stitching
      // settings to SPHERE_STITCHING.
      ApplyDualLensSettings(pov, type, true);
      object.reset(pov);
    } else {
      RequireFisheyeModel(type);
      object.reset(new PovDynamicVertexSingleFisheyeRenderObject(
          setup, lens, "DynamicVertexSingleFisheyeRenderObject"));
    }
  } else if (t == RenderModelType::SPHERE_FISHEYE_DEWARP) {
    if (newOffset) {
      object.reset(CreateDynamicStatichDoubleFisheyeRenderObject(setup, type));
    } else {
      RequireFisheyeModel(type);
      object.reset(new DynamicVertexSingleFisheyeRenderObject(
          setup, lens, "DynamicVertexSingleFisheyeRenderObject"));
    }
  } else if (t == RenderModelType::PLANE_FISHEYE_DEWARP) {
    if (newOffset) {
      object.reset(CreateDynamicStitchDoubleFisheyeStitchObject(setup, type));
    } else {
      RequireFisheyeModel(type);
      FisheyeObjectSetup flat = setup;
      float span = 6.2831855f;
      // Halving both slices and span keeps the angular step: 100 slices over a full turn and 50
      // over half a turn are both 3.6 degrees wide. The change is made on a copy, so this object's
      // set-up differs from BuildSetup's.
      if (type.GetOutputEquiType() == 1) {
        flat.sphereSlices /= 2;
        span = 3.1415927f;
      }
      object.reset(new DynamicVertexSingleFisheyeStitchObject(
          flat, span, lens, "DynamicVertexSingleFisheyeStitchObject"));
    }
  } else if (t == RenderModelType::SPHERE_STITCHING) {
    if (d != 0 || newOffset) {
      object.reset(CreateDynamicStatichDoubleFisheyeRenderObject(setup, type));
    } else {
      RequireFisheyeModel(type);
      auto* dual =
          new DynamicVertexDoubleFisheyeRenderObject(setup, "DynamicVertexDoubleFisheyeRenderObject");
      dual->SetFrustumCullingEnable(type.frustomCullingEnable_);
      object.reset(dual);
    }
  } else if (t == RenderModelType::PLANE_STITCHING) {
    if (d != 0 || newOffset) {
      object.reset(CreateDynamicStitchDoubleFisheyeStitchObject(setup, type));
    } else {
      RequireFisheyeModel(type);
      object.reset(
          new DynamicVertexDoubleFisheyeStitchObject(setup, "DynamicVertexDoubleFisheyeStitchObject"));
    }
  } else {
    // object is still null here and the lines after the chain dereference it, so a new fisheye
    // type needs its own branch above.
    LCHECK(false) << "RenderModelType is Not fisheye object !!!";
  }
  // Applied after the chain so that every class receives the same box-filter settings.
  object->fixedBoxFilteringSize_ = type.fixedBoxFilteringSize;
  object->preciseBoxFiltering_ = type.fractionalFilteringBox;
  return object;
}

// SideBySideFisheye takes two textures; every other layout is sampled from one.
int DualFisheyeObjectBase::RequiredTextureCount() {
  return setup_.imageLayout == ImageLayout::SideBySideFisheye ? 2 : 1;
}

}  // namespace zelrender
