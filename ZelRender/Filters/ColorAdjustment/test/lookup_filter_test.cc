// The lookup-image filters on an offscreen graphics layer (llvmpipe): the program beside a CPU
// reference of its two-tap formula, test-written lookup images (inverting, per-channel curves
// against cv::LUT, seeded noise), the blue-1.0 tile, the texture replacement on a new name,
// the wrong-size image, the Corvenna wrapper in a pass unlike the display, and FFmpeg's
// haldclut on the same table rearranged as a Hald image.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "ColorAdjustment/LookupFilter.h"
#include "Gfx/private/gfxState.h"
#include "app_gfx_test.h"
#include "color_test_util.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace filter_test;

// Draws seeded noise pictures through the lookup filter offscreen and checks the read-back pixels
// against a CPU version of the shader's formula, against plain OpenCV results and against FFmpeg.
// Most cases follow one path: a lookup image is built in memory, written as a PNG into the
// fixture's temporary folder, loaded by name through an AssetDirScope, and drawn onto an input
// texture. The scope has to be alive when the image loads, which happens in Init for a name set
// earlier and in SetLookupAssetName for a name set later. The fixture also counts free texture
// slots, so a test can tell whether a replaced map gave its slot back.
class LookupFilterTest : public gfx_test::AppGfxTest {
 protected:
  // Destruction is deferred to the next collection.
  int FreeTextureSlots() {
    gfx().GarbageCollect();
    // Compare this between two moments: an equal count means that as many textures were released
    // as were created in between.
    return gfx().privState()->resourceContainer.textures.NumFreeSlots();
  }
  // gtest builds a new fixture object for each TEST_F, so this member is constructed anew for each
  // test and removed from use with it.
  vlm_test::TempDir dir_{"lookup_filter_test"};
};

// The program's formula with GL's bilinear reads of `lut` (row 0 at v = 0), 0-255.
cv::Vec4f LookupReference(const cv::Mat& lut, const cv::Vec4b& in, float s) {
  // Blue picks the tile and is scaled to 0-63, while red and green stay 0-1 as positions inside a
  // tile. Blue 128 gives 31.62, so the two taps go to tiles 31 and 32.
  const float r = in[0] / 255.0f, g = in[1] / 255.0f, b = in[2] / 255.0f * 63.0f;
  // For a whole b, floor and ceil agree and both taps read the same tile, so blue 255 stops at
  // tile 63 and does not reach for a 64th.
  const float k1 = std::floor(b), k2 = std::ceil(b);
  // Tiles run left to right in rows of eight: tile 31 is row 3, column 7, and tile 32 is row 4,
  // column 0, so neighbouring blue levels can lie at opposite sides of the image.
  const float row1 = std::floor(k1 / 8.0f), col1 = k1 - 8.0f * row1;
  const float row2 = std::floor(k2 / 8.0f), col2 = k2 - 8.0f * row2;
  // 0.0009765625 is half a texel of 512 and 0.123046875 is 63 texels. Red 0 lands on the centre of
  // a tile's first texel and red 1 on the centre of its last, which keeps the bilinear read from
  // mixing in the next tile.
  const float ox = 0.0009765625f + 0.123046875f * r, oy = 0.0009765625f + 0.123046875f * g;
  const cv::Vec4f n1 = SampleBilinear(lut, col1 * 0.125f + ox, row1 * 0.125f + oy);
  const cv::Vec4f n2 = SampleBilinear(lut, col2 * 0.125f + ox, row2 * 0.125f + oy);
  // The blue weight between the two tiles. With the bilinear reads in red and green this makes the
  // lookup trilinear over the cube; blue 128 takes 0.62 of tile 32 and 0.38 of tile 31.
  const float f = b - std::floor(b);
  const cv::Vec4f n = n1 * (1.0f - f) + n2 * f;
  const cv::Vec4f c(in[0], in[1], in[2], in[3]);
  // The input's alpha replaces the map's before the blend, so alpha comes out unchanged at any
  // intensity.
  const cv::Vec4f l(n[0], n[1], n[2], c[3]);
  return c * (1.0f - s) + l * s;
}

