// A planar YUV picture many times the flat view's size, shown through the full-size conversion
// and box filter and through the CPU reduction to the view's size, on llvmpipe: the two
// pictures of every frame compared channel by channel, on smooth and sharp-edged content, for
// 4:2:0, 4:2:2, 4:4:4 and 10-bit frames, both texture orientations, a fractional box, view
// sizes that do not divide the picture, resizes and views too large to reduce.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/MediaTexture.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "Renderer/PictureReducer.h"
#include "Renderer/PictureReducerRows.h"
#include "Renderer/ReduceAhead.h"
#include "Renderer/SceneRenderer.h"
#include "TextureLoader/Yuv420pTextureLoader.h"
#include "TextureLoader/test/testsrc_frame.h"
#include "app_gfx_test.h"
#include "kerfabase/cpu_features.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using namespace Oryol;

namespace zelrender {
namespace {

using zelrender_test::TestFrame;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

enum class ReducerContent { Smooth, Blocks48, ThinLines, OutOfRange, TestSrc };

const char* ReducerContentName(ReducerContent c) {
  switch (c) {
    case ReducerContent::Smooth: return "smooth";
    case ReducerContent::Blocks48: return "48-px colour blocks";
    case ReducerContent::ThinLines: return "thin lines";
    case ReducerContent::OutOfRange: return "out-of-range YUV";
    case ReducerContent::TestSrc: return "testsrc2";
  }
  return "?";
}

// Video-range BT.709 Y, U, V (0-255 scale) of an RGB colour.
void ReducerRgbToYuv(double r, double g, double b, double* y, double* u, double* v) {
  const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  *y = 16.0 + 219.0 * ey / 255.0;
  *u = 128.0 + 224.0 * (b - ey) / 255.0 / 1.8556;
  *v = 128.0 + 224.0 * (r - ey) / 255.0 / 1.5748;
}

// A synthetic picture: values on the 0-255 scale written as 8 bits or, for 10-bit formats,
// times 4.
std::shared_ptr<AVFrame> ReducerSyntheticFrame(AVPixelFormat fmt, int w, int h,
                                               ReducerContent content) {
  std::shared_ptr<AVFrame> frame = vlm::NewAVFrame(w, h, fmt, 32);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  const bool wide = d->comp[0].depth > 8;
  const int sx = d->log2_chroma_w, sy = d->log2_chroma_h;
  std::mt19937 rng(1234);
  // Per 48-px block: a colour.
  const int bw = (w + 47) / 48, bh = (h + 47) / 48;
  std::vector<double> by(size_t(bw) * bh), bu(by.size()), bv(by.size());
  const double palette[][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                               {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0},
                               {128, 64, 32}, {20, 200, 90}};
  for (size_t i = 0; i < by.size(); i++) {
    if (content == ReducerContent::OutOfRange) {
      by[i] = double(rng() % 256);
      bu[i] = double(rng() % 256);
      bv[i] = double(rng() % 256);
    } else {
      const double* c = palette[rng() % 10];
      ReducerRgbToYuv(c[0], c[1], c[2], &by[i], &bu[i], &bv[i]);
    }
  }
  // Value of plane p at luma position (x, y) (chroma planes sample at their own centres).
  auto value = [&](int p, double x, double y) -> double {
    switch (content) {
      case ReducerContent::Smooth: {
        const double t = x / w, s = y / h;
        if (p == 0) return 40.0 + 160.0 * (0.5 + 0.5 * std::sin(6.0 * t + 4.0 * s));
        if (p == 1) return 128.0 + 60.0 * std::cos(5.0 * t - 3.0 * s);
        return 128.0 + 60.0 * std::sin(3.0 * t + 7.0 * s);
      }
      case ReducerContent::Blocks48:
      case ReducerContent::OutOfRange: {
        const size_t i = size_t(int(y) / 48) * bw + size_t(int(x) / 48);
        return p == 0 ? by[i] : p == 1 ? bu[i] : bv[i];
      }
      case ReducerContent::ThinLines: {
        // 1- and 2-px lines, luma and chroma, on grey.
        const int ix = int(x), iy = int(y);
        const bool line = ix % 37 == 0 || iy % 29 == 0 || (ix % 53 < 2) || (ix + iy) % 61 == 0;
        if (p == 0) return line ? 235.0 : 60.0;
        if (p == 1) return (ix % 41 < 2) ? 240.0 : 128.0;
        return (iy % 23 == 0) ? 16.0 : 128.0;
      }
      default:
        return 128.0;
    }
  };
  for (int p = 0; p < 3; p++) {
    const int pw = p == 0 ? w : AV_CEIL_RSHIFT(w, sx), ph = p == 0 ? h : AV_CEIL_RSHIFT(h, sy);
    const int fx = p == 0 ? 1 : 1 << sx, fy = p == 0 ? 1 : 1 << sy;
    for (int y = 0; y < ph; y++) {
      uint8_t* row = frame->data[p] + size_t(y) * frame->linesize[p];
      for (int x = 0; x < pw; x++) {
        const double v = std::clamp(value(p, double(x * fx), double(y * fy)), 0.0, 255.0);
        if (wide) {
          reinterpret_cast<uint16_t*>(row)[x] = uint16_t(std::lround(v * 4.0));
        } else {
          row[x] = uint8_t(std::lround(v));
        }
      }
    }
  }
  return frame;
}

Yuv420pTextureLoader::YuvFormat ReducerLayout(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (d->log2_chroma_w == 0) return Yuv420pTextureLoader::YuvFormat::YUV444;
  return d->log2_chroma_h == 0 ? Yuv420pTextureLoader::YuvFormat::YUV422
                               : Yuv420pTextureLoader::YuvFormat::YUV420;
}

struct ReducerCompare {
  int maxDiff = 0;
  size_t over2 = 0;  // channel values more than 2 apart
  size_t values = 0;
  int worstX = 0, worstY = 0, worstChannel = 0;
};

ReducerCompare ReducerDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w) {
  ReducerCompare c;
  for (size_t i = 0; i < a.size(); i++) {
    if (i % 4 == 3) continue;
    c.values++;
    const int d = std::abs(int(a[i]) - int(b[i]));
    if (d > 2) c.over2++;
    if (d > c.maxDiff) {
      c.maxDiff = d;
      c.worstX = int(i / 4) % w;
      c.worstY = int(i / 4) / w;
      c.worstChannel = int(i % 4);
    }
  }
  return c;
}

class PictureReducerGlTest : public gfx_test::AppGfxTest {
 protected:
  PictureReducerGlTest() : AppGfxTest(64) {}
  void SetUp() override {
    AppGfxTest::SetUp();
    if (HasFatalFailure()) return;
    targets = std::make_unique<RenderPassPool>(&ctx, 4);
  }
  void DropRenderers() {
    for (RenderPassItem* target : {&fullTarget, &reducedTarget}) {
      if (target->passId.IsValid()) targets->ReturnRenderPass(*target);
      *target = RenderPassItem();
    }
    targets->PurgeUnusedRenderPasses();
    if (full) full->Destroy();
    if (reduced) reduced->Destroy();
    full.reset();
    reduced.reset();
  }
  void TearDown() override {
    if (targets) DropRenderers();
    fullModel.reset();
    reducedModel.reset();
    group.reset();
    frame.reset();
    loader.reset();
    TearDownGfx([&] { targets.reset(); });
  }

