// Blends on a small synthetic blender whose maps and alphas the test sets: the dispatch table,
// rounding per kernel, sampler borders, the mask and fish-alpha rules, refused inputs,
// cancelling, stereo halves, the logo cap, cube faces and the logo planes.
#include <gtest/gtest.h>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>

#include "twolens_rig.h"
#include "twolens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"

namespace {

using twolens_rig::Camera;
using vlm::stitcher::BlendKernel;
using vlm::stitcher::TemplateBlenderBGR;
using vlm::stitcher::TemplateBlenderImpl;
using vlm::stitcher::TemplateBlenderNV12;
using vlm::stitcher::TemplateBlenderTestPeer;
using vlm::stitcher::TemplateBlenderYUV420P;

// Lens maps, alphas and gain maps stack one grid per lens, so they are 2 * kH rows high: rows 0 to
// 31 belong to lens 0 and rows 32 to 63 to lens 1.
constexpr int kW = 64, kH = 32, kLens = 64;

// Settings that the Synthetic constructor applies. The defaults select the plain kAlphaBlend
// kernel, so a table row has to change just the fields its case is about.
struct Config {
  int lensType = 14;
  vlm::BLENDERTYPE blenderType = vlm::NV12_CPU;
  int transform = 0;
  int panoType = 0;
  bool colour = false;
  int method = 0;
  bool fishAlpha = false, fishmask = false;
  // Installs a map of ones. A gain g turns a value v into (v + 255) * g - 255, so a gain of 1
  // leaves the pixels as they are.
  bool gainMap = false;
  // Puts a hand-built object in the blender's colour slot. The colour flag is set after init, so
  // init does not make one here.
  bool colourObject = false;
};

// A blender on a 64 x 32 grid whose lens 0 sees everything at (0.25, 0.5) with weight 1 and lens
// 1 at (0.75, 0.5) with weight 0, unless a test sets other maps and alphas.
struct Synthetic {
  // Has to be declared before peer, which is built from it: members are initialised in declaration
  // order.
  TemplateBlenderBGR blender;
  TemplateBlenderTestPeer peer{blender};

