// Programs drawn offscreen on llvmpipe and read back, beside OpenCV and swscale doing the same
// arithmetic on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "Programs/ShaderPrograms.h"
#include "program_draw_util.h"

using namespace Oryol;
using namespace zelrender;
using program_test::Identity4;
using program_test::MaxDiff;
using program_test::ProgramTest;

namespace {

const double kPi = 3.14159265358979323846;

// A smooth card, so that sub-texel differences between the GPU's and OpenCV's filters stay
// far below one level.
cv::Mat SmoothCard(int w, int h) {
  // Red makes two waves across and green one and a half down. The channels stay within 28 to 228
  // and 40 to 220, so saturate_cast never clips and flattens the card. Blue grows with u, so the
  // left and right edges do not join up, which matters at the seam of the sphere.
  cv::Mat m(h, w, CV_8UC4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const double u = double(x) / w, v = double(y) / h;
      m.at<cv::Vec4b>(y, x) =
          cv::Vec4b(cv::saturate_cast<uint8_t>(128 + 100 * std::sin(2 * kPi * u * 2)),
                    cv::saturate_cast<uint8_t>(128 + 100 * std::cos(2 * kPi * v * 1.5)),
                    cv::saturate_cast<uint8_t>(40 + 180 * u * v), 255);
    }
  }
  return m;
}

// Noise with a fixed seed: neighbouring texels are unrelated, so a picture shifted by one texel, a
// flipped row or a wrong averaging area shows up as a large difference instead of hiding in a
// smooth gradient. Alpha is 255 throughout.
cv::Mat RandomCard(int w, int h, unsigned seed) {
  cv::Mat m(h, w, CV_8UC4);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      m.at<cv::Vec4b>(y, x) =
          cv::Vec4b(uint8_t(rng() & 255), uint8_t(rng() & 255), uint8_t(rng() & 255), 255);
    }
  }
  return m;
}

// Gives four floats per pixel, rows in stored order and levels left at 0 to 255, the same layout
// and scale that Draw returns for an RGBA8 target. Going through `at` keeps it right for a Mat
// whose rows are padded.
std::vector<float> AsFloats(const cv::Mat& rgba) {
  std::vector<float> out;
  out.reserve(rgba.total() * 4);
  for (int y = 0; y < rgba.rows; y++) {
    for (int x = 0; x < rgba.cols; x++) {
      const cv::Vec4b p = rgba.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 4; c++) out.push_back(float(p[c]));
    }
  }
  return out;
}

