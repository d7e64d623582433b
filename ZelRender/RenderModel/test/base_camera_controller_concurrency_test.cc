// The render thread's frame step and camera update against a GUI thread that turns the camera
// under LockAuto, on an old-directional filter and on a tracking one.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "Engine/Base/Camera.h"
#include "RenderModel/BaseCameraController.h"
#include "Stabilization/Stabilizer/GyroFilter.h"
#include "lens/offset.h"
#include "lens/test/two_lens_offset.h"
#include "stabilizer/footage/adaptive_viewport_filter.h"

namespace zelrender {
namespace {

std::string TwoLensOffset() { return vlm::test::MakeTwoLensOffset(); }

// Both kinds share one segment with offset 0. The tracking filter needs a committed adaptive
// filter to answer angles, the fixed one needs the two-lens offset to reach the old directional
// path.
std::shared_ptr<GyroFilter> MakeFilter(bool tracking) {
  auto f = std::make_shared<GyroFilter>();
  f->stabType = vlm::Stabilizer::kFullDirectional;
  f->timeConverter = std::make_shared<GyroTimeConverter>();
  f->timeConverter->segmentTimeOffsets = {0.0};
  if (tracking) {
    f->category = GyroFilter::kCategoryOffline;
    f->footageFilterType = vlm::Stabilizer::kAdaptiveViewportFilter;
    auto adaptive = std::make_shared<vlm::AdaptiveViewPortFilter>();
    // Eleven still samples cover 0 to 1 s, so the frame times used below, 100 to 399 ms, fall
    // inside them.
    for (int i = 0; i <= 10; ++i) adaptive->feed(Eigen::Quaterniond::Identity(), i * 0.1, -1.0);
    EXPECT_EQ(adaptive->commit(), 0);
    f->footageFilter = adaptive;
  } else {
    f->category = GyroFilter::kCategoryFixed;
    f->fixedOrientation = Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()));
    f->lensOffset = TwoLensOffset();
  }
  return f;
}

class CameraControllerThreads : public testing::TestWithParam<bool> {};

TEST_P(CameraControllerThreads, GuiTurnsWhileRenderThreadUpdates) {
  constexpr int kFrames = 300;
  BaseCameraController controller;
  controller.SetGyroFilter(MakeFilter(GetParam()));
  Oryol::PerspectiveCamera camera(1.0f, 1.0f, "PerspectiveCamera", glm::vec3(0, 1, 0));
  std::atomic<int> ready{0};
  // Each thread counts itself in and waits for the other, so that neither loop can finish before
  // the other begins.
  auto start = [&] {
    ready++;
    while (ready < 2) std::this_thread::yield();
  };
  std::atomic<bool> renderDone{false};

  std::thread render([&] {
    start();
    for (int i = 0; i < kFrames; ++i) {
      controller.UpdateFrame(vlm::IdxTimed(0, 100.0 + i));
      controller.ApplyToCamera(camera);
    }
    renderDone = true;
  });
  std::thread gui([&] {
    start();
    // Runs at least kFrames times and goes on until the render thread is done, so the GUI side
    // keeps competing for the lock through the last frame.
    for (int i = 0; !renderDone || i < kFrames; ++i) {
      // Held to the end of the iteration, which makes the four changes one group for the render
      // thread.
      auto lock = controller.LockAuto();
      controller.MoveHorizontal(0.001f);
      controller.SetPitch(0.1f * std::sin(i * 0.01f));
      controller.SetRoll(0.01f * i);
      controller.SetFov(1.0f + 0.001f * (i % 100));
    }
  });
  render.join();
  gui.join();
  // The final angles depend on how the threads interleaved, so only finiteness can be checked;
  // both threads have been joined by now.
  EXPECT_TRUE(std::isfinite(controller.GetYaw()));
  EXPECT_TRUE(std::isfinite(camera.GetWorldMatrix()[0][0]));
}

INSTANTIATE_TEST_SUITE_P(Filters, CameraControllerThreads, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tracking" : "OldDirectional";
                         });

}  // namespace
}  // namespace zelrender
