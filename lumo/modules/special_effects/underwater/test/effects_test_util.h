// Shared by the effect tests (both underwater correctors and the cartoon style):
// synthetic underwater frames, LUT files and the fixture of the Metal tests on the CPU Metal device,
// with pixel buffers that the test releases.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "isp/lut3d.h"
#include "metal/test/metal_test_util.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/cpu_device.h"
#include "vlm_test/log_capture.h"

namespace lumo {
namespace effects_test {

using vlm_test::CapturedLog;
using vlm_test::Contains;

// How much of each channel a synthetic underwater frame has: base levels, gradients, the haze
// patch and the noise.
struct WaterTint {
  double b, b_x, b_haze, b_noise;
  double g, g_y, g_haze, g_noise;
  double r, r_xy, r_haze, r_noise;
};

// A blue-green BGRA frame with little red: gradients, a bright haze patch near (0.7, 0.3),
// seeded noise; alpha 255.
inline cv::Mat UnderwaterFrame(int w, int h, uint64_t seed, const WaterTint& t) {
  cv::Mat bgra(h, w, CV_8UC4);
  cv::RNG rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double gx = static_cast<double>(x) / w, gy = static_cast<double>(y) / h;
      const double haze = std::exp(-((gx - 0.7) * (gx - 0.7) + (gy - 0.3) * (gy - 0.3)) * 8.0);
      const double b = t.b + t.b_x * gx + t.b_haze * haze + rng.gaussian(t.b_noise);
      const double g = t.g + t.g_y * gy + t.g_haze * haze + rng.gaussian(t.g_noise);
      const double r = t.r + t.r_xy * gx * gy + t.r_haze * haze + rng.gaussian(t.r_noise);
      bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(cv::saturate_cast<uchar>(b), cv::saturate_cast<uchar>(g),
                                           cv::saturate_cast<uchar>(r), 255);
    }
  }
  return bgra;
}

// Writes `lut` as a LUT file: element type 16, value range, step, then the table, less its
// last `drop_bytes` bytes.
inline void WriteLutFile(const std::string& path, const LUT3d<unsigned char>& lut, size_t drop_bytes = 0) {
  std::ofstream f(path, std::ios::binary);
  const int32_t header[3] = {16, lut.range(), lut.step()};
  f.write(reinterpret_cast<const char*>(header), sizeof(header));
  const size_t bytes = lut.table().total() * 3;
  f.write(reinterpret_cast<const char*>(lut.table().data),
          static_cast<std::streamsize>(bytes - std::min(bytes, drop_bytes)));
}

// Installs the CPU Metal device; BGRA pixel buffers made here are released after the test.
class MetalPixelBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { MTLInstallCPUDevices(); }
  void TearDown() override {
    for (CVPixelBufferRef b : buffers_) CVPixelBufferRelease(b);
  }
  // A w × h BGRA buffer, holding `bgra` when one is given.
  CVPixelBufferRef Buffer(int w, int h, const cv::Mat& bgra = cv::Mat()) {
    CVPixelBufferRef b = testing_util::MakePixelBuffer(static_cast<size_t>(w), static_cast<size_t>(h),
                                                       kCVPixelFormatType_32BGRA);
    buffers_.push_back(b);
    if (!bgra.empty()) Fill(b, bgra);
    return b;
  }
  // An image of another size than the buffer's writes nothing into it.
  static void Fill(CVPixelBufferRef b, const cv::Mat& bgra) {
    CVPixelBufferLockBaseAddress(b, 0);
    cv::Mat view(static_cast<int>(CVPixelBufferGetHeight(b)), static_cast<int>(CVPixelBufferGetWidth(b)),
                 CV_8UC4, CVPixelBufferGetBaseAddress(b), CVPixelBufferGetBytesPerRow(b));
    bgra.copyTo(view);
    CVPixelBufferUnlockBaseAddress(b, 0);
  }
  static cv::Mat Read(CVPixelBufferRef b) {
    CVPixelBufferLockBaseAddress(b, 1);
    cv::Mat view(static_cast<int>(CVPixelBufferGetHeight(b)), static_cast<int>(CVPixelBufferGetWidth(b)),
                 CV_8UC4, CVPixelBufferGetBaseAddress(b), CVPixelBufferGetBytesPerRow(b));
    cv::Mat copy = view.clone();
    CVPixelBufferUnlockBaseAddress(b, 1);
    return copy;
  }

  // A version-2 Metal corrector opened at the size of f1 and f2, fed them as pixel buffers
  // into `out`: the size and missing-output refusals, the one-frame lag, the flush, the end.
  // e1 and e2 are the corrected frames, within `tolerance`.
  template <typename Corrector>
  void ExpectPixelBufferStream(Corrector& uw, const cv::Mat& f1, const cv::Mat& f2,
                               const cv::Mat& e1, const cv::Mat& e2, double tolerance) {
    const int w = f1.cols, h = f1.rows;
    CVPixelBufferRef in1 = Buffer(w, h, f1), in2 = Buffer(w, h, f2), out = Buffer(w, h);
    aError err;
    CapturedLog([&] { err = uw.ProcessVideoFrame(Buffer(w + 2, h), out); });
    EXPECT_EQ(err.code, -10);
    EXPECT_EQ(err.message, "in_pack.Width() != width_ || in_pack.Height() != height_");
    CapturedLog([&] { err = uw.ProcessVideoFrame(in1, Buffer(w, h - 8)); });
    EXPECT_EQ(err.code, -10) << "an output smaller than the frame";

    EXPECT_EQ(uw.ProcessVideoFrame(in1, out).code, -20);
    CapturedLog([&] { err = uw.ProcessVideoFrame(in2, nullptr); });
    EXPECT_EQ(err.code, -10);
    EXPECT_EQ(err.message, "nullptr == out_pxbuf");
    ASSERT_EQ(uw.ProcessVideoFrame(in2, out).code, 0);
    EXPECT_LE(cv::norm(Read(out), e1, cv::NORM_INF), tolerance);
    CVPixelBufferRef out2 = Buffer(w, h);
    ASSERT_EQ(uw.ProcessVideoFrame(nullptr, out2).code, 0);
    EXPECT_LE(cv::norm(Read(out2), e2, cv::NORM_INF), tolerance);
    EXPECT_EQ(uw.ProcessVideoFrame(nullptr, out2).code, -21);
  }

  // A frame without green is passed on as it came, one frame behind and as a still image;
  // `f` is any frame of the opened size.
  template <typename Corrector>
  static void ExpectSkippedFramePassesThrough(Corrector& uw, const cv::Mat& f) {
    const cv::Mat dull(f.rows, f.cols, CV_8UC4, cv::Scalar(100, 0, 20, 255));
    cv::Mat out;
    EXPECT_EQ(uw.ProcessVideoFrame(dull, out).code, -20);
    ASSERT_EQ(uw.ProcessVideoFrame(f, out).code, 0);
    EXPECT_EQ(cv::norm(out, dull, cv::NORM_INF), 0);
    cv::Mat still;
    ASSERT_EQ(uw.ProcessImage(dull, still).code, 0);
    EXPECT_EQ(cv::norm(still, dull, cv::NORM_INF), 0);
  }

  std::vector<CVPixelBufferRef> buffers_;
};

}  // namespace effects_test
}  // namespace lumo
