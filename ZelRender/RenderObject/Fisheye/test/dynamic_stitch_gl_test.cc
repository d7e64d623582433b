// The dynamic-stitch sphere and plane drawn on llvmpipe from side-by-side pictures and maps the
// test makes (external maps, or a stitcher double), read back and compared with the blend the
// programs promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Base/Camera.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "RenderObject/Fisheye/DynamicStitchDoubleFisheyeObjects.h"
#include "RenderObject/Fisheye/FisheyePrograms/DynamicStitchPrograms.h"
#include "iosource/test/media_test_support.h"
#include "app_gfx_test.h"
#include "test_support/render_object_test_support.h"

using namespace zelrender;
namespace zt = zelrender::test;
using Usage = ImageCPUData::Usage;

namespace {

// Builds small maps and flat or patterned pictures, draws them through both objects, and checks
// the pixels read back against values worked out on the CPU. A pixel test calls Make, then
// UpdateMediaTextures with a frame record, then draws; the maps reach the object either as side
// data on the record or through FakeBackend, which answers from a Script. Make leaves its object
// in the fixture's scene, and a later Make replaces that scene. Other tests read messages, call
// counts, uniform blocks and program interfaces instead of pixels.
constexpr int kMapW = 8, kMapH = 4;        // stitch grid
constexpr int kAlphaW = 4, kAlphaH = 4;    // per lens: the fisheye-alpha map is 8 x 4
// Each lens's half is 32 texels wide, so u = 0.25 and u = 0.75 are the centres of the two halves.
constexpr int kPicW = 64, kPicH = 32;      // side by side, 32 x 32 per lens

const std::string kTwoLenses =
    "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_0.001000_-0.002000_0.003000_1.00000000_"
    "0.01000000_-0.00200000_0.00030000_5760_2880_3_"
    "1441.000_4320.000_1440.000_180.000_0.500_0.000_0.000000_0.000000_0.000000_1.00000000_"
    "0.02000000_0.00000000_-0.00000100_5760_2880_3_131328";
const std::string kOneLens =
    "1_1.200000_900.000_900.000_1500.000_1500.000_90.000_0.000_0.000_0.000000_0.000000_0.000000_"
    "0.01000000_-0.00200000_0.00000000_0.00000000_0.00000000_3000_3000_13_199168";

// The two colours differ by 31, 98 and 33 levels in their channels, so a swapped lens or a wrong
// weight shows in each of them.
const cv::Vec3b kLeft(51, 102, 153);  // (0.2, 0.4, 0.6)
const cv::Vec3b kRight(20, 200, 120);

FisheyeObjectSetup LensSetup(bool twoLenses = true) {
  FisheyeObjectSetup s;
  s.offset = twoLenses ? kTwoLenses : kOneLens;
  // The grid size fixes the byte size of the uv and alpha textures; a map made on another grid is
  // refused, as FrameFailuresAndTheirMessages checks.
  s.mapWidth = kMapW;
  s.mapHeight = kMapH;
  // This width is per lens: the fisheye-alpha texture covers both halves and so is 2 x 4 = 8 cells
  // wide.
  s.alphaMapWidth = kAlphaW;
  s.alphaMapHeight = kAlphaH;
  s.sphereSlices = 32;
  s.sphereStacks = 16;
  return s;
}

// Every cell the same value; `cell` holds one or four floats.
std::shared_ptr<ImageCPUData> Map(Usage usage, int w, int h, const std::vector<float>& cell) {
  // On the 8 x 4 grid a one-float cell gives 32 floats or 128 bytes, and a four-float cell gives
  // 128 floats or 512 bytes. These are the sizes the object's textures need.
  std::vector<float> values;
  for (int i = 0; i < w * h; ++i) values.insert(values.end(), cell.begin(), cell.end());
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return std::make_shared<ImageCPUData>(usage, w, h, std::move(bytes));
}

// The fisheye-alpha map over the side-by-side picture: `left` on the left half.
std::shared_ptr<ImageCPUData> FeatherMap(float left, float right) {
  std::vector<float> values;
  for (int y = 0; y < kAlphaH; ++y) {
    // FeatherMap(1, 3) gives rows of 1 1 1 1 3 3 3 3: cells 0 to 3 lie over the left lens, 4 to 7
    // over the right.
    for (int x = 0; x < 2 * kAlphaW; ++x) values.push_back(x < kAlphaW ? left : right);
  }
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return std::make_shared<ImageCPUData>(Usage::FisheyeAlphaMap, 2 * kAlphaW, kAlphaH,
                                        std::move(bytes));
}

// x and y are where the left lens is read and z and w where the right one is, both as coordinates
// of the whole side-by-side picture. (0.25, 0.5, 0.75, 0.5) therefore reads the centre of each
// half.
std::shared_ptr<ImageCPUData> StitchMap(const glm::vec4& lens) {
  return Map(Usage::StitchUVMap, kMapW, kMapH, {lens.x, lens.y, lens.z, lens.w});
}

cv::Mat SideBySide(const cv::Vec3b& left, const cv::Vec3b& right) {
  cv::Mat m(kPicH, kPicW, CV_8UC3, cv::Scalar(left[0], left[1], left[2]));
  // The rectangle is a view onto m's own pixels, so setTo fills the right half of m in place.
  m(cv::Rect(kPicW / 2, 0, kPicW / 2, kPicH)).setTo(cv::Scalar(right[0], right[1], right[2]));
  return m;
}

// What the objects ask of a stitcher and a fusion, answered from the script.
struct Script {
  // As they stand, the fields describe a ready stitcher and fusion that succeed with neutral maps;
  // a test changes just the answers it is about.
  bool hasStitcher = true;
  bool processAnswers = true;
  // False makes the object call SureInit before it asks for the one-time maps. The double's
  // SureInit only counts and leaves this value as it is.
  bool inited = true;
  bool hasFusion = true;
  bool fuseAnswers = true;
  std::shared_ptr<ImageCPUData> uv = StitchMap({0.25f, 0.5f, 0.75f, 0.5f});
  std::shared_ptr<ImageCPUData> alpha = Map(Usage::StitchAlphaMap, kMapW, kMapH, {1.0f});
  // Copied into each stitch result; while it is empty, a result brings no rotation of its own.
  std::optional<glm::quat> quat;
  std::shared_ptr<ImageCPUData> feathers = FeatherMap(1.0f, 1.0f);
  std::shared_ptr<ImageCPUData> colorAdjust = Map(Usage::ColorAdjustMap, kMapW, kMapH, {1.0f});
  // The first three floats scale red, green and blue, and a stored 1 leaves the colour as it is.
  std::shared_ptr<ImageCPUData> leftFusion = Map(Usage::FirstLensFusionMap, kMapW, kMapH, {1, 1, 1, 0});
  std::shared_ptr<ImageCPUData> rightFusion = Map(Usage::SecondLensFusionMap, kMapW, kMapH, {1, 1, 1, 0});
  // Call counts, by which a test tells a map that was reused from one that was asked for again.
  int processed = 0, sureInits = 0, feathersAsked = 0, colorAdjustAsked = 0, fused = 0;
  cv::Size fusedMapSize;
};

// Keeps a reference, so a test can change its script between frames and the object sees the
// change. The script must outlive the last call on the object but not the object itself: the scene
// may still hold the object after a loop body has dropped its script, and destroying the double
// does not touch the script.
class FakeBackend final : public DynamicStitchBackend {
 public:
  explicit FakeBackend(Script& s) : s_(s) {}
  bool HasStitcher() override { return s_.hasStitcher; }
  bool Process(const std::shared_ptr<FrameTextureData>&, vlm::IdxTimed,
               DynamicStitcher::Result& result) override {
    // Counted before the refusal below, so a stitcher that is not ready still shows as one call; a
    // refusal leaves result untouched.
    ++s_.processed;
    if (!s_.processAnswers) return false;
    result.uvMap = s_.uv;
    result.alphaMap = s_.alpha;
    result.stabQuat = s_.quat;
    return true;
  }
  bool IsInited() override { return s_.inited; }
  void SureInit(const std::shared_ptr<FrameTextureData>&) override { ++s_.sureInits; }
  // Answers the scripted map whatever size is asked for, so a test can hand over a null one and
  // see it refused.
  std::shared_ptr<ImageCPUData> GetFisheyeAlphaMap(int, int, float) override {
    ++s_.feathersAsked;
    return s_.feathers;
  }
  std::shared_ptr<ImageCPUData> GetColorAdjustMap(int, int) override {
    ++s_.colorAdjustAsked;
    return s_.colorAdjust;
  }
  bool HasFusion() override { return s_.hasFusion; }
  bool Fuse(const std::shared_ptr<FrameTextureData>&, const cv::Mat& left, const cv::Mat&,
            StitchFusion::Result& result) override {
    ++s_.fused;
    // Noted before any refusal, so a test can check that the fusion was given a map of the whole
    // stitch grid.
    s_.fusedMapSize = left.size();
    if (!s_.fuseAnswers) return false;
    result.leftFusionMapData = s_.leftFusion;
    result.rightFusionMapData = s_.rightFusion;
    return true;
  }

