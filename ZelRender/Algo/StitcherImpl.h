// zelrender::StitcherImpl: the state behind DynamicStitcher, the records passed between the
// per-frame step, the blender job and the caller, and the blender's set-up.
//
// Threads: the per-frame step runs on the render thread; in asynchronous mode the blender job
// runs on `channel_.queue`'s one worker. Whoever uses `blender_` (the job, the first-frame
// set-up, the side-data getters) holds `blenderMutex_`; the asynchronous per-frame step never
// takes it. The mailbox and the result are guarded by the channel's two mutexes, which are
// never held together.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Algo/DynamicStitcher.h"
#include "Algo/StitchBlender.h"
#include "Algo/StitchStillvane.h"
#include "av_toolbox/MediaPosition.h"
#include "av_toolbox/MediaSample.h"
#include "kerfabase/dispatch_queue.h"
#include "twolens_stitcher/SeamlessBlender/AsyncMapUpdater.h"

namespace Oryol {
class Gfx;
}  // namespace Oryol

namespace vlm {
// Start of a performance trace (steady clock).
using Timer = std::chrono::steady_clock::time_point;
}  // namespace vlm

namespace zelrender {

class FrameTextureData;
class ImageCPUData;
class Stabilizer;
class SequenceStabilizer;
class SingleGyroStabilizer;

// Blend types this path names beyond the blender's own list.
constexpr vlm::BLENDERTYPE kBlendTypeNV12Cuda = static_cast<vlm::BLENDERTYPE>(5);
constexpr vlm::BLENDERTYPE kBlendTypeOpenCl2Svm = static_cast<vlm::BLENDERTYPE>(17);
constexpr vlm::BLENDERTYPE kBlendTypeVulkan = static_cast<vlm::BLENDERTYPE>(18);

// Hardware-acceleration flag bits of the constructor; other bits are ignored.
constexpr int kHwFlagOpenCl2 = 2;
constexpr int kHwFlagMetal = 4;
constexpr int kHwFlagVulkan = 8;

class StitcherImpl {
 public:
  struct StitchInput {
    // The media sample of every texture of the frame group, in texture order.
    std::vector<std::shared_ptr<vlm::MediaSample>> samples;
    // Synchronous mode: the first native texture id of every texture with a backend frame.
    std::vector<int> textureIds;
    vlm::IdxTimed idxTimed{-1, -1.0};
    cv::Mat stillvaneMap;  // asynchronous mode: this frame's copy of `stillvaneMap_`
    glm::mat4 textureMatrix{1.0f};
  };

  struct AsyncResult {
    std::shared_ptr<vlm::stitcher::AsyncMapUpdater> mapUpdater;
    bool flowOnGpu = false;  // blend type NV12_CUDA
    cv::Mat leftFlow;
    cv::Mat rightFlow;
    cv::cuda::GpuMat leftFlowGpu;
    cv::cuda::GpuMat rightFlowGpu;
    cv::Mat alphaMap;  // CV_32FC1
    cv::Mat leftMap;   // the template result; empty in a flow result
    cv::Mat rightMap;
    bool ok = false;
  };

  // The blender's back end and the frames it is fed, chosen per frame group.
  struct BlenderConfig {
    DynamicStitchType stitchType = DynamicStitchType::TEMPLATE;
    vlm::BLENDERTYPE blendType = vlm::NV12_CPU;
    bool useStageFrame = false;
  };

  // The mailbox between the per-frame step and the job, and the job's published result.
  struct AsyncChannel {
    std::shared_ptr<kerfa::DispatchQueue2> queue;  // asynchronous mode only
    std::mutex inputMutex;                         // guards the two fields below
    std::condition_variable inputCv;
    std::shared_ptr<StitchInput> pendingInput;
    bool hasPendingInput = false;
    std::mutex resultMutex;  // guards the two fields below
    std::condition_variable resultCv;
    std::shared_ptr<AsyncResult> asyncResult;
    bool hasAsyncResult = false;  // never reset once set
  };

