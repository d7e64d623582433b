/*
 * Turns one configuration into one or two blender objects and repeats each call on them in list
 * order. The constructor fixes the layout: it makes the instances, tells each which eye it serves
 * and its index, and fills mBlenders; a type without a blender leaves that list empty, so the
 * forwarding calls loop over nothing. Callers then apply settings, run init and blend. The array
 * blends hand the same inputs and outputs to every instance, while the pixel-buffer calls bypass
 * the loop and go to instance 0 as a Metal blender.
 */
#include "multilens_stitcher/SeamlessBlender/SeamlessBlender.h"

#include "logging/llog.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderBGR.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderNV12.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderYUV420P.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderRaw.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderYUV420P.h"
#include "multilens_stitcher/metal/seamless_blender/SeamlessBlenderMetal.h"

// A macro, so that __LINE__ is the line of the log statement; lvl is pasted onto LOG_LEVEL_ and
// must be a bare letter such as E.
#define SB_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlender", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

// Returns null, after logging, for a type that has no blender; the constructor tests for this
// before it touches the instance.
std::shared_ptr<SeamlessBlenderBase> makeInstance(BLENDERTYPE type) {
  switch (static_cast<int>(type)) {
    case BGR_CPU:
      return std::make_shared<SeamlessBlenderBGR>();
    case NV12_CPU:
      return std::make_shared<SeamlessBlenderNV12>();
    case YUV420P_CPU:
      return std::make_shared<SeamlessBlenderYUV420P>();
    case RAW_CPU:
      return std::make_shared<SeamlessBlenderRaw>();
    case BGR_OPENCL:
      return std::make_shared<OpenclSeamlessBlenderBGR>();
    case NV12_OPENCL:
      return std::make_shared<OpenclSeamlessBlenderNV12>();
    case YUV420P_OPENCL:
      return std::make_shared<OpenclSeamlessBlenderYUV420P>();
    case NV12_METAL:
      return std::make_shared<SeamlessBlenderMetal>();
    case RAW_OPENCL:
      SB_LOG(E, "SeamlessBlender") << "not support RAW OpenCL. ";
      return nullptr;
    default:
      SB_LOG(E, "SeamlessBlender") << "lumo: not support blender type";
      return nullptr;
  }
}

// What the constructor tells one instance; entry i of the setups array belongs to instance i.
struct InstanceSetup {
  PANOTYPE pano;
  bool vr180;
};

}  // namespace

SeamlessBlender::SeamlessBlender(BLENDERTYPE blenderType, PANOTYPE panoType)
    : mPanoType(panoType), mBlenderType(blenderType) {
  // These four layouts get two instances. The switch below must fill both setups for each of them,
  // or the second one keeps the plain PANO default.
  const bool two = panoType == STEREO_TOP_LEFT || panoType == STEREO_TOP_RIGHT ||
                   panoType == VR180_4LENS || panoType == VR180;
  mInstanceNum = two ? 2 : 1;
  // What each instance is given; none for the layouts the facade leaves unconfigured.
  InstanceSetup setups[2] = {{PANO, false}, {PANO, false}};
  bool configured = true;
  switch (panoType) {
    case PANO:
    case LEFT_EYE:
    case RIGHT_EYE:
      setups[0] = {panoType, false};
      break;
    // The two stereo layouts differ only in which eye is instance 0: STEREO_TOP_LEFT gives
    // {LEFT_EYE, RIGHT_EYE}, STEREO_TOP_RIGHT the reverse. The eye later decides which way
    // initLinePose shifts the seams.
    case STEREO_TOP_LEFT:
      setups[0] = {LEFT_EYE, false};
      setups[1] = {RIGHT_EYE, false};
      break;
    case STEREO_TOP_RIGHT:
      setups[0] = {RIGHT_EYE, false};
      setups[1] = {LEFT_EYE, false};
      break;
    case VR180_4LENS:
      setups[0] = {LEFT_EYE, true};
      setups[1] = {RIGHT_EYE, true};
      break;
    case VR180:
      break;  // two monoscopic instances
    default:
      configured = false;  // one instance, left as its class made it
      break;
  }
  for (int i = 0; i < mInstanceNum; ++i) {
    std::shared_ptr<SeamlessBlenderBase> b = makeInstance(blenderType);
    // Both instances share one blender type, so a null comes on the first pass and mBlenders stays
    // empty while mInstanceNum keeps its value. Loops therefore run over mBlenders, not up to
    // mInstanceNum.
    if (!b) return;
    if (configured) {
      b->setPanoType(setups[i].pano);
      b->setBlenderType(blenderType);
      b->setInstanceIndex(i, mInstanceNum);
      // The flag is only ever raised here; other layouts keep the base default of false.
      if (setups[i].vr180) b->setVR180Flag(true);
    }
    mBlenders.push_back(b);
  }
}

