// The belt blend: refused before its settings, the done mask, the highest lens bit, the unwrap
// of the belt row across the vertical period, and the list form.
#include <gtest/gtest.h>

#include <functional>

#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace {

using twolens_rig::Camera;
using vlm::stitcher::TemplateBlenderBGR;
using vlm::stitcher::TemplateBlenderTestPeer;

constexpr int kW = 64, kH = 32, kBeltW = 16, kBeltH = 40;

// A small setup in which the colour of an output pixel tells its source: lens 0 is 10, lens 1 is
// 200, and the belt's grey level gives the row. As in the other fixtures, the peer is declared
// after the blender it refers to.
struct Belt {
  TemplateBlenderBGR blender;
  TemplateBlenderTestPeer peer{blender};
  cv::Mat map = cv::Mat(kH, kW, CV_32FC2, cv::Scalar(-5, -5));  // outside the belt
  cv::Mat mask = cv::Mat::zeros(kH, kW, CV_8UC1);
  cv::Mat belt = cv::Mat(kBeltH, kBeltW, CV_8UC3);
  std::vector<cv::Mat> lenses = {cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(10)),
                                 cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(200))};

  explicit Belt(bool configure = true) {
    Camera cam;
    cam.lensSize = 64;
    blender.setMapSize(kW, kH);
    EXPECT_EQ(blender.init(twolens_rig::offsetText(cam)).code, 0);
    // This header shares the blender's pixels, so setTo edits the live map. The two lenses are
    // stacked, kH rows each, and both get a constant position inside their image.
    cv::Mat f2s = blender.getFisheye2SphereMap();
    f2s.rowRange(0, kH).setTo(cv::Scalar(0.5, 0.5));
    f2s.rowRange(kH, 2 * kH).setTo(cv::Scalar(0.5, 0.5));
    peer.alphaIndexMap().setTo(1);
    // Row r holds 5 * r, at most 195, so nothing saturates and dividing a result by 5 gives the
    // belt row it came from.
    for (int r = 0; r < kBeltH; ++r) belt.row(r).setTo(cv::Scalar::all(5 * r));
    if (!configure) return;
    // Tests change map and mask after this call and expect the blend to see it, so the blender has
    // to keep sharing their pixels.
    blender.setBelt2SphereMap(map);
    blender.setBeltMaskInSphere(mask);
    blender.setBeltVerticalFov(-200.0f, 200.0f);
  }
  // Filled with 3, a value neither lens has, so pixels the blend did not write can be recognised.
  // The output is twice as wide as the sphere map: map column c is output column 2 * c.
  cv::Mat out(int rows = kH, int cols = 2 * kW) const {
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(3));
  }
};

// countNonZero takes one channel only, so the colour image is first viewed as single-channel.
bool all(const cv::Mat& m, int v) { return cv::countNonZero(m.reshape(1) != v) == 0; }

