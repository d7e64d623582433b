// init: the sphere map, the fisheye-to-sphere map, the refused offsets, the caught exception,
// the sphere-to-fisheye map, the setters and the base's defaults.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Utils/global_config.h"
#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace {

using twolens_rig::Camera;
using vlm::stitcher::TemplateBlenderBase;
using vlm::stitcher::TemplateBlenderBGR;
using vlm::stitcher::TemplateBlenderImpl;
using vlm::stitcher::TemplateBlenderTestPeer;

// The map stacks both lenses, lens 0 in the upper half of the rows and lens 1 in the lower. With
// 800 rows, lens 1 at row 200 reads row 1 * 800 / 2 + 200 = 600.
cv::Vec2f at(const cv::Mat& stack, int lens, int row, int col) {
  return stack.at<cv::Vec2f>(lens * stack.rows / 2 + row, col);
}

// No map size is set here, so the test also pins the default of 800 columns by 400 rows.
TEST(TemplateBlenderInit, SphereMapRowsAndColumns) {
  TemplateBlenderImpl b;
  ASSERT_EQ(b.init(twolens_rig::offsetText(Camera())).code, 0);
  const cv::Mat s = b.getSphereMap();
  ASSERT_EQ(s.size(), cv::Size(800, 400));
  // Row 0 and row 399 are exactly the two poles, so 400 rows make 399 steps from +z to -z, and the
  // whole row holds one direction whatever the column.
  for (int c = 0; c < 800; c += 37) {
    EXPECT_NEAR(s.at<cv::Vec3f>(0, c)[2], 1.0f, 1e-6);
    EXPECT_NEAR(cv::norm(s.at<cv::Vec3f>(0, c) - cv::Vec3f(0, 0, 1)), 0, 1e-6);
    EXPECT_NEAR(cv::norm(s.at<cv::Vec3f>(399, c) - cv::Vec3f(0, 0, -1)), 0, 1e-6);
  }
  // Longitude runs clockwise seen from +z: column c lies at -360 * c / 800 degrees from +x, so
  // column 200 is -90 degrees, which is -y. Column 800 would be +x again and is not stored.
  struct Case { int col; cv::Vec3f dir; } cases[] = {
      {0, {1, 0, 0}}, {200, {0, -1, 0}}, {400, {-1, 0, 0}}, {600, {0, 1, 0}}};
  for (const Case& k : cases) {
    const cv::Vec3f v = s.at<cv::Vec3f>(200, k.col);
    // The equator falls at row 199.5, between two rows. Row 200 is half a step below it, about 0.5
    // * pi / 399 = 0.004, which is why the tolerance is 0.01 and not 1e-6.
    EXPECT_NEAR(cv::norm(v - k.dir), 0, 0.01) << "column " << k.col;
  }
}

// Lens 0 looks along +x, which is column 0, so what it sees wraps around the seam to both edges of
// the map. Lens 1 looks along -x, column 400.
TEST(TemplateBlenderInit, LensZeroFillsTheEdgesAndLensOneTheCentre) {
  TemplateBlenderImpl b;
  ASSERT_EQ(b.init(twolens_rig::offsetText(Camera())).code, 0);
  const cv::Mat m = b.getFisheye2SphereMap();
  ASSERT_EQ(m.size(), cv::Size(800, 800));
  ASSERT_EQ(m.type(), CV_32FC2);
  const int eq = 200;
  struct Case { int lens, col; bool seen; } cases[] = {
      {0, 0, true}, {0, 799, true}, {0, 400, false}, {1, 400, true}, {1, 0, false}, {1, 799, false}};
  for (const Case& k : cases) {
    const cv::Vec2f p = at(m, k.lens, eq, k.col);
    // An entry of (0, 0) marks a direction the lens does not see, so comparing with zero is the
    // visibility test.
    EXPECT_EQ(p != cv::Vec2f(0, 0), k.seen) << "lens " << k.lens << " column " << k.col;
  }
  // Side by side: lens 0 in the left half of the frame, lens 1 in the right.
  EXPECT_LT(at(m, 0, eq, 0)[0], 0.5f);
  EXPECT_GE(at(m, 1, eq, 400)[0], 0.5f);
  // Coordinates are fractions of the whole frame, so the two lens centres sit in the middle of
  // their halves, at 0.25 and 0.75.
  EXPECT_NEAR(at(m, 0, eq, 0)[0], 0.25f, 0.01f);
  EXPECT_NEAR(at(m, 1, eq, 400)[0], 0.75f, 0.01f);
}