// Drops the references from the back, so instance 1 is let go before instance 0; a vector's own
// destructor promises no such order.
SeamlessBlender::~SeamlessBlender() {
  while (!mBlenders.empty()) mBlenders.pop_back();
}

void SeamlessBlender::setSpeed(SPEED speed) {
  for (auto& b : mBlenders) b->setSpeed(speed);
}

void SeamlessBlender::setMapSize(int width, int height) {
  for (auto& b : mBlenders) b->setMapSize(width, height);
}

// Writes the field directly, so an override of the virtual setTopFixer in a blender class is not
// called from here.
void SeamlessBlender::setTopFixer(bool flag) {
  for (auto& b : mBlenders) b->mTopFixerFlag = flag;
}

void SeamlessBlender::setRefineTopFixerFlag(bool flag) {
  for (auto& b : mBlenders) b->setRefineTopFixerFlag(flag);
}

void SeamlessBlender::setBlendAngle(float angle) {
  for (auto& b : mBlenders) b->setBlendAngle(angle);
}

void SeamlessBlender::setOpticalFlowBlendAngle(float angle) {
  for (auto& b : mBlenders) b->setOpticalFlowBlendAngle(angle);
}

void SeamlessBlender::setColorAdjustment(bool flag) {
  for (auto& b : mBlenders) b->setColorAdjustment(flag);
}

// The loop ends at the shorter of the two lists, so surplus entries are ignored.
void SeamlessBlender::setAvailableIndexVect(const std::vector<std::vector<bool>>& flags) {
  for (size_t i = 0; i < mBlenders.size() && i < flags.size(); ++i) {
    mBlenders[i]->setAvailableIndexVect(flags[i]);
  }
}

void SeamlessBlender::setFisheye2SphereMap(const cv::_InputArray& map, bool perLens) {
  for (auto& b : mBlenders) b->setFisheye2SphereMap(map, perLens);
}

void SeamlessBlender::setBitType(BITTYPE type) {
  for (auto& b : mBlenders) b->setBitType(type);
}

void SeamlessBlender::setDngParams(const lumo::DngImageParams& params) {
  for (auto& b : mBlenders) b->setDngParams(params);
}

void SeamlessBlender::setRotation(const cv::_InputArray& rotation) {
  for (auto& b : mBlenders) b->setRotation(rotation);
}

void SeamlessBlender::setOptflowType(OPTFLOWTYPE type) {
  for (auto& b : mBlenders) b->setOptflowType(type);
}

// Each instance gets its own copy of the vector, but cv::_InputArray is only a proxy: the pixels
// are not copied and must stay alive for the call.
void SeamlessBlender::setTopFixerImage(std::vector<cv::_InputArray> images) {
  for (auto& b : mBlenders) b->setTopFixerImage(images);
}

// Stops at the first failure and returns that error: if instance 0 fails, instance 1 is never
// initialised.
lumo::aError SeamlessBlender::init(const std::string& offsetText) {
  for (auto& b : mBlenders) {
    lumo::aError e = b->init(offsetText);
    if (e.code != lumo::kErrOk) {
      SB_LOG(E, "init") << "lumo: " << e;
      return e;
    }
  }
  return lumo::aError(lumo::kErrOk, "", "lumo");
}

