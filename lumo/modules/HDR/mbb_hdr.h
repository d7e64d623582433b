// Multi-band HDR fusion of an 8-bit BGR bracket: exposure weights on down-sampled images,
// a multi-band blend of the greys, tone mapping, weights rescaled to the tone-mapped brightness
// and a full-resolution blend with bilinearly interpolated weights. Three paths: exactly three
// images, any other count, and the four-image Vantrel mode. Motion removal rewrites the images
// in place (they share pixels with the caller's list).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"

namespace lumo {

// Map of 256 grey levels of `src` onto the levels of `dst` with the same cumulative share.
std::vector<int> CalcHistSpecifyMap(const cv::Mat& src, const cv::Mat& dst);

// The bands of RemoveMotion around the expected grey level C[i] of each reference level i:
// a target level within lo5..hi5 agrees fully, the ramps out to lo10 and hi10 partly.
struct MotionTolerances {
  int lo5[256], lo10[256], hi5[256], hi10[256];
};
MotionTolerances BuildMotionTolerances(const std::vector<int>& C);

class MBB_HDR {
 public:
  MBB_HDR();
  ~MBB_HDR();

  aError run(std::vector<cv::Mat>& list, cv::Mat& out);

  aError RunHDR3(cv::OutputArray out);
  aError RunHDRN(cv::OutputArray out);
  aError RunHDRVantrel(cv::OutputArray out);
  void HDRFusion3(cv::Mat& out);
  void HDRFusionN(cv::Mat& out);
  void DownSample();
  void Extend(cv::Mat& image);
  void NormalizeWImages(std::vector<cv::Mat>& maps);
  void ComputeMultiWeights(const std::vector<cv::Mat>& greys, const cv::Mat& toned,
                           std::vector<cv::Mat>& weightMaps);
  void WeightedFusion_N(const std::vector<cv::Mat>& imgs, const std::vector<cv::Mat>& weightMaps,
                        cv::Mat& out);
  void PanoPostproccess();

  // Rewrites `img` so that it agrees with `ref` where the two disagree after brightness matching.
  void RemoveMotion(const cv::Mat& ref, cv::Mat& img);
  void FindMedianID(const std::vector<cv::Mat>& imgs, int& id, float& value);
  // Weights near the 0s of `saturateMasks` (a cross of 11 + 11 pixels) become 1e-6.
  void SetZeroWeight(std::vector<cv::Mat>& weightMaps);

  bool pano = false;
  std::vector<cv::Mat> images;
  std::vector<cv::Mat> smallImages;
  int smallWidth = 0;
  int smallHeight = 0;
  std::vector<cv::Mat> weights;
  bool removeMotion = true;
  int refIndex = 1;
  float weightSigma = 51.0f;
  float lumaScale = 1.2f;
  float lumaOffset;
  bool useFixedCentre = false;
  float fixedCentre = 127.5f;
  int downSampleFactor = 4;
  int toneMappingMethod = 0;
  bool vantrelMode = false;
  std::vector<cv::Mat>* saturateMasks = nullptr;
  int guidedParam = -1;
};

}  // namespace lumo
