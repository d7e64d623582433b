/*
 * Holds the textures and samples of a frame together with its side data, and answers questions
 * about the frame from entry 0. Subsets and clones copy the lists but share the textures, samples
 * and side data they point to, so adding to one record's lists leaves the other's alone.
 */
#include "MediaTexture/FrameTextureData.h"

#include "MediaTexture/MediaTexture.h"
#include "TextureLoader/TextureFrame.h"
#include "av_toolbox/MediaSample.h"
#include "logging/llog.h"

namespace zelrender {
FrameTextureData::FrameTextureData(const std::vector<TextureData>& textureDatas)
    : textureDatas_(textureDatas) {}

std::shared_ptr<FrameTextureData> FrameTextureData::MakeWithSubParts(
    const std::shared_ptr<FrameTextureData>& source, const std::vector<uint64_t>& indices) {
  std::vector<TextureData> entries;
  entries.reserve(indices.size());
  const uint64_t count = source->GetTextureDataCount();
  for (uint64_t index : indices) {
    // Checked at 64 bits before the cast below: an index of 4294967296 would narrow to 0 and pass
    // the range check in GetTextureData.
    LCHECK(index < count);
    entries.push_back(source->GetTextureData(static_cast<int32_t>(index)));
  }
  auto record = std::make_shared<FrameTextureData>(entries);
  record->sideDatas = source->sideDatas;
  return record;
}

const TextureData& FrameTextureData::GetTextureData(int32_t index) const {
  if (!(index >= 0 && static_cast<size_t>(index) < textureDatas_.size())) {
    ::vlm::LLogMessage("index >= 0 && index < textureDatas_.size()", __FILE__, __func__, __LINE__)
            .stream()
        << "bad index: " << index;
  }
  return textureDatas_[static_cast<size_t>(index)];
}

vlm::IdxTimed FrameTextureData::GetSrcIdxTimed() const {
  const TextureData& entry = GetTextureData(0);
  // An entry may have a texture but no sample; it then reports position (0, 0.0) here and serial
  // -1 in GetSrcSerialId.
  if (!entry.mediaSample) return vlm::IdxTimed(0, 0.0);
  return entry.mediaSample->meta->src_position;
}

int32_t FrameTextureData::GetSrcSerialId() const {
  const TextureData& entry = GetTextureData(0);
  if (!entry.mediaSample) return -1;
  return entry.mediaSample->meta->serial;
}

int32_t FrameTextureData::GetTextureWidth() const {
  const TextureData& entry = GetTextureData(0);
  // The texture's size wins over the decoded frame's when both are present; the sample serves
  // entries that have no texture yet or at all.
  if (entry.mediaTexture) return entry.mediaTexture->GetWidth();
  if (entry.mediaSample && entry.mediaSample->frame_) return entry.mediaSample->frame_->width;
  LCHECK(false)
      << "get texture width fail, FrameTextureData both no MediaTexture and no MediaSample";
  return 0;
}

int32_t FrameTextureData::GetTextureHeight() const {
  const TextureData& entry = GetTextureData(0);
  if (entry.mediaTexture) return entry.mediaTexture->GetHeight();
  if (entry.mediaSample && entry.mediaSample->frame_) return entry.mediaSample->frame_->height;
  LCHECK(false)
      << "get texture height fail, FrameTextureData both no MediaTexture and no MediaSample";
  return 0;
}

std::shared_ptr<ImageCPUData> FrameTextureData::GetSideDataByUsage(
    ImageCPUData::Usage usage) const {
  // Null entries are skipped and the first match is returned, so a second entry of the same usage
  // could not be reached. AddSideData keeps usages unique for this reason; its argument must not
  // be null.
  for (const auto& side : sideDatas) {
    if (side && side->GetUsage() == usage) return side;
  }
  return nullptr;
}

bool FrameTextureData::HasSideData(ImageCPUData::Usage usage) const {
  return GetSideDataByUsage(usage) != nullptr;
}

void FrameTextureData::AddSideData(const std::shared_ptr<ImageCPUData>& sidedata) {
  LCHECK(!HasSideData(sidedata->GetUsage()))
      << "sidedata with usage: " << static_cast<int>(sidedata->GetUsage());
  sideDatas.push_back(sidedata);
}

FrameTextureData* FrameTextureData::Clone() const {
  auto* copy = new FrameTextureData(textureDatas_);
  copy->sideDatas = sideDatas;
  // The extra value is carried over here, unlike in MakeWithSubParts.
  copy->extraValue = extraValue;
  return copy;
}

}  // namespace zelrender
