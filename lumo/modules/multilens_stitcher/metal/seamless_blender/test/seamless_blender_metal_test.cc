// The Metal seamless blender on the CPU Metal device: its guards and error table, the faults it
// must not have (swallowed worker errors, a stale initialised flag, a null output, too few
// inputs), the strip and map passes, and six- and eight-lens NV12 rigs beside the CPU NV12
// seamless blender with the same flows.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "metal/test/metal_test_util.h"
#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "multilens_stitcher/metal/seamless_blender/SeamlessBlenderMetal.h"
#include "multilens_stitcher/metal/template_blender/TemplateBlenderMetal.h"
#include "platform/metal/cpu_device.h"
#include "platform/system/process_info.h"
#include "template_blender_rig.h"

namespace {

using lumo::testing_util::Contains;
using lumo::testing_util::LogCapture;
using vlm::stitcher_ostra::SeamlessBlenderMetal;
using vlm::stitcher_ostra::SeamlessBlenderNV12;

// Default map size for the fixtures, and by default also the output size. With both at 400 wide,
// an output of 399 is already enough to trip the guard against outputs narrower than the map.
constexpr int kMapW = 400, kMapH = 200;

// ---- NV12 frames and pixel buffers --------------------------------------------------------

struct Nv12 {
  cv::Mat y;   // CV_8UC1
  cv::Mat uv;  // CV_8UC2, half size
};

// Converts by way of planar I420, which stacks the Y rows, then all of U, then all of V in one
// matrix of full width. The chroma planes are h/4 rows of w bytes and are reshaped to h/2 rows of
// w/2 before being interleaved. For a 256 x 256 frame, U is rows 256 to 319, and its 64 x 256
// bytes become 128 x 128. I420 needs even sides, and h must also divide by 4 for the row ranges to
// split evenly.
Nv12 toNv12(const cv::Mat& bgr) {
  const int h = bgr.rows;
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  Nv12 f;
  f.y = i420.rowRange(0, h).clone();
  const cv::Mat u = i420.rowRange(h, h + h / 4).clone().reshape(1, h / 2);
  const cv::Mat v = i420.rowRange(h + h / 4, h + h / 2).clone().reshape(1, h / 2);
  cv::merge(std::vector<cv::Mat>{u, v}, f.uv);
  return f;
}

using Buffer = std::shared_ptr<std::remove_pointer_t<CVPixelBufferRef>>;

Buffer makeBuffer(int w, int h) {
  CVPixelBufferRef ref = lumo::testing_util::MakePixelBuffer(
      static_cast<size_t>(w), static_cast<size_t>(h), kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
      64);
  // The shared pointer takes over the reference from the create call, so the deleter releases it
  // exactly once, when the last copy goes. Callers must not release it themselves.
  return Buffer(ref, CVPixelBufferRelease);
}

using lumo::testing_util::PlaneOf;

Buffer bufferOf(const Nv12& f) {
  CVPixelBufferRef ref = lumo::testing_util::NewNv12PixelBuffer(f.y, f.uv, 64);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return void and this function
  // returns a value. A failed allocation is reported here and the null buffer still goes on to the
  // caller.
  EXPECT_NE(ref, nullptr);
  return Buffer(ref, CVPixelBufferRelease);
}

// Both planes are cloned while the base address is locked, since pointers into a pixel buffer hold
// only between lock and unlock. The result therefore outlives the buffer.
Nv12 readBuffer(CVPixelBufferRef b) {
  CVPixelBufferLockBaseAddress(b, 0);
  Nv12 f{PlaneOf(b, 0, CV_8UC1).clone(), PlaneOf(b, 1, CV_8UC2).clone()};
  CVPixelBufferUnlockBaseAddress(b, 0);
  return f;
}

// ---- the rigs ------------------------------------------------------------------------------

struct Rig {
  std::string offset;
  std::vector<Nv12> frames;
  std::vector<Buffer> buffers;
  // Gives borrowed pointers in lens order without retaining them. They stay valid only as long as
  // this Rig does, which for the cached rigs is the whole run.
  std::vector<CVPixelBufferRef> refs() const {
    std::vector<CVPixelBufferRef> r;
    for (const Buffer& b : buffers) r.push_back(b.get());
    return r;
  }
};

// Renders each lens count once and keeps it for the whole process. References into a std::map
// survive later insertions, so a caller may hold one rig while another is built. The frames and
// buffers are shared by all tests, so treat them as read-only: a test that wrote to them would
// change the input of those that run later.
const Rig& rig(int lenses) {
  static std::map<int, Rig> rigs;
  auto it = rigs.find(lenses);
  if (it != rigs.end()) return it->second;
  tb_test::RingLayout layout;
  layout.lenses = lenses;
  Rig r;
  r.offset = tb_test::ringOffset(layout);
  for (const cv::Mat& bgr : tb_test::renderRing(layout)) {
    r.frames.push_back(toNv12(bgr));
    r.buffers.push_back(bufferOf(r.frames.back()));
  }
  return rigs.emplace(lenses, std::move(r)).first->second;
}

// A known flow for every seam (the same for the CPU and the Metal blender), recording what the
// flow step was given. Slots are per seam, so the workers never share one.
struct FlowLog {
  // Eight slots cover the largest rig, and a six-lens rig leaves the last two at zero. The zero
  // initialisers let a test compare `calls` with an empty array to show that no flow step has run.
  std::array<int, 8> motion{};
  std::array<double, 8> leftMean{};
  std::array<double, 8> rightMean{};
  std::array<int, 8> calls{};
};

template <class Base>
class FlowDouble : public Base {
 public:
  FlowLog log;
  // -1 matches no seam, so by default nothing throws. `throwCv` is read only once a seam matches,
  // and so may keep its old value between cases.
  int throwAtSeam = -1;
  bool throwCv = false;