  std::shared_ptr<PlaneRenderModel> PlayerModel(bool fractionalBox) {
    RenderModelType type(RenderModelType::PLANE);
    type.SetContentMode(RenderModelType::ASPECT_FIT);
    type.fractionalFilteringBox = fractionalBox ? 1 : 0;
    auto m = std::make_shared<PlaneRenderModel>(type);
    m->Init(&ctx);
    return m;
  }

  // The group of a picture loaded as the player loads it.
  std::shared_ptr<MediaTextureGroup> GroupOf(const std::shared_ptr<AVFrame>& picture,
                                             bool upsideDown, bool deferUpload = false) {
    picture->color_range = AVCOL_RANGE_MPEG;
    picture->colorspace = AVCOL_SPC_BT709;
    auto sample = std::make_shared<vlm::MediaSample>(picture);
    loader = std::make_unique<Yuv420pTextureLoader>(
        &ctx, false, ReducerLayout(AVPixelFormat(picture->format)));
    loader->SetDeferUpload(deferUpload);
    EXPECT_TRUE(loader->CanLoadFrame(sample));
    frame = loader->CreateTextureFrame(sample);
    if (!frame || !loader->LoadFrame(sample, frame, 0)) {
      ADD_FAILURE() << "the picture did not load";
      return nullptr;
    }
    auto texture = std::make_shared<MediaTexture>(&gfx(), picture->width, picture->height, frame);
    texture->SetUpsideDown(upsideDown);
    auto samples = std::make_shared<vlm::VideoSampleGroup>();
    samples->samples.push_back(sample);
    return std::make_shared<MediaTextureGroup>(
        samples, std::vector<std::shared_ptr<MediaTexture>>{texture});
  }

  // Both renderers as the player makes them, one of them reducing, and the frame's group.
  void Load(const std::shared_ptr<AVFrame>& picture, bool upsideDown, bool fractionalBox = false) {
    group = GroupOf(picture, upsideDown);
    ASSERT_TRUE(group);
    // Fresh renderers for every picture, so one case's pooled passes do not fill the next's.
    DropRenderers();
    {
      full = std::make_unique<SceneRenderer>();
      full->SetConvertSubPlaneTextures(true);
      reduced = std::make_unique<SceneRenderer>();
      reduced->SetConvertSubPlaneTextures(true);
      reduced->SetReduceLargePictures(true);
      full->Init(&ctx, &fullTarget);
      reduced->Init(&ctx, &reducedTarget);
    }
    fullModel = PlayerModel(fractionalBox);
    reducedModel = PlayerModel(fractionalBox);
  }

  // Draws through `r` into a fresh w x h target, handing the group over first or not (a resize);
  // its RGBA rows. Each renderer keeps its state from draw to draw, as in the render loop.
  std::vector<uint8_t> Draw(SceneRenderer& r, RenderModel* model, int w, int h, bool handOver) {
    RenderPassItem& target = &r == full.get() ? fullTarget : reducedTarget;
    if (target.passId.IsValid()) targets->ReturnRenderPass(target);
    target = targets->FetchRenderPass(w, h, false, false, TextureWrapMode::ClampToEdge);
    if (handOver) r.UpdateTextureGroup(model, group);
    r.Render(glm::vec4(0, 0, w, h), model);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    gfx().ReadFrame(0, 0, w, h, PixelFormat::RGBA8, px.data(), target.passId);
    // Resources let go during the draw are freed at the end of a frame, as the loop does.
    gfx().GarbageCollect();
    return px;
  }

