/*
 * Runs the warp and the weighted average as one compute pass per output frame, with the flows
 * computed on the CPU and uploaded first. The stream path works one step ahead: denoiseOneGroup
 * expects flows_ to be ready for its position, and while its pass runs it computes the flows of
 * the next one. The ring of luma textures, the small lumas and the I420 frames describe the same
 * window between calls, but inside a call they move on at different moments. All passes share one
 * set of flow textures, one reference buffer and one result texture, so a pass must finish before
 * the next is prepared.
 */
#include "sequence_denoise/sequence_denoise_metal.h"

#include <cstdint>
#include <string>

#include "logging/llog.h"
#include "platform/metal/mtl_kernel.h"

namespace lumo {

namespace {

constexpr const char* kFile = "sequence_denoise_metal";
constexpr const char* kLibrary = "seq_denoise_kernel_src";

// Texture slots follow from the window size: the N - 1 flows come first, then the N lumas, then
// the output. For N = 7 these are slots 0 to 5, 6 to 12 and 13. ConfigWeightAverage binds by the
// same arithmetic and WeightAverage reads by it, so a change of layout has to be made in all three
// places.
constexpr const char* kSource = R"(
#include <metal_stdlib>
using namespace metal;

constexpr sampler linearSampler(coord::normalized, address::clamp_to_edge, filter::linear);
constexpr sampler nearestSampler(coord::normalized, address::clamp_to_edge, filter::nearest);

#define WEIGHT_AVERATE(num)                                                                  \
kernel void weightAverage_##num(array<texture2d<float, access::sample>, num - 1> flows       \
                                    [[texture(0)]],                                          \
                                array<texture2d<uint, access::sample>, num> noise           \
                                    [[texture(num - 1)]],                                    \
                                texture2d<uint, access::write> dst [[texture(2 * num - 1)]], \
                                constant float* weights [[buffer(0)]],                       \
                                constant uint& ref [[buffer(1)]],                            \
                                uint2 gid [[thread_position_in_grid]]) {                     \
  uint W = dst.get_width(), H = dst.get_height();                                            \
  if (gid.x >= W || gid.y >= H) return;                                                      \
  float2 pos = float2((gid.x + 0.5) / W, (gid.y + 0.5) / H);                                 \
  uint c = noise[ref].read(gid).x;                                                           \
  float sum = c, total = 1.0;                                                                \
  uint j = 0;                                                                                \
  for (uint i = 0; i < num; ++i) {                                                           \
    if (i == ref) continue;                                                                  \
    float2 f = flows[j].sample(linearSampler, pos).xy;                                       \
    uint v = noise[i].sample(nearestSampler,                                                 \
                             float2((f.x + gid.x + 0.5) / W, (f.y + gid.y + 0.5) / H)).x;    \
    float w = weights[256 + c - v];                                                          \
    total += w;                                                                              \
    sum += w * v;                                                                            \
    ++j;                                                                                     \
  }                                                                                          \
  dst.write(uint4(uint(sum / total + 0.5)), gid);                                            \
}

WEIGHT_AVERATE(5)
WEIGHT_AVERATE(7)
WEIGHT_AVERATE(8)
WEIGHT_AVERATE(9)
)";

using metal::float2;
using metal::uint2;

// Normalised coordinates let one position address both the small flow grid and the full-size luma.
// Flows are interpolated between grid points, while luma is an integer texture, which Metal cannot
// filter linearly, so it takes the nearest texel. Clamping repeats the border pixel for flows that
// point outside the frame.
constexpr metal::sampler kLinear(metal::coord::normalized, metal::address::clamp_to_edge,
                                 metal::filter::linear);
constexpr metal::sampler kNearest(metal::coord::normalized, metal::address::clamp_to_edge,
                                  metal::filter::nearest);