// An exception leaves at once, so a throw in instance 0 keeps instance 1 from running; blendFrame
// differs here. The instances' return values are not passed on.
int SeamlessBlender::blendImage(std::vector<cv::_InputArray> images,
                                std::vector<cv::_InputOutputArray> outputs) {
  for (auto& b : mBlenders) b->blendImage(images, outputs);
  return 0;
}

// Holds a cv::Exception back until the loop is done, so one failing eye does not cost the other
// its frame. If both throw, the later one replaces the earlier. Exceptions of other types are not
// caught and end the loop at once.
int SeamlessBlender::blendFrame(std::vector<cv::_InputArray> images,
                                std::vector<cv::_InputOutputArray> outputs) {
  cv::Exception held;
  bool have = false;
  for (auto& b : mBlenders) {
    try {
      b->blendFrame(images, outputs);
    } catch (const cv::Exception& e) {
      held = e;
      have = true;
    }
  }
  if (have && held.code != 0) throw held;
  return 0;
}

namespace {

// Logs a refused call and builds its error from the same text, so a guard can return it in one
// statement. The condition names the test that was met, not the one that was expected.
lumo::aError refuse(int code, const char* operation, const char* condition) {
  SB_LOG(E, operation) << "lumo: " << operation << ": " << condition;
  return lumo::aError(code, condition, "lumo");
}

// Instance 0 as the Metal blender; empty when the list holds no such instance.
std::shared_ptr<SeamlessBlenderMetal> metalInstance(
    const std::vector<std::shared_ptr<SeamlessBlenderBase>>& blenders) {
  if (blenders.empty()) return nullptr;
  // The cast yields null for an instance of another class, which callers report as
  // kErrInvalidParam.
  return std::dynamic_pointer_cast<SeamlessBlenderMetal>(blenders[0]);
}

// Shared body of both pixel-buffer blends; frame selects blendFrame over blendImage. A wrong back
// end or layout gives kErrUnsupport, a missing Metal instance kErrInvalidParam. PANO has a single
// instance, so serving instance 0 covers the whole layout. The buffer references are passed on
// without being retained here, so the caller keeps them alive.
lumo::aError blendBuffers(const char* operation, BLENDERTYPE blenderType, PANOTYPE panoType,
                          const std::vector<std::shared_ptr<SeamlessBlenderBase>>& blenders,
                          std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output,
                          bool frame) {
  if (blenderType != NV12_METAL) {
    return refuse(lumo::kErrUnsupport, operation, "BLENDERTYPE::NV12_METAL != blenderType");
  }
  if (panoType != PANO) return refuse(lumo::kErrUnsupport, operation, "PANOTYPE::PANO != panoType");
  const std::shared_ptr<SeamlessBlenderMetal> metal = metalInstance(blenders);
  if (!metal) return refuse(lumo::kErrInvalidParam, operation, "!blender");
  return frame ? metal->blendFrame(inputs, output) : metal->blendImage(inputs, output);
}

}  // namespace

// Stores the size in the Metal instance's fields and does no work with it yet. The layout is not
// checked here, unlike in the blends.
lumo::aError SeamlessBlender::SetOutputSize(int width, int height) {
  if (mBlenderType != NV12_METAL) {
    return refuse(lumo::kErrUnsupport, "SetOutputSize", "BLENDERTYPE::NV12_METAL != blenderType");
  }
  const std::shared_ptr<SeamlessBlenderMetal> metal = metalInstance(mBlenders);
  if (!metal) return refuse(lumo::kErrInvalidParam, "SetOutputSize", "!blender");
  metal->output_w_ = width;
  metal->output_h_ = height;
  return lumo::aError(lumo::kErrOk, "", "lumo");
}

lumo::aError SeamlessBlender::blendImage(std::vector<CVPixelBufferRef> inputs,
                                         CVPixelBufferRef output) {
  return blendBuffers("blendImage", mBlenderType, mPanoType, mBlenders, std::move(inputs), output,
                      false);
}

lumo::aError SeamlessBlender::blendFrame(std::vector<CVPixelBufferRef> inputs,
                                         CVPixelBufferRef output) {
  return blendBuffers("blendFrame", mBlenderType, mPanoType, mBlenders, std::move(inputs), output,
                      true);
}

}  // namespace stitcher_ostra
}  // namespace vlm
