// What the machine offers an image algorithm choosing its back end. The probes answer plain
// booleans and never fail; only Metal can be present on this platform.
#pragma once

#include <string>

namespace lumo {

// The operating-system version (major × 10000 + minor × 100 + patch; 0.0.0 when the system
// does not say) and the Metal shading-language version derived from it (major × 100 +
// minor × 10).
class AppleSystemInfo {
 public:
  static std::string SystemVersionString();  // "10.15.7"
  // True when the system version is at least `system_version`; `msl_version` is not used.
  static bool AvailableSystemVersion(int system_version, int msl_version);
  static int MSLVersion();
  static std::string MSLVersionString();  // "2.3"
};

namespace metal_feature {
// A default Metal context exists and the system is 10.12 or later. Computed once per process;
// the first call makes the default context.
bool MetalSupport();
// MetalSupport and the system is 10.13 or later.
bool MpsSupport();
}  // namespace metal_feature

namespace cud_feature {
bool CudaSupport();
}  // namespace cud_feature

namespace ocl_feature {
bool Cl2Support();
}  // namespace ocl_feature

namespace vulkan_feature {
bool VulkanSupport();
bool VulkanSupportGlShare();
bool VulkanSupportYCrCbSampler();
}  // namespace vulkan_feature

}  // namespace lumo
