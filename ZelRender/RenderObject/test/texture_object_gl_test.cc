// The texture render-object base on llvmpipe: the frames it refuses and what it logs, the
// samplers a frame binds per layout, the guarded draw (expired and invalid textures, children),
// pipelines that could not be built, and the player's build.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "Programs/ShaderPrograms.h"
#include "RenderObject/PlaneRenderObject.h"
#include "app_gfx_test.h"
#include "iosource/media_build.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

// A plane object with two samplers (samplerImage, samplerImageRight).
class TwoTexturePlane : public PlaneRenderObject {
 public:
  TwoTexturePlane() : PlaneRenderObject(1, 1, ImageLayout(), "TwoTexturePlane") {}
  // With two required textures a frame of one is refused and a third texture is left over, which
  // the tests below use.
  int RequiredTextureCount() override { return 2; }
  const DrawState& State() const { return drawState_; }
};

// A plane object that knows only RGB, and can be told to draw nothing.
class RgbOnlyPlane : public PlaneRenderObject {
 public:
  RgbOnlyPlane() : PlaneRenderObject(1, 1, ImageLayout(), "RgbOnlyPlane") {}
  // Leaving out NV12 and YUV means no pipeline is built for them, so such a frame must be refused
  // when it arrives.
  std::map<std::string, ShaderSetup> GetShaderSetups() override {
    return {{"RGB", NormalProgram::Setup()}};
  }
  const DrawState& State() const { return drawState_; }
};

// Programs that do not compile: every pipeline creation fails.
class BrokenPlane : public PlaneRenderObject {
 public:
  BrokenPlane() : PlaneRenderObject(1, 1, ImageLayout(), "BrokenPlane") {}
  std::map<std::string, ShaderSetup> GetShaderSetups() override {
    // Starting from the working set-up keeps its name and samplers, so the compile step is what
    // fails and the log still names NormalProgram.
    ShaderSetup broken = NormalProgram::Setup();
    broken.SetProgramFromSources(ShaderLang::GLSL330, "#version 330\nnot glsl\n",
                                 "#version 330\nnot glsl either\n");
    return {{"RGB", broken}};
  }
};

// Never sets up its pipelines.
class NoPipelinePlane : public PlaneRenderObject {
 public:
  NoPipelinePlane() : PlaneRenderObject(1, 1, ImageLayout(), "NoPipelinePlane") {}

 protected:
  // Returning 0 lets the scene accept the object although no pipeline was set up; the failure then
  // has to show at the first frame.
  int InitRenderResource() override { return 0; }
};

// A child that counts its passes.
class CountingChild : public RenderObject {
 public:
  CountingChild() : RenderObject("child", glm::vec3(0, 1, 0)) {}
  int OnRender(Camera*) override {
    // The count tells whether the parent passed the draw on to its children, also when the parent
    // itself drew nothing.
    renders++;
    return 0;
  }
  int renders = 0;

 protected:
  int InitRenderResource() override { return 0; }
};

class TextureObjectGLTest : public gfx_test::AppGfxTest {
 protected:
  TextureObjectGLTest() : AppGfxTest(64) {}

  std::shared_ptr<MediaTexture> Rgb(int w = 16, int h = 8) {
    return zt::MediaTextureFromMat(gfx(), zt::GradientRgb(w, h), "RGB");
  }
  std::shared_ptr<MediaTexture> Nv12() {
    return zt::MediaTextureFromMat(gfx(), zt::GradientRgb(16, 8), "NV12");
  }
  std::shared_ptr<MediaTexture> Yuv() {
    return zt::MediaTextureFromMat(gfx(), zt::GradientRgb(16, 8), "YUV");
  }

