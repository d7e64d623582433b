/*
 * Drives one asynchronous stitcher through 10000 frames from a single calling thread while its
 * worker runs the blend jobs. Between frames it switches stabilisers, toggles the stabilisation
 * flow and asks for fisheye maps, so that these calls meet jobs in every stage. Blender and
 * stabilisation system are scripted fakes that come in through global factories, which are set
 * before the stitcher exists and cleared after it is gone. A watchdog turns a hang into an abort.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Algo/DynamicStitcher.h"
#include "Algo/StitcherImpl.h"
#include "Algo/test/dynamic_stitcher_fakes.h"
#include "Algo/test/stitch_maps_fakes.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "av_toolbox/frame_util.h"
#include "lens/test/two_lens_offset.h"

namespace zelrender {
namespace {

constexpr int kMapW = 32;
constexpr int kMapH = 16;

// One frame per lens, both with the same metadata. Only the time tells one group from the next,
// and the pixels are left unwritten.
std::shared_ptr<FrameTextureData> Group(double pts, int size) {
  std::vector<TextureData> entries;
  for (int i = 0; i < 2; ++i) {
    auto sample =
        std::make_shared<vlm::MediaSample>(vlm::NewAVFrame(size, size, AV_PIX_FMT_NV12, 32));
    sample->meta->clip_index = 0;
    sample->meta->part_index = 0;
    sample->meta->serial = 1;
    sample->meta->pts_ms = pts;
    TextureData t;
    t.mediaSample = sample;
    entries.push_back(t);
  }
  return std::make_shared<FrameTextureData>(entries);
}

// Aborts the program when the guarded scope does not end in time: a hang fails loudly.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate covers a scope that ends before this thread starts to wait, as well as
          // spurious wake-ups; without it the notification could be missed and the full limit
          // waited out.
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: the stitcher hangs\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last, so that the mutex, the condition variable and the flag are constructed before
  // the thread starts to use them.
  std::thread thread_;
};

TEST(DynamicStitcherStressTest, AsyncProcessBesideRenderThreadCalls) {
  test::BlenderScript blender;
  blender.leftMap = cv::Mat(kMapH, kMapW, CV_32FC2, cv::Scalar(0.2f, 0.3f));
  blender.rightMap = cv::Mat(kMapH, kMapW, CV_32FC2, cv::Scalar(0.6f, 0.7f));
  blender.alphas = {cv::Mat(kMapH, kMapW, CV_32FC1, cv::Scalar(0.5f))};
  blender.leftFlow = cv::Mat::zeros(kMapH, kMapW, CV_32FC2);
  blender.rightFlow = cv::Mat::zeros(kMapH, kMapW, CV_32FC2);
  blender.colorAdjust = [](int w, int h) { return cv::Mat(h, w, CV_32FC1, cv::Scalar(1.0f)); };
  blender.masks = [](int w, int h) {
    return std::vector<cv::Mat>{cv::Mat(h, w, CV_32FC1, cv::Scalar(1.0f)),
                                cv::Mat(h, w, CV_32FC1, cv::Scalar(0.0f))};
  };
  test::StillvaneScript stillvane;
  SetStitchBlenderFactory([&](vlm::BLENDERTYPE, vlm::PANOTYPE) {
    return std::make_unique<test::ScriptedBlender>(blender);
  });
  SetStitchStillvaneFactory([&] { return std::make_shared<test::RecordingStillvane>(stillvane); });

  int processed = 0;
  int answered = 0;
  {
    // Declared before the stitcher and so destroyed after it: the time limit also covers the
    // stitcher's destructor, which has to end the worker.
    Watchdog watchdog(std::chrono::seconds(600));
    DynamicStitcher s(vlm::test::MakeTwoLensOffset(), kMapW, kMapH, 0.1, 0);
    s.SetStitchType(DynamicStitchType::VIDEO);
    s.SetAsyncStitch(true);
    s.SetStitchInterval(3);
    const std::vector<std::shared_ptr<Stabilizer>> stabilizers = {
        nullptr, std::make_shared<test::ScriptedSequenceStabilizer>(),
        std::make_shared<test::ScriptedSequenceStabilizer>(true),
        std::make_shared<test::TestSingleStabilizer>()};

    // The fixed seed repeats the same sequence of draws on each run with the same library; what
    // varies is how the worker's progress falls between them.
    std::mt19937 rng(72);
    std::uniform_int_distribution<int> percent(0, 99);
    double pts = 0;
    int size = 64;
    std::shared_ptr<FrameTextureData> group = Group(pts, size);
    for (int i = 0; i < 10000; ++i) {
      const int draw = percent(rng);
      if (draw < 15) {
        // A repeat of the previous group.
      } else {
        // Draws 15 to 19 switch the frame size, about one frame in twenty, which makes the
        // stitcher adapt to new dimensions while jobs for the old size may be running.
        if (draw < 20) size = size == 64 ? 96 : 64;
        pts += 33.0;
        group = Group(pts, size);
      }
      const int side = percent(rng);
      if (side < 3) {
        s.SetStabilizer(stabilizers[static_cast<size_t>(percent(rng)) % stabilizers.size()]);
      } else if (side < 5) {
        s.SetEnableStillvane(percent(rng) < 50);
      } else if (side < 8) {
        if (!s.IsInited()) s.SureInit(group);
        // Side 5 asks for (0.1, height 8), side 6 for (0.2, 8) and side 7 for (0.2, 9), so both
        // queries see repeated as well as changed arguments.
        s.GetFisheyeAlphaMap(16, 8, side < 6 ? 0.1f : 0.2f);
        s.GetColorAdjustMap(16, side < 7 ? 8 : 9);
      }
      DynamicStitcher::Result r;
      if (s.Process(group, vlm::IdxTimed(0, pts), r)) {
        ++answered;
        EXPECT_TRUE(r.uvMap && r.alphaMap);
      }
      ++processed;
    }
  }
  // The factories capture locals of this test by reference, so they must be cleared before the
  // test returns, and after the stitcher that could call them is destroyed.
  SetStitchBlenderFactory(nullptr);
  SetStitchStillvaneFactory(nullptr);
  EXPECT_EQ(processed, 10000);
  // How many frames find a usable result depends on the worker's pace; some always do.
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace zelrender