 protected:
  void calcSeamFlow(int seam, cv::Mat& left, cv::Mat& right, cv::Mat& l2r, cv::Mat& r2l,
                    int motion) override {
    // The inputs are logged before the throw, so a seam that fails still shows its call and what
    // it was given. Only this seam's slots are written, which is what lets the workers run without
    // a lock.
    const size_t s = static_cast<size_t>(seam);
    log.motion[s] = motion;
    log.leftMean[s] = cv::mean(left)[0];
    log.rightMean[s] = cv::mean(right)[0];
    ++log.calls[s];
    if (seam == throwAtSeam) {
      if (throwCv) CV_Error(cv::Error::StsBadArg, "flow broke");
      throw std::runtime_error("flow broke");
    }
    // A smooth field, different per seam, a few strip pixels across.
    for (int y = 0; y < l2r.rows; ++y) {
      // t runs from 0 in the top row towards 1 at the bottom, and the flow is constant along a
      // row. Seam 3 at half height has t = 0.5 and gets (2 + 1.5 + 1, 1 - 1) = (4.5, 0), with
      // (-4.5, 0) in the other direction. The at<cv::Vec2f> access needs both matrices to arrive
      // allocated as CV_32FC2.
      const float t = static_cast<float>(y) / static_cast<float>(l2r.rows);
      const cv::Vec2f f(2.0f + 0.5f * static_cast<float>(seam) + 2.0f * t, 1.0f - 2.0f * t);
      for (int x = 0; x < l2r.cols; ++x) {
        l2r.at<cv::Vec2f>(y, x) = f;
        r2l.at<cv::Vec2f>(y, x) = -f;
      }
    }
  }
};

using MetalDouble = FlowDouble<SeamlessBlenderMetal>;
using CpuDouble = FlowDouble<SeamlessBlenderNV12>;

class MetalSeamless : public testing::Test {
 protected:
  void SetUp() override { MTLInstallCPUDevices(); }
  void TearDown() override { MTLRemoveCPUDevices(); }