// Joins the parts with no padding between them. A caller has to spell out the filler that a
// uniform block needs, as in {m, 0, 0, 0} for a lone float.
std::vector<float> Concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Column-major rotation about y by a, then about x by b: R = Rx(b) * Ry(a).
std::vector<float> Rotation(double a, double b) {
  // These arrays are written row by row, as on paper. Only the copy at the end changes to
  // column-major order.
  const double ry[3][3] = {
      {std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
  const double rx[3][3] = {
      {1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
  double r[3][3] = {};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) r[i][j] += rx[i][k] * ry[k][j];
  // Starting from the identity leaves the fourth row and column in place. Element r[2][0] lands in
  // m[2], and r[0][2] in m[8].
  std::vector<float> m = Identity4();
  for (int col = 0; col < 3; col++)
    for (int row = 0; row < 3; row++) m[size_t(col * 4 + row)] = float(r[row][col]);
  return m;
}

// TexFormatParam with T and C the identity, the given bias, box and first-plane size.
std::vector<float> TexFormat(float bias, float boxW, float boxH, float w, float h,
                             const std::vector<float>& color = Identity4()) {
  // T takes floats 0 to 15, the colour matrix 16 to 31, the bias and box 32 to 35 and the size 36
  // to 39. The single-fetch test relies on T coming first when it overwrites it.
  return Concat({Identity4(), color, {bias, 0, boxW, boxH}, {w, h, 0, 0}});
}

// The BT.601 video-range YUV-to-RGB matrix, column-major.
std::vector<float> VideoRangeBT601() {
  // Column 0 holds the weights of Y, column 1 those of U, column 2 those of V, and column 3 the
  // offset. Luma is stretched by 255/219 and chroma by 255/224.
  std::vector<float> m = {1, 1, 1, 0, 0, -0.344f, 1.772f, 0, 1.402f, -0.714f, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 4; i++) m[size_t(i)] *= 1.1643835f;
  for (int i = 4; i < 12; i++) m[size_t(i)] *= 1.1383928f;
  // The offset is taken from the luma column after scaling, so this must follow the first loop:
  // -0.0627451 * 1.1643835 is about -0.0731, which brings Y = 16/255 to 0. The chroma centre is
  // not included here; callers pass it as the bias, 0.50196 (128/255).
  for (int i = 0; i < 3; i++) m[size_t(12 + i)] += -0.0627451f * m[size_t(i)];
  return m;
}

// Turns the two angles into a unit vector, rotates it by R and converts it back to angles. The
// polar angle is measured from +y, so v = 0 is straight up. With R the identity the angles come
// back unchanged, apart from longitude 0, which comes back as 2 pi.
struct Sphere {
  // The source coordinate the projection reads for a polar angle and longitude under R.
  static void Lookup(const std::vector<float>& r, double phi, double theta, double* u, double* v) {
    const double d[3] = {-std::sin(phi) * std::sin(theta), std::cos(phi),
                         std::sin(phi) * std::cos(theta)};
    double e[3];
    for (int row = 0; row < 3; row++) {
      // R is column-major, so row `row` of the product takes elements row, 4 + row and 8 + row.
      // Indexing it the other way would apply the inverse rotation.
      e[row] = r[size_t(row)] * d[0] + r[size_t(4 + row)] * d[1] + r[size_t(8 + row)] * d[2];
    }
    // The hypot is never negative, so this angle stays within 0 to pi and v within 0 to 1.
    const double phi2 = std::atan2(std::hypot(e[0], e[2]), e[1]);
    double theta2 = std::atan2(-e[0], e[2]);
    // atan2 gives -pi to pi, and this moves the result into the range above 0 and up to 2 pi. A
    // longitude of 3 pi / 2 comes out of atan2 as -pi / 2 and is put back, giving u = 0.75.
    // Exactly 0 becomes 2 pi, so u is then 1 and not 0.
    if (theta2 <= 0) theta2 += 2 * kPi;
    *u = theta2 / (2 * kPi);
    *v = phi2 / kPi;
  }
};

// cv::remap of `src` at the texel coordinates of the normalised (u, v) that `at` gives for
// each output pixel (rows bottom first, like the read-back); pixels whose u lies next to the
// seam are flagged in `seam`.
template <typename At>
cv::Mat RemapReference(const cv::Mat& src, int w, int h, At at, cv::Mat* seam,
                       int interpolation = cv::INTER_LINEAR) {
  cv::Mat mx(h, w, CV_32F), my(h, w, CV_32F);
  *seam = cv::Mat::zeros(h, w, CV_8U);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      double u = 0, v = 0;
      // Sampling at pixel centres matches where the rasteriser evaluates the fragment: with w = 96
      // the first column is at 0.5 / 96.
      at((x + 0.5) / w, (y + 0.5) / h, &u, &v);
      // Normalised coordinates put texel centres at half steps, while cv::remap puts them at whole
      // numbers, hence the 0.5. In a card 256 wide, u = 0.5 becomes 127.5, halfway between columns
      // 127 and 128.
      mx.at<float>(y, x) = float(u * src.cols - 0.5);
      my.at<float>(y, x) = float(v * src.rows - 0.5);
      // Close to the seam a tiny difference in angle can move u from one edge of the picture to
      // the other, so the two sides may rightly disagree there. The caller decides whether to use
      // the mask; the flat remaps ignore it.
      if (u < 0.01 || u > 0.99) seam->at<uint8_t>(y, x) = 1;
    }
  }
  cv::Mat out;
  // Coordinates beyond the outermost texel centres take the edge texel, with no wrapping round to
  // the far side.
  cv::remap(src, out, mx, my, interpolation, cv::BORDER_REPLICATE);
  return out;
}

}  // namespace

