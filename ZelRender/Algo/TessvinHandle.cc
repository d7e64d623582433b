/*
 * Runs HDR enhancement, denoise or both on one frame and leaves the picture in a buffer that can
 * be sampled. Init settles the accelerator and transfer, opens the effects the mode uses and makes
 * their buffers, so the mode has to be set before it. Process then has the transfer hand a queue
 * item to RunFrame, which calls RunHdr, RunDenoise or one after the other. The two steps meet in
 * shared members: HDR leaves its picture in hdrImage_ on CPU memory and in hdrResultBuffer_ on a
 * GPU transfer, and denoise picks it up there. A failed Init releases all of it, so initialised_
 * is true only with a complete set.
 */
#include "Algo/TessvinHandle.h"

#include <opencv2/imgproc.hpp>
#include <utility>

#include "logging/llog.h"
#include "sequence_denoise/sequence_denoise.h"

namespace zelrender {

namespace {

// For result buffers on a GPU transfer: HDR output is written on the GPU, read back by RunDenoise
// or sampled for drawing. The values noted here give CPU_READ 1, CPU_WRITE 2, GPU_SAMPLING 4 and
// GPU_RENDERING 8, so this is 1 + 4 + 8 = 13.
constexpr uint32_t kBothWays = BufferUsage::CPU_READ | BufferUsage::GPU_SAMPLING |
                               BufferUsage::GPU_RENDERING;                          // 13
// For results that arrive as a cv::Mat: UploadResult writes them from the CPU and the GPU only
// samples them.
constexpr uint32_t kSampledUpload = BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING;  // 6
constexpr uint32_t kQueueGpu = BufferUsage::GPU_SAMPLING | BufferUsage::GPU_RENDERING;   // 12
// On CPU memory the frame is fetched from the queue item with DownloadData, hence CPU_READ.
constexpr uint32_t kQueueCpu = BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING;       // 9

class LumoTessvinEffects : public TessvinEffects {
 public:
  // The HDR effect answers for both effects: Init settles the compute type with this test and then
  // opens denoise with the same type.
  bool IsComputeTypeSupport(lumo::eComputeType type) override {
    return lumo::singleImageHdr::IsComputeTypeSupport(type);
  }
  lumo::aError OpenHdr(lumo::eComputeType type, lumo::singleImageHdr::AlgVer version) override {
    return hdr_.open(type, version);
  }
  lumo::aError SetHdrPixelFormat(lumo::ePixelFormat format) override {
    return hdr_.setPixelFormat(format);
  }
  void SetHdrInputCvPixBuffer(const std::vector<CVPixelBufferRef>& buffers) override {
    hdr_.setInputCvPixBuffer(buffers);
  }
  void SetHdrOutputCvPixBuffer(CVPixelBufferRef buffer) override {
    hdr_.setOutputCvPixBuffer(buffer);
  }
  lumo::aError UpdateHdrInputCvPixBuffer(bool flush) override {
    return hdr_.updateInputCvPixBuffer(flush);
  }
  lumo::aError HdrVideoFrame(const cv::Mat& in, cv::Mat& out) override {
    return hdr_.hdrVideoFrame(in, out);
  }
  lumo::aError OpenDenoise(lumo::eComputeType type) override { return denoise_.open(type); }
  lumo::aError SetDenoisePixelFormat(lumo::ePixelFormat format) override {
    return denoise_.setPixelFormat(format);
  }
  lumo::aError DenoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) override {
    return denoise_.denoiseVideoFrame(in, out);
  }

 private:
  lumo::singleImageHdr hdr_;
  lumo::sequenceDenoise denoise_;
};

bool UsesHdr(TessvinMode mode) {
  return mode == TessvinMode::HDR_DENOISE || mode == TessvinMode::HDR;
}

bool UsesDenoise(TessvinMode mode) {
  return mode == TessvinMode::HDR_DENOISE || mode == TessvinMode::DENOISE;
}

bool IsGpuTransfer(ImageTransferType transfer) {
  return transfer == ImageTransferType::CVPIXELBUFFER ||
         transfer == ImageTransferType::AHARDWAREBUFFER;
}

// A new buffer, initialised with the context; null when it cannot be.
std::shared_ptr<AccelerationBuffer> MakeBuffer(int width, int height, uint32_t usage,
                                               AccelerationBuffer::Type type,
                                               Oryol::AppContext* context) {
  // RGBA32 means 4 bytes per pixel, which the width * height * 4 sizes of the downloads and
  // uploads rely on.
  auto buffer =
      std::make_shared<AccelerationBuffer>(width, height, usage, ColorFormat::RGBA32, type);
  if (!buffer->Init(context)) return nullptr;
  return buffer;
}

}  // namespace

