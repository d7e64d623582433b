/*
 * Calibrates a ring of six fisheye lenses from one image per lens. initParams fills the intrinsics
 * and extrinsics and has to run before addImage, which unfolds two side views per lens, matches
 * features across them and refines the lens records with a bundle adjustment. When either step
 * fails, the rotations fall back to an even ring and status holds the non-zero result. getOffset
 * and getRefinedOffset then write the records out as text, the second after fitting the rotations
 * to an ideal ring.
 */
#include "multilens_stitcher/AutoCalib/MultiCamAutoCalib.h"

#include <Eigen/Geometry>
#include <cstdint>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "logging/llog.h"
#include "lens/offset.h"
#include "multilens_stitcher/AutoCalib/optimizer/multi_fisheye_ba.h"
#include "multilens_stitcher/AutoCalib/optimizer/rotation_refiner.h"
#include "multilens_stitcher/AutoCalib/overlap_matching.h"

namespace {

constexpr int kLensCount = 6;
constexpr float kRatioMargin = 0.3f;
constexpr float kRingStep = 1.0471976f;  // pi / 3

bool UsableImage(const cv::Mat& image) {
  return !image.empty() && image.depth() == CV_8U &&
         (image.channels() == 1 || image.channels() == 3);
}

tagExtrincParams<float> RingRecord(float angle) {
  tagExtrincParams<float> record(0, 0, 0, 0, 0);
  const float v[3] = {angle, 0, 0};
  record.setAxisAngle(v);
  for (float& t : record.translation) t = 0;
  return record;
}

cv::Mat RotationOf(const tagExtrincParams<float>& record) {
  cv::Mat R(3, 3, CV_32F);
  record.getRotation(R.ptr<float>());
  return R;
}

// R has to be CV_32F: Rodrigues returns the vector in the type of its input, and it is read as
// float here.
void SetRotation(tagExtrincParams<float>& record, const cv::Mat& R) {
  cv::Mat v;
  cv::Rodrigues(R, v);
  record.setAxisAngle(v.ptr<float>());
}

double MillisecondsSince(int64_t start) {
  return static_cast<double>(cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();
}

}  // namespace

MultiCamAutoCalib::MultiCamAutoCalib() { LLOG(I) << "MultiCamAutoCalib Version:" << "1.0.0"; }

void MultiCamAutoCalib::setRandomSeed(uint32_t seed) {
  // randomGenerator and ransacSeed_ both go into ScreenMatchPairs, so seeding one without the
  // other would not make a run repeatable.
  randomGenerator = UniformRandomGenerator(seed);
  ransacSeed_ = seed;
}

// Sets a plain starting ring from image sizes. The centres and radii are checked for their count
// alone; the circles come from the size of lens 0. A 4000 x 3000 frame gives centre (2000, 1500)
// and radius 2000 for the six lenses.
void MultiCamAutoCalib::initParams(std::vector<float> centerX, std::vector<float> centerY,
                                   std::vector<float> radius, std::vector<int> widths,
                                   std::vector<int> heights,
                                   std::vector<vlm::Lens::LENSTYPE> lensTypes,
                                   vlm::Lens::LENSVER version, vlm::PANOTYPE /*panoType*/) {
  if (centerX.size() != kLensCount || centerY.size() != kLensCount ||
      radius.size() != kLensCount || widths.size() != kLensCount ||
      heights.size() != kLensCount || lensTypes.size() != kLensCount) {
    CV_Error(-28, "initial vector size not equal to 6!");
  }
  size = cv::Size(widths[0], heights[0]);
  // Version 6 runs round the ring the other way: lens 2 starts at -120 degrees instead of 120.
  const float step = version == 6 ? -kRingStep : kRingStep;
  intrinsics.clear();
  extrinsics.clear();
  for (int i = 0; i < kLensCount; ++i) {
    tagFisheyeIntrincParams<float> lens(lensTypes[i], version);
    lens.cx = static_cast<float>(size.width * 0.5);
    lens.cy = static_cast<float>(size.height * 0.5);
    lens.radius = static_cast<float>(size.width * 0.5);
    intrinsics.push_back(lens);
    extrinsics.push_back(RingRecord(static_cast<float>(i) * step));
  }
}

void MultiCamAutoCalib::initParams(const std::string& offset, int width, int height) {
  vlm::Offset parsed;
  parsed.setOffset(offset);
  int n = 0;
  parsed.getCircleNum(n);
  size = cv::Size(width, height);
  std::vector<int> widths;
  std::vector<int> heights;
  std::vector<vlm::Lens::LENSTYPE> types;
  std::vector<float> cx;
  std::vector<float> cy;
  std::vector<float> r;
  std::vector<float> first;
  std::vector<float> second;
  std::vector<float> third;
  // The lists are read just for a count of six, and then each must have six entries, because the
  // loop that builds the records indexes them without a check.
  bool complete = n == kLensCount;
  if (complete) {
    parsed.getWidthAndHeight(widths, heights);
    parsed.getLensType(types);
    complete = parsed.getCircle(cx, cy, r);
    parsed.getEuler(first, second, third);
    for (size_t len : {widths.size(), heights.size(), types.size(), cx.size(), cy.size(),
                       r.size(), first.size(), second.size(), third.size()}) {
      complete = complete && len >= static_cast<size_t>(kLensCount);
    }
  }
  if (!complete) {
    LLOG(I) << "Invalid Input Offset.";
    CV_Error(-212, "Invalid Input Offset.");
  }
  // The size test compares proportions by cross-multiplying in 64 bits, so there is no rounding or
  // int overflow: 4000 x 3000 fits an offset made at 2000 x 1500, as 3000 * 2000 equals 4000 *
  // 1500.
  const int w0 = widths[0];
  const int h0 = heights[0];
  // An empty lens 0 would pass the proportion test and scale every circle by infinity.
  if (w0 <= 0 || h0 <= 0 ||
      static_cast<int64_t>(height) * w0 != static_cast<int64_t>(width) * h0) {
    LLOG(I) << "Invalid Input Offset, Calibrate size is not compatible with offset.";
    CV_Error(-10, "Invalid Input Offset, Calibrate size is not compatible with offset.");
  }
  const float k = static_cast<float>(width) / static_cast<float>(w0);
  vlm::Lens::LENSVER version = 0;
  parsed.getVersion(version);
  intrinsics.clear();
  extrinsics.clear();
  for (int i = 0; i < kLensCount; ++i) {
    tagFisheyeIntrincParams<float> lens(types[i], version);
    lens.cx = cx[i] * k;
    lens.cy = cy[i] * k;
    lens.radius = r[i] * k;
    intrinsics.push_back(lens);
    extrinsics.emplace_back(second[i], third[i], first[i], types[i], version);
  }
}

// Runs the whole calibration before it returns, and leaves the result in status. The assignment
// copies matrix headers, so images shares its pixels with the caller.
void MultiCamAutoCalib::addImage(const std::vector<cv::Mat>& lensImages) {
  images = lensImages;
  status = runCalibration();
}

void MultiCamAutoCalib::installDefaultRing(float step) {
  extrinsics.clear();
  for (int i = 0; i < kLensCount; ++i) extrinsics.push_back(RingRecord(static_cast<float>(i) * step));
}

int MultiCamAutoCalib::runCalibration() {
  int64_t t0 = cv::getTickCount();
  int r = detectAndMatchPoints(points, matches);
  LLOG(I) << "detect and match time: " << MillisecondsSince(t0);
  if (r == 0) {
    t0 = cv::getTickCount();
    r = runBundleAdjustment(points, matches);
    LLOG(I) << "runBundleAdjustment: " << MillisecondsSince(t0);
    if (r == 0) return 0;
  }
  // Reached when either step failed. With an even ring in place the offset can still be written,
  // while the intrinsics stay as they were set and r reports the failure.
  const int version = intrinsics.empty() ? 0 : intrinsics[0].lensVersion;
  installDefaultRing(version == 7 || version == 8 ? kRingStep : -kRingStep);
  return r;
}

int MultiCamAutoCalib::runBundleAdjustment(const std::vector<std::vector<cv::Point2f>>& pts,
                                           const std::vector<std::vector<cv::DMatch>>& ms) {
  // The optimiser works on copies, and they replace the members just when it returns 0. A failed
  // run thus cannot leave half-refined lenses behind.
  std::vector<tagFisheyeIntrincParams<float>> intrinsicList = intrinsics;
  std::vector<tagExtrincParams<float>> extrinsicList = extrinsics;
  const int r = MultiFisheyeBAOptimize_with_SphereReproj(intrinsicList, extrinsicList, pts, ms,
                                                         refineCenter, refineRadius,
                                                         refineRotation);
  status = r;
  if (r == 0) {
    intrinsics = intrinsicList;
    extrinsics = extrinsicList;
  }
  if (refineRotation) AlignExtricToEarth();
  return status;
}

// Turns the six lenses together so that their first rotation rows add up to a vector along +x. Q
// takes (-1, 0, 0) to the negated sum; multiplied on the right it cancels in R_i * R_j^T, so the
// lenses keep their places relative to one another. A perfect ring has the row (1, 0, 0) six
// times, the sum is (-6, 0, 0) and Q is the identity.
void MultiCamAutoCalib::AlignExtricToEarth() {
  if (extrinsics.size() != kLensCount) return;
  std::vector<cv::Mat> rotations;
  Eigen::Vector3f sum(0, 0, 0);
  for (const tagExtrincParams<float>& record : extrinsics) {
    rotations.push_back(RotationOf(record));
    const float* m = rotations.back().ptr<float>();
    sum += Eigen::Vector3f(-m[0], -m[1], -m[2]);
  }
  const Eigen::Quaternionf q = Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f(-1, 0, 0), sum);
  const Eigen::Matrix3f Q = q.toRotationMatrix();
  cv::Mat Qm(3, 3, CV_32F);
  for (int r = 0; r < 3; ++r) {
    // Copied by element because Eigen stores columns first by default and OpenCV rows first; a
    // block copy would transpose Q.
    for (int c = 0; c < 3; ++c) Qm.at<float>(r, c) = Q(r, c);
  }
  for (int i = 0; i < kLensCount; ++i) SetRotation(extrinsics[i], rotations[i] * Qm);
}

