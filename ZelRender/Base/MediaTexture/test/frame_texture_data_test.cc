// Frame records, image layouts and texture groups without GL: entries, side data, sub parts,
// clones, the reference entry's answers, the UV transforms, the group's wrapping, and the
// callers' contract as death tests.
#include <gtest/gtest.h>

#include <glm/vec3.hpp>

#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageLayout.h"
#include "MediaTexture/MediaTexture.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "av_toolbox/MediaSample.h"
#include "vlm_test/log_capture.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace zelrender;
using Usage = ImageCPUData::Usage;

namespace {

// Builds a sample over an AVFrame that has a size but no pixel buffers, which is enough for
// records that only read sizes and metadata. The media time is set to twice the source time, so a
// getter that mixes up the two shows: ms 10 gives source 10 and media 20.
std::shared_ptr<vlm::MediaSample> Sample(int w, int h, int segment = 0, double ms = 0.0) {
  // av_frame_free takes the address of the pointer, so the deleter passes its own copy's address.
  std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  frame->width = w;
  frame->height = h;
  auto s = std::make_shared<vlm::MediaSample>(frame);
  s->meta->src_position = vlm::IdxTimed(segment, ms);
  s->meta->media_time_ms = ms * 2;
  return s;
}

// The tests compare these maps by usage and pointer only; the bytes are filler.
std::shared_ptr<ImageCPUData> Side(Usage usage) {
  return std::make_shared<ImageCPUData>(usage, 2, 1, std::vector<uint8_t>(32, 1));
}

// Forwards an engine id without touching GL: nothing is created or destroyed.
struct ExternalTextures {
  // Each texture gets this object's address, so a test declares its ExternalTextures first and the
  // textures are destroyed before it.
  Oryol::Gfx gfx;
  std::shared_ptr<MediaTexture> Make(uint32_t stamp, int w = 16, int h = 8) {
    // The null frame is accepted because an engine id is given; without an id the constructor dies
    // on it, as NeedsGraphicsAndAFrame checks.
    return std::make_shared<MediaTexture>(&gfx, w, h, nullptr, Oryol::Id(stamp, 0, 0));
  }
};

// Sets the third coordinate to 1 so that the matrix's last column acts as a translation of u and
// v.
glm::vec2 Apply(const glm::mat3& m, float u, float v) {
  const glm::vec3 r = m * glm::vec3(u, v, 1.0f);
  return {r.x, r.y};
}

}  // namespace

TEST(FrameTextureData, SideDataByUsage) {
  FrameTextureData record({TextureData{nullptr, Sample(4, 4), 0}});
  // A usage that was never added answers null instead of failing, so callers may probe for it.
  EXPECT_EQ(record.GetSideDataByUsage(Usage::StitchUVMap), nullptr);
  EXPECT_FALSE(record.HasSideData(Usage::StitchUVMap));
  const auto uv = Side(Usage::StitchUVMap);
  const auto alpha = Side(Usage::StitchAlphaMap);
  record.AddSideData(uv);
  record.AddSideData(alpha);
  ASSERT_EQ(record.GetSideDatas().size(), 2u);
  EXPECT_EQ(record.GetSideDatas()[0], uv);
  EXPECT_EQ(record.GetSideDatas()[1], alpha);
  EXPECT_EQ(record.GetSideDataByUsage(Usage::StitchAlphaMap), alpha);
  EXPECT_TRUE(record.HasSideData(Usage::StitchUVMap));
  record.RemoveAllSideData();
  EXPECT_FALSE(record.HasSideData(Usage::StitchUVMap));
}