// Lens type 39 widens the cut-off of both lenses to 1.05 times lens 0's field of view.
TEST(TemplateBlenderInit, LensThirtyNineWidensTheCutOff) {
  // With a field of view of 190 degrees the normal cut-off is 95 degrees from the axis. Widened by
  // 1.05 it is 99.75, so a direction near 97 degrees tells the two apart.
  struct Case { int type; bool seenAt97; } cases[] = {{30, false}, {39, true}};
  for (const Case& k : cases) {
    Camera cam;
    cam.lensType = k.type;
    TemplateBlenderImpl b;
    ASSERT_EQ(b.init(twolens_rig::offsetText(cam)).code, 0);
    // Equator column of 97 degrees from +x (lens 0's axis), both fields of view 190.
    const int col = static_cast<int>(std::lround(800 - 97.0 / 360.0 * 800));
    // The column works out as 800 - 215.56 = 584.44, rounded to 584. That is 216 columns from the
    // seam, or 97.2 degrees, still between 95 and 99.75.
    const cv::Vec2f p = at(b.getFisheye2SphereMap(), 0, 200, col);
    EXPECT_EQ(p != cv::Vec2f(0, 0), k.seenAt97) << "type " << k.type;
  }
}

TEST(TemplateBlenderInit, LensVersionFiveMirrorsLensZero) {
  Camera plain, mirrored;
  mirrored.lensVersion = 5;
  TemplateBlenderImpl a, b;
  ASSERT_EQ(a.init(twolens_rig::offsetText(plain)).code, 0);
  ASSERT_EQ(b.init(twolens_rig::offsetText(mirrored)).code, 0);
  const cv::Mat ma = a.getFisheye2SphereMap(), mb = b.getFisheye2SphereMap();
  // Rows 0 to 399 belong to lens 0. The same loop checks lens 1 by adding 400 to the row.
  for (int r = 0; r < 400; r += 23) {
    for (int c = 0; c < 800; c += 31) {
      const cv::Vec2f pa = ma.at<cv::Vec2f>(r, c), pb = mb.at<cv::Vec2f>(r, c);
      // Lens 0 occupies x from 0 to 0.5 of the frame, so mirroring it inside its own half is 0.5 -
      // x: 0.1 becomes 0.4. The formula also holds for unseen entries, where 0 becomes 0.5.
      EXPECT_FLOAT_EQ(pb[0], 0.5f - pa[0]);
      EXPECT_FLOAT_EQ(pb[1], pa[1]);
      // Lens 1 must come out bit for bit the same, hence the exact comparison.
      EXPECT_EQ(mb.at<cv::Vec2f>(400 + r, c), ma.at<cv::Vec2f>(400 + r, c));
    }
  }
  EXPECT_EQ(at(mb, 0, 200, 400), cv::Vec2f(0.5f, 0));  // unseen entries read (0.5, 0)
}

TEST(TemplateBlenderInit, ArrangementOneGivesEachLensItsOwnImage) {
  TemplateBlenderImpl a, b;
  // The arrangement is set before init, because init writes the map coordinates in that
  // arrangement.
  b.setFisheyeArrangement(vlm::FISHEYE_SEPARATE);
  const std::string text = twolens_rig::offsetText(Camera());
  ASSERT_EQ(a.init(text).code, 0);
  ASSERT_EQ(b.init(text).code, 0);
  const cv::Mat ma = a.getFisheye2SphereMap(), mb = b.getFisheye2SphereMap();
  for (int r = 0; r < 800; r += 13) {
    for (int c = 0; c < 800; c += 17) {
      const cv::Vec2f pa = ma.at<cv::Vec2f>(r, c), pb = mb.at<cv::Vec2f>(r, c);
      // Unseen entries stay (0, 0) in both arrangements. They have to be skipped, since the lens 1
      // formula below would turn x = 0 into -1.
      if (pa == cv::Vec2f(0, 0)) {
        EXPECT_EQ(pb, cv::Vec2f(0, 0));
        continue;
      }
      // Each half of the shared frame is stretched to a full image: 0.25 becomes 0.5 for lens 0,
      // and 0.75 becomes (0.75 - 0.5) * 2 = 0.5 for lens 1.
      EXPECT_FLOAT_EQ(pb[0], r < 400 ? 2 * pa[0] : (pa[0] - 0.5f) * 2);
      EXPECT_FLOAT_EQ(pb[1], pa[1]);
      EXPECT_LT(pb[0], 1.0f);
    }
  }
}

