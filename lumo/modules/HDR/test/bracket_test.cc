// A synthetic fisheye bracket, end to end: alignment recovers the turns and both engines keep
// the detail of whichever exposure has it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "HDR/global_alignment/global_alignment.h"
#include "HDR/hdr.h"
#include "synthetic_bracket.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const hdr_test::Bracket& SharedBracket() {
  static const hdr_test::Bracket b = hdr_test::MakeBracket(2.0);
  return b;
}

std::vector<cv::Mat> CopyImages(const hdr_test::Bracket& b) {
  std::vector<cv::Mat> out;
  for (const cv::Mat& m : b.images) out.push_back(m.clone());
  return out;
}

}  // namespace

TEST(Bracket, RotationRecoveredWithinAFifthOfADegree) {
  const hdr_test::Bracket& b = SharedBracket();
  const hdr_test::FisheyeLens& lens = b.lens;
  struct Case {
    int image;
    cv::Mat turn;
  } cases[] = {{0, b.rotationDark}, {2, b.rotationBright}};
  for (const Case& c : cases) {
    std::vector<cv::Point2f> P, Q;
    ASSERT_EQ(lumo::CalculateMatchPointsByLKFlow(b.images[1], b.images[c.image], P, Q), 0);
    std::vector<cv::Point3f> A, B;
    lumo::hdr::ConvertFisheyeToPoint3d(P, Q, A, B, lens.cx, lens.cy, lens.radius, lens.lensType,
                                       lens.fov);
    std::vector<bool> flags;
    cv::Mat R;
    const int inliers = lumo::hdr::CalculateRotation(
        A, B, flags, static_cast<float>(5 * M_PI / lens.size), 10000, R);
    EXPECT_GT(inliers, static_cast<int>(P.size() / 2)) << c.image;
    // A pixel of the turned image sees R * its ray, so the fit maps reference rays by R^T.
    EXPECT_LT(hdr_test::RotationAngleDeg(R * c.turn), 0.2) << c.image;
    EXPECT_NEAR(hdr_test::RotationAngleDeg(R), 2.0, 0.2) << c.image;
  }
}

TEST(Bracket, BothEnginesAlignAndKeepTheDetail) {
  const hdr_test::Bracket& b = SharedBracket();
  int bestInput = 0;
  for (const cv::Mat& img : b.images) {
    bestInput = std::max(bestInput, hdr_test::DetailPixels(img));
  }
  for (lumo::HDR::METHOD method : {lumo::HDR::METHOD_MBB, lumo::HDR::METHOD_MLP}) {
    lumo::HDR hdr(method);
    std::vector<cv::Mat> images = CopyImages(b);
    std::swap(images[0], images[2]);  // any order: run sorts
    cv::Mat out;
    CaptureStdout();
    CaptureStderr();
    const lumo::aError r = hdr.run(images, out, b.lens.Offset(), {});
    GetCapturedStderr();
    GetCapturedStdout();
    ASSERT_EQ(r.code, 0) << method;
    ASSERT_EQ(out.size(), cv::Size(800, 800));

    // The middle exposure is the reference; the turned ones lose a sliver along the border.
    ASSERT_EQ(hdr.alignMasks.size(), 3u);
    EXPECT_EQ(cv::countNonZero(hdr.alignMasks[1]), 800 * 800);
    for (int k : {0, 2}) {
      const int lost = 800 * 800 - cv::countNonZero(hdr.alignMasks[k]);
      EXPECT_GT(lost, 0) << k;
      EXPECT_LT(lost, 800 * 800 / 20) << k;
    }
    // validRect: centred, square like the masks, inset by the first fully valid ring.
    int inset = 0;
    for (const cv::Mat& m : hdr.alignMasks) {
      for (int k = 0; k < 400; ++k) {
        cv::Mat ring = m(cv::Rect(k, k, 800 - 2 * k, 800 - 2 * k)).clone();
        ring(cv::Rect(1, 1, 798 - 2 * k, 798 - 2 * k)).setTo(255);
        if (cv::countNonZero(ring) == ring.rows * ring.cols) {
          inset = std::max(inset, k);
          break;
        }
      }
    }
    EXPECT_GT(inset, 0);
    EXPECT_EQ(hdr.validRect, cv::Rect(inset, inset, 800 - 2 * inset, 800 - 2 * inset));
    // maxShift: the worst alignment error at 800 px per pi radians; small for a good fit.
    EXPECT_GT(hdr.maxShift, 0.0);
    EXPECT_LT(hdr.maxShift, 3.0);

    // Detail wherever one exposure has it.
    const int fused = hdr_test::DetailPixels(out);
    EXPECT_GT(fused, bestInput) << method << ": " << fused << " vs " << bestInput;
  }
}