  // Feeds one frame, checks whether it was accepted and returns what was logged meanwhile. The
  // object does not keep the textures alive, so a caller that wants to draw afterwards must hold
  // them itself.
  template <typename Object>
  std::string Update(Object& object, const std::vector<std::shared_ptr<MediaTexture>>& textures,
                     bool expected) {
    // Starts as the wrong answer, so the check fails if the update never assigns it.
    bool ok = !expected;
    const std::string log = vlm_test::CapturedLog(
        [&] { ok = object.UpdateMediaTextures(zt::FrameOf(textures), vlm::IdxTimed(0, 0.0)); });
    EXPECT_EQ(ok, expected) << log;
    return log;
  }
};

// Looks at each fragment slot, not just those the current layout uses, so a leftover from an
// earlier frame is found wherever it sits.
bool NoFragmentTexture(const DrawState& s) {
  for (const Id& id : s.FSTexture) {
    if (id.IsValid()) return false;
  }
  return true;
}

}  // namespace

TEST_F(TextureObjectGLTest, RefusedFramesAndTheirRecords) {
  zt::OffscreenScene scene(&ctx);
  // Adding an object to the scene sets up its pipelines, so both must be added before they are
  // given a frame.
  auto two = std::make_shared<TwoTexturePlane>();
  auto rgbOnly = std::make_shared<RgbOnlyPlane>();
  ASSERT_EQ(scene.Add(two), 0);
  ASSERT_EQ(scene.Add(rgbOnly), 0);
  // The sizes differ on purpose: two textures of one frame must share the format but not the
  // dimensions.
  const auto a = Rgb(), b = Rgb(32, 16);

  // Mixed formats: refused, nothing changed.
  Update(*two, {a, b}, true);
  std::string log = Update(*two, {a, Nv12()}, false);
  EXPECT_TRUE(vlm_test::Contains(log, "texture frames has different format")) << log;
  // The mixed frame is turned down before the bindings are touched, so the texture of the earlier
  // good frame is still there. The two refusals below clear the bindings instead.
  EXPECT_TRUE(two->State().FSTexture[0].IsValid());

  // Too few textures: refused, and nothing of the previous frame stays bound.
  log = Update(*two, {a}, false);
  EXPECT_TRUE(vlm_test::Contains(log, "required texture count: 2, current have: 1")) << log;
  EXPECT_TRUE(NoFragmentTexture(two->State()));

  // A layout without a pipeline.
  Update(*rgbOnly, {a}, true);
  // The RGB frame before it fills a slot, so the empty state checked below shows that the refusal
  // cleared it.
  log = Update(*rgbOnly, {Nv12()}, false);
  EXPECT_TRUE(vlm_test::Contains(
      log, "current render object RgbOnlyPlane not support texture frame format: NV12"))
      << log;
  EXPECT_TRUE(NoFragmentTexture(rgbOnly->State()));

  // More textures than samplers: the first ones are bound.
  Update(*two, {a, b, Rgb()}, true);
  // In the RGB layout the two samplers take slots 0 and 1, in the order of the frame's textures;
  // the third texture is dropped and the frame still accepted.
  EXPECT_EQ(two->State().FSTexture[0], a->GetTexture());
  EXPECT_EQ(two->State().FSTexture[1], b->GetTexture());
}

