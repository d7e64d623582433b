// The render view's hand-overs between the GUI thread and the set-up on Qt's pool, without a
// shown window (the loop waits for its view): frames, projection requests and destruction
// racing the set-up. Also run under ThreadSanitizer.
#include "previewer/widgets/renderer_container.h"

#include <gtest/gtest.h>

#include <memory>

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/frame.h>
}

#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "RenderModel/Models/SphereRenderModel.h"
#include "app_test_env.h"
#include "previewer/commandline_parser.h"

namespace {

// The parser singleton is shared by the whole process, so these values outlive the test; each test
// here calls this before it constructs a view.
void SetPanoJob(int width) {
  StitchParam& p = CommandlineParser::singleton()->param;
  p.blend.mode = 0;
  p.output.width = width;
}

TEST(RendererContainerThreadsTest, TheLatestFrameWinsOverThePlaceholder) {
  SetPanoJob(640);
  for (int round = 0; round < 3; ++round) {
    RendererContainer view;
    constexpr int kFrames = 40;
    for (int k = 0; k < kFrames; ++k) {
      // The first channel holds the frame number, so one byte of the queued frame later tells
      // which update was kept.
      view.updateFrame(cv::Mat(2, 4, CV_8UC3, cv::Scalar(k, 1, 2)));
    }
    // The events must be processed here, because the set-up's result reaches the view through the
    // GUI thread's loop.
    ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return view.renderModel() != nullptr; }));
    const std::shared_ptr<AVFrame> last = view.lastQueuedFrame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->width, 4);
    // Frames 0 to 39 were sent, so 39 must remain; any other value means an older frame or the
    // placeholder replaced it.
    EXPECT_EQ(last->data[0][0], kFrames - 1);
  }
}

TEST(RendererContainerThreadsTest, ProjectionRequestsDuringTheSetUp) {
  SetPanoJob(640);
  RendererContainer view;
  const PanoMode modes[] = {CrystalBall, Flat, TinyPlanet, NaturalView, Default, Flat};
  for (PanoMode m : modes) {
    view.updatePanoMode(m);
    // The new mode must be readable at once, before any event is processed and whether or not the
    // set-up has ended.
    EXPECT_EQ(view.panoMode(), m);
    (void)view.getSphereRotation();
  }
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return view.renderModel() != nullptr; }));
  EXPECT_TRUE(std::dynamic_pointer_cast<zelrender::PlaneStitchingRenderModel>(
      view.createRenderModel()));
}

TEST(RendererContainerThreadsTest, DestroyedWhileTheSetUpRuns) {
  SetPanoJob(640);
  for (int round = 0; round < 5; ++round) {
    auto view = std::make_unique<RendererContainer>();
    view->updateFrame(cv::Mat(2, 4, CV_8UC3, cv::Scalar(round, 1, 2)));
    // No event is processed before this, so the set-up may still be waiting or running; the test
    // passes if destruction neither crashes nor hangs.
    view.reset();
  }
}

}  // namespace
