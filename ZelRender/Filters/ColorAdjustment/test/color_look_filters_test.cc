// The colour looks and the copy filter on an offscreen graphics layer (llvmpipe). Every look is
// drawn over a seeded picture with the installed neutral maps and with maps the test writes,
// and compared with the same program computed on the CPU (colour matrices, luma weights,
// d = tc . tc read with clamped edges); names, programs and sampler slots against the family
// table; alpha 1 always; Early Bird's rows following b0; Hefe without its gradient map; the
// exact copy.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <glm/glm.hpp>
#include <memory>

#include "ColorAdjustment/ColorLookFilters.h"
#include "app_gfx_test.h"
#include "color_test_util.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace filter_test;
using glm::vec2;
using glm::vec3;

// Maps by slot (slot 0 unused), RGBA, row 0 at v = 0.
using MapSet = std::vector<cv::Mat>;

// SampleBilinear answers on the 0 to 255 scale; the division brings it to the 0 to 1 range the
// shader arithmetic works in.
glm::vec4 Tex(const cv::Mat& m, float u, float v) {
  const cv::Vec4f s = SampleBilinear(m, u, v);
  return glm::vec4(s[0], s[1], s[2], s[3]) / 255.0f;
}
// The basic step of these programs: one read per channel, each at its own position and keeping
// only its own channel. With v fixed at 0.5 it applies a curve; with u = vec3(d) and v = c it
// shades the colour by distance from the centre.
vec3 ReadPairs(const cv::Mat& m, vec3 u, vec3 v) {
  return vec3(Tex(m, u.r, v.r).r, Tex(m, u.g, v.g).g, Tex(m, u.b, v.b).b);
}
// The default rows are 1/6, 1/2 and 5/6, the middles of three equal bands, so red, green and blue
// each have their curve in a band of one map and filtering stays clear of the neighbouring band.
vec3 ThreeRows(const cv::Mat& m, vec3 c, vec3 rows = vec3(0.16666f, 0.5f, 0.83333f)) {
  return ReadPairs(m, c, rows);
}

const vec3 kL(0.3f, 0.59f, 0.11f);

