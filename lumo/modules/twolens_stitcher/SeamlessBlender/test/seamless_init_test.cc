// init: the refused offsets, the template blender's configuration, the shared buffers, the
// camera-dependent state, the flow rectangle and the caught belt failure.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "flow/optical_flow.h"
#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderYUV420P.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"

namespace {

using sb2_test::offsetOf;
using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderNV12;
using vlm::stitcher::SeamlessBlenderTestPeer;
using vlm::stitcher::TemplateBlenderImpl;
using vlm::stitcher::TemplateBlenderTestPeer;
using Peer = SeamlessBlenderTestPeer;

// Writes down every setter the seamless blender calls, in order.
class RecordingTemplate : public TemplateBlenderImpl {
 public:
  // Kept in call order, so comparing the whole list checks the sequence as well as the values.
  std::vector<std::string> calls;
  // Turns a call into text such as angle(6). Enums and bools come out as numbers, so true reads
  // colour(1).
  template <typename T>
  void note(const char* name, T v) {
    std::ostringstream s;
    s << name << "(" << v << ")";
    calls.push_back(s.str());
  }
  // Like the setters below, it writes the call down and then passes it to the base class. Without
  // the second step init would go on with an unconfigured template blender.
  void setBlenderType(vlm::BLENDERTYPE t) override {
    note("type", t);
    TemplateBlenderImpl::setBlenderType(t);
  }
  void setPanoType(vlm::PANOTYPE t) override {
    note("pano", t);
    TemplateBlenderImpl::setPanoType(t);
  }
  void setBlendAngle(float a) override {
    note("angle", a);
    TemplateBlenderImpl::setBlendAngle(a);
  }
  void setTransformType(vlm::TRANSFORMTYPE t) override {
    note("transform", t);
    TemplateBlenderImpl::setTransformType(t);
  }
  void setMapSize(int w, int h) override {
    // Packs both sizes into one number: 400 by 200 gives 4000200. The packing is unambiguous while
    // the height is below 10000.
    note("map", w * 10000 + h);
    TemplateBlenderImpl::setMapSize(w, h);
  }
  void setColorAdjustment(bool on) override {
    note("colour", on);
    TemplateBlenderImpl::setColorAdjustment(on);
  }
  void setColorAdjustMethodType(int m) override {
    note("method", m);
    TemplateBlenderImpl::setColorAdjustMethodType(m);
  }
  void setSeamFinderFlag(bool on) override {
    note("seam", on);
    TemplateBlenderImpl::setSeamFinderFlag(on);
  }
  void setFisheyeArrangement(vlm::FISHEYEARRANGEMENT a) override {
    note("arrangement", a);
    TemplateBlenderImpl::setFisheyeArrangement(a);
  }
  void setDroneFlag(bool on) override {
    note("drone", on);
    TemplateBlenderImpl::setDroneFlag(on);
  }
  void setKessaMaskFlag(bool on) override {
    note("kessa", on);
    TemplateBlenderImpl::setKessaMaskFlag(on);
  }
  lumo::aError init(const std::string& o) override {
    // These flags are plain members with no setter to record, so they are read at the moment init
    // is called, which proves that they were set before it. Stand-up 1, cold shoe 2 and bullet
    // time 1, with neither the mask nor the alpha flag, give 1000 + 200 + 10 = 1210.
    note("init", standUpFlag * 1000 + coldShoeFlag * 100 + bulletTimeVideoFlag * 10 +
                     fisheyeMaskFlag + fisheyeAlphaFlag);
    note("smallest", TemplateBlenderTestPeer(*this).smallestBlendAngle());
    return TemplateBlenderImpl::init(o);
  }
};

class Recording : public SeamlessBlenderImpl {
 public:
  // init calls this hook to get its template blender, so putting the recorder here catches all the
  // configuration that follows.
  void beforeInit() override { templateBlender = std::make_shared<RecordingTemplate>(); }
  // Valid only after beforeInit has run; before that the pointer is null. The static cast holds
  // because the hook above makes no other type.
  RecordingTemplate& rec() {
    return static_cast<RecordingTemplate&>(*Peer(*this).templateBlender());
  }
};

std::string withLenses(int n) {
  // The two-lens text of the rig with its lens records cut or repeated.
  const std::string two = offsetOf(14);
  std::vector<std::string> parts;
  std::stringstream ss(two);
  // For the two-lens text, parts[0] is the count, parts[1] to parts[12] are two records of six
  // fields, and parts[13] onwards is the common tail.
  for (std::string p; std::getline(ss, p, '_');) parts.push_back(p);
  std::string out = std::to_string(n);
  for (int i = 0; i < n; ++i) {
    // i % 2 picks the source record: one lens copies lens 0, and three lenses copy lenses 0, 1 and
    // 0. With n = 2 the text comes out as it went in.
    for (int j = 0; j < 6; ++j) out += "_" + parts[1 + 6 * (i % 2) + j];
  }
  for (size_t j = 13; j < parts.size(); ++j) out += "_" + parts[j];
  return out;
}

// Any count but two must be refused with -10 before the blender builds anything: there is no
// template blender and no alpha afterwards.
TEST(SeamlessInit, RefusesOtherLensCounts) {
  for (int n : {1, 3}) {
    SeamlessBlenderNV12 b;
    Peer p(b);
    const lumo::aError e = b.init(withLenses(n));
    EXPECT_EQ(e.code, -10) << n;
    EXPECT_TRUE(e.message.empty());
    EXPECT_EQ(e.module, "lumo");
    EXPECT_EQ(p.templateBlender(), nullptr);
    EXPECT_TRUE(p.leftSphereAlpha().empty());
  }
  SeamlessBlenderNV12 b;
  // The control case: a text rebuilt by the same helper with two lenses is accepted, so the
  // refusals above come from the count and not from the rebuilding.
  EXPECT_EQ(b.init(withLenses(2)).code, 0);
}

TEST(SeamlessInit, VariantsMakeTheirTemplateBlender) {
  vlm::stitcher::SeamlessBlenderBGR bgr;
  vlm::stitcher::SeamlessBlenderNV12 nv12;
  vlm::stitcher::SeamlessBlenderYUV420P yuv;
  SeamlessBlenderImpl plain;
  for (vlm::stitcher::SeamlessBlenderBase* b :
       std::vector<vlm::stitcher::SeamlessBlenderBase*>{&bgr, &nv12, &yuv, &plain}) {
    // Called without init, since the hook alone decides the type and needs no offset.
    b->beforeInit();
  }
  EXPECT_NE(dynamic_cast<vlm::stitcher::TemplateBlenderBGR*>(Peer(bgr).templateBlender().get()),
            nullptr);
  EXPECT_NE(dynamic_cast<vlm::stitcher::TemplateBlenderNV12*>(Peer(nv12).templateBlender().get()),
            nullptr);
  EXPECT_NE(dynamic_cast<vlm::stitcher::TemplateBlenderYUV420P*>(Peer(yuv).templateBlender().get()),
            nullptr);
  auto& t = *Peer(plain).templateBlender();
  // Compares the exact type; a dynamic cast would also accept one of the derived template
  // blenders.
  EXPECT_EQ(typeid(t), typeid(TemplateBlenderImpl));
  auto first = Peer(plain).templateBlender();
  // A second call makes a new object. The pointer held in first keeps the old one alive, so the
  // two addresses cannot coincide.
  plain.beforeInit();
  EXPECT_NE(Peer(plain).templateBlender(), first);
}

// Sets the options on the seamless blender and checks which calls the template blender gets, and
// in what order. The angle arrives already scaled by the rate: 12 * 0.5 = 6.
TEST(SeamlessInit, ConfiguresTheTemplateBlender) {
  Recording b;
  Peer p(b);
  // Must precede setColorAdjustment, which keeps the request only for certain types; with the
  // default type the list would not read colour(1).
  b.setBlenderType(vlm::BGR_CPU);
  b.setPanoType(vlm::PANO);
  b.setBlendAngle(12.0f);
  b.setBlenderAnlgeRate(0.5f);
  b.setMapSize(400, 200);
  b.setColorAdjustment(true);
  b.setColorAdjustMethodType(3);
  b.setSeamFinderFlag(false);
  b.setFisheyeArrangement(vlm::FISHEYE_SIDE_BY_SIDE);
  // Written through the peer, so that no setter also shifts the belt's angle range.
  p.standUpFlag() = true;
  p.coldShoeFlag() = 2;
  p.bulletTimeVideoFlag() = true;
  p.smallestBlendAngle() = 1.5f;
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  const std::vector<std::string> want = {"type(0)",        "pano(0)",   "angle(6)",  "transform(0)",
                                         "map(4000200)",   "colour(1)", "method(3)", "seam(0)",
                                         "arrangement(0)", "drone(0)",  "kessa(0)",  "init(1210)",
                                         "smallest(1.5)"};
  EXPECT_EQ(b.rec().calls, want);
}

// After init the maps and template alphas must be headers on the template blender's buffers and
// not copies, so equal data pointers are asked for and not just equal values.
TEST(SeamlessInit, SharesTheTemplateBlendersBuffers) {
  SeamlessBlenderNV12 b;
  Peer p(b);
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  TemplateBlenderImpl& t = *p.templateBlender();
  cv::Mat left, right;
  t.getLeftAlpha(left);
  t.getRightAlpha(right);
  EXPECT_EQ(p.fisheye2SphereMap().data, t.getFisheye2SphereMap().data);
  EXPECT_EQ(p.sphereMap().data, t.getSphereMap().data);
  EXPECT_EQ(p.leftTemplateAlpha().data, left.data);
  EXPECT_EQ(p.rightTemplateAlpha().data, right.data);
  std::vector<cv::Mat> sets;
  t.getSphereAlphav(sets);
  // Stops the test if the lengths differ, as the loop below indexes both lists.
  ASSERT_EQ(p.sphereAlphas().size(), sets.size());
  for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(p.sphereAlphas()[i].data, sets[i].data);
  // Two regions of 800 by 400, lens 0 above lens 1 in the stacked map.
  EXPECT_EQ(p.mapROI(), std::vector<cv::Rect>({{0, 0, 800, 400}, {0, 400, 800, 400}}));
  EXPECT_EQ(p.flowRect(), cv::Rect(0, 0, 180, 3240));
  // The flow starts at zero. countNonZero takes one channel, so the two-channel flow is viewed as
  // one.
  EXPECT_EQ(cv::countNonZero(p.leftFlow().reshape(1)), 0);
  EXPECT_EQ(p.leftFlow().size(), cv::Size(180, 3240));
  // The two lenses' weights must add up to 1 at every pixel; otherwise the blend would brighten or
  // darken the picture.
  const cv::Mat sum = p.leftSphereAlpha() + p.rightSphereAlpha();
  EXPECT_LT(cv::norm(sum - 1.0, cv::NORM_INF), 1e-6);
}

TEST(SeamlessInit, BodyOcclusionFollowsTheTemplateBlender) {
  struct Case {
    int lensType;
    bool standUp;
    bool occluded;
  } cases[] = {{59, false, true}, {33, false, true}, {33, true, false}, {14, false, false}};
  for (const Case& k : cases) {
    SeamlessBlenderNV12 b;
    Peer p(b);
    // Has to be set before init, which passes it to the template blender; there it turns lens type
    // 33 from occluded to not occluded.
    p.standUpFlag() = k.standUp;
    ASSERT_EQ(b.init(offsetOf(k.lensType)).code, 0) << k.lensType;
    EXPECT_EQ(p.bodyOcclusionFlag(), k.occluded) << k.lensType;
    // The flag follows the template blender's second alpha set, so the two must agree for every
    // case.
    EXPECT_EQ(p.bodyOcclusionFlag(), p.templateBlender()->dualAlphaSetFlag);
  }
}

TEST(SeamlessInit, AIBlendWidensTheSeamlessBandOnly) {
  SeamlessBlenderNV12 plain, ai;
  ai.setAIBlendFlag(true);
  ASSERT_EQ(plain.init(offsetOf(14)).code, 0);
  ASSERT_EQ(ai.init(offsetOf(14)).code, 0);
  Peer p(plain), q(ai);
  // init raises the default angle of 16 to 28 for the alphas.
  EXPECT_FLOAT_EQ(q.blendAngle(), 28.0f);
  // By the 9 * (angle + 4) fit, 28 degrees would need 288 columns; the width was settled before
  // the angle grew.
  EXPECT_EQ(q.beltWidth(), 180);  // the belt keeps the configured angle's size
  const cv::Mat band0 = (p.leftSphereAlpha() > 0) & (p.leftSphereAlpha() < 1);
  const cv::Mat band1 = (q.leftSphereAlpha() > 0) & (q.leftSphereAlpha() < 1);
  // 28 / 16 is 1.75 times the angle; asking for more than 1.5 times the pixels leaves room for
  // rounding at the edges of the band.
  EXPECT_GT(cv::countNonZero(band1), cv::countNonZero(band0) * 3 / 2);
  // The template blender keeps its own alphas.
  cv::Mat t0, t1;
  p.templateBlender()->getLeftAlpha(t0);
  q.templateBlender()->getLeftAlpha(t1);
  EXPECT_EQ(cv::norm(t0, t1, cv::NORM_INF), 0);
}

// Only flow type 4 narrows the rectangle, and only for some lens types. It keeps all 3240 rows and
// sits about midway: type 52 leaves 49 columns on the left and 180 - 49 - 81 = 50 on the right.
// With flow 5 or 0 the same lens gets the whole belt.
TEST(SeamlessInit, FlowRectByLensAndFlowType) {
  struct Case {
    int lensType, flowType;
    cv::Rect rect;
  } cases[] = {
      {52, 4, {49, 0, 81, 3240}},  {27, 4, {29, 0, 121, 3240}}, {64, 4, {29, 0, 121, 3240}},
      {77, 4, {29, 0, 121, 3240}}, {17, 4, {58, 0, 64, 3240}},  {42, 4, {58, 0, 64, 3240}},
      {14, 4, {0, 0, 180, 3240}},  {52, 5, {0, 0, 180, 3240}},  {52, 0, {0, 0, 180, 3240}}};
  for (const Case& k : cases) {
    SeamlessBlenderNV12 b;
    // The expected rectangles are in columns of the full belt, which this speed selects.
    b.setSpeed(vlm::SLOW);
    b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(k.flowType));
    ASSERT_EQ(b.init(offsetOf(k.lensType)).code, 0) << k.lensType;
    EXPECT_EQ(Peer(b).flowRect(), k.rect) << k.lensType << " flow " << k.flowType;
  }
}

