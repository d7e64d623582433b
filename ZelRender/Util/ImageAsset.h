// The least of an image asset the texture helpers need: a local file whose bytes are read on
// demand. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelrender {

class ImageAsset {
 public:
  explicit ImageAsset(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // Empty until LoadData succeeded.
  const std::vector<uint8_t>& Data() const { return data_; }
  // Reads the whole file; false (and no data) when it cannot be read, is empty or is larger
  // than a decoder can take (2 GiB).
  bool LoadData();

 private:
  std::string path_;
  std::vector<uint8_t> data_;
};

}  // namespace zelrender