  // `mapHeight`: the map height of one lens; `blendAngle`: radians; `hwFlags`: the bits above.
  StitcherImpl(const std::string& lensOffset, int mapWidth, int mapHeight, double blendAngle,
               int hwFlags);
  // Stops the worker queue first (a running job finishes, waiting ones are dropped).
  ~StitcherImpl();
  StitcherImpl(const StitcherImpl&) = delete;
  StitcherImpl& operator=(const StitcherImpl&) = delete;

  // The CUDA context of the sample's stage frame, else of its frame; null for other frames.
  static void* GetCudaContextFromSample(vlm::MediaSample* sample);

  // Facade operations (render thread).
  void SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer);
  // 0 or 1; another level keeps the current one (W).
  void SetDynamicStitchAccuracyLevel(int level);
  bool IsInited();
  void SureInit(const std::shared_ptr<FrameTextureData>& frames);
  void SureInitFrames(const std::shared_ptr<FrameTextureData>& frames);
  // False, with `result` unchanged, when no maps could be made (an exception included).
  bool Process(const std::shared_ptr<FrameTextureData>& frames, vlm::IdxTimed idxTimed,
               DynamicStitcher::Result& result);
  bool ProcessFrame(const std::shared_ptr<FrameTextureData>& frames, vlm::IdxTimed idxTimed,
                    DynamicStitcher::Result& result);

  // Once: mode, feature flags, static dewarp map and, asynchronous, the worker queue.
  void InitCommon(bool twoTextures, int textureWidth, int textureHeight);
  std::shared_ptr<StitchInput> MakeStitchInput(const FrameTextureData& frames, bool async) const;
  // Posts `input` to the one-slot mailbox and queues one blender job.
  void SendAsyncTask(const std::shared_ptr<StitchInput>& input);
  // False (one E record per stitcher) for footage the stitch path cannot take: an offset of
  // neither one nor two lenses, or maps without pixels.
  bool CheckUsable();

  // Stabilisation-flow maps (render thread).
  void SureInitStillvane(int frameWidth, int frameHeight);
  std::optional<glm::quat> CalStillvaneMap(const vlm::IdxTimed& idxTimed, const vlm::Timer* timer);
  bool StillvaneApplyToMapUpdaterAndGetMap(vlm::stitcher::AsyncMapUpdater* updater, bool flowOnGpu,
                                           bool twoTextures, cv::InputArray leftFlow,
                                           cv::InputArray rightFlow, cv::Mat& leftMap,
                                           cv::Mat& rightMap);

  // The blender job and the synchronous path.
  void RunBlenderJob();
  bool StillvaneAndBlenderToMap(const std::shared_ptr<StitchInput>& input, cv::Mat& leftMap,
                                cv::Mat& rightMap, cv::Mat& alphaMap,
                                std::optional<glm::quat>& quat);
  void GetTemplateStitchResult(const cv::Mat& stackedMap, cv::Mat& leftMap, cv::Mat& rightMap,
                               cv::Mat& alphaMap);
  void GetMapFromBlender(bool merge, cv::Mat* leftMap, cv::Mat* rightMap, cv::Mat* alphaMap,
                         const vlm::Timer* timer);
  // `withStillvane`: hand the input's stabilisation map to the blender first.
  bool BlenderToFlow(const std::shared_ptr<StitchInput>& input, bool withStillvane,
                     const cv::_InputOutputArray& leftFlow, const cv::_InputOutputArray& rightFlow,
                     const cv::_InputOutputArray& leftFlowGpu,
                     const cv::_InputOutputArray& rightFlowGpu, cv::Mat& alphaMap);

