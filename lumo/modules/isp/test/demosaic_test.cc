#include "isp/demosaic.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include "isp/rcd_demosaic.h"
#include "isp/rcd_demosaic_simd.h"
#include "isp/simple_demosaic.h"
#include "isp/test/demosaic_test_util.h"
#include "kerfabase/cpu_features.h"

namespace lumo {
namespace isp {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing_util::Mosaic;
using testing_util::Psnr;
using testing_util::SyntheticScene;

// OpenCV looks only for GPU devices unless told otherwise; the CPU device is PoCL. Under
// ThreadSanitizer, which sees neither PoCL's threads nor those of the TBB inside OpenCV, OpenCL
// stays off and OpenCV runs its own functions serially; our loops still run on threads.
const bool kOpenCLDeviceChosen = [] {
#if defined(LUMO_ISP_TEST_UNDER_TSAN)
  cv::setNumThreads(0);
  return setenv("OPENCV_OPENCL_RUNTIME", "disabled", 1) == 0;
#else
  return setenv("OPENCV_OPENCL_DEVICE", ":CPU:", 0) == 0;
#endif
}();

// Largest difference between an image and a constant colour.
double MaxDiff(cv::InputArray image, cv::Scalar value) {
  const cv::Mat m = image.getMat();
  return cv::norm(m, cv::Mat(m.size(), m.type(), value), cv::NORM_INF);
}

const Demosaic::Algo kAlgos[] = {Demosaic::RCD, Demosaic::DFPD, Demosaic::SIMPLE, Demosaic::LDI,
                                 Demosaic::LINEAR};
const vlm::RAWTYPE kRawTypes[] = {vlm::RAW_GRBG, vlm::RAW_RGGB, vlm::RAW_BGGR, vlm::RAW_GBRG};

cv::Mat Demosaiced(Demosaic::Algo algo, vlm::RAWTYPE type, const cv::Mat& raw,
            Demosaic::OutputType out_type = Demosaic::OUTPUT_BGR, float max_value = 65535.f) {
  auto d = Demosaic::Create(type, max_value, algo, out_type);
  cv::Mat out;
  d->Exec(raw, out);
  return out;
}

// A raw frame in which every colour is flat: red r, green g, blue b.
cv::Mat ColourFlatRaw(int rows, int cols, vlm::RAWTYPE type, int r, int g, int b) {
  const uint32_t filter = FilterCodeFromRawType(type);
  const int value[3] = {r, g, b};
  cv::Mat raw(rows, cols, CV_16UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) raw.at<uint16_t>(y, x) = uint16_t(value[FC(y, x, filter)]);
  return raw;
}

cv::Mat NoisyRaw(int rows, int cols, int seed) {
  cv::Mat raw(rows, cols, CV_16UC1);
  cv::RNG(seed).fill(raw, cv::RNG::UNIFORM, 0, 65536);
  return raw;
}

TEST(DemosaicFacade, UnknownAlgorithmGivesNothing) {
  CaptureStderr();
  auto d = Demosaic::Create(vlm::RAW_RGGB, 65535.f, static_cast<Demosaic::Algo>(5),
                            Demosaic::OUTPUT_BGR);
  EXPECT_NE(GetCapturedStderr().find("lumo: not implemented yet."), std::string::npos);
  EXPECT_EQ(d, nullptr);
  for (Demosaic::Algo algo : kAlgos) {
    EXPECT_NE(Demosaic::Create(vlm::RAW_RGGB, 65535.f, algo, Demosaic::OUTPUT_BGR), nullptr);
  }
}

TEST(DemosaicFacade, TileSizesFollowTheAlgorithm) {
  struct Case {
    Demosaic::Algo algo;
    int size;
  };
  for (const Case& c : {Case{Demosaic::DFPD, 128}, Case{Demosaic::SIMPLE, 128},
                        Case{Demosaic::LDI, 256}, Case{Demosaic::LINEAR, 64}}) {
    auto d = Demosaic::Create(vlm::RAW_RGGB, 65535.f, c.algo, Demosaic::OUTPUT_BGR);
    auto* tiled = dynamic_cast<TiledDemosaicImpl*>(d->impl());
    ASSERT_NE(tiled, nullptr);
    EXPECT_EQ(tiled->tileWidth(), c.size);
    EXPECT_EQ(tiled->tileHeight(), c.size);
  }
  EXPECT_NE(dynamic_cast<RCDDemosaic*>(
                Demosaic::Create(vlm::RAW_RGGB, 65535.f, Demosaic::RCD, Demosaic::OUTPUT_BGR)->impl()),
            nullptr);
}

TEST(DemosaicFacade, RefusedArraysLeaveTheOutputAlone) {
  auto d = Demosaic::Create(vlm::RAW_RGGB, 65535.f, Demosaic::LINEAR, Demosaic::OUTPUT_BGR);
  const cv::Mat raw(20, 20, CV_16UC1, cv::Scalar(100));
  struct Case {
    const char* name;
    cv::Mat input;
    cv::Mat output;
    const char* message;
  };
  const Case cases[] = {
      {"8-bit input", cv::Mat(20, 20, CV_8UC1, cv::Scalar(1)), cv::Mat(20, 20, CV_16UC3, cv::Scalar::all(7)),
       "lumo: input must be CV_16UC1"},
      {"three-channel input", cv::Mat(20, 20, CV_16UC3, cv::Scalar::all(1)),
       cv::Mat(20, 20, CV_16UC3, cv::Scalar::all(7)), "lumo: input must be CV_16UC1"},
      {"output too small", raw, cv::Mat(10, 20, CV_16UC3, cv::Scalar::all(7)),
       "lumo: output must be CV_16UC3 with same size as input"},
      {"8-bit output", raw, cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(7)),
       "lumo: output must be CV_16UC3 with same size as input"},
  };
  for (const Case& c : cases) {
    cv::Mat out = c.output;
    const cv::Mat before = out.clone();
    CaptureStderr();
    d->Exec(c.input, out);
    EXPECT_NE(GetCapturedStderr().find(c.message), std::string::npos) << c.name;
    EXPECT_EQ(out.data, c.output.data) << c.name;
    EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0) << c.name;
  }