// The largest difference over all pixels and all four channels, in steps of 0-255. The reference
// stays unrounded, so the rounding of the 8-bit target alone can account for half a step of the
// result.
double MaxDiffToReference(const cv::Mat& out, const cv::Mat& input, const cv::Mat& lut, float s) {
  double worst = 0.0;
  for (int y = 0; y < input.rows; y++) {
    for (int x = 0; x < input.cols; x++) {
      const cv::Vec4f want = LookupReference(lut, input.at<cv::Vec4b>(y, x), s);
      const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 4; c++) worst = std::max(worst, std::fabs(double(got[c]) - want[c]));
    }
  }
  return worst;
}

// Needs no graphics layer, hence a plain TEST: names, defaults and the shader set-up are available
// before Init. The slot order matters to callers, with the picture at 0 and the lookup image at 1.
TEST(LookupFilterNamesTest, NamesProgramAndDefaults) {
  LookupFilter lookup;
  CorvennaFilter corvenna;
  EXPECT_EQ(lookup.GetName(), "LookupFilter");
  EXPECT_EQ(lookup.GetNickname(), "Lookup");
  EXPECT_EQ(corvenna.GetName(), "CorvennaFilter");
  EXPECT_EQ(corvenna.GetNickname(), "Corvenn");
  EXPECT_EQ(lookup.GetIntensity(), 1.0f);
  EXPECT_TRUE(lookup.GetLookupAssetName().empty());
  EXPECT_FALSE(lookup.HasInited());
  const Oryol::ShaderSetup s = lookup.GetShaderSetup();
  EXPECT_EQ(s.Locator.Location, "LookupProgram");
  // A fatal assertion, because the lines below index block 0; the texture count is guarded the
  // same way.
  ASSERT_EQ(s.NumUniformBlocks(), 1);
  EXPECT_EQ(s.UniformBlockType(0), "FSParam");
  EXPECT_EQ(s.UniformBlockName(0), "_139");
  EXPECT_EQ(s.UniformBlockByteSize(0), 16u);
  EXPECT_EQ(s.UniformBlockLayoutHash(0), 57683234u);
  EXPECT_EQ(s.UniformBlockBindStage(0), Oryol::ShaderStage::FS);
  ASSERT_EQ(s.NumTextures(), 2);
  EXPECT_EQ(s.TexName(0), "inputTexture");
  EXPECT_EQ(s.TexName(1), "inputLookupTexture");
  EXPECT_EQ(s.TexBindSlot(1), 1);
}

