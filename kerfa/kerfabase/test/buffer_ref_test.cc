/*
 * Pins down who owns the bytes behind the two buffer handles. Read-only handles share one block
 * when copied, while a writable handle keeps bytes that others cannot see change. Moving a
 * writable into a read-only handle passes the block on; the opposite direction is tested to copy.
 * Equal Data() pointers prove sharing, and counting deallocators show when a wrapped block loses
 * its last holder.
 */
#include "kerfabase/buffer_ref.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kerfa::ReadOnlyBufferRef;
using kerfa::WritableBufferRef;

std::string Bytes(const kerfa::BufferRef& b) {
  // An empty handle has null data, from which a std::string must not be built, so it maps to an
  // empty string.
  return b.Data() == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b.Data()),
                                                           static_cast<size_t>(b.Size()));
}

TEST(BufferRef, EmptyHandles) {
  ReadOnlyBufferRef r;
  WritableBufferRef w;
  // The casts give both list elements one type; with two different pointer types the list's type
  // could not be deduced.
  for (const kerfa::BufferRef* b : {static_cast<kerfa::BufferRef*>(&r),
                                    static_cast<kerfa::BufferRef*>(&w)}) {
    EXPECT_EQ(b->Data(), nullptr);
    EXPECT_EQ(b->Size(), 0);
    EXPECT_TRUE(b->Empty());
  }
  EXPECT_FALSE(r.IsWritable());
  EXPECT_TRUE(w.IsWritable());

  // A size of 0 gives an empty handle even though the source pointer is not null.
  ReadOnlyBufferRef zero("abc", 0);
  EXPECT_EQ(zero.Size(), 0);
  EXPECT_EQ(zero.Data(), nullptr);
  EXPECT_TRUE(zero.Empty());
}

TEST(BufferRef, ReadOnlyCopiesAndShares) {
  char source[] = "hello";
  ReadOnlyBufferRef a(source, 5);
  source[0] = 'J';
  EXPECT_EQ(Bytes(a), "hello") << "the pointer/size constructor copies";

  ReadOnlyBufferRef b(a);
  ReadOnlyBufferRef c;
  // Seen as a plain BufferRef, a read-only source is shared here, while the writable source below
  // is copied. The static type is the same in both, so the choice depends on the object itself.
  c = static_cast<const kerfa::BufferRef&>(a);
  EXPECT_EQ(b.Data(), a.Data());
  EXPECT_EQ(c.Data(), a.Data());

  WritableBufferRef w("abc", 3);
  ReadOnlyBufferRef copy(static_cast<const kerfa::BufferRef&>(w));
  ReadOnlyBufferRef assigned;
  assigned = static_cast<const kerfa::BufferRef&>(w);
  w.WritableData()[0] = 'X';
  EXPECT_EQ(Bytes(copy), "abc");
  EXPECT_EQ(Bytes(assigned), "abc");
  EXPECT_EQ(Bytes(w), "Xbc") << "copying from a writable keeps the source";
}

TEST(BufferRef, MoveWritableIntoReadOnlyHandsStorageOver) {
  WritableBufferRef w(4);
  memcpy(w.WritableData(), "data", 4);
  // Noted before the moves: finding the same address afterwards proves that the block changed
  // hands without a copy.
  const uint8_t* before = w.Data();

  ReadOnlyBufferRef r;
  r = std::move(w);
  EXPECT_EQ(r.Data(), before);
  EXPECT_EQ(Bytes(r), "data");
  EXPECT_EQ(w.Data(), nullptr);  // NOLINT(bugprone-use-after-move): the handle is left empty
  EXPECT_EQ(w.Size(), 0);

  ReadOnlyBufferRef r2;
  r2 = std::move(r);
  EXPECT_EQ(r2.Data(), before);
  EXPECT_EQ(r.Data(), nullptr);  // NOLINT(bugprone-use-after-move)
}

