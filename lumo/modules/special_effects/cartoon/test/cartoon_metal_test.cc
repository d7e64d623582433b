// The Metal back end on the CPU Metal device: each kernel beside a scalar run of its steps, the
// one-frame lag, its refusals, pixel buffers, and its pictures beside the CPU back end's.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cartoon/cartoon_style.h"
#include "cartoon_test_util.h"
#include "metal/test/metal_test_util.h"
#include "underwater/test/effects_test_util.h"
#include "platform/metal/cpu_device.h"
#include "platform/metal/mtl_kernel.h"
#include "platform/system/process_info.h"

namespace lumo {
namespace {

using cartoon_test::CapturedLog;
using cartoon_test::CartoonFrameBgr;
using cartoon_test::MaxDiff;

constexpr int kW = 64, kH = 48;

class MetalProbe : public CartoonStyleMetal {
 public:
  using CartoonStyleBase::grey_levels_;
  using CartoonStyleBase::pipeline_state_;
  using CartoonStyleMetal::context_;
  using CartoonStyleMetal::edge_tex_;
  using CartoonStyleMetal::efg_box_tex_;
  using CartoonStyleMetal::efg_tex_;
  using CartoonStyleMetal::last_in_pxbuf_;
  using CartoonStyleMetal::src_tex_;
  using CartoonStyleMetal::vec_field_pls_;
  using CartoonStyleMetal::vfield_tex_;
  using CartoonStyleMetal::y_blur0_tex_;
  using CartoonStyleMetal::y_blur1_tex_;
  // The frame the last call sent through the GPU sits in the back textures.
  cv::Mat Luma() { return Get(BackY(), CV_8UC1); }
  cv::Mat Chroma() { return Get(BackUv(), CV_8UC2); }
  cv::Mat Lic() { return Get(BackLic(), CV_8UC1); }
  static cv::Mat Get(const std::shared_ptr<MetalTexture>& t, int type) {
    cv::Mat m(t->height(), t->width(), type);
    EXPECT_EQ(t->Download(m).code, 0);
    return m;
  }
};

float HalfAt(const cv::Mat& m, int y, int x, int c) {
  return metal::half_bits_to_float(m.ptr<uint16_t>(y)[x * m.channels() + c]);
}

// Bilinear clamp-to-edge sample at normalised q of channel c, as the sampler does.
template <typename Read>
float Sample(int w, int h, float qx, float qy, Read read) {
  const float fx = qx * static_cast<float>(w) - 0.5f, fy = qy * static_cast<float>(h) - 0.5f;
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const float ax = fx - x0f, ay = fy - y0f;
  auto at = [&](int x, int y) { return read(std::min(std::max(x, 0), w - 1), std::min(std::max(y, 0), h - 1)); };
  const int x0 = static_cast<int>(x0f), y0 = static_cast<int>(y0f);
  const float top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
  const float bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
  return top * (1 - ay) + bottom * ay;
}

class CartoonMetalTest : public effects_test::MetalPixelBufferTest {
 protected:
  void SetUp() override {
    MetalPixelBufferTest::SetUp();
    NSProcessInfoSetOperatingSystemVersion({10, 15, 7});
  }
  std::unique_ptr<MetalProbe> Open(int w = kW, int h = kH) {
    auto metal = std::make_unique<MetalProbe>();
    EXPECT_EQ(metal->Init(w, h).code, 0);
    return metal;
  }
  // The cartoon of a single frame: the frame, then the drain.
  static cv::Mat Single(const cv::Mat& frame, ePixelFormat format = BGR24) {
    MetalProbe metal;
    EXPECT_EQ(metal.Init(frame.cols, frame.rows).code, 0);
    metal.SetPixelFormat(format);
    cv::Mat out;
    EXPECT_EQ(metal.CartoonFrame(frame, out).code, -20);
    EXPECT_EQ(metal.CartoonFrame(cv::Mat(), out).code, -21);
    return out;
  }
};

TEST_F(CartoonMetalTest, ReducedSizeOfTheTensor) {
  auto metal = Open(1920, 1080);
  EXPECT_EQ(metal->small_width(), 1344);
  EXPECT_EQ(metal->small_height(), 756);
  EXPECT_EQ(metal->efg_tex_->width(), 1344);
  EXPECT_EQ(metal->vfield_tex_->height(), 756);
}

TEST_F(CartoonMetalTest, KernelsMatchScalarSteps) {
  auto metal = Open();
  const cv::Mat bgr = CartoonFrameBgr(kW, kH, 2, 5);
  cv::Mat out;
  ASSERT_EQ(metal->CartoonFrame(bgr, out).code, -20);
  const int ws = metal->small_width(), hs = metal->small_height();

  // CvtBGR2YUV420: full-resolution luma and chroma.
  const cv::Mat y = metal->Luma(), uv = metal->Chroma();
  int worst = 0;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(r, c);
      const float b = p[0] / 255.0f, g = p[1] / 255.0f, rd = p[2] / 255.0f;
      const float yy = b * 0.114f + g * 0.587f + rd * 0.299f;
      const float u = std::min(std::max((b - yy) * 0.492f + 0.5f, 0.0f), 1.0f);
      const float v = std::min(std::max((rd - yy) * 0.877f + 0.5f, 0.0f), 1.0f);
      worst = std::max({worst, std::abs(y.at<uchar>(r, c) - static_cast<int>(std::lround(yy * 255))),
                        std::abs(uv.at<cv::Vec2b>(r, c)[0] - static_cast<int>(std::lround(u * 255))),
                        std::abs(uv.at<cv::Vec2b>(r, c)[1] - static_cast<int>(std::lround(v * 255)))});
    }
  EXPECT_LE(worst, 1);

