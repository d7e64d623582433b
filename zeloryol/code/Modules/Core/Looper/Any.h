// A type-erased value of the message dictionaries: an owned, cloneable holder of one value.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "Core/Assertion.h"

namespace Oryol {

// Copying clones the holder, so two Any objects never share one; a copy of an empty Any is empty.
class Any {
 public:
  struct Base {
    virtual ~Base() = default;
    virtual Base* clone() const = 0;
  };
  template <class T>
  struct Derived : Base {
    explicit Derived(T v) : value(std::move(v)) {}
    Base* clone() const override { return new Derived(value); }
    T value;
  };

  Any() = default;
  // Leaves out Any itself; otherwise copying a non-const Any would wrap it in another Any.
  template <class T, class = std::enable_if_t<!std::is_same<std::decay_t<T>, Any>::value>>
  Any(T&& value) : ptr(new Derived<std::decay_t<T>>(std::forward<T>(value))) {}
  Any(const Any& rhs) : ptr(rhs.ptr ? rhs.ptr->clone() : nullptr) {}
  Any(Any&& rhs) noexcept = default;
  Any& operator=(const Any& rhs) {
    // The clone is made before reset frees the old value, so self-assignment works.
    ptr.reset(rhs.ptr ? rhs.ptr->clone() : nullptr);
    return *this;
  }
  Any& operator=(Any&& rhs) noexcept = default;

  // Matches the exact stored type: an int is not found as a double, and an empty Any matches
  // nothing.
  template <class U>
  bool Is() const {
    return dynamic_cast<const Derived<U>*>(ptr.get()) != nullptr;
  }
  template <class U>
  const U& AnyCast() const {
    o_assert(Is<U>());
    return static_cast<const Derived<U>*>(ptr.get())->value;
  }

 private:
  std::unique_ptr<Base> ptr;
};

}  // namespace Oryol
