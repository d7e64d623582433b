/*
 * Loads a file in one read: LoadData opens it at the end to learn its size, rewinds, and moves the
 * buffer into data_ only after a complete read.
 */
#include "Util/ImageAsset.h"

#include <climits>
#include <fstream>

namespace zelrender {

bool ImageAsset::LoadData() {
  // Cleared first, so a failed reload does not leave the earlier bytes behind.
  data_.clear();
  std::ifstream in(path_, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size <= 0 || size > INT_MAX) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
  data_ = std::move(bytes);
  return true;
}

}  // namespace zelrender