  std::unique_ptr<RenderPassPool> targets;
  std::unique_ptr<Yuv420pTextureLoader> loader;
  std::shared_ptr<TextureFrame> frame;
  std::shared_ptr<MediaTextureGroup> group;
  std::unique_ptr<SceneRenderer> full, reduced;
  RenderPassItem fullTarget, reducedTarget;
  std::shared_ptr<PlaneRenderModel> fullModel, reducedModel;
};

struct ReducerCase {
  AVPixelFormat format;
  int w, h;
  int viewW, viewH;
  ReducerContent content;
  bool upsideDown;
  bool fractionalBox;
  bool reduced = true;
};

TEST_F(PictureReducerGlTest, ReducedPictureIsTheFullSizePictureWithinTwo) {
  const ReducerCase cases[] = {
      {AV_PIX_FMT_YUV420P, 5760, 2880, 800, 600, ReducerContent::Blocks48, true, false},
      {AV_PIX_FMT_YUV420P, 5760, 2880, 800, 600, ReducerContent::TestSrc, true, false},
      {AV_PIX_FMT_YUV420P, 5760, 2880, 1152, 576, ReducerContent::TestSrc, true, false},
      {AV_PIX_FMT_YUV420P, 5760, 2880, 960, 480, ReducerContent::TestSrc, true, false},
      // Boxes of three and four texels: full screen and a window of half its height.
      {AV_PIX_FMT_YUV420P, 5760, 2880, 1920, 1080, ReducerContent::TestSrc, true, false},
      {AV_PIX_FMT_YUV420P, 5760, 2880, 1440, 720, ReducerContent::TestSrc, true, false},
      {AV_PIX_FMT_YUV420P, 1440, 720, 200, 150, ReducerContent::Smooth, true, false},
      {AV_PIX_FMT_YUV420P, 1440, 720, 200, 150, ReducerContent::TestSrc, true, false},
      {AV_PIX_FMT_YUV420P, 1440, 720, 200, 150, ReducerContent::Blocks48, false, false},
      {AV_PIX_FMT_YUV420P, 1441, 723, 197, 151, ReducerContent::ThinLines, true, false},
      {AV_PIX_FMT_YUV420P, 1500, 1000, 190, 150, ReducerContent::Blocks48, true, true},
      {AV_PIX_FMT_YUV422P, 1200, 900, 160, 120, ReducerContent::ThinLines, true, false},
      {AV_PIX_FMT_YUV422P, 1200, 900, 160, 120, ReducerContent::TestSrc, false, false},
      {AV_PIX_FMT_YUV444P, 960, 960, 100, 100, ReducerContent::Blocks48, true, false},
      {AV_PIX_FMT_YUV444P, 963, 641, 101, 67, ReducerContent::ThinLines, false, true},
      {AV_PIX_FMT_YUV420P10LE, 1440, 720, 200, 150, ReducerContent::Blocks48, true, false},
      {AV_PIX_FMT_YUV420P10LE, 1440, 720, 200, 150, ReducerContent::Smooth, true, false},
      {AV_PIX_FMT_YUV420P10LE, 1441, 723, 197, 151, ReducerContent::ThinLines, false, false},
      {AV_PIX_FMT_YUV422P10LE, 1200, 900, 160, 120, ReducerContent::TestSrc, true, false},
      {AV_PIX_FMT_YUV444P10LE, 960, 960, 100, 100, ReducerContent::OutOfRange, true, false},
      // Boxes of three and four on sharp edges, every layout, both depths.
      {AV_PIX_FMT_YUV420P, 1440, 720, 480, 360, ReducerContent::ThinLines, true, false},
      {AV_PIX_FMT_YUV420P, 1441, 723, 361, 181, ReducerContent::ThinLines, false, false},
      {AV_PIX_FMT_YUV420P, 1500, 1000, 450, 300, ReducerContent::Blocks48, true, true},
      {AV_PIX_FMT_YUV422P, 1200, 900, 400, 300, ReducerContent::TestSrc, true, false},
      {AV_PIX_FMT_YUV444P, 960, 960, 240, 240, ReducerContent::ThinLines, false, false},
      {AV_PIX_FMT_YUV420P10LE, 1440, 720, 480, 240, ReducerContent::Blocks48, true, false},
      {AV_PIX_FMT_YUV420P10LE, 1440, 720, 360, 180, ReducerContent::ThinLines, false, false},
      {AV_PIX_FMT_YUV444P10LE, 960, 960, 320, 320, ReducerContent::OutOfRange, true, false},
  };
  for (const ReducerCase& c : cases) {
    const std::string where = std::string(av_get_pix_fmt_name(c.format)) + " " +
                              std::to_string(c.w) + "x" + std::to_string(c.h) + " in " +
                              std::to_string(c.viewW) + "x" + std::to_string(c.viewH) + ", " +
                              ReducerContentName(c.content) +
                              (c.upsideDown ? "" : ", upright") +
                              (c.fractionalBox ? ", fractional box" : "");
    SCOPED_TRACE(where);
    const auto picture = c.content == ReducerContent::TestSrc
                             ? TestFrame(av_get_pix_fmt_name(c.format), c.w, c.h)
                             : ReducerSyntheticFrame(c.format, c.w, c.h, c.content);
    Load(picture, c.upsideDown, c.fractionalBox);
    if (HasFatalFailure()) return;
    const auto want = Draw(*full, fullModel.get(), c.viewW, c.viewH, true);
    EXPECT_EQ(full->ReducedSize(), glm::ivec2(0));
    const auto got = Draw(*reduced, reducedModel.get(), c.viewW, c.viewH, true);
    EXPECT_EQ(reduced->ReducedSize().x > 0, c.reduced);
    const ReducerCompare d = ReducerDiff(want, got, c.viewW);
    std::printf("[reduced vs full] %s: max %d at (%d, %d) channel %d, %zu of %zu values > 2\n",
                where.c_str(), d.maxDiff, d.worstX, d.worstY, d.worstChannel, d.over2,
                d.values);
    EXPECT_LE(d.maxDiff, c.reduced ? 2 : 0)
        << "at (" << d.worstX << ", " << d.worstY << ") channel " << d.worstChannel << ", "
        << d.over2 << " values";
  }
}


// YUV far outside the RGB cube everywhere: the full-size path clamps every source colour before
// the box filter averages them, so the reduction must average clamped colours too.
TEST_F(PictureReducerGlTest, ClampedColoursAreAveragedAsTheFullSizePathDoes) {
  Load(ReducerSyntheticFrame(AV_PIX_FMT_YUV420P, 1440, 720, ReducerContent::OutOfRange), true);
  if (HasFatalFailure()) return;
  const auto want = Draw(*full, fullModel.get(), 200, 150, true);
  const auto got = Draw(*reduced, reducedModel.get(), 200, 150, true);
  EXPECT_GT(reduced->ReducedSize().x, 0);
  const ReducerCompare d = ReducerDiff(want, got, 200);
  std::printf("[reduced vs full] out-of-range YUV blocks: max %d at (%d, %d) channel %d, "
              "%zu of %zu values > 2\n",
              d.maxDiff, d.worstX, d.worstY, d.worstChannel, d.over2, d.values);
  EXPECT_LE(d.maxDiff, 2) << "at (" << d.worstX << ", " << d.worstY << ") channel "
                          << d.worstChannel << ", " << d.over2 << " values";
}

TEST_F(PictureReducerGlTest, FollowsResizesAndLeavesSmallRatiosAtFullSize) {
  Load(ReducerSyntheticFrame(AV_PIX_FMT_YUV420P, 1440, 720, ReducerContent::Blocks48), true);
  if (HasFatalFailure()) return;
  struct View {
    int w, h;
    bool reducedExpected;
  } views[] = {{200, 150, true}, {260, 140, true}, {300, 170, true},  {500, 300, false},
               {640, 400, false}, {240, 100, true}};
  bool first = true;
  for (const View& v : views) {
    SCOPED_TRACE(std::to_string(v.w) + "x" + std::to_string(v.h));
    const auto want = Draw(*full, fullModel.get(), v.w, v.h, true);
    // Only the first view gets the group handed over; later ones are resizes.
    const auto got = Draw(*reduced, reducedModel.get(), v.w, v.h, first);
    first = false;
    EXPECT_EQ(reduced->ReducedSize().x > 0, v.reducedExpected);
    const ReducerCompare d = ReducerDiff(want, got, v.w);
    EXPECT_LE(d.maxDiff, 2) << "at (" << d.worstX << ", " << d.worstY << ") channel "
                            << d.worstChannel;
  }
}

// Each new view size makes a new reduced texture and conversion pass: the old ones must go, or
// the texture pool runs out after a few dozen resizes.
TEST_F(PictureReducerGlTest, ResizingManyTimesKeepsTheTexturePool) {
  Load(ReducerSyntheticFrame(AV_PIX_FMT_YUV420P, 1440, 720, ReducerContent::Blocks48), true);
  if (HasFatalFailure()) return;
  for (int i = 0; i < 150; i++) {
    const int w = 200 + (i % 2) * 10, h = 150 + (i % 2) * 10;
    Draw(*reduced, reducedModel.get(), w, h, i == 0);
    ASSERT_EQ(reduced->ReducedSize(), glm::ivec2(w, w / 2)) << "resize " << i;
  }
  const auto want = Draw(*full, fullModel.get(), 210, 160, true);
  const auto got = Draw(*reduced, reducedModel.get(), 210, 160, false);
  EXPECT_LE(ReducerDiff(want, got, 210).maxDiff, 2);
}

// A frame queued while another is shown is reduced ahead on the reducer's own thread; shown, it
// is exactly the picture the render thread's own reduction gives, and a frame of another size
// queued after it is left to the render thread.
TEST_F(PictureReducerGlTest, FramesReducedAheadShowTheRenderThreadsPicture) {
  Load(ReducerSyntheticFrame(AV_PIX_FMT_YUV420P, 1440, 720, ReducerContent::Blocks48), true);
  if (HasFatalFailure()) return;
  Draw(*reduced, reducedModel.get(), 200, 150, true);
  const std::shared_ptr<ReduceAhead>& ahead = reduced->Ahead();
  const auto listener = reduced->FrameQueuedListener();
  auto next = GroupOf(ReducerSyntheticFrame(AV_PIX_FMT_YUV420P, 1440, 720, ReducerContent::Smooth),
                      true);
  ASSERT_TRUE(next);
  listener(next);
  for (int i = 0; i < 1000 && ahead->Reduced() < 1; i++) SleepMs(10);
  ASSERT_EQ(ahead->Reduced(), 1u);
  group = next;
  const auto got = Draw(*reduced, reducedModel.get(), 200, 150, true);
  EXPECT_EQ(ahead->Taken(), 1u);
  // The same frame reduced on the render thread.
  full->SetReduceLargePictures(true);
  const auto want = Draw(*full, fullModel.get(), 200, 150, true);
  EXPECT_GT(full->ReducedSize().x, 0);
  EXPECT_EQ(ReducerDiff(want, got, 200).maxDiff, 0);

  auto other = GroupOf(ReducerSyntheticFrame(AV_PIX_FMT_YUV420P, 1280, 640, ReducerContent::Smooth),
                       true);
  ASSERT_TRUE(other);
  listener(other);
  group = other;
  Draw(*reduced, reducedModel.get(), 200, 150, true);
  EXPECT_EQ(ahead->Reduced(), 1u);
  EXPECT_GT(reduced->ReducedSize().x, 0);
}

// A frame loaded with its upload deferred and shown reduced is never uploaded at full size; when
// the view grows past the reduction, the full-size path uploads it and shows what an eager
// load shows.
TEST_F(PictureReducerGlTest, AReducedPictureIsNotUploadedUntilTheFullSizePathReadsIt) {
  auto picture = ReducerSyntheticFrame(AV_PIX_FMT_YUV420P, 1440, 720, ReducerContent::Blocks48);
  Load(picture, true);
  if (HasFatalFailure()) return;
  const std::shared_ptr<MediaTextureGroup> eager = group;
  const std::shared_ptr<MediaTextureGroup> lazy = GroupOf(picture, true, /*deferUpload=*/true);
  ASSERT_TRUE(lazy);
  const std::shared_ptr<TextureFrame> backend = lazy->GetMediaTextures()[0]->BackendFrame();
  ASSERT_TRUE(backend->HasPendingUpload());
  group = lazy;
  const auto got = Draw(*reduced, reducedModel.get(), 200, 150, true);
  EXPECT_GT(reduced->ReducedSize().x, 0);
  EXPECT_TRUE(backend->HasPendingUpload());
  group = eager;
  const auto want = Draw(*full, fullModel.get(), 200, 150, true);
  EXPECT_LE(ReducerDiff(want, got, 200).maxDiff, 2);

  const auto large = Draw(*reduced, reducedModel.get(), 640, 400, false);
  EXPECT_EQ(reduced->ReducedSize().x, 0);
  EXPECT_FALSE(backend->HasPendingUpload());
  EXPECT_EQ(ReducerDiff(Draw(*full, fullModel.get(), 640, 400, false), large, 640).maxDiff, 0);
}

// The axis taps: weights sum to one, and a box of whole texels over a plane that divides
// evenly averages exactly the texels under it.
TEST(PictureReducerAxis, TapsSumToOneAndCoverTheBox) {
  for (bool flip : {false, true}) {
    for (float box : {1.0f, 3.0f, 7.0f, 7.2f, 12.0f}) {
      const ReduceAxis a = reduce::LumaAxis(1000, 133, box, flip);
      const ReduceAxis c = reduce::ChromaAxis(a, 1000, 500);
      ASSERT_EQ(a.outputs, 133);
      for (const ReduceAxis* axis : {&a, &c}) {
        for (int k = 0; k < axis->outputs; k++) {
          float sum = 0.0f;
          for (int t = 0; t < axis->count[size_t(k)]; t++) {
            sum += axis->weights[axis->offset[size_t(k)] + size_t(t)];
          }
          EXPECT_NEAR(sum, 1.0f, 1e-5f) << "box " << box << " output " << k;
        }
      }
    }
  }
  // 8 outputs over 64 texels with a box of 8: output k averages texels 8k .. 8k + 7 (cells of
  // two texels read at their shared edge).
  const ReduceAxis a = reduce::LumaAxis(64, 8, 8.0f, false);
  for (int k = 0; k < 8; k++) {
    ASSERT_EQ(a.first[size_t(k)], 8 * k);
    ASSERT_EQ(a.count[size_t(k)], 8);
    for (int t = 0; t < 8; t++) EXPECT_NEAR(a.weights[a.offset[size_t(k)] + size_t(t)], 0.125f, 1e-6f);
  }
  // Flipped, output k is view pixel 7 - k, read from the mirrored texels: the same taps.
  const ReduceAxis f = reduce::LumaAxis(64, 8, 8.0f, true);
  for (int k = 0; k < 8; k++) EXPECT_EQ(f.first[size_t(k)], 8 * k);
}

// The vector vertical pass against the plain loops it stands in for: the same floats, bit for
// bit, for 8- and 16-bit rows, any tap count and column ranges that are not whole vectors.
template <typename T>
void ExpectColumnSumsOfThePlainLoops(int maxValue) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> sample(0, maxValue);
  std::uniform_real_distribution<float> weight(0.0f, 0.4f);
  const int width = 61;
  struct Range {
    int taps, lo, hi;
  };
  const Range ranges[] = {{1, 0, 8}, {2, 3, 37}, {9, 0, 61}, {12, 5, 6}, {7, 17, 60}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << r.taps << " taps, columns " << r.lo << " to " << r.hi);
    std::vector<std::vector<T>> rows(size_t(r.taps), std::vector<T>(size_t(width)));
    std::vector<const T*> pointers;
    std::vector<float> w;
    for (auto& row : rows) {
      for (T& v : row) v = T(sample(rng));
      pointers.push_back(row.data());
      w.push_back(weight(rng));
    }
    std::vector<float> acc(size_t(width), -1.0f), mn(acc), mx(acc);
    reduce::ColumnSumsAvx2(pointers.data(), w.data(), r.taps, r.lo, r.hi, acc.data(), mn.data(),
                           mx.data());
    std::vector<float> sumsOnly(acc.size(), -1.0f);
    reduce::ColumnSumsAvx2(pointers.data(), w.data(), r.taps, r.lo, r.hi, sumsOnly.data(),
                           nullptr, nullptr);
    for (int i = 0; i < width; i++) {
      if (i < r.lo || i >= r.hi) {
        EXPECT_EQ(acc[size_t(i)], -1.0f) << "column " << i << " is outside the range";
        continue;
      }
      float s = 0.0f, l = 65535.0f, h = 0.0f;
      for (int t = 0; t < r.taps; t++) {
        const float v = float(rows[size_t(t)][size_t(i)]);
        s += w[size_t(t)] * v;
        l = std::min(l, v);
        h = std::max(h, v);
      }
      EXPECT_EQ(acc[size_t(i)], s) << "column " << i;
      EXPECT_EQ(sumsOnly[size_t(i)], s) << "column " << i;
      EXPECT_EQ(mn[size_t(i)], l) << "column " << i;
      EXPECT_EQ(mx[size_t(i)], h) << "column " << i;
    }
  }
}

