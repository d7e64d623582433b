/*
 * Brightens single frames by splitting the work: the CPU computes a fused luminance map at a
 * reduced working size, and a Metal pass applies it to the full-size colour. Frames arrive either
 * as pixel buffers through update() or as matrices through hdrImage() and hdrVideoFrame(). In
 * video the colour pass for frame n - 1 overlaps the CPU analysis of frame n, so output lags one
 * frame and a flush fetches the last. frameCount_ picks the texture slots, and fusedTexture_ may
 * be overwritten only once the pass reading it has completed. Source pixel buffers must be set
 * before init(), which chooses textures by their count.
 */
#include "HDR/single_image_hdr_metal_v2.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "HDR/single_image_hdr_kernels.h"
#include "logging/llog.h"
#include "platform/metal/mtl_kernel.h"

namespace lumo {

namespace {

// The C++ functions below follow the same steps and are registered under these kernel names, so a
// change to the arithmetic belongs in both. The texture indices must also match the SetTexture
// calls in the two submit methods.
constexpr const char* kSihV2Source = R"(
#include <metal_stdlib>
using namespace metal;

constexpr sampler linearSampler(coord::normalized, address::clamp_to_edge, filter::linear);

kernel void cvt2ScaledGrayKernel(texture2d<half, access::read> src [[texture(0)]],
                                 texture2d<half, access::write> gray [[texture(1)]],
                                 uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= gray.get_width() || gid.y >= gray.get_height()) return;
  float cw = float(src.get_width()) / gray.get_width();
  float ch = float(src.get_height()) / gray.get_height();
  uint x0 = uint(ceil(gid.x * cw)), x1 = min(uint(ceil((gid.x + 1) * cw)), src.get_width());
  uint y0 = uint(ceil(gid.y * ch)), y1 = min(uint(ceil((gid.y + 1) * ch)), src.get_height());
  if (x0 >= x1) { x0 = min(uint(floor(gid.x * cw)), src.get_width() - 1); x1 = x0 + 1; }
  if (y0 >= y1) { y0 = min(uint(floor(gid.y * ch)), src.get_height() - 1); y1 = y0 + 1; }
  half4 sum = 0;
  for (uint y = y0; y < y1; ++y)
    for (uint x = x0; x < x1; ++x) sum += src.read(uint2(x, y));
  half4 c = sum / half((x1 - x0) * (y1 - y0));
  gray.write(half4(0.114h * c.x + 0.587h * c.y + 0.299h * c.z), gid);
}

kernel void hdrKernel(texture2d<float, access::read> src [[texture(0)]],
                      texture2d<float, access::sample> gray [[texture(1)]],
                      texture2d<half, access::sample> fused [[texture(2)]],
                      texture2d<float, access::write> dst [[texture(3)]],
                      texture2d<float, access::read> saturation [[texture(4)]],
                      uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= dst.get_width() || gid.y >= dst.get_height()) return;
  float2 pos = float2((gid.x + 0.5) / dst.get_width(), (gid.y + 0.5) / dst.get_height());
  uint4 c = uint4(src.read(gid) * 255.0);
  float g = gray.sample(linearSampler, pos).x * 255.0;
  float eh = fused.sample(linearSampler, pos).x;
  if (g < 64.0) {
    float w = (g / 64.0) * (g / 64.0);
    float ref = (2.0 * w + 1.0 - w) * g;
    eh = max(g, min(eh, ref));
  }
  uint avg = (c.x + c.y + c.z) / 3;
  float ratio = (eh + 1.0) / (g + 1.0);
  if (ratio > 1.0) {
    float r = ratio;
    for (int k = 0; k < 3; ++k) {
      float s = saturation.read(uint2(c[k], avg)).x;
      r = min(r, ratio * s + (1.0 - s));
    }
    ratio = r;
  } else if (eh > 230.0) {
    float w = ((255.0 - eh) / 25.0) * ((255.0 - eh) / 25.0);
    ratio = ratio * w + 1.0 - w;
  }
  c.xyz = uint3(float3(c.xyz) * ratio);
  uint m = max(c.x, max(c.y, c.z));
  if (m > 255) c.xyz = uint3(float3(c.xyz) * 255.0 / m + 0.5);
  else c.xyz = uint3(float3(c.xyz) + 0.5);
  dst.write(float4(min(c, uint4(255))) / 255.0, gid);
}
)";