// An identity map should return the input at any intensity, so the picture itself serves as a
// second expectation that does not depend on the CPU formula.
TEST_F(LookupFilterTest, IntensityBlendsTheInstalledIdentityLookupAndKeepsAlpha) {
  const cv::Mat lut = InstalledMap("lookup_corvenna.png");
  ASSERT_EQ(lut.size(), cv::Size(512, 512));
  const cv::Mat input = Noise(64, 64, 3);
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  struct Case {
    float intensity;
    double toInput;      // bound on the difference to the input itself
    double toReference;  // bound on the difference to the CPU formula
  };
  // At intensity 0 the lookup has weight 0 and the result must be exact. At 0.5 and 1 the map's
  // 8-bit entries and the target's rounding may cost one step.
  for (const Case& c : {Case{0.0f, 0.0, 0.0}, Case{0.5f, 1.0, 1.0}, Case{1.0f, 1.0, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "intensity " << c.intensity);
    LookupFilter f;
    f.SetLookupAssetName("lookup_corvenna.png");
    f.SetIntensity(c.intensity);
    f.Init(&ctx);
    // Checked separately because at intensity 0 the picture would come out right even with no map
    // loaded.
    ASSERT_TRUE(f.GetLookupTexture().IsValid());
    const cv::Mat out = DrawFilter(f, gfx(), tex, 64, 64);
    EXPECT_LE(MaxDiff(out, input), c.toInput);
    EXPECT_LE(MaxDiffToReference(out, input, lut, c.intensity), c.toReference);
    cv::Mat inAlpha, outAlpha;
    cv::extractChannel(input, inAlpha, 3);
    cv::extractChannel(out, outAlpha, 3);
    // The two bounds above tolerate a step in alpha as well; this one does not.
    EXPECT_EQ(MaxDiff(outAlpha, inAlpha), 0.0);
  }
}

TEST_F(LookupFilterTest, TestWrittenLookupImagesRecolourAsTheirTablesSay) {
  // Per-channel curves, so that the cube is cv::LUT's table sampled at the 64 levels.
  cv::Mat curves(1, 256, CV_8UC3);
  // Three different curves, so that swapped channels show: red is inverted, green squared, blue an
  // S-curve. Entry 128 becomes 127, 64 and 128.
  for (int i = 0; i < 256; i++) {
    const double t = i / 255.0;
    curves.at<cv::Vec3b>(0, i) = cv::Vec3b(uchar(255 - i), uchar(std::lround(255.0 * t * t)),
                                           uchar(std::lround(255.0 * t * t * (3.0 - 2.0 * t))));
  }
  // The curve tables have 256 entries but the cube has 64 levels, so Level turns a cube index into
  // a table index: 32 becomes 130. The filter must interpolate the values between.
  const cv::Mat curveLut = LookupImage([&](int r, int g, int b) {
    return cv::Vec3b(curves.at<cv::Vec3b>(0, Level(r))[0], curves.at<cv::Vec3b>(0, Level(g))[1],
                     curves.at<cv::Vec3b>(0, Level(b))[2]);
  });
  cv::Mat noiseLut = Noise(512, 512, 21, true);
  // Inversion is linear, so interpolating between the 64 levels adds no error beyond rounding.
  const cv::Mat invertLut = LookupImage([](int r, int g, int b) {
    return cv::Vec3b(255 - Level(r), 255 - Level(g), 255 - Level(b));
  });
  WriteMap(dir_ / "curves.png", curveLut);
  WriteMap(dir_ / "noise.png", noiseLut);
  WriteMap(dir_ / "invert.png", invertLut);
  AssetDirScope scope(dir_.path());

  cv::Mat input = Noise(64, 64, 5);
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  cv::Mat rgb, alpha;
  cv::cvtColor(input, rgb, cv::COLOR_RGBA2RGB);
  cv::extractChannel(input, alpha, 3);
  // OpenCV computes the expected pictures directly from the input, without the tile layout, so a
  // mistake shared by LookupImage and LookupReference would still show. Alpha is left out here and
  // compared on its own below.
  cv::Mat inverted = cv::Scalar(255, 255, 255) - rgb, viaLut;
  cv::LUT(rgb, curves, viaLut);

  // The pointers refer to the local images above, which outlive the loop. The curves get a wider
  // bound than the inversion because the squared curve is up to twice as steep, which doubles the
  // effect of rounding a level to 8 bits.
  struct Case {
    const char* file;
    const cv::Mat* lut;
    const cv::Mat* expectedRgb;  // an independent expectation, when there is one
    double toExpected;
  };
  const Case cases[] = {
      {"invert.png", &invertLut, &inverted, 1.0},
      {"curves.png", &curveLut, &viaLut, 2.0},
      {"noise.png", &noiseLut, nullptr, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LookupFilter f;
    f.SetLookupAssetName(c.file);
    f.Init(&ctx);
    const cv::Mat out = DrawFilter(f, gfx(), tex, 64, 64);
    // Looser than the identity test's bound because the noise map can jump by up to 255 between
    // neighbouring entries, where a filter weight off by 1/256 already moves the result by about
    // one step.
    EXPECT_LE(MaxDiffToReference(out, input, *c.lut, 1.0f), 3.0);
    if (c.expectedRgb) {
      cv::Mat outRgb, outAlpha;
      cv::cvtColor(out, outRgb, cv::COLOR_RGBA2RGB);
      cv::extractChannel(out, outAlpha, 3);
      EXPECT_LE(MaxDiff(outRgb, *c.expectedRgb), c.toExpected);
      EXPECT_EQ(MaxDiff(outAlpha, alpha), 0.0);
    }
  }
}

// Blue 255 scales to exactly 63, so the weight between the taps is 0. Any share of the white tile
// 62 would raise red above 10, and red 0 tests the tile border too: it samples texel centre 448,
// right beside tile 62's last column, 447.
TEST_F(LookupFilterTest, BlueOneReadsTile63ForBothTaps) {
  // Only the last tile (column 7, row 7) is coloured; its neighbour tile 62 is white.
  const cv::Mat lut = LookupImage([](int, int, int b) {
    return b == 63   ? cv::Vec3b(10, 200, 30)
           : b == 62 ? cv::Vec3b(255, 255, 255)
                     : cv::Vec3b(0, 0, 0);
  });
  WriteMap(dir_ / "tile63.png", lut);
  AssetDirScope scope(dir_.path());
  // Red and green stay random to visit positions all over the tile; channel 2 is blue in these
  // RGBA pictures.
  cv::Mat input = Noise(16, 16, 9, true);
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) input.at<cv::Vec4b>(y, x)[2] = 255;
  }
  LookupFilter f;
  f.SetLookupAssetName("tile63.png");
  f.Init(&ctx);
  const cv::Mat out = DrawFilter(f, gfx(), TextureFromMat(gfx(), input), 16, 16);
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      // An exact comparison works because all texels that should contribute hold the same colour,
      // whatever the filter weights.
      ASSERT_EQ(out.at<cv::Vec4b>(y, x), cv::Vec4b(10, 200, 30, 255)) << x << "," << y;
    }
  }
}

