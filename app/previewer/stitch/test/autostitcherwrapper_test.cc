/*
 * Drives the wrapper with drawn or flat lens images and checks the circles it stores, the text it
 * prints and the calls it makes on the stitch manager. A recording manager stands behind the
 * calibration calls: it writes each call as text, returns a preset offset or throws a preset code.
 * Its state is shared, so a test that reads the calls resets it first.
 */
#include "stitch/autostitcherwrapper.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "recording_stitch_manager.h"

namespace {

// A lens image: a bright disc with a soft rim and a little seeded noise on a dark sensor.
cv::Mat Disc(int width, int height, cv::Point2f centre, float radius, unsigned seed = 1) {
  cv::Mat grey(height, width, CV_8UC1, cv::Scalar(8));
  // The shift of 4 makes OpenCV read centre and radius in sixteenths of a pixel, hence the factor
  // 16: a centre at 197.5 is passed as 3160.
  cv::circle(grey, cv::Point(cvRound(centre.x * 16), cvRound(centre.y * 16)),
             cvRound(radius * 16), cv::Scalar(190), cv::FILLED, cv::LINE_AA, 4);
  cv::Mat noise(grey.size(), CV_8UC1);
  // The upper bound is exclusive, so the noise adds 0 to 11 and the disc stays at or below 201,
  // clear of saturation. The fixed seed gives the same image on each run.
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 12);
  grey += noise;
  cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.2);
  cv::Mat image;
  cv::cvtColor(grey, image, cv::COLOR_GRAY2BGR);
  return image;
}

// The capacity is the lens count the origin declares. It may exceed the number of images, which is
// how a test builds an origin that lacks some lenses.
FisheyeImageOrigin Origin(const std::vector<cv::Mat>& images, size_t capacity, int lensType = 3) {
  FisheyeImageOrigin origin(capacity, lensType);
  for (const cv::Mat& m : images) origin.addSource(m);
  return origin;
}

struct Output {
  std::string out, err;
};

