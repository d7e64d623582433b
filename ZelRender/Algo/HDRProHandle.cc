/*
 * Runs a learned model on each frame and offers the resulting grid of coefficients, with the
 * frame's texture, to the renderer. LoadModel or SetPipeline sizes the grid and InitGPUResource
 * sizes the image and queue; both must succeed before Process, in either order. Process copies the
 * frame through the queue into CPU memory, swaps red and blue, and lets RunModel fill the
 * coefficients, which the channel getters expose as three equal parts. In the player build the
 * same methods only log an error and return an empty value.
 */
#include "Algo/HDRProHandle.h"

#include "logging/llog.h"

#if !defined(ZELRENDER_PLAYER_BUILD)

#include <algorithm>
#include <exception>
#include <functional>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "Algo/EffectTransfer.h"
#include "learnedmodel/mnn_pipeline.h"

namespace zelrender {

namespace {
constexpr uint32_t kQueueUsage = 9;
}  // namespace

HDRProHandle::HDRProHandle(CopyMode copyMode)
    : transfer_(std::make_unique<EffectTransfer>(copyMode, ImageTransferType::CPUMEM,
                                                 AlgoAccelType::CPU)) {}

HDRProHandle::~HDRProHandle() = default;

// Calling again with the same size is cheap and keeps the queue and its stored frames. For another
// size initialised_ is cleared first, so after a failure Process refuses to run and a retry builds
// everything again.
bool HDRProHandle::InitGPUResource(Oryol::AppContext* context, int width, int height) {
  if (initialised_ && width == width_ && height == height_) return true;
  initialised_ = false;
  if (width < 1 || height < 1) {
    LLOG(E) << "invalid frame size " << width << " x " << height;
    return false;
  }
  width_ = width;
  height_ = height;
  image_.create(height, width, CV_8UC4);
  image_.setTo(cv::Scalar::all(0));
  // The old id belongs to a buffer of the queue about to be replaced.
  renderTexture_ = Oryol::Id::InvalidId();
  if (!transfer_->BuildQueue(width, height, kQueueUsage, context, PaddingType::None)) {
    LLOG(E) << "bufferQueue_ init failed.";
    return false;
  }
  initialised_ = true;
  return true;
}

// Returns 0 or an error code, and writes dst only on success. count must equal the coefficient
// count.
int HDRProHandle::RunModel(const cv::Mat& image, float* dst, size_t count) {
  if (image.empty()) {
    LLOG(E) << "image is empty.";
    return kErrEmptyImage;
  }
  if (!pipeline_) {
    LLOG(E) << "model pipeline is empty.";
    return kErrNoPipeline;
  }
  const orvo::util::ModelInfo& info = config_.GetModelDescription()->GetModelInfo();
  // The at() calls throw on a model description with too few shapes or names. That ends in the
  // handler below and is reported as an image-process error.
  try {
    const std::vector<int>& shape = info.input_shapes.at(0);
    cv::Mat resized;
    cv::resize(image, resized, cv::Size(shape.at(2), shape.at(3)), 0, 0, cv::INTER_NEAREST);
    int code = pipeline_->RunImageProcess(resized, info.input_names.at(0));
    if (code != 0) {
      LLOG(E) << "RunImageProcess error. errorCode:" << code;
      return code;
    }
    code = pipeline_->RunSession();
    if (code != 0) {
      LLOG(E) << "RunSession error. errorCode:" << code;
      return code;
    }
    // A model without the output counts as holding nothing.
    size_t outputSize = 0;
    const MNN::Tensor* output = pipeline_->GetOutputTensorData(info.output_names.at(0));
    std::unique_ptr<MNN::Tensor> host;
    if (output != nullptr) {
      // The output may live in the backend's memory, so it is copied into a host tensor of the
      // same layout before its floats are read. If the copy fails, the size stays 0 and the
      // comparison below reports it.
      host = std::make_unique<MNN::Tensor>(output, output->getDimensionType());
      if (output->copyToHostTensor(host.get())) outputSize = size_t(host->elementSize());
    }
    // A model whose output does not fit the configured grid is an ordinary error, while a wrong
    // count from the caller is treated as a programming error by the check that follows.
    if (outputSize != coefficients_.size()) {
      LLOG(E) << "grid size error.";
      return kErrGridSize;
    }
    const size_t result_size = count;
    LCHECK(outputSize == result_size);
    std::copy_n(host->host<float>(), outputSize, dst);
    return 0;
  } catch (const std::exception& e) {
    LLOG(E) << "RunImageProcess error. errorCode:" << orvo::util::MNNPipeline::kErrImageProcess
            << " (" << e.what() << ")";
    return orvo::util::MNNPipeline::kErrImageProcess;
  }
}

// Texture and coefficients come from the same queue item, so they belong together even with a
// double buffer, where both are one call behind the input.
bool HDRProHandle::Process(Oryol::Gfx& gfx, const Oryol::Id& inputTexture,
                           const Oryol::Id& inputPass) {
  if (!initialised_) {
    LLOG(E) << "HDRProHandle used before InitGPUResource succeeded";
    return false;
  }
  const size_t bytes = size_t(width_) * size_t(height_) * 4;
  bool downloaded = false;
  const bool fetched =
      transfer_->ProcessFrame(gfx, inputTexture, inputPass, [&](BufferItem& item) {
        renderTexture_ = item.buffer->GetOryolID();
        item.buffer->MakeToShaderSampled();
        downloaded = item.buffer->DownloadData(image_.data, int32_t(bytes));
        renderTexture_ = item.buffer->GetOryolID();
        // Always true, so a false ProcessFrame means that no item was fetched; a failed download
        // is told apart by its own flag.
        return true;
      });
  if (!fetched) {
    LLOG(E) << "HDRProHandle: no frame fetched from the buffer queue";
    return false;
  }
  if (!downloaded) {
    LLOG(E) << "HDRProHandle: the frame could not be downloaded";
    return false;
  }
  // GL hands RGBA bytes; the network's converter reads BGRA.
  SwapRedBlue(image_);
  const int code = RunModel(image_, coefficients_.data(), coefficients_.size());
  if (code != 0) LLOG(E) << "HDR process error. errorNo:" << code;
  // On failure the coefficients keep the values of the last good run, although renderTexture_ has
  // already moved on to the new frame.
  return code == 0;
}

// A model that cannot be loaded leaves the current pipeline and its coefficients in place.
bool HDRProHandle::LoadModel(const std::string& path) {
  std::shared_ptr<orvo::util::MNNPipeline> pipeline = orvo::util::MNNPipeline::Create(
      path, config_.GetModelDescription(), orvo::util::MNNPipeline::HdrnetImageConfig());
  if (!pipeline) {
    LLOG(E) << "HDRProHandle: no model pipeline from " << path;
    return false;
  }
  SetPipeline(std::move(pipeline));
  return true;
}

// The grid's dimensions are multiplied to size the coefficients: {1, 24, 16, 16} gives 6144 zeros.
// A dimension of 0 or less makes the count 0, and a null pipeline empties the vector. Pointers
// from the channel getters are no longer valid after this call.
void HDRProHandle::SetPipeline(std::shared_ptr<orvo::util::MNNPipeline> pipeline) {
  pipeline_ = std::move(pipeline);
  const std::vector<int>& grid = config_.GetGridShape();
  const size_t count =
      std::accumulate(grid.begin(), grid.end(), size_t(1),
                      [](size_t a, int b) { return a * size_t(b > 0 ? b : 0); });
  coefficients_.assign(pipeline_ ? count : 0, 0.0f);
}

int HDRProHandle::GetChannelWidth() const { return config_.GetGridShape().at(2); }
int HDRProHandle::GetChannelHeight() const { return config_.GetGridShape().at(3); }
int HDRProHandle::GetChannelDepth() const { return config_.GetGridShape().at(1); }

const float* HDRProHandle::RedChannelDataPtr() const { return coefficients_.data(); }
// The channels lie one after another: with 6144 coefficients red starts at 0, green at 2048 and
// blue at 4096.
const float* HDRProHandle::GreenChannelDataPtr() const {
  return coefficients_.data() + coefficients_.size() / 3;
}
const float* HDRProHandle::BlueChannelDataPtr() const {
  return coefficients_.data() + coefficients_.size() / 3 * 2;
}
// Bytes of one channel, not of all three: 6144 floats give 6144 * 4 / 3 = 8192.
int HDRProHandle::ChannelDataBytes() const { return int(coefficients_.size() * 4 / 3); }
size_t HDRProHandle::CoefficientCount() const { return coefficients_.size(); }
HDRProGuideParams* HDRProHandle::GuideData() { return &guide_; }
Oryol::Id HDRProHandle::GetRenderTexture() const { return renderTexture_; }
int HDRProHandle::GetWidth() const { return width_; }
int HDRProHandle::GetHeight() const { return height_; }
CopyMode HDRProHandle::GetCopyMode() const { return transfer_->copyMode(); }

}  // namespace zelrender

