// Zenith and nadir fixer of the multi-lens panorama. The per-lens fisheye-to-sphere maps assume a
// scene at infinity; a close ceiling or floor shows parallax where all lenses meet at the poles.
// The fixer estimates one ceiling and one floor distance from the lens frames, scoring each
// candidate by the seam losses of gnomonic views of the polar caps, rewrites the polar bands of
// every lens map for the chosen distances, can refine the zenith with optical flow between
// lenses, and shapes the sphere blend alphas near the poles.
//
// Owners (the template and seamless blenders) hold one fixer, configure it once in this order:
// panoType, setSphereMap, setFisheye2SphereMap, setCameraPoint, setTopMasks, setMapROI; then call
// setImage on the first frames, setTopMaster when hasTopHole is set afterwards, and updateHeight
// on later frames. In the CPU path the lens maps are headers on the owner's stacked map, so every
// write lands in the map the owner blends with.
//
// No lock: one caller at a time, and the owner does not blend while an operation runs. Worker
// threads are joined before an operation returns; the first exception of a worker (an OpenCV
// error, or "not supported type" for a frame that is neither 8- nor 16-bit) is rethrown on the
// calling thread.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

namespace vlm {

// Float mask of a map (type 0: the map's own depth): 1 where the first component is above 0.
cv::Mat map2mask(const cv::Mat& map, int type);

// |a - b + d| masked, d the mean difference of b and a inside the mask.
cv::MatExpr deltaMap(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask);

// Smallest bin whose cumulative share reaches 1 - fraction / 2 (0 when none).
double medianMat(cv::Mat image, int bins, double fraction);

// Mean of the values above the median of a region covering `fraction` of the map; NaN when
// nothing lies above it.
float thresholdSum(const cv::Mat& map, const float& fraction);

// Bit k of index is set where lens k's alpha block (rows k * height ...) is above 0.
void getAlphaIndex(cv::Mat alpha, std::vector<cv::Rect> rects, cv::Mat& index, int threads);

class TopBtmFixerTestPeer;

class TopBtmFixer {
 public:
  TopBtmFixer();

  // Configuration.
  void setSphereMap(const cv::Mat& map);
  void setSphereMap(const cv::UMat& map);
  void setFisheye2SphereMap(std::vector<cv::Mat>& maps);
  void setFisheye2SphereMap(std::vector<cv::UMat>& maps);
  void setCameraPoint(std::vector<cv::Vec<float, 3>>& points);
  void setTopMasks(const std::vector<float>& seams);
  void setMapROI(std::vector<cv::Rect>& rois);

  void reset();
  void uploadFisheye2SphereMap(cv::UMat& map);

  // Cap maps and masks.
  void sphereMap2TopMap();
  void sphereMap2TopMap2();
  void sphereMap2BtmMap();
  void sphere2Top(cv::Mat& capMap, int w, int h, float angle, bool bottom);
  void top2Sphere(cv::Mat& out, const cv::Mat& sphereMap, int w, int h, float angle, bool bottom);
  void calcTopAlpha();

  // Ceiling and floor distance search.
  void setImage(const std::vector<cv::Mat>& images, float scale);
  void setImage(const std::vector<cv::UMat>& images, float scale);
  void updateHeight(const std::vector<cv::Mat>& images, float scale, bool updateCeiling,
                    bool updateFloor);
  void updateHeight(const std::vector<cv::UMat>& images, float scale, bool updateCeiling,
                    bool updateFloor);
  float searchToCeilingAround(const std::vector<cv::Mat>& images, float scale, float centre,
                              float range);
  float searchToFloorAround(const std::vector<cv::Mat>& images, float scale, float centre,
                            float range);
  void updateFisheye2SphereMap();

  // Optical-flow refinement of the zenith cap.
  void refineTopWithOpticalFlow(const std::vector<cv::Mat>& images, float scale);
  void refineTopWithOpticalFlow(const std::vector<cv::UMat>& images, float scale);
  void refine(const std::vector<cv::Mat>& images, float scale);
  void fixTop(cv::Mat& map, const cv::Mat& sphere2Cap, const cv::Mat& cap2Fisheye, cv::Mat flow,
              cv::Mat alpha);