TEST_F(TextureObjectGLTest, SubPlanesBindToTheirSamplers) {
  zt::OffscreenScene scene(&ctx);
  auto plane = std::make_shared<TwoTexturePlane>();
  ASSERT_EQ(scene.Add(plane), 0);
  // NormalProgram_NV12: samplerImage 0, _sub0 1, Right 2, Right_sub0 3; YUV adds _sub1 after
  // each.
  const auto n1 = Nv12(), n2 = Nv12();
  Update(*plane, {n1, n2}, true);
  // A reference to the live state, so the checks after the second update read the new bindings
  // through it.
  const DrawState& s = plane->State();
  EXPECT_EQ(s.FSTexture[0], n1->GetTexture());
  EXPECT_EQ(s.FSTexture[1], n1->GetSubPlaneTexture(0));
  EXPECT_EQ(s.FSTexture[2], n2->GetTexture());
  EXPECT_EQ(s.FSTexture[3], n2->GetSubPlaneTexture(0));
  // Two NV12 textures fill slots 0 to 3, a main plane and one sub-plane each, so slot 4 must be
  // empty.
  EXPECT_FALSE(s.FSTexture[4].IsValid());
  const auto y1 = Yuv(), y2 = Yuv();
  Update(*plane, {y1, y2}, true);
  EXPECT_EQ(s.FSTexture[0], y1->GetTexture());
  EXPECT_EQ(s.FSTexture[1], y1->GetSubPlaneTexture(0));
  // The second sub-plane moves the right texture up by one: YUV uses slots 0 to 2 for the first
  // texture and 3 to 5 for the second. Slot 3 therefore changes from a sub-plane to a main plane.
  EXPECT_EQ(s.FSTexture[2], y1->GetSubPlaneTexture(1));
  EXPECT_EQ(s.FSTexture[3], y2->GetTexture());
  EXPECT_EQ(s.FSTexture[5], y2->GetSubPlaneTexture(1));
}

// The draw locks the textures of the last frame, and those it could lock must be signalled even
// when it is then skipped. The fence count shows the signals, the child's count shows whether the
// draw went through, and the pixels confirm it.
TEST_F(TextureObjectGLTest, GuardedDrawSignalsEveryLockedTexture) {
  zt::OffscreenScene scene(&ctx);
  auto plane = std::make_shared<TwoTexturePlane>();
  ASSERT_EQ(scene.Add(plane), 0);
  auto child = std::make_shared<CountingChild>();
  plane->AddChild(child);
  zt::FenceCounter fences;

  // Nothing bound yet: skipped with its record, no child drawn.
  int result = -1;
  std::string log = vlm_test::CapturedLog([&] { scene.Render(16, 8, PixelFormat::RGBA8, nullptr, &result); });
  EXPECT_TRUE(vlm_test::Contains(log, "not all texture vaild, skip render")) << log;
  EXPECT_EQ(child->renders, 0);
  EXPECT_EQ(result, 0);

  // Both alive: drawn, both signalled, the child rendered.
  auto a = Rgb(), b = Rgb();
  Update(*plane, {a, b}, true);
  // Clears signals made while the textures were created and bound, leaving only those of the next
  // pass.
  fences.Reset();
  const cv::Mat drawn = scene.Render(16, 8);
  EXPECT_EQ(fences.Count(), 2u);
  EXPECT_EQ(child->renders, 1);
  // Channel 3 is alpha; a sum above zero means that something was drawn over the transparent
  // background.
  EXPECT_GT(cv::sum(drawn)[3], 0.0);

  // The second texture expired: the first is still signalled, nothing drawn.
  b.reset();
  fences.Reset();
  cv::Mat out;
  log = vlm_test::CapturedLog([&] { out = scene.Render(16, 8); });
  EXPECT_TRUE(vlm_test::Contains(log, "not all texture vaild, skip render")) << log;
  EXPECT_EQ(fences.Count(), 1u);
  // Still the one pass from the good frame: a skipped parent skips its children too.
  EXPECT_EQ(child->renders, 1);
  // countNonZero takes a single channel, so the four are laid out as one.
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);

  // An invalid texture: refused with its record, the locked one signalled all the same.
  const auto invalid = zt::InvalidMediaTexture(gfx(), a->BackendFrame());
  // The update accepts the frame, because validity is looked at only when drawing. The texture is
  // alive this time, so the draw gets past the lock and logs a different record.
  Update(*plane, {a, invalid}, true);
  fences.Reset();
  log = vlm_test::CapturedLog([&] { out = scene.Render(16, 8, PixelFormat::RGBA8, nullptr, &result); });
  EXPECT_TRUE(vlm_test::Contains(log, "invalid media texture, skip render")) << log;
  EXPECT_EQ(fences.Count(), 1u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(child->renders, 1);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}

