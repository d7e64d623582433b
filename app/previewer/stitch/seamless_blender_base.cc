/*
 * Adapts two stitching engines to one blender interface: a stereo engine for VR180 and a seamless
 * one for every other panorama type. Init picks and configures the engine, and its result must be
 * checked before blending, since an engine whose init failed stays in place. Rotation, maps and
 * top-fixer settings then go to the seamless engine and have no effect without one. Blends try the
 * seamless engine first, then, for matrix inputs, the stereo one, and answer -1 when there is
 * neither. The object owns its engines through raw pointers.
 */
#include "stitch/seamless_blender_base.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "logging/llog.h"
#include "multilens_stitcher/Blender3D/Blender3D.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlender.h"
#include "stitch/stitch_param.h"

using vlm::stitcher_ostra::Blender3D;
using vlm::stitcher_ostra::SeamlessBlender;
using namespace blender_base_detail;

namespace {

constexpr int kMetalKind = 21;
constexpr int kInitError = 1012;

// The Metal output size and the pixel-buffer blends belong to the Metal row of the facade;
// until the facade offers them the adapter answers as the facade does for other types.
template <typename B, typename = void>
struct HasOutputSize : std::false_type {};
// Chosen when the expression SetOutputSize(0, 0) compiles for B; if it does not, substitution
// fails quietly and the false default above applies.
template <typename B>
struct HasOutputSize<B, std::void_t<decltype(std::declval<B&>().SetOutputSize(0, 0))>>
    : std::true_type {};

template <typename B, typename = void>
struct HasBufferBlends : std::false_type {};
// Both the image and the frame call must compile, because BlendBuffers names both in one
// expression.
template <typename B>
struct HasBufferBlends<
    B, std::void_t<decltype(std::declval<B&>().blendImage(std::vector<CVPixelBufferRef>(),
                                                          CVPixelBufferRef())),
                   decltype(std::declval<B&>().blendFrame(std::vector<CVPixelBufferRef>(),
                                                          CVPixelBufferRef()))>>
    : std::true_type {};

template <typename B>
void SetOutputSize(B& blender, int width, int height) {
  // The call is dropped at compile time when B lacks the method. This works because the function
  // is a template; in ordinary code the discarded branch would still have to compile.
  if constexpr (HasOutputSize<B>::value) blender.SetOutputSize(width, height);
}

template <typename B>
int BlendBuffers(B& blender, bool frame, std::vector<CVPixelBufferRef> inputs,
                 CVPixelBufferRef output) {
  if constexpr (HasBufferBlends<B>::value) {
    const auto result = frame ? blender.blendFrame(std::move(inputs), output)
                              : blender.blendImage(std::move(inputs), output);
    // The sense is turned round: engine code 0 becomes 1 and any other code becomes 0. An engine
    // without buffer blends also answers 0.
    return result.code == 0 ? 1 : 0;
  } else {
    return 0;
  }
}

vlm::OPTFLOWTYPE OptflowType(int blendAlgorithm) {
  switch (blendAlgorithm) {
    case 1:
      return vlm::SURROUND360;
    case 3:
      return vlm::FDS;
    default:
      return vlm::DIS;
  }
}

// Position of the first selected lens; the selection's length when none is.
int FirstSelected(const std::vector<bool>& selection) {
  // For {false, false, true} this gives 2. For {false, false} it also gives 2, the length, so
  // callers must compare with size() before using it as an index.
  return static_cast<int>(std::find(selection.begin(), selection.end(), true) -
                          selection.begin());
}

}  // namespace

// Init creates at most one of the two engines, and deleting the null pointer of the other does
// nothing. Init should run once per object, as it assigns the pointers without freeing an earlier
// engine.
SeamlessBlenderBase::~SeamlessBlenderBase() {
  delete seamlessBlender;
  seamlessBlender = nullptr;
  delete stereoBlender;
}

int SeamlessBlenderBase::Init(StitchParam& param, vlm::PANOTYPE panoType,
                              vlm::BLENDERTYPE blenderType, vlm::SPEED speed, int mapWidth,
                              int mapHeight) {
  try {
    // The stereo path takes neither speed nor map size; both apply to the seamless engine alone.
    if (panoType == vlm::VR180) return InitStereo(param, blenderType);
    return InitSeamless(param, panoType, blenderType, speed, mapWidth, mapHeight);
  } catch (const cv::Exception& e) {
    vlm::WriteCStringOrNull(LLOG(I) << "init seamless blender; code:" << e.code << ";message:",
                            e.what());
    // OpenCV's error codes are negative, so the result lands above 2000: a failed assertion, -215,
    // gives 2215. Other exception types pass through to the caller, unlike in the matrix blends.
    return 2000 - e.code;
  }
}