TEST(PictureReducerRows, VectorColumnSumsAreThePlainLoopsBitForBit) {
  if (!kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) GTEST_SKIP() << "no AVX2";
  ExpectColumnSumsOfThePlainLoops<uint8_t>(255);
  ExpectColumnSumsOfThePlainLoops<uint16_t>(65535);
}

// The AVX2 build of the horizontal pass against this file's plain build of it, on column sums
// that land on halves, as rounding ties do, and on sample ranges of both scales.
TEST(PictureReducerRows, VectorHorizontalPassIsThePlainOneBitForBit) {
  if (!kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(0, 255);
  // Boxes of three and four over as many texels as the outputs cover, as full screen has them.
  struct Row {
    int texels;
    float box;
  } rowsOf[] = {{1000, 1.0f}, {399, 3.0f}, {532, 4.0f}, {1000, 7.2f}, {1000, 12.0f}};
  for (const Row& r : rowsOf) {
    const float box = r.box;
    const ReduceAxis x = reduce::LumaAxis(r.texels, 133, box, false);
    const reduce::PaddedTaps padded = reduce::PadTaps(x);
    std::vector<float> acc(size_t(r.texels)), mn(acc.size()), mx(acc.size());
    for (size_t i = 0; i < acc.size(); i++) {
      acc[i] = float(sample(rng)) + (i % 3 == 0 ? 0.5f / 257.0f : 0.37f);
      const float a = float(sample(rng)), b = float(sample(rng));
      mn[i] = std::min(a, b);
      mx[i] = std::max(a, b);
    }
    for (float scale : {257.0f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << "box " << box << ", scale " << scale);
      std::vector<uint16_t> want(133), wantLow(133), wantHigh(133);
      std::vector<uint16_t> got(133), gotLow(133), gotHigh(133);
      reduce::HorizontalPass(x, acc.data(), mn.data(), mx.data(), scale, want.data(),
                             wantLow.data(), wantHigh.data());
      reduce::HorizontalPassAvx2(x, padded, acc.data(), mn.data(), mx.data(), scale, got.data(),
                                 gotLow.data(), gotHigh.data());
      EXPECT_EQ(got, want);
      EXPECT_EQ(gotLow, wantLow);
      EXPECT_EQ(gotHigh, wantHigh);
    }
  }
}

// The AVX2 build of the full-size path's texel levels against this file's plain build: the
// same levels for every texel of rows of any length, with colours that clamp on both sides.
template <typename T>
void ExpectTexelLevelsOfThePlainLoop(int maxValue) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> sample(0, maxValue);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), coefficient(-2.5f, 2.5f);
  reduce::TexelMatrix m;
  for (auto& row : m.m) {
    for (float& k : row) k = coefficient(rng);
  }
  const float inv = 1.0f / float(maxValue);
  for (int n = 1; n <= 21; n++) {
    SCOPED_TRACE(testing::Message() << n << " texels");
    std::vector<T> luma(static_cast<size_t>(n));
    std::vector<float> ta(size_t(2 * n)), tb(ta.size());
    for (T& v : luma) v = T(sample(rng));
    for (size_t i = 0; i < ta.size(); i++) {
      ta[i] = float(sample(rng));
      tb[i] = float(sample(rng));
    }
    const float f = unit(rng);
    std::vector<float> want(size_t(3 * n)), got(want.size(), -1.0f);
    reduce::TexelLevels(luma.data(), ta.data(), tb.data(), f, inv, m, 0, n, want.data(),
                        want.data() + n, want.data() + 2 * n);
    reduce::TexelLevelsAvx2(luma.data(), ta.data(), tb.data(), f, inv, m, n, got.data(),
                            got.data() + n, got.data() + 2 * n);
    EXPECT_EQ(got, want);
    // The matrix is wide enough that some colours clamp at each end.
    EXPECT_TRUE(n < 8 || std::count(want.begin(), want.end(), 0.0f) > 0);
  }
}

