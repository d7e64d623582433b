// Runs the image library's underwater colour correction on frames taken from a GPU texture:
// the frame is copied (padded by the queue when asked) into a buffer the correction reaches,
// corrected into `outputBuffer_`, and that buffer is made ready for sampling. The correction's
// video smoothing survives a rebuild for another size; a change of frame source starts the
// correction as a fresh one (no smoothing state, no end of stream), then runs one black frame and
// resets the end of stream, so the new source's pictures are those of a new handle. Render thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "Algo/AccelerationBuffer.h"
#include "Algo/AlgoTypes.h"
#include "Algo/EffectTransfer.h"
#include "Resource/Id.h"
#include "TextureLoader/Graphics.h"  // PaddingType
#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "underwater/underwater_correction.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

class ColorRestorationUnderWaterHandle {
 public:
  // The correction calls a test may replace; an empty one goes to `underWaterCorrection_`.
  struct CorrectionCalls {
    std::function<lumo::aError(int width, int height, lumo::eComputeType type)> open;
    std::function<lumo::aError(const cv::Mat& in, cv::Mat& out)> processMat;
    std::function<lumo::aError(CVPixelBufferRef in, CVPixelBufferRef out)> processPixelBuffer;
    std::function<void()> resetEOF;
  };

  ColorRestorationUnderWaterHandle(CopyMode copyMode, ImageTransferType transferType,
                                   AlgoAccelType accelType);
  ~ColorRestorationUnderWaterHandle();
  ColorRestorationUnderWaterHandle(const ColorRestorationUnderWaterHandle&) = delete;
  ColorRestorationUnderWaterHandle& operator=(const ColorRestorationUnderWaterHandle&) = delete;

  // Builds queue, buffers, images and a fresh correction for this size and padding; the same
  // size and padding again answer true at once (the path is not compared).
  bool Init(Oryol::AppContext* context, int32_t width, int32_t height, const std::string& lutPath,
            PaddingType padding);
  // One frame; `reset` marks the first frame of a new source. True when `outputBuffer_` holds
  // the corrected frame.
  bool Process(Oryol::Gfx& gfx, const Oryol::Id& inputTexture, const Oryol::Id& inputPass,
               bool reset);

  bool IsInitialized() const { return initialized_; }
  // True once a frame was corrected into the current `outputBuffer_`.
  bool HasResult() const { return hasResult_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  PaddingType GetPaddingType() const { return padding_; }
  // Settled by Init.
  ImageTransferType GetImageTransferType() const { return transfer_.transfer(); }
  AlgoAccelType GetAlgoAccelType() const { return transfer_.accel(); }
  lumo::ePixelFormat GetPixelFormat() const { return pixelFormat_; }
  const std::shared_ptr<AccelerationBuffer>& GetOutputBuffer() const { return outputBuffer_; }

  void SetCorrectionCallsForTesting(CorrectionCalls calls) { calls_ = std::move(calls); }

 private:
  lumo::aError Open(int32_t width, int32_t height, lumo::eComputeType type);
  lumo::aError ProcessMat(const cv::Mat& in, cv::Mat& out);
  lumo::aError ProcessPixelBuffer(CVPixelBufferRef in, CVPixelBufferRef out);
  void ResetEOF();
  // The body of one fetched item; false after an E record.
  bool CorrectItem(BufferItem& item, bool reset);
  // The start of a new source: the correction as a freshly opened one, then the reset frame
  // (black) through it and the end-of-stream reset, as a new handle's first frame runs them.
  void RunResetFrame();
  // Drops the smoothing state (the correction's and the saved copy) and the end of stream.
  void StartAsFreshCorrection();

  bool initialized_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  PaddingType padding_ = PaddingType::None;
  cv::Mat inputImage_;
  cv::Mat outputImage_;
  float savedGamma_ = 0.0f;
  cv::Vec3f savedAirlight_{0.0f, 0.0f, 0.0f};
  lumo::UnderwaterCorrection underWaterCorrection_;
  std::shared_ptr<AccelerationBuffer> outputBuffer_;
  EffectTransfer transfer_;  // copy mode, transfer type, accelerator and the buffer queue
  lumo::underwater::UnderWaterCorrectionParams params_{1.0f, 0.5f};
  bool stateSaved_ = false;
  std::shared_ptr<AccelerationBuffer> resetBuffer_;
  lumo::ePixelFormat pixelFormat_ = lumo::BGRA32;
  bool hasResult_ = false;
  CorrectionCalls calls_;
};

}  // namespace zelrender