// Each program of the family, on the CPU.
vec3 Look(const std::string& program, const MapSet& m, vec3 c, vec2 texcoord) {
  // tc runs from -1 to 1 over the picture, so d is 0 at the centre, 1 at the middle of an edge and
  // 2 at a corner. Reads at d above 1 rely on the clamped edge of the map.
  const vec2 tc = 2.0f * texcoord - 1.0f;
  const float d = glm::dot(tc, tc);
  if (program == "ThreeChannelLookupProgram") return ThreeRows(m[1], c);
  if (program == "BOLookupProgram") {
    // The first map is read at the pixel's own place in the picture, and its colour becomes the
    // column of the second map while the picture's colour picks the row.
    const glm::vec4 x = Tex(m[1], texcoord.x, texcoord.y);
    c = ReadPairs(m[2], vec3(x), c);
    return ThreeRows(m[3], c);
  }
  if (program == "BrannanProgram") {
    // glm takes these vectors as columns, so red comes out as 1.10515 r - 0.08805 g - 0.0171 b.
    // Those weights add up to 1, as green's do, and blue's to 0.9977, so greys pass almost
    // unchanged. Written as rows, the matrix would tint them.
    const glm::mat3 m1(vec3(1.10515f, -0.04485f, -0.046f), vec3(-0.08805f, 1.06195f, -0.0892f),
                       vec3(-0.0171f, -0.0171f, 1.1329f));
    c = ReadPairs(m[1], c, vec3(0.5f));
    c = m1 * c;
    const vec3 s = ReadPairs(m[2], c, vec3(0.5f));
    // At the centre the result is the map's colour s, and from d = 1 outwards it is c untouched; d
    // = 0.5 mixes them half and half.
    c = glm::mix(s, c, glm::smoothstep(0.0f, 1.0f, d));
    c = ReadPairs(m[3], c, vec3(0.5f));
    const float l = glm::dot(c, kL);
    c = glm::mix(vec3(Tex(m[4], l, 0.5f)), c, 0.5f);
    return ReadPairs(m[5], c, vec3(0.5f));
  }
  if (program == "EarlyBirdProgram") {
    const glm::mat3 m2(vec3(1.2103f, -0.0897f, -0.091f), vec3(-0.1761f, 1.1239f, -0.1774f),
                       vec3(-0.0342f, -0.0342f, 1.2658f));
    c = ReadPairs(m[1], c, vec3(0.5f));
    const float g = glm::dot(kL, c);
    const vec3 o = vec3(Tex(m[2], g, 0.5f));
    c = m2 * glm::mix(c, o, 0.5f);
    // b0 must be taken here, after the matrix and before the read by d changes c. Two later reads
    // use it as their row for all three channels.
    const float b0 = c.b;
    c = ReadPairs(m[3], vec3(d), c);
    // w is 0 at the centre, about 0.48 at d = 1 and 1 in the corners, where 2^1.35 / 1.65 = 1.54
    // is already past the upper edge of 1.25. The centre therefore shows the map's colour and the
    // corners keep c.
    const float w = glm::smoothstep(0.0f, 1.25f, std::pow(d, 1.35f) / 1.65f);
    const vec3 s = ReadPairs(m[4], c, vec3(b0));
    c = glm::mix(s, c, w);
    return ReadPairs(m[5], c, vec3(b0));
  }
  if (program == "HefeProgram") {
    c = ThreeRows(m[1], c);
    // The second map's colour at this pixel selects the column in the third. Slot 4 is not read at
    // all, which the test without the gradient map checks on the real filter.
    const vec3 k = vec3(Tex(m[2], texcoord.x, texcoord.y));
    return ReadPairs(m[3], k, c);
  }
  if (program == "InkwellProgram") {
    const float g = glm::dot(vec3(0.3f, 0.6f, 0.1f), c);
    // Only the red channel of the top band is read and copied to all three, so the output is grey.
    // The weights differ slightly from kL.
    return vec3(Tex(m[1], g, 0.16666f).r);
  }
  if (program == "LookupVignetteProgram") return ReadPairs(m[2], vec3(d), ThreeRows(m[1], c));
  if (program == "LordKelvinProgram") return ReadPairs(m[1], c, vec3(0.5f));
  if (program == "SutroProgram") {
    c = ReadPairs(m[1], vec3(d), c);
    // The offset balances the red tint: 0.1019 * 0.3 is about 0.0306, so the tinted grey (k +
    // 0.1019, k, k) has the same luma as c. Changing either number alone would brighten or darken
    // the picture.
    const float k = glm::dot(kL, c) - 0.03058f;
    c = glm::mix(c, vec3(0.1019f, 0.0f, 0.0f) + k, 0.32f);
    c = ReadPairs(m[3], vec3(Tex(m[2], texcoord.x, texcoord.y)), c);
    return ThreeRows(m[4], c);
  }
  if (program == "ToasterProgram") {
    const vec3 rows(0.16666f, 0.5f, 0.833333f);
    // The order of the four reads is part of the look: texture at the pixel's place, three-band
    // curves, shading by d, then the final bands. Swapping two of them gives different colours,
    // since none of the maps need be linear.
    c = ReadPairs(m[2], vec3(Tex(m[1], texcoord.x, texcoord.y)), c);
    c = ReadPairs(m[3], c, rows);
    c = ReadPairs(m[4], vec3(d), c);
    return ReadPairs(m[5], c, rows);
  }
  if (program == "ValenciaProgram") {
    const glm::mat3 m3(vec3(1.1402f, -0.0598f, -0.061f), vec3(-0.1174f, 1.0826f, -0.1186f),
                       vec3(-0.0228f, -0.0228f, 1.1772f));
    c = ReadPairs(m[1], c, vec3(0.1666666f, 0.5f, 0.8333333f));
    c = m3 * c;
    const float l = glm::dot(kL, c);
    // One luma, taken after the matrix, is the column for all three channels, while each channel's
    // own value picks its row.
    return ReadPairs(m[2], vec3(l), c);
  }
  // A look with a new program needs a branch above. Until then the test fails here for every pixel
  // compared, and the colour is handed back only so that the loop can go on.
  ADD_FAILURE() << "no reference for " << program;
  return c;
}