TEST(TemplateBlenderBelt, RefusedBeforeItsSettings) {
  struct Case {
    const char* name;
    std::function<void(Belt&)> set;
    int rows;
  } cases[] = {
      {"no settings", [](Belt&) {}, kH},
      {"map and mask only", [](Belt& b) { b.blender.setBelt2SphereMap(b.map);
                                          b.blender.setBeltMaskInSphere(b.mask); }, kH},
      {"no mask", [](Belt& b) { b.blender.setBelt2SphereMap(b.map);
                                b.blender.setBeltVerticalFov(-200, 200); }, kH},
      {"one output row", [](Belt& b) { b.blender.setBelt2SphereMap(b.map);
                                       b.blender.setBeltMaskInSphere(b.mask);
                                       b.blender.setBeltVerticalFov(-200, 200); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Belt b(false);
    c.set(b);
    cv::Mat out = b.out(c.rows);
    testing::internal::CaptureStderr();
    EXPECT_EQ(b.blender.blendImageAI(b.lenses[0], b.lenses[1], b.belt, out), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(all(out, 3));
  }
  // Fully configured, so only the empty first image can cause this refusal, which is reported on
  // stdout instead of stderr.
  Belt b;
  cv::UMat u;
  cv::Mat out = b.out();
  testing::internal::CaptureStdout();
  EXPECT_EQ(b.blender.blendImageAI(u, b.lenses[1], b.belt, out), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("blendImageAIwrong input!"),
            std::string::npos);
  EXPECT_TRUE(all(out, 3));
}

TEST(TemplateBlenderBelt, OutsideTheBeltTheHighestLensBitWins) {
  // With both bits set the result is 200, not a mean of 105, so there is no mixing here. With no
  // bit set the pixel keeps the caller's 3.
  struct Case { uchar bits; int value; } cases[] = {{1, 10}, {2, 200}, {3, 200}, {0, 3}};
  for (const Case& c : cases) {
    Belt b;
    b.peer.alphaIndexMap().setTo(c.bits);
    cv::Mat out = b.out();
    ASSERT_EQ(b.blender.blendImageAI(b.lenses[0], b.lenses[1], b.belt, out), 0);
    EXPECT_TRUE(all(out, c.value)) << int(c.bits);
  }
}

TEST(TemplateBlenderBelt, BeltPixelsAndPositionsOutsideTheBelt) {
  Belt b;
  b.mask.colRange(20, 30).setTo(255);
  // Belt position x 5, y 10, so the expected grey is 5 * 10 = 50.
  b.map.colRange(20, 25).setTo(cv::Scalar(5, 10));
  // Columns 25..29 are in the mask but their belt position lies outside the belt image.
  cv::Mat out = b.out();
  ASSERT_EQ(b.blender.blendImageAI(b.lenses[0], b.lenses[1], b.belt, out), 0);
  EXPECT_EQ(out.at<cv::Vec3b>(10, 2 * 22), cv::Vec3b::all(50));
  EXPECT_EQ(out.at<cv::Vec3b>(10, 2 * 27), cv::Vec3b::all(10));  // filled from lens 0
  EXPECT_EQ(out.at<cv::Vec3b>(10, 2 * 5), cv::Vec3b::all(10));
}

TEST(TemplateBlenderBelt, BeltRowsUnwrapAcrossThePeriod) {
  // 400 degrees over 40 rows is 10 degrees a row, so a full turn takes 36 rows and the last four
  // repeat the first four.
  Belt b;  // period 360 * 40 / 400 = 36 belt rows
  b.mask.colRange(30, 32).setTo(255);
  b.map.col(30).setTo(cv::Scalar(4, 1));
  // Rows 1 and 35 are 34 apart, more than half the period of 36, so row 1 is read as 37. That is
  // still inside the 40-row belt.
  b.map.col(31).setTo(cv::Scalar(4, 35));
  cv::Mat out = b.out();
  ASSERT_EQ(b.blender.blendImageAI(b.lenses[0], b.lenses[1], b.belt, out), 0);
  // Halfway between rows 1 and 35 across the wrap is row 36 (37 and 35 averaged), not row 18.
  EXPECT_EQ(out.at<cv::Vec3b>(10, 2 * 30 + 1), cv::Vec3b::all(5 * 36));
  // On column 30 itself the unwrapped corner reads 1 + 36.
  EXPECT_EQ(out.at<cv::Vec3b>(10, 2 * 30), cv::Vec3b::all(5 * 37));
}

TEST(TemplateBlenderBelt, ListsComposeEachEntryWithTheSameBelt) {
  Belt b;
  b.mask.colRange(0, 8).setTo(255);
  b.map.colRange(0, 8).setTo(cv::Scalar(3, 20));
  std::vector<cv::Mat> first, second, outs;
  for (int i = 0; i < 3; ++i) {
    // A different grey per entry shows that each output is composed from its own lens image, while
    // the belt's row 20 gives 100 in all three.
    first.push_back(cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(10 + i)));
    second.push_back(b.lenses[1]);
    outs.push_back(b.out());
  }
  ASSERT_EQ(b.blender.blendImageAI(first, second, b.belt, outs), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outs[i].at<cv::Vec3b>(5, 4), cv::Vec3b::all(100)) << i;
    EXPECT_EQ(outs[i].at<cv::Vec3b>(5, 40), cv::Vec3b::all(10 + i)) << i;
  }
  // One output for three inputs must be refused.
  std::vector<cv::Mat> shortList = {outs[0]};
  testing::internal::CaptureStderr();
  EXPECT_EQ(b.blender.blendImageAI(first, second, b.belt, shortList), -1);
  testing::internal::GetCapturedStderr();
}

}  // namespace
