// The base: its tables, the colour cube texts, and the CPU steps on hand-made inputs.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cartoon/cartoon_color_tables.h"
#include "cartoon_test_util.h"

namespace lumo {
namespace {

using cartoon_test::BaseProbe;

// Holds one base object, initialised for 64 × 48, that every test but the last works on. The steps
// are then fed images of other sizes, and their results are checked against the input's own size.
class CartoonBaseTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test indexes tables that a failed
  // Init left unfilled.
  void SetUp() override { ASSERT_EQ(base_.Init(64, 48).code, 0); }
  BaseProbe base_;
};

TEST_F(CartoonBaseTest, LicWeightsAndGreyLevels) {
  // The weights equal 256 · exp(−k² / 32) cut to an integer: k = 4 gives 155.27, hence 155. The
  // walk starts at k = 1, so entry 0 takes no part in a line integral.
  EXPECT_EQ(base_.lic_weights_, (std::vector<int>{256, 248, 225, 193, 155, 117, 83, 55, 34, 20}));
  ASSERT_EQ(base_.grey_levels_.size(), 256u);
  // The pairs sit on both sides of each threshold between six levels 51 apart, which is rounding
  // to the nearest multiple of 51: 76 / 51 = 1.49 gives 51, 77 / 51 = 1.51 gives 102.
  const int edges[][2] = {{0, 0},     {25, 0},    {26, 51},   {76, 51},   {77, 102}, {127, 102},
                          {128, 153}, {178, 153}, {179, 204}, {229, 204}, {230, 255}, {255, 255}};
  for (const auto& e : edges) EXPECT_EQ(base_.grey_levels_[e[0]], e[1]) << e[0];
}

TEST_F(CartoonBaseTest, XDoGTable) {
  ASSERT_EQ(base_.xdog_table_.size(), 256u);
  // Row is the narrow blur, column the wide one. The cells fit d = narrow − 0.97 · wide, with 255
  // for d ≥ 0 and 255 · (1 + tanh(10 · d)) below: 97 against 100 gives d = 0 and 255, 96 gives d =
  // −1 and 0, and 32 against 33 gives d = −0.01 and 229.6, rounded to 230.
  const int cells[][3] = {{97, 100, 255}, {96, 100, 0}, {32, 33, 230}, {0, 0, 255}, {255, 255, 255}};
  for (const auto& c : cells) EXPECT_EQ(base_.xdog_table_[c[0]][c[1]], c[2]) << c[0] << "," << c[1];
}

// Extraction skips tabs and stops at the first thing that is not an integer, so a damaged text
// shows up as a count short of 4096.
std::vector<int> Parse(const char* text) {
  std::vector<int> numbers;
  std::istringstream in(text);
  int v;
  while (in >> v) numbers.push_back(v);
  return numbers;
}

TEST_F(CartoonBaseTest, ColourCubeTextsHoldTheGivenCells) {
  const char* texts[3] = {kCartoonColorTable1, kCartoonColorTable2, kCartoonColorTable3};
  // Inclusive bounds for each text. The test does not demand that a text reaches them.
  const int ranges[3][2] = {{7, 255}, {0, 239}, {19, 255}};
  for (int t = 0; t < 3; ++t) {
    const std::string text = texts[t];
    const std::vector<int> numbers = Parse(texts[t]);
    ASSERT_EQ(numbers.size(), 4096u) << t;
    // One tab per number, the last included, so the tab count equals the number count, 16 · 16 ·
    // 16.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 4096) << t;
    EXPECT_EQ(text.back(), '\t') << t;
    for (int v : numbers) {
      EXPECT_GE(v, ranges[t][0]) << t;
      EXPECT_LE(v, ranges[t][1]) << t;
    }
  }
  // The indices follow the input's blue, green and red in that order, and the cell holds the
  // output colour in the same order.
  struct Cell {
    int i, j, k;
    int b, g, r;
  };
  // The eight corners of the cube. Three of them come up again in the runs added below, with the
  // same values.
  std::vector<Cell> given = {{0, 0, 0, 40, 22, 75},      {15, 15, 15, 251, 239, 214},
                             {0, 0, 15, 63, 32, 254},    {15, 0, 0, 252, 48, 61},
                             {0, 15, 0, 155, 231, 183},  {15, 0, 15, 255, 17, 187},
                             {0, 15, 15, 18, 209, 255},  {15, 15, 0, 250, 223, 19}};
  const int diagonal[16][3] = {{40, 22, 75},    {64, 24, 75},    {97, 28, 81},    {120, 73, 82},
                               {147, 101, 87},  {176, 123, 93},  {203, 144, 103}, {224, 166, 118},
                               {230, 184, 142}, {235, 202, 170}, {241, 217, 193}, {245, 228, 205},
                               {248, 234, 211}, {250, 239, 214}, {251, 239, 214}, {251, 239, 214}};
  // Stored channel first, unlike the diagonal above, hence the swapped indices where the two are
  // pushed.
  const int first[3][16] = {{40, 46, 50, 54, 56, 59, 60, 51, 62, 67, 71, 73, 71, 68, 67, 63},
                            {22, 21, 19, 16, 14, 11, 7, 2, 0, 0, 0, 0, 0, 5, 12, 32},
                            {75, 95, 110, 124, 137, 151, 168, 188, 205, 220, 230, 236, 242, 246, 249, 254}};
  for (int k = 0; k < 16; ++k) {
    given.push_back({k, k, k, diagonal[k][0], diagonal[k][1], diagonal[k][2]});
    given.push_back({0, 0, k, first[0][k], first[1][k], first[2][k]});
  }
  for (const Cell& c : given) {
    const uint8_t* cell = base_.color_cube_[c.i][c.j][c.k];
    EXPECT_EQ(cell[0], c.b) << c.i << c.j << c.k;
    EXPECT_EQ(cell[1], c.g) << c.i << c.j << c.k;
    EXPECT_EQ(cell[2], c.r) << c.i << c.j << c.k;
  }
}

TEST_F(CartoonBaseTest, CartoonLUTCornersGreyAndNodes) {
  // Nodes are 16 apart, so 128 is node 8 and 240 is node 15. 255 lies past the last node and has
  // to give that node's colour unchanged.
  const struct {
    cv::Vec3b in, out;
  } cases[] = {{{0, 0, 0}, {40, 22, 75}},
               {{255, 255, 255}, {251, 239, 214}},
               {{128, 128, 128}, {230, 184, 142}},
               {{240, 240, 240}, {251, 239, 214}}};
  for (const auto& c : cases) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
    base_.CartoonLUT(px);
    EXPECT_EQ(px.at<cv::Vec3b>(0, 0), c.out) << c.in;
  }
  // Every node exactly, and a channel between two nodes blends only along that channel.
  cv::Mat nodes(16 * 16, 16, CV_8UC3), between(16 * 16, 16, CV_8UC3);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k) {
        // Blue and green pick the row and red the column, so the 256 × 16 image holds each node
        // once.
        nodes.at<cv::Vec3b>(i * 16 + j, k) = cv::Vec3b(i * 16, j * 16, k * 16);
        between.at<cv::Vec3b>(i * 16 + j, k) = cv::Vec3b(i * 16, j * 16, std::min(k * 16 + 8, 255));
      }
  base_.CartoonLUT(nodes);
  base_.CartoonLUT(between);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k) {
        const uint8_t* cell = base_.color_cube_[i][j][k];
        // Past node 15 there is no neighbour, so the last node blends with itself and red 248
        // gives the same colour as red 240.
        const uint8_t* next = base_.color_cube_[i][j][std::min(k + 1, 15)];
        const cv::Vec3b got = nodes.at<cv::Vec3b>(i * 16 + j, k);
        const cv::Vec3b mid = between.at<cv::Vec3b>(i * 16 + j, k);
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(got[c], cell[c]) << i << "," << j << "," << k;
          // Weights are sixteenths per axis: 8 and 8 on red, a full 16 · 16 = 256 on blue and
          // green, so the total is 4096 and the shift by 12 divides it out. It truncates: green 22
          // and 21 at i = j = k = 0 give 21.5, so 21.
          ASSERT_EQ(mid[c], (cell[c] * 8 + next[c] * 8) * 256 >> 12) << i << "," << j << "," << k;
        }
      }
}