// Largest difference to the CPU look over the picture; alpha must be 1 everywhere.
double DiffToLook(const cv::Mat& out, const cv::Mat& input, const std::string& program,
                  const MapSet& maps, int* notOpaque) {
  // The count behind notOpaque is reset on each call, so one variable can serve several
  // comparisons in a row.
  double worst = 0.0;
  *notOpaque = 0;
  for (int y = 0; y < input.rows; y++) {
    for (int x = 0; x < input.cols; x++) {
      const cv::Vec4b in = input.at<cv::Vec4b>(y, x);
      // Half a pixel is added because the shader runs at pixel centres: column 0 of 64 has u =
      // 0.0078, not 0.
      const vec3 want = Look(program, maps, vec3(in[0], in[1], in[2]) / 255.0f,
                             vec2((x + 0.5f) / input.cols, (y + 0.5f) / input.rows));
      const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; c++) {
        // Look can return values outside 0 to 1, after a colour matrix for instance, while an
        // 8-bit target holds only 0 to 255, so the reference is clamped before comparing.
        const float w = glm::clamp(want[c], 0.0f, 1.0f) * 255.0f;
        worst = std::max(worst, double(std::fabs(float(got[c]) - w)));
      }
      if (got[3] != 255) (*notOpaque)++;
    }
  }
  return worst;
}

// A smooth map of its own for each name and seed: every channel a gentle plane plus a wave.
cv::Mat SmoothMap(uint64_t seed, int w = 64, int h = 64) {
  cv::RNG rng(seed);
  // Per channel: base value, slope along u, slope along v, height of the wave and its phase. The
  // generator is seeded by the caller, so the same seed gives the same map again.
  double k[3][5];
  for (auto& c : k) {
    c[0] = rng.uniform(0.05, 0.3);
    c[1] = rng.uniform(0.2, 0.5);
    c[2] = rng.uniform(-0.2, 0.2);
    c[3] = rng.uniform(0.0, 0.08);
    c[4] = rng.uniform(0.0, 6.28);
  }
  cv::Mat m(h, w, CV_8UC4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      cv::Vec4b p(0, 0, 0, 255);
      for (int c = 0; c < 3; c++) {
        // The slope along u stays at or below 0.5 + 0.08 * 2.5 = 0.7, so a small rounding
        // difference in one read shrinks when it becomes the column of the next. The sum can reach
        // from -0.03 to 1.28, hence the clamp before it is stored as a byte.
        const double val = k[c][0] + k[c][1] * u + k[c][2] * v + 0.2 +
                           k[c][3] * std::sin(2.5 * u + 1.7 * v + k[c][4]);
        p[c] = uchar(std::lround(std::min(1.0, std::max(0.0, val)) * 255.0));
      }
      m.at<cv::Vec4b>(y, x) = p;
    }
  }
  return m;
}

// One row of the family table. maps[i] and samplers[i] both belong to texture slot i + 1, and the
// maps must stand in the order in which Look numbers them.
struct LookCase {
  std::function<std::unique_ptr<FilterObject>()> make;
  const char* name;
  const char* nickname;
  const char* program;
  std::vector<std::string> maps;
  std::vector<std::string> samplers;  // slots 1 and up
};

template <typename T>
std::function<std::unique_ptr<FilterObject>()> Maker() {
  // A factory instead of a shared object, so that each draw starts with a new filter that has
  // loaded no maps yet.
  return [] { return std::make_unique<T>(); };
}

