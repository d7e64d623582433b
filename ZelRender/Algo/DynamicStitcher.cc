// The dynamic stitcher's facade and its per-frame step: mode and first-frame set-up, the
// mailbox to the blender job, the stabiliser hand-over and the repeat-frame cache.
#include "Algo/DynamicStitcher.h"

#include <chrono>
#include <utility>

#include "Algo/StitchSideData.h"
#include "Algo/StitcherImpl.h"
#include "App/AppContext.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "MediaTexture/MediaTexture.h"
#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "TextureLoader/TextureFrame.h"
#include "Util/CudaUtil.h"
#include "Util/Image/FrameRepeat.h"
#include "logging/llog.h"
#include "metal/system_info.h"

namespace zelrender {
namespace {

// Pops the CUDA context on every way out, when one was pushed.
class CudaContextScope {
 public:
  // Remembers whether the push really happened, so that the destructor pops exactly what was
  // pushed and a null context costs nothing.
  explicit CudaContextScope(void* context)
      : pushed_(context != nullptr && CudaUtil::CudaPushContext(context)) {}
  ~CudaContextScope() {
    if (pushed_) CudaUtil::CudaPopContext();
  }
  CudaContextScope(const CudaContextScope&) = delete;
  CudaContextScope& operator=(const CudaContextScope&) = delete;

 private:
  bool pushed_;
};

// Measures until its destructor runs, so early returns and exceptions are timed too. Only costs
// above 80 ms are logged: 95,500 microseconds give 95.5 ms and a record, exactly 80 ms gives none.
class ProcessCostReport {
 public:
  explicit ProcessCostReport(std::chrono::steady_clock::time_point start) : start_(start) {}
  ~ProcessCostReport() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    const double ms = static_cast<double>(us) / 1000.0;
    if (ms > 80.0) LLOG(W) << "process cost: " << ms << "ms";
  }
  ProcessCostReport(const ProcessCostReport&) = delete;
  ProcessCostReport& operator=(const ProcessCostReport&) = delete;

 private:
  std::chrono::steady_clock::time_point start_;
};

// Emptying uvMap is what disables the cache: ProcessFrame tests that pointer before it reuses
// lastResult_.
void ClearResult(DynamicStitcher::Result& r) {
  r.stabQuat.reset();
  r.uvMap.reset();
  r.alphaMap.reset();
}

// The lens maps must agree in size and type. The alpha map only has to be a non-empty
// single-channel float map; its size is not compared.
bool UsableMaps(const cv::Mat& left, const cv::Mat& right, const cv::Mat& alpha) {
  return !left.empty() && left.type() == CV_32FC2 && right.type() == CV_32FC2 &&
         right.size() == left.size() && alpha.type() == CV_32FC1 && !alpha.empty();
}

}  // namespace

// ---- StitcherImpl: per-frame step ----

bool StitcherImpl::CheckUsable() {
  if ((lensCount_ == 1 || lensCount_ == 2) && mapWidth_ > 0 && mapHeight_ > 0) return true;
  // This check runs for each frame, so the error is recorded once per object instead of filling
  // the log.
  if (!badLensCountLogged_) {
    LLOG(E) << "lens offset has " << lensCount_ << " lenses and maps of " << mapWidth_ << "x"
            << mapHeight_ << ", dynamic stitch needs 1 or 2 lenses";
    badLensCountLogged_ = true;
  }
  return false;
}

void StitcherImpl::SetDynamicStitchAccuracyLevel(int level) {
  // An unknown level leaves the current one in force.
  if (level != 0 && level != 1) {
    LLOG(W) << "dynamic stitch accuracy level " << level << " not supported, keep "
            << accuracyLevel_;
    return;
  }
  accuracyLevel_ = level;
}

bool StitcherImpl::IsInited() {
  {
    // The lock covers only the look at blender_, which SureInitFrames sets up under the same
    // mutex. A single lens needs no blender and passes.
    std::lock_guard<std::mutex> lock(blenderMutex_);
    if (lensCount_ == 2 && blender_ == nullptr) return false;
  }
  // Stillvane counts as missing only when a sequence stabiliser is set and the feature is on.
  return !(stabilizer_ && enableStillvane_ && stillvane_ == nullptr);
}

