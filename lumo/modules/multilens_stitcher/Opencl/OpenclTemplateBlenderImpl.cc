/*
 * Stitches fisheye frames into one panorama on the device from prebuilt tables and per-lens
 * weights. init must come first: getAlpha1 makes the sphere map, weights and lens index from the
 * seam lines, getMap makes the lens tables, and then the top fixer, VR180 mask and colour
 * adjusters are set up from these. A blend picks an output window for each plane, binds the
 * frames, refreshes the colour gains if they are on and runs one kernel. Per-lens tables are
 * stacked vertically, with block k starting at row k * mapHeight. New seams rebuild the weights,
 * while external maps and the top fixer alter the lens tables between blends.
 */
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderImpl.h"

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include "logging/llog.h"
#include "multilens_stitcher/ColorAdjustment/OpenclColorAdjustment.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/OpenclDewarp.h"
#include "multilens_stitcher/Opencl/ocl_launch.h"
#include "multilens_stitcher/TemplateBlender/logo_planes.h"
#include "multilens_stitcher/TemplateBlender/opencl_vlm_template.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

// A macro rather than a function so that __LINE__ is the line of the caller; lvl is pasted onto
// LOG_LEVEL_, so it must be a bare letter such as E, W or I.
#define OTB_LOG(lvl, fn) \
  ::vlm::LLogMessage("OpenclTemplateBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

using detail::isWholeBuffer;

// The centre of the sector from seam a to seam b (degrees), across 360 when b < a.
float sectorCentre(float a, float b) {
  // For a = 350 and b = 10 the plain mean would be 180, on the far side of the sphere; adding 360
  // to b gives (350 + 370) / 2 = 360, which fmod brings back to 0.
  if (b >= a) return (a + b) * 0.5f;
  return static_cast<float>(std::fmod((a + (b + 360.0f)) * 0.5f, 360.0));
}

// A UMat argument is shared; anything else is copied to the device, so the result never
// depends on the lifetime of the caller's host matrix.
cv::UMat deviceArray(const cv::_InputArray& a) {
  if (a.kind() == cv::_InputArray::UMAT) return a.getUMat();
  cv::UMat u;
  // An empty argument yields an empty UMat, which callers then turn down through hasShape where
  // the shape matters.
  if (!a.empty()) a.getMat().copyTo(u);
  return u;
}

bool hasShape(const cv::UMat& m, int rows, int cols, int type) {
  return m.rows == rows && m.cols == cols && m.type() == type && m.dims == 2;
}

// Contents survive when the shape already fits; a newly created buffer is uninitialised, so
// whoever asks for it has to fill it before reading.
void ensureShape(cv::UMat& m, int rows, int cols, int type) {
  if (!hasShape(m, rows, cols, type)) m.create(rows, cols, type);
}

// Kernel statuses below -1 are failures of the device; -1 from the alpha builders only says
// that a seam pair is degenerate (equal bounds), which one lens in use makes on purpose.
void keepFirstFailure(int& status, int result) {
  // The first real failure sticks: results 0, -1, -5, -30 leave status at -5.
  if (status == 0 && result < -1) status = result;
}

}  // namespace

OpenclTemplateBlenderImpl::OpenclTemplateBlenderImpl() {
  // In degrees, like the seam lines it is passed along with to the alpha kernels.
  blendAngle = 20.0f;
  // With the identity as default, blending before any setRotation call leaves the panorama
  // unrotated.
  cv::Mat identity = cv::Mat::eye(3, 3, CV_32FC1);
  identity.copyTo(rotation);
}

OpenclTemplateBlenderImpl::~OpenclTemplateBlenderImpl() = default;

// ---- init and tables ---------------------------------------------------------------------

