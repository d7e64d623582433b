// Single-image HDR: what the CPU and Metal back ends share. Three synthetic exposures of the
// frame's grey image (I1, the brightened I2, the detail-boosted I3) are made at a working size
// whose long side is 480, weighted by how well exposed each pixel is and fused with a Laplacian
// pyramid; the back ends then carry the fused grey level back onto the full-size colour frame.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "image_fusion/multi_blender2.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {

class singleImageHdrBase {
 public:
  singleImageHdrBase();
  virtual ~singleImageHdrBase();
  singleImageHdrBase(const singleImageHdrBase&) = delete;
  singleImageHdrBase& operator=(const singleImageHdrBase&) = delete;

  // Back ends take the frame size, work out the working size and call this body with it.
  virtual aError init(int width, int height);
  virtual aError hdrImage(const cv::Mat& in, cv::Mat& out) = 0;
  virtual aError hdrVideoFrame(const cv::Mat& in, cv::Mat& out) = 0;

  aError setPixelFormat(ePixelFormat format);
  ePixelFormat pixelFormat() const { return pixelFormat_; }

  void initV2Maps();
  void makeI2(const cv::Mat& I1, cv::Mat& I2);
  void makeI3(const cv::Mat& I1, cv::Mat& I3);
  void calSkinConfidence(const cv::Mat& bgra, cv::Mat& skin);
  void calWeights(const std::vector<cv::Mat>& images, std::vector<cv::Mat>& weights);
  void convertInput(const cv::Mat& in, cv::Mat& I1, cv::Mat& colour);
  void convertOutput(cv::Mat& image);
  // The version-1 luminance of `in` (or, for an empty `in`, of the I1 already in place) into
  // the fused image.
  void cpuStep(const cv::Mat& in, cv::Mat& colour);

  void setSkinProtection(bool on) { skinProtection_ = on; }
  bool skinProtection() const { return skinProtection_; }
  void setStrength(float strength) { strength_ = strength; }
  float strength() const { return strength_; }

  int frameWidth() const { return frameWidth_; }
  int frameHeight() const { return frameHeight_; }
  int workWidth() const { return workWidth_; }
  int workHeight() const { return workHeight_; }
  const std::vector<cv::Mat>& images() const { return images_; }
  const std::vector<cv::Mat>& weights() const { return weights_; }
  const std::vector<std::vector<float>>& weightTables() const { return weightTables_; }
  const cv::Mat& fused() const { return fused_; }
  const cv::Mat& colourFrame() const { return colour_; }
  const cv::Mat& skinMap() const { return skin_; }
  const std::array<uchar, 256>& v2Curve() const { return v2Curve_; }
  const cv::Mat& saturationMap() const { return saturation_; }
  // makeI3's smooth base (0 .. 255) of the last call.
  const cv::Mat& guidedBase() const { return guided_[8]; }

  // The working size of a frame: long side 480, each side rounded down to an even number.
  static cv::Size workingSize(int width, int height);
  // No data, no dimensions or no elements.
  static bool isEmptyInput(const cv::Mat& m) { return m.data == nullptr || m.dims == 0 || m.empty(); }

 protected:
  // Runs a and b concurrently and returns when both are done; the first exception is rethrown.
  template <typename A, typename B>
  static void runPair(A&& a, B&& b) {
    kerfa::TaskGroup group;
    group.run(std::forward<A>(a));
    try {
      b();
    } catch (...) {
      group.wait();
      throw;
    }
    group.wait();
  }

  // Fused image = 0, then the pyramid blend of I1..I3 by W1..W3 into it.
  void fuse();
  void applyV2Curve(const cv::Mat& I1, cv::Mat& I2) const;

  cv::Mat fused_;
  std::vector<cv::Mat> images_;
  cv::Mat colour_;
  std::vector<cv::Mat> weights_;
  std::vector<std::vector<float>> weightTables_;
  float detailMix_ = 0.3f;
  float strength_ = 1.0f;
  ePixelFormat pixelFormat_ = BGR24;
  int toneMode_ = 0;
  std::array<uchar, 256> v2Curve_{};
  cv::Mat saturation_;
  MultiBlender2 blender_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  int workWidth_ = 0;
  int workHeight_ = 0;
  cv::Mat guided_[10];
  cv::Mat skin_;
  bool skinProtection_ = false;
};

}  // namespace lumo
