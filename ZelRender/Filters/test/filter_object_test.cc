/*
 * Tests the filter base against real GL contexts, through a small subclass whose program copies
 * its input to the output. The fixture makes a filter and a render pass pool for each test; a test
 * then binds the filter with Init, gives it a two-colour texture, draws, and reads back pixels, GL
 * state or the subclass's counters. A second fixture adds a temporary asset folder for the image
 * loader. The asset folder is a static of FilterObject and the media build is set through a free
 * function, so tests that change them put them back.
 */
#include "Filters/FilterObject.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "Programs/ProgramSetup.h"
#include "app_gfx_test.h"
#include "filter_test_support.h"
#include "iosource/media_build.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace Oryol;
using filter_test::ColorOf;
using filter_test::ReadPass;
using filter_test::TextureFromMat;

// The macro and the literals join into one string at compile time. Locations 0 and 2 are the ones
// the shared filter vertex stage uses for position and texture coordinate.
const char* kCopyVs = ZR_GLSL_PRELUDE
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 texcoord;\n"
    "void main() { gl_Position = position; texcoord = texcoord0; }\n";
// No colour arithmetic, so a pixel read back can be compared directly with the texel it came from.
const char* kCopyFs = ZR_GLSL_PRELUDE
    "uniform sampler2D inputTexture;\n"
    "in vec2 texcoord;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() { fragColor = texture(inputTexture, texcoord); }\n";

// Copies its input through the base's quad and pipeline.
class CopyFilter : public FilterObject {
 public:
  static const std::string name;
  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return name; }
  ShaderSetup GetShaderSetup() override {
    // The sampler name must match the uniform in kCopyFs; SetInputTexture fills texture slot 0 for
    // it.
    return programs::MakeSetup("FilterObjectTestCopy", 4, kCopyVs, kCopyFs, {}, {"inputTexture"});
  }
  void SetInputTexture(const Id& texture) override {
    drawState_.FSTexture[0] = texture;
    // Counts calls, so a test can tell an UpdateTextures that changed nothing from one that bound
    // the same texture again.
    bound++;
  }
  bool InPass() const override { return inPass; }
  using FilterObject::Draw;
  // Records the framebuffer bound at the moment of drawing, then lets the base draw. The
  // pass-taking overload is expected to end up here, which is how the pass tests learn its target.
  // Without the using-declaration above, this override would hide that overload from callers
  // holding a CopyFilter.
  void Draw(const glm::vec4& viewport) override {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawnInto);
    FilterObject::Draw(viewport);
  }

  // Returns a reference to the array, so its 4 by 5 shape stays in the type and tests can index
  // vertex and component.
  const float (&Vertices() const)[4][5] { return vertices_; }
  const DrawState& State() const { return drawState_; }
  ResourceLabel Label() const { return resourceLabel_; }
  int inits = 0;
  int bound = 0;
  bool inPass = false;
  GLint drawnInto = -1;

 protected:
  void InitResources() override {
    // Init is meant to build resources once per context; this counter makes a repeated build
    // visible.
    inits++;
    FilterObject::InitResources();
  }
};
const std::string CopyFilter::name = "CopyFilter";

class FilterObjectTest : public gfx_test::AppGfxTest {
 protected:
  FilterObjectTest() : AppGfxTest(32) {}
  void SetUp() override {
    AppGfxTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // pool would be built on a context that is not ready.
    if (HasFatalFailure()) return;
    pool = std::make_unique<RenderPassPool>(&ctx, 4);
  }
  void TearDown() override {
    // The filter and the pool both refer to ctx, so they are released in the callback handed to
    // the graphics teardown instead of being left to the fixture's destructor, which runs after
    // TearDown.
    TearDownGfx([this] {
      filter.reset();
      pool.reset();
    });
  }
  // Left half red, right half blue, 2 x 1.
  Id TwoColours() {
    cv::Mat m(1, 2, CV_8UC4);
    // Bytes are in R, G, B, A order here, not OpenCV's customary B, G, R.
    m.at<cv::Vec4b>(0, 0) = {255, 0, 0, 255};
    m.at<cv::Vec4b>(0, 1) = {0, 0, 255, 255};
    return TextureFromMat(gfx(), m);
  }
  RenderPassItem Pass(int w, int h) {
    return pool->FetchRenderPass(w, h, false, false, TextureWrapMode::ClampToEdge);
  }