using metal::float2;
using metal::float4;
using metal::half;
using metal::uint2;

// Normalized coordinates let a full-size pixel position address the smaller grey and fused maps
// directly; the linear filter interpolates between their texels.
const metal::sampler kLinear(metal::coord::normalized, metal::address::clamp_to_edge,
                             metal::filter::linear);

// Box-averages the source texels under a grey texel. The ceil bounds make neighbouring cells meet
// without overlap: 5 columns shrunk to 2 give a scale of 2.5, so cell 0 takes columns 0 to 2 and
// cell 1 takes 3 and 4. In the shader, a cell that would be empty falls back to one texel.
void Cvt2ScaledGray(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto src = args.texture<half>(0);
  const auto grey = args.texture<half>(1);
  const uint2 gid = ids.gid();
  if (gid.x >= grey.get_width() || gid.y >= grey.get_height()) return;
  const float cw = static_cast<float>(src.get_width()) / static_cast<float>(grey.get_width());
  const float ch = static_cast<float>(src.get_height()) / static_cast<float>(grey.get_height());
  const sihdr::CellRange xs = sihdr::CellOf(gid.x, cw, src.get_width());
  const sihdr::CellRange ys = sihdr::CellOf(gid.y, ch, src.get_height());
  half sum[4] = {half(0.0f), half(0.0f), half(0.0f), half(0.0f)};
  for (uint32_t y = ys.begin; y < ys.end; ++y) {
    for (uint32_t x = xs.begin; x < xs.end; ++x) {
      const auto v = src.read(uint2(x, y));
      // Rounding to half after every addition mirrors the shader's half4 accumulator; summing in
      // float would give slightly different averages.
      for (int k = 0; k < 4; ++k) sum[k] = half(static_cast<float>(sum[k]) + static_cast<float>(v[k]));
    }
  }
  const half count(static_cast<float>((xs.end - xs.begin) * (ys.end - ys.begin)));
  half c[3];
  for (int k = 0; k < 3; ++k) c[k] = half(static_cast<float>(sum[k]) / static_cast<float>(count));
  // Component 0 gets 0.114 and component 2 gets 0.299, the usual luma weights of blue and red, so
  // the source texture is expected to hold blue first.
  const half g(static_cast<float>(half(0.114f)) * c[0] + static_cast<float>(half(0.587f)) * c[1] +
               static_cast<float>(half(0.299f)) * c[2]);
  grey.write(metal::vec<half, 4>(g, g, g, g), gid);
}