  // A host input with a UMat output.
  cv::UMat uout(20, 20, CV_16UC3, cv::Scalar::all(7));
  CaptureStderr();
  d->Exec(raw, uout);
  EXPECT_NE(GetCapturedStderr().find(
                "lumo: Unknown input data type, or input out type not matching. "),
            std::string::npos);
  EXPECT_EQ(cv::norm(uout.getMat(cv::ACCESS_READ), cv::NORM_INF), 7);
}

TEST(DemosaicFacade, EmptyOutputIsCreated) {
  for (Demosaic::Algo algo : kAlgos) {
    const cv::Mat out = Demosaiced(algo, vlm::RAW_RGGB, cv::Mat(37, 45, CV_16UC1, cv::Scalar(9)));
    EXPECT_EQ(out.type(), CV_16UC3) << algo;
    EXPECT_EQ(out.size(), cv::Size(45, 37)) << algo;
  }
}

// Every colour flat: each algorithm gives exactly those colours everywhere, in the asked order.
TEST(Demosaic, ColourFlatFramesStayFlatInBothOrders) {
  for (Demosaic::Algo algo : kAlgos) {
    for (vlm::RAWTYPE type : kRawTypes) {
      for (cv::Size size : {cv::Size(301, 203), cv::Size(9, 7), cv::Size(12, 71)}) {
        const cv::Mat raw = ColourFlatRaw(size.height, size.width, type, 1000, 2000, 3000);
        const cv::Mat bgr = Demosaiced(algo, type, raw, Demosaic::OUTPUT_BGR);
        const cv::Mat rgb = Demosaiced(algo, type, raw, Demosaic::OUTPUT_RGB);
        EXPECT_EQ(MaxDiff(bgr, cv::Scalar(3000, 2000, 1000)), 0)
            << algo << " type " << type << " " << size;
        EXPECT_EQ(MaxDiff(rgb, cv::Scalar(1000, 2000, 3000)), 0)
            << algo << " type " << type << " " << size;
      }
    }
  }
}

TEST(Demosaic, FlatFramesStayFlat) {
  for (Demosaic::Algo algo : kAlgos) {
    for (int v : {0, 1, 777, 65535}) {
      const cv::Mat out = Demosaiced(algo, vlm::RAW_GRBG, cv::Mat(140, 270, CV_16UC1, cv::Scalar(v)));
      EXPECT_EQ(MaxDiff(out, cv::Scalar::all(v)), 0) << algo << " v " << v;
    }
  }
}

TEST(Demosaic, ResultsDoNotDependOnTheThreadCount) {
  // Noise makes every seam pixel depend on its neighbours' results.
  const cv::Mat raw = NoisyRaw(700, 900, 5);
  for (Demosaic::Algo algo : kAlgos) {
    cv::Mat single;
    {
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      single = Demosaiced(algo, vlm::RAW_BGGR, raw, Demosaic::OUTPUT_RGB, 60000.f);
    }
    tbb::global_control eight(tbb::global_control::max_allowed_parallelism, 8);
    for (int run = 0; run < 3; ++run) {
      const cv::Mat multi = Demosaiced(algo, vlm::RAW_BGGR, raw, Demosaic::OUTPUT_RGB, 60000.f);
      ASSERT_EQ(cv::norm(single, multi, cv::NORM_INF), 0) << algo << " run " << run;
    }
  }
}