TEST(FrameTextureData, SubPartsAndClones) {
  // Different sizes, times and segments make it visible which of the two samples an entry refers
  // to.
  const auto s0 = Sample(4, 4, 3, 40.0), s1 = Sample(8, 2);
  auto source = std::make_shared<FrameTextureData>(
      std::vector<TextureData>{{nullptr, s0, 1}, {nullptr, s1, 2}});
  source->AddSideData(Side(Usage::RemapMap));
  source->extraValue = std::array<float, 4>{1.f, 2.f, 3.f, 4.f};

  // The list picks source entries by index, in the order given and with repeats: {1, 0, 1} gives
  // s1, s0, s1. Each entry keeps the sub image index it had in the source, so the new entry 0
  // still says 2.
  const auto parts = FrameTextureData::MakeWithSubParts(source, {1, 0, 1});
  ASSERT_EQ(parts->GetTextureDataCount(), 3u);
  EXPECT_EQ(parts->GetTextureData(0).mediaSample, s1);
  EXPECT_EQ(parts->GetTextureData(0).subImageIndex, 2);
  EXPECT_EQ(parts->GetTextureData(1).mediaSample, s0);
  EXPECT_TRUE(parts->HasSideData(Usage::RemapMap));
  // Sub parts take over the side data but not extraValue; Clone, below, carries both.
  EXPECT_FALSE(parts->extraValue.has_value());
  EXPECT_EQ(parts->GetTextureWidth(), 8);  // entry 0's sample frame
  EXPECT_EQ(parts->GetTextureHeight(), 2);

  // Clone hands back a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<FrameTextureData> copy(source->Clone());
  ASSERT_TRUE(copy->extraValue.has_value());
  EXPECT_EQ(*copy->extraValue, (std::array<float, 4>{1.f, 2.f, 3.f, 4.f}));
  EXPECT_EQ(copy->GetTextureDataCount(), 2u);
  EXPECT_TRUE(copy->HasSideData(Usage::RemapMap));
  EXPECT_EQ(copy->GetSrcIdxTimed().segment_index, 3);
  EXPECT_DOUBLE_EQ(copy->GetSrcIdxTimed().time_ms, 40.0);
  EXPECT_EQ(copy->GetSrcSerialId(), 0);  // the engine's request serial, unstamped
  // The clone shares the source's samples, so a serial written through s0 after cloning is seen
  // through the copy.
  s0->meta->serial = 9;
  EXPECT_EQ(copy->GetSrcSerialId(), 9);
}

TEST(FrameTextureData, ReferenceEntryWithoutSampleOrWithTexture) {
  ExternalTextures ext;
  // With no sample in entry 0 there is no metadata to read, so the record answers with fixed
  // defaults: serial -1, segment 0 and time 0.
  FrameTextureData noSample({TextureData{ext.Make(7, 33, 21), nullptr, 0}});
  EXPECT_EQ(noSample.GetSrcSerialId(), -1);
  EXPECT_EQ(noSample.GetSrcIdxTimed().segment_index, 0);
  EXPECT_DOUBLE_EQ(noSample.GetSrcIdxTimed().time_ms, 0.0);
  // The texture's size wins over the sample's.
  EXPECT_EQ(noSample.GetTextureWidth(), 33);
  EXPECT_EQ(noSample.GetTextureHeight(), 21);
}

TEST(FrameTextureDataDeathTest, ChecksTheCallersContract) {
  // One entry with neither texture nor sample: index 0 is valid, 1 is the first bad index, and the
  // size getters have nothing to take a size from.
  auto record = std::make_shared<FrameTextureData>(std::vector<TextureData>{{}});
  EXPECT_DEATH(record->GetTextureData(1), "bad index: 1");
  EXPECT_DEATH(record->GetTextureData(-1), "index >= 0 && index < textureDatas_.size");
  EXPECT_DEATH(FrameTextureData::MakeWithSubParts(record, {0, 1}), "index < count");
  EXPECT_DEATH(record->GetTextureWidth(),
               "get texture width fail, FrameTextureData both no MediaTexture and no MediaSample");
  EXPECT_DEATH(record->GetTextureHeight(), "get texture height fail");
  record->AddSideData(Side(Usage::StitchUVMap));
  // A record holds at most one side data per usage; a second one is fatal and does not replace the
  // first.
  EXPECT_DEATH(record->AddSideData(Side(Usage::StitchUVMap)), "sidedata with usage: 1");
}

TEST(ImageLayout, PlaneTransforms) {
  struct Case {
    ImageLayout::Value value;
    glm::vec2 in, want;
  };
  // RightHalf maps u to 0.5 + u/2, so 0 becomes 0.5 and 1 stays 1; LeftHalf maps u to u/2.
  // BottomHalf and TopHalf do the same to v. The fisheye layout, Single and a value outside the
  // enum leave the point unchanged.
  const Case cases[] = {
      {ImageLayout::RightHalf, {0, 1}, {0.5f, 1}}, {ImageLayout::RightHalf, {1, 0}, {1, 0}},
      {ImageLayout::LeftHalf, {1, 1}, {0.5f, 1}},  {ImageLayout::BottomHalf, {0, 0}, {0, 0.5f}},
      {ImageLayout::TopHalf, {1, 1}, {1, 0.5f}},   {ImageLayout::SideBySideFisheye, {1, 1}, {1, 1}},
      {ImageLayout::Single, {0.3f, 0.7f}, {0.3f, 0.7f}},
      {static_cast<ImageLayout::Value>(9), {0.3f, 0.7f}, {0.3f, 0.7f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.value));
    const glm::vec2 got = Apply(ImageLayout(c.value).ResolvePlaneUVTransform(), c.in.x, c.in.y);
    EXPECT_FLOAT_EQ(got.x, c.want.x);
    EXPECT_FLOAT_EQ(got.y, c.want.y);
  }
}