// Runs its body once, with the first usable frame. The texture size and the stitch mode seen then
// shape the static map and the queue, and later calls return at once.
void StitcherImpl::InitCommon(bool twoTextures, int textureWidth, int textureHeight) {
  if (commonInited_) return;
  LCHECK(lensCount_ == 2 || reqStitchType_ == DynamicStitchType::TEMPLATE);
  commonInited_ = true;
  // Settled before the queue is created further down, so template stitching never gets one.
  if (reqStitchType_ == DynamicStitchType::TEMPLATE && asyncStitch_) {
    asyncStitch_ = false;
    LLOG(I) << "use sync stitch for template stitch type";
  } else {
    LLOG(I) << "use " << (asyncStitch_ ? "async" : "sync") << " stitch mode";
  }
  cudaFrameInput_ = false;
  // The flag is tested first, so support is queried only for accelerators the caller allowed.
  vulkanSupported_ = (hwFlags_ & kHwFlagVulkan) != 0 && lumo::vulkan_feature::VulkanSupport();
  openCl2Supported_ = (hwFlags_ & kHwFlagOpenCl2) != 0 && lumo::ocl_feature::Cl2Support();
  stillvaneVulkan_ =
      (hwFlags_ & kHwFlagVulkan) != 0 &&
      stillvane::MultiStillvaneSystem::IsComputeTypeSupport(stillvane::StillvaneRender2::VULKAN);
  LLOG(I) << "hwflags: " << hwFlags_ << ",  vulkan: " << (stillvaneVulkan_ ? 1 : 0);
  metalSupported_ = (hwFlags_ & kHwFlagMetal) != 0 && lumo::metal_feature::MetalSupport();
  stillvaneMetal_ =
      (hwFlags_ & kHwFlagMetal) != 0 &&
      stillvane::MultiStillvaneSystem::IsComputeTypeSupport(stillvane::StillvaneRender2::METAL);

  // The lens maps are stacked vertically: two lenses with 1024x512 maps give 1024 columns and 1024
  // rows. Entries start at (-1, -1).
  staticDewarpMap_ = cv::Mat(lensCount_ * mapHeight_, mapWidth_, CV_32FC2, cv::Scalar(-1, -1));
  // The view shares the image's memory, so the call below writes straight into staticDewarpMap_.
  // The stride is counted in two-float elements, not bytes, and holds because a newly created
  // image has no gaps between rows.
  Eigen::Map<stillvane::FlowMap, 0, Eigen::OuterStride<>> view(
      reinterpret_cast<Eigen::Vector2f*>(staticDewarpMap_.ptr()), staticDewarpMap_.rows,
      staticDewarpMap_.cols, Eigen::OuterStride<>(mapWidth_));
  // Half a turn about z (w, x, y, z).
  const Eigen::Quaterniond halfTurn(0.0, 0.0, 0.0, -1.0);
  // The input size is that of both fisheye pictures side by side: two textures 2880 wide count as
  // 5760, while a single texture already holds the full width.
  stillvane::MultiStillvaneSystem::createStaticDewarpMap(
      lensOffset_, Eigen::Vector2i(mapWidth_, mapHeight_),
      Eigen::Vector2i(twoTextures ? textureWidth * 2 : textureWidth, textureHeight), halfTurn,
      view, true);

  // The queue exists in async mode only, and SendAsyncTask tests for it before it posts.
  if (asyncStitch_) {
    channel_.queue = std::make_shared<kerfa::DispatchQueue2>(2, "DynamicStitcher");
    channel_.queue->dropOldest = 1;
    if (!channel_.queue->SetPriority(10)) LLOG(W) << "dynamicstitch set priority failed";
  }
}

