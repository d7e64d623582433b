/*
 * Holds one process-wide system version behind a mutex, which the free functions set and clear and
 * NSProcessInfo reads. Until a version is set, processInfo() answers null.
 */
#include "platform/system/process_info.h"

#include <mutex>

namespace {

struct VersionState {
  std::mutex mutex;
  bool known = false;
  NSOperatingSystemVersion version;
};

// Allocated once and never destroyed, so it stays usable during process exit.
VersionState& State() {
  static VersionState* state = new VersionState();
  return *state;
}

}  // namespace

NSProcessInfo* NSProcessInfo::processInfo() {
  // Carries no data itself: a pointer obtained earlier stays valid after a clear, but then reports
  // version 0.0.0.
  static NSProcessInfo info;
  VersionState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.known ? &info : nullptr;
}

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() const {
  VersionState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.version;
}

void NSProcessInfoSetOperatingSystemVersion(const NSOperatingSystemVersion& version) {
  VersionState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.known = true;
  state.version = version;
}

void NSProcessInfoClearOperatingSystemVersion() {
  VersionState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.known = false;
  state.version = NSOperatingSystemVersion();
}
