// The scene renderer on an offscreen graphics layer (llvmpipe) with test models and filters:
// the clear of an empty frame, in-pass and normal filter chains, output sizing and placement,
// composite sub-models, the downsampled render, the inscribed rectangle and the steady state.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Filters/FilterObject.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/MediaTexture.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "TextureLoader/TextureFrame.h"
#include "RenderModel/CompositeRenderModel.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "RenderModel/Models/SphereRenderModel.h"
#include "Renderer/SceneRenderer.h"
#include "TextureLoader/Graphics.h"
#include "app_gfx_test.h"
#include "gfx_test_util.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;

namespace zelrender {
namespace {

using Rgba = std::array<int, 4>;
const Rgba kGreen{0, 255, 0, 255};
const Rgba kRed{255, 0, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
// The colour the tests expect where the renderer has cleared but nothing was drawn: the frame of a
// null model, the bands beside a letterboxed picture and a plane model that has no texture yet. It
// differs from every solid test colour.
const Rgba kClear{26, 26, 26, 255};

using gfx_test::SolidTexture;

// Draws a solid colour over the scene's viewport.
class SolidObject : public RenderObject {
 public:
  // The constructor keeps just the colour, because the texture needs the graphics layer;
  // InitRenderResource makes it once that is there.
  explicit SolidObject(const Rgba& c) : RenderObject("solid", glm::vec3(0, 1, 0)), color_(c) {}
  int OnRender(Camera*) override {
    Graphics::DrawOptions o;
    o.viewport = GetViewport();
    graphics_->DrawQuad(texture_, o);
    return 0;
  }

 protected:
  int InitRenderResource() override {
    graphics_ = std::make_unique<Graphics>(appContext_);
    texture_ = SolidTexture(gfx(), color_);
    return 0;
  }

 private:
  Rgba color_;
  Id texture_;
  std::unique_ptr<Graphics> graphics_;
};

// Draws each current record's texture side by side across the viewport.
class RecordsObject : public RenderObject {
 public:
  // The model is a plain pointer because the object sits in that model's own scene; a shared
  // pointer back would form a cycle. The object must not outlive the model.
  explicit RecordsObject(const RenderModel* model)
      : RenderObject("records", glm::vec3(0, 1, 0)), model_(model) {}
  int OnRender(Camera*) override {
    const auto& records = model_->GetCurrentTextures();
    const glm::vec4 v = GetViewport();
    for (size_t i = 0; i < records.size(); i++) {
      Graphics::DrawOptions o;
      // The strips are of equal width: two records over a 128 pixel viewport give x 0 to 64 and 64
      // to 128. With no records the loop body never runs, so nothing is divided by zero.
      const float w = v.z / float(records.size());
      o.viewport = glm::vec4(v.x + w * float(i), v.y, w, v.w);
      // Of each record just texture 0 is shown; further textures in the same record are not drawn
      // here.
      graphics_->DrawQuad(records[i]->GetTextureData(0).mediaTexture->GetTexture(), o);
    }
    return 0;
  }

 protected:
  int InitRenderResource() override {
    graphics_ = std::make_unique<Graphics>(appContext_);
    return 0;
  }

 private:
  const RenderModel* model_;
  std::unique_ptr<Graphics> graphics_;
};

// A model that fills its viewport with one colour and notes how it was asked to draw. The notes
// are taken before the base class renders, so they hold what the renderer passed in.
class SolidModel : public RenderModel {
 public:
  explicit SolidModel(const Rgba& c, int type = 20) : RenderModel(RenderModelType(type)) {
    scene_->AddChild(std::make_shared<SolidObject>(c));
  }
  int RenderScene(const glm::vec4& viewport) override {
    scenes.push_back(viewport);
    // A model without a pass item gets an invalid id rather than no entry, so scenePasses[i]
    // belongs to scenes[i] at any index.
    scenePasses.push_back(renderPassItem_ ? renderPassItem_->passId : Id::InvalidId());
    return RenderModel::RenderScene(viewport);
  }
  std::vector<glm::vec4> scenes;
  std::vector<Id> scenePasses;
};

// A composite whose picture is its current records side by side, so a pixel of the target tells
// which sub-model's output landed where. Handing over this from the constructor is fine because
// the object stores the pointer and reads it first when drawing.
class TestComposite : public CompositeRenderModel {
 public:
  TestComposite() : CompositeRenderModel(RenderModelType(12)) {
    scene_->AddChild(std::make_shared<RecordsObject>(this));
  }
};

// One entry per filter draw, in the order the draws happened; the tests read the path of the
// picture through the chain from pass and input.
struct DrawRecord {
  std::string name;
  glm::vec4 viewport;
  Id pass;     // the pass the filter began; invalid for the default pass or an in-pass draw
  Id input;    // the input texture
  int passWidth = 0, passHeight = 0;
};

// In pass: paints its colour over `region` (pixels); otherwise copies its input over the
// viewport it is given.
class StubFilter : public FilterObject {
 public:
  // The log is borrowed, not owned: it is the fixture's drawn list and has to live as long as the
  // filter can draw.
  StubFilter(std::string name, bool inPass, std::vector<DrawRecord>* log,
             const Rgba& color = kRed, glm::vec4 region = glm::vec4(0))
      : name_(std::move(name)), inPass_(inPass), log_(log), color_(color), region_(region) {}
  bool InPass() const override { return inPass_; }
  const std::string& GetName() override { return name_; }
  const std::string& GetNickname() override { return name_; }
  ShaderSetup GetShaderSetup() override { return ShaderSetup(); }
  // The texture is kept until the next call, so the input that a draw logs and copies is the one
  // set last before it.
  void SetInputTexture(const Id& texture) override { inputTexture_ = texture; }
  // Remembers the first pass around the base class call, so that the one-argument Draw reached
  // from there can log which pass it draws into and how large that is.
  void Draw(const glm::vec4& viewport, const std::vector<RenderPassItem*>& passes,
            const PassAction& action) override {
    // An empty list and a null first entry both give a default item, whose pass id is logged as
    // that of a draw without a pass of its own.
    began_ = passes.empty() || !passes[0] ? RenderPassItem() : *passes[0];
    FilterObject::Draw(viewport, passes, action);
    // Cleared again so that a later direct call of the one-argument Draw, as for an in-pass
    // filter, does not log the pass of an earlier draw.
    began_ = RenderPassItem();
  }
  // Logs first, then draws. An in-pass filter logs the viewport it is given but paints its own
  // region, so a test can check the full viewport and still see a partly covered scene.
  void Draw(const glm::vec4& viewport) override {
    log_->push_back({name_, viewport, began_.passId, inputTexture_, began_.textureSetup.Width,
                     began_.textureSetup.Height});
    Graphics::DrawOptions o;
    if (inPass_) {
      o.viewport = region_;
      graphics_->DrawQuad(colorTexture_, o);
    } else {
      o.viewport = viewport;
      graphics_->DrawQuad(inputTexture_, o);
    }
  }
  // Counts resource set-ups; the steady-state test expects it to stay at 1 over four frames.
  int inits = 0;

 protected:
  void InitResources() override {
    inits++;
    graphics_ = std::make_unique<Graphics>(appContext_);
    colorTexture_ = SolidTexture(gfx(), color_);
  }
  // Draws through Graphics, so no pipeline of its own.
  void SetupPipeline(const DisplayAttrs&) override {}

 private:
  std::string name_;
  bool inPass_;
  std::vector<DrawRecord>* log_;
  Rgba color_;
  glm::vec4 region_;
  RenderPassItem began_;
  Id colorTexture_;
  Id inputTexture_;
  std::unique_ptr<Graphics> graphics_;
};

// Gives each test a target pass, a renderer on it, models and a log of filter draws. The targets
// come from a pool of the fixture's own, so the counts read from the renderer's pools do not
// include the target.
class SceneRendererTest : public gfx_test::AppGfxTest {
 protected:
  SceneRendererTest() : AppGfxTest(64) {}
  void SetUp() override {
    AppGfxTest::SetUp();
    // A fatal assertion in the base SetUp leaves just that function, so without this test the pool
    // would be built on a context that failed to start.
    if (HasFatalFailure()) return;
    targets = std::make_unique<RenderPassPool>(&ctx, 4);
  }
  // The renderer goes before the models it drew, and both go before the graphics teardown. The
  // target pool is released inside the callback, after the renderer that was given a pointer to
  // the target.
  void TearDown() override {
    renderer.reset();
    models.clear();
    TearDownGfx([&] {
      // Also done here so that a test leaving before its own removal does not hand the counting
      // table on to the next test.
      _priv::glRemoveCountingTable();
      targets.reset();
    });
  }

  // A renderer drawing into a w × h target first painted `fill`.
  void Start(int w, int h, const Rgba& fill = kBlue) {
    target = targets->FetchRenderPass(w, h, false, false, TextureWrapMode::ClampToEdge);
    width = w;
    height = h;
    // The fill is a colour the renderer is not expected to produce by itself, so a pixel still
    // showing it was left alone. The division maps 0 to 255 onto 0 to 1.
    gfx().BeginPass(target.passId, PassAction::Clear(glm::vec4(fill[0], fill[1], fill[2],
                                                               fill[3]) / 255.0f));
    gfx().EndPass();
    renderer = std::make_unique<SceneRenderer>();
    // The renderer gets the address of the member, so target must stay in place while the renderer
    // is in use. A new renderer for each Start also means that its pass counts begin anew.
    renderer->Init(&ctx, &target);
  }
  // Builds and initialises a model and returns a plain pointer; the models list owns it until
  // TearDown, so the pointer is good for the whole test.
  template <typename M, typename... A>
  M* Model(A&&... args) {
    auto m = std::make_shared<M>(std::forward<A>(args)...);
    m->Init(&ctx);
    models.push_back(m);
    return m.get();
  }
  void Frame(RenderModel* model, glm::vec4 viewport = glm::vec4(-1)) {
    // A negative width stands for the whole target. A width of 0, or a negative height beside a
    // positive width, goes through unchanged, which is what the empty viewport tests rely on.
    if (viewport.z < 0) viewport = glm::vec4(0, 0, width, height);
    renderer->Render(viewport, model);
  }
  Rgba Pixel(int x, int y) {
    std::vector<uint8_t> px(4);
    gfx().ReadFrame(x, y, 1, 1, PixelFormat::RGBA8, px.data(), target.passId);
    return {px[0], px[1], px[2], px[3]};
  }
  static void ExpectNear(const Rgba& got, const Rgba& want, const std::string& where) {
    // A tolerance of 1 per channel allows for rounding between float colours and bytes. EXPECT
    // rather than ASSERT reports every channel that is off.
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], want[i], 1) << where << " channel " << i;
  }
  std::shared_ptr<StubFilter> Filter(const std::string& name, bool inPass,
                                     const Rgba& color = kRed, glm::vec4 region = glm::vec4(0)) {
    return std::make_shared<StubFilter>(name, inPass, &drawn, color, region);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& d : drawn) n.push_back(d.name);
    return n;
  }