TEST(ImageLayout, FisheyeTransforms) {
  struct Case {
    ImageLayout::Value value;
    size_t lens;
    bool mirrored;
    float u, wantU;
  };
  // In the side-by-side layout each lens stretches its half to the full range: lens 0 gives 2u
  // (0.25 to 0.5) and lens 1 gives 2u - 1 (0.5 to 0). Mirroring lens 0 gives 1 - 2u, so 0 goes to
  // 1 and 0.5 to 0. The other layouts keep u's scale and change only when mirrored.
  const Case cases[] = {
      {ImageLayout::SideBySideFisheye, 1, false, 0.5f, 0.0f},
      {ImageLayout::SideBySideFisheye, 1, false, 1.0f, 1.0f},
      {ImageLayout::SideBySideFisheye, 0, false, 0.25f, 0.5f},
      {ImageLayout::SideBySideFisheye, 0, true, 0.0f, 1.0f},
      {ImageLayout::SideBySideFisheye, 0, true, 0.5f, 0.0f},
      {ImageLayout::SideBySideFisheye, 1, true, 0.5f, 1.0f},  // 2 - 2u
      {ImageLayout::Single, 0, true, 0.2f, 0.3f},             // 0.5 - u
      {ImageLayout::RightHalf, 1, true, 0.5f, 1.0f},          // 1.5 - u
      {ImageLayout::Single, 2, true, 0.25f, -0.25f},          // no translation
      {ImageLayout::Single, 1, false, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.value) << " lens " << c.lens << " m " << c.mirrored);
    // v is 0.4 in each case and has to come back as 0.4, since lens choice and mirroring act on u
    // alone.
    const glm::vec2 got =
        Apply(ImageLayout(c.value).ResolveFisheyeUVTransform(c.lens, c.mirrored), c.u, 0.4f);
    EXPECT_FLOAT_EQ(got.x, c.wantU);
    EXPECT_FLOAT_EQ(got.y, 0.4f);
  }
  EXPECT_TRUE(ImageLayout(ImageLayout::LeftHalf) == ImageLayout::LeftHalf);
  EXPECT_TRUE(ImageLayout(ImageLayout::LeftHalf) != ImageLayout(ImageLayout::RightHalf));
}

TEST(MediaTextureGroup, WrapsMainAndSecondSamples) {
  ExternalTextures ext;
  auto group = std::make_shared<vlm::VideoSampleGroup>();
  group->samples = {Sample(4, 4, 1, 10.0), Sample(4, 4)};
  group->secondSamples = {Sample(2, 2)};
  // Four textures for three samples: the fourth belongs to no sample and must not turn up in
  // GetMediaTextures.
  const std::vector<std::shared_ptr<MediaTexture>> textures = {ext.Make(1), ext.Make(2),
                                                               ext.Make(3), ext.Make(4)};
  MediaTextureGroup g(group, textures);
  ASSERT_EQ(g.GetFrameTextures().size(), 2u);
  const auto& r0 = *g.GetFrameTexture(0);
  ASSERT_EQ(r0.GetTextureDataCount(), 2u);
  EXPECT_EQ(r0.GetTextureData(0).mediaTexture, textures[0]);
  EXPECT_EQ(r0.GetTextureData(0).mediaSample, group->samples[0]);
  EXPECT_EQ(r0.GetTextureData(0).subImageIndex, 1);
  EXPECT_EQ(r0.GetTextureData(1).mediaTexture, textures[1]);
  EXPECT_EQ(r0.GetTextureData(1).subImageIndex, 2);
  const auto& r1 = *g.GetFrameTexture(1);
  ASSERT_EQ(r1.GetTextureDataCount(), 1u);
  EXPECT_EQ(r1.GetTextureData(0).mediaTexture, textures[2]);
  EXPECT_EQ(r1.GetTextureData(0).mediaSample, group->secondSamples[0]);
  // Numbering restarts per stream: a lone second sample is a whole picture and gets 0, although
  // the main pair got 1 and 2.
  EXPECT_EQ(r1.GetTextureData(0).subImageIndex, 0);
  EXPECT_EQ(g.GetMediaTextures(),
            (std::vector<std::shared_ptr<MediaTexture>>{textures[0], textures[1], textures[2]}));
  EXPECT_FALSE(g.HasEmptyRecord());
  EXPECT_EQ(g.GetSrcIdxTimed().segment_index, 1);
  // The first main sample was made with ms 10, and Sample doubles it for the media time.
  EXPECT_DOUBLE_EQ(g.GetMediaTimeMs(), 20.0);
}

