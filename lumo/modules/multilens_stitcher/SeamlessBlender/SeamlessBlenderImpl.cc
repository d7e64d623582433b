/*
 * Uses the flow between neighbouring lenses to distort the fisheye-to-sphere map for each frame,
 * so that both lenses move towards each other inside a seam zone. init builds the geometry in a
 * fixed order: the template blender, the maps taken from it, the zone weights, then the strip
 * maps. A frame call picks the frames of the lenses in use, lets getOpFisheye2SphereMap rewrite
 * the seam zones, and passes the full list to the template blender, which reads the same map
 * pixels. An unbent copy of the map is kept aside, because a top fixer pass has to start from it.
 */
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "flow/optical_flow.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "multilens_stitcher/DynamicStitcher/DynamicStitcher.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

// lvl is pasted onto LOG_LEVEL_, so callers pass the bare letter, as in SBI_LOG(W, ...). It is a
// macro so that __LINE__ gives the line of the call.
#define SBI_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kTwoPi = 6.2831855f;

// The midpoint going forward from a to b, through 0 when b lies below a.
float forwardMid(float a, float b) {
  // For example 10 and 50 give 30, while 350 and 10 give (360 + 350 + 10) / 2 = 360, which fmod
  // turns into 0.
  if (b >= a) return (a + b) * 0.5f;
  return std::fmod((360.0f + a + b) * 0.5f, 360.0f);
}

// Rotation about the polar axis by `angle` degrees, as Transform::rotYaw on the identity.
void yawRotation(float angle, float* R) {
  // R is a row-major 3x3 matrix, so indices 0, 4 and 8 form the diagonal.
  for (int i = 0; i < 9; ++i) R[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  Transform::rotYaw(angle, R);
}

}  // namespace

SeamlessBlenderImpl::~SeamlessBlenderImpl() = default;

void SeamlessBlenderImpl::beforeInit() {
  mTemplateBlender = std::make_shared<TemplateBlenderImpl>();
}

// Keeps the flags already set as long as there is one per lens of the offset; with a different
// count it puts every lens in use. A negative lens count is taken as 0, since the cast to size_t
// would otherwise ask for a huge vector.
void SeamlessBlenderImpl::initAvailableIndex() {
  if (static_cast<int>(mAvailableIndexVect.size()) != mAllLensNum) {
    mAvailableIndexVect.assign(static_cast<size_t>(std::max(mAllLensNum, 0)), true);
  }
}

// Unlike init, this does not empty the list beforehand. The per-frame step needs at least mLensNum
// entries.
void SeamlessBlenderImpl::InitOpFlows() { initOpticalFlow(mOpticalFlows); }

// Has to run before the template blender's own init. A setting changed later reaches the template
// blender through a setter that forwards it, as setColorAdjustment does, or through another init.
void SeamlessBlenderImpl::configureTemplateBlender(TemplateBlenderImpl& t,
                                                   BLENDERTYPE type) const {
  t.setInstanceIndex(mInstanceIndex, mInstanceNum);
  t.setPanoType(mPanoType);
  t.setBlenderType(type);
  t.setBlendAngle(mBlendAngle);
  t.setTransformType(mTransformType);
  t.setMapSize(mMapWidth, mMapHeight);
  t.setAvailableIndexVect(mAvailableIndexVect);
  t.setColorAdjustment(mColorAdjustment);
  t.setSpareFlag2(mAuxFlag);
  t.setVR180Flag(mVR180Flag);
  t.setTopColorAdjust(mTopColorAdjust);
  t.setBitType(mBitType);
  t.setSeamLinePosOffset(mSeamLinePosOffset);
  t.topFixerFlag = mTopFixerFlag;
  t.setTopFixerUpdateFlags(mUpdateCeilingFlag, mUpdateFloorFlag);
}

// The steps depend on each other. beforeInit is virtual and creates the template blender for the
// pixel format, which is dereferenced a few lines later; the alphas and strip maps need the sphere
// map taken from the template blender; and the plain map is stored last, before a frame can bend
// it.
lumo::aError SeamlessBlenderImpl::init(const std::string& offsetText) {
  setOffset(offsetText);
  beforeInit();
  initAvailableIndex();
  initLinePose();
  initLine();

  TemplateBlenderImpl& t = *mTemplateBlender;
  configureTemplateBlender(t, mBlenderType);
  t.init(mOffsetStr);

  // Assigning a cv::Mat copies the header and shares the pixels. Bending mFisheye2SphereMap in
  // place therefore changes what the template blender reads, without a copy per frame. Code that
  // gives this member a new buffer has to hand it to the template blender too.
  mFisheye2SphereMap = t.getFisheye2SphereMap();
  mSphereAlpha = t.getSphereAlpha();
  mSphereMap = t.getSphereMap();

  // The frames use entries 0 .. N - 1: the flows of an earlier init (other type, other strip
  // size) must not stay in front.
  mOpticalFlows.clear();
  initOpticalFlow(mOpticalFlows);

  // getAlpha1 fills mSphereRects and getMap fills mLineRects; the per-frame step uses both.
  getAlpha1(mPanoType, mOpticalFlowBlendAngle);
  getMap(mPanoType);

  mTopBtmFixer.reset();
  if (mTopFixerFlag) {
    // The fixer is taken only when every lens of the offset is in use. Otherwise the flag is
    // cleared, so setTopFixerImage and updateTopFixer return at once.
    if (mAllLensNum == mLensNum) {
      mTopBtmFixer = t.topFixer;
    } else {
      SBI_LOG(W, "init") << "lumo: Top Fixer only support ALL Aailable Mode";
      mTopFixerFlag = false;
    }
  }
  keepPlainMap();
  afterInit();
  return lumo::aError(lumo::kErrOk, "", "lumo");
}

