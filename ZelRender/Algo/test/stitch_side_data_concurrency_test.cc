#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Algo/StitchSideData.h"
#include "Algo/StitcherImpl.h"
#include "Algo/test/stitch_maps_fakes.h"
#include "MediaTexture/ImageCPUData.h"

namespace zelrender {
namespace {

// The render thread asks for side data while a job thread uses the same blender under the
// stitcher's blender mutex, as the asynchronous blender job does.
TEST(StitchSideDataConcurrency, GettersShareTheBlenderWithTheJob) {
  StitcherImpl stitcher("garbage", 8, 4, 0.1, 0);
  test::BlenderScript script;
  script.colorAdjust = [](int w, int h) { return cv::Mat(h, w, CV_32FC1, cv::Scalar(0.5)); };
  script.masks = [](int w, int h) {
    return std::vector<cv::Mat>(2, cv::Mat(h, w, CV_32FC1, cv::Scalar(1.0)));
  };
  test::InstallBlender(stitcher, script);

  constexpr int kRounds = 200;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::thread job([&] {
    start.wait();
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard<std::mutex> lock(stitcher.blenderMutex_);
      std::vector<cv::Mat> masks;
      stitcher.blender_->calcFisheyeMaskv(masks, 8, 4, 0.1f);
    }
  });
  go.set_value();
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(GetColorAdjustMap(stitcher, 16 + i % 3, 8));
    ASSERT_TRUE(GetFisheyeAlphaMap(stitcher, 8, 4, 0.1f + 0.01f * (i % 2)));
  }
  job.join();
  EXPECT_GE(script.calls.size(), static_cast<size_t>(kRounds));
}

}  // namespace
}  // namespace zelrender
