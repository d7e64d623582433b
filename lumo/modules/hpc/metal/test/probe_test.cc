// System and feature probes, and the default context they make.
#include <gtest/gtest.h>

#include <string>

#include "platform/metal/cpu_device.h"
#include "metal/metal_context.h"
#include "metal/system_info.h"
#include "metal_test_util.h"
#include "platform/system/process_info.h"

namespace lumo {
namespace {

using testing_util::Contains;
using testing_util::ExpectInFreshProcess;
using testing_util::LogCapture;

TEST(ProbeDeathTest, WithoutADeviceEveryProbeIsFalseAndTheAnswerStays) {
  // The probes keep their first answer, so a test that asked earlier in the same process would
  // decide the result here.
  ExpectInFreshProcess([]() -> std::string {
    LogCapture capture;
    const bool metal = metal_feature::MetalSupport();
    const bool mps = metal_feature::MpsSupport();
    const bool context = MetalContext::GetDefaultContext() != nullptr;
    const bool context_again = MetalContext::GetDefaultContext() != nullptr;
    // The capture ends before any return, so that the problem text printed by ExitWithProblem
    // reaches the real standard error.
    const std::string log = capture.Text();
    if (metal || mps) return "a probe answered true without a device";
    if (context || context_again) return "GetDefaultContext answered a context";
    if (!log.empty()) return "logged: " + log;
    // A failed initialisation is not remembered; the probe's answer is.
    MTLInstallCPUDevices();
    if (!MetalContext::GetDefaultContext()) return "no context once a device exists";
    // A context can now be made, yet the probe still answers false: making a context does not
    // depend on the remembered answer.
    if (metal_feature::MetalSupport()) return "MetalSupport changed its answer";
    return "";
  });
}

TEST(ProbeDeathTest, AnswersFollowTheSystemVersion) {
  struct Case {
    NSOperatingSystemVersion version;
    bool metal;
    bool mps;
    const char* record;
  };
  // The rows sit around the two thresholds: Metal needs 10.12 and MPS needs 10.13, so 10.12.0 has
  // the first without the second.
  const Case cases[] = {
      {{10, 11, 6}, false, false, "system version:10.11.6 metal version:1.1"},
      {{10, 12, 0}, true, false, "system version:10.12.0 metal version:1.2"},
      {{10, 13, 0}, true, true, "system version:10.13.0 metal version:2.0"},
      {{11, 2, 3}, true, true, "system version:11.2.3 metal version:2.3"},
  };
  for (const Case& c : cases) {
    // In the threadsafe style the child runs this test again up to this statement, so c exists
    // there too and may be captured by reference. The loop must therefore take the same path each
    // time.
    ExpectInFreshProcess([&c]() -> std::string {
      MTLInstallCPUDevices();
      // The version has to be set before the first probe, whose answer then stays.
      NSProcessInfoSetOperatingSystemVersion(c.version);
      LogCapture capture;
      const bool metal = metal_feature::MetalSupport();
      const bool mps = metal_feature::MpsSupport();
      const std::string log = capture.Text();
      if (metal != c.metal || mps != c.mps) {
        // "answers 10" means Metal yes, MPS no.
        return std::string("answers ") + (metal ? "1" : "0") + (mps ? "1" : "0") + " for " +
               c.record;
      }
      if (!Contains(log, c.record) || !Contains(log, "Metal GPU: CPU Device")) return "logged: " + log;
      return "";
    });
  }
}

TEST(ProbeTest, ShadingLanguageVersionByTable) {
  struct Case {
    NSOperatingSystemVersion version;
    int msl;
    const char* text;
  };
  // The number is the major version times 100 plus the minor times 10, so 2.3 gives 230. The patch
  // level plays no part, 10.16 counts like 11.0, and systems before 10.11 give 0.
  const Case cases[] = {
      {{10, 10, 5}, 0, "0.0"},   {{10, 11, 0}, 110, "1.1"}, {{10, 12, 6}, 120, "1.2"},
      {{10, 13, 6}, 200, "2.0"}, {{10, 14, 99}, 210, "2.1"}, {{10, 15, 7}, 220, "2.2"},
      {{10, 16, 0}, 230, "2.3"}, {{11, 0, 0}, 230, "2.3"},
  };
  for (const Case& c : cases) {
    NSProcessInfoSetOperatingSystemVersion(c.version);
    EXPECT_EQ(AppleSystemInfo::MSLVersion(), c.msl) << c.text;
    EXPECT_EQ(AppleSystemInfo::MSLVersionString(), c.text);
  }
  NSProcessInfoSetOperatingSystemVersion({10, 15, 7});
  EXPECT_EQ(AppleSystemInfo::SystemVersionString(), "10.15.7");
  // Versions are packed as major * 10000 + minor * 100 + patch, so 10.15.7 is 101507 and just
  // meets the limit, while 101508 is one patch too far.
  EXPECT_TRUE(AppleSystemInfo::AvailableSystemVersion(101507, 100000));
  EXPECT_FALSE(AppleSystemInfo::AvailableSystemVersion(101508, 100000));
  // The second argument is not looked at.
  EXPECT_EQ(AppleSystemInfo::AvailableSystemVersion(101200, 0),
            AppleSystemInfo::AvailableSystemVersion(101200, 999999));

  NSProcessInfoClearOperatingSystemVersion();  // a system that does not say
  EXPECT_EQ(AppleSystemInfo::SystemVersionString(), "0.0.0");
  EXPECT_EQ(AppleSystemInfo::MSLVersionString(), "0.0");
  // An unknown version counts as 0, so even the smallest positive requirement is not met.
  EXPECT_FALSE(AppleSystemInfo::AvailableSystemVersion(1, 0));
}

TEST(ProbeTest, OtherBackEndsAreNeverThere) {
  EXPECT_FALSE(cud_feature::CudaSupport());
  EXPECT_FALSE(ocl_feature::Cl2Support());
  EXPECT_FALSE(vulkan_feature::VulkanSupport());
  EXPECT_FALSE(vulkan_feature::VulkanSupportGlShare());
  EXPECT_FALSE(vulkan_feature::VulkanSupportYCrCbSampler());
}

}  // namespace
}  // namespace lumo
