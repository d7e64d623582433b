/*
 * Runs a picture effect on rendered frames, with transfer_ moving each frame from the GPU into a
 * buffer the effect can read. Init settles the transfer type, then builds the queue, the output
 * buffer and the effect for one size. Process gives transfer_ a callback that runs the effect from
 * the fetched item into outputBuffer_. The flag initialised_ drops when a rebuild starts and rises
 * as its last step, so Process and ResultTexture refuse a half-built handle.
 */
#include "Algo/CartoonHandle.h"

#include "Algo/AlgoUtil.h"
#include "Algo/BufferWrapper.h"
#include "cartoon/cartoon_style.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// The GPU draws into queue buffers and the CPU reads them; the output buffer goes the other way.
constexpr uint32_t kQueueUsage = BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING;      // 9
constexpr uint32_t kOutputUsage = BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING;     // 6

class StyleEffect : public CartoonEffect {
 public:
  lumo::aError open(lumo::eComputeType type) override { return style_.open(type); }
  void SetPixelFormat(lumo::ePixelFormat format) override { style_.SetPixelFormat(format); }
  lumo::aError CartoonFrame(cv::Mat in, cv::Mat& out) override {
    return style_.CartoonFrame(in, out);
  }
  lumo::aError CartoonFrame(CVPixelBufferRef in, CVPixelBufferRef out) override {
    return style_.CartoonFrame(in, out);
  }

 private:
  lumo::CartoonStyle style_;
};

// The factory makes a new object on each call, so an Init for another size starts with an effect
// that holds nothing of the old one.
CartoonEffectSource StyleSource() {
  return {&lumo::CartoonStyle::IsComputeTypeSupport,
          [] { return std::unique_ptr<CartoonEffect>(new StyleEffect()); }};
}

}  // namespace

// Only make decides whether a source counts as given: one that sets just isComputeTypeSupport is
// replaced as a whole.
CartoonHandle::CartoonHandle(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel,
                             CartoonEffectSource source)
    : source_(source.make ? std::move(source) : StyleSource()),
      transfer_(copyMode, transfer, accel) {}

CartoonHandle::~CartoonHandle() = default;

bool CartoonHandle::Init(Oryol::AppContext* context, int width, int height) {
  // The size alone is not enough: after a failed Init the same size is built again.
  if (initialised_ && width == width_ && height == height_) return true;
  initialised_ = false;
  width_ = width;
  height_ = height;

  // Settle comes first because the queue, the output buffer and the compute type used below all
  // follow from what it decides.
  transfer_.Settle(source_.isComputeTypeSupport);
  if (!transfer_.InitQueue(width, height, kQueueUsage, context, PaddingType::None)) return false;

  switch (transfer_.transfer()) {
    case ImageTransferType::AHARDWAREBUFFER:
    case ImageTransferType::CVPIXELBUFFER:
    case ImageTransferType::CPUMEM: {
      outputBuffer_ = std::make_shared<AccelerationBuffer>(width, height, kOutputUsage,
                                                           ColorFormat::RGBA32,
                                                           transfer_.bufferType());
      const bool ready = outputBuffer_->Init(context);
      // Only the CPU path works on images. Each holds four bytes a pixel, so 1920x1080 takes
      // 8,294,400 bytes.
      if (transfer_.transfer() == ImageTransferType::CPUMEM) {
        inputImage_ = cv::Mat::zeros(height, width, CV_8UC4);
        outputImage_ = cv::Mat::zeros(height, width, CV_8UC4);
      }
      if (!ready) {
        LLOG(W) << "outputBuffer_ init failed.";
        return false;
      }
      break;
    }
    default:
      LCHECK(false) << "not support image transfer type:" << transfer_.transfer();
      return false;
  }

  LLOG(I) << "image transfer type:" << transfer_.transfer() << " copy mode:"
          << transfer_.copyMode() << " algo accel type:" << transfer_.accel();

  effect_ = source_.make();
  const lumo::aError opened = effect_->open(transfer_.computeType());
  if (opened.code != lumo::kErrOk) {
    LLOG(E) << "Cartoon open failed. errorInfo:" << opened.toString();
    return false;
  }
  // The format is set after open and before any frame can run, since Process is refused until the
  // next line.
  effect_->SetPixelFormat(lumo::BGRA32);
  initialised_ = true;
  return true;
}

bool CartoonHandle::Process(Oryol::Gfx& gfx, const Oryol::Id& inputTexture,
                            const Oryol::Id& inputPass) {
  if (!initialised_) return false;
  // The callback captures locals by reference, so it may run only while ProcessFrame is on the
  // stack.
  return transfer_.ProcessFrame(gfx, inputTexture, inputPass, [&](BufferItem& item) {
    lumo::aError err;
    switch (transfer_.transfer()) {
      case ImageTransferType::CVPIXELBUFFER:
        err = EffectTransfer::RunPixelBuffer(
            *item.buffer, *outputBuffer_,
            [&](CVPixelBufferRef in, CVPixelBufferRef out) {
              return effect_->CartoonFrame(in, out);
            });
        break;
      case ImageTransferType::CPUMEM:
        err = EffectTransfer::RunCpuMem(
            *item.buffer, *outputBuffer_, inputImage_, outputImage_, true,
            [&](cv::Mat& in, cv::Mat& out) { return effect_->CartoonFrame(in, out); });
        break;
      default:
        // Settle never lets a hardware buffer through on this platform.
        return false;
    }
    if (err.code != lumo::kErrOk) {
      LLOG(E) << "cartoonType_->CartoonFrame failed. errorString:" << err.toString();
      return false;
    }
    // Reached only when the effect succeeded, so a failed frame is not made ready for sampling.
    outputBuffer_->MakeToShaderSampled();
    return true;
  });
}

Oryol::Id CartoonHandle::ResultTexture() const {
  if (!initialised_ || !outputBuffer_) return Oryol::Id();
  return outputBuffer_->GetOryolID();
}

}  // namespace zelrender