int SeamlessBlenderBase::InitStereo(StitchParam& param, vlm::BLENDERTYPE blenderType) {
  const std::vector<bool>& left = param.blend.leftEyeSelection;
  const std::vector<bool>& right = param.blend.rightEyeSelection;
  // One lens per eye is used, the first selected: {false, true, true, false} gives lens 1. The
  // check below comes before the engine is created, so a bad selection leaves stereoBlender null.
  const int first = FirstSelected(left);
  const int second = FirstSelected(right);
  // A selection without a lens would hand the engine its length as a lens index.
  if (first == static_cast<int>(left.size()) || second == static_cast<int>(right.size())) {
    LLOG(E) << "no lens selected for vr180; first:" << first << ";second:" << second;
    return kInitError;
  }
  stereoBlender = new Blender3D(blenderType, vlm::VR180_4LENS);
  stereoBlender->setOffset(param.blend.panoOffset);
  stereoBlender->setLensIndex(first, second);
  stereoBlender->init();
  return 0;
}

int SeamlessBlenderBase::InitSeamless(StitchParam& param, vlm::PANOTYPE panoType,
                                      vlm::BLENDERTYPE blenderType, vlm::SPEED speed,
                                      int mapWidth, int mapHeight) {
  // The engine is stored in the member before it is configured, so the destructor frees it even if
  // a setter throws or init fails.
  seamlessBlender = new SeamlessBlender(blenderType, panoType);
  SeamlessBlender& engine = *seamlessBlender;
  // If either dimension is 0 neither is passed on, and the engine keeps its own map size.
  if (mapWidth != 0 && mapHeight != 0) engine.setMapSize(mapWidth, mapHeight);
  engine.setSpeed(speed);
  // The flag is touched when the record asks for the fixer, and even then it is set to false for
  // the Metal kind.
  if (param.blend.useTopFixer) engine.setTopFixer(blenderType != kMetalKind);
  engine.setOpticalFlowBlendAngle(param.blend.opticalBlendAngle);
  engine.setBlendAngle(param.blend.templateBlendAngle);
  engine.setOptflowType(OptflowType(param.blend.blendAlgorithm));
  engine.setAvailableIndexVect(buildAvailableIndexVect(param));
  engine.setRefineTopFixerFlag(RefineTopFixer(param));
  engine.setBitType(StrategyBitType(param, blenderType));
  engine.setColorAdjustment(param.blend.enableColorAdjustment);
  if (param.blend.hasDngParams) engine.setDngParams(param.blend.dngParams);
  if (blenderType == kMetalKind) SetOutputSize(engine, param.output.width, param.output.height);
  // Init comes last so that it sees all the settings above. Any engine error is reduced to 1012,
  // so the engine's own code is not passed on.
  return engine.init(param.blend.panoOffset).code == 0 ? 0 : kInitError;
}

void SeamlessBlenderBase::setRotation(const cv::_InputArray& rotation) {
  if (seamlessBlender) seamlessBlender->setRotation(rotation);
}

int SeamlessBlenderBase::BlendImage(std::vector<cv::_InputArray> inputs,
                                    std::vector<cv::_InputOutputArray> outputs) {
  LLOG(I) << "blend start";
  try {
    // The seamless engine's own code is returned, while a stereo blend reports 0 unless it throws.
    // Every exception is turned into a code here and does not reach the caller.
    if (seamlessBlender) return seamlessBlender->blendImage(inputs, outputs);
    if (stereoBlender) {
      stereoBlender->blendImage(inputs, outputs);
      return 0;
    }
    return -1;
  } catch (...) {
    return BlendExceptionCode("BlendImage");
  }
}

int SeamlessBlenderBase::BlendFrame(std::vector<cv::_InputArray> inputs,
                                    std::vector<cv::_InputOutputArray> outputs) {
  LLOG(I) << "blend start";
  try {
    if (seamlessBlender) return seamlessBlender->blendFrame(inputs, outputs);
    if (stereoBlender) {
      stereoBlender->blendFrame(inputs, outputs);
      return 0;
    }
    return -1;
  } catch (...) {
    return BlendExceptionCode("BlendFrame");
  }
}

int SeamlessBlenderBase::BlendImage(std::vector<CVPixelBufferRef> inputs,
                                    CVPixelBufferRef output) {
  // Pixel buffers have no stereo route, so a VR180 object answers -1 here although its matrix
  // blends work.
  if (!seamlessBlender) return -1;
  return BlendBuffers(*seamlessBlender, false, std::move(inputs), output);
}

int SeamlessBlenderBase::BlendFrame(std::vector<CVPixelBufferRef> inputs,
                                    CVPixelBufferRef output) {
  if (!seamlessBlender) return -1;
  return BlendBuffers(*seamlessBlender, true, std::move(inputs), output);
}

void SeamlessBlenderBase::setTopFixer(bool flag) {
  // The flag is passed as given, without the Metal exception that InitSeamless makes.
  if (seamlessBlender) seamlessBlender->setTopFixer(flag);
}

void SeamlessBlenderBase::setFisheye2SphereMap(const cv::_InputArray& map) {
  // Without a seamless engine the map is dropped, not kept for later, so this has to be called
  // after Init.
  if (seamlessBlender) seamlessBlender->setFisheye2SphereMap(map, true);
}

void SeamlessBlenderBase::setTopFixerImage(std::vector<cv::_InputArray> images) {
  if (seamlessBlender) seamlessBlender->setTopFixerImage(images);
}