TEST(Demosaic, RemosaicGivesTheRawBack) {
  const cv::Mat raw = NoisyRaw(133, 171, 3);
  for (vlm::RAWTYPE type : kRawTypes) {
    auto d = Demosaic::Create(type, 65535.f, Demosaic::LINEAR, Demosaic::OUTPUT_BGR);
    cv::Mat colour, back(raw.size(), CV_16UC1, cv::Scalar(1));
    d->Exec(raw, colour);
    d->impl()->mosaic(colour, back);
    EXPECT_EQ(cv::norm(raw, back, cv::NORM_INF), 0) << type;
  }
  // The own-colour channel is the raw sample for the other algorithms as well (max not reached).
  for (Demosaic::Algo algo : kAlgos) {
    auto d = Demosaic::Create(vlm::RAW_GBRG, 65535.f, algo, Demosaic::OUTPUT_BGR);
    const cv::Mat scene_raw = Mosaic(SyntheticScene(150, 190), vlm::RAW_GBRG);
    cv::Mat colour, back(scene_raw.size(), CV_16UC1);
    d->Exec(scene_raw, colour);
    d->impl()->mosaic(colour, back);
    const cv::Rect band(0, 0, scene_raw.cols, 6);
    EXPECT_EQ(cv::norm(scene_raw(band), back(band), cv::NORM_INF), 0) << algo;
    if (algo != Demosaic::RCD) {
      EXPECT_EQ(cv::norm(scene_raw, back, cv::NORM_INF), 0) << algo;
    }
  }
}

// 3 x 3 means of a raw frame, the pixel's own colour being its sample; B, G, R order.
cv::Mat BorderMeans(const cv::Mat& raw, vlm::RAWTYPE type) {
  const uint32_t filter = FilterCodeFromRawType(type);
  cv::Mat expected(raw.size(), CV_16UC3, cv::Scalar::all(0));
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      uint32_t sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
      for (int yy = std::max(0, y - 1); yy <= std::min(raw.rows - 1, y + 1); ++yy)
        for (int xx = std::max(0, x - 1); xx <= std::min(raw.cols - 1, x + 1); ++xx) {
          sum[FC(yy, xx, filter)] += raw.at<uint16_t>(yy, xx);
          ++count[FC(yy, xx, filter)];
        }
      for (int c = 0; c < 3; ++c) {
        if (c == FC(y, x, filter)) {
          expected.at<cv::Vec3w>(y, x)[2 - c] = raw.at<uint16_t>(y, x);
        } else {
          expected.at<cv::Vec3w>(y, x)[2 - c] = count[c] ? uint16_t(sum[c] / count[c]) : 0;
        }
      }
    }
  }
  return expected;
}

TEST(Demosaic, SmallFramesAreThreeByThreeMeans) {
  // Frames with no tile come entirely from the border means.
  for (cv::Size size : {cv::Size(10, 12), cv::Size(30, 10), cv::Size(2, 3), cv::Size(3, 2)}) {
    const cv::Mat raw = NoisyRaw(size.height, size.width, 11);
    const cv::Mat expected = BorderMeans(raw, vlm::RAW_BGGR);
    for (Demosaic::Algo algo : kAlgos) {
      EXPECT_EQ(cv::norm(Demosaiced(algo, vlm::RAW_BGGR, raw), expected, cv::NORM_INF), 0)
          << algo << " " << size;
    }
  }
  // RCD: tiles 3 or 4 wide write nothing, its 6-pixel band covers all.
  for (cv::Size size : {cv::Size(11, 11), cv::Size(12, 12), cv::Size(11, 40)}) {
    const cv::Mat raw = NoisyRaw(size.height, size.width, 12);
    EXPECT_EQ(cv::norm(Demosaiced(Demosaic::RCD, vlm::RAW_RGGB, raw), BorderMeans(raw, vlm::RAW_RGGB),
                       cv::NORM_INF),
              0)
        << size;
  }
}

TEST(Demosaic, LinearGreenPixelTakesTheMeanOfItsNeighbours) {
  cv::Mat raw(20, 20, CV_16UC1, cv::Scalar(100));
  // RGGB: (8, 9) is green with red at (8, 8) and (8, 10).
  raw.at<uint16_t>(8, 8) = 10;
  raw.at<uint16_t>(8, 10) = 13;
  const cv::Mat out = Demosaiced(Demosaic::LINEAR, vlm::RAW_RGGB, raw);
  EXPECT_EQ(out.at<cv::Vec3w>(8, 9)[2], 11);
  EXPECT_EQ(out.at<cv::Vec3w>(8, 9)[1], 100);
}