// Scales a full-size pixel by the ratio of fused to original luminance, both sampled from
// working-size maps. The ratio is limited in shadows, near saturation and in highlights before all
// three colour channels are multiplied by it.
void HdrKernel(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto src = args.texture<float>(0);
  const auto grey = args.texture<float>(1);
  const auto fused = args.texture<half>(2);
  const auto dst = args.texture<float>(3);
  const auto saturation = args.texture<float>(4);
  const uint2 gid = ids.gid();
  if (gid.x >= dst.get_width() || gid.y >= dst.get_height()) return;
  const float2 pos((static_cast<float>(gid.x) + 0.5f) / static_cast<float>(dst.get_width()),
                   (static_cast<float>(gid.y) + 0.5f) / static_cast<float>(dst.get_height()));
  const float4 s = src.read(gid);
  uint32_t c[4];
  for (int k = 0; k < 4; ++k) c[k] = static_cast<uint32_t>(s[k] * 255.0f);
  // Grey is a unorm texture and reads as 0 to 1, hence the 255; the fused map is float and already
  // on the 0 to 255 scale.
  const float g = grey.sample(kLinear, pos).x * 255.0f;
  float eh = static_cast<float>(fused.sample(kLinear, pos).x);
  // In shadows the fused value is held between g and (1 + w) * g, so dark pixels are never
  // darkened and noise gets limited gain. For g = 32, w is 0.25 and the ceiling is 40; for g = 0
  // both bounds are 0 and black stays black.
  if (g < 64.0f) {
    const float w = (g / 64.0f) * (g / 64.0f);
    const float ref = (2.0f * w + 1.0f - w) * g;
    eh = std::max(g, std::min(eh, ref));
  }
  const uint32_t avg = (c[0] + c[1] + c[2]) / 3;
  // Adding 1 to both sides avoids dividing by zero on black and dampens the ratio for very dark
  // pixels.
  float ratio = (eh + 1.0f) / (g + 1.0f);
  if (ratio > 1.0f) {
    float r = ratio;
    // The table, with the channel value as column and the average as row, pulls the gain towards
    // 1: a ratio of 1.5 with an entry of 0.4 becomes 0.6 + 0.6 = 1.2. The smallest of the three
    // results is used for all channels, so their proportions hold.
    for (int k = 0; k < 3; ++k) {
      const float sk = saturation.read(uint2(c[k], avg)).x;
      r = std::min(r, ratio * sk + (1.0f - sk));
    }
    ratio = r;
  } else if (eh > 230.0f) {
    // Darkening fades out as the fused value nears white. At eh = 245, w is 0.16, so a ratio of
    // 0.9 becomes 0.984; at 230 w is 1, which joins smoothly with the unfaded case.
    const float w = ((255.0f - eh) / 25.0f) * ((255.0f - eh) / 25.0f);
    ratio = ratio * w + 1.0f - w;
  }
  for (int k = 0; k < 3; ++k) c[k] = static_cast<uint32_t>(static_cast<float>(c[k]) * ratio);
  // An overflowing pixel is scaled as a whole instead of clipped per channel, which would shift
  // its hue: 300, 150, 60 becomes 255, 128, 51. The maximum is taken before the loop because the
  // loop overwrites the channels.
  const uint32_t m = std::max(c[0], std::max(c[1], c[2]));
  for (int k = 0; k < 3; ++k) {
    c[k] = m > 255 ? static_cast<uint32_t>(static_cast<float>(c[k]) * 255.0f / static_cast<float>(m) + 0.5f)
                   : static_cast<uint32_t>(static_cast<float>(c[k]) + 0.5f);
  }
  float4 out;
  for (int k = 0; k < 4; ++k) out[k] = static_cast<float>(std::min<uint32_t>(c[k], 255)) / 255.0f;
  dst.write(out, gid);
}

// Registration happens during static initialisation, ahead of any pipeline request made from
// init(). The names must equal those passed to NewPipelineState.
const bool kKernelsRegistered = metal::register_kernel("cvt2ScaledGrayKernel", Cvt2ScaledGray) &&
                                metal::register_kernel("hdrKernel", HdrKernel);

aError MetalFail(const char* what) { return aError(kErrMetal, what, "lumo"); }

// The submit methods return null when encoding or committing fails; that becomes kErrMetal here,
// with the pass name as message. Otherwise the call blocks until the GPU is done.
aError Wait(const std::shared_ptr<MetalCommandBuffer>& cmd, const char* pass) {
  if (!cmd) return MetalFail(pass);
  cmd->WaitUntilCompleted();
  return aError();
}

}  // namespace

singleImageHdrMetalV2::singleImageHdrMetalV2() = default;

// The read-back task uses this object's staging_, so it has to finish before anything is released.
// Textures and pipelines go before the context that made them.
singleImageHdrMetalV2::~singleImageHdrMetalV2() {
  try {
    downloadTasks_.wait();
  } catch (...) {
    // A read-back that failed has nobody left to report to.
  }
  staging_.release();
  srcBuffers_.clear();
  for (auto& t : srcTextures_) t.reset();
  for (auto& t : greyTextures_) t.reset();
  dstTexture_.reset();
  fusedTexture_.reset();
  saturationTexture_.reset();
  greyPipeline_.reset();
  hdrPipeline_.reset();
  ctx_.reset();
}