  // CalculateEfgData: Sobel of the luma sampled one reduced pixel apart.
  const cv::Mat efg = MetalProbe::Get(metal->efg_tex_, CV_32FC4);
  auto luma = [&](int xx, int yy) { return y.at<uchar>(yy, xx) / 255.0f; };
  double efg_err = 0;
  for (int r = 0; r < hs; ++r)
    for (int c = 0; c < ws; ++c) {
      const float ux = 1.0f / ws, uy = 1.0f / hs, px = (c + 0.5f) * ux, py = (r + 0.5f) * uy;
      auto s = [&](float dx, float dy) { return Sample(kW, kH, px + dx, py + dy, luma); };
      const float gx = s(ux, -uy) + 2 * s(ux, 0) + s(ux, uy) - s(-ux, -uy) - 2 * s(-ux, 0) - s(-ux, uy);
      const float gy = s(-ux, uy) + 2 * s(0, uy) + s(ux, uy) - s(-ux, -uy) - 2 * s(0, -uy) - s(ux, -uy);
      const cv::Vec4f t = efg.at<cv::Vec4f>(r, c);
      efg_err = std::max({efg_err, std::fabs(t[0] - gx * gx) / (1.0 + gx * gx),
                          std::fabs(t[1] - gx * gy) / (1.0 + std::fabs(gx * gy)),
                          std::fabs(t[2] - gy * gy) / (1.0 + gy * gy), static_cast<double>(std::fabs(t[3]))});
    }
  EXPECT_LT(efg_err, 1e-2);

  // CalculateVecField on the box-filtered tensor.
  const cv::Mat box = MetalProbe::Get(metal->efg_box_tex_, CV_32FC4);
  const cv::Mat field = MetalProbe::Get(metal->vfield_tex_, CV_16UC2);
  double field_err = 0;
  for (int r = 0; r < hs; ++r)
    for (int c = 0; c < ws; ++c) {
      const cv::Vec4f t = box.at<cv::Vec4f>(r, c);
      const float d = std::sqrt((t[0] - t[2]) * (t[0] - t[2]) + 4 * t[1] * t[1]);
      const float l1 = (t[0] + t[2] + d) / 2, l2 = (t[0] + t[2] - d) / 2;
      const float l = std::fabs(l1) > std::fabs(l2) ? l1 : l2;
      const float theta = std::atan2(-t[1], l - t[0]);
      field_err = std::max({field_err, static_cast<double>(std::fabs(HalfAt(field, r, c, 0) - 2 * std::cos(theta))),
                            static_cast<double>(std::fabs(HalfAt(field, r, c, 1) - 2 * std::sin(theta)))});
    }
  EXPECT_LT(field_err, 3e-3);