std::unique_ptr<TessvinEffects> MakeLumoTessvinEffects() {
  return std::make_unique<LumoTessvinEffects>();
}

TessvinHandle::TessvinHandle(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel,
                             TessvinEffectsFactory effectsFactory)
    : transfer_(copyMode, transfer, accel),
      effectsFactory_(effectsFactory ? std::move(effectsFactory) : MakeLumoTessvinEffects) {}

TessvinHandle::~TessvinHandle() { Release(); }

// Size, version and mode keep their values, but with initialised_ false the early return in Init
// cannot match, so the next Init rebuilds in full. In mode HDR both pointers own the same buffer,
// so both must be reset to let it go.
void TessvinHandle::Release() {
  initialised_ = false;
  effects_.reset();
  hdrResultBuffer_.reset();
  finalResultBuffer_.reset();
  inputImage_.release();
  hdrImage_.release();
  uploadImage_.release();
}

bool TessvinHandle::Init(Oryol::AppContext* context, int width, int height,
                         TessvinVersion version) {
  // After a successful Init for 1920x1080 and V1, the same call returns here, while 1280x720 or V2
  // rebuilds everything. The mode is not compared.
  if (initialised_ && width == width_ && height == height_ && version == version_) return true;
  LCHECK(mode_ != TessvinMode::NONE);
  // Whatever fails below leaves no result behind: the filter then draws its input.
  Release();
  version_ = version;
  width_ = width;
  height_ = height;
  // The cast carries the plain number over, so both enums must give V1 and V2 the same values.
  const auto lumoVersion = static_cast<lumo::singleImageHdr::AlgVer>(version);
  LCHECK(lumo::singleImageHdr::AlgVer::V1 == lumoVersion ||
         lumo::singleImageHdr::AlgVer::V2 == lumoVersion);

  // The effects must exist before Settle, which asks them what is supported. The transfer, buffer
  // and compute types are read only after it, because the requested ones need not be the settled
  // ones.
  effects_ = effectsFactory_();
  TessvinEffects* effects = effects_.get();
  transfer_.Settle([effects](lumo::eComputeType type) { return effects->IsComputeTypeSupport(type); },
                   kAccelAlgoTypeWarnings);
  const ImageTransferType transfer = transfer_.transfer();
  const bool gpu = IsGpuTransfer(transfer);
  const AccelerationBuffer::Type bufferType = transfer_.bufferType();
  if (!transfer_.InitQueue(width, height, gpu ? kQueueGpu : kQueueCpu, context,
                           PaddingType::None)) {
    Release();
    return false;
  }
  LLOG(I) << "image transfer type:" << transfer << " copy mode:" << transfer_.copyMode()
          << " algo accel type:" << transfer_.accel() << " version:" << version
          << " tessvin mode:" << mode_;

  const lumo::eComputeType computeType = transfer_.computeType();
  if (UsesHdr(mode_)) {
    const lumo::aError err = effects_->OpenHdr(computeType, lumoVersion);
    if (err.code != lumo::kErrOk) {
      LLOG(E) << "HDR open failed. errorNo:" << err.code << " errorString:" << err.toString();
      Release();
      return false;
    }
    effects_->SetHdrPixelFormat(lumo::BGRA32);
  }
  if (UsesDenoise(mode_)) {
    const lumo::aError err = effects_->OpenDenoise(computeType);
    if (err.code != lumo::kErrOk) {
      LLOG(E) << "denoise open failed. errorNo:" << err.code << " errorString:" << err.toString();
      Release();
      return false;
    }
    effects_->SetDenoisePixelFormat(lumo::BGRA32);
  }

  // Marks the cases where HDR writes straight into hdrResultBuffer_. In DENOISE, and in
  // HDR_DENOISE on CPU memory, that buffer stays null on purpose, so a null there must not fail
  // Init.
  const bool hdrOnGpu = gpu && UsesHdr(mode_);
  switch (mode_) {
    case TessvinMode::HDR_DENOISE:
      if (gpu) {
        hdrResultBuffer_ = MakeBuffer(width, height, kBothWays, bufferType, context);
        finalResultBuffer_ = MakeBuffer(width, height, kBothWays, bufferType, context);
      } else {
        // Here the HDR picture stays in hdrImage_ as the denoiser's input, so only the final
        // result needs a GPU buffer.
        finalResultBuffer_ = MakeBuffer(width, height, kSampledUpload,
                                        AccelerationBuffer::Type::OPENGL, context);
        hdrImage_.create(height, width, CV_8UC4);
      }
      // Needed on both transfers: it takes the downloaded frame on CPU memory and the downloaded
      // HDR result on a GPU transfer.
      inputImage_.create(height, width, CV_8UC4);
      break;
    case TessvinMode::HDR:
      if (gpu) {
        hdrResultBuffer_ = MakeBuffer(width, height, kBothWays, bufferType, context);
      } else {
        hdrResultBuffer_ = MakeBuffer(width, height, kSampledUpload,
                                      AccelerationBuffer::Type::OPENGL, context);
        inputImage_.create(height, width, CV_8UC4);
        hdrImage_.create(height, width, CV_8UC4);
      }
      // HDR is the last step in this mode, so its output is also the drawn buffer. The null check
      // on finalResultBuffer_ below thereby covers the CPU variant too.
      finalResultBuffer_ = hdrResultBuffer_;
      break;
    case TessvinMode::DENOISE:
      // The denoiser returns a cv::Mat whatever the transfer, so its result is always uploaded.
      finalResultBuffer_ = MakeBuffer(width, height, kSampledUpload,
                                      AccelerationBuffer::Type::OPENGL, context);
      inputImage_.create(height, width, CV_8UC4);
      break;
    case TessvinMode::NONE:
      break;
  }
  if (hdrOnGpu && !hdrResultBuffer_) {
    LLOG(W) << "hdrResultBuffer_ init failed.";
    Release();
    return false;
  }
  // Without it nothing could be drawn, and an upload into it would be fatal.
  if (!finalResultBuffer_) {
    LLOG(W) << "finalResultBuffer_ init failed.";
    Release();
    return false;
  }
  // Set last, so that Process refuses to run after any of the early exits above.
  initialised_ = true;
  return true;
}