lumo::aError OpenclTemplateBlenderImpl::init(const std::string& offsetText) {
  return lumo::CatchAll([&]() -> lumo::aError {
    // OpenCV keeps this switch per thread, so it acts on the thread that calls init.
    cv::ocl::setUseOpenCL(true);
    setOffset(offsetText);
    // Flags left from a setup with another lens count cannot be matched to the new lenses, so all
    // lenses are taken as in use. The max keeps a negative count from turning into a huge size_t.
    if (static_cast<int>(availableIndexVect.size()) != fullCircleNum) {
      availableIndexVect.assign(static_cast<size_t>(std::max(fullCircleNum, 0)), true);
    }
    LUMO_GUARD_TEXT(!lensParamsComplete(), lumo::kErrInvalidParam, "no lens in use");
    // The alpha index has one bit per lens in use.
    LUMO_GUARD_TEXT(mapWidth < 1 || mapHeight < 2 || circleNum > 8, lumo::kErrInvalidParam,
                    "map size or lens count out of range");
    // The seam lines have to exist before getAlpha1, which needs exactly one for each lens in use.
    initLinePose();
    int status = getAlpha1(panoType, blendAngle, 0, 0);
    const int mapStatus = getMap(panoType);
    // Both table builders run before the check; if both fail, the status of getAlpha1 is the one
    // kept.
    if (status == 0) status = mapStatus;
    LUMO_GUARD_TEXT(status != 0, lumo::kErrOpenCL2, "a table kernel failed");
    if (topFixerFlag) {
      // The fixer numbers lenses and map blocks with the same index, which holds only while no
      // lens is left out. It also reads the sphere map, mapROI and the lens tables, hence its
      // place after getAlpha1 and getMap.
      if (fullCircleNum == circleNum) {
        initTopFixer();
      } else {
        OTB_LOG(W, "init") << "lumo: Top Fixer only support ALL Aailable Mode";
        topFixerFlag = false;
      }
    }
    if (mVR180Flag) {
      LUMO_GUARD_TEXT(opencl_vlm_template::ocl_getVR180MaskAlpha(VR180MaskAlpha, sphereMap) != 0,
                      lumo::kErrOpenCL2, "the VR180 mask kernel failed");
    } else {
      // The blend kernel is handed a mask on each call, so a single zero pixel fills that argument
      // when VR180 is off.
      VR180MaskAlpha = cv::UMat::zeros(1, 1, CV_32FC1);
    }
    if (colorAdjustFlag) {
      // Comes after getMap and initLinePose because the adjusters are given the lens tables and
      // seam lines as they stand now.
      initColorAdjustment();
    } else {
      // Stands in for the gains argument of the blend kernel when no gains are computed; blend
      // passes a flag telling the kernel which case it is.
      ensureShape(dummyColorAlpha, 1, 1, CV_32FC1);
    }
    return lumo::aError();
  });
}

