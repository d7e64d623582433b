/*
 * Checks the containers that hold the lens pictures before a blend. FisheyeImageOrigin and
 * FisheyeFrameOrigin grow by adding sources up to a capacity and throw on a bad index, while
 * FisheyeOrigin has a fixed number of slots, logs bad additions and reads as empty out of range.
 */
#include "stitch/fisheye_origin.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vlm_test/test_support.h"

namespace {

cv::Mat Filled(int value) { return cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(value)); }

TEST(FisheyeImageOrigin, AddsUpToCapacitySharingPixels) {
  FisheyeImageOrigin origin(2, 3);
  cv::Mat first = Filled(1);
  EXPECT_TRUE(origin.addSource(first));
  EXPECT_TRUE(origin.addSource(Filled(2)));
  EXPECT_FALSE(origin.addSource(Filled(3)));
  ASSERT_EQ(origin.size(), 2u);
  // Equal data pointers mean the pixels are shared, not copied, so a later write to the caller's
  // matrix would show in the origin.
  EXPECT_EQ(origin.getSourceAt(0).data, first.data);
  EXPECT_EQ(origin.getSourceAt(1).at<cv::Vec3b>(0, 0)[0], 2);
  EXPECT_EQ(origin.lensType, 3);
}

TEST(FisheyeImageOrigin, OutOfRangeIndexThrowsOutOfRange) {
  FisheyeImageOrigin images(2);
  images.addSource(Filled(1));
  FisheyeFrameOrigin frames(2);
  // Index 1 is within the capacity of 2 but past the one image added, so the limit is the number
  // of sources held. The frame origin is empty, and each index must throw.
  for (int index : {-1, 1, 7}) {
    try {
      images.getSourceAt(index);
      ADD_FAILURE() << index;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "index out of bounds");
    }
    EXPECT_THROW(frames.getSourceAt(index), std::out_of_range) << index;
  }
}

TEST(FisheyeImageOrigin, CaptureOfMissingVideoFails) {
  vlm_test::TempDir dir;
  FisheyeImageOrigin images(2);
  FisheyeFrameOrigin frames(2);
  EXPECT_FALSE(images.captureVideoSource(dir / "none.mp4", 0));
  EXPECT_FALSE(frames.captureVideoSource(dir / "none.mp4", 0));
  EXPECT_EQ(images.size(), 0u);
  EXPECT_EQ(frames.size(), 0u);
}

TEST(FisheyeOrigin, SlotsFillOnceAndRefuseBadIndices) {
  FisheyeOrigin<cv::Mat> origin(6);
  EXPECT_EQ(origin.size(), 6);
  EXPECT_TRUE(origin.getFrameAt(2).empty());
  cv::Mat first = Filled(5);
  origin.addFrameAt(2, first);
  testing::internal::CaptureStderr();
  origin.addFrameAt(2, Filled(9));
  // Six slots have indices 0 to 5, so 6 is the first one past the end.
  origin.addFrameAt(6, Filled(9));
  origin.addFrameAt(-1, Filled(9));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("frame has been added"), std::string::npos);
  EXPECT_NE(err.find("index out of bounds when addframe,index:6"), std::string::npos);
  EXPECT_NE(err.find("index out of bounds when addframe,index:-1"), std::string::npos);
  EXPECT_EQ(origin.getFrameAt(2).data, first.data);
  EXPECT_TRUE(origin.getFrameAt(6).empty());
  EXPECT_FALSE(origin.isComplete());
  for (int i = 0; i < 6; ++i) origin.setFrameAt(i, Filled(i));
  EXPECT_TRUE(origin.isComplete());
}

TEST(FisheyeOrigin, EmptyOriginIsCompleteAndFramesDefaultToNull) {
  FisheyeOrigin<std::shared_ptr<AVFrame>> frames(0);
  // With no slots there is nothing left to fill, so an origin of size zero counts as complete.
  EXPECT_TRUE(frames.isComplete());
  FisheyeOrigin<std::shared_ptr<AVFrame>> two(2);
  EXPECT_EQ(two.getFrameAt(1), nullptr);
  EXPECT_FALSE(two.isComplete());
}

}  // namespace