  // As the facade configures a Metal instance, then the map size and the output size.
  static void configure(vlm::stitcher_ostra::SeamlessBlenderBase& b, int mapW = kMapW,
                        int mapH = kMapH) {
    b.setPanoType(vlm::PANO);
    b.setBlenderType(vlm::NV12_METAL);
    b.setInstanceIndex(0, 1);
    b.setMapSize(mapW, mapH);
  }
  // The two overloads read their integers differently: here they are the output size, in the base
  // overload the map size. A SeamlessBlenderMetal or a class derived from it picks this one. The
  // cast is needed to reach the base overload, as without it the call would resolve to this
  // function again and recurse without end.
  static void configure(SeamlessBlenderMetal& b, int outW = kMapW, int outH = kMapH) {
    configure(static_cast<vlm::stitcher_ostra::SeamlessBlenderBase&>(b));
    b.output_w_ = outW;
    b.output_h_ = outH;
  }
};

double psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

// ---- guards and the error table ----------------------------------------------------------

TEST_F(MetalSeamless, InitGuardsInTheirOrder) {
  struct Case {
    const char* name;
    int code;
    const char* text;
  };
  const Rig& r = rig(6);
  const std::vector<Case> cases = {
      {"old system", -3, "!AppleSystemInfo::AvailableSystemVersion(101400, 120000)"},
      {"top fixer", -3, "topFixerFlag"},
      {"left eye", -3, "PANOTYPE::PANO != panoType"},
      {"no output size", -10, "output_w_ * output_h_ == 0"},
      {"output below the map", -10, "output_width < mapWidth"},
      {"four lenses", -10, "6 != circleNum && 8 != circleNum"},
  };
  // Each case starts from a valid setup and breaks one thing, so the expected text names the guard
  // that fired.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamlessBlenderMetal b;
    configure(b);
    std::string offset = r.offset;
    const std::string name = c.name;
    if (name == "old system") NSProcessInfoSetOperatingSystemVersion({10, 13, 6});
    if (name == "top fixer") b.mTopFixerFlag = true;
    if (name == "left eye") b.setPanoType(vlm::LEFT_EYE);
    // A width of 0 is also below the map width, so expecting the zero-area text pins the order of
    // the two guards: the area check has to come before the comparison with the map.
    if (name == "no output size") b.output_w_ = 0;
    if (name == "output below the map") b.output_w_ = kMapW - 1;
    if (name == "four lenses") {
      tb_test::RingLayout four;
      four.lenses = 4;
      offset = tb_test::ringOffset(four);
    }
    LogCapture capture;
    const lumo::aError e = b.init(offset);
    const std::string log = capture.Text();
    // Runs after every case and before the checks. If the 10.13.6 set above stayed in force, the
    // cases that follow would stop at the system guard instead of their own.
    MTLInstallCPUDevices();  // back to 10.15.7
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.text);
    EXPECT_TRUE(Contains(log, std::string(": ") + c.text)) << log;
    EXPECT_FALSE(b.initialized_);
    if (name == "four lenses" || name == "output below the map") {
      // Passed up through InitTemplateBlenderMetal and init: logged on the way.
      const std::string printed = "lumo: " + e.toString();
      // Finds the printed error once, then searches again from one character further on. A second
      // hit shows that the error was logged at more than one level on its way up.
      const size_t first = log.find(printed);
      ASSERT_NE(first, std::string::npos) << log;
      EXPECT_NE(log.find(printed, first + 1), std::string::npos) << log;
    }
    // The frames and the output are valid here, so the refusal can only come from the flag that
    // the failed init left unset.
    const std::vector<CVPixelBufferRef> in = r.refs();
    Buffer out = makeBuffer(kMapW, kMapH);
    const lumo::aError blend = b.blendImage(in, out.get());
    EXPECT_EQ(blend.code, -11);
    EXPECT_EQ(blend.message, "!initialized_");
  }
}

// Refuses the texture of one member at one iteration.
class RefusingTexture : public SeamlessBlenderMetal {
 public:
  std::string member;
  int at = 0;

 protected:
  std::shared_ptr<lumo::MetalTexture> MakeTexture(const char* m, int w, int h,
                                                  lumo::MetalPixelFormat f,
                                                  lumo::MetalTextureUsage u) override {
    // The && stops at a name that differs, so the counter moves only for the chosen member and
    // `at` counts that member's requests from zero: 3 refuses the fourth. Later requests succeed
    // again. The counter is never reset, so use a fresh instance for each init.
    if (member == m && seen_[member]++ == at) return nullptr;
    return SeamlessBlenderMetal::MakeTexture(m, w, h, f, u);
  }

 private:
  std::map<std::string, int> seen_;
};