 private:
  Script& s_;
};

enum class Kind { Sphere, Plane };
const char* Name(Kind k) { return k == Kind::Sphere ? "sphere" : "plane"; }

// Switches and test overrides of both objects, set before Init.
struct Options {
  bool fusion = false;
  bool colorAdjust = false;
  // True: the maps must already be on the frame record, and a missing one fails the frame even
  // with a backend attached. False: the backend is asked for what the record lacks.
  bool external = true;
  // Makes the object need the fisheye-alpha map, whose left and right feathers then reweight the
  // blend.
  bool stitchOptimize = false;
  bool oneLens = false;
  // A value of 1 switches the sphere's black-out on even with two lenses, as
  // SetUpStateOfBlocksAndTextures checks.
  uint8_t selfie = 0;
  // A box of one texel each way is a single filtered read, so by default no averaging changes the
  // expected colour.
  glm::vec2 box{1.0f, 1.0f};
  std::optional<float> colorAdjustFlag;  // written over the object's flag before the draw
};

// The objects with the box size and the colour-adjust flag under the test's control.
class TestSphere : public DynamicStatichDoubleFisheyeRenderObject {
 public:
  TestSphere(const FisheyeObjectSetup& s, const Options& o)
      : DynamicStatichDoubleFisheyeRenderObject(s, "sphere"), o_(o) {}
  // Ignores both arguments, so the texels averaged are the ones the test chose.
  glm::vec2 GetFilteringBoxSize(int, int) override { return o_.box; }
  // The base runs first and the flag is written and applied after it; the other way round,
  // whatever the base applies would replace the test's flag. The sphere carries this flag in its
  // vertex block, at slot 0.
  void UpdateParams(Oryol::Camera* camera, bool updated) override {
    DynamicStatichDoubleFisheyeRenderObject::UpdateParams(camera, updated);
    if (!o_.colorAdjustFlag) return;
    // Family() picks the entry in use, and the reference makes the change in the object's own copy
    // as well as in what is applied.
    VSParamBlock& vs = vsParam_[Family()];
    vs.mapSize.z = *o_.colorAdjustFlag;
    gfx().applyUniformBlock(Oryol::ShaderStage::VS, 0, dynamic_stitch::kSphereVSParamHash,
                            reinterpret_cast<const uint8_t*>(&vs), int(sizeof(vs)));
  }

 private:
  Options o_;
};

class TestPlane : public DynamicStitchDoubleFisheyeStitchObject {
 public:
  TestPlane(const FisheyeObjectSetup& s, const Options& o)
      : DynamicStitchDoubleFisheyeStitchObject(s, "plane"), o_(o) {}
  glm::vec2 GetFilteringBoxSize(int, int) override { return o_.box; }
  // The same order as in the sphere, but the plane carries the flag in mapSize.z of its second
  // fragment block, at slot 1.
  void UpdateParams(Oryol::Camera* camera, bool updated) override {
    DynamicStitchDoubleFisheyeStitchObject::UpdateParams(camera, updated);
    if (!o_.colorAdjustFlag) return;
    FSParamBlock& fs = fsParam_[Family()];
    fs.mapSize.z = *o_.colorAdjustFlag;
    gfx().applyUniformBlock(Oryol::ShaderStage::FS, 1, dynamic_stitch::kPlaneFSParamHash,
                            reinterpret_cast<const uint8_t*>(&fs), int(sizeof(fs)));
  }

 private:
  Options o_;
};

// Serves both object types, which share these four setters but are held here by their own types.
// It has to run before the object is added to the scene, since that is when set-up reads the
// switches; with one lens, set-up then turns fusion and colour adjust off again.
template <class T>
void Configure(T& object, const Options& o) {
  object.SetImageFusionEnable(o.fusion);
  object.SetColorAdjustEnable(o.colorAdjust);
  object.SetUseExternalMap(o.external);
  object.SetDualLensOptions(o.selfie, 0);
}

// Holds one scene at a time, so Draw shows the object made last, whatever earlier objects a test
// still points to.
class DynamicStitchGLTest : public gfx_test::AppGfxTest {
 protected:
  DynamicStitchGLTest() : AppGfxTest(64) {}
  // The scene holds engine resources: gone before the Gfx.
  void TearDown() override { TearDownGfx([this] { scene_.reset(); }); }

  // Makes the object of `kind` (with `script` as its stitcher when given) in a fresh scene.
  std::shared_ptr<FisheyeRenderObject> Make(Kind kind, const Options& o, Script* script = nullptr,
                                            FisheyeObjectSetup s = {}) {
    // An empty offset means the caller gave no set-up. When one is given, its own lenses count and
    // options.oneLens is not looked at.
    if (s.offset.empty()) s = LensSetup(!o.oneLens);
    s.stitchOptimize = o.stitchOptimize;
    // The new scene is built before the assignment destroys the old one, which then lets go of the
    // earlier object.
    scene_ = std::make_unique<zt::OffscreenScene>(&ctx);
    std::shared_ptr<FisheyeRenderObject> object;
    if (kind == Kind::Sphere) {
      auto sphere = std::make_shared<TestSphere>(s, o);
      Configure(*sphere, o);
      // The backend goes in before Add, so that set-up already finds the double in place.
      if (script) sphere->SetBackendForTest(std::make_unique<FakeBackend>(*script));
      object = sphere;
    } else {
      auto plane = std::make_shared<TestPlane>(s, o);
      Configure(*plane, o);
      if (script) plane->SetBackendForTest(std::make_unique<FakeBackend>(*script));
      object = plane;
    }
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(scene_->Add(object), 0);
    return object;
  }

  // Read back, rows bottom first, RGB.
  cv::Mat Draw(Kind kind, int w = 48, int h = 32) {
    cv::Mat out;
    if (kind == Kind::Sphere) {
      // The sphere needs a camera, here unrotated and with a 1.2 rad field of view; the plane is
      // rendered without one.
      Oryol::PerspectiveCamera camera(1.2f, float(w) / h, "camera", glm::vec3(0, 1, 0));
      camera.SetNear(0.01f);
      camera.SetFar(100.0f);
      out = scene_->Render(w, h, Oryol::PixelFormat::RGBA8, &camera);
    } else {
      out = scene_->Render(w, h);
    }
    cv::Mat rgb;
    // Drops alpha and keeps the channel order, so pixels compare directly with kLeft and kRight.
    cv::cvtColor(out, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
  }

  std::unique_ptr<zt::OffscreenScene> scene_;
};

// Averages the middle half each way, 24 x 16 pixels of a 48 x 32 picture. It serves the failure
// text only; the verdict comes from MaxLevelDiff.
cv::Vec3d Mean(const cv::Mat& rgb) {
  const cv::Scalar m = cv::mean(rgb(cv::Rect(rgb.cols / 4, rgb.rows / 4, rgb.cols / 2, rgb.rows / 2)));
  return {m[0], m[1], m[2]};
}

// The largest difference over the pixels and channels of the middle half each way, so a single bad
// pixel there fails a test. The outer quarter on each side is not looked at.
double MaxLevelDiff(const cv::Mat& rgb, const cv::Vec3d& expected) {
  double worst = 0.0;
  const cv::Mat core = rgb(cv::Rect(rgb.cols / 4, rgb.rows / 4, rgb.cols / 2, rgb.rows / 2));
  for (int y = 0; y < core.rows; ++y) {
    for (int x = 0; x < core.cols; ++x) {
      const cv::Vec3b p = core.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(p[c] - expected[c]));
    }
  }
  return worst;
}

// wa is the weight of a and b takes the rest: Mix(kLeft, kRight, 0.25) is (27.75, 175.5, 128.25).
cv::Vec3d Mix(const cv::Vec3b& a, const cv::Vec3b& b, double wa) {
  return {a[0] * wa + b[0] * (1 - wa), a[1] * wa + b[1] * (1 - wa), a[2] * wa + b[2] * (1 - wa)};
}

}  // namespace