// Rebuilds the zone weights and strip maps for a panorama type without running the template
// blender's init again.
void SeamlessBlenderImpl::getMapAndAlpha(PANOTYPE panoType) {
  getAlpha1(panoType, mOpticalFlowBlendAngle);
  getMap(panoType);
}

// Gives each lens two weight planes, one for each of its seams. In band k the left plane belongs
// to the seam at p[k] and the right plane to the one at p[k + 1], each with the midpoints towards
// the neighbouring seams as limits. With seams at 90 and 270, lens 0 gets its left zone at 90 with
// limits 0 and 180, and its right zone at 270 with limits 180 and 0.
void SeamlessBlenderImpl::getAlpha1(PANOTYPE panoType, float blendAngle) {
  if (mSphereMap.empty()) return;
  const int N = mLensNum, W = mMapWidth, H = mMapHeight;
  if (mLeftSphereAlpha.rows != N * H || mLeftSphereAlpha.cols != W) {
    mLeftSphereAlpha = cv::Mat::zeros(N * H, W, CV_32FC1);
    mRightSphereAlpha = mLeftSphereAlpha.clone();
  }
  mSphereRects.clear();
  for (int k = 0; k < N; ++k) mSphereRects.emplace_back(0, k * H, W, H);
  const std::vector<float> p = mSeamLinePos;
  // There must be one seam angle per lens in use. Otherwise the planes are not computed, although
  // the rectangles are already set.
  if (static_cast<int>(p.size()) != N) return;
  kerfa::ParallelBands(N, [&](int k) {
    // Adding N before the modulo keeps the index from going negative for lens 0, which then reads
    // the last seam.
    const float prev = p[(k + N - 1) % N], cur = p[k], next = p[(k + 1) % N],
                after = p[(k + 2) % N];
    cv::Mat left = mLeftSphereAlpha(mSphereRects[k]);
    cv::Mat right = mRightSphereAlpha(mSphereRects[k]);
    TemplateBlenderImpl::getSphereAlpha1(left, cur, forwardMid(prev, cur), forwardMid(cur, next),
                                         blendAngle, mSphereMap, panoType, 0, 1);
    TemplateBlenderImpl::getSphereAlpha1(right, next, forwardMid(cur, next),
                                         forwardMid(next, after), blendAngle, mSphereMap,
                                         panoType, 1, 1);
  });
}

// Finds where each strip pixel lies in the sphere image. Rows step the polar angle from
// mLineStartAngle to mLineEndAngle, and columns step sideways by the same delta with the seam in
// the middle: angles 30 to 150 over 121 rows give a delta of 1 degree, and a strip 41 wide then
// runs from theta 20 down to -20. The band needs at least two rows, since delta divides by h - 1.
void SeamlessBlenderImpl::getSphere2LineMap(cv::Mat& band, float yaw, int) {
  const int w = band.cols, h = band.rows;
  const float W = static_cast<float>(mMapWidth), H = static_cast<float>(mMapHeight);
  const float delta = (mLineEndAngle - mLineStartAngle) / static_cast<float>(h - 1);
  float R[9];
  yawRotation(-yaw, R);
  kerfa::ParallelRows(0, h, 1, [&](int b, int e) {
    for (int j = b; j < e; ++j) {
      cv::Vec2f* row = band.ptr<cv::Vec2f>(j);
      const float phi = (mLineStartAngle + static_cast<float>(j) * delta) * kDegToRad;
      for (int i = 0; i < w; ++i) {
        const float theta =
            ((static_cast<float>(w - 1) * 0.5f) - static_cast<float>(i)) * delta * kDegToRad;
        // P is not of unit length: it measures sqrt(1 + sin(theta)^2), which a rotation does not
        // change. Dividing by len below makes z a proper cosine; atan2 needs no such step, because
        // a common factor cancels out.
        const float P[3] = {std::sin(phi), std::sin(theta), std::cos(phi)};
        float Q[3];
        for (int r = 0; r < 3; ++r) Q[r] = R[3 * r] * P[0] + R[3 * r + 1] * P[1] + R[3 * r + 2] * P[2];
        const float len = std::sqrt(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2]);
        const float lambda = std::atan2(Q[1], Q[0]);
        float lon = std::fmod(-lambda, kTwoPi);
        if (lon < 0) lon += kTwoPi;
        float x = lon * W / kTwoPi;
        // A tiny negative lon can round to a full turn when kTwoPi is added, which gives x = W;
        // that is column 0 again.
        if (x >= W) x -= W;
        // Rounding may put the quotient just outside -1 to 1, where acos returns NaN.
        const float z = std::max(-1.0f, std::min(1.0f, Q[2] / len));
        row[i] = cv::Vec2f(x, std::acos(z) * (H - 1.0f) / static_cast<float>(CV_PI));
      }
    }
  });
}

