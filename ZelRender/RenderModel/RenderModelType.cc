/*
 * Answers questions about a render description: its category, its name, the offset in use, whether
 * two descriptions match, and which way the content faces. Fisheye types get special handling,
 * because they depend on a lens model that may be absent. Several answers also depend on whether
 * this is a player build, where the secondary stream settings are ignored. The text for the log is
 * built from the same answers, so it shows the offset that GetOffsetInUsed picks.
 */
#include "RenderModel/RenderModelType.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "RenderModel/QuaternionUtil.h"
#include "Util/OffsetUtil.h"
#include "av_toolbox/iosource/media_build.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// Types that need a lens model. IsSameModel and ToString look at fisheyeModel just for these.
bool IsFisheyeType(RenderModelType::Type type) {
  return type == RenderModelType::SPHERE_STITCHING ||
         type == RenderModelType::SPHERE_FISHEYE_DEWARP ||
         type == RenderModelType::PLANE_STITCHING || type == RenderModelType::PLANE_FISHEYE_DEWARP;
}

// The tolerance is absolute. Neighbouring floats around 1000 are about 0.00006 apart, so values of
// that size must be identical to pass. A NaN on either side counts as different.
bool Near(float a, float b) { return std::fabs(double(a) - double(b)) <= 1e-6; }

// Lens geometry is compared with the tolerance of Near, while the type, version, blend settings
// and sizes must match exactly. Lenses are compared by index, so the same lenses in another order
// differ.
bool SameFisheyeModel(const FisheyeModel& a, const FisheyeModel& b) {
  if (a.lensType != b.lensType || a.lensVersion != b.lensVersion) return false;
  if (a.blendAngle != b.blendAngle || a.bottomBlendNarrowing != b.bottomBlendNarrowing ||
      a.leftLensMirrored != b.leftLensMirrored) {
    return false;
  }
  if (a.lenses.size() != b.lenses.size()) return false;
  for (size_t i = 0; i < a.lenses.size(); i++) {
    const FisheyeImageModel& l = a.lenses[i];
    const FisheyeImageModel& r = b.lenses[i];
    if (!Near(l.centerX, r.centerX) || !Near(l.centerY, r.centerY) || !Near(l.radius, r.radius) ||
        !Near(l.yaw, r.yaw) || !Near(l.pitch, r.pitch) || !Near(l.roll, r.roll)) {
      return false;
    }
    // The lens type code is carried in the lens's first field.
    if (l.width != r.width || l.height != r.height || l.reserved != r.reserved) return false;
  }
  return true;
}

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }
const char* TrueFalse(bool on) { return on ? "true" : "false"; }
const char* YesNo(bool on) { return on ? "YES" : "NO"; }

}  // namespace

std::string RenderModelTypeName(int32_t type) {
  switch (type) {
    case RenderModelType::AUTO: return "AUTO";
    case RenderModelType::SPHERE_AUTO: return "SPHERE_AUTO";
    case RenderModelType::SPHERE_STITCHING: return "SPHERE_STITCHING";
    case RenderModelType::SPHERE_EQUIRECTANGULAR: return "SPHERE_EQUIRECTANGULAR";
    case RenderModelType::SPHERE_FISHEYE_DEWARP: return "SPHERE_FISHEYE_DEWARP";
    case RenderModelType::PLANE_AUTO: return "PLANE_AUTO";
    case RenderModelType::PLANE_STITCHING: return "PLANE_STITCHING";
    case RenderModelType::PLANE_EQUIRECTANGULAR: return "PLANE_EQUIRECTANGULAR";
    case RenderModelType::PLANE_FISHEYE_DEWARP: return "PLANE_FISHEYE_DEWARP";
    case RenderModelType::PLANE: return "PLANE";
    default: return "Unknown: " + std::to_string(type);
  }
}

ImageLayout RenderModelType::GetSecondaryStreamImageLayout() const {
  // An explicit layout wins outside the player build. Otherwise the main layout is reused, except
  // that a side-by-side fisheye main stream implies a single image in the secondary one.
  if (!vlm::IsPlayerBuild() && secondaryStreamImageLayout) return *secondaryStreamImageLayout;
  if (imageLayout == ImageLayout::SideBySideFisheye) return ImageLayout(ImageLayout::Single);
  return imageLayout;
}

bool RenderModelType::IsBuiltinSecondaryStreamSupportEnabled() const {
  // The player's record has no secondary stream.
  return !vlm::IsPlayerBuild() && builtinSecondaryStreamSupportEnabled;
}

int32_t RenderModelType::GetDebug(std::string* text) const {
  // The text is optional: pass null to get just the number.
  if (text != nullptr) *text = debugText;
  return debug;
}