TEST(Demosaic, SamplesAboveTheMaximum) {
  // Estimates are clamped; red and blue keep their raw value in their own channel.
  const cv::Mat raw = ColourFlatRaw(60, 60, vlm::RAW_RGGB, 1500, 1500, 1500);
  for (Demosaic::Algo algo : {Demosaic::DFPD, Demosaic::LDI}) {
    const cv::Mat out = Demosaiced(algo, vlm::RAW_RGGB, raw, Demosaic::OUTPUT_BGR, 1000.f);
    // Green pixels: DFPD clamps their green, LDI keeps the sample.
    EXPECT_EQ(out.at<cv::Vec3w>(20, 21)[1], algo == Demosaic::DFPD ? 1000 : 1500) << algo;
    EXPECT_EQ(out.at<cv::Vec3w>(20, 20)[2], 1500) << algo;  // red pixel, red channel
    EXPECT_EQ(out.at<cv::Vec3w>(20, 20)[1], 1000) << algo;  // its green is clamped
  }
  const cv::Mat rcd = Demosaiced(Demosaic::RCD, vlm::RAW_RGGB, raw, Demosaic::OUTPUT_BGR, 1000.f);
  EXPECT_EQ(rcd.at<cv::Vec3w>(20, 20)[2], 1000);
}

TEST(Demosaic, QualityOnASyntheticScene) {
  const cv::Mat scene = SyntheticScene(256, 320);
  double psnr[5];
  for (Demosaic::Algo algo : kAlgos) {
    psnr[algo] = Psnr(Demosaiced(algo, vlm::RAW_RGGB, Mosaic(scene, vlm::RAW_RGGB)), scene, 8);
    EXPECT_GT(psnr[algo], 30.0) << algo;
  }
  EXPECT_GT(psnr[Demosaic::RCD], psnr[Demosaic::LINEAR] + 3.0);
}

TEST(SimpleDemosaic, WeightTableIsBuiltOnceAndComplete) {
  std::vector<std::thread> threads;
  std::vector<size_t> seen(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &seen] {
      InitInvGrad();
      seen[i] = invgrad.size();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t s : seen) EXPECT_EQ(s, 0x30000u);
  EXPECT_EQ(invgrad[0], 8192);
  EXPECT_EQ(invgrad[12], 4096);
  EXPECT_EQ(invgrad[60], 2048);
  // The four-lane build gives every entry of the scalar formula.
  for (int n = 0; n < 0x30000; ++n) {
    ASSERT_EQ(invgrad[n], static_cast<int>((16.f / std::sqrt(static_cast<float>(n + 4))) * 1024.f))
        << n;
  }
}

TEST(TiledDemosaic, TilesPartitionTheInnerFrame) {
  for (int a : {64, 128, 256}) {
    for (int size = 0; size <= 600; ++size) {
      auto d = Demosaic::Create(vlm::RAW_RGGB, 65535.f, a == 64 ? Demosaic::LINEAR
                                                         : a == 128 ? Demosaic::SIMPLE
                                                                    : Demosaic::LDI,
                                Demosaic::OUTPUT_BGR);
      auto* tiled = static_cast<TiledDemosaicImpl*>(d->impl());
      cv::Mat out;
      d->Exec(cv::Mat(size == 0 ? 0 : 11, size, CV_16UC1, cv::Scalar(0)), out);
      std::vector<int> owner(size, 0);
      for (const auto& t : tiled->makeTiles()) {
        ASSERT_EQ(t.x % 2, 0);
        ASSERT_LE(t.width, a);
        ASSERT_GE(t.x - 4, 0);
        ASSERT_LE(t.x + t.width - 1 + 4, size - 1) << a << " " << size;
        if (t.y != 4) continue;
        for (int x = t.x; x < t.x + t.ownedWidth; ++x) ++owner[x];
      }
      for (int x = 0; x < size; ++x) {
        const bool inside = size >= 11 && x >= 4 && x <= size - 5;
        ASSERT_EQ(owner[x], inside ? 1 : 0) << a << " size " << size << " x " << x;
      }
    }
  }
}

TEST(RCDDemosaic, TileLayout) {
  struct Case {
    int size;
    std::vector<std::pair<int, int>> tiles;  // (start, extent) along one axis
  };
  const Case cases[] = {
      {10, {}},
      {11, {{4, 3}}},
      {12, {{4, 4}}},
      {70, {{4, 62}}},
      {71, {{4, 63}}},  // not a 3-pixel tile after a full one
      {100, {{4, 64}, {64, 32}}},
      {131, {{4, 64}, {64, 63}}},
      {132, {{4, 64}, {64, 64}, {124, 4}}},
  };
  for (const Case& c : cases) {
    auto d = Demosaic::Create(vlm::RAW_RGGB, 65535.f, Demosaic::RCD, Demosaic::OUTPUT_BGR);
    auto* rcd = static_cast<RCDDemosaic*>(d->impl());
    cv::Mat out;
    d->Exec(cv::Mat(20, c.size, CV_16UC1, cv::Scalar(0)), out);
    std::vector<std::pair<int, int>> got;
    for (const auto& t : rcd->makeTiles())
      if (t.y == 4) got.emplace_back(t.x, t.width);
    EXPECT_EQ(got, c.tiles) << c.size;
  }
}

