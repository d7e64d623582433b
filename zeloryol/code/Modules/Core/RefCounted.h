// Intrusive reference counting of engine objects (loggers, platform data).
#pragma once

#include <atomic>
#include <cstdint>

namespace Oryol {

class RefCounted {
 public:
  // Runs the destructor and returns the memory to Memory::Free: objects live in Memory::New.
  virtual void destroy();
  virtual ~RefCounted() = default;

  void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }
  int32_t GetRefCount() const { return refCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> refCount{0};
};

}  // namespace Oryol