// Groups the types as 1 for sphere, 2 for plane projections of panoramic content and 3 for flat
// pictures. The auto types have no group and run into the check, so resolve them to a concrete
// type first.
int RenderModelType::GetCategory() const {
  switch (type) {
    case SPHERE_STITCHING:
    case SPHERE_EQUIRECTANGULAR:
    case SPHERE_FISHEYE_DEWARP:
      return 1;
    case PLANE_STITCHING:
    case PLANE_EQUIRECTANGULAR:
    case PLANE_FISHEYE_DEWARP:
      return 2;
    case PLANE:
    case PLANE_REMAP:
      return 3;
    default:
      LCHECK(false) << "RenderModelType::GetCategory with an unsupport type orwith an auto type: "
                    << ToString();
      return 0;
  }
}

std::string RenderModelType::ToString() const {
  std::string text = RenderModelTypeName(type);
  if (IsFisheyeType(type)) {
    text += "(offset: ";
    text += fisheyeModel ? fisheyeModel->GetOffset() : std::string("empty");
    text += " )";
  }
  return text;
}

// Picks the first candidate in order of preference. With preferOffsetStrings the order is override
// string, plain string, lens model; without it the lens model comes first and the strings serve as
// fallback. With no candidate the result is an empty string.
std::string RenderModelType::GetOffsetInUsed() const {
  std::vector<std::string> candidates;
  auto addStrings = [&] {
    if (!overrideOffsetString.empty()) candidates.push_back(overrideOffsetString);
    if (!offsetString.empty()) candidates.push_back(offsetString);
  };
  if (preferOffsetStrings) addStrings();
  if (fisheyeModel) candidates.push_back(fisheyeModel->GetOffset());
  if (!preferOffsetStrings) addStrings();
  return candidates.empty() ? std::string() : candidates.front();
}

bool RenderModelType::IsSameModel(const RenderModelType& o) const {
  if (type != o.type || imageLayout != o.imageLayout || contentMode != o.contentMode) return false;
  if (IsFisheyeType(type)) {
    // A missing lens model never matches, even when both sides lack it, so a fisheye description
    // without one isn't the same as its own copy.
    if (!fisheyeModel || !o.fisheyeModel) {
      LLOG(E) << "RenderModelType need offset, but some fisheyeModel is empty.";
      return false;
    }
    if (!SameFisheyeModel(*fisheyeModel, *o.fisheyeModel)) return false;
    // These two matter for fisheye types alone; for other types a difference in them is ignored.
    if (preferDynamicVertex != o.preferDynamicVertex || fisheyeIndex != o.fisheyeIndex) {
      return false;
    }
  }
  // These fields are compared exactly, floats included. Settings left out of the list, such as
  // stitchOptimize, asyncStitch, stitchInterval and opticalFlowType, can change while the
  // descriptions still count as the same. A new field has to be added here if a change in it
  // should count as a different model.
  return outputEquiType == o.outputEquiType && inputEquiType == o.inputEquiType &&
         dynamicStitchType == o.dynamicStitchType && imageFusionEnable == o.imageFusionEnable &&
         colorAdjustEnable == o.colorAdjustEnable &&
         dynamicStitchDroneFlag == o.dynamicStitchDroneFlag &&
         dynamicStitchAccuracyLevel == o.dynamicStitchAccuracyLevel &&
         blendAngleRad == o.blendAngleRad && hwAccelFlags == o.hwAccelFlags &&
         mapWidth == o.mapWidth && mapHeight == o.mapHeight && useIcoSphere == o.useIcoSphere &&
         icoSphereDivideLevel == o.icoSphereDivideLevel && sphereSlices == o.sphereSlices &&
         sphereStacks == o.sphereStacks && planeRotationDegree == o.planeRotationDegree &&
         maxVerticalAngle == o.maxVerticalAngle &&
         fixedBoxFilteringSize == o.fixedBoxFilteringSize && povMode == o.povMode;
}

