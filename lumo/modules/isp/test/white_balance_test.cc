/*
 * Checks RawProcess on small frames whose results can be worked out by hand, and on random frames
 * against a formula evaluated sample by sample. The helpers build uniform frames and shading maps,
 * and read back the first 2 x 2 tile by position k, counted row by row from 0 to 3. Frame width
 * decides which path runs: unshaded rows of four or more tiles enter the vector loop, while
 * narrower or shaded frames stay in the scalar loop. Refusals are checked by error code, some also
 * by the logged text, and each stream capture has to be ended before the next one starts.
 */
#include "isp/white_balance.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "isp/common.h"

namespace lumo {
namespace isp {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A uniform input means that any difference between output samples comes from the per-position
// parameters or the map, not from the picture.
cv::Mat Frame(int rows, int cols, uint16_t value) { return cv::Mat(rows, cols, CV_16UC1, cv::Scalar(value)); }

// Value of tile position k of the frame's top-left tile.
uint16_t At(const cv::Mat& m, int k) { return m.at<uint16_t>(k / 2, k % 2); }

// Three tiles per row are too few for the four-tile vector step, so these cases go through the
// scalar loop.
TEST(RawProcess, TileExamples) {
  const cv::Matx22f zero = cv::Matx22f::zeros();
  const cv::Matx22f black64(64, 64, 64, 64);
  struct Case {
    const char* name;
    uint16_t in;
    cv::Vec3f neutral;
    cv::Matx22f black;
    RawProcessOption option;
    uint16_t expected[4];  // R, G, G, B positions of RGGB
  };
  // Each sample becomes (in - black) / gain + offset, where gain is the colour's neutral over
  // green's. With neutral 0.5, 1, 0.25 an input of 1000 gives 2000, 1000, 1000, 4000, and 30000 /
  // 0.25 = 120000 stops at 65535. In the last case the black is taken off before scaling and put
  // back after it: (1064 - 64) / 0.5 + 64 = 2064.
  const Case cases[] = {
      {"all off", 1234, {0.5f, 1, 0.25f}, cv::Matx22f(10.5f, 3, 7, 1), {false, false, false}, {1234, 1234, 1234, 1234}},
      {"white balance", 1000, {0.5f, 1, 0.25f}, zero, {true, false, false}, {2000, 1000, 1000, 4000}},
      {"white balance saturates", 30000, {0.5f, 1, 0.25f}, zero, {true, false, false}, {60000, 30000, 30000, 65535}},
      {"tiny neutral saturates", 2, {1e-30f, 1, 1}, zero, {true, false, false}, {65535, 2, 2, 2}},
      {"zero neutral counts as 1", 100, {0, 1, -2}, zero, {true, false, false}, {100, 100, 100, 100}},
      {"zero green neutral counts as 1", 100, {0.5f, 0, 0.25f}, zero, {true, false, false}, {200, 100, 100, 400}},
      {"subtract black 64", 64, {1, 1, 1}, black64, {false, true, false}, {0, 0, 0, 0}},
      {"subtract black clamps", 30, {1, 1, 1}, black64, {false, true, false}, {0, 0, 0, 0}},
      {"subtract black 1064", 1064, {1, 1, 1}, black64, {false, true, false}, {1000, 1000, 1000, 1000}},
      {"black kept", 1064, {1, 1, 1}, black64, {false, false, false}, {1064, 1064, 1064, 1064}},
      {"black kept with balance", 1064, {0.5f, 1, 1}, black64, {true, false, false}, {2064, 1064, 1064, 1064}},
  };
  for (const Case& c : cases) {
    const cv::Mat in = Frame(4, 6, c.in);
    cv::Mat out;
    ASSERT_EQ(RawProcess(in, out, vlm::RAW_RGGB, c.neutral, c.black, cv::Mat(), cv::noArray(), c.option).code, 0) << c.name;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(At(out, k), c.expected[k]) << c.name << " " << k;
    // The bottom right sample is position 3 of the last tile, which shows that the loops reach the
    // end of the frame.
    EXPECT_EQ(out.at<uint16_t>(3, 5), c.expected[3]) << c.name;
  }
}

// Two tiles per row keep this in the scalar loop, so it pins down the rounding there; the wide
// frames below cover ties in the vector loop.
TEST(RawProcess, RoundsHalfToEven) {
  // 5 * 0.5 = 2.5 -> 2 and 7 * 0.5 = 3.5 -> 4 on the red positions (neutral 2).
  cv::Mat in = Frame(2, 4, 5);
  in.at<uint16_t>(0, 2) = 7;
  cv::Mat out;
  ASSERT_EQ(RawProcess(in, out, vlm::RAW_RGGB, {2, 1, 1}, cv::Matx22f::zeros(), cv::Mat(), cv::noArray(), {true, false, false}).code, 0);
  EXPECT_EQ(out.at<uint16_t>(0, 0), 2);
  EXPECT_EQ(out.at<uint16_t>(0, 2), 4);
}

// Builds a map of four planes stacked from top to bottom, each constant, with plane k belonging to
// tile position k. Map(3, 5, ...) has 12 rows, and plane 1 fills rows 3 to 5.
cv::Mat Map(int grid_rows, int grid_cols, float p0, float p1, float p2, float p3) {
  cv::Mat map(4 * grid_rows, grid_cols, CV_32FC1);
  const float v[4] = {p0, p1, p2, p3};
  for (int k = 0; k < 4; ++k) map.rowRange(k * grid_rows, (k + 1) * grid_rows).setTo(v[k]);
  return map;
}

// The planes are constant, so interpolation returns the plane's own value everywhere and the
// expected factors don't depend on the position in the frame.
TEST(RawProcess, ShadingMaps) {
  struct Case {
    const char* name;
    cv::Mat map;
    float factor[4];
    float gain;
  };
  // The smallest of the four planes, capped at 1000, is divided out, and its square root is
  // reported as the gain. Planes of 2 leave factors of 1 and a gain of sqrt(2). Planes of 2000 hit
  // the cap, so 2000 / 1000 = 2 stays in the picture.
  const Case cases[] = {
      {"equal planes", Map(3, 5, 2, 2, 2, 2), {1, 1, 1, 1}, std::sqrt(2.f)},
      {"colour planes", Map(3, 5, 1.0f, 1.2f, 1.2f, 1.5f), {1, 1.2f, 1.2f, 1.5f}, 1.f},
      {"above 1000", Map(3, 5, 2000, 2000, 2000, 2000), {2, 2, 2, 2}, std::sqrt(1000.f)},
  };
  for (const Case& c : cases) {
    const cv::Mat in = Frame(8, 10, 1000);
    // A deep copy is needed here, because a plain cv::Mat assignment shares the pixels and would
    // change along with the map.
    const cv::Mat map_copy = c.map.clone();
    cv::Mat out, gain;
    ASSERT_EQ(RawProcess(in, out, vlm::RAW_RGGB, {1, 1, 1}, cv::Matx22f::zeros(), c.map, gain, {false, false, true}).code, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(At(out, k), uint16_t(std::nearbyint(1000 * c.factor[k]))) << c.name << k;
    // cv::Size takes the width first, so this is 3 grid rows by 5 grid columns.
    ASSERT_EQ(gain.size(), cv::Size(5, 3)) << c.name;
    EXPECT_NEAR(gain.at<float>(1, 2), c.gain, 1e-5) << c.name;
    EXPECT_EQ(cv::norm(c.map, map_copy, cv::NORM_INF), 0) << "the caller's map is never changed";
  }
}

TEST(RawProcess, ShadingInterpolatesTheGrid) {
  // Plane 1 (position (0, 1)) rises from 1 at the left grid column to 2 at the right one.
  cv::Mat map = Map(1, 2, 1, 1, 1, 1);
  // With one grid row per plane, map row 1 is plane 1. The other planes stay at 1, so the common
  // gain is 1 at both grid points and the map isn't rescaled.
  map.at<float>(1, 1) = 2.f;
  const cv::Mat in = Frame(2, 6, 1000);
  cv::Mat out;
  ASSERT_EQ(RawProcess(in, out, vlm::RAW_RGGB, {1, 1, 1}, cv::Matx22f::zeros(), map, cv::noArray(), {false, false, true}).code, 0);
  // Both columns of a tile share the weight computed from its left column x. The weights are 0.1,
  // 0.5 and 0.9, so position 1 gives 1100, 1500 and 1900 while position 0 stays at 1000.
  for (int x = 0; x < 6; x += 2) {
    const float fx = 1.f * (float(x) + 0.5f) / 5.f;  // (G - 1)(x + 0.5) / (cols - 1)
    EXPECT_EQ(out.at<uint16_t>(0, x + 1), uint16_t(std::nearbyint(1000 * (1 + fx)))) << x;
    EXPECT_EQ(out.at<uint16_t>(0, x), 1000);
  }
}

TEST(RawProcess, MapsWithoutAGridPointShadeNothing) {
  // The second map has 3 rows, and 3 / 4 planes is 0 grid rows. The third has rows enough but no
  // columns.
  for (const cv::Mat& map : {cv::Mat(), cv::Mat(3, 5, CV_32FC1, cv::Scalar(2)), cv::Mat(8, 0, CV_32FC1)}) {
    const cv::Mat in = Frame(4, 4, 700);
    // The gain matrix is filled beforehand with a value that shading would not leave there, so a
    // write or a reallocation would show.
    cv::Mat out, gain(2, 2, CV_32FC1, cv::Scalar(9));
    ASSERT_EQ(RawProcess(in, out, vlm::RAW_RGGB, {1, 1, 1}, cv::Matx22f::zeros(), map, gain, {false, false, true}).code, 0);
    EXPECT_EQ(cv::norm(out, in, cv::NORM_INF), 0);
    EXPECT_EQ(gain.at<float>(0, 0), 9.f) << "gain output untouched";
  }
  cv::Mat out;
  CaptureStderr();
  // This map has 2 x 2 grid points, so shading would apply and its type is checked: 64-bit floats
  // are refused.
  EXPECT_EQ(RawProcess(Frame(4, 4, 1), out, vlm::RAW_RGGB, {1, 1, 1}, cv::Matx22f::zeros(),
                       cv::Mat(8, 2, CV_64FC1, cv::Scalar(1)), cv::noArray(), {false, false, true}).code, -10);
  GetCapturedStderr();
}

// The map of ones leaves the samples as they are but forces the shaded path. A 1 x 1 frame has no
// whole tile, so its sample is only copied.
TEST(RawProcess, OddFramesDevelopWholeTilesOnly) {
  for (cv::Size size : {cv::Size(5, 4), cv::Size(4, 5), cv::Size(5, 5), cv::Size(1, 1)}) {
    const cv::Mat in = Frame(size.height, size.width, 1000);
    cv::Mat out;
    ASSERT_EQ(RawProcess(in, out, vlm::RAW_RGGB, {0.5f, 1, 0.5f}, cv::Matx22f::zeros(),
                         Map(2, 2, 1, 1, 1, 1), cv::noArray(), {true, false, true}).code, 0);
    ASSERT_EQ(out.size(), size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // Integer division drops the odd row or column: a width of 5 gives 5 / 2 * 2 = 4, so
        // column 4 keeps its input value.
        const bool whole = y < size.height / 2 * 2 && x < size.width / 2 * 2;
        // In RGGB, red sits at (0, 0) and blue at (1, 1), so their row and column have the same
        // parity. Their neutral of 0.5 doubles 1000 to 2000, and green stays at 1000.
        const bool red_or_blue = (y % 2) == (x % 2);
        const uint16_t expected = whole && red_or_blue ? 2000 : 1000;
        EXPECT_EQ(out.at<uint16_t>(y, x), expected) << size << " " << y << "," << x;
      }
    }
  }
}

TEST(RawProcess, InPlaceRecordFormAndThreadCounts) {
  cv::Mat frame(64, 96, CV_16UC1);
  cv::randu(frame, 0, 4096);
  DngImageParams params;
  params.rawType = vlm::RAW_GBRG;
  params.blackLevels = cv::Matx22f(60, 61, 62, 63);
  params.neutral = cv::Vec3f(0.45f, 1.f, 0.7f);
  params.shadingMap = Map(4, 6, 1.3f, 1.1f, 1.2f, 1.6f);
  // One raised grid point in plane 0 makes the factors vary over the frame, so a tile row
  // developed with another row's weights would be noticed.
  params.shadingMap.at<float>(2, 3) = 2.5f;
  const RawProcessOption all{true, true, true};
  cv::Mat reference, gain;
  // The reference goes to a separate output, with no thread limit set here; the loop below must
  // match it exactly.
  ASSERT_EQ(RawProcess(frame, reference, params, gain, all).code, 0);
  for (int threads : {1, 3, 8}) {
    // The limit holds only while this object lives, so each pass of the loop gets its own.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    cv::Mat in_place = frame.clone();
    ASSERT_EQ(RawProcess(in_place, in_place, params, cv::noArray(), all).code, 0);
    EXPECT_EQ(cv::norm(in_place, reference, cv::NORM_INF), 0) << threads;
  }
  const DngImageParams defaults;
  EXPECT_EQ(defaults.rawType, vlm::RAW_RGGB);
  EXPECT_EQ(defaults.neutral, cv::Vec3f(1, 1, 1));
  EXPECT_EQ(defaults.whiteLevel, 0.f);
  EXPECT_TRUE(defaults.shadingMap.empty());
}

TEST(RawProcess, WideFramesMatchThePerSampleFormula) {
  // Widths around the four-tile steps, every raw type, half-pixel blacks and a neutral of 2
  // (ties to round), values that clip below 0 and above 65535.
  struct Case {
    cv::Size size;
    vlm::RAWTYPE type;
    cv::Vec3f neutral;
    cv::Matx22f black;
    RawProcessOption option;
  };
  // Sizes are width by height. Width 8 is exactly one vector step, 9 adds a copied column, and 30
  // has 15 tiles: three steps and three scalar tiles. Shading is requested in some cases, but the
  // map passed is empty, so they still use the vector loop. In the last case a black of 70000
  // pushes position 3 below 0 for any input, and a black of -5 raises position 0.
  const Case cases[] = {
      {{8, 2}, vlm::RAW_RGGB, {2, 1, 0.25f}, cv::Matx22f(0, 0, 0, 0), {true, false, false}},
      {{9, 3}, vlm::RAW_GRBG, {0.5f, 1, 0.7f}, cv::Matx22f(64.5f, 63, 65, 70.25f), {true, true, false}},
      {{17, 6}, vlm::RAW_BGGR, {1, 1, 1}, cv::Matx22f(1000, 1001, 999, 1000.5f), {false, true, true}},
      {{30, 5}, vlm::RAW_GBRG, {0.3f, 0.9f, 2}, cv::Matx22f(10.5f, 3, 7, 1), {true, false, false}},
      {{203, 41}, vlm::RAW_RGGB, {0.45f, 1, 0.7f}, cv::Matx22f(60, 61, 62, 63), {true, true, true}},
      {{64, 8}, vlm::RAW_BGGR, {0, 1, -2}, cv::Matx22f(-5, 0, 0, 70000), {true, true, false}},
  };
  cv::RNG rng(77);
  for (const Case& c : cases) {
    cv::Mat in(c.size, CV_16UC1);
    rng.fill(in, cv::RNG::UNIFORM, 0, 65536);
    // Random data might miss the ends of the range, so both are placed in the first tile.
    in.at<uint16_t>(0, 0) = 0;
    in.at<uint16_t>(0, 1) = 65535;
    cv::Mat out;
    ASSERT_EQ(RawProcess(in, out, c.type, c.neutral, c.black, cv::Mat(), cv::noArray(), c.option).code, 0);
    const uint32_t filter = FilterCodeFromRawType(c.type);
    auto usable = [](float v) { return v > 0.f ? v : 1.f; };
    int mismatches = 0;
    for (int y = 0; y < c.size.height / 2 * 2; ++y) {
      for (int x = 0; x < c.size.width / 2 * 2; ++x) {
        const int k = (y % 2) * 2 + x % 2;
        const float gain = c.option.whiteBalance
                               ? usable(c.neutral[FC(y, x, filter)]) / usable(c.neutral[1]) : 1.f;
        const float black = c.black(k / 2, k % 2);
        const float offset = c.option.subtractBlack ? 0.f : black;
        // The order of the float operations follows the code under test, which is what allows an
        // exact comparison instead of a tolerance.
        const float v = (float(in.at<uint16_t>(y, x)) - black) / gain + offset;
        const uint16_t expected = !(v > 0.f) ? 0 : v >= 65535.f ? 65535 : uint16_t(std::nearbyint(v));
        // Counting keeps a failing case to one message instead of one per sample.
        mismatches += out.at<uint16_t>(y, x) != expected;
      }
    }
    EXPECT_EQ(mismatches, 0) << c.size << " type " << c.type;
  }
}

// The call still succeeds and only logs the problem. Each position is then divided by red's 0.5,
// so 1000 becomes 2000 throughout.
TEST(RawProcess, UnknownRawTypeMakesEveryPositionRed) {
  cv::Mat out;
  CaptureStderr();
  ASSERT_EQ(RawProcess(Frame(2, 2, 1000), out, vlm::RAWTYPE(7), {0.5f, 1, 0.25f}, cv::Matx22f::zeros(),
                       cv::Mat(), cv::noArray(), {true, false, false}).code, 0);
  EXPECT_NE(GetCapturedStderr().find("lumo: unknown raw type."), std::string::npos);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(At(out, k), 2000);
}

TEST(RawProcess, RefusedInput) {
  cv::Mat out;
  CaptureStderr();
  aError err = RawProcess(cv::Mat(4, 4, CV_8UC1), out, vlm::RAW_RGGB, {1, 1, 1}, cv::Matx22f::zeros(), cv::Mat(), cv::noArray(), {});
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "");
  EXPECT_NE(GetCapturedStderr().find("lumo: input invalid."), std::string::npos);
  CaptureStderr();
  // The kind of the array is checked before its type, so a cv::UMat gets the unsupported code even
  // though its samples are 16-bit.
  err = RawProcess(cv::UMat(4, 4, CV_16UC1), out, vlm::RAW_RGGB, {1, 1, 1}, cv::Matx22f::zeros(), cv::Mat(), cv::noArray(), {});
  EXPECT_EQ(err.code, -3);
  EXPECT_NE(GetCapturedStderr().find("lumo: unsupported data type."), std::string::npos);
  CaptureStderr();
  EXPECT_EQ(RawProcess(cv::Mat(), out, vlm::RAW_RGGB, {1, 1, 1}, cv::Matx22f::zeros(), cv::Mat(), cv::noArray(), {}).code, -10);
  GetCapturedStderr();
}

TEST(RawProcess, VerboseLogsTheTime) {
  cv::Mat out;
  // The flag is shared with the other tests, so it has to be cleared again. The checks up to that
  // point use EXPECT, which carries on after a failure, so the reset is still reached.
  verbose = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RawProcess(Frame(4, 4, 1), out, vlm::RAW_RGGB, {1, 1, 1}, cv::Matx22f::zeros(), cv::Mat(), cv::noArray(), {}).code, 0);
  const std::string log = testing::internal::GetCapturedStdout();
  verbose = false;
  EXPECT_NE(log.find("White Balance and Vignette: "), std::string::npos) << log;
}

}  // namespace
}  // namespace isp
}  // namespace lumo
