/*
 * Checks the text given for blend and compute types: known codes have a fixed name, and others get
 * a fallback text ending in the number, so an unexpected value can still be identified in output.
 */
#include "Util/TypeNames.h"

#include <gtest/gtest.h>

namespace zelrender {
namespace {

TEST(TypeNames, BlendAndComputeTypes) {
  // The position in this array is the enum code, so the order must follow the enum.
  const char* blend[] = {"BGR_CPU",     "BGR_CUDA",       "BGR_OPENCL",      "BGR_OPENCL2",
                         "NV12_CPU",    "NV12_CUDA",      "NV12_CUDA_ARRAY", "NV12_OPENCL",
                         "NV12_OPENCL2", "YUV420P_CPU",   "YUV420P_CUDA",    "YUV420P_OPENCL",
                         "YUV420P_OPENCL2", "RAW_CPU",    "RAW_CUDA",        "RAW_OPENCL",
                         "RAW_OPENCL2", "OPENCL2_SVM",    "VULKAN"};
  for (int code = 0; code <= 18; ++code) {
    EXPECT_EQ(BlendTypeToString(static_cast<vlm::BLENDERTYPE>(code)), blend[code]);
  }
  EXPECT_EQ(BlendTypeToString(static_cast<vlm::BLENDERTYPE>(19)), "UNKONW BLENDERTYPE:19");
  EXPECT_EQ(BlendTypeToString(static_cast<vlm::BLENDERTYPE>(-4)), "UNKONW BLENDERTYPE:-4");
  // A named enumerator can lack a text too: NV12_METAL is 21, beyond the last named code, 18.
  EXPECT_EQ(BlendTypeToString(vlm::NV12_METAL), "UNKONW BLENDERTYPE:21");
  using CT = stillvane::StillvaneRender2::ComputeType;
  EXPECT_EQ(ComputeTypeToString(CT::CPU), "CPU");
  EXPECT_EQ(ComputeTypeToString(CT::METAL), "METAL");
  EXPECT_EQ(ComputeTypeToString(CT::VULKAN), "VULKAN");
  EXPECT_EQ(ComputeTypeToString(static_cast<CT>(3)), "UNKONW COMPUTE TYPE:3");
}

}  // namespace
}  // namespace zelrender