  std::unique_ptr<RenderPassPool> targets;
  RenderPassItem target;
  int width = 0, height = 0;
  std::unique_ptr<SceneRenderer> renderer;
  std::vector<std::shared_ptr<RenderModel>> models;
  std::vector<DrawRecord> drawn;
};

TEST_F(SceneRendererTest, NullModelClearsAndEmptyViewportDrawsNothing) {
  Start(32, 32);
  auto* model = Model<SolidModel>(kGreen);
  // The empty viewports come first, while the target is still blue: a clear by either of them
  // would show as a changed pixel. One has a zero width, the other a negative height.
  Frame(model, glm::vec4(0, 0, 0, 32));
  Frame(model, glm::vec4(0, 0, 32, -1));
  EXPECT_TRUE(model->scenes.empty());
  ExpectNear(Pixel(5, 5), kBlue, "after empty viewports");

  // Without a model the frame is still cleared, unlike with an empty viewport. Pixel 31 is the
  // last in each direction, so the clear has to reach the far corner.
  Frame(nullptr);
  ExpectNear(Pixel(5, 5), kClear, "null model");
  ExpectNear(Pixel(31, 31), kClear, "null model corner");
}

TEST_F(SceneRendererTest, InPassFiltersDrawIntoTheTargetInOrder) {
  Start(64, 64);
  auto* model = Model<SolidModel>(kGreen);
  // The regions overlap to show the order: A covers all 64 by 64 pixels and B a 32 by 32 corner.
  // Blue at (10, 10) needs B after A, and red at (50, 50) needs A after the green scene.
  model->GetPostFilters() = {Filter("A", true, kRed, {0, 0, 64, 64}),
                             Filter("B", true, kBlue, {0, 0, 32, 32})};
  Frame(model);
  ASSERT_EQ(model->scenePasses.size(), 1u);
  EXPECT_EQ(model->scenePasses[0], target.passId);
  EXPECT_EQ(model->scenes[0], glm::vec4(0, 0, 64, 64));
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  for (const auto& d : drawn) EXPECT_EQ(d.viewport, glm::vec4(0, 0, 64, 64)) << d.name;
  ExpectNear(Pixel(10, 10), kBlue, "B over A");
  ExpectNear(Pixel(50, 50), kRed, "A over the scene");
  // With the scene drawn straight into the target no intermediate pass is needed, so the pool has
  // none to get back.
  EXPECT_TRUE(renderer->PassPool()->FreePasses().empty());
}

