// What the two underwater fronts (this folder's UnderwaterCorrection and the player's
// UnderwaterCorrection2) do alike: the compute types they answer for, the start of Open and the
// forwarding of calls to the implementation. Templates over the implementation's type, so that
// neither front's base class comes with it.
#pragma once

#include <memory>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "logging/llog.h"
#include "metal/system_info.h"

namespace lumo {
namespace underwater {

inline bool IsComputeTypeSupport(eComputeType type) {
  switch (type) {
    case CPU:
      return true;
    case METAL:
      return metal_feature::MetalSupport();
    case VULKAN:
      return vulkan_feature::VulkanSupport();
    default:
      return false;
  }
}

// The start of Open: sizes below 32 are refused, a second Open keeps the implementation it has
// and answers ok. False, with *result set, when Open ends here; otherwise the compute type is
// logged and the caller builds the implementation.
template <typename Impl>
bool OpenPrologue(const char* file, int width, int height, eComputeType type,
                  const std::shared_ptr<Impl>& impl, aError* result) {
  if (width < 32 || height < 32) {
    *result = GuardFailed(kErrInvalidParam, "Open", "width < 32 || height < 32", file, __LINE__);
    return false;
  }
  if (impl) {
    *result = aError();
    return false;
  }
  vlm::LLogMessage(file, "Open", __LINE__, vlm::LOG_LEVEL_I).stream()
      << "underwater correction compute type:" << type;
  return true;
}

// call(impl) with -11 before Open; exceptions become errors.
template <typename Impl, typename Call>
aError Forward(const std::shared_ptr<Impl>& impl, Call call) {
  if (!impl) return aError(kErrUninited, "", "lumo");
  return CatchAll([&] { return call(*impl); });
}

// Pixel buffers go to the Metal implementation only: -11 before Open, -3 for another compute
// type. The call holds its own reference to the implementation.
template <typename Metal, typename Impl, typename Call>
aError ForwardToMetal(const std::shared_ptr<Impl>& impl, int compute_type, Call call) {
  if (!impl) return aError(kErrUninited, "", "lumo");
  if (compute_type != METAL) return aError(kErrUnsupport, "", "lumo");
  const std::shared_ptr<Impl> held = impl;
  return CatchAll([&] { return call(*static_cast<Metal*>(held.get())); });
}

}  // namespace underwater
}  // namespace lumo