// Rebuilds the weight block of each lens from the seam lines, then the index that marks which
// lenses have weight at a pixel. With seamMode 1 the seams are worked out from evenly spaced
// lenses, otherwise seamLinePos is used. A non-zero flag widens both outer bounds to the point
// opposite the sector centre. init, setSeamLinePos and setSeamLinePosOffset all come through here.
int OpenclTemplateBlenderImpl::getAlpha1(PANOTYPE p, float angle, int seamMode, int flag) {
  int status = 0;
  // The sphere map depends on the map size alone, so it is kept across seam changes and made again
  // only when the size differs.
  if (!hasShape(sphereMap, mapHeight, mapWidth, CV_32FC3)) {
    sphereMap.create(mapHeight, mapWidth, CV_32FC3);
    sphereMap.setTo(cv::Scalar::all(0));
    const int r = opencl_vlm_template::opencl_getSphereMap(sphereMap);
    // Here -1 is a true failure, unlike in the alpha builders, so it is replaced by a code that
    // callers will not mistake for a degenerate seam.
    if (r != 0) status = r < -1 ? r : lumo::kErrOpenCL2;
  }
  const int n = circleNum;
  if (!hasShape(sphereAlpha, n * mapHeight, mapWidth, CV_32FC1)) {
    sphereAlpha.create(n * mapHeight, mapWidth, CV_32FC1);
    sphereAlpha.setTo(cv::Scalar::all(0));
    // The left and right weights share the layout of sphereAlpha, so one shape test covers all
    // three.
    sphereAlpha.copyTo(leftSphereAlpha);
    sphereAlpha.copyTo(rightSphereAlpha);
  }
  mapROI.clear();
  // With mapHeight 256, lens 2 owns rows 512 to 767.
  for (int i = 0; i < n; ++i) mapROI.emplace_back(0, i * mapHeight, mapWidth, mapHeight);

  std::vector<float> a;
  if (seamMode == 1) {
    const int N = fullCircleNum;
    // When the flags do not match the lens count they are ignored and each lens counts as
    // available.
    const bool flagsFit = static_cast<int>(availableIndexVect.size()) == N;
    auto available = [&](int j) { return !flagsFit || availableIndexVect[j]; };
    for (int j = 0; j < N; ++j) {
      if (!available(j)) continue;
      int u = j;
      // Walks backwards around the ring to the nearest available lens. It always ends, at the
      // latest on j itself, which was tested above.
      do {
        u = (u + N - 1) % N;
      } while (!available(u));
      const float thetaJ = static_cast<float>(j) * 360.0f / static_cast<float>(N) + 180.0f;
      const float thetaU = static_cast<float>(u) * 360.0f / static_cast<float>(N) + 180.0f;
      const float F = std::fmod(thetaU, 360.0f), w = std::fmod(thetaJ, 360.0f);
      // The seam lies midway between a lens and its available predecessor, with 360 added when the
      // pair straddles zero. For four lenses, j = 0 sits at 180 and its predecessor at 90, giving
      // 135; j = 2 sits at 0 and its predecessor at 270, giving (360 + 270) / 2 = 315.
      a.push_back(std::fmod(((w < F ? w + 360.0f : w) + F) * 0.5f, 360.0f));
    }
    if (allLensAvailable && n >= 1) {
      const float d = 180.0f / static_cast<float>(n);
      if (panoType == LEFT_EYE) {
        for (float& s : seamLinePos) s += d;
      } else if (panoType == RIGHT_EYE) {
        for (float& s : seamLinePos) s -= d;
      }
    }
  } else {
    a = seamLinePos;
  }
  // The loop below indexes a by lens, so it needs one seam per lens; on a mismatch the weights are
  // left as they stood.
  if (static_cast<int>(a.size()) != n || n < 1) {
    OTB_LOG(E, "getAlpha1") << "lumo: getAlpha1: " << a.size() << " seam lines for " << n
                            << " lenses";
    return status;
  }

  for (int k = 0; k < n; ++k) {
    // Lens k covers the sector from seam k to seam k + 1. For seams 45, 135, 225, 315 and k = 0,
    // its own centre f is 90, and the centres of its neighbours, e and g, are 0 and 180; these
    // bound the left and right parts.
    const int prev = (k + n - 1) % n, next = (k + 1) % n, next2 = (k + 2) % n;
    const float e = sectorCentre(a[prev], a[k]);
    const float f = sectorCentre(a[k], a[next]);
    const float g = sectorCentre(a[next], a[next2]);
    cv::UMat mid = cv::UMat::zeros(mapHeight, mapWidth, CV_32FC1);
    cv::UMat left = cv::UMat::zeros(mapHeight, mapWidth, CV_32FC1);
    cv::UMat right = cv::UMat::zeros(mapHeight, mapWidth, CV_32FC1);
    keepFirstFailure(status, opencl_vlm_template::ocl_getMidSphereAlpha1(mid, a[k], a[next],
                                                                         sphereMap, p, angle));
    float leftOuter = e, rightOuter = g;
    // With f = 90 both outer bounds become 270, so the two side parts meet behind the lens instead
    // of stopping at the neighbours' centres.
    if (flag != 0) leftOuter = rightOuter = std::fmod(f + 180.0f, 360.0f);
    keepFirstFailure(status, opencl_vlm_template::ocl_getSphereAlpha1(left, a[k], leftOuter, f,
                                                                      angle, sphereMap, p, 0));
    keepFirstFailure(status, opencl_vlm_template::ocl_getSphereAlpha1(
                                 right, a[next], f, rightOuter, angle, sphereMap, p, 1));
    // These are views into the stacked matrices, so copyTo writes straight into block k as long as
    // size and type match; otherwise it would allocate a new buffer and the stack would stay
    // unchanged.
    cv::UMat leftBlock = leftSphereAlpha(mapROI[k]), rightBlock = rightSphereAlpha(mapROI[k]);
    left.copyTo(leftBlock);
    right.copyTo(rightBlock);
    // The full weight of a lens is its middle part plus both sides; left and right were stored
    // separately just before, as mid is overwritten here.
    cv::add(left, mid, mid);
    cv::add(right, mid, mid);
    // The first and last rows, at the poles, take the weights of the rows next to them. This reads
    // rows 1 and mapHeight - 2, which is why init demands a height of at least 2.
    mid.row(1).copyTo(mid.row(0));
    mid.row(mapHeight - 2).copyTo(mid.row(mapHeight - 1));
    cv::UMat block = sphereAlpha(mapROI[k]);
    mid.copyTo(block);
  }
  // The index kernel writes a whole map: it must have the map's size, not an older one.
  ensureShape(sphereAlphaIndex, mapHeight, mapWidth, CV_8UC1);
  // Has to follow the loop, since it reads the finished blocks of all lenses.
  opencl_vlm::getAlphaIndex(sphereAlpha, sphereAlphaIndex, mapWidth, mapHeight, n);
  return status;
}

