// The stitcher's stabilisation-flow maps: the flow system per frame size and stabiliser, the
// map and quaternion of one frame, and the newest job flows applied to the current map.
#include <chrono>
#include <opencv2/core/cuda.hpp>

#include "Algo/CvUtil.h"
#include "Algo/StitcherImpl.h"
#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "Util/TypeNames.h"
#include "lens/lens_map.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

// Fractions are dropped, so an initialisation of 30.9 ms counts as 30 and stays below the warning
// limit of 31 in SureInitStillvane.
int64_t WholeMsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

// Brings the flow system in line with the switch, the stabiliser and the frame size: dropped when
// either of the first two is gone, kept when the size is unchanged, rebuilt otherwise.
// stillvaneMap_ survives a switch-off, so test stillvane_ and not the map to learn whether
// stabilisation is on.
void StitcherImpl::SureInitStillvane(int frameWidth, int frameHeight) {
  if (!enableStillvane_ || !stabilizer_) {
    if (stillvane_) {
      stillvane_.reset();
      stillvaneQuat_.reset();
      LLOG(I) << "stillvane turn to OFF";
    }
    return;
  }
  if (stillvane_) {
    if (frameWidth == stillvaneDstWidth_ && frameHeight == stillvaneDstHeight_) return;
    LLOG(I) << "stillvane dst size changed: " << stillvaneDstWidth_ << "x" << stillvaneDstHeight_
            << "->" << frameWidth << "x" << frameHeight;
    // Dropped before the checks below, so if they return early no system for the old size remains
    // and CalStillvaneMap answers nullopt.
    stillvane_.reset();
  }
  const auto start = std::chrono::steady_clock::now();
  // Footage the stitch path refuses never gets here; an empty offset would.
  if (lensOffset_.empty() || !CheckUsable()) return;
  LCHECK(stabilizer_ != nullptr);

  stillvane_ = MakeStitchStillvane();
  // Vulkan wins when both GPU flags are set, and the CPU is used when neither is.
  const int computeType = stillvaneVulkan_  ? stillvane::StillvaneRender2::VULKAN
                          : stillvaneMetal_ ? stillvane::StillvaneRender2::METAL
                                            : stillvane::StillvaneRender2::CPU;
  stillvane_->SetComputeType(computeType);
  LLOG(I) << "stillvane ON, compute type: "
          << ComputeTypeToString(static_cast<stillvane::StillvaneRender2::ComputeType>(computeType))
          << ", dst size: " << frameWidth << "x" << frameHeight;

  const Eigen::Vector2i mapSize(mapWidth_, mapHeight_);
  const Eigen::Vector2i frameSize(frameWidth, frameHeight);
  if (stabilizer_->IsMultiImu()) {
    const std::vector<SequenceStabilizer::GyroStabilizerPtr> list =
        stabilizer_->GetMultiVlmStabilizer();
    stillvane::StabilizerVector stabilizers(list.begin(), list.end());
    // The aligned flag lives in the stabiliser, so a rebuild for another frame size does not align
    // the same stabilisers twice.
    if (!stabilizer_->GetMultiVlmStabilizerAligned()) {
      const stillvane::QuaternionVector identities(2, Eigen::Quaterniond::Identity());
      stillvane_->AlignAttitudeToWn(stabilizers, identities);
      stabilizer_->SetMultiVlmStabilizerAligned(true);
    }
    stillvane_->initMultiImu(lensOffset_, mapSize, mapSize, frameSize, stabilizers, true);
    LLOG(I) << "stillvane init with multi stabilizer";
  } else {
    stillvane::StabilizerPtr gyro = stabilizer_->GetGyroStabilizer();
    stillvane_->init(lensOffset_, mapSize, mapSize, frameSize, gyro, true);
    LLOG(I) << "stillvane init with single stabilizer";
  }
  // Times are passed on in thousandths of the stabiliser's milliseconds, that is in seconds: 16 ms
  // becomes 0.016.
  stillvane_->SetSweepTime(stabilizer_->GetSweepTimeMs() * 0.001);
  stillvane_->SetExtraRotation(Eigen::Quaterniond::Identity());
  // The lenses are stacked vertically: two lenses with a map height of 256 give 512 rows. The
  // frame size is stored only after the system is built, as it is what the next call compares
  // against.
  stillvaneMap_ = cv::Mat(lensCount_ * mapHeight_, mapWidth_, CV_32FC2);
  stillvaneDstWidth_ = frameWidth;
  stillvaneDstHeight_ = frameHeight;
  const int64_t ms = WholeMsSince(start);
  if (ms >= 31) LLOG(W) << "init stillvane cost: " << ms;
}