TEST_F(CartoonBaseTest, GetCarToonQuantisesUnderTheEdge) {
  const struct {
    int luma, edge, expected;
  } cases[] = {{200, 255, 203}, {255, 255, 254}, {200, 0, 0}, {20, 255, 0}, {100, 128, 51}};
  // The new luma is the grey level times edge / 256, truncated. Luma 200 becomes level 204, and
  // 204 · 255 / 256 gives 203, so even a full edge value costs a little brightness; luma 100 under
  // edge 128 gives 102 · 128 / 256 = 51.
  for (const auto& c : cases) {
    cv::Mat yuv(2, 2, CV_8UC3, cv::Scalar(c.luma, 90, 160)), out;
    const cv::Mat edge(2, 2, CV_8UC1, cv::Scalar(c.edge));
    base_.GetCarToon(edge, yuv, out);
    // The input is rewritten in place: luma changes and both chroma values stay. The expected
    // colour below is therefore built from yuv after the call.
    EXPECT_EQ(yuv.at<cv::Vec3b>(1, 1), cv::Vec3b(c.expected, 90, 160)) << c.luma << " " << c.edge;
    cv::Mat expected_bgr;
    cv::cvtColor(yuv, expected_bgr, cv::COLOR_YUV2BGR);
    base_.CartoonLUT(expected_bgr);
    EXPECT_EQ(cv::norm(out, expected_bgr, cv::NORM_INF), 0.0);
  }
}

