/*
 * Puts one interface in front of the CPU and OpenCL blenders for BGR, NV12, YUV420P and raw input.
 * The constructor picks the implementation from the blender type and creates one instance, or two
 * for the stereo and four-lens VR180 layouts, one per eye. The setters pass their values on to the
 * instances, and init and blendImage combine the instances' results into one success flag. An
 * unsupported type leaves the list empty, which makes the setters do nothing and init and
 * blendImage return false.
 */
#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"

#include <opencv2/core/ocl.hpp>

#include <sstream>

#include "logging/llog.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderBGR.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderNV12.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderYUV420P.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderRaw.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"

// The level is pasted onto the name, so TB_LOG(E, ...) logs at LOG_LEVEL_E. Names are qualified
// from the global namespace, and __LINE__ gives the line where the macro is used.
#define TB_LOG(lvl, fn) \
  ::vlm::LLogMessage("TemplateBlender", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

// Returns a new object on each call, so the two eyes of a stereo layout never share an instance.
// An unsupported type is logged and gives null, which the constructor has to handle.
std::shared_ptr<TemplateBlenderBase> makeInstance(BLENDERTYPE type) {
  switch (type) {
    case BGR_CPU:
      return std::make_shared<TemplateBlenderBGR>();
    case BGR_OPENCL:
      return std::make_shared<OpenclTemplateBlenderBGR>();
    case NV12_CPU:
      return std::make_shared<TemplateBlenderNV12>();
    case NV12_OPENCL:
      return std::make_shared<OpenclTemplateBlenderNV12>();
    case YUV420P_CPU:
      return std::make_shared<TemplateBlenderYUV420P>();
    case YUV420P_OPENCL:
      return std::make_shared<OpenclTemplateBlenderYUV420P>();
    case RAW_CPU:
      return std::make_shared<TemplateBlenderRaw>();
    case RAW_OPENCL:
      TB_LOG(E, "TemplateBlender") << "not support RAW OpenCL. ";
      return nullptr;
    default:
      TB_LOG(E, "TemplateBlender") << "lumo: not support blender type";
      return nullptr;
  }
}

}  // namespace

TemplateBlender::TemplateBlender(BLENDERTYPE blenderType_, PANOTYPE panoType_)
    : panoType(panoType_),
      blenderType(blenderType_),
      instanceCount(panoType_ == STEREO_TOP_LEFT || panoType_ == STEREO_TOP_RIGHT ||
                            panoType_ == VR180_4LENS
                        ? 2
                        : 1) {
  for (int i = 0; i < instanceCount; ++i) {
    std::shared_ptr<TemplateBlenderBase> instance = makeInstance(blenderType);
    // All or nothing: the list is emptied and the constructor returns before the switch below,
    // which indexes the instances without checking.
    if (!instance) {
      instances.clear();
      return;
    }
    instances.push_back(instance);
  }
  // Tells an instance which eye it renders and its place among the instances, for example index 1
  // of 2.
  auto configure = [&](int i, PANOTYPE eye, bool vr180) {
    instances[i]->setPanoType(eye);
    instances[i]->setBlenderType(blenderType);
    instances[i]->setInstanceIndex(i, instanceCount);
    if (vr180) instances[i]->setVR180Flag(true);
  };
  // The layout decides which eye gets index 0: the left one for STEREO_TOP_LEFT and VR180_4LENS,
  // the right one for STEREO_TOP_RIGHT. Every layout that configures index 1 must also be in the
  // constructor's test for two instances.
  switch (panoType) {
    case PANO:
    case LEFT_EYE:
    case RIGHT_EYE:
      configure(0, panoType, false);
      break;
    case STEREO_TOP_LEFT:
      configure(0, LEFT_EYE, false);
      configure(1, RIGHT_EYE, false);
      break;
    case STEREO_TOP_RIGHT:
      configure(0, RIGHT_EYE, false);
      configure(1, LEFT_EYE, false);
      break;
    case VR180_4LENS:
      configure(0, LEFT_EYE, true);
      configure(1, RIGHT_EYE, true);
      break;
    // Another layout still gets one instance, which keeps its own defaults.
    default:
      break;
  }
}

TemplateBlender::~TemplateBlender() = default;

void TemplateBlender::setBitType(BITTYPE type) {
  for (auto& i : instances) i->setBitType(type);
}