  // Grid size, types and layout go in before init, which builds the maps from them. The colour and
  // mask flags follow init, so init runs with their defaults. The constant maps and alphas are
  // written last, over what init made.
  explicit Synthetic(const Config& c = Config()) {
    Camera cam;
    cam.lensType = c.lensType;
    cam.lensSize = kLens;
    blender.setMapSize(kW, kH);
    blender.setBlenderType(c.blenderType);
    blender.setTransformType(static_cast<vlm::TRANSFORMTYPE>(c.transform));
    blender.setPanoType(static_cast<vlm::PANOTYPE>(c.panoType));
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed init
    // is reported and construction goes on.
    EXPECT_EQ(blender.init(twolens_rig::offsetText(cam)).code, 0);
    blender.colorAdjustFlag = c.colour;
    blender.setColorAdjustMethodType(c.method);
    blender.fisheyeAlphaFlag = c.fishAlpha;
    blender.fisheyeMaskFlag = c.fishmask;
    if (c.gainMap) blender.setColorGainMap(cv::Mat(2 * kH, kW, CV_32FC3, cv::Scalar::all(1)));
    if (c.colourObject) makeColourObject();
    setMaps({0.25f, 0.5f}, {0.75f, 0.5f});
    setAlphas(1.0f, 0.0f);
  }
  // Coordinates are fractions of the lens image: x = 0.25 on a 64-pixel lens is column 16. The
  // writes go through row-range headers, so this works just as long as the getter returns a header
  // on the blender's own pixels and not a clone.
  void setMaps(cv::Vec2f lens0, cv::Vec2f lens1) {
    cv::Mat m = blender.getFisheye2SphereMap();
    m.rowRange(0, kH).setTo(cv::Scalar(lens0[0], lens0[1]));
    m.rowRange(kH, 2 * kH).setTo(cv::Scalar(lens1[0], lens1[1]));
  }
  // Writes the weights and the index map together, because they must agree. Bit 0 marks lens 0 and
  // bit 1 lens 1: weights (1, 0) give 1, and (0.5, 0.5) give 3. A test that wrote the weights
  // alone would leave a lens with weight but no bit.
  void setAlphas(float a0, float a1) {
    peer.sphereAlpha().rowRange(0, kH).setTo(a0);
    peer.sphereAlpha().rowRange(kH, 2 * kH).setTo(a1);
    peer.alphaIndexMap().setTo((a0 > 0 ? 1 : 0) | (a1 > 0 ? 2 : 0));
  }
  // Builds a colour object from the blender's own sphere map, eye alphas and eye maps, then stores
  // it through the peer. It must run after init, which creates those maps, and before the dispatch
  // is asked for a kernel that needs the object.
  void makeColourObject() {
    auto adjust = std::make_shared<vlm::ColorAdjustment>();
    vlm::Offset offset;
    Camera cam;
    cam.lensSize = kLens;
    offset.setOffset(twolens_rig::offsetText(cam));
    adjust->setOffset(offset);
    adjust->setSphereMap(blender.getSphereMap());
    std::vector<cv::Mat> alphas = {peer.leftAlpha(), peer.rightAlpha()};
    adjust->setEye2SphereAlpha(alphas);
    cv::Mat left, right;
    blender.getLeftMap(left);
    blender.getRightMap(right);
    std::vector<cv::Mat> maps = {left, right};
    adjust->setEye2SphereMap(maps);
    adjust->setBGRAlphaCompensate(true);
    peer.colorAdjustment() = adjust;
  }
  // Constant lens images make the result independent of where the maps point, so what is left to
  // check is weights, gains, rounding and which lens was used.
  std::vector<cv::Mat> flat(int type, double v0, double v1) const {
    return {cv::Mat(kLens, kLens, type, cv::Scalar::all(v0)),
            cv::Mat(kLens, kLens, type, cv::Scalar::all(v1))};
  }
};

// Asks for the kernel without blending. The rows also fix the precedence: cube output wins over
// colour, colour method 4 with gains wins over stereo, stereo wins over masks, and fish alpha wins
// over masks. A colour method that lacks its gains or object falls through to the rules below it,
// while method 3 ends in kNone.
TEST(TemplateBlenderBlend, DispatchTable) {
  struct Case {
    const char* name;
    std::function<void(Config&)> set;
    BlendKernel kernel;
  } cases[] = {
      {"cube output", [](Config& c) { c.transform = 1; c.colour = true; }, BlendKernel::kCubeLogo},
      {"unknown projection", [](Config& c) { c.transform = 2; }, BlendKernel::kNone},
      {"lens 27 on BGR", [](Config& c) { c.lensType = 27; c.blenderType = vlm::BGR_CPU; },
       BlendKernel::kLogo},
      {"lens 27 on NV12", [](Config& c) { c.lensType = 27; }, BlendKernel::kAlphaBlend},
      {"colour 5 without its object",
       [](Config& c) { c.colour = true; c.method = 5; c.gainMap = true; }, BlendKernel::kAlphaBlend},
      {"colour 5 without its object, masks",
       [](Config& c) { c.colour = true; c.method = 5; c.fishmask = true; },
       BlendKernel::kWithFishmask},
      {"colour 4", [](Config& c) { c.colour = true; c.method = 4; c.gainMap = true; },
       BlendKernel::kWithMLP},
      {"colour 4 on stereo", [](Config& c) { c.colour = true; c.method = 4; c.gainMap = true;
                                             c.panoType = 7; }, BlendKernel::kWithMLP},
      {"colour 4 without gains", [](Config& c) { c.colour = true; c.method = 4; },
       BlendKernel::kAlphaBlend},
      {"colour 0 without its object", [](Config& c) { c.colour = true; }, BlendKernel::kAlphaBlend},
      {"colour 0", [](Config& c) { c.colour = true; c.colourObject = true; },
       BlendKernel::kLogoBGRAlpha},
      {"colour 3", [](Config& c) { c.colour = true; c.method = 3; }, BlendKernel::kNone},
      {"fish alpha", [](Config& c) { c.fishAlpha = true; }, BlendKernel::kWithFishAlpha},
      {"fish alpha and masks", [](Config& c) { c.fishAlpha = true; c.fishmask = true; },
       BlendKernel::kWithFishAlpha},
      {"masks", [](Config& c) { c.fishmask = true; }, BlendKernel::kWithFishmask},
      {"plain", [](Config&) {}, BlendKernel::kAlphaBlend},
      {"stereo 7", [](Config& c) { c.panoType = 7; c.fishmask = true; }, BlendKernel::kStereo},
      {"stereo 9", [](Config& c) { c.panoType = 9; }, BlendKernel::kStereo},
      {"other layout", [](Config& c) { c.panoType = 3; }, BlendKernel::kNone},
  };
  // Each case starts from a fresh Config and a fresh blender, so no setting leaks from one row
  // into the next.
  for (const Case& k : cases) {
    Config c;
    k.set(c);
    Synthetic s(c);
    EXPECT_EQ(s.peer.chooseKernel(), k.kernel) << k.name;
  }
}

// Each kernel's conversion of the weighted mean to the output element.
TEST(TemplateBlenderBlend, RoundingPerKernel) {
  // The inputs 100 and 101 tell two roundings apart. Adding a half and truncating gives 100 and
  // 101. Adding a half and rounding ties to even gives 100 for 100.5 but 102 for 101.5. At 255 the
  // added half must not wrap the byte to 0.
  struct Case {
    const char* name;
    std::function<void(Config&)> set;
    int type;
    double in, out;
  } cases[] = {
      {"plain 8-bit 100", [](Config&) {}, CV_8UC3, 100, 100},
      {"plain 8-bit 101", [](Config&) {}, CV_8UC3, 101, 101},
      {"plain 8-bit one channel", [](Config&) {}, CV_8UC1, 101, 101},
      {"plain 8-bit two channels", [](Config&) {}, CV_8UC2, 255, 255},
      {"plain 16-bit", [](Config&) {}, CV_16UC1, 40000, 40000},
      {"plain 16-bit three channels", [](Config&) {}, CV_16UC3, 65535, 65535},
      {"MLP 100", [](Config& c) { c.colour = true; c.method = 4; c.gainMap = true; }, CV_8UC3, 100,
       100},
      {"MLP 101", [](Config& c) { c.colour = true; c.method = 4; c.gainMap = true; }, CV_8UC3, 101,
       102},
      {"stereo 101", [](Config& c) { c.panoType = 7; }, CV_8UC3, 101, 102},
      {"stereo 255", [](Config& c) { c.panoType = 7; }, CV_8UC1, 255, 255},
      {"stereo 16-bit", [](Config& c) { c.panoType = 9; }, CV_16UC1, 40000, 40000},
      {"logo blend 101", [](Config& c) { c.lensType = 27; c.blenderType = vlm::BGR_CPU; }, CV_8UC3,
       101, 102},
      {"logo blend 16-bit", [](Config& c) { c.lensType = 27; c.blenderType = vlm::BGR_CPU; },
       CV_16UC3, 40000, 40000},
      {"cube 101", [](Config& c) { c.transform = 1; }, CV_8UC3, 101, 101},
  };
  for (const Case& k : cases) {
    Config c;
    k.set(c);
    Synthetic s(c);
    s.peer.colorAdjustAlpha().setTo(cv::Scalar::all(1));  // gain 1 for the logo blend
    const std::vector<cv::Mat> lenses = s.flat(k.type, k.in, k.in);
    // The fill value 3 differs from every expected result, so a pixel the kernel skipped shows up
    // as the minimum.
    cv::Mat out(kH, c.transform == 1 ? 96 : kW, k.type, cv::Scalar::all(3));
    EXPECT_EQ(s.blender.blend(lenses, out, 0), 0) << k.name;
    double lo, hi;
    // minMaxLoc wants one channel here, hence the reshape. Minimum and maximum both equal to the
    // expected value means that each element of each channel has it.
    cv::minMaxLoc(out.reshape(1), &lo, &hi);
    EXPECT_EQ(lo, k.out) << k.name;
    EXPECT_EQ(hi, k.out) << k.name;
  }
}

// The maximum tells three outcomes apart: 255 when the gain was applied, 60 for a blend without
// gain, and 3 when nothing was written.
TEST(TemplateBlenderBlend, ColourGainKernelTypes) {
  struct Case { int type; bool written; } cases[] = {{CV_8UC3, true}, {CV_16UC3, true}, {CV_8UC1, false}};
  for (const Case& k : cases) {
    Config c;
    Synthetic s(c);
    s.blender.setColorGainMap(cv::Mat(2 * kH, kW, CV_32FC3, cv::Scalar::all(2)));
    // Method 4 (MLP) only takes three 8-bit channels; method 5 needs the raw colour object.
    s.blender.colorAdjustFlag = true;
    s.blender.setColorAdjustMethodType(4);
    const std::vector<cv::Mat> lenses = s.flat(k.type, 60, 60);
    cv::Mat out(kH, kW, k.type, cv::Scalar::all(3));
    s.blender.blend(lenses, out, 0);
    double hi;
    cv::minMaxLoc(out.reshape(1), nullptr, &hi);
    // (60 + 255) * 2 - 255 = 375 clamps to 255.
    EXPECT_EQ(hi, k.type == CV_8UC3 ? 255 : 3) << k.type;
  }
}

// The ramp holds 2 * x in lens column x, so half of an output value is the lens column that was
// read. Lens 1 has weight 0, so only the map block of lens 0 matters.
TEST(TemplateBlenderBlend, PanoramaSamplerWrapsAndFisheyeSamplerClamps) {
  Synthetic s;
  cv::Mat ramp(kLens, kLens, CV_8UC1);
  for (int x = 0; x < kLens; ++x) ramp.col(x).setTo(2 * x);
  // The ramp alone would give 126 in the last column. The mark 77 proves that both coordinates
  // were clamped: 1.0 * 64 = 64 lies one past the last index, 63.
  ramp.at<uchar>(kLens - 1, kLens - 1) = 77;
  cv::Mat map = s.blender.getFisheye2SphereMap();
  // Fill the block first, then overwrite single columns; the other order would erase them. Column
  // 63 now points at lens column 10, column 0 at lens column 30, and the rest at 32.
  map.rowRange(0, kH).setTo(cv::Scalar(0.5, 0.5));
  map.rowRange(0, kH).col(kW - 1).setTo(cv::Scalar(10.0 / kLens, 0.5));
  map.rowRange(0, kH).col(0).setTo(cv::Scalar(30.0 / kLens, 0.5));
  map.rowRange(0, kH).col(1).setTo(cv::Scalar(1.0, 1.0));
  // Twice the grid width, so output column c reads map position c / 2. Column 127 falls on 63.5,
  // between lens columns 10 and 30, which gives column 20 and the value 40. A map sampler that
  // clamped would stay on column 63 and give 20.
  cv::Mat out(kH, 2 * kW, CV_8UC1, cv::Scalar(0));
  s.blender.blend(std::vector<cv::Mat>{ramp, ramp}, out, 0);
  EXPECT_EQ(out.at<uchar>(5, 2 * kW - 2), 20);  // column 63 of the map
  EXPECT_EQ(out.at<uchar>(5, 2 * kW - 1), 40);  // halfway between column 63 and column 0
  EXPECT_EQ(out.at<uchar>(5, 0), 60);
  EXPECT_EQ(out.at<uchar>(5, 2), 77);  // (1, 1): the bottom-right pixel
  // Last output column of an output narrower than the grid: position W - W / cols.
  cv::Mat narrow(kH, kW / 2, CV_8UC1, cv::Scalar(0));
  // The step is 64 / 32 = 2 map columns, so output column 31 lands on 62. A mapping that stretched
  // the last output column to map column 63 would read 20 instead.
  s.blender.blend(std::vector<cv::Mat>{ramp, ramp}, narrow, 0);
  EXPECT_EQ(narrow.at<uchar>(5, kW / 2 - 1), 64);  // map column 62: (0.5, 0.5)
}

// Both lenses weigh 0.5 with values 100 and 200, so the plain blend is 150. Masking one lens out
// leaves the other at full strength, because the sum is divided by the remaining weight: 0.5 * 100
// / 0.5 = 100. When both are masked out, three channels return to the plain blend while one
// channel becomes 0.
TEST(TemplateBlenderBlend, TwoLensMaskRule) {
  struct Case {
    const char* name;
    int type;
    double mask0, mask1;
    bool noMasks;
    double expected;
  } cases[] = {
      {"both masked out, three channels: plain blend", CV_8UC3, 0, 0, false, 150},
      {"no masks, three channels: plain blend", CV_8UC3, 0, 0, true, 150},
      {"lens 1 masked out", CV_8UC3, 1, 0, false, 100},
      {"both kept", CV_8UC3, 1, 1, false, 150},
      {"both masked out, one channel", CV_8UC1, 0, 0, false, 0},
      {"lens 0 masked out, two channels", CV_8UC2, 0, 1, false, 200},
  };
  for (const Case& k : cases) {
    Config c;
    c.fishmask = true;
    Synthetic s(c);
    s.setAlphas(0.5f, 0.5f);
    if (!k.noMasks) {
      // The masks are uniform, so their small size and the place where they are sampled do not
      // affect the result.
      s.peer.fisheyeMasks() = {cv::Mat(8, 8, CV_32F, cv::Scalar(k.mask0)),
                               cv::Mat(8, 8, CV_32F, cv::Scalar(k.mask1))};
    }
    cv::Mat out(kH, kW, k.type, cv::Scalar::all(3));
    s.blender.blend(s.flat(k.type, 100, 200), out, 0);
    // Index 10 counts bytes, not pixels: it is channel 1 of pixel 3 with three channels and
    // channel 0 of pixel 5 with two. All channels hold the same value, so any byte serves.
    EXPECT_EQ(out.at<uchar>(10, 10), k.expected) << k.name;
  }
}

// In the first case lens 1 supplies the pixel although its own alpha is 0 and its bit is clear.
// With no bits set the pixel is written as 0, not left at the fill value 3.
TEST(TemplateBlenderBlend, FishAlphaFallsBackToLensOne) {
  struct Case { const char* name; double alpha0; int bits; double expected; } cases[] = {
      {"lens 0 alpha 0, only lens 0's bit", 0, 1, 200},
      {"lens 0 alpha 1", 1, 1, 100},
      {"no bits", 1, 0, 0},
  };
  for (const Case& k : cases) {
    Config c;
    c.fishAlpha = true;
    Synthetic s(c);
    // These alphas belong to the lens images, while the index map below has the size of the output
    // grid.
    s.peer.fisheyeAlphas() = {cv::Mat(8, 8, CV_32F, cv::Scalar(k.alpha0)),
                              cv::Mat(8, 8, CV_32F, cv::Scalar(0))};
    s.peer.fisheyeAlphaIndexMap() = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(k.bits));
    cv::Mat out(kH, kW, CV_8UC3, cv::Scalar::all(3));
    s.blender.blend(s.flat(CV_8UC3, 100, 200), out, 0);
    EXPECT_EQ(out.at<cv::Vec3b>(10, 10)[0], k.expected) << k.name;
  }
}