// The three files hold the same identity cube, so the pictures could not tell them apart; texture
// ids and the slot count do.
TEST_F(LookupFilterTest, RenamingAfterInitReplacesTheOneLookupTexture) {
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    WriteMap(dir_ / name, LookupImage([](int r, int g, int b) {
               return cv::Vec3b(Level(r), Level(g), Level(b));
             }));
  }
  AssetDirScope scope(dir_.path());
  LookupFilter f;
  f.SetLookupAssetName("a.png");
  f.Init(&ctx);
  const Oryol::Id first = f.GetLookupTexture();
  ASSERT_TRUE(first.IsValid());
  // Taken after Init, so the count already includes one loaded map. Two renames that kept their
  // old textures would leave it two lower.
  const int freeAfterInit = FreeTextureSlots();
  f.SetLookupAssetName("b.png");
  // Saved before the next rename, since the getter then returns the id of the third map.
  const Oryol::Id second = f.GetLookupTexture();
  f.SetLookupAssetName("c.png");
  EXPECT_TRUE(second.IsValid());
  EXPECT_TRUE(f.GetLookupTexture().IsValid());
  EXPECT_NE(second, first);
  EXPECT_NE(f.GetLookupTexture(), second);
  EXPECT_EQ(FreeTextureSlots(), freeAfterInit);
  EXPECT_EQ(f.GetLookupAssetName(), "c.png");
}

TEST_F(LookupFilterTest, NameBeforeInitLoadsAtInitAndNoNameLeavesTheSlotEmpty) {
  WriteMap(dir_ / "a.png", LookupImage([](int r, int g, int b) {
             return cv::Vec3b(Level(r), Level(g), Level(b));
           }));
  AssetDirScope scope(dir_.path());
  LookupFilter named;
  // The baseline comes before the name is set, so an early load would show as a lost slot.
  const int before = FreeTextureSlots();
  named.SetLookupAssetName("a.png");
  EXPECT_EQ(FreeTextureSlots(), before);  // nothing loads before Init
  EXPECT_FALSE(named.GetLookupTexture().IsValid());
  named.Init(&ctx);
  EXPECT_TRUE(named.GetLookupTexture().IsValid());
  LookupFilter unnamed;
  unnamed.Init(&ctx);
  EXPECT_FALSE(unnamed.GetLookupTexture().IsValid());
  // It still draws: the slot stays empty.
  const cv::Mat input = Noise(8, 8, 1);
  // Intensity 0 gives the lookup no weight, so the expected picture does not depend on what
  // sampling an empty slot returns.
  unnamed.SetIntensity(0.0f);
  EXPECT_EQ(MaxDiff(DrawFilter(unnamed, gfx(), TextureFromMat(gfx(), input), 8, 8), input), 0.0);
}