bool TemplateBlender::init(const std::string& offsetText) {
  bool ok = !instances.empty();
  // The call stands before && ok, so the second instance is initialised even after the first has
  // failed.
  for (auto& i : instances) ok = i->init(offsetText).code == lumo::kErrOk && ok;
  return ok;
}

void TemplateBlender::setRotation(const cv::_InputArray& rotation) {
  for (auto& i : instances) i->setRotation(rotation);
}

void TemplateBlender::setAvailableIndexVect(const std::vector<std::vector<bool>>& flags) {
  // One flag vector per instance, matched by index. With two instances and a single vector only
  // the first is set, and surplus vectors are ignored.
  for (size_t i = 0; i < instances.size() && i < flags.size(); ++i) {
    instances[i]->setAvailableIndexVect(flags[i]);
  }
}

void TemplateBlender::setBlendAngle(float angle) {
  for (auto& i : instances) i->setBlendAngle(angle);
}

void TemplateBlender::setColorAdjustment(bool flag) {
  for (auto& i : instances) i->setColorAdjustment(flag);
}

void TemplateBlender::setDngParams(const lumo::DngImageParams& params) {
  for (auto& i : instances) i->setDngParams(params);
}

void TemplateBlender::setFisheye2SphereMap(const cv::_InputArray& map, bool perLens) {
  for (auto& i : instances) i->setFisheye2SphereMap(map, perLens);
}

void TemplateBlender::setMapSize(int width, int height) {
  for (auto& i : instances) i->setMapSize(width, height);
}

void TemplateBlender::setTopFixer(bool flag) {
  for (auto& i : instances) i->setTopFixer(flag);
}

void TemplateBlender::setRefineTopFixerFlag(bool flag) {
  for (auto& i : instances) i->setRefineTopFixerFlag(flag);
}

void TemplateBlender::setTopFixerImage(std::vector<cv::_InputArray> images) {
  for (auto& i : instances) i->setTopFixerImage(images);
}

void TemplateBlender::setMapStore(const std::shared_ptr<TemplateMapStore>& store) {
  for (auto& i : instances) i->setMapStore(store);
}

// Both instances get the same inputs and outputs; what sets them apart is the eye and index given
// in the constructor and any flags set per instance. As in init, a failure of the first does not
// keep the second from running.
bool TemplateBlender::blendImage(std::vector<cv::_InputArray> inputs,
                                 std::vector<cv::_InputOutputArray> outputs) {
  bool ok = !instances.empty();
  for (auto& i : instances) ok = i->blendImage(inputs, outputs) == 0 && ok;
  return ok;
}

bool TemplateBlender::isOpenclAvailable() {
  // Only tells whether an OpenCL runtime is present, which does not yet mean a GPU; the context
  // creation below tests that.
  const bool have = cv::ocl::haveOpenCL();
  TB_LOG(I, "isOpenclAvailable") << " have OpenCL ? :" << have;
  if (!have) return false;
  cv::ocl::Context context;
  bool created = false;
  try {
    // Creation can fail by returning false or by throwing; both end in the same logged false.
    created = context.create(cv::ocl::Device::TYPE_GPU);
  } catch (const std::exception&) {
    created = false;
  }
  if (!created) {
    TB_LOG(E, "isOpenclAvailable") << "lumo: Failed creating the context...\n";
    return false;
  }
  TB_LOG(I, "isOpenclAvailable") << context.ndevices() << " GPU devices are detected.\n";
  for (size_t k = 0; k < context.ndevices(); ++k) {
    const cv::ocl::Device& d = context.device(k);
    std::ostringstream text;
    // The shift by 20 turns bytes into mebibytes: 8589934592 is shown as 8192M.
    text << "\nGPU name:         " << d.name()
         << "\navailable:        " << (d.available() ? "true" : "false")
         << "\nimageSupport:     " << (d.imageSupport() ? "true" : "false")
         << "\nOpenCL_C_Version: " << d.OpenCL_C_Version()
         << "\nmaxWorkGroupSize: " << d.maxWorkGroupSize()
         << "\nglobalMemSize:    " << (d.globalMemSize() >> 20) << "M";
    TB_LOG(I, "isOpenclAvailable") << text.str();
  }
  // The device details are only logged; a device reported as not available still counts here.
  return context.ndevices() > 0;
}

}  // namespace stitcher_ostra
}  // namespace vlm