  // CalculateEdgeXDoG per pixel, borders included.
  const cv::Mat b0 = MetalProbe::Get(metal->y_blur0_tex_, CV_8UC1);
  const cv::Mat b1 = MetalProbe::Get(metal->y_blur1_tex_, CV_8UC1);
  const cv::Mat edge = MetalProbe::Get(metal->edge_tex_, CV_8UC1);
  int edge_err = 0, dark = 0;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      const float diff = (b0.at<uchar>(r, c) / 255.0f - 0.97f * (b1.at<uchar>(r, c) / 255.0f)) * 255.0f;
      const int e = diff < 0 ? static_cast<int>(std::round(255 * std::min(std::max(1 + std::tanh(10 * diff), 0.0f), 1.0f))) : 255;
      edge_err = std::max(edge_err, std::abs(edge.at<uchar>(r, c) - e));
      dark += edge.at<uchar>(r, c) < 128;
    }
  EXPECT_LE(edge_err, 1);
  EXPECT_GT(dark, 0);

  // LicFilter: ten forward steps, the edge map read at the nearest texel.
  const int weights[10] = {256, 248, 225, 193, 155, 117, 83, 55, 34, 20};
  const cv::Mat lic = metal->Lic();
  int lic_err = 0;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      unsigned sum = 0, wsum = 1;
      float px = c + 0.5f, py = r + 0.5f;
      for (int i = 0; i < 10; ++i) {
        const float qx = px / kW, qy = py / kH;
        const int ex = std::min(std::max(static_cast<int>(std::floor(qx * kW)), 0), kW - 1);
        const int ey = std::min(std::max(static_cast<int>(std::floor(qy * kH)), 0), kH - 1);
        sum += edge.at<uchar>(ey, ex) * static_cast<unsigned>(weights[i]);
        wsum += static_cast<unsigned>(weights[i]);
        // The field is sampled as half: the blend is rounded to half too.
        px += static_cast<float>(metal::half(Sample(ws, hs, qx, qy, [&](int xx, int yy) { return HalfAt(field, yy, xx, 0); })));
        py += static_cast<float>(metal::half(Sample(ws, hs, qx, qy, [&](int xx, int yy) { return HalfAt(field, yy, xx, 1); })));
      }
      lic_err = std::max(lic_err, std::abs(lic.at<uchar>(r, c) - static_cast<int>(sum / wsum)));
    }
  EXPECT_LE(lic_err, 1);
}

TEST_F(CartoonMetalTest, FlatFrameLinesAre254) {
  auto metal = Open();
  cv::Mat out;
  ASSERT_EQ(metal->CartoonFrame(cv::Mat(kH, kW, CV_8UC3, cv::Scalar(120, 130, 140)), out).code, -20);
  EXPECT_EQ(cv::countNonZero(MetalProbe::Get(metal->edge_tex_, CV_8UC1) != 255), 0);
  EXPECT_EQ(cv::countNonZero(metal->Lic() != 254), 0);
}