TEST_F(LookupFilterTest, ALookupImageOfAnotherSizeIsKeptAndLogged) {
  WriteMap(dir_ / "small.png", Noise(256, 128, 2, true));
  AssetDirScope scope(dir_.path());
  LookupFilter f;
  f.SetLookupAssetName("small.png");
  // Init has to run inside the capture because the image is loaded, and its size reported, there.
  // The texture must still be valid afterwards: a wrong size is logged as an error but does not
  // reject the map.
  const std::string log = vlm_test::CapturedLog([&] { f.Init(&ctx); });
  EXPECT_TRUE(f.GetLookupTexture().IsValid());
  EXPECT_TRUE(vlm_test::Contains(log, "small.png")) << log;
  EXPECT_TRUE(vlm_test::Contains(log, "256 x 128")) << log;
  // Either form of the error-level marker is accepted, so the check does not hang on one log
  // layout.
  EXPECT_TRUE(vlm_test::Contains(log, " E ") || vlm_test::Contains(log, "E/")) << log;

  WriteMap(dir_ / "right.png", Noise(512, 512, 2, true));
  // The filter is initialised by now, so setting the name loads at once and the setter is the call
  // to capture.
  const std::string quiet = vlm_test::CapturedLog([&] { f.SetLookupAssetName("right.png"); });
  EXPECT_FALSE(vlm_test::Contains(quiet, "right.png")) << quiet;
}

// The wrapper's Init must also initialise the inner filter and give it its map name; the draws
// then go through that inner filter. The bound of one step to the input relies on the installed
// map being an identity.
TEST_F(LookupFilterTest, CorvennaDrawsThroughItsInnerFilterInAPassUnlikeTheDisplay) {
  const cv::Mat input = Noise(32, 32, 4);
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  CorvennaFilter f;
  f.Init(&ctx);
  EXPECT_TRUE(f.GetLookupFilter().HasInited());
  EXPECT_EQ(f.GetLookupFilter().GetLookupAssetName(), "lookup_corvenna.png");
  EXPECT_TRUE(f.GetLookupFilter().GetLookupTexture().IsValid());
  // The display has a depth-stencil buffer; these passes have none, or 4 samples.
  const Oryol::DisplayAttrs& display = gfx().DisplayAttrs();
  // A precondition of the test: without a depth buffer on the display, a pass lacking one would be
  // no different from it.
  ASSERT_NE(display.DepthPixelFormat, Oryol::PixelFormat::None);
  const cv::Mat out = DrawFilter(f, gfx(), tex, 32, 32);
  EXPECT_LE(MaxDiff(out, input), 1.0);

  // And into a pass with a depth-stencil buffer of its own.
  using namespace Oryol;
  const TextureSetup ts =
      TextureSetup::RenderTarget2D(32, 32, PixelFormat::RGBA8, PixelFormat::DEPTHSTENCIL);
  const Id color = gfx().CreateResource(ts);
  // The same texture is given twice because this render target was created with both a colour and
  // a depth-stencil format.
  const PassSetup ps = PassSetup::From(color, color);
  RenderPassItem item(gfx().CreateResource(ps), ts, ps, ResourceLabel());
  // The input must be handed over before Draw, which takes only the target area, the passes and
  // the clear action.
  f.UpdateTextures(std::vector<Id>{tex});
  f.Draw(glm::vec4(0, 0, 32, 32), {&item}, PassAction::Clear());
  EXPECT_LE(MaxDiff(ReadPass(gfx(), item), input), 1.0);
}