TEST_F(ProgramTest, PlaneProjectionsMatchRemapsFromTheirFormulas) {
  const cv::Mat card = SmoothCard(256, 128);
  const Id tex = Texture(256, 128, PixelFormat::RGBA8, card.data, int(card.total() * 4),
                         TextureFilterMode::Linear);
  // Both angles are non-zero, so a transposed matrix or rotations applied in the wrong order would
  // change the picture.
  const std::vector<float> rot = Rotation(0.5, 0.35);
  const int w = 96, h = 64;
  const float m = 1.5f;
  struct Case {
    const char* name;
    ShaderSetup setup;
    std::vector<float> fs;
    bool mercator;
  };
  // The two programs share the vertex and texture blocks and differ in the third. Mercator appends
  // its half height `m` to the rotation, padded to four floats.
  const Case cases[] = {
      {"equi", EquiPlaneProgram::Setup(), rot, false},
      {"mercator", MercatorPlaneProgram::Setup(), Concat({rot, {m, 0, 0, 0}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got =
        Draw(c.setup, {tex},
             {Concat({Identity4(), Identity4()}), TexFormat(0, 1, 1, 256, 128), c.fs}, w, h);
    cv::Mat seam;
    const cv::Mat want = RemapReference(
        card, w, h,
        [&](double uvx, double uvy, double* u, double* v) {
          // uvy counts from the bottom row of the read-back, so the top of the output looks
          // towards +y (phi = 0) and the bottom towards -y.
          double phi = (1 - uvy) * kPi;
          // The inverse Mercator formula. At uvy = 0.5 the sinh is 0 and phi is pi / 2, the
          // equator. At uvy = 1, with m = 1.5, the latitude is atan(sinh(1.5)), about 65 degrees,
          // so the poles are never reached.
          if (c.mercator) phi = kPi / 2 - std::atan(std::sinh((uvy - 0.5) * 2 * m));
          Sphere::Lookup(rot, phi, uvx * 2 * kPi, u, v);
        },
        &seam);
    EXPECT_LE(MaxDiff(got, AsFloats(want), w, h, 7,
                      [&](int x, int y) { return seam.at<uint8_t>(y, x) != 0; }),
              2.0f);
  }
}

TEST_F(ProgramTest, EquiPlaneWithoutRotationReadsTheFlippedSource) {
  // The output has the size of the source and the filter is nearest, so each pixel centre falls on
  // a texel centre and the comparison can ask for exact equality.
  const cv::Mat card = RandomCard(32, 16, 7);
  const Id tex = Texture(32, 16, PixelFormat::RGBA8, card.data, int(card.total() * 4),
                         TextureFilterMode::Nearest);
  const auto got =
      Draw(EquiPlaneProgram::Setup(), {tex},
           {Concat({Identity4(), Identity4()}), TexFormat(0, 1, 1, 32, 16), Identity4()}, 32, 16);
  // With no rotation v = 1 - uvy, so output row 0 (uvy = 0.5 / 16) reads v = 15.5 / 16, the last
  // source row.
  cv::Mat flipped;
  cv::flip(card, flipped, 0);
  // Pixel centres never sit on uv.x = 0, where theta' = 0 would become 2 pi (u = 1).
  EXPECT_EQ(MaxDiff(got, AsFloats(flipped), 32, 16, 15, [](int, int) { return false; }), 0.0f);
}

TEST_F(ProgramTest, BoxSamplingMatchesAreaResize) {
  // 4000 x 8 into 1000 x 2 is exactly four to one both ways, so INTER_AREA is the plain mean of 4
  // x 4 texels, the same area as the box of 4 by 4 given to the shader.
  const cv::Mat src = RandomCard(4000, 8, 11);
  const Id tex = Texture(4000, 8, PixelFormat::RGBA8, src.data, int(src.total() * 4),
                         TextureFilterMode::Linear);
  const auto got =
      Draw(NormalProgram::Setup(), {tex}, {Identity4(), TexFormat(0, 4, 4, 4000, 8)}, 1000, 2);
  cv::Mat want;
  cv::resize(src, want, cv::Size(1000, 2), 0, 0, cv::INTER_AREA);
  EXPECT_LE(MaxDiff(got, AsFloats(want), 1000, 2, 15, [](int, int) { return false; }), 2.0f);
}

TEST_F(ProgramTest, SmallOrFlatBoxesAreOneFetch) {
  // Drawn one to one with a nearest filter, a single fetch returns the source unchanged. Averaging
  // neighbouring texels of noise moves some channel by far more than 10 levels, so the two
  // outcomes cannot be confused.
  const cv::Mat src = RandomCard(64, 64, 3);
  const Id tex = Texture(64, 64, PixelFormat::RGBA8, src.data, int(src.total() * 4),
                         TextureFilterMode::Nearest);
  struct Case {
    float bw, bh;
    bool single;
  };
  // A box of 2 x 2 still counts as small, and one with no height is a single fetch however wide it
  // is. The 2.5 x 1 case shows that exceeding 2 on one axis is enough to start averaging.
  const Case cases[] = {{1, 1, true}, {2, 2, true}, {4, 0, true}, {2.5f, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bw << " x " << c.bh);
    const auto got = Draw(NormalProgram::Setup(), {tex},
                          {Identity4(), TexFormat(0, c.bw, c.bh, 64, 64)}, 64, 64);
    const float diff = MaxDiff(got, AsFloats(src), 64, 64, 15, [](int, int) { return false; });
    if (c.single) {
      EXPECT_EQ(diff, 0.0f);
    } else {
      EXPECT_GT(diff, 10.0f);
    }
  }
}

// The single-fetch program stands in for the box program wherever the box program makes one
// fetch: the same picture to the bit, through a texture transform and a bilinear magnification.
TEST_F(ProgramTest, SingleFetchProgramDrawsWhatTheBoxProgramDrawsForSmallBoxes) {
  // The 37 x 23 source is drawn at 90 x 61, which is no whole multiple, so the bilinear weights
  // take many different fractions and a small difference in coordinates would show.
  const cv::Mat src = RandomCard(37, 23, 5);
  const Id tex = Texture(37, 23, PixelFormat::RGBA8, src.data, int(src.total() * 4),
                         TextureFilterMode::Linear);
  // A quarter turn about the centre with a horizontal flip, as a picture's UV matrix can be.
  const std::vector<float> turn = {0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1};
  struct Case {
    float bw, bh;
    std::vector<float> transform;
  };
  // These boxes must all be ones for which the box program makes a single fetch. A larger one
  // would make it average, and the equality below would no longer hold.
  const Case cases[] = {{0, 0, Identity4()}, {0.4f, 0.4f, Identity4()}, {2, 2, Identity4()},
                        {2, 0.5f, turn},     {1, 1, turn}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bw << " x " << c.bh);
    std::vector<float> block = TexFormat(0.5f, c.bw, c.bh, 37, 23);
    // Replaces T, the first sixteen floats of the block. `turn` is column-major and sends (u, v)
    // to (1 - v, 1 - u): (0.25, 0) reads (1, 0.75), and the centre stays where it is.
    std::copy(c.transform.begin(), c.transform.end(), block.begin());
    const auto box = Draw(NormalProgram::Setup(), {tex}, {Identity4(), block}, 90, 61);
    const auto single = Draw(NormalProgramSingleFetch::Setup(), {tex}, {Identity4(), block}, 90, 61);
    // Both draws get the same texture and blocks, so any difference comes from the programs
    // themselves and no tolerance is needed.
    EXPECT_EQ(MaxDiff(single, box, 90, 61, 15, [](int, int) { return false; }), 0.0f);
  }
}

namespace {

// swscale's planes of an RGBA picture, and its own conversion of them back to RGBA.
struct YuvPlanes {
  // Only the planes of the requested format are filled: y and uv for NV12, y, u and v for YUV420P.
  // The others keep their zeros.
  std::vector<uint8_t> y, u, v, uv;  // uv: interleaved (NV12)
  // The reference is this round trip and not the original picture, so what 8-bit chroma at half
  // size loses is lost on both sides of the comparison.
  cv::Mat back;
};

YuvPlanes SwsPlanes(const cv::Mat& rgba, AVPixelFormat fmt) {
  const int w = rgba.cols, h = rgba.rows;
  YuvPlanes p;
  // Width and height must be even, as each chroma plane is half the size both ways. For 64 x 64
  // that is 4096 bytes of y, 1024 each of u and v, and 2048 of uv.
  p.y.resize(size_t(w * h));
  p.u.resize(size_t(w * h / 4));
  p.v.resize(size_t(w * h / 4));
  p.uv.resize(size_t(w * h / 2));
  const int flags = SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  SwsContext* to =
      sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, fmt, flags, nullptr, nullptr, nullptr);
  SwsContext* from =
      sws_getContext(w, h, fmt, w, h, AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr);
  const uint8_t* srcData[1] = {rgba.data};
  // This stride assumes rows with no padding between them, which holds for a Mat that allocated
  // its own pixels but not for a region cut out of a wider one.
  const int srcStride[1] = {w * 4};
  uint8_t* planes[3] = {p.y.data(), fmt == AV_PIX_FMT_NV12 ? p.uv.data() : p.u.data(), p.v.data()};
  // An interleaved NV12 row holds w / 2 pairs and so takes w bytes, while a separate chroma row
  // takes w / 2. NV12 has two planes, so the third pointer and stride go unused for it.
  int strides[3] = {w, fmt == AV_PIX_FMT_NV12 ? w : w / 2, w / 2};
  // This has to run before the second sws_scale, which reads the planes written here.
  sws_scale(to, srcData, srcStride, 0, h, planes, strides);
  p.back = cv::Mat(h, w, CV_8UC4);
  uint8_t* dst[1] = {p.back.data};
  int dstStride[1] = {w * 4};
  sws_scale(from, planes, strides, 0, h, dst, dstStride);
  sws_freeContext(to);
  sws_freeContext(from);
  return p;
}

}  // namespace

TEST_F(ProgramTest, YuvVariantsMatchSwscaleOnItsOwnPlanes) {
  // Slowly varying chroma: swscale and the GPU site and upsample chroma differently.
  const int w = 64, h = 64;
  cv::Mat rgba(h, w, CV_8UC4);
  // The waves are 256 and 512 pixels long in a 64-pixel picture. Red changes by at most about 1.5
  // levels per pixel, so siting the chroma half a pixel away costs less than one level.
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      rgba.at<cv::Vec4b>(y, x) =
          cv::Vec4b(cv::saturate_cast<uint8_t>(128 + 60 * std::sin(2 * kPi * x / 256.0)),
                    cv::saturate_cast<uint8_t>(100 + 50 * std::cos(2 * kPi * y / 256.0)),
                    cv::saturate_cast<uint8_t>(90 + 30 * std::sin(2 * kPi * (x + y) / 512.0)), 255);
    }
  }
  // The outer two pixels are left out because upsampling there depends on how each side extends
  // chroma past the edge.
  const auto skipBorder = [&](int x, int y) { return x < 2 || y < 2 || x >= w - 2 || y >= h - 2; };
  // The bias, 128/255, is what neutral chroma is stored as. It goes with the matrix, whose offset
  // column covers luma only.
  const std::vector<float> tf = TexFormat(0.50196f, 1, 1, w, h, VideoRangeBT601());
  const auto lin = TextureFilterMode::Linear;
  {
    SCOPED_TRACE("NV12");
    const YuvPlanes p = SwsPlanes(rgba, AV_PIX_FMT_NV12);
    const Id y = Texture(w, h, PixelFormat::L8, p.y.data(), w * h, lin);
    // The chroma texture is 32 x 32 with two bytes per texel, which gives the same w * h / 2 bytes
    // that SwsPlanes allocated.
    const Id uv = Texture(w / 2, h / 2, PixelFormat::RG8, p.uv.data(), w * h / 2, lin);
    const auto got = Draw(NormalProgram_NV12::Setup(), {y, uv}, {Identity4(), tf}, w, h);
    EXPECT_LE(MaxDiff(got, AsFloats(p.back), w, h, 7, skipBorder), 2.0f);
  }
  {
    SCOPED_TRACE("YUV");
    const YuvPlanes p = SwsPlanes(rgba, AV_PIX_FMT_YUV420P);
    const Id y = Texture(w, h, PixelFormat::L8, p.y.data(), w * h, lin);
    const Id u = Texture(w / 2, h / 2, PixelFormat::L8, p.u.data(), w * h / 4, lin);
    const Id v = Texture(w / 2, h / 2, PixelFormat::L8, p.v.data(), w * h / 4, lin);
    const auto got = Draw(NormalProgram_YUV::Setup(), {y, u, v}, {Identity4(), tf}, w, h);
    EXPECT_LE(MaxDiff(got, AsFloats(p.back), w, h, 7, skipBorder), 2.0f);
  }
}