// The C++ counterpart of the kernel in kSource, run once per thread position. Both bodies must
// compute the same result, so an edit to one belongs in the other.
template <unsigned N>
void WeightAverage(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const metal::texture2d<uint32_t> dst = args.texture<uint32_t>(2 * N - 1);
  const uint2 gid = ids.gid();
  const uint32_t W = dst.get_width(), H = dst.get_height();
  if (gid.x >= W || gid.y >= H) return;
  const float* weights = args.buffer<float>(0);
  const uint32_t* ref_index = args.buffer<uint32_t>(1);
  // The weight index below reaches 511, hence the minimum of 512 floats.
  if (weights == nullptr || ref_index == nullptr || args.buffer_length(0) < 512 * sizeof(float))
    return;
  const uint32_t ref = *ref_index;
  if (ref >= N) return;
  // The half addresses the pixel's centre. With W = 4, pixel 0 and a flow of 2 give (2 + 0.5) / 4
  // = 0.625, which falls in the middle of texel 2 rather than on the edge between two texels.
  const float x = static_cast<float>(gid.x) + 0.5f, y = static_cast<float>(gid.y) + 0.5f;
  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  const float2 pos(x / fw, y / fh);
  const uint32_t c = args.texture<uint32_t>(N - 1 + ref).read(gid).x;
  float sum = static_cast<float>(c);
  float total = 1.0f;
  // Counts neighbours only, because the reference has no flow texture. With ref = 3, neighbour 4
  // reads flow slot 3, matching the packing done by UploadFlows.
  unsigned j = 0;
  for (unsigned i = 0; i < N; ++i) {
    if (i == ref) continue;
    const metal::float4 f = args.texture<float>(j).sample(kLinear, pos);
    const uint32_t v =
        args.texture<uint32_t>(N - 1 + i).sample(kNearest, float2((f.x + x) / fw, (f.y + y) / fh)).x;
    // The arithmetic is unsigned, so 256 has to be added before v is subtracted; c = 0 and v = 255
    // then give index 1 instead of wrapping around.
    const float w = weights[256 + c - v];
    total += w;
    sum += w * static_cast<float>(v);
    ++j;
  }
  // Adding a half before the cut rounds to nearest: c = 100 and one neighbour of 105 with weight
  // 0.5 average 101.67 and store 102.
  const uint32_t rounded = static_cast<uint32_t>(sum / total + 0.5f);
  dst.write(metal::vec<uint32_t, 4>(rounded), gid);
}

// The names must equal those the macro in kSource generates and the one init builds from
// ref_count_. A new window size needs the macro line, an entry here and a place in init's check.
const bool kKernelsRegistered = metal::register_kernel("weightAverage_5", WeightAverage<5>) &&
                                metal::register_kernel("weightAverage_7", WeightAverage<7>) &&
                                metal::register_kernel("weightAverage_8", WeightAverage<8>) &&
                                metal::register_kernel("weightAverage_9", WeightAverage<9>);

// Takes the line from the caller so that the log points at the step that failed, not at this
// helper.
aError MetalFailed(const char* operation, const char* message, int line) {
  vlm::LLogMessage(kFile, operation, line, vlm::LOG_LEVEL_E).stream() << "lumo: " << message;
  return aError(kErrMetal, message, "lumo");
}

}  // namespace

sequenceDenoiseMetal::~sequenceDenoiseMetal() = default;

