// The engine's raw allocation functions; engine objects are constructed in place in them.
#pragma once

#include <new>
#include <utility>

namespace Oryol {

class Memory {
 public:
  static void* Alloc(int numBytes);
  static void Free(void* p);
  // Source first, as the engine has always ordered it.
  static void Copy(const void* src, void* dst, int numBytes);

  template <class T, class... Args>
  static T* New(Args&&... args) {
    return new (Alloc(static_cast<int>(sizeof(T)))) T(std::forward<Args>(args)...);
  }
  template <class T>
  static void Delete(T* p) {
    if (p != nullptr) {
      p->~T();
      Free(p);
    }
  }
};

}  // namespace Oryol