// The inverse of getSphere2LineMap: turns the direction of an output pixel by +yaw into the frame
// of the strip and reads off its strip column and row. Pixels whose alpha is not strictly between
// 0 and 1 are skipped and keep their former content, so their entries must not be used as
// coordinates.
void SeamlessBlenderImpl::getLine2SphereMap(cv::Mat& band, const cv::Mat& alpha, float yaw,
                                            int) {
  const int w = mScaledLineWidth, h = mScaledLineHeight;
  const float delta =
      (mLineEndAngle - mLineStartAngle) / static_cast<float>(h - 1) * kDegToRad;
  const float phi0 = mLineStartAngle * kDegToRad;
  float R[9];
  yawRotation(yaw, R);
  kerfa::ParallelRows(0, band.rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      const float* a = alpha.ptr<float>(y);
      const cv::Vec3f* d = mSphereMap.ptr<cv::Vec3f>(y);
      cv::Vec2f* out = band.ptr<cv::Vec2f>(y);
      for (int x = 0; x < band.cols; ++x) {
        if (!(a[x] > 0.0f && a[x] < 1.0f)) continue;
        float Q[3];
        for (int r = 0; r < 3; ++r) {
          Q[r] = R[3 * r] * d[x][0] + R[3 * r + 1] * d[x][1] + R[3 * r + 2] * d[x][2];
        }
        // A strip direction is (sin phi, sin theta, cos phi) times a factor that makes its length
        // 1, so the length of its x and z parts equals that factor. Dividing by rr takes it out
        // again and leaves sin theta and cos phi.
        const float rr = std::sqrt(Q[0] * Q[0] + Q[2] * Q[2]);
        const float theta = std::asin(std::max(-1.0f, std::min(1.0f, Q[1] / rr)));
        const float phi = std::acos(std::max(-1.0f, std::min(1.0f, Q[2] / rr)));
        // The seam lies at column (w - 1) / 2 and positive theta to its left, matching
        // getSphere2LineMap. For w = 41 and a delta of 1 degree, theta = 5 degrees gives column 20
        // - 5 = 15.
        out[x] = cv::Vec2f(static_cast<float>(w - 1) * 0.5f - theta / delta,
                           (phi - phi0) / delta);
      }
    }
  });
}

// Builds what depends on the seam angles and sizes but not on the pixels of a frame. Buffers are
// allocated again only when their size changes. If a check fails, the earlier maps stay in place;
// h must be at least 2 because the strip step divides by h - 1.
void SeamlessBlenderImpl::getMap(PANOTYPE panoType) {
  const int N = mLensNum, W = mMapWidth, H = mMapHeight;
  const int w = mScaledLineWidth, h = mScaledLineHeight;
  if (N < 1 || w < 1 || h < 2 || mSphereMap.empty() || mFisheye2SphereMap.rows != N * H) return;
  if (mLine2SphereMap.cols != W || mLine2SphereMap.rows != N * H) {
    mLine2SphereMap = cv::Mat::zeros(N * H, W, CV_32FC2);
  }
  // The right map is allocated together with the left one, so testing the size of the left covers
  // both.
  if (mLeftFisheye2LineMap.size() != cv::Size(w, N * h)) {
    mLeftFisheye2LineMap.create(N * h, w, CV_32FC2);
    mRightFisheye2LineMap.create(N * h, w, CV_32FC2);
  }
  if (mSphere2LineMap.size() != cv::Size(w, N * h)) mSphere2LineMap.create(N * h, w, CV_32FC2);
  // Zero flow means no displacement, so new flow planes start out neutral.
  if (mFlowL2R.size() != cv::Size(w, N * h)) {
    mFlowL2R = cv::Mat::zeros(N * h, w, CV_32FC2);
    mFlowR2L = cv::Mat::zeros(N * h, w, CV_32FC2);
  }
  const std::vector<float> p = mSeamLinePos;
  mLineRects.clear();
  for (int k = 0; k < N; ++k) mLineRects.emplace_back(0, k * h, w, h);
  kerfa::ParallelBands(N, [&](int k) {
    cv::Mat strip = mSphere2LineMap(mLineRects[k]);
    getSphere2LineMap(strip, p[k], 0);
    // The zone plane is local to the task and serves to select the pixels that getLine2SphereMap
    // fills. Its limits lie 90 degrees to either side of the seam, wrapped into 0 to 360: p = 30
    // gives 300 and 120, p = 300 gives 210 and 30.
    cv::Mat zone = cv::Mat::zeros(H, W, CV_32FC1);
    float left = p[k] - 90.0f;
    if (left < 0) left += 360.0f;
    float right = p[k] + 90.0f;
    if (right >= 360.0f) right -= 360.0f;
    TemplateBlenderImpl::getSphereAlpha1(zone, p[k], left, right, mOpticalFlowBlendAngle,
                                         mSphereMap, panoType, 0, 1);
    cv::Mat coords = mLine2SphereMap(cv::Rect(0, k * H, W, H));
    getLine2SphereMap(coords, zone, p[k], 0);
  });
  // Has to wait until the parallel loop has joined, because lens k also needs strip k + 1, which
  // another task fills.
  getFisheye2LineMap();
}