bool TessvinHandle::Process(Oryol::Gfx& gfx, const Oryol::Id& inputTexture,
                            const Oryol::Id& inputPass) {
  if (!initialised_) {
    LLOG(E) << "tessvin handle not initialised.";
    return false;
  }
  return transfer_.ProcessFrame(gfx, inputTexture, inputPass,
                                [this](BufferItem& item) { return RunFrame(item); });
}

bool TessvinHandle::RunFrame(BufferItem& item) {
  if (UsesHdr(mode_)) {
    if (!RunHdr(item)) return false;
    if (mode_ == TessvinMode::HDR) {
      // On CPU memory the result still has to be uploaded. On a GPU transfer the effect has
      // already written into the drawn buffer, which only has to be made ready for sampling.
      if (transfer_.transfer() == ImageTransferType::CPUMEM)
        return UploadResult(hdrImage_, *finalResultBuffer_);
      finalResultBuffer_->MakeToShaderSampled();
      return true;
    }
  }
  return RunDenoise(item);
}

bool TessvinHandle::RunHdr(BufferItem& item) {
  const ImageTransferType transfer = transfer_.transfer();
  if (transfer == ImageTransferType::CVPIXELBUFFER) {
    // Set again for each frame, since the input belongs to the queue item passed in.
    effects_->SetHdrInputCvPixBuffer({item.buffer->GetPixelBufferRef()});
    effects_->SetHdrOutputCvPixBuffer(hdrResultBuffer_->GetPixelBufferRef());
    lumo::aError err;
    {
      // The effect reads and writes the buffers' memory, which meets their GL textures only
      // across a lock.
      ScopedPixelBufferSync sync(item.buffer->GetPixelBufferRef(),
                                 hdrResultBuffer_->GetPixelBufferRef());
      // All repeats run inside the sync's scope, which ends before the result buffer is sampled or
      // downloaded.
      err = RepeatWhileBusy([this] { return effects_->UpdateHdrInputCvPixBuffer(false); });
    }
    if (err.code != lumo::kErrOk) {
      LLOG(E) << "updateInputCvPixBuffer error." << " errorCode:" << err.code
              << " errorString:" << err.toString();
      return false;
    }
    return true;
  }
  LCHECK(transfer == ImageTransferType::CPUMEM &&
         transfer_.accel() != AlgoAccelType::OPENCL)
      << "not support image transfer type:" << transfer << " algo accel type:"
      << transfer_.accel();
  // A freshly created cv::Mat has no gaps between rows, so one block fills it: 1920x1080 takes
  // 1920 * 1080 * 4 = 8294400 bytes.
  if (!item.buffer->DownloadData(inputImage_.data, width_ * height_ * 4)) {
    LLOG(E) << "DownloadData failed.";
    return false;
  }
  SwapRedBlue(inputImage_);
  const lumo::aError err =
      RepeatWhileBusy([this] { return effects_->HdrVideoFrame(inputImage_, hdrImage_); });
  if (err.code != lumo::kErrOk) {
    LLOG(E) << "hdrVideoFrame error." << " errorCode:" << err.code
            << " errorString:" << err.toString();
    return false;
  }
  // The effect gets hdrImage_ by reference and can reallocate it, so the size Init gave it is no
  // guarantee. In HDR_DENOISE the image goes on to the denoiser without passing UploadResult's
  // check.
  if (hdrImage_.rows != height_ || hdrImage_.cols != width_ || hdrImage_.type() != CV_8UC4) {
    LLOG(E) << "hdrVideoFrame error. result " << hdrImage_.cols << "x" << hdrImage_.rows
            << " type " << hdrImage_.type() << " for " << width_ << "x" << height_;
    return false;
  }
  return true;
}

