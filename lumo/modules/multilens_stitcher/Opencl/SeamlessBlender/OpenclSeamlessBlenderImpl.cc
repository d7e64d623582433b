/*
 * Bends the fisheye-to-sphere map along the seams by optical flow, then lets the template blender
 * draw the frame through the bent map. `init` configures the template blender, takes headers on
 * its map buffers and builds seam alphas and strip maps. Per frame, the strips on both sides of a
 * seam are rendered on the device, their flows computed on the host, and the bends written into
 * the shared map. An unbent copy of that map is kept, so that rebuilding tables or running the top
 * fixer starts from calibrated values.
 */
#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderImpl.h"

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "flow/optical_flow.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "multilens_stitcher/DynamicStitcher/DynamicStitcher.h"
#include "multilens_stitcher/Opencl/OpenclDewarp.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderImpl.h"
#include "multilens_stitcher/Opencl/SeamlessBlender/opencl_vlm_seamless.h"
#include "multilens_stitcher/TemplateBlender/opencl_vlm_template.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

// The function name is passed in, so helpers shared by two entry points log under the name of
// their caller.
#define OSB_LOG(lvl, fn) \
  ::vlm::LLogMessage("OpenclSeamlessBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

using namespace opencl_vlm_seamless;

// The midpoint going forward from a to b, through 0 when b lies below a.
float forwardMid(float a, float b) {
  if (b >= a) return (a + b) * 0.5f;
  // From 340 to 40 the sum is (40 + 360 + 340) / 2 = 370, which wraps to 10.
  return static_cast<float>(std::fmod(static_cast<double>((b + 360.0f + a) * 0.5f), 360.0));
}

}  // namespace

OpenclSeamlessBlenderImpl::~OpenclSeamlessBlenderImpl() = default;

// Runs early in init and replaces any earlier template blender; a subclass overrides it to supply
// one for its frame format.
void OpenclSeamlessBlenderImpl::beforeInit() {
  mTemplateBlender = std::make_shared<OpenclTemplateBlenderImpl>();
}

// The order matters: the template blender needs its settings before its own init, and the tables
// here need the maps that init produces.
lumo::aError OpenclSeamlessBlenderImpl::init(const std::string& offsetText) {
  cv::ocl::setUseOpenCL(true);
  setOffset(offsetText);
  beforeInit();
  // A selection that does not fit the offset is dropped and every lens switched on: 4 flags for a
  // 6-lens offset become 6 times true. The clamp keeps a negative count from turning into a huge
  // size.
  if (static_cast<int>(mAvailableIndexVect.size()) != mAllLensNum) {
    mAvailableIndexVect.assign(static_cast<size_t>(std::max(mAllLensNum, 0)), true);
  }
  initLinePose();
  initLine();

  OpenclTemplateBlenderImpl& t = *mTemplateBlender;
  t.setInstanceIndex(mInstanceIndex, mInstanceNum);
  t.setPanoType(mPanoType);
  t.setBlenderType(mBlenderType);
  t.setBlendAngle(mBlendAngle);
  t.setTransformType(mTransformType);
  t.setMapSize(mMapWidth, mMapHeight);
  t.setAvailableIndexVect(mAvailableIndexVect);
  t.setColorAdjustment(mColorAdjustment);
  t.setSpareFlag2(mAuxFlag);
  t.setVR180Flag(mVR180Flag);
  t.setBitType(mBitType);
  t.setTopFixer(mTopFixerFlag);
  t.setTopFixerUpdateFlags(mUpdateCeilingFlag, mUpdateFloorFlag);
  t.init(mOffsetStr);
  t.setSeamLinePosOffset(mSeamLinePosOffset);

  // These are headers on the template blender's live buffers, not copies. Bends written into
  // mFisheye2SphereMap are therefore what the template blender samples next.
  mFisheye2SphereMap = t.getFisheye2SphereMap();
  mSphereMap = t.getSphereMap();
  // Without this, getMap below would restore the unbent copy of an earlier init over the new map
  // whenever the sizes match.
  mPlainFisheye2SphereMap.release();

  getAlpha1(mPanoType, mOpticalFlowBlendAngle);
  getMap(mPanoType);

  // The frames use entries 0 .. N - 1: the flows of an earlier init must not stay in front.
  mOpticalFlows.clear();
  initOpticalFlow(mOpticalFlows);

  mTopBtmFixer.reset();
  if (mTopFixerFlag) {
    // The fixer is the template blender's own object, shared here. With a lens switched off it is
    // not taken over, and clearing the flag makes later fixer passes return at once.
    if (mAllLensNum == mLensNum) {
      mTopBtmFixer = t.topBtmFixer;
    } else {
      OSB_LOG(W, "init") << "lumo: Top Fixer only support ALL Aailable Mode";
      mTopFixerFlag = false;
    }
  }
  // Taken before any frame is blended, so the copy holds no flow bends.
  keepPlainMap();
  afterInit();
  return lumo::aError(lumo::kErrOk, "", "lumo");
}

