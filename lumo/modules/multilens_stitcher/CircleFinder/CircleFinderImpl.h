// The image-circle finder behind CircleFinder (see CircleFinder.h).
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace vlm {
namespace stitcher_ostra {

class CircleFinderImpl {
 public:
  CircleFinderImpl();
  ~CircleFinderImpl();
  CircleFinderImpl(const CircleFinderImpl&) = delete;
  CircleFinderImpl& operator=(const CircleFinderImpl&) = delete;

  void addImage(const cv::Mat& image);
  void addROI(float x, float y, float width, float height);
  void setRadius(int width, int height, int lensType, int lensVersion);
  int getResult(std::vector<float>& x, std::vector<float>& y, std::vector<float>& radius);

  // The most frequent non-zero value of a list (see the source for the tie rules); 0 for none.
  static float findBestValue(std::vector<float> values);
  float minRadius() const { return minRadius_; }
  float maxRadius() const { return maxRadius_; }
  int lensType() const { return lensType_; }
  int lensVersion() const { return lensVersion_; }

 private:
  void findThread();
  void find(const cv::Mat& image, cv::Point3_<float>& result, int roi);
  int otsu(const cv::Mat& image, const cv::Mat& mask);
  void getEdgeEdge(const cv::Mat& image, cv::Mat& edge, const cv::Mat& mask);
  void findCenter(const std::vector<cv::Point2f>& points, float& x, float& y, float& radius,
                  int width, int height, float minRadius, float maxRadius);
  unsigned nextSeed();

  int lensType_ = 2;
  int lensVersion_ = 4;
  std::deque<cv::Mat> images_;
  float minRadius_ = 700.0f, maxRadius_ = 740.0f;
  std::vector<cv::Vec4f> rois_;
  int workSize_ = 400;
  std::vector<std::vector<float>> xs_, ys_, rs_;
  std::atomic<bool> running_{true};
  int workerCount_ = 2;
  std::atomic<int> busy_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  // Seeds the fits; several ROI searches may draw from it at once.
  std::mutex rngLock_;
  std::mt19937 rng_;
  std::vector<std::thread> workers_;
};

}  // namespace stitcher_ostra
}  // namespace vlm
