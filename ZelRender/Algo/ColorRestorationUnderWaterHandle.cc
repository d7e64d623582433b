/*
 * Corrects video frames in two stages: Init builds everything for one size and padding, and
 * Process sends a frame through transfer_, whose callback CorrectItem runs the correction. The
 * smoothing pair savedGamma_ and savedAirlight_ is copied out after each good frame and handed to
 * the new correction by the next Init. A reset wipes that pair and runs resetBuffer_ through the
 * correction before the new source's first picture. Opening, processing and the end-of-stream
 * reset go through small wrappers, so calls_ can stand in for the library.
 */
#include "Algo/ColorRestorationUnderWaterHandle.h"

#include <glm/vec4.hpp>

#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/TextureFrame.h"  // ColorFormat
#include "logging/llog.h"

namespace zelrender {

namespace {
constexpr uint32_t kQueueUsage = BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING;  // 9
// Adds GPU_RENDERING to the CPU variant below: 6 | 8 = 14.
constexpr uint32_t kGpuOutputUsage =
    BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING | BufferUsage::GPU_RENDERING;  // 14
constexpr uint32_t kCpuOutputUsage = BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING;  // 6
}  // namespace

ColorRestorationUnderWaterHandle::ColorRestorationUnderWaterHandle(CopyMode copyMode,
                                                                   ImageTransferType transferType,
                                                                   AlgoAccelType accelType)
    : transfer_(copyMode, transferType, accelType) {}

ColorRestorationUnderWaterHandle::~ColorRestorationUnderWaterHandle() = default;

bool ColorRestorationUnderWaterHandle::Init(Oryol::AppContext* context, int32_t width,
                                            int32_t height, const std::string& lutPath,
                                            PaddingType padding) {
  if (initialized_ && width == width_ && height == height_ && padding == padding_) return true;
  // Both flags drop before anything is replaced. A failure further down then leaves the handle
  // refusing frames, and hasResult_ does not speak for an older output buffer.
  initialized_ = false;
  hasResult_ = false;
  width_ = width;
  height_ = height;
  padding_ = padding;
  transfer_.Settle(&lumo::UnderwaterCorrection::IsComputeTypeSupport);
  if (!transfer_.InitQueue(width, height, kQueueUsage, context, padding)) return false;

  // Built with the queue's usage and buffer type, so RunResetFrame can pass it where a queue item
  // would go.
  resetBuffer_ = std::make_shared<AccelerationBuffer>(width, height, kQueueUsage,
                                                      ColorFormat::RGBA32, transfer_.bufferType());
  if (!resetBuffer_->Init(context)) {
    LLOG(W) << "resetBuffer_ init failed.";
    return false;
  }
  // Nothing else writes the reset frame: make it black rather than whatever the memory held.
  Oryol::Gfx& gfx = *context->gfx();
  // The pass draws nothing; its clear action alone fills the buffer with opaque black.
  gfx.BeginPass(resetBuffer_->GetPassID(), Oryol::PassAction::Clear(glm::vec4(0, 0, 0, 1)));
  gfx.EndPass();

  const ImageTransferType transfer = transfer_.transfer();
  if (transfer == ImageTransferType::AHARDWAREBUFFER ||
      transfer == ImageTransferType::CVPIXELBUFFER) {
    outputBuffer_ = std::make_shared<AccelerationBuffer>(
        width, height, kGpuOutputUsage, ColorFormat::RGBA32, transfer_.bufferType());
  } else if (transfer == ImageTransferType::CPUMEM) {
    outputBuffer_ = std::make_shared<AccelerationBuffer>(
        width, height, kCpuOutputUsage, ColorFormat::RGBA32, transfer_.bufferType());
    // Only the CPU path needs images. They match the buffer size at four bytes a pixel, which
    // RunResetFrame relies on when it computes the download size.
    inputImage_ = cv::Mat(height, width, CV_8UC4, cv::Scalar::all(0));
    outputImage_ = cv::Mat(height, width, CV_8UC4, cv::Scalar::all(0));
  } else {
    LCHECK(false) << "not support image transfer type:" << transfer;
  }
  if (!outputBuffer_->Init(context)) {
    LLOG(W) << "outputBuffer_ init failed.";
    return false;
  }
  LLOG(I) << "image transfer type:" << transfer << " copy mode:" << transfer_.copyMode()
          << " algo accel type:" << transfer_.accel();

  // A new object drops everything tied to the old size. What should survive, the parameters and
  // the smoothing pair, is set again below.
  underWaterCorrection_ = lumo::UnderwaterCorrection();
  const lumo::aError opened = Open(width, height, transfer_.computeType());
  if (opened.code != lumo::kErrOk) {
    LLOG(E) << "UnderwaterCorrection Open failed. Width:" << width << " Height:" << height
            << " ComputeType:" << transfer_.computeType();
    return false;
  }
  pixelFormat_ = transfer == ImageTransferType::AHARDWAREBUFFER ? lumo::RGBA32 : lumo::BGRA32;
  underWaterCorrection_.SetPixelFormat(pixelFormat_);
  // An empty path means no table and is no error, while a path that fails to load fails the whole
  // Init.
  if (!lutPath.empty() && underWaterCorrection_.SetLutFilePath(lutPath).code != lumo::kErrOk) {
    LLOG(E) << "UnderwaterCorrection load lut failed: " << lutPath;
    return false;
  }
  underWaterCorrection_.SetParams(params_);
  // Skipped before the first good frame and after a reset, when there is no smoothing state worth
  // handing on.
  if (stateSaved_) underWaterCorrection_.SetVideoModeParams(savedGamma_, savedAirlight_);
  initialized_ = true;
  return true;
}

bool ColorRestorationUnderWaterHandle::Process(Oryol::Gfx& gfx, const Oryol::Id& inputTexture,
                                               const Oryol::Id& inputPass, bool reset) {
  if (!initialized_) {
    LLOG(E) << "ColorRestorationUnderWaterHandle Process before a successful Init.";
    return false;
  }
  // No frame of the old source may reach the correction after the reset.
  if (reset) transfer_.queue()->Clear();
  return transfer_.ProcessFrame(gfx, inputTexture, inputPass,
                                [&](BufferItem& item) { return CorrectItem(item, reset); });
}

bool ColorRestorationUnderWaterHandle::CorrectItem(BufferItem& item, bool reset) {
  underWaterCorrection_.SetParams(params_);
  lumo::aError err;
  switch (transfer_.transfer()) {
    case ImageTransferType::CVPIXELBUFFER: {
      // The black frame has to run before the real one. It writes to outputBuffer_ as well, and
      // the real frame then replaces it.
      if (reset) RunResetFrame();
      err = EffectTransfer::RunPixelBuffer(
          *item.buffer, *outputBuffer_,
          [this](CVPixelBufferRef in, CVPixelBufferRef out) { return ProcessPixelBuffer(in, out); });
      break;
    }
    case ImageTransferType::CPUMEM: {
      if (reset) RunResetFrame();
      err = EffectTransfer::RunCpuMem(
          *item.buffer, *outputBuffer_, inputImage_, outputImage_,
          transfer_.accel() != AlgoAccelType::VULKAN,
          [this](cv::Mat& in, cv::Mat& out) { return ProcessMat(in, out); });
      break;
    }
    default:
      LCHECK(false) << "not support image transfer type:" << transfer_.transfer();
  }
  // Leaving here keeps the saved pair at the last good frame, or at zero when this was a reset
  // frame, and leaves hasResult_ as it was.
  if (err.code != lumo::kErrOk) {
    LLOG(E) << "underWaterCorrection_.ProcessVideoFrame failed. errorString:" << err.toString();
    return false;
  }
  outputBuffer_->MakeToShaderSampled();
  // Read back after each good frame, so an Init for another size at any later moment continues the
  // smoothing from the latest picture.
  underWaterCorrection_.GetVideoModeParams(savedGamma_, savedAirlight_);
  stateSaved_ = true;
  hasResult_ = true;
  return true;
}

// Clears the state in both places, the members and the running correction. Clearing only one would
// let the next good frame or the next Init bring the old source back.
void ColorRestorationUnderWaterHandle::StartAsFreshCorrection() {
  // Zero is what a freshly opened correction holds: no smoothing state yet. The
  // saved copy goes too, so that a rebuild before the next good frame hands nothing of the old
  // source on.
  stateSaved_ = false;
  savedGamma_ = 0.0f;
  savedAirlight_ = cv::Vec3f(0.0f, 0.0f, 0.0f);
  underWaterCorrection_.SetVideoModeParams(savedGamma_, savedAirlight_);
  // A fresh correction has no frame waiting either (Metal runs one frame behind): the old
  // source's last frame is dropped rather than delivered by the reset frame.
  ResetEOF();
}

void ColorRestorationUnderWaterHandle::RunResetFrame() {
  // From here on the correction runs exactly as a fresh one on the new source's frames.
  StartAsFreshCorrection();
  // Its outcome does not matter: a new filter's first frame runs it too.
  if (transfer_.transfer() == ImageTransferType::CVPIXELBUFFER) {
    EffectTransfer::RunPixelBuffer(
        *resetBuffer_, *outputBuffer_,
        [this](CVPixelBufferRef in, CVPixelBufferRef out) { return ProcessPixelBuffer(in, out); });
  } else {
    // Reads the black frame into the image the correction takes as input. The size covers the
    // whole image: 640x480 at four bytes gives 1,228,800.
    resetBuffer_->DownloadData(inputImage_.data,
                               int32_t(inputImage_.total() * inputImage_.elemSize()));
    // Calls the correction directly rather than through RunCpuMem, so on the CPU path the black
    // frame reaches outputImage_ but not outputBuffer_.
    RepeatWhileBusy([&] { return ProcessMat(inputImage_, outputImage_); });
  }
  // The second reset of the end of stream drops a black frame that may still be waiting inside the
  // correction, which would otherwise come out in place of the new source's first picture.
  ResetEOF();
}

lumo::aError ColorRestorationUnderWaterHandle::Open(int32_t width, int32_t height,
                                                    lumo::eComputeType type) {
  // An unset std::function tests false, so each call can be replaced on its own while the others
  // still reach the library.
  if (calls_.open) return calls_.open(width, height, type);
  return underWaterCorrection_.Open(width, height, type);
}

lumo::aError ColorRestorationUnderWaterHandle::ProcessMat(const cv::Mat& in, cv::Mat& out) {
  if (calls_.processMat) return calls_.processMat(in, out);
  return underWaterCorrection_.ProcessVideoFrame(in, out);
}

lumo::aError ColorRestorationUnderWaterHandle::ProcessPixelBuffer(CVPixelBufferRef in,
                                                                  CVPixelBufferRef out) {
  if (calls_.processPixelBuffer) return calls_.processPixelBuffer(in, out);
  return underWaterCorrection_.ProcessVideoFrame(in, out);
}

void ColorRestorationUnderWaterHandle::ResetEOF() {
  if (calls_.resetEOF) {
    calls_.resetEOF();
    return;
  }
  underWaterCorrection_.ResetEOF();
}

}  // namespace zelrender