TEST_F(MetalSeamless, ATextureThatCannotBeMadeFailsInit) {
  const Rig& r = rig(6);
  const std::vector<std::pair<std::string, int>> cases = {
      {"left_line_texs_", 0},          {"right_line_texs_", 3},
      {"left_fisheye2line_map_texs_", 0}, {"right_fisheye2line_map_texs_", 5},
      {"flow_r2l_texs_", 0},           {"flow_l2r_texs_", 1},
      {"left_sphere_alpha_texs_", 0},  {"right_sphere_alpha_texs_", 2},
      {"line2sphere_map_texs_", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    RefusingTexture b;
    configure(b);
    b.member = c.first;
    b.at = c.second;
    LogCapture capture;
    const lumo::aError e = b.init(r.offset);
    const std::string log = capture.Text();
    EXPECT_EQ(e.code, -30);
    // The "[i]" is literal text, not an index. Refusing the fourth right strip still gives
    // "!right_line_texs_[i]".
    EXPECT_EQ(e.message, "!" + c.first + "[i]");
    EXPECT_TRUE(Contains(log, "lumo: InitMetalResources: !" + c.first + "[i]")) << log;
    EXPECT_FALSE(b.initialized_);
  }
}

TEST_F(MetalSeamless, AFailedSecondInitLeavesTheInstanceUnusable) {
  const Rig& r = rig(6);
  MetalDouble b;
  configure(b);
  ASSERT_EQ(b.init(r.offset).code, 0);
  ASSERT_TRUE(b.initialized_);
  Buffer out = makeBuffer(kMapW, kMapH);
  ASSERT_EQ(b.blendImage(r.refs(), out.get()).code, 0);
  // The second init now stops at an early guard, while the resources of the first are still in
  // place. The blend has to be refused all the same, so init must drop the flag before it can
  // return an error.
  b.mTopFixerFlag = true;
  LogCapture capture;
  EXPECT_EQ(b.init(r.offset).code, -3);
  const lumo::aError e = b.blendFrame(r.refs(), out.get());
  capture.Text();
  EXPECT_EQ(e.code, -11);
  EXPECT_EQ(e.message, "!initialized_");
}

// One initialised six-lens blender for the per-blend cases.
class MetalSeamlessBlend : public MetalSeamless {
 protected:
  // The base SetUp comes first because init needs the CPU Metal device. A fatal failure in SetUp
  // makes gtest skip the test body, so the tests can rely on an initialised blender.
  void SetUp() override {
    MetalSeamless::SetUp();
    b_ = std::make_unique<MetalDouble>();
    configure(*b_);
    ASSERT_EQ(b_->init(rig(6).offset).code, 0);
    out_ = makeBuffer(kMapW, kMapH);
  }
  std::unique_ptr<MetalDouble> b_;
  Buffer out_;
};

TEST_F(MetalSeamlessBlend, BadArgumentsAreRefusedBeforeAnyGpuWork) {
  const std::vector<CVPixelBufferRef> all = rig(6).refs();
  struct Case {
    const char* name;
    std::vector<CVPixelBufferRef> inputs;
    CVPixelBufferRef output;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"null output", all, nullptr, "!output"},
      {"five inputs", std::vector<CVPixelBufferRef>(all.begin(), all.begin() + 5), out_.get(),
       "inputs.size() < circleNum"},
      {"no inputs", {}, out_.get(), "inputs.size() < circleNum"},
  };
  for (const Case& c : cases) {
    // Both entry points get the same bad arguments on the same instance. Since the source textures
    // and call counts are never reset, work started by an earlier case would also show up in the
    // later ones.
    for (bool frame : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (frame ? " frame" : " image"));
      LogCapture capture;
      const lumo::aError e = frame ? b_->blendFrame(c.inputs, c.output)
                                   : b_->blendImage(c.inputs, c.output);
      const std::string log = capture.Text();
      EXPECT_EQ(e.code, -10);
      EXPECT_EQ(e.message, c.text);
      EXPECT_TRUE(Contains(log, std::string(frame ? "blendFrame: " : "blendImage: ") + c.text));
      EXPECT_TRUE(b_->src_shared_texs_.empty());
      EXPECT_EQ(b_->log.calls, (std::array<int, 8>{}));
    }
  }
  // Extra inputs beyond N are ignored.
  std::vector<CVPixelBufferRef> more = all;
  more.push_back(all[0]);
  EXPECT_EQ(b_->blendImage(more, out_.get()).code, 0);
}