TEST_F(CartoonMetalTest, NotANumberVectorIsStoredAsZero) {
  auto metal = Open();
  cv::Mat efg(metal->small_height(), metal->small_width(), CV_32FC4, cv::Scalar(0.5, 0.1, 0.2, 0));
  efg.at<cv::Vec4f>(1, 2) = cv::Vec4f(NAN, 0.1f, 0.2f, 0);
  efg.at<cv::Vec4f>(3, 4) = cv::Vec4f(0.1f, NAN, NAN, 0);
  ASSERT_EQ(metal->efg_box_tex_->Upload(efg).code, 0);
  auto cmd = metal->context_->NewCommandBuffer();
  MetalComputeCommandEncoder enc;
  ASSERT_EQ(enc.Create(cmd).code, 0);
  ASSERT_EQ(enc.SetComputePipelineSate(metal->vec_field_pls_).code, 0);
  ASSERT_EQ(enc.SetTexture(metal->efg_box_tex_, 0, false).code, 0);
  ASSERT_EQ(enc.SetTexture(metal->vfield_tex_, 1, true).code, 0);
  ASSERT_EQ(enc.Dispatch(static_cast<uint32_t>(efg.cols), static_cast<uint32_t>(efg.rows)).code, 0);
  ASSERT_EQ(enc.EndEncoding().code, 0);
  ASSERT_EQ(cmd->Commit().code, 0);
  cmd->WaitUntilCompleted();
  const cv::Mat field = MetalProbe::Get(metal->vfield_tex_, CV_16UC2);
  for (const cv::Point p : {cv::Point(2, 1), cv::Point(4, 3)}) {
    EXPECT_EQ(HalfAt(field, p.y, p.x, 0), 0.0f);
    EXPECT_EQ(HalfAt(field, p.y, p.x, 1), 0.0f);
  }
  EXPECT_NE(HalfAt(field, 0, 0, 0), 0.0f);
}

TEST_F(CartoonMetalTest, OneFrameLag) {
  const cv::Mat f1 = CartoonFrameBgr(kW, kH, 0, 1), f2 = CartoonFrameBgr(kW, kH, 4, 2);
  const cv::Mat c1 = Single(f1), c2 = Single(f2);
  ASSERT_EQ(c1.size(), f1.size());
  EXPECT_GT(MaxDiff(c1, c2), 0.0);
  auto metal = Open();
  struct Step {
    const cv::Mat* in;
    int code;
    const char* message;
    const cv::Mat* expected;  // nullptr: out untouched
    int state;
  } steps[] = {{&f1, -20, "", nullptr, 2},
               {&f2, 0, "", &c1, 2},
               {nullptr, -21, "", &c2, 0},
               {nullptr, -10, "input is empty", nullptr, 0},
               {&f2, -20, "", nullptr, 2},
               {nullptr, -21, "", &c2, 0}};
  for (const Step& s : steps) {
    cv::Mat out(2, 2, CV_8UC3, cv::Scalar(7));
    const aError err = metal->CartoonFrame(s.in ? *s.in : cv::Mat(), out);
    EXPECT_EQ(err.code, s.code);
    EXPECT_EQ(err.message, s.message);
    EXPECT_EQ(metal->pipeline_state_, s.state);
    if (s.expected) {
      EXPECT_EQ(MaxDiff(out, *s.expected), 0.0) << s.code;
    } else {
      EXPECT_EQ(out.size(), cv::Size(2, 2));
    }
  }
}