// Fills one table block per lens in use from its centre, radius, size, type and pose. The panorama
// type is not used, and the result is always 0. If the lens parameters are incomplete the table
// keeps what it had, or zeros if it was just created.
int OpenclTemplateBlenderImpl::getMap(PANOTYPE) {
  const int n = circleNum;
  if (!hasShape(fisheye2SphereMap, n * mapHeight, mapWidth, CV_32FC2)) {
    fisheye2SphereMap.create(n * mapHeight, mapWidth, CV_32FC2);
    fisheye2SphereMap.setTo(cv::Scalar::all(0));
  }
  if (!lensParamsComplete()) return 0;
  for (int i = 0; i < n; ++i) {
    // getMapNorm refuses ROI views, so each lens is computed in a matrix of its own and then
    // copied into its block.
    cv::UMat m = cv::UMat::zeros(mapHeight, mapWidth, CV_32FC2);
    cv::Mat R = cv::Mat::eye(3, 3, CV_32FC1);
    // The three turns are accumulated in R, and rotations do not commute: changing the order of
    // pitch, yaw and roll would aim the lens elsewhere.
    Transform::rotPitch(pitchAngles[i] + 90, R.ptr<float>());
    Transform::rotYaw(yawAngles[i], R.ptr<float>());
    Transform::rotRoll(rollAngles[i], R.ptr<float>());
    cv::UMat Ru;
    R.copyTo(Ru);
    opencl_vlm::getMapNorm(m, circleX[i], circleY[i], circleRadius[i], lensWidths[i],
                           lensHeights[i], mapWidth, mapHeight, lensTypes[i], Ru, 0, 0, 0, 0, 0.0f,
                           0.0f);
    cv::UMat block = fisheye2SphereMap(cv::Rect(0, i * mapHeight, mapWidth, mapHeight));
    m.copyTo(block);
  }
  return 0;
}

void OpenclTemplateBlenderImpl::setSeamLinePos(const std::vector<float>& positions) {
  if (&positions != &seamLinePos) seamLinePos = positions;
  // Positions that do not match the lens count are stored without touching the weights, which
  // allows setting them before init has fixed the number of lenses.
  if (circleNum >= 1 && static_cast<int>(seamLinePos.size()) == circleNum) {
    getAlpha1(panoType, blendAngle, 0, 0);
  }
}

void OpenclTemplateBlenderImpl::setSeamLinePosOffset(const std::vector<float>& offsets) {
  if (static_cast<int>(offsets.size()) != circleNum) return;
  const std::vector<float> given = offsets;  // may be our own member
  // Seams are set back to their initial positions first, so repeated calls replace the earlier
  // offsets rather than adding to them.
  initLinePose();
  if (seamLinePos.size() != given.size()) return;
  for (size_t k = 0; k < given.size(); ++k) {
    // The 360 is added before fmod because fmod keeps the sign: seam 10 with offset 30 gives 340
    // instead of -20. This keeps the result in 0 to 360 for differences down to -360.
    seamLinePos[k] = std::fmod(seamLinePos[k] - given[k] + 360.0f, 360.0f);
  }
  if (circleNum >= 1) getAlpha1(panoType, blendAngle, 0, 0);
}

// Replaces the computed weights with the caller's, one matrix per lens in use. It needs the
// stacked buffer and mapROI that getAlpha1 creates, and anything but a vector of Mat or UMat is
// ignored without a log entry.
void OpenclTemplateBlenderImpl::setAlpha(const cv::_InputArray& alphas) {
  const int kind = alphas.kind();
  if (kind != cv::_InputArray::STD_VECTOR_UMAT && kind != cv::_InputArray::STD_VECTOR_MAT) return;
  std::vector<cv::UMat> given;
  if (kind == cv::_InputArray::STD_VECTOR_UMAT) {
    alphas.getUMatVector(given);
  } else {
    std::vector<cv::Mat> host;
    alphas.getMatVector(host);
    for (const cv::Mat& m : host) given.push_back(deviceArray(m));
  }
  bool ok = static_cast<int>(given.size()) == circleNum &&
            hasShape(sphereAlpha, circleNum * mapHeight, mapWidth, CV_32FC1) &&
            static_cast<int>(mapROI.size()) == circleNum;
  // All matrices are checked before the first one is written, so a bad list changes nothing.
  for (size_t k = 0; ok && k < given.size(); ++k) {
    ok = !given[k].empty() && given[k].type() == CV_32FC1;
  }
  if (!ok) {
    OTB_LOG(E, "setAlpha") << "lumo: setAlpha: " << given.size() << " alphas for " << circleNum
                           << " lenses, each must be CV_32FC1";
    return;
  }
  for (int k = 0; k < circleNum; ++k) {
    cv::UMat resized;
    // The given weights may have any size; they are stretched to the map size, without which
    // copyTo would not fit the block.
    cv::resize(given[k], resized, cv::Size(mapWidth, mapHeight), 0, 0, cv::INTER_LINEAR);
    cv::UMat block = sphereAlpha(mapROI[k]);
    resized.copyTo(block);
  }
}

// ---- colour equalisation -----------------------------------------------------------------

