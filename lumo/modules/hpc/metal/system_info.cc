/*
 * Turns the version triple reported by the process into one comparable number, and derives from it
 * both the shading-language version and the answers to the back-end probes. MpsSupport goes
 * through MetalSupport first, so it too may create the default context and write the log line. The
 * Metal answer is kept in an atomic for the rest of the process, while version queries ask the
 * system again. The other back ends are constant false.
 */
#include "metal/system_info.h"

#include <atomic>
#include <cstdint>

#include "logging/llog.h"
#include "metal/metal_context.h"
#include "platform/system/process_info.h"

namespace lumo {

namespace {

NSOperatingSystemVersion VersionTriple() {
  NSProcessInfo* info = NSProcessInfo::processInfo();
  return info ? info->operatingSystemVersion() : NSOperatingSystemVersion();
}

// The triple reduced to 32-bit arithmetic, wrapping rather than overflowing.
int32_t VersionNumber() {
  const NSOperatingSystemVersion v = VersionTriple();
  const uint32_t sum = static_cast<uint32_t>(v.majorVersion) * 10000u +
                       static_cast<uint32_t>(v.minorVersion) * 100u +
                       static_cast<uint32_t>(v.patchVersion);
  return static_cast<int32_t>(sum);
}

std::atomic<int32_t> metal_support_cache{-1};  // -1 not yet known, then 0 or 1

}  // namespace

std::string AppleSystemInfo::SystemVersionString() {
  const NSOperatingSystemVersion v = VersionTriple();
  return std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion) + "." +
         std::to_string(v.patchVersion);
}

bool AppleSystemInfo::AvailableSystemVersion(int system_version, int /*msl_version*/) {
  return VersionNumber() >= system_version;
}

int AppleSystemInfo::MSLVersion() {
  const int32_t v = VersionNumber();
  // Newest first, because the first match wins: 10.15.7 becomes 101507, misses 101600 and gives
  // 220, while 11.0 becomes 110000 and gives 230.
  if (v >= 101600) return 230;
  if (v >= 101500) return 220;
  if (v >= 101400) return 210;
  if (v >= 101300) return 200;
  if (v >= 101200) return 120;
  if (v >= 101100) return 110;
  return 0;
}

std::string AppleSystemInfo::MSLVersionString() {
  const int v = MSLVersion();
  return std::to_string(v / 100) + "." + std::to_string((v % 100) / 10);
}

namespace metal_feature {

bool MetalSupport() {
  const int32_t cached = metal_support_cache.load();
  if (cached == 0 || cached == 1) return cached == 1;
  if (!MetalContext::GetDefaultContext()) {
    // A missing context is remembered as well, so a device that appears later no longer changes
    // this answer.
    metal_support_cache.store(0);
    return false;
  }
  LLOG(I) << "system version:" << AppleSystemInfo::SystemVersionString()
          << " metal version:" << AppleSystemInfo::MSLVersionString();
  const int32_t supported = AppleSystemInfo::AvailableSystemVersion(101200, 100000) ? 1 : 0;
  metal_support_cache.store(supported);
  return supported == 1;
}

bool MpsSupport() {
  return MetalSupport() && AppleSystemInfo::AvailableSystemVersion(101300, 100000);
}

}  // namespace metal_feature

namespace cud_feature {
bool CudaSupport() { return false; }
}  // namespace cud_feature

namespace ocl_feature {
bool Cl2Support() { return false; }
}  // namespace ocl_feature

namespace vulkan_feature {
bool VulkanSupport() { return false; }
bool VulkanSupportGlShare() { return false; }
bool VulkanSupportYCrCbSampler() { return false; }
}  // namespace vulkan_feature

}  // namespace lumo