TEST(PictureReducerRows, VectorTexelLevelsAreThePlainOnesBitForBit) {
  if (!kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) GTEST_SKIP() << "no AVX2";
  ExpectTexelLevelsOfThePlainLoop<uint8_t>(255);
  ExpectTexelLevelsOfThePlainLoop<uint16_t>(1023);
}

// The conversion's read of 8-bit chroma at every luma texel against the filter's blend worked
// out texel by texel, a + (b - a) * w / 256 rounded half up across and then down, for planes
// of half the size (the fast rows) and of sizes that do not halve.
TEST(PictureReducerRows, ChromaReadsRoundEachBlendAsTheFilterDoes) {
  struct Size {
    int w, h, cw, ch;
  } sizes[] = {{64, 40, 32, 20}, {37, 9, 18, 4}, {48, 6, 48, 6}, {50, 30, 17, 11}, {2, 2, 1, 1}};
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(0, 255);
  auto reads = [](int n, int nc) {
    std::vector<ChromaRead> r(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      const float p = (float(i) + 0.5f) / float(n) * float(nc) - 0.5f;
      const float i0 = std::floor(p);
      r[size_t(i)] = {std::clamp(int(i0), 0, nc - 1), std::clamp(int(i0) + 1, 0, nc - 1),
                      p - i0};
    }
    return r;
  };
  auto blend = [](int a, int b, float f) {
    const int w = int(std::lround(f * 256.0f));
    return a + (((b - a) * w + 128) >> 8);
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.cw << "x" << s.ch << " read at " << s.w << "x" << s.h);
    const ptrdiff_t stride = s.cw + 5;
    std::vector<uint8_t> plane(size_t(stride) * size_t(s.ch));
    for (uint8_t& v : plane) v = uint8_t(sample(rng));
    // Steps from black to white and back, where a misplaced rounding shows most.
    for (int x = 0; x < s.cw; x += 2) plane[size_t(x)] = 255;
    for (int x = 1; x < s.cw; x += 2) plane[size_t(x)] = 0;
    const auto rx = reads(s.w, s.cw), ry = reads(s.h, s.ch);
    std::vector<uint8_t> across(size_t(s.ch) * size_t(s.w)), got(size_t(s.w) * size_t(s.h));
    reduce::ReadChroma8(plane.data(), stride, s.ch, rx, ry, across.data(), got.data());
    for (int j = 0; j < s.h; j++) {
      for (int i = 0; i < s.w; i++) {
        const uint8_t* a = plane.data() + ptrdiff_t(ry[size_t(j)].a) * stride;
        const uint8_t* b = plane.data() + ptrdiff_t(ry[size_t(j)].b) * stride;
        const ChromaRead& c = rx[size_t(i)];
        const int top = blend(a[c.a], a[c.b], c.f), bottom = blend(b[c.a], b[c.b], c.f);
        ASSERT_EQ(int(got[size_t(j) * size_t(s.w) + size_t(i)]),
                  blend(top, bottom, ry[size_t(j)].f))
            << "texel (" << i << ", " << j << ")";
      }
    }
  }
}

