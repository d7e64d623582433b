/*
 * Forwards settings, initialisation and frames to two eye blenders of one back end. The
 * constructor builds the eyes and tells each which side it is. The offset and lens pair must be
 * set before init, which derives the eye geometry from them, and init must come before blending.
 * Both blend entry points meet in runEyes, which picks the calling thread or one thread per eye.
 */
#include "multilens_stitcher/Blender3D/Blender3D.h"

#include <exception>
#include <thread>
#include <utility>

#include "logging/llog.h"
#include "multilens_stitcher/Blender3D/Blender3DBGR.h"
#include "multilens_stitcher/Blender3D/Blender3DNV12.h"
#include "multilens_stitcher/Blender3D/Blender3DYUV420P.h"
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DBGR.h"
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DNV12.h"
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DYUV420P.h"

namespace vlm {
namespace stitcher_ostra {

namespace {

std::shared_ptr<Blender3DBase> makeEye(BLENDERTYPE type) {
  switch (type) {
    case BGR_CPU: return std::make_shared<Blender3DBGR>();
    case BGR_OPENCL: return std::make_shared<OpenclBlender3DBGR>();
    case NV12_CPU: return std::make_shared<Blender3DNV12>();
    case NV12_OPENCL: return std::make_shared<OpenclBlender3DNV12>();
    case YUV420P_CPU: return std::make_shared<Blender3DYUV420P>();
    case YUV420P_OPENCL: return std::make_shared<OpenclBlender3DYUV420P>();
    // RAW_OPENCL also ends here; the constructor takes the null as "no eyes".
    default: return nullptr;
  }
}

bool isOpencl(BLENDERTYPE type) {
  return type == BGR_OPENCL || type == NV12_OPENCL || type == YUV420P_OPENCL ||
         type == RAW_OPENCL;
}

}  // namespace

Blender3D::Blender3D(BLENDERTYPE blenderType, PANOTYPE panoType) : mBlenderType(blenderType) {
  for (int eye = 0; eye < 2; ++eye) {
    std::shared_ptr<Blender3DBase> b = makeEye(blenderType);
    // Both passes ask for the same type, so a null can only come on the first one and the list
    // ends up with two eyes or none.
    if (!b) break;
    mBlenders.push_back(b);
    // The index becomes m3dType, from which beforeInit chooses the side of the flow region and the
    // sign of the view angle.
    b->setEyeIndex(eye);
  }
  if (mBlenders.empty()) {
    ::vlm::LLogMessage("Blender3D", "Blender3D", __LINE__, ::vlm::LOG_LEVEL_E).stream()
        << "Blender3D: blender type " << static_cast<int>(blenderType)
        << " has no stereo blender; nothing will be blended";
  }
  for (const auto& b : mBlenders) {
    b->setBlenderType(blenderType);
    b->setPanoType(panoType);
  }
}

Blender3D::~Blender3D() = default;

void Blender3D::setOffset(std::string offset) {
  for (const auto& b : mBlenders) b->setOffset(offset);
}

void Blender3D::setLensIndex(int first, int second) {
  for (const auto& b : mBlenders) {
    b->setFirstLensIndex(first);
    b->setSecondLensIndex(second);
  }
}

void Blender3D::init() {
  for (const auto& b : mBlenders) b->init();
}

void Blender3D::blendImage(std::vector<cv::_InputArray> inputs,
                           std::vector<cv::_InputOutputArray> outputs) {
  runEyes(inputs, outputs, false);
}

void Blender3D::blendFrame(std::vector<cv::_InputArray> inputs,
                           std::vector<cv::_InputOutputArray> outputs) {
  runEyes(inputs, outputs, true);
}

void Blender3D::runEyes(const std::vector<cv::_InputArray>& inputs,
                        const std::vector<cv::_InputOutputArray>& outputs, bool frame) {
  // The eyes take their vectors by value, so each call works on its own copies of the array lists
  // while the lists here stay unchanged.
  const auto run = [&](Blender3DBase& eye) {
    if (frame) {
      eye.blendFrame(inputs, outputs);
    } else {
      eye.blendImage(inputs, outputs);
    }
  };
  if (isOpencl(mBlenderType)) {
    for (const auto& b : mBlenders) run(*b);
    return;
  }
  // Each eye's error is kept for after the join; the first in eye order is rethrown.
  std::vector<std::exception_ptr> errors(mBlenders.size());
  std::vector<std::thread> threads;
  // Done before any thread exists, so a failed allocation here leaves nothing to join.
  threads.reserve(mBlenders.size());
  std::exception_ptr startError;
  for (size_t k = 0; k < mBlenders.size(); ++k) {
    try {
      // k is captured by value because the loop changes it; the rest may be references because the
      // threads are joined before this function returns.
      threads.emplace_back([&, k] {
        try {
          run(*mBlenders[k]);
        } catch (...) {
          // An exception leaving a thread function would end the process. Each thread writes only
          // its own slot, so no lock is needed.
          errors[k] = std::current_exception();
        }
      });
    } catch (...) {
      // Rethrowing here would destroy a running, unjoined std::thread, which calls std::terminate;
      // the error waits until the join.
      startError = std::current_exception();
      break;
    }
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  // Reached only when no started eye failed, so an eye's own error takes precedence over a failed
  // thread start.
  if (startError) std::rethrow_exception(startError);
}

}  // namespace stitcher_ostra
}  // namespace vlm
