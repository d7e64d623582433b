// The fisheye fusion's base: the seam band, the rotation maps, the band maps with their mask,
// and the update test.
#include <gtest/gtest.h>

#include <string>

#include "fisheye_image_fusion/fisheye_image_fusion_base.h"

namespace lumo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(FisheyeFusionBase, BandRowsAroundTheMiddle) {
  struct Case {
    int height;
    cv::Rect band;
  };
  // For 400 rows the band is rows 198 to 201, two on each side of the middle; 401 gives 199 to 202
  // and 5 gives 1 to 4. With 4 rows the band also starts at row 1, where only three rows are left,
  // so it is 3 high.
  const Case cases[] = {
      {400, {0, 198, 64, 4}}, {401, {0, 199, 64, 4}}, {5, {0, 1, 64, 4}}, {4, {0, 1, 64, 3}}};
  for (const Case& c : cases) {
    FisheyeImageFusionBase base(ImageFusion2::ALGO_MGP, CPU);
    ASSERT_EQ(base.Init(64, c.height).code, 0) << c.height;
    EXPECT_EQ(base.band_rect_, c.band) << c.height;
    EXPECT_TRUE(base.initialized_);
    EXPECT_EQ(base.left_band_map_.size(), c.band.size());
    EXPECT_EQ(base.left_band_map_.type(), CV_32FC2);
    EXPECT_EQ(base.band_mask_.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(base.band_mask_), 0);
    EXPECT_EQ(base.left_strip_.size(), cv::Size(800, 16));
    EXPECT_EQ(base.right_fusion_image_.size(), cv::Size(64, c.height));
  }
}

TEST(FisheyeFusionBase, PanoramaTooLowForTheBandIsRefused) {
  FisheyeImageFusionBase base(ImageFusion2::ALGO_MGP, CPU);
  CaptureStderr();
  const aError err = base.Init(64, 3);
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(err.code, kErrInvalidParam);
  EXPECT_EQ(err.message, "height < 4");
  EXPECT_TRUE(Contains(log, "lumo: Init: height < 4")) << log;
  EXPECT_FALSE(base.initialized_);
  EXPECT_FALSE(base.fusion_);
}

TEST(FisheyeFusionBase, RotationMapUnrollsTheSeamCircle) {
  FisheyeImageFusionBase base(ImageFusion2::ALGO_MGP, CPU);
  ASSERT_EQ(base.Init(800, 400).code, 0);
  const cv::Mat& mx = base.rotation_map_x_;
  const cv::Mat& my = base.rotation_map_y_;
  ASSERT_EQ(mx.size(), cv::Size(800, 400));
  // Row 0, the turned north pole, is the point at longitude 0 on the equator.
  for (int j = 0; j < 800; j += 37) {
    // A pole is a single point, so the whole of row 0 must map to one place: x 1 stands for
    // longitude 0, and y 199.5, half of 399, is the equator.
    EXPECT_NEAR(mx.at<float>(0, j), 1.0f, 1e-3) << j;
    EXPECT_NEAR(my.at<float>(0, j), 199.5f, 1e-3) << j;
  }
  // The band's middle row runs along both seam meridians.
  EXPECT_NEAR(mx.at<float>(199, 200), 200.0f, 1.0f);
  EXPECT_NEAR(my.at<float>(199, 200), 199.5f, 1.0f);
  EXPECT_NEAR(mx.at<float>(199, 600), 602.0f, 1.0f);
  EXPECT_NEAR(my.at<float>(199, 600), 199.5f, 1.0f);
  // Allowed x runs from 1 to 800, one past the last column index 799, while y stays within 0 to
  // 399; whoever reads through these maps must allow for that shift of one column.
  double lo, hi;
  cv::minMaxLoc(mx, &lo, &hi);
  EXPECT_GE(lo, 1.0);
  EXPECT_LE(hi, 800.0);
  cv::minMaxLoc(my, &lo, &hi);
  EXPECT_GE(lo, 0.0);
  EXPECT_LE(hi, 399.0);
}