// Compares the sense of the ring with the lens version. d is the sine of the turn from lens 0 to
// lens 1 when both turn about x: lens 1 at 60 degrees gives 0.866, which fits versions 7 and 8,
// and -60 gives -0.866, which fits version 6. On a mismatch it overwrites lensVersion in the
// intrinsics and returns false.
bool MultiCamAutoCalib::checkVersion() {
  if (extrinsics.size() < 2 || intrinsics.empty()) return true;
  const cv::Mat R0 = RotationOf(extrinsics[0]);
  const cv::Mat R1 = RotationOf(extrinsics[1]);
  const float ay = R0.at<float>(1, 2);
  const float az = R0.at<float>(2, 2);
  const float by = R1.at<float>(1, 2);
  const float bz = R1.at<float>(2, 2);
  const float d = ay * bz - az * by;
  const int version = intrinsics[0].lensVersion;
  if (d > 0 && (version == 7 || version == 8)) return true;
  if (d < 0 && version == 6) return true;
  const int corrected = d > 0 ? 7 : 6;
  for (tagFisheyeIntrincParams<float>& lens : intrinsics) lens.lensVersion = corrected;
  return false;
}

void MultiCamAutoCalib::getOffset(std::string& text) {
  // The check comes first because it may correct lensVersion in the intrinsics that toString then
  // gets.
  if (!checkVersion()) {
    LLOG(E) << "lumo: input camera version seams not correct. please check ...";
  }
  toString<float>(text, intrinsics, extrinsics, size);
}

