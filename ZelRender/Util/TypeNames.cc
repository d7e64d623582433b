/*
 * Turns type codes into text, blend types through a map and compute types through a switch. An
 * unknown code yields a string carrying its number, not an error.
 */
#include "Util/TypeNames.h"

#include <map>

namespace zelrender {

std::string BlendTypeToString(vlm::BLENDERTYPE type) {
  // Keyed by plain numbers, so renumbering the enum would still compile but give wrong names. The
  // map is built once, on the first call.
  static const std::map<int, std::string> names = {
      {0, "BGR_CPU"},           {1, "BGR_CUDA"},         {2, "BGR_OPENCL"},
      {3, "BGR_OPENCL2"},       {4, "NV12_CPU"},         {5, "NV12_CUDA"},
      {6, "NV12_CUDA_ARRAY"},   {7, "NV12_OPENCL"},      {8, "NV12_OPENCL2"},
      {9, "YUV420P_CPU"},       {10, "YUV420P_CUDA"},    {11, "YUV420P_OPENCL"},
      {12, "YUV420P_OPENCL2"},  {13, "RAW_CPU"},         {14, "RAW_CUDA"},
      {15, "RAW_OPENCL"},       {16, "RAW_OPENCL2"},     {17, "OPENCL2_SVM"},
      {18, "VULKAN"},
  };
  const auto it = names.find(static_cast<int>(type));
  if (it != names.end()) return it->second;
  return "UNKONW BLENDERTYPE:" + std::to_string(static_cast<int>(type));
}

std::string ComputeTypeToString(stillvane::StillvaneRender2::ComputeType type) {
  switch (static_cast<int>(type)) {
    case 0: return "CPU";
    case 1: return "METAL";
    case 2: return "VULKAN";
    default: return "UNKONW COMPUTE TYPE:" + std::to_string(static_cast<int>(type));
  }
}

}  // namespace zelrender