void OpenclTemplateBlenderImpl::setUpColorAdjusters(const std::vector<int>& gainTypes,
                                                    const std::vector<int>& tempTypes) {
  // The lists run in parallel, with entry k serving plane k in blend. tempTypes is read with the
  // index of gainTypes and so must be at least as long.
  colorAdjustments.clear();
  colorAlphas.clear();
  tempOuts.clear();
  for (size_t k = 0; k < gainTypes.size(); ++k) {
    colorAdjustments.push_back(std::make_shared<OpenclColorAdjustment>());
    // Unit gains until the equaliser first writes them: a refused equalisation then leaves the
    // lenses as they are instead of scaling them by whatever the buffer held.
    colorAlphas.emplace_back(circleNum * mapHeight, mapWidth, gainTypes[k], cv::Scalar::all(1.0));
    tempOuts.emplace_back();
    // One scratch image per lens in use, each the size of a single map block.
    for (int i = 0; i < circleNum; ++i) tempOuts[k].emplace_back(mapHeight, mapWidth, tempTypes[k]);
  }
  for (size_t k = 0; k < colorAdjustments.size(); ++k) {
    colorAdjustments[k]->setEye2SphereMap(fisheye2SphereMap);
    colorAdjustments[k]->setTempOut(tempOuts[k]);
    colorAdjustments[k]->setSeamLinePos(seamLinePos);
  }
}

void OpenclTemplateBlenderImpl::initColorAdjustment() {
  OTB_LOG(W, "initColorAdjustment") << "lumo: Generic color adjustment type used. ";
  // Only plane 0 gets an adjuster here, so blend runs further planes with gains off. Samples
  // deeper than 8 bits need the 16-bit scratch type.
  setUpColorAdjusters({CV_32FC1}, {bitType != BIT8 ? CV_16UC1 : CV_8UC1});
}

// ---- blending ----------------------------------------------------------------------------

std::vector<cv::UMat> OpenclTemplateBlenderImpl::framesInUse(
    const std::vector<cv::UMat>& all) const {
  std::vector<cv::UMat> kept;
  for (int j = 0; j < fullCircleNum && j < static_cast<int>(all.size()); ++j) {
    // Order is preserved: flags 1, 0, 1, 1 keep frames 0, 2 and 3. A frame without a flag counts
    // as not in use, and a short list gives fewer frames, which callers notice by comparing with
    // circleNum.
    if (j < static_cast<int>(availableIndexVect.size()) && availableIndexVect[j]) {
      kept.push_back(all[j]);
    }
  }
  return kept;
}

int OpenclTemplateBlenderImpl::sampleMax() const {
  if (bitType == BIT12) return 4095;
  if (bitType == BIT10) return 1023;
  // Any depth other than 10 or 12 bits is treated as 8 bits.
  return 255;
}

