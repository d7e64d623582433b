/*
 * Checks the multi-band engine both through run and through its single steps, which the tests call
 * directly after setting the public fields those steps read. run needs toneMappingMethod set
 * first, and the image count and vantrelMode then choose between the three-image path and the
 * general one. The step tests use tiny inputs whose results can be worked out by hand: working
 * size, panorama extension and seam, weight masking and normalisation, blending, brightness
 * mapping and motion removal. Whole-run tests use looser bounds on size, brightness and contrast.
 */
#include "HDR/mbb_hdr.h"
#include "HDR/mlp_hdr.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A fixed seed gives the same picture on each call. The upper bound is exclusive, so 0 and 256
// cover all byte values, and the blur then pulls the noise towards its mean, leaving smooth
// structure.
cv::Mat Textured(int rows, int cols, uint32_t seed, int lo, int hi) {
  cv::Mat m(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  cv::GaussianBlur(m, m, cv::Size(7, 7), 0);
  return m;
}

std::vector<cv::Mat> Bracket(int rows, int cols, int count) {
  std::vector<cv::Mat> b;
  const cv::Mat base = Textured(rows, cols, 11, 0, 256);
  for (int k = 0; k < count; ++k) {
    cv::Mat e;
    // The gains are 0.4, 0.9, 1.4, 1.9 and 2.4 for k from 0 to 4, so the list runs from dark to
    // bright and the later exposures clip at 255.
    base.convertTo(e, CV_8UC3, 0.4 + 0.5 * k, 0);
    b.push_back(e);
  }
  return b;
}

}  // namespace

TEST(MbbHdr, Defaults) {
  lumo::MBB_HDR m;
  // The pair maps v to v / 1.2 + 42.5, which takes 0 to 42.5 and 255 to 255. The comparison is
  // exact, so computing the offset in double precision would fail here.
  EXPECT_EQ(m.lumaOffset, 42.50001525878906f);  // 255 - 255 / 1.2 in single precision
  EXPECT_EQ(m.lumaScale, 1.2f);
  EXPECT_EQ(m.refIndex, 1);
  EXPECT_EQ(m.downSampleFactor, 4);
  EXPECT_EQ(m.toneMappingMethod, 0);
  EXPECT_TRUE(m.removeMotion);
  EXPECT_EQ(m.saturateMasks, nullptr);
  lumo::MLP_HDR p;
  EXPECT_EQ(p.fusion_offset_, 42.50001525878906f);
  EXPECT_EQ(p.fusion_scale_, 1.2f);
}

TEST(MbbHdr, RefusesAnUnsetToneMapping) {
  lumo::MBB_HDR m;
  std::vector<cv::Mat> b = Bracket(40, 60, 3);
  cv::Mat out(4, 4, CV_8UC3);
  CaptureStderr();
  const lumo::aError r = m.run(b, out);
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(r.code, -10);
  EXPECT_EQ(r.module, "lumo");
  // The 4x4 output handed in comes back empty: on this refusal the engine clears it, whereas the
  // facade leaves the caller's output alone when it refuses.
  EXPECT_TRUE(out.empty());
  const size_t at = log.find("lumo: Tone Mapping Method not set. ");
  // This has to stop the test on failure: npos + 1 wraps to 0, and the search below for a second
  // copy would then start from the beginning and mean nothing.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log.find("lumo: Tone Mapping Method not set. ", at + 1), std::string::npos);
}

TEST(MbbHdr, PathByCountAndVantrelNeedsFour) {
  struct Case {
    int count;
    bool vantrel;
    int code;
    bool threeImagePath;  // leaves three weight maps behind
  } cases[] = {{3, false, 0, true},  {2, false, 0, false}, {4, false, 0, false},
               {5, false, 0, false}, {1, false, 0, false}, {4, true, 0, true},
               {3, true, -10, false}, {5, true, -10, false}};
  for (const Case& c : cases) {
    lumo::MBB_HDR m;
    m.toneMappingMethod = 1;
    m.vantrelMode = c.vantrel;
    std::vector<cv::Mat> b = Bracket(40, 64, c.count);
    cv::Mat out;
    CaptureStderr();
    const lumo::aError r = m.run(b, out);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(r.code, c.code) << c.count << (c.vantrel ? " vantrel" : "");
    // The number of weight maps left behind tells the paths apart. Four images give three maps
    // only in vantrelMode; without it they take the general path.
    EXPECT_EQ(m.weights.size() == 3, c.threeImagePath) << c.count;
    if (c.code == 0) {
      EXPECT_EQ(out.type(), CV_8UC3);
      EXPECT_EQ(out.size(), cv::Size(64, 40));
    } else {
      EXPECT_NE(log.find("lumo: 4 needed. "), std::string::npos);
      EXPECT_EQ(m.images.size(), static_cast<size_t>(c.count));  // nothing changed
    }
  }
}

