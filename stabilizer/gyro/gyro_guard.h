// Keeps exceptions (allocation failures) inside the stabiliser's int-returning operations.
#pragma once

#include <exception>

#include "logging/llog.h"

namespace vlm {
namespace Stabilizer {

// body() or, when it throws, -1 with the failure logged under `owner`.
template <typename Body>
int GuardedCall(const char* operation, Body&& body, const char* owner = "GyroStabilizer") noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    LLOG(E) << owner << ": " << operation << " failed: " << e.what();
  } catch (...) {
    LLOG(E) << owner << ": " << operation << " failed";
  }
  return -1;
}

}  // namespace Stabilizer
}  // namespace vlm
