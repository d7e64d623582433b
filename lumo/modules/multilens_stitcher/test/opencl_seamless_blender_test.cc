// The OpenCL seamless blender on PoCL beside the CPU seamless blender with the same flows (a
// flow double), for BGR, NV12 and YUV420P; its list sizes, per-lens errors, seam offsets, map
// sharing and the faults the CPU blender mends.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "multilens_stitcher/Opencl/OpenclTemplateBlenderImpl.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderBGR.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderNV12.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderYUV420P.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderYUV420P.h"
#include "seamless_blender_fixture.h"
#include "template_blender_rig.h"

namespace {

namespace sb = vlm::stitcher_ostra;

using sb_test::startLog;
using sb_test::takeLog;
// Counts the log lines that contain both texts. A line with several hits counts once, and the
// second text keeps messages from other sources out of the total.
int count(const std::string& text, const std::string& what,
          const std::string& from = "OpenclSeamlessBlenderImpl") {
  int n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(what) != std::string::npos && line.find(from) != std::string::npos) ++n;
  }
  return n;
}

// Every seam gets the flow the test sets (right to left: its opposite); seam `throwAt` throws.
template <class Base>
class FlowDouble : public Base {
 public:
  // Set before a frame and applied uniformly to the whole strip, in pixels as x and y.
  cv::Vec2f flow{0, 0};
  // -1 matches no seam or lens, so nothing throws until a test picks an index.
  int throwAt = -1;
  // FlowDouble itself never reads this; the beforeLens override in OclDouble does.
  int throwLens = -1;
  // Atomic because the seams are computed on several threads that share this object.
  std::atomic<int> calls{0};

 protected:
  // Stands in for the real flow calculation. Both outputs must arrive already allocated at the
  // size of the left strip, since setTo fills a matrix but does not size it.
  void calcSeamFlow(int seam, cv::Mat& left, cv::Mat&, cv::Mat& l2r, cv::Mat& r2l,
                    int) override {
    // Counted before anything can throw, so a failing seam is included in the total.
    ++calls;
    if (left.empty() || left.size() != l2r.size()) throw std::runtime_error("bad strip");
    if (seam == throwAt) throw cv::Exception(-215, "flow failed", "calcSeamFlow", "double", 1);
    l2r.setTo(cv::Scalar(flow[0], flow[1]));
    r2l.setTo(cv::Scalar(-flow[0], -flow[1]));
  }
};

// Adds a per-lens failure on top of the flow double. The member is reached through this-> because
// it lives in a base class that depends on the template parameter.
template <class Base>
class OclDouble : public FlowDouble<Base> {
 protected:
  void beforeLens(int lens) override {
    if (lens == this->throwLens) throw cv::Exception(-215, "lens failed", "beforeLens", "d", 1);
  }
};

// The planes of each frame: BGR, or Y with interleaved UV (NV12), or Y, U, V (YUV420P).
std::vector<std::vector<cv::Mat>> planesOf(const std::vector<cv::Mat>& frames, int format) {
  // The outer index is the plane and the inner one the lens, which is the layout blendImage is
  // given: one list of lens images per plane.
  std::vector<std::vector<cv::Mat>> planes(format == 0 ? 1 : (format == 1 ? 2 : 3));
  for (const cv::Mat& f : frames) {
    if (format == 0) {
      // This stores a header that shares the pixels of the frame; nothing is copied.
      planes[0].push_back(f);
      continue;
    }
    cv::Mat yuv, half;
    cv::cvtColor(f, yuv, cv::COLOR_BGR2YUV);
    std::vector<cv::Mat> ch;
    cv::split(yuv, ch);
    // Luma stays at full size. The later split into ch needs half-size planes and so allocates new
    // buffers, which leaves the one stored here intact.
    planes[0].push_back(ch[0]);
    // Area averaging turns each 2 x 2 block into one chroma sample; the luma of the half image is
    // not used.
    cv::resize(yuv, half, cv::Size(f.cols / 2, f.rows / 2), 0, 0, cv::INTER_AREA);
    cv::split(half, ch);
    if (format == 1) {
      cv::Mat uv;
      // Interleaved chroma with U first, as NV12 has it, in one two-channel image.
      cv::merge(std::vector<cv::Mat>{ch[1], ch[2]}, uv);
      planes[1].push_back(uv);
    } else {
      planes[1].push_back(ch[1]);
      planes[2].push_back(ch[2]);
    }
  }
  return planes;
}