// Fills two stacks of N blocks of H rows: for lens i, the left alpha around its own seam p[i] and
// the right alpha around the next seam p[i + 1]. Lens indices wrap, so the last lens meets the
// first.
void OpenclSeamlessBlenderImpl::getAlpha1(PANOTYPE panoType, float blendAngle) {
  if (mSphereMap.empty()) return;
  const int N = mLensNum, W = mMapWidth, H = mMapHeight;
  if (N < 1) return;
  if (mLeftSphereAlpha.rows != N * H || mLeftSphereAlpha.cols != W) {
    mLeftSphereAlpha.create(N * H, W, CV_32FC1);
    mLeftSphereAlpha.setTo(cv::Scalar::all(0));
    mLeftSphereAlpha.copyTo(mRightSphereAlpha);
  }
  const std::vector<float> p = mSeamLinePos;
  // Without one seam per lens the neighbour lookups below would be out of range, so the stacks
  // stay as they are.
  if (static_cast<int>(p.size()) != N) return;
  // A failing lens does not stop the others; the last exception is rethrown after the loop.
  cv::Exception kept;
  bool failed = false;
  for (int i = 0; i < N; ++i) {
    try {
      beforeLens(i);
      cv::UMat a(H, W, CV_32FC1, cv::Scalar::all(0));
      // With seams at 0, 90, 180 and 270, lens 0 gets prev = 315, next = 45 and next2 = 135. Its
      // left alpha then lies around 0 between 315 and 45, its right alpha around 90 between 45 and
      // 135.
      const float prev = forwardMid(p[(i + N - 1) % N], p[i]);
      const float next = forwardMid(p[i], p[(i + 1) % N]);
      const float next2 = forwardMid(p[(i + 1) % N], p[(i + 2) % N]);
      const cv::Range band(i * H, (i + 1) * H);
      opencl_vlm_template::ocl_getSphereAlpha1(a, p[i], prev, next, blendAngle, mSphereMap,
                                               panoType, 0);
      a.copyTo(mLeftSphereAlpha.rowRange(band));
      opencl_vlm_template::ocl_getSphereAlpha1(a, p[(i + 1) % N], next, next2, blendAngle,
                                               mSphereMap, panoType, 1);
      a.copyTo(mRightSphereAlpha.rowRange(band));
    } catch (const cv::Exception& e) {
      kept = e;
      failed = true;
    }
  }
  if (failed) throw kept;
}

