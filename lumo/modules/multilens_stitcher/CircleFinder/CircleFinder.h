// Finds the image circle (centre and radius of the bright disc a fisheye lens throws on the
// sensor) over a series of images. Images are queued and searched by two worker threads that
// the finder owns; getResult waits for the queue to drain and returns, per ROI, the most
// frequent centre and radius.
//
// Calling order: addROI (one or more), setRadius, addImage per image, getResult. The workers
// read the ROIs, radius range and lens type without the lock, so set them first.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace vlm {
namespace stitcher_ostra {

class CircleFinderImpl;

class CircleFinder {
 public:
  CircleFinder();
  // Processes every image still queued, then joins the workers.
  ~CircleFinder();
  CircleFinder(const CircleFinder&) = delete;
  CircleFinder& operator=(const CircleFinder&) = delete;

  // Queues a grey copy of a 1-, 3- (BGR) or 4-channel (BGRA) image; other images are ignored.
  void addImage(const cv::Mat& image);
  // An ROI as fractions of the image width (x, width) and height (y, height).
  void addROI(float x, float y, float width, float height);
  void setRadius(int width, int height, int lensType, int lensVersion);
  // Waits until every queued image is processed, then gives one entry per ROI; 0, or -1 after
  // an error.
  int getResult(std::vector<float>& x, std::vector<float>& y, std::vector<float>& radius);

 private:
  std::unique_ptr<CircleFinderImpl> impl_;
};

}  // namespace stitcher_ostra
}  // namespace vlm
