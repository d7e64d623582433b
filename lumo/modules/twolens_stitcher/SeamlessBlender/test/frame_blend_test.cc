// The per-frame blend: its error table, the entry points, the belt remap against the rule, the
// alpha-index test and the band warp along flows handed in by a flow double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "flow/optical_flow.h"
#include "seamless_peer.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using sb2_test::offsetOf;
using sb2_test::startLog;
using sb2_test::takeLog;
using vlm::stitcher::SeamlessBlenderBGR;
using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderNV12;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

// Flows of the belt's size filled with one displacement.
SeamlessBlenderImpl::FlowStep constantFlow(cv::Vec2f left, cv::Vec2f right, int* calls = nullptr) {
  // Captures by value, so the step can outlive this call; calls is copied as a pointer, and the
  // counter behind it must live as long as the step is used. The belt images supply just their
  // size and the last argument is ignored.
  return [=](cv::Mat& l, cv::Mat& r, cv::Mat& lf, cv::Mat& rf, int) {
    lf.create(l.size(), CV_32FC2);
    rf.create(r.size(), CV_32FC2);
    lf.setTo(cv::Scalar(left[0], left[1]));
    rf.setTo(cv::Scalar(right[0], right[1]));
    if (calls) ++*calls;
  };
}

cv::Mat greyFrame() {
  cv::Mat grey;
  cv::cvtColor(twolens_rig::renderFrame(twolens_rig::Camera()), grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Prepares a blender that needs no real flow engine. With flow type 0 there is none, and a frame
// would fail with -11 unless the double is installed. A failed ASSERT in here leaves just this
// helper, not the calling test.
template <typename B>
void initWithDouble(B& b, vlm::SPEED speed = vlm::FAST, int flowType = 0) {
  b.setSpeed(speed);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(flowType));
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  // Zero displacement is the neutral default; tests that need another flow replace it before their
  // frame.
  Peer(b).flowStepForTest() = constantFlow({0, 0}, {0, 0});
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm requires them to agree. Two empty matrices
  // of one type count as the same.
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// Every belt pixel against the rule, evaluated directly: the map entry (sampled when the map
// has another size), the normalised bilinear image sample where it is positive, else 0.
void expectBeltFollowsRule(const cv::Mat& image, const cv::Mat& map, const cv::Mat& belt) {
  ASSERT_EQ(belt.type(), CV_8UC1);
  // Map cells per belt pixel: a map 60 wide for a belt 180 wide gives 1/3, so belt column 9 reads
  // the map at column 3.
  const float sx = static_cast<float>(map.cols) / belt.cols;
  const float sy = static_cast<float>(map.rows) / belt.rows;
  int positive = 0;
  for (int r = 0; r < belt.rows; ++r) {
    for (int c = 0; c < belt.cols; ++c) {
      cv::Vec2f p(0, 0);
      if (map.size() == belt.size()) {
        p = map.at<cv::Vec2f>(r, c);
      } else {
        vlm::Transform::slerp00(map, cv::Vec2f(c * sx, r * sy), p, 2);
      }
      cv::Vec<uchar, 1> want = cv::Vec<uchar, 1>::all(0);
      // An entry with a zero or negative coordinate has no source pixel, and the belt must stay 0
      // there.
      if (p[0] > 0 && p[1] > 0) {
        vlm::Transform::slerpNorm00(image, p, want, 1);
        ++positive;
      }
      ASSERT_EQ(belt.at<uchar>(r, c), want[0]) << r << "," << c;
    }
  }
  // Without this, a map with hardly a valid entry and a black belt would pass.
  EXPECT_GT(positive, belt.total() / 2);
}

TEST(SeamlessFrame, ErrorTable) {
  const cv::Mat grey = greyFrame();
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  struct Case {
    const char* name;
    int flowType;
    bool flowDouble;
    int arrangement;
    int mapRows;  // 0: the blender's own map
    int input;    // 0 grey, 1 BGR, 2 a list of one grey, 3 a list of two
    int code;
  } cases[] = {
      {"dynamic stitcher before initDynamicStitcher", 4, false, 0, 0, 0, -11},
      {"no flow engine for type 0", 0, false, 0, 0, 0, -11},
      {"map of 800 x 400", 0, true, 0, 400, 0, -4},
      {"three-channel image", 0, true, 0, 0, 1, -10},
      {"two-image mode with one matrix", 0, true, 1, 0, 0, -10},
      {"two-image mode with a list of one", 0, true, 1, 0, 2, -10},
      {"arrangement 2", 0, true, 2, 0, 0, -10},
      {"a list where one matrix is expected", 0, true, 0, 0, 3, -4},
  };
  for (const Case& k : cases) {
    SeamlessBlenderNV12 b;
    b.setSpeed(vlm::FAST);
    b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(k.flowType));
    ASSERT_EQ(b.init(offsetOf(14)).code, 0) << k.name;
    Peer p(b);
    // Rows without the double check that a missing flow source is reported; the others install it
    // so that the fault under test is the one that decides the code.
    if (k.flowDouble) p.flowStepForTest() = constantFlow({0, 0}, {0, 0});
    // Changed after init, so the belt maps stay those of the initial arrangement and the input
    // check alone is exercised.
    p.fisheyeArrangement() = k.arrangement;
    cv::Mat map = k.mapRows ? cv::Mat(k.mapRows, 800, CV_32FC2, cv::Scalar(0.3, 0.3))
                            : p.fisheye2SphereMap();
    // A deep copy is needed: map may share its pixels with the blender's own map, and a plain copy
    // would change along with it.
    const cv::Mat before = map.clone();
    lumo::aError e;
    switch (k.input) {
      case 0: e = b.getOpFisheye2SphereMap(grey, map, 0); break;
      case 1: e = b.getOpFisheye2SphereMap(bgr, map, 0); break;
      case 2: e = b.getOpFisheye2SphereMap(std::vector<cv::Mat>{grey}, map, 0); break;
      default: e = b.getOpFisheye2SphereMap(std::vector<cv::Mat>{grey, grey}, map, 0); break;
    }
    EXPECT_EQ(e.code, k.code) << k.name;
    EXPECT_TRUE(e.message.empty()) << k.name;
    EXPECT_EQ(e.module, "lumo") << k.name;
    // A refused call must leave the map and the frame counter as they were, so the caller can go
    // on with the next frame.
    EXPECT_TRUE(same(map, before)) << k.name;
    EXPECT_EQ(p.frameCounter(), 0) << k.name;
  }

  // Before init there are no lens rectangles.
  SeamlessBlenderNV12 bare;
  // With the double in place a missing flow engine cannot be the cause of the -11 below.
  Peer(bare).flowStepForTest() = constantFlow({0, 0}, {0, 0});
  cv::Mat map(800, 800, CV_32FC2, cv::Scalar::all(0));
  EXPECT_EQ(bare.getOpFisheye2SphereMap(grey, map, 0).code, -11);

  // Successes count, failures do not.
  SeamlessBlenderNV12 b;
  initWithDouble(b);
  Peer p(b);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.getOpFisheye2SphereMap(grey, p.fisheye2SphereMap(), 1).code, 0);
  // This entry takes the image as it is and refuses three channels, whereas setFrame below
  // converts the same image and succeeds.
  EXPECT_EQ(b.getOpFisheye2SphereMap(bgr, p.fisheye2SphereMap(), 1).code, -10);
  EXPECT_EQ(p.frameCounter(), 3);
  EXPECT_EQ(b.setFrame(cv::InputArray(grey)), 0);
  EXPECT_EQ(b.setFrame(cv::InputArray(bgr)), 0);  // the entry converts
  // Three direct calls and two setFrame calls succeeded; the refused one in between is not
  // counted.
  EXPECT_EQ(p.frameCounter(), 5);
}