// gtest allows one capturer per stream at a time, so calls to this helper must not be nested.
template <typename F>
Output Capture(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  return {testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// A circle is held as centre x, centre y and radius, in pixels.
void ExpectCircle(const cv::Vec3f& got, cv::Vec3f expected, float tolerance = 1e-3f) {
  EXPECT_NEAR(got[0], expected[0], tolerance);
  EXPECT_NEAR(got[1], expected[1], tolerance);
  EXPECT_NEAR(got[2], expected[2], tolerance);
}

TEST(AutoStitcherWrapper, DefaultCirclesFromTheFirstImageSize) {
  // The two 4:3 sizes expect a radius of 0.48 of the width, 3840 * 0.48 = 1843.2 and 400 * 0.48 =
  // 192. The square and 2:1 sizes expect half the width. The centre is the middle of the image.
  const std::vector<std::pair<cv::Size, cv::Vec3f>> table = {
      {{3840, 2880}, {1920, 1440, 1843.2f}},
      {{3840, 3840}, {1920, 1920, 1920}},
      {{2000, 1000}, {1000, 500, 1000}},
      {{400, 300}, {200, 150, 192}}};
  for (const auto& [size, circle] : table) {
    AutoStitcherWrapper wrapper(0, 2);
    const cv::Mat image(size, CV_8UC1, cv::Scalar(0));
    wrapper.addOrigin(Origin({image, image}, 2));
    const Output o = Capture([&] { wrapper.findDefaultCircle(); });
    for (const cv::Vec3f& c : wrapper.circles) ExpectCircle(c, circle);
    EXPECT_NE(o.out.find("directly use default offset:"), std::string::npos);
  }
}

TEST(AutoStitcherWrapper, OriginsOfOtherLensCountsAreIgnoredSilently) {
  // The wrapper takes origins of six lenses, so the one of four is dropped without a log line and
  // the one of six is stored.
  AutoStitcherWrapper wrapper(0, 6);
  Output o = Capture([&] { wrapper.addOrigin(FisheyeImageOrigin(4)); });
  EXPECT_TRUE(wrapper.origins.empty());
  EXPECT_EQ(o.out, "");
  o = Capture([&] { wrapper.addOrigin(FisheyeImageOrigin(6)); });
  EXPECT_EQ(wrapper.origins.size(), 1u);
  EXPECT_NE(o.out.find("add origin; size: 1"), std::string::npos);
  wrapper.clearOrigin();
  EXPECT_TRUE(wrapper.origins.empty());
}

TEST(AutoStitcherWrapper, NoOriginLeavesCirclesAndOffsetsAlone) {
  AutoStitcherWrapper wrapper(0, 3);
  std::string offset = "KEEP", result = "OLD";
  recording::Manager() = {};
  Capture([&] {
    wrapper.findCircle();
    wrapper.findDefaultCircle();
    wrapper.getOffset(offset, vlm::PANO, false);
    wrapper.getOptimizedOffset("IN", result, true, false, true, false);
  });
  // (0, 0, -1) is the value the circles hold before any search; the negative radius cannot be
  // mistaken for a found circle.
  for (const cv::Vec3f& c : wrapper.circles) ExpectCircle(c, {0, 0, -1});
  EXPECT_EQ(offset, "KEEP");
  EXPECT_EQ(result, "OLD");
  EXPECT_TRUE(recording::Manager().calls.empty());
}

// The real circle finder on drawn discs. Its radius range follows the image height, so a
// 400 x 400 lens finds discs well above 100 px and a 160 x 160 lens one well below.
TEST(AutoStitcherWrapper, FindCircleKeepsLargeCirclesAndReplacesSmallOnes) {
  struct Case {
    cv::Size size;
    std::vector<std::pair<cv::Point2f, float>> discs;
    std::vector<cv::Vec3f> expected;
    float tolerance;
    size_t defaults;
  };
  // The first row allows 3 px because the circles are measured on a blurred, noisy rim. In the
  // second row radii 78 and 77 are rejected and both lenses get the exact default of a 160 px
  // square, centre 80 and radius 80.
  const std::vector<Case> table = {
      {{400, 400},
       {{{203, 197.5f}, 196}, {{198, 203}, 195}},
       {{203, 197.5f, 196}, {198, 203, 195}},
       3.0f,
       0},
      {{160, 160}, {{{80, 80}, 78}, {{81, 79}, 77}}, {{80, 80, 80}, {80, 80, 80}}, 1e-3f, 2},
  };
  for (const Case& c : table) {
    std::vector<cv::Mat> images;
    for (const auto& [centre, radius] : c.discs) {
      images.push_back(Disc(c.size.width, c.size.height, centre, radius));
    }
    AutoStitcherWrapper wrapper(0, static_cast<int>(images.size()));
    // Both origins hold the same images, so the expected circles do not depend on which origin is
    // searched.
    Capture([&] {
      wrapper.addOrigin(Origin(images, images.size(), 0));
      wrapper.addOrigin(Origin(images, images.size(), 0));
    });
    const Output o = Capture([&] { wrapper.findCircle(); });
    EXPECT_NE(o.out.find("start to find circle"), std::string::npos);
    for (size_t i = 0; i < images.size(); ++i) {
      ExpectCircle(wrapper.circles[i], c.expected[i], c.tolerance);
    }
    size_t defaults = 0;
    // The phrase is also part of "directly use default offset:", so a count of 0 rules out that
    // path as well.
    for (size_t at = o.out.find("use default offset:"); at != std::string::npos;
         at = o.out.find("use default offset:", at + 1)) {
      ++defaults;
    }
    EXPECT_EQ(defaults, c.defaults) << o.out;
  }
}

// The origin declares three lenses and is accepted, but holds two images. The drawn radius is 150
// while each circle comes out as 400, half the width of 800, which shows that the discs were not
// measured. The lens without an image gets the same circle.
TEST(AutoStitcherWrapper, OriginShortOfLensesGetsDefaultCirclesWithoutSearch) {
  AutoStitcherWrapper wrapper(0, 3);
  const cv::Mat disc = Disc(800, 400, {400, 200}, 150);
  Capture([&] { wrapper.addOrigin(Origin({disc, disc}, 3)); });
  const Output o = Capture([&] { wrapper.findCircle(); });
  for (const cv::Vec3f& c : wrapper.circles) ExpectCircle(c, {400, 200, 400});
  EXPECT_NE(o.out.find("directly use default offset:"), std::string::npos);
}

TEST(AutoStitcherWrapper, GetOffsetHandsCirclesSizesAndImages) {
  AutoStitcherWrapper wrapper(8, 2);
  const cv::Mat image(30, 40, CV_8UC3, cv::Scalar::all(1));
  Capture([&] {
    wrapper.addOrigin(Origin({image, image}, 2, 5));
    wrapper.addOrigin(Origin({image, image}, 2, 5));
  });
  // Set by hand so that the expected parameters do not depend on the circle finder.
  wrapper.circles = {cv::Vec3f(1, 2, 3), cv::Vec3f(4, 5, 6)};
  for (bool useDefault : {false, true}) {
    recording::Manager() = {};
    recording::Manager().result = "NEW";
    std::string offset = "OLD";
    const Output o = Capture([&] { wrapper.getOffset(offset, vlm::STEREO_TOP_LEFT, useDefault); });
    EXPECT_EQ(offset, "NEW");
    // The circles are regrouped by component: x values 1 and 4, y values 2 and 5, radii 3 and 6,
    // then widths, heights and lens types, one entry per lens.
    std::vector<std::string> expected = {"initParams([1 4][2 5][3 6][40 40][30 30][5 5],8,3,0)"};
    // With default circles a single image set is added although two origins are stored; otherwise
    // each origin adds its own set. The t16 is the OpenCV type number of CV_8UC3.
    if (useDefault) {
      expected.push_back("addImage(2,40x30,t16,s0)");
      EXPECT_NE(o.out.find("use default offset"), std::string::npos);
    } else {
      expected.push_back("addImage(2,40x30,t16,s1200)");
      expected.push_back("addImage(2,40x30,t16,s1200)");
    }
    expected.push_back("getOffset(OLD,0)");
    EXPECT_EQ(recording::Manager().calls, expected);
  }
}

TEST(AutoStitcherWrapper, OptimizedOffsetPrintsOneLine) {
  AutoStitcherWrapper wrapper(0, 2);
  const cv::Mat image(30, 40, CV_8UC3, cv::Scalar::all(1));
  Capture([&] { wrapper.addOrigin(Origin({image, image}, 2)); });
  recording::Manager() = {};
  recording::Manager().result = "REFINED";
  std::string result = "R";
  const Output o =
      Capture([&] { wrapper.getOptimizedOffset("IN", result, true, false, true, false); });
  EXPECT_EQ(result, "REFINED");
  // The input offset goes into initParams, while the old text of the result argument is what
  // getOffset receives before it is overwritten with the refined one.
  EXPECT_EQ(recording::Manager().calls,
            (std::vector<std::string>{"initParams(IN,[40 40][30 30])", "setFixedOption(101)",
                                      "addImage(2,40x30,t16,s1200)", "getOffset(R,0)"}));
  size_t lines = 0;
  for (size_t at = o.out.find("use optimized offset: "); at != std::string::npos;
       at = o.out.find("use optimized offset: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
  EXPECT_NE(o.out.find("use optimized offset: REFINED\n"), std::string::npos);
}

TEST(AutoStitcherWrapper, CalibrationExceptionIsLoggedAndLeavesTheText) {
  AutoStitcherWrapper wrapper(0, 2);
  const cv::Mat image(30, 40, CV_8UC3, cv::Scalar::all(1));
  Capture([&] { wrapper.addOrigin(Origin({image, image}, 2)); });
  recording::Manager() = {};
  // Both calls below run into the same exception. Each must catch it, log its own line to stderr
  // and leave the caller's string as it was.
  recording::Manager().throwCode = -212;
  std::string offset = "OLD", result = "R";
  const Output o = Capture([&] {
    wrapper.getOffset(offset, vlm::PANO, false);
    wrapper.getOptimizedOffset("IN", result, false, false, false, true);
  });
  EXPECT_EQ(offset, "OLD");
  EXPECT_EQ(result, "R");
  EXPECT_NE(o.err.find("calibration failed; code:-212;message:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("offset refinement failed; code:-212"), std::string::npos);
  EXPECT_EQ(o.out.find("use optimized offset"), std::string::npos);
}

}  // namespace