std::shared_ptr<StitcherImpl::StitchInput> StitcherImpl::MakeStitchInput(
    const FrameTextureData& frames, bool async) const {
  auto input = std::make_shared<StitchInput>();
  input->idxTimed = frames.GetSrcIdxTimed();
  for (const TextureData& t : frames.GetTextureDatas()) {
    input->samples.push_back(t.mediaSample);
    // Native texture ids are collected for sync stitching only, after the upload that makes them
    // usable. A texture without a native id is skipped, so textureIds can be shorter than samples
    // and the two need not match by index.
    if (!async && t.mediaTexture && t.mediaTexture->BackendFrame()) {
      t.mediaTexture->BackendFrame()->EnsureUploaded();
      const auto& natives = t.mediaTexture->BackendFrame()->GetNativeTextures();
      if (!natives.empty() && natives[0]) {
        input->textureIds.push_back(static_cast<int>(natives[0]->NativeId()));
      }
    }
  }
  const auto& all = frames.GetTextureDatas();
  if (!all.empty() && all[0].mediaTexture) input->textureMatrix = all[0].mediaTexture->textureMatrix;
  return input;
}

void StitcherImpl::SendAsyncTask(const std::shared_ptr<StitchInput>& input) {
  {
    // The mailbox has one slot: a newer input replaces one that was not yet taken. It is filled
    // before the job is posted, so the job finds it there.
    std::lock_guard<std::mutex> lock(channel_.inputMutex);
    channel_.pendingInput = input;
    channel_.hasPendingInput = true;
    channel_.inputCv.notify_all();
  }
  // Jobs use this object through a plain pointer: the destructor stops the queue first.
  if (channel_.queue) channel_.queue->AddAsyncTask([this] { RunBlenderJob(); });
}

void StitcherImpl::SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  if (stabilizer) {
    // Stillvane and the cached result were made with the old stabiliser, so a different one drops
    // both. Setting the same sequence stabiliser again keeps them.
    if (stabilizer.get() != static_cast<Stabilizer*>(stabilizer_.get())) {
      stillvane_.reset();
      ClearResult(lastResult_);
    }
    // The cast yields null for other kinds of stabiliser, which are then tried as a single gyro
    // one. ProcessFrame asks stabilizer_ first and turns to singleStabilizer_ only when that is
    // null.
    stabilizer_ = std::dynamic_pointer_cast<SequenceStabilizer>(stabilizer);
    if (!stabilizer_) {
      LLOG(I) << "Not sequence stabilizer, stillvane will disable";
      singleStabilizer_ = std::dynamic_pointer_cast<SingleGyroStabilizer>(stabilizer);
    }
    return;
  }
  // Without its stabiliser stillvane no longer applies, so a map cached with it must not be served
  // for a repeated frame.
  if (stabilizer_ && enableStillvane_) ClearResult(lastResult_);
  stabilizer_.reset();
  singleStabilizer_.reset();
}

// Exceptions end here as a log record. Callers learn the outcome from IsInited.
void StitcherImpl::SureInit(const std::shared_ptr<FrameTextureData>& frames) {
  try {
    SureInitFrames(frames);
  } catch (const std::exception& e) {
    LLOG(E) << "dynamic stitch init fail, because: " << e.what();
  }
}

void StitcherImpl::SureInitFrames(const std::shared_ptr<FrameTextureData>& frames) {
  // A missing frame or sample is passed over silently and before any set-up, so a later call with
  // a real frame can still do the work.
  if (!frames || frames->GetTextureDataCount() == 0) return;
  const std::shared_ptr<vlm::MediaSample>& sample = frames->GetTextureData(0).mediaSample;
  if (!sample || !sample->frame_) return;
  if (!CheckUsable()) return;
  const std::shared_ptr<AVFrame> frame = sample->frame_;
  void* ctx = CudaUtil::CudaContextFromFrame(frame.get());
  if (ctx) cudaContext_ = ctx;
  // The context has to be current before the set-up below and is popped again on each return.
  CudaContextScope scope(ctx);
  InitCommon(frames->GetTextureDataCount() >= 2, frames->GetTextureWidth(),
             frames->GetTextureHeight());
  const std::shared_ptr<StitchInput> input = MakeStitchInput(*frames, asyncStitch_);
  {
    std::lock_guard<std::mutex> lock(blenderMutex_);
    SureInitBlender(input);
  }
  SureInitStillvane(frame->width, frame->height);
}

