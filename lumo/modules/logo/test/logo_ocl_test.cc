// The OpenCL logo painters against the CPU ones (within one level away from the logo's outline),
// their frame layouts and regions, and the lines they print when a plane cannot be painted.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "logo/logo.h"
#include "logo/logo_base.h"
#include "logo/logo_ocl.h"

namespace {

constexpr int kW = 800, kH = 400;

cv::Mat randomImage(int rows, int cols, int type, uint64_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
  return m;
}

cv::Mat rotationY(float degrees) {
  const float a = degrees * static_cast<float>(CV_PI) / 180.f;
  return (cv::Mat_<float>(3, 3) << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0,
          std::cos(a));
}

// getMat maps the device memory and the mapping ends with the temporary, so the pixels are cloned
// out of it.
cv::Mat toHost(const cv::UMat& m) { return m.getMat(cv::ACCESS_READ).clone(); }

// Largest difference between two painted frames away from the logo's outline: pixels that
// only one painter changed, and their neighbours, are set aside.
double differenceInside(const cv::Mat& before, const cv::Mat& a, const cv::Mat& b, int* inside) {
  cv::Mat da, db;
  cv::absdiff(before, a, da);
  cv::absdiff(before, b, db);
  // reshape(1) puts the channels side by side: channel 2 of pixel 5 in a three-channel frame is
  // column 5 * 3 + 2 = 17.
  cv::Mat changedA = (da.reshape(1) != 0), changedB = (db.reshape(1) != 0);
  cv::Mat anyA(before.size(), CV_8U, cv::Scalar(0)), anyB = anyA.clone();
  for (int y = 0; y < before.rows; ++y) {
    for (int x = 0; x < before.cols; ++x) {
      for (int c = 0; c < before.channels(); ++c) {
        anyA.at<uchar>(y, x) |= changedA.at<uchar>(y, x * before.channels() + c);
        anyB.at<uchar>(y, x) |= changedB.at<uchar>(y, x * before.channels() + c);
      }
    }
  }
  cv::Mat both = anyA & anyB, outline;
  // After the erosion outline holds the pixels whose 3 x 3 neighbourhood both painters changed,
  // and those are the ones compared. A frame pixel that equals its painted value by chance also
  // drops out with its neighbours.
  cv::erode(both, outline, cv::Mat::ones(3, 3, CV_8U));
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double worst = 0;
  *inside = 0;
  for (int y = 0; y < before.rows; ++y) {
    for (int x = 0; x < before.cols; ++x) {
      if (outline.at<uchar>(y, x) == 0) continue;
      // The count lets the caller check that the comparison covered real area; with nothing
      // inside, worst would stay 0 and pass.
      ++*inside;
      for (int c = 0; c < before.channels(); ++c) {
        // Reading the difference as uchar limits this helper to 8-bit frames.
        worst = std::max(worst, static_cast<double>(
                                    diff.reshape(1).at<uchar>(y, x * before.channels() + c)));
      }
    }
  }
  return worst;
}

class OpenclLogo : public testing::Test {
 protected:
  // Without OpenCL the fatal assertion fails the test and its body does not run.
  void SetUp() override { ASSERT_TRUE(cv::ocl::useOpenCL()); }
  // Waits for the queued kernels, so none is still running when the next test starts.
  void TearDown() override { cv::ocl::finish(); }
};

TEST_F(OpenclLogo, WithinOneLevelOfTheCpuPainter) {
  // The fourth channel is random too, so the blend is compared over many opacities and not just
  // for an opaque logo.
  const cv::Mat logo = randomImage(60, 80, CV_8UC4, 3);
  const cv::Mat frame = randomImage(kH, kW, CV_8UC3, 4);
  // The logo lands at the nadir, across the seam, and, as the last two turns add up to -50
  // degrees, 130 degrees from the zenith at column 400.
  for (const cv::Mat& R : {cv::Mat(), rotationY(90), cv::Mat(rotationY(-40) * rotationY(-10))}) {
    vlm::Logo cpu(vlm::Logo::LOGO_CPU_BGR), gpu(vlm::Logo::LOGO_OCL_BGR);
    if (!R.empty()) {
      cpu.setRotation(R);
      gpu.setRotation(R);
    }
    cpu.setLogoImage(logo, 30.f);
    gpu.setLogoImage(logo, 30.f);
    cv::Mat host = frame.clone();
    cv::UMat device;
    frame.copyTo(device);
    cpu.postLogo(host);
    gpu.postLogo(device);
    int inside = 0;
    EXPECT_LE(differenceInside(frame, host, toHost(device), &inside), 1);
    EXPECT_GT(inside, 2000);
  }
}

TEST_F(OpenclLogo, StackedOddHeightSixteenBitsAndRegions) {
  const cv::Mat logo(40, 40, CV_8UC1, cv::Scalar(100));
  // Stacked, odd height: the last row stays, each half is painted at its own bottom.
  vlm::Logo gpu(vlm::Logo::LOGO_OCL_BGR), cpu(vlm::Logo::LOGO_CPU_BGR);
  for (vlm::Logo* l : {&gpu, &cpu}) {
    l->setPanoType(vlm::Logo::PANO_STACKED);
    l->setLogoImage(logo, 30.f);
  }
  const cv::Mat frame = randomImage(401, kW, CV_8UC3, 5);
  cv::UMat device;
  frame.copyTo(device);
  cv::Mat host = frame.clone();
  gpu.postLogo(device);
  cpu.postLogo(host);
  const cv::Mat painted = toHost(device);
  EXPECT_EQ(cv::norm(painted.row(400), frame.row(400), cv::NORM_INF), 0);
  // Rows 199 and 399 are the nadirs of the two halves. Row 200 is the zenith of the lower one and
  // stays.
  EXPECT_EQ(painted.at<cv::Vec3b>(199, 0), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(painted.at<cv::Vec3b>(399, 0), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(cv::norm(painted.row(200), frame.row(200), cv::NORM_INF), 0);
  int inside = 0;
  EXPECT_LE(differenceInside(frame, host, painted, &inside), 1);

  // 16 bits with bitAlpha 4 and alpha 1: four times the logo value.
  vlm::Logo deep(vlm::Logo::LOGO_OCL_BGR);
  deep.setBitType(vlm::Logo::BIT_10);
  deep.setLogoImage(logo, 30.f);
  cv::UMat deepFrame(kH, kW, CV_16UC3, cv::Scalar::all(7));
  deep.postLogo(deepFrame);
  EXPECT_EQ(toHost(deepFrame).at<cv::Vec3w>(kH - 1, 3), cv::Vec3w(400, 400, 400));

  // A region of a larger image: painted as a frame of its own, nothing outside it.
  const cv::Mat big = randomImage(kH + 20, kW + 30, CV_8UC3, 6);
  cv::UMat ubig;
  big.copyTo(ubig);
  const cv::Rect roi(10, 5, kW, kH);
  // region shares the buffer of ubig, starting 5 rows and 10 columns in and keeping the row step
  // of the larger image, so the painter has to honour both.
  cv::UMat region = ubig(roi);
  vlm::Logo single(vlm::Logo::LOGO_OCL_BGR);
  single.setLogoImage(logo, 30.f);
  single.postLogo(region);
  const cv::Mat result = toHost(ubig);
  cv::Mat outside = result.clone();
  // Putting the original pixels back inside the region leaves outside different from big just
  // where something was written beyond it.
  big(roi).copyTo(outside(roi));
  EXPECT_EQ(cv::norm(outside, big, cv::NORM_INF), 0);
  EXPECT_EQ(result(roi).at<cv::Vec3b>(kH - 1, 0), cv::Vec3b(100, 100, 100));
}

TEST_F(OpenclLogo, Nv12AndYuv420pMatchTheCpuPainters) {
  const cv::Mat logo = randomImage(32, 48, CV_8UC3, 7);
  struct Case {
    vlm::Logo::LogoType gpu, cpu;
    // One matrix type per frame plane, in the order in which postLogo takes them.
    std::vector<int> types;
  };
  const Case cases[] = {
      {vlm::Logo::LOGO_OCL_NV12, vlm::Logo::LOGO_CPU_NV12, {CV_8UC1, CV_8UC2}},
      {vlm::Logo::LOGO_OCL_YUV420P, vlm::Logo::LOGO_CPU_YUV420P, {CV_8UC1, CV_8UC1, CV_8UC1}},
  };
  for (const Case& c : cases) {
    vlm::Logo gpu(c.gpu), cpu(c.cpu);
    gpu.setLogoImage(logo, 30.f);
    cpu.setLogoImage(logo, 30.f);
    std::vector<cv::Mat> host, before;
    std::vector<cv::UMat> device;
    for (size_t i = 0; i < c.types.size(); ++i) {
      // Plane 0 is Y at full size; the chroma planes have half the rows and columns.
      const int rows = i == 0 ? kH : kH / 2, cols = i == 0 ? kW : kW / 2;
      before.push_back(randomImage(rows, cols, c.types[i], 10 + i));
      host.push_back(before.back().clone());
      device.emplace_back();
      before.back().copyTo(device.back());
    }
    cpu.postLogo(host);
    gpu.postLogo(device);
    for (size_t i = 0; i < host.size(); ++i) {
      int inside = 0;
      EXPECT_LE(differenceInside(before[i], host[i], toHost(device[i]), &inside), 1) << i;
      // The bound is low because a chroma plane has a quarter of the pixels.
      EXPECT_GT(inside, 100) << i;
    }
  }
}

TEST_F(OpenclLogo, UnpaintablePlanesAndHostMatrices) {
  vlm::Logo gpu(vlm::Logo::LOGO_OCL_BGR);
  gpu.setLogoImage(randomImage(30, 30, CV_8UC3, 1), 30.f);
  cv::Mat host = randomImage(kH, kW, CV_8UC3, 2);
  const cv::Mat hostBefore = host.clone();
  testing::internal::CaptureStdout();
  // An OpenCL painter takes device frames; a cv::Mat has to come back unchanged and without a line
  // of output.
  gpu.postLogo(host);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(cv::norm(host, hostBefore, cv::NORM_INF), 0);

  const cv::Mat four = randomImage(kH, kW, CV_8UC4, 3);
  cv::UMat ufour;
  four.copyTo(ufour);
  testing::internal::CaptureStdout();
  // With four channels the kernel cannot be created: the error line goes to stdout and the frame
  // stays as it was.
  gpu.postLogo(ufour);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Opencl Kernel Error: kernel_postLogo  Create Kernel  error!");
  EXPECT_EQ(cv::norm(toHost(ufour), four, cv::NORM_INF), 0);

  // A one-row plane and a grey plane under a colour logo are skipped without a word.
  for (const cv::Mat& m : {randomImage(1, kW, CV_8UC3, 4), randomImage(kH, kW, CV_8UC1, 4)}) {
    cv::UMat u;
    m.copyTo(u);
    testing::internal::CaptureStdout();
    gpu.postLogo(u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cv::norm(toHost(u), m, cv::NORM_INF), 0);
  }
  // A refused picture leaves nothing to paint with.
  vlm::Logo empty(vlm::Logo::LOGO_OCL_NV12);
  // The capture takes the refusal's log record off the test output; its text is not checked here.
  testing::internal::CaptureStderr();
  empty.setLogoImage(cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)), 30.f);
  testing::internal::GetCapturedStderr();
  cv::UMat u;
  host.copyTo(u);
  empty.postLogo(u);
  EXPECT_EQ(cv::norm(toHost(u), host, cv::NORM_INF), 0);
}

TEST_F(OpenclLogo, LaterRotationMovesTheLogo) {
  vlm::LogoOCLBGR painter;
  painter.setLogoImage(randomImage(40, 40, CV_8UC3, 2), 25.f);
  const cv::Mat frame = randomImage(kH, kW, CV_8UC3, 9);
  // Set after the logo, so postLogo has to place it again before it paints.
  painter.setRotation(rotationY(90));
  cv::UMat device;
  frame.copyTo(device);
  painter.postLogo(device);
  const cv::Mat out = toHost(device);
  // Row 340 is 26.6 degrees from the nadir, so these rows hold the whole 25 degree logo of the
  // first placement.
  EXPECT_EQ(cv::norm(out.rowRange(340, kH), frame.rowRange(340, kH), cv::NORM_INF), 0);
  EXPECT_NE(out.at<cv::Vec3b>(kH / 2, 0), frame.at<cv::Vec3b>(kH / 2, 0));
  const cv::Mat map = toHost(painter.logoMap);
  EXPECT_GE(map.at<cv::Vec2f>(199, 0)[0], 0.f);  // kept from the first placement
}

}  // namespace
