/*
 * Holds the one owned reference behind each wrapper and picks the Metal device. An index that
 * selects nothing falls back to the system default, so with two devices index 1 gives the second
 * and index 5 the default.
 */
#include "metal/metal_resource.h"

#include <cstdint>

namespace lumo {

MetalResource::~MetalResource() {
  if (metal_id_) metal_id_->release();
}

MetalResourceOnDevice::~MetalResourceOnDevice() { device_.reset(); }

aError MetalDevice::Create(int device_index) {
  if (metal_id_) return MetalError("Duplicate create device.");
  auto devices = NSRef<NSArray<MTLDevice>>::Adopt(MTLCopyAllDevices());
  MTLDevice* device = nullptr;
  // A negative index widens to a huge unsigned number and so never selects a device.
  const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(device_index));
  if (device_index != -1 && devices && devices->count() > index) {
    device = devices->objectAtIndexedSubscript(index);
    // The array only lends the device and is released on return, whereas the default device below
    // comes already owned.
    if (device) device->retain();
  }
  if (!device) device = MTLCreateSystemDefaultDevice();
  if (!device) return MetalError("Create device failed.");
  metal_id_ = device;
  return aError();
}

std::string MetalDevice::GetDeviceName() const {
  return metal_id_ ? mtl_device()->name() : std::string();
}

bool MetalDevice::IsDiscreteMemory() const {
  return metal_id_ && !mtl_device()->hasUnifiedMemory();
}

}  // namespace lumo