bool TessvinHandle::RunDenoise(BufferItem& item) {
  const cv::Mat* input = &inputImage_;
  // RunHdr has left BGRA bytes in hdrImage_, so this case needs neither download nor swap.
  if (mode_ == TessvinMode::HDR_DENOISE && transfer_.transfer() == ImageTransferType::CPUMEM) {
    input = &hdrImage_;
  } else {
    // DENOISE reads the untouched frame from the queue item; HDR_DENOISE on a GPU transfer reads
    // the HDR result instead. Both land in inputImage_, where input already points.
    AccelerationBuffer& source =
        mode_ == TessvinMode::DENOISE ? *item.buffer : *hdrResultBuffer_;
    if (!source.DownloadData(inputImage_.data, width_ * height_ * 4)) {
      LLOG(E) << "DownloadData failed.";
      return false;
    }
    SwapRedBlue(inputImage_);
  }
  std::vector<cv::Mat> out;
  const lumo::aError err =
      RepeatWhileBusy([&] { return effects_->DenoiseVideoFrame(*input, out); });
  if (err.code != lumo::kErrOk) {
    LLOG(E) << "denoise error." << " errorCode:" << err.code << " errorString:" << err.toString();
    return false;
  }
  // The denoiser can report success and still return no picture; the frame then counts as having
  // no new result. Of several pictures only the first is used.
  if (out.empty()) {
    LLOG(E) << "Something error. errorCode:" << err.code << " errorString:" << err.toString();
    return false;
  }
  return UploadResult(out.front(), *finalResultBuffer_);
}

bool TessvinHandle::UploadResult(const cv::Mat& bgra, AccelerationBuffer& buffer) {
  // The upload takes exactly width x height pixels; anything else would be a fatal check.
  if (bgra.rows != height_ || bgra.cols != width_ || bgra.type() != CV_8UC4) {
    LLOG(E) << "result " << bgra.cols << "x" << bgra.rows << " type " << bgra.type()
            << " does not fit " << width_ << "x" << height_;
    return false;
  }
  // Into a scratch image: the effect may still hold the result's memory.
  cv::cvtColor(bgra, uploadImage_, cv::COLOR_BGRA2RGBA);
  // cvtColor gives uploadImage_ the size checked above with four 8-bit channels, so the byte count
  // matches its data.
  if (!buffer.UploadData(uploadImage_.data, width_ * height_ * 4)) {
    LLOG(E) << "UploadData failed.";
    return false;
  }
  buffer.MakeToShaderSampled();
  return true;
}

Oryol::Id TessvinHandle::ResultTexture() {
  if (finalResultBuffer_ == nullptr) {
    LLOG(E) << "finalResultBuffer_ != nullptr";
    return Oryol::Id::InvalidId();
  }
  // An invalid id is logged but still returned, so callers have to test it before drawing.
  const Oryol::Id id = finalResultBuffer_->GetOryolID();
  if (!id.IsValid()) {
    LLOG(E) << "finalResultBuffer_->GetOryolID().IsValid()";
  }
  return id;
}

}  // namespace zelrender
