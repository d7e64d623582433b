// The facade's type table and its answers without an implementation, the interface's defaults
// and size rules, the camera-mode setters.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderMetal.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderRaw.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderYUV420P.h"

namespace {

using sb2_test::startLog;
using sb2_test::takeLog;
using vlm::stitcher::SeamlessBlender;
using vlm::stitcher::SeamlessBlenderBase;
using vlm::stitcher::SeamlessBlenderBGR;
using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderNV12;
using vlm::stitcher::SeamlessBlenderRaw;
using vlm::stitcher::SeamlessBlenderTestPeer;
using vlm::stitcher::SeamlessBlenderYUV420P;
using Peer = SeamlessBlenderTestPeer;

// Keeps every default of the interface.
class Bare : public SeamlessBlenderBase {
 public:
  void setRotation(cv::InputArray) override {}
  // Does nothing, so the tests on this class see the constructor's values and the setters'
  // effects, with nothing derived from an offset.
  lumo::aError init(const std::string&) override { return lumo::aError(); }
};

// Builds a facade for each type number and looks at three things: what construction logged, which
// implementation it chose, and whether the type and the eye reached both the facade and that
// implementation.
TEST(SeamlessFacade, TypeTable) {
  struct Case {
    int type;
    const char* variant;  // null: no implementation
  } cases[] = {{0, "BGR"},    {4, "NV12"},  {9, "YUV420P"}, {7, nullptr}, {13, "Raw"},
               {19, "Metal"}, {2, nullptr}, {21, nullptr},  {-1, nullptr}};
  for (const Case& k : cases) {
    // Logging has to start before the facade exists, since the records under test come from its
    // constructor.
    startLog();
    SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(k.type), vlm::LEFT_EYE);
    const std::string log = takeLog();
    // Only the Metal form is announced, by one level-I record of the facade.
    const std::regex record(" I SeamlessBlender:[0-9]{4}:  seamless blender type metal\n");
    const bool metal = k.variant && std::string(k.variant) == "Metal";
    // Counts the matches over the whole log, so a second announcement would fail as much as a
    // missing one.
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), record),
                            std::sregex_iterator()),
              metal ? 1 : 0)
        << log;
    if (!metal) {
      EXPECT_EQ(log.find("seamless blender type metal"), std::string::npos) << k.type;
    }
    // A reference to the facade's own pointer, which stays null for a type without a variant. The
    // facade still remembers the type and the eye it was given.
    auto& impl = Peer::implementation(f);
    EXPECT_EQ(Peer::blenderType(f), k.type);
    EXPECT_EQ(Peer::panoType(f), vlm::LEFT_EYE);
    if (!k.variant) {
      EXPECT_EQ(impl, nullptr) << k.type;
      EXPECT_NE(log.find("lumo: not support blender type"), std::string::npos) << k.type;
      continue;
    }
    ASSERT_NE(impl, nullptr) << k.type;
    EXPECT_EQ(log.find("not support"), std::string::npos);
    const std::string v = k.variant;
    // Each cast must succeed for its own variant and fail for the others. That also means that
    // none of the five may derive from another: if the Metal class became a subclass of the NV12
    // one, the NV12 check would fail for type 19.
    EXPECT_EQ(dynamic_cast<SeamlessBlenderBGR*>(impl.get()) != nullptr, v == "BGR");
    EXPECT_EQ(dynamic_cast<SeamlessBlenderNV12*>(impl.get()) != nullptr, v == "NV12");
    EXPECT_EQ(dynamic_cast<SeamlessBlenderYUV420P*>(impl.get()) != nullptr, v == "YUV420P");
    EXPECT_EQ(dynamic_cast<SeamlessBlenderRaw*>(impl.get()) != nullptr, v == "Raw");
    EXPECT_EQ(dynamic_cast<vlm::stitcher::SeamlessBlenderMetal*>(impl.get()) != nullptr,
              v == "Metal");
    Peer p(*impl);
    EXPECT_EQ(p.blenderType(), k.type);
    EXPECT_EQ(p.panoType(), vlm::LEFT_EYE);
  }
}