TEST_F(SceneRendererTest, InPassFilterAfterANormalFilterIsSkippedWithOneRecordPerFrame) {
  Start(64, 64);
  auto* model = Model<SolidModel>(kGreen);
  // C would paint the whole picture blue if it ran, so its absence shows in the pixels as well as
  // in the names. D follows it to show that the chain goes on after the skipped filter.
  model->GetPostFilters() = {Filter("A", true, kRed, {0, 0, 32, 32}), Filter("B", false),
                             Filter("C", true, kBlue, {0, 0, 64, 64}), Filter("D", false)};
  const std::string log = vlm_test::CapturedLog([&] {
    Frame(model);
    Frame(model);
  });
  size_t records = 0;
  // Each search starts one character after the previous hit, so each record is counted once; two
  // frames have to give two.
  for (size_t at = log.find("in pass filter after a normal filter is not support currently");
       at != std::string::npos; at = log.find("in pass filter after a normal", at + 1)) {
    records++;
  }
  EXPECT_EQ(records, 2u);
  // Per frame the log holds A, B and D, so entries 0 to 2 below are those of the first frame.
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "D", "A", "B", "D"}));
  // The scene went to a pass of its own, B wrote another, D read B's and drew into the target.
  ASSERT_EQ(model->scenePasses.size(), 2u);
  EXPECT_NE(model->scenePasses[0], target.passId);
  EXPECT_TRUE(drawn[1].pass.IsValid());
  EXPECT_NE(drawn[1].pass, target.passId);
  // B reads the scene's picture and D reads what B wrote; equal inputs would mean that B's output
  // was passed over.
  EXPECT_NE(drawn[1].input, drawn[2].input);
  EXPECT_EQ(drawn[2].pass, target.passId);
  EXPECT_EQ(drawn[2].viewport, glm::vec4(0, 0, 64, 64));
  ExpectNear(Pixel(10, 10), kRed, "A's corner through B and D");
  ExpectNear(Pixel(50, 50), kGreen, "scene through B and D");
  // Every intermediate pass is back in the pool.
  EXPECT_EQ(renderer->PassPool()->FreePasses().size(), 2u);
}