TEST_F(CartoonBaseTest, XDoGBordersAndShortLumas) {
  cv::Mat luma(24, 32, CV_8UC1);
  cv::RNG(3).fill(luma, cv::RNG::UNIFORM, 0, 256);
  cv::Mat edge;
  base_.EdgeXDoG(luma, edge, {4.5f, 0.8f, 0.97f, 10.0f});
  ASSERT_EQ(edge.size(), luma.size());
  // The outermost ring has to stay 255. Corners are counted twice, which does no harm as the sum
  // must be 0.
  EXPECT_EQ(cv::countNonZero(edge.row(0) != 255) + cv::countNonZero(edge.row(23) != 255) +
                cv::countNonZero(edge.col(0) != 255) + cv::countNonZero(edge.col(31) != 255),
            0);
  EXPECT_GT(cv::countNonZero(edge != 255), 0);  // noise has edges inside
  // The inside is the table of the two blurs.
  cv::Mat narrow, wide;
  // A zero size lets OpenCV derive the kernel from sigma. The wide sigma is the first parameter
  // times the second, 3.6.
  cv::GaussianBlur(luma, narrow, cv::Size(0, 0), 0.8);
  cv::GaussianBlur(luma, wide, cv::Size(0, 0), 4.5f * 0.8f);
  for (int y = 1; y < 23; ++y)
    for (int x = 1; x < 31; ++x)
      ASSERT_EQ(edge.at<uchar>(y, x), base_.xdog_table_[narrow.at<uchar>(y, x)][wide.at<uchar>(y, x)]);
  // One or two rows leave no pixel inside the border, so the whole result must be 255.
  for (int rows : {1, 2}) {
    cv::Mat thin(rows, 32, CV_8UC1), e;
    cv::RNG(rows).fill(thin, cv::RNG::UNIFORM, 0, 256);
    base_.EdgeXDoG(thin, e, {4.5f, 0.8f, 0.97f, 10.0f});
    EXPECT_EQ(cv::countNonZero(e != 255), 0) << rows;
  }
}