TEST(SeamlessFacade, WithoutImplementationEveryCallLogsAndFails) {
  // Built before the log starts, so the constructor's own complaint is not part of the count
  // below.
  SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(7), vlm::PANO);
  cv::Mat m;
  std::vector<cv::Mat> masks;
  // Markers: getBeltSize must leave its outputs alone when there is nobody to ask.
  int w = 11, h = 12;
  startLog();
  const lumo::aError e = f.init(sb2_test::offsetOf(14));
  const lumo::aError d = f.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
  EXPECT_EQ(f.setImage(m), -1);
  EXPECT_EQ(f.setFrame(m), -1);
  EXPECT_EQ(f.setFrame(m, m), -1);
  EXPECT_EQ(f.setFrame(std::vector<lumo::GpuMem>()), -1);
  EXPECT_EQ(f.getAlphaIndex(), -1);
  f.setSpeed(vlm::FAST);
  f.setSORRARStandUpFlag(true);
  f.getBeltSize(w, h);
  f.getFlow(m, m);
  f.calcFisheyeMaskv(masks, 400, 400, 0.0f);
  const std::string log = takeLog();
  EXPECT_EQ(e.code, -3);
  EXPECT_EQ(d.code, -3);
  EXPECT_TRUE(e.message.empty());
  EXPECT_EQ(e.module, "lumo");
  EXPECT_EQ(w, 11);
  EXPECT_EQ(h, 12);
  size_t count = 0;
  for (size_t at = log.find("lumo: not support blender type"); at != std::string::npos;
       at = log.find("lumo: not support blender type", at + 1)) {
    ++count;
  }
  // One record per call: two calls that return an error, five that return -1 and five without a
  // result. A forwarded call added to the block above raises this number by one.
  EXPECT_EQ(count, 12u);
}

// The starting state every blender has before a setter or init touches it. The belt's 3240 rows
// span the 400 degrees from -200 to 200, which is 8.1 rows per degree.
TEST(SeamlessBase, Defaults) {
  Bare b;
  Peer p(b);
  EXPECT_EQ(p.transformType(), vlm::SPHERE);
  EXPECT_EQ(p.panoType(), vlm::PANO);
  EXPECT_EQ(p.blenderType(), 4);
  EXPECT_EQ(p.speed(), 0);
  EXPECT_FLOAT_EQ(p.blendAngleRate(), 1.0f);
  EXPECT_EQ(p.mapWidth(), 800);
  EXPECT_EQ(p.mapHeight(), 400);
  EXPECT_EQ(p.beltWidth(), 180);
  EXPECT_EQ(p.beltHeight(), 3240);
  EXPECT_EQ(p.fullBeltWidth(), 180);
  EXPECT_EQ(p.fullBeltHeight(), 3240);
  EXPECT_FLOAT_EQ(p.blendAngle(), 16.0f);
  EXPECT_FLOAT_EQ(p.lowerBlendAngle(), 2.0f);
  EXPECT_FLOAT_EQ(p.beltStartAngle(), -200.0f);
  EXPECT_FLOAT_EQ(p.beltEndAngle(), 200.0f);
  EXPECT_EQ(p.stitchModeOfDIS(), 1);
  EXPECT_EQ(p.flowRect(), cv::Rect());
  EXPECT_EQ(p.lensCount(), 0);
  EXPECT_FALSE(p.droneFlag() || p.standUpFlag() || p.bodyOcclusionFlag() ||
               p.bulletTimeVideoFlag() || p.selfi4KVideoFlag() || p.kessaMaskFlag() ||
               p.camBottomFlag() || p.multiResMatchFlag() || p.aiBlendFlag() ||
               p.beltImgIntensityAdjustFlag() || p.colorAdjustment() || p.realTimeRunning());
  // The fields below belong to the implementation class, so they need an object of that type. Its
  // template blender stays null until beforeInit makes one.
  SeamlessBlenderImpl impl;
  Peer q(impl);
  EXPECT_FLOAT_EQ(q.smallestBlendAngle(), 2.0f);
  EXPECT_EQ(q.renderBoundRowBegin(), -1);
  EXPECT_EQ(q.renderBoundRowEnd(), -1);
  EXPECT_EQ(q.templateBlender(), nullptr);
}