  std::unique_ptr<RenderPassPool> pool;
  // Constructed together with the fixture and still unbound; a test calls Init itself, so it can
  // also set state beforehand.
  std::unique_ptr<CopyFilter> filter = std::make_unique<CopyFilter>();
};

// With the half region the corner (1, 1) becomes (0.5, 0.5) while the positions stay at the
// clip-space corners, so the same full quad shows a quarter of the texture.
TEST_F(FilterObjectTest, QuadCornersFollowTheRegionSetBeforeOrAfterInit) {
  const glm::mat4 half(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  const struct {
    glm::mat4 region;
    float uv[4][2];
  } cases[] = {
      {glm::mat4(1.0f), {{0, 1}, {1, 1}, {1, 0}, {0, 0}}},
      {half, {{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}, {0, 0}}},
  };
  // Corner order is top left, top right, bottom right, bottom left; v is 1 at the top because GL
  // texture coordinates grow upwards.
  const float xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  // The order of both loops matters: the last filter made is bound first and given the half region
  // afterwards, and it is the one drawn after the loops.
  for (bool before : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(before ? "before Init" : "after Init");
      filter = std::make_unique<CopyFilter>();
      if (before) filter->SetTextureMeshRegion(c.region);
      filter->Init(&ctx);
      if (!before) filter->SetTextureMeshRegion(c.region);
      for (int i = 0; i < 4; i++) {
        EXPECT_EQ(filter->Vertices()[i][0], xy[i][0]);
        EXPECT_EQ(filter->Vertices()[i][1], xy[i][1]);
        EXPECT_EQ(filter->Vertices()[i][2], 0.0f);
        EXPECT_FLOAT_EQ(filter->Vertices()[i][3], c.uv[i][0]) << i;
        EXPECT_FLOAT_EQ(filter->Vertices()[i][4], c.uv[i][1]) << i;
      }
    }
  }
  // The half region, set on a bound filter, reaches the mesh: only the red half is drawn.
  filter->SetInputTexture(TwoColours());
  RenderPassItem out = Pass(8, 4);
  // Clearing to green makes a pixel the quad missed differ from both texture colours.
  filter->Draw(glm::vec4(0, 0, 8, 4), {&out}, PassAction::Clear(glm::vec4(0, 1, 0, 1)));
  const cv::Mat got = ReadPass(gfx(), out);
  // The last column samples u = 7.5 / 8 * 0.5, about 0.47, still inside the left texel, which ends
  // at 0.5. With the full region the right half would be blue.
  for (int x = 0; x < 8; x++) EXPECT_EQ(got.at<cv::Vec4b>(2, x), cv::Vec4b(255, 0, 0, 255)) << x;
}

TEST_F(FilterObjectTest, ViewportIsRoundedHalvesAwayFromZero) {
  filter->Init(&ctx);
  filter->SetInputTexture(TwoColours());
  RenderPassItem out = Pass(128, 64);
  gfx().BeginPass(out.passId, PassAction::Clear(glm::vec4(0)));
  // Rounding half to even would give 10 and 20 for the first two values, so they tell the two
  // rules apart; 99.5 gives 100 either way, and 0.4 rounds down to an empty height. This overload
  // begins no pass, hence the explicit BeginPass.
  filter->Draw(glm::vec4(10.5f, 20.5f, 99.5f, 0.4f));
  GLint vp[4] = {};
  glGetIntegerv(GL_VIEWPORT, vp);
  gfx().EndPass();
  EXPECT_EQ(vp[0], 11);
  EXPECT_EQ(vp[1], 21);
  EXPECT_EQ(vp[2], 100);
  EXPECT_EQ(vp[3], 0);
}

