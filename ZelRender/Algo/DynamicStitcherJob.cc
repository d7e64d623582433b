// The stitcher's blender job (asynchronous mode) and synchronous path, and the maps, alphas and
// flows they take from the blender.
#include <chrono>
#include <exception>
#include <opencv2/core/cuda.hpp>

#include "Algo/CvUtil.h"
#include "Algo/StitchFrameHandover.h"
#include "Algo/StitcherImpl.h"
#include "Gfx/Gfx.h"
#include "Util/CudaUtil.h"
#include "lens/lens_map.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

// The steady clock ignores changes of the wall time, and the cast drops the fraction: 1.9 ms is
// logged as 1.
int64_t WholeMsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// One sample answers false, two or more answer true. GetMapFromBlender passes the left and right
// maps through ConvertTo2FisheyeMergedMap only on true.
bool MergeFlag(const StitcherImpl::StitchInput& input) { return input.samples.size() >= 2; }

}  // namespace

// Takes the newest pending input and publishes up to two results: quick template maps when nothing
// has been published yet, then the flows or maps computed from the frame itself. The blender and
// result mutexes are never held together here, since each publish comes after blenderMutex_ is
// released; keep it so, or a thread taking them in the other order could deadlock.
void StitcherImpl::RunBlenderJob() {
  std::shared_ptr<StitchInput> input;
  {
    std::lock_guard<std::mutex> lock(channel_.inputMutex);
    if (!channel_.hasPendingInput) return;  // a newer job already took it
    // Input and flag change under one lock, so of two queued jobs exactly one gets the input and
    // the other returns at the flag.
    input = std::move(channel_.pendingInput);
    channel_.pendingInput.reset();
    channel_.hasPendingInput = false;
  }
  if (!input) return;

  auto publish = [this](std::shared_ptr<AsyncResult> result) {
    std::lock_guard<std::mutex> lock(channel_.resultMutex);
    channel_.asyncResult = std::move(result);
    channel_.hasAsyncResult = true;
    channel_.resultCv.notify_one();
  };

  void* ctx = input->samples.empty() ? nullptr : GetCudaContextFromSample(input->samples[0].get());
  // Remembers whether the push succeeded, so that the pop near the end is made only for a context
  // that was really pushed.
  const bool pushed = ctx != nullptr && CudaUtil::CudaPushContext(ctx);
  std::shared_ptr<AsyncResult> result;
  // A failure of any kind still publishes: the render thread's first Process waits for it.
  try {
    bool published = false;
    {
      std::lock_guard<std::mutex> lock(channel_.resultMutex);
      published = channel_.hasAsyncResult;
    }
    const bool withStillvane = !input->stillvaneMap.empty();
    if (!published) {
      auto first = std::make_shared<AsyncResult>();
      // Either way the template result starts from a ready dewarp map and needs no frame sent to
      // the blender, which is why it can go out ahead of the full result.
      const cv::Mat& templateMap = withStillvane ? input->stillvaneMap : staticDewarpMap_;
      {
        std::lock_guard<std::mutex> lock(blenderMutex_);
        first->ok = SureInitBlender(input);
        if (first->ok) {
          GetTemplateStitchResult(templateMap, first->leftMap, first->rightMap, first->alphaMap);
        }
      }
      // A failed first attempt is not published here. The job goes on, and the final publish
      // carries its outcome.
      if (first->ok) publish(first);
    }

    // The wait comes before blenderMutex_ is taken, so the lock is not held while the frame
    // drains. A timeout is only logged and the job continues.
    if (gfx_ != nullptr && !gfx_->WaitFrameIdle(1000)) LLOG(W) << "wait gfx idle timeout";

    result = std::make_shared<AsyncResult>();
    std::lock_guard<std::mutex> lock(blenderMutex_);
    if (withStillvane) {
      cv::Mat leftFlow;
      cv::Mat rightFlow;
      cv::cuda::GpuMat leftFlowGpu;
      cv::cuda::GpuMat rightFlowGpu;
      cv::Mat alpha;
      result->ok =
          BlenderToFlow(input, true, leftFlow, rightFlow, leftFlowGpu, rightFlowGpu, alpha);
      if (result->ok) {
        result->mapUpdater = mapUpdater_;
        // One pair of flows is filled, on the GPU or in CPU memory, and flowOnGpu tells the reader
        // which pair to use.
        result->flowOnGpu = blendType_ == kBlendTypeNV12Cuda;
        if (result->flowOnGpu) {
          result->leftFlowGpu = leftFlowGpu.clone();
          result->rightFlowGpu = rightFlowGpu.clone();
        } else {
          result->leftFlow = leftFlow.clone();
          result->rightFlow = rightFlow.clone();
        }
        // The blender may rewrite its alpha while the render thread reads this one.
        result->alphaMap = alpha.clone();
      }
    } else {
      cv::Mat left;
      cv::Mat right;
      cv::Mat alpha;
      result->ok = SureInitBlender(input);
      if (result->ok) {
        const vlm::Timer trace = std::chrono::steady_clock::now();
        if (verbose_) LLOG(I) << "[stillvane&stitch] performance trace ==>";
        result->ok = SetFrameToBlender(*this, input, false, &trace);
        if (result->ok) GetMapFromBlender(MergeFlag(*input), &left, &right, &alpha, &trace);
        if (verbose_) {
          LLOG(I) << "[stillvane&stitch] performance trace end ==<< total: "
                  << WholeMsSince(trace);
        }
      }
      // After a failure the three locals are still empty unless a step filled them, and cloning an
      // empty Mat gives an empty Mat, so readers must go by ok.
      result->leftMap = left.clone();
      result->rightMap = right.clone();
      result->alphaMap = alpha.clone();
    }
  } catch (const std::exception& e) {
    LLOG(E) << "blender job fail, because: " << e.what();
    // Replaces whatever the try block had half filled. Neither handler rethrows, so the context
    // pop and the publish below are reached after a failure too.
    result = std::make_shared<AsyncResult>();
  } catch (...) {
    LLOG(E) << "blender job fail, because: unknown exception";
    result = std::make_shared<AsyncResult>();
  }
  if (pushed) CudaUtil::CudaPopContext();
  publish(std::move(result));
}