TEST(SeamlessFrame, EntryPoints) {
  const cv::Mat grey = greyFrame();
  cv::Mat bgr;
  // Three equal channels convert back to the same grey, so colour and grey input must give
  // identical belts.
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  // An interleaved half-height plane as in NV12. Its constant value would show in the belts if it
  // were taken for luma.
  const cv::Mat chroma(grey.rows / 2, grey.cols, CV_8UC1, cv::Scalar(77));

  // Reference belts of the grey image.
  SeamlessBlenderNV12 ref;
  initWithDouble(ref);
  ASSERT_EQ(ref.setImage(grey), 0);
  const cv::Mat refLeft = Peer(ref).leftBeltImage().clone();
  const cv::Mat refRight = Peer(ref).rightBeltImage().clone();
  // Takes the common base class, so the BGR and the NV12 blender are checked against the same
  // reference.
  auto sameBelts = [&](SeamlessBlenderImpl& b) {
    Peer p(b);
    return same(p.leftBeltImage(), refLeft) && same(p.rightBeltImage(), refRight);
  };

  {  // BGR variant: colour converted with one stdout line; grey used as it is.
    SeamlessBlenderBGR b;
    initWithDouble(b);
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.setImage(bgr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 finds the text just at the very start, so this is a prefix test.
    EXPECT_EQ(out.rfind("setImage time:", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_TRUE(sameBelts(b));
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.setImage(grey), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("setImage time:", 0), 0u);
    EXPECT_TRUE(sameBelts(b));
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.setFrame(cv::InputArray(grey)), 0);
    EXPECT_EQ(b.setFrame(cv::InputArray(bgr)), 0);
    // Four channels are refused by both entries, and the belts of the last good frame must
    // survive, as the check at the end of this block shows.
    EXPECT_EQ(b.setFrame(cv::InputArray(cv::Mat(grey.size(), CV_8UC4, cv::Scalar::all(9)))), -1);
    EXPECT_EQ(b.setImage(cv::Mat(grey.size(), CV_8UC4, cv::Scalar::all(9))), -1);
    const std::string quiet = testing::internal::GetCapturedStdout();
    // The timing line belongs to a successful setImage: neither setFrame nor the refused still may
    // print it.
    EXPECT_EQ(quiet.find("setImage time:"), std::string::npos) << quiet;
    EXPECT_TRUE(sameBelts(b));
  }
  {  // Plane lists: the luma; a colour first entry is converted, the rest ignored.
    SeamlessBlenderNV12 b;
    initWithDouble(b);
    EXPECT_EQ(b.setImage(std::vector<cv::Mat>{grey, chroma}), 0);
    EXPECT_TRUE(sameBelts(b));
    EXPECT_EQ(b.setFrame(std::vector<cv::Mat>{bgr, chroma}), 0);
    EXPECT_TRUE(sameBelts(b));
    startLog();
    // A scalar is neither an image nor a list of planes, so the call fails and leaves its message
    // in the log.
    EXPECT_EQ(b.setImage(cv::Scalar(1, 2)), -1);
    EXPECT_NE(takeLog().find("setImagewrong input!"), std::string::npos);
  }
  {  // The vector setFrame joins the lenses' luma planes side by side.
    SeamlessBlenderNV12 b;
    initWithDouble(b);
    const int half = grey.cols / 2;
    // Cloned so that the halves are separate buffers, as from two lenses, and joining them has to
    // copy real data.
    const cv::Mat l = grey.colRange(0, half).clone(), r = grey.colRange(half, grey.cols).clone();
    // The input wrappers below just point at these vectors, so the vectors must stay alive through
    // the calls.
    std::vector<cv::Mat> lp{l, chroma.colRange(0, half)}, rp{r, chroma.colRange(0, half)};
    EXPECT_EQ(b.setFrame(std::vector<cv::_InputArray>{lp, rp}), 0);
    EXPECT_TRUE(sameBelts(b));
    // Two lens images make one frame, so the counter rises by one.
    EXPECT_EQ(Peer(b).frameCounter(), 1);
    // One lens alone cannot be joined and is refused.
    EXPECT_EQ(b.setFrame(std::vector<cv::_InputArray>{lp}), -1);
  }
  {  // Two-image lists: the first entry of each; conversion decided by the first alone.
    SeamlessBlenderNV12 b;
    initWithDouble(b);
    Peer p(b);
    p.fisheyeArrangement() = vlm::FISHEYE_SEPARATE;
    ASSERT_EQ(b.setFrame(grey, grey), 0);
    // Copies, because the next call remakes the belt images these would otherwise refer to.
    const cv::Mat left = p.leftBeltImage().clone(), right = p.rightBeltImage().clone();
    EXPECT_EQ(b.setImage(std::vector<cv::Mat>{bgr, chroma}, std::vector<cv::Mat>{bgr}, false), 0);
    EXPECT_TRUE(same(p.leftBeltImage(), left));
    EXPECT_TRUE(same(p.rightBeltImage(), right));
    // A one-image entry is refused in two-image mode.
    EXPECT_EQ(b.setFrame(cv::InputArray(grey)), -1);
    // setFrame with two images and setImage with two lists both count; the refused call does not.
    EXPECT_EQ(p.frameCounter(), 2);
  }
}

TEST(SeamlessFrame, BeltRemapAndFullResolution) {
  const cv::Mat grey = greyFrame();
  for (int level : {0, 1}) {
    SeamlessBlenderNV12 b;
    // The level has to be chosen before init runs inside the helper.
    b.setBeltImgAccuracyLevel(level);
    initWithDouble(b);
    Peer p(b);
    ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0);
    // The line maps cover the whole belt, while the frame remaps just the flow rectangle, so the
    // reference uses the same crop.
    const cv::Mat L = p.leftFisheye2LineMap()(p.flowRect());
    const cv::Mat R = p.rightFisheye2LineMap()(p.flowRect());
    EXPECT_EQ(p.leftBeltImage().size(), p.flowRect().size());
    if (level == 0) {
      expectBeltFollowsRule(grey, L, p.leftBeltImage());
      expectBeltFollowsRule(grey, R, p.rightBeltImage());
      EXPECT_TRUE(p.leftFullBeltImage().empty());
      continue;
    }
    // Accuracy 1 below full speed: remapped at the full belt size, then shrunk.
    const cv::Size full(p.fullBeltWidth(), p.fullBeltHeight());
    ASSERT_EQ(p.leftFullBeltImage().size(), full);
    // The map is smaller than the full belt here, so this takes the branch of the rule that
    // samples between map entries.
    expectBeltFollowsRule(grey, L, p.leftFullBeltImage());
    expectBeltFollowsRule(grey, R, p.rightFullBeltImage());
    cv::Mat shrunk;
    // The shrunk belt must match bit for bit, which ties the blender to this interpolation.
    cv::resize(p.leftFullBeltImage(), shrunk, p.flowRect().size(), 0, 0, cv::INTER_LINEAR);
    EXPECT_TRUE(same(shrunk, p.leftBeltImage()));
  }
  // Accuracy 1 at full size has no separate full-resolution remap.
  SeamlessBlenderNV12 slow;
  slow.setBeltImgAccuracyLevel(1);
  initWithDouble(slow, vlm::SLOW);
  ASSERT_EQ(slow.setFrame(cv::InputArray(grey)), 0);
  EXPECT_TRUE(Peer(slow).leftFullBeltImage().empty());
}