aError singleImageHdrMetalV2::init(int width, int height) {
  (void)kKernelsRegistered;
  // A zero width means the size is taken from the first source pixel buffer, so setSrcTexture()
  // has to come first in that case.
  if (width == 0 && !srcBuffers_.empty()) {
    width = static_cast<int>(CVPixelBufferGetWidth(srcBuffers_[0]));
    height = static_cast<int>(CVPixelBufferGetHeight(srcBuffers_[0]));
  }
  // No frame yet (0 x 0 before any source pixel buffer): nothing to size the textures from.
  if (width <= 0 || height <= 0) return aError(kErrInvalidParam, "", "lumo");
  // The matrix path uploads BGRA and reads back BGRA or BGR; I420 would need textures of
  // 3/2 x height and a conversion back that it does not have.
  if (srcBuffers_.empty() && pixelFormat_ != BGR24 && pixelFormat_ != BGRA32)
    return aError(kErrInvalidParam, "metal not support yuv420", "lumo");
  frameWidth_ = width;
  frameHeight_ = height;
  // The base is set up at the working size because its CPU steps see only the shrunk luminance;
  // the full frame size is used just for textures. saturation_ is uploaded by initMetalRes, so it
  // must be complete by then.
  const cv::Size work = workingSize(width, height);
  singleImageHdrBase::init(work.width, work.height);
  initV2Maps();
  return initMetalRes(width, height, work.width, work.height, saturation_);
}

aError singleImageHdrMetalV2::initMetalRes(int frameWidth, int frameHeight, int workWidth,
                                           int workHeight, const cv::Mat& saturation) {
  // setSrcTexture() or setDstTexture() may already have created the context, and their wrapped
  // textures belong to it, so it is kept.
  if (!ctx_) ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return MetalFail("GetDefaultContext");
  greyPipeline_ = ctx_->NewPipelineState("SIHV2", kSihV2Source, "cvt2ScaledGrayKernel");
  hdrPipeline_ = ctx_->NewPipelineState("SIHV2", kSihV2Source, "hdrKernel");
  if (!greyPipeline_ || !hdrPipeline_) return MetalFail("NewPipelineState");
  auto texture = [&](int w, int h, MetalPixelFormat format, MetalTextureUsage usage) {
    return ctx_->NewTexture(w, h, format, usage, MetalStorageMode::kDefault);
  };
  // With one source buffer the caller refills the same memory for every frame, so slot 1 becomes a
  // private copy holding the previous frame's colour. With two buffers the wrapped textures
  // themselves alternate.
  if (srcBuffers_.size() == 1) {
    srcTextures_[1] = texture(frameWidth, frameHeight, MetalPixelFormat::kRGBA8Unorm,
                              MetalTextureUsage::kShaderRead);
    if (!srcTextures_[1]) return MetalFail("NewTexture");
  }
  greyTextures_[0] = texture(workWidth, workHeight, MetalPixelFormat::kR8Unorm,
                             MetalTextureUsage::kShaderReadWrite);
  if (!greyTextures_[0]) return MetalFail("NewTexture");
  // The pixel-buffer path writes frame n's grey before the colour pass has read frame n - 1's, so
  // it needs two. The matrix path uploads only after that pass completes and manages with one.
  if (!srcBuffers_.empty()) {
    greyTextures_[1] = texture(workWidth, workHeight, MetalPixelFormat::kR8Unorm,
                               MetalTextureUsage::kShaderReadWrite);
    if (!greyTextures_[1]) return MetalFail("NewTexture");
  }
  fusedTexture_ = texture(workWidth, workHeight, MetalPixelFormat::kR16Float,
                          MetalTextureUsage::kShaderRead);
  saturationTexture_ =
      texture(256, 256, MetalPixelFormat::kR32Float, MetalTextureUsage::kShaderRead);
  if (!fusedTexture_ || !saturationTexture_) return MetalFail("NewTexture");
  const aError err = saturationTexture_->Upload(saturation);
  if (err.code != kErrOk) return err;
  return aError();
}

// Accepts one or two buffers; the number stored decides between copying and alternating sources. A
// shorter list later does not shrink the stored one. No reference is taken on the handles here,
// and the destructor only drops them.
void singleImageHdrMetalV2::setSrcTexture(const std::vector<CVPixelBufferRef>& src) {
  if (src.size() > 2) {
    LLOG(E) << "lumo: " << "setSrcTexture" << ": " << "src.size() > 2";
    return;
  }
  if (!ctx_) ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) {
    LLOG(E) << "lumo: GetDefaultContext";
    return;
  }
  for (size_t i = 0; i < src.size(); ++i) {
    // An unchanged handle keeps its texture, so passing the same buffers for every frame costs no
    // new wrapping.
    if (i < srcBuffers_.size() && srcBuffers_[i] == src[i]) continue;
    const bool appended = i >= srcBuffers_.size();
    if (appended) srcBuffers_.push_back(src[i]);
    std::shared_ptr<MetalTexture> wrapped;
    const aError err =
        ctx_->GetMetalSharedTextures(src[i], wrapped, MetalTextureUsage::kShaderRead);
    if (err.code != kErrOk) {
      LLOG(E) << "lumo: " << err;
      return;
    }
    srcTextures_[i] = wrapped;
    srcBuffers_[i] = src[i];
  }
}

