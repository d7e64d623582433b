/*
 * Runs the seamless and template blender adapters against recording engines that write each call
 * as text, so order and arguments can be compared as strings. Most tests take the base record from
 * Job, change the fields under test, run Init and then read the recorded calls, the result code
 * and the log. The recorder's calls and settings are shared state: loops over cases reset them at
 * the start of each pass, and some tests clear the calls between Init and the operations they
 * check. The lens masks are tested directly, without an engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "recording_facades.h"
#include "stitch/seamless_blender_base.h"
#include "stitch/stitch_param.h"
#include "stitch/stitch_strategy.h"
#include "stitch/template_blender_base.h"
#include "stitch_test_util.h"

namespace {

using Calls = std::vector<std::string>;

// Information lines of the log are looked for in out and error lines in err, so the two streams
// are kept apart.
struct Captured {
  int result = 0;
  std::string out;
  std::string err;
};

// The callable has to return a value that converts to int, so the void setters are called outside
// it. Calls must not be nested, since gtest allows one capturer per stream.
template <typename F>
Captured Capture(F&& call) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Captured c;
  c.result = call();
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

// The search resumes one character after each hit, so overlapping matches would count too.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A six-lens image job whose strategy resolved 8 bits (raw frames 10 bits).
StitchParam Job() {
  StitchParam p;
  p.input.type = 0;
  p.input.lensCount = 6;
  p.blend.panoOffset = "OFF";
  p.blend.useTopFixer = true;
  p.blend.opticalBlendAngle = 20;
  // Differs from the optical angle of 20, so a recorded angle shows which of the two fields it
  // came from.
  p.blend.templateBlendAngle = 0.5f;
  p.blend.blendAlgorithm = 2;
  p.blend.enableColorAdjustment = true;
  auto strategy = std::make_shared<DefaultStitchStrategy>();
  // The two depths differ on purpose of the check: setBitType(0) or setBitType(1) tells which
  // field the adapter read.
  strategy->bitType = 0;
  strategy->rawBitType = 1;
  p.strategy = strategy;
  return p;
}

class Adapter : public recording::Fixture {
 protected:

  // Returns the Init result and drops the log. A second call in one test destroys the earlier
  // adapter after the new one is created, which records a "~SeamlessBlender" ahead of the new
  // engine's calls; a test that calls this in a loop has to search the list instead of comparing
  // it whole.
  int InitSeamless(StitchParam& p, int blenderType, int panoType = 0) {
    seamless.reset(BlenderBaseFactory::CreateBlender(true));
    return Capture([&] {
             return seamless->Init(p, vlm::PANOTYPE(panoType), vlm::BLENDERTYPE(blenderType),
                                   vlm::MEDIUM, 800, 400);
           })
        .result;
  }

  std::unique_ptr<IBlenderBase> seamless;
};

TEST_F(Adapter, SeamlessInitCallsTheEngineInOrder) {
  StitchParam p = Job();
  ASSERT_EQ(InitSeamless(p, 4), 0);
  // The whole list is compared, so an added, missing or moved engine call fails here. Blend
  // algorithm 2 arrives as optical flow type 1, and blender type 4 takes bitType, not rawBitType.
  EXPECT_EQ(recording::Calls(),
            (Calls{"SeamlessBlender(4,0)", "setMapSize(800,400)", "setSpeed(1)", "setTopFixer(1)",
                   "setOpticalFlowBlendAngle(20)", "setBlendAngle(0.5)", "setOptflowType(1)",
                   "setAvailableIndexVect(111111)", "setRefineTopFixerFlag(1)", "setBitType(0)",
                   "setColorAdjustment(1)", "init(OFF)"}));
  // Destroying the adapter must also destroy its engine, which shows that nothing else keeps the
  // engine alive.
  seamless.reset();
  EXPECT_EQ(recording::Calls().back(), "~SeamlessBlender");
}

// A map width of 0 suppresses setMapSize even though the height is 400. Video input with gyro
// turns the refine flag off, and blender type 13 takes the raw depth of 1. Unlike the seamless
// adapter, this one passes setTopFixer(0) on when the top fixer is unused.
TEST_F(Adapter, TemplateInitCallsTheEngineInOrder) {
  StitchParam p = Job();
  p.blend.useTopFixer = false;
  p.input.type = 1;
  p.gyro.enable = true;
  std::unique_ptr<IBlenderBase> blender(BlenderBaseFactory::CreateBlender(false));
  ASSERT_NE(dynamic_cast<TemplateBlenderBase*>(blender.get()), nullptr);
  const Captured c = Capture(
      [&] { return blender->Init(p, vlm::PANO, vlm::BLENDERTYPE(13), vlm::SLOW, 0, 400); });
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(recording::Calls(),
            (Calls{"TemplateBlender(13,0)", "setRefineTopFixerFlag(0)", "setTopFixer(0)",
                   "setAvailableIndexVect(111111)", "setBitType(1)", "setBlendAngle(0.5)",
                   "setColorAdjustment(1)", "init(OFF)"}));
  recording::Calls().clear();
  // The Mat constructor takes rows first while the recorder prints width first, so this 2-row,
  // 3-column map appears as 3x2.
  const cv::Mat map(2, 3, CV_32FC2), rotation(3, 3, CV_32F);
  blender->setFisheye2SphereMap(map);
  blender->setRotation(rotation);
  blender->setTopFixer(true);
  blender->setTopFixerImage({map, map});
  cv::Mat out;
  EXPECT_EQ(Capture([&] { return blender->BlendFrame({map}, {out}); }).result, 1);
  // The 1 after the map size is the flag the adapter adds itself. BlendFrame is recorded as
  // blendImage because the template engine has one blend for both.
  EXPECT_EQ(recording::Calls(),
            (Calls{"setFisheye2SphereMap(3x2,1)", "setRotation(3x3)", "setTopFixer(1)",
                   "setTopFixerImage(2)", "blendImage(1,1)"}));
}

// A raw record's development parameters reach either engine before its init, and only when the
// record holds them.
TEST_F(Adapter, DngParametersGoToTheEngineBeforeInit) {
  for (bool seamlessEngine : {false, true}) {
    for (bool has : {false, true}) {
      recording::Reset();
      StitchParam p = Job();
      p.blend.hasDngParams = has;
      p.blend.dngParams.rawType = vlm::RAW_BGGR;
      p.blend.dngParams.blackLevels = cv::Matx22f(64, 65, 66, 67);
      p.blend.dngParams.whiteLevel = 4095;
      p.blend.dngParams.neutral = cv::Vec3f(0.5f, 1, 0.25f);
      std::unique_ptr<IBlenderBase> blender(BlenderBaseFactory::CreateBlender(seamlessEngine));
      EXPECT_EQ(Capture([&] {
                  return blender->Init(p, vlm::PANO, vlm::RAW_CPU, vlm::MEDIUM, 800, 400);
                }).result,
                0);
      const Calls& calls = recording::Calls();
      const auto init = std::find(calls.begin(), calls.end(), "init(OFF)");
      ASSERT_NE(init, calls.end()) << seamlessEngine;
      const auto set = std::find(calls.begin(), calls.end(),
                                 "setDngParams(2;64,65,66,67;4095;0.5,1,0.25)");
      if (has) {
        // If the call were missing, set would be the end iterator, which lies after init, so this
        // one comparison checks both presence and order.
        EXPECT_LT(set, init) << seamlessEngine;
      } else {
        // Matches by prefix, so a call with other parameter values would be noticed too.
        const auto isSet = [](const std::string& c) { return c.rfind("setDngParams", 0) == 0; };
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), isSet), 0) << seamlessEngine;
      }
    }
  }
}

TEST_F(Adapter, OptflowTypeFollowsBlendAlgorithm) {
  // Pairs of blend algorithm and expected optical flow type: 1 gives 0, 3 gives 5, and the other
  // values tried give 1.
  const std::vector<std::pair<int, int>> table = {{0, 1}, {1, 0}, {2, 1}, {3, 5}, {4, 1}};
  for (const auto& [algorithm, type] : table) {
    recording::Reset();
    StitchParam p = Job();
    p.blend.blendAlgorithm = algorithm;
    InitSeamless(p, 4);
    const Calls& calls = recording::Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setOptflowType(" + std::to_string(type) + ")"),
              calls.end())
        << algorithm;
  }
}

// Type 21 switches the top fixer off even when the record asks for it. When the record does not
// use it, the seamless adapter makes no call at all and the engine keeps its own setting.
TEST_F(Adapter, TopFixerIsOffForMetalAndUntouchedWhenUnused) {
  struct Case {
    bool use;
    int blenderType;
    const char* expected;  // nullptr: no call
  };
  for (const Case& c : {Case{true, 21, "setTopFixer(0)"}, Case{true, 4, "setTopFixer(1)"},
                        Case{false, 4, nullptr}, Case{false, 21, nullptr}}) {
    recording::Reset();
    StitchParam p = Job();
    p.blend.useTopFixer = c.use;
    InitSeamless(p, c.blenderType);
    const Calls& calls = recording::Calls();
    const bool called = std::any_of(calls.begin(), calls.end(), [](const std::string& s) {
      // The opening bracket in the prefix keeps setTopFixerImage from matching.
      return s.rfind("setTopFixer(", 0) == 0;
    });
    if (c.expected) {
      EXPECT_NE(std::find(calls.begin(), calls.end(), c.expected), calls.end()) << c.blenderType;
    } else {
      EXPECT_FALSE(called) << c.blenderType;
    }
  }
}

TEST_F(Adapter, MetalTypeInitsWithoutOutputSizeCallOfTheFacade) {
  // The landed facade has no Metal row yet (no SetOutputSize): the type-21 init goes on.
  StitchParam p = Job();
  p.output.width = 3840;
  p.output.height = 1920;
  EXPECT_EQ(InitSeamless(p, 21), 0);
  EXPECT_EQ(recording::Calls().back(), "init(OFF)");
}

TEST_F(Adapter, RefineFlagAndBitType) {
  struct Case {
    int type;
    bool gyro;
    int blenderType;
    const char* refine;
    const char* bits;
  };
  // The refine flag drops to 0 only in the row with input type 1 and gyro on; types 0 and 5 keep
  // it at 1 despite the gyro. Blender types 13 and 16 take the raw depth of 1, while 4 and 17 take
  // the strategy's depth, set to 2 below.
  for (const Case& c : {Case{1, true, 4, "setRefineTopFixerFlag(0)", "setBitType(2)"},
                        Case{1, false, 4, "setRefineTopFixerFlag(1)", "setBitType(2)"},
                        Case{0, true, 13, "setRefineTopFixerFlag(1)", "setBitType(1)"},
                        Case{5, true, 16, "setRefineTopFixerFlag(1)", "setBitType(1)"},
                        Case{0, true, 17, "setRefineTopFixerFlag(1)", "setBitType(2)"}}) {
    recording::Reset();
    StitchParam p = Job();
    p.input.type = c.type;
    p.gyro.enable = c.gyro;
    // The record holds its strategy through the base class, which has no depth fields, hence the
    // cast. Job builds a new strategy on each pass, so the change does not carry over.
    std::static_pointer_cast<DefaultStitchStrategy>(p.strategy)->bitType = 2;
    InitSeamless(p, c.blenderType);
    const Calls& calls = recording::Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.refine), calls.end()) << c.type;
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.bits), calls.end()) << c.blenderType;
  }
}

TEST(AvailableIndexVect, MasksFromSelectionsAndMode) {
  struct Case {
    int mode;
    int lensCount;
    std::vector<bool> left, right;
    std::vector<std::vector<bool>> expected;
  };
  // Modes 1, 2, 5, 6 and 7 give a left mask followed by a right one; modes 0 and 3 give one mask
  // and ignore the right selection. A lens beyond the end of a selection counts as selected: {1,
  // 0, 1, 0} with six lenses becomes 1, 0, 1, 0, 1, 1. Entries beyond the lens count are cut off,
  // and zero lenses give one empty mask.
  const std::vector<Case> table = {
      {0, 6, {}, {}, {{1, 1, 1, 1, 1, 1}}},
      {0, 6, {1, 0, 1, 0}, {0, 0}, {{1, 0, 1, 0, 1, 1}}},
      {0, 2, {0, 1, 0, 0}, {}, {{0, 1}}},
      {1, 4, {1, 0}, {0, 1, 1}, {{1, 0, 1, 1}, {0, 1, 1, 1}}},
      {2, 2, {}, {0}, {{1, 1}, {0, 1}}},
      {5, 2, {}, {}, {{1, 1}, {1, 1}}},
      {6, 2, {}, {}, {{1, 1}, {1, 1}}},
      {7, 2, {}, {}, {{1, 1}, {1, 1}}},
      {3, 2, {}, {0, 0}, {{1, 1}}},
      {0, 0, {1}, {}, {{}}},
  };
  for (const Case& c : table) {
    StitchParam p;
    p.blend.mode = c.mode;
    p.input.lensCount = c.lensCount;
    p.blend.leftEyeSelection = c.left;
    p.blend.rightEyeSelection = c.right;
    EXPECT_EQ(buildAvailableIndexVect(p), c.expected) << c.mode << " " << c.lensCount;
  }
}

// The left selection first holds true at index 1 and the right one at index 0, so the engine gets
// setLensIndex(1,0). The second selected lens of each eye plays no part.
TEST_F(Adapter, Vr180PairsTheFirstSelectedLenses) {
  StitchParam p = Job();
  p.blend.mode = 6;
  p.blend.leftEyeSelection = {false, true, true, false};
  p.blend.rightEyeSelection = {true, false, false, true};
  EXPECT_EQ(InitSeamless(p, 0, 8), 0);
  EXPECT_EQ(recording::Calls(),
            (Calls{"Blender3D(0,7)", "setOffset(OFF)", "setLensIndex(1,0)", "init3d"}));
  recording::Calls().clear();
  cv::Mat in(2, 2, CV_8UC3), out;
  EXPECT_EQ(Capture([&] { return seamless->BlendImage({in, in}, {out}); }).result, 0);
  EXPECT_EQ(Capture([&] { return seamless->BlendFrame({in}, {out}); }).result, 0);
  seamless->setRotation(in);
  seamless->setTopFixer(true);
  // The rotation and top fixer calls are absent from the list: with the stereo engine in place
  // they do nothing, while both blends reach it.
  EXPECT_EQ(recording::Calls(), (Calls{"blendImage(2,1)", "blendFrame(1,1)"}));
}

TEST_F(Adapter, Vr180WithoutSelectedLensIsRefusedBeforeTheEngine) {
  // One empty eye is enough for refusal. The last row shows that an empty selection means no lens
  // here, whereas in the index masks a missing entry means a selected one.
  for (auto [left, right] : std::vector<std::pair<std::vector<bool>, std::vector<bool>>>{
           {{false, false}, {true}}, {{true}, {false, false}}, {{}, {true}}}) {
    recording::Reset();
    StitchParam p = Job();
    p.blend.leftEyeSelection = left;
    p.blend.rightEyeSelection = right;
    seamless.reset(BlenderBaseFactory::CreateBlender(true));
    const Captured c = Capture(
        [&] { return seamless->Init(p, vlm::VR180, vlm::BGR_CPU, vlm::FAST, 800, 400); });
    EXPECT_EQ(c.result, 1012);
    EXPECT_EQ(Count(c.err, " E "), 1u) << c.err;
    EXPECT_NE(c.err.find("no lens selected for vr180"), std::string::npos);
    // The check comes before any engine is constructed, so not even a constructor call is recorded
    // and both engine pointers stay null.
    EXPECT_TRUE(recording::Calls().empty());
    auto* adapter = static_cast<SeamlessBlenderBase*>(seamless.get());
    EXPECT_EQ(adapter->stereoBlender, nullptr);
    EXPECT_EQ(adapter->seamlessBlender, nullptr);
  }
}

TEST_F(Adapter, InitResultsAndExceptionMappings) {
  struct Case {
    bool seamlessAdapter;
    std::string throwCall;  // empty: no exception
    int code;
    int expected;
    const char* line;  // the one I line, or nullptr
  };
  // An OpenCV code maps to 2000 minus the code: -215 gives 2215, -10 gives 2010 and -5 gives 2005.
  // The rows for setMapSize and setBitType show that the setters are guarded as well as init
  // itself.
  const std::vector<Case> table = {
      {true, "init", -215, 2215, "init seamless blender; code:-215;message:"},
      {true, "setMapSize", -10, 2010, "init seamless blender; code:-10;message:"},
      {false, "init", -215, 2215, "init template blender; code:-215;message:"},
      {false, "setBitType", -5, 2005, "init template blender; code:-5;message:"},
  };
  for (const Case& c : table) {
    recording::Reset();
    recording::Settings().throwOn[c.throwCall] = c.code;
    StitchParam p = Job();
    std::unique_ptr<IBlenderBase> blender(BlenderBaseFactory::CreateBlender(c.seamlessAdapter));
    const Captured got =
        Capture([&] { return blender->Init(p, vlm::PANO, vlm::NV12_CPU, vlm::FAST, 8, 4); });
    EXPECT_EQ(got.result, c.expected) << c.throwCall;
    EXPECT_EQ(Count(got.out, " I "), 1u) << got.out;
    EXPECT_NE(got.out.find(c.line), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("recorded"), std::string::npos);
  }

  recording::Reset();
  // A failure reported without an exception loses its detail: the seamless code -3 and the
  // template engine's false both come back as 1012.
  recording::Settings().seamlessInitCode = -3;
  StitchParam p = Job();
  EXPECT_EQ(InitSeamless(p, 4), 1012);
  recording::Reset();
  recording::Settings().templateInitResult = false;
  std::unique_ptr<IBlenderBase> blender(BlenderBaseFactory::CreateBlender(false));
  EXPECT_EQ(blender->Init(p, vlm::PANO, vlm::NV12_CPU, vlm::FAST, 8, 4), 1012);
}

TEST_F(Adapter, BlendResultsAndExceptionMappings) {
  StitchParam p = Job();
  ASSERT_EQ(InitSeamless(p, 4), 0);
  cv::Mat in(2, 2, CV_8UC3), out;
  // The seamless adapter hands the engine's own blend result through unchanged, unlike the
  // template adapter, which reduces it to 1 or 0.
  recording::Settings().seamlessBlendResult = 7;
  EXPECT_EQ(Capture([&] { return seamless->BlendImage({in}, {out}); }).result, 7);
  recording::Settings().throwOn["blendImage"] = -215;
  Captured c = Capture([&] { return seamless->BlendImage({in}, {out}); });
  EXPECT_EQ(c.result, 2215);
  EXPECT_NE(c.out.find("blend image error; code:-215;message:"), std::string::npos);
  // An entry of 0 makes the recorder throw something other than a cv::Exception, which maps to
  // 1016 and is logged as an error instead of an information line.
  recording::Settings().throwOn["blendImage"] = 0;
  c = Capture([&] { return seamless->BlendImage({in}, {out}); });
  EXPECT_EQ(c.result, 1016);
  EXPECT_NE(c.err.find("blend image error; other exception"), std::string::npos);
  recording::Settings().throwOn["blendFrame"] = -27;
  EXPECT_EQ(Capture([&] { return seamless->BlendFrame({in}, {out}); }).result, 2027);
}

TEST_F(Adapter, EveryOperationBeforeInitDoesNothing) {
  std::unique_ptr<IBlenderBase> blenders[] = {
      std::unique_ptr<IBlenderBase>(BlenderBaseFactory::CreateBlender(true)),
      std::unique_ptr<IBlenderBase>(BlenderBaseFactory::CreateBlender(false))};
  cv::Mat in(2, 2, CV_8UC3), out;
  for (auto& blender : blenders) {
    EXPECT_EQ(Capture([&] { return blender->BlendImage({in}, {out}); }).result, -1);
    EXPECT_EQ(Capture([&] { return blender->BlendFrame({in}, {out}); }).result, -1);
    // Spelling out the vector type selects the pixel-buffer overloads; these must answer -1 before
    // Init just as the cv::Mat blends do.
    EXPECT_EQ(blender->BlendImage(std::vector<CVPixelBufferRef>{}, nullptr), -1);
    EXPECT_EQ(blender->BlendFrame(std::vector<CVPixelBufferRef>{}, nullptr), -1);
    blender->setRotation(in);
    blender->setTopFixer(true);
    blender->setFisheye2SphereMap(in);
    blender->setTopFixerImage({in});
  }
  // The setters return nothing, so this empty list, and the absence of a crash, is what shows that
  // they did nothing.
  EXPECT_TRUE(recording::Calls().empty());
}

TEST_F(Adapter, PixelBufferBlendsOnCoreVideoBuffers) {
  CVPixelBufferRef lens = nullptr, pano = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &lens),
            kCVReturnSuccess);
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 128, 64, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &pano),
            kCVReturnSuccess);
  StitchParam p = Job();
  std::unique_ptr<IBlenderBase> templ(BlenderBaseFactory::CreateBlender(false));
  // The template adapter is initialised first, so its -1 below comes from the pixel-buffer
  // overloads themselves and not from a missing engine.
  Capture([&] { return templ->Init(p, vlm::PANO, vlm::NV12_CPU, vlm::FAST, 8, 4); });
  ASSERT_EQ(InitSeamless(p, 21), 0);
  // Drops the calls of both Inits, so the empty list at the end proves that none of the four
  // blends reached an engine.
  recording::Calls().clear();
  // The template engine has none; the seamless facade has no Metal row yet, which answers as
  // a type without one (not code 0).
  EXPECT_EQ(templ->BlendFrame(std::vector<CVPixelBufferRef>{lens, lens}, pano), -1);
  EXPECT_EQ(templ->BlendImage(std::vector<CVPixelBufferRef>{lens}, pano), -1);
  EXPECT_EQ(seamless->BlendImage(std::vector<CVPixelBufferRef>{lens, lens}, pano), 0);
  EXPECT_EQ(seamless->BlendFrame(std::vector<CVPixelBufferRef>{lens}, pano), 0);
  EXPECT_TRUE(recording::Calls().empty());
  // CVPixelBufferCreate hands ownership to the caller, so each buffer is released once here, after
  // the last blend that uses it.
  CVPixelBufferRelease(lens);
  CVPixelBufferRelease(pano);
}

}  // namespace