TEST(SeamlessFrame, AlphaIndexTest) {
  const cv::Mat grey = greyFrame();
  // Comparisons with NaN are false, so neither limit counts as crossed and the index comes out as
  // 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Edge columns 10 (right belt) and 50 (left belt), limits 20 and 40, right alpha 0.5:
  // T1 = (20 - 10) / 0.5 = 20, T0 = (40 - 50) / 0.5 = -20.
  struct Case {
    const char* name;
    int rowBegin;
    cv::Vec2f leftFlow, rightFlow;
    int index;
  } cases[] = {
      {"no flow", 100, {0, 0}, {0, 0}, 0},
      {"exactly at both limits", 100, {-20, 0}, {20, 0}, 0},
      {"left flow below T0", 100, {-20.5f, 0}, {0, 0}, 1},
      {"right flow past T1", 100, {0, 0}, {20.5f, 0}, 1},
      {"NaN flows", 100, {nan, 0}, {nan, 0}, 0},
      {"no rows to test", -1, {-90, 0}, {90, 0}, 0},
  };
  // Each case runs with one and with two alpha sets, because the index can be handed on just when
  // there is a second set to select.
  for (int sets : {1, 2}) {
    for (const Case& k : cases) {
      SeamlessBlenderNV12 b;
      initWithDouble(b);
      Peer p(b);
      p.flowStepForTest() = constantFlow(k.leftFlow, k.rightFlow);
      p.bodyOcclusionFlag() = true;
      p.alphaEdgeCol() = 10;
      p.alphaEdgeColMirrored() = 50;
      p.alphaEdgeRightAlpha() = 0.5f;
      p.renderBoundCol() = 20;
      p.renderBoundColMirrored() = 40;
      // A negative first row switches the test off: flows of -90 and 90, far past both limits,
      // still give index 0.
      p.renderBoundRowBegin() = k.rowBegin;
      p.renderBoundRowEnd() = 200;
      // A start value that is neither 0 nor 1, so an index read afterwards must have been written
      // by the frame.
      p.alphaIndex() = 7;
      vlm::stitcher::TemplateBlenderTestPeer t(*p.templateBlender());
      if (sets == 2) {
        // A second alpha set on both sides, as for a camera whose body occludes the belt.
        p.sphereAlphas().push_back(p.sphereAlphas()[0].clone());
        t.sphereAlphas().push_back(t.sphereAlphas()[0].clone());
        t.alphaIndexMaps().push_back(t.alphaIndexMaps()[0].clone());
      }
      ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0);
      // The limits are strict: a left flow of -20 keeps index 0, while -20.5 lies below T0 = -20
      // and selects 1.
      EXPECT_EQ(b.getAlphaIndex(), k.index) << k.name;
      // With a single set the template blender stays at 0 even when the blender itself has chosen
      // 1.
      EXPECT_EQ(t.alphaIndex(), sets == 2 ? k.index : 0) << k.name << " sets " << sets;
    }
  }
  // Without the occlusion flag the index stays.
  SeamlessBlenderNV12 b;
  initWithDouble(b);
  Peer p(b);
  // These flows would select index 1 if the test ran.
  p.flowStepForTest() = constantFlow({-90, 0}, {90, 0});
  p.alphaIndex() = 7;
  ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0);
  EXPECT_EQ(b.getAlphaIndex(), 7);
}