TEST_F(LookupFilterTest, MatchesFFmpegHaldclutOnTheSameTable) {
  // A seeded smooth cube, as a lookup image and rearranged as a level-8 Hald image
  // (entry r + 64 g + 4096 b at x = i mod 512, y = i div 512, top row first).
  cv::RNG rng(77);
  double coef[3][4];
  for (auto& c : coef) {
    for (double& v : c) v = rng.uniform(-0.4, 0.4);
  }
  // The products of two coordinates make each output depend on more than its own channel, so
  // swapped axes change the result. Values are clamped to 0-1 before rounding; entry (0, 0, 0) is
  // 0.25 in all channels, stored as 64.
  auto cube = [&](int r, int g, int b) {
    cv::Vec3b out;
    const double x[3] = {r / 63.0, g / 63.0, b / 63.0};
    for (int c = 0; c < 3; c++) {
      double v = 0.5 + 0.5 * (x[c] - 0.5) + coef[c][0] * x[0] * x[1] + coef[c][1] * x[1] * x[2] +
                 coef[c][2] * std::sin(3.0 * x[(c + 1) % 3]) * 0.3 + coef[c][3] * x[2] * x[0];
      out[c] = uchar(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0));
    }
    return out;
  };
  WriteMap(dir_ / "cube.png", LookupImage(cube));
  cv::Mat hald(512, 512, CV_8UC3);
  // 512 x 512 equals 64 cubed, so each cube entry fills one pixel. Entry 5000 is r 8, g 14, b 1
  // and lands in row 9, column 392.
  for (int i = 0; i < 512 * 512; i++) {
    const cv::Vec3b c = cube(i % 64, (i / 64) % 64, i / 4096);
    hald.at<cv::Vec3b>(i / 512, i % 512) = cv::Vec3b(c[2], c[1], c[0]);  // BGR for imwrite
  }
  // Written without WriteMap's flip, since FFmpeg reads the Hald image from the top row; the
  // lookup image of the same cube is stored bottom-up.
  ASSERT_TRUE(cv::imwrite(dir_ / "hald.png", hald));
  const cv::Mat input = Noise(64, 64, 8, true);
  cv::Mat inputBgr;
  cv::cvtColor(input, inputBgr, cv::COLOR_RGBA2BGR);
  ASSERT_TRUE(cv::imwrite(dir_ / "input.png", inputBgr));
  std::string log;
  // Trilinear is requested because it matches the filter's two bilinear taps blended by blue;
  // another interpolation would differ between cube entries. The test needs FFmpeg at this fixed
  // path.
  ASSERT_EQ(vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", dir_ / "input.png",
                                  "-i", dir_ / "hald.png", "-filter_complex",
                                  "[0:v][1:v]haldclut=interp=trilinear,format=rgb24", "-frames:v",
                                  "1", dir_ / "peer.png"},
                                 &log),
            0)
      << log;
  cv::Mat peer = cv::imread(dir_ / "peer.png", cv::IMREAD_COLOR);
  // Also catches a failed read, which leaves an empty image of size 0 x 0.
  ASSERT_EQ(peer.size(), input.size());
  cv::cvtColor(peer, peer, cv::COLOR_BGR2RGB);

  AssetDirScope scope(dir_.path());
  LookupFilter f;
  f.SetLookupAssetName("cube.png");
  f.Init(&ctx);
  // Picture row 0 is v = 0 and the read-back's row 0 too, so rows line up with the file's.
  const cv::Mat out = DrawFilter(f, gfx(), TextureFromMat(gfx(), input), 64, 64);
  cv::Mat outRgb;
  cv::cvtColor(out, outRgb, cv::COLOR_RGBA2RGB);
  EXPECT_LE(MaxDiff(outRgb, peer), 2.0);
}

}  // namespace
}  // namespace zelrender