TEST_F(CartoonBaseTest, StructureTensorSmoothingSigmaIsTwiceKSquared) {
  cv::Mat luma(40, 50, CV_8UC1);
  cv::RNG(4).fill(luma, cv::RNG::UNIFORM, 0, 256);
  cv::Mat smooth;
  base_.CalcSST(luma, smooth, 13);
  cv::Mat sx, sy, tensor(luma.size(), CV_32FC3);
  // Signed 16-bit output keeps negative gradients, which the product gx · gy needs for its sign.
  cv::Sobel(luma, sx, CV_16S, 1, 0, 3);
  cv::Sobel(luma, sy, CV_16S, 0, 1, 3);
  for (int y = 0; y < luma.rows; ++y)
    for (int x = 0; x < luma.cols; ++x) {
      const float gx = sx.at<short>(y, x) / 255.0f, gy = sy.at<short>(y, x) / 255.0f;
      tensor.at<cv::Vec3f>(y, x) = cv::Vec3f(gx * gx, gx * gy, gy * gy);
    }
  cv::Mat expected, sigma13;
  // 338 is 2 · 13 · 13, which makes the 13 taps almost equal.
  cv::GaussianBlur(tensor, expected, cv::Size(13, 13), 338.0, 338.0);
  cv::GaussianBlur(tensor, sigma13, cv::Size(13, 13), 13.0, 13.0);
  EXPECT_EQ(cv::norm(smooth, expected, cv::NORM_INF), 0.0);
  // Shows that the two sigmas give different results on this input; otherwise the exact match
  // above could not tell them apart.
  EXPECT_GT(cv::norm(smooth, sigma13, cv::NORM_INF), 0.0);

  cv::Mat field;
  base_.CalcVectorField(luma, field, 13, 2.0f);
  ASSERT_EQ(field.type(), CV_32FC2);
  for (int y = 0; y < field.rows; ++y)
    for (int x = 0; x < field.cols; ++x) {
      const cv::Vec2f v = field.at<cv::Vec2f>(y, x);
      // Vectors are scaled to the requested length of 2, whatever the gradient strength.
      ASSERT_NEAR(std::hypot(v[0], v[1]), 2.0f, 1e-4f);
      // Along the edge: across the smoothed tensor's dominant gradient.
      const cv::Vec3f t = base_.smooth_tensor_.at<cv::Vec3f>(y, x);
      // The tensor's quadratic form measures squared gradient in a direction: first along v, then
      // along v turned by 90 degrees. The small tolerance covers places where both are nearly
      // equal.
      const float along = t[0] * v[0] * v[0] + 2 * t[1] * v[0] * v[1] + t[2] * v[1] * v[1];
      const float across = t[0] * v[1] * v[1] - 2 * t[1] * v[0] * v[1] + t[2] * v[0] * v[0];
      ASSERT_LE(along, across + 1e-5f);
    }
}