TEST(MbbHdr, WorkingWidths) {
  struct Case {
    int width, factor, expected;
  } cases[] = {{800, 4, 200}, {4400, 4, 1100}, {120, 4, 120}, {640, 1, 640}};
  // 800 / 4 gives 200, but 120 / 4 would give 30 and the width stays 120, so small inputs are not
  // reduced. The 4400 row shows that a working width of 1100 is not capped.
  for (const Case& c : cases) {
    lumo::MBB_HDR m;
    m.downSampleFactor = c.factor;
    m.images = {cv::Mat(c.width / 2, c.width, CV_8UC3, cv::Scalar::all(1))};
    m.DownSample();
    EXPECT_EQ(m.smallWidth, c.expected) << c.width;
    EXPECT_EQ(m.smallHeight, c.expected / 2);
    EXPECT_EQ(m.smallImages[0].cols, c.expected);
  }
}

TEST(MbbHdr, ExtendWrapsAQuarterOnEachSide) {
  lumo::MBB_HDR m;
  cv::Mat img(2, 100, CV_8UC3);
  // Each column stores its own index, so a value read after the extension names its source column.
  // A quarter of 100 is 25: columns 75 to 99 go in front and 0 to 24 behind.
  for (int x = 0; x < 100; ++x) img.col(x).setTo(cv::Scalar::all(x));
  m.Extend(img);
  ASSERT_EQ(img.cols, 150);
  EXPECT_EQ(img.at<cv::Vec3b>(1, 0)[0], 75);
  EXPECT_EQ(img.at<cv::Vec3b>(1, 24)[0], 99);
  EXPECT_EQ(img.at<cv::Vec3b>(1, 25)[0], 0);
  EXPECT_EQ(img.at<cv::Vec3b>(1, 124)[0], 99);
  EXPECT_EQ(img.at<cv::Vec3b>(1, 125)[0], 0);
  EXPECT_EQ(img.at<cv::Vec3b>(1, 149)[0], 24);
}

TEST(MbbHdr, NormalisationAndFullResolutionBlend) {
  lumo::MBB_HDR m;
  std::vector<cv::Mat> w = {(cv::Mat_<float>(1, 2) << 0, 1), (cv::Mat_<float>(1, 2) << 0, 3)};
  m.NormalizeWImages(w);
  // The sum of the weights is the divisor, so a pixel without any weight needs its own handling to
  // give 0 instead of NaN. The second pixel has 1 and 3, giving 1/4 and 3/4.
  EXPECT_EQ(w[0].at<float>(0), 0.f);  // all weights 0 stay 0
  EXPECT_NEAR(w[0].at<float>(1), 0.25f, 1e-6f);
  EXPECT_NEAR(w[1].at<float>(1), 0.75f, 1e-6f);

  // Weight maps of the output's size: each pixel uses its own weights; trunc, not rounding.
  const cv::Mat a = Textured(6, 9, 1, 0, 256), b = Textured(6, 9, 2, 0, 256);
  cv::Mat wa(6, 9, CV_32FC1), wb(6, 9, CV_32FC1);
  cv::randu(wa, 0, 1);
  wb = 1 - wa;
  cv::Mat out;
  m.WeightedFusion_N({a, b}, {wa, wb}, out);
  const float A = m.lumaScale, B = m.lumaOffset;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 9; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The weights add up to 1, so the offset B cancels and the result is the plain weighted
        // mean. With a sum of 0 the formula would give -42.5 * 1.2 = -51, clamped to 0. The
        // tolerance of 1 covers float error at a truncation boundary.
        const float S = wa.at<float>(y, x) * (a.at<cv::Vec3b>(y, x)[c] / A + B) +
                        wb.at<float>(y, x) * (b.at<cv::Vec3b>(y, x)[c] / A + B);
        const int expected = std::max(0, std::min(255, static_cast<int>((S - B) * A)));
        EXPECT_NEAR(out.at<cv::Vec3b>(y, x)[c], expected, 1);
      }
    }
  }
}