  // Blender set-up; the caller holds `blenderMutex_`.
  BlenderConfig ChooseBlenderConfig(const std::shared_ptr<StitchInput>& input) const;
  // True when a ready blender fits the input (or a single lens needs none).
  bool SureInitBlender(const std::shared_ptr<StitchInput>& input);
  // Hands the blender a deep copy of `map` (lensCount_ × mapHeight_ rows, CV_32FC2).
  bool SetStillvaneMapToBlender(cv::Mat& map, const vlm::Timer* timer);

  Oryol::Gfx* gfx_ = nullptr;
  bool commonInited_ = false;
  int hwFlags_ = 0;
  bool cudaFrameInput_ = false;
  bool openCl2Supported_ = false;
  bool metalSupported_ = false;
  bool vulkanSupported_ = false;
  bool stillvaneVulkan_ = false;
  bool stillvaneMetal_ = false;
  std::string lensOffset_;
  int offsetVersion_ = -1;
  int mapWidth_ = 0;
  int mapHeight_ = 0;
  double blendAngle_ = 0.0;
  bool droneFlag_ = false;
  DynamicStitchType reqStitchType_ = DynamicStitchType::TEMPLATE;
  int stitchType_ = static_cast<int>(DynamicStitchType::TEMPLATE);
  int frameFormat_ = -1;
  int frameSwFormat_ = -1;
  int blendType_ = vlm::NV12_CPU;
  std::unique_ptr<StitchBlender> blender_;
  std::shared_ptr<vlm::stitcher::AsyncMapUpdater> mapUpdater_;
  bool useStageFrame_ = false;
  int accuracyLevel_ = 0;
  std::shared_ptr<ImageCPUData> colorAdjustMap_;
  std::shared_ptr<ImageCPUData> fisheyeAlphaMap_;
  float fisheyeAlphaBlendWidth_ = 0.0f;
  void* cudaContext_ = nullptr;
  bool enableStillvane_ = false;
  std::shared_ptr<StitchStillvane> stillvane_;
  std::shared_ptr<SequenceStabilizer> stabilizer_;
  std::shared_ptr<SingleGyroStabilizer> singleStabilizer_;
  int stabilizerState_ = 0;
  std::optional<glm::quat> stillvaneQuat_;
  cv::Mat stillvaneMap_;
  cv::Mat staticDewarpMap_;
  int stillvaneDstWidth_ = 0;
  int stillvaneDstHeight_ = 0;
  double lastFrameSrcTimeMs_ = -1.0;
  bool asyncStitch_ = false;
  int stitchInterval_ = 0;
  int coldShoeMode_ = 0;
  bool blendRealTimeRunning_ = false;
  int stitchModeOfDIS_ = 1;
  bool beltImgIntensityAdjust_ = false;
  int opticalFlowType_ = 0;
  uint64_t frameCount_ = 0;
  AsyncChannel channel_;
  vlm::MediaSampleMeta lastMeta_;
  DynamicStitcher::Result lastResult_;
  int debugLevel_ = 0;
  std::string debugDir_;
  bool verbose_ = false;
  bool blendOptimize_ = false;
  int lensCount_ = 0;
  bool blenderReady_ = false;
  int opticalFlowResolutionLevel_ = 0;
  bool isTarnSelfie_ = false;
  bool isTarnBulletTime_ = false;

  // Fisheye size of the frames the blender was made for: a change rebuilds it.
  int frameWidth_ = -1;
  int frameHeight_ = -1;
  // An offset of neither one nor two lenses is refused; logged once per stitcher.
  bool badLensCountLogged_ = false;
  // Held by whoever uses `blender_`.
  std::mutex blenderMutex_;
  // Render thread: the job result the per-frame step read last. Kept until the next one is
  // taken, so that maps this thread read are freed here and not on the worker (OpenCV counts
  // its references in code the thread sanitizer does not see).
  std::shared_ptr<AsyncResult> takenResult_;
  // The job result `lastResult_` was made from finished maps of; frames answered from the same
  // result share its records instead of converting the same maps again.
  std::shared_ptr<AsyncResult> lastResultSource_;
};

}  // namespace zelrender