// One blend rule through both objects: the side data each row puts on the record, the colour
// expected everywhere (the maps are uniform, so every direction gives the same colour).
TEST_F(DynamicStitchGLTest, BlendOfUniformMaps) {
  struct Case {
    const char* name;
    Options options;
    float alpha;
    glm::vec4 lens;
    std::vector<std::shared_ptr<ImageCPUData>> extra;  // beyond the stitch and alpha maps
    // Two expected colours, because the black-out for a lens v below 0 applies to the sphere and
    // not to the plane.
    cv::Vec3d sphere, plane;
  };
  const cv::Vec3d left(kLeft[0], kLeft[1], kLeft[2]);
  const cv::Vec3d half = Mix(kLeft, kRight, 0.5);
  Options feathers;
  feathers.stitchOptimize = true;
  Options fusion;
  fusion.fusion = true;
  Options adjust;
  adjust.colorAdjust = true;
  Options adjustHalfFlag = adjust;
  // Written past the object's own switch to show that the programs take the flag as on or off and
  // not as a weight: at 0.5 the left colour stays at full level although the map says 0.5.
  adjustHalfFlag.colorAdjustFlag = 0.5f;
  Options oneLens;
  oneLens.oneLens = true;
  const glm::vec4 centres(0.25f, 0.5f, 0.75f, 0.5f);
  const cv::Vec3d black(0, 0, 0);
  // With feathers the left weight is alpha x left / (alpha x left + (1 - alpha) x right): alpha
  // 0.5 with 1 / 3 gives 0.5 / (0.5 + 1.5) = 0.25. With 0 / 0 the sum is 0, and alpha is used
  // unchanged. A fusion value is not a plain factor: stored 1 keeps 102, stored 0.75 turns 153
  // into 51, a third, and stored 2 lifts 51 to 255.
  const std::vector<Case> cases = {
      {"alpha 1 takes the left lens", {}, 1.0f, centres, {}, left, left},
      {"alpha 0 takes the right lens", {}, 0.0f, centres, {}, Mix(kRight, kRight, 1), Mix(kRight, kRight, 1)},
      {"alpha 0.5 without feathers mixes", {}, 0.5f, centres, {}, half, half},
      {"alpha 0.5, feathers 1 / 0: left only", feathers, 0.5f, centres, {FeatherMap(1, 0)}, left, left},
      {"alpha 0.5, feathers 0 / 0: alpha kept", feathers, 0.5f, centres, {FeatherMap(0, 0)}, half, half},
      {"alpha 0.5, feathers 1 / 3: a quarter left", feathers, 0.5f, centres, {FeatherMap(1, 3)},
       Mix(kLeft, kRight, 0.25), Mix(kLeft, kRight, 0.25)},
      {"fusion scale 1 changes nothing", fusion, 1.0f, centres,
       {Map(Usage::FirstLensFusionMap, kMapW, kMapH, {1, 1, 1, 0}),
        Map(Usage::SecondLensFusionMap, kMapW, kMapH, {1, 1, 1, 0})}, left, left},
      {"fusion scales 2, 1, 0.75 through recoverData3f", fusion, 1.0f, centres,
       {Map(Usage::FirstLensFusionMap, kMapW, kMapH, {2, 1, 0.75f, 0}),
        Map(Usage::SecondLensFusionMap, kMapW, kMapH, {1, 1, 1, 0})},
       cv::Vec3d(255, 102, 51), cv::Vec3d(255, 102, 51)},
      {"colour adjust 0.5 on halves the left lens", adjust, 1.0f, centres,
       {Map(Usage::ColorAdjustMap, kMapW, kMapH, {0.5f})}, left * 0.5, left * 0.5},
      {"colour-adjust flag 0.5 counts as off", adjustHalfFlag, 1.0f, centres,
       {Map(Usage::ColorAdjustMap, kMapW, kMapH, {0.5f})}, left, left},
      {"one lens: alpha placeholder 1, v = 0 drawn", oneLens, 0.0f, {0.25f, 0.0f, 0.75f, 0.0f}, {},
       left, left},
      {"one lens: v = -0.01 blacked out on the sphere only", oneLens, 0.0f,
       {0.25f, -0.01f, 0.75f, -0.01f}, {}, black, left},
  };
  const cv::Mat picture = SideBySide(kLeft, kRight);
  for (const Case& c : cases) {
    for (Kind kind : {Kind::Sphere, Kind::Plane}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(kind));
      auto object = Make(kind, c.options);
      // The texture is held weakly by what it is handed to, so this local has to stay alive until
      // the drawing is done.
      const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
      auto frame = zt::FrameOf({texture});
      frame->AddSideData(StitchMap(c.lens));
      // The one-lens rows leave the alpha map off the record and must still succeed. Their alpha
      // of 0 is never used: the placeholder of 1 shows the left colour, where 0 would show the
      // right one.
      if (!c.options.oneLens) frame->AddSideData(Map(Usage::StitchAlphaMap, kMapW, kMapH, {c.alpha}));
      for (const auto& m : c.extra) frame->AddSideData(m);
      ASSERT_TRUE(object->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
      const cv::Mat out = Draw(kind);
      const cv::Vec3d expected = kind == Kind::Sphere ? c.sphere : c.plane;
      // Two levels of slack take up rounding: an even mix expects 35.5 and 136.5, which no 8-bit
      // level can meet.
      EXPECT_LE(MaxLevelDiff(out, expected), 2.0) << "mean " << Mean(out);
    }
  }
}

