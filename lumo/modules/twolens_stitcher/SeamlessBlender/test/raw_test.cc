// The raw seamless blender on a synthetic Bayer pair (lens 0 above lens 1).
#include <gtest/gtest.h>

#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <string>

#include "isp/white_balance.h"
#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderRaw.h"

namespace {

using sb2_test::startLog;
using sb2_test::takeLog;
using vlm::stitcher::SeamlessBlenderRaw;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

// Side of one lens square in pixels; the stacked mosaic is 128 wide and 256 high.
constexpr int kLensPx = 128;

// Builds the offset text: the lens count, six fields per lens, then the frame's width and height
// and a packed number. For L = 128 the radius is 61.44, the centres are (64, 64) and (64, 192),
// and the text ends in 128_256_270.
std::string stackedOffset(int L) {
  char text[256];
  const double r = 0.48 * L;
  std::snprintf(text, sizeof(text), "2_%.3f_%.3f_%.3f_0_0_0_%.3f_%.3f_%.3f_0_0_0_%d_%d_%d", r,
                L / 2.0, L / 2.0, r, L / 2.0, 1.5 * L, L, 2 * L, (1 << 8) | 14);
  return text;
}

lumo::DngImageParams params(float white) {
  lumo::DngImageParams p;
  p.rawType = vlm::RAW_RGGB;
  p.whiteLevel = white;
  return p;
}

// Smooth levels within 0 ... 4000 over both lens squares.
cv::Mat bayerPair() {
  // The sine keeps the levels between 500 and 2500, below both white levels the test uses.
  cv::Mat raw(2 * kLensPx, kLensPx, CV_16UC1);
  for (int y = 0; y < raw.rows; ++y)
    for (int x = 0; x < raw.cols; ++x)
      raw.at<uint16_t>(y, x) = static_cast<uint16_t>(1500 + 1000 * std::sin(0.05 * x + 0.03 * y));
  return raw;
}

// A small raw blender whose flow step is replaced by one that only notes its mode. The double is
// installed after init and captures this, so a rig must not be copied or moved.
struct RawRig {
  SeamlessBlenderRaw b;
  int lastMode = -1;
  RawRig() {
    b.setBlenderType(vlm::RAW_CPU);
    b.setSpeed(vlm::FAST);
    b.setMapSize(400, 200);
    EXPECT_EQ(b.init(stackedOffset(kLensPx)).code, 0);
    Peer(b).flowStepForTest() = [this](cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, int mode) {
      lastMode = mode;
    };
  }
};

TEST(SeamlessRaw, BlendsTheDevelopedFrame) {
  RawRig rig;
  Peer p(rig.b);
  const cv::Mat raw = bayerPair();
  // The fill of 7 is a marker: any other value afterwards shows that the blend wrote there.
  cv::Mat pano(200, 400, CV_16UC3, cv::Scalar::all(7));

  startLog();
  EXPECT_EQ(rig.b.blendFrame(raw, pano), -1);  // no parameters yet
  EXPECT_NE(takeLog().find("lumo: no DNG parameters set"), std::string::npos);
  EXPECT_EQ(p.frameCounter(), 0);

  rig.b.setDngParams(params(4095));
  ASSERT_EQ(rig.b.blendFrame(raw, pano), 0);
  // The flow step gets mode 1 from blendFrame and mode 0 from blendImage.
  EXPECT_EQ(rig.lastMode, 1);
  EXPECT_EQ(p.frameCounter(), 1);
  EXPECT_GT(cv::countNonZero(pano.reshape(1) != 7), 0);
  const double bright = cv::mean(p.leftBeltImage())[0];
  EXPECT_GT(bright, 20.0);

  ASSERT_EQ(rig.b.blendImage(raw, pano), 0);
  EXPECT_EQ(rig.lastMode, 0);

  // A larger white level: the same raw levels come out darker on the belt.
  rig.b.setDngParams(params(16383));
  // With the white level about four times higher, level 1500 falls from roughly 0.37 to 0.09 of
  // the range.
  ASSERT_EQ(rig.b.blendImage(raw, pano), 0);
  EXPECT_LT(cv::mean(p.leftBeltImage())[0], bright - 10);

  // An allocated output of the wrong type is refused after the maps were updated.
  cv::Mat eight(200, 400, CV_8UC3, cv::Scalar::all(7));
  startLog();
  EXPECT_EQ(rig.b.blendFrame(raw, eight), -1);
  EXPECT_NE(takeLog().find("lumo: output is empty, init output image first. "), std::string::npos);
  // Three blends that succeeded plus this refused one; the call without parameters was not
  // counted.
  EXPECT_EQ(p.frameCounter(), 4);
  EXPECT_EQ(cv::countNonZero(eight.reshape(1) != 7), 0);
}

}  // namespace