TEST(BufferRef, MoveSharedReadOnlyIntoWritableCopies) {
  ReadOnlyBufferRef shared("abcd", 4);
  // A second holder, so that a write through `w` would show up here if the move had passed on the
  // shared block.
  ReadOnlyBufferRef other(shared);
  WritableBufferRef w;
  w = std::move(shared);
  EXPECT_NE(w.Data(), other.Data());
  EXPECT_EQ(Bytes(w), "abcd");
  w.WritableData()[0] = 'z';
  EXPECT_EQ(Bytes(other), "abcd");
  EXPECT_EQ(shared.Data(), nullptr);  // NOLINT(bugprone-use-after-move)

  WritableBufferRef moved(std::move(w));
  EXPECT_EQ(Bytes(moved), "zbcd");
  WritableBufferRef target;
  target = std::move(moved);
  EXPECT_EQ(Bytes(target), "zbcd");
  EXPECT_EQ(moved.Data(), nullptr);  // NOLINT(bugprone-use-after-move)
}

TEST(BufferRef, WrappedMemoryUsesItsDeallocator) {
  uint8_t outside[3] = {1, 2, 3};
  {
    // The array lives on the stack, so wrapping it needs a deallocator that leaves it alone.
    ReadOnlyBufferRef a(outside, 3, kerfa::kBufferDeallocatorNull);
    ReadOnlyBufferRef b(a);
    EXPECT_EQ(a.Data(), outside) << "wrapping does not copy";
  }
  EXPECT_EQ(outside[0], 1);

  int calls = 0;
  const uint8_t* released = nullptr;
  {
    ReadOnlyBufferRef a(outside, 3, [&](uint8_t* p) {
      ++calls;
      released = p;
    });
    // Three handles now share one wrapped block, so its deallocator must run once, when the last
    // of them goes at the end of the scope, and not once per handle.
    ReadOnlyBufferRef b(a);
    ReadOnlyBufferRef c;
    c = b;
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(released, outside);

  // kBufferDeallocatorFree frees the block; LeakSanitizer reports it otherwise.
  uint8_t* heap = static_cast<uint8_t*>(malloc(2));
  ReadOnlyBufferRef viaFree(heap, 2, kerfa::kBufferDeallocatorFree);
  EXPECT_EQ(viaFree.Data(), heap);
}

TEST(BufferRef, AppendAndFree) {
  WritableBufferRef w;
  // Null data with a size, and data with size 0, both append nothing and leave the handle without
  // a block.
  w.Append(nullptr, 5);
  w.Append("xyz", 0);
  EXPECT_EQ(w.Data(), nullptr);
  EXPECT_EQ(w.Size(), 0);

  w.Append("ab", 2);
  EXPECT_EQ(Bytes(w), "ab");
  w.Append(ReadOnlyBufferRef("cde", 3));
  EXPECT_EQ(Bytes(w), "abcde");
  EXPECT_EQ(w.Size(), 5);

  w.Free();
  EXPECT_EQ(w.Size(), 0);
  EXPECT_EQ(w.Data(), nullptr);
  // Free drops the old content as well as the block, so the result is "new" and not "abcdenew".
  w.Append("new", 3);
  EXPECT_EQ(Bytes(w), "new");
}

TEST(BufferRef, MovingReadOnlyIntoWritableDropsTheSourceReference) {
  // Declared ahead of the handles, since the deallocator of the block that `keep` holds still
  // increments it when the test's locals are destroyed.
  int calls = 0;
  uint8_t outside[2] = {'o', 'k'};
  ReadOnlyBufferRef wrapped(outside, 2, [&](uint8_t*) { ++calls; });
  WritableBufferRef w;
  w = std::move(wrapped);  // copies; the wrapped record goes with the last read-only handle
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Bytes(w), "ok");

  ReadOnlyBufferRef again(outside, 2, [&](uint8_t*) { ++calls; });
  ReadOnlyBufferRef keep(again);
  WritableBufferRef w2;
  w2 = std::move(again);
  EXPECT_EQ(calls, 1) << "another holder still shares the wrapped record";
}

}  // namespace