TEST(TemplateBlenderInit, StillVaneMapsTurnIntoSideBySideCoordinates) {
  // The incoming map holds coordinates within each lens's own image. Side by side, the top half
  // becomes x / 2 (0.6 to 0.3) and the bottom half 0.5 + x / 2 (0.3 to 0.65). With separate images
  // the values stay as they are.
  struct Case { vlm::FISHEYEARRANGEMENT arrangement; cv::Vec2f top, bottom; } cases[] = {
      {vlm::FISHEYE_SIDE_BY_SIDE, {0.3f, 0.4f}, {0.65f, 0.4f}},
      {vlm::FISHEYE_SEPARATE, {0.6f, 0.4f}, {0.3f, 0.4f}}};
  for (const Case& k : cases) {
    TemplateBlenderImpl b;
    b.setFisheyeArrangement(k.arrangement);
    // The blender is not initialised and the map is only 8 rows high, so the split between lenses
    // has to come from the map's own row count: rows 0 to 3 and 4 to 7.
    cv::Mat map(8, 4, CV_32FC2, cv::Scalar(0, 0));
    map.rowRange(0, 4).setTo(cv::Scalar(0.6, 0.4));
    map.rowRange(4, 8).setTo(cv::Scalar(0.3, 0.4));
    // One unseen entry, which must still read (0, 0) after the conversion.
    map.at<cv::Vec2f>(0, 0) = cv::Vec2f(0, 0);
    b.setFisheye2SphereMapForStillVane(map);
    const cv::Mat stored = b.getFisheye2SphereMap();
    // The caller's matrix therefore changes too; a caller that still needs the original values has
    // to clone it first.
    EXPECT_EQ(stored.data, map.data);  // shared, converted in place
    EXPECT_EQ(stored.at<cv::Vec2f>(1, 1), k.top);
    EXPECT_EQ(stored.at<cv::Vec2f>(5, 1), k.bottom);
    EXPECT_EQ(stored.at<cv::Vec2f>(0, 0), cv::Vec2f(0, 0));
  }
}

// Offsets that cannot give two usable lenses are refused before anything is built.
TEST(TemplateBlenderInit, RefusedOffsets) {
  Camera tiny, flat, noFov;
  noFov.lensType = 5;  // no entry in the lens table
  // A zero scale leaves the lens circles with radius 0.
  flat.radiusScale = 0.0f;
  std::string tinyText = twolens_rig::offsetText(tiny);
  // The 9 characters replaced are exactly the searched text. If the rig's default frame size
  // changed, find would return npos and replace would throw std::out_of_range.
  tinyText.replace(tinyText.find("_960_480_"), 9, "_1_480_");
  struct Case { const char* name; std::string text; } cases[] = {
      {"one lens", "1_1440.500_1440.000_1440.000_0.000_0.000_0.000_2880_2880_259"},
      {"not an offset", "hello"},
      {"empty", ""},
      {"radius 0", twolens_rig::offsetText(flat)},
      {"lens without field of view", twolens_rig::offsetText(noFov)},
      {"image one pixel wide", tinyText},
  };
  for (const Case& k : cases) {
    TemplateBlenderImpl b;
    const lumo::aError e = b.init(k.text);
    // A refusal is reported through the code alone: the message stays empty, and both maps are
    // still unallocated afterwards.
    EXPECT_EQ(e.code, -10) << k.name;
    EXPECT_EQ(e.message, "") << k.name;
    EXPECT_EQ(e.module, "lumo") << k.name;
    EXPECT_TRUE(b.getSphereMap().empty()) << k.name;
    EXPECT_TRUE(b.getFisheye2SphereMap().empty()) << k.name;
  }
}

