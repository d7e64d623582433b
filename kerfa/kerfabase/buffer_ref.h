// Handles over one shared byte-storage record.
//
// ReadOnlyBufferRef: immutable bytes shared by reference count, safe to read from any thread.
// WritableBufferRef: bytes with a single owner that can be written and grown.
// Move-assigning a WritableBufferRef into a ReadOnlyBufferRef hands the storage over without a
// copy; every other conversion copies.
//
//   kerfa::WritableBufferRef w(size);
//   fill(w.WritableData(), size);
//   kerfa::ReadOnlyBufferRef r;
//   r = std::move(w);  // no copy; w is now empty
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kerfa {

// Releases wrapped memory; an empty function releases nothing.
using BufferDeallocator = std::function<void(uint8_t*)>;

extern const BufferDeallocator kBufferDeallocatorNull;  // memory owned elsewhere
extern const BufferDeallocator kBufferDeallocatorFree;  // calls free

struct InternalBuffer {
  InternalBuffer() = default;
  ~InternalBuffer();
  InternalBuffer(const InternalBuffer&) = delete;
  InternalBuffer& operator=(const InternalBuffer&) = delete;

  // Releases the bytes (through the deallocator when custom, else free); data null, size 0.
  void Release();

  uint8_t* data = nullptr;
  int size = 0;
  BufferDeallocator deallocator;
  bool custom = false;  // bytes are released through `deallocator` instead of free
};

class BufferRef {
 public:
  virtual const uint8_t* Data() const = 0;
  virtual int Size() const = 0;
  virtual bool IsWritable() const = 0;
  virtual bool Empty() const { return Size() == 0; }
  virtual ~BufferRef() = default;
};

class ReadOnlyBufferRef : public BufferRef {
 public:
  ReadOnlyBufferRef() = default;
  // Copies `size` bytes (size 0 allocates nothing).
  ReadOnlyBufferRef(const void* data, int size);
  // Wraps `data` without copying; `deallocator` releases it when the last handle goes.
  ReadOnlyBufferRef(const void* data, int size, const BufferDeallocator& deallocator);
  // A writable source is copied; a read-only one is shared.
  ReadOnlyBufferRef(const BufferRef& other);
  ReadOnlyBufferRef(const ReadOnlyBufferRef& other) = default;
  ReadOnlyBufferRef(ReadOnlyBufferRef&& other) noexcept = default;
  ~ReadOnlyBufferRef() override = default;

  ReadOnlyBufferRef& operator=(const BufferRef& other);
  ReadOnlyBufferRef& operator=(const ReadOnlyBufferRef& other);
  // A writable source hands its storage over; a read-only one its reference. The source is
  // left without storage.
  ReadOnlyBufferRef& operator=(BufferRef&& other);
  ReadOnlyBufferRef& operator=(ReadOnlyBufferRef&& other);

  const uint8_t* Data() const override;
  int Size() const override;
  bool IsWritable() const override { return false; }

 private:
  friend class WritableBufferRef;
  std::shared_ptr<const InternalBuffer> buffer_;
};

class WritableBufferRef : public BufferRef {
 public:
  WritableBufferRef() = default;
  explicit WritableBufferRef(int size);  // contents undefined
  WritableBufferRef(const void* data, int size);
  WritableBufferRef(WritableBufferRef&& other) noexcept;
  WritableBufferRef(const WritableBufferRef&) = delete;
  WritableBufferRef& operator=(const WritableBufferRef&) = delete;
  ~WritableBufferRef() override;

  // A writable source hands its storage over; a read-only one is copied and then dropped.
  WritableBufferRef& operator=(BufferRef&& other);
  WritableBufferRef& operator=(WritableBufferRef&& other);

  const uint8_t* Data() const override;
  uint8_t* WritableData() const;
  int Size() const override;
  bool IsWritable() const override { return true; }

  // Releases the bytes and keeps the empty record.
  void Free();
  // Reallocates to exactly the new total; no effect for a null pointer or a length of 0.
  void Append(const void* data, int length);
  void Append(const BufferRef& other);

 private:
  friend class ReadOnlyBufferRef;
  std::unique_ptr<InternalBuffer> buffer_;
};

}  // namespace kerfa
