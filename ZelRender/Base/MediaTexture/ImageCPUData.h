// CPU-side side data of a frame record: maps made by the dynamic-stitch stages, sized in map
// cells, tagged by what they are used for. Immutable once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zelrender {

class ImageCPUData {
 public:
  enum class Usage : int32_t {
    StitchUVMap = 1,
    StitchAlphaMap = 2,
    FirstLensFusionMap = 3,
    SecondLensFusionMap = 4,
    FisheyeAlphaMap = 5,
    RemapMap = 6,
    ColorAdjustMap = 7,
    RotationQuaternion = 8,  // exactly 16 bytes: four floats
  };

  ImageCPUData(Usage usage, int32_t width, int32_t height, std::vector<uint8_t> bytes)
      : usage_(usage), width_(width), height_(height), bytes_(std::move(bytes)) {}

  Usage GetUsage() const { return usage_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  const uint8_t* GetData() const { return bytes_.data(); }
  size_t GetSize() const { return bytes_.size(); }

 private:
  Usage usage_;
  int32_t width_;
  int32_t height_;
  std::vector<uint8_t> bytes_;
};

}  // namespace zelrender