class ThrowingBlender : public TemplateBlenderImpl {
 public:
  // init calls this hook after it has built the sphere map, so the exception arrives with part of
  // the state in place.
  void afterInit() override { throw std::runtime_error("boom"); }
};

TEST(TemplateBlenderInit, AnExceptionGivesMinusFourAndTheCallbackText) {
  std::string seen;
  int calls = 0;
  // The callback is a process-wide static and captures locals of this test by reference, so it
  // must be cleared before they go out of scope.
  lumo::GlobalConfig::error_msg_retrive_func_ = [&](std::string text) {
    seen = text;
    ++calls;
  };
  ThrowingBlender b;
  b.setMapSize(64, 32);
  const std::string text = twolens_rig::offsetText(Camera());
  const lumo::aError e = b.init(text);
  // Cleared before the checks, so that a failing check cannot leave a dangling callback to later
  // tests.
  lumo::GlobalConfig::error_msg_retrive_func_ = nullptr;
  EXPECT_EQ(e.code, -4);
  EXPECT_EQ(e.message, "");
  EXPECT_EQ(e.module, "lumo");
  EXPECT_EQ(calls, 1);
  // The exception text runs straight into "offsetStr: " with no separator. The sizes come from the
  // blender's settings and from the sphere map as built.
  EXPECT_EQ(seen, "exceptionMsg: boomoffsetStr: " + text +
                      "\nmapWidth: 64 mapHeight: 32 sphereMap.cols: 64 sphereMap.rows: 32\n");
  EXPECT_EQ(b.getSphereMap().cols, 64);  // what was built stays

  ThrowingBlender quiet;  // without a callback nothing is called
  EXPECT_EQ(quiet.init(text).code, -4);
}

// A map size that no panorama can have is caught where the maps are made, before anything is
// allocated: the offset is fine, so the answer is the caught exception's, with the sizes.
TEST(TemplateBlenderInit, UnusableMapSizeGivesMinusFourAndTheCallbackText) {
  // The accepted ranges are inclusive, 1 to 16384 wide and 2 to 8192 high. The list has values
  // just outside each limit: 0 and 16385 for the width, 1 and 8193 for the height.
  struct Case { int width, height; } cases[] = {
      {800, -1}, {800, 0}, {800, 1}, {0, 400}, {-5, 400}, {16385, 400}, {800, 8193}};
  const std::string text = twolens_rig::offsetText(Camera());
  for (const Case& k : cases) {
    std::vector<std::string> seen;
    // Collecting the texts in a vector lets the test show that one failure makes exactly one call.
    lumo::GlobalConfig::error_msg_retrive_func_ = [&](std::string t) { seen.push_back(t); };
    TemplateBlenderImpl b;
    b.setMapSize(k.width, k.height);
    const lumo::aError e = b.init(text);
    lumo::GlobalConfig::error_msg_retrive_func_ = nullptr;
    const std::string size = std::to_string(k.width) + " x " + std::to_string(k.height);
    EXPECT_EQ(e.code, -4) << size;
    EXPECT_EQ(e.message, "") << size;
    EXPECT_EQ(e.module, "lumo") << size;
    ASSERT_EQ(seen.size(), 1u) << size;
    // The requested size appears twice, in the exception text and as mapWidth and mapHeight, while
    // the sphere map reports 0 by 0 because nothing was allocated.
    EXPECT_EQ(seen[0], "exceptionMsg: map size " + size +
                           " is outside 1 to 16384 x 2 to 8192; offsetStr: " + text +
                           "\nmapWidth: " + std::to_string(k.width) +
                           " mapHeight: " + std::to_string(k.height) +
                           " sphereMap.cols: 0 sphereMap.rows: 0\n");
    EXPECT_TRUE(b.getSphereMap().empty()) << size;
    EXPECT_TRUE(b.getFisheye2SphereMap().empty()) << size;
  }
  // The smallest and the largest sizes are built.
  for (const Case& k : {Case{1, 2}, Case{16384, 2}, Case{2, 8192}}) {
    // Each extreme is paired with a small other side, so the largest map here has 32768 entries
    // instead of the 134 million of 16384 x 8192.
    TemplateBlenderImpl b;
    b.setMapSize(k.width, k.height);
    EXPECT_EQ(b.init(text).code, 0) << k.width << " x " << k.height;
    EXPECT_EQ(b.getSphereMap().size(), cv::Size(k.width, k.height));
  }
}

