/*
 * Each call passes straight to the CircleFinderImpl that the constructor allocates and impl_ owns,
 * so callers never see its threads or locks.
 */
#include "multilens_stitcher/CircleFinder/CircleFinder.h"

#include "multilens_stitcher/CircleFinder/CircleFinderImpl.h"

namespace vlm {
namespace stitcher_ostra {

CircleFinder::CircleFinder() : impl_(new CircleFinderImpl()) {}
// Defaulted here, where CircleFinderImpl is complete: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
CircleFinder::~CircleFinder() = default;

void CircleFinder::addImage(const cv::Mat& image) { impl_->addImage(image); }
void CircleFinder::addROI(float x, float y, float width, float height) {
  impl_->addROI(x, y, width, height);
}
void CircleFinder::setRadius(int width, int height, int lensType, int lensVersion) {
  impl_->setRadius(width, height, lensType, lensVersion);
}
int CircleFinder::getResult(std::vector<float>& x, std::vector<float>& y,
                            std::vector<float>& radius) {
  return impl_->getResult(x, y, radius);
}

}  // namespace stitcher_ostra
}  // namespace vlm
