// The offset refinement driver and the calibration facade: their standard-output lines, the
// routing by lens version, the lens-version-8 flips, the offset scaling and the translations.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "marker_rig.h"
#include "multilens_stitcher/Stitcher/StitchManager.h"
#include "multilens_stitcher/Stitcher/StitcherManager.h"

namespace {

// Checks how offsets and images pass through StitcherManager alone and through StitchManager,
// which picks a back end by lens version. Helpers build a six-lens offset text and random images,
// and the tests read the back ends' public fields or parse the returned text again with
// vlm::Offset. The calls run in a fixed order: initParams sets up the back end, setFixedOption
// comes next where used, then the images, then getOffset. Tests on printed lines capture standard
// output around those calls and count or compare the text.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A six-lens offset text of lens version `version` (legacy form), with translations if asked.
std::string SixLensText(vlm::Lens::LENSVER version, bool translations, int width = 960) {
  const auto_calib_rig::Rig rig = auto_calib_rig::MakeTruthRig(61);
  vlm::Offset offset = marker_rig::MakeOffset(rig, marker_rig::RingAngles(62, 1.0f));
  offset.setVersion(version);
  offset.setSize(std::vector<int>(6, width), std::vector<int>(6, 960));
  if (translations) {
    std::vector<cv::Vec3f> ts;
    // The first two components grow with the lens, so lost or reordered vectors show; lens 3 gets
    // (0.03, -0.06, 0.5).
    for (int k = 0; k < 6; ++k) ts.emplace_back(0.01f * k, -0.02f * k, 0.5f);
    offset.setTs(ts);
  }
  std::string text;
  offset.getOffset(text);
  return text;
}

// Random pixels make a flipped image differ from its source, and the seed makes them repeatable.
// The upper bound of the fill is exclusive, so values run from 0 to 255.
std::vector<cv::Mat> NoisyImages(int n, uint32_t seed) {
  cv::RNG rng(seed);
  std::vector<cv::Mat> images;
  for (int k = 0; k < n; ++k) {
    // A new Mat in each round gives every image its own pixels.
    cv::Mat image(96, 96, CV_8UC3);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    images.push_back(image);
  }
  return images;
}

TEST(StitcherManager, TwoLensesAreNotRefined) {
  vlm::StitcherManager manager;
  manager.initParams({480, 480}, {480, 480}, {460, 460}, {960, 960}, {960, 960}, {40, 40}, 10);
  std::vector<cv::Mat> images = NoisyImages(2, 1);
  testing::internal::CaptureStdout();
  manager.setImage(images);
  std::string text;
  EXPECT_EQ(manager.getOffset(text), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  // Comparing the whole capture, not searching in it, also rules out any line from a refiner.
  EXPECT_EQ(printed, "offset:" + text + "\n");
  std::string unchanged;
  manager.offset.getOffset(unchanged);
  // The returned text equals what the stored offset itself produces, so two lenses pass through
  // unchanged.
  EXPECT_EQ(text, unchanged);
}

TEST(StitcherManager, ListFormBuildsALegacyOffsetWithDefaultAngles) {
  vlm::StitcherManager manager;
  // Lens version 10 has eight default angles per list, so eight lenses.
  const std::vector<float> x0 = {470, 480, 490, 500, 510, 520, 530, 540};
  manager.initParams(x0, std::vector<float>(8, 481), std::vector<float>(8, 455),
                     std::vector<int>(8, 960), std::vector<int>(8, 961),
                     std::vector<vlm::Lens::LENSTYPE>(8, 40), 10);
  std::string text;
  // getOffset prints the offset line as well; the capture only keeps it out of the test log.
  testing::internal::CaptureStdout();
  manager.getOffset(text);
  testing::internal::GetCapturedStdout();
  vlm::Offset parsed;
  parsed.setOffset(text);
  int n = 0;
  parsed.getCircleNum(n);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(parsed.getOffsetVersion(), 0);
  std::vector<float> x, y, r, first, second, third;
  parsed.getCircle(x, y, r);
  // Whole-number centres have to survive the trip through the text exactly, with no tolerance.
  EXPECT_EQ(x, x0);
  parsed.getEuler(first, second, third);
  std::vector<float> f0, s0, t0;
  vlm::Lens::getEuler(f0, s0, t0, 10);
  EXPECT_EQ(third, t0);
  vlm::Lens::LENSVER version = 0;
  parsed.getVersion(version);
  EXPECT_EQ(version, 10);
}

TEST(StitcherManager, OneMarkerRefinementPerSetImage) {
  vlm::StitcherManager manager;
  EXPECT_EQ(manager.refineMethod, 0);
  manager.initParams(SixLensText(10, false));
  // Even with centre, radius and rotation all fixed, setImage still has to run the marker
  // refinement once.
  manager.setFixedOption(true, true, true);
  // The six entries are headers on one black buffer, because copying a cv::Mat does not copy its
  // pixels.
  std::vector<cv::Mat> images(6, cv::Mat(960, 960, CV_8UC3, cv::Scalar::all(0)));
  testing::internal::CaptureStdout();
  manager.setImage(images);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(printed, "markerStitcher time:"), 1) << printed;
  EXPECT_EQ(Count(printed, "directStitcher time:"), 0);
  EXPECT_EQ(Count(printed, "coeffs:"), 1);
  // "markerStitcher time:" directly followed by the seconds, after the optimiser's lines.
  const size_t at = printed.find("markerStitcher time:");
  EXPECT_GT(at, printed.find("coeffs:"));
  // "markerStitcher time:" is 20 characters long, so this is the first character after the colon
  // and has to be a digit, not a space.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(printed[at + 20])));
}

TEST(StitchManager, RoutesByLensVersion) {
  struct Case {
    int lenses;
    vlm::Lens::LENSVER version;
    // Whether stitcherManager and autoCalib, in this order, must exist after initParams.
    bool driver, calibrator;
  };
  // Version 10 gets the driver with six lenses and with three, version 7 gets the calibrator, and
  // version 0 gets neither.
  for (const Case& c : std::vector<Case>{{6, 10, true, false}, {3, 10, true, false},
                                         {6, 7, false, true}, {4, 0, false, false}}) {
    std::vector<float> x(c.lenses, 480), y(c.lenses, 470), r(c.lenses, 460);
    std::vector<int> w(c.lenses, 960), h(c.lenses, 960);
    std::vector<vlm::Lens::LENSTYPE> types(c.lenses, 40);
    vlm::StitchManager manager;
    manager.initParams(x, y, r, w, h, types, c.version, vlm::PANOTYPE(0), vlm::PLATFORM(0));
    EXPECT_EQ(static_cast<bool>(manager.stitcherManager), c.driver) << c.version;
    EXPECT_EQ(static_cast<bool>(manager.autoCalib), c.calibrator) << c.version;
    EXPECT_EQ(y, std::vector<float>(c.lenses, 470));  // only version 8 mirrors
    if (c.driver) {
      // The lists reach the driver unchanged.
      std::vector<float> dx, dy, dr;
      manager.stitcherManager->offset.getCircle(dx, dy, dr);
      EXPECT_EQ(dy, y);
    }
    if (!c.driver && !c.calibrator) {
      // Without a back end getOffset still returns 0 and does not touch the string, so a caller
      // can't tell from the code alone that nothing was produced.
      std::string text = "left as it was";
      EXPECT_EQ(manager.getOffset(text, vlm::OFFSETTYPE(0)), 0);
      EXPECT_EQ(text, "left as it was");
      manager.setFixedOption(true, true, true);
      std::vector<cv::Mat> images = NoisyImages(c.lenses, 2);
      // With no back end to take them, the switches and the images must be accepted without a
      // crash.
      manager.addImage(images);
    }
  }
  // Nothing set up at all.
  vlm::StitchManager empty;
  std::string text = "untouched";
  EXPECT_EQ(empty.getOffset(text, vlm::OFFSETTYPE(3)), 0);
  EXPECT_EQ(text, "untouched");
}

TEST(StitchManager, LensVersion8FlipsCopiesOfImages135) {
  std::vector<float> x(6, 480), y = {10, 20, 30, 40, 50, 60}, r(6, 460);
  // Lenses 3 and 5 have heights of their own, so mirroring with one common height would fail: lens
  // 3 needs 100 - 1 - 40 = 59.
  std::vector<int> w(6, 96), h = {96, 96, 96, 100, 96, 200};
  std::vector<vlm::Lens::LENSTYPE> types(6, 40);
  vlm::StitchManager manager;
  manager.initParams(x, y, r, w, h, types, 8, vlm::PANOTYPE(0), vlm::PLATFORM(0));
  // initParams mirrors the caller's own list in place: y becomes height - 1 - y for lenses 1, 3
  // and 5, and the others stay.
  EXPECT_EQ(y, std::vector<float>({10, 95 - 20, 30, 99 - 40, 50, 199 - 60}));
  const std::vector<cv::Mat> images = NoisyImages(6, 3);
  std::vector<cv::Mat> given;
  // Deep copies, so a flip done in place on the caller's images would show against the originals.
  for (const cv::Mat& m : images) given.push_back(m.clone());
  manager.addImage(given);
  // The images are a field of the concrete calibrator, so the pointer is cast down to reach them.
  auto calib = std::dynamic_pointer_cast<MultiCamAutoCalib>(manager.autoCalib);
  ASSERT_TRUE(calib);
  ASSERT_EQ(calib->images.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    // The caller's images, kept for the next calibration, are as they were.
    EXPECT_EQ(cv::norm(given[k], images[k], cv::NORM_INF), 0) << k;
    cv::Mat expected = images[k];
    // Flip code 0 reverses the rows, which matches the mirrored y of the circle centres.
    if (k % 2 == 1) cv::flip(images[k], expected, 0);
    EXPECT_EQ(cv::norm(calib->images[k], expected, cv::NORM_INF), 0) << k;
  }

  // Fewer than six lenses: only the lenses present are mirrored or flipped.
  std::vector<float> x4(4, 480), y4 = {10, 20, 30, 40}, r4(4, 460);
  std::vector<int> w4(4, 96), h4(4, 96);
  std::vector<vlm::Lens::LENSTYPE> t4(4, 40);
  vlm::StitchManager four;
  four.initParams(x4, y4, r4, w4, h4, t4, 8, vlm::PANOTYPE(0), vlm::PLATFORM(0));
  // With height 96 the odd lenses give 95 - 20 = 75 and 95 - 40 = 55.
  EXPECT_EQ(y4, std::vector<float>({10, 75, 30, 55}));
  std::vector<cv::Mat> fourImages = NoisyImages(4, 4);
  four.addImage(fourImages);
  std::vector<int> shortHeights = {96, 96};
  vlm::StitchManager shortLists;
  std::vector<float> y6 = {1, 2, 3, 4, 5, 6};
  // The calibrator refuses the short list after the mirroring.
  EXPECT_THROW(shortLists.initParams(x, y6, r, w, shortHeights, types, 8, vlm::PANOTYPE(0),
                                     vlm::PLATFORM(0)),
               cv::Exception);
  // Two heights reach only lens 1, which becomes 95 - 2 = 93. Lenses 3 and 5 have no height and
  // keep their values, and the change remains although the call threw.
  EXPECT_EQ(y6, std::vector<float>({1, 93, 3, 4, 5, 6}));
}

TEST(StitchManager, OffsetFormScalesCirclesByTheWidth) {
  const std::string text = SixLensText(10, false, 480);
  vlm::Offset stored;
  stored.setOffset(text);
  std::vector<float> x0, y0, r0;
  stored.getCircle(x0, y0, r0);
  // Doubling the width from 480 to 960 sets the factor to 2. The height goes from 960 to 700, so
  // scaling y by the heights would give about 0.73 and fail.
  std::vector<int> widths(6, 960), heights(6, 700);
  vlm::StitchManager manager;
  manager.initParams(text, widths, heights);
  EXPECT_EQ(manager.inputOffset, text);
  ASSERT_TRUE(manager.stitcherManager);
  std::vector<float> x, y, r;
  manager.stitcherManager->offset.getCircle(x, y, r);
  ASSERT_EQ(x.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(x[k], 2 * x0[k], 2e-3);
    EXPECT_NEAR(y[k], 2 * y0[k], 2e-3);
    EXPECT_NEAR(r[k], 2 * r0[k], 2e-3);
  }
  std::vector<int> w, h;
  manager.stitcherManager->offset.getSize(w, h);
  EXPECT_EQ(w, widths);
  EXPECT_EQ(h, heights);
}

TEST(StitchManager, MismatchedWidthListsLeaveTheBackEndAnEmptyText) {
  // Fewer widths than lenses (five or none for six): the driver gets no offset.
  for (const auto& c : std::vector<std::pair<std::string, std::vector<int>>>{
           {SixLensText(10, false), std::vector<int>(5, 960)},
           {SixLensText(10, false), std::vector<int>()}}) {
    vlm::StitchManager manager;
    std::vector<int> widths = c.second, heights(6, 960);
    manager.initParams(c.first, widths, heights);
    ASSERT_TRUE(manager.stitcherManager);
    // Starting at -1 proves that the zero below was written by getCircleNum.
    int n = -1;
    manager.stitcherManager->offset.getCircleNum(n);
    EXPECT_EQ(n, 0);
  }
  // The automatic calibrator refuses the empty text.
  vlm::StitchManager manager;
  std::vector<int> widths(5, 960), heights(6, 960);
  EXPECT_THROW(manager.initParams(SixLensText(7, false), widths, heights), cv::Exception);
}

TEST(StitchManager, TranslationsOfTheGivenOffsetAreRestored) {
  const std::string text = SixLensText(7, true);
  vlm::Offset given;
  given.setOffset(text);
  std::vector<cv::Vec3f> expected;
  // The expected values are read back from the text, not taken from the numbers put in, so any
  // rounding in the text is the same on both sides.
  given.getTs(expected);
  ASSERT_EQ(expected.size(), 6u);
  vlm::StitchManager manager;
  std::vector<int> widths(6, 960), heights(6, 960);
  manager.initParams(text, widths, heights);
  ASSERT_TRUE(manager.autoCalib);
  std::vector<cv::Mat> images(6, cv::Mat(960, 960, CV_8UC3, cv::Scalar::all(0)));
  manager.addImage(images);
  std::string result;
  manager.getOffset(result, vlm::OFFSETTYPE(5));
  vlm::Offset produced;
  produced.setOffset(result);
  std::vector<cv::Vec3f> ts;
  produced.getTs(ts);
  EXPECT_EQ(ts, expected) << result;
}

TEST(StitchManager, FixSwitchesBecomeTheCalibratorsNegatedRefineSwitches) {
  vlm::StitchManager manager;
  std::vector<int> widths(6, 960), heights(6, 960);
  manager.initParams(SixLensText(7, false), widths, heights);
  ASSERT_TRUE(manager.autoCalib);
  // A fixed quantity is one that is not refined, so true, false, true has to arrive as false,
  // true, false. The odd one out in the middle would expose a swap with a neighbour.
  manager.setFixedOption(true, false, true);
  EXPECT_FALSE(manager.autoCalib->refineCenter);
  EXPECT_TRUE(manager.autoCalib->refineRadius);
  EXPECT_FALSE(manager.autoCalib->refineRotation);

  vlm::StitchManager marker;
  marker.initParams(SixLensText(10, false), widths, heights);
  marker.setFixedOption(true, false, true);
  ASSERT_TRUE(marker.stitcherManager);
  // The driver keeps the switches as given, without the negation.
  EXPECT_TRUE(marker.stitcherManager->fixCentre);
  EXPECT_FALSE(marker.stitcherManager->fixRadius);
  EXPECT_TRUE(marker.stitcherManager->fixRotation);
}

}  // namespace