// Chains strip to sphere to fisheye, so that a strip can be rendered straight from a lens frame.
// Strip k lies on the seam at p[k], between lens k - 1 and lens k. Lens k therefore uses strip k
// for its left map and strip k + 1 for its right map, and the last lens wraps round to strip 0.
// Call it while the map is unbent, after it has been set or restored, or the bends of a frame end
// up in the line maps.
void SeamlessBlenderImpl::getFisheye2LineMap() {
  const int N = mLensNum, W = mMapWidth, H = mMapHeight;
  const int w = mScaledLineWidth, h = mScaledLineHeight;
  // mapMerge gets bare pointers with widths and heights but no row step, so the map must have no
  // gaps between its rows. On a mismatch the line maps stay as they were.
  if (N < 1 || mFisheye2SphereMap.rows != N * H || mFisheye2SphereMap.cols != W ||
      mFisheye2SphereMap.type() != CV_32FC2 || !mFisheye2SphereMap.isContinuous() ||
      mSphere2LineMap.rows != N * h) {
    return;
  }
  kerfa::ParallelBands(N, [&](int k) {
    float* sphere = mFisheye2SphereMap.ptr<float>(k * H);
    Transform::mapMerge(mSphere2LineMap.ptr<float>(k * h), sphere,
                        mLeftFisheye2LineMap.ptr<float>(k * h), w, h, W, H);
    Transform::mapMerge(mSphere2LineMap.ptr<float>(((k + 1) % N) * h), sphere,
                        mRightFisheye2LineMap.ptr<float>(k * h), w, h, W, H);
  });
}

// images[0] carries the whole list of lens frames, which all receives as it is. selected is packed
// to the lenses in use, and later code indexes the bands by position in it: with flags true,
// false, true, frames 0 and 2 become bands 0 and 1. Frames beyond mAllLensNum are ignored, and an
// empty frame matters only for a lens in use.
bool SeamlessBlenderImpl::selectFrames(const std::vector<cv::_InputArray>& images,
                                       const char* function, std::vector<cv::Mat>& all,
                                       std::vector<cv::Mat>& selected) {
  if (images.empty() || !mTemplateBlender) {
    SBI_LOG(E, function) << "lumo: no lens frames or not initialised";
    return false;
  }
  images[0].getMatVector(all);
  if (static_cast<int>(all.size()) < mAllLensNum ||
      static_cast<int>(mAvailableIndexVect.size()) != mAllLensNum) {
    SBI_LOG(E, function) << "lumo: " << all.size() << " lens frames for " << mAllLensNum
                         << " lenses";
    return false;
  }
  selected.clear();
  for (int k = 0; k < mAllLensNum; ++k) {
    if (mAvailableIndexVect[k]) selected.push_back(all[k]);
  }
  for (const cv::Mat& m : selected) {
    if (m.empty()) {
      SBI_LOG(E, function) << "lumo: empty lens frame";
      return false;
    }
  }
  // The maps are sized for mLensNum bands, so a different number of picked frames is refused.
  return static_cast<int>(selected.size()) == mLensNum;
}

// The map is bent first because the template blender reads it while blending. The template blender
// gets the original list, not the selection. Refused frames also return 0, and the outputs are
// then not touched.
int SeamlessBlenderImpl::blendImage(std::vector<cv::_InputArray> images,
                                    std::vector<cv::_InputOutputArray> outputs) {
  std::vector<cv::Mat> all, selected;
  if (!selectFrames(images, "blendImage", all, selected)) return 0;
  getOpFisheye2SphereMap(selected, mFisheye2SphereMap, getColor2UcharAlpha(), 0);
  mTemplateBlender->blendImage(images, outputs);
  return 0;
}

// Takes the same path as blendImage, but passes motion 1 to the flow step and ends in the template
// blender's blendFrame.
int SeamlessBlenderImpl::blendFrame(std::vector<cv::_InputArray> images,
                                    std::vector<cv::_InputOutputArray> outputs) {
  std::vector<cv::Mat> all, selected;
  if (!selectFrames(images, "blendFrame", all, selected)) return 0;
  getOpFisheye2SphereMap(selected, mFisheye2SphereMap, getColor2UcharAlpha(), 1);
  mTemplateBlender->blendFrame(images, outputs);
  return 0;
}

