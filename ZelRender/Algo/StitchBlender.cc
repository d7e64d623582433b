/*
 * Puts one owned SeamlessBlender behind the StitchBlender interface and decides which
 * implementation a caller receives. MakeStitchBlender asks the installed factory first and builds
 * the forwarding class when none is installed. The factory is a single process-wide value behind a
 * mutex, so it can be replaced while other threads are creating blenders. A replacement affects
 * later calls only; blenders already made keep their implementation.
 */
#include "Algo/StitchBlender.h"

#include <mutex>
#include <utility>

#include "twolens_stitcher/SeamlessBlender/AsyncMapUpdater.h"

namespace zelrender {
namespace {

class SeamlessStitchBlender final : public StitchBlender {
 public:
  SeamlessStitchBlender(vlm::BLENDERTYPE type, vlm::PANOTYPE panoType) : b_(type, panoType) {}

  void setFisheyeArrangement(vlm::FISHEYEARRANGEMENT a) override { b_.setFisheyeArrangement(a); }
  void setRealTimeRunning(bool on) override { b_.setRealTimeRunning(on); }
  void setStitchModeOfDIS(lumo::StitchModeOfDIS mode) override { b_.setStitchModeOfDIS(mode); }
  void setBeltImgIntensityAdjustFlag(bool on) override { b_.setBeltImgIntensityAdjustFlag(on); }
  void setOptflowType(vlm::OPTFLOWTYPE type) override { b_.setOptflowType(type); }
  void setSpeed(vlm::SPEED speed) override { b_.setSpeed(speed); }
  void setBlenderAnlgeRate(float rate) override { b_.setBlenderAnlgeRate(rate); }
  void setMapSize(int width, int height) override { b_.setMapSize(width, height); }
  void setFisheyeSize(int width, int height) override { b_.setFisheyeSize(width, height); }
  void setSORRARStandUpFlag(bool on) override { b_.setSORRARStandUpFlag(on); }
  void setSmallestBlendAngle(float angle) override { b_.setSmallestBlendAngle(angle); }
  void setBeltImgAccuracyLevel(int level) override { b_.setBeltImgAccuracyLevel(level); }
  void setDroneFlag(bool on) override { b_.setDroneFlag(on); }
  void setSORRAK2ColdShoeFlag(int value) override { b_.setSORRAK2ColdShoeFlag(value); }
  void set4KSelfiVideoFlag(bool on) override { b_.set4KSelfiVideoFlag(on); }
  void setBulletTimeVideoFlag(bool on) override { b_.setBulletTimeVideoFlag(on); }

  lumo::aError init(const std::string& offset) override { return b_.init(offset); }
  lumo::aError initDynamicStitcher(int matchMode, int rematchPeriod, std::string name,
                                   bool useHandRanges, bool rematchFilter,
                                   bool detectStaticRegions, bool preBlur, int gridRows,
                                   int blocksPerRow) override {
    // The name arrives by value, so it is moved on instead of being copied a second time.
    return b_.initDynamicStitcher(matchMode, rematchPeriod, std::move(name), useHandRanges,
                                  rematchFilter, detectStaticRegions, preBlur, gridRows,
                                  blocksPerRow);
  }
  void setFisheye2SphereMapForStillVane(cv::InputArray map) override {
    b_.setFisheye2SphereMapForStillVane(map);
  }

  // cv::InputArray carries a single matrix or a list of matrices, so this one method serves both
  // forms of still image.
  int setImage(cv::InputArray image) override { return b_.setImage(image); }
  int setFrame(cv::InputArray frame) override { return b_.setFrame(frame); }
  int setFrame(cv::InputArray left, cv::InputArray right) override {
    return b_.setFrame(left, right);
  }
  int setFrame(const std::vector<lumo::GpuMem>& frames) override { return b_.setFrame(frames); }

  void getLeftMap(cv::InputOutputArray out, vlm::MAPTYPE type) override {
    b_.getLeftMap(out, type);
  }
  void getRightMap(cv::InputOutputArray out, vlm::MAPTYPE type) override {
    b_.getRightMap(out, type);
  }
  void getLeftAlpha(cv::InputOutputArray out) override { b_.getLeftAlpha(out); }
  void getRightAlpha(cv::InputOutputArray out) override { b_.getRightAlpha(out); }
  void getLeftTemplateAlpha(cv::InputOutputArray out, vlm::MAPTYPE type) override {
    b_.getLeftTemplateAlpha(out, type);
  }
  int getAlphaIndex() override { return b_.getAlphaIndex(); }
  void getFlow(cv::InputOutputArray left, cv::InputOutputArray right) override {
    b_.getFlow(left, right);
  }
  void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int width,
                                          int height) override {
    b_.calcFisheyeLuminaceCompensateAlpha(out, width, height);
  }
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                        float shrinkRate) override {
    b_.calcFisheyeMaskv(masks, width, height, shrinkRate);
  }

  // The updater's init takes the wrapped blender, not this interface. Since b_ is private, the
  // binding has to be made from inside the class.
  void BindMapUpdater(vlm::stitcher::AsyncMapUpdater& updater) override { updater.init(b_); }
  void resetDynamicStitcher() override { b_.resetDynamicStitcher(); }
  void resetOpticalFlow() override { b_.resetOpticalFlow(); }

 private:
  vlm::stitcher::SeamlessBlender b_;
};

// A function-local static is built on first use and its construction is thread-safe, so the mutex
// is ready even when a static initialiser of another source file asks for a blender.
std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}

// Callers hold FactoryMutex while they use the reference. The value starts empty, and empty means
// the seamless blender.
StitchBlenderFactory& Factory() {
  static StitchBlenderFactory f;
  return f;
}

}  // namespace

std::unique_ptr<StitchBlender> MakeStitchBlender(vlm::BLENDERTYPE type, vlm::PANOTYPE panoType) {
  StitchBlenderFactory factory;
  {
    // The factory is copied under the lock and called after it is released. A factory that itself
    // calls SetStitchBlenderFactory would otherwise lock the same non-recursive mutex twice, and a
    // slow construction would hold up other threads. The copy also stays valid if the installed
    // factory is replaced in the meantime.
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  // Whatever an installed factory answers is passed on as it is, so a null from it reaches the
  // caller; there is no fall back to the default.
  if (factory) return factory(type, panoType);
  return std::make_unique<SeamlessStitchBlender>(type, panoType);
}

StitchBlenderFactory SetStitchBlenderFactory(StitchBlenderFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  // After the swap the parameter holds the previous factory. Installing A over the default answers
  // an empty factory, and passing that back later restores the default and answers A.
  std::swap(Factory(), factory);
  return factory;
}

}  // namespace zelrender