int MultiCamAutoCalib::getOffset(std::string& text, vlm::OFFSETTYPE /*type*/) {
  getOffset(text);
  LLOG(I) << "original offset : " << text;
  return status == 0 ? 100 : 0;
}

void MultiCamAutoCalib::getRefineExtrinc(std::vector<tagExtrincParams<float>>& out) {
  out.clear();
  if (extrinsics.size() != kLensCount || intrinsics.empty()) return;
  const float step =
      static_cast<float>((intrinsics[0].lensVersion == 6 ? -1.0 : 1.0) * 2.0 * CV_PI / 6.0);
  std::vector<cv::Mat> current;
  std::vector<cv::Mat> ideal;
  for (int i = 0; i < kLensCount; ++i) {
    current.push_back(RotationOf(extrinsics[i]));
    cv::Mat v = (cv::Mat_<float>(3, 1) << static_cast<float>(i) * step, 0.0f, 0.0f);
    cv::Mat R;
    cv::Rodrigues(v, R);
    ideal.push_back(R);
  }
  cv::Mat f;
  RotationRefinerOptimize(current, ideal, f);
  cv::Mat F;
  cv::Rodrigues(f, F);
  // C_i ~ I_i * F, so C_i * F^T lies on the ideal ring.
  for (int i = 0; i < kLensCount; ++i) {
    out.push_back(RingRecord(0));
    SetRotation(out.back(), current[i] * F.t());
  }
}

int MultiCamAutoCalib::getRefinedOffset(std::string& text, vlm::OFFSETTYPE /*type*/) {
  text.clear();
  std::vector<tagExtrincParams<float>> refined;
  // The ring direction depends on lensVersion, so an earlier getOffset call that corrected it also
  // changes this result.
  getRefineExtrinc(refined);
  toString<float>(text, intrinsics, refined, size);
  LLOG(I) << "offset refined.\n";
  LLOG(I) << "offset : " << text;
  return status == 0 ? 100 : 0;
}

// Multiplies M on the right by a quarter turn about y, -90 degrees if flag is set. M comes by
// value, yet copyTo writes into its existing buffer, so the caller's matrix would change too. That
// is why R is cloned for both calls in detectAndMatchPoints.
cv::Mat MultiCamAutoCalib::turnQuarterAboutY(cv::Mat M, bool flag) {
  cv::Mat v = (cv::Mat_<float>(3, 1) << 0.0f, flag ? -1.5707964f : 1.5707964f, 0.0f);
  cv::Mat Q;
  cv::Rodrigues(v, Q);
  cv::Mat product = M * Q;
  product.copyTo(M);
  return M;
}

