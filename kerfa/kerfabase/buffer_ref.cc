#include "kerfabase/buffer_ref.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "logging/llog.h"

namespace kerfa {

const BufferDeallocator kBufferDeallocatorNull;
const BufferDeallocator kBufferDeallocatorFree = [](uint8_t* data) { free(data); };

namespace {

uint8_t* Allocate(int size) {
  LCHECK_GE(size, 0);
  uint8_t* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  LCHECK(data != nullptr || size == 0) << "out of memory for " << size << " bytes";
  return data;
}

// A new malloc record holding a copy of the bytes; size 0 allocates nothing.
std::unique_ptr<InternalBuffer> CopyOf(const void* data, int size) {
  LCHECK_GE(size, 0);
  auto buffer = std::make_unique<InternalBuffer>();
  if (size > 0) {
    buffer->data = Allocate(size);
    memcpy(buffer->data, data, static_cast<size_t>(size));
  }
  buffer->size = size;
  return buffer;
}

}  // namespace

InternalBuffer::~InternalBuffer() { Release(); }

void InternalBuffer::Release() {
  if (data != nullptr) {
    if (custom) {
      if (deallocator) deallocator(data);
      deallocator = nullptr;
      custom = false;
    } else {
      free(data);
    }
  }
  data = nullptr;
  size = 0;
}

ReadOnlyBufferRef::ReadOnlyBufferRef(const void* data, int size) : buffer_(CopyOf(data, size)) {}

ReadOnlyBufferRef::ReadOnlyBufferRef(const void* data, int size,
                                     const BufferDeallocator& deallocator) {
  LCHECK_GE(size, 0);
  auto buffer = std::make_shared<InternalBuffer>();
  buffer->data = static_cast<uint8_t*>(const_cast<void*>(data));
  buffer->size = size;
  buffer->deallocator = deallocator;
  buffer->custom = true;
  buffer_ = std::move(buffer);
}

ReadOnlyBufferRef::ReadOnlyBufferRef(const BufferRef& other) { *this = other; }

ReadOnlyBufferRef& ReadOnlyBufferRef::operator=(const BufferRef& other) {
  if (&other == this) return *this;
  if (other.IsWritable()) {
    buffer_ = CopyOf(other.Data(), other.Size());
  } else {
    buffer_ = static_cast<const ReadOnlyBufferRef&>(other).buffer_;
  }
  return *this;
}

ReadOnlyBufferRef& ReadOnlyBufferRef::operator=(const ReadOnlyBufferRef& other) {
  return *this = static_cast<const BufferRef&>(other);
}

ReadOnlyBufferRef& ReadOnlyBufferRef::operator=(BufferRef&& other) {
  if (&other == this) return *this;
  if (other.IsWritable()) {
    buffer_ = std::move(static_cast<WritableBufferRef&>(other).buffer_);
  } else {
    buffer_ = std::move(static_cast<ReadOnlyBufferRef&>(other).buffer_);
  }
  return *this;
}

ReadOnlyBufferRef& ReadOnlyBufferRef::operator=(ReadOnlyBufferRef&& other) {
  return *this = static_cast<BufferRef&&>(other);
}

const uint8_t* ReadOnlyBufferRef::Data() const { return buffer_ ? buffer_->data : nullptr; }

int ReadOnlyBufferRef::Size() const { return buffer_ ? buffer_->size : 0; }

WritableBufferRef::WritableBufferRef(int size) : buffer_(std::make_unique<InternalBuffer>()) {
  buffer_->data = Allocate(size);
  buffer_->size = size;
}

WritableBufferRef::WritableBufferRef(const void* data, int size) : buffer_(CopyOf(data, size)) {}

WritableBufferRef::WritableBufferRef(WritableBufferRef&& other) noexcept
    : buffer_(std::move(other.buffer_)) {}

WritableBufferRef::~WritableBufferRef() = default;

WritableBufferRef& WritableBufferRef::operator=(BufferRef&& other) {
  if (&other == this) return *this;
  if (other.IsWritable()) {
    buffer_ = std::move(static_cast<WritableBufferRef&>(other).buffer_);
  } else {
    auto& source = static_cast<ReadOnlyBufferRef&>(other);
    buffer_ = CopyOf(source.Data(), source.Size());
    source.buffer_.reset();
  }
  return *this;
}

WritableBufferRef& WritableBufferRef::operator=(WritableBufferRef&& other) {
  return *this = static_cast<BufferRef&&>(other);
}

const uint8_t* WritableBufferRef::Data() const { return buffer_ ? buffer_->data : nullptr; }

uint8_t* WritableBufferRef::WritableData() const { return buffer_ ? buffer_->data : nullptr; }

int WritableBufferRef::Size() const { return buffer_ ? buffer_->size : 0; }

void WritableBufferRef::Free() {
  if (buffer_) buffer_->Release();
}

void WritableBufferRef::Append(const void* data, int length) {
  if (data == nullptr || length <= 0) return;
  if (!buffer_) {
    buffer_ = CopyOf(data, length);
    return;
  }
  const int oldSize = buffer_->size;
  LCHECK_LE(length, INT_MAX - oldSize) << " appended block exceeds the largest buffer";
  auto grown = std::make_unique<InternalBuffer>();
  grown->data = Allocate(oldSize + length);
  grown->size = oldSize + length;
  if (oldSize > 0) memcpy(grown->data, buffer_->data, static_cast<size_t>(oldSize));
  memcpy(grown->data + oldSize, data, static_cast<size_t>(length));
  buffer_ = std::move(grown);  // the old record releases its bytes its own way
}

void WritableBufferRef::Append(const BufferRef& other) { Append(other.Data(), other.Size()); }

}  // namespace kerfa
