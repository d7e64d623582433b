// The OpenCL colour pass against the CPU one (within one level), on images whose sizes are not
// multiples of the work group, on regions of larger images, and the blur's borders.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "ImageProc/ImageProc_OPENCL/imageProc_opencl.h"
#include "ImageProc/imageProc.h"

namespace {

// Runs an operation on a cv::Mat and on a cv::UMat copy of the same image and compares the two,
// with the cv::Mat result as the reference. kCases holds the settings for the shared checks.
// Sharpening has its own tests, because near its threshold a small difference in the blur can
// decide whether a pixel changes at all. Results are cloned from the UMat into a cv::Mat before
// single pixels are read. The blur and its kernel builder are also called directly.
cv::Mat randomImage(int type, int rows = 23, int cols = 37, uint64_t seed = 5) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
  return m;
}

double maxDiff(cv::InputArray a, cv::InputArray b) { return cv::norm(a, b, cv::NORM_INF); }

class OpenclColourPass : public testing::Test {
 protected:
  // The tests need OPENCV_OPENCL_DEVICE set to :CPU: in the environment. A fatal failure here
  // makes GoogleTest skip the test body, so nothing is compared when OpenCL is not in use.
  void SetUp() override {
    const char* device = std::getenv("OPENCV_OPENCL_DEVICE");
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device, ":CPU:");
    ASSERT_TRUE(cv::ocl::useOpenCL());
  }
  // Waits for the queued OpenCL commands, so work from one test does not run on into the next.
  void TearDown() override { cv::ocl::finish(); }
};

using Op = std::function<int(cv::InputArray, cv::InputOutputArray)>;
struct Case {
  const char* name;
  Op op;
};
// No setting is neutral, because a change from the source is expected as well. The name
// "brightness" and names containing "contrast" select the operations that also run on 16-bit
// images.
const Case kCases[] = {
    {"brightness", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::brightnessConstrast(s, d, 35, 0);
     }},
    {"contrast", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::brightnessConstrast(s, d, -12, 80);
     }},
    {"low contrast", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::brightnessConstrast(s, d, 0, -70);
     }},
    {"tint", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::colortTintAndTemperature(s, d, 80, -40);
     }},
    {"temperature", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::colortTintAndTemperature(s, d, -30, 100);
     }},
    {"highlight shadow", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::highlightAndShadow(s, d, 100, 60);
     }},
    {"saturation up", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::saturation(s, d, 70);
     }},
    {"saturation down", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::saturation(s, d, -45);
     }},
    {"saturation full", [](cv::InputArray s, cv::InputOutputArray d) {
       return lumo::imageProc::saturation(s, d, 100);
     }},
};

TEST_F(OpenclColourPass, WithinOneLevelOfTheCpu) {
  for (int type : {CV_8UC3, CV_16UC3}) {
    const cv::Mat src = randomImage(type);
    for (const Case& c : kCases) {
      const bool brightness = std::string(c.name).find("contrast") != std::string::npos ||
                              std::string(c.name) == "brightness";
      if (type == CV_16UC3 && !brightness) continue;
      SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
      cv::Mat cpu;
      cv::UMat usrc, gpu;
      src.copyTo(usrc);
      ASSERT_EQ(c.op(src, cpu), 0);
      ASSERT_EQ(c.op(usrc, gpu), 0);
      ASSERT_EQ(gpu.size(), src.size());
      ASSERT_EQ(gpu.type(), src.type());
      EXPECT_LE(maxDiff(cpu, gpu), 1);
      // Rules out a kernel that leaves the copy untouched.
      EXPECT_GT(maxDiff(src, gpu), 0);
    }
  }
}

// Four channels are left alone by every kernel, with result 0.
TEST_F(OpenclColourPass, OtherTypesKeepTheCopy) {
  for (int type : {CV_8UC4, CV_8UC1}) {
    const cv::Mat src = randomImage(type);
    cv::UMat usrc;
    src.copyTo(usrc);
    for (const Case& c : kCases) {
      cv::UMat dst;
      ASSERT_EQ(c.op(usrc, dst), 0) << c.name;
      EXPECT_EQ(maxDiff(dst, src), 0) << c.name << " type " << type;
    }
    cv::UMat sharp;
    ASSERT_EQ(lumo::imageProc::unsharpMask(usrc, sharp, 80), 0);
    EXPECT_EQ(maxDiff(sharp, src), 0);
  }
}