// The name column holds what GetName returns, which can differ from the class: LomoFilter answers
// "LomofiFilter". The table is static, so tests may keep pointers to its rows. Its order must
// match the Row() list in the names test.
const std::vector<LookCase>& Looks() {
  static const std::vector<std::string> bo{"inputBlowoutTexture", "inputOverlayTexture",
                                           "inputLookupTexture"};
  static const std::vector<std::string> lv{"inputLookupTexture", "inputVignetteTexture"};
  static const std::vector<LookCase> looks = {
      {Maker<AmaroFilter>(),
       "AmaroFilter",
       "Amaro",
       "BOLookupProgram",
       {"blackboard1024.png", "overlayMap.png", "amaroMap.png"},
       bo},
      {Maker<BrannanFilter>(),
       "BrannanFilter",
       "Brannan",
       "BrannanProgram",
       {"brannanProcess.png", "brannanBlowout.png", "brannanContrast.png", "brannanLuma.png",
        "brannanScreen.png"},
       {"inputProcessTexture", "inputBlowoutTexture", "inputContrastTexture", "inputLumaTexture",
        "inputScreenTexture"}},
      {Maker<EarlybirdFilter>(),
       "EarlybirdFilter",
       "Earlybird",
       "EarlyBirdProgram",
       {"earlyBirdCurves.png", "earlybirdOverlayMap.png", "vignetteMap.png", "earlybirdBlowout.png",
        "earlybirdMap.png"},
       {"inputCurvesTexture", "inputOverlayTexture", "inputVigTexture", "inputBlowoutTexture",
        "inputLookupTexture"}},
      {Maker<F1977Filter>(),
       "F1977Filter",
       "1977",
       "ThreeChannelLookupProgram",
       {"1977map.png"},
       {"inputLookupTexture"}},
      {Maker<HefeFilter>(),
       "HefeFilter",
       "Hefe",
       "HefeProgram",
       {"hefeMap.png", "hefeMetal.png", "hefeSoftLight.png", "hefeGradientMap.png"},
       {"inputLookupTexture", "inputMetalTexture", "inputSoftLightTexture",
        "inputGradientTexture"}},
      {Maker<HudsonFilter>(),
       "HudsonFilter",
       "Hudson",
       "BOLookupProgram",
       {"hudsonBackground.png", "overlayMap.png", "hudsonMap.png"},
       bo},
      {Maker<InkwellFilter>(),
       "InkwellFilter",
       "Inkwell",
       "InkwellProgram",
       {"inkwellMap.png"},
       {"inputLookupTexture"}},
      {Maker<LomoFilter>(),
       "LomofiFilter",
       "Lomofi",
       "LookupVignetteProgram",
       {"lomoMap.png", "vignetteMap.png"},
       lv},
      {Maker<LordKelvinFilter>(),
       "LordKelvinFilter",
       "LordKel",
       "LordKelvinProgram",
       {"kelvinMap.png"},
       {"inputLookupTexture"}},
      {Maker<NashvilleFilter>(),
       "NashvilleFilter",
       "Nashville",
       "ThreeChannelLookupProgram",
       {"nashvilleMap.png"},
       {"inputLookupTexture"}},
      {Maker<RiseFilter>(),
       "RiseFilter",
       "Rise",
       "BOLookupProgram",
       {"blackboard1024.png", "overlayMap.png", "riseMap.png"},
       bo},
      {Maker<SierraFilter>(),
       "SierraFilter",
       "Sierra",
       "BOLookupProgram",
       {"sierraVignette.png", "overlayMap.png", "sierraMap.png"},
       bo},
      {Maker<SutroFilter>(),
       "SutroFilter",
       "Sutro",
       "SutroProgram",
       {"vignetteMap.png", "sutroMetal.png", "softLight.png", "sutroCurves.png"},
       {"inputVignetteTexture", "inputMetalTexture", "inputSoftLightTexture",
        "inputLookupTexture"}},
      {Maker<ToasterFilter>(),
       "ToasterFilter",
       "Toaster",
       "ToasterProgram",
       {"toasterMetal.png", "toasterSoftLight.png", "toasterCurves.png",
        "toasterOverlayMapWarm.png", "toasterColorShift.png"},
       {"inputMetalTexture", "inputSoftLightTexture", "inputCurvesTexture", "inputOverlayTexture",
        "inputColorShiftTexture"}},
      {Maker<ValenciaFilter>(),
       "ValenciaFilter",
       "Valencia",
       "ValenciaProgram",
       {"valenciaMap.png", "valenciaGradientMap.png"},
       {"inputLookupTexture", "inputGradientTexture"}},
      {Maker<WaldenFilter>(),
       "WaldenFilter",
       "Walden",
       "LookupVignetteProgram",
       {"waldenMap.png", "vignetteMap.png"},
       lv},
      {Maker<XproIIFilter>(),
       "XproIIFilter",
       "XproII",
       "LookupVignetteProgram",
       {"xproMap.png", "vignetteMap.png"},
       lv},
  };
  return looks;
}