// Blends one plane into the window outROI, which the caller has to set beforehand. Returns the
// kernel's status, or -1 when the frames do not match the lenses or something throws, so no
// std::exception leaves this method.
int OpenclTemplateBlenderImpl::blend(const cv::_InputArray& images,
                                     const cv::_InputOutputArray& out, int plane) {
  try {
    std::vector<cv::UMat> all;
    images.getUMatVector(all);
    // Image parameter j is lens j's frame, so the lens table (full-offset numbers) addresses
    // the right one; a lens not in use takes the place of its frame with one in use, never read.
    const std::vector<cv::UMat> kept = framesInUse(all);
    if (static_cast<int>(all.size()) < fullCircleNum || static_cast<int>(kept.size()) != circleNum ||
        kept.empty() || static_cast<int>(availableIndexVect.size()) != fullCircleNum) {
      OTB_LOG(E, "blend") << "lumo: blend: " << all.size() << " frames for " << fullCircleNum
                          << " lenses (" << circleNum << " in use)";
      return -1;
    }
    // Entry k will hold the frame number of the k-th lens in use, and spare entries stay 255.
    // Flags 1, 0, 1, 1 give the table 0, 2, 3, 255 and the bound frames 0, 0, 2, 3, where frame 0
    // fills the slot of the idle lens.
    cv::Mat table(1, std::max<int>(static_cast<int>(availableIndexVect.size()), 1), CV_8UC1,
                  cv::Scalar(255));
    std::vector<cv::UMat> bound;
    int used = 0;
    for (int j = 0; j < fullCircleNum; ++j) {
      if (availableIndexVect[j]) {
        table.at<uchar>(0, used++) = static_cast<uchar>(j);
        bound.push_back(all[j]);
      } else {
        bound.push_back(kept[0]);
      }
    }
    cv::UMat idxDict;
    table.copyTo(idxDict);

    // The kernel writes into the caller's buffer; a host output is written through a device
    // view of its memory that is synchronised back when the view goes.
    cv::UMat hostView;
    if (out.kind() != cv::_InputArray::UMAT) hostView = out.getMatRef().getUMat(cv::ACCESS_RW);
    cv::UMat& dst = out.kind() == cv::_InputArray::UMAT ? out.getUMatRef() : hostView;

    outWidth = outROI.width;
    outHeight = outROI.height;
    const float maxVal = static_cast<float>(sampleMax());
    float blackVal = 0.0f;
    const int bt = blenderType;
    // For these blender types, planes 1 and 2 use the middle of the sample range, where YUV chroma
    // is neutral: 256 / 2 = 128, 1024 / 2 = 512, 4096 / 2 = 2048. The test compares raw enumerator
    // values, so renumbering the blender types means changing it too.
    if ((plane == 1 || plane == 2) && (bt == 4 || bt == 5 || (bt >= 7 && bt <= 12))) {
      blackVal = bitType == BIT12 ? 2048.0f : (bitType == BIT10 ? 512.0f : 128.0f);
    }
    // Gains need an adjuster and a gain buffer for this very plane; planes beyond those set up are
    // blended without them.
    const bool gains = colorAdjustFlag && plane >= 0 &&
                       plane < static_cast<int>(colorAdjustments.size()) &&
                       plane < static_cast<int>(colorAlphas.size()) && colorAdjustments[plane];
    if (gains) {
      // Must run before the kernel call, which reads the gains. It gets the compacted frames,
      // whose order matches the stacked blocks, not the list with filled slots.
      colorAdjustments[plane]->getColorAlpha(kept, colorAlphas[plane], static_cast<int>(maxVal));
    }
    const cv::UMat& colorAlpha = gains ? colorAlphas[plane] : dummyColorAlpha;
    // Rows of the output are as long as the caller's buffer, which the window may not fill.
    return opencl_vlm_template::ocl_alphaBlendAll(
        bound, idxDict, dst, fisheye2SphereMap, sphereAlpha, sphereAlphaIndex, sphereMap,
        rotation, colorAlpha, VR180MaskAlpha, gains, maxVal, blackVal, circleNum, outWidth,
        outHeight, dst.cols, mVR180Flag, outROI.x, outROI.y);
  } catch (const std::exception& e) {
    OTB_LOG(E, "blend") << "lumo: " << e.what();
    return -1;
  }
}

// Plane i of the input goes to plane i of the output, up to the shorter list. A failing plane does
// not stop the others, and the first non-zero status is returned.
int OpenclTemplateBlenderImpl::blendPlanes(std::vector<cv::_InputArray>& inputs,
                                           std::vector<cv::_InputOutputArray>& outputs) {
  int first = 0;
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    // The size is taken for each plane, so smaller chroma planes get a window in their own pixels.
    const cv::Size size = outputs[i].size();
    const int C = size.width, R = size.height;
    if (instanceCount == 1) {
      setOutROI(cv::Rect(0, 0, C, R));
    } else if (instanceCount == 2 && (instanceIndex == 0 || instanceIndex == 1)) {
      // Two instances share one output, side by side for VR180 and one above the other otherwise.
      // For 3840x1920, instance 1 gets x = 1920, y = 0, 1920x1920 in VR180 mode and x = 0, y =
      // 960, 3840x960 without it.
      if (mVR180Flag) {
        setOutROI(cv::Rect(instanceIndex * (C / 2), 0, C / 2, R));
      } else {
        setOutROI(cv::Rect(0, instanceIndex * (R / 2), C, R / 2));
      }
    }
    const int r = blend(inputs[i], outputs[i], static_cast<int>(i));
    if (first == 0) first = r;
  }
  return first;
}

int OpenclTemplateBlenderImpl::blendImage(std::vector<cv::_InputArray> inputs,
                                          std::vector<cv::_InputOutputArray> outputs) {
  // The frame mode is all that sets this apart from blendFrame; both then take the same path.
  setFrameMode(1);
  return blendPlanes(inputs, outputs);
}

int OpenclTemplateBlenderImpl::blendFrame(std::vector<cv::_InputArray> inputs,
                                          std::vector<cv::_InputOutputArray> outputs) {
  setFrameMode(2);
  return blendPlanes(inputs, outputs);
}

// ---- rotation, logos ---------------------------------------------------------------------

void OpenclTemplateBlenderImpl::setRotation(const cv::_InputArray& rot) {
  // A UMat is shared, so later writes by its owner reach later blends; a host matrix is copied.
  // The layout expected is that of the constructor's default, 3x3 CV_32FC1.
  rotation = deviceArray(rot);
}