// Source and destination as regions of larger images: only the region changes.
TEST_F(OpenclColourPass, RegionsAreWrittenInsideOnly) {
  const cv::Mat big = randomImage(CV_8UC3, 40, 60, 9);
  const cv::Rect roi(5, 7, 37, 23);
  cv::UMat ubig;
  big.copyTo(ubig);
  const cv::Mat sentinel(40, 60, CV_8UC3, cv::Scalar(1, 2, 3));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cv::UMat target;
    sentinel.copyTo(target);
    // The region shares target's buffer, and the operation has to write into it. If it allocated a
    // new one, target would keep the sentinel colour and the comparison inside the region would
    // fail.
    cv::UMat region = target(roi);
    ASSERT_EQ(c.op(ubig(roi), region), 0);
    cv::Mat cpu;
    ASSERT_EQ(c.op(big(roi), cpu), 0);
    const cv::Mat result = target.getMat(cv::ACCESS_READ).clone();
    EXPECT_LE(maxDiff(result(roi), cpu), 1);
    cv::Mat outside = result.clone();
    // With the sentinel painted back over the region, a remaining difference can only be a write
    // outside it.
    sentinel(roi).copyTo(outside(roi));
    EXPECT_EQ(maxDiff(outside, sentinel), 0);
  }
  cv::UMat target;
  sentinel.copyTo(target);
  cv::UMat region = target(roi);
  ASSERT_EQ(lumo::imageProc::unsharpMask(ubig(roi), region, 90), 0);
  const cv::Mat result = target.getMat(cv::ACCESS_READ).clone();
  cv::Mat outside = result.clone();
  sentinel(roi).copyTo(outside(roi));
  EXPECT_EQ(maxDiff(outside, sentinel), 0);
  EXPECT_GT(maxDiff(result(roi), big(roi)), 0);
}

// The separable blur mirrors without repeating the edge pixel, as OpenCV's default border.
TEST_F(OpenclColourPass, BlurMatchesGaussianBlurAtTheBorders) {
  const cv::Mat src = randomImage(CV_8UC3);
  cv::UMat usrc, blur;
  src.copyTo(usrc);
  ASSERT_EQ(lumo::openclImageProc::openclGaussianBlur(usrc, blur, cv::Size(5, 5), 8.15445709f,
                                                       8.15445709f),
            0);
  cv::Mat expected;
  cv::GaussianBlur(src, expected, cv::Size(5, 5), 8.15445709f, 8.15445709f,
                   cv::BORDER_REFLECT_101);
  // Equality is exact here, since the sharpening compares this blur with a threshold and one level
  // can switch a pixel.
  EXPECT_EQ(maxDiff(blur, expected), 0);
  // A single bright column at x = 0 spreads to x = 1, 2 only from itself.
  cv::Mat edge(8, 8, CV_8UC3, cv::Scalar::all(0));
  // With this border x = -1 mirrors to column 1, so column 0 receives the bright column twice,
  // from its left and its right. A border that repeats the edge pixel would read column 0 instead
  // and give a darker result.
  edge.col(1).setTo(cv::Scalar::all(200));
  cv::UMat uedge, uout;
  edge.copyTo(uedge);
  // Height 1 leaves the rows unmixed, so the horizontal direction is tested alone.
  ASSERT_EQ(lumo::openclImageProc::openclGaussianBlur(uedge, uout, cv::Size(5, 1), 1.f, 1.f), 0);
  cv::GaussianBlur(edge, expected, cv::Size(5, 1), 1.f, 1.f, cv::BORDER_REFLECT_101);
  EXPECT_EQ(maxDiff(uout, expected), 0);
  cv::UMat four(8, 8, CV_8UC4, cv::Scalar::all(3)), fourOut;
  EXPECT_EQ(lumo::openclImageProc::openclGaussianBlur(four, fourOut, cv::Size(5, 5), 1.f, 1.f), -5);
}