class ColorLookTest : public gfx_test::AppGfxTest {
 protected:
  // Draws a new filter of the case over `input`.
  // Draws a new filter of the case over `input`; everything it made is gone afterwards.
  cv::Mat DrawLook(const LookCase& c, const cv::Mat& input) {
    cv::Mat out;
    {
      // The inner block destroys the filter before the garbage collection that follows it.
      std::unique_ptr<FilterObject> f = c.make();
      f->Init(&ctx);
      // The label covers just what TextureFromMat creates. It is destroyed only after DrawFilter
      // has returned the picture, because the draw still samples the texture.
      gfx().PushResourceLabel();
      const Oryol::Id tex = TextureFromMat(gfx(), input);
      const Oryol::ResourceLabel label = gfx().PopResourceLabel();
      out = DrawFilter(*f, gfx(), tex, input.cols, input.rows);
      gfx().DestroyResources(label);
    }
    gfx().GarbageCollect();
    return out;
  }
  // gtest builds a new fixture for each test, so maps written by one test are not found through
  // this member in the next.
  vlm_test::TempDir dir_{"color_look_test"};
};

TEST(ColorLookNamesTest, NamesProgramsAndSamplerSlotsFollowTheFamilyTable) {
  for (const LookCase& c : Looks()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FilterObject> f = c.make();
    EXPECT_EQ(f->GetName(), c.name);
    EXPECT_EQ(f->GetNickname(), c.nickname);
    const Oryol::ShaderSetup s = f->GetShaderSetup();
    EXPECT_EQ(s.Locator.Location, c.program);
    EXPECT_EQ(s.NumUniformBlocks(), 0);
    // Slot 0 is the picture itself, hence the one extra texture: Amaro has three maps and expects
    // four.
    ASSERT_EQ(s.NumTextures(), int(c.samplers.size()) + 1);
    EXPECT_EQ(s.TexName(0), "inputTexture");
    for (size_t i = 0; i < c.samplers.size(); i++) {
      EXPECT_EQ(s.TexName(int(i) + 1), c.samplers[i].c_str());
      // Bind slot and texture index must agree, since Look addresses its maps by the same numbers.
      EXPECT_EQ(s.TexBindSlot(int(i) + 1), int(i) + 1);
      EXPECT_EQ(s.TexBindStage(int(i) + 1), Oryol::ShaderStage::FS);
    }
  }
  // Each look's maps, slot by slot.
  const std::vector<std::vector<const char*>> rows = {
      AmaroFilter::Row().maps,     BrannanFilter::Row().maps, EarlybirdFilter::Row().maps,
      F1977Filter::Row().maps,     HefeFilter::Row().maps,    HudsonFilter::Row().maps,
      InkwellFilter::Row().maps,   LomoFilter::Row().maps,    LordKelvinFilter::Row().maps,
      NashvilleFilter::Row().maps, RiseFilter::Row().maps,    SierraFilter::Row().maps,
      SutroFilter::Row().maps,     ToasterFilter::Row().maps, ValenciaFilter::Row().maps,
      WaldenFilter::Row().maps,    XproIIFilter::Row().maps};
  // The rows are compared by position, so a new look goes to the same place in both lists.
  // Stopping on a size mismatch keeps the indexing below in range.
  ASSERT_EQ(rows.size(), Looks().size());
  for (size_t i = 0; i < rows.size(); i++) {
    ASSERT_EQ(rows[i].size(), Looks()[i].maps.size()) << Looks()[i].name;
    // Comparing a char pointer with a std::string compares the text, not the addresses.
    for (size_t j = 0; j < rows[i].size(); j++) EXPECT_EQ(rows[i][j], Looks()[i].maps[j]);
  }
  OriginFilter origin;
  EXPECT_EQ(origin.GetName(), "OriginFilter");
  EXPECT_EQ(origin.GetNickname(), "Origin");
  const Oryol::ShaderSetup s = origin.GetShaderSetup();
  EXPECT_EQ(s.Locator.Location, "OriginProgram");
  ASSERT_EQ(s.NumUniformBlocks(), 1);
  EXPECT_EQ(s.UniformBlockType(0), "FSParams");
  EXPECT_EQ(s.UniformBlockName(0), "_34");
  EXPECT_EQ(s.UniformBlockByteSize(0), 16u);
  EXPECT_EQ(s.UniformBlockLayoutHash(0), 423394415u);
  ASSERT_EQ(s.NumTextures(), 1);
  // The looks above use 11 different programs; OriginProgram makes 12.
  EXPECT_EQ(ColorLookProgramNames().size(), 12u);
}

