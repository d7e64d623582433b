/*
 * Checks the in-place repair of defective raw samples in three ways: single pixels with results
 * worked out by hand, a plain serial sweep written here as the reference, and the scalar code
 * against the vector levels. Comparisons are exact, because a repaired sample feeds the decisions
 * about later ones and a small difference would spread. Random scenes use fixed seeds, so a
 * failure can be repeated. The remaining tests cover borders, refused input and the timing log.
 */
#include "isp/defect_pixel_correction.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "isp/common.h"

namespace lumo {
namespace isp {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(DefectPixelCorrection, SinglePixelsOnAFlatFrame) {
  struct Case {
    uint16_t value;
    uint16_t expected;
  };
  // On the flat frame the mean is 1000 and the spread takes its minimum of 32, which puts the
  // thresholds at 1000 + 3 * 32 = 1096 and 1000 - 3 * 32 = 904.
  const Case cases[] = {
      {5000, 1000},  // hot: excess 4000, limit about 0.82, the averages tie: hi2
      {1090, 1090},  // not above hiThr = 1096
      {1097, 1000},  // just above hiThr: excess 97 against 24 quiet neighbours, ratio 49
      {100, 1000},   // dead: below loThr = 904 and below black: lo2
      {300, 300},    // below loThr but not below black 256
  };
  for (const Case& c : cases) {
    cv::Mat raw(12, 12, CV_16UC1, cv::Scalar(1000));
    raw.at<uint16_t>(6, 6) = c.value;
    ASSERT_EQ(DefectPixelCorrection(raw, 256).code, 0);
    // Comparing the whole frame also proves that the pixels around the defect were left alone.
    cv::Mat expected(12, 12, CV_16UC1, cv::Scalar(1000));
    expected.at<uint16_t>(6, 6) = c.expected;
    EXPECT_EQ(cv::norm(raw, expected, cv::NORM_INF), 0) << c.value;
  }
}

TEST(DefectPixelCorrection, DarkNeighbourMakesABrightPixelADefect) {
  // The adjacency test needs no excess: a sample below black - 32 next to a bright pixel.
  cv::Mat raw(12, 12, CV_16UC1, cv::Scalar(1000));
  raw.at<uint16_t>(6, 6) = 1200;
  // One column away, this sample is not among the same-colour neighbours of (6, 6), which lie two
  // apart, so the threshold there stays 1096. The 3 x 3 scan does see it, and 0 is below 256 - 32
  // = 224.
  raw.at<uint16_t>(6, 7) = 0;  // another colour, also dead
  ASSERT_EQ(DefectPixelCorrection(raw, 256).code, 0);
  EXPECT_EQ(raw.at<uint16_t>(6, 6), 1000);
}

TEST(DefectPixelCorrection, BordersAndSmallFramesStayUnchanged) {
  cv::Mat raw(12, 12, CV_16UC1, cv::Scalar(1000));
  for (int i = 0; i < 12; ++i) {
    raw.at<uint16_t>(0, i) = raw.at<uint16_t>(1, i) = 60000;
    raw.at<uint16_t>(i, 11) = raw.at<uint16_t>(i, 10) = 60000;
  }
  const cv::Mat before = raw.clone();
  ASSERT_EQ(DefectPixelCorrection(raw, 256).code, 0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(raw.at<uint16_t>(0, i), 60000);
    EXPECT_EQ(raw.at<uint16_t>(i, 11), 60000);
  }
  // With a side of 4, no pixel lies two away from both edges, so there is nothing to process; the
  // call still succeeds.
  for (cv::Size size : {cv::Size(1000, 4), cv::Size(4, 1000), cv::Size(4, 4)}) {
    cv::Mat small(size, CV_16UC1);
    cv::randu(small, 0, 65535);
    const cv::Mat copy = small.clone();
    EXPECT_EQ(DefectPixelCorrection(small, 64).code, 0);
    EXPECT_EQ(cv::norm(small, copy, cv::NORM_INF), 0);
  }
}

TEST(DefectPixelCorrection, RefusedInput) {
  struct Case {
    cv::Mat raw;
    int code;
  };
  const Case cases[] = {{cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)), -10},
                        {cv::Mat(8, 8, CV_16UC3, cv::Scalar(1)), -10},
                        {cv::Mat(), -10}};
  for (const Case& c : cases) {
    // The clone keeps the case's own pixels untouched for the comparison below, which shows that a
    // refused frame is not modified.
    cv::Mat raw = c.raw.clone();
    CaptureStderr();
    const aError err = DefectPixelCorrection(raw, 64);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.message, "");
    EXPECT_NE(log.find("lumo: invalid input. "), std::string::npos);
    EXPECT_NE(log.find("dpc::DefectPixelCorrectionCPU(raw.getMatRef(), black) failed: -10:"),
              std::string::npos);
    if (!c.raw.empty()) {
      EXPECT_EQ(cv::norm(raw, c.raw, cv::NORM_INF), 0);
    }
  }
  cv::UMat umat(8, 8, CV_16UC1);
  CaptureStderr();
  EXPECT_EQ(DefectPixelCorrection(umat, 64).code, -3);
  EXPECT_NE(GetCapturedStderr().find("lumo: not supported."), std::string::npos);
}