TEST_F(FilterObjectTest, InitOncePerContextAndASecondContextFreesTheFirstLabel) {
  filter->Init(&ctx);
  const Id mesh = filter->State().Mesh[0];
  const Id pipeline = filter->State().Pipeline;
  ASSERT_TRUE(mesh.IsValid());
  ASSERT_TRUE(pipeline.IsValid());
  EXPECT_TRUE(filter->HasInited());
  // Init on the context already bound must keep the resources: the count stays 1 and the mesh id
  // does not change.
  filter->Init(&ctx);
  EXPECT_EQ(filter->inits, 1);
  EXPECT_EQ(filter->State().Mesh[0], mesh);

  // A second, independent graphics context. GL calls go to whichever context is current, so the
  // test switches explicitly before touching either one.
  AppContext second;
  second.core()->Setup();
  GfxSetup s = GfxSetup::Offscreen(nullptr, nullptr);
  s.Width = 16;
  s.Height = 16;
  second.gfx()->Setup(s);
  ASSERT_TRUE(second.gfx()->IsValid());
  gfx_test::MakeCurrent(gfx());
  // Confirms the mesh exists before the rebind, so that its absence later can be put down to the
  // rebind.
  EXPECT_NE(gfx().privState()->resourceContainer.meshes.Lookup(mesh), nullptr);
  gfx_test::MakeCurrent(*second.gfx());
  // Binding to another context frees the old label on the first one and then builds a new mesh and
  // pipeline on the second.
  filter->Init(&second);
  EXPECT_EQ(filter->inits, 2);
  EXPECT_EQ(filter->GetAppContext(), &second);
  // The collection deletes GL objects of the first context, so that context has to be current when
  // it runs.
  gfx_test::MakeCurrent(gfx());
  gfx().GarbageCollect();  // destruction is deferred to the collection
  EXPECT_EQ(gfx().privState()->resourceContainer.meshes.Lookup(mesh), nullptr);
  gfx_test::MakeCurrent(*second.gfx());
  EXPECT_NE(second.gfx()->privState()->resourceContainer.meshes.Lookup(filter->State().Mesh[0]),
            nullptr);
  // The filter goes while its context is still set up and current; then graphics and core are
  // discarded in the reverse of their setup order.
  filter.reset();
  second.gfx()->Discard();
  second.core()->Discard();
  // Leaves the fixture's own context current for its teardown.
  gfx_test::MakeCurrent(gfx());
}

TEST_F(FilterObjectTest, PassRouteTargets) {
  filter->Init(&ctx);
  filter->SetInputTexture(TwoColours());
  const PassAction clear = PassAction::Clear(glm::vec4(0, 1, 0, 1));
  // An empty list and a null first entry both draw into the default framebuffer.
  RenderPassItem other = Pass(8, 8);
  for (const std::vector<RenderPassItem*>& passes :
       {std::vector<RenderPassItem*>{}, std::vector<RenderPassItem*>{nullptr, &other}}) {
    // Reset to a value no framebuffer has, so a result from the previous round, or a draw that
    // never happened, cannot pass as 0.
    filter->drawnInto = -1;
    filter->Draw(glm::vec4(0, 0, 32, 32), passes, clear);
    // Framebuffer 0 is GL's default. In the second list, `other` must be ignored, since only the
    // first entry selects the target.
    EXPECT_EQ(filter->drawnInto, 0);
  }
  // An in-pass filter draws into the open pass and begins none: the pass keeps what it had.
  filter->inPass = true;
  RenderPassItem out = Pass(8, 8);
  PassAction keep;
  keep.Flags = 0;
  gfx().BeginPass(out.passId, PassAction::Clear(glm::vec4(0, 1, 0, 1)));
  // Covers only the left 4 of 8 columns. Had the filter begun its own pass with `clear`, nesting
  // it in the open one, the target would no longer be the pass the caller opened.
  filter->Draw(glm::vec4(0, 0, 4, 8), {&out}, clear);
  gfx().EndPass();
  const cv::Mat got = ReadPass(gfx(), out);
  // Column 1 lies in the drawn half: u = 1.5 / 4 = 0.375, in the red texel. Column 6 is outside
  // the viewport and keeps the green of the caller's clear.
  EXPECT_EQ(got.at<cv::Vec4b>(4, 1), cv::Vec4b(255, 0, 0, 255));
  EXPECT_EQ(got.at<cv::Vec4b>(4, 6), cv::Vec4b(0, 255, 0, 255));
}