TEST_F(ColorLookTest, EveryLookMatchesItsProgramOnTheInstalledAndOnTestWrittenMaps) {
  // Width and height differ, so a mix-up of the two axes would show in the comparison.
  const cv::Mat input = Noise(64, 48, 31);  // alpha drawn too: every look writes 1
  uint64_t seed = 100;
  for (const LookCase& c : Looks()) {
    SCOPED_TRACE(c.name);
    // Both sets start with one empty image, so the first map pushed lands at index 1 and indices
    // equal texture slots.
    MapSet installed(1), written(1);
    for (const std::string& name : c.maps) {
      installed.push_back(InstalledMap(name));
      ASSERT_FALSE(installed.back().empty()) << name;
      // The seed keeps counting across looks, so a file used by several, such as vignetteMap.png,
      // is overwritten with new content for each. That works because the look is drawn in the same
      // pass of the loop, before the next one writes.
      written.push_back(SmoothMap(seed++));
      WriteMap(dir_ / name, written.back());
    }
    int notOpaque = 0;
    {
      SCOPED_TRACE("installed neutral maps");
      const cv::Mat out = DrawLook(c, input);
      EXPECT_LE(DiffToLook(out, input, c.program, installed, &notOpaque), 3.0);
      EXPECT_EQ(notOpaque, 0);
    }
    {
      SCOPED_TRACE("test-written maps");
      // The other folder must apply to this block alone: the next look's first draw is compared
      // with the installed maps again.
      AssetDirScope scope(dir_.path());
      const cv::Mat out = DrawLook(c, input);
      EXPECT_LE(DiffToLook(out, input, c.program, written, &notOpaque), 3.0);
      EXPECT_EQ(notOpaque, 0);
    }
  }
}

TEST_F(ColorLookTest, NeutralMapsLeaveTheSingleLookupLooksNearlyUnchanged) {
  // Three-band and curve maps are identities, the 2-D maps hand back their row.
  const cv::Mat input = Noise(32, 32, 12, true);
  // These looks consist of map reads only. Those with a colour matrix, a luma mix or a grey output
  // change the picture even with neutral maps and are left out. A name has to match the table
  // exactly, because one that fits no row is passed over without a failure.
  for (const char* name : {"F1977Filter", "NashvilleFilter", "LordKelvinFilter", "AmaroFilter",
                           "LomofiFilter", "ToasterFilter", "HefeFilter"}) {
    SCOPED_TRACE(name);
    for (const LookCase& c : Looks()) {
      if (std::string(c.name) != name) continue;
      EXPECT_LE(MaxDiff(DrawLook(c, input), input), 2.0);
    }
  }
}

