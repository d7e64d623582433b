/*
 * Moves frames between GL textures and an effect that runs on the CPU or on pixel buffers. Settle
 * fixes the accelerator and transfer, from which the buffer type follows; the queue is then built
 * with that type, so settling later does not alter a queue that already exists. For each frame
 * ProcessFrame lends one queued copy to a callable, which can use RunCpuMem or RunPixelBuffer to
 * carry the data to the effect and back.
 */
#include "Algo/EffectTransfer.h"

#include <libyuv/convert_argb.h>

#include "Algo/AlgoUtil.h"
#include "logging/llog.h"
#include "metal/system_info.h"

namespace zelrender {

int32_t QueueCapacity(CopyMode mode) {
  switch (mode) {
    case CopyMode::DIRECTLY_COPY:
      return 1;
    case CopyMode::DOUBLEBUFFER_COPY:
      return 2;
    default:
      return 0;
  }
}

// The call is made at least once. There is neither a pause nor a limit on the repeats, so it must
// stop answering busy at some point.
lumo::aError RepeatWhileBusy(const std::function<lumo::aError()>& call) {
  lumo::aError err;
  do {
    err = call();
  } while (err.code == lumo::kErrEagain);
  return err;
}

// Swapping twice restores the image, so RunCpuMem uses it both before and after the effect: bytes
// 10, 20, 30, 255 become 30, 20, 10, 255 and back. Passing the step keeps padded rows intact.
void SwapRedBlue(cv::Mat& image) {
  LCHECK(image.type() == CV_8UC4);
  // libyuv's shuffle runs in place, several times faster than cv::cvtColor's.
  libyuv::ABGRToARGB(image.data, int(image.step), image.data, int(image.step), image.cols,
                     image.rows);
}

ScopedPixelBufferSync::ScopedPixelBufferSync(CVPixelBufferRef in, CVPixelBufferRef out)
    : in_(in), out_(out) {
  if (in_) CVPixelBufferLockBaseAddress(in_, kCVPixelBufferLock_ReadOnly);
  if (out_) CVPixelBufferLockBaseAddress(out_, 0);
}

ScopedPixelBufferSync::~ScopedPixelBufferSync() {
  // Unlocks in reverse order, with the same flags as the locks; Core Video requires a read-only
  // lock to be undone as read-only.
  if (out_) CVPixelBufferUnlockBaseAddress(out_, 0);
  if (in_) CVPixelBufferUnlockBaseAddress(in_, kCVPixelBufferLock_ReadOnly);
}

EffectTransfer::EffectTransfer(CopyMode copyMode, ImageTransferType transfer,
                               AlgoAccelType accel)
    : copyMode_(copyMode), transfer_(transfer), accel_(accel) {}

EffectTransfer::~EffectTransfer() = default;

void EffectTransfer::Settle(const SupportTest& isComputeTypeSupport,
                            const TransferWarnings& warnings) {
  // AUTO is resolved first, as the tests below need concrete values.
  if (accel_ == AlgoAccelType::AUTO) accel_ = AlgoUtil::InferAlgoAccelAutoType();
  if (transfer_ == ImageTransferType::AUTO) transfer_ = AlgoUtil::InferImageTransferAutoType();
  computeType_ = AlgoUtil::ConverAlgoType(accel_);

  if (!isComputeTypeSupport(computeType_)) {
    LLOG(W) << warnings.accelLabel << accel_ << " not support, use cpu";
    accel_ = AlgoAccelType::CPU;
    transfer_ = ImageTransferType::CPUMEM;
    computeType_ = lumo::CPU;
  } else if (transfer_ == ImageTransferType::AHARDWAREBUFFER &&
             !lumo::vulkan_feature::VulkanSupportGlShare()) {
    LLOG(W) << "vulkan with gl share not support, use cpu memory transfer image";
    transfer_ = ImageTransferType::CPUMEM;
  }

  // Tested last because the step above may have changed the transfer, and the new pair has to fit
  // as well. The fallback sets accelerator, transfer and compute type together so they cannot
  // disagree.
  if (!AlgoUtil::CheckAccelTypeCompatibility(accel_, transfer_)) {
    LLOG(W) << warnings.accelLabel << accel_ << warnings.transferLabel << transfer_
            << ", not compatibility, use cpu";
    accel_ = AlgoAccelType::CPU;
    transfer_ = ImageTransferType::CPUMEM;
    computeType_ = lumo::CPU;
  }
  bufferType_ = AlgoUtil::InferAcceBufferType(transfer_);
}

bool EffectTransfer::BuildQueue(int32_t width, int32_t height, uint32_t usage,
                                Oryol::AppContext* context, PaddingType padding) {
  const int32_t capacity = QueueCapacity(copyMode_);
  if (capacity == 0) {
    // Every frame goes through the queue: a handle without one could never run.
    queue_.reset();
    LLOG(W) << "copy mode:" << copyMode_ << " has no buffer queue, init refused.";
    return false;
  }
  // The new queue replaces the old one even if its Init fails, so callers must go by the return
  // value and not by queue() being set.
  queue_ = std::make_shared<AcclerationBufferQueue>(capacity);
  return queue_->Init(width, height, usage, bufferType_, context, padding);
}

bool EffectTransfer::InitQueue(int32_t width, int32_t height, uint32_t usage,
                               Oryol::AppContext* context, PaddingType padding) {
  // Passed straight through, so a mode without a queue logs one warning and not two.
  if (QueueCapacity(copyMode_) == 0) return BuildQueue(width, height, usage, context, padding);
  if (!BuildQueue(width, height, usage, context, padding)) {
    LLOG(W) << "BufferQueue init failed.";
    return false;
  }
  return true;
}

// With capacity 2 the first call stores frame 1 twice and uses one copy. The second call stores
// frame 2 in the freed buffer and fetches the remaining copy of frame 1; the third fetches frame
// 2.
bool EffectTransfer::ProcessFrame(Oryol::Gfx& gfx, const Oryol::Id& inputTexture,
                                  const Oryol::Id& inputPass, const FrameBody& body) {
  if (!queue_) return false;
  while (queue_->FreeSize() > 0) {
    // A failed copy ends the filling, otherwise the loop would spin on the same free buffer.
    // Copies queued earlier can still be fetched.
    if (!queue_->Blit(inputTexture, inputPass, gfx, false, 0.0)) break;
  }
  const std::shared_ptr<BufferItem> item = queue_->Fetch();
  if (!item) return false;
  bool ok = false;
  try {
    ok = body(*item);
  } catch (...) {
    // The buffer goes back even when the body throws, or the queue would lose one of its few
    // buffers for good.
    queue_->Release(item);
    throw;
  }
  queue_->Release(item);
  return ok;
}

lumo::aError EffectTransfer::RunCpuMem(AccelerationBuffer& item, AccelerationBuffer& output,
                                       cv::Mat& in, cv::Mat& out, bool swapRedBlue,
                                       const MatEffect& effect) {
  const int32_t bytes = int32_t(in.total() * in.elemSize());
  item.DownloadData(in.data, bytes);
  if (swapRedBlue) SwapRedBlue(in);
  const lumo::aError err = RepeatWhileBusy([&] { return effect(in, out); });
  if (err.code != lumo::kErrOk) return err;
  // The effect may reallocate its output: never upload more or other bytes than the buffer's.
  if (out.size() != in.size() || out.type() != in.type() || !out.isContinuous()) {
    return lumo::aError(lumo::kErrInvalidParam, "effect output differs from its input's shape",
                        "zelrender");
  }
  if (swapRedBlue) SwapRedBlue(out);
  output.UploadData(out.data, int32_t(out.total() * out.elemSize()));
  return err;
}

lumo::aError EffectTransfer::RunPixelBuffer(AccelerationBuffer& item, AccelerationBuffer& output,
                                            const PixelBufferEffect& effect) {
  CVPixelBufferRef in = item.GetPixelBufferRef();
  CVPixelBufferRef out = output.GetPixelBufferRef();
  if (in == nullptr || out == nullptr) {
    return lumo::aError(lumo::kErrInvalidParam, "not a pixel-buffer transfer", "zelrender");
  }
  // Covers all repeats of the effect and is released after its last answer, so the output is
  // handed over once.
  ScopedPixelBufferSync sync(in, out);
  return RepeatWhileBusy([&] { return effect(in, out); });
}

}  // namespace zelrender