TEST_F(SceneRendererTest, FilterOutputSizeByAspectAndSizeMode) {
  // The tested filter reads a 1000 by 500 picture and the target is 800 by 800. EQUAL_CONTENT
  // keeps the 2:1 shape and EQUAL_SCREEN takes the square one; size mode 0 starts from the 800 of
  // the screen, mode 1 from the 1000 of the input. Placement ignores the size mode: a 2:1 picture
  // becomes 800 by 400 at y = (800 - 400) / 2 = 200 either way.
  const struct {
    int aspect, sizeMode;
    glm::vec2 output;  // as an intermediate pass
    glm::vec4 placed;  // as the last filter
  } cases[] = {
      {EQUAL_CONTENT, 0, {800, 400}, {0, 200, 800, 400}},
      {EQUAL_SCREEN, 1, {1000, 1000}, {0, 0, 800, 800}},
      {EQUAL_CONTENT, 1, {1000, 500}, {0, 200, 800, 400}},
      {EQUAL_SCREEN, 0, {800, 800}, {0, 0, 800, 800}},
  };
  Start(800, 800);
  auto* model = Model<SolidModel>(kGreen);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.aspect << "/" << c.sizeMode);
    // Each case runs with the tested filter in the middle of the chain, where its pass size
    // counts, and at its end, where its place in the target counts.
    for (bool last : {false, true}) {
      drawn.clear();
      auto fixed = Filter("fixed", false);
      fixed->SetFixedOutputSize({1000, 500});
      auto tested = Filter("tested", false);
      tested->SetAspectMode(AspectMode(c.aspect));
      tested->SetKeepInputResolution(c.sizeMode);
      model->GetPostFilters() = {fixed, tested};
      if (!last) model->GetPostFilters().push_back(Filter("after", false));
      Frame(model);
      ASSERT_EQ(drawn.size(), last ? 2u : 3u);
      EXPECT_EQ(drawn[0].passWidth, 1000);
      EXPECT_EQ(drawn[0].passHeight, 500);
      if (last) {
        EXPECT_EQ(drawn[1].viewport, c.placed);
        EXPECT_EQ(drawn[1].pass, target.passId);
      } else {
        // As an intermediate step the filter fills its pass from the origin; centring is left to
        // the last step.
        EXPECT_EQ(drawn[1].passWidth, int(c.output.x));
        EXPECT_EQ(drawn[1].passHeight, int(c.output.y));
        EXPECT_EQ(drawn[1].viewport, glm::vec4(0, 0, c.output.x, c.output.y));
      }
    }
  }
  // The last case letterboxed nothing; the first placed the picture in a centred band.
  model->GetPostFilters() = {Filter("B", false)};
  // A 1000 by 500 output in the 800 by 800 target covers rows 200 to 600, so row 100 lies in the
  // cleared band and row 400 in the picture.
  model->GetPostFilters()[0]->SetFixedOutputSize({1000, 500});
  Frame(model);
  ExpectNear(Pixel(400, 100), kClear, "letterbox");
  ExpectNear(Pixel(400, 400), kGreen, "picture");
}

TEST_F(SceneRendererTest, EmptyFilterOutputStopsTheChainWithEveryPassReturned) {
  const struct {
    int before;  // normal filters ahead of the empty one
    size_t freePasses;
  } cases[] = {{0, 1}, {1, 2}};
  // With no filter ahead the scene's pass is the one to come back; with one ahead there is that
  // filter's output too, hence 1 and 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    drawn.clear();
    Start(64, 64);
    auto* model = Model<SolidModel>(kGreen);
    for (int i = 0; i < c.before; i++) model->GetPostFilters().push_back(Filter("N", false));
    auto empty = Filter("empty", false);
    empty->SetFixedOutputSize({0, 0});
    model->GetPostFilters().push_back(empty);
    model->GetPostFilters().push_back(Filter("D", false));
    Frame(model);
    // Neither the empty filter nor D behind it may draw. As D is the step that would write the
    // target, the target keeps its blue fill and is not even cleared.
    EXPECT_EQ(drawn.size(), size_t(c.before));
    ExpectNear(Pixel(10, 10), kBlue, "target untouched");
    EXPECT_EQ(renderer->PassPool()->FreePasses().size(), c.freePasses);
  }
}

TEST_F(SceneRendererTest, CompositeDrawsEachSubModelIntoAPassOfItsOwn) {
  Start(128, 64);
  auto* composite = Model<TestComposite>();
  auto left = std::make_shared<SolidModel>(kGreen);
  auto right = std::make_shared<SolidModel>(kRed);
  // The layouts are fractions of the viewport: half of 128 by the full 64 gives each sub-model a
  // 64 by 64 pass. The two also use different wrap modes.
  composite->AddSubModel(left, ModelLayout({0, 0, 0.5f, 1}, true), TextureWrapMode::ClampToEdge,
                         1);
  composite->AddSubModel(right, ModelLayout({0.5f, 0, 0.5f, 1}, true), TextureWrapMode::Repeat,
                         1);
  Frame(composite);
  ASSERT_EQ(left->scenes.size(), 1u);
  EXPECT_EQ(left->scenes[0], glm::vec4(0, 0, 64, 64));
  // The right sub-model draws from the origin as well, because its viewport is relative to its own
  // pass; its offset of 0.5 does not appear here.
  EXPECT_EQ(right->scenes[0], glm::vec4(0, 0, 64, 64));
  EXPECT_NE(left->scenePasses[0], right->scenePasses[0]);
  // One record per sub-model, which the records object spreads over two 64 pixel halves; x = 10
  // falls in the first and x = 100 in the second.
  ASSERT_EQ(composite->GetCurrentTextures().size(), 2u);
  EXPECT_EQ(composite->GetCurrentTextures()[0]->GetTextureData(0).mediaTexture->GetWidth(), 64);
  ExpectNear(Pixel(10, 32), kGreen, "left sub-model");
  ExpectNear(Pixel(100, 32), kRed, "right sub-model");
  EXPECT_EQ(renderer->PassPool()->FreePasses().size(), 2u);
}

