#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "Algo/DynamicStitcher.h"
#include "Algo/StitchSideData.h"
#include "Algo/StitcherImpl.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "av_toolbox/frame_util.h"
#include "lens/test/two_lens_offset.h"

namespace zelrender {
namespace {

constexpr int kMapW = 256;
constexpr int kMapH = 128;

// Both lenses side by side in one NV12 frame of smooth seeded texture.
std::shared_ptr<FrameTextureData> Group(double pts) {
  auto frame = vlm::NewAVFrame(3040, 1520, AV_PIX_FMT_NV12, 32);
  cv::Mat noise(1520 / 8, 3040 / 8, CV_8UC1);
  cv::RNG rng(72);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 255);
  cv::Mat luma;
  cv::resize(noise, luma, cv::Size(3040, 1520), 0, 0, cv::INTER_CUBIC);
  cv::GaussianBlur(luma, luma, cv::Size(0, 0), 3.0);
  for (int y = 0; y < 1520; ++y) {
    std::memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0], luma.ptr(y), 3040);
  }
  for (int y = 0; y < 760; ++y) {
    std::memset(frame->data[1] + static_cast<size_t>(y) * frame->linesize[1], 128, 3040);
  }
  auto sample = std::make_shared<vlm::MediaSample>(frame);
  sample->meta->clip_index = 0;
  sample->meta->part_index = 0;
  sample->meta->serial = 1;
  sample->meta->pts_ms = pts;
  TextureData t;
  t.mediaSample = sample;
  return std::make_shared<FrameTextureData>(std::vector<TextureData>{t});
}

double MaxDiff(const ImageCPUData& a, const ImageCPUData& b) {
  EXPECT_EQ(a.GetSize(), b.GetSize());
  const size_t n = std::min(a.GetSize(), b.GetSize()) / sizeof(float);
  const float* pa = reinterpret_cast<const float*>(a.GetData());
  const float* pb = reinterpret_cast<const float*>(b.GetData());
  double worst = 0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, static_cast<double>(std::abs(pa[i] - pb[i])));
  return worst;
}

// The seamless blender itself: the first asynchronous job, once finished, gives the maps the
// synchronous path gives for the same frame.
TEST(DynamicStitcherRealBlenderTest, SyncAndAsyncAgreeAfterTheFirstJob) {
  const auto group = Group(0);
  DynamicStitcher sync(vlm::test::MakeTwoLensOffset(), kMapW, kMapH, 0.2, 0);
  sync.SetStitchType(DynamicStitchType::VIDEO);
  DynamicStitcher::Result s;
  ASSERT_TRUE(sync.Process(group, vlm::IdxTimed(0, 0), s));
  ASSERT_TRUE(s.uvMap && s.alphaMap);
  ASSERT_EQ(s.uvMap->GetWidth(), kMapW);
  ASSERT_EQ(s.uvMap->GetHeight(), kMapH);

  // Maps inside the two lenses' halves of the frame, alpha within [0, 1].
  const float* uv = reinterpret_cast<const float*>(s.uvMap->GetData());
  int left = 0;
  int right = 0;
  int either = 0;
  for (int i = 0; i < kMapW * kMapH; ++i) {
    const float lu = uv[4 * i], ru = uv[4 * i + 2];
    const bool l = lu > 0 && lu <= 0.5f;
    const bool r = ru >= 0.5f && ru <= 1.0f;
    left += l;
    right += r;
    either += l || r;
  }
  // A real share of the panorama comes from each lens, in its own half of the frame.
  EXPECT_GT(left, kMapW * kMapH / 4);
  EXPECT_GT(right, kMapW * kMapH / 4);
  EXPECT_GE(either, std::max(left, right));
  const float* alpha = reinterpret_cast<const float*>(s.alphaMap->GetData());
  for (int i = 0; i < kMapW * kMapH; ++i) {
    ASSERT_GE(alpha[i], -1e-4f);
    ASSERT_LE(alpha[i], 1.0f + 1e-4f);
  }

  DynamicStitcher async(vlm::test::MakeTwoLensOffset(), kMapW, kMapH, 0.2, 0);
  async.SetStitchType(DynamicStitchType::VIDEO);
  async.SetAsyncStitch(true);
  DynamicStitcher::Result a;
  ASSERT_TRUE(async.Process(group, vlm::IdxTimed(0, 0), a));
  // Stopping the worker lets the running job finish and publish its dynamic result.
  StitcherImpl& impl = async.Impl();
  impl.channel_.queue.reset();
  std::shared_ptr<StitcherImpl::AsyncResult> last;
  {
    std::lock_guard<std::mutex> lock(impl.channel_.resultMutex);
    last = impl.channel_.asyncResult;
  }
  ASSERT_TRUE(last && last->ok);
  const auto asyncUv = StitchMapFrom(last->leftMap, last->rightMap);
  const auto asyncAlpha = StitchAlphaMapFrom(last->alphaMap);
  EXPECT_LE(MaxDiff(*asyncUv, *s.uvMap), 1e-6);
  EXPECT_LE(MaxDiff(*asyncAlpha, *s.alphaMap), 1e-6);
}

}  // namespace
}  // namespace zelrender