TEST(SeamlessFrame, BandWarpWithFlowDouble) {
  const cv::Mat grey = greyFrame();
  SeamlessBlenderNV12 b;
  initWithDouble(b);
  Peer p(b);
  // The warp writes into the blender's own map, so the starting state has to be copied first.
  const cv::Mat initial = p.fisheye2SphereMap().clone();
  int calls = 0;
  p.flowStepForTest() = constantFlow({0, 0}, {0, 0}, &calls);
  ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0);
  EXPECT_EQ(calls, 1);
  // The template blender blends with the same buffer.
  EXPECT_EQ(p.templateBlender()->getFisheye2SphereMap().data, p.fisheye2SphereMap().data);

  // One source pixel in the map's normalised units, the tolerance for a zero flow.
  const float px = 1.0f / grey.cols, py = 1.0f / grey.rows;
  int band = 0;
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat alpha = lens == 0 ? p.leftSphereAlpha() : p.rightSphereAlpha();
    const cv::Mat now = p.fisheye2SphereMap()(p.mapROI()[lens]);
    const cv::Mat was = initial(p.mapROI()[lens]);
    for (int r = 0; r < now.rows; ++r) {
      for (int c = 0; c < now.cols; ++c) {
        const float w = alpha.at<float>(r, c);
        const cv::Vec2f a = now.at<cv::Vec2f>(r, c), o = was.at<cv::Vec2f>(r, c);
        // An alpha strictly between 0 and 1 marks the blend band, the part the warp may touch.
        // Even a zero flow takes these entries through the line maps, where interpolation shifts
        // them slightly; entries outside must stay bit-identical.
        if (w > 0 && w < 1) {
          ++band;
          ASSERT_LE(std::abs(a[0] - o[0]), px) << lens << " " << r << "," << c;
          ASSERT_LE(std::abs(a[1] - o[1]), py) << lens << " " << r << "," << c;
        } else {
          ASSERT_EQ(cv::Vec2f(a), cv::Vec2f(o)) << lens << " " << r << "," << c;
        }
      }
    }
  }
  // Guards against an alpha without a band, for which the tolerance checks would not run at all.
  EXPECT_GT(band, 0);

  // A constant flow warps as the static operations do, each lens along the other's flow.
  const cv::Vec2f lf(0.0f, 3.0f), rf(0.0f, -2.0f);
  p.fisheye2SphereMap().setTo(cv::Scalar::all(0));
  // copyTo keeps the existing buffer because size and type agree, so the template blender still
  // sees the same map. Starting again from the initial map keeps the first warp out of the
  // comparison.
  initial.copyTo(p.fisheye2SphereMap());
  p.flowStepForTest() = constantFlow(lf, rf);
  ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0);
  cv::Mat want = initial.clone();
  // Views into want: the static operations write through them, so want collects both lenses.
  cv::Mat want0 = want(p.mapROI()[0]), want1 = want(p.mapROI()[1]);
  const cv::Mat leftFlow(p.flowRect().size(), CV_32FC2, cv::Scalar(lf[0], lf[1]));
  const cv::Mat rightFlow(p.flowRect().size(), CV_32FC2, cv::Scalar(rf[0], rf[1]));
  // The left lens takes the right flow and the right lens the left one. The two flows differ, so
  // swapping them would change the result.
  SeamlessBlenderImpl::getLeftLineSphereMap(p.leftFisheye2LineMap(), rightFlow, p.leftSphereAlpha(),
                                            p.leftLine2SphereMap(), want0, 0);
  SeamlessBlenderImpl::getRightLineSphereMap(p.rightFisheye2LineMap(), leftFlow,
                                             p.rightSphereAlpha(), p.leftLine2SphereMap(), want1, 0);
  EXPECT_TRUE(same(p.fisheye2SphereMap(), want));
  // Shows that the flows moved the map; otherwise a warp that did nothing would pass the
  // comparison above.
  EXPECT_FALSE(same(want, initial));
}

