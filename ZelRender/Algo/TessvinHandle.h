// The colour enhancement of one frame: single-image HDR tone enhancement, multi-frame denoise,
// or both in that order, on a copy of a GPU texture, the result left in a GPU buffer for the
// filter to draw. The texture transfer (accelerator and transfer choice, buffer queue) is the
// shared one of EffectTransfer. The effects always see BGRA bytes: downloaded frames are
// swapped from RGBA before them and back before the upload. Render thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "Algo/AccelerationBuffer.h"
#include "Algo/AlgoTypes.h"
#include "Algo/EffectTransfer.h"
#include "HDR/single_image_hdr.h"
#include "Resource/Id.h"
#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

// The effect calls the handle makes. The production set is lumo's single-image HDR and
// sequence denoise; tests hand the handle a scripted set through its factory.
class TessvinEffects {
 public:
  virtual ~TessvinEffects() = default;
  // The HDR effect's support test, which settles the accelerator.
  virtual bool IsComputeTypeSupport(lumo::eComputeType type) = 0;
  virtual lumo::aError OpenHdr(lumo::eComputeType type, lumo::singleImageHdr::AlgVer version) = 0;
  virtual lumo::aError SetHdrPixelFormat(lumo::ePixelFormat format) = 0;
  virtual void SetHdrInputCvPixBuffer(const std::vector<CVPixelBufferRef>& buffers) = 0;
  virtual void SetHdrOutputCvPixBuffer(CVPixelBufferRef buffer) = 0;
  virtual lumo::aError UpdateHdrInputCvPixBuffer(bool flush) = 0;
  virtual lumo::aError HdrVideoFrame(const cv::Mat& in, cv::Mat& out) = 0;
  virtual lumo::aError OpenDenoise(lumo::eComputeType type) = 0;
  virtual lumo::aError SetDenoisePixelFormat(lumo::ePixelFormat format) = 0;
  virtual lumo::aError DenoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) = 0;
};

// A fresh set of effects for every full Init.
using TessvinEffectsFactory = std::function<std::unique_ptr<TessvinEffects>()>;

// lumo::singleImageHdr and lumo::sequenceDenoise, held by value.
std::unique_ptr<TessvinEffects> MakeLumoTessvinEffects();

class TessvinHandle {
 public:
  // Allocates nothing; an empty factory means lumo's effects.
  TessvinHandle(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel,
                TessvinEffectsFactory effectsFactory = {});
  ~TessvinHandle();
  TessvinHandle(const TessvinHandle&) = delete;
  TessvinHandle& operator=(const TessvinHandle&) = delete;

  // Builds effects, queue, buffers and images for this size and version; the same size and
  // version again change nothing. Mode NONE and a version outside V1, V2 are fatal checks.
  // False (the handle then uninitialised, without a result) when the queue, an effect or a
  // result buffer cannot be made.
  bool Init(Oryol::AppContext* context, int width, int height, TessvinVersion version);
  // Runs the mode's steps on one frame; true when the drawn buffer holds a new result.
  bool Process(Oryol::Gfx& gfx, const Oryol::Id& inputTexture, const Oryol::Id& inputPass);

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  // The engine texture of the drawn buffer; invalid (after an E record) while there is none.
  Oryol::Id ResultTexture();

  void SetMode(TessvinMode mode) { mode_ = mode; }
  TessvinMode GetMode() const { return mode_; }
  TessvinVersion GetVersion() const { return version_; }
  bool IsInitialised() const { return initialised_; }
  // The settled choices (after Init) and the buffers, for inspection.
  CopyMode GetCopyMode() const { return transfer_.copyMode(); }
  ImageTransferType GetTransferType() const { return transfer_.transfer(); }
  AlgoAccelType GetAccelType() const { return transfer_.accel(); }
  const std::shared_ptr<AccelerationBuffer>& GetHdrResultBuffer() const {
    return hdrResultBuffer_;
  }
  const std::shared_ptr<AccelerationBuffer>& GetFinalResultBuffer() const {
    return finalResultBuffer_;
  }
  const cv::Mat& GetInputImage() const { return inputImage_; }
  const cv::Mat& GetHdrImage() const { return hdrImage_; }

 private:
  bool RunFrame(BufferItem& item);
  bool RunHdr(BufferItem& item);
  bool RunDenoise(BufferItem& item);
  // A BGRA result as RGBA into `buffer`, then made ready for sampling.
  bool UploadResult(const cv::Mat& bgra, AccelerationBuffer& buffer);
  void Release();

  bool initialised_ = false;
  TessvinVersion version_ = TessvinVersion::V1;
  cv::Mat inputImage_;
  cv::Mat hdrImage_;
  std::shared_ptr<AccelerationBuffer> hdrResultBuffer_;
  std::shared_ptr<AccelerationBuffer> finalResultBuffer_;
  std::unique_ptr<TessvinEffects> effects_;
  int width_ = 0;
  int height_ = 0;
  TessvinMode mode_ = TessvinMode::HDR_DENOISE;
  // Copy mode, transfer type, accelerator and the buffer queue.
  EffectTransfer transfer_;
  TessvinEffectsFactory effectsFactory_;
  cv::Mat uploadImage_;  // the RGBA bytes of a result on their way to the GPU
};

}  // namespace zelrender
