/*
 * Checks myMatchTemplate against cv::matchTemplate, and against fixed values where a score has no
 * natural definition. The single form of run scores one template, while the batch form scores
 * several rectangles of a source image against one search image. The batch form needs a transform
 * plan: setRemalocDFTFlag(true) asks for it, the next successful run builds it and clears the
 * flag, later runs reuse it, and release drops it. Batch runs also print a line for a result map
 * they have to allocate, which is why the tests capture stdout around them.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "flow/DynamicStitcher/mytemplmatch.h"

namespace vlm {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// These are the values 0 to 5 in OpenCV's order, so the error cases use -1 and 6 as the nearest
// invalid methods, and a literal 5 there means TM_CCOEFF_NORMED.
const int kMethods[] = {cv::TM_SQDIFF, cv::TM_SQDIFF_NORMED, cv::TM_CCORR,
                        cv::TM_CCORR_NORMED, cv::TM_CCOEFF, cv::TM_CCOEFF_NORMED};

// A textured 8-bit image: smoothed noise, so that normalised scores are well conditioned.
cv::Mat Texture(cv::Size size, int type, uint64_t seed) {
  cv::Mat noise(size, type);
  cv::RNG rng(seed);
  // The upper bound is exclusive, so the noise covers the full 0 to 255. A fixed seed makes equal
  // calls return equal images.
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(3, 3), 0);
  return noise;
}

// Normalised methods within 1e-4; the raw measures within 1e-4 of the map's largest value.
void ExpectScoresNear(const cv::Mat& got, const cv::Mat& want, int method, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  ASSERT_EQ(got.type(), CV_32FC1) << what;
  const bool normed = method == cv::TM_SQDIFF_NORMED || method == cv::TM_CCORR_NORMED ||
                      method == cv::TM_CCOEFF_NORMED;
  // Raw scores are sums over the template and can be huge: a 20 x 20 template of 255s correlates
  // to 400 * 65025 = 26010000, where neighbouring floats are 2 apart. An absolute 1e-4 could not
  // be met there, so the tolerance grows with the map.
  double scale = 1;
  if (!normed) {
    double lo, hi;
    cv::minMaxLoc(cv::abs(want), &lo, &hi);
    // The floor of 1 keeps the tolerance at 1e-4 or more when the expected map is close to zero.
    scale = std::max(hi, 1.0);
  }
  double lo, worst;
  cv::minMaxLoc(cv::abs(got - want), &lo, &worst);
  EXPECT_LE(worst, 1e-4 * scale) << what << " method " << method;
}

struct MatchCase {
  cv::Size image, templ;
  int type;
};

TEST(MyMatchTemplateSingle, EqualsOpenCvForAllMethods) {
  const std::vector<MatchCase> cases = {
      {{97, 83}, {13, 11}, CV_8UC1},   // one tile
      {{700, 300}, {20, 20}, CV_8UC1},  // 3 x 2 tiles, a short last row of tiles
      {{60, 52}, {8, 35}, CV_8UC1},    // a belt row
      {{120, 90}, {17, 9}, CV_8UC3},   // channels summed
  };
  // One matcher serves the 4 cases times 6 methods, so buffers or sizes left from an earlier run
  // would show up as wrong scores.
  myMatchTemplate matcher;
  for (const MatchCase& c : cases) {
    const cv::Mat img = Texture(c.image, c.type, 1), templ = Texture(c.templ, c.type, 2);
    for (int method : kMethods) {
      cv::Mat got, want;
      matcher.run(img, templ, got, method);
      cv::matchTemplate(img, templ, want, method);
      ExpectScoresNear(got, want, method, std::to_string(c.image.width) + "x" +
                                              std::to_string(c.image.height));
    }
  }
}

// Covers the single form outside its usual input: arguments in reverse order, a template as large
// as the image, and float pixels. The normal map here is 64 - 10 + 1 = 55 wide and 48 - 12 + 1 =
// 37 high.
TEST(MyMatchTemplateSingle, SwapEqualSizeAndFloatCcorr) {
  myMatchTemplate matcher;
  const cv::Mat img = Texture({64, 48}, CV_8UC1, 3), templ = Texture({10, 12}, CV_8UC1, 4);
  cv::Mat swapped, plain;
  matcher.run(templ, img, swapped, cv::TM_CCOEFF_NORMED);  // the larger input is searched
  matcher.run(img, templ, plain, cv::TM_CCOEFF_NORMED);
  EXPECT_EQ(cv::norm(swapped, plain, cv::NORM_INF), 0);

  cv::Mat same, want;
  matcher.run(templ, templ, same, cv::TM_CCORR);
  cv::matchTemplate(templ, templ, want, cv::TM_CCORR);
  ASSERT_EQ(same.size(), cv::Size(1, 1));
  EXPECT_NEAR(same.at<float>(0, 0), want.at<float>(0, 0), 1e-4 * want.at<float>(0, 0));
  // An image correlated with itself after removing the mean gives exactly 1 in theory, so no
  // OpenCV reference is needed.
  matcher.run(templ, templ, same, cv::TM_CCOEFF_NORMED);
  EXPECT_NEAR(same.at<float>(0, 0), 1.0f, 1e-5);

  // Float data needs no integral image for the raw correlation.
  cv::Mat fimg, ftempl;
  img.convertTo(fimg, CV_32F, 1 / 255.0);
  templ.convertTo(ftempl, CV_32F, 1 / 255.0);
  // The output still holds a 1 x 1 map from the equal-size case, so run must also replace it with
  // one of 55 x 37.
  matcher.run(fimg, ftempl, same, cv::TM_CCORR);
  cv::matchTemplate(fimg, ftempl, want, cv::TM_CCORR);
  ExpectScoresNear(same, want, cv::TM_CCORR, "float");
}

TEST(MyMatchTemplateSingle, DegenerateWindowsAndTemplates) {
  myMatchTemplate matcher;
  cv::Mat img = Texture({40, 40}, CV_8UC1, 5);
  // Two flat blocks give windows without variance. The 8 x 8 window at (2, 2) ends at pixel 9,
  // inside the zero block, and the one at (25, 25) ends at pixel 32, inside the block of 77s.
  // Their normalising denominators are 0, so the scores come from a convention and not from a
  // division.
  img(cv::Rect(0, 0, 20, 20)).setTo(0);
  img(cv::Rect(20, 20, 20, 20)).setTo(77);
  const cv::Mat templ = Texture({8, 8}, CV_8UC1, 6);
  cv::Mat r;
  matcher.run(img, templ, r, cv::TM_CCOEFF_NORMED);
  EXPECT_EQ(r.at<float>(25, 25), 0.0f);  // constant window
  matcher.run(img, templ, r, cv::TM_CCORR_NORMED);
  EXPECT_EQ(r.at<float>(2, 2), 0.0f);    // all-zero window
  // With a zero denominator this method yields 1, whereas a perfect match would be 0.
  matcher.run(img, templ, r, cv::TM_SQDIFF_NORMED);
  EXPECT_EQ(r.at<float>(2, 2), 1.0f);
  matcher.run(img, cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)), r, cv::TM_CCOEFF_NORMED);
  EXPECT_EQ(cv::countNonZero(r != 1.0f), 0);  // constant template: 1 everywhere
}

// Pins down how a plan follows from the sizes. For a 1080 x 180 image and a 60 x 60 template the
// result is 1080 - 60 + 1 = 1021 wide. A transform 360 wide leaves 360 - 60 + 1 = 301 valid
// positions per block, and 1021 / 301 rounds up to 4 tiles. The height of 121 fits in one block.
TEST(MyMatchTemplateMulti, PlanSizes) {
  struct PlanCase {
    cv::Size image, templ, result, dft, block, tiles;
  };
  for (const PlanCase& c : std::vector<PlanCase>{
           {{1080, 180}, {60, 60}, {1021, 121}, {360, 180}, {301, 121}, {4, 1}},
           {{300, 80}, {40, 40}, {261, 41}, {256, 80}, {217, 41}, {2, 1}},
           {{120, 120}, {60, 60}, {61, 61}, {120, 120}, {61, 61}, {1, 1}}}) {
    myMatchTemplate matcher;
    const cv::Mat img = Texture(c.image, CV_8UC1, 7);
    std::vector<cv::Mat> results(1);
    matcher.setRemalocDFTFlag(true);
    CaptureStdout();
    matcher.run(img, img, results, {cv::Rect(cv::Point(0, 0), c.templ)}, cv::TM_CCOEFF_NORMED);
    GetCapturedStdout();
    EXPECT_EQ(results[0].size(), c.result);
    EXPECT_EQ(matcher.dftSize(), c.dft);
    EXPECT_EQ(matcher.blockSize(), c.block);
    EXPECT_EQ(cv::Size(matcher.tileCountX(), matcher.tileCountY()), c.tiles);
    // A successful run uses up the request, so a later run keeps this plan unless the flag is set
    // again.
    EXPECT_FALSE(matcher.remalocDFT());
  }
}

// Every rectangle of a batch, on one- and many-tile plans, against OpenCV on the same pair;
// a second call on the same search image gives the same maps.
TEST(MyMatchTemplateMulti, EqualsOpenCvForAllMethods) {
  const std::vector<MatchCase> cases = {
      {{1080, 180}, {60, 60}, CV_8UC1},  // 4 x 1 tiles
      {{700, 300}, {20, 20}, CV_8UC1},   // 3 x 2 tiles with a short last row
      {{60, 52}, {8, 35}, CV_8UC1},      // a belt row
      {{150, 100}, {12, 10}, CV_8UC3},
  };
  for (const MatchCase& c : cases) {
    const cv::Mat search = Texture(c.image, c.type, 11);
    // The source is 30 pixels larger each way so that shifted rectangles fit. In the belt row case
    // the fifth one ends at row 20 + 35 = 55, past the 52 rows of the search image but inside the
    // 82 of the source.
    const cv::Mat source = Texture(c.image + cv::Size(30, 30), c.type, 12);
    std::vector<cv::Rect> rects;
    for (int i = 0; i < 5; ++i) rects.emplace_back(cv::Point(3 * i + 1, 5 * i), c.templ);
    // A smaller rectangle is scored at the positions of the first one.
    rects.emplace_back(cv::Point(2, 2), c.templ - cv::Size(2, 3));
    for (int method : kMethods) {
      // A new matcher for each method means that each one is tested with a plan of its own.
      myMatchTemplate matcher;
      matcher.setRemalocDFTFlag(true);
      std::vector<cv::Mat> results(rects.size());
      CaptureStdout();
      matcher.run(search, source, results, rects, method);
      GetCapturedStdout();
      for (size_t i = 0; i < rects.size(); ++i) {
        cv::Mat want;
        cv::matchTemplate(search, source(rects[i]), want, method);
        // The last rectangle is 2 narrower and 3 lower than the first, so OpenCV's map for it is 2
        // wider and 3 higher. Only the part that both maps share is compared.
        ExpectScoresNear(results[i], want(cv::Rect(cv::Point(0, 0), results[i].size())), method,
                         std::to_string(c.image.width) + " rect " + std::to_string(i));
      }
      std::vector<cv::Mat> first;
      // The second run writes into the same result maps, so without deep copies each map would be
      // compared with itself.
      for (const cv::Mat& m : results) first.push_back(m.clone());
      // The flag is not set again, so this run works from the plan of the first.
      matcher.run(search, source, results, rects, method);
      for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(cv::norm(first[i], results[i], cv::NORM_INF), 0) << "second call, rect " << i;
      }
    }
  }
}

TEST(MyMatchTemplateMulti, ResultMapsAreReusedAndReportedWhenAllocated) {
  myMatchTemplate matcher;
  const cv::Mat img = Texture({60, 52}, CV_8UC1, 13);
  const std::vector<cv::Rect> rects = {{0, 0, 8, 35}, {8, 0, 8, 35}, {16, 0, 8, 35}};
  std::vector<cv::Mat> results(3);
  matcher.setRemalocDFTFlag(true);
  CaptureStdout();
  matcher.run(img, img, results, rects, cv::TM_CCOEFF_NORMED);
  EXPECT_EQ(GetCapturedStdout(),
            "--------------------------- 0\n--------------------------- 1\n"
            "--------------------------- 2\n");
  const uchar* kept = results[1].data;
  // The map should be 60 - 8 + 1 = 53 wide and 52 - 35 + 1 = 18 high. One column too few forces a
  // new allocation for index 2 alone, while the other maps keep their memory.
  results[2] = cv::Mat(18, 52, CV_32FC1);  // wrong size
  CaptureStdout();
  matcher.run(img, img, results, rects, cv::TM_CCOEFF_NORMED);
  EXPECT_EQ(GetCapturedStdout(), "--------------------------- 2\n");
  EXPECT_EQ(results[1].data, kept);
  EXPECT_EQ(results[2].size(), cv::Size(53, 18));

  // After release the plan must be asked for again.
  matcher.release();
  EXPECT_THROW(matcher.run(img, img, results, rects, cv::TM_CCOEFF_NORMED), cv::Exception);
  matcher.setRemalocDFTFlag(true);
  matcher.run(img, img, results, rects, cv::TM_CCOEFF_NORMED);
  // Rectangle 0 is cut from the search image at the origin, so position (0, 0) compares it with
  // itself and scores 1.
  EXPECT_NEAR(results[0].at<float>(0, 0), 1.0f, 1e-5);
}

// One call that must throw, with the expected cv::Exception code: -215 is a failed CV_Assert and
// -211 an out-of-range value. CV_Assert puts the source text of its condition into the exception,
// so rewording a condition in the matcher breaks these tests even if its meaning stays the same.
struct FailCase {
  std::string name;
  std::function<void(myMatchTemplate&)> call;
  int code;
  std::string text;  // empty: any text
};

TEST(MyMatchTemplateErrors, ExceptionTexts) {
  const cv::Mat u8 = Texture({60, 52}, CV_8UC1, 14);
  const cv::Mat u8small = Texture({8, 35}, CV_8UC1, 15);
  cv::Mat f32;
  u8.convertTo(f32, CV_32F);
  cv::Mat u16;
  u8.convertTo(u16, CV_16U);
  const std::vector<cv::Rect> one = {{0, 0, 8, 35}};
  // r0 stays empty to match an empty rectangle list, so only the test for zero rectangles can
  // fail. r2 has two maps, one more than the single rectangle it is first paired with.
  std::vector<cv::Mat> r1(1), r2(2), r0;
  cv::Mat out;
  const std::string method = "TM_SQDIFF <= method && method <= TM_CCOEFF_NORMED";
  const std::string singleType =
      "(depth == CV_8U || depth == CV_32F) && type == _templ.type() && _img.dims() <= 2";
  const std::string multiType =
      "(depth == CV_8U || depth == CV_32F) && type == templ.type() && img.dims <= 2";
  // Used where the expected check comes after planning; without the flag such a call would stop
  // earlier, at the check that the fresh matcher case expects.
  auto planned = [&](myMatchTemplate& m) { m.setRemalocDFTFlag(true); };
  const std::vector<FailCase> cases = {
      {"method 6", [&](myMatchTemplate& m) { m.run(u8, u8small, out, 6); }, -215, method},
      {"method -1", [&](myMatchTemplate& m) { m.run(u8, u8small, out, -1); }, -215, method},
      {"multi method", [&](myMatchTemplate& m) { m.run(u8, u8, r1, one, 6); }, -215, method},
      {"type mismatch", [&](myMatchTemplate& m) { m.run(u8, f32(cv::Rect(0, 0, 8, 8)), out, 5); },
       -215, singleType},
      {"16-bit", [&](myMatchTemplate& m) { m.run(u16, u16(cv::Rect(0, 0, 8, 8)), out, 5); }, -215,
       singleType},
      {"float needs integral",
       [&](myMatchTemplate& m) { m.run(f32, f32(cv::Rect(0, 0, 8, 8)), out, 5); }, -215,
       "depth == CV_8U || method == TM_CCORR"},
      {"swap", [&](myMatchTemplate& m) { m.run(u8(cv::Rect(0, 0, 50, 30)), u8(cv::Rect(0, 0, 40, 40)), out, 5); },
       -215,
       "_img.size().height <= _templ.size().height && _img.size().width <= _templ.size().width"},
      {"multi type", [&](myMatchTemplate& m) { m.run(u8, f32, r1, one, 5); }, -215, multiType},
      {"multi float", [&](myMatchTemplate& m) { planned(m); m.run(f32, f32, r1, one, 5); }, -215,
       "depth == CV_8U"},
      {"no rects", [&](myMatchTemplate& m) { m.run(u8, u8, r0, std::vector<cv::Rect>(), 5); }, -215,
       "trects.size() != 0 && trects.size() == results.size()"},
      {"lengths differ", [&](myMatchTemplate& m) { m.run(u8, u8, r2, one, 5); }, -215,
       "trects.size() != 0 && trects.size() == results.size()"},
      {"search too small",
       [&](myMatchTemplate& m) { m.run(u8(cv::Rect(0, 0, 60, 30)), u8, r1, one, 5); }, -215,
       "img.rows >= trects[0].height && img.cols >= trects[0].width"},
      {"larger rect",
       [&](myMatchTemplate& m) {
         // The first rectangle sets the template size for the batch, so the second, 9 wide against
         // 8, is refused.
         planned(m);
         m.run(u8, u8, r2, {{0, 0, 8, 35}, {8, 0, 9, 35}}, 5);
       },
       -215, "trects[i].width <= trects[0].width && trects[i].height <= trects[0].height"},
      {"fresh matcher", [&](myMatchTemplate& m) { m.run(u8, u8, r1, one, 5); }, -215,
       "templ.cols <= m_dftsz.width && templ.rows <= m_dftsz.height"},
      {"rect outside", [&](myMatchTemplate& m) { planned(m); m.run(u8, u8, r1, {{55, 0, 8, 35}}, 5); },
       -215, ""},
      {"too big",
       [&](myMatchTemplate& m) {
         // Only sizes are passed, so a width close to the int limit of 2147483647 can be tried
         // without allocating such an image.
         m.prepareDFT2D({2140000000, 10}, {400000000, 5}, CV_8UC1, CV_8UC1, CV_32FC1);
       },
       -211, "the input arrays are too big"},
      {"no sum", [&](myMatchTemplate& m) { m.common_matchTemplate_SameSearchImg(u8small, out, cv::TM_CCOEFF, 1); },
       -215, "m_sum.data != NULL"},
      {"no sqsum", [&](myMatchTemplate& m) { m.common_matchTemplate_SameSearchImg(u8small, out, cv::TM_SQDIFF, 1); },
       -215, "m_sqsum.data != NULL"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new matcher for each case keeps a plan from one case from satisfying a check in the next.
    myMatchTemplate matcher;
    try {
      // GoogleTest permits one stdout capture at a time, so both the normal path and the catch
      // block must end it before the next case begins.
      CaptureStdout();
      c.call(matcher);
      GetCapturedStdout();
      ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
      GetCapturedStdout();
      EXPECT_EQ(e.code, c.code);
      if (!c.text.empty()) {
        // The err field holds the bare condition text, while what() would add the file, line and
        // function.
        EXPECT_EQ(e.err, c.text);
      }
    }
  }
}

// A call that fails before planning leaves the flag set, so the next call plans.
TEST(MyMatchTemplateErrors, FailedCallKeepsTheFlag) {
  myMatchTemplate matcher;
  const cv::Mat img = Texture({60, 52}, CV_8UC1, 16);
  std::vector<cv::Mat> results(1);
  matcher.setRemalocDFTFlag(true);
  // The rectangle is 61 wide and the search image 60, so the call is refused on size alone.
  EXPECT_THROW(matcher.run(img, img, results, {{0, 0, 61, 35}}, 5), cv::Exception);
  EXPECT_TRUE(matcher.remalocDFT());
}

}  // namespace
}  // namespace vlm