// The line integral on hand-made fields: image values tell which pixels a trace sampled.
TEST_F(CartoonBaseTest, LicFilterTraces) {
  const int w = 41, h = 5, cx = 20, cy = 2;
  // The nine weights add up to 1130, so two full traces divide by 1 + 2 · 1130 = 2261. A lit pixel
  // of 200 that is resampled throughout gives 452000 / 2261, truncated to 199.
  const int sum9 = 248 + 225 + 193 + 155 + 117 + 83 + 55 + 34 + 20;  // weights 1..9
  // A trace samples its start pixel first, so sample k lies k − 1 steps away. Length 10 thus
  // reaches cx − 8 and length 5 reaches cx − 3, which is why the lit columns just beyond must give
  // 0.
  struct Case {
    const char* name;
    cv::Vec2f vector;  // the same at every pixel
    int length;
    std::vector<int> lit;  // columns of row cy holding 200, the rest 0
    int expected;          // at (cx, cy)
  } const cases[] = {
      {"leaves at once: the start pixel once per way", {50, 0}, 10, {cx}, 2 * 248 * 200 / (1 + 2 * 248)},
      {"dead zone resamples the start pixel", {1e-6f, 0}, 10, {cx}, 2 * sum9 * 200 / (1 + 2 * sum9)},
      {"the ninth sample (weight 20) is column cx - 8", {1, 0}, 10, {cx - 8}, 20 * 200 / (1 + 2 * sum9)},
      {"no tenth sample", {1, 0}, 10, {cx - 9, cx + 9}, 0},
      {"length 5 stops after four", {1, 0}, 5, {cx - 4, cx + 4}, 0},
      {"length 1 gives 0", {1e-6f, 0}, 1, {cx}, 0},
      {"length 0 gives 0", {1e-6f, 0}, 0, {cx}, 0},
  };
  for (const Case& c : cases) {
    cv::Mat image(h, w, CV_8UC1, cv::Scalar(0));
    for (int col : c.lit) image.at<uchar>(cy, col) = 200;
    const cv::Mat field(h, w, CV_32FC2, cv::Scalar(c.vector[0], c.vector[1]));
    base_.LicFilter(image, field, c.length);
    ASSERT_EQ(image.size(), cv::Size(w, h)) << c.name;
    EXPECT_EQ(image.at<uchar>(cy, cx), c.expected) << c.name;
    if (c.length <= 1) {
      EXPECT_EQ(cv::countNonZero(image), 0) << c.name;
    }
  }
  // A zero vector ends a trace before it samples: only the divisor's 1 is left.
  cv::Mat image(h, w, CV_8UC1, cv::Scalar(200));
  const cv::Mat zero(h, w, CV_32FC2, cv::Scalar(0, 0));
  base_.LicFilter(image, zero, 10);
  EXPECT_EQ(cv::countNonZero(image), 0);
  // A length above the weight count would read past the weights: refused.
  cv::Mat other(h, w, CV_8UC1, cv::Scalar(1));
  EXPECT_THROW(base_.LicFilter(other, zero, 11), cv::Exception);
  // The length is valid here, so the extra field row alone must cause the exception.
  EXPECT_THROW(base_.LicFilter(other, cv::Mat(h + 1, w, CV_32FC2, cv::Scalar(1, 0)), 10), cv::Exception);
}

// The walk as written: one pixel, one way after the other.
cv::Mat ScalarLic(const cv::Mat& image, const cv::Mat& field, int length, const std::vector<int>& w) {
  cv::Mat out(image.size(), CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      if (length < 2) continue;
      // Starting the divisor at 1 keeps it above zero when both ways end before sampling, and
      // makes a flat area come out slightly darker than it was.
      int sum = 0, count = 1;
      const cv::Vec2f v0 = field.at<cv::Vec2f>(y, x);
      for (float way : {-1.0f, 1.0f}) {
        // Both ways start on the pixel itself, so it is weighted twice. Seeding the direction with
        // the signed vector is what sends them apart.
        float dx = way * v0[0], dy = way * v0[1], px = static_cast<float>(x), py = static_cast<float>(y);
        for (int k = 1; k < length; ++k) {
          // The cast truncates towards zero, so a position between −1 and 0 still counts as pixel
          // 0; a line leaves on that side only at −1 or less.
          const int ix = static_cast<int>(px), iy = static_cast<int>(py);
          if (ix < 0 || iy < 0 || ix >= image.cols || iy >= image.rows) break;
          const cv::Vec2f v = field.at<cv::Vec2f>(iy, ix);
          if (v[0] == 0.0f && v[1] == 0.0f) break;
          sum += w[static_cast<size_t>(k)] * image.at<uchar>(iy, ix);
          count += w[static_cast<size_t>(k)];
          float s = dx * v[0] + dy * v[1];
          // v and −v describe the same line, so the sign turns each vector to continue the
          // previous step. In the dead zone the step becomes zero, and as every later dot product
          // is then zero too, the walk resamples that pixel until the length runs out.
          s = s > 1e-10f ? 1.0f : (s < -1e-10f ? -1.0f : 0.0f);
          dx = s * v[0];
          dy = s * v[1];
          px += dx;
          py += dy;
        }
      }
      out.at<uchar>(y, x) = static_cast<uchar>(sum / count);
    }
  return out;
}