TEST(PictureReducerRows, VectorChromaRowsAreThePlainOnesBitForBit) {
  if (!kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(0, 255);
  for (int n = 1; n <= 70; n++) {
    SCOPED_TRACE(testing::Message() << n << " texels");
    std::vector<uint8_t> a(static_cast<size_t>(n)), b(a.size());
    for (size_t i = 0; i < a.size(); i++) {
      a[i] = uint8_t(i % 3 == 0 ? 255 : sample(rng));
      b[i] = uint8_t(i % 3 == 0 ? 0 : sample(rng));
    }
    for (unsigned w : {0u, 1u, 64u, 127u, 128u, 192u, 255u, 256u}) {
      std::vector<uint8_t> want(a.size()), got(a.size(), 7);
      reduce::BlendRows(a.data(), b.data(), w, n, want.data());
      reduce::BlendRowsAvx2(a.data(), b.data(), w, n, got.data());
      EXPECT_EQ(got, want) << "weight " << w;
    }
    std::vector<uint8_t> want(size_t(2 * n)), got(want.size(), 7);
    reduce::HalfSizeRow(a.data(), n, want.data());
    reduce::HalfSizeRowAvx2(a.data(), n, got.data());
    EXPECT_EQ(got, want) << "half-size row";
  }
}

// The AVX2 clamp test against the plain one, on sample ranges around the cube's faces for a
// video-range conversion: the same pixels flagged, some flagged and some not.
TEST(PictureReducerRows, VectorClampFlagsAreThePlainOnesBitForBit) {
  if (!kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) GTEST_SKIP() << "no AVX2";
  reduce::ClampTest test;
  const float m[3][3] = {
      {1.164f, 0.0f, 1.793f}, {1.164f, -0.213f, -0.533f}, {1.164f, 2.112f, 0.0f}};
  for (int c = 0; c < 3; c++) {
    test.base[c] = -0.0729f;
    for (int i = 0; i < 3; i++) test.coeff[c][i] = m[c][i];
  }
  test.bias = 0.5f;
  test.slack = 0.5f / 255.0f;
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> sample(0, 65535), spread(0, 3000);
  size_t flaggedCount = 0, total = 0;
  for (int n = 1; n <= 45; n++) {
    SCOPED_TRACE(testing::Message() << n << " pixels");
    std::vector<uint16_t> low[3], high[3];
    const uint16_t* lows[3];
    const uint16_t* highs[3];
    for (int i = 0; i < 3; i++) {
      for (int t = 0; t < n; t++) {
        const int l = sample(rng);
        low[i].push_back(uint16_t(l));
        high[i].push_back(uint16_t(std::min(65535, l + spread(rng))));
      }
      lows[i] = low[i].data();
      highs[i] = high[i].data();
    }
    std::vector<uint8_t> want(static_cast<size_t>(n)), got(want.size(), 7);
    reduce::ClampFlags(test, lows, highs, n, want.data());
    reduce::ClampFlagsAvx2(test, lows, highs, n, got.data());
    EXPECT_EQ(got, want);
    flaggedCount += size_t(std::count(want.begin(), want.end(), uint8_t(1)));
    total += want.size();
  }
  EXPECT_GT(flaggedCount, 0u);
  EXPECT_LT(flaggedCount, total);
}

// A recipe as the render thread makes it for a frame of this kind shown at vw x vh.
ReduceRecipe RecipeFor(const AVFrame& f, int vw, int vh) {
  ReduceRecipe r = ReduceRecipe::Of(f, vw, vh, float(f.height) / float(vh), true);
  r.today = r.stored = kYUVToRGBMatrix_BT709;
  r.todayBias = r.storedBias = 0.50196f;
  return r;
}

std::shared_ptr<AVFrame> AheadFrame(AVPixelFormat fmt, int w, int h, ReducerContent content) {
  std::shared_ptr<AVFrame> f = ReducerSyntheticFrame(fmt, w, h, content);
  f->color_range = AVCOL_RANGE_MPEG;
  f->colorspace = AVCOL_SPC_BT709;
  return f;
}

bool WaitReduced(const ReduceAhead& ahead, size_t n) {
  for (int i = 0; i < 1000 && ahead.Reduced() < n; i++) SleepMs(5);
  return ahead.Reduced() >= n;
}

// Planes made ahead are the render thread's own, bit for bit, for each depth and layout.
TEST(ReduceAhead, PlanesMadeAheadAreTheRenderThreadsOwn) {
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P}) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    auto cpu = std::make_shared<CpuReducer>();
    ReduceAhead ahead(cpu);
    auto shown = AheadFrame(fmt, 384, 192, ReducerContent::Blocks48);
    auto next = AheadFrame(fmt, 384, 192, ReducerContent::OutOfRange);
    const ReduceRecipe recipe = RecipeFor(*shown, 96, 48);
    ahead.Publish(recipe);
    ahead.Offer(next);
    ASSERT_TRUE(WaitReduced(ahead, 1));
    std::shared_ptr<ReducedPlanes> got = ahead.Take(next.get(), recipe);
    ASSERT_TRUE(got);
    ReducedPlanes want;
    ASSERT_TRUE(CpuReducer().Compute(*next, recipe, &want));
    for (int i = 0; i < 3; i++) EXPECT_EQ(got->planes[i], want.planes[i]) << "plane " << i;
    EXPECT_EQ(ahead.Taken(), 1u);
  }
}