TEST_F(MetalSeamlessBlend, WorkerFailuresReachTheCaller) {
  const std::vector<CVPixelBufferRef> in = rig(6).refs();
  ASSERT_EQ(b_->blendImage(in, out_.get()).code, 0);
  struct Case {
    const char* name;
    int code;
    const char* text;  // part of the message
  };
  const std::vector<Case> cases = {
      {"strip download", -30, "Download failed"},
      {"flow upload", -30, ""},
      {"flow throws", -4, "flow broke"},
      {"flow throws cv", -80, "flow broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // Copying a cv::Mat copies only the header, so this keeps the original strip's pixels alive
    // while the member is pointed at a 1 x 1 matrix that the download cannot fill. Assigning it
    // back restores the very same storage.
    const cv::Mat keptStrip = b_->left_line_imgs_[2];
    const auto keptFlow = b_->flow_l2r_texs_[1];
    if (name == "strip download") b_->left_line_imgs_[2] = cv::Mat(1, 1, CV_8UC1);
    if (name == "flow upload") {
      b_->flow_l2r_texs_[1] = b_->ctx_->NewTexture(3, 3, lumo::MetalPixelFormat::kRG16Float,
                                                   lumo::MetalTextureUsage::kShaderReadWrite,
                                                   lumo::MetalStorageMode::kDefault);
    }
    // cv::Exception derives from std::exception, so the two codes, -80 and -4, come apart only if
    // the OpenCV type is caught before the general one.
    if (name == "flow throws" || name == "flow throws cv") {
      b_->throwAtSeam = 3;
      b_->throwCv = name == "flow throws cv";
    }
    LogCapture capture;
    const lumo::aError e = b_->blendFrame(in, out_.get());
    capture.Text();
    EXPECT_EQ(e.code, c.code) << e;
    EXPECT_TRUE(Contains(e.message, c.text)) << e;
    b_->left_line_imgs_[2] = keptStrip;
    b_->flow_l2r_texs_[1] = keptFlow;
    b_->throwAtSeam = -1;
    // With the damage undone the next blend must succeed, so a worker's error may not linger in
    // the blender or in its error slots.
    EXPECT_EQ(b_->blendFrame(in, out_.get()).code, 0);
  }
}

TEST_F(MetalSeamlessBlend, ImageAndFrameCutTheSameStripsAndDifferInTheFlowCall) {
  const std::vector<CVPixelBufferRef> in = rig(6).refs();
  ASSERT_EQ(b_->blendImage(in, out_.get()).code, 0);
  const FlowLog image = b_->log;
  std::vector<cv::Mat> strips;
  // Cloned because the blendFrame below downloads into the blender's strips again. Without the
  // copy, the comparison would set a buffer against itself and always pass.
  for (const cv::Mat& m : b_->left_line_imgs_) strips.push_back(m.clone());
  ASSERT_EQ(b_->blendFrame(in, out_.get()).code, 0);
  const FlowLog frame = b_->log;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image.motion[i], 0);
    EXPECT_EQ(frame.motion[i], 1);
    EXPECT_EQ(image.leftMean[i], frame.leftMean[i]);
    EXPECT_EQ(image.rightMean[i], frame.rightMean[i]);
    EXPECT_EQ(cv::norm(strips[i], b_->left_line_imgs_[i], cv::NORM_INF), 0);
    // The strips show the scene, not an empty texture.
    EXPECT_GT(image.leftMean[i], 20.0);
    EXPECT_GT(image.rightMean[i], 20.0);
  }
}

