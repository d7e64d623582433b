/*
 * Checks how a bracket and a lens offset string become warped images, one mask per image, a common
 * valid rectangle and a worst shift. Small helpers make a textured picture and the offset text.
 * Most tests then give both to globalAlignment on their own HDR object and read alignMasks,
 * validRect and maxShift from it, while a few call the error measure, the rectangle search or the
 * pairwise step directly. Input that must be refused is recognised by preset values that survive
 * the call and, in most of these cases, by the line captured from stderr.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "HDR/global_alignment/global_alignment.h"
#include "HDR/hdr.h"
#include "synthetic_bracket.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

cv::Mat Textured(int rows, int cols, uint32_t seed) {
  return hdr_test::Textured(rows, cols, seed, 9);
}

// The fields are lens count, radius, centre x and y, three angles, frame width and height, then
// 256 + type. Size 128 with type 3 gives radius 64, centre 63.5 and a last field of 259, the same
// ending that TwoLens writes.
std::string OneLens(int size, int type) {
  const float c = (size - 1) / 2.f;
  return "1_" + std::to_string(size / 2) + "_" + std::to_string(c) + "_" + std::to_string(c) +
         "_0.000_0.000_0.000_" + std::to_string(size) + "_" + std::to_string(size) + "_" +
         std::to_string(256 + type);
}

// Two lenses in one frame of width x height (radius, centre and angles per lens), both
// circles in frame coordinates.
std::string TwoLens(int width, int height) {
  // A square frame also takes this branch. At 128 x 128 both centres come out at 63.5, so the
  // circles coincide and the text holds no hint of a layout; UnalignableImages relies on that.
  const bool sideBySide = width >= height;
  const float r = (sideBySide ? height : width) / 2.f;
  const float c0 = r - 0.5f;
  // For 256 x 128, r is 64, c0 is 63.5 and c1 is 256 - 64 - 0.5 = 191.5. The second centre is (c1,
  // c0) side by side and (c0, c1) when stacked.
  const float c1 = (sideBySide ? width : height) - r - 0.5f;
  char text[256];
  if (sideBySide) {
    std::snprintf(text, sizeof(text),
                  "2_%.3f_%.3f_%.3f_0.000_0.000_0.000_%.3f_%.3f_%.3f_180.000_0.000_0.000_%d_%d_259",
                  r, c0, c0, r, c1, c0, width, height);
  } else {
    std::snprintf(text, sizeof(text),
                  "2_%.3f_%.3f_%.3f_0.000_0.000_0.000_%.3f_%.3f_%.3f_180.000_0.000_0.000_%d_%d_259",
                  r, c0, c0, r, c0, c1, width, height);
  }
  return text;
}

}  // namespace

TEST(Alignment, ReprojectionErrorDividesByCountPlusOne) {
  const std::vector<cv::Point3f> A = {cv::Point3f(0, 0, 1), cv::Point3f(0, 0, 1)};
  const std::vector<cv::Point3f> B = {cv::Point3f(0, 0.2f, 1), cv::Point3f(0, 5, 1)};
  // Only the first pair is flagged as an inlier: its distance 0.2 over 1 + 1 gives 0.1. The pair
  // that is 5 apart must not count.
  EXPECT_NEAR(lumo::ReprojectionError(A, B, {true, false}, cv::Mat::eye(3, 3, CV_64F)), 0.1,
              1e-7);
  // The extra one in the divisor keeps an empty set at 0 / 1 instead of 0 / 0.
  EXPECT_EQ(lumo::ReprojectionError({}, {}, {}, cv::Mat::eye(3, 3, CV_64F)), 0);
}

TEST(Alignment, ValidRectKeepsTheAspectRatio) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  // 40 x 20 masks: one full, one with its first passing ring at inset 3.
  cv::Mat full(20, 40, CV_8UC1, cv::Scalar(255)), inset = full.clone();
  // The cleared row cuts the sides of rings 0 and 1 and is the top of ring 2, so ring 3 is the
  // first to pass.
  inset.row(2).setTo(0);
  inset.at<uint8_t>(0, 0) = 0;
  hdr.alignMasks = {full, inset, cv::Mat::zeros(20, 40, CV_8UC1)};  // no ring passes: ignored
  hdr.findMinMaxRect();
  // Inset 3 in y becomes 3 * 40 / 20 = 6 in x, which leaves 28 x 14, still 2:1.
  EXPECT_EQ(hdr.validRect, cv::Rect(6, 3, 28, 14));
  // A second search with only the full mask must widen the rectangle again, so the earlier result
  // may not carry over.
  hdr.alignMasks = {full};
  hdr.findMinMaxRect();
  EXPECT_EQ(hdr.validRect, cv::Rect(0, 0, 40, 20));
}

TEST(Alignment, OneImageIsItsOwnReference) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  std::vector<cv::Mat> one = {Textured(128, 128, 1)};
  hdr.globalAlignment(one, OneLens(128, 3));
  ASSERT_EQ(hdr.alignMasks.size(), 1u);
  EXPECT_EQ(cv::countNonZero(hdr.alignMasks[0]), 128 * 128);
  EXPECT_EQ(hdr.maxShift, 0);
  EXPECT_EQ(hdr.validRect, cv::Rect(0, 0, 128, 128));
}

TEST(Alignment, IdenticalTexturedImagesNeedNoRotation) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  const cv::Mat img = Textured(256, 256, 2);
  std::vector<cv::Mat> b = {img.clone(), img.clone(), img.clone()};
  hdr.globalAlignment(b, OneLens(256, 3));
  EXPECT_LT(hdr.maxShift, 0.5);
  // Allows each mask to lose fewer than 6 * 256 = 1536 pixels, since resampling may drop a few at
  // the border.
  for (const cv::Mat& m : hdr.alignMasks) EXPECT_GT(cv::countNonZero(m), 256 * 250);
  // Resampled through a table close to the identity.
  EXPECT_LT(cv::norm(b[0](cv::Rect(16, 16, 224, 224)), img(cv::Rect(16, 16, 224, 224)),
                     cv::NORM_L1) / (224 * 224 * 3), 1.0);
}

TEST(Alignment, UnalignableImages) {
  struct Case {
    const char* name;
    cv::Mat image;
    std::string offset;
    const char* log;     // expected line, or ""
    int maskNonZero;     // of each non-reference image
  } cases[] = {
      {"no texture", cv::Mat(128, 128, CV_8UC3, cv::Scalar::all(90)), OneLens(128, 3),
       "lumo: size of corner point less than 4", 128 * 128},
      {"lens type without a field of view", Textured(128, 128, 3), OneLens(128, 5), "", 0},
      {"under 16 pixels", Textured(12, 12, 4), OneLens(12, 3), "", 0},
      {"square two-lens frame", Textured(128, 128, 5), TwoLens(128, 128),
       "lumo: can't determine vertical or horizontal.", 0},
      {"three lenses", Textured(128, 128, 6),
       "3_1_1_1_0_0_0_128_128_3_1_1_1_0_0_0_128_128_3_1_1_1_0_0_0_128_128_3_7", "", 0},
  };
  for (const Case& c : cases) {
    lumo::HDR hdr(lumo::HDR::METHOD_MBB);
    std::vector<cv::Mat> b = {c.image.clone(), c.image.clone(), c.image.clone()};
    CaptureStderr();
    hdr.globalAlignment(b, c.offset);
    const std::string log = GetCapturedStderr();
    // An empty log means the output is not checked, not that nothing was printed.
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
    }
    ASSERT_EQ(hdr.alignMasks.size(), 3u) << c.name;
    int full = 0;
    for (const cv::Mat& m : hdr.alignMasks) {
      const int nz = cv::countNonZero(m);
      // The loop does not know which image is the reference, so it counts full masks. Without
      // texture all three are full, hence the test for at least one below.
      if (nz == m.rows * m.cols) {
        ++full;
      } else {
        EXPECT_EQ(nz, c.maskNonZero) << c.name;
      }
    }
    EXPECT_GE(full, 1) << c.name;  // the reference
    // Empty masks have no passing ring and are ignored, so the reference's full mask alone sets
    // the rectangle.
    EXPECT_EQ(hdr.validRect, cv::Rect(0, 0, c.image.cols, c.image.rows)) << c.name;
    EXPECT_EQ(hdr.maxShift, 0) << c.name;
  }
}

TEST(Alignment, TwoLensFramesSplitByTheirLayout) {
  struct Case {
    // One landscape and one portrait frame, to cover both branches of TwoLens.
    int width, height;
  } cases[] = {{256, 128}, {128, 256}};
  for (const Case& c : cases) {
    lumo::HDR hdr(lumo::HDR::METHOD_MBB);
    const cv::Mat img = Textured(c.height, c.width, 7);
    std::vector<cv::Mat> b = {img.clone(), img.clone(), img.clone()};
    hdr.globalAlignment(b, TwoLens(c.width, c.height));
    ASSERT_EQ(hdr.alignMasks.size(), 3u);
    for (const cv::Mat& m : hdr.alignMasks) {
      EXPECT_GT(cv::countNonZero(m), c.width * c.height * 95 / 100) << c.width << "x" << c.height;
    }
    EXPECT_LT(hdr.maxShift, 0.5);
  }
}

TEST(Alignment, ARejectedOffsetSkipsTheBracket) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  const cv::Mat img = Textured(64, 64, 8);
  std::vector<cv::Mat> b = {img.clone(), img.clone()};
  CaptureStderr();
  hdr.globalAlignment(b, "not an offset");
  GetCapturedStderr();
  EXPECT_TRUE(hdr.alignMasks.empty());
  EXPECT_EQ(cv::norm(b[1], img, cv::NORM_INF), 0);
}

TEST(Alignment, SizeMismatchStopsTheLoop) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  // A rectangle that no 64 x 64 bracket would yield; finding it unchanged shows that the search
  // was not reached.
  hdr.validRect = cv::Rect(1, 2, 3, 4);
  std::vector<cv::Mat> b = {Textured(64, 64, 9), Textured(32, 32, 9)};
  CaptureStderr();
  hdr.globalAlignment(b, OneLens(64, 3));
  EXPECT_NE(GetCapturedStderr().find("lumo: HDR size not match. "), std::string::npos);
  EXPECT_EQ(hdr.validRect, cv::Rect(1, 2, 3, 4));
}

TEST(Alignment, OffsetOfAnotherResolutionIsConverted) {
  // Calibrated on 512 x 512, images of 128 x 128: the circle scales with the frame.
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  const cv::Mat img = Textured(128, 128, 10);
  std::vector<cv::Mat> b = {img.clone(), img.clone(), img.clone()};
  // The text gives radius 256 and centre 255.5, which lies outside a 128 pixel image. Only after
  // scaling by 1/4, to radius 64, can the masks come out nearly full.
  hdr.globalAlignment(b, OneLens(512, 3));
  for (const cv::Mat& m : hdr.alignMasks) EXPECT_GT(cv::countNonZero(m), 128 * 120);
  EXPECT_LT(hdr.maxShift, 0.5);
}

TEST(Alignment, EmptyBracketAndMismatchedPairWriteNothing) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  // Values that differ from a fresh result, so a call that cleared them before noticing the empty
  // bracket would be caught.
  hdr.alignMasks = {cv::Mat(2, 2, CV_8UC1, cv::Scalar(9))};
  hdr.maxShift = 4;
  std::vector<cv::Mat> none;
  CaptureStderr();
  hdr.globalAlignment(none, OneLens(64, 3));
  // Fetching the text also ends the capture, which must happen before the next one starts below.
  EXPECT_NE(GetCapturedStderr().find("lumo: input empty. "), std::string::npos);
  EXPECT_EQ(hdr.alignMasks.size(), 1u);
  EXPECT_EQ(hdr.maxShift, 4);

  cv::Mat mask(8, 8, CV_8UC1, cv::Scalar(7));
  double error = 2;
  CaptureStderr();
  // The heights agree and only the widths differ, 64 against 48. The mask and error set above must
  // come back untouched.
  lumo::imageAlignment(Textured(64, 64, 1), Textured(64, 48, 1), OneLens(64, 3), mask, error);
  EXPECT_NE(GetCapturedStderr().find("lumo: alignement size not match. "), std::string::npos);
  EXPECT_EQ(mask.at<uint8_t>(0, 0), 7);
  EXPECT_EQ(error, 2);
}