TEST(SeamlessFrame, ColourBeltsThenGreyFrame) {
  const cv::Mat grey = greyFrame();
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  SeamlessBlenderNV12 b;
  initWithDouble(b);
  Peer p(b);
  cv::Mat lb, rb;
  // Side by side, or grey inputs: nothing written.
  b.getBeltImages(bgr, bgr, lb, rb);
  EXPECT_TRUE(lb.empty());
  // Belts in colour are made just for separate lens images, so the arrangement is switched before
  // the next two calls: grey input is still refused, colour accepted.
  p.fisheyeArrangement() = vlm::FISHEYE_SEPARATE;
  b.getBeltImages(grey, grey, lb, rb);
  EXPECT_TRUE(lb.empty());
  b.getBeltImages(bgr, bgr, lb, rb);
  ASSERT_EQ(lb.type(), CV_8UC3);
  EXPECT_EQ(lb.size(), p.flowRect().size());
  // The output shares the blender's belt memory instead of holding a copy.
  EXPECT_EQ(lb.data, p.leftBeltImage().data);
  std::vector<cv::Mat> planes;
  cv::split(lb, planes);
  // The channels were made equal, so checking one of them against the grey image is enough.
  expectBeltFollowsRule(grey, p.leftFisheye2LineMap()(p.flowRect()), planes[1]);
  // The next frame finds colour belts and remakes them grey.
  ASSERT_EQ(b.setFrame(grey, grey), 0);
  expectBeltFollowsRule(grey, p.leftFisheye2LineMap()(p.flowRect()), p.leftBeltImage());
  expectBeltFollowsRule(grey, p.rightFisheye2LineMap()(p.flowRect()), p.rightBeltImage());
}

}  // namespace

// A still asks the flow for a fresh start; video frames keep its history and leave the switch.
TEST(SeamlessFrame, StillsResetTheFlowFramesDoNot) {
  const cv::Mat grey = greyFrame();
  SeamlessBlenderNV12 video;
  // Uses the blender's own flow engine instead of the double, because the switch under test
  // belongs to that engine.
  video.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(5));
  ASSERT_EQ(video.init(offsetOf(14)).code, 0);
  ASSERT_TRUE(Peer(video).opticalFlow());
  // Two frames, so that the second runs with a history and the switch is still seen to be off
  // afterwards.
  for (int k = 0; k < 2; ++k) ASSERT_EQ(video.setFrame(cv::InputArray(grey)), 0);
  EXPECT_FALSE(Peer(video).opticalFlow()->singleFrameMode);
  ASSERT_EQ(video.setImage(cv::InputArray(grey)), 0);
  EXPECT_TRUE(Peer(video).opticalFlow()->singleFrameMode);
}