void singleImageHdrMetalV2::setDstTexture(const CVPixelBufferRef dst) {
  if (!ctx_) ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) {
    LLOG(E) << "lumo: GetDefaultContext";
    return;
  }
  if (dst == dstBuffer_) return;
  dstBuffer_ = dst;
  std::shared_ptr<MetalTexture> wrapped;
  const aError err = ctx_->GetMetalSharedTextures(dst, wrapped, MetalTextureUsage::kShaderWrite);
  if (err.code != kErrOk) {
    LLOG(E) << "lumo: " << err;
    return;
  }
  dstTexture_ = wrapped;
}

// Commits the shrink of frame i into grey slot i & 1 without waiting. A single source is always
// read from texture 0, the live buffer.
std::shared_ptr<MetalCommandBuffer> singleImageHdrMetalV2::Cvt2ScaledGraySubmit(int i) {
  // autorelease pool
  std::shared_ptr<MetalCommandBuffer> cmd = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd) {
    LLOG(E) << "lumo: " << "NewCommandBuffer fail";
    return nullptr;
  }
  const bool single = srcBuffers_.size() == 1;
  const int slot = i & 1;
  auto encoder = std::make_shared<MetalComputeCommandEncoder>();
  if (SIHDR_STEP_FAILED(encoder->Create(cmd)) ||
      SIHDR_STEP_FAILED(encoder->SetComputePipelineSate(greyPipeline_)) ||
      SIHDR_STEP_FAILED(encoder->SetTexture(srcTextures_[single ? 0 : slot], 0, false)) ||
      SIHDR_STEP_FAILED(encoder->SetTexture(greyTextures_[slot], 1, true)) ||
      SIHDR_STEP_FAILED(encoder->Dispatch(static_cast<uint32_t>(greyTextures_[slot]->width()),
                                          static_cast<uint32_t>(greyTextures_[slot]->height()))) ||
      SIHDR_STEP_FAILED(encoder->EndEncoding()))
    return nullptr;
  // The first call has no colour pass, which otherwise makes this copy, so frame 0 is saved here
  // for the call that follows.
  if (single && frameCount_ == 0) cmd->CopyTexture(srcTextures_[0], srcTextures_[1]);
  if (SIHDR_STEP_FAILED(cmd->Commit())) return nullptr;
  return cmd;
}

// Commits the colour transfer for the frame whose grey lies in slot i & 1. Its fused map must
// already be in fusedTexture_, and a single source is read from the saved copy in slot 1.
std::shared_ptr<MetalCommandBuffer> singleImageHdrMetalV2::calcHdrSubmit(
    std::shared_ptr<MetalTexture> dst, int i) {
  // autorelease pool
  std::shared_ptr<MetalCommandBuffer> cmd = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd) {
    LLOG(E) << "lumo: " << "NewCommandBuffer fail";
    return nullptr;
  }
  const bool single = srcBuffers_.size() == 1;
  const int slot = i & 1;
  auto encoder = std::make_shared<MetalComputeCommandEncoder>();
  if (SIHDR_STEP_FAILED(encoder->Create(cmd)) ||
      SIHDR_STEP_FAILED(encoder->SetComputePipelineSate(hdrPipeline_)) ||
      SIHDR_STEP_FAILED(encoder->SetTexture(srcTextures_[single ? 1 : slot], 0, false)) ||
      SIHDR_STEP_FAILED(encoder->SetTexture(greyTextures_[slot], 1, false)) ||
      SIHDR_STEP_FAILED(encoder->SetTexture(fusedTexture_, 2, false)) ||
      SIHDR_STEP_FAILED(encoder->SetTexture(dst, 3, true)) ||
      SIHDR_STEP_FAILED(encoder->SetTexture(saturationTexture_, 4, false)))
    return nullptr;
  if (SIHDR_STEP_FAILED(encoder->Dispatch(static_cast<uint32_t>(dst->width()),
                                          static_cast<uint32_t>(dst->height()))) ||
      SIHDR_STEP_FAILED(encoder->EndEncoding()))
    return nullptr;
  // Encoded after the colour pass in the same command buffer: the pass reads frame n - 1 from the
  // copy, and only then does frame n replace it for the next call.
  if (single) cmd->CopyTexture(srcTextures_[0], srcTextures_[1]);
  if (SIHDR_STEP_FAILED(cmd->Commit())) return nullptr;
  return cmd;
}