// Nothing is reduced before a recipe, after Clear or Stop, or for a frame of another kind; a
// recipe that changed since the frame was reduced, or a frame offered before the one taken,
// gives nothing to take.
TEST(ReduceAhead, OnlyFramesTheRecipeTakesAreReducedAndTaken) {
  auto cpu = std::make_shared<CpuReducer>();
  ReduceAhead ahead(cpu);
  auto a = AheadFrame(AV_PIX_FMT_YUV420P, 384, 192, ReducerContent::Smooth);
  auto b = AheadFrame(AV_PIX_FMT_YUV420P, 384, 192, ReducerContent::Blocks48);
  auto c = AheadFrame(AV_PIX_FMT_YUV420P, 384, 192, ReducerContent::ThinLines);
  const ReduceRecipe recipe = RecipeFor(*a, 96, 48);
  ahead.Offer(a);  // no recipe yet
  EXPECT_FALSE(ahead.Take(a.get(), recipe));

  ahead.Publish(recipe);
  auto wider = AheadFrame(AV_PIX_FMT_YUV420P, 400, 192, ReducerContent::Smooth);
  auto deeper = AheadFrame(AV_PIX_FMT_YUV420P10LE, 384, 192, ReducerContent::Smooth);
  ahead.Offer(wider);
  ahead.Offer(deeper);
  ahead.Offer(a);
  ahead.Offer(b);
  ahead.Offer(c);
  ASSERT_TRUE(WaitReduced(ahead, 3));
  EXPECT_EQ(ahead.Reduced(), 3u);
  EXPECT_FALSE(ahead.Take(wider.get(), RecipeFor(*wider, 96, 48)));
  // b taken: a, offered before it, is given up.
  EXPECT_TRUE(ahead.Take(b.get(), recipe));
  EXPECT_FALSE(ahead.Take(a.get(), recipe));
  // c reduced for 96 x 48, now shown at 64 x 32.
  const ReduceRecipe smaller = RecipeFor(*c, 64, 32);
  EXPECT_FALSE(ahead.Take(c.get(), smaller));

  ahead.Clear();
  ahead.Offer(a);
  EXPECT_FALSE(ahead.Take(a.get(), recipe));
  ahead.Publish(recipe);
  ahead.Stop();
  ahead.Offer(b);
  EXPECT_FALSE(ahead.Take(b.get(), recipe));
  EXPECT_EQ(ahead.Reduced(), 3u);
  EXPECT_EQ(ahead.Taken(), 1u);
}