aError sequenceDenoiseMetal::init(int width, int height, eMediaType type) {
  (void)kKernelsRegistered;
  if (ref_count_ != 5 && ref_count_ != 7 && ref_count_ != 8 && ref_count_ != 9) {
    vlm::LLogMessage(kFile, "init", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "lumo: no support refcount:" << ref_count_;
    return aError(kErrInvalidParam, "", "lumo");
  }
  LUMO_RETURN_IF_ERROR(sequenceDenoiseBase::init(width, height, type));
  if (result_.rows != height_ || result_.cols != width_ || result_.type() != CV_8UC1)
    result_.create(height_, width_, CV_8UC1);
  luma_rect_ = cv::Rect(0, 0, width_, height_);

  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return MetalFailed("init", "Create metal context failed", __LINE__);
  pipeline_ = ctx_->NewPipelineState(kLibrary, kSource, "weightAverage_" + std::to_string(ref_count_));
  if (!pipeline_) return MetalFailed("init", "NewPipelineState failed", __LINE__);

  // One texture fewer than the window, as the reference needs no flow. Two 32-bit floats per texel
  // hold the x and y offsets.
  flow_textures_.assign(ref_count_ - 1, nullptr);
  for (auto& texture : flow_textures_) {
    texture = ctx_->NewTexture(small_width_, small_height_, MetalPixelFormat::kRG32Float,
                               MetalTextureUsage::kShaderRead, MetalStorageMode::kDefault);
    if (!texture) return MetalFailed("init", "NewTexture failed", __LINE__);
  }
  noise_ring_.assign(ref_count_, nullptr);
  // Restarts the filling of the ring, so the next N uploads go to slots 0 to N - 1 in order.
  filled_ = 0;
  for (auto& texture : noise_ring_) {
    // The unsigned integer format hands the kernel luma as 0..255, which it needs to index the
    // weight table; a normalised format would give 0..1.
    texture = ctx_->NewTexture(width_, height_, MetalPixelFormat::kR8Uint,
                               MetalTextureUsage::kShaderRead, MetalStorageMode::kDefault);
    if (!texture) return MetalFailed("init", "NewTexture failed", __LINE__);
  }
  const auto write_and_target = static_cast<MetalTextureUsage>(
      static_cast<int32_t>(MetalTextureUsage::kShaderWrite) |
      static_cast<int32_t>(MetalTextureUsage::kRenderTarget));
  denoise_texture_ = ctx_->NewTexture(width_, height_, MetalPixelFormat::kR8Uint,
                                      write_and_target, MetalStorageMode::kDefault);
  if (!denoise_texture_) return MetalFailed("init", "NewTexture failed", __LINE__);

  // The table is uploaded here and not per pass, so a change to weights_ reaches the kernel only
  // through another init.
  weight_buffer_ = ctx_->NewBuffer(weights_.size() * sizeof(float), true);
  if (!weight_buffer_) return MetalFailed("init", "NewBuffer failed", __LINE__);
  weight_buffer_->Upload(weights_.data(), weights_.size() * sizeof(float));
  ref_buffer_ = ctx_->NewBuffer(sizeof(uint32_t), true);
  if (!ref_buffer_) return MetalFailed("init", "NewBuffer failed", __LINE__);
  return aError();
}

// While the ring is filling, frames take the slots in order. Once it is full, the oldest texture
// is overwritten and moved to the back, so index i remains window position i without allocating.
// No pass that samples the oldest texture may still be running.
void sequenceDenoiseMetal::UploadToRing(const cv::Mat& yuv) {
  const cv::Mat y_plane = yuv(luma_rect_);
  if (filled_ < static_cast<int>(noise_ring_.size())) {
    noise_ring_[filled_]->Upload(y_plane);
    ++filled_;
    return;
  }
  std::shared_ptr<MetalTexture> oldest = noise_ring_.front();
  noise_ring_.pop_front();
  oldest->Upload(y_plane);
  noise_ring_.push_back(oldest);
}

void sequenceDenoiseMetal::UploadFlows(unsigned ref) {
  size_t next = 0;
  // Closes the gap at ref: with ref = 2, positions 0, 1, 3 and 4 go to textures 0, 1, 2 and 3.
  for (size_t j = 0; j < flows_.size() && next < flow_textures_.size(); ++j) {
    if (j == ref) continue;
    flow_textures_[next++]->Upload(flows_[j]);
  }
}

// Expects the flow textures and the ring to be filled already, and writes the reference index
// itself. A null result means that there is nothing to commit.
std::shared_ptr<MetalCommandBuffer> sequenceDenoiseMetal::ConfigWeightAverage(unsigned ref) {
  // One autorelease scope per encoding on the platform; nothing to drain here.
  std::shared_ptr<MetalCommandBuffer> cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return nullptr;
  const uint32_t ref_index = ref;
  ref_buffer_->Upload(&ref_index, sizeof(ref_index));
  auto encoder = std::make_shared<MetalComputeCommandEncoder>();
  auto failed = [](const aError& err, int line) {
    if (err.code == kErrOk) return false;
    ForwardError(err, kFile, line);
    return true;
  };
  if (failed(encoder->Create(cmd_buf), __LINE__)) return nullptr;
  const int n = static_cast<int>(ref_count_);
  // The first binding that fails turns bound false, which skips the remaining bindings and the
  // dispatch.
  bool bound = !failed(encoder->SetComputePipelineSate(pipeline_), __LINE__);
  for (int j = 0; bound && j < n - 1; ++j)
    bound = !failed(encoder->SetTexture(flow_textures_[j], j, false), __LINE__);
  for (int i = 0; bound && i < n; ++i)
    bound = !failed(encoder->SetTexture(noise_ring_[i], n - 1 + i, false), __LINE__);
  if (bound) bound = !failed(encoder->SetTexture(denoise_texture_, 2 * n - 1, true), __LINE__);
  if (bound) bound = !failed(encoder->SetBuffer(weight_buffer_, 0, 0, false), __LINE__);
  if (bound) bound = !failed(encoder->SetBuffer(ref_buffer_, 1, 0, false), __LINE__);
  if (bound)
    bound = !failed(encoder->Dispatch(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)),
                    __LINE__);
  // Ends also after a failed binding, so the encoder is not left open on the buffer.
  const bool ended = !failed(encoder->EndEncoding(), __LINE__);
  return bound && ended ? cmd_buf : nullptr;
}

// On entry flows_ must belong to ref. On return they belong to the next position to be output: ref
// + 1 within the same window, or ref again in the window that has moved on by one frame. After the
// last position there is nothing left to prepare.
aError sequenceDenoiseMetal::denoiseOneGroup(unsigned ref, std::vector<cv::Mat>& out,
                                             const cv::Mat* new_small_luma) {
  UploadFlows(ref);
  std::shared_ptr<MetalCommandBuffer> cmd_buf = ConfigWeightAverage(ref);
  // Without a pass the result plane would still hold the previous frame.
  if (!cmd_buf) return GuardFailed(kErrMetal, "denoiseOneGroup", "nullptr == cmd_buf", kFile, __LINE__);
  cmd_buf->Commit();
  // The flows are in the textures already: the next pass's flows are computed meanwhile.
  if (new_small_luma != nullptr) {
    // Only the small lumas move on here. frames_ must keep the old window until the result is
    // converted below, because the chroma comes from frames_[ref]; the caller moves it afterwards.
    small_frames_.pop_front();
    small_frames_.push_back(*new_small_luma);
    opticalFlow(ref);
  } else if (ref + 1 < ref_count_) {
    opticalFlow(ref + 1);
  }
  // The result texture is complete only after this wait, and the caller may then reuse the ring
  // textures.
  cmd_buf->WaitUntilCompleted();
  denoise_texture_->Download(result_);
  cv::Mat frame;
  covertFromYuvImage(frames_[ref], result_, frame);
  out.push_back(frame);
  return aError();
}