TEST(RCDDemosaic, WindowsStayInsideAndEveryPixelIsWrittenOnce) {
  for (int size = 0; size <= 400; ++size) {
    auto d = Demosaic::Create(vlm::RAW_RGGB, 65535.f, Demosaic::RCD, Demosaic::OUTPUT_BGR);
    auto* rcd = static_cast<RCDDemosaic*>(d->impl());
    cv::Mat out;
    d->Exec(cv::Mat(size == 0 ? 0 : 11, size, CV_16UC1, cv::Scalar(0)), out);
    std::vector<int> writes(size, 0);
    for (int x = 0; x < size; ++x) writes[x] += (x < 6 || x >= size - 6);
    for (const auto& t : rcd->makeTiles()) {
      ASSERT_GE(t.x - 4, 0) << size;
      ASSERT_LE(t.x + t.width + 3, size - 1) << size;
      if (t.y != 4 || t.width < 5) continue;
      for (int x = t.x + 2; x <= t.x + t.width - 3; ++x) ++writes[x];
    }
    for (int x = 0; x < size; ++x) ASSERT_EQ(writes[x], 1) << "size " << size << " x " << x;
  }
}

TEST(RCDDemosaic, WindowOnTheEdgeReadsOnlyTheImage) {
  // 71 = 60 + 11: the last full tile's window used to reach one column past the image. A
  // sub-image of a larger buffer would read the neighbouring column: make it poison.
  cv::Mat big(71, 80, CV_16UC1, cv::Scalar(65535));
  const cv::Mat scene_raw = Mosaic(SyntheticScene(71, 71), vlm::RAW_RGGB);
  scene_raw.copyTo(big(cv::Rect(0, 0, 71, 71)));
  const cv::Mat from_view = Demosaiced(Demosaic::RCD, vlm::RAW_RGGB, big(cv::Rect(0, 0, 71, 71)));
  const cv::Mat from_copy = Demosaiced(Demosaic::RCD, vlm::RAW_RGGB, scene_raw);
  EXPECT_EQ(cv::norm(from_view, from_copy, cv::NORM_INF), 0);
}

// Runs one algorithm at a SIMD level on a view into a larger raw buffer, writing into a view of
// a larger output, so both have row steps wider than the frame.
cv::Mat DemosaicedAt(SimdLevel level, Demosaic::Algo algo, vlm::RAWTYPE type, const cv::Mat& raw,
                     Demosaic::OutputType out_type, float max_value) {
  auto d = Demosaic::Create(type, max_value, algo, out_type);
  d->impl()->setSimdLevel(level);
  cv::Mat padded_in(raw.rows + 3, raw.cols + 5, CV_16UC1, cv::Scalar(65535));
  raw.copyTo(padded_in(cv::Rect(2, 1, raw.cols, raw.rows)));
  cv::Mat padded_out(raw.rows + 2, raw.cols + 3, CV_16UC3, cv::Scalar::all(12345));
  cv::Mat out = padded_out(cv::Rect(1, 1, raw.cols, raw.rows));
  d->Exec(padded_in(cv::Rect(2, 1, raw.cols, raw.rows)), out);
  // Nothing outside the output view is touched.
  cv::Mat outside = padded_out.clone();
  outside(cv::Rect(1, 1, raw.cols, raw.rows)).setTo(cv::Scalar::all(12345));
  EXPECT_EQ(MaxDiff(outside, cv::Scalar::all(12345)), 0);
  return out.clone();
}