// Fills stillvaneMap_ for one frame and returns the inverse of its mean rotation. An empty answer
// from the first two checks means the map was not touched; one from the length check near the end
// comes after the map was written.
std::optional<glm::quat> StitcherImpl::CalStillvaneMap(const vlm::IdxTimed& idxTimed,
                                                       const vlm::Timer* timer) {
  if (!stillvane_ || !stabilizer_) return std::nullopt;
  if (lensCount_ != 1 && lensCount_ != 2) return std::nullopt;
  stillvane::TimeVector times{stabilizer_->GetLensTimeMs(0, idxTimed) * 0.001};
  stillvane::ModeVector modes{static_cast<vlm::SweepMode>(1)};
  if (lensCount_ == 1) {
    const bool outside = stabilizer_->CheckIfOutofBoundry(idxTimed, static_cast<vlm::SweepMode>(1));
    // Set again for each frame, because a frame outside the range leaves 0 behind and the next one
    // inside it needs the real sweep time back.
    stillvane_->SetSweepTime(outside ? 0.0 : stabilizer_->GetSweepTimeMs() * 0.001);
  } else {
    times.push_back(stabilizer_->GetLensTimeMs(1, idxTimed) * 0.001);
    modes.push_back(static_cast<vlm::SweepMode>(1));
  }
  // Lets the flow system write straight into the Mat's memory. The stride counts Vector2f
  // elements, not bytes, and equals the column count because the Mat allocated in
  // SureInitStillvane has no gaps between rows.
  Eigen::Map<stillvane::FlowMap, 0, Eigen::OuterStride<>> view(
      reinterpret_cast<Eigen::Vector2f*>(stillvaneMap_.ptr()), stillvaneMap_.rows,
      stillvaneMap_.cols, Eigen::OuterStride<>(stillvaneMap_.cols));
  const Eigen::Quaterniond mean = stabilizer_->IsMultiImu()
                                      ? stillvane_->getEquirectangleFlowMapMultiIMU(times, modes, view)
                                      : stillvane_->getEquirectangleFlowMap(times, modes, view);
  if (timer && verbose_) {
    LLOG(I) << "[stitch]    until get stilvane map: " << WholeMsSince(*timer);
  }
  // glm takes (w, x, y, z).
  const glm::quat q = Stabilizer::QuatFromWendrellib(
      glm::quat(static_cast<float>(mean.w()), static_cast<float>(mean.x()),
                static_cast<float>(mean.y()), static_cast<float>(mean.z())));
  // This is the squared length. The conjugate divided by it is the inverse even for a quaternion
  // that is not of unit length: w = 2 with x, y, z = 0 gives 4 and returns w = 0.5.
  const float norm = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // Written as a negated comparison so that NaN is refused along with zero.
  if (!(norm > 0.0f)) return std::nullopt;
  return glm::quat(q.w / norm, -q.x / norm, -q.y / norm, -q.z / norm);
}

// Applies a pair of flows to the current stabilisation map. It needs a map of two stacked lenses,
// so a single-lens map is refused by the row check. On false the output maps are unchanged.
bool StitcherImpl::StillvaneApplyToMapUpdaterAndGetMap(vlm::stitcher::AsyncMapUpdater* updater,
                                                       bool flowOnGpu, bool twoTextures,
                                                       cv::InputArray leftFlow,
                                                       cv::InputArray rightFlow, cv::Mat& leftMap,
                                                       cv::Mat& rightMap) {
  if (!stillvane_ || !updater || stillvaneMap_.rows < 2 * mapHeight_ ||
      stillvaneMap_.cols != mapWidth_) {
    LLOG(E) << "AsyncMapUpdater update map: no stillvane map of " << mapWidth_ << "x"
            << 2 * mapHeight_;
    return false;
  }
  updater->setFlow(leftFlow, rightFlow);
  // The updater rewrites its maps, so it gets a copy and stillvaneMap_ stays usable for further
  // calls.
  cv::Mat copy = stillvaneMap_.clone();
  if (!twoTextures) vlm::Transform::convertFisheye2SphereMap_57KTo4K(copy, 4);
  // Both halves are views into the copy, not copies themselves. The updates below land in its
  // memory, which the views keep alive after this method returns.
  cv::Mat left = copy(cv::Rect(0, 0, mapWidth_, mapHeight_));
  cv::Mat right = copy(cv::Rect(0, mapHeight_, mapWidth_, mapHeight_));
  if (flowOnGpu) {
    cv::cuda::GpuMat leftGpu;
    cv::cuda::GpuMat rightGpu;
    try {
      leftGpu.upload(left);
      rightGpu.upload(right);
    } catch (const cv::Exception& e) {
      // The flows have already been handed to the updater by now; only the map update is given up.
      LLOG(E) << "AsyncMapUpdater update map using last flow fail, because" << e.what();
      return false;
    }
    updater->updateFisheye2SphereMapUsingLastFlow(leftGpu, rightGpu);
    leftGpu.download(left);
    rightGpu.download(right);
  } else {
    updater->updateFisheye2SphereMapUsingLastFlow(left, right);
  }
  // For two textures the conversion is done here on each half after the update, while the
  // single-texture case was converted as a whole before it.
  if (twoTextures) {
    leftMap = ConvertTo2FisheyeMergedMap(left, true);
    rightMap = ConvertTo2FisheyeMergedMap(right, false);
  } else {
    leftMap = left;
    rightMap = right;
  }
  return true;
}

}  // namespace zelrender
