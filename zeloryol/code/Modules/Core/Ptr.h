// Intrusive pointer to a RefCounted object: copies add a reference, the last release destroys.
#pragma once

#include <utility>

namespace Oryol {

template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  // A new object has a count of 0, so the first Ptr made from it takes ownership, and dropping
  // that Ptr destroys the object.
  Ptr(T* p) : p_(p) {
    if (p_) p_->addRef();
  }
  Ptr(const Ptr& rhs) : Ptr(rhs.p_) {}
  Ptr(Ptr&& rhs) noexcept : p_(rhs.p_) { rhs.p_ = nullptr; }
  template <class U>
  Ptr(const Ptr<U>& rhs) : Ptr(rhs.get()) {}
  ~Ptr() { reset(); }

  Ptr& operator=(const Ptr& rhs) {
    // The copy adds its reference before the old one is released, so self-assignment is harmless.
    Ptr copy(rhs);
    std::swap(p_, copy.p_);
    return *this;
  }
  Ptr& operator=(Ptr&& rhs) noexcept {
    // The old object moves into rhs and loses this reference when rhs lets go, not here.
    std::swap(p_, rhs.p_);
    return *this;
  }

  void reset() {
    if (p_) {
      T* old = p_;
      // Emptied first, so code run by the release finds this Ptr null.
      p_ = nullptr;
      old->release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool isValid() const { return p_ != nullptr; }
  bool operator==(const Ptr& rhs) const { return p_ == rhs.p_; }
  bool operator!=(const Ptr& rhs) const { return p_ != rhs.p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace Oryol