// Reference: the plain sweep in row order, repairing in place, written from the definition.
cv::Mat SerialReference(const cv::Mat& frame, int black) {
  // Two passes: the first takes the excess of each pixel from the untouched frame, the second
  // decides and repairs. Merging them would let repairs change the excess of later pixels.
  cv::Mat raw = frame.clone();
  const int rows = raw.rows, cols = raw.cols;
  // Only the low 16 bits of the black level count: 70000 acts as 4464.
  const int b = black & 0xFFFF;
  // The two outer rows and columns keep an excess of 0, so the 5 x 5 sum further down can reach
  // into them.
  cv::Mat excess = cv::Mat::zeros(raw.size(), CV_32S);
  auto s = [&](int y, int x) { return int(raw.at<uint16_t>(y, x)); };
  for (int y = 2; y < rows - 2; ++y) {
    for (int x = 2; x < cols - 2; ++x) {
      std::vector<int> v;
      for (int i = -2; i <= 2; i += 2) {
        for (int j = -2; j <= 2; j += 2) v.push_back(s(y + i, x + j));
      }
      std::sort(v.begin(), v.end());
      // v[4] is the median of the nine same-colour samples, the pixel itself included.
      excess.at<int>(y, x) = std::max(0, s(y, x) - v[4]);
    }
  }
  for (int y = 2; y < rows - 2; ++y) {
    for (int x = 2; x < cols - 2; ++x) {
      std::vector<int> n;
      for (int i = -2; i <= 2; i += 2) {
        for (int j = -2; j <= 2; j += 2) {
          // Neighbours below black are raised to it, so a dead one cannot drag the mean and the
          // thresholds down.
          if (i != 0 || j != 0) n.push_back(std::max(s(y + i, x + j), b));
        }
      }
      std::sort(n.begin(), n.end());
      int sum = 0;
      for (int v : n) sum += v;
      const int hi1 = n[7], hi2 = n[6], lo1 = n[0], lo2 = n[1];
      const int mean6 = (sum - hi1 - lo1) / 6;
      // Neighbours 900, 950, 1000 four times, 1050 and 1200 give a mean of 1000 without the two
      // extremes. The spread is the largest of 32, 150 / 3 = 50 and 1050 - 950 = 100, so the
      // thresholds are 1300 and 700.
      const int d = std::max(32, std::max((hi2 - lo1) / 3, hi2 - lo2));
      const int hi_thr = mean6 + 3 * d, lo_thr = mean6 - 3 * d;
      const int c = s(y, x);
      // Each sample is halved before the addition, so two odd ones lose a whole unit: 1001 and
      // 1001 average to 1000. Adding first would give other bytes.
      std::vector<int> avg = {s(y, x - 2) / 2 + s(y, x + 2) / 2, s(y - 2, x) / 2 + s(y + 2, x) / 2,
                              s(y + 2, x - 2) / 2 + s(y - 2, x + 2) / 2,
                              s(y - 2, x - 2) / 2 + s(y + 2, x + 2) / 2};
      std::sort(avg.begin(), avg.end());
      if (c > hi_thr) {
        bool defect = false;
        for (int i = -1; i <= 1; ++i) {
          // This scan takes the samples as they are, not raised to black. With a black level of 32
          // or less the bound is not above 0, and the test never fires.
          for (int j = -1; j <= 1; ++j) defect |= s(y + i, x + j) < b - 32;
        }
        const int ex = excess.at<int>(y, x);
        if (!defect && ex >= 49) {
          int total = 0;
          for (int i = -2; i <= 2; ++i) {
            for (int j = -2; j <= 2; ++j) total += excess.at<int>(y + i, x + j);
          }
          const int t = hi_thr - b;
          // The limit grows with the threshold's height above black: 0.1 below 150, about 0.21 at
          // 150, and capped at 3 from 10100 on.
          const float limit = t < 150 ? 0.1f : std::min(3.f, std::max(0.1f, 0.03f * std::sqrt(float(t - 100))));
          // The pixel's own excess is taken out of the sum, so the ratio sets it against its 24
          // neighbours. The 1 keeps the divisor above 0 when they have none.
          defect = float(ex - 48) / float(total - ex + 1) > limit;
        }
        if (defect) {
          // The brightest of the four directional averages is used unless the two brightest tie;
          // then, or if it is itself above the threshold, the second-highest neighbour takes its
          // place.
          int v = avg[3] == avg[2] ? hi2 : avg[3];
          if (v > hi_thr) v = hi2;
          // The write lands in the frame being swept, so pixels further right and below decide on
          // the repaired value.
          raw.at<uint16_t>(y, x) = uint16_t(v);
        }
      } else if (c < lo_thr && c < b) {
        int v = avg[0] == avg[1] ? lo2 : avg[0];
        if (v > hi_thr) v = lo2;
        raw.at<uint16_t>(y, x) = uint16_t(v);
      }
    }
  }
  return raw;
}