// Calls the interface's optional functions on a class that leaves them as they are. Setters only
// log, queries and blends log and return -1, and the dynamic stitcher's init returns code -3 with
// an empty message.
TEST(SeamlessBase, NotSupportedDefaults) {
  Bare b;
  cv::Mat m;
  std::vector<cv::Mat> v;
  startLog();
  b.setBeltImgAccuracyLevel(2);
  b.setCudaAsBlenderFlag(true);
  b.setFisheye2SphereMap(m);
  b.setSmallestBlendAngle(1.0f);
  b.resetDynamicStitcher();
  b.updateFisheye2SphereMapUsingLastFlow();
  const lumo::aError e = b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
  EXPECT_EQ(b.blendImage(m, m), -1);
  EXPECT_EQ(b.blendFrame(m, m), -1);
  EXPECT_EQ(b.setImage(m), -1);
  EXPECT_EQ(b.blendImageAI(m, m, m, m), -1);
  EXPECT_EQ(b.setFrame(std::vector<lumo::GpuMem>()), -1);
  EXPECT_EQ(b.setFrame(nullptr, nullptr), -1);
  EXPECT_EQ(b.getAlphaIndex(), -1);
  b.getLeftAlpha(m);
  b.calcFisheyeMaskv(v, 4, 4, 0.0f, -1.0f);
  const std::string log = takeLog();
  EXPECT_EQ(e.code, -3);
  EXPECT_TRUE(e.message.empty());
  EXPECT_EQ(e.module, "lumo");
  for (const char* text :
       {"not supported function", "not supported blendImage type", "not supported blendFrame type",
        "not supported", "not supported function:getAlphaIndex",
        "not supported function:getLeftAlpha", "not supported function:calcFisheyeMaskv",
        "SeamlessBlenderBase"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}

// The NV12 blender takes its frames as matrices. A vector of GPU buffers and a pair of pointers
// are both answered with -1, each with its own log text, whatever they contain.
TEST(SeamlessImpl, GpuAndSharedFramesAreRefused) {
  SeamlessBlenderNV12 b;
  startLog();
  EXPECT_EQ(b.setFrame(std::vector<lumo::GpuMem>(2)), -1);
  // Two null pointers pick the overload for shared textures.
  EXPECT_EQ(b.setFrame(nullptr, nullptr), -1);
  const std::string log = takeLog();
  EXPECT_NE(log.find("not supported function:setFrame"), std::string::npos);
  EXPECT_NE(log.find("metal share not support"), std::string::npos);
}

// The expected full widths fit 9 * (blend angle + 2 * 2): 180 for the default angle of 16 and 216
// for 20. Speed 0 takes a third of the width and height, speed 1 a half, and speeds 2 and 5 the
// full size, so angle 20 at speed 0 gives 216 / 3 = 72 by 1080.
TEST(SeamlessBase, SpeedAndBeltWidthRules) {
  struct Case {
    float angle;  // < 0: keep the default
    bool multiRes;
    int speed;
    int width, height, fullWidth;
  } cases[] = {
      {-1, false, 0, 60, 1080, 180},  {-1, false, 1, 90, 1620, 180},
      {-1, false, 2, 180, 3240, 180}, {-1, false, 5, 180, 3240, 180},
      {20, false, 2, 216, 3240, 216}, {20, false, 0, 72, 1080, 216},
      {-1, true, 2, 60, 1080, 180},
  };
  for (const Case& k : cases) {
    Bare b;
    Peer p(b);
    b.setSpeed(static_cast<vlm::SPEED>(k.speed));
    // Comes after the speed, so the new width has to be worked out at the speed already stored.
    if (k.angle >= 0) b.setBlendAngle(k.angle);
    // Multi-resolution matching takes a third of the belt whatever the speed: 60 by 1080 even at
    // speed 2. The full size is kept beside it unchanged.
    if (k.multiRes) b.setMultiResMatchFlag(true);
    EXPECT_EQ(p.beltWidth(), k.width) << k.angle << " " << k.speed;
    EXPECT_EQ(p.beltHeight(), k.height) << k.angle << " " << k.speed;
    EXPECT_EQ(p.fullBeltWidth(), k.fullWidth);
  }
  Bare b;
  Peer p(b);
  b.setSpeed(vlm::SLOW);
  b.setMultiResMatchFlag(true);
  // Switching the flag off does not bring the old belt size back; it stays at a third until
  // setSpeed computes it anew. A caller who turns matching off must set the speed again.
  b.setMultiResMatchFlag(false);
  EXPECT_EQ(p.beltWidth(), 60);
  b.setSpeed(vlm::SLOW);
  EXPECT_EQ(p.beltWidth(), 180);
  EXPECT_EQ(p.beltHeight(), 3240);
}

// The rate is clamped to 0 ... 1 when it is stored. Colour adjustment depends on the blender type.
TEST(SeamlessBase, ClampsAndTypeRules) {
  struct Rate {
    float in, stored;
  } rates[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.4f, 0.4f}};
  for (const Rate& r : rates) {
    Bare b;
    b.setBlenderAnlgeRate(r.in);
    EXPECT_FLOAT_EQ(Peer(b).blendAngleRate(), r.stored);
  }
  struct Colour {
    int type;
    bool stored;
  } colours[] = {{0, true}, {13, true}, {4, false}, {9, false}};
  for (const Colour& c : colours) {
    Bare b;
    // The type goes first because setColorAdjustment looks at it: the request is kept for 0 and 13
    // and dropped for 4 and 9. Left at its default type of 4, the object would drop it every time.
    b.setBlenderType(static_cast<vlm::BLENDERTYPE>(c.type));
    b.setColorAdjustment(true);
    EXPECT_EQ(Peer(b).colorAdjustment(), c.stored) << c.type;
  }
}

TEST(SeamlessBase, FisheyeSize) {
  Bare b;
  Peer p(b);
  // No offset has been read yet, so the lens count is 0 and the setter takes two lenses.
  b.setFisheyeSize(1920, 1920);
  EXPECT_EQ(p.lensCount(), 2);
  EXPECT_EQ(p.fisheyeWidth(), std::vector<int32_t>({1920, 1920}));
  EXPECT_EQ(p.fisheyeHeight(), std::vector<int32_t>({1920, 1920}));
  // With a count already known, the setter fills one entry per lens and leaves the count alone.
  p.lensCount() = 3;
  b.setFisheyeSize(640, 480);
  EXPECT_EQ(p.fisheyeWidth(), std::vector<int32_t>({640, 640, 640}));
  p.lensCount() = -5;  // a damaged offset
  b.setFisheyeSize(640, 480);
  // A negative count must give empty lists; used directly as a vector's size it would become a
  // huge unsigned number.
  EXPECT_TRUE(p.fisheyeWidth().empty());
}

// Each mode moves the belt's angle range and keeps its length: stand-up by -90 degrees, from -200
// ... 200 to -290 ... 110, bullet time and the 4K selfie by -180, to -380 ... 20. Bullet time wins
// over stand-up.
TEST(SeamlessFacade, CameraModeRanges) {
  struct Step {
    int mode;
    bool on;
  };  // 0 stand-up, 1 bullet time, 2 4K selfie
  struct Case {
    std::vector<Step> steps;
    float start, end;
  } cases[] = {
      {{{0, true}}, -290, 110},
      {{{1, true}}, -380, 20},
      {{{2, true}}, -380, 20},
      {{{0, true}, {1, true}}, -380, 20},
      {{{0, true}, {1, true}, {0, false}}, -380, 20},
      {{{0, false}}, -200, 200},
  };
  for (const Case& k : cases) {
    SeamlessBlender f(vlm::NV12_CPU, vlm::PANO);
    Peer p(*Peer::implementation(f));
    // The steps run in order because the outcome depends on the flags still set: switching
    // stand-up off while bullet time is on must not fall back to the default range.
    for (const Step& s : k.steps) {
      if (s.mode == 0) f.setSORRARStandUpFlag(s.on);
      if (s.mode == 1) f.setBulletTimeVideoFlag(s.on);
      if (s.mode == 2) f.set4KSelfiVideoFlag(s.on);
    }
    EXPECT_FLOAT_EQ(p.beltStartAngle(), k.start);
    EXPECT_FLOAT_EQ(p.beltEndAngle(), k.end);
    // A range of another length would change the degrees per belt row.
    EXPECT_FLOAT_EQ(p.beltEndAngle() - p.beltStartAngle(), 400.0f);
  }
  SeamlessBlender f(vlm::NV12_CPU, vlm::PANO);
  Peer p(*Peer::implementation(f));
  f.setSORRAK2ColdShoeFlag(3);
  f.setBeltImgIntensityAdjustFlag(true);
  f.setSORRARStandUpFlag(true);
  // Clearing one mode must not clear the other: stand-up is still set below.
  f.setBulletTimeVideoFlag(false);
  EXPECT_EQ(p.coldShoeFlag(), 3);
  EXPECT_TRUE(p.beltImgIntensityAdjustFlag());
  EXPECT_TRUE(p.standUpFlag());
  EXPECT_FALSE(p.bulletTimeVideoFlag());
  // The facade's speed reaches the implementation, whose belt is then half the full size: 90 by
  // 1620.
  f.setSpeed(vlm::MEDIUM);
  int w = 0, h = 0;
  f.getBeltSize(w, h);
  EXPECT_EQ(w, 90);
  EXPECT_EQ(h, 1620);
}

// Records the mask angle the facade passes.
class MaskRecorder : public SeamlessBlenderNV12 {
 public:
  // The facade's call has four arguments and this one five, so the recorder shows what the facade
  // fills in for the last.
  void calcFisheyeMaskv(std::vector<cv::Mat>&, int width, int height, float shrinkRate,
                        float maskAngle) override {
    // Stored as floats in one vector, so the test can compare the whole call at once.
    args = {static_cast<float>(width), static_cast<float>(height), shrinkRate, maskAngle};
  }
  std::vector<float> args;
};

TEST(SeamlessFacade, MaskAngleIsTheLensDefault) {
  SeamlessBlender f(vlm::NV12_CPU, vlm::PANO);
  auto rec = std::make_shared<MaskRecorder>();
  // Assigning through the reference swaps the facade's implementation. The test keeps its own
  // shared pointer, so it can read the arguments afterwards.
  Peer::implementation(f) = rec;
  std::vector<cv::Mat> masks;
  f.calcFisheyeMaskv(masks, 400, 300, 0.25f);
  EXPECT_EQ(rec->args, std::vector<float>({400.0f, 300.0f, 0.25f, -1.0f}));
}

}  // namespace