TEST(FisheyeFusionBase, MapsAreChecked) {
  const cv::Mat good(40, 80, CV_32FC2, cv::Scalar::all(0.5));
  struct Case {
    const char* what;
    bool init;
    cv::Mat left, right;
    int code;
    const char* message;
  };
  // The first row passes good maps, so only the missing Init can refuse them. The refused maps
  // after it are each off in one respect, such as 79 columns against 80, which ties each message
  // to one check.
  const Case cases[] = {
      {"before Init", false, good, good, kErrUninited, "!initialized_"},
      {"left one column narrower", true, cv::Mat(40, 79, CV_32FC2, cv::Scalar::all(0.5)), good,
       kErrInvalidParam, "left_map.cols != map_width_"},
      {"right one row shorter", true, good, cv::Mat(39, 80, CV_32FC2, cv::Scalar::all(0.5)),
       kErrInvalidParam, "right_map.rows != map_height_"},
      {"left of three channels", true, cv::Mat(40, 80, CV_32FC3, cv::Scalar::all(0.5)), good,
       kErrInvalidParam, "CV_32FC2 != left_map.type()"},
      {"right in doubles", true, good, cv::Mat(40, 80, CV_64FC2, cv::Scalar::all(0.5)),
       kErrInvalidParam, "CV_32FC2 != right_map.type()"},
      {"left of other rows", true, cv::Mat(30, 80, CV_32FC2, cv::Scalar::all(0.5)), good, 0, ""},
  };
  for (const Case& c : cases) {
    FisheyeImageFusionBase base(ImageFusion2::ALGO_MGP, CPU);
    if (c.init) {
      ASSERT_EQ(base.Init(80, 40).code, 0);
    }
    CaptureStderr();
    const aError err = base.SetFish2SphereMap(c.left, c.right);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, c.code) << c.what;
    EXPECT_EQ(err.message, c.message) << c.what;
    if (c.code != 0) {
      EXPECT_TRUE(Contains(log, std::string("lumo: SetFish2SphereMap: ") + c.message)) << log;
      if (c.init) {
        // The band map still holds zeros after a refusal. In the rows with a bad right map the
        // left one is good, so both maps must be checked before the left is sampled. reshape(1) is
        // needed since countNonZero takes one channel.
        EXPECT_EQ(cv::countNonZero(base.left_band_map_.reshape(1)), 0) << c.what;
      }
    }
  }
}

TEST(FisheyeFusionBase, BandMapSamplesTheLensMapAlongTheSeam) {
  FisheyeImageFusionBase base(ImageFusion2::ALGO_MGP, CPU);
  ASSERT_EQ(base.Init(800, 400).code, 0);
  // A lens map holding its own longitude and latitude as fractions.
  cv::Mat map(400, 800, CV_32FC2);
  // Longitude divides by 800 because column 800 would be column 0 again; latitude divides by 399
  // because row 399 is the other pole.
  for (int i = 0; i < 400; ++i)
    for (int j = 0; j < 800; ++j) map.at<cv::Vec2f>(i, j) = cv::Vec2f(j / 800.0f, i / 399.0f);
  ASSERT_EQ(base.SetFish2SphereMap(map, map).code, 0);
  // Band column 200 (a quarter of the seam circle) is on the equator at longitude 1/4.
  const cv::Vec2f p = base.left_band_map_.at<cv::Vec2f>(1, 200);
  // Band row 1 is panorama row 199, whose rotated position is about (200, 199.5): 200 / 800 gives
  // 0.25 and 199.5 / 399 gives 0.5. The tolerances allow about 1.6 columns and 1.2 rows.
  EXPECT_NEAR(p[0], 0.25f, 2e-3);
  EXPECT_NEAR(p[1], 0.5f, 3e-3);
  EXPECT_EQ(base.right_band_map_.at<cv::Vec2f>(1, 200), p);
}

