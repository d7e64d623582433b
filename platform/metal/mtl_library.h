// Libraries compiled from source, their kernel functions and compute pipeline states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_kernel.h"
#include "platform/system/ns_object.h"

// Ties a kernel name to the C++ body found for it when the library was built. It has no setters,
// and it retains the device, so device() stays valid as long as the function does.
class MTLFunction : public NSObject {
 public:
  MTLFunction(MTLDevice* device, std::string name, metal::kernel_function body)
      : device_(NSRef<MTLDevice>::Retain(device)), name_(std::move(name)), body_(std::move(body)) {}
  MTLDevice* device() const { return device_.get(); }
  const std::string& name() const { return name_; }
  // The reference points into this object, so it is valid only while the function is alive.
  const metal::kernel_function& body() const { return body_; }

 private:
  NSRef<MTLDevice> device_;
  std::string name_;
  metal::kernel_function body_;
};

class MTLLibrary : public NSObject {
 public:
  MTLDevice* device() const { return device_.get(); }
  // The kernel functions of the source, in the order they are declared.
  std::vector<std::string> functionNames() const;
  // nullptr when the library has no function of that name.
  MTLFunction* newFunctionWithName(const std::string& name) const;

 private:
  // The constructor is private, so libraries come from MTLDevice, which has already checked that
  // names are unique and bodies are not empty.
  friend class MTLDevice;
  MTLLibrary(MTLDevice* device, std::vector<NSRef<MTLFunction>> functions)
      : device_(NSRef<MTLDevice>::Retain(device)), functions_(std::move(functions)) {}

  NSRef<MTLDevice> device_;
  std::vector<NSRef<MTLFunction>> functions_;
};

// Retains the function itself, so functionName() and body() keep working after the library it came
// from is released.
class MTLComputePipelineState : public NSObject {
 public:
  MTLDevice* device() const { return device_.get(); }
  NSUInteger threadExecutionWidth() const { return thread_execution_width_; }
  NSUInteger maxTotalThreadsPerThreadgroup() const { return max_threads_; }
  const std::string& functionName() const { return function_->name(); }
  const metal::kernel_function& body() const { return function_->body(); }

 private:
  friend class MTLDevice;
  // Both limits are read once from the device and kept. The device and the function must not be
  // null: the device is dereferenced here, the function by the accessors.
  MTLComputePipelineState(MTLDevice* device, const MTLFunction* function)
      : device_(NSRef<MTLDevice>::Retain(device)),
        function_(NSRef<const MTLFunction>::Retain(function)),
        thread_execution_width_(device->threadExecutionWidth()),
        max_threads_(device->maxTotalThreadsPerThreadgroup()) {}

  NSRef<MTLDevice> device_;
  NSRef<const MTLFunction> function_;
  NSUInteger thread_execution_width_;
  NSUInteger max_threads_;
};
