// The frame record of the render library: the textures of one stream of one presentation step,
// each with the decoded sample it came from, plus the CPU side data of the dynamic-stitch stages
// and the stitcher's optional four-float value. Built and read on the render thread; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "MediaTexture/ImageCPUData.h"
#include "av_toolbox/MediaPosition.h"

namespace vlm {
struct MediaSample;
}

namespace zelrender {

class MediaTexture;

struct TextureData {
  std::shared_ptr<MediaTexture> mediaTexture;  // may be null
  std::shared_ptr<vlm::MediaSample> mediaSample;  // may be null
  // 0: the only picture of its stream; 1, 2: first and second sub image.
  int32_t subImageIndex = 0;
};

class FrameTextureData {
 public:
  explicit FrameTextureData(const std::vector<TextureData>& textureDatas);

  // Copies of the source's entries at `indices` (repeats allowed) and its side data; no
  // extra value. An index out of range is a fatal check.
  static std::shared_ptr<FrameTextureData> MakeWithSubParts(
      const std::shared_ptr<FrameTextureData>& source, const std::vector<uint64_t>& indices);

  uint64_t GetTextureDataCount() const { return textureDatas_.size(); }
  const TextureData& GetTextureData(int32_t index) const;  // fatal check on a bad index
  const std::vector<TextureData>& GetTextureDatas() const { return textureDatas_; }

  // Entry 0 is the reference entry: the record must hold at least one.
  vlm::IdxTimed GetSrcIdxTimed() const;
  int32_t GetSrcSerialId() const;
  int32_t GetTextureWidth() const;
  int32_t GetTextureHeight() const;

  std::shared_ptr<ImageCPUData> GetSideDataByUsage(ImageCPUData::Usage usage) const;
  bool HasSideData(ImageCPUData::Usage usage) const;
  // One side data per usage: a second one of the same usage is a fatal check.
  void AddSideData(const std::shared_ptr<ImageCPUData>& sidedata);
  void RemoveAllSideData() { sideDatas.clear(); }
  const std::vector<std::shared_ptr<ImageCPUData>>& GetSideDatas() const { return sideDatas; }

  // A heap copy the caller owns: entries, side data and extra value.
  FrameTextureData* Clone() const;

  std::optional<std::array<float, 4>> extraValue;

 private:
  std::vector<TextureData> textureDatas_;
  std::vector<std::shared_ptr<ImageCPUData>> sideDatas;
};

}  // namespace zelrender