int MultiCamAutoCalib::detectAndMatchPoints(std::vector<std::vector<cv::Point2f>>& pointsOut,
                                            std::vector<std::vector<cv::DMatch>>& matchesOut) {
  // Both outputs are reset to six empty lists first, so no points or matches of an earlier run
  // survive a failure.
  pointsOut.assign(kLensCount, {});
  matchesOut.assign(kLensCount, {});
  bool usable = images.size() == kLensCount && intrinsics.size() == kLensCount &&
                extrinsics.size() == kLensCount;
  for (size_t k = 0; usable && k < images.size(); ++k) usable = UsableImage(images[k]);
  if (!usable) {
    // Wrong image count or pixel format: the detector cannot run, so the matching fails.
    LLOG(I) << "Failed to detect feature or match feature.";
    return -1;
  }

  EquidistFisheyeCamera<float> viewCamera = UnfoldViewCamera();
  std::vector<FisheyeCamera<float>> cameras;
  std::vector<cv::Mat> positiveRotations(kLensCount);
  std::vector<cv::Mat> negativeRotations(kLensCount);
  for (int k = 0; k < kLensCount; ++k) {
    cameras.emplace_back(intrinsics[k]);
    cv::Mat R(3, 3, CV_32F);
    extrinsics[k].getRotation(R.ptr<float>());
    positiveRotations[k] = turnQuarterAboutY(R.clone(), false);
    negativeRotations[k] = turnQuarterAboutY(R.clone(), true);
  }
  std::vector<cv::Mat> negativeViews(kLensCount);
  std::vector<cv::Mat> positiveViews(kLensCount);
  for (int k = 0; k < kLensCount; ++k) {
    cv::Mat map;
    BuildUnfoldTopMap(map, cameras[k], viewCamera, negativeRotations[k]);
    cv::remap(images[k], negativeViews[k], map, cv::noArray(), cv::INTER_LINEAR,
              cv::BORDER_CONSTANT, cv::Scalar::all(0));
    BuildUnfoldTopMap(map, cameras[k], viewCamera, positiveRotations[k]);
    cv::remap(images[k], positiveViews[k], map, cv::noArray(), cv::INTER_LINEAR,
              cv::BORDER_CONSTANT, cv::Scalar::all(0));
  }
  const cv::Mat centreMask = BuildCentreMask(negativeViews[0].rows);

  std::vector<std::vector<cv::KeyPoint>> negativeKeypoints;
  std::vector<std::vector<cv::KeyPoint>> positiveKeypoints;
  std::vector<std::vector<cv::DMatch>> negativeMatches;
  std::vector<std::vector<cv::DMatch>> positiveMatches;
  const cv::Ptr<cv::Feature2D> detector = CreateOverlapDetector();
  detectAndMatchFeatures(detector, negativeViews, negativeKeypoints, negativeMatches, cv::Mat(),
                         kRatioMargin);
  detectAndMatchFeatures(detector, positiveViews, positiveKeypoints, positiveMatches, centreMask,
                         kRatioMargin);

  // rays[i] and pointsOut[i] grow together, so one index names the same feature in both, as the
  // matches require.
  std::vector<std::vector<cv::Point3f>> rays(kLensCount);
  for (int i = 0; i < kLensCount; ++i) {
    auto addKeypoints = [&](const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& rotation) {
      for (const cv::KeyPoint& kp : keypoints) {
        cv::Point3f v(0, 0, 0);
        // A keypoint goes from view pixel to view ray, is rotated into the lens, and is projected
        // back to a pixel of the fisheye image, which is what the bundle adjustment works on.
        viewCamera.toRay(kp.pt, v);
        const cv::Point3f w = RotateRay(rotation, v);
        rays[i].push_back(w);
        cv::Point2f pixel;
        cameras[i].projection(w, pixel);
        pointsOut[i].push_back(pixel);
      }
    };
    // Negative before positive must hold, since matchesOut indexes this joined list: after 120
    // negative keypoints, positive keypoint 5 stands at 125. negativeCounts gives MergeViewMatches
    // that shift.
    addKeypoints(negativeKeypoints[i], negativeRotations[i]);
    addKeypoints(positiveKeypoints[i], positiveRotations[i]);
  }
  std::vector<int> negativeCounts;
  for (const auto& list : negativeKeypoints) negativeCounts.push_back(static_cast<int>(list.size()));
  matchesOut = MergeViewMatches(negativeCounts, negativeMatches, positiveMatches);
  RejectZeroRayMatches(rays, matchesOut);
  const bool success = ScreenMatchPairs(rays, matchesOut, splitOverlapMatching,
                                        *randomGenerator.draw, ransacSeed_);
  if (!success) {
    LLOG(I) << "Failed to detect feature or match feature.";
    return -1;
  }
  return 0;
}