// Where the lens curve has no root for a point of the image circle, the point shows nothing.
TEST(TemplateBlenderInit, SphereToFisheyeMapMarksUnseenPoints) {
  struct Case { int type; bool centreSeen; } cases[] = {{14, true}, {4, false}};
  for (const Case& k : cases) {
    Camera cam;
    cam.lensType = k.type;
    TemplateBlenderImpl b;
    ASSERT_EQ(b.init(twolens_rig::offsetText(cam)).code, 0);
    cv::Mat map;
    b.calcSphere2FisheyeMap(map, -1.0f, 200, 200, 0);
    ASSERT_EQ(map.size(), cv::Size(200, 200));
    // The corner is about 141 pixels from the centre of a 200 pixel square, well beyond a circle
    // that fits inside it.
    EXPECT_EQ(map.at<cv::Vec2f>(0, 0), cv::Vec2f(-1, -1)) << "corner, outside the circle";
    const cv::Vec2f centre = map.at<cv::Vec2f>(100, 100);
    if (k.centreSeen) {
      // Lens 0's axis is +x: column W (past the seam, not wrapped), the equator.
      EXPECT_NEAR(centre[0], 800.0f, 0.5f);
      // With the poles on rows 0 and 399, the equator is at 399 / 2 = 199.5.
      EXPECT_NEAR(centre[1], 199.5f, 0.5f);
    } else {
      EXPECT_EQ(centre, cv::Vec2f(-1, -1)) << "type " << k.type;
    }
    cv::Mat right;
    b.calcSphere2FisheyeMap(right, -1.0f, 200, 200, 1);
    if (k.centreSeen) {
      // Lens 1 looks along -x, which is column 400 of 800.
      EXPECT_NEAR(right.at<cv::Vec2f>(100, 100)[0], 400.0f, 0.5f);
    }
  }
}

TEST(TemplateBlenderInit, ColourAdjustLensTypesBuildTheirCompensation) {
  Camera cam;
  cam.lensType = 27;
  TemplateBlenderBGR b;
  b.setBlenderType(vlm::BGR_CPU);
  ASSERT_EQ(b.init(twolens_rig::offsetText(cam)).code, 0);
  cv::Mat all, left, right;
  b.getColorAdjustAlpha(all);
  b.getLeftColorAdjustAlpha(left);
  b.getRightColorAdjustAlpha(right);
  // Both lenses are stacked, 400 rows each, in the same layout as the fisheye-to-sphere map.
  EXPECT_EQ(all.size(), cv::Size(800, 800));
  EXPECT_EQ(all.type(), CV_32FC3);
  EXPECT_EQ(left.data, all.data);
  // The left and right getters hand out views into the one matrix, not copies; the right one
  // begins at row 400.
  EXPECT_EQ(right.data, all.ptr(400));
  TemplateBlenderTestPeer peer(b);
  // cv::Size is width first, so this is 200 columns by 400 rows: one 200 x 200 square per lens,
  // stacked.
  EXPECT_EQ(peer.sphere2FisheyeMap().size(), cv::Size(200, 400));
}

// The base's own bodies, on a minimal variant.
class BareBlender : public TemplateBlenderBase {
 public:
  void setRotation(cv::InputArray) override {}
  lumo::aError init(const std::string&) override { return lumo::aError(); }
  // Lets the tests read the inherited flag.
  bool colourFlag() const { return colorAdjustFlag; }
};