TEST_F(CartoonMetalTest, Refusals) {
  MetalProbe odd;
  EXPECT_EQ(odd.Init(65, 48).code, -10);
  EXPECT_EQ(odd.Init(64, 47).message, "width and height must be even.");

  auto metal = Open();
  const cv::Mat f1 = CartoonFrameBgr(kW, kH, 0, 1), f2 = CartoonFrameBgr(kW, kH, 4, 2);
  cv::Mat out;
  ASSERT_EQ(metal->CartoonFrame(f1, out).code, -20);
  const cv::Mat lic = metal->Lic();
  const struct {
    cv::Mat in;
    const char* message;
  } refused[] = {{CartoonFrameBgr(kW - 1, kH, 0), "width and height must be even."},
                 {CartoonFrameBgr(kW + 2, kH, 0), "input image size change"},
                 {CartoonFrameBgr(kW, kH - 2, 0), "input image size change"}};
  for (const auto& r : refused) {
    aError err;
    CapturedLog([&] { err = metal->CartoonFrame(r.in, out); });
    EXPECT_EQ(err.code, -10) << r.message;
    EXPECT_EQ(err.message, r.message);
    EXPECT_EQ(metal->pipeline_state_, 2);
    EXPECT_EQ(MaxDiff(metal->Lic(), lic), 0.0) << "textures unchanged";
  }
  // A format the conversion cannot serve is refused before the GPU runs, too.
  metal->SetPixelFormat(static_cast<ePixelFormat>(42));
  aError err;
  CapturedLog([&] { err = metal->CartoonFrame(f2, out); });
  EXPECT_EQ(err.code, -3);
  metal->SetPixelFormat(BGR24);
  EXPECT_EQ(metal->CartoonFrame(f2, out).code, 0);
  EXPECT_EQ(MaxDiff(out, Single(f1)), 0.0);

  const std::string log = CapturedLog([&] { err = metal->Init(kW, kH); });
  EXPECT_EQ(err.code, -30);
  EXPECT_EQ(err.message, "Duplicate create MPSBoxFilter.");
  EXPECT_TRUE(testing_util::Contains(log, "Duplicate create MPSBoxFilter.")) << log;
}

TEST_F(CartoonMetalTest, FourChannelOutputKeepsItsFourthChannel) {
  const cv::Mat f1 = CartoonFrameBgr(kW, kH, 0, 1);
  const cv::Mat c1 = Single(f1);
  auto metal = Open();
  metal->SetPixelFormat(BGRA32);
  cv::Mat bgra, out(kH, kW, CV_8UC4, cv::Scalar(0, 0, 0, 77));
  cv::cvtColor(f1, bgra, cv::COLOR_BGR2BGRA);
  ASSERT_EQ(metal->CartoonFrame(bgra, out).code, -20);
  aError err;
  const std::string log = CapturedLog([&] { err = metal->CartoonFrame(cv::Mat(), out); });
  ASSERT_EQ(err.code, -21);
  EXPECT_EQ(log, "");
  ASSERT_EQ(out.type(), CV_8UC4);
  cv::Mat bgr, alpha;
  cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
  cv::extractChannel(out, alpha, 3);
  EXPECT_EQ(MaxDiff(bgr, c1), 0.0);
  EXPECT_EQ(cv::countNonZero(alpha != 77), 0);
}