// Columns of alternating black and white texels; the left lens looked up at the centre of a
// white texel. A box of at most 2 x 2 texels is one filtered read there; 2.5 x 2 covers the
// pieces [8.25, 10) and [10, 10.75), read (linearly) at 9.125 and 10.375: 0.625 and 0.125 white,
// weighted by 1.75 and 0.75.
TEST_F(DynamicStitchGLTest, BoxSampling) {
  cv::Mat picture(kPicH, kPicW, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int x = 1; x < kPicW; x += 2) picture.col(x).setTo(cv::Scalar(255, 255, 255));
  // 9.5 / 64 is the centre of texel 9, an odd and so white column, and 41.5 / 64 is the like place
  // in the right half. The columns do not change along v, so the height of the box makes no
  // difference to the result.
  const glm::vec4 lens(9.5f / kPicW, 16.5f / kPicH, 41.5f / kPicW, 16.5f / kPicH);
  struct Case {
    glm::vec2 box;
    double white;
  };
  // (1.09375 + 0.09375) / 2.5 = 0.475, which is about level 121, far from the 255 of a single
  // read.
  const double boxed = (1.75 * 0.625 + 0.75 * 0.125) / 2.5;
  for (const Case& c : {Case{{1.0f, 1.0f}, 1.0}, Case{{2.0f, 2.0f}, 1.0}, Case{{2.5f, 2.0f}, boxed}}) {
    for (Kind kind : {Kind::Sphere, Kind::Plane}) {
      SCOPED_TRACE(std::string(Name(kind)) + " box " + std::to_string(c.box.x));
      Options o;
      o.box = c.box;
      auto object = Make(kind, o);
      const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
      auto frame = zt::FrameOf({texture});
      // The uniform map sends every pixel to the same texels, so one level is expected over the
      // whole output.
      frame->AddSideData(StitchMap(lens));
      frame->AddSideData(Map(Usage::StitchAlphaMap, kMapW, kMapH, {1.0f}));
      ASSERT_TRUE(object->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
      const double level = 255.0 * c.white;
      EXPECT_LE(MaxLevelDiff(Draw(kind), {level, level, level}), 2.0);
    }
  }
}

// A smooth picture through a stitch map that spreads each lens over the panorama: the NV12 and
// YUV variants on the picture give what the RGB variant gives on the picture after the
// cv::cvtColor round trip of its planes.
TEST_F(DynamicStitchGLTest, YuvVariantsMatchRgb) {
  // Gentle enough that GL's bilinear chroma and OpenCV's repeated chroma stay within 2.
  const cv::Mat picture = zt::GradientRgb(512, 256);
  // Takes the RGB reference through the same chroma subsampling and 8-bit rounding as the planes,
  // so what is left to compare is the programs' own conversion.
  const cv::Mat roundTrip = zt::RgbFromI420(zt::I420FromRgb(picture));
  std::vector<float> cells;
  for (int y = 0; y < kMapH; ++y) {
    for (int x = 0; x < kMapW; ++x) {
      const float u = (x + 0.5f) / kMapW, v = (y + 0.5f) / kMapH;
      // Left u stays within 0.119 to 0.381 and right u within 0.619 to 0.881, so no read crosses
      // the seam between the halves. The right lens runs the other way in v, so that the two
      // lenses cannot be confused.
      cells.insert(cells.end(), {0.1f + 0.3f * u, 0.1f + 0.8f * v, 0.6f + 0.3f * u, 0.9f - 0.8f * v});
    }
  }
  std::vector<uint8_t> bytes(cells.size() * sizeof(float));
  std::memcpy(bytes.data(), cells.data(), bytes.size());
  const auto uv = std::make_shared<ImageCPUData>(Usage::StitchUVMap, kMapW, kMapH, bytes);
  for (Kind kind : {Kind::Sphere, Kind::Plane}) {
    auto draw = [&](const cv::Mat& pic, const char* layout) {
      auto object = Make(kind, {});
      const auto texture = zt::MediaTextureFromMat(gfx(), pic, layout);
      auto frame = zt::FrameOf({texture});
      frame->AddSideData(uv);
      // At alpha 0.5 both lenses reach each pixel, so one drawing tests the conversion of both.
      frame->AddSideData(Map(Usage::StitchAlphaMap, kMapW, kMapH, {0.5f}));
      EXPECT_TRUE(object->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
      return Draw(kind, 64, 48);
    };
    const cv::Mat rgb = draw(roundTrip, "RGB");
    for (const char* layout : {"NV12", "YUV"}) {
      SCOPED_TRACE(std::string(Name(kind)) + " " + layout);
      cv::Mat diff;
      cv::absdiff(draw(picture, layout), rgb, diff);
      double worst = 0.0;
      // minMaxLoc with locations wants one channel, and reshape(1) lays the three side by side
      // without a copy. Unlike MaxLevelDiff this covers the whole picture, edges included.
      cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
      EXPECT_LE(worst, 2.0);
      EXPECT_GT(cv::mean(rgb)[0], 10.0);  // something was drawn
    }
  }
}

// The messages of the per-frame path and when the stitcher double is asked, per object.
TEST_F(DynamicStitchGLTest, FrameFailuresAndTheirMessages) {
  struct Case {
    const char* name;
    Options options;
    // Applied to the default script before the object is made.
    std::function<void(Script&)> script;
    bool recordHasMaps;  // stitch and alpha map already on the record
    bool answer;
    const char* message;  // "" for none at level E
    // Expected calls of Process. A 0 with both maps on the record shows that the record is tried
    // before the stitcher.
    int processed;
    std::vector<std::shared_ptr<ImageCPUData>> recordExtra = {};
  };
  Options internal;
  internal.external = false;
  Options externalFeathers;
  externalFeathers.stitchOptimize = true;
  Options internalFeathers = internal;
  internalFeathers.stitchOptimize = true;
  Options externalAdjust;
  externalAdjust.colorAdjust = true;
  Options internalAdjust = internal;
  internalAdjust.colorAdjust = true;
  Options externalFusion;
  externalFusion.fusion = true;
  Options internalFusion = internal;
  internalFusion.fusion = true;
  auto none = [](Script&) {};
  // Two failures are quiet: a stitcher or a fusion that is not ready makes the update answer false
  // without an error line, as may happen with work still running. The sizes in the messages follow
  // from the 8 x 4 grid: 32 cells x 16 bytes = 512 for uv and fusion maps, 32 x 4 = 128 for alpha.
  // A 1 x 1 uv map has 16 bytes, and an 8 x 5 alpha map has 160.
  const std::vector<Case> cases = {
      {"external, no uv map", {}, none, false, false,
       "use external map perform dynamic stitch, but uv map is empty", 0},
      {"no stitcher", internal, [](Script& s) { s.hasStitcher = false; }, false, false,
       "no stitcher set", 0},
      {"stitcher not ready", internal, [](Script& s) { s.processAnswers = false; }, false, false,
       "", 1},
      {"stitched", internal, none, false, true, "", 1},
      {"maps on the record: no stitcher call", internal, none, true, true, "", 0},
      {"feathers needed, no stitcher", internalFeathers, [](Script& s) { s.hasStitcher = false; },
       true, false, "no stitcher set, but require it", 0},
      {"external, feathers missing", externalFeathers, [](Script& s) { s.hasStitcher = true; }, true,
       false, "use external map perform dynamic stitch, but fisheye alpha map is empty", 0},
      {"feathers refused", internalFeathers, [](Script& s) { s.feathers = nullptr; }, true, false,
       "fisheyeAlphaMapData is invalid.", 0},
      {"external, colour adjust missing", externalAdjust, none, true, false,
       "use external map perform dynamic stitch, but fisheye color adjust map is empty", 0},
      {"colour adjust refused", internalAdjust,
       [](Script& s) { s.colorAdjust = std::make_shared<ImageCPUData>(Usage::ColorAdjustMap, 0, 0, std::vector<uint8_t>{}); },
       true, false, "colorAdjustData is invaild", 0},
      {"external, fusion missing", externalFusion, none, true, false,
       "use external map perform dynamic stitch, but fisheye fusion map is empty", 0},
      {"fusion not ready", internalFusion, [](Script& s) { s.fuseAnswers = false; }, true, false, "", 0},
      {"fusion switched on, none attached", internalFusion, [](Script& s) { s.hasFusion = false; },
       true, false, "no stitch fusion set", 0},
      {"uv map of the wrong size", internal,
       [](Script& s) { s.uv = Map(Usage::StitchUVMap, 1, 1, {0.25f, 0.5f, 0.75f, 0.5f}); }, false,
       false, "uv map has 16 bytes, its 8 x 4 texture needs 512", 1},
      {"alpha map of the wrong size", internal,
       [](Script& s) { s.alpha = Map(Usage::StitchAlphaMap, kMapW, kMapH + 1, {1.0f}); }, false,
       false, "alpha map has 160 bytes, its 8 x 4 texture needs 128", 1},
      {"fusion map of the wrong size", externalFusion, none, true, false,
       "left fusion map has 16 bytes, its 8 x 4 texture needs 512", 0,
       {Map(Usage::FirstLensFusionMap, 1, 1, {1, 1, 1, 0}),
        Map(Usage::SecondLensFusionMap, kMapW, kMapH, {1, 1, 1, 0})}},
  };
  const cv::Mat picture = SideBySide(kLeft, kRight);
  for (const Case& c : cases) {
    for (Kind kind : {Kind::Sphere, Kind::Plane}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(kind));
      Script script;
      c.script(script);
      // The double is attached in external mode too, so a count of 0 there shows that a missing
      // map is not stitched behind the caller's back.
      auto object = Make(kind, c.options, &script);
      const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
      auto frame = zt::FrameOf({texture});
      if (c.recordHasMaps) {
        frame->AddSideData(StitchMap({0.25f, 0.5f, 0.75f, 0.5f}));
        frame->AddSideData(Map(Usage::StitchAlphaMap, kMapW, kMapH, {1.0f}));
      }
      for (const auto& m : c.recordExtra) frame->AddSideData(m);
      // Capturing starts after set-up, so only the messages of this one update are read. It stops
      // before the checks, whose failure text prints the log.
      vlm::test::LogCapture capture;
      const bool answer = object->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0));
      const std::string log = capture.Stop();
      EXPECT_EQ(answer, c.answer) << log;
      EXPECT_EQ(script.processed, c.processed);
      if (*c.message != '\0') {
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
      } else {
        // Looks for the error-level mark alone, so a line at another level does not fail the row.
        EXPECT_EQ(log.find(" E "), std::string::npos) << log;
      }
      Draw(kind);  // a frame ends, so the engine frees what the last objects held
    }
  }
}