TEST_F(ColorLookTest, EarlyBirdRowsFollowTheBlueAfterTheColourMatrix) {
  // Neutral maps except the final lookup, which answers its row in every channel: the output
  // is then b0 wherever the vignette weight keeps the lookup's own colour.
  const LookCase* eb = nullptr;
  for (const LookCase& c : Looks()) {
    if (std::string(c.program) == "EarlyBirdProgram") eb = &c;
  }
  ASSERT_NE(eb, nullptr);
  MapSet maps(1);
  for (const std::string& name : eb->maps) {
    cv::Mat m = InstalledMap(name);
    // Row y holds its own position as a grey, from 2 in row 0 to 253 in row 63. The last read, at
    // row b0, then returns about b0 whatever the column is.
    if (name == "earlybirdMap.png") {
      m = cv::Mat(64, 64, CV_8UC4);
      for (int y = 0; y < 64; y++) {
        const uchar v = uchar(std::lround((y + 0.5) / 64.0 * 255.0));
        m.row(y).setTo(cv::Scalar(v, v, v, 255));
      }
    }
    maps.push_back(m);
    WriteMap(dir_ / name, m);
  }
  AssetDirScope scope(dir_.path());
  // Two pixels that differ only in blue, at the centre (d about 0).
  cv::Mat input(2, 2, CV_8UC4, cv::Scalar(120, 140, 40, 255));
  // The right column gets blue 220 and the left keeps 40. In a 2 x 2 picture tc is 0.5 or -0.5 on
  // both axes, so d is 0.5 for all four pixels and position cannot explain a difference.
  input.at<cv::Vec4b>(1, 1) = cv::Vec4b(120, 140, 220, 255);
  input.at<cv::Vec4b>(0, 1) = cv::Vec4b(120, 140, 220, 255);
  const cv::Mat out = DrawLook(*eb, input);
  int notOpaque = 0;
  EXPECT_LE(DiffToLook(out, input, eb->program, maps, &notOpaque), 3.0);
  const cv::Vec4b low = out.at<cv::Vec4b>(0, 0), high = out.at<cv::Vec4b>(1, 1);
  // If the first two maps act as identity curves, b0 is about 69 for blue 40 and 193 for blue 220,
  // a gap of some 124, so 60 leaves ample room. Red and green are equal in both inputs, so their
  // rise has to come from blue.
  EXPECT_GT(int(high[0]) - int(low[0]), 60) << "red follows b0";
  EXPECT_GT(int(high[1]) - int(low[1]), 60) << "green follows b0";
}

TEST_F(ColorLookTest, HefeIsTheSameWithoutItsGradientMap) {
  const LookCase* hefe = nullptr;
  for (const LookCase& c : Looks()) {
    if (std::string(c.name) == "HefeFilter") hefe = &c;
  }
  ASSERT_NE(hefe, nullptr);
  uint64_t seed = 900;
  // The gradient map is written too, with a pattern that is not neutral, so a program that did
  // read it would give another picture once it is gone.
  for (const std::string& name : hefe->maps) WriteMap(dir_ / name, SmoothMap(seed++));
  AssetDirScope scope(dir_.path());
  const cv::Mat input = Noise(32, 32, 13);
  const cv::Mat with = DrawLook(*hefe, input);
  std::filesystem::remove(dir_ / "hefeGradientMap.png");
  cv::Mat without;
  const std::string log = vlm_test::CapturedLog([&] { without = DrawLook(*hefe, input); });
  // The log line shows that the second filter looked for the file and did not find it. Without
  // this check, equal pictures could also come from a map kept from the first draw.
  EXPECT_TRUE(vlm_test::Contains(log, "hefeGradientMap.png")) << log;
  // Exact equality is fair here because nothing else changes between the two draws.
  EXPECT_EQ(MaxDiff(with, without), 0.0);
}

TEST_F(ColorLookTest, AMissingMapIsLoggedAndTheLookStillDraws) {
  AssetDirScope scope(dir_.path());  // empty folder
  const cv::Mat input = Noise(16, 16, 14);
  for (const LookCase& c : Looks()) {
    SCOPED_TRACE(c.name);
    cv::Mat out;
    const std::string log = vlm_test::CapturedLog([&] { out = DrawLook(c, input); });
    // Only the slot 1 map is looked for in the log, and below only the picture's size is checked,
    // since no colours are laid down for a look without its maps.
    EXPECT_TRUE(vlm_test::Contains(log, c.maps.front())) << log;
    ASSERT_EQ(out.size(), input.size());
  }
}

TEST_F(ColorLookTest, OriginCopiesItsInputExactlyAlphaIncluded) {
  const cv::Mat input = Noise(64, 48, 15);
  OriginFilter f;
  f.Init(&ctx);
  // Output and input have the same size, so each pixel samples the centre of its own texel and a
  // copy can be held to a difference of 0.
  EXPECT_EQ(MaxDiff(DrawFilter(f, gfx(), TextureFromMat(gfx(), input), 64, 48), input), 0.0);
}

}  // namespace
}  // namespace zelrender