// Bends the map for these frames and hands it out without blending. A cv::Mat passed as map ends
// up sharing the live pixels, so clone it if it has to outlast the next frame.
int SeamlessBlenderImpl::setFrame(std::vector<cv::_InputArray> images,
                                  const cv::_InputOutputArray& map) {
  std::vector<cv::Mat> all, selected;
  if (!selectFrames(images, "setFrame", all, selected)) return 0;
  getOpFisheye2SphereMap(selected, mFisheye2SphereMap, getColor2UcharAlpha(), 1);
  getFisheye2SphereMap(map);
  return 0;
}

// The old stitchers are dropped before the checks, so a refused call leaves none and the seams
// fall back to DIS flow. Seam i pairs the right map of lens i with the left map of lens i + 1, as
// the per-frame step does.
void SeamlessBlenderImpl::initDynamicStitcher(int a, int b, const std::vector<int>& list,
                                              std::string text) {
  mDynamicStitchers.clear();
  const int N = mLensNum, w = mScaledLineWidth, h = mScaledLineHeight;
  if (N < 1 || mLineRects.size() != static_cast<size_t>(N) ||
      mLeftFisheye2LineMap.rows != N * h || mRightFisheye2LineMap.rows != N * h) {
    SBI_LOG(E, "initDynamicStitcher") << "lumo: no seam maps, call init first";
    return;
  }
  for (int i = 0; i < N; ++i) {
    auto stitcher = std::make_shared<DynamicStitcher>();
    mDynamicStitchers.push_back(stitcher);
    cv::Mat leftMap = mRightFisheye2LineMap(mLineRects[i]);
    cv::Mat rightMap = mLeftFisheye2LineMap(mLineRects[(i + 1) % N]);
    stitcher->init(leftMap, rightMap, a, b, w, h, list, text);
  }
}

bool SeamlessBlenderImpl::hasDynamicStitchers() const {
  return dynamicStitchersReady(mDynamicStitchers);
}

void SeamlessBlenderImpl::calcSeamFlow(int seam, cv::Mat& left, cv::Mat& right,
                                       cv::Mat& flowL2R, cv::Mat& flowR2L, int motion) {
  seamFlow(mOpticalFlows, mDynamicStitchers, seam, left, right, flowL2R, flowR2L, motion);
}