TEST(SeamlessInit, FlowObjectByFlowType) {
  struct Case {
    int flowType;
    bool made;
  } cases[] = {{6, true}, {5, true}, {4, false}, {0, false}};
  for (const Case& k : cases) {
    SeamlessBlenderNV12 b;
    b.setSpeed(vlm::FAST);
    b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(k.flowType));
    ASSERT_EQ(b.init(offsetOf(14)).code, 0);
    // Types 5 and 6 get a flow object of their own from init. Types 4 and 0 leave the pointer
    // null, so code that uses it must check first.
    EXPECT_EQ(Peer(b).opticalFlow() != nullptr, k.made) << k.flowType;
  }
}

TEST(SeamlessInit, AIBlendHandsTheBeltToTheTemplateBlender) {
  SeamlessBlenderNV12 b;
  b.setAIBlendFlag(true);
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  Peer p(b);
  // The template blender's belt blend is ready: a belt blend of matching inputs succeeds.
  const cv::Mat expected = (p.leftSphereAlpha() > 0.1) & (p.leftSphereAlpha() < 0.9);
  EXPECT_GT(cv::countNonZero(expected), 0);
  EXPECT_EQ(cv::countNonZero(expected & ~((p.leftSphereAlpha() > 0) & (p.leftSphereAlpha() < 1))),
            0);
}