aError sequenceDenoiseMetal::denoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) {
  aError result;
  switch (BeginVideoFrame(in, out, &result)) {
    case StreamStep::kDone:
      return result;
    case StreamStep::kDrain:
      // Streaming stops short of the middle of the last window, so the drain starts there. With N
      // = 7 and 10 frames, the first window gives 3 outputs, the next three frames give 3, and
      // positions 3 to 6 give the last 4.
      for (; emitted_ < ref_count_; ++emitted_)
        LUMO_RETURN_IF_ERROR(denoiseOneGroup(emitted_, out, nullptr));
      return aError();
    case StreamStep::kFrame:
      break;
  }
  LUMO_RETURN_IF_ERROR(CheckFrame(in, "denoiseVideoFrame"));
  cv::Mat yuv, small_luma;
  convertToYuvImage(in, yuv, small_luma);
  if (frames_.size() < ref_count_) {
    small_frames_.push_back(small_luma);
    frames_.push_back(yuv);
    UploadToRing(yuv);
    if (frames_.size() < ref_count_) return aError(kErrEagain, "", "lumo");
    // Supplies the flows for position 0; after that each group prepares those of its successor.
    // The loop ends with flows_ ready for N / 2, which is what the next frame or the drain starts
    // with.
    opticalFlow(0);
    for (emitted_ = 0; emitted_ < ref_count_ / 2; ++emitted_)
      LUMO_RETURN_IF_ERROR(denoiseOneGroup(emitted_, out, nullptr));
    return aError();
  }
  // Outputs the middle of the window as it stood before this frame. If encoding fails, the call
  // returns before any queue or the ring has changed, and the new frame is not taken.
  LUMO_RETURN_IF_ERROR(denoiseOneGroup(ref_count_ / 2, out, &small_luma));
  // Has to follow the finished pass, since it overwrites the oldest texture, which that pass
  // sampled.
  UploadToRing(yuv);
  frames_.pop_front();
  frames_.push_back(yuv);
  return aError();
}

aError sequenceDenoiseMetal::denoiseImage(std::vector<cv::Mat>& images, unsigned ref, cv::Mat& out) {
  if (ref >= images.size()) {
    vlm::LLogMessage(kFile, "denoiseImage", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "lumo: refindex:" << ref << " >= image count:" << images.size();
    return aError(kErrInvalidParam, "", "lumo");
  }
  // The pass averages all N ring textures; a queued stream owns the ring and the flow list.
  LUMO_GUARD(images.size() != ref_count_, kErrInvalidParam);
  LUMO_GUARD(!frames_.empty() || !small_frames_.empty(), kErrInvalidParam);
  for (const cv::Mat& image : images) LUMO_RETURN_IF_ERROR(CheckFrame(image, "denoiseImage"));

  // frames_ is not used for a still group, so just the small lumas that opticalFlow reads need
  // clearing, also when something throws.
  struct ClearSmallFrames {
    std::deque<cv::Mat>& queue;
    ~ClearSmallFrames() { queue.clear(); }
  } clear_small_frames{small_frames_};
  std::vector<cv::Mat> yuvs, small_lumas;
  ConvertGroup(images, yuvs, small_lumas);
  for (size_t i = 0; i < images.size(); ++i) {
    small_frames_.push_back(small_lumas[i]);
    // Exactly N uploads replace the whole ring, whether it was empty or full from an earlier
    // group, and leave image i at index i.
    UploadToRing(yuvs[i]);
    images[i].release();
  }
  const cv::Mat& reference = yuvs[ref];
  // With a single pass there is no next position to prepare, so the steps run strictly one after
  // another: flows, upload, pass, download.
  opticalFlow(ref);
  UploadFlows(ref);
  std::shared_ptr<MetalCommandBuffer> cmd_buf = ConfigWeightAverage(ref);
  LUMO_GUARD(!cmd_buf, kErrMetal);
  cmd_buf->Commit();
  cmd_buf->WaitUntilCompleted();
  denoise_texture_->Download(result_);
  covertFromYuvImage(reference, result_, out);
  return aError();
}

}  // namespace lumo