TEST_F(SceneRendererTest, DownsampledCompositeRendersSmallAndBlitsToTheViewport) {
  Start(1920, 1080);
  // Downsampling is switched on in the renderer here and in the composite below.
  renderer->SetDownsample(true);
  auto* composite = Model<TestComposite>();
  composite->SetDownSampling(true);
  auto sub = std::make_shared<SolidModel>(kGreen);
  composite->AddSubModel(sub, ModelLayout(), TextureWrapMode::ClampToEdge, 1);
  Frame(composite);
  // The small pass is 600 wide and keeps the shape of the viewport: 600 * 1080 / 1920 = 337.5, cut
  // to 337.
  EXPECT_EQ(renderer->DownsamplePass().textureSetup.Width, 600);
  EXPECT_EQ(renderer->DownsamplePass().textureSetup.Height, 337);
  ASSERT_EQ(sub->scenes.size(), 1u);
  EXPECT_EQ(sub->scenes[0], glm::vec4(0, 0, 600, 337));
  // This pixel lies far outside 600 by 337, so it is green only if the small picture was scaled up
  // to the full viewport.
  ExpectNear(Pixel(1900, 1070), kGreen, "blitted over the whole viewport");
  const Id kept = renderer->DownsamplePass().passId;
  Frame(composite);
  EXPECT_EQ(renderer->DownsamplePass().passId, kept);

  // An empty side draws nothing and asks for no zero-sized pass.
  sub->scenes.clear();
  const size_t freePasses = renderer->PassPool()->FreePasses().size();
  // The width is 0 while the height stays 1080, so a check of the height alone would not catch
  // this viewport.
  Frame(composite, glm::vec4(0, 0, 0, 1080));
  EXPECT_TRUE(sub->scenes.empty());
  EXPECT_EQ(renderer->DownsamplePass().passId, kept);
  EXPECT_EQ(renderer->PassPool()->FreePasses().size(), freePasses);
  ExpectNear(Pixel(1900, 1070), kGreen, "previous frame left alone");

  // Destroying the renderer frees the downsampling pass with the pool's own.
  const uint32_t texture = gfx().QueryResourceNativeInfo(kept).ColorAttachments[0].TextureName;
  ASSERT_NE(texture, 0u);
  ASSERT_TRUE(glIsTexture(texture));
  renderer->Destroy();
  // Collecting before the check covers a deletion that is put off until then as well as an
  // immediate one.
  gfx().GarbageCollect();
  EXPECT_FALSE(glIsTexture(texture));
}

TEST(FPSLogger, OneRecordPerWindowWithTheRate) {
  std::chrono::steady_clock::time_point now{};
  // The logger reads its time from this lambda, so the test needs no real waiting. The variable
  // now is captured by reference and declared first, so it outlives the logger.
  vlm::FPSLogger logger("render", 1.0, [&] { return now; });
  const std::string log = vlm_test::CapturedLog([&] {
    // Three seconds at a steady 60 frames per second.
    for (int frame = 1; frame <= 180; frame++) {
      // Multiplying before dividing keeps the rounding below a nanosecond at any frame, and frames
      // 60, 120 and 180 fall on exactly 1, 2 and 3 seconds. The 64-bit type is needed, since 180 *
      // 1000000000 does not fit in 32 bits.
      now = std::chrono::steady_clock::time_point{} +
            std::chrono::nanoseconds(int64_t(frame) * 1000000000 / 60);
      logger.Inc();
    }
  });
  size_t records = 0;
  for (size_t at = log.find("FPSCounter:render fps:"); at != std::string::npos;
       at = log.find("FPSCounter:", at + 1)) {
    records++;
    // The number follows the prefix directly, and stod stops at the first character that cannot
    // belong to it.
    const double rate = std::stod(log.substr(at + std::string("FPSCounter:render fps:").size()));
    EXPECT_NEAR(rate, 60.0, 0.1);
  }
  EXPECT_EQ(records, 3u);
}

// Stands in for a camera that sees the sphere as a disc of a given pixel radius in the middle of
// the screen, so the expected rectangles can be worked out by plain geometry.
class DiscController : public BaseCameraController {
 public:
  DiscController(glm::vec2 screen, float radius, float distance)
      : screen_(screen), radius_(radius), distance_(distance) {}
  float GetDistance() const override { return distance_; }
  bool ScreenToSpherePoint(const glm::vec2& p, glm::vec3& hit) const override {
    // Turns a normalised screen point into pixels from the centre: on an 800 by 800 screen (0.5,
    // 0.9) becomes (0, 320), which misses a disc of radius 300. The edge itself counts as a hit,
    // and hit is written on a miss too.
    const glm::vec2 d = (p - glm::vec2(0.5f)) * screen_;
    hit = glm::vec3(d, 0);
    return glm::dot(d, d) <= radius_ * radius_;
  }

 private:
  glm::vec2 screen_;
  float radius_, distance_;
};

