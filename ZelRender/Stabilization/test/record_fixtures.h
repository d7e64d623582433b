// Buffers of records made by the tests.
#pragma once

#include <memory>
#include <vector>

#include "Source/RawDataBuffer.h"

namespace zelrender {
namespace test {

// Items are packed with sizeof(Item) as the stride. Callers pass temporary vectors and query the
// buffer later, so it has to hold bytes of its own.
template <typename Item>
std::shared_ptr<RawDataMemBuffer> MemOf(const std::vector<Item>& items) {
  return std::make_shared<RawDataMemBuffer>(
      kerfa::WritableBufferRef(items.data(), static_cast<int>(items.size() * sizeof(Item))),
      sizeof(Item));
}

// The item size is given separately, so a test can pair it with a byte count it does not divide.
inline std::shared_ptr<RawDataMemBuffer> MemOfBytes(const std::vector<uint8_t>& bytes,
                                                    size_t itemSize) {
  return std::make_shared<RawDataMemBuffer>(
      kerfa::WritableBufferRef(bytes.data(), static_cast<int>(bytes.size())), itemSize);
}

}  // namespace test
}  // namespace zelrender