// frames must hold the lenses in use in band order. If a check fails, the map keeps its content,
// including bends from an earlier frame. The strips are 8-bit whatever the frame depth, which is
// what scale is for, and frame 0 sets the channel count for all lenses.
void SeamlessBlenderImpl::getOpFisheye2SphereMap(const cv::_InputArray& images, cv::Mat& map,
                                                 float scale, int motion) {
  std::vector<cv::Mat> frames;
  images.getMatVector(frames);
  const int N = mLensNum;
  const int w = mScaledLineWidth, h = mScaledLineHeight;
  if (N < 1 || static_cast<int>(frames.size()) < N || frames[0].empty() ||
      static_cast<int>(mOpticalFlows.size()) < N || mLineRects.size() != static_cast<size_t>(N) ||
      map.rows != N * mMapHeight) {
    return;
  }
  // exchange returns the former value, so the warning appears once per instance. The flag is
  // touched only when the fallback applies, because && stops before it otherwise.
  if (mOptflowType == DYNAMIC_STITCHER && !hasDynamicStitchers() &&
      !mDynamicFallbackLogged.exchange(true)) {
    SBI_LOG(W, "getOpFisheye2SphereMap")
        << "lumo: no dynamic stitcher set up, the seams use DIS flow";
  }
  const int c = frames[0].channels();
  const int stripType = CV_8UC(c);
  const bool fullSize = w == mLineWidth && h == mLineHeight;
  const int H = mMapHeight;
  kerfa::ParallelBands(N, [&](int i) {
    const int r = (i + 1) % N;
    cv::Mat left(h, w, stripType), right(h, w, stripType);
    const cv::Mat leftMap = mRightFisheye2LineMap(mLineRects[i]);
    const cv::Mat rightMap = mLeftFisheye2LineMap(mLineRects[r]);
    if (fullSize) {
      Transform::getImageNormUchar(frames[i], left, leftMap, scale, 2);
      Transform::getImageNormUchar(frames[r], right, rightMap, scale, 2);
    } else {
      cv::Mat bigLeft(mLineHeight, mLineWidth, stripType), bigRight(mLineHeight, mLineWidth,
                                                                   stripType);
      Transform::getImageNormUchar(frames[i], bigLeft, leftMap, scale, 2);
      Transform::getImageNormUchar(frames[r], bigRight, rightMap, scale, 2);
      cv::resize(bigLeft, left, cv::Size(w, h), 0, 0, cv::INTER_AREA);
      cv::resize(bigRight, right, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    }
    // Smoothing affects only what the flow step sees, since the output is sampled from the fisheye
    // frames through the map. Speeds other than MEDIUM and SLOW skip it. A sigma of 0 for y means
    // the same sigma as for x.
    if (mSpeed == MEDIUM) {
      cv::GaussianBlur(left, left, cv::Size(5, 5), 1.8, 0);
      cv::GaussianBlur(right, right, cv::Size(5, 5), 1.8, 0);
    } else if (mSpeed == SLOW) {
      cv::GaussianBlur(left, left, cv::Size(7, 7), 2.7, 0);
      cv::GaussianBlur(right, right, cv::Size(7, 7), 2.7, 0);
    }
    cv::Mat l2r = mFlowL2R(mLineRects[i]);
    cv::Mat r2l = mFlowR2L(mLineRects[i]);
    calcSeamFlow(i, left, right, l2r, r2l, motion);
    // The strips are numbered by the lens to the right of the seam, so seam i reads band r. Both
    // line maps above were built on that same strip.
    const cv::Mat coords = mLine2SphereMap(cv::Rect(0, r * H, mMapWidth, H));
    cv::Mat outI = map(mSphereRects[i]);
    cv::Mat outR = map(mSphereRects[r]);
    // Two tasks write into each band of the map: task i bends the right zone of lens i while task
    // i - 1 bends its left zone, so the two zones of a lens must not overlap. Lens i follows the
    // right-to-left flow and lens r the left-to-right one.
    getLineSphereMap(leftMap, r2l, mRightSphereAlpha(mSphereRects[i]), coords, outI, 0, 2);
    getLineSphereMap(rightMap, l2r, mLeftSphereAlpha(mSphereRects[r]), coords, outR, 0, 2);
  });
}

// Moves each zone pixel along the flow by the share of weight the lens lacks. With a flow of 4
// columns, strip column 10 becomes 11 at weight 0.75 and 13 at weight 0.25. The shift fades out as
// the weight nears 1, so the bent zone joins the unbent map without a step.
void SeamlessBlenderImpl::getLineSphereMap(const cv::Mat& lineMap, const cv::Mat& flow,
                                           const cv::Mat& alpha, const cv::Mat& lineCoords,
                                           cv::Mat& out, int, int threads) {
  const int rows = out.rows;
  const int w = lineMap.cols, h = lineMap.rows;
  if (threads < 1 || rows < 1 || w < 1 || h < 1 || !lineMap.isContinuous() ||
      !flow.isContinuous() || flow.size() != lineMap.size()) {
    return;
  }
  // The last band takes the remainder: 5 rows on 2 threads split into rows 0 to 1 and 2 to 4. With
  // more threads than rows, range is 0 and the last band does them all.
  const int range = rows / threads;
  const float maxX = static_cast<float>(w - 1), maxY = static_cast<float>(h - 1);
  kerfa::ParallelBands(threads, [&](int t) {
    const int begin = t * range;
    const int end = t == threads - 1 ? rows : begin + range;
    for (int y = begin; y < end; ++y) {
      const float* a = alpha.ptr<float>(y);
      const cv::Vec2f* coords = lineCoords.ptr<cv::Vec2f>(y);
      cv::Vec2f* o = out.ptr<cv::Vec2f>(y);
      for (int x = 0; x < out.cols; ++x) {
        const float weight = a[x];
        if (!(weight > 0.0f && weight < 1.0f)) continue;
        const float cx = coords[x][0], cy = coords[x][1];
        // The sampler of Transform::slerpFloat (x wraps, y is clamped), inlined for the hot loop.
        cv::Vec2f f;
        detail::sample<true, false>(flow, cx, cy, f, 2);
        float nx = cx + (1.0f - weight) * f[0];
        float ny = cy + (1.0f - weight) * f[1];
        // Keeps the sample inside the strip. The test is written so that a NaN, which fails any
        // comparison, becomes 0.
        nx = nx > 0.0f ? std::min(nx, maxX) : 0.0f;
        ny = ny > 0.0f ? std::min(ny, maxY) : 0.0f;
        detail::sample<true, false>(lineMap, nx, ny, o[x], 2);
      }
    }
  });
}

namespace {

// A buffer that already fits is kept, so the caller's other headers onto it still see the result.
bool recreateStrip(const cv::_OutputArray& out, int rows, int cols, int type) {
  if (out.empty() || out.rows() != rows || out.cols() != cols || out.type() != type) {
    out.create(rows, cols, type);
  }
  return true;
}

}  // namespace

// Renders the two lenses of one seam into its strip, without smoothing or flow. The availability
// flags are not applied here: images has to hold the lenses in use in order, and index counts
// among those. Bad arguments return -1 before the outputs are touched.
int SeamlessBlenderImpl::blendLine(const cv::_InputArray& images, int index,
                                   const cv::_OutputArray& left, const cv::_OutputArray& right) {
  if (!images.isMatVector() || !left.isMat() || !right.isMat()) {
    SBI_LOG(E, "blendLine") << "invalid input. ";
    return -1;
  }
  std::vector<cv::Mat> frames;
  images.getMatVector(frames);
  const int N = mLensNum, w = mScaledLineWidth, h = mScaledLineHeight;
  if (N < 1 || index < 0 || index >= N || static_cast<int>(frames.size()) < N ||
      mLineRects.size() != static_cast<size_t>(N)) {
    SBI_LOG(E, "blendLine") << "invalid input. ";
    return -1;
  }
  const int r = (index + 1) % N;
  recreateStrip(left, h, w, frames[index].type());
  recreateStrip(right, h, w, frames[r].type());
  cv::Mat l = left.getMat(), rr = right.getMat();
  const float scale = getColor2UcharAlpha();
  cv::Mat l8(h, w, CV_8UC(frames[index].channels())), r8(h, w, CV_8UC(frames[r].channels()));
  Transform::getImageNormUchar(frames[index], l8, mRightFisheye2LineMap(mLineRects[index]), scale,
                               2);
  Transform::getImageNormUchar(frames[r], r8, mLeftFisheye2LineMap(mLineRects[r]), scale, 2);
  // l already has the right size and type, so convertTo writes into the caller's buffer. No factor
  // is given, so a 16-bit output still holds values from 0 to 255.
  l8.convertTo(l, l.depth());
  r8.convertTo(rr, rr.depth());
  return 0;
}

// Renders every seam in one call. The outputs are sized before the frames are checked, so they may
// change even when the result is -1. With no lens in use they get zero width and the result is 0.
int SeamlessBlenderImpl::blendLine(const cv::_InputArray& images, const cv::_OutputArray& left,
                                   const cv::_OutputArray& right) {
  const int N = mLensNum, w = mScaledLineWidth, h = mScaledLineHeight;
  recreateStrip(left, h, std::max(N, 0) * w, CV_8UC3);
  recreateStrip(right, h, std::max(N, 0) * w, CV_8UC3);
  if (N < 1) return 0;
  std::vector<cv::Mat> frames;
  images.getMatVector(frames);
  if (static_cast<int>(frames.size()) < N || mLineRects.size() != static_cast<size_t>(N)) {
    SBI_LOG(E, "blendLine") << "invalid input. ";
    return -1;
  }
  cv::Mat L = left.getMat(), R = right.getMat();
  const int B = L.cols, half = B / 2;
  const float scale = getColor2UcharAlpha();
  for (int v = 0; v < N; ++v) {
    const int r = (v + 1) % N;
    cv::Mat l8(h, w, CV_8UC(frames[v].channels())), r8(h, w, CV_8UC(frames[r].channels()));
    Transform::getImageNormUchar(frames[v], l8, mRightFisheye2LineMap(mLineRects[v]), scale, 2);
    Transform::getImageNormUchar(frames[r], r8, mLeftFisheye2LineMap(mLineRects[r]), scale, 2);
    const cv::Rect at((v * w + half) % B, 0, w, h);
    if (l8.type() == CV_8UC3) l8.copyTo(L(at));
    if (r8.type() == CV_8UC3) r8.copyTo(R(at));
  }
  return 0;
}

// The logo is not stored here, so a call made before beforeInit has created the template blender
// has no effect. The same holds for setRotation.
void SeamlessBlenderImpl::setLogoImage(const cv::_InputArray& logo) {
  if (mTemplateBlender) mTemplateBlender->setLogoImage(logo);
}

void SeamlessBlenderImpl::setLogoImage(const std::vector<cv::_InputArray>& logos,
                                       const std::vector<cv::_InputArray>& alphas) {
  if (mTemplateBlender) mTemplateBlender->setLogoImage(logos, alphas);
}

void SeamlessBlenderImpl::setRotation(const cv::_InputArray& rotation) {
  if (mTemplateBlender) mTemplateBlender->setRotation(rotation);
}

// The value is stored as well as forwarded, so it may be set before init: configureTemplateBlender
// passes it to the next template blender. setTopColorAdjust works the same way.
void SeamlessBlenderImpl::setColorAdjustment(bool flag) {
  mColorAdjustment = flag;
  if (mTemplateBlender) mTemplateBlender->setColorAdjustment(flag);
}

void SeamlessBlenderImpl::setTopColorAdjust(float value) {
  mTopColorAdjust = value;
  if (mTemplateBlender) mTemplateBlender->setTopColorAdjust(value);
}

// copyTo makes a separate copy; a plain assignment would share the pixels, and the copy would be
// bent along with the map.
void SeamlessBlenderImpl::keepPlainMap() { mFisheye2SphereMap.copyTo(mPlainFisheye2SphereMap); }

// With equal size and type, copyTo writes into the existing buffer, which the template blender
// shares. A mismatch would make it allocate a new one, so nothing is restored then.
void SeamlessBlenderImpl::restorePlainMap() {
  if (!mPlainFisheye2SphereMap.empty() &&
      mPlainFisheye2SphereMap.size() == mFisheye2SphereMap.size() &&
      mPlainFisheye2SphereMap.type() == mFisheye2SphereMap.type()) {
    mPlainFisheye2SphereMap.copyTo(mFisheye2SphereMap);
  }
}

// A whole map replaces the member, while per-lens input goes to the template blender alone. A
// cv::Mat is taken over without copying its pixels, so later frames bend the caller's matrix too.
// The line maps derive from the map and are rebuilt after it is set.
void SeamlessBlenderImpl::setFisheye2SphereMap(const cv::_InputArray& map, bool perLens) {
  if (!mTemplateBlender) return;
  if (!perLens) mFisheye2SphereMap = map.isMat() ? *static_cast<const cv::Mat*>(map.getObj())
                                                 : map.getMat();
  mTemplateBlender->setFisheye2SphereMap(map, perLens);
  getFisheye2LineMap();
  keepPlainMap();
}

// Expects the plain map to be restored and the template blender's fixer step to be done. The line
// maps are rebuilt at the end, or the strips would still be rendered through the former geometry.
void SeamlessBlenderImpl::finishTopFixer(const std::vector<cv::Mat>& used, float scale,
                                         bool mask) {
  if (mRefineTopFixerFlag) {
    mTopBtmFixer->refineTopWithOpticalFlow(used, scale);
  } else {
    mTopBtmFixer->btmMaskAngle = 5.0f;
  }
  if (mask) {
    mTopBtmFixer->maskSphereAlpha(mLeftSphereAlpha);
    mTopBtmFixer->maskSphereAlpha(mRightSphereAlpha);
  }
  getFisheye2LineMap();
  keepPlainMap();
}

void SeamlessBlenderImpl::setTopFixerImage(std::vector<cv::_InputArray> images) {
  if (!mTopFixerFlag) return;
  if (!mTopBtmFixer || !mTemplateBlender) {
    SBI_LOG(W, "setTopFixerImage") << "lumo: no top fixer, init with the top fixer on first";
    return;
  }
  std::vector<cv::Mat> all, used;
  if (!selectFrames(images, "setTopFixerImage", all, used)) return;
  // The fixer and the line maps start from the unbent map, not from the last frame's bends.
  restorePlainMap();
  mTemplateBlender->setTopFixerImage(images);
  // The time logged covers finishTopFixer, not the template blender's step before it. Ticks
  // divided by the tick frequency give seconds.
  const int64 start = cv::getTickCount();
  finishTopFixer(used, getColor2UcharAlpha(), true);
  SBI_LOG(I, "setTopFixerImage")
      << "Seamless topFixer time:"
      << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
}

// Keeps the order of setTopFixerImage: restore, template blender, finish. It passes mask as false,
// so the weight planes are not masked again.
void SeamlessBlenderImpl::updateTopFixer(std::vector<cv::_InputArray> images) {
  if (!mTopFixerFlag) return;
  if (!mTopBtmFixer || !mTemplateBlender) {
    SBI_LOG(W, "updateTopFixer") << "lumo: no top fixer, init with the top fixer on first";
    return;
  }
  std::vector<cv::Mat> all, used;
  if (!selectFrames(images, "updateTopFixer", all, used)) return;
  restorePlainMap();
  mTemplateBlender->updateTopFixer(images);
  const int64 start = cv::getTickCount();
  finishTopFixer(used, getColor2UcharAlpha(), false);
  SBI_LOG(I, "updateTopFixer")
      << "Seamless update topFixer time:"
      << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
}

void SeamlessBlenderImpl::resetTopFixer() {
  if (!mTemplateBlender) return;
  mTemplateBlender->resetTopFixer();
  if (mTopBtmFixer) mTopBtmFixer->reset();
}

// Passing the member itself does nothing. A cv::Mat receives a header onto the live map, while
// other array kinds get a copy of their own.
void SeamlessBlenderImpl::getFisheye2SphereMap(const cv::_InputOutputArray& out) {
  if (out.isMat() && out.getObj() == &mFisheye2SphereMap) return;
  if (out.isMat()) {
    *static_cast<cv::Mat*>(out.getObj()) = mFisheye2SphereMap;
  } else {
    mFisheye2SphereMap.copyTo(out);
  }
}

// Hands out the template blender's weights, not the zone weights that steer the bending here.
// Before the template blender exists, out is left unchanged.
void SeamlessBlenderImpl::getSphereAlpha(const cv::_InputOutputArray& out) {
  if (mTemplateBlender) mTemplateBlender->getSphereAlpha(out);
}

void SeamlessBlenderImpl::getSphereAlphaIndex(const cv::_InputOutputArray& out) {
  if (mTemplateBlender) mTemplateBlender->getSphereAlphaIndex(out);
}

void SeamlessBlenderImpl::getSeamLinePos(std::vector<float>& out) {
  if (&out != &mSeamLinePos) out = mSeamLinePos;
}

}  // namespace stitcher_ostra
}  // namespace vlm