TEST(TryInscribeRecInSphere, RectangleInsideTheDisc) {
  // Radius 300 fits in the view, giving a half-side of 300 / sqrt 2 = 212 and a side of 424.
  // Radius 500 meets the top edge at x = sqrt(500^2 - 400^2) = 300; that corner is 500 from the
  // centre, so the half-side is 500 / sqrt 2 = 353. Radius 2000 passes the screen corner, which is
  // 566 from the centre.
  const struct {
    int type;
    glm::vec2 size;
    float radius, distance;
    bool found;
    glm::vec4 rect;  // normalised, compared within one pixel
  } cases[] = {
      // The disc inside the view: a centred square of half-side (hw - edge) / sqrt 2.
      {2, {800, 800}, 300, 2, true, {0.5f - 212 / 800.f, 0.5f - 212 / 800.f, 424 / 800.f,
                                     424 / 800.f}},
      // The disc reaches the top and bottom edges: the square of the chord's corner.
      {2, {800, 800}, 500, 2, true, {0.5f - 353 / 800.f, 0.5f - 353 / 800.f, 706 / 800.f,
                                     706 / 800.f}},
      // A wide view whose disc crosses the top edge far from the sides: a full-height band.
      {3, {1600, 400}, 300, 2, true, {0, 0, 0, 0}},
      {2, {800, 800}, 2000, 2, false, {}},  // covers the screen
      {2, {800, 800}, 300, 1, false, {}},   // camera inside the sphere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.radius << " in " << c.size.x << "x" << c.size.y);
    SphereRenderModel model(RenderModelType(c.type),
                            std::make_shared<DiscController>(c.size, c.radius, c.distance));
    // The value of -1 marks the rectangle as unwritten: when nothing is found the function has to
    // leave it as it was.
    glm::vec4 rect(-1);
    ASSERT_EQ(SceneRenderer::TryInscribeRecInSphere(&model, c.size, rect), c.found);
    if (!c.found) {
      EXPECT_EQ(rect, glm::vec4(-1));
      continue;
    }
    // The wide case is checked against its own formula, so the rect in its table row is not read.
    if (c.size.x == 1600) {
      // Edge at (x - 800)^2 + 200^2 = 300^2: x = 800 - sqrt(50000).
      const float e = 800 - std::sqrt(50000.0f);
      // The edge is at 800 - 223.6 = 576.4. The band is 1 - 576.4 / 800 = 0.28 of the width, or
      // 447 pixels, which is twice 223.6.
      EXPECT_NEAR(rect.x * 1600, e, 1);
      EXPECT_EQ(rect.y, 0);
      EXPECT_NEAR(rect.z, 1 - e / 800, 1.0 / 800);
      EXPECT_EQ(rect.w, 1);
      continue;
    }
    for (int i = 0; i < 4; i++) EXPECT_NEAR(rect[i] * 800, c.rect[i] * 800, 1.5) << i;
  }
  // Not a sphere model: the flat panorama.
  PlaneStitchingRenderModel flat{RenderModelType(11)};
  glm::vec4 rect(-1);
  EXPECT_FALSE(SceneRenderer::TryInscribeRecInSphere(&flat, {800, 800}, rect));
  EXPECT_EQ(rect, glm::vec4(-1));
}

TEST_F(SceneRendererTest, SteadyChainMakesNoGlObjectsAfterWarmUp) {
  Start(64, 64);
  auto* model = Model<SolidModel>(kGreen);
  model->GetPostFilters() = {Filter("A", true, kRed, {0, 0, 8, 8}), Filter("B", false),
                             Filter("D", false)};
  auto b = std::static_pointer_cast<StubFilter>(model->GetPostFilters()[1]);
  b->SetAspectMode(EQUAL_CONTENT);
  b->SetKeepInputResolution(1);
  // The first frame may create objects, so the pass ids are taken and the call counter is
  // installed after it.
  Frame(model);  // warm-up: passes, pipelines and filter resources
  std::vector<uint64_t> pools;
  for (const auto& p : renderer->PassPool()->FreePasses()) pools.push_back(p.passId.Value());
  _priv::glInstallCountingTable();
  std::vector<uint64_t> calls;
  for (int i = 0; i < 3; i++) {
    // Reset before each frame, so each entry of calls is the number for one frame and the three
    // can be compared.
    _priv::glResetCallCount();
    Frame(model);
    calls.push_back(_priv::glCallCount());
    std::vector<uint64_t> now;
    for (const auto& p : renderer->PassPool()->FreePasses()) now.push_back(p.passId.Value());
    // Both lists are sorted because the passes may return to the pool in another order; just the
    // set of ids has to stay the same.
    std::sort(now.begin(), now.end());
    std::vector<uint64_t> sorted = pools;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(now, sorted) << "frame " << i;
  }
  _priv::glRemoveCountingTable();
  // Guards the two comparisons below, which would also hold if the counter recorded nothing.
  EXPECT_GT(calls[0], 0u);
  EXPECT_EQ(calls[1], calls[0]);
  EXPECT_EQ(calls[2], calls[0]);
  EXPECT_EQ(b->inits, 1);
}

// One texture of w x h texels, each of `bytes` bytes set to `value`, nearest filtering.
std::unique_ptr<STex> FlatPlane(GLenum target, TextureType::Code type, GLint internal,
                                GLenum format, int w, int h, size_t bytes, uint8_t value) {
  // Widening w first makes the whole product size_t, so it is not computed in int.
  std::vector<uint8_t> data(size_t(w) * h * bytes, value);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(target, name);
  // A 2D texture's default minifying filter wants mipmaps, and with just level 0 uploaded the
  // texture would be incomplete and not sample as filled.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // The rows in data are packed without padding. With the default alignment of 4, a row length
  // that is not a multiple of 4 would make GL read past the end of the vector.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(target, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, data.data());
  glBindTexture(target, 0);
  return std::make_unique<STex>(name, type);
}