TEST(MediaTextureGroup, MoreThanTwoSamplesGetNoEntries) {
  ExternalTextures ext;
  auto group = std::make_shared<vlm::VideoSampleGroup>();
  group->samples = {Sample(4, 4), Sample(4, 4), Sample(4, 4)};
  // Built without textures so that SetTextures, and the error it logs, runs inside the captured
  // block.
  MediaTextureGroup g(group);
  const std::string log = vlm_test::CapturedLog(
      [&] { g.SetTextures({ext.Make(1), ext.Make(2), ext.Make(3)}); });
  EXPECT_TRUE(vlm_test::Contains(
      log, "more than 2 sub image of a virutal texture is not support yet: 3"));
  // The record is present but has no entries, so index 0 stays valid even for a stream that was
  // refused.
  EXPECT_EQ(g.GetFrameTexture(0)->GetTextureDataCount(), 0u);
  EXPECT_TRUE(g.HasEmptyRecord());
  // Too short a texture list leaves entries without texture instead of reading past it.
  auto one = std::make_shared<vlm::VideoSampleGroup>();
  one->samples = {Sample(4, 4)};
  MediaTextureGroup short_(one, {});
  EXPECT_EQ(short_.GetFrameTexture(0)->GetTextureData(0).mediaTexture, nullptr);
}

TEST(MediaTextureGroupDeathTest, ChecksTheCallersContract) {
  EXPECT_DEATH(MediaTextureGroup(nullptr), "sampleGroup != nullptr");
  auto group = std::make_shared<vlm::VideoSampleGroup>();
  group->samples = {Sample(4, 4)};
  // This constructor already calls SetTextures, which stores a main record even for an empty
  // texture list; the call below is therefore the second one and dies.
  MediaTextureGroup g(group, {});
  EXPECT_DEATH(g.SetTextures({}), "frameTextures_.empty\\(\\)");
  // Without second samples there is only record 0, so 1 is the first index out of range.
  EXPECT_DEATH(g.GetFrameTexture(1), "bad index: 1");
}

TEST(MediaTexture, ExternalTextureCreatesNothing) {
  ExternalTextures ext;
  const auto t = ext.Make(42, 10, 6);
  EXPECT_EQ(t->GetTexture(), Oryol::Id(42, 0, 0));
  // A texture given only an engine id has no frame behind it: no sub planes, an identity colour
  // matrix and no converter to ask for.
  EXPECT_EQ(t->GetSubPlaneCount(), 0);
  EXPECT_FALSE(t->GetSubPlaneTexture(0).IsValid());
  EXPECT_EQ(t->GetLayoutFormat(), "RGB");
  EXPECT_EQ(t->GetColorConvertMatrix(), glm::mat4(1.0f));
  EXPECT_EQ(t->GetUVOffset(), 0.0f);
  EXPECT_EQ(t->GetTextureSampleType(), Oryol::TextureType::Texture2D);
  EXPECT_EQ(t->GetConverterFactory(), nullptr);
  EXPECT_TRUE(t->IsCompatibleConverter(nullptr));
  EXPECT_FALSE(t->UpdateConverter(nullptr));
  EXPECT_TRUE(MediaTexture::TypeSame(t.get(), t.get()));
  EXPECT_TRUE(MediaTexture::TypeSame(nullptr, nullptr));
  EXPECT_FALSE(MediaTexture::TypeSame(t.get(), nullptr));
  // Type equality ignores the engine id: 42 and 43 count as the same type.
  EXPECT_TRUE(MediaTexture::TypeSame(t.get(), ext.Make(43).get()));
}

TEST(MediaTextureDeathTest, NeedsGraphicsAndAFrame) {
  Oryol::Gfx gfx;
  EXPECT_DEATH(MediaTexture(nullptr, 1, 1, nullptr, Oryol::Id(1, 0, 0)), "gfx_ != nullptr");
  // Leaving out the engine id makes the frame mandatory, because the engine textures are then made
  // over its planes.
  EXPECT_DEATH(MediaTexture(&gfx, 1, 1, nullptr), "frame != nullptr");
}