// What the stitcher, the fusion and the one-time maps made is attached to the record, so the
// same record handed over again is drawn from it; the one-time maps are never asked again.
TEST_F(DynamicStitchGLTest, MapsComeBackFromTheRecord) {
  for (Kind kind : {Kind::Sphere, Kind::Plane}) {
    SCOPED_TRACE(Name(kind));
    Options o;
    o.external = false;
    o.fusion = true;
    o.colorAdjust = true;
    o.stitchOptimize = true;
    Script script;
    // With the stitcher not initialised, asking for the one-time maps has to force it.
    script.inited = false;
    // glm's constructor takes w first, so here w = 0.9 and x, y, z = 0.1, 0.2, 0.3.
    script.quat = glm::quat(0.9f, 0.1f, 0.2f, 0.3f);
    auto object = Make(kind, o, &script);
    const auto texture = zt::MediaTextureFromMat(gfx(), SideBySide(kLeft, kRight), "RGB");
    auto frame = zt::FrameOf({texture});
    vlm::test::LogCapture capture;
    ASSERT_TRUE(object->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("force init stitcher because we have no fisheye alpha map or color adjust "
                       "map, though we doesn't use it for stitching"),
              std::string::npos)
        << log;
    // One forced initialisation is enough, although both the feather map and the colour-adjust map
    // are wanted.
    EXPECT_EQ(script.sureInits, 1);
    EXPECT_EQ(script.processed, 1);
    EXPECT_EQ(script.fused, 1);
    EXPECT_EQ(script.fusedMapSize, cv::Size(kMapW, kMapH));
    for (Usage u : {Usage::StitchUVMap, Usage::StitchAlphaMap, Usage::FisheyeAlphaMap,
                    Usage::ColorAdjustMap, Usage::FirstLensFusionMap, Usage::SecondLensFusionMap}) {
      EXPECT_TRUE(frame->HasSideData(u)) << int(u);
    }
    ASSERT_TRUE(frame->extraValue.has_value());
    // The record keeps the rotation as x, y, z, w, so x = 0.1 is at index 0 and w = 0.9 at index
    // 3. Reading the array in glm's constructor order would mix them up.
    EXPECT_EQ((*frame->extraValue)[0], 0.1f);
    EXPECT_EQ((*frame->extraValue)[3], 0.9f);

    // The record now carries all its maps, so this second call must add nothing to the counts
    // checked below.
    ASSERT_TRUE(object->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
    auto next = zt::FrameOf({texture});
    // A new record without maps needs its own stitch and fusion, which brings both counts from 1
    // to 2.
    ASSERT_TRUE(object->UpdateMediaTextures(next, vlm::IdxTimed(1, 33.0)));
    EXPECT_EQ(script.processed, 2);  // the new record only
    EXPECT_EQ(script.fused, 2);
    // The feather and colour-adjust maps depend on no single frame: the object keeps them and does
    // not ask again, even for a record that lacks them.
    EXPECT_EQ(script.feathersAsked, 1);
    EXPECT_EQ(script.colorAdjustAsked, 1);
  }
}

// The quaternion of the last stitch result, while a stabiliser is linked; the base's answer
// once a result comes without one.
TEST_F(DynamicStitchGLTest, StabilisationQuatFollowsTheLastResult) {
  for (Kind kind : {Kind::Sphere, Kind::Plane}) {
    SCOPED_TRACE(Name(kind));
    Options o;
    o.external = false;
    Script script;
    auto object = Make(kind, o, &script);
    auto stabilizer = std::make_shared<zt::ScriptedStabilizer>();
    // As a quaternion this is y = 0.149, w = 0.989, far enough from the record's rotation below to
    // show which of the two is answered.
    stabilizer->stabilization = glm::angleAxis(0.3f, glm::vec3(0, 1, 0));
    object->SetStabilizer(stabilizer);
    const auto texture = zt::MediaTextureFromMat(gfx(), SideBySide(kLeft, kRight), "RGB");
    auto withQuat = zt::FrameOf({texture});
    withQuat->AddSideData(StitchMap({0.25f, 0.5f, 0.75f, 0.5f}));
    withQuat->AddSideData(Map(Usage::StitchAlphaMap, kMapW, kMapH, {1.0f}));
    // In x, y, z, w order: a rotation about z of unit length, as 0.36 + 0.64 = 1.
    withQuat->extraValue = std::array<float, 4>{0.0f, 0.0f, 0.6f, 0.8f};
    ASSERT_TRUE(object->UpdateMediaTextures(withQuat, vlm::IdxTimed(0, 0.0)));
    // Both maps were on the record, so the rotation came from its extraValue and not from a
    // stitch.
    EXPECT_EQ(script.processed, 0);
    const glm::quat q = object->GetStablizationQuat();
    EXPECT_FLOAT_EQ(q.z, 0.6f);
    EXPECT_FLOAT_EQ(q.w, 0.8f);
    // This record has no maps, so the double stitches it. Its script has no quaternion, and so the
    // rotation of the record before must be dropped and not carried on.
    ASSERT_TRUE(object->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(1, 33.0)));
    const glm::quat base = object->GetStablizationQuat();
    EXPECT_NEAR(base.y, stabilizer->stabilization.y, 1e-6);
    EXPECT_NEAR(base.w, stabilizer->stabilization.w, 1e-6);
  }
}

// While no stitch map ever came (an asynchronous stitcher not ready) nothing is drawn; the
// first map turns the drawing on.
TEST_F(DynamicStitchGLTest, NothingDrawnBeforeTheFirstStitchMap) {
  for (Kind kind : {Kind::Sphere, Kind::Plane}) {
    SCOPED_TRACE(Name(kind));
    Options o;
    o.external = false;
    Script script;
    script.processAnswers = false;
    auto object = Make(kind, o, &script);
    const auto texture = zt::MediaTextureFromMat(gfx(), SideBySide(kLeft, kRight), "RGB");
    EXPECT_FALSE(object->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    // countNonZero takes one channel only, hence the reshape; each of the 48 x 32 x 3 values has
    // to be 0.
    EXPECT_EQ(cv::countNonZero(Draw(kind).reshape(1)), 0);
    // The double reads the script by reference, so the object already made sees this change on its
    // next frame.
    script.processAnswers = true;
    EXPECT_TRUE(object->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(1, 33.0)));
    EXPECT_LE(MaxLevelDiff(Draw(kind), {double(kLeft[0]), double(kLeft[1]), double(kLeft[2])}), 2.0);
  }
}

// Textures, blocks and switches after set-up: one lens, feathers off, and the two-texture
// family of image layout 2.
TEST_F(DynamicStitchGLTest, SetUpStateOfBlocksAndTextures) {
  using M = DynamicStitchMapSet;
  {
    // Asks for all the extras with a single lens, where set-up is expected to refuse them and to
    // shrink the blend and feather textures to 1 x 1 placeholders.
    Options o;
    o.oneLens = true;
    o.fusion = true;
    o.colorAdjust = true;
    o.stitchOptimize = true;
    // The static cast is valid because Make builds a TestSphere for Kind::Sphere, and that derives
    // from this class.
    auto object = std::static_pointer_cast<DynamicStatichDoubleFisheyeRenderObject>(Make(Kind::Sphere, o));
    EXPECT_EQ(object->Maps().lensCount, 1);
    EXPECT_FALSE(object->IsImageFusionEnabled());
    EXPECT_FALSE(object->IsColorAdjustEnabled());
    EXPECT_EQ(object->Maps().TextureSize(M::BlendAlphaMap), glm::ivec2(1, 1));
    EXPECT_EQ(object->Maps().TextureSize(M::FisheyeAlphaMap), glm::ivec2(1, 1));
    EXPECT_EQ(object->ActiveFSParam()[1].x, 1.0f);  // black-out
    // x and y hold the stitch grid and z and w the size of the fisheye-alpha texture, here its 1 x
    // 1 placeholder.
    EXPECT_EQ(object->ActiveFSParam()[0], glm::vec4(kMapW, kMapH, 1, 1));
  }
  {
    Options o;
    o.stitchOptimize = true;
    auto object = std::static_pointer_cast<DynamicStatichDoubleFisheyeRenderObject>(Make(Kind::Sphere, o));
    EXPECT_EQ(object->Maps().TextureSize(M::FisheyeAlphaMap), glm::ivec2(2 * kAlphaW, kAlphaH));
    EXPECT_EQ(object->ActiveFSParam()[0], glm::vec4(kMapW, kMapH, 2 * kAlphaW, kAlphaH));
    EXPECT_EQ(object->ActiveFSParam()[1].x, 0.0f);
    // z is the colour-adjust flag, 0 as this object was made with the switch off.
    EXPECT_EQ(object->ActiveVSParam().mapSize, glm::vec4(kMapW, kMapH, 0, 0));
    // The first entry of a half turn about y is cos(pi) = -1.
    EXPECT_FLOAT_EQ(object->ActiveVSParam().halfTurn[0][0], -1.0f);
    EXPECT_EQ(object->RequiredTextureCount(), 1);
    EXPECT_EQ(object->GetShaderSetups().at("RGB").Locator.Location,
              Oryol::StringAtom("DynamicStitchDoubleFisheyeRenderProgram"));
  }
  {
    Options o;
    // The black-out checked above for one lens now comes from the selfie option, with two lenses.
    o.selfie = 1;
    auto object = std::static_pointer_cast<DynamicStatichDoubleFisheyeRenderObject>(Make(Kind::Sphere, o));
    EXPECT_EQ(object->ActiveFSParam()[1].x, 1.0f);
  }
  {
    Options o;
    FisheyeObjectSetup s = LensSetup();
    // This layout hands over a texture per lens, so the objects ask for two and pick the 2Texture
    // programs; the grid in mapSize stays as it was.
    s.imageLayout = ImageLayout::SideBySideFisheye;
    auto sphere = std::static_pointer_cast<DynamicStatichDoubleFisheyeRenderObject>(Make(Kind::Sphere, o, nullptr, s));
    EXPECT_EQ(sphere->RequiredTextureCount(), 2);
    EXPECT_EQ(sphere->GetShaderSetups().at("YUV").Locator.Location,
              Oryol::StringAtom("DynamicStitchDoubleFisheye2TextureRenderProgram_YUV"));
    EXPECT_EQ(sphere->ActiveVSParam().mapSize, glm::vec4(kMapW, kMapH, 0, 0));
    auto plane = std::static_pointer_cast<DynamicStitchDoubleFisheyeStitchObject>(Make(Kind::Plane, o, nullptr, s));
    EXPECT_EQ(plane->RequiredTextureCount(), 2);
    EXPECT_EQ(plane->GetShaderSetups().at("NV12").Locator.Location,
              Oryol::StringAtom("DynamicStitchDoubleFisheye2TextureStitchProgram_NV12"));
    EXPECT_EQ(plane->ActiveFSParam().mapSize, glm::vec4(kMapW, kMapH, 0, 0));
  }
}