// Expects the working-size luminance in images_[0], from a download in update() or from
// convertInput. It can run while the previous frame's pass is still reading fusedTexture_, so
// uploading the result is left to uploadFused().
void singleImageHdrMetalV2::analyse() {
  applyV2Curve(images_[0], images_[1]);
  makeI3(images_[0], images_[2]);
  calWeights(images_, weights_);
  fuse();
}

// Converts to 16-bit float to match the texture's format, without scaling, since the kernel works
// on 0 to 255 values. Call it only when no pass is reading the texture.
aError singleImageHdrMetalV2::uploadFused() {
  cv::Mat half;
  fused_.convertTo(half, CV_16F);
  return fusedTexture_ ? fusedTexture_->Upload(half) : MetalFail("NewTexture");
}

aError singleImageHdrMetalV2::update(bool flush) {
  if (dstBuffer_ && dstTexture_) return update(dstTexture_, flush);
  LLOG(E) << "lumo: dst pixel buffer not set";
  return aError(kErrInvalidParam, "dst pixel buffer not set", "lumo");
}

// Call 0 shrinks into slot 0, analyses and answers kErrEagain with dst untouched. Call 1 shrinks
// into slot 1 while slot 0 still serves frame 0's colour pass. After two frames a flush transfers
// slot (2 - 1) % 2 = 1.
aError singleImageHdrMetalV2::update(std::shared_ptr<MetalTexture> dst, bool flush) {
  if (srcBuffers_.empty()) {
    LLOG(E) << "lumo: src pixel buffer not set";
    return aError(kErrInvalidParam, "src pixel buffer not set", "lumo");
  }
  if (flush) {
    // Nothing is pending before the first frame or after a completed flush, so both answer
    // kErrEof.
    if (flushed_ || frameCount_ < 1) return aError(kErrEof, "", "lumo");
    // The last frame's fused map is still in its texture, so a flush needs no CPU analysis.
    const aError err = Wait(calcHdrSubmit(dst, (frameCount_ - 1) % 2), "calcHdrSubmit");
    if (err.code != kErrOk) return err;
    flushed_ = true;
    return aError();
  }
  const int n = frameCount_;
  const int a = n % 2;
  aError err = Wait(Cvt2ScaledGraySubmit(a), "Cvt2ScaledGraySubmit");
  if (err.code != kErrOk) return err;
  err = greyTextures_[a]->Download(images_[0]);
  if (err.code != kErrOk) return err;
  std::shared_ptr<MetalCommandBuffer> pass;
  if (n > 0) {
    // 1 - a is the slot of frame n - 1. Committing before analyse() is what lets GPU and CPU work
    // overlap.
    pass = calcHdrSubmit(dst, 1 - a);
    if (!pass) return MetalFail("calcHdrSubmit");
  }
  analyse();  // the GPU transfers the colour of frame n - 1 meanwhile
  // This wait also guarantees that dst is complete when the call returns.
  if (pass) pass->WaitUntilCompleted();
  // The pass that read the fused texture has completed: it now takes frame n's.
  err = uploadFused();
  if (err.code != kErrOk) return err;
  // Advanced only after every step succeeded, so a failed call does not count as a delivered
  // frame.
  frameCount_ = n + 1;
  return n == 0 ? aError(kErrEagain, "", "lumo") : aError();
}

aError singleImageHdrMetalV2::hdrImage(const cv::Mat& in, cv::Mat& out) {
  // Mode 1 delivers the result for this same input and has nothing to flush, so an empty input
  // answers kErrEof.
  mode_ = 1;
  return hdrCpuMatImplement(in, out);
}