// One thread queues frames as the decoder hands them over while another takes them in turn and
// the recipe changes now and then: every planes taken are those of its frame and recipe.
TEST(ReduceAhead, FramesQueuedWhileOthersAreTakenKeepTheirOwnPlanes) {
  auto cpu = std::make_shared<CpuReducer>();
  auto ahead = std::make_shared<ReduceAhead>(cpu);
  const ReducerContent contents[] = {ReducerContent::Smooth, ReducerContent::Blocks48,
                                     ReducerContent::ThinLines, ReducerContent::OutOfRange};
  constexpr int kFrames = 24;
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (int i = 0; i < kFrames; i++) {
    frames.push_back(AheadFrame(AV_PIX_FMT_YUV420P, 192, 96, contents[i % 4]));
  }
  ahead->Publish(RecipeFor(*frames[0], 64, 32));
  std::atomic<int> queued{0}, handled{-1};
  std::thread producer([&] {
    for (int i = 0; i < kFrames; i++) {
      if (i % 2 == 0) {
        // Even frames come once the last one is shown and are left time to be reduced, so
        // that some are taken; odd ones race the taking.
        while (handled.load() < i - 1) SleepMs(1);
        const size_t before = ahead->Reduced();
        ahead->Offer(frames[size_t(i)]);
        for (int k = 0; k < 1000 && ahead->Reduced() <= before; k++) SleepMs(2);
      } else {
        ahead->Offer(frames[size_t(i)]);
      }
      queued.store(i + 1);
    }
  });
  CpuReducer own;
  int mismatches = 0;
  for (int i = 0; i < kFrames; i++) {
    while (queued.load() <= i) SleepMs(1);
    const ReduceRecipe recipe = RecipeFor(*frames[size_t(i)], i % 8 < 4 ? 64 : 48, 32);
    std::shared_ptr<ReducedPlanes> got = ahead->Take(frames[size_t(i)].get(), recipe);
    ahead->Publish(recipe);
    if (!got) {
      handled.store(i);
      continue;
    }
    ReducedPlanes want;
    ASSERT_TRUE(own.Compute(*frames[size_t(i)], recipe, &want));
    for (int p = 0; p < 3; p++) mismatches += got->planes[p] != want.planes[p];
    ahead->Recycle(std::move(got));
    handled.store(i);
  }
  producer.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_GE(ahead->Taken(), 1u);
  ahead->Stop();
}

}  // namespace
}  // namespace zelrender