#else  // the player: no learned-model runtime

namespace zelrender {

namespace {
void NotBuiltIn(const char* operation) {
  LLOG(E) << "HDRProHandle::" << operation
          << ": learned-model support is not built into the player";
}
}  // namespace

// Silent, so a handle can be created in the player without an error; the first record comes when a
// method is called.
HDRProHandle::HDRProHandle(CopyMode) {}
HDRProHandle::~HDRProHandle() = default;

bool HDRProHandle::InitGPUResource(Oryol::AppContext*, int, int) {
  NotBuiltIn("InitGPUResource");
  return false;
}
int HDRProHandle::RunModel(const cv::Mat&, float*, size_t) {
  NotBuiltIn("RunModel");
  // The same code as a normal build gives when no pipeline is set, so callers need no extra case
  // for the player.
  return kErrNoPipeline;
}
bool HDRProHandle::Process(Oryol::Gfx&, const Oryol::Id&, const Oryol::Id&) {
  NotBuiltIn("Process");
  return false;
}
bool HDRProHandle::LoadModel(const std::string&) {
  NotBuiltIn("LoadModel");
  return false;
}
int HDRProHandle::GetChannelWidth() const {
  NotBuiltIn("GetChannelWidth");
  return 0;
}
int HDRProHandle::GetChannelHeight() const {
  NotBuiltIn("GetChannelHeight");
  return 0;
}
int HDRProHandle::GetChannelDepth() const {
  NotBuiltIn("GetChannelDepth");
  return 0;
}
const float* HDRProHandle::RedChannelDataPtr() const {
  NotBuiltIn("RedChannelDataPtr");
  return nullptr;
}
const float* HDRProHandle::GreenChannelDataPtr() const {
  NotBuiltIn("GreenChannelDataPtr");
  return nullptr;
}
const float* HDRProHandle::BlueChannelDataPtr() const {
  NotBuiltIn("BlueChannelDataPtr");
  return nullptr;
}
int HDRProHandle::ChannelDataBytes() const {
  NotBuiltIn("ChannelDataBytes");
  return 0;
}
size_t HDRProHandle::CoefficientCount() const {
  NotBuiltIn("CoefficientCount");
  return 0;
}
HDRProGuideParams* HDRProHandle::GuideData() {
  NotBuiltIn("GuideData");
  // The normal build returns the address of a member here, which is never null; code shared with
  // the player has to test the pointer.
  return nullptr;
}
Oryol::Id HDRProHandle::GetRenderTexture() const {
  NotBuiltIn("GetRenderTexture");
  return Oryol::Id::InvalidId();
}
int HDRProHandle::GetWidth() const {
  NotBuiltIn("GetWidth");
  return 0;
}
int HDRProHandle::GetHeight() const {
  NotBuiltIn("GetHeight");
  return 0;
}
CopyMode HDRProHandle::GetCopyMode() const {
  NotBuiltIn("GetCopyMode");
  // NONE is a mode for which QueueCapacity answers 0, which fits a handle that has no queue.
  return CopyMode::NONE;
}

}  // namespace zelrender

#endif