  // Seam losses of the cap views.
  cv::Mat remapAndBlur(const cv::Mat& image, const cv::Mat& capMap, float scale, int ksize);
  void getValidLossMask(cv::Mat& mask, float& radius, const float& distance, const float& far,
                        const float& r0);
  float computeTopLoss(const std::vector<cv::Mat>& images, float scale);
  float computeTopLoss(const std::vector<cv::Mat>& images, float scale, int lens);
  float computeBtmLoss(const std::vector<cv::Mat>& images, float scale);

  // Top hole, top master and polar alpha masks.
  void checkTopHole();
  void maskSphereAlpha(cv::Mat& alpha);
  void maskSphereAlpha(cv::UMat& alpha);
  cv::Mat getAlphaMask(int rows, int cols, float topAngle, float btmAngle);
  void setTopMaster(cv::Mat& alpha, cv::Mat& alphaIndex);
  void setTopMaster(cv::UMat& alpha, cv::UMat& alphaIndex);
  cv::Mat getTopAlphaMask(int rows, int cols, float angle, float width);

  bool hasTopHole = false;
  int panoType = 0;
  int lensCount = 0;
  int topMapWidth = 300;
  int topMapHeight = 300;
  int sphereWidth = 800;
  int sphereHeight = 400;
  float topCapAngle = 60;
  float btmCapAngle = 60;
  float refineCapAngle = 20;
  float topMasterAlphaAngle = 0;
  float topMaskAngle = 0;
  float btmMaskAngle = 5;
  int topMasterIndex = 0;

  std::vector<cv::Mat> fisheye2SphereMaps;
  std::vector<cv::Mat> savedFisheye2SphereMaps;
  cv::Mat topMap, topMap2, btmMap;
  cv::Mat sphere2TopMap, sphere2TopMap2, sphere2BtmMap;
  cv::Mat sphereMap;
  cv::Mat topAlpha;
  cv::Mat nadirMask;
  cv::Mat topLossMask, btmLossMask;
  float topLossRadius = 0;
  float btmLossRadius = 0;
  std::vector<cv::Mat> topMasks;
  std::vector<cv::Mat> topFisheyeMaps, topFisheyeMaps2, btmFisheyeMaps;
  std::vector<cv::Vec<float, 3>> cameraPoints;
  std::vector<cv::Rect> mapROIs;
  std::vector<float> ceilingDistances, floorDistances;
  int topBandRows = 0;
  int btmBandStart = 0;

 private:
  friend class TopBtmFixerTestPeer;

  // One cap's map and its fisheye maps, built from the lens sphere maps.
  void buildCapMaps(cv::Mat& capMap, std::vector<cv::Mat>& lensMaps, float angle, bool bottom);

  // remapAndBlur on `threads` threads of its own; the Into form writes out through the 8-bit
  // view, both planes the caller's.
  cv::Mat capView(const cv::Mat& image, const cv::Mat& capMap, float scale, int ksize,
                  int threads) const;
  void capViewInto(const cv::Mat& image, const cv::Mat& capMap, float scale, int ksize,
                   int threads, cv::Mat& view, cv::Mat& out) const;
  // The seam losses of one cap's views through lensMaps, in the loss disc of `radius`.
  float ringCapLoss(const std::vector<cv::Mat>& images, float scale,
                    const std::vector<cv::Mat>& lensMaps, const std::vector<const cv::Mat*>& masks,
                    float radius);

  enum class LossKind { kTop, kBottom, kLens };

  // One candidate applied to every lens's polar band and its cap view map.
  void applyCeiling(float ceiling, float floor);
  void applyFloor(float floor);
  void applyLensCeiling(int lens, float ceiling, float floor);
  // The loss of the candidate just applied: the seam losses, or the test's script.
  float candidateLoss(LossKind kind, const std::vector<cv::Mat>& images, float scale, int lens,
                      float candidate);
  bool distancesComplete() const;

  std::function<float(LossKind kind, int lens, float candidate)> lossScript_;
  // The cap views, their 8-bit scratch and validity masks of the last ring loss.
  std::vector<cv::Mat> capViews_, capGrey_, capValid_;
};

}  // namespace vlm