TEST_F(ProgramTest, ChromaPlanesUseHalfTheSizeAndTheSameBox) {
  // 4000 x 8 luma, 2000 x 4 chroma, into 1000 x 2 with a 4 x 4 box: luma averages 4 x 4 luma
  // texels, chroma 4 x 4 chroma texels (twice the area). C = identity, no bias: the output is
  // (Y, U, V, 1) itself.
  const int w = 4000, h = 8;
  std::mt19937 rng(17);
  std::vector<uint8_t> y(size_t(w * h)), uv(size_t(w * h / 2));
  for (uint8_t& v : y) v = uint8_t(rng() & 255);
  for (uint8_t& v : uv) v = uint8_t(rng() & 255);
  const auto lin = TextureFilterMode::Linear;
  const Id yTex = Texture(w, h, PixelFormat::L8, y.data(), int(y.size()), lin);
  const Id uvTex = Texture(w / 2, h / 2, PixelFormat::RG8, uv.data(), int(uv.size()), lin);
  const auto got = Draw(NormalProgram_NV12::Setup(), {yTex, uvTex},
                        {Identity4(), TexFormat(0, 4, 4, float(w), float(h))}, 1000, 2);
  // Reads channel c (0 for U, 1 for V) of one chroma texel, clamped to the edge, since the box of
  // the outermost pixels reaches one texel outside the plane.
  const auto chroma = [&](int i, int j, int c) {
    i = std::min(std::max(i, 0), w / 2 - 1);
    j = std::min(std::max(j, 0), h / 2 - 1);
    return double(uv[size_t((j * (w / 2) + i) * 2 + c)]);
  };
  float worst = 0;
  for (int oy = 0; oy < 2; oy++) {
    for (int ox = 0; ox < 1000; ox++) {
      // Output pixel ox = 10 covers luma columns 40 to 43. Its centre is 42 in luma texels and 21
      // in chroma texels, so a chroma box four wide covers columns 19 to 22, which is 2 * ox - 1
      // to 2 * ox + 2.
      double want[3] = {0, 0, 0};
      for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) want[0] += y[size_t((oy * 4 + j) * w + ox * 4 + i)] / 16.0;
      for (int c = 0; c < 2; c++)
        for (int j = -1; j < 3; j++)
          for (int i = -1; i < 3; i++)
            want[1 + c] += chroma(2 * ox + i, 2 * oy + j, c) / 16.0;
      for (int c = 0; c < 3; c++) {
        const float d = float(std::abs(got[size_t((oy * 1000 + ox) * 4 + c)] - want[c]));
        worst = std::max(worst, d);
      }
    }
  }
  EXPECT_LE(worst, 2.0f);
}