// Holds blenderMutex_ from start to end, so it cannot interleave with the blender work of
// RunBlenderJob. The first two false returns leave the maps and quat untouched.
bool StitcherImpl::StillvaneAndBlenderToMap(const std::shared_ptr<StitchInput>& input,
                                            cv::Mat& leftMap, cv::Mat& rightMap,
                                            cv::Mat& alphaMap, std::optional<glm::quat>& quat) {
  std::lock_guard<std::mutex> lock(blenderMutex_);
  if (!SureInitBlender(input)) return false;
  if (input->samples.empty() || !input->samples[0] || !input->samples[0]->frame_) return false;
  const std::shared_ptr<AVFrame> frame = input->samples[0]->frame_;
  SureInitStillvane(frame->width, frame->height);
  const vlm::Timer trace = std::chrono::steady_clock::now();
  if (verbose_) LLOG(I) << "[stillvane&stitch] performance trace ==>";
  // quat is replaced before the blender steps, so a false return further down still leaves it
  // changed. It becomes empty when there is no flow system for this frame.
  quat = CalStillvaneMap(input->idxTimed, &trace);

  // The IMAGE and VIDEO types feed the current map and frame to the blender before asking for
  // maps; the TEMPLATE type sends neither and cuts its maps from a ready one.
  const bool dynamic = stitchType_ == static_cast<int>(DynamicStitchType::IMAGE) ||
                       stitchType_ == static_cast<int>(DynamicStitchType::VIDEO);
  if (dynamic) {
    if (stillvane_ && !SetStillvaneMapToBlender(stillvaneMap_, &trace)) return false;
    if (!SetFrameToBlender(*this, input, false, &trace)) return false;
  }
  if (stitchType_ == static_cast<int>(DynamicStitchType::TEMPLATE)) {
    GetTemplateStitchResult(stillvane_ ? stillvaneMap_ : staticDewarpMap_, leftMap, rightMap,
                            alphaMap);
  } else {
    LCHECK(blender_ != nullptr);
    GetMapFromBlender(MergeFlag(*input), &leftMap, &rightMap, &alphaMap, &trace);
  }
  if (verbose_) {
    LLOG(I) << "[stillvane&stitch] performance trace end ==<< total: " << WholeMsSince(trace);
  }
  return true;
}

// Cuts a stacked map into left and right. With a map size of 512x256 and two lenses the input has
// 512 rows: the left map is rows 0 to 255 and the right one rows 256 to 511. A stacked map with
// fewer rows makes OpenCV throw at the cut.
void StitcherImpl::GetTemplateStitchResult(const cv::Mat& stackedMap, cv::Mat& leftMap,
                                           cv::Mat& rightMap, cv::Mat& alphaMap) {
  // The conversion below works on this copy, so the caller's map, often a member reused for later
  // frames, keeps its values.
  cv::Mat m = stackedMap.clone();
  if (lensCount_ == 2) vlm::Transform::convertFisheye2SphereMap_57KTo4K(m, 4);
  leftMap = m(cv::Rect(0, 0, mapWidth_, mapHeight_)).clone();
  if (lensCount_ == 2) {
    rightMap = m(cv::Rect(0, mapHeight_, mapWidth_, mapHeight_)).clone();
  } else {
    // A single lens still gets a right map of the full size, filled with zeros, so readers find
    // both maps in the same shape.
    rightMap = cv::Mat::zeros(mapHeight_, mapWidth_, CV_32FC2);
  }
  if (blender_) {
    GetMapFromBlender(false, nullptr, nullptr, &alphaMap, nullptr);
  } else {
    // Without a blender there is no seam to weigh, and an alpha of 1.0 everywhere stands in.
    alphaMap = cv::Mat(mapHeight_, mapWidth_, CV_32FC1, cv::Scalar(1.0));
  }
}