// The return code alone does not show that nothing was drawn: a UMat or a list of the wrong length
// gives -1, but a type or size the kernel cannot handle gives 0. Each case therefore also checks
// that the output still holds its fill value.
TEST(TemplateBlenderBlend, RefusedInputsWriteNothing) {
  Synthetic s;
  const std::vector<cv::Mat> lenses = s.flat(CV_8UC3, 100, 100);
  const cv::Mat frame = lenses[0];
  auto fresh = [] { return cv::Mat(kH, kW, CV_8UC3, cv::Scalar::all(3)); };
  auto untouched = [](const cv::Mat& m) { return cv::countNonZero(m.reshape(1) != 3) == 0; };

  testing::internal::CaptureStdout();
  cv::UMat u(kLens, kLens, CV_8UC3);
  cv::Mat out = fresh();
  EXPECT_EQ(s.blender.blend(u, out, 0), -1);
  EXPECT_EQ(s.blender.blendImage(u, frame, out), -1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("blendwrong input!"), std::string::npos);
  EXPECT_NE(log.find("blendImagewrong input!"), std::string::npos);
  EXPECT_EQ(s.blender.blendImage(u, out), 0);  // the cancel flag
  EXPECT_TRUE(untouched(out));

  struct Case { const char* name; std::function<int(cv::Mat&)> call; int result; } cases[] = {
      {"one lens", [&](cv::Mat& o) { return s.blender.blend(std::vector<cv::Mat>{frame}, o, 0); }, -1},
      {"right list shorter",
       [&](cv::Mat& o) {
         // Copying a cv::Mat copies the header, so both entries share o's pixels and a write
         // through either would be seen by the check on o.
         std::vector<cv::Mat> outs = {o, o};
         return s.blender.blendImage(std::vector<cv::Mat>{frame, frame},
                                     std::vector<cv::Mat>{frame}, outs);
       }, -1},
      {"output list shorter",
       [&](cv::Mat& o) {
         std::vector<cv::Mat> outs = {o};
         return s.blender.blendImage(std::vector<cv::Mat>{frame, frame}, outs);
       }, -1},
      {"one output row",
       [&](cv::Mat& o) {
         // A row range is a view on o, so a stray write would show there too.
         cv::Mat row = o.rowRange(0, 1);
         return s.blender.blend(lenses, row, 0);
       }, 0},
      {"lens of another type",
       [&](cv::Mat& o) {
         return s.blender.blend(std::vector<cv::Mat>{frame, cv::Mat(4, 4, CV_8UC1)}, o, 0);
       }, 0},
      {"output type the kernel lacks",
       [&](cv::Mat&) {
         // This case blends into its own matrix, which the loop's check on o cannot see. It checks
         // f itself and returns 99, a value that fails the comparison, if f changed.
         cv::Mat f(kH, kW, CV_32FC3, cv::Scalar::all(3));
         const int r = s.blender.blend(std::vector<cv::Mat>{f, f}, f, 0);
         return untouched(f) ? r : 99;
       }, 0},
  };
  for (const Case& k : cases) {
    cv::Mat o = fresh();
    EXPECT_EQ(k.call(o), k.result) << k.name;
    EXPECT_TRUE(untouched(o)) << k.name;
  }

  // Maps that do not fit the grid are not read.
  s.blender.setFisheye2SphereMap(cv::Mat(4, 4, CV_32FC2, cv::Scalar(0.5, 0.5)));
  // This comes after the cases above because the 4 x 4 map stays in the blender and would stop
  // their blends too.
  cv::Mat o = fresh();
  EXPECT_EQ(s.blender.blend(lenses, o, 0), 0);
  EXPECT_TRUE(untouched(o));
}