TEST(DefectPixelCorrection, ResultDoesNotDependOnTheThreads) {
  // Clusters of defects, so that repairs feed into their neighbours' decisions.
  cv::Mat frame(257, 190, CV_16UC1);
  cv::RNG rng(42);
  rng.fill(frame, cv::RNG::NORMAL, 1000, 30);
  for (int i = 0; i < 800; ++i) {
    const int y = rng.uniform(0, frame.rows), x = rng.uniform(0, frame.cols);
    frame.at<uint16_t>(y, x) = rng.uniform(0, 2) ? uint16_t(rng.uniform(3000, 65535)) : uint16_t(rng.uniform(0, 200));
  }
  const cv::Mat reference = SerialReference(frame, 256);
  // If the reference changed nothing, the comparisons below would prove nothing.
  EXPECT_GT(cv::norm(reference, frame, cv::NORM_L1), 0);
  for (int threads : {1, 2, 3, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    // Scheduling differs from run to run, so each thread count is tried three times.
    for (int run = 0; run < 3; ++run) {
      cv::Mat raw = frame.clone();
      ASSERT_EQ(DefectPixelCorrection(raw, 256).code, 0);
      EXPECT_EQ(cv::norm(raw, reference, cv::NORM_INF), 0) << threads;
    }
  }
}

TEST(DefectPixelCorrection, VectorFormMatchesTheScalarCode) {
  // Awkward widths leave scalar tails of many lengths after the 8- and 16-pixel groups. The
  // scenes hold flat, noisy and full-range samples; the narrow ones put their outliers right on
  // the thresholds (about 1096 above and 905 below a flat 1000), where an off-by-one would show.
  struct Case {
    cv::Size size;
    int black;
    double mean, sigma;  // sigma 0: uniform over the whole 16-bit range
    int defects, defect_lo, defect_hi;
  };
  // The 5 x 5 frame has a single pixel to process. Black levels 0, 31 and 32 switch off the
  // dark-neighbour test, and 70000 exercises the cut to 16 bits.
  const Case cases[] = {
      {{5, 5}, 256, 1000, 30, 2, 3000, 65536},
      {{13, 9}, 0, 1000, 30, 10, 0, 65536},
      {{21, 17}, 31, 500, 200, 40, 0, 300},
      {{34, 11}, 32, 2000, 5, 30, 3000, 65536},
      {{67, 40}, 256, 0, 0, 200, 0, 65536},
      {{190, 257}, 256, 1000, 30, 800, 0, 65536},
      {{101, 63}, 70000, 4000, 300, 300, 0, 8000},
      {{77, 29}, 65535, 60000, 3000, 100, 0, 65536},
      {{123, 61}, 256, 1000, 3, 1500, 1080, 1115},
      {{98, 45}, 1000, 1000, 3, 900, 890, 920},
  };
  std::vector<SimdLevel> levels = {SimdLevel::kSse2};
  // The AVX2 form is compared only where the processor runs it.
  if (SupportedSimdLevel() == SimdLevel::kAvx2) levels.push_back(SimdLevel::kAvx2);
  cv::RNG rng(20240611);
  for (const Case& c : cases) {
    cv::Mat frame(c.size, CV_16UC1);
    if (c.sigma == 0) {
      rng.fill(frame, cv::RNG::UNIFORM, 0, 65536);
    } else {
      rng.fill(frame, cv::RNG::NORMAL, c.mean, c.sigma);
    }
    for (int i = 0; i < c.defects; ++i) {
      const int y = rng.uniform(0, frame.rows), x = rng.uniform(0, frame.cols);
      frame.at<uint16_t>(y, x) = uint16_t(rng.uniform(c.defect_lo, c.defect_hi));
    }
    cv::Mat scalar = frame.clone();
    ASSERT_EQ(dpc::DefectPixelCorrectionCPU(scalar, c.black, SimdLevel::kScalar).code, 0);
    for (SimdLevel level : levels) {
      cv::Mat vector = frame.clone();
      ASSERT_EQ(dpc::DefectPixelCorrectionCPU(vector, c.black, level).code, 0);
      EXPECT_EQ(cv::norm(scalar, vector, cv::NORM_INF), 0)
          << c.size << " black " << c.black << " level " << static_cast<int>(level);
    }
    // Tying the scalar result to the reference rules out an error shared by the scalar and vector
    // forms.
    EXPECT_EQ(cv::norm(scalar, SerialReference(frame, c.black), cv::NORM_INF), 0) << c.size;
    // Scenes with few defects may need no repair, so a change is demanded only of the crowded
    // ones.
    if (c.defects >= 100 && c.sigma > 0) {
      EXPECT_GT(cv::norm(scalar, frame, cv::NORM_L1), 0) << c.size;
    }
  }
}

TEST(DefectPixelCorrection, VerboseLogsTheTime) {
  cv::Mat raw(16, 16, CV_16UC1, cv::Scalar(500));
  // The flag is global and has to be reset for later tests. EXPECT is used up to that point
  // because a failed ASSERT would return before the reset.
  verbose = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(DefectPixelCorrection(raw, 64).code, 0);
  const std::string log = testing::internal::GetCapturedStdout();
  verbose = false;
  EXPECT_NE(log.find("Defect Pixel Correction: "), std::string::npos) << log;
}

}  // namespace
}  // namespace isp
}  // namespace lumo