TEST(MbbHdr, MedianImageAndHistogramSpecification) {
  lumo::MBB_HDR m;
  auto flat = [](int v) { return cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(v)); };
  int id = -1;
  float value = 0;
  m.FindMedianID({flat(10), flat(30), flat(20)}, id, value);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(value, 20.f);
  m.FindMedianID({flat(10), flat(20)}, id, value);
  // With an even count the upper of the two middle images is taken: 20 at index 1, not 10.
  EXPECT_EQ(id, 1);

  // With itself: identity on the levels present; a missing level maps to the nearest lower
  // level present (0 when there is none).
  cv::Mat g(1, 4, CV_8UC1);
  g.at<uint8_t>(0) = 10;
  g.at<uint8_t>(1) = 50;
  g.at<uint8_t>(2) = 50;
  g.at<uint8_t>(3) = 200;
  // The levels agree with matching cumulative counts, which are 1 at level 10, 3 at 50 and 4 at
  // 200. Level 120 still has count 3, first reached at 50, and level 5 has count 0, first reached
  // at 0.
  const std::vector<int> C = lumo::CalcHistSpecifyMap(g, g);
  EXPECT_EQ(C[10], 10);
  EXPECT_EQ(C[50], 50);
  EXPECT_EQ(C[200], 200);
  EXPECT_EQ(C[120], 50);
  EXPECT_EQ(C[5], 0);
}

TEST(MbbHdr, ToleranceTablesPinTheirEnds) {
  // The shifts move the ends of C away from 0 and 255: -30 gives C[255] = 225 and 40 gives C[0] =
  // 40. The pinned entries must still be 0 and 255 wherever the index minus or plus the tolerance
  // leaves the table.
  for (int shift : {-30, 0, 40}) {
    std::vector<int> C(256);
    for (int i = 0; i < 256; ++i) C[i] = std::max(0, std::min(255, i + shift));
    const lumo::MotionTolerances t = lumo::BuildMotionTolerances(C);
    EXPECT_EQ(t.lo5[3], 0);
    EXPECT_EQ(t.lo10[7], 0);
    EXPECT_EQ(t.hi10[248], 255);
    EXPECT_EQ(t.hi5[252], 255);
    EXPECT_EQ(t.lo5[128], std::max(0, C[123]));
    EXPECT_EQ(t.hi10[100], std::min(255, C[110]));
  }
}

TEST(MbbHdr, RemoveMotionOfAnIdenticalPairChangesNothing) {
  lumo::MBB_HDR m;
  const cv::Mat ref = Textured(120, 160, 4, 0, 256);
  cv::Mat img = ref.clone();
  m.RemoveMotion(ref, img);
  EXPECT_EQ(cv::norm(img, ref, cv::NORM_INF), 0);
}

TEST(MbbHdr, RemoveMotionReplacesAMovedObject) {
  lumo::MBB_HDR m;
  cv::Mat ref(160, 160, CV_8UC3);
  for (int x = 0; x < 160; ++x) ref.col(x).setTo(cv::Scalar::all(x));  // a wide, smooth range
  cv::Mat img;
  // The largest value is 159 * 1.5 = 238.5, so nothing clips and the brightness relation holds
  // over the whole width outside the object.
  ref.convertTo(img, CV_8UC3, 1.5);
  cv::rectangle(img, cv::Rect(60, 60, 24, 24), cv::Scalar(255, 255, 255), -1);  // moved in
  m.RemoveMotion(ref, img);
  // Inside the object the image now follows the reference at the image's brightness.
  cv::Mat expected;
  ref.convertTo(expected, CV_8UC3, 1.5);
  // The window stays 6 pixels inside the 24-pixel object, away from its edges. The object is 576
  // of 25600 pixels and shifts the brightness mapping a little, hence a mean error bound instead
  // of equality.
  const cv::Rect inner(66, 66, 12, 12);
  EXPECT_LT(cv::norm(img(inner), expected(inner), cv::NORM_L1) / (12 * 12 * 3), 4.0);
  EXPECT_LE(cv::norm(img(cv::Rect(120, 0, 40, 160)), expected(cv::Rect(120, 0, 40, 160)), cv::NORM_INF), 1);
}