// Does nothing at this level, as splitting a logo into planes depends on the pixel format; a
// format's own class overrides it and calls the overload below.
void OpenclTemplateBlenderImpl::setLogoImage(const cv::_InputArray&) {}

void OpenclTemplateBlenderImpl::setLogoImage(const std::vector<cv::_InputArray>& logos,
                                             const std::vector<cv::_InputArray>& alphas) {
  // Clearing before resizing drops the old alphas; resize alone would leave a stale one on any
  // logo that now comes without an alpha.
  logoImages.clear();
  logoAlphas.clear();
  logoImages.resize(logos.size());
  logoAlphas.resize(logos.size());
  for (size_t i = 0; i < logos.size(); ++i) {
    logoImages[i] = deviceArray(logos[i]);
    if (i < alphas.size()) logoAlphas[i] = deviceArray(alphas[i]);
  }
}

bool OpenclTemplateBlenderImpl::yuvLogoPlanes(const cv::_InputArray& logo, const char* source,
                                              std::vector<cv::Mat>& yuv, cv::Mat& alpha) {
  cv::Mat bgr;
  if (!detail::logoColourAndAlpha(logo, source, bgr, alpha)) return false;
  cv::Mat full;
  cv::cvtColor(bgr, full, cv::COLOR_BGR2YUV);
  // Gives Y, U and V at the full size of the logo; any chroma subsampling is left to the caller.
  cv::split(full, yuv);
  return true;
}

// ---- external maps and the top/bottom fixer ----------------------------------------------

void OpenclTemplateBlenderImpl::setFisheye2SphereMap(const cv::_InputArray& map, bool correct) {
  try {
    if (!correct) {
      cv::UMat given = deviceArray(map);
      if (!hasShape(given, circleNum * mapHeight, mapWidth, CV_32FC2) || !isWholeBuffer(given)) {
        OTB_LOG(E, "setFisheye2SphereMap")
            << "lumo: setFisheye2SphereMap: map of " << given.rows << "x" << given.cols
            << " type " << given.type() << " is not " << circleNum << " whole CV_32FC2 blocks of "
            << mapWidth << "x" << mapHeight;
        return;
      }
      // The map is adopted, not copied, when the caller passes a UMat, so both then refer to the
      // same buffer.
      fisheye2SphereMap = given;
      return;
    }
    // In this branch the map holds a block for each lens, used or not, and is packed down to the
    // lenses in use.
    cv::UMat src = deviceArray(map);
    if (!hasShape(src, fullCircleNum * mapHeight, mapWidth, CV_32FC2) || !isWholeBuffer(src) ||
        !hasShape(fisheye2SphereMap, circleNum * mapHeight, mapWidth, CV_32FC2) ||
        static_cast<int>(availableIndexVect.size()) != fullCircleNum) {
      OTB_LOG(E, "setFisheye2SphereMap")
          << "lumo: setFisheye2SphereMap: map of " << src.rows << "x" << src.cols << " type "
          << src.type() << " does not fit " << fullCircleNum << " lenses of " << mapWidth << "x"
          << mapHeight;
      return;
    }
    // Holds one lens at a time: getRealMap fills it and ocl_blendTopFisheyeMap consumes it before
    // the next lens overwrites it.
    ensureShape(topFixerMap, mapHeight, mapWidth, src.type());
    // The distances exist only after the fixer's first setImage; before that the map is copied
    // as it is.
    const bool correctPoles =
        topFixerReady() && circleNum >= 1 &&
        static_cast<int>(topBtmFixer->ceilingDistances.size()) >= circleNum &&
        static_cast<int>(topBtmFixer->floorDistances.size()) >= circleNum;
    if (correctPoles) {
      // Here i stands for both the lens in use and its block in src; the two agree because init
      // keeps the fixer only when all lenses are in use.
      for (int i = 0; i < circleNum; ++i) {
        const cv::Vec3f& p = cameraPoints[i];
        opencl_vlm::getRealMap(src, topFixerMap, sphereMap, cv::Point3_<float>(p[0], p[1], p[2]),
                               topBtmFixer->ceilingDistances[i], topBtmFixer->floorDistances[i],
                               i);
        opencl_vlm_template::ocl_blendTopFisheyeMap(src, topFixerMap, i, poleFeatherRatio);
      }
    }
    const bool sameBuffer = src.u == fisheye2SphereMap.u;
    int f = 0;
    for (int j = 0; j < fullCircleNum; ++j) {
      if (!availableIndexVect[j]) continue;
      // When source and target share a buffer, a block already in its place needs no copy.
      // Otherwise flags 1, 0, 1, 1 move blocks 0, 2, 3 to 0, 1, 2. As f never exceeds j, going
      // upwards never overwrites a block still to be read.
      if (!(sameBuffer && f == j)) {
        cv::UMat block = fisheye2SphereMap.rowRange(f * mapHeight, (f + 1) * mapHeight);
        src.rowRange(j * mapHeight, (j + 1) * mapHeight).copyTo(block);
      }
      ++f;
    }
  } catch (const std::exception& e) {
    OTB_LOG(E, "setFisheye2SphereMap") << "lumo: " << e.what();
  }
}