// Turns any exception from the frame step into a record and false, so none reaches the render
// code.
bool StitcherImpl::Process(const std::shared_ptr<FrameTextureData>& frames,
                           vlm::IdxTimed idxTimed, DynamicStitcher::Result& result) {
  try {
    return ProcessFrame(frames, idxTimed, result);
  } catch (const std::exception& e) {
    LLOG(E) << "dynamic stitch process fail, because: " << e.what();
  } catch (...) {
    LLOG(E) << "dynamic stitch process fail, because: unknown exception";
  }
  return false;
}

// Handles one frame: a repeat is answered from lastResult_, otherwise maps come from a sync stitch
// on this thread or from the blender job's latest result. They are then checked, converted and
// cached for the next call.
bool StitcherImpl::ProcessFrame(const std::shared_ptr<FrameTextureData>& sampleGroup,
                                vlm::IdxTimed idxTimed, DynamicStitcher::Result& result) {
  const auto start = std::chrono::steady_clock::now();
  LCHECK(sampleGroup != nullptr && sampleGroup->GetTextureDataCount() > 0 &&
         sampleGroup->GetTextureData(0).mediaSample != nullptr);
  LCHECK(sampleGroup->GetTextureData(0).mediaSample->GetFrame() != nullptr);
  if (!CheckUsable()) return false;
  vlm::MediaSample* firstSample = sampleGroup->GetTextureData(0).mediaSample.get();

  void* ctx = GetCudaContextFromSample(firstSample);
  if (ctx) {
    // A changed context is accepted and only recorded; the new one is used from here on.
    if (cudaContext_ && cudaContext_ != ctx) {
      LLOG(W) << "frame cuda context changed, from " << cudaContext_ << " to:" << ctx;
    }
    cudaContext_ = ctx;
  }
  CudaContextScope scope(ctx);
  ProcessCostReport cost(start);  // reported before the context is popped

  const bool twoTextures = sampleGroup->GetTextureDataCount() >= 2;
  InitCommon(twoTextures, sampleGroup->GetTextureWidth(), sampleGroup->GetTextureHeight());
  const std::shared_ptr<vlm::MediaSampleMeta> meta = firstSample->GetMeta();

  bool changed = false;
  // Starts from the known version, so without a stabiliser the stored value stays the same and
  // nothing counts as changed.
  int64_t state = stabilizerState_;
  if (stabilizer_) {
    changed = stabilizer_->CheckVersion(stabilizerState_, &state);
  } else if (singleStabilizer_) {
    changed = singleStabilizer_->CheckVersion(stabilizerState_, &state);
  }
  stabilizerState_ = static_cast<int>(state);

  // A repeated frame reuses the cached result only while the stabiliser is unchanged, because the
  // same picture under a new stabiliser state needs new maps.
  if (meta && IsRepeatFrame(*meta, lastMeta_) && lastResult_.uvMap && !changed) {
    result = lastResult_;
    return true;
  }

  std::shared_ptr<StitchInput> input = MakeStitchInput(*sampleGroup, asyncStitch_);
  input->idxTimed = idxTimed;
  // Cleared for each frame, so that one without stillvane does not report the rotation of an
  // earlier one.
  stillvaneQuat_.reset();
  cv::Mat left;
  cv::Mat right;
  cv::Mat alpha;

  if (!asyncStitch_) {
    if (!StillvaneAndBlenderToMap(input, left, right, alpha, stillvaneQuat_)) return false;
  } else {
    const std::shared_ptr<AVFrame>& frame = firstSample->GetFrame();
    // In async mode stillvane still runs here for each new frame, because its rotation must belong
    // to this picture; only the blending is left to the job.
    SureInitStillvane(frame->width, frame->height);
    if (stillvane_) {
      const vlm::Timer timer = std::chrono::steady_clock::now();
      stillvaneQuat_ = CalStillvaneMap(input->idxTimed, &timer);
      // Assigning a cv::Mat shares its pixels. The clone gives the job its own copy while this
      // thread moves on to the next frame's map.
      input->stillvaneMap = stillvaneMap_.clone();
    }
    if (stitchInterval_ <= 0) {
      SendAsyncTask(input);
    } else {
      // With an interval of 3 the counter values 0, 3 and 6 send a job, and the frames between use
      // the latest posted result. An interval of zero or less sends each frame.
      const uint64_t n = frameCount_++;
      if (n % static_cast<uint64_t>(stitchInterval_) == 0) SendAsyncTask(input);
    }
    std::shared_ptr<AsyncResult> r;
    {
      std::unique_lock<std::mutex> lock(channel_.resultMutex);
      // Blocks only while no result has been posted. The flag is not cleared here, so a frame can
      // take the same result as the one before it.
      channel_.resultCv.wait(lock, [this] { return channel_.hasAsyncResult; });
      r = channel_.asyncResult;
    }
    takenResult_ = r;
    if (!r || !r->ok) return false;
    // The same finished maps were converted for the previous frame, so their textures are reused.
    // The rotation is still taken from this frame.
    if (!r->leftMap.empty() && r == lastResultSource_ && lastResult_.uvMap) {
      result.uvMap = lastResult_.uvMap;
      result.alphaMap = lastResult_.alphaMap;
      result.stabQuat = stillvaneQuat_;
      if (meta) lastMeta_ = *meta;
      lastResult_ = result;
      return true;
    }
    alpha = r->alphaMap;
    // A result comes in one of two forms: finished maps, used as they are, or optical flow that
    // must first be combined with this frame's stillvane map through the updater.
    if (!r->leftMap.empty()) {
      left = r->leftMap;
      right = r->rightMap;
    } else {
      // A flow result made while stillvane was on cannot be applied once it is off.
      if (!stillvane_ || !r->mapUpdater) return false;
      const bool gpu = !r->leftFlowGpu.empty();
      const bool ok =
          gpu ? StillvaneApplyToMapUpdaterAndGetMap(r->mapUpdater.get(), r->flowOnGpu, twoTextures,
                                                    r->leftFlowGpu, r->rightFlowGpu, left, right)
              : StillvaneApplyToMapUpdaterAndGetMap(r->mapUpdater.get(), r->flowOnGpu, twoTextures,
                                                    r->leftFlow, r->rightFlow, left, right);
      if (!ok) return false;
    }
  }

  // The conversions below take these maps as they come, so a wrong type or size has to stop here,
  // before result or the cache is touched.
  if (!UsableMaps(left, right, alpha)) {
    LLOG(E) << "stitch maps unusable: left " << left.cols << "x" << left.rows << ", right "
            << right.cols << "x" << right.rows << ", alpha " << alpha.cols << "x" << alpha.rows;
    return false;
  }
  result.uvMap = StitchMapFrom(left, right);
  result.alphaMap = StitchAlphaMapFrom(alpha);
  result.stabQuat = stillvaneQuat_;
  if (meta) lastMeta_ = *meta;
  lastResult_ = result;
  // Only a result with finished maps is remembered as reusable. A flow result depends on the
  // stillvane map of the frame, so null forces it to be applied anew next time.
  lastResultSource_ = asyncStitch_ && takenResult_ && !takenResult_->leftMap.empty()
                          ? takenResult_
                          : nullptr;
  return true;
}