TEST(MbbHdr, SetZeroWeightCross) {
  lumo::MBB_HDR m;
  std::vector<cv::Mat> masks(1);
  std::vector<cv::Mat> w = {cv::Mat(30, 30, CV_32FC1, cv::Scalar(1.f))};
  m.SetZeroWeight(w);  // no mask list
  EXPECT_EQ(cv::countNonZero(w[0] != 1.f), 0);
  m.saturateMasks = &masks;

  struct Case {
    const char* name;
    int fill;       // whole mask
    bool oneZero;   // a single 0 at (15, 15)
    // The cross has the centre and four arms of 5 pixels, 1 + 4 * 5 = 21, and an all-zero mask
    // covers 30 * 30 = 900. Masked weights become 1e-6 and not 0, so a pixel masked in all
    // exposures still has a positive sum to normalise by.
    int changed;
  } cases[] = {{"all 255", 255, false, 0}, {"all 0", 0, false, 900}, {"one 0", 255, true, 21}};
  for (const Case& c : cases) {
    masks[0] = cv::Mat(30, 30, CV_8UC1, cv::Scalar(c.fill));
    if (c.oneZero) masks[0].at<uint8_t>(15, 15) = 0;
    w[0].setTo(1.f);
    m.SetZeroWeight(w);
    EXPECT_EQ(cv::countNonZero(w[0] != 1.f), c.changed) << c.name;
    if (c.changed > 0) {
      EXPECT_EQ(w[0].at<float>(15, 15), 1e-6f);
    }
    if (c.oneZero) {
      EXPECT_EQ(w[0].at<float>(15, 20), 1e-6f);  // 5 along the row
      EXPECT_EQ(w[0].at<float>(15, 21), 1.f);
      EXPECT_EQ(w[0].at<float>(14, 14), 1.f);  // a cross, not a square
    }
  }
  // A mask count that differs from the weights: nothing changes.
  masks.push_back(masks[0]);
  w[0].setTo(1.f);
  m.SetZeroWeight(w);
  EXPECT_EQ(cv::countNonZero(w[0] != 1.f), 0);
}

TEST(MbbHdr, PanoramaPostProcessJoinsTheSeam) {
  lumo::MBB_HDR m;
  // smallWidth is the width before the extension, 8, while the images and weights are 12 wide: a
  // quarter, 2 columns, was added on each side.
  m.smallWidth = 8;
  m.smallHeight = 2;
  m.smallImages = {cv::Mat(2, 12, CV_8UC3)};  // extended by c = 2 on each side
  m.weights.clear();
  for (int k = 0; k < 3; ++k) {
    cv::Mat W(2, 12, CV_32FC1);
    for (int x = 0; x < 12; ++x) W.col(x).setTo(static_cast<float>(x * (k + 1)));
    m.weights.push_back(W);
  }
  const cv::Mat before = m.weights[0].clone();
  m.PanoPostproccess();
  ASSERT_EQ(m.weights[0].size(), cv::Size(8, 2));
  // Kept columns 2 .. 9: column w = 8 unchanged (t = 0), column w + c = 10 equal to column c.
  EXPECT_EQ(m.weights[0].at<float>(0, 6), before.at<float>(0, 8));
  // Extended columns 9 and 1 show the same panorama column, as they lie 8 apart. Halfway through
  // the blend both count equally: 0.5 * 9 + 0.5 * 1 = 5, where a plain crop would leave 9.
  EXPECT_EQ(m.weights[0].at<float>(0, 7), 0.5f * 9 + 0.5f * 1);
  EXPECT_EQ(m.weights[0].at<float>(0, 0), before.at<float>(0, 2));
}

TEST(MbbHdr, PanoramaNPathCropsTheWeightsBack) {
  lumo::MBB_HDR m;
  m.toneMappingMethod = 3;  // no tone mapping
  m.pano = true;
  m.removeMotion = false;
  std::vector<cv::Mat> b = Bracket(60, 120, 2);
  cv::Mat out;
  ASSERT_EQ(m.run(b, out).code, 0);
  EXPECT_EQ(out.size(), cv::Size(120, 60));
}

TEST(MbbHdr, ASingleImageIsBroughtToItsOwnToneMappedBrightness) {
  lumo::MBB_HDR m;
  m.toneMappingMethod = 3;
  std::vector<cv::Mat> one = {Textured(50, 80, 8, 30, 220)};
  cv::Mat out;
  ASSERT_EQ(m.run(one, out).code, 0);
  // One image is its own brightness target and tone mapping is off, so only rounding and
  // truncation may change it. The source range of 30 to 220 keeps clipping out of the comparison.
  EXPECT_LE(cv::norm(out, one[0], cv::NORM_INF), 2.0);
}

TEST(MbbHdr, TheThreeImagePathKeepsDetail) {
  for (int method : {1, 2}) {
    lumo::MBB_HDR m;
    m.toneMappingMethod = method;
    std::vector<cv::Mat> b = Bracket(200, 400, 3);
    cv::Mat out;
    ASSERT_EQ(m.run(b, out).code, 0) << method;
    cv::Mat g;
    cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
    cv::Scalar mean, dev;
    cv::meanStdDev(g, mean, dev);
    // The bounds reject a flat, nearly black or nearly white result without tying the test to
    // exact pixels of either tone mapping method.
    EXPECT_GT(dev[0], 10.0) << method;
    EXPECT_GT(mean[0], 40.0) << method;
    EXPECT_LT(mean[0], 215.0) << method;
  }
}