// Planes as a rectangle-texture loader makes them: flat luma and chroma.
std::shared_ptr<TextureFrame> RectNV12(int w, int h, uint8_t luma, uint8_t chroma) {
  std::vector<std::unique_ptr<STex>> natives;
  // The chroma plane has half the size each way and two bytes per texel: a 64 by 32 frame gets 64
  // by 32 luma and 32 by 16 chroma. Odd sizes round down.
  const struct {
    int w, h;
    GLint internal;
    GLenum format;
    size_t bytes;
    uint8_t value;
  } planes[] = {{w, h, GL_R8, GL_RED, 1, luma}, {w / 2, h / 2, GL_RG8, GL_RG, 2, chroma}};
  for (const auto& p : planes) {
    natives.push_back(FlatPlane(GL_TEXTURE_RECTANGLE, TextureType::TextureRectangle, p.internal,
                                p.format, p.w, p.h, p.bytes, p.value));
  }
  return std::make_shared<TextureFrame>(std::move(natives), w, h, ColorFormat::NV12_Video,
                                        ColorSpace::BT709, TextureFrame::ContextShared::NotShared,
                                        false, false);
}

// Three flat 2D planes (luma, then two chroma planes of half the size), as the player uploads
// a decoded yuv420p frame.
std::shared_ptr<TextureFrame> FlatI420(int w, int h, uint8_t luma, uint8_t chroma) {
  std::vector<std::unique_ptr<STex>> natives;
  // Plane 0 is luma at full size; planes 1 and 2 both get the same chroma value, one byte per
  // texel.
  const int sizes[3][2] = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
  for (int i = 0; i < 3; i++) {
    natives.push_back(FlatPlane(GL_TEXTURE_2D, TextureType::Texture2D, GL_R8, GL_RED,
                                sizes[i][0], sizes[i][1], 1, i == 0 ? luma : chroma));
  }
  return std::make_shared<TextureFrame>(std::move(natives), w, h, ColorFormat::YUV420P_Video,
                                        ColorSpace::BT709, TextureFrame::ContextShared::NotShared,
                                        false, false);
}

// Makes samples that carry a time but a null frame, since the tests supply the textures
// separately. Callers ask for as many samples as they have textures, and all share one media time.
std::shared_ptr<vlm::VideoSampleGroup> Samples(size_t count, double mediaTimeMs) {
  auto group = std::make_shared<vlm::VideoSampleGroup>();
  for (size_t i = 0; i < count; i++) {
    auto sample = std::make_shared<vlm::MediaSample>(std::shared_ptr<AVFrame>());
    sample->meta->media_time_ms = mediaTimeMs;
    sample->meta->src_position = vlm::IdxTimed(0, mediaTimeMs);
    group->samples.push_back(sample);
  }
  return group;
}

TEST_F(SceneRendererTest, GroupOfPlainRgbTexturesReachesTheModelUnconverted) {
  Start(64, 64);
  auto* model = Model<SolidModel>(kGreen);
  const Id a = SolidTexture(gfx(), kRed), b = SolidTexture(gfx(), kBlue);
  auto ta = std::make_shared<MediaTexture>(&gfx(), 1, 1, nullptr, a);
  auto tb = std::make_shared<MediaTexture>(&gfx(), 1, 1, nullptr, b);
  auto group = std::make_shared<MediaTextureGroup>(Samples(2, 40.0),
                                                   std::vector<std::shared_ptr<MediaTexture>>{ta, tb});
  EXPECT_FALSE(renderer->IsMediaTextureNeedsConvert(group));
  renderer->UpdateTextureGroup(model, group);
  // Two textures make one record, holding them as texture data 0 and 1 in the order of the group,
  // and they are the very same objects rather than copies.
  ASSERT_EQ(model->GetCurrentTextures().size(), 1u);
  EXPECT_EQ(model->GetCurrentTextures()[0]->GetTextureData(0).mediaTexture, ta);
  EXPECT_EQ(model->GetCurrentTextures()[0]->GetTextureData(1).mediaTexture, tb);
  EXPECT_EQ(model->mediaTimeMs_, 40.0);
  EXPECT_EQ(model->GetCurrentMediaTextureTimeMs(), 40.0);
  // An empty list here fits with nothing having been converted: no pass was fetched and given
  // back.
  EXPECT_TRUE(renderer->ConvertPassPool()->FreePasses().empty());
}