// Random lines over a field with zero vectors, jumps out of the image and dead-zone vectors;
// 45 columns: five eight-pixel groups and a tail.
TEST_F(CartoonBaseTest, LicFilterMatchesTheWalkAsWritten) {
  const int w = 45, h = 23;
  cv::Mat image(h, w, CV_8UC1), field(h, w, CV_32FC2);
  cv::RNG rng(8);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int kind = rng.uniform(0, 20);
      const float a = static_cast<float>(rng.uniform(0.0, 6.283));
      // Two vectors of length 1e-6 have a product near 1e-12, inside the dead zone. A walk
      // starting on such a pixel stays there, while one arriving with a step of 2 usually moves
      // on.
      const float len = kind == 0 ? 0.0f : (kind == 1 ? 30.0f : (kind == 2 ? 1e-6f : 2.0f));
      field.at<cv::Vec2f>(y, x) = cv::Vec2f(len * std::cos(a), len * std::sin(a));
    }
  // A field that is a view of a wider one is walked one pixel at a time throughout.
  cv::Mat wider(h, w + 3, CV_32FC2, cv::Scalar(0, 0));
  field.copyTo(wider(cv::Rect(0, 0, w, h)));
  const cv::Mat view = wider(cv::Rect(0, 0, w, h));
  for (const cv::Mat* f : {static_cast<const cv::Mat*>(&field), &view})
    for (int length : {0, 1, 2, 5, 10}) {
      cv::Mat got = image.clone();
      base_.LicFilter(got, *f, length);
      // The comparison is exact, and both layouts are held to the one walk over the plain field,
      // so the view must not change a single pixel.
      EXPECT_EQ(cv::norm(got, ScalarLic(image, field, length, base_.lic_weights_), cv::NORM_INF), 0.0)
          << length << (f == &view ? " view" : "");
    }
}

// Stage 2 replays the first pass's lines for the second: the same as two plain passes, on a
// field with zero vectors, long jumps out of the image and vectors in the dead zone.
TEST_F(CartoonBaseTest, StageTwoEqualsTwoPasses) {
  const int w = 37, h = 29;
  cv::Mat image(h, w, CV_8UC1), field(h, w, CV_32FC2);
  cv::RNG rng(21);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int kind = rng.uniform(0, 20);
      const float a = static_cast<float>(rng.uniform(0.0, 6.283));
      const float len = kind == 0 ? 0.0f : (kind == 1 ? 9.0f : (kind == 2 ? 1e-6f : 2.0f));
      field.at<cv::Vec2f>(y, x) = cv::Vec2f(len * std::cos(a), len * std::sin(a));
    }
  cv::Mat expected = image.clone();
  base_.LicFilter(expected, field, 10);
  // A path depends on the field and not on the image, so with an unchanged field the length 5
  // lines are the beginnings of the length 10 ones. That is what makes replaying them possible.
  base_.LicFilter(expected, field, 5);
  base_.edge_2_ = image.clone();
  // This shares the field's pixels rather than copying them, whereas the edge image is cloned
  // because the stage overwrites it.
  base_.field_2_ = field;
  base_.VideoStep2();
  EXPECT_EQ(cv::norm(base_.edge_2_, expected, cv::NORM_INF), 0.0);
}

TEST_F(CartoonBaseTest, BaseFrameIsNotImplemented) {
  // A plain base object without Init: the call must report the missing implementation instead of
  // needing any tables.
  CartoonStyleBase base;
  cv::Mat out;
  const aError err = base.CartoonFrame(cv::Mat(4, 4, CV_8UC3), out);
  EXPECT_EQ(err.code, -2);
  EXPECT_EQ(err.message, "");
  EXPECT_EQ(err.module, "lumo");
}

}  // namespace
}  // namespace lumo
