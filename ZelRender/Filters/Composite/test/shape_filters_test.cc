// The shape and transform filters drawn on an offscreen graphics layer (llvmpipe), each beside
// the pixels its formula gives: the disc mesh and the circle cases, the cut rectangle, the
// rounded-rectangle mask and the 3-D transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>

#include "Composite/ShapeFilters.h"
#include "app_gfx_test.h"
#include "filter_gl_test_util.h"

namespace zelrender {
namespace {

using filter_test::DrawFilter;
using filter_test::Gradient;
using filter_test::Noise;
using filter_test::SampleBilinear;
using filter_test::TextureFromMat;

// The clear colour as floats and as bytes. The two must stay equal, because pixels outside a shape
// are compared with the byte form.
const glm::vec4 kClear(0.0f, 0.0f, 1.0f, 1.0f);
const cv::Vec4b kClearPixel(0, 0, 255, 255);

class ShapeFilterTest : public gfx_test::AppGfxTest {};

// Largest channel difference, each rounded to the nearest whole level, so a limit of 2 lets
// through anything below 2.5.
int MaxChannelDiff(const cv::Vec4b& a, const cv::Vec4f& b) {
  int m = 0;
  for (int c = 0; c < 4; c++) m = std::max(m, int(std::lround(std::fabs(float(a[c]) - b[c]))));
  return m;
}

TEST(CircleMeshTest, FanOf64TrianglesClosedAtTheSeam) {
  // One centre vertex and 64 rim vertices make 65, and 64 triangles of three indices make 192.
  const Oryol::SetupAndData<Oryol::MeshSetup> disc = CircleFilter::BuildDiscMesh();
  EXPECT_EQ(disc.Setup.NumVertices, 65);
  EXPECT_EQ(disc.Setup.NumIndices, 192);
  EXPECT_EQ(disc.Setup.VertexDataOffset, 0);
  // Indices follow the vertices directly: 65 vertices of 20 bytes end at 1300, and 192 two-byte
  // indices add 384, giving 1684 bytes in total.
  EXPECT_EQ(disc.Setup.IndexDataOffset, 1300);
  EXPECT_EQ(disc.Setup.IndicesType, Oryol::IndexType::Index16);
  EXPECT_EQ(disc.Setup.Layout.ByteSize(), 20);
  ASSERT_EQ(disc.Data.Size(), 1684);
  ASSERT_EQ(disc.Setup.NumPrimitiveGroups(), 1);
  EXPECT_EQ(disc.Setup.PrimitiveGroup(0).BaseElement, 0);
  EXPECT_EQ(disc.Setup.PrimitiveGroup(0).NumElements, 192);

  // A vertex is five floats: a position of three and a texture offset of two. Vertex 0 is the
  // centre, with all five at zero.
  float v[65][5];
  std::memcpy(v, disc.Data.Data(), sizeof(v));
  for (float f : v[0]) EXPECT_EQ(f, 0.0f);
  for (int j = 1; j <= 64; j++) {
    // Rim vertex 1 sits at angle 0 and vertex 17 at a quarter turn, 16 * 2 * pi / 64.
    const double a = (j - 1) * 2.0 * M_PI / 64.0;
    EXPECT_NEAR(v[j][0], std::cos(a), 1e-6) << j;
    EXPECT_NEAR(v[j][1], std::sin(a), 1e-6) << j;
    EXPECT_EQ(v[j][2], 0.0f);
    // The texture part is half the position, an offset from the centre between -0.5 and 0.5 and
    // not a finished 0 to 1 coordinate.
    EXPECT_NEAR(v[j][3], 0.5 * std::cos(a), 1e-6) << j;
    EXPECT_NEAR(v[j][4], 0.5 * std::sin(a), 1e-6) << j;
  }
  uint16_t idx[192];
  std::memcpy(idx, disc.Data.Data() + 1300, sizeof(idx));
  for (int j = 1; j <= 64; j++) {
    EXPECT_EQ(idx[3 * (j - 1)], 0);
    EXPECT_EQ(idx[3 * (j - 1) + 1], j);
    // The last triangle is (0, 64, 1). It returns to the first rim vertex, so no second vertex is
    // needed at angle 0.
    EXPECT_EQ(idx[3 * (j - 1) + 2], j == 64 ? 1 : j + 1);
  }
}

TEST(ShapeFilterNamesTest, NamesNicknamesProgramsAndBlocks) {
  struct Case {
    FilterObject* filter;
    const char* name;
    const char* nickname;
    const char* program;
    const char* block;
    const char* typeName;
    uint32_t size;
    uint32_t hash;
    Oryol::ShaderStage::Code stage;
  };
  // The table below keeps pointers to these filters, so they must outlive it. They are never
  // initialised: names, setups and defaults are readable without a graphics context.
  CircleFilter circle;
  CutFilter cut;
  RoundedRectangleFilter rounded;
  Transform3DFilter transform;
  const Case cases[] = {
      {&circle, "CircleFilter", "Circle", "CircleFilterProgram", "VSParams", "_20", 96, 4013086419u,
       Oryol::ShaderStage::VS},
      {&cut, "CutFilter", "Cut", "CutFilterProgram", "FSParams", "_12", 16, 472736759u,
       Oryol::ShaderStage::FS},
      {&rounded, "RoundedRectangleFilter", "RoundedRectangle", "RoundedRectangleProgram",
       "FSParams", "_63", 16, 3331165733u, Oryol::ShaderStage::FS},
      {&transform, "Transform3DFilter", "Transform3D", "Transform3DProgram", "VSParam", "_19", 64,
       2635524038u, Oryol::ShaderStage::VS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.filter->GetName(), c.name);
    EXPECT_EQ(c.filter->GetNickname(), c.nickname);
    const Oryol::ShaderSetup s = c.filter->GetShaderSetup();
    EXPECT_EQ(s.Locator.Location, c.program);
    ASSERT_EQ(s.NumUniformBlocks(), 1);
    EXPECT_EQ(s.UniformBlockType(0), c.block);
    EXPECT_EQ(s.UniformBlockName(0), c.typeName);
    EXPECT_EQ(s.UniformBlockByteSize(0), c.size);
    // Size and hash pin the layout of the block, so a change to a filter's parameters has to be
    // carried over to the table.
    EXPECT_EQ(s.UniformBlockLayoutHash(0), c.hash);
    EXPECT_EQ(s.UniformBlockBindStage(0), c.stage);
    EXPECT_EQ(s.UniformBlockBindSlot(0), 0);
    ASSERT_EQ(s.NumTextures(), 1);
    EXPECT_EQ(s.TexName(0), "inputTexture");
    EXPECT_EQ(s.TexBindSlot(0), 0);
    // Only the disc has three-float positions; the other filters use four.
    const int positionFloats = c.filter == &circle ? 3 : 4;
    EXPECT_EQ(s.InputLayout().ComponentAt(0).Format,
              positionFloats == 3 ? Oryol::VertexFormat::Float3 : Oryol::VertexFormat::Float4);
  }
  EXPECT_EQ(cut.GetAspectMode(), EQUAL_SCREEN);
  EXPECT_EQ(circle.GetAspectMode(), EQUAL_CONTENT);
  EXPECT_EQ(rounded.GetParams(), glm::vec4(10.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(transform.GetTransform(), glm::mat4(1.0f));
  EXPECT_EQ(circle.GetParams().targetRadius, 240.0f);
  EXPECT_EQ(circle.GetParams().sourceRadius, 240.0f);
}

// The disc from the source circle, mapped onto the target circle; clear colour outside.
TEST_F(ShapeFilterTest, CircleDrawsTheSourceDiscAtTheTargetPlaceAndSize) {
  constexpr int W = 512, H = 512;
  const cv::Mat input = Gradient(W, H);
  const Oryol::Id tex = TextureFromMat(gfx(), input, true);
  struct Case {
    // Centres and radii are in pixels. The target says where the disc lands, the source which part
    // of the picture fills it.
    const char* what;
    glm::vec2 target;
    float targetRadius;
    glm::vec2 source;
    float sourceRadius;
  };
  const Case cases[] = {
      {"in place", {256, 256}, 240, {256, 256}, 240},
      {"magnified by 2", {256, 256}, 200, {256, 256}, 100},
      {"moved and shrunk", {150, 300}, 60, {300, 250}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CircleFilter f;
    f.SetTargetCenter(c.target);
    f.SetTargetRadius(c.targetRadius);
    f.SetSourceCenter(c.source);
    f.SetSourceRadius(c.sourceRadius);
    f.Init(&ctx);
    const cv::Mat out = DrawFilter(f, gfx(), tex, W, H, kClear);
    // The test never sets this size, so the filter must have filled it in by itself.
    EXPECT_EQ(f.GetParams().inputSize, glm::vec2(W, H));
    int worst = 0, outsideWrong = 0, inside = 0;
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
        // Pixel centres lie at half coordinates, so pixel 0 is tested at 0.5.
        const glm::vec2 p(x + 0.5f, y + 0.5f);
        const glm::vec2 d = p - c.target;
        // Pixels within 1 px of the rim fall in neither branch below, as the polygon's edge may go
        // either way there.
        const float r = std::sqrt(d.x * d.x + d.y * d.y);
        const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
        // The 64-gon stays within 0.3 px of the circle at these radii.
        if (r < c.targetRadius - 1.0f) {
          // Maps the output pixel back to its source. In the last case the ratio is 120 / 60 = 2,
          // so a point 10 px right of the target centre reads 20 px right of the source centre.
          const glm::vec2 s = c.source + d * (c.sourceRadius / c.targetRadius);
          worst = std::max(worst, MaxChannelDiff(got, SampleBilinear(input, s.x / W, s.y / H)));
          inside++;
        } else if (r > c.targetRadius + 1.0f && got != kClearPixel) {
          outsideWrong++;
        }
      }
    }
    // Without this check, a loop that found no inside pixel would pass with worst still at 0.
    EXPECT_GT(inside, 0);
    EXPECT_LE(worst, 2);
    EXPECT_EQ(outsideWrong, 0);
  }
}

TEST_F(ShapeFilterTest, CircleFanHasNoGapBetweenTheLastRimVertexAndTheFirst) {
  constexpr int W = 256, H = 256;
  // With a single colour any sample inside the disc gives the same value, so a gap can only show
  // as the clear colour.
  const cv::Mat input(H, W, CV_8UC4, cv::Scalar(200, 10, 10, 255));
  CircleFilter f;
  f.SetTargetCenter({128, 128});
  f.SetSourceCenter({128, 128});
  f.SetTargetRadius(100);
  f.SetSourceRadius(100);
  f.Init(&ctx);
  // The base's texture-mesh region belongs to its quad; the disc keeps its own vertices.
  f.SetTextureMeshRegion(glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 0.5f, 1.0f)));
  const cv::Mat out = DrawFilter(f, gfx(), TextureFromMat(gfx(), input), W, H, kClear);
  // Just below angle 0, inside the last triangle (0, 64, 1), and on both sides of it.
  for (double deg : {-2.8, -1.0, -0.2, 0.2, 1.0, 180.0}) {
    // Each triangle spans 360 / 64 = 5.625 degrees, so -2.8 runs down the middle of the last one,
    // while -0.2 and 0.2 lie either side of the seam. The radii go from near the centre to near
    // the rim at 100.
    for (double r : {20.0, 60.0, 95.0}) {
      const int x = int(128 + r * std::cos(deg * M_PI / 180.0));
      const int y = int(128 + r * std::sin(deg * M_PI / 180.0));
      EXPECT_EQ(out.at<cv::Vec4b>(y, x), cv::Vec4b(200, 10, 10, 255)) << deg << " " << r;
    }
  }
}

TEST_F(ShapeFilterTest, CutShowsTheRectangleOverTheWholeOutput) {
  constexpr int W = 64, H = 64;
  const cv::Mat input = Noise(W, H, 7);
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  struct Case {
    const char* what;
    glm::vec4 rect;
    // Gives the input column expected at an output column; srcY does the same for rows. The
    // lambdas capture nothing, so they convert to plain function pointers.
    int (*srcX)(int);
    int (*srcY)(int);
  };
  // The rectangle is two corners in 0 to 1 units. From 0.25 on 64 pixels the source starts at 16,
  // so output columns 0 and 1 both read 16 and column 63 reads 47. Swapping the corners on an axis
  // reverses it.
  const Case cases[] = {
      {"central half magnified by 2",
       {0.25f, 0.25f, 0.75f, 0.75f},
       [](int x) { return 16 + x / 2; },
       [](int y) { return 16 + y / 2; }},
      {"reversed in x mirrors",
       {1.0f, 0.0f, 0.0f, 1.0f},
       [](int x) { return 63 - x; },
       [](int y) { return y; }},
      {"reversed in both turns half way",
       {1.0f, 1.0f, 0.0f, 0.0f},
       [](int x) { return 63 - x; },
       [](int y) { return 63 - y; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutFilter f;
    f.SetCutRect(c.rect);
    f.Init(&ctx);
    const cv::Mat out = DrawFilter(f, gfx(), tex, W, H, kClear);
    int wrong = 0;
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
        // The match is exact. On a noise picture a shift by one texel would already give many
        // wrong pixels.
        if (out.at<cv::Vec4b>(y, x) != input.at<cv::Vec4b>(c.srcY(y), c.srcX(x))) wrong++;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The mask's formula, evaluated at pixel centres.
bool RoundedInside(float px, float py, float r, float m, float W, float H) {
  // The corner circles' centres: with r = 10, m = 5 and a 64 x 48 output, lo is 15, hx is 49 and
  // hy is 33.
  const float lo = r + m, hx = W - r - m, hy = H - r - m;
  auto outside = [&](float cx, float cy) {
    // Squared distances avoid a root, and the strict comparison keeps a point exactly on the
    // circle inside.
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) > r * r;
  };
  if (px < lo && py < lo && outside(lo, lo)) return false;
  if (px < lo && py > hy && outside(lo, hy)) return false;
  if (px > hx && py < lo && outside(hx, lo)) return false;
  if (px > hx && py > hy && outside(hx, hy)) return false;
  // The corner tests leave the straight sides alone, so the band of width m is cut here.
  if (px < m || px > W - m || py < m || py > H - m) return false;
  return true;
}

TEST_F(ShapeFilterTest, RoundedRectangleMasksCornersAndInsetToTransparentWhite) {
  constexpr int W = 64, H = 48;
  const cv::Mat input = Noise(W, H, 11);
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  // The pass is cleared to opaque blue, so transparent white outside the shape has to be written
  // by the filter itself.
  const cv::Vec4b background(255, 255, 255, 0);
  struct Case {
    float radius, inset;
  };
  for (const Case& c : {Case{10, 0}, Case{10, 5}, Case{4, 2}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " inset " << c.inset);
    RoundedRectangleFilter f;
    f.SetCornerRadius(c.radius);
    f.SetInset(c.inset);
    f.Init(&ctx);
    const cv::Mat out = DrawFilter(f, gfx(), tex, W, H, kClear);
    // Width and height start at 0 and are filled in by the filter, not by this test.
    EXPECT_EQ(f.GetParams().z, float(W));
    EXPECT_EQ(f.GetParams().w, float(H));
    int wrong = 0;
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
        const bool in = RoundedInside(x + 0.5f, y + 0.5f, c.radius, c.inset, W, H);
        const cv::Vec4b want = in ? input.at<cv::Vec4b>(y, x) : background;
        if (out.at<cv::Vec4b>(y, x) != want) wrong++;
      }
    }
    EXPECT_EQ(wrong, 0);
    if (c.radius == 10 && c.inset == 0) {
      // The centre of pixel (0, 0) is about 13.4 px from the corner circle's centre at (10, 10),
      // beyond the radius of 10.
      EXPECT_EQ(out.at<cv::Vec4b>(0, 0), background);
      EXPECT_EQ(out.at<cv::Vec4b>(10, 10), input.at<cv::Vec4b>(10, 10));
    }
    if (c.inset == 5) {
      // With an inset of 5, pixel 4 has its centre at 4.5 and is cut on each side, while pixel 5
      // at 5.5 is kept.
      for (int i = 0; i < 5; i++) {
        EXPECT_EQ(out.at<cv::Vec4b>(H / 2, i), background);
        EXPECT_EQ(out.at<cv::Vec4b>(H / 2, W - 1 - i), background);
        EXPECT_EQ(out.at<cv::Vec4b>(i, W / 2), background);
        EXPECT_EQ(out.at<cv::Vec4b>(H - 1 - i, W / 2), background);
      }
      EXPECT_EQ(out.at<cv::Vec4b>(H / 2, 5), input.at<cv::Vec4b>(H / 2, 5));
    }
  }
}

TEST_F(ShapeFilterTest, Transform3DDrawsTheQuadThroughItsMatrix) {
  constexpr int W = 64, H = 64;
  const cv::Mat input = Gradient(W, H);
  const Oryol::Id tex = TextureFromMat(gfx(), input, true);
  {
    SCOPED_TRACE("identity");
    Transform3DFilter f;
    f.Init(&ctx);
    const cv::Mat out = DrawFilter(f, gfx(), tex, W, H, kClear);
    // Under the identity each pixel centre falls on a texel centre, where linear sampling also
    // returns the texel unchanged, so no difference is allowed.
    EXPECT_EQ(filter_test::MaxDiff(out, input), 0.0);
  }
  {
    SCOPED_TRACE("half scale");
    Transform3DFilter f;
    // Halving the quad takes it from -1..1 to -0.5..0.5, which is pixels 16 to 47 of the 64.
    f.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 0.5f, 1.0f)));
    f.Init(&ctx);
    const cv::Mat out = DrawFilter(f, gfx(), tex, W, H, kClear);
    int worst = 0, outsideWrong = 0;
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
        const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
        if (x >= 16 && x < 48 && y >= 16 && y < 48) {
          // Pixel 16 gives u = 0.5 / 32, which is halfway between texels 0 and 1, so the expected
          // value has to be interpolated.
          const float u = (x + 0.5f - 16.0f) / 32.0f, v = (y + 0.5f - 16.0f) / 32.0f;
          worst = std::max(worst, MaxChannelDiff(got, SampleBilinear(input, u, v)));
        } else if (got != kClearPixel) {
          outsideWrong++;
        }
      }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(outsideWrong, 0);
  }
}

}  // namespace
}  // namespace zelrender