TEST_F(ProgramTest, RemapsMatchBilinearRemaps) {
  const cv::Mat card = SmoothCard(64, 64);
  const Id tex = Texture(64, 64, PixelFormat::RGBA8, card.data, int(card.total() * 4),
                         TextureFilterMode::Linear);
  // A 16 x 16 map of warped normalised source positions, read texel by texel.
  const int mw = 16, mh = 16;
  // The wobble keeps x within 0.07 to 0.93 and y within 0.13 to 0.87, so the lookups stay away
  // from the card's edges and the seam mask can be ignored.
  std::vector<float> map(size_t(mw * mh * 2));
  for (int j = 0; j < mh; j++) {
    for (int i = 0; i < mw; i++) {
      map[size_t((j * mw + i) * 2)] = float(0.1 + 0.8 * i / (mw - 1) + 0.03 * std::sin(j * 0.7));
      map[size_t((j * mw + i) * 2 + 1)] =
          float(0.15 + 0.7 * j / (mh - 1) + 0.02 * std::cos(i * 0.5));
    }
  }
  // The map is fetched with a nearest filter, so the blending between its texels has to come from
  // the shader. `lookup` does the same blending on the CPU.
  const Id mapTex = Texture(mw, mh, PixelFormat::RG32F, map.data(), int(map.size() * 4),
                            TextureFilterMode::Nearest);
  // The exact bilinear lookup at a normalised map position, with the map's rows as stored.
  const auto lookup = [&](double px, double py, double* sx, double* sy) {
    const double fx = px * mw - 0.5, fy = py * mh - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    const auto at = [&](int i, int j, int c) {
      // At the last column or row the second neighbour lies outside the map. Clamping repeats the
      // edge value; its weight there is 0 when the position is exactly on the last texel centre.
      i = std::min(std::max(i, 0), mw - 1);
      j = std::min(std::max(j, 0), mh - 1);
      return double(map[size_t((j * mw + i) * 2 + c)]);
    };
    for (int c = 0; c < 2; c++) {
      const double top = at(x0, y0, c) + (at(x0 + 1, y0, c) - at(x0, y0, c)) * ax;
      const double bottom = at(x0, y0 + 1, c) + (at(x0 + 1, y0 + 1, c) - at(x0, y0 + 1, c)) * ax;
      (c == 0 ? *sx : *sy) = top + (bottom - top) * ay;
    }
  };
  const int w = 48, h = 48;
  // Flip 0 keeps the stored v and flip 1 turns it into 1 - v, as (1 - 2 * flip) * v + flip works
  // out.
  for (const float flip : {0.0f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "Remap flip " << flip);
    const auto got =
        Draw(Remap::Setup(), {mapTex, tex}, {Identity4(), {float(mw), float(mh), flip, 0}}, w, h);
    cv::Mat seam;
    const cv::Mat want = RemapReference(
        card, w, h,
        [&](double uvx, double uvy, double* u, double* v) {
          double st[2];
          // Stretches the output over the centres of the first and last map texels and not over
          // the map's outer edges: uvx = 0 gives 0.5 / 16, which is map column 0, and uvx = 1
          // gives 15.5 / 16, column 15.
          lookup((uvx * (mw - 1) + 0.5) / mw, (uvy * (mh - 1) + 0.5) / mh, &st[0], &st[1]);
          *u = st[0];
          *v = (1 - 2 * flip) * st[1] + flip;
        },
        &seam);
    EXPECT_LE(MaxDiff(got, AsFloats(want), w, h, 7, [](int, int) { return false; }), 1.0f);
  }
  for (const bool on : {true, false}) {
    SCOPED_TRACE(testing::Message() << "PlaneRemap map " << on);
    // Positions in texels of the source: the divisor is the source size.
    std::vector<float> texels = map;
    // This program takes positions in texels and divides them by the size in its block, 64 x 64.
    // Scaling by 64 here makes the expected picture use the same normalised positions as before.
    for (float& t : texels) t *= 64.0f;
    const Id texelMap = Texture(mw, mh, PixelFormat::RG32F, texels.data(), int(texels.size() * 4),
                                TextureFilterMode::Nearest);
    const auto got = Draw(PlaneRemap::Setup(), {texelMap, tex},
                          {Concat({Identity4(), Identity4()}),
                           TexFormat(0, 1, 1, 64, 64),
                           {float(mw), float(mh), 64, 64, on ? 1.0f : 0.0f, 0, 0, 0}},
                          w, h);
    cv::Mat seam;
    const cv::Mat want = RemapReference(
        card, w, h,
        [&](double uvx, double uvy, double* u, double* v) {
          // With the switch at 0 the map plays no part, and the result is the card itself scaled
          // to the output.
          if (!on) {
            *u = uvx;
            *v = uvy;
            return;
          }
          // Two reversals happen here. The map row is counted from the other end, so uvy = 0 reads
          // row 15, and the v found there is then turned into 1 - v. Dropping either one gives a
          // different picture.
          double st[2];
          lookup(uvx * (mw - 1) / mw + 0.5 / mw, 1 - (uvy * (mh - 1) / mh + 0.5 / mh), &st[0],
                 &st[1]);
          *u = st[0];
          *v = 1 - st[1];
        },
        &seam);
    EXPECT_LE(MaxDiff(got, AsFloats(want), w, h, 7, [](int, int) { return false; }), 1.0f);
  }
}

