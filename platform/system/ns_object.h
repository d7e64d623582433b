// The root of the reference-counted platform objects (Metal, CoreVideo, CoreFoundation).
//
// An object starts with one reference, owned by whoever made it: every create, copy or new...
// call hands its caller a reference that the caller gives back with release(). Getters hand out
// borrowed pointers. Counts are atomic, so references may move between threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class NSObject {
 public:
  NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;

  // Adds a reference and returns the object.
  const NSObject* retain() const {
    retain_count_.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  // Drops a reference; the last one destroys the object.
  void release() const {
    if (retain_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  long retainCount() const { return retain_count_.load(std::memory_order_acquire); }

 protected:
  virtual ~NSObject() = default;

 private:
  mutable std::atomic<long> retain_count_{1};
};

// Owns one reference to a platform object.
template <typename T>
class NSRef {
 public:
  NSRef() = default;
  NSRef(std::nullptr_t) {}
  // Takes over a reference the caller owns.
  static NSRef Adopt(T* object) {
    NSRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own.
  static NSRef Retain(T* object) {
    if (object) object->retain();
    return Adopt(object);
  }
  NSRef(const NSRef& other) : object_(other.object_) {
    if (object_) object_->retain();
  }
  NSRef(NSRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  NSRef& operator=(NSRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~NSRef() {
    if (object_) object_->release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

// An immutable list of retained objects.
template <typename T>
class NSArray : public NSObject {
 public:
  explicit NSArray(const std::vector<T*>& objects) {
    objects_.reserve(objects.size());
    for (T* object : objects) objects_.push_back(NSRef<T>::Retain(object));
  }
  size_t count() const { return objects_.size(); }
  // Borrowed; nullptr past the end.
  T* objectAtIndexedSubscript(size_t index) const {
    return index < objects_.size() ? objects_[index].get() : nullptr;
  }

 private:
  std::vector<NSRef<T>> objects_;
};

// An error that a platform call hands back through an out-parameter (owned by the caller).
class NSError : public NSObject {
 public:
  NSError(std::string domain, long code, std::string description)
      : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}
  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const std::string& localizedDescription() const { return description_; }

  // Stores a new error in *out when out is not null.
  static void Report(NSError** out, const std::string& domain, long code,
                     const std::string& description) {
    if (out) *out = new NSError(domain, code, description);
  }

 private:
  std::string domain_;
  long code_;
  std::string description_;
};
