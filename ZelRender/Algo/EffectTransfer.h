// The texture transfer that every effect handle shares: settling the accelerator and the
// transfer type (AUTO resolved, unusable pairs fallen back to the CPU with a warning), the
// buffer queue sized by the copy mode, and the road of one frame (fill the queue, fetch the
// oldest copy, hand it to the effect, release it). The effect itself is passed in as a
// callable, so each handle keeps only its own effect code. Render thread only.
//
//   EffectTransfer transfer(CopyMode::DOUBLEBUFFER_COPY, ImageTransferType::AUTO,
//                           AlgoAccelType::AUTO);
//   transfer.Settle(&lumo::CartoonStyle::IsComputeTypeSupport);
//   if (!transfer.InitQueue(w, h, 9, context, PaddingType::None)) return false;
//   transfer.ProcessFrame(gfx, tex, pass, [&](BufferItem& item) { ... });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include "Algo/AccelerationBuffer.h"
#include "Algo/AlgoTypes.h"
#include "Resource/Id.h"
#include "TextureLoader/Graphics.h"  // PaddingType
#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

// The two fallback warnings differ in wording between handles; the hardware-buffer one does not.
struct TransferWarnings {
  // Before the accelerator's name in both warnings.
  const char* accelLabel = "input algo accel type:";
  // Between the accelerator's and the transfer's names in the incompatibility warning.
  const char* transferLabel = ", image transfer type";
};

// The colour-enhancement handle's wording.
inline constexpr TransferWarnings kAccelAlgoTypeWarnings{"accel algo type: ",
                                                         ", image transfer type: "};

// Queue capacity for a copy mode: 1 for DIRECTLY_COPY, 2 for DOUBLEBUFFER_COPY, 0 otherwise.
int32_t QueueCapacity(CopyMode mode);

// Repeats the call at once while it answers -20 (the effect is busy); the last answer.
lumo::aError RepeatWhileBusy(const std::function<lumo::aError()>& call);

// Red and blue of a 4-channel 8-bit image swapped in place (RGBA <-> BGRA).
void SwapRedBlue(cv::Mat& image);

// A pixel buffer's memory and its GL texture agree only across a lock on the render thread:
// held around an effect's call on pixel buffers, the read lock brings the GL copy just made into
// the memory the effect reads, and the write unlock hands what the effect wrote (from whatever
// thread) to the output's texture. Either buffer may be null. Render thread.
class ScopedPixelBufferSync {
 public:
  ScopedPixelBufferSync(CVPixelBufferRef in, CVPixelBufferRef out);
  ~ScopedPixelBufferSync();
  ScopedPixelBufferSync(const ScopedPixelBufferSync&) = delete;
  ScopedPixelBufferSync& operator=(const ScopedPixelBufferSync&) = delete;

 private:
  CVPixelBufferRef in_;
  CVPixelBufferRef out_;
};

class EffectTransfer {
 public:
  using SupportTest = std::function<bool(lumo::eComputeType)>;
  using FrameBody = std::function<bool(BufferItem& item)>;
  using MatEffect = std::function<lumo::aError(cv::Mat& in, cv::Mat& out)>;
  using PixelBufferEffect = std::function<lumo::aError(CVPixelBufferRef in, CVPixelBufferRef out)>;

  EffectTransfer(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel);
  ~EffectTransfer();
  EffectTransfer(const EffectTransfer&) = delete;
  EffectTransfer& operator=(const EffectTransfer&) = delete;

  // AUTO becomes the platform's choice; an accelerator the effect cannot serve, a hardware
  // buffer without GL sharing and an incompatible pair fall back with a W record each. The
  // settled values replace the stored ones, so the next call starts from them.
  void Settle(const SupportTest& isComputeTypeSupport,
              const TransferWarnings& warnings = TransferWarnings());

  // A fresh queue of the copy mode's capacity replaces the old one and is initialised. False
  // after a W record: "BufferQueue init failed.", or the copy mode NONE, which has no queue.
  bool InitQueue(int32_t width, int32_t height, uint32_t usage, Oryol::AppContext* context,
                 PaddingType padding);
  // As InitQueue without the "BufferQueue init failed." record (NONE still gives its W
  // record), for handles that report a failed queue in their own words.
  bool BuildQueue(int32_t width, int32_t height, uint32_t usage, Oryol::AppContext* context,
                  PaddingType padding);

  // Fills every free buffer with a copy of the input (the pass's first colour attachment),
  // fetches the oldest copy once its fence is passed, runs the body on it and releases it,
  // whatever the body answered. With capacity 2 the body sees the previous call's frame (the
  // first call sees the first frame). False without a queue or a fetched item, else the
  // body's answer.
  bool ProcessFrame(Oryol::Gfx& gfx, const Oryol::Id& inputTexture, const Oryol::Id& inputPass,
                    const FrameBody& body);

  // The CPU-memory road of one item: download into `in`, red and blue swapped when asked,
  // the effect repeated while busy, then (on success) `out` swapped back and uploaded into
  // `output`. Both images must be 8-bit 4-channel of the buffers' size. The effect's last
  // answer (0 on success), or -10 when the effect left `out` in another shape (nothing is
  // uploaded then).
  static lumo::aError RunCpuMem(AccelerationBuffer& item, AccelerationBuffer& output,
                                cv::Mat& in, cv::Mat& out, bool swapRedBlue,
                                const MatEffect& effect);
  // The pixel-buffer road: the effect repeated while busy on the two buffers' pixel buffers,
  // under a ScopedPixelBufferSync. -10 when either buffer has no pixel buffer.
  static lumo::aError RunPixelBuffer(AccelerationBuffer& item, AccelerationBuffer& output,
                                     const PixelBufferEffect& effect);

  CopyMode copyMode() const { return copyMode_; }
  ImageTransferType transfer() const { return transfer_; }
  AlgoAccelType accel() const { return accel_; }
  // Of the settled accelerator; the CPU before the first Settle of a non-CPU one.
  lumo::eComputeType computeType() const { return computeType_; }
  // Of the settled transfer.
  AccelerationBuffer::Type bufferType() const { return bufferType_; }
  const std::shared_ptr<AcclerationBufferQueue>& queue() const { return queue_; }

 private:
  CopyMode copyMode_;
  ImageTransferType transfer_;
  AlgoAccelType accel_;
  lumo::eComputeType computeType_ = lumo::CPU;
  AccelerationBuffer::Type bufferType_ = AccelerationBuffer::Type::OPENGL;
  std::shared_ptr<AcclerationBufferQueue> queue_;
};

}  // namespace zelrender