// ---- DynamicStitcher ----

DynamicStitcher::DynamicStitcher(const std::string& lensOffset, int mapWidth, int mapHeight,
                                 double blendAngle, int hwFlags)
    : impl_(std::make_unique<StitcherImpl>(lensOffset, mapWidth, mapHeight, blendAngle, hwFlags)) {
  LLOG(I) << "dynamic stitcher created: " << static_cast<const void*>(this);
}

DynamicStitcher::~DynamicStitcher() {
  // Torn down before the record is written, so the log line marks the end of the destruction and
  // not its start.
  impl_.reset();
  LLOG(I) << "dynamic stitcher destructed: " << static_cast<const void*>(this);
}

void DynamicStitcher::SetRenderContext(Oryol::AppContext* context) {
  // A null context clears the stored pointer instead of leaving the old one behind.
  impl_->gfx_ = context ? context->gfx() : nullptr;
}

void DynamicStitcher::SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  impl_->SetStabilizer(stabilizer);
}

void DynamicStitcher::SetEnableStillvane(bool enable) {
  // Cached maps were made under the old setting. Setting the same value again keeps them.
  if (enable != impl_->enableStillvane_) ClearResult(impl_->lastResult_);
  impl_->enableStillvane_ = enable;
}

void DynamicStitcher::SetDynamicStitchAccuracyLevel(int level) {
  impl_->SetDynamicStitchAccuracyLevel(level);
}

