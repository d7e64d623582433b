// The cartoon-style effect on the render path: each frame the input texture is copied into a
// buffer the effect can reach, the effect runs into the output buffer, and that buffer's
// texture is made ready for sampling. Render thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include "Algo/AccelerationBuffer.h"
#include "Algo/AlgoTypes.h"
#include "Algo/EffectTransfer.h"
#include "Resource/Id.h"
#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

// The calls the handle makes of its effect. The default source runs lumo::CartoonStyle;
// tests give scripted ones.
class CartoonEffect {
 public:
  virtual ~CartoonEffect() = default;
  virtual lumo::aError open(lumo::eComputeType type) = 0;
  virtual void SetPixelFormat(lumo::ePixelFormat format) = 0;
  virtual lumo::aError CartoonFrame(cv::Mat in, cv::Mat& out) = 0;
  virtual lumo::aError CartoonFrame(CVPixelBufferRef in, CVPixelBufferRef out) = 0;
};

struct CartoonEffectSource {
  std::function<bool(lumo::eComputeType)> isComputeTypeSupport;
  std::function<std::unique_ptr<CartoonEffect>()> make;
};

class CartoonHandle {
 public:
  // An empty source means lumo::CartoonStyle. Allocates nothing.
  CartoonHandle(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel,
                CartoonEffectSource source = {});
  ~CartoonHandle();
  CartoonHandle(const CartoonHandle&) = delete;
  CartoonHandle& operator=(const CartoonHandle&) = delete;

  // Builds queue, output buffer, images and effect for this size; the same size again once
  // initialised does nothing. False (after a record) leaves the handle uninitialised.
  bool Init(Oryol::AppContext* context, int width, int height);
  // One frame; true when the output buffer holds a new result.
  bool Process(Oryol::Gfx& gfx, const Oryol::Id& inputTexture, const Oryol::Id& inputPass);

  // The output buffer's texture; invalid until an Init succeeded (and after a failed one).
  Oryol::Id ResultTexture() const;
  bool IsInitialised() const { return initialised_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

 private:
  CartoonEffectSource source_;
  std::unique_ptr<CartoonEffect> effect_;
  std::shared_ptr<AccelerationBuffer> outputBuffer_;
  cv::Mat inputImage_;
  cv::Mat outputImage_;
  bool initialised_ = false;
  int width_ = 0;
  int height_ = 0;
  EffectTransfer transfer_;  // copy mode, queue, transfer type and accelerator
};

}  // namespace zelrender