// Two lens textures: the left lens from samplerImage at (2u, v), the right from
// samplerImageRight at (2(u - 0.5), v).
TEST_F(DynamicStitchGLTest, TwoTexturesTakeEachLensFromItsOwn) {
  const cv::Mat leftPic(kPicH, kPicW / 2, CV_8UC3, cv::Scalar(kLeft[0], kLeft[1], kLeft[2]));
  const cv::Mat rightPic(kPicH, kPicW / 2, CV_8UC3, cv::Scalar(kRight[0], kRight[1], kRight[2]));
  for (Kind kind : {Kind::Sphere, Kind::Plane}) {
    for (float alpha : {1.0f, 0.0f}) {
      SCOPED_TRACE(std::string(Name(kind)) + " alpha " + std::to_string(alpha));
      FisheyeObjectSetup s = LensSetup();
      s.imageLayout = ImageLayout::SideBySideFisheye;
      auto object = Make(kind, {}, nullptr, s);
      const auto l = zt::MediaTextureFromMat(gfx(), leftPic, "RGB");
      const auto r = zt::MediaTextureFromMat(gfx(), rightPic, "RGB");
      // Order matters: the first texture serves the left lens and the second the right.
      auto frame = zt::FrameOf({l, r});
      // The map still speaks of the side-by-side picture: 2 x 0.25 and 2 x (0.75 - 0.5) both give
      // 0.5, the centre of each lens's own texture.
      frame->AddSideData(StitchMap({0.25f, 0.5f, 0.75f, 0.5f}));
      frame->AddSideData(Map(Usage::StitchAlphaMap, kMapW, kMapH, {alpha}));
      ASSERT_TRUE(object->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
      // Comparing floats with == holds here, since alpha is one of the two literals of the loop.
      const cv::Vec3b want = alpha == 1.0f ? kLeft : kRight;
      EXPECT_LE(MaxLevelDiff(Draw(kind), {double(want[0]), double(want[1]), double(want[2])}), 2.0);
    }
  }
}

// The plane's direction matrix and rotation state with no stabiliser and no user rotation,
// and the sphere's rotation state against the camera.
TEST_F(DynamicStitchGLTest, DirectionMatrixAndRotationState) {
  auto plane = std::static_pointer_cast<DynamicStitchDoubleFisheyeStitchObject>(Make(Kind::Plane, {}));
  const auto texture = zt::MediaTextureFromMat(gfx(), SideBySide(kLeft, kRight), "RGB");
  auto frame = zt::FrameOf({texture});
  frame->AddSideData(StitchMap({0.25f, 0.5f, 0.75f, 0.5f}));
  frame->AddSideData(Map(Usage::StitchAlphaMap, kMapW, kMapH, {1.0f}));
  ASSERT_TRUE(plane->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
  Draw(Kind::Plane);
  // The four vectors are columns of a half turn about y. In float, sin(pi) comes out as
  // -8.742278e-8 and not 0, and since the check below is exact, this residue has to be written out
  // with its signs.
  const glm::mat4 y(glm::vec4(-1, 0, 8.742278e-8f, 0), glm::vec4(0, 1, 0, 0),
                    glm::vec4(-8.742278e-8f, 0, -1, 0), glm::vec4(0, 0, 0, 1));
  EXPECT_EQ(plane->ActiveFSParam().direction, y);
  EXPECT_EQ(plane->ActiveVSParam()[0], glm::mat4(1.0f));
  const glm::quat r = plane->GetRotationState();
  EXPECT_FLOAT_EQ(r.w, 1.0f);
  EXPECT_FLOAT_EQ(r.x, 0.0f);

  // Make replaces the scene, so the plane is no longer drawn from here on; the texture is used
  // again for the sphere.
  auto sphere = std::static_pointer_cast<DynamicStatichDoubleFisheyeRenderObject>(Make(Kind::Sphere, {}));
  auto frame2 = zt::FrameOf({texture});
  frame2->AddSideData(StitchMap({0.25f, 0.5f, 0.75f, 0.5f}));
  frame2->AddSideData(Map(Usage::StitchAlphaMap, kMapW, kMapH, {1.0f}));
  ASSERT_TRUE(sphere->UpdateMediaTextures(frame2, vlm::IdxTimed(0, 0.0)));
  Oryol::PerspectiveCamera camera(1.2f, 1.5f, "camera", glm::vec3(0, 1, 0));
  const glm::quat turn = glm::angleAxis(0.5f, glm::vec3(0, 1, 0));
  // The transform leads from camera to world, so the view rotation that the sphere reports is its
  // inverse.
  camera.SetTransformMatrix(glm::mat4_cast(turn));
  scene_->Render(48, 32, Oryol::PixelFormat::RGBA8, &camera);
  const glm::quat s = sphere->GetRotationState();
  // q and -q are the same rotation, hence the absolute value: a dot product of 1 or -1 both mean
  // equal.
  EXPECT_NEAR(std::fabs(glm::dot(s, glm::inverse(turn))), 1.0f, 1e-5f);
}

namespace {

// The exact lookup the programs make in a nearest-filtered map of `w` x `h` cells that wraps
// in u and clamps in v.
float Bilinear(const std::vector<float>& cells, int w, int h, float cu, float cv) {
  // Finds the two cells whose centres lie on either side of p, a position in cells, and the weight
  // t of the second. p = 2.25 lies between the centres 1.5 and 2.5, giving cells 1 and 2 with t =
  // 0.75; p = 2.75 gives cells 2 and 3 with t = 0.25.
  auto tap = [&](float p, int n, bool wrap, int* i0, int* i1, float* t) {
    const float f = p - std::floor(p);
    // p - f is a whole number, so the conversion to int further down cuts nothing off.
    float i = p - f;
    if (f < 0.5f) {
      i -= 1.0f;
      *t = 0.5f + f;
    } else {
      *t = f - 0.5f;
    }
    // % keeps the sign of k, so n is added before the second %: k = -1 with n = 8 gives 7. Without
    // wrapping, -1 becomes 0 and n becomes n - 1.
    auto fix = [&](int k) { return wrap ? ((k % n) + n) % n : std::min(std::max(k, 0), n - 1); };
    *i0 = fix(int(i));
    *i1 = fix(int(i) + 1);
  };
  int x0, x1, y0, y1;
  float tx, ty;
  tap(cu * w, w, true, &x0, &x1, &tx);
  tap(cv * h, h, false, &y0, &y1, &ty);
  auto at = [&](int x, int y) { return cells[size_t(y * w + x)]; };
  // Blends along u within each of the two rows first, then between the rows; the cells are stored
  // row by row.
  const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
  const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
  return top + (bottom - top) * ty;
}

}  // namespace

// Maps that vary across the grid, through the plane's per-fragment path: the left lens's v
// changes (non-linearly) by cell row over a picture whose red rises 5 levels a row, the blend
// alpha by cell column against a flat blue right lens (a spherical object reads the picture
// with v mirrored). With no rotation the plane shows the
// panorama half a turn on (u + 0.5) and upside down (v' = 1 - v); the maps are read at cell
// centres (u + 0.5 / w, (v (h - 1) + 0.5) / h) between which they interpolate bilinearly.
TEST_F(DynamicStitchGLTest, PlaneInterpolatesTheMapsBetweenCellCentres) {
  constexpr int kH = 52;  // 255 / (kH - 1) = 5 levels a row
  cv::Mat picture(kH, kPicW, CV_8UC3, cv::Scalar(0, 0, 200));
  for (int r = 0; r < kH; ++r) {
    // The left half has red only and the right half blue only, so in the output red measures the
    // left lens's row and weight, and blue the right lens's weight.
    picture(cv::Rect(0, r, kPicW / 2, 1)).setTo(cv::Scalar(5 * r, 0, 0));
  }
  std::vector<float> lensV, alpha, uv;
  for (int y = 0; y < kMapH; ++y) {
    for (int x = 0; x < kMapW; ++x) {
      const float t = float(y) / (kMapH - 1);
      // The four rows get 0.15, 0.228, 0.461 and 0.85. The uneven steps make a lookup shifted by a
      // row visible, and the range reads picture rows 7.3 to 43.7, clear of the top and bottom
      // edges.
      lensV.push_back(0.15f + 0.7f * t * t);
      // Rises from 0 in column 0 to 1 in column 7. Beyond the last column the lookup wraps, so
      // alpha falls back from 1 to 0 within one cell.
      alpha.push_back(float(x) / (kMapW - 1));
      uv.insert(uv.end(), {0.25f, lensV.back(), 0.75f, 0.5f});
    }
  }
  auto bytesOf = [](const std::vector<float>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(float));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto plane = Make(Kind::Plane, {});
  const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
  auto frame = zt::FrameOf({texture});
  frame->AddSideData(std::make_shared<ImageCPUData>(Usage::StitchUVMap, kMapW, kMapH, bytesOf(uv)));
  frame->AddSideData(std::make_shared<ImageCPUData>(Usage::StitchAlphaMap, kMapW, kMapH, bytesOf(alpha)));
  ASSERT_TRUE(plane->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
  const int w = 96, h = 64;
  const cv::Mat out = Draw(Kind::Plane, w, h);
  double worst = 0.0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      float u = (c + 0.5f) / w + 0.5f;
      // Column 0 has u = 0.505 and column 48 would have 1.005, which becomes 0.005.
      if (u > 1.0f) u -= 1.0f;
      // Row 0 is the bottom of the picture read back and gives v = 0.992.
      const float v = 1.0f - (r + 0.5f) / h;
      // Moves u and v onto cell centres: u = 0 lands at 0.5 cells, v = 0 at 0.5 and v = 1 at 3.5,
      // the centre of the last row. u is scaled by the full width because it wraps, v by h - 1
      // because the first and last rows are the two ends.
      const float cu = u + 0.5f / kMapW, cv = (v * (kMapH - 1) + 0.5f) / kMapH;
      const float a = Bilinear(alpha, kMapW, kMapH, cu, cv);
      const float lv = Bilinear(lensV, kMapW, kMapH, cu, cv);
      // Spherical objects read the picture with v mirrored.
      const float red = 5.0f * std::min(std::max((1.0f - lv) * kH - 0.5f, 0.0f), float(kH - 1));
      // The local float named cv does not get in the way here: before :: the language looks up
      // only namespaces, types and templates.
      const cv::Vec3b p = out.at<cv::Vec3b>(r, c);
      // Red should be alpha times the left lens's red and blue the remaining weight times 200.
      // Green should be 0, as neither half of the picture has any.
      worst = std::max({worst, double(std::fabs(p[0] - a * red)), double(std::fabs(p[2] - (1.0f - a) * 200.0f)),
                        double(p[1])});
    }
  }
  EXPECT_LE(worst, 2.0);
}

// Every program compiles and links on llvmpipe, under its name, with its blocks and its
// samplers in slot order per stage.
TEST_F(DynamicStitchGLTest, TheTwelveProgramsLinkWithTheirInterfaces) {
  using Fn = Oryol::ShaderSetup (*)();
  struct Case {
    const char* name;
    Fn setup;
    bool sphere;
    // The name of the second fragment block, which differs from one sphere program to the next.
    // The plane rows all have _449, which the block list below writes out itself.
    const char* fsTypeName;
    std::vector<std::string> fsSamplers;
  };
  // Each list is in slot order, and the loop below compares it entry by entry. NV12 adds a _sub0
  // plane after its picture and YUV a _sub1 as well, which moves the maps behind them to later
  // slots.
  const std::vector<std::string> sphereRgb = {"samplerImage", "leftAlphaLookupMap", "fisheyeAlphaMap",
                                              "samplerImageRight"};
  const std::vector<std::string> sphereNv12 = {"samplerImage", "samplerImage_sub0", "leftAlphaLookupMap",
                                               "fisheyeAlphaMap", "samplerImageRight",
                                               "samplerImageRight_sub0"};
  const std::vector<std::string> sphereYuv = {
      "samplerImage", "samplerImage_sub0", "samplerImage_sub1", "leftAlphaLookupMap", "fisheyeAlphaMap",
      "samplerImageRight", "samplerImageRight_sub0", "samplerImageRight_sub1"};
  // With two textures both pictures come before the maps, whereas the one-texture sphere programs
  // list samplerImageRight last.
  const std::vector<std::string> sphere2Rgb = {"samplerImage", "samplerImageRight", "leftAlphaLookupMap",
                                               "fisheyeAlphaMap"};
  const std::vector<std::string> sphere2Nv12 = {"samplerImage", "samplerImage_sub0", "samplerImageRight",
                                                "samplerImageRight_sub0", "leftAlphaLookupMap",
                                                "fisheyeAlphaMap"};
  const std::vector<std::string> sphere2Yuv = {
      "samplerImage", "samplerImage_sub0", "samplerImage_sub1", "samplerImageRight",
      "samplerImageRight_sub0", "samplerImageRight_sub1", "leftAlphaLookupMap", "fisheyeAlphaMap"};
  const std::vector<std::string> maps = {"leftFusionMap", "rightFusionMap", "leftUVLookupMap",
                                         "leftAlphaLookupMap"};
  // a is taken by value, so the shared maps list stays as it is for the next row.
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The plane looks up its maps in the fragment stage, so its six rows start with the four shared
  // maps. The sphere reads its fusion, uv and colour-adjust maps in the vertex stage; those are
  // checked apart from this table.
  const std::vector<Case> cases = {
      {"DynamicStitchDoubleFisheyeRenderProgram", &DynamicStitchDoubleFisheyeRenderProgram::Setup, true, "_462", sphereRgb},
      {"DynamicStitchDoubleFisheyeRenderProgram_NV12", &DynamicStitchDoubleFisheyeRenderProgram_NV12::Setup, true, "_491", sphereNv12},
      {"DynamicStitchDoubleFisheyeRenderProgram_YUV", &DynamicStitchDoubleFisheyeRenderProgram_YUV::Setup, true, "_510", sphereYuv},
      {"DynamicStitchDoubleFisheye2TextureRenderProgram", &DynamicStitchDoubleFisheye2TextureRenderProgram::Setup, true, "_479", sphere2Rgb},
      {"DynamicStitchDoubleFisheye2TextureRenderProgram_NV12", &DynamicStitchDoubleFisheye2TextureRenderProgram_NV12::Setup, true, "_509", sphere2Nv12},
      {"DynamicStitchDoubleFisheye2TextureRenderProgram_YUV", &DynamicStitchDoubleFisheye2TextureRenderProgram_YUV::Setup, true, "_529", sphere2Yuv},
      {"DynamicStitchDoubleFisheyeStitchProgram", &DynamicStitchDoubleFisheyeStitchProgram::Setup, false, "_449",
       plus(maps, {"samplerImage", "colorAdjustMap", "fisheyeAlphaMap", "samplerImageRight"})},
      {"DynamicStitchDoubleFisheyeStitchProgram_NV12", &DynamicStitchDoubleFisheyeStitchProgram_NV12::Setup, false, "_449",
       plus(maps, {"samplerImage", "samplerImage_sub0", "colorAdjustMap", "fisheyeAlphaMap",
                   "samplerImageRight", "samplerImageRight_sub0"})},
      {"DynamicStitchDoubleFisheyeStitchProgram_YUV", &DynamicStitchDoubleFisheyeStitchProgram_YUV::Setup, false, "_449",
       plus(maps, {"samplerImage", "samplerImage_sub0", "samplerImage_sub1", "colorAdjustMap",
                   "fisheyeAlphaMap", "samplerImageRight", "samplerImageRight_sub0",
                   "samplerImageRight_sub1"})},
      {"DynamicStitchDoubleFisheye2TextureStitchProgram", &DynamicStitchDoubleFisheye2TextureStitchProgram::Setup, false, "_449",
       plus(maps, {"samplerImage", "samplerImageRight", "colorAdjustMap", "fisheyeAlphaMap"})},
      {"DynamicStitchDoubleFisheye2TextureStitchProgram_NV12", &DynamicStitchDoubleFisheye2TextureStitchProgram_NV12::Setup, false, "_449",
       plus(maps, {"samplerImage", "samplerImage_sub0", "samplerImageRight", "samplerImageRight_sub0",
                   "colorAdjustMap", "fisheyeAlphaMap"})},
      {"DynamicStitchDoubleFisheye2TextureStitchProgram_YUV", &DynamicStitchDoubleFisheye2TextureStitchProgram_YUV::Setup, false, "_449",
       plus(maps, {"samplerImage", "samplerImage_sub0", "samplerImage_sub1", "samplerImageRight",
                   "samplerImageRight_sub0", "samplerImageRight_sub1", "colorAdjustMap",
                   "fisheyeAlphaMap"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Oryol::ShaderSetup setup = c.setup();
    EXPECT_EQ(setup.Locator.Location, Oryol::StringAtom(c.name));
    struct Block {
      std::string name;
      uint32_t hash, size;
      Oryol::ShaderStage::Code stage;
      int slot;
    };
    // The hash and the byte size tie each block to the struct that is applied to it, so a change
    // of layout on either side shows here. Slots are counted per stage, which is why a vertex
    // block and a fragment block both have slot 0.
    const std::vector<Block> blocks =
        c.sphere ? std::vector<Block>{{"_147", 0xd8981b4f, 144, Oryol::ShaderStage::VS, 0},
                                      {"_55", 0x9ad44a8d, 160, Oryol::ShaderStage::FS, 0},
                                      {c.fsTypeName, 0x36197ebf, dynamic_stitch::kSphereFSParamSize,
                                       Oryol::ShaderStage::FS, 1}}
                 : std::vector<Block>{{"_19", 0x6cafa8a9, 128, Oryol::ShaderStage::VS, 0},
                                      {"_61", 0x9ad44a8d, 160, Oryol::ShaderStage::FS, 0},
                                      {"_449", 0xc50efb75, 96, Oryol::ShaderStage::FS, 1}};
    // ASSERT, because the loop below reads exactly three blocks.
    ASSERT_EQ(setup.NumUniformBlocks(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(setup.UniformBlockName(i), Oryol::StringAtom(blocks[i].name.c_str()));
      EXPECT_EQ(setup.UniformBlockLayoutHash(i), blocks[i].hash);
      EXPECT_EQ(setup.UniformBlockByteSize(i), blocks[i].size);
      EXPECT_EQ(setup.UniformBlockBindStage(i), blocks[i].stage);
      EXPECT_EQ(setup.UniformBlockBindSlot(i), blocks[i].slot);
    }
    std::vector<std::string> vs, fs;
    for (int i = 0; i < setup.NumTextures(); ++i) {
      // Sampler slots also count from 0 in each stage, so the length of that stage's list so far
      // is the slot this texture must have.
      auto& list = setup.TexBindStage(i) == Oryol::ShaderStage::VS ? vs : fs;
      EXPECT_EQ(setup.TexBindSlot(i), int(list.size()));
      list.push_back(setup.TexName(i).AsCStr());
    }
    const std::vector<std::string> vertexMaps =
        c.sphere ? std::vector<std::string>{"leftFusionMap", "rightFusionMap", "leftUVLookupMap",
                                            "colorAdjustMap"}
                 : std::vector<std::string>{};
    EXPECT_EQ(vs, vertexMaps);
    EXPECT_EQ(fs, c.fsSamplers);
    // The label marks what is created until the pop, so destroying by it removes this shader
    // before the next program is made.
    const Oryol::ResourceLabel label = gfx().PushResourceLabel();
    const Oryol::Id shader = gfx().CreateResource(setup);
    gfx().PopResourceLabel();
    EXPECT_TRUE(shader.IsValid());
    gfx().DestroyResources(label);
  }
}

// The same maps through the sphere's per-vertex lookups: every view direction finds its sphere
// coordinate (longitude from +z toward -x, v = 0 at +y), half a turn on in u, looked up at cell
// centres. Five map rows on sixteen stacks keep the rows' piecewise-linear lens v exact under
// the per-vertex interpolation.
TEST_F(DynamicStitchGLTest, SphereLooksTheMapsUpPerVertex) {
  // Five rows leave four intervals, so with sixteen stacks each interval covers four stacks and
  // each map row falls on a ring of vertices. With the usual four rows, 16 / 3 would put the bends
  // between rings.
  constexpr int kH = 52, kRows = 5;
  cv::Mat picture(kH, kPicW, CV_8UC3, cv::Scalar(0, 0, 200));
  for (int r = 0; r < kH; ++r) {
    picture(cv::Rect(0, r, kPicW / 2, 1)).setTo(cv::Scalar(5 * r, 0, 0));
  }
  std::vector<float> lensV, alpha, uv;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kMapW; ++x) {
      const float t = float(y) / (kRows - 1);
      lensV.push_back(0.15f + 0.7f * t * t);
      alpha.push_back(float(x) / (kMapW - 1));
      uv.insert(uv.end(), {0.25f, lensV.back(), 0.75f, 0.5f});
    }
  }
  auto bytesOf = [](const std::vector<float>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(float));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  FisheyeObjectSetup s = LensSetup();
  // The object's textures take their height from the set-up, so it has to match the five-row maps
  // or they are refused.
  s.mapHeight = kRows;
  s.sphereSlices = 64;
  s.sphereStacks = 16;
  auto sphere = Make(Kind::Sphere, {}, nullptr, s);
  const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
  auto frame = zt::FrameOf({texture});
  frame->AddSideData(std::make_shared<ImageCPUData>(Usage::StitchUVMap, kMapW, kRows, bytesOf(uv)));
  frame->AddSideData(std::make_shared<ImageCPUData>(Usage::StitchAlphaMap, kMapW, kRows, bytesOf(alpha)));
  ASSERT_TRUE(sphere->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)));
  const int w = 96, h = 64;
  // t is half the height of the view at distance 1, tan(0.6) = 0.684; the half width is t x
  // aspect.
  const float fov = 1.2f, aspect = float(w) / h, t = std::tan(fov / 2.0f);
  Oryol::PerspectiveCamera camera(fov, aspect, "camera", glm::vec3(0, 1, 0));
  camera.SetNear(0.01f);
  camera.SetFar(100.0f);
  // The right factor applies first: a pitch of 0.4 rad about x, then a turn of 0.7 rad about y.
  // With both, the view covers directions off the equator and off the axes.
  const glm::quat turn = glm::angleAxis(0.7f, glm::vec3(0, 1, 0)) * glm::angleAxis(0.4f, glm::vec3(1, 0, 0));
  camera.SetTransformMatrix(glm::mat4_cast(turn));
  cv::Mat out;
  // Renders directly, because Draw would make its own unrotated camera.
  cv::cvtColor(scene_->Render(w, h, Oryol::PixelFormat::RGBA8, &camera), out, cv::COLOR_RGBA2RGB);
  double worst = 0.0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // The ray through the pixel's centre: the camera looks along -z, and r grows upward since
      // the bottom row comes first. turn then takes the ray from camera to world.
      const glm::vec3 d = turn * glm::normalize(glm::vec3(((c + 0.5f) / w * 2 - 1) * t * aspect,
                                                          ((r + 0.5f) / h * 2 - 1) * t, -1.0f));
      // A direction along +z gives theta = 0 and u = 0.5; one along -x gives theta = pi / 2 and u
      // = 0.75.
      float theta = std::atan2(-d.x, d.z);
      if (theta < 0) theta += 2 * 3.1415927f;
      // u runs from 0.5 to 1.5 and is left so, as Bilinear wraps it.
      const float u = theta / (2 * 3.1415927f) + 0.5f;
      // Rounding can leave d.y a little beyond 1, where acos would give NaN, hence the clamp.
      const float v = std::acos(std::max(-1.0f, std::min(1.0f, d.y))) / 3.1415927f;
      const float cu = u + 0.5f / kMapW, cv = (v * (kRows - 1) + 0.5f) / kRows;
      // Alpha is looked up per fragment even on the sphere, as its fragment samplers show, so only
      // the lens coordinate depends on the density of the vertices.
      const float a = Bilinear(alpha, kMapW, kRows, cu, cv);
      const float lv = Bilinear(lensV, kMapW, kRows, cu, cv);
      const float red = 5.0f * std::min(std::max((1.0f - lv) * kH - 0.5f, 0.0f), float(kH - 1));
      const cv::Vec3b p = out.at<cv::Vec3b>(r, c);
      worst = std::max({worst, double(std::fabs(p[0] - a * red)),
                        double(std::fabs(p[2] - (1.0f - a) * 200.0f)), double(p[1])});
    }
  }
  EXPECT_LE(worst, 3.0);
}