TEST_F(FilterObjectTest, UpdateTexturesTakesOnlyTheFirstId) {
  filter->Init(&ctx);
  const Id a = TwoColours(), b = TwoColours(), c = TwoColours();
  filter->UpdateTextures({a});
  // The empty list must leave both the counter at 1 and texture `a` in place.
  filter->UpdateTextures({});
  EXPECT_EQ(filter->bound, 1);
  EXPECT_EQ(filter->State().FSTexture[0], a);
  // Three ids raise the counter by one, not three, and the first, `b`, wins. The pass list holds
  // only a null, so this form must cope with one.
  filter->UpdateTextures({b, c, a}, {nullptr});
  EXPECT_EQ(filter->bound, 2);
  EXPECT_EQ(filter->State().FSTexture[0], b);
}

TEST_F(FilterObjectTest, OutputSizeMembersAndMediaFields) {
  EXPECT_EQ(filter->GetAspectMode(), EQUAL_CONTENT);
  EXPECT_FALSE(filter->HasFixedOutputSize());
  // The death check runs the statement in a child process, so the assertion ends that child and
  // the test carries on.
  EXPECT_DEATH(filter->GetFixedOutputSize(), "hasFixedOutputSize_");
  filter->SetFixedOutputSize({640, 320});
  EXPECT_EQ(filter->GetFixedOutputSize(), glm::vec2(640, 320));
  // The ids shift along: from 0, setting 7 and then 9 leaves 9 as current and 7 as previous.
  filter->SetSrcSerialId(7);
  filter->SetSrcSerialId(9);
  EXPECT_EQ(filter->GetSrcSerialId(), 9);
  EXPECT_EQ(filter->GetLastSrcSerialId(), 7);
  filter->SetInscribedRect({0.1f, 0.2f, 0.3f, 0.4f});
  EXPECT_EQ(filter->GetInscribedRect(), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
}

TEST_F(FilterObjectTest, PlayerBaseKeepsTheFullQuadAndNoInscribedRect) {
  // Set before the region and Init so that the whole sequence runs in player mode.
  vlm::SetMediaBuild(vlm::MediaBuild::kPlayer);
  filter->SetTextureMeshRegion(glm::mat4(0.5f));
  filter->Init(&ctx);
  filter->SetInscribedRect({0.1f, 0.2f, 0.3f, 0.4f});
  // Switched back before the checks, so the build mode does not carry over into later tests. The
  // checks read only values stored while in player mode.
  vlm::SetMediaBuild(vlm::MediaBuild::kPreviewer);
  EXPECT_EQ(filter->GetInscribedRect(), glm::vec4(0));
  // v = 1 at the first vertex and u = 1 at the third are the full-texture corners, so the region
  // set above left no trace.
  EXPECT_EQ(filter->Vertices()[0][3], 0.0f);
  EXPECT_EQ(filter->Vertices()[0][4], 1.0f);
  EXPECT_EQ(filter->Vertices()[2][3], 1.0f);
}

// Points the static asset folder at a temporary directory for the length of a test, so tests can
// place their own files there.
class LoadAssetTest : public FilterObjectTest {
 protected:
  void SetUp() override {
    FilterObjectTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dir.ok());
    saved = FilterObject::assetDir_;
    FilterObject::assetDir_ = dir.path() + "/assets/";
    std::filesystem::create_directories(FilterObject::assetDir_);
    // OpenCV takes rows before columns, so this image is 10 wide and 6 high; the unequal sides
    // would expose a swap.
    cv::Mat img(6, 10, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    ASSERT_TRUE(cv::imwrite(FilterObject::assetDir_ + "good.png", img));
    // A readable image one level above the asset folder, so refusing it cannot be explained by a
    // missing or broken file.
    ASSERT_TRUE(cv::imwrite(dir.path() + "/outside.png", img));
  }
  void TearDown() override {
    // The folder is shared by the whole process; FilterAssetDir relies on it holding its initial
    // value.
    FilterObject::assetDir_ = saved;
    FilterObjectTest::TearDown();
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(FilterObject::assetDir_ + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  vlm_test::TempDir dir{"filter_asset"};
  std::string saved;
};

TEST_F(LoadAssetTest, ReadsAnImageOfTheAssetFolder) {
  const Id id = FilterObject::LoadAsset(&ctx, "good.png");
  ASSERT_TRUE(id.IsValid());
  const TextureSetup ts = gfx().QueryTextureSetup(id);
  EXPECT_EQ(ts.Width, 10);
  EXPECT_EQ(ts.Height, 6);
}

TEST_F(LoadAssetTest, RefusesHostileNamesAndFiles) {
  // A real PNG whose header claims 20000 x 20000 (width and height at bytes 16 and 20).
  std::vector<uint8_t> huge;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), huge));
  for (int at : {16, 20}) {
    // PNG stores these fields with the high byte first, so 00 00 4e 20 reads as 0x4e20 = 20000.
    huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x4e, huge[at + 3] = 0x20;
  }
  Write("huge.png", huge);
  // 20000 x 16 passes the decoder's own limit; the GL texture limit refuses it.
  huge[22] = 0, huge[23] = 16;
  Write("wide.png", huge);
  std::vector<uint8_t> good;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(64, 64, CV_8UC3, cv::Scalar(1, 2, 3)), good));
  good.resize(good.size() / 2);
  Write("truncated.png", good);
  {
    std::ofstream f(FilterObject::assetDir_ + "big.png", std::ios::binary);
    // Seeking to the last byte and writing one gives a file of 70 MiB without writing the rest,
    // above the 64 MiB of kMaxAssetBytes.
    f.seekp((int64_t(70) << 20) - 1);
    f.put('\0');
  }
  const std::string cases[] = {dir.path() + "/outside.png", "../outside.png", "sub/good.png",
                               "..", "", "big.png", "huge.png", "wide.png", "truncated.png", "missing.png"};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FilterObject::LoadAsset(&ctx, name).IsValid());
  }
}

TEST(FilterAssetDir, RelativeFolderIsTakenFromTheExecutable) {
  const std::string saved = FilterObject::assetDir_;
  char buf[4096];
  // readlink does not add a terminating zero, hence the byte held back in the size and the write
  // at buf[n].
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  ASSERT_GT(n, 0);
  buf[n] = '\0';
  const std::string exeDir = std::filesystem::path(buf).parent_path().string();
  EXPECT_EQ(FilterObject::ResolvedAssetDir(), exeDir + "/FilterAssets/");
  // An absolute folder is kept as it is, apart from the trailing slash that is added when absent.
  FilterObject::assetDir_ = "/tmp/somewhere";
  EXPECT_EQ(FilterObject::ResolvedAssetDir(), "/tmp/somewhere/");
  FilterObject::assetDir_ = saved;
}

}  // namespace
}  // namespace zelrender
