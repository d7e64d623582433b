// Gradient-domain colour fusion of the lens images of a multi-lens camera: one gain map per lens
// that brings its colours to a common target solved as a screened Poisson equation on a small
// working panorama (plus its top cap on a polar plane).
//
// The owner fills the public fields (working size, seams, white level, source list), rebuilds
// the weight maps when the size or the seams changed, then asks for the gain maps. One object
// must not be used by two threads at once.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vlm {
namespace stitcher_ostra {

class CGradientFusion {
 public:
  CGradientFusion() = default;

  // Whether the working size is one the solver accepts: 2:1, even, at least 8 x 4 (the cosine
  // transform takes even sizes only, and the margins assume a 2:1 panorama).
  static bool validWorkingSize(int width, int height);

  // Fills maps with one smoothed sector weight map per source image. False (maps unchanged)
  // when the seam list is shorter than the image list or the working size is refused.
  bool generateWeightMaps(std::vector<cv::Mat>& maps);
  void extendImage(const cv::Mat& src, cv::Mat& dst) const;

  // Runs the whole fusion; entry i is lens i's gain map at the size of srcImages[i]. False, with
  // out unchanged and an E record, when the inputs are refused.
  bool getRGBGainMapList(std::vector<cv::Mat>& out);
  // The same, written into the given device images (views of the owner's stacked image).
  bool getRGBGainMapList(std::vector<cv::UMat>& out);

  // Top-cap polar plane.
  static void computePanoToPlaneMaps(int panoWidth, int topRows, cv::Mat& mapX, cv::Mat& mapY);
  static void computePlaneToPanoMaps(int planeWidth, int planeHeight, int panoWidth,
                                     cv::Mat& mapX, cv::Mat& mapY);
  static void panoToPlane(const cv::Mat& pano, cv::Mat& plane, int panoWidth, int topRows,
                          const cv::Mat& mapX, const cv::Mat& mapY);
  static void planeToPano(const cv::Mat& plane, cv::Mat& band, const cv::Mat& mapX,
                          const cv::Mat& mapY);
  void topGaussianBlur(std::vector<cv::Mat>& images);
  void topPanoSamplingBlur(std::vector<cv::Mat>& images);

  // Poisson solve.
  static void imGradFeature(const cv::Mat& gray, std::vector<cv::Mat>& features);
  static void circshift(const cv::Mat& src, const int& rowShift, const int& colShift,
                        cv::Mat& dst);
  static void mergeGradientFeatures(std::vector<std::vector<cv::Mat>> features,
                                    std::vector<cv::Mat> weights, std::vector<cv::Mat>& merged);
  cv::Mat getLaplacian_top(const std::vector<cv::Mat>& merged);
  cv::Mat getLaplacian_pano(const std::vector<cv::Mat>& merged);
  static void fft2(const cv::Mat& in, cv::Mat& out);
  void getFourierMat(cv::Size size, cv::Mat& table) const;
  void grayImageFufionTop(const std::vector<cv::Mat>& grays, const std::vector<cv::Mat>& weights,
                          cv::Mat& fused);
  void grayImageFufionPano(const std::vector<cv::Mat>& grays,
                           const std::vector<cv::Mat>& weights, cv::Mat& fused);

  void imageDownSample();
  static void panoSmooth(cv::Mat& map, double angle);
  void panoFusion(cv::Mat& out);
  void fuseLeftAndRightSide(const cv::Mat& ext, cv::Mat& out);
  void topFusion(cv::Mat& out);
  static void computeRGBGainMap(const cv::Mat& target, const cv::Mat& image, cv::Mat& gain);

  int fusionWidth = 0;
  int fusionHeight = 0;
  const std::vector<cv::Mat>* srcImages = nullptr;
  std::vector<cv::Mat> downImages;
  std::vector<cv::Mat> floatImages;
  std::vector<cv::Mat> extendedImages;
  double epsilon = 0.001;
  double minDenominator = 1e-6;
  std::vector<cv::Mat> weightMaps;
  std::vector<cv::Mat> extendedWeightMaps;
  std::vector<cv::Mat> panoChannels;
  std::vector<cv::Mat> panoFusedChannels;
  cv::Mat extendedFusedImage;
  cv::Mat fusedPano;
  double extendRatio = 0.06;
  std::vector<float> seamLinePos;
  std::vector<cv::Mat> gainMaps;
  cv::Mat leftStrip;
  cv::Mat rightStrip;
  cv::Mat downSampleBuffer;
  cv::Mat blurPanoToPlaneMapX;
  cv::Mat blurPanoToPlaneMapY;
  cv::Mat blurPlaneToPanoMapX;
  cv::Mat blurPlaneToPanoMapY;
  std::vector<std::vector<cv::Mat>> panoGradFeatures;
  std::vector<cv::Mat> panoMergedFeatures;
  cv::Mat panoFourierMat;
  cv::Mat panoDctBuffer;
  std::vector<std::vector<cv::Mat>> topGradFeatures;
  std::vector<cv::Mat> topMergedFeatures;
  cv::Mat topFourierMat;
  cv::Mat topDctBuffer;
  cv::Mat topBackX, topBackY, topGradX, topGradY, topGradXShifted, topGradYShifted;
  cv::Mat panoBackX, panoBackY, panoGradX, panoGradY, panoGradXShifted, panoGradYShifted;
  std::vector<cv::Mat> topPlanes;
  std::vector<cv::Mat> topWeightPlanes;
  cv::Mat topPanoToPlaneMapX;
  cv::Mat topPanoToPlaneMapY;
  cv::Mat topWeightBand;
  std::vector<cv::Mat> topChannelPlanes;
  std::vector<cv::Mat> topFusedChannels;
  cv::Mat topFusedPlane;
  cv::Mat topPlaneToPanoMapX;
  cv::Mat topPlaneToPanoMapY;
  cv::Mat bandBuffer;
  float whiteLevel = 255.0f;
  bool weightsDirty = true;

 private:
  struct LaplacianScratch {
    cv::Mat *backX, *backY, *gradX, *gradY, *gradXShifted, *gradYShifted;
  };
  cv::Mat laplacian(const std::vector<cv::Mat>& merged, const LaplacianScratch& s) const;
  void solve(const std::vector<cv::Mat>& grays, const std::vector<cv::Mat>& weights,
             std::vector<std::vector<cv::Mat>>& features, std::vector<cv::Mat>& mergedFeatures,
             cv::Mat& fourier, cv::Mat& dctBuffer, bool top, cv::Mat& fused);
  bool checkInputs() const;
  bool computeGains();
};

}  // namespace stitcher_ostra
}  // namespace vlm