// Builds, per seam, the sphere-to-strip and strip-to-sphere maps, then the fisheye strip maps
// derived from the former. Needs the sphere map, the stacked fisheye map and one seam position per
// lens; otherwise it returns without touching anything.
void OpenclSeamlessBlenderImpl::getMap(PANOTYPE panoType) {
  const int N = mLensNum, W = mMapWidth, H = mMapHeight;
  const int w = mScaledLineWidth, h = mScaledLineHeight;
  if (N < 1 || w < 1 || h < 2 || mSphereMap.empty() || mFisheye2SphereMap.rows != N * H ||
      static_cast<int>(mSeamLinePos.size()) != N) {
    return;
  }
  auto makeList = [N](std::vector<cv::UMat>& list, int rows, int cols) {
    for (int k = 0; k < N; ++k) list.emplace_back(rows, cols, CV_32FC2);
  };
  if (mLine2SphereMap.empty()) makeList(mLine2SphereMap, H, W);
  if (mLeftFisheye2LineMap.empty()) {
    makeList(mLeftFisheye2LineMap, h, w);
    makeList(mRightFisheye2LineMap, h, w);
  }
  if (mSphere2LineMap.empty()) makeList(mSphere2LineMap, h, w);
  // The flows live on the host because calcSeamFlow works on cv::Mat, and they start at zero,
  // meaning no bend.
  if (mFlowL2R.empty()) {
    for (int k = 0; k < N; ++k) {
      mFlowL2R.push_back(cv::Mat::zeros(h, w, CV_32FC2));
      mFlowR2L.push_back(cv::Mat::zeros(h, w, CV_32FC2));
    }
  }
  const std::vector<float> p = mSeamLinePos;
  cv::Exception kept;
  bool failed = false;
  for (int k = 0; k < N; ++k) {
    try {
      beforeLens(k);
      ocl_getSphere2LineMap(mSphere2LineMap[k], W, H, w, h, p[k], mLineStartAngle,
                            mLineEndAngle, panoType);
      cv::UMat a(H, W, CV_32FC1, cv::Scalar::all(0));
      // The alpha reaches 90 degrees to either side of the seam, wrapped into 0 to 360: a seam at
      // 45 gives 315 and 135, one at 270 gives 180 and 0.
      float lo = p[k] - 90.0f;
      if (lo < 0) lo += 360.0f;
      float hi = p[k] + 90.0f;
      if (hi >= 360.0f) hi -= 360.0f;
      opencl_vlm_template::ocl_getSphereAlpha1(a, p[k], lo, hi, mOpticalFlowBlendAngle,
                                               mSphereMap, panoType, 0);
      ocl_getLine2SphereMap(mLine2SphereMap[k], a, mSphereMap, w, h, p[k], mLineStartAngle,
                            mLineEndAngle, panoType);
    } catch (const cv::Exception& e) {
      kept = e;
      failed = true;
    }
  }
  // The strip maps are sampled from the calibrated map, not from the last frame's bends.
  restorePlainMap();
  // Runs after the seam loop because it reads mSphere2LineMap, and also when a seam has failed, so
  // the remaining strips are still refreshed.
  try {
    getFisheye2LineMap();
  } catch (const cv::Exception& e) {
    kept = e;
    failed = true;
  }
  if (failed) throw kept;
}

// Chains strip to sphere and sphere to fisheye into one lookup per lens and side. Lens i uses seam
// i for its left strip and seam i + 1 for its right, so the right strip of a lens and the left
// strip of the next cover the same seam. Must be called again whenever the fisheye map or the
// seams change.
void OpenclSeamlessBlenderImpl::getFisheye2LineMap() {
  const int N = mLensNum, W = mMapWidth, H = mMapHeight;
  const int w = mScaledLineWidth, h = mScaledLineHeight;
  if (N < 1 || mFisheye2SphereMap.rows != N * H || mFisheye2SphereMap.cols != W ||
      mFisheye2SphereMap.type() != CV_32FC2 || static_cast<int>(mSphere2LineMap.size()) != N ||
      static_cast<int>(mLeftFisheye2LineMap.size()) != N) {
    return;
  }
  cv::Exception kept;
  bool failed = false;
  for (int i = 0; i < N; ++i) {
    try {
      cv::UMat f;
      // The lens block is copied out so that the kernel gets a matrix whose row 0 is the first row
      // of this lens.
      mFisheye2SphereMap.rowRange(i * H, (i + 1) * H).copyTo(f);
      ocl_mapMerge(mSphere2LineMap[i], f, mLeftFisheye2LineMap[i], w, h, W, H);
      ocl_mapMerge(mSphere2LineMap[(i + 1) % N], f, mRightFisheye2LineMap[i], w, h, W, H);
    } catch (const cv::Exception& e) {
      kept = e;
      failed = true;
    }
  }
  if (failed) throw kept;
}