// Builds the multi-line text that PrintInfo logs. Some lines appear just in the player build and
// others just outside it, so the two builds give different text for the same settings.
std::string RenderModelType::InfoText() const {
  const bool player = vlm::IsPlayerBuild();
  std::ostringstream s;
  // One-byte fields print as numbers, not characters.
  s << "\n type:" << int(type) << ",\n imageLayout:" << int(imageLayout.GetValue())
    << ",\n fisheye index:" << fisheyeIndex << ",\n dynamicVertex:" << preferDynamicVertex
    << ",\n outputEquiType:" << outputEquiType << ",\n inputEquiType:" << inputEquiType
    << ",\n content model: " << int(contentMode)
    << ",\n planeRotationDegree:" << planeRotationDegree << ",\n slice:" << sphereSlices
    << ",\n stack:" << int(sphereStacks);
  if (player) s << ",\n icoSphereDivideLevel:" << icoSphereDivideLevel;
  s << ",\n fixed box filtering size: " << fixedBoxFilteringSize;
  if (player) s << ",\n use Ico Sphere:" << useIcoSphere;
  s << ",\n maxVerticalAngle:" << maxVerticalAngle << ",\n dynamicStitch Type:" << dynamicStitchType
    << ",\n frustomCullingEnable_:" << frustomCullingEnable_
    << ",\n useRotationMetaForFisheyeObjects:" << useRotationMetaForFisheyeObjects
    << ",\n useExternalMap_:" << YesNo(useExternalMap_);
  if (!player && builtinSecondaryStreamSupportEnabled) {
    s << ",\n secStream Enabled";
    if (secondaryStreamImageLayout) s << ": " << int(secondaryStreamImageLayout->GetValue());
  }
  // A negative angle means no custom template angle is set, so 0 is a real value and is printed.
  if (customTemplateBlendAngle >= 0.0f) {
    s << ",\n custom template stitch blend angle: " << customTemplateBlendAngle << " degrees";
  }
  const std::string offset = GetOffsetInUsed();
  const int version = OffsetUtil::GetOffsetVersion(offset);
  s << "\n Offse using: " << offset << ", version: " << version;
  // The stitching block is skipped when dynamic stitching is off and the offset version is 1. Any
  // other version prints it even with stitching off.
  if (dynamicStitchType != 0 || version != 1) {
    // The angle is stored in radians and printed in degrees: 0.5 prints as about 28.65.
    s << "\n dynamic stitch blend angle: " << blendAngleRad * 57.29578 << " degree"
      << "\n image fusion: " << OnOff(imageFusionEnable)
      << ",\n color adjust: " << OnOff(colorAdjustEnable)
      << ",\n sititch optimize:" << TrueFalse(stitchOptimize);
    if (stitchOptimize) s << ",\n occlustion rate:" << occlusionRate;
    s << ",\n accuracyLevel: " << dynamicStitchAccuracyLevel << ",\n map size: " << mapWidth << "x"
      << mapHeight << ",\n Drone flag:" << TrueFalse(dynamicStitchDroneFlag)
      << ", hwaccel flags: " << hwAccelFlags << ",\n async: " << YesNo(asyncStitch)
      << ", interval: " << stitchInterval << ",\n coldshoe mode: " << coldShoeMode
      << ",\n optical flow type: "
      << (opticalFlowType == OpticalFlowType::DISFLOW ? "DISFLOW" : "DYNAMICSTITCH");
  }
  s << "\n";
  return s.str();
}

// Logs the conflict between a POV mode and dynamic stitching but changes neither setting; both
// stay in the description as given.
void RenderModelType::PrintInfo() const {
  if (povMode != NONE && dynamicStitchType != 0) {
    LLOG(E) << "DynamicStitch is enable, But POV mode is enable too. DynamicStitch will be ignored.";
  }
  LLOG(I) << InfoText();
}

// Derives the facing from the first lens and the lens version. Without a model, or with one that
// has no lenses, it returns facing 0, which the functions below turn into the identity rotation.
VelmoraCamera::Facing RenderModelType::GetDefaultFacing() const {
  if (!fisheyeModel) return VelmoraCamera::Facing(0);
  if (fisheyeModel->lenses.empty()) {
    // A camera file with a bad offset leaves the model without lenses; the sphere model asks
    // this in its constructor, so answer the facing of content without a model.
    LLOG(W) << "fisheye model has no lens, default facing 0";
    return VelmoraCamera::Facing(0);
  }
  return VelmoraCamera::Facing(
      OffsetUtil::GetCameraFacing(fisheyeModel->lensVersion, fisheyeModel->lenses[0].reserved));
}

// Facing 1 gives the half turn and every other value gives the identity, so a new facing that
// needs its own rotation has to be added here.
glm::quat RenderModelType::GetFacingRoationQuatOf(VelmoraCamera::Facing facing) const {
  // Half a turn about +Y; w is the single-precision cosine of pi/2.
  if (static_cast<int>(facing) == 1) return glm::quat(std::cos(float(M_PI) / 2.0f), 0, 1, 0);
  return glm::quat(1, 0, 0, 0);
}

glm::mat4 RenderModelType::GetFacingRoationOf(VelmoraCamera::Facing facing) const {
  // For facing 1, y is 1 and w is almost 0, so the diagonal comes out as -1, 1, -1: x and z are
  // flipped and y is kept. Because w isn't exactly 0, tiny values of around 0.0000001 remain off
  // the diagonal, so compare this matrix with a tolerance.
  return RotationMatrixOf(GetFacingRoationQuatOf(facing));
}

}  // namespace zelrender
