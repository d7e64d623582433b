/*
 * Forwards the fusion calls to one algorithm object chosen at construction. Compute types other
 * than CPU leave that object empty, and Init and GetRatioMapFast then refuse with kErrUninited.
 * Otherwise both run the algorithm inside Guarded, which turns exceptions into error values.
 */
#include "image_fusion/image_fusion2.h"

#include <exception>

#include "image_fusion/image_fusion_mgp_cpu.h"
#include "image_fusion/image_fusion_mlp_cpu.h"
#include "image_fusion/image_fusion_mvc_cpu.h"
#include "logging/llog.h"

namespace lumo {

namespace {

const char* AlgoName(int algo) {
  switch (algo) {
    case ImageFusion2::ALGO_MLP:
      return "mlp";
    case ImageFusion2::ALGO_MGP:
      return "mgp";
    case ImageFusion2::ALGO_MVC:
      return "mvc";
    default:
      return "unknown";
  }
}

// The facade's own handler: every exception, OpenCV's included, is code -4.
template <typename Body>
aError Guarded(const char* function, Body&& body) noexcept {
  // The function is noexcept, so an exception that got past both handlers would end the process.
  // The log line takes the caller's name as an argument, since __func__ here would name this
  // helper.
  try {
    return body();
  } catch (const std::exception& e) {
    ::vlm::LLogMessage(__FILE__, function, __LINE__, ::vlm::LOG_LEVEL_E).stream()
        << "lumo: exception:" << e.what();
    return aError(kErrException, e.what(), "lumo");
  } catch (...) {
    ::vlm::LLogMessage(__FILE__, function, __LINE__, ::vlm::LOG_LEVEL_E).stream()
        << "lumo: exception:unknown";
    return aError(kErrException, "unknown", "lumo");
  }
}

}  // namespace

ImageFusion2::ImageFusion2(eComputeType type, Algo algo) {
  LLOG(I) << "image fusion compute type:" << type << " alg:" << AlgoName(algo);
  if (type != CPU) return;
  // A number outside the enum, such as 7, is logged as "unknown" but still builds the MVC
  // algorithm through the default branch.
  switch (algo) {
    case ALGO_MLP:
      algorithm_ = std::make_shared<ImageFusionMLPCpu>();
      break;
    case ALGO_MGP:
      algorithm_ = std::make_shared<ImageFusionMGPCpu>();
      break;
    default:
      algorithm_ = std::make_shared<ImageFusionMVCCpu>();
      break;
  }
}

aError ImageFusion2::Init(int width, int height) {
  LUMO_GUARD(!algorithm_, kErrUninited);
  return Guarded(__func__, [&] { return algorithm_->Init(width, height); });
}

aError ImageFusion2::GetRatioMapFast(cv::InputArray left, cv::InputArray right,
                                     cv::OutputArray ratio_left, cv::OutputArray ratio_right,
                                     const cv::Mat& mask) {
  LUMO_GUARD(!algorithm_, kErrUninited);
  return Guarded(__func__, [&] {
    return algorithm_->GetRatioMapFast(left, right, ratio_left, ratio_right, mask);
  });
}

}  // namespace lumo