// Per channel, how far the OpenCL result lies below and above the CPU one. A pixel that only one
// back end sharpens (the blurs rounding apart at the threshold) lies many levels off.
struct SharpeningAgreement {
  int below = 0;  // largest cpu - ocl
  int above = 0;  // largest ocl - cpu
};

// Both maxima start from 0, so identical images give 0 and 0 and neither value turns negative. The
// two directions are kept apart because the tests allow them different amounts. The images must
// have the same size and be 8-bit BGR.
SharpeningAgreement compareSharpening(const cv::Mat& cpu, const cv::Mat& ocl) {
  SharpeningAgreement a;
  for (int y = 0; y < cpu.rows; ++y) {
    for (int x = 0; x < cpu.cols; ++x) {
      const cv::Vec3b c = cpu.at<cv::Vec3b>(y, x), o = ocl.at<cv::Vec3b>(y, x);
      for (int k = 0; k < 3; ++k) {
        a.below = std::max(a.below, c[k] - o[k]);
        a.above = std::max(a.above, o[k] - c[k]);
      }
    }
  }
  return a;
}

TEST_F(OpenclColourPass, SharpeningThresholdAndCpuAgreement) {
  const cv::Mat src = randomImage(CV_8UC3, 40, 60, 11);
  cv::UMat usrc, blur, grey, greyBlur;
  src.copyTo(usrc);
  // The difference is worked out from the OpenCL blur and not from cv::GaussianBlur, so that it
  // follows the back end under test.
  ASSERT_EQ(lumo::openclImageProc::openclGaussianBlur(usrc, blur, cv::Size(5, 5), 8.15445709f,
                                                       8.15445709f),
            0);
  cv::cvtColor(usrc, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(blur, greyBlur, cv::COLOR_BGR2GRAY);
  const cv::Mat g = grey.getMat(cv::ACCESS_READ).clone();
  const cv::Mat gb = greyBlur.getMat(cv::ACCESS_READ).clone();
  cv::UMat usharp;
  cv::Mat cpu;
  ASSERT_EQ(lumo::imageProc::unsharpMask(usrc, usharp, 60), 0);
  ASSERT_EQ(lumo::imageProc::unsharpMask(src, cpu, 60), 0);
  const cv::Mat sharp = usharp.getMat(cv::ACCESS_READ).clone();
  int at10 = 0, at11 = 0, sharpened = 0;
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const int diff = std::abs(g.at<uchar>(y, x) - gb.at<uchar>(y, x));
      // Up to 10 the source value has to come through exactly. Above that, at11 counts a pixel
      // only if it really changed, so the two counters together show that both sides of the
      // threshold were met.
      if (diff <= 10) {
        ASSERT_EQ(sharp.at<cv::Vec3b>(y, x), src.at<cv::Vec3b>(y, x)) << "diff " << diff;
      }
      at10 += diff == 10;
      at11 += diff == 11 && sharp.at<cv::Vec3b>(y, x) != src.at<cv::Vec3b>(y, x);
      sharpened += cpu.at<cv::Vec3b>(y, x) != src.at<cv::Vec3b>(y, x);
    }
  }
  EXPECT_GT(at10, 0);
  EXPECT_GT(at11, 0);
  // More than 1200 of the 2400 pixels must change on the CPU, or the agreement below would mostly
  // compare untouched copies.
  EXPECT_GT(sharpened, static_cast<int>(src.total()) / 2);
  // OpenCL's final truncation may leave it one level below the CPU, never more, never above.
  const SharpeningAgreement a = compareSharpening(cpu, sharp);
  // A value of 108.7 rounds to 109 on the CPU and truncates to 108 in OpenCL, which gives below =
  // 1 and above = 0.
  EXPECT_LE(a.below, 1);
  EXPECT_EQ(a.above, 0);
}