// A null pointer skips that output, so callers fetch just what they need. Maps of the CUDA blend
// type are downloaded, so the results are in CPU memory for either type. The blender must exist,
// and callers hold blenderMutex_.
void StitcherImpl::GetMapFromBlender(bool merge, cv::Mat* leftMap, cv::Mat* rightMap,
                                     cv::Mat* alphaMap, const vlm::Timer* timer) {
  const vlm::MAPTYPE mapType = static_cast<vlm::MAPTYPE>(0);
  const bool gpu = blendType_ == kBlendTypeNV12Cuda;
  if (leftMap) {
    if (gpu) {
      cv::cuda::GpuMat g;
      blender_->getLeftMap(g, mapType);
      g.download(*leftMap);
    } else {
      blender_->getLeftMap(*leftMap, mapType);
    }
  }
  if (rightMap) {
    if (gpu) {
      cv::cuda::GpuMat g;
      blender_->getRightMap(g, mapType);
      g.download(*rightMap);
    } else {
      blender_->getRightMap(*rightMap, mapType);
    }
  }
  if (alphaMap) {
    const int index = blender_->getAlphaIndex();
    if (gpu) {
      std::vector<cv::cuda::GpuMat> alphas;
      blender_->getLeftTemplateAlpha(alphas, mapType);
      if (index >= 0 && static_cast<size_t>(index) < alphas.size()) {
        alphas[static_cast<size_t>(index)].download(*alphaMap);
      } else {
        alphaMap->release();
      }
    } else {
      std::vector<cv::Mat> alphas;
      blender_->getLeftTemplateAlpha(alphas, mapType);
      // The sign is tested before the cast, because -1 would turn into a huge unsigned index. The
      // assignment shares pixels with the list's element instead of copying them; RunBlenderJob
      // clones the alpha while it still holds the lock.
      if (index >= 0 && static_cast<size_t>(index) < alphas.size()) {
        *alphaMap = alphas[static_cast<size_t>(index)];
      } else {
        // The per-frame step refuses the empty alpha.
        LLOG(E) << "blender alpha index " << index << " outside its " << alphas.size()
                << " alphas";
        alphaMap->release();
      }
    }
  }
  if (timer && verbose_) LLOG(I) << "[stitch]    until get map: " << WholeMsSince(*timer);
  if (merge) {
    if (leftMap && !leftMap->empty()) *leftMap = ConvertTo2FisheyeMergedMap(*leftMap, true);
    if (rightMap && !rightMap->empty()) *rightMap = ConvertTo2FisheyeMergedMap(*rightMap, false);
  }
}

// Expects the caller to hold blenderMutex_ and a non-empty input map, even when withStillvane is
// false. The blend type decides which pair of flow arguments is written; the other pair stays as
// it was.
bool StitcherImpl::BlenderToFlow(const std::shared_ptr<StitchInput>& input, bool withStillvane,
                                 const cv::_InputOutputArray& leftFlow,
                                 const cv::_InputOutputArray& rightFlow,
                                 const cv::_InputOutputArray& leftFlowGpu,
                                 const cv::_InputOutputArray& rightFlowGpu, cv::Mat& alphaMap) {
  LCHECK(!input->stillvaneMap.empty());
  if (!SureInitBlender(input) || !blender_) return false;
  const vlm::Timer trace = std::chrono::steady_clock::now();
  if (verbose_) LLOG(I) << "[stitch] performance trace ==>";
  if (withStillvane && !SetStillvaneMapToBlender(input->stillvaneMap, &trace)) return false;
  if (!SetFrameToBlender(*this, input, false, &trace)) return false;
  if (blendType_ == kBlendTypeNV12Cuda) {
    blender_->getFlow(leftFlowGpu, rightFlowGpu);
  } else {
    blender_->getFlow(leftFlow, rightFlow);
  }
  // With both map pointers null the merge flag has no effect here: only the alpha is fetched.
  GetMapFromBlender(MergeFlag(*input), nullptr, nullptr, &alphaMap, &trace);
  if (verbose_) LLOG(I) << "[stitch] performance trace end ==<< total: " << WholeMsSince(trace);
  return true;
}

}  // namespace zelrender
