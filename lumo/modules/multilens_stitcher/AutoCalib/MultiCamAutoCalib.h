// The automatic calibration of the six-lens ring camera: from one image per lens it matches
// features around the two poles of every lens pair, runs a bundle adjustment of the lens circles
// and rotations, aligns the ring to the rig's axis and writes a legacy six-lens offset text.
// Everything runs inside addImage, on the caller's thread; one calibrator serves one caller.
//
//   MultiCamAutoCalib calib;
//   calib.initParams(offsetText, width, height);   // throws cv::Exception on bad input
//   calib.addImage(lensImages);                    // six 8-bit images in lens order
//   std::string out;
//   if (calib.getOffset(out, vlm::OFFSETTYPE(0)) == 100) { ... }
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lens/calib_extrinsics.h"
#include "lens/fisheye_camera.h"
#include "lens/lens_type.h"
#include "multilens_stitcher/AutoCalib/offset_type.h"
#include "multilens_stitcher/AutoCalib/uniform_random_generator.h"
#include "multilens_stitcher/TemplateBlender/blender_types.h"

class IAutoCalib {
 public:
  virtual ~IAutoCalib() = default;
  virtual void initParams(std::vector<float> centerX, std::vector<float> centerY,
                          std::vector<float> radius, std::vector<int> widths,
                          std::vector<int> heights, std::vector<vlm::Lens::LENSTYPE> lensTypes,
                          vlm::Lens::LENSVER version, vlm::PANOTYPE panoType) = 0;
  virtual void initParams(const std::string& offset, int width, int height) = 0;
  virtual void addImage(const std::vector<cv::Mat>& images) = 0;
  virtual int getOffset(std::string& text, vlm::OFFSETTYPE type) = 0;
  virtual int getRefinedOffset(std::string& text, vlm::OFFSETTYPE type) = 0;
  virtual void setSplitOverlapMatching(bool split) = 0;
  virtual void setFloatOption(float value) = 0;

  bool splitOverlapMatching = false;
  double floatOption = 0.008;
  bool refineRotation = true;
  bool refineCenter = true;
  bool refineRadius = true;
};

class MultiCamAutoCalib : public IAutoCalib {
 public:
  MultiCamAutoCalib();

  // Throws cv::Exception -28 unless all six lists hold six entries. The circles become centred
  // in lens 0's image size with radius half its width.
  void initParams(std::vector<float> centerX, std::vector<float> centerY,
                  std::vector<float> radius, std::vector<int> widths, std::vector<int> heights,
                  std::vector<vlm::Lens::LENSTYPE> lensTypes, vlm::Lens::LENSVER version,
                  vlm::PANOTYPE panoType) override;
  // Throws cv::Exception -212 for a text that is not six lenses, -10 when the text's lens 0
  // size is empty or not in proportion with width x height.
  void initParams(const std::string& offset, int width, int height) override;
  void addImage(const std::vector<cv::Mat>& images) override;
  // 100 after a successful run, else 0; the text is always complete.
  int getOffset(std::string& text, vlm::OFFSETTYPE type) override;
  int getRefinedOffset(std::string& text, vlm::OFFSETTYPE type) override;
  void setSplitOverlapMatching(bool split) override { splitOverlapMatching = split; }
  void setFloatOption(float value) override { floatOption = value; }

  int runCalibration();
  // 0, or -1 when the images are unusable or a pair of ring neighbours found too few matches.
  int detectAndMatchPoints(std::vector<std::vector<cv::Point2f>>& points,
                           std::vector<std::vector<cv::DMatch>>& matches);
  int runBundleAdjustment(const std::vector<std::vector<cv::Point2f>>& points,
                          const std::vector<std::vector<cv::DMatch>>& matches);
  void AlignExtricToEarth();
  bool checkVersion();
  void getOffset(std::string& text);
  void getRefineExtrinc(std::vector<tagExtrincParams<float>>& out);
  static cv::Mat turnQuarterAboutY(cv::Mat M, bool flag);

  // Repeatable runs: reseeds the generator and gives every rotation RANSAC this seed.
  void setRandomSeed(uint32_t seed);

  std::vector<std::vector<cv::Point2f>> points;
  std::vector<std::vector<cv::DMatch>> matches;
  std::vector<tagFisheyeIntrincParams<float>> intrinsics;
  std::vector<tagExtrincParams<float>> extrinsics;
  std::vector<cv::Mat> images;
  cv::Size size;
  UniformRandomGenerator randomGenerator;
  int status = -1;  // no run yet

 private:
  void installDefaultRing(float step);

  std::optional<uint32_t> ransacSeed_;
};
