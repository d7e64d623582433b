// A message for a looper: a small dictionary of named values, a kind, and a weak reference to
// the handler that receives it. Always owned by a shared pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "Core/Looper/Any.h"

namespace Oryol {

class Handler;

class Message : public std::enable_shared_from_this<Message> {
 public:
  // The handler must be owned by a shared pointer (std::bad_weak_ptr otherwise).
  static std::shared_ptr<Message> Create(Handler* handler, int32_t kind);

  template <class T>
  Message& Put(const std::string& key, T value) {
    values[key] = Any(std::move(value));
    return *this;
  }
  // False (out untouched) when absent; a value of another type is an assertion.
  template <class T>
  bool Find(const std::string& key, T* out) const {
    auto it = values.find(key);
    if (it == values.end()) return false;
    *out = it->second.AnyCast<T>();
    return true;
  }

  // Hands the message to its handler's looper; callable from any thread.
  void PostWithDelayMs(int ms);

  int32_t Kind() const { return kind; }
  std::shared_ptr<Handler> GetHandler() const { return mHandler.lock(); }

 private:
  Message(int32_t kind) : kind(kind) {}

  std::unordered_map<std::string, Any> values;
  std::weak_ptr<Handler> mHandler;
  const int32_t kind;
};

class Looper;

class Handler : public std::enable_shared_from_this<Handler> {
 public:
  virtual ~Handler() = default;
  virtual void HandleMessage(const std::shared_ptr<Message>& msg) = 0;

  std::weak_ptr<Looper> mLooper;
};

}  // namespace Oryol