// Layout 3 selects kNone. The blend still returns 0, so the warning on stderr is the visible sign;
// the second search starts just past the first hit to prove that the second blend added none.
TEST(TemplateBlenderBlend, AConfigurationWithoutKernelWarnsOnce) {
  Config c;
  c.panoType = 3;
  Synthetic s(c);
  cv::Mat out(kH, kW, CV_8UC3, cv::Scalar::all(3));
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.blender.blend(s.flat(CV_8UC3, 100, 100), out, 0), 0);
  EXPECT_EQ(s.blender.blend(s.flat(CV_8UC3, 100, 100), out, 0), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  const size_t first = log.find("no blend for");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("no blend for", first + 1), std::string::npos);
  EXPECT_EQ(cv::countNonZero(out.reshape(1) != 3), 0);
}

// Covers the panorama and the cube path. blendImage returns the cancel flag, 0 before and -1
// after, whereas blend returns 0 even when cancelled. cancelBlend returns the previous flag, so a
// second call gives -1.
TEST(TemplateBlenderBlend, CancelledBlendersWriteNothing) {
  for (int transform : {0, 1}) {
    Config c;
    c.transform = transform;
    Synthetic s(c);
    cv::Mat frame(kLens, 2 * kLens, CV_8UC3, cv::Scalar::all(100));
    cv::Mat out(kH, 96, CV_8UC3, cv::Scalar::all(3));
    EXPECT_EQ(s.blender.blendImage(frame, out), 0);
    // Shows that this set-up does draw before the cancel; without it, the zero count below would
    // prove nothing.
    EXPECT_GT(cv::countNonZero(out.reshape(1) != 3), 0);
    EXPECT_EQ(s.blender.cancelBlend(), 0);
    // Clears what the first blend drew. The output is not reset again, so the final count covers
    // both calls that follow.
    out.setTo(cv::Scalar::all(3));
    EXPECT_EQ(s.blender.blendImage(frame, out), -1) << transform;
    EXPECT_EQ(s.blender.blend(frame, out, 0), 0);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 3), 0) << transform;
    EXPECT_EQ(s.blender.cancelBlend(), -1);
  }
}