TEST_F(CartoonMetalTest, PixelBuffers) {
  const cv::Mat f1 = CartoonFrameBgr(kW, kH, 0, 1), f2 = CartoonFrameBgr(kW, kH, 4, 2);
  cv::Mat bgra1, bgra2;
  cv::cvtColor(f1, bgra1, cv::COLOR_BGR2BGRA);
  cv::cvtColor(f2, bgra2, cv::COLOR_BGR2BGRA);
  const cv::Mat c1 = Single(f1), c2 = Single(f2);
  CVPixelBufferRef in1 = Buffer(kW, kH, bgra1), in2 = Buffer(kW, kH, bgra2), out = Buffer(kW, kH);
  auto metal = Open();
  ASSERT_EQ(metal->CartoonFrame(in1, out).code, -20);
  EXPECT_EQ(metal->last_in_pxbuf_, in1);
  // The same buffer again is not wrapped anew: point the input texture at in2 behind the back
  // end's back, and the next call with in1 still reads in2.
  ASSERT_EQ(metal->UpdateSharedRes(metal->src_tex_, in2).code, 0);
  ASSERT_EQ(metal->CartoonFrame(in1, out).code, 0);
  cv::Mat got = Read(out), bgr, alpha;
  cv::cvtColor(got, bgr, cv::COLOR_BGRA2BGR);
  cv::extractChannel(got, alpha, 3);
  EXPECT_EQ(MaxDiff(bgr, c1), 0.0);
  EXPECT_EQ(cv::countNonZero(alpha != 255), 0);
  // So the frame that call sent to the GPU was in2's.
  ASSERT_EQ(metal->CartoonFrame(in2, out).code, 0);
  cv::cvtColor(Read(out), bgr, cv::COLOR_BGRA2BGR);
  EXPECT_EQ(MaxDiff(bgr, c2), 0.0);
  // A different buffer is wrapped anew: in1 after in2 reads in1.
  EXPECT_EQ(metal->last_in_pxbuf_, in2);
  ASSERT_EQ(metal->CartoonFrame(in1, out).code, 0);
  ASSERT_EQ(metal->CartoonFrame(static_cast<CVPixelBufferRef>(nullptr), out).code, -21);
  cv::cvtColor(Read(out), bgr, cv::COLOR_BGRA2BGR);
  EXPECT_EQ(MaxDiff(bgr, c1), 0.0);
  const aError empty = metal->CartoonFrame(static_cast<CVPixelBufferRef>(nullptr), out);
  EXPECT_EQ(empty.code, -10);
  EXPECT_EQ(empty.message, "input is empty");

  // Other sizes: odd, then even but not Init's, refused before anything runs.
  ASSERT_EQ(metal->CartoonFrame(in1, out).code, -20);
  const struct {
    int w, h;
    const char* message;
  } refused[] = {{kW - 1, kH, "width and height must be even."}, {kW / 2, kH, "input image size change"}};
  for (const auto& r : refused) {
    aError err;
    CapturedLog([&] { err = metal->CartoonFrame(Buffer(r.w, r.h), out); });
    EXPECT_EQ(err.code, -10);
    EXPECT_EQ(err.message, r.message);
    EXPECT_EQ(metal->last_in_pxbuf_, in1);
    EXPECT_EQ(metal->pipeline_state_, 2);
  }
  ASSERT_EQ(metal->CartoonFrame(static_cast<CVPixelBufferRef>(nullptr), out).code, -21);
  cv::cvtColor(Read(out), bgr, cv::COLOR_BGRA2BGR);
  EXPECT_EQ(MaxDiff(bgr, c1), 0.0);
}

// The two back ends draw different pictures by design (a reduced tensor with a box filter, a
// forward-only line integral, chroma unsmoothed); the figure says how far apart they are.
TEST_F(CartoonMetalTest, MeanDifferenceFromTheCpuCartoon) {
  const int w = 160, h = 96, n = 6;
  CartoonStyle cpu, metal;
  ASSERT_EQ(cpu.open(CPU).code, 0);
  ASSERT_EQ(metal.open(METAL).code, 0);
  std::vector<cv::Mat> cpu_out, metal_out;
  for (int i = 0; i <= n + 1; ++i) {
    const cv::Mat frame = i < n ? CartoonFrameBgr(w, h, i, 30 + static_cast<uint64_t>(i)) : cv::Mat();
    cv::Mat a, b;
    const int ca = cpu.CartoonFrame(frame, a).code;
    const int cb = i <= n ? metal.CartoonFrame(frame, b).code : -21;
    if (ca == 0 || ca == -21) cpu_out.push_back(a);
    if ((cb == 0 || cb == -21) && i <= n) metal_out.push_back(b);
  }
  ASSERT_EQ(cpu_out.size(), static_cast<size_t>(n));
  ASSERT_EQ(metal_out.size(), static_cast<size_t>(n));
  double total = 0;
  for (int i = 0; i < n; ++i) {
    cv::Mat diff;
    cv::absdiff(cpu_out[static_cast<size_t>(i)], metal_out[static_cast<size_t>(i)], diff);
    total += cv::mean(diff.reshape(1))[0];
  }
  const double mean = total / n;
  std::cout << "mean |Metal - CPU| over the clip: " << mean << " of 255\n";
  RecordProperty("mean_abs_difference", std::to_string(mean));
  EXPECT_LT(mean, 40.0);
}

}  // namespace
}  // namespace lumo