TEST_F(MetalSeamlessBlend, MapsBendOnlyInsideTheZones) {
  cv::Mat before(b_->mFisheye2SphereMap.size(), CV_32FC2, cv::Scalar::all(-1));
  b_->getFisheye2SphereMap(before);
  EXPECT_EQ(cv::norm(before, b_->template_blender_->getFisheye2SphereMap(), cv::NORM_INF), 0)
      << "before any blend: the template's unbent maps";
  ASSERT_EQ(b_->blendImage(rig(6).refs(), out_.get()).code, 0);
  cv::Mat after(before.size(), CV_32FC2, cv::Scalar::all(-1));
  b_->getFisheye2SphereMap(after);
  int bent = 0;
  for (int k = 0; k < 6; ++k) {
    const cv::Rect band = b_->mSphereRects[k];
    const cv::Mat la = b_->mLeftSphereAlpha(band), ra = b_->mRightSphereAlpha(band);
    for (int y = 0; y < band.height; ++y) {
      for (int x = 0; x < band.width; ++x) {
        // The kernel sees the half-float alpha.
        const float l = cv::saturate_cast<cv::float16_t>(la.at<float>(y, x));
        const float r = cv::saturate_cast<cv::float16_t>(ra.at<float>(y, x));
        // Strict bounds: a pixel is in a zone only if at least one weight lies between 0 and 1
        // after rounding to half float. A weight of 0.9999 rounds to 1 and so counts as outside,
        // although the raw float would be inside. Outside the zones the map must match bit for
        // bit; inside, an unchanged pixel is allowed and simply not counted.
        const bool zone = (l > 0 && l < 1) || (r > 0 && r < 1);
        const cv::Vec2f a = after.at<cv::Vec2f>(band.y + y, x);
        const cv::Vec2f o = before.at<cv::Vec2f>(band.y + y, x);
        if (!zone) {
          ASSERT_EQ(a, o) << "lens " << k << " at " << x << "," << y;
        } else if (a != o) {
          ++bent;
        }
      }
    }
  }
  // Keeps the loop from passing trivially: a blender that never bent its map would satisfy each
  // check above.
  EXPECT_GT(bent, 1000);

  // The wrong size is refused and the matrix left as it was.
  cv::Mat small(10, 10, CV_32FC2, cv::Scalar::all(3));
  LogCapture capture;
  b_->getFisheye2SphereMap(small);
  EXPECT_TRUE(Contains(capture.Text(), "f2smap.size() != fisheye2SphereMap.size()"));
  EXPECT_EQ(cv::norm(small, cv::Mat(10, 10, CV_32FC2, cv::Scalar::all(3)), cv::NORM_INF), 0);
}

TEST_F(MetalSeamlessBlend, AnExternalMapReplacesTheStripMapsOfTheNextBlend) {
  // Cloned so that the shift does not write into the blender's own map. After the call the member
  // is expected to point at these same pixels, so the caller's matrix is adopted, not copied.
  cv::Mat shifted = b_->mFisheye2SphereMap.clone();
  shifted += cv::Scalar(0.01, -0.02);
  b_->setFisheye2SphereMap(shifted, true);
  EXPECT_EQ(b_->mFisheye2SphereMap.data, shifted.data);
  for (int k = 0; k < 6; ++k) {
    cv::Mat got(b_->mScaledLineHeight, b_->mScaledLineWidth, CV_16FC2);
    ASSERT_EQ(b_->left_fisheye2line_map_texs_[k]->Download(got).code, 0);
    cv::Mat want;
    // The strip textures hold half floats, so the expected map gets the same rounding before the
    // comparison. Widening both sides to 32 bits afterwards loses nothing, which is why a
    // difference of exactly zero can be asked for. The sphere map textures below are 32-bit and
    // need no such step.
    b_->mLeftFisheye2LineMap(b_->mLineRects[k]).convertTo(want, CV_16F);
    cv::Mat g32, w32;
    got.convertTo(g32, CV_32F);
    want.convertTo(w32, CV_32F);
    EXPECT_EQ(cv::norm(g32, w32, cv::NORM_INF), 0) << k;
    cv::Mat tex(kMapH, kMapW, CV_32FC2);
    ASSERT_EQ(b_->fisheye2sphere_map_texs_[k]->Download(tex).code, 0);
    EXPECT_EQ(cv::norm(tex, shifted(b_->mSphereRects[k]), cv::NORM_INF), 0) << k;
  }
  EXPECT_EQ(b_->blendImage(rig(6).refs(), out_.get()).code, 0);
}

TEST_F(MetalSeamlessBlend, RotationIsForwarded) {
  const cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  b_->setRotation(r);
  EXPECT_TRUE(b_->template_blender_->rotation_pl_flag_);
  // A blender without init has no template blender to forward to. Both setters must return without
  // touching it, and for the rotation the log line is checked too.
  SeamlessBlenderMetal fresh;
  LogCapture capture;
  fresh.setRotation(r);
  fresh.setFisheye2SphereMap(b_->mFisheye2SphereMap, true);
  EXPECT_TRUE(Contains(capture.Text(), "setRotation: !initialized_"));
}