// Layout 7 puts lens 0 in the left half and lens 1 in the right; layout 9 swaps them. Comparing
// opposite halves with a maximum difference of 0 checks the swap exactly.
TEST(TemplateBlenderBlend, StereoHalves) {
  Config c7, c9;
  c7.panoType = 7;
  c9.panoType = 9;
  Synthetic s7(c7), s9(c9);
  // clone is needed: a plain copy would share pixels, and the second blend would overwrite the
  // first.
  cv::Mat out7(kH, kW, CV_8UC3, cv::Scalar::all(3)), out9 = out7.clone();
  s7.blender.blend(s7.flat(CV_8UC3, 100, 200), out7, 0);
  s9.blender.blend(s9.flat(CV_8UC3, 100, 200), out9, 0);
  EXPECT_EQ(out7.at<cv::Vec3b>(5, 3)[0], 100);
  EXPECT_EQ(out7.at<cv::Vec3b>(5, kW / 2 + 3)[0], 200);
  EXPECT_EQ(cv::norm(out7.colRange(0, kW / 2), out9.colRange(kW / 2, kW), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(out7.colRange(kW / 2, kW), out9.colRange(0, kW / 2), cv::NORM_INF), 0);

  // One column cannot be split into two halves (1 / 2 is 0), and the output must stay as it was.
  cv::Mat thin(kH, 1, CV_8UC3, cv::Scalar::all(3));
  s7.blender.blend(s7.flat(CV_8UC3, 100, 200), thin, 0);
  EXPECT_EQ(cv::countNonZero(thin.reshape(1) != 3), 0);

  // Without the weight map (init ran for another layout) every value is the background: 0 on
  // plane 0, 128 on later planes of YUV blenders.
  Synthetic plain;
  plain.blender.setPanoType(static_cast<vlm::PANOTYPE>(7));
  plain.blender.setBlenderType(vlm::NV12_CPU);
  std::vector<cv::Mat> y = plain.flat(CV_8UC1, 90, 90), uv = plain.flat(CV_8UC2, 90, 90);
  // NV12 output has a full-size luma plane and an interleaved chroma plane of half the width and
  // height.
  std::vector<cv::Mat> outs = {cv::Mat(kH, kW, CV_8UC1, cv::Scalar(3)),
                               cv::Mat(kH / 2, kW / 2, CV_8UC2, cv::Scalar::all(3))};
  // Each list holds the planes of one lens, luma first, not the same plane of both lenses.
  plain.blender.blendImage(std::vector<cv::Mat>{y[0], uv[0]}, std::vector<cv::Mat>{y[1], uv[1]},
                           outs);
  // 0 differs from both the input 90 and the fill 3, so it shows that the background was really
  // written.
  EXPECT_EQ(outs[0].at<uchar>(4, 4), 0);
  EXPECT_EQ(outs[1].at<cv::Vec2b>(4, 4), cv::Vec2b(128, 128));
}

// Lens type 27 on BGR selects the kLogo kernel. Rows 23 and 24 pin the edge of the cap, and column
// 3 lies in the transparent strip, where the lens value 100 must show through.
TEST(TemplateBlenderBlend, LogoCoversTheNadirCap) {
  Config c;
  c.lensType = 27;
  c.blenderType = vlm::BGR_CPU;
  Synthetic s(c);
  s.peer.colorAdjustAlpha().setTo(cv::Scalar::all(1));
  // 64 x 8 covers the bottom quarter of the grid: panorama rows 24 and below.
  cv::Mat logo(8, kW, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  logo.colRange(0, 8).setTo(cv::Scalar(10, 20, 30, 0));  // transparent on the left
  s.blender.setLogoImage(logo);
  cv::Mat out(kH, kW, CV_8UC3, cv::Scalar::all(3));
  s.blender.blend(s.flat(CV_8UC3, 100, 100), out, 0);
  EXPECT_EQ(out.at<cv::Vec3b>(23, 30), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(out.at<cv::Vec3b>(24, 30), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(31, 30), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(28, 3), cv::Vec3b(100, 100, 100));
  // A plane without a logo entry, and 16-bit output, draw none.
  cv::Mat plane1(kH, kW, CV_8UC3, cv::Scalar::all(3));
  s.blender.blend(s.flat(CV_8UC3, 100, 100), plane1, 1);
  EXPECT_EQ(plane1.at<cv::Vec3b>(28, 30), cv::Vec3b(100, 100, 100));
  cv::Mat deep(kH, kW, CV_16UC3, cv::Scalar::all(3));
  s.blender.blend(s.flat(CV_16UC3, 1000, 1000), deep, 0);
  EXPECT_EQ(deep.at<cv::Vec3w>(28, 30), cv::Vec3w(1000, 1000, 1000));
  // Fewer logo alphas than logo images: refused, the logo stays.
  const cv::Mat one(2, 2, CV_8UC3);
  s.blender.setLogoImage(std::vector<cv::_InputArray>{one, one}, std::vector<cv::_InputArray>{one});
  EXPECT_EQ(s.peer.logoImages().size(), 1u);
  // 8 is the height of the first logo; an accepted replacement would have 2 rows.
  EXPECT_EQ(s.peer.logoImages()[0].rows, 8);
}

TEST(TemplateBlenderBlend, CubeFacesAndTheirLogo) {
  // Points are the centres of 100-pixel faces in a layout three faces wide and two high, mapped to
  // an 800 x 400 panorama. Row 0 is the zenith, 199.5 the horizon and 399 the nadir.
  struct Case { const char* face; float x, y, mapX, mapY; } cases[] = {
      {"top left: +y", 50, 50, 600, 199.5f}, {"top middle: -y", 150, 50, 200, 199.5f},
      {"top right: +z", 250, 50, -1, 0},      {"bottom left: -z", 50, 150, -1, 399},
      {"bottom middle: -x", 150, 150, 400, 199.5f}, {"bottom right: +x", 250, 150, 0, 199.5f}};
  for (const Case& k : cases) {
    float mx, my;
    TemplateBlenderImpl::cube2SphereCoord(k.x, k.y, mx, my, 100, 800, 400, cv::Mat());
    // At the poles every longitude meets, so the column is arbitrary; -1 marks those rows and
    // skips the check.
    if (k.mapX >= 0) {
      // fmod folds a column one full turn on, such as 800, back to 0.
      EXPECT_NEAR(std::fmod(mx, 800.0f), k.mapX, 2.0f) << k.face;
    }
    EXPECT_NEAR(my, k.mapY, 2.0f) << k.face;
  }
  Config c;
  c.transform = 1;
  Synthetic s(c);
  s.blender.setLogoImage(cv::Mat(8, kW, CV_8UC3, cv::Scalar(10, 20, 30)));
  // 96 x 64 gives faces of 32 pixels, so (row 48, column 16) and (row 16, column 80) are the
  // centres of the bottom left and top right faces.
  cv::Mat out(64, 96, CV_8UC3, cv::Scalar::all(3));
  s.blender.blend(s.flat(CV_8UC3, 100, 100), out, 0);
  EXPECT_EQ(out.at<cv::Vec3b>(48, 16), cv::Vec3b(10, 20, 30));   // bottom left: the nadir
  EXPECT_EQ(out.at<cv::Vec3b>(16, 80), cv::Vec3b(100, 100, 100));  // top right: the zenith
}

// setLogoImage works without init. Each blender splits the logo into as many planes as its format
// has, with one alpha per plane: one for BGR, two for NV12, three for YUV420P.
TEST(TemplateBlenderBlend, LogoPlanesPerFormat) {
  cv::Mat bgra(4, 8, CV_8UC4, cv::Scalar(40, 80, 120, 7));
  cv::Mat gray(4, 8, CV_8UC1, cv::Scalar(90));
  cv::Mat bgr(4, 8, CV_8UC3, cv::Scalar(1, 2, 3));

  TemplateBlenderBGR b;
  TemplateBlenderTestPeer pb(b);
  b.setLogoImage(bgra);
  ASSERT_EQ(pb.logoImages().size(), 1u);
  EXPECT_EQ(pb.logoImages()[0].type(), CV_8UC3);
  EXPECT_EQ(pb.logoAlphas()[0].at<uchar>(1, 1), 7);
  b.setLogoImage(bgr);
  // The stored logo points at the caller's pixels, so changing bgr in place later would change the
  // logo as well.
  EXPECT_EQ(pb.logoImages()[0].data, bgr.data);  // no copy
  EXPECT_EQ(pb.logoAlphas()[0].at<uchar>(1, 1), 255);

  TemplateBlenderNV12 n;
  TemplateBlenderTestPeer pn(n);
  n.setLogoImage(bgra);
  ASSERT_EQ(pn.logoImages().size(), 2u);
  EXPECT_EQ(pn.logoImages()[0].type(), CV_8UC1);
  EXPECT_EQ(pn.logoImages()[1].type(), CV_8UC2);
  // The chroma plane of the logo keeps the full logo size; it is not halved as the chroma of a
  // frame is.
  EXPECT_EQ(pn.logoImages()[1].size(), bgra.size());
  EXPECT_EQ(pn.logoAlphas()[1].at<uchar>(1, 1), 255);  // drawn opaque

  TemplateBlenderYUV420P y;
  TemplateBlenderTestPeer py(y);
  y.setLogoImage(gray);
  ASSERT_EQ(py.logoImages().size(), 3u);
  EXPECT_EQ(py.logoImages()[0].at<uchar>(2, 2), 90);
  // A grey logo carries no colour, so both chroma planes get the neutral value 128.
  EXPECT_EQ(py.logoImages()[1].at<uchar>(2, 2), 128);
  EXPECT_EQ(py.logoImages()[2].at<uchar>(2, 2), 128);
  EXPECT_EQ(py.logoAlphas().size(), 3u);

  testing::internal::CaptureStdout();
  // Two channels match none of the accepted logo layouts. The call reports this on stdout with the
  // class name and returns before touching the stored planes.
  y.setLogoImage(cv::Mat(4, 8, CV_8UC2));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("setLogoImage channels = 2, not supported!"), std::string::npos);
  EXPECT_NE(log.find("TemplateBlenderYUV420P"), std::string::npos);
  EXPECT_EQ(py.logoImages()[0].at<uchar>(2, 2), 90);  // the previous logo stays

  // The base class has no pixel format to split a logo into, so the call leaves its list empty.
  TemplateBlenderImpl raw;
  TemplateBlenderTestPeer pr(raw);
  raw.setLogoImage(bgr);
  EXPECT_TRUE(pr.logoImages().empty());
}

}  // namespace