// Every CFA phase, noise and a scene whose colour differences the ratio corrections follow, in
// both channel orders, for a frame of `size`; stops at the first fatal failure.
template <typename Fn>
void ForEachRawInput(cv::Size size, int* seed, const Fn& fn) {
  for (vlm::RAWTYPE type : kRawTypes) {
    for (bool noisy : {true, false}) {
      const cv::Mat raw = noisy ? NoisyRaw(size.height, size.width, (*seed)++)
                                : Mosaic(SyntheticScene(size.height, size.width), type);
      for (auto out_type : {Demosaic::OUTPUT_BGR, Demosaic::OUTPUT_RGB}) {
        fn(type, noisy, raw, out_type);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// The vector forms give the bytes of the scalar reference, on every level the processor has,
// over the CFA phases, both channel orders, odd and tile-edge sizes and clamping maxima. RCD's
// vector quotients are refined reciprocals: its samples stay within 1/256 of full scale.
TEST(DemosaicVectorForms, MatchTheScalarReference) {
  struct Case {
    Demosaic::Algo algo;
    cv::Size size;
    float max_value;
  };
  const Case cases[] = {
      {Demosaic::RCD, {13, 11}, 65535.f},   {Demosaic::RCD, {17, 23}, 65535.f},
      {Demosaic::RCD, {37, 29}, 65535.f},   {Demosaic::RCD, {70, 71}, 65535.f},
      {Demosaic::RCD, {131, 77}, 60000.f},  {Demosaic::RCD, {193, 132}, 65535.f},
      {Demosaic::RCD, {251, 190}, 40000.f}, {Demosaic::RCD, {317, 263}, 65535.f},
      // Below 48 columns LDI and Simple keep to the scalar passes.
      {Demosaic::LDI, {47, 30}, 65535.f},    {Demosaic::LDI, {48, 33}, 65535.f},
      {Demosaic::LDI, {67, 41}, 65535.f},    {Demosaic::LDI, {263, 259}, 65535.f},
      {Demosaic::LDI, {301, 97}, 50000.f},   {Demosaic::SIMPLE, {47, 30}, 65535.f},
      {Demosaic::SIMPLE, {49, 35}, 65535.f}, {Demosaic::SIMPLE, {71, 53}, 65535.f},
      {Demosaic::SIMPLE, {139, 133}, 65535.f}, {Demosaic::SIMPLE, {257, 97}, 30000.f},
  };
  std::vector<SimdLevel> levels = {SimdLevel::kSse2};
  if (SupportedSimdLevel() == SimdLevel::kAvx2) levels.push_back(SimdLevel::kAvx2);
  int seed = 100;
  for (const Case& c : cases) {
    ForEachRawInput(c.size, &seed, [&](vlm::RAWTYPE type, bool noisy, const cv::Mat& raw,
                                       Demosaic::OutputType out_type) {
      const cv::Mat reference =
          DemosaicedAt(SimdLevel::kScalar, c.algo, type, raw, out_type, c.max_value);
      for (SimdLevel level : levels) {
        const cv::Mat got = DemosaicedAt(level, c.algo, type, raw, out_type, c.max_value);
        const double bound = c.algo == Demosaic::RCD ? std::floor(c.max_value / 256) : 0;
        ASSERT_LE(cv::norm(got, reference, cv::NORM_INF), bound)
            << "algo " << c.algo << " level " << static_cast<int>(level) << " " << c.size
            << " type " << type << " noisy " << noisy << " out " << out_type;
      }
    });
    if (HasFatalFailure()) return;
  }
}

// RCD's vector forms as the processor offers them: SSE2, AVX2 on eight lanes and, where the
// processor has AVX-512, AVX2's sixteen-lane form.
struct RcdForm {
  SimdLevel level;
  bool wide;
};
std::vector<RcdForm> RcdForms() {
  std::vector<RcdForm> forms = {{SimdLevel::kSse2, false}};
  if (SupportedSimdLevel() == SimdLevel::kAvx2) {
    forms.push_back({SimdLevel::kAvx2, false});
    if (kerfa::CpuHas(kerfa::CpuFeature::kAvx512f)) forms.push_back({SimdLevel::kAvx2, true});
  }
  return forms;
}

// Runs RCD in one vector form; the form's lane choice is undone afterwards.
cv::Mat RcdDemosaicedIn(const RcdForm& form, vlm::RAWTYPE type, const cv::Mat& raw,
                        Demosaic::OutputType out_type, float max_value) {
  rcd_simd::AllowAvx512(form.wide);
  const cv::Mat out = DemosaicedAt(form.level, Demosaic::RCD, type, raw, out_type, max_value);
  rcd_simd::AllowAvx512(true);
  return out;
}

// The vector rows against the scalar tiles where their edges are: frames just big enough to
// have inner pixels, widths around the vector steps of every form (the inner part starts at
// column 6, a 16-lane step covers 32 columns), and frames tall enough to be cut into several
// bands, which a single thread takes one after another and so carries its pass from one band
// into the next, while eight threads start most bands afresh. Maxima below the samples clamp
// them; one above 65535 keeps the low 16 bits of the values, as the scalar casts do.
TEST(DemosaicVectorForms, RcdRowsMatchTheReferenceAtAwkwardSizes) {
  struct Case {
    cv::Size size;
    float max_value;
    int threads;
  };
  const Case cases[] = {
      {{13, 13}, 65535.f, 8},  {{14, 13}, 65535.f, 8},  {{13, 16}, 50000.f, 8},
      {{15, 31}, 65535.f, 8},  {{21, 14}, 65535.f, 8},  {{37, 19}, 65535.f, 1},
      {{38, 17}, 65535.f, 8},  {{39, 27}, 30000.f, 8},  {{44, 15}, 65535.f, 8},
      {{45, 33}, 65535.f, 1},  {{69, 13}, 65535.f, 8},  {{70, 21}, 65535.f, 8},
      {{71, 45}, 1000.f, 8},   {{101, 25}, 65535.f, 8}, {{23, 421}, 65535.f, 1},
      {{23, 421}, 65535.f, 8}, {{46, 333}, 60000.f, 1}, {{77, 299}, 65535.f, 1},
      {{53, 35}, 70000.f, 8},
  };
  int seed = 700;
  for (const Case& c : cases) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, c.threads);
    ForEachRawInput(c.size, &seed, [&](vlm::RAWTYPE type, bool noisy, const cv::Mat& raw,
                                       Demosaic::OutputType out_type) {
      const cv::Mat reference =
          DemosaicedAt(SimdLevel::kScalar, Demosaic::RCD, type, raw, out_type, c.max_value);
      for (const RcdForm& form : RcdForms()) {
        const cv::Mat got = RcdDemosaicedIn(form, type, raw, out_type, c.max_value);
        // Values that wrap past 65535 are compared round the circle.
        cv::Mat diff;
        cv::absdiff(got, reference, diff);
        diff.forEach<cv::Vec3w>([](cv::Vec3w& d, const int*) {
          for (int ch = 0; ch < 3; ++ch) d[ch] = std::min<uint16_t>(d[ch], 65536 - d[ch]);
        });
        ASSERT_LE(cv::norm(diff, cv::NORM_INF), std::floor(std::min(c.max_value, 65535.f) / 256))
            << "level " << static_cast<int>(form.level) << " wide " << form.wide << " "
            << c.size << " type " << type << " noisy " << noisy << " out " << out_type
            << " threads " << c.threads;
      }
    });
    if (HasFatalFailure()) return;
  }
}

// RCD's vector forms keep the reference's quality on a scene with edges and colour ramps.
TEST(DemosaicVectorForms, RcdKeepsTheReferenceQuality) {
  const cv::Mat scene = SyntheticScene(300, 412);
  const cv::Mat raw = Mosaic(scene, vlm::RAW_GRBG);
  const double reference = Psnr(
      DemosaicedAt(SimdLevel::kScalar, Demosaic::RCD, vlm::RAW_GRBG, raw, Demosaic::OUTPUT_BGR, 65535.f),
      scene, 8);
  std::vector<SimdLevel> levels = {SimdLevel::kSse2};
  if (SupportedSimdLevel() == SimdLevel::kAvx2) levels.push_back(SimdLevel::kAvx2);
  for (SimdLevel level : levels) {
    const double got = Psnr(
        DemosaicedAt(level, Demosaic::RCD, vlm::RAW_GRBG, raw, Demosaic::OUTPUT_BGR, 65535.f), scene, 8);
    EXPECT_NEAR(got, reference, 0.05) << "level " << static_cast<int>(level);
  }
  // Every form, on a frame that one thread takes as several bands, in each CFA phase.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const cv::Mat tall = SyntheticScene(720, 333);
  for (vlm::RAWTYPE type : kRawTypes) {
    const cv::Mat tall_raw = Mosaic(tall, type);
    const double tall_reference = Psnr(
        DemosaicedAt(SimdLevel::kScalar, Demosaic::RCD, type, tall_raw, Demosaic::OUTPUT_BGR, 65535.f),
        tall, 8);
    for (const RcdForm& form : RcdForms()) {
      const double got =
          Psnr(RcdDemosaicedIn(form, type, tall_raw, Demosaic::OUTPUT_BGR, 65535.f), tall, 8);
      EXPECT_NEAR(got, tall_reference, 0.05)
          << "type " << type << " level " << static_cast<int>(form.level) << " wide " << form.wide;
    }
  }
}

TEST(DemosaicVectorForms, LevelIsLoweredToWhatTheProcessorRuns) {
  auto d = Demosaic::Create(vlm::RAW_RGGB, 65535.f, Demosaic::RCD, Demosaic::OUTPUT_BGR);
  EXPECT_EQ(d->impl()->simdLevel(), SupportedSimdLevel());
  d->impl()->setSimdLevel(SimdLevel::kAvx2);
  EXPECT_EQ(d->impl()->simdLevel(), SupportedSimdLevel());
  d->impl()->setSimdLevel(SimdLevel::kScalar);
  EXPECT_EQ(d->impl()->simdLevel(), SimdLevel::kScalar);
}

class OpenCLDemosaic : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cv::ocl::haveOpenCL()) GTEST_SKIP() << "no OpenCL device";
    cv::ocl::setUseOpenCL(true);
  }
};