// Packs the frames of the lenses in use: with flags 1, 0, 1, 1 the frames 0, 2 and 3 become
// entries 0, 1 and 2, the numbering of the seam tables. Headers are pushed, so pixels are not
// copied, and surplus frames are ignored. On false the contents of `selected` must not be used.
bool OpenclSeamlessBlenderImpl::selectFrames(const std::vector<cv::_InputArray>& images,
                                             const char* function,
                                             std::vector<cv::UMat>& selected) {
  if (images.empty() || !mTemplateBlender) {
    OSB_LOG(E, function) << "lumo: no lens frames or not initialised";
    return false;
  }
  std::vector<cv::UMat> all;
  images[0].getUMatVector(all);
  if (static_cast<int>(all.size()) < mAllLensNum ||
      static_cast<int>(mAvailableIndexVect.size()) != mAllLensNum) {
    OSB_LOG(E, function) << "lumo: " << all.size() << " lens frames for " << mAllLensNum
                         << " lenses";
    return false;
  }
  selected.clear();
  for (int k = 0; k < mAllLensNum; ++k) {
    if (!mAvailableIndexVect[k]) continue;
    if (all[k].empty()) {
      OSB_LOG(E, function) << "lumo: empty lens frame";
      return false;
    }
    selected.push_back(all[k]);
  }
  return static_cast<int>(selected.size()) == mLensNum;
}

int OpenclSeamlessBlenderImpl::blend(std::vector<cv::_InputArray>& images,
                                     std::vector<cv::_InputOutputArray>& outputs, int motion) {
  const char* function = motion != 0 ? "blendFrame" : "blendImage";
  std::vector<cv::UMat> selected;
  if (!selectFrames(images, function, selected)) return 0;
  // The bends must be in the shared map before the template blender reads it. It is handed the
  // full image list, not `selected`, because it expects one frame per lens of the offset.
  getOpFisheye2SphereMap(selected, mFisheye2SphereMap, getColor2UcharAlpha(), motion);
  mTemplateBlender->setOutROI(mOutROI);
  if (motion != 0) {
    mTemplateBlender->blendFrame(images, outputs);
  } else {
    mTemplateBlender->blendImage(images, outputs);
  }
  return 0;
}

int OpenclSeamlessBlenderImpl::blendImage(std::vector<cv::_InputArray> images,
                                          std::vector<cv::_InputOutputArray> outputs) {
  return blend(images, outputs, 0);
}

int OpenclSeamlessBlenderImpl::blendFrame(std::vector<cv::_InputArray> images,
                                          std::vector<cv::_InputOutputArray> outputs) {
  return blend(images, outputs, 1);
}

bool OpenclSeamlessBlenderImpl::hasDynamicStitchers() const {
  return dynamicStitchersReady(mDynamicStitchers);
}

void OpenclSeamlessBlenderImpl::calcSeamFlow(int seam, cv::Mat& left, cv::Mat& right,
                                             cv::Mat& flowL2R, cv::Mat& flowR2L, int motion) {
  seamFlow(mOpticalFlows, mDynamicStitchers, seam, left, right, flowL2R, flowR2L, motion);
}