void DynamicStitcher::SetStitchType(DynamicStitchType type) {
  // One lens leaves nothing to blend, and InitCommon accepts other types only with two lenses.
  impl_->reqStitchType_ = impl_->lensCount_ == 1 ? DynamicStitchType::TEMPLATE : type;
}

void DynamicStitcher::SetDroneFlag(bool on) { impl_->droneFlag_ = on; }
void DynamicStitcher::SetBlendOptimize(bool on) { impl_->blendOptimize_ = on; }
// Belongs before the first frame: InitCommon looks at this value once to decide whether to create
// the job queue.
void DynamicStitcher::SetAsyncStitch(bool on) { impl_->asyncStitch_ = on; }
void DynamicStitcher::SetBlendRealTimeRunning(bool on) { impl_->blendRealTimeRunning_ = on; }
void DynamicStitcher::SetBeltImgIntensityAdjustFlag(bool on) {
  impl_->beltImgIntensityAdjust_ = on;
}
void DynamicStitcher::SetIsTarnSelfie(bool on) { impl_->isTarnSelfie_ = on; }
void DynamicStitcher::SetIsTarnBulletTime(bool on) { impl_->isTarnBulletTime_ = on; }
void DynamicStitcher::SetStitchInterval(int interval) { impl_->stitchInterval_ = interval; }
void DynamicStitcher::SetColdShoeMode(int mode) { impl_->coldShoeMode_ = mode; }
void DynamicStitcher::SetStitchModeOfDIS(StitchModeOfDIS mode) {
  impl_->stitchModeOfDIS_ = static_cast<int>(mode);
}
void DynamicStitcher::SetOpticalFlowType(OpticalFlowType type) {
  impl_->opticalFlowType_ = static_cast<int>(type);
}
void DynamicStitcher::SetOpticalFlowResolutionLevel(OpticalFlowResolutionLevel level) {
  impl_->opticalFlowResolutionLevel_ = static_cast<int>(level);
}

void DynamicStitcher::SetDebug(int level, const std::string& folder) {
  impl_->debugLevel_ = level;
  impl_->debugDir_ = folder;
  // Level 10 and above also switch verbose_ on. A lower level leaves it as it was.
  if (level > 9) impl_->verbose_ = true;
}

bool DynamicStitcher::IsInited() const { return impl_->IsInited(); }

void DynamicStitcher::SureInit(const std::shared_ptr<FrameTextureData>& frames) {
  impl_->SureInit(frames);
}

bool DynamicStitcher::Process(const std::shared_ptr<FrameTextureData>& frames,
                              vlm::IdxTimed idxTimed, Result& result) {
  return impl_->Process(frames, idxTimed, result);
}

std::shared_ptr<ImageCPUData> DynamicStitcher::GetColorAdjustMap(int width, int height) {
  // The namespace is spelled out because the member function of the same name would otherwise hide
  // the free one.
  return zelrender::GetColorAdjustMap(*impl_, width, height);
}

std::shared_ptr<ImageCPUData> DynamicStitcher::GetFisheyeAlphaMap(int width, int height,
                                                                  float blendWidth) {
  return zelrender::GetFisheyeAlphaMap(*impl_, width, height, blendWidth);
}

}  // namespace zelrender