TEST_F(MetalSeamless, DynamicStitcherTypeWithoutStitchersFallsBackToDis) {
  const Rig& r = rig(6);
  // The plain class, not the double, as the real flow step has to run. The summed absolute flow at
  // the end is above zero only if some seam's texture holds a flow that is not zero.
  SeamlessBlenderMetal b;
  configure(b);
  b.setSpeed(vlm::FAST);
  b.setOptflowType(vlm::DYNAMIC_STITCHER);
  ASSERT_EQ(b.init(r.offset).code, 0);
  Buffer out = makeBuffer(kMapW, kMapH);
  LogCapture capture;
  const lumo::aError e = b.blendImage(r.refs(), out.get());
  const std::string log = capture.Text();
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(Contains(log, "the seams use DIS flow")) << log;
  // Real flows came back up.
  double energy = 0;
  for (int i = 0; i < 6; ++i) {
    cv::Mat f(b.mScaledLineHeight, b.mScaledLineWidth, CV_16FC2);
    ASSERT_EQ(b.flow_l2r_texs_[i]->Download(f).code, 0);
    cv::Mat f32;
    f.convertTo(f32, CV_32F);
    energy += cv::norm(f32, cv::NORM_L1);
  }
  EXPECT_GT(energy, 0.0);
}

// ---- beside the CPU NV12 seamless blender --------------------------------------------------

struct E2eCase {
  int lenses;
  int mapW, mapH;
  int outW, outH;
};

// The six-lens case blends at the map's own size; the eight-lens case has an output twice the map
// in each direction, so the maps are also scaled up.
class MetalBesideCpu : public MetalSeamless, public testing::WithParamInterface<E2eCase> {};

TEST_P(MetalBesideCpu, SameFlowsSamePanorama) {
  const E2eCase c = GetParam();
  const Rig& r = rig(c.lenses);

  CpuDouble cpu;
  configure(cpu, c.mapW, c.mapH);
  // Replaces the Metal type that the shared configure has just set; it has to happen before init.
  cpu.setBlenderType(vlm::NV12_CPU);
  ASSERT_EQ(cpu.init(r.offset).code, 0);
  std::vector<cv::Mat> ys, uvs;
  for (const Nv12& f : r.frames) {
    ys.push_back(f.y);
    uvs.push_back(f.uv);
  }
  cv::Mat cy(c.outH, c.outW, CV_8UC1, cv::Scalar(0)), cuv(c.outH / 2, c.outW / 2, CV_8UC2,
                                                        cv::Scalar::all(0));
  cpu.blendImage({cv::_InputArray(ys), cv::_InputArray(uvs)},
                 {cv::_InputOutputArray(cy), cv::_InputOutputArray(cuv)});

  MetalDouble metal;
  configure(static_cast<vlm::stitcher_ostra::SeamlessBlenderBase&>(metal), c.mapW, c.mapH);
  metal.output_w_ = c.outW;
  metal.output_h_ = c.outH;
  ASSERT_EQ(metal.init(r.offset).code, 0);
  Buffer out = makeBuffer(c.outW, c.outH);
  ASSERT_EQ(metal.blendImage(r.refs(), out.get()).code, 0);
  const Nv12 got = readBuffer(out.get());

  // The bent maps agree to the half-float rounding of the strip maps and flows.
  cv::Mat metalMap(metal.mFisheye2SphereMap.size(), CV_32FC2);
  metal.getFisheye2SphereMap(metalMap);
  // Where the CPU blender bent its map the Metal map follows, up to the half-float rounding of
  // its strip maps (about a tenth of these bends); an unbent map would miss by the whole bend.
  const cv::Mat plain = metal.template_blender_->getFisheye2SphereMap();
  cv::Mat bend, error, bentMask;
  cv::absdiff(cpu.mFisheye2SphereMap, plain, bend);
  cv::absdiff(metalMap, cpu.mFisheye2SphereMap, error);
  // reshape(1) turns the two-channel maps into one channel of twice the width, so x and y are
  // masked and averaged as separate values. Only coordinates that the CPU blender moved count; the
  // unbent rest would pull both means towards zero. A mean bend of 0.004 then allows a mean error
  // below 0.001.
  cv::compare(bend.reshape(1), 0, bentMask, cv::CMP_GT);
  ASSERT_GT(cv::countNonZero(bentMask), 1000);
  const double bendMean = cv::mean(bend.reshape(1), bentMask)[0];
  const double errorMean = cv::mean(error.reshape(1), bentMask)[0];
  RecordProperty("bend_mean", std::to_string(bendMean));
  RecordProperty("error_mean", std::to_string(errorMean));
  EXPECT_LT(errorMean, 0.25 * bendMean);

  const double py = psnr(got.y, cy), puv = psnr(got.uv, cuv);
  RecordProperty("psnr_y", std::to_string(py));
  RecordProperty("psnr_uv", std::to_string(puv));
  // 35 dB on 8-bit data is a mean squared error of about 20.6, or roughly 4.5 grey levels RMS.
  EXPECT_GE(py, 35.0);
  EXPECT_GE(puv, 35.0);
}