aError singleImageHdrMetalV2::hdrVideoFrame(const cv::Mat& in, cv::Mat& out) {
  mode_ = 2;
  return hdrCpuMatImplement(in, out);
}

// Works in slot 0 throughout, since new data is uploaded only after the previous frame's pass has
// completed. In video, the first call answers kErrEagain and an empty input flushes the last
// frame.
aError singleImageHdrMetalV2::hdrCpuMatImplement(const cv::Mat& in, cv::Mat& out) {
  const bool empty = isEmptyInput(in);
  if (!empty && ctx_) {
    // Both full-size textures take the size of the first input and are then reused, so later
    // frames must have the same dimensions.
    if (!dstTexture_)
      dstTexture_ = ctx_->NewTexture(in.cols, in.rows, MetalPixelFormat::kRGBA8Unorm,
                                     MetalTextureUsage::kShaderWrite, MetalStorageMode::kDefault);
    if (!srcTextures_[0])
      srcTextures_[0] = ctx_->NewTexture(in.cols, in.rows, MetalPixelFormat::kRGBA8Unorm,
                                         MetalTextureUsage::kShaderRead, MetalStorageMode::kDefault);
  }
  if (empty) {
    if (mode_ == 1 || flushed_ || frameCount_ < 1) return aError(kErrEof, "", "lumo");
    const aError err = calcHdrAndDownload(dstTexture_, out);
    if (err.code != kErrOk) return err;
    flushed_ = true;
    return aError();
  }
  if (!dstTexture_ || !srcTextures_[0]) return MetalFail("NewTexture");
  const int n = frameCount_;
  std::shared_ptr<MetalCommandBuffer> pass;
  if (n > 0 && mode_ == 2) {
    // The slot 0 textures still hold frame n - 1 here, because this call's uploads come further
    // down.
    pass = calcHdrSubmit(dstTexture_, 0);
    if (!pass) return MetalFail("calcHdrSubmit");
  }
  convertInput(in, images_[0], colour_);
  analyse();
  aError err;
  if (pass) {
    // Both the read-back and the uploads depend on this wait: the first needs the finished output,
    // the second overwrite the textures the pass was reading.
    pass->WaitUntilCompleted();
    std::shared_ptr<MetalTexture> dst = dstTexture_;
    // The read-back can overlap the uploads because it touches only the output texture, staging_
    // and out. It holds out by reference, so no path may leave this function before the task ends.
    downloadTasks_.run([this, dst, &out] { downloadAndConvert(dst, out); });
  }
  try {
    err = srcTextures_[0]->Upload(colour_);
    if (err.code == kErrOk) err = greyTextures_[0] ? greyTextures_[0]->Upload(images_[0])
                                                   : MetalFail("NewTexture");
    if (err.code == kErrOk) err = uploadFused();
  } catch (...) {
    downloadTasks_.wait();  // the read-back writes into the caller's out
    throw;
  }
  // Waiting ahead of the error check keeps a failed upload from returning while the task still
  // writes to out.
  downloadTasks_.wait();
  if (err.code != kErrOk) return err;
  if (mode_ == 1) {
    err = calcHdrAndDownload(dstTexture_, out);
    if (err.code != kErrOk) return err;
  }
  frameCount_ = n + 1;
  return (n > 0 || mode_ == 1) ? aError() : aError(kErrEagain, "", "lumo");
}

// Runs the colour pass on slot 0 and reads it back before returning; still images and the video
// flush use it because neither has other work to overlap.
aError singleImageHdrMetalV2::calcHdrAndDownload(std::shared_ptr<MetalTexture> dst, cv::Mat& out) {
  if (!dst) return MetalFail("NewTexture");
  const aError err = Wait(calcHdrSubmit(dst, 0), "calcHdrSubmit");
  if (err.code != kErrOk) return err;
  downloadAndConvert(dst, out);
  return aError();
}

// All read-backs share staging_, so two must never run at once; the waits in hdrCpuMatImplement
// ensure that.
void singleImageHdrMetalV2::downloadAndConvert(std::shared_ptr<MetalTexture> texture,
                                               cv::Mat& out) {
  sihdr::DownloadAndConvert(*texture, pixelFormat_, staging_, out);
}

}  // namespace lumo