TEST_F(TextureObjectGLTest, FailedPipelinesRefuseFramesInsteadOfEndingTheProcess) {
  zt::OffscreenScene scene(&ctx);
  auto broken = std::make_shared<BrokenPlane>();
  // Adding succeeds although no program compiled. The failure is only logged, and the layout is
  // left without a pipeline.
  std::string log = vlm_test::CapturedLog([&] { EXPECT_EQ(scene.Add(broken), 0); });
  EXPECT_TRUE(vlm_test::Contains(log, "failed create shader, NormalProgram")) << log;
  // The refusal is the same as for a layout that was never declared, so callers need to handle
  // just one case.
  log = Update(*broken, {Rgb()}, false);
  EXPECT_TRUE(vlm_test::Contains(
      log, "current render object BrokenPlane not support texture frame format: RGB"))
      << log;
}

TEST_F(TextureObjectGLTest, OesIsSkippedWithoutTheFeature) {
  struct OesPlane : PlaneRenderObject {
    OesPlane() : PlaneRenderObject(1, 1, ImageLayout(), "OesPlane") {}
    std::map<std::string, ShaderSetup> GetShaderSetups() override {
      auto setups = PlaneRenderObject::GetShaderSetups();
      // Uses a program that compiles, so that only the missing feature can keep this pipeline from
      // being built.
      setups["OES"] = NormalProgram::Setup();
      return setups;
    }
    size_t Pipelines() const { return pipelineGroup_.size(); }
  };
  zt::OffscreenScene scene(&ctx);
  auto oes = std::make_shared<OesPlane>();
  const std::string log = vlm_test::CapturedLog([&] { EXPECT_EQ(scene.Add(oes), 0); });
  // The answer depends on the driver, so both outcomes are accepted: the base's three layouts plus
  // OES with the feature, or three and a record of the skip without it.
  if (gfx().QueryFeature(GfxFeature::YUVTarget)) {
    EXPECT_EQ(oes->Pipelines(), 4u);
  } else {
    EXPECT_TRUE(vlm_test::Contains(log, "skip oes shader program create")) << log;
    EXPECT_EQ(oes->Pipelines(), 3u);
  }
}

TEST_F(TextureObjectGLTest, PipelinesNeverSetUpIsAFailedCheck) {
  zt::OffscreenScene scene(&ctx);
  auto plane = std::make_shared<NoPipelinePlane>();
  ASSERT_EQ(scene.Add(plane), 0);
  // Built outside the death check, so a failure while making the texture cannot pass for the
  // expected one. The update itself runs in a child process and leaves this one unchanged.
  const auto frame = zt::FrameOf({Rgb()});
  EXPECT_DEATH(plane->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)),
               "Must call SetupPipelineGroup before render");
}

TEST_F(TextureObjectGLTest, PlayerBuildRendersChildrenOfASkippedObject) {
  struct PlayerBuild {
    // The member is initialised before the body runs, so it holds the old build when the new one
    // is set. The destructor puts it back on each way out, including a failed ASSERT, so later
    // tests do not run as the player.
    PlayerBuild() : previous(vlm::GetMediaBuild()) { vlm::SetMediaBuild(vlm::MediaBuild::kPlayer); }
    ~PlayerBuild() { vlm::SetMediaBuild(previous); }
    vlm::MediaBuild previous;
  } player;
  zt::OffscreenScene scene(&ctx);
  auto plane = std::make_shared<TwoTexturePlane>();
  ASSERT_EQ(scene.Add(plane), 0);
  auto child = std::make_shared<CountingChild>();
  plane->AddChild(child);
  const std::string log = vlm_test::CapturedLog([&] { scene.Render(16, 8); });
  // No frame was ever given. In the guarded draw above the same state logs a record and leaves the
  // child at 0; the player's build logs nothing and still renders the child once.
  EXPECT_FALSE(vlm_test::Contains(log, "not all texture vaild")) << log;
  EXPECT_EQ(child->renders, 1);
}
