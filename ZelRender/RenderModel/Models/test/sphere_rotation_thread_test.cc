// A GUI thread turning the plane-stitching model 10,000 times while the render thread draws it:
// the render thread alone touches the objects, and the last rotation is the one shown.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <glm/gtc/matrix_transform.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "RenderObject/SphericalRenderObject.h"
#include "app_gfx_test.h"
#include "test_support/render_object_test_support.h"

namespace zelrender {
namespace {

using namespace Oryol;
using T = RenderModelType;

glm::mat4 Turn(int i) {
  return glm::rotate(glm::mat4(1.0f), 0.0007f * float(i), glm::normalize(glm::vec3(1, 2, 0)));
}

class SphereRotationThreadTest : public gfx_test::AppGfxTest {
 protected:
  SphereRotationThreadTest() : AppGfxTest(32) {}

  // Renders one frame into a fresh 32 x 16 offscreen target and returns its pixels. The target and
  // pass are created under one resource label, so the single DestroyResources call releases both
  // and thousands of frames don't pile up.
  cv::Mat Draw(RenderModel& model) {
    Gfx& g = gfx();
    const ResourceLabel label = g.PushResourceLabel();
    const Id target = g.CreateResource(
        TextureSetup::RenderTarget2D(32, 16, PixelFormat::RGBA8, PixelFormat::None));
    const Id pass = g.CreateResource(PassSetup::From(target));
    g.PopResourceLabel();
    RenderPassTarget item{pass, PassAction::Clear(glm::vec4(0.0f))};
    // The model keeps the bare pointer to this stack object, so it is set back to null before the
    // function returns.
    model.SetRenderPassItem(&item);
    g.BeginFrame();
    model.RenderScene(glm::vec4(0, 0, 32, 16));
    cv::Mat out(16, 32, CV_8UC4);
    // The pixels are read from the pass while the frame is still open, before CommitFrame ends it.
    g.ReadFrame(0, 0, 32, 16, PixelFormat::RGBA8, out.data, pass);
    g.CommitFrame();
    model.SetRenderPassItem(nullptr);
    g.DestroyResources(label);
    return out;
  }

  // Wraps a 64 x 32 gradient as a one-entry record. The fixture's texture_ holds the latest
  // texture, so a second call replaces it while earlier records keep their own reference.
  std::shared_ptr<FrameTextureData> Record() {
    texture_ = test::MediaTextureFromMat(gfx(), test::GradientRgb(64, 32), "RGB");
    TextureData entry;
    entry.mediaTexture = texture_;
    return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  }

  void TearDown() override {
    TearDownGfx([this] { texture_.reset(); });
  }

  std::shared_ptr<MediaTexture> texture_;
};

TEST_F(SphereRotationThreadTest, GuiThreadRotationsReachTheRenderThread) {
  constexpr int kTurns = 10000;
  PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
  model.Init(&ctx);
  model.UpdateMediaTextures({Record()}, vlm::IdxTimed(0.0));
  auto* object = dynamic_cast<SphericalRenderObject*>(model.MainSlot().object.get());
  ASSERT_NE(object, nullptr);

  // Holds the GUI thread back until one frame has been drawn, so the turns overlap with rendering
  // rather than finishing before it starts.
  std::promise<void> firstFrame;
  std::atomic<bool> done{false};
  std::thread gui([&] {
    firstFrame.get_future().wait();
    // The angle grows by 0.0007 radians a step, so the last turn is 7.0 radians, about 0.72 past a
    // full circle, and can't be mistaken for the unrotated sphere.
    for (int i = 1; i <= kTurns; i++) {
      model.SetSphereRotation(Turn(i));
      if (i % 100 == 0) (void)model.GetSphereRotation();
    }
    done = true;
  });
  int frames = 0;
  Draw(model);
  firstFrame.set_value();
  while (!done) {
    Draw(model);
    frames++;
  }
  gui.join();
  // Nothing reached the object off the render thread; the next frame shows the last rotation.
  EXPECT_EQ(model.GetSphereRotation(), Turn(kTurns));
  // The last turn may arrive after the loop's final Draw has begun, so one more frame is needed
  // before the object can be expected to hold it.
  const cv::Mat shown = Draw(model);
  EXPECT_EQ(object->GetSphereRotation(), Turn(kTurns));

  PlaneStitchingRenderModel reference{T(T::PLANE_EQUIRECTANGULAR)};
  reference.Init(&ctx);
  reference.UpdateMediaTextures({Record()}, vlm::IdxTimed(0.0));
  reference.SetSphereRotation(Turn(kTurns));
  // A second model given just the final rotation must match exactly: a maximum norm of 0 means no
  // channel of any pixel differs.
  EXPECT_EQ(cv::norm(shown, Draw(reference), cv::NORM_INF), 0.0);
  RecordProperty("frames", frames);
}

}  // namespace
}  // namespace zelrender