TEST(TemplateBlenderInit, BaseDefaultsLogAndDoNothing) {
  BareBlender b;
  cv::Mat m = cv::Mat::ones(2, 2, CV_8UC1), out;
  std::vector<cv::Mat> list;
  // The capture has to start before the first call and end after the last one, or some of the
  // records looked up below would be missed.
  testing::internal::CaptureStdout();
  b.setAlpha(m);
  b.setFisheye2SphereMap(m);
  b.setFisheye2SphereMapForStillVane(m);
  b.setCudaAsBlenderFlag(true);
  b.setColorGainMap(m);
  // The unsupported blends still return 0, so a caller cannot tell from the result that nothing
  // was done.
  EXPECT_EQ(b.blendImage(m, out), 0);
  EXPECT_EQ(b.blendImage(m, m, out), 0);
  b.getLeftAlpha(out);
  b.getRightAlpha(out);
  b.getLeftMap(out);
  b.getRightMap(out);
  b.calcFisheyeLuminaceCompensateAlpha(out, 1, 1, false);
  b.calcFisheyeAlphav(list, out, 1, 1);
  b.calcFisheyeMaskv(list, 1, 1, 0, 0);
  EXPECT_EQ(b.rawPreprocess(m, out), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  const char* texts[] = {"not supported blend type", "not supported function",
                         "not supported this blend type", "not supported function:getLeftAlpha",
                         "not supported function:getRightAlpha",
                         "not supported function:getLeftMap", "not supported function:getRightMap",
                         "not supported function:calcFisheyeLuminaceCompensateAlpha",
                         "not supported function:calcFisheyeAlphav",
                         "not supported function:calcFisheyeMaskv"};
  for (const char* t : texts) EXPECT_NE(log.find(t), std::string::npos) << t;
  EXPECT_NE(log.find("TemplateBlenderBase"), std::string::npos);
  // None of the getters or calculators allocated the output passed to them.
  EXPECT_TRUE(out.empty());

  // The first cancel is accepted and a second one in a row is refused with -1.
  EXPECT_EQ(b.cancelBlend(), 0);
  EXPECT_EQ(b.cancelBlend(), -1);
}

TEST(TemplateBlenderInit, ColourAdjustmentFollowsTheBlenderType) {
  // The variant can be stricter than the base: types 1 and 16 keep the adjustment in the base but
  // not in TemplateBlenderImpl, while 4 and 9 keep it in neither.
  struct Case { int type; bool base, impl; } cases[] = {
      {0, true, true}, {1, true, false}, {4, false, false}, {13, true, true},
      {16, true, false}, {9, false, false}};
  for (const Case& k : cases) {
    BareBlender base;
    TemplateBlenderImpl impl;
    // The type goes in before the adjustment is requested, because the outcome of the request
    // depends on it.
    base.setBlenderType(static_cast<vlm::BLENDERTYPE>(k.type));
    impl.setBlenderType(static_cast<vlm::BLENDERTYPE>(k.type));
    base.setColorAdjustment(true);
    impl.setColorAdjustment(true);
    EXPECT_EQ(base.colourFlag(), k.base) << k.type;
    EXPECT_EQ(impl.colorAdjustFlag, k.impl) << k.type;
  }
}

TEST(TemplateBlenderInit, GettersShareTheMembers) {
  TemplateBlenderImpl b;
  ASSERT_EQ(b.init(twolens_rig::offsetText(Camera())).code, 0);
  cv::Mat left, right, l, r;
  b.getLeftMap(left);
  b.getRightMap(right);
  b.getLeftAlpha(l);
  b.getRightAlpha(r);
  const cv::Mat stack = b.getFisheye2SphereMap();
  // Equal data pointers prove that the getters share pixels with the blender, so writing through a
  // returned matrix changes the map used by later blends.
  EXPECT_EQ(left.data, stack.data);
  EXPECT_EQ(right.data, stack.ptr(400));
  std::vector<cv::Mat> sets;
  b.getSphereAlphav(sets);
  // The alphas come as one set whose matrix stacks both lenses, so the right alpha starts at row
  // 400 as the right map does.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(l.data, sets[0].data);
  EXPECT_EQ(r.data, sets[0].ptr(400));
}

}  // namespace