TEST(FisheyeFusionBase, MaskMarksUnseenBandPixelsForGood) {
  struct Case {
    cv::Vec2f value;
    bool unseen;
  };
  // The limits 0 and 1 themselves count as seen; a pixel is unseen as soon as either coordinate
  // leaves the range on either side.
  const Case edges[] = {{{0, 0}, false},         {{1, 1}, false},        {{0, 1}, false},
                        {{-0.001f, 0.5f}, true}, {{0.5f, 1.001f}, true}, {{1.001f, 0.5f}, true},
                        {{0.5f, -0.001f}, true}};
  const cv::Mat seen(40, 80, CV_32FC2, cv::Scalar(0.5, 0.5));
  for (const Case& c : edges) {
    for (int lens = 0; lens < 2; ++lens) {
      FisheyeImageFusionBase base(ImageFusion2::ALGO_MGP, CPU);
      ASSERT_EQ(base.Init(80, 40).code, 0);
      const cv::Mat edge(40, 80, CV_32FC2, cv::Scalar(c.value[0], c.value[1]));
      ASSERT_EQ(base.SetFish2SphereMap(lens == 0 ? edge : seen, lens == 0 ? seen : edge).code, 0);
      // The edge map is one constant, so the mask is either empty or full, 80 × 4 = 320 pixels,
      // and one lens is enough to set it.
      EXPECT_EQ(cv::countNonZero(base.band_mask_), c.unseen ? 80 * 4 : 0)
          << c.value << " lens " << lens;
    }
  }

  // Two calls leave the union of both masks.
  auto half_unseen = [](bool first_half) {
    cv::Mat m(40, 80, CV_32FC2, cv::Scalar(0.5, 0.5));
    m(cv::Rect(first_half ? 0 : 40, 0, 40, 40)).setTo(cv::Scalar(-0.5, 0.5));
    return m;
  };
  // Sets the left maps one after another on a fresh base; the right lens sees everything, so the
  // marks come from the left maps alone.
  auto mask_after = [&](const std::vector<cv::Mat>& maps) {
    FisheyeImageFusionBase base(ImageFusion2::ALGO_MGP, CPU);
    EXPECT_EQ(base.Init(80, 40).code, 0);
    for (const cv::Mat& m : maps) EXPECT_EQ(base.SetFish2SphereMap(m, seen).code, 0);
    return base.band_mask_.clone();
  };
  const cv::Mat first = mask_after({half_unseen(true)});
  const cv::Mat second = mask_after({half_unseen(false)});
  const cv::Mat both = mask_after({half_unseen(true), half_unseen(false)});
  ASSERT_GT(cv::countNonZero(first), 0);
  ASSERT_GT(cv::countNonZero(second), 0);
  // The second map sees the half that the first did not, yet the earlier marks stay: a call adds
  // to the mask and clears nothing.
  EXPECT_EQ(cv::countNonZero(both != (first | second)), 0);
}

TEST(FisheyeFusionBase, UpdateTestAgainstTheLastUpdate) {
  // The blocks come from the strips whatever the panorama's width: wider than the strips too.
  for (int width : {800, 1920}) {
    FisheyeImageFusionBase base(ImageFusion2::ALGO_MGP, CPU);
    ASSERT_EQ(base.Init(width, 16).code, 0);
    base.left_strip_.setTo(cv::Scalar::all(100));
    base.right_strip_.setTo(cv::Scalar::all(100));
    // With no reference yet the test answers true and takes the present means as reference, so the
    // same strips then answer false.
    EXPECT_TRUE(base.CheckIfUpdateRatioMap()) << "first call, width " << width;
    EXPECT_FALSE(base.CheckIfUpdateRatioMap()) << "unchanged, width " << width;

    // Block 2 of the right strip, channel 1, by exactly 3: no update.
    const cv::Rect block2(2 * 266, 0, 266, 16);
    cv::Mat b2 = base.right_strip_(block2);
    // b2 is a view into right_strip_, so this changes the strip itself.
    b2 += cv::Scalar(0, 3, 0);
    EXPECT_FALSE(base.CheckIfUpdateRatioMap()) << "3.0, width " << width;
    // A little more (43 of its 4256 pixels one more: 3.0101): update, and a new reference.
    b2(cv::Rect(0, 0, 43, 1)) += cv::Scalar(0, 1, 0);
    EXPECT_TRUE(base.CheckIfUpdateRatioMap()) << "3.01, width " << width;
    // 100 + 3 + 43 / 4256 = 103.0101. The answer was true because the call at exactly 3 had left
    // the reference at 100.
    EXPECT_NEAR(base.ref_right_means_[2][1], 103.0101, 1e-3);
    EXPECT_FALSE(base.CheckIfUpdateRatioMap()) << "after the update, width " << width;

    // A drift of 2 per call adds up against the reference, not the last frame.
    const bool expected[] = {false, true, false, true};
    // Left channel 0 goes 102, 104, 106, 108. 102 is 2 from the reference 100; 104 is 4 away and
    // becomes the new reference, from which 106 and 108 repeat the pattern. Against the last frame
    // the difference would stay at 2 and no call would answer true.
    for (bool e : expected) {
      base.left_strip_ += cv::Scalar(2, 0, 0);
      EXPECT_EQ(base.CheckIfUpdateRatioMap(), e) << "drift, width " << width;
    }
    // The fourth channel of the means is never compared.
    EXPECT_EQ(base.left_means_.size(), 3u);
  }
}

}  // namespace
}  // namespace lumo