INSTANTIATE_TEST_SUITE_P(Rigs, MetalBesideCpu,
                         testing::Values(E2eCase{6, 400, 200, 400, 200},
                                         E2eCase{8, 400, 200, 800, 400}),
                         [](const testing::TestParamInfo<E2eCase>& info) {
                           // Gives names such as 8_lenses_to_800x400. gtest accepts only letters,
                           // digits and underscores here, and each name must be unique within the
                           // suite.
                           return std::to_string(info.param.lenses) + "_lenses_to_" +
                                  std::to_string(info.param.outW) + "x" +
                                  std::to_string(info.param.outH);
                         });

TEST_F(MetalSeamless, ColourFactorsComeFromTheDownloadedRemaps) {
  const Rig& r = rig(6);
  MetalDouble b;
  configure(b);
  b.setColorAdjustment(true);
  ASSERT_EQ(b.init(r.offset).code, 0);
  Buffer out = makeBuffer(kMapW, kMapH);
  ASSERT_EQ(b.blendImage(r.refs(), out.get()).code, 0);
  vlm::stitcher_ostra::TemplateBlenderMetal& t = *b.template_blender_;
  ASSERT_TRUE(t.colorAdjustment);
  // The colour step smooths its images in place: run the remap pass of the same frames again
  // and take its buffers as they come down.
  std::shared_ptr<lumo::MetalCommandBuffer> cmd;
  // Reuses the source textures that the blend above left in the blender, so it must follow a
  // successful blend of the same frames.
  ASSERT_EQ(t.ConfigRemapf2sCmdBuf(cmd, b.src_shared_texs_).code, 0);
  ASSERT_EQ(cmd->Commit().code, 0);
  // The buffers are read on the CPU next, and their content is settled only once the GPU has
  // finished.
  ASSERT_EQ(cmd->WaitUntilCompleted().code, 0);
  // A header over the buffer's own memory, without a copy: six lens images of 200 rows stacked to
  // 1200, with rows packed at 400 bytes and no padding. The UV buffer has the same shape at two
  // bytes per pixel.
  const cv::Mat yAll(6 * kMapH, kMapW, CV_8UC1, t.remaped_src_y_buf_->content());
  const cv::Mat uvAll(6 * kMapH, kMapW, CV_8UC2, t.remaped_src_uv_buf_->content());
  std::vector<cv::Mat> y, uv;
  for (int k = 0; k < 6; ++k) {
    // Cloned because the factor computation smooths its input in place, which would otherwise
    // write through to the Metal buffer.
    y.push_back(yAll(b.mSphereRects[k]).clone());
    uv.push_back(uvAll(b.mSphereRects[k]).clone());
  }
  cv::Mat want, wantUv;
  t.colorAdjustment->getScaledColorAlpha(y, want, 255);
  t.colorAdjustment->getScaledColorAlpha(uv, wantUv, 255);
  ASSERT_EQ(want.size(), t.color_alpha_y_.size());
  EXPECT_EQ(cv::norm(want, t.color_alpha_y_, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(wantUv, t.color_alpha_uv_, cv::NORM_INF), 0);
  for (int k = 0; k < 6; ++k) {
    // These textures hold 32-bit floats, so the factors come back unrounded and can be compared
    // exactly with lens k's rectangle of the stacked result.
    cv::Mat tex(kMapH, kMapW, CV_32FC1), texUv(kMapH, kMapW, CV_32FC2);
    ASSERT_EQ(t.color_alpha_y_texs_[k]->Download(tex).code, 0);
    ASSERT_EQ(t.color_alpha_uv_texs_[k]->Download(texUv).code, 0);
    EXPECT_EQ(cv::norm(tex, want(b.mSphereRects[k]), cv::NORM_INF), 0) << k;
    EXPECT_EQ(cv::norm(texUv, wantUv(b.mSphereRects[k]), cv::NORM_INF), 0) << k;
  }
}

}  // namespace
