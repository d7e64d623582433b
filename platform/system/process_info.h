// What the system tells a process about itself.
#pragma once

#include <cstdint>

struct NSOperatingSystemVersion {
  int64_t majorVersion = 0;
  int64_t minorVersion = 0;
  int64_t patchVersion = 0;
};

class NSProcessInfo {
 public:
  // The process's information, or nullptr where the system offers none.
  static NSProcessInfo* processInfo();

  NSOperatingSystemVersion operatingSystemVersion() const;

 private:
  NSProcessInfo() = default;
};

// Sets the version the process reports from now on (tests choose the system they run on).
void NSProcessInfoSetOperatingSystemVersion(const NSOperatingSystemVersion& version);
// Back to a process without system information.
void NSProcessInfoClearOperatingSystemVersion();
