// The base classes of every Metal wrapper, and the device they are made on.
//
// A wrapper is made empty and filled by one Create returning lumo::aError; a second Create
// answers -30 with the class's "Duplicate create" text and changes nothing.
#pragma once

#include <memory>
#include <string>

#include "Utils/aerror.h"
#include "platform/metal/mtl_device.h"
#include "platform/system/ns_object.h"

namespace lumo {

class MetalDevice;

// A Metal failure (-30) with the given text.
inline aError MetalError(std::string message) {
  return aError(kErrMetal, std::move(message), "lumo");
}

class MetalResource {
 public:
  MetalResource() = default;
  MetalResource(const MetalResource&) = delete;
  MetalResource& operator=(const MetalResource&) = delete;
  virtual ~MetalResource();

  // The wrapped platform object; nullptr until created.
  NSObject* metal_id() const { return metal_id_; }

 protected:
  NSObject* metal_id_ = nullptr;  // one owned reference
};

class MetalResourceOnDevice : public MetalResource {
 public:
  ~MetalResourceOnDevice() override;
  const std::shared_ptr<MetalDevice>& device() const { return device_; }

 protected:
  std::shared_ptr<MetalDevice> device_;
};

class MetalDevice : public MetalResource {
 public:
  // -1 asks for the system default device, as does an index past the devices there are.
  aError Create(int device_index);
  std::string GetDeviceName() const;
  // True when the device has memory of its own (no unified memory); false before Create.
  bool IsDiscreteMemory() const;

  MTLDevice* mtl_device() const { return static_cast<MTLDevice*>(metal_id_); }
};

// The platform device of a device wrapper; nullptr for none or one never created.
inline MTLDevice* PlatformDevice(const std::shared_ptr<MetalDevice>& device) {
  return device ? device->mtl_device() : nullptr;
}

}  // namespace lumo
