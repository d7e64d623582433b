/*
 * Checks the circle search end to end on synthetic fisheye discs of known centre and radius, and
 * two of its helpers directly on CircleFinderImpl. A full run adds regions as fractions of the
 * image, sets the radius range, queues images, then asks getResult for one x, y and radius per
 * region. The return code stays 0 even when a region was not searched or its search failed, so the
 * tests read a radius of 0 as the sign of that.
 */
#include "multilens_stitcher/CircleFinder/CircleFinder.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>

#include "multilens_stitcher/CircleFinder/CircleFinderImpl.h"

namespace {

using vlm::stitcher_ostra::CircleFinder;
using vlm::stitcher_ostra::CircleFinderImpl;

// Keep OpenCV's own parallel loops out of the way: the threads under test are the finder's.
class CircleFinderTest : public ::testing::Test {
 protected:
  void SetUp() override { cv::setNumThreads(0); }
};

// A bright fisheye disc with a soft rim and some texture, on a dark sensor.
cv::Mat fisheyeImage(cv::Size size, std::vector<cv::Vec3f> discs, int channels, unsigned seed) {
  cv::Mat img(size, CV_8UC1, cv::Scalar(8));
  // The trailing 4 is cv::circle's shift: centre and radius carry four fractional bits, hence the
  // factor 16. A centre at 197.5 becomes 3160 and keeps its half pixel.
  for (const cv::Vec3f& d : discs)
    cv::circle(img, cv::Point(cvRound(d[0] * 16), cvRound(d[1] * 16)), cvRound(d[2] * 16),
               cv::Scalar(190), cv::FILLED, cv::LINE_AA, 4);
  cv::Mat noise(size, CV_8UC1);
  cv::RNG rng(seed);
  // The upper bound is exclusive, so the noise adds 0 to 11. The disc peaks at 201 and does not
  // saturate.
  rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
  img += noise;
  cv::GaussianBlur(img, img, cv::Size(5, 5), 1.2);
  if (channels == 3) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
  if (channels == 4) cv::cvtColor(img, img, cv::COLOR_GRAY2BGRA);
  return img;
}

TEST(CircleFinderValues, MostFrequentValue) {
  struct Case {
    std::vector<float> values;
    float want;
  };
  // Ties follow neither the first nor the largest value: 4, 4, 6, 6 wants 6, but 1, 2, 3, 4 wants
  // 3. The non-empty rows all agree with element n / 2 of the sorted list. An empty list wants 0.
  const Case cases[] = {
      {{3, 5, 5}, 5}, {{4, 4, 6, 6}, 6}, {{1, 2, 3, 4}, 3}, {{7, 7, 0, 0}, 7},
      {{9, 0, 0}, 0}, {{}, 0},           {{12}, 12},        {{0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CircleFinderImpl::findBestValue(c.values), c.want)
        << ::testing::PrintToString(c.values);
  }
}

TEST(CircleFinderValues, RadiusRangeByLensType) {
  struct Case {
    int w, h, type;
    float lo, hi;
  };
  // The bounds are fractions of one image side: 0.475 and 0.55 of 3840 give 1824 and 2112. The
  // last type has a bit above the low byte, and lensType must still report 31.
  const Case cases[] = {
      {3840, 2160, 12, 1824, 2112}, {1000, 2880, 0, 1368, 1512}, {1000, 2000, 11, 960, 1060},
      {1000, 2000, 13, 900, 1020},  {4000, 100, 15, 850, 1050},  {3000, 2000, 256 + 31, 1425, 1650},
  };
  for (const Case& c : cases) {
    CircleFinderImpl f;
    f.setRadius(c.w, c.h, c.type, 7);
    EXPECT_FLOAT_EQ(f.minRadius(), c.lo) << c.type;
    EXPECT_FLOAT_EQ(f.maxRadius(), c.hi) << c.type;
    EXPECT_EQ(f.lensType(), c.type & 0xff);
    EXPECT_EQ(f.lensVersion(), 7);
  }
}

// The search runs at 400 pixels; at that size one small-image pixel is one image pixel.
TEST_F(CircleFinderTest, LocatesASyntheticDiscWithinThreePixels) {
  CircleFinder finder;
  finder.addROI(0, 0, 1, 1);
  finder.setRadius(400, 400, 0, 4);
  const cv::Vec3f disc(203, 197.5f, 196);
  for (int i = 0; i < 3; ++i) finder.addImage(fisheyeImage(cv::Size(400, 400), {disc}, 3, i));
  std::vector<float> x, y, r;
  ASSERT_EQ(finder.getResult(x, y, r), 0);
  ASSERT_EQ(x.size(), 1u);
  EXPECT_NEAR(x[0], disc[0], 3);
  EXPECT_NEAR(y[0], disc[1], 3);
  EXPECT_NEAR(r[0], disc[2], 3);
}

TEST_F(CircleFinderTest, TwoLensImageGivesOneCirclePerRoiAndCanBeReused) {
  CircleFinder finder;
  finder.addROI(0, 0, 0.5f, 1);
  finder.addROI(0.5f, 0, 0.5f, 1);
  finder.setRadius(800, 400, 0, 4);
  const std::vector<cv::Vec3f> discs = {{198, 203, 195}, {603, 197, 198}};
  // The second round uses the same finder without setting regions or radius again, so getResult
  // must leave both in place. The expected x of 603 is in whole-image pixels, not relative to the
  // second region.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i) finder.addImage(fisheyeImage(cv::Size(800, 400), discs, 4, 10 + i));
    std::vector<float> x, y, r;
    ASSERT_EQ(finder.getResult(x, y, r), 0);
    ASSERT_EQ(x.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(x[k], discs[k][0], 3) << "roi " << k;
      EXPECT_NEAR(y[k], discs[k][1], 3) << "roi " << k;
      EXPECT_NEAR(r[k], discs[k][2], 3) << "roi " << k;
    }
  }
}

TEST_F(CircleFinderTest, NoRoiNoImagesAndUnsupportedImages) {
  {
    CircleFinder finder;
    // The vectors start filled so that the test can tell clearing from leaving them alone.
    std::vector<float> x{1}, y{2}, r{3};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(finder.getResult(x, y, r), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(x.empty() && y.empty() && r.empty());
  }
  CircleFinder finder;
  finder.addROI(0, 0, 1, 1);
  finder.setRadius(400, 400, 0, 4);
  finder.addImage(cv::Mat(400, 400, CV_8UC2, cv::Scalar::all(100)));  // ignored
  std::vector<float> x, y, r;
  ASSERT_EQ(finder.getResult(x, y, r), 0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], 0);  // nothing was searched
  // A flat image has no rim: the result is a radius the preview driver rejects.
  finder.addImage(cv::Mat(400, 400, CV_8UC1, cv::Scalar(90)));
  ASSERT_EQ(finder.getResult(x, y, r), 0);
  EXPECT_LE(r[0], 100);
}

TEST_F(CircleFinderTest, AnRoiOutsideTheImageFailsThatSearchOnly) {
  CircleFinder finder;
  finder.addROI(0, 0, 1, 1);
  // On 400 pixels this region runs from 320 to 520.
  finder.addROI(0.8f, 0.8f, 0.5f, 0.5f);  // reaches past the image
  finder.setRadius(400, 400, 0, 4);
  finder.addImage(fisheyeImage(cv::Size(400, 400), {{200, 200, 196}}, 1, 3));
  std::vector<float> x, y, r;
  ASSERT_EQ(finder.getResult(x, y, r), 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[0], 196, 3);
  EXPECT_EQ(r[1], 0);
}

TEST_F(CircleFinderTest, DestroyingWithQueuedImagesDrainsAndJoins) {
  for (int k = 0; k < 3; ++k) {
    // No getResult call here: the destructor meets queued images, and a hang or crash in it is
    // what would fail the test.
    CircleFinder finder;
    finder.addROI(0, 0, 1, 1);
    finder.setRadius(400, 400, 0, 4);
    for (int i = 0; i < 4; ++i) finder.addImage(fisheyeImage(cv::Size(400, 400), {{200, 200, 196}}, 1, i));
  }
  SUCCEED();
}

}  // namespace