TEST_F(OpenCLDemosaic, RCDAgreesWithTheCPUPath) {
  const cv::Mat scene = SyntheticScene(203, 331);
  for (vlm::RAWTYPE type : kRawTypes) {
    for (auto out_type : {Demosaic::OUTPUT_BGR, Demosaic::OUTPUT_RGB}) {
      const cv::Mat raw = Mosaic(scene, type);
      auto d = Demosaic::Create(type, 65535.f, Demosaic::RCD, out_type);
      cv::Mat cpu;
      d->Exec(raw, cpu);
      cv::UMat uraw = raw.getUMat(cv::ACCESS_READ).clone(), uout;
      // Twice through the same object: the reused work images must not carry anything over.
      for (int run = 0; run < 2; ++run) {
        d->Exec(uraw, uout);
        const cv::Mat gpu = uout.getMat(cv::ACCESS_READ).clone();
        const cv::Rect inner(6, 6, raw.cols - 12, raw.rows - 12);
        cv::Mat diff;
        cv::absdiff(cpu(inner), gpu(inner), diff);
        double worst = 0;
        cv::Point where;
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst, nullptr, &where);
        EXPECT_LE(worst, 2) << "type " << type << " out " << out_type << " at column "
                            << where.x / 3 + 6 << " channel " << where.x % 3 << " row "
                            << where.y + 6;
        EXPECT_GT(Psnr(gpu, out_type == Demosaic::OUTPUT_BGR ? scene : [&] {
          cv::Mat rgb;
          cv::cvtColor(scene, rgb, cv::COLOR_BGR2RGB);
          return rgb;
        }(), 8), 30.0);
      }
    }
  }
}