TEST_F(SceneRendererTest, RectangleTexturesAreConvertedAndRgbOnesPassThrough) {
  Start(64, 64);
  auto* model = Model<SolidModel>(kGreen);
  auto rgb = std::make_shared<MediaTexture>(&gfx(), 1, 1, nullptr, SolidTexture(gfx(), kRed));
  std::vector<uint64_t> firstPasses;
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    // Video-range white.
    auto rect = std::make_shared<MediaTexture>(&gfx(), 64, 32, RectNV12(64, 32, 235, 128));
    // The rotation, the flip, the matrix and the side data below are set to values that differ
    // from an untouched texture's, so the checks can tell whether conversion carried them over.
    rect->SetRotation(90.0f);
    rect->SetUpsideDown(true);
    rect->textureMatrix[3][0] = 0.25f;
    // A mixed group: the texture at index 0 needs converting and the one at index 1 does not, so
    // the first must be replaced and the second kept as the same object.
    auto group = std::make_shared<MediaTextureGroup>(
        Samples(2, 80.0), std::vector<std::shared_ptr<MediaTexture>>{rect, rgb});
    auto side = std::make_shared<ImageCPUData>(ImageCPUData::Usage::RotationQuaternion, 4, 1,
                                               std::vector<uint8_t>(16, 0));
    group->GetFrameTexture(0)->AddSideData(side);
    ASSERT_TRUE(renderer->IsMediaTextureNeedsConvert(group));
    renderer->UpdateTextureGroup(model, group);

    ASSERT_EQ(model->GetCurrentTextures().size(), 1u);
    const auto& record = model->GetCurrentTextures()[0];
    const auto& converted = record->GetTextureData(0).mediaTexture;
    ASSERT_NE(converted, rect);
    EXPECT_EQ(converted->GetLayoutFormat(), "RGB");
    EXPECT_EQ(converted->GetWidth(), 64);
    EXPECT_EQ(converted->GetHeight(), 32);
    EXPECT_EQ(converted->GetRotation(), 90.0f);
    EXPECT_TRUE(converted->IsUpsideDown());
    EXPECT_EQ(converted->textureMatrix, rect->textureMatrix);
    EXPECT_FALSE(converted->IsOpaque());  // only the three-plane conversion writes alpha 1
    EXPECT_EQ(record->GetTextureData(1).mediaTexture, rgb);
    EXPECT_EQ(record->GetSideDataByUsage(ImageCPUData::Usage::RotationQuaternion), side);
    EXPECT_EQ(model->mediaTimeMs_, 80.0);

    std::vector<uint8_t> px(4);
    const auto& passes = renderer->ConvertPassPool()->FreePasses();
    // The pass is listed as free once the update returns, yet still holds the converted picture,
    // as nothing has drawn into it since. That is why it can be read back here.
    ASSERT_EQ(passes.size(), 1u);
    gfx().ReadFrame(10, 10, 1, 1, PixelFormat::RGBA8, px.data(), passes.front().passId);
    ExpectNear({px[0], px[1], px[2], px[3]}, {255, 255, 255, 255}, "converted white");
    std::vector<uint64_t> ids;
    for (const auto& p : passes) ids.push_back(p.passId.Value());
    // The second round builds new textures of the same size, so equal ids show that the pass is
    // reused and not tied to the source texture.
    if (frame == 0) {
      firstPasses = ids;
    } else {
      EXPECT_EQ(ids, firstPasses);  // the next frame of the same size reuses the pass
    }
  }
}

// A converted three-plane frame is marked opaque, which lets the plane skip its blend: the
// conversion's alpha is 1 whatever the planes hold.
TEST_F(SceneRendererTest, ConvertedThreePlaneFramesAreOpaque) {
  Start(64, 64);
  // These planes are ordinary 2D textures, so the test asks for their conversion; the rectangle
  // textures above are converted without this switch.
  renderer->SetConvertSubPlaneTextures(true);
  auto* model = Model<SolidModel>(kGreen);
  // The lowest, a middle and the highest luma of video range, each with strongly coloured chroma,
  // so an alpha that depended on the planes would show.
  const uint8_t lumas[] = {16, 128, 235};
  for (const uint8_t luma : lumas) {
    SCOPED_TRACE(int(luma));
    auto yuv = std::make_shared<MediaTexture>(&gfx(), 64, 32, FlatI420(64, 32, luma, 200));
    ASSERT_EQ(yuv->GetLayoutFormat(), "YUV");
    EXPECT_FALSE(yuv->IsOpaque());
    auto group = std::make_shared<MediaTextureGroup>(
        Samples(1, 0.0), std::vector<std::shared_ptr<MediaTexture>>{yuv});
    ASSERT_TRUE(renderer->IsMediaTextureNeedsConvert(group));
    renderer->UpdateTextureGroup(model, group);
    ASSERT_EQ(model->GetCurrentTextures().size(), 1u);
    const auto& converted = model->GetCurrentTextures()[0]->GetTextureData(0).mediaTexture;
    ASSERT_NE(converted, yuv);
    EXPECT_TRUE(converted->IsOpaque());
    std::vector<uint8_t> px(4);
    const auto& passes = renderer->ConvertPassPool()->FreePasses();
    ASSERT_EQ(passes.size(), 1u);
    gfx().ReadFrame(10, 10, 1, 1, PixelFormat::RGBA8, px.data(), passes.front().passId);
    // Compared exactly, without the tolerance used for colours, because even 254 would make the
    // opaque mark wrong.
    EXPECT_EQ(px[3], 255);
  }
}

TEST_F(SceneRendererTest, PlaneModelDrawsNothingBeforeAFrameThenShowsItsTexture) {
  Start(32, 32);
  auto* plane = Model<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE));
  // Before any frame the scene draws unchecked (its clear colour, no plane) and there is no
  // texture-count warning.
  const std::string log = vlm_test::CapturedLog([&] {
    for (int i = 0; i < 101; i++) Frame(plane);
  });
  size_t warnings = 0;
  for (size_t at = log.find("require texture count: 1, now have: 0"); at != std::string::npos;
       at = log.find("require texture count", at + 1)) {
    warnings++;
  }
  EXPECT_EQ(warnings, 0u);
  // The target began blue, so this colour shows that the scene was cleared although the model had
  // no texture to draw.
  ExpectNear(Pixel(5, 5), kClear, "scene without a plane");

  auto texture = std::make_shared<MediaTexture>(&gfx(), 1, 1, nullptr, SolidTexture(gfx(), kRed));
  auto group = std::make_shared<MediaTextureGroup>(
      Samples(1, 0.0), std::vector<std::shared_ptr<MediaTexture>>{texture});
  // The same model is used on, so the frames drawn without a texture must not keep it from picking
  // up the first one that arrives.
  renderer->UpdateTextureGroup(plane, group);
  Frame(plane);
  ExpectNear(Pixel(5, 5), kRed, "plane");
  ExpectNear(Pixel(31, 31), kRed, "plane corner");
}

}  // namespace
}  // namespace zelrender
