// Cancelling from another thread while a blend runs: rows that start after the exchange write
// nothing, and every later blend reports the cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace {

using twolens_rig::Camera;

TEST(TemplateBlenderCancel, FromAnotherThread) {
  Camera cam;
  cam.lensSize = 64;
  vlm::stitcher::TemplateBlenderBGR blender;
  blender.setMapSize(64, 32);
  ASSERT_EQ(blender.init(twolens_rig::offsetText(cam)).code, 0);
  const cv::Mat frame(64, 128, CV_8UC3, cv::Scalar::all(100));
  cv::Mat out(64, 128, CV_8UC3, cv::Scalar::all(3));
  std::promise<void> firstBlendDone;
  std::future<void> started = firstBlendDone.get_future();
  std::atomic<int> previous{1};
  std::thread canceller([&] {
    started.wait();
    previous = blender.cancelBlend();
  });
  EXPECT_EQ(blender.blendImage(frame, out), 0);
  firstBlendDone.set_value();
  // Blends keep running while the other thread cancels; once it has, they write nothing.
  int result = 0;
  while (result == 0) {
    result = blender.blendImage(frame, out);
  }
  canceller.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(previous.load(), 0);
  out.setTo(cv::Scalar::all(3));
  EXPECT_EQ(blender.blendImage(frame, out), -1);
  EXPECT_EQ(cv::countNonZero(out.reshape(1) != 3), 0);
}

}  // namespace
