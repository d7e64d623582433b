/*
 * Pairs each decoded sample of a group with the texture at the matching position in one flat list,
 * and keeps the pairs as one frame record per stream. SetTextures runs WrapToTextureData for the
 * main samples and, when there are second samples, again with an offset past the main ones. The
 * other methods read those records or the first main sample's metadata. After the one-argument
 * constructor there are no records until SetTextures is called, so GetFrameTexture has no valid
 * index before that.
 */
#include "MediaTexture/MediaTextureGroup.h"

#include "MediaTexture/MediaTexture.h"
#include "logging/llog.h"

namespace zelrender {

MediaTextureGroup::MediaTextureGroup(const std::shared_ptr<vlm::VideoSampleGroup>& sampleGroup)
    : sampleGroup_(sampleGroup) {
  LCHECK(sampleGroup != nullptr);
}

MediaTextureGroup::MediaTextureGroup(const std::shared_ptr<vlm::VideoSampleGroup>& sampleGroup,
                                     const std::vector<std::shared_ptr<MediaTexture>>& textures)
    : MediaTextureGroup(sampleGroup) {
  SetTextures(textures);
}

void MediaTextureGroup::WrapToTextureData(
    const std::vector<std::shared_ptr<vlm::MediaSample>>& samples,
    const std::vector<std::shared_ptr<MediaTexture>>& textures, size_t first,
    std::vector<TextureData>& out) {
  if (samples.size() > 2) {
    LLOG(E) << "more than 2 sub image of a virutal texture is not support yet: "
            << samples.size();
    return;
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    TextureData entry;
    // Too short a list leaves the entry without texture rather than reading past its end.
    if (first + i < textures.size()) entry.mediaTexture = textures[first + i];
    entry.mediaSample = samples[i];
    // 0 marks a sample that is the whole picture; a pair is numbered from 1, so samples {a, b} get
    // 1 and 2.
    entry.subImageIndex = samples.size() == 1 ? 0 : static_cast<int32_t>(i) + 1;
    out.push_back(std::move(entry));
  }
}

void MediaTextureGroup::SetTextures(const std::vector<std::shared_ptr<MediaTexture>>& textures) {
  LCHECK(frameTextures_.empty());
  std::vector<TextureData> main;
  WrapToTextureData(sampleGroup_->samples, textures, 0, main);
  // Pushed even when main came back empty, so the main stream keeps index 0 and HasEmptyRecord can
  // find it.
  frameTextures_.push_back(std::make_shared<FrameTextureData>(main));
  if (!sampleGroup_->secondSamples.empty()) {
    std::vector<TextureData> second;
    // With 2 main samples and 1 second sample, first is 2 and the second stream takes textures[2].
    WrapToTextureData(sampleGroup_->secondSamples, textures, sampleGroup_->samples.size(),
                      second);
    frameTextures_.push_back(std::make_shared<FrameTextureData>(second));
  }
}

bool MediaTextureGroup::HasEmptyRecord() const {
  for (const auto& record : frameTextures_) {
    if (record->GetTextureDataCount() == 0) return true;
  }
  return false;
}

const std::shared_ptr<FrameTextureData>& MediaTextureGroup::GetFrameTexture(int32_t index) const {
  if (!(index >= 0 && static_cast<size_t>(index) < frameTextures_.size())) {
    ::vlm::LLogMessage("index >= 0 && index < frameTextures_.size()", __FILE__, __func__,
                       __LINE__)
            .stream()
        << "bad index: " << index;
  }
  return frameTextures_[static_cast<size_t>(index)];
}

std::vector<std::shared_ptr<MediaTexture>> MediaTextureGroup::GetMediaTextures() const {
  std::vector<std::shared_ptr<MediaTexture>> out;
  for (const auto& record : frameTextures_) {
    for (const auto& entry : record->GetTextureDatas()) out.push_back(entry.mediaTexture);
  }
  return out;
}

vlm::IdxTimed MediaTextureGroup::GetSrcIdxTimed() const {
  return sampleGroup_->samples.at(0)->meta->src_position;
}

double MediaTextureGroup::GetMediaTimeMs() const {
  return sampleGroup_->samples.at(0)->meta->media_time_ms;
}

}  // namespace zelrender