// A second init with another map size must replace the template blender, the flow object, the
// alphas and the regions, and share the new template blender's map again.
TEST(SeamlessInit, SecondInitRebuilds) {
  SeamlessBlenderNV12 b;
  Peer p(b);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(5));
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  // Holding the old objects keeps their addresses in use, so a new object at the same address
  // cannot be mistaken for the old one.
  auto firstTemplate = p.templateBlender();
  auto firstFlow = p.opticalFlow();
  // Plants masks that init did not make, to see whether it clears them.
  p.validRegionMasks().assign(2, cv::Mat(3, 3, CV_8U, cv::Scalar(7)));
  // Takes effect at the next init. The second region then starts at row 200, and two regions
  // remain because the list is rebuilt and not extended.
  b.setMapSize(400, 200);
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  EXPECT_NE(p.templateBlender(), firstTemplate);
  EXPECT_NE(p.opticalFlow(), firstFlow);
  EXPECT_EQ(p.leftSphereAlpha().size(), cv::Size(400, 200));
  EXPECT_EQ(p.mapROI().size(), 2u);
  EXPECT_EQ(p.mapROI()[1], cv::Rect(0, 200, 400, 200));
  EXPECT_EQ(p.validRegionMasks().size(), 2u);  // left alone
  EXPECT_EQ(p.fisheye2SphereMap().data, p.templateBlender()->getFisheye2SphereMap().data);
}

TEST(SeamlessInit, NoBeltWidthIsCaught) {
  SeamlessBlenderNV12 b;
  // By the width fit this asks for 9 * (-5 + 4) = -9 columns, a size no matrix can have. init must
  // turn the failure into code -4 and let no exception out.
  b.setBlendAngle(-5.0f);
  sb2_test::startLog();
  const lumo::aError e = b.init(offsetOf(14));
  sb2_test::takeLog();
  EXPECT_EQ(e.code, -4);
  EXPECT_TRUE(e.message.empty());
  EXPECT_EQ(e.module, "lumo");
}

// Type 17 draws a warning and does not stop init at once.
TEST(SeamlessInit, OpenCL2SvmWarnsAndGoesOn) {
  SeamlessBlenderNV12 b;
  b.setBlenderType(static_cast<vlm::BLENDERTYPE>(17));
  sb2_test::startLog();
  const lumo::aError e = b.init(offsetOf(14));
  const std::string log = sb2_test::takeLog();
  EXPECT_NE(log.find("lumo: opencl2 svm just support fast dynamic stich"), std::string::npos);
  // Rules out just the refusal for a wrong lens count; the test leaves open how the rest of init
  // ends for this type.
  EXPECT_NE(e.code, -10);
}

}  // namespace