class OclSeamless : public sb_test::RingFrames {
 protected:
  // Waits for queued kernels, so that work from one test does not run on into the next.
  void TearDown() override { cv::ocl::finish(); }

  // BGR frames as one list of UMats, and the blank panorama.
  std::vector<cv::UMat> framesU() const {
    std::vector<cv::UMat> u;
    // The clone gives each UMat its own storage, separate from the shared frames of the fixture.
    for (const cv::Mat& m : *frames_) u.push_back(m.getUMat(cv::ACCESS_READ).clone());
    return u;
  }
  static cv::UMat blankPano() { return cv::UMat(400, 800, CV_8UC3, cv::Scalar::all(0)); }
};

// Makes an independent host copy. Unlike a mapped view, it keeps its values when later frames
// rewrite the UMat, so it can serve as a before picture.
cv::Mat down(const cv::UMat& u) {
  cv::Mat m;
  u.copyTo(m);
  return m;
}

double maxAbs(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// Runs the CPU and OpenCL blenders on the same frames with the same fixed flow, once per pixel
// format. It compares the output planes and then the map that the flow has changed, since a wrong
// map could still give a similar picture.
TEST_F(OclSeamless, PanoramaMatchesTheCpuBlenderWithTheSameFlows) {
  const char* names[] = {"BGR", "NV12", "YUV420P"};
  for (int format = 0; format < 3; ++format) {
    SCOPED_TRACE(names[format]);
    std::unique_ptr<sb::SeamlessBlenderImpl> cpu;
    std::unique_ptr<sb::OpenclSeamlessBlenderImpl> ocl;
    if (format == 0) {
      cpu.reset(new FlowDouble<sb::SeamlessBlenderBGR>);
      ocl.reset(new OclDouble<sb::OpenclSeamlessBlenderBGR>);
    } else if (format == 1) {
      cpu.reset(new FlowDouble<sb::SeamlessBlenderNV12>);
      ocl.reset(new OclDouble<sb::OpenclSeamlessBlenderNV12>);
    } else {
      cpu.reset(new FlowDouble<sb::SeamlessBlenderYUV420P>);
      ocl.reset(new OclDouble<sb::OpenclSeamlessBlenderYUV420P>);
    }
    const cv::Vec2f flow(2.5f, -1.0f);
    // A generic lambda, because the FlowDouble instances have different bases and share no common
    // type that holds flow. The casts below are valid because they match the types created above.
    auto setFlow = [&](auto* d) { d->flow = flow; };
    if (format == 0) {
      setFlow(static_cast<FlowDouble<sb::SeamlessBlenderBGR>*>(cpu.get()));
      setFlow(static_cast<FlowDouble<sb::OpenclSeamlessBlenderBGR>*>(ocl.get()));
    } else if (format == 1) {
      setFlow(static_cast<FlowDouble<sb::SeamlessBlenderNV12>*>(cpu.get()));
      setFlow(static_cast<FlowDouble<sb::OpenclSeamlessBlenderNV12>*>(ocl.get()));
    } else {
      setFlow(static_cast<FlowDouble<sb::SeamlessBlenderYUV420P>*>(cpu.get()));
      setFlow(static_cast<FlowDouble<sb::OpenclSeamlessBlenderYUV420P>*>(ocl.get()));
    }
    EXPECT_EQ(ocl->mBlenderType, format == 0 ? vlm::BGR_OPENCL
                                             : (format == 1 ? vlm::NV12_OPENCL
                                                            : vlm::YUV420P_OPENCL));
    ASSERT_EQ(cpu->init(*offset_).code, 0);
    ASSERT_EQ(ocl->init(*offset_).code, 0);
    cpu->setRotation(cv::Mat::eye(3, 3, CV_32F));

    const auto planes = planesOf(*frames_, format);
    std::vector<std::vector<cv::UMat>> planesU(planes.size());
    std::vector<cv::Mat> cpuOut;
    std::vector<cv::UMat> oclOut;
    std::vector<cv::_InputArray> cin, oin;
    std::vector<cv::_InputOutputArray> cout, oout;
    for (size_t k = 0; k < planes.size(); ++k) {
      // Plane 0 is the full panorama; chroma planes have half its width and height in both NV12
      // and YUV420P.
      const cv::Size size = k == 0 ? cv::Size(800, 400) : cv::Size(400, 200);
      cpuOut.emplace_back(size, planes[k][0].type(), cv::Scalar::all(0));
      oclOut.emplace_back(size, planes[k][0].type(), cv::Scalar::all(0));
      for (const cv::Mat& m : planes[k]) planesU[k].push_back(m.getUMat(cv::ACCESS_READ).clone());
    }
    // The array wrappers keep pointers to the matrices, so they are made in a second loop, after
    // the output vectors have stopped growing. Wrapping in the first loop would leave pointers
    // into storage freed by a later emplace_back.
    for (size_t k = 0; k < planes.size(); ++k) {
      cin.emplace_back(planes[k]);
      cout.emplace_back(cpuOut[k]);
      oin.emplace_back(planesU[k]);
      oout.emplace_back(oclOut[k]);
    }
    // Both maps are copied before the frame, because blending changes them in place.
    const cv::Mat cpuPlain = cpu->mFisheye2SphereMap.clone();
    const cv::Mat oclPlain = down(ocl->mFisheye2SphereMap);
    ASSERT_EQ(cpu->blendImage(cin, cout), 0);
    ASSERT_EQ(ocl->blendImage(oin, oout), 0);
    for (size_t k = 0; k < planes.size(); ++k) {
      // For 8-bit data 40 dB means a root mean square error of about 2.55 grey levels.
      EXPECT_GE(cv::PSNR(down(oclOut[k]), cpuOut[k]), 40.0) << "plane " << k;
    }
    // The flow bent the zones of the shared map, both blenders alike.
    const cv::Mat oclMap = down(ocl->mFisheye2SphereMap);
    const double bend = maxAbs(oclMap, oclPlain);
    EXPECT_GT(bend, 2e-3);
    // The largest movement must agree within a quarter: a bend of 0.004 allows a difference of
    // 0.001.
    EXPECT_NEAR(bend, maxAbs(cpu->mFisheye2SphereMap, cpuPlain), 0.25 * bend);
    // Comparing the maps directly also catches a bend of the right size in the wrong direction,
    // which the line above would accept.
    EXPECT_LT(maxAbs(oclMap, cpu->mFisheye2SphereMap), 0.25 * bend);
    // Equal u pointers mean that both UMats refer to the same storage, so the bent map is the one
    // the template blender reads.
    EXPECT_EQ(ocl->mFisheye2SphereMap.u, ocl->mTemplateBlender->fisheye2SphereMap.u);
  }
}

// Uses four lenses where the other tests have six, so a list length or plane count fixed at six
// would show up.
TEST_F(OclSeamless, InitWithFourLensesLeavesTheListSizes) {
  tb_test::RingLayout four;
  four.lenses = 4;
  sb::OpenclSeamlessBlenderBGR b;
  ASSERT_EQ(b.init(tb_test::ringOffset(four)).code, 0);
  ASSERT_EQ(b.mLensNum, 4);
  for (const auto* list : {&b.mLeftFisheye2LineMap, &b.mRightFisheye2LineMap,
                           &b.mSphere2LineMap}) {
    ASSERT_EQ(list->size(), 4u);
    for (const cv::UMat& u : *list) EXPECT_EQ(u.size(), cv::Size(270, 1710));
  }
  ASSERT_EQ(b.mLine2SphereMap.size(), 4u);
  for (const cv::UMat& u : b.mLine2SphereMap) EXPECT_EQ(u.size(), cv::Size(800, 400));
  // Alpha planes are stacked by rows: four lenses of 400 rows each give a height of 1600.
  EXPECT_EQ(b.mLeftSphereAlpha.size(), cv::Size(800, 1600));
  EXPECT_EQ(b.mRightSphereAlpha.size(), cv::Size(800, 1600));
  ASSERT_EQ(b.mFlowL2R.size(), 4u);
  EXPECT_EQ(b.mFlowR2L[3].size(), cv::Size(270, 1710));
  EXPECT_EQ(b.mOpticalFlows.size(), 4u);
  // A second init makes fresh flow objects instead of appending behind the old ones.
  ASSERT_EQ(b.init(tb_test::ringOffset(four)).code, 0);
  EXPECT_EQ(b.mOpticalFlows.size(), 4u);
}

TEST_F(OclSeamless, ZeroFlowKeepsTheMapAndFlowThreadErrorsReachTheCaller) {
  OclDouble<sb::OpenclSeamlessBlenderBGR> b;
  ASSERT_EQ(b.init(*offset_).code, 0);
  const cv::Mat plain = down(b.mFisheye2SphereMap);
  std::vector<cv::UMat> in = framesU();
  cv::UMat out = blankPano();
  ASSERT_EQ(b.blendImage({cv::_InputArray(in)}, {cv::_InputOutputArray(out)}), 0);
  // One flow call for each of the six seams.
  EXPECT_EQ(b.calls.load(), 6);
  // Small changes are allowed because the map is still resampled through the strips. The limit
  // equals the least bend demanded in the panorama test, so the two cases cannot overlap.
  EXPECT_LT(maxAbs(down(b.mFisheye2SphereMap), plain), 2e-3);
  // Out of 800 x 400 x 3 = 960000 values, more than 100000 must be set, which rules out a blank
  // panorama.
  EXPECT_GT(cv::countNonZero(down(out).reshape(1)), 100000);

  b.throwAt = 2;
  b.calls = 0;
  // The exception is raised on a seam thread and has to be carried over to the calling thread; one
  // that escaped its own thread would end the process.
  EXPECT_THROW(b.blendFrame({cv::_InputArray(in)}, {cv::_InputOutputArray(out)}),
               cv::Exception);
  EXPECT_EQ(b.calls.load(), 6);  // every seam thread ran and was joined
}

TEST_F(OclSeamless, GetMapAfterFramesRestoresTheBentZones) {
  OclDouble<sb::OpenclSeamlessBlenderBGR> b;
  ASSERT_EQ(b.init(*offset_).code, 0);
  const cv::Mat plain = down(b.mFisheye2SphereMap);
  const cv::Mat plainLine = down(b.mLeftFisheye2LineMap[1]);
  b.flow = cv::Vec2f(6.0f, 3.0f);
  std::vector<cv::UMat> in = framesU();
  cv::UMat out = blankPano();
  ASSERT_EQ(b.blendFrame({cv::_InputArray(in)}, {cv::_InputOutputArray(out)}), 0);
  ASSERT_GT(maxAbs(down(b.mFisheye2SphereMap), plain), 1e-3);  // the frame bent the zones
  {
    // Weights of exactly 0 or 1 keep the calibrated map.
    const cv::Mat l = down(b.mLeftSphereAlpha), r = down(b.mRightSphereAlpha);
    // Strictly between 0 and 1 on either side marks a blending zone. The alpha planes are stacked
    // like the map, so the mask can be laid over it pixel by pixel.
    const cv::Mat zone = ((l > 0) & (l < 1)) | ((r > 0) & (r < 1));
    cv::Mat diff;
    cv::absdiff(down(b.mFisheye2SphereMap).reshape(1), plain.reshape(1), diff);
    // Back to two channels, so that a map entry counts as changed when either its x or its y
    // moved.
    cv::Mat moved = diff.reshape(2).clone();
    std::vector<cv::Mat> ch;
    cv::split(moved, ch);
    const cv::Mat changed = (ch[0] > 0) | (ch[1] > 0);
    // Enough entries must have changed, or the next check would pass on an empty set.
    ASSERT_GT(cv::countNonZero(changed), 1000);
    EXPECT_EQ(cv::countNonZero(changed & ~zone), 0);
  }
  b.getMap(b.mPanoType);
  // An exact match is expected, as getMap computes the map again from the same calibration and
  // does not undo the flow.
  EXPECT_EQ(maxAbs(down(b.mFisheye2SphereMap), plain), 0.0);
  EXPECT_LT(maxAbs(down(b.mLeftFisheye2LineMap[1]), plainLine), 1e-4);
  // Frames rewrite the zones from the unchanged strip maps: a second frame bends the same.
  ASSERT_EQ(b.blendFrame({cv::_InputArray(in)}, {cv::_InputOutputArray(out)}), 0);
  const cv::Mat once = down(b.mFisheye2SphereMap);
  ASSERT_EQ(b.blendFrame({cv::_InputArray(in)}, {cv::_InputOutputArray(out)}), 0);
  // If the second frame started from the already bent map, the flow would be applied twice and the
  // maps would drift apart.
  EXPECT_LT(maxAbs(down(b.mFisheye2SphereMap), once), 1e-4);
}

TEST_F(OclSeamless, PerLensExceptionLeavesTheOtherLensesBuilt) {
  OclDouble<sb::OpenclSeamlessBlenderBGR> b;
  ASSERT_EQ(b.init(*offset_).code, 0);
  const cv::Mat built0 = down(b.mSphere2LineMap[0]);
  const cv::Mat built5 = down(b.mSphere2LineMap[5]);
  // Clearing the maps first separates those rebuilt by getMap from old contents that were merely
  // left alone.
  for (cv::UMat& u : b.mSphere2LineMap) u.setTo(cv::Scalar::all(0));
  b.throwLens = 2;
  EXPECT_THROW(b.getMap(b.mPanoType), cv::Exception);
  EXPECT_EQ(maxAbs(down(b.mSphere2LineMap[0]), built0), 0.0);
  // Lens 5 comes after the failing lens 2 and still has to be built, so the error may be passed on
  // only after the other lenses have had their turn.
  EXPECT_EQ(maxAbs(down(b.mSphere2LineMap[5]), built5), 0.0);
  // beforeLens throws ahead of any work on that lens, so its map keeps the zeros.
  EXPECT_EQ(cv::countNonZero(down(b.mSphere2LineMap[2]).reshape(1)), 0);

  const cv::Mat left = down(b.mLeftSphereAlpha);
  b.mLeftSphereAlpha.setTo(cv::Scalar::all(0));
  EXPECT_THROW(b.getAlpha1(b.mPanoType, b.mOpticalFlowBlendAngle), cv::Exception);
  const cv::Mat after = down(b.mLeftSphereAlpha);
  // Rows 0 to 399 belong to lens 0, which is rebuilt; rows 800 to 1199 belong to lens 2, which
  // stays zero.
  EXPECT_EQ(maxAbs(after.rowRange(0, 400), left.rowRange(0, 400)), 0.0);
  EXPECT_EQ(cv::countNonZero(after.rowRange(800, 1200)), 0);
}

TEST_F(OclSeamless, SeamOffsetsCountFromTheSeamsOfInit) {
  sb::OpenclSeamlessBlenderBGR b;
  ASSERT_EQ(b.init(*offset_).code, 0);
  const std::vector<float> seams = b.mSeamLinePos;
  ASSERT_EQ(seams.size(), 6u);

  startLog();
  // Three offsets for six seams: the call must log one line and leave the positions alone.
  b.setSeamLinePosOffset({10, 10, 10});
  std::string log = takeLog();
  EXPECT_EQ(count(log, "seam offsets"), 1) << log;
  EXPECT_EQ(b.mSeamLinePos, seams);

  for (int pass = 0; pass < 2; ++pass) {  // twice: the offsets do not add up
    b.setSeamLinePosOffset(std::vector<float>(6, 10.0f));
    for (size_t i = 0; i < seams.size(); ++i) {
      // The offset is subtracted and the result wrapped into 0 to 360: a seam at 5 degrees moves
      // to 355, and one at 350 moves to 340.
      EXPECT_NEAR(b.mSeamLinePos[i], std::fmod(seams[i] - 10.0f + 360.0f, 360.0f), 1e-4);
    }
  }
  b.setSeamLinePosOffset(std::vector<float>(6, 0.0f));
  // Exact equality holds because the positions are derived from the stored seams of init and not
  // from the shifted ones.
  EXPECT_EQ(b.mSeamLinePos, seams);
}

TEST_F(OclSeamless, FisheyeMapFlagIsPassedOnAndTheMapShared) {
  sb::OpenclSeamlessBlenderBGR b;
  ASSERT_EQ(b.init(*offset_).code, 0);
  // true: the template blender's storage stays the working map.
  cv::UMat perLens = b.mTemplateBlender->getFisheye2SphereMap().clone();
  // The clone has storage of its own, so the pointer check that follows shows whether the contents
  // were taken over without adopting that storage.
  b.setFisheye2SphereMap(perLens, true);
  EXPECT_EQ(b.mFisheye2SphereMap.u, b.mTemplateBlender->fisheye2SphereMap.u);
  // false: the given map becomes the blending map of both.
  cv::UMat own = b.mFisheye2SphereMap.clone();
  b.setFisheye2SphereMap(own, false);
  EXPECT_EQ(b.mFisheye2SphereMap.u, own.u);
  EXPECT_EQ(b.mTemplateBlender->fisheye2SphereMap.u, own.u);
  cv::UMat got;
  b.getFisheye2SphereMap(got);
  // The getter hands out the same storage and no copy, so a change made through got would reach
  // the blender.
  EXPECT_EQ(got.u, own.u);
}

TEST_F(OclSeamless, FallbacksAndFixerGuardsLogOnce) {
  OclDouble<sb::OpenclSeamlessBlenderBGR> b;
  // Asks for the dynamic stitcher without supplying one, so each frame has to fall back to
  // calcSeamFlow.
  b.setOptflowType(vlm::DYNAMIC_STITCHER);
  ASSERT_EQ(b.init(*offset_).code, 0);
  std::vector<cv::UMat> in = framesU();
  cv::UMat out = blankPano();
  startLog();
  b.blendFrame({cv::_InputArray(in)}, {cv::_InputOutputArray(out)});
  b.blendFrame({cv::_InputArray(in)}, {cv::_InputOutputArray(out)});
  std::string log = takeLog();
  EXPECT_EQ(count(log, "no dynamic stitcher set up"), 1) << log;
  // Two frames of six seams give 12 calls: the warning appears once, but the fallback works on
  // both frames.
  EXPECT_EQ(b.calls.load(), 12);

  // Fixer operations without a shared fixer warn and return.
  b.mTopFixerFlag = true;
  startLog();
  b.setTopFixerImage({cv::_InputArray(in)});
  b.updateTopFixer({cv::_InputArray(in)});
  log = takeLog();
  // One warning from each of the two calls.
  EXPECT_EQ(count(log, "no top fixer"), 2) << log;

  // The top fixer with a lens off is switched off at init.
  sb::OpenclSeamlessBlenderBGR off;
  // Both settings must be made before init, which is where the combination with lens 2 off is
  // detected.
  off.setTopFixer(true);
  off.setAvailableIndexVect({true, true, false, true, true, true});
  startLog();
  ASSERT_EQ(off.init(*offset_).code, 0);
  log = takeLog();
  // The text has to match the logged message letter for letter, spelling included.
  EXPECT_EQ(count(log, "Top Fixer only support ALL Aailable Mode"), 1) << log;
  EXPECT_FALSE(off.mTopFixerFlag);
}

}  // namespace