TEST_F(OpenCLDemosaic, FlatAndTinyFrames) {
  // Up to 8 pixels, only the prepare and border kernels write: 3 x 3 means, exact here. Larger
  // frames are flat inside; next to their 5-pixel band the estimates read cells no kernel
  // computes, as the CPU path's own 6-pixel band hides.
  struct Case {
    cv::Size size;
    int margin;
  };
  for (const Case& c : {Case{cv::Size(64, 48), 6}, Case{cv::Size(8, 8), 0}, Case{cv::Size(5, 9), 0}}) {
    const cv::Mat raw =
        ColourFlatRaw(c.size.height, c.size.width, vlm::RAW_GRBG, 1000, 2000, 3000);
    auto d = Demosaic::Create(vlm::RAW_GRBG, 65535.f, Demosaic::RCD, Demosaic::OUTPUT_RGB);
    cv::UMat uraw = raw.getUMat(cv::ACCESS_READ).clone(), uout;
    d->Exec(uraw, uout);
    const cv::Mat out = uout.getMat(cv::ACCESS_READ);
    const cv::Rect inner(c.margin, c.margin, c.size.width - 2 * c.margin,
                         c.size.height - 2 * c.margin);
    EXPECT_LE(MaxDiff(out(inner), cv::Scalar(1000, 2000, 3000)), 1) << c.size;
    EXPECT_LE(MaxDiff(out.row(0), cv::Scalar(1000, 2000, 3000)), 1) << c.size;
  }
}

TEST_F(OpenCLDemosaic, MosaicMatchesTheCPU) {
  const cv::Mat scene = SyntheticScene(67, 93);
  for (vlm::RAWTYPE type : kRawTypes) {
    auto d = Demosaic::Create(type, 65535.f, Demosaic::LINEAR, Demosaic::OUTPUT_BGR);
    cv::Mat cpu(scene.size(), CV_16UC1);
    d->impl()->mosaic(scene, cpu);
    cv::UMat uscene = scene.getUMat(cv::ACCESS_READ).clone();
    cv::UMat uraw(scene.size(), CV_16UC1, cv::Scalar(0));
    d->impl()->mosaic(uscene, uraw);
    EXPECT_EQ(cv::norm(cpu, uraw.getMat(cv::ACCESS_READ), cv::NORM_INF), 0) << type;
  }
}

TEST_F(OpenCLDemosaic, AlgorithmsWithoutAKernel) {
  const cv::Mat raw(32, 32, CV_16UC1, cv::Scalar(5));
  for (Demosaic::Algo algo : {Demosaic::DFPD, Demosaic::SIMPLE, Demosaic::LDI, Demosaic::LINEAR}) {
    auto d = Demosaic::Create(vlm::RAW_RGGB, 65535.f, algo, Demosaic::OUTPUT_BGR);
    cv::UMat uraw = raw.getUMat(cv::ACCESS_READ).clone();
    cv::UMat uout(32, 32, CV_16UC3, cv::Scalar::all(3));
    CaptureStderr();
    d->Exec(uraw, uout);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(log.find("lumo: not implemented yet") != std::string::npos, algo != Demosaic::LINEAR)
        << algo;
    EXPECT_EQ(MaxDiff(uout.getMat(cv::ACCESS_READ), cv::Scalar::all(3)), 0) << algo;
  }
}

}  // namespace
}  // namespace isp
}  // namespace lumo

// PoCL compiles kernels with LLVM, which keeps its allocations until exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libLLVM\nleak:libpocl\n";
}