TEST_F(ProgramTest, PaddingPictures) {
  const cv::Mat src = RandomCard(40, 4, 5);
  const Id tex = Texture(40, 4, PixelFormat::RGBA8, src.data, int(src.total() * 4),
                         TextureFilterMode::Nearest);
  const std::vector<float> vs = Concat({Identity4(), Identity4()});
  // Picks the four channels of pixel (x, y) from an image w pixels wide, so that a whole pixel can
  // be compared at once.
  const auto column = [&](const std::vector<float>& img, int w, int x, int y) {
    return cv::Vec4f(img[size_t((y * w + x) * 4)], img[size_t((y * w + x) * 4 + 1)],
                     img[size_t((y * w + x) * 4 + 2)], img[size_t((y * w + x) * 4 + 3)]);
  };
  const std::vector<float> srcF = AsFloats(src);
  struct Case {
    const char* name;
    ShaderSetup setup;
    float a, b;
    int outW;
    int (*sourceColumn)(int x);  // the source column each output column shows
  };
  // A padding of 0.25 adds a quarter of the 40 source columns, so 50 output columns keep one pixel
  // per source column and the match can be exact. In the mirrored case the strip is on the right:
  // column 40 shows 39 and column 49 shows 30.
  const Case cases[] = {
      {"repeat 0, 0", RepeatPaddingProgram::Setup(), 0, 0, 40, [](int x) { return x; }},
      // The leftmost fifth of the output repeats the right quarter of the image.
      {"repeat 0.25, 0", RepeatPaddingProgram::Setup(), 0.25f, 0, 50,
       [](int x) { return x < 10 ? 30 + x : x - 10; }},
      {"repeat 0, 0.25", RepeatPaddingProgram::Setup(), 0, 0.25f, 50,
       [](int x) { return x < 40 ? x : x - 40; }},
      {"mirror 0, 0", MirrorPaddingProgram::Setup(), 0, 0, 40, [](int x) { return x; }},
      {"mirror 0.25, 0", MirrorPaddingProgram::Setup(), 0.25f, 0, 50,
       [](int x) { return x < 40 ? x : 79 - x; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Draw(c.setup, {tex}, {vs, {c.a, c.b, 0, 0}}, c.outW, 4);
    for (int y = 0; y < 4; y++) {
      for (int x = 0; x < c.outW; x++) {
        // Stops at the first wrong pixel, which also ends the test, so one misplaced strip does
        // not print hundreds of failures.
        ASSERT_EQ(column(got, c.outW, x, y), column(srcF, 40, c.sourceColumn(x), y))
            << "x " << x << " y " << y;
      }
    }
  }
}

TEST_F(ProgramTest, StickerOutsideIsTransparentWhite) {
  const uint8_t solid[4 * 4 * 4] = {};
  std::vector<uint8_t> px(sizeof(solid));
  // The sticker is a single colour, so the checks below depend only on whether a pixel falls
  // inside it and not on how it is turned.
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 10;
    px[i + 1] = 200;
    px[i + 2] = 30;
    px[i + 3] = 255;
  }
  const Id tex =
      Texture(4, 4, PixelFormat::RGBA8, px.data(), int(px.size()), TextureFilterMode::Nearest);
  // N turns the direction of the quad's centre (-z) onto the sticker's centre (-y).
  std::vector<float> n = Identity4();
  // In column-major order this makes the second column (0, 0, -1) and the third (0, 1, 0).
  // Multiplying (0, 0, -1) by it gives minus the third column, (0, -1, 0).
  n[5] = 0;
  n[6] = -1;
  n[9] = 1;
  n[10] = 0;
  const int w = 32, h = 32;
  // The sphere direction is computed per vertex: a fine grid keeps it close to the sphere.
  const auto got =
      Draw(StickerFlattenProgram::Setup(), {tex}, {Concat({Identity4(), n}), {0.5f, 0.5f, 0, 0}}, w,
           h, PixelFormat::RGBA8, GridMesh(32));
  const auto at = [&](int x, int y) {
    const size_t i = size_t((y * w + x) * 4);
    return cv::Vec4f(got[i], got[i + 1], got[i + 2], got[i + 3]);
  };
  // The middle pixel must hit the sticker. The two opposite corners must miss it and come back
  // white with alpha 0, not transparent black.
  EXPECT_EQ(at(16, 16), cv::Vec4f(10, 200, 30, 255));
  EXPECT_EQ(at(0, 0), cv::Vec4f(255, 255, 255, 0));
  EXPECT_EQ(at(31, 31), cv::Vec4f(255, 255, 255, 0));
}

TEST_F(ProgramTest, ConvertersClampOnlyForThreePlanes) {
  // Full-scale luma and chroma under a full-range BT.601 matrix whose alpha row gives 0.5:
  // red is above 1 and alpha below 1 before any clamp.
  std::vector<float> c = {1, 1, 1, 0, 0, -0.344f, 1.772f, 0, 1.402f, -0.714f, 0, 0, 0, 0, 0, 0.5f};
  // The matrix comes first and the bias after it, padded to four floats, to match the converters'
  // fragment block.
  const std::vector<float> fs = Concat({c, {0.50196f, 0, 0, 0}});
  const uint8_t full[4] = {255, 255, 255, 255};
  const auto nearest = TextureFilterMode::Nearest;
  const Id y = Texture(2, 2, PixelFormat::L8, full, 4, nearest);
  const Id uv = Texture(1, 1, PixelFormat::RG8, full, 2, nearest);
  const Id u = Texture(1, 1, PixelFormat::L8, full, 1, nearest);
  // The expected values before any clamp are about 1.698 for red, 0.473 for green and 1.883 for
  // blue.
  const double red = 1.0 + 1.402 * (1.0 - 0.50196);
  const double blue = 1.0 + 1.772 * (1.0 - 0.50196);
  const double green = 1.0 - (0.344 + 0.714) * (1.0 - 0.50196);

  // The target is RGBA32F because an 8-bit one would clamp on writing, and the two converters
  // could not be told apart in red and blue.
  const auto nv12 =
      Draw(NV12ToRGBProgram::Setup(), {y, uv}, {Identity4(), fs}, 2, 2, PixelFormat::RGBA32F);
  EXPECT_NEAR(nv12[0], red, 1e-3);
  EXPECT_NEAR(nv12[1], green, 1e-3);
  EXPECT_NEAR(nv12[2], blue, 1e-3);
  EXPECT_NEAR(nv12[3], 0.5, 1e-6);

  // The same full-scale texture serves as both U and V. Red and blue must come back as exactly 1,
  // and alpha as 1 although the matrix gives 0.5; green is already in range and keeps its value.
  const auto yuv =
      Draw(YUV420PToRGBProgram::Setup(), {y, u, u}, {Identity4(), fs}, 2, 2, PixelFormat::RGBA32F);
  EXPECT_EQ(yuv[0], 1.0f);
  EXPECT_NEAR(yuv[1], green, 1e-3);
  EXPECT_EQ(yuv[2], 1.0f);
  EXPECT_EQ(yuv[3], 1.0f);
}

TEST_F(ProgramTest, RgbToYuvPlaneWriters) {
  // Four source columns of different grey levels; one output texel holds their four lumas.
  const uint8_t px[4 * 4] = {0, 0, 0, 255, 64, 64, 64, 255, 128, 128, 128, 255, 255, 255, 255, 255};
  const Id tex = Texture(4, 1, PixelFormat::RGBA8, px, 16, TextureFilterMode::Nearest);
  // The only output pixel has its centre at 2 in source texels. The offsets -1.5 to 1.5 move it to
  // 0.5, 1.5, 2.5 and 3.5, the centres of the four columns.
  const std::vector<float> vsY = Concat({Identity4(), {4, 0, 0, 0}, {-1.5f, -0.5f, 0.5f, 1.5f}});
  const auto y =
      Draw(RGBToYUV_YPlnaeProgram::Setup(), {tex}, {vsY, {0.5f, 0.25f, 0.25f, 0.0f}}, 1, 1);
  // The weights 0.5, 0.25 and 0.25 add up to 1 with no offset, so a grey level is its own luma.
  EXPECT_NEAR(y[0], 0, 1);
  EXPECT_NEAR(y[1], 64, 1);
  EXPECT_NEAR(y[2], 128, 1);
  EXPECT_NEAR(y[3], 255, 1);

  // U from red, V from blue; the switch exchanges the two U values only when exactly 1.
  const uint8_t two[2 * 4] = {40, 0, 200, 255, 160, 0, 80, 255};
  const Id pair = Texture(2, 1, PixelFormat::RGBA8, two, 8, TextureFilterMode::Nearest);
  // The same idea with two columns: the centre is at 1, and the offsets -0.5 and 0.5 reach the
  // texel centres 0.5 and 1.5.
  const std::vector<float> vsUV = Concat({Identity4(), {2, 1, -0.5f, 0}, {0.5f, 0, 0, 0}});
  // 0.999 is there to show that the switch is a test for 1 and not a blend or a threshold at one
  // half.
  for (const float sw : {0.0f, 0.999f, 1.0f}) {
    SCOPED_TRACE(sw);
    const auto o = Draw(RGBToYUV_UVPlnaeProgram::Setup(), {pair},
                        {vsUV, {1, 0, 0, 0, 0, 0, 1, 0, sw, 0, 0, 0}}, 1, 1);
    const bool swapped = sw == 1.0f;
    // The output holds U, V, U, V for the two source texels: 40, 200, 160, 80. With the switch on,
    // the U values trade places and the V values stay.
    EXPECT_NEAR(o[0], swapped ? 160 : 40, 1);
    EXPECT_NEAR(o[1], 200, 1);
    EXPECT_NEAR(o[2], swapped ? 40 : 160, 1);
    EXPECT_NEAR(o[3], 80, 1);
  }
}