// Seam i lies between lens i and lens j = i + 1, wrapping at the end. `out` is the stacked map and
// is changed in place. When tables, flows or frames do not fit the lens count it returns early and
// the map keeps its present contents.
void OpenclSeamlessBlenderImpl::getOpFisheye2SphereMap(const std::vector<cv::UMat>& images,
                                                       cv::UMat& out, float scale, int motion) {
  const int N = mLensNum, W = mMapWidth, H = mMapHeight;
  const int w = mScaledLineWidth, h = mScaledLineHeight;
  if (N < 1 || static_cast<int>(images.size()) < N || images[0].empty() ||
      static_cast<int>(mOpticalFlows.size()) < N ||
      static_cast<int>(mLeftFisheye2LineMap.size()) != N ||
      static_cast<int>(mFlowL2R.size()) != N || out.rows != N * H || out.cols != W) {
    return;
  }
  // The exchange comes last in the test, so the flag is set only when the fallback really happens,
  // and the warning is not repeated for every frame.
  if (mOptflowType == DYNAMIC_STITCHER && !hasDynamicStitchers() &&
      !mDynamicFallbackLogged.exchange(true)) {
    OSB_LOG(W, "getOpFisheye2SphereMap")
        << "lumo: no dynamic stitcher set up, the seams use DIS flow";
  }
  const int stripType = CV_8UC(images[0].channels());
  // At reduced size the strip is first rendered at the full line size and then averaged down with
  // INTER_AREA; sampling straight at the small size would skip source pixels and add aliasing that
  // disturbs the flow.
  const bool fullSize = w == mLineWidth && h == mLineHeight;
  std::vector<cv::Mat> lefts(static_cast<size_t>(N)), rights(static_cast<size_t>(N));
  auto render = [&](const cv::UMat& frame, const cv::UMat& map, cv::UMat& strip) {
    if (fullSize) {
      strip.create(h, w, stripType);
      opencl_vlm::mapImageNormUchar(frame, strip, map, scale);
      return;
    }
    cv::UMat big(mLineHeight, mLineWidth, stripType);
    opencl_vlm::mapImageNormUchar(frame, big, map, scale);
    cv::resize(big, strip, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  };
  for (int i = 0; i < N; ++i) {
    const int j = (i + 1) % N;
    cv::UMat left, right;
    render(images[i], mRightFisheye2LineMap[i], left);
    render(images[j], mLeftFisheye2LineMap[j], right);
    // Slower settings smooth more before the flow; speeds other than MEDIUM and SLOW use the
    // strips unblurred.
    if (mSpeed == MEDIUM) {
      cv::GaussianBlur(left, left, cv::Size(5, 5), 1.8, 0);
      cv::GaussianBlur(right, right, cv::Size(5, 5), 1.8, 0);
    } else if (mSpeed == SLOW) {
      cv::GaussianBlur(left, left, cv::Size(7, 7), 2.7, 0);
      cv::GaussianBlur(right, right, cv::Size(7, 7), 2.7, 0);
    }
    // The flow runs on host matrices, so the strips are downloaded before the threads start.
    left.copyTo(lefts[i]);
    right.copyTo(rights[i]);
  }
  // One thread per seam, all joined; the first exception of a seam is rethrown here.
  kerfa::ParallelBands(N, [&](int i) {
    calcSeamFlow(i, lefts[i], rights[i], mFlowL2R[i], mFlowR2L[i], motion);
  });
  for (int i = 0; i < N; ++i) {
    const int j = (i + 1) % N;
    cv::UMat l2r, r2l;
    mFlowL2R[i].copyTo(l2r);
    mFlowR2L[i].copyTo(r2l);
    // The right side of lens i is bent by the right-to-left flow, the left side of lens j by the
    // left-to-right flow. Both use the strip-to-sphere map of j, as this seam sits at position
    // p[j]. The last argument is the lens being bent.
    ocl_getLineSphereMap(mRightFisheye2LineMap[i], r2l, mRightSphereAlpha, mLine2SphereMap[j],
                         out, w, h, W, H, i);
    ocl_getLineSphereMap(mLeftFisheye2LineMap[j], l2r, mLeftSphereAlpha, mLine2SphereMap[j],
                         out, w, h, W, H, j);
  }
}

void OpenclSeamlessBlenderImpl::setSeamLinePosOffset(const std::vector<float>& offsets) {
  const int N = mLensNum;
  if (static_cast<int>(offsets.size()) < N) {
    OSB_LOG(E, "setSeamLinePosOffset")
        << "lumo: " << offsets.size() << " seam offsets for " << N << " seams";
    return;
  }
  // Rebuilt from the lens ring, so the offsets count from the seams of init.
  initLinePose();
  std::vector<float> p(mSeamLinePos.size());
  for (size_t i = 0; i < p.size() && static_cast<int>(i) < N; ++i) {
    // The offset is subtracted, then wrapped: a seam at 10 with offset 30 moves to 340, one at 350
    // with offset -20 to 10. Adding 360 matters because fmod keeps the sign of its input.
    p[i] = std::fmod(mSeamLinePos[i] - offsets[i] + 360.0f, 360.0f);
  }
  mSeamLinePos = p;
  // Alphas and strip maps both depend on the seam positions, so both are rebuilt before the
  // template blender receives the same list.
  if (N > 0 && static_cast<int>(p.size()) == N) {
    getAlpha1(mPanoType, mOpticalFlowBlendAngle);
    getMap(mPanoType);
  }
  if (mTemplateBlender) mTemplateBlender->setSeamLinePos(p);
}

// A deep copy, since a header would follow the bends written by later frames.
void OpenclSeamlessBlenderImpl::keepPlainMap() {
  if (!mFisheye2SphereMap.empty()) mFisheye2SphereMap.copyTo(mPlainFisheye2SphereMap);
}

// Size and type must match, because copyTo then writes into the existing buffer. A reallocation
// would cut the link to the template blender's map.
void OpenclSeamlessBlenderImpl::restorePlainMap() {
  if (!mPlainFisheye2SphereMap.empty() &&
      mPlainFisheye2SphereMap.size() == mFisheye2SphereMap.size() &&
      mPlainFisheye2SphereMap.type() == mFisheye2SphereMap.type()) {
    mPlainFisheye2SphereMap.copyTo(mFisheye2SphereMap);
  }
}

// With perLens false the given map becomes the one bent per frame, here and in the template
// blender. The strip maps are then resampled from it, and it becomes the new unbent copy.
void OpenclSeamlessBlenderImpl::setFisheye2SphereMap(const cv::_InputArray& map, bool perLens) {
  if (!mTemplateBlender) return;
  if (!perLens) {
    mFisheye2SphereMap =
        map.isUMat() ? *static_cast<const cv::UMat*>(map.getObj()) : map.getUMat();
  }
  mTemplateBlender->setFisheye2SphereMap(map, perLens);
  getFisheye2LineMap();
  keepPlainMap();
}

void OpenclSeamlessBlenderImpl::getFisheye2SphereMap(const cv::_InputOutputArray& out) {
  if (!out.isUMat()) {
    OSB_LOG(E, "getFisheye2SphereMap") << "lumo: the output must hold a cv::UMat";
    return;
  }
  cv::UMat* target = static_cast<cv::UMat*>(out.getObj());
  // Hands out a header on the live map, so the caller sees later bends too; copy it to keep a
  // fixed state.
  if (target != &mFisheye2SphereMap) *target = mFisheye2SphereMap;
}

bool OpenclSeamlessBlenderImpl::topFixerShared(const char* function) const {
  if (mTopBtmFixer && mTemplateBlender) return true;
  OSB_LOG(W, function) << "lumo: no top fixer, init with the top fixer on first";
  return false;
}

// Shared body of the first pass and the updates. The template blender runs its own pass on the
// full image list first; the refinement then works on the packed frames.
void OpenclSeamlessBlenderImpl::fixerPass(std::vector<cv::_InputArray>& images, bool first) {
  const char* function = first ? "setTopFixerImage" : "updateTopFixer";
  if (!mTopFixerFlag || !topFixerShared(function)) return;
  std::vector<cv::UMat> used;
  if (!selectFrames(images, function, used)) return;
  // The fixer and the strip maps start from the unbent map, not from the last frame's bends.
  restorePlainMap();
  if (first) {
    mTemplateBlender->setTopFixerImage(images);
  } else {
    mTemplateBlender->updateTopFixer(images);
  }
  const int64 start = cv::getTickCount();
  if (mRefineTopFixerFlag) {
    mTopBtmFixer->refineTopWithOpticalFlow(used, getColor2UcharAlpha());
  } else {
    mTopBtmFixer->btmMaskAngle = 5.0f;
  }
  // The seam alphas are masked in the first pass; an update leaves them alone.
  if (first) {
    mTopBtmFixer->maskSphereAlpha(mLeftSphereAlpha);
    mTopBtmFixer->maskSphereAlpha(mRightSphereAlpha);
  }
  // The corrected map has to be uploaded before the strip maps are sampled from it, and the unbent
  // copy is taken last so that later restores keep the correction.
  mTopBtmFixer->uploadFisheye2SphereMap(mFisheye2SphereMap);
  getFisheye2LineMap();
  keepPlainMap();
  // Logged in seconds, counted from after the template blender's own pass.
  OSB_LOG(I, function) << (first ? "openCL TopFixer time:" : "openCL Update TopFixer time:")
                       << static_cast<double>(cv::getTickCount() - start) /
                              cv::getTickFrequency();
}

void OpenclSeamlessBlenderImpl::setTopFixerImage(std::vector<cv::_InputArray> images) {
  fixerPass(images, true);
}

void OpenclSeamlessBlenderImpl::updateTopFixer(std::vector<cv::_InputArray> images) {
  fixerPass(images, false);
}

void OpenclSeamlessBlenderImpl::resetTopFixer() {
  if (mTopBtmFixer) mTopBtmFixer->reset();
}

// Creates one stitcher per seam from the strip maps that init built, with the same pairing as the
// frame path: right strip of lens i, left strip of the next. The list is emptied first, so a
// refused call leaves no stitchers and the seams use DIS flow. The maps are host copies and do not
// follow later changes.
void OpenclSeamlessBlenderImpl::initDynamicStitcher(int a, int b, const std::vector<int>& list,
                                                    std::string text) {
  mDynamicStitchers.clear();
  const int N = mLensNum;
  if (N < 1 || static_cast<int>(mLeftFisheye2LineMap.size()) != N ||
      static_cast<int>(mRightFisheye2LineMap.size()) != N) {
    OSB_LOG(E, "initDynamicStitcher") << "lumo: no seam maps, call init first";
    return;
  }
  for (int i = 0; i < N; ++i) {
    auto stitcher = std::make_shared<DynamicStitcher>();
    mDynamicStitchers.push_back(stitcher);
    cv::Mat leftMap, rightMap;
    mRightFisheye2LineMap[i].copyTo(leftMap);
    mLeftFisheye2LineMap[(i + 1) % N].copyTo(rightMap);
    stitcher->init(leftMap, rightMap, a, b, mScaledLineWidth, mScaledLineHeight, list, text);
  }
}

// Ignored before the first init. The logo lives in the template blender, which init replaces.
void OpenclSeamlessBlenderImpl::setLogoImage(const cv::_InputArray& logo) {
  if (mTemplateBlender) mTemplateBlender->setLogoImage(logo);
}

void OpenclSeamlessBlenderImpl::setLogoImage(const std::vector<cv::_InputArray>& logos,
                                             const std::vector<cv::_InputArray>& alphas) {
  if (mTemplateBlender) mTemplateBlender->setLogoImage(logos, alphas);
}

void OpenclSeamlessBlenderImpl::setRotation(const cv::_InputArray& rotation) {
  if (mTemplateBlender) mTemplateBlender->setRotation(rotation);
}

// The flag is also stored here, so it can be set before init, which passes it to the new template
// blender.
void OpenclSeamlessBlenderImpl::setColorAdjustment(bool flag) {
  mColorAdjustment = flag;
  if (mTemplateBlender) mTemplateBlender->setColorAdjustment(flag);
}

// The value is not stored here, so it has an effect only once a template blender exists.
void OpenclSeamlessBlenderImpl::setTopColorAdjust(float value) {
  if (mTemplateBlender) mTemplateBlender->setTopColorAdjust(value);
}

}  // namespace stitcher_ostra
}  // namespace vlm