TEST_F(OpenclColourPass, SharpeningWithinOneLevelOfTheCpuOnWholeImagesAndRegions) {
  struct Case {
    int sharpness;
    uint64_t seed;
  };
  const Case cases[] = {{80, 5}, {80, 9}, {80, 11}, {80, 23}, {100, 3}, {35, 7}, {-60, 13}};
  const cv::Rect roi(5, 7, 37, 23);
  for (const Case& c : cases) {
    SCOPED_TRACE("sharpness " + std::to_string(c.sharpness) + " seed " + std::to_string(c.seed));
    const cv::Mat big = randomImage(CV_8UC3, 40, 60, c.seed);
    // The clone cuts the region off from its surroundings. OpenCV filters may read real pixels
    // beyond a region's edge, and the reference has to mirror at the region's border instead.
    const cv::Mat src = big(roi).clone();
    cv::Mat cpu;
    ASSERT_EQ(lumo::imageProc::unsharpMask(src, cpu, c.sharpness), 0);
    // Stops a case in which the CPU changed nothing, since two plain copies would agree trivially.
    ASSERT_GT(maxDiff(cpu, src), 0);

    cv::UMat usrc, whole;
    src.copyTo(usrc);
    ASSERT_EQ(lumo::imageProc::unsharpMask(usrc, whole, c.sharpness), 0);
    // A region of a larger source runs on that region alone, into a region of a larger target.
    cv::UMat ubig, target(40, 60, CV_8UC3, cv::Scalar(1, 2, 3));
    big.copyTo(ubig);
    cv::UMat region = target(roi);
    ASSERT_EQ(lumo::imageProc::unsharpMask(ubig(roi), region, c.sharpness), 0);
    // A whole source into a region.
    cv::UMat target2(40, 60, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::UMat region2 = target2(roi);
    ASSERT_EQ(lumo::imageProc::unsharpMask(usrc, region2, c.sharpness), 0);

    // The three results come from the same source pixels by different buffer layouts, so one CPU
    // image serves as the reference for all of them. An error in offsets or row steps would show
    // up in the region variants.
    const cv::Mat results[] = {whole.getMat(cv::ACCESS_READ).clone(),
                               target.getMat(cv::ACCESS_READ)(roi).clone(),
                               target2.getMat(cv::ACCESS_READ)(roi).clone()};
    const char* names[] = {"whole", "source and target regions", "target region"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      const SharpeningAgreement a = compareSharpening(cpu, results[i]);
      EXPECT_LE(a.below, 1);
      EXPECT_EQ(a.above, 0);
    }
  }
}

TEST_F(OpenclColourPass, GaussianKernelSizes) {
  cv::Mat kx, ky;
  // Size 0 asks for a size derived from sigma, and a second sigma of 0 takes over the first. Both
  // directions are then alike, and ky shares kx's data instead of holding a second kernel.
  lumo::openclImageProc::createGaussianKernels(kx, ky, CV_8UC3, cv::Size(0, 0), 1.f, 0.f);
  EXPECT_EQ(kx.rows, 7);  // round(1 * 3 * 2 + 1) made odd
  EXPECT_EQ(ky.data, kx.data);
  lumo::openclImageProc::createGaussianKernels(kx, ky, CV_16UC3, cv::Size(0, 5), 1.f, 2.f);
  // For 16 bits the kernel reaches 4 sigma to each side instead of 3, so 1 * 4 * 2 + 1 = 9. The
  // height was given and stays 5.
  EXPECT_EQ(kx.rows, 9);
  EXPECT_EQ(ky.rows, 5);
  EXPECT_NE(ky.data, kx.data);
  try {
    // An even width has no centre and must throw. The exception's location and condition text are
    // compared too, so a change to that assertion has to be repeated in the expectations below.
    lumo::openclImageProc::createGaussianKernels(kx, ky, CV_8UC3, cv::Size(4, 5), 1.f, 1.f);
    FAIL() << "no assertion";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.func, "createGaussianKernels");
    EXPECT_EQ(e.file, "lumo/modules/ImageProc/ImageProc_OPENCL/imageProc_opencl");
    EXPECT_EQ(e.line, 135);
    EXPECT_EQ(e.err,
              "ksize.width > 0 && ksize.width % 2 == 1 && ksize.height > 0 && ksize.height % 2 == 1");
  }
}

}  // namespace