void OpenclTemplateBlenderImpl::initTopFixer() {
  std::vector<cv::UMat> views;
  for (int i = 0; i < circleNum; ++i) {
    // The views share memory with fisheye2SphereMap; no table is copied here.
    views.push_back(fisheye2SphereMap(cv::Rect(0, i * mapHeight, mapWidth, mapHeight)));
  }
  topBtmFixer = std::make_shared<vlm::TopBtmFixer>();
  topBtmFixer->panoType = panoType;
  topBtmFixer->setSphereMap(sphereMap);
  topBtmFixer->setFisheye2SphereMap(views);
  topBtmFixer->setCameraPoint(cameraPoints);
  topBtmFixer->setTopMasks(seamLinePos);
  topBtmFixer->setMapROI(mapROI);
}

bool OpenclTemplateBlenderImpl::topFixerReady() const {
  // The camera points are read per lens, so their count has to match the lenses in use.
  return topFixerFlag && topBtmFixer && static_cast<int>(cameraPoints.size()) == circleNum;
}

float OpenclTemplateBlenderImpl::topFixerScale() const {
  if (bitType == BIT10) return 0.25f;
  // Brings deeper samples to the 8-bit range: 4095 * 0.0625 is about 255.9, and 1023 * 0.25 is
  // about 255.8.
  if (bitType == BIT12) return 0.0625f;
  return 1.0f;
}

bool OpenclTemplateBlenderImpl::topFixerFrames(const std::vector<cv::_InputArray>& images,
                                               const char* function,
                                               std::vector<cv::UMat>& kept) const {
  std::vector<cv::UMat> all;
  // Only the first plane is looked at, and callers must have ruled out an empty list.
  images[0].getUMatVector(all);
  kept = framesInUse(all);
  if (static_cast<int>(kept.size()) == circleNum) return true;
  OTB_LOG(E, function) << "lumo: " << function << ": " << all.size() << " frames for "
                       << fullCircleNum << " lenses";
  return false;
}

void OpenclTemplateBlenderImpl::setTopFixerImage(std::vector<cv::_InputArray> images) {
  if (images.empty() || !topFixerReady()) return;
  try {
    std::vector<cv::UMat> kept;
    if (!topFixerFrames(images, "setTopFixerImage", kept)) return;
    const int64 start = cv::getTickCount();
    // setImage comes first because it finds the distances and hasTopHole; the weights and index
    // are passed on only if there is a hole, and the lens tables that blend reads are handed over
    // last.
    topBtmFixer->setImage(kept, topFixerScale());
    if (topBtmFixer->hasTopHole) topBtmFixer->setTopMaster(sphereAlpha, sphereAlphaIndex);
    topBtmFixer->uploadFisheye2SphereMap(fisheye2SphereMap);
    OTB_LOG(I, "setTopFixerImage")
        << "Template topFixer time:"
        << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
  } catch (const std::exception& e) {
    OTB_LOG(E, "setTopFixerImage") << "lumo: " << e.what();
  }
}

void OpenclTemplateBlenderImpl::updateTopFixer(std::vector<cv::_InputArray> images) {
  if (images.empty() || !topFixerReady()) return;
  try {
    std::vector<cv::UMat> kept;
    if (!topFixerFrames(images, "updateTopFixer", kept)) return;
    const int64 start = cv::getTickCount();
    // Unlike setTopFixerImage this leaves the weights alone; the two flags choose whether ceiling,
    // floor or both are updated.
    topBtmFixer->updateHeight(kept, topFixerScale(), updateCeilingFlag, updateFloorFlag);
    topBtmFixer->uploadFisheye2SphereMap(fisheye2SphereMap);
    OTB_LOG(I, "updateTopFixer")
        << "Template update topFixer time:"
        << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
  } catch (const std::exception& e) {
    OTB_LOG(E, "updateTopFixer") << "lumo: " << e.what();
  }
}

void OpenclTemplateBlenderImpl::resetTopFixer() {
  // Asks only for an existing fixer, not for topFixerReady, so it also works with the flag off and
  // does nothing before a fixer has been built.
  if (topBtmFixer) topBtmFixer->reset();
}

}  // namespace stitcher_ostra
}  // namespace vlm
