/*
 * Brightens single frames on Metal: each colour pixel is scaled by the ratio of a small fused
 * image to a small grey image, both enlarged by the sampler, then blended with the original.
 * cpuStep makes the fused image on the CPU between GPU passes. Mat input goes through hdrImage or,
 * one frame late, hdrVideoFrame; pixel buffers go through updateInputCvPixBuffer, which also makes
 * the grey image on the GPU. Pixel buffers have to be set before init, which sizes and creates the
 * textures from them. In both delayed paths the GPU finishes the previous frame while the CPU
 * prepares the next, so fused_ belongs to the previous frame until cpuStep runs.
 */
#include "HDR/single_image_hdr_metal.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "HDR/single_image_hdr_kernels.h"
#include "logging/llog.h"
#include "platform/metal/mtl_kernel.h"

namespace lumo {

namespace {

// The kernels in Metal's language. The C++ functions below repeat the same arithmetic with the
// same texture and buffer indices, and are registered under the same names, so a change to a
// formula or binding has to be made in both places.
constexpr const char* kSihV1Source = R"(
#include <metal_stdlib>
using namespace metal;

constexpr sampler linearSampler(coord::normalized, address::clamp_to_edge, filter::linear);

kernel void enhance(texture2d<half, access::read> srcTexture [[texture(0)]],
                    texture2d<half, access::sample> I1Texture [[texture(1)]],
                    texture2d<half, access::sample> ehTexture [[texture(2)]],
                    texture2d<half, access::write> hdrTexture [[texture(3)]],
                    constant float& weight [[buffer(0)]],
                    uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= hdrTexture.get_width() || gid.y >= hdrTexture.get_height()) return;
  float2 pos = float2((gid.x + 0.5) / hdrTexture.get_width(), (gid.y + 0.5) / hdrTexture.get_height());
  half4 src = srcTexture.read(gid);
  float i = I1Texture.sample(linearSampler, pos).x + 1.0 / 255.0;
  float3 reflect = float3(src.xyz) / i;
  float e = (ehTexture.sample(linearSampler, pos).x + 1.0) * (1.0 / 255.0);
  float3 out = clamp(e * reflect, 0.0, 1.0) * weight + float3(src.xyz) * (1.0 - weight);
  hdrTexture.write(half4(half3(out), src.w), gid);
}

// The four channels of the source cell under grey texel gid, averaged.
static float4 cellAverage(texture2d<float, access::read> bgraTex, uint outW, uint outH, uint2 gid) {
  float cw = float(bgraTex.get_width()) / outW;
  float ch = float(bgraTex.get_height()) / outH;
  uint x0 = uint(ceil(gid.x * cw)), x1 = min(uint(ceil((gid.x + 1) * cw)), bgraTex.get_width());
  uint y0 = uint(ceil(gid.y * ch)), y1 = min(uint(ceil((gid.y + 1) * ch)), bgraTex.get_height());
  if (x0 >= x1) { x0 = min(uint(floor(gid.x * cw)), bgraTex.get_width() - 1); x1 = x0 + 1; }
  if (y0 >= y1) { y0 = min(uint(floor(gid.y * ch)), bgraTex.get_height() - 1); y1 = y0 + 1; }
  float4 sum = 0;
  for (uint y = y0; y < y1; ++y)
    for (uint x = x0; x < x1; ++x) sum += bgraTex.read(uint2(x, y));
  return sum / float((x1 - x0) * (y1 - y0));
}

kernel void BGRA2ScaledGrayArea(texture2d<float, access::read> bgraTex [[texture(0)]],
                                texture2d<half, access::write> scaledGrayTex [[texture(1)]],
                                uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= scaledGrayTex.get_width() || gid.y >= scaledGrayTex.get_height()) return;
  float4 c = cellAverage(bgraTex, scaledGrayTex.get_width(), scaledGrayTex.get_height(), gid);
  scaledGrayTex.write(half4(0.114 * c.x + 0.587 * c.y + 0.299 * c.z), gid);
}

kernel void BGRA2ScaledGrayAreaWithSkin(texture2d<float, access::read> bgraTex [[texture(0)]],
                                        texture2d<float, access::write> scaledGrayTex [[texture(1)]],
                                        texture2d<float, access::write> skinConfidTex [[texture(2)]],
                                        uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= scaledGrayTex.get_width() || gid.y >= scaledGrayTex.get_height()) return;
  float4 c = cellAverage(bgraTex, scaledGrayTex.get_width(), scaledGrayTex.get_height(), gid);
  scaledGrayTex.write(float4(0.114 * c.x + 0.587 * c.y + 0.299 * c.z), gid);
  float n = length(c.xyz) * 255.0 + 0.001;
  float cosv = (0.71711814 * c.z + 0.50702041 * c.y + 0.47819653 * c.x) * 255.0 / n;
  float bw = clamp((n - 40.0) / (60.0 - 40.0), 0.0, 1.0);
  float sw = clamp((cosv - 0.99) / (0.993 - 0.99), 0.0, 1.0);
  skinConfidTex.write(float4(bw * sw), gid);
}
)";

using metal::float2;
using metal::float4;
using metal::half;
using metal::uint2;

// Normalised coordinates let one position address the frame-size output and the working-size grey
// and fused textures alike. Linear filtering does the enlargement, and clamping keeps border
// pixels from blending with anything outside the image.
const metal::sampler kLinear(metal::coord::normalized, metal::address::clamp_to_edge,
                             metal::filter::linear);

// The gain is (fused + 1) / (255 * grey + 1), with fused on a 0 to 255 scale and grey read as 0 to
// 1. For grey 63/255 and fused 127 the gain is 128/64 = 2, so a channel of 0.3 becomes 0.6, and
// with weight 0.5 the blend gives 0.45.
void Enhance(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto src = args.texture<half>(0);
  const auto grey = args.texture<half>(1);
  const auto eh = args.texture<half>(2);
  const auto hdr = args.texture<half>(3);
  const float* weightPtr = args.buffer<float>(0);
  const uint2 gid = ids.gid();
  // A thread grid larger than the output must not write past it, so the surplus threads stop here.
  if (gid.x >= hdr.get_width() || gid.y >= hdr.get_height()) return;
  const float weight = weightPtr ? *weightPtr : 1.0f;
  // The half-texel offset samples at pixel centres: in a row of 4 pixels the first lies at 0.125,
  // not 0. Without it the enlarged grey and fused images would shift against the frame.
  const float2 pos((static_cast<float>(gid.x) + 0.5f) / static_cast<float>(hdr.get_width()),
                   (static_cast<float>(gid.y) + 0.5f) / static_cast<float>(hdr.get_height()));
  const float4 s(src.read(gid));
  // The added 1/255 keeps the division below defined where grey is 0. The fused value gets the
  // same one-level offset, so equal grey and fused levels give a gain of exactly 1, black
  // included.
  const float i = static_cast<float>(grey.sample(kLinear, pos).x) + 1.0f / 255.0f;
  const float e = (static_cast<float>(eh.sample(kLinear, pos).x) + 1.0f) * (1.0f / 255.0f);
  float4 out;
  for (int k = 0; k < 3; ++k)
    out[k] = std::clamp(e * (s[k] / i), 0.0f, 1.0f) * weight + s[k] * (1.0f - weight);
  // Alpha is passed through from the source and takes no part in the gain.
  out.w = s.w;
  hdr.write(metal::vec<half, 4>(out), gid);
}

// The area-averaged colour of the source cell under grey texel gid.
float4 CellAverage(const metal::texture2d<float>& src, uint32_t outW, uint32_t outH, uint2 gid) {
  const float cw = static_cast<float>(src.get_width()) / static_cast<float>(outW);
  const float ch = static_cast<float>(src.get_height()) / static_cast<float>(outH);
  // With 10 source columns and 4 output columns the cell is 2.5 wide and the ranges are [0,3),
  // [3,5), [5,8) and [8,10): no column is skipped or counted twice. With 3 source columns and 4
  // output columns, the last range would be empty and falls back to [2,3).
  const sihdr::CellRange xs = sihdr::CellOf(gid.x, cw, src.get_width());
  const sihdr::CellRange ys = sihdr::CellOf(gid.y, ch, src.get_height());
  float4 sum(0.0f);
  for (uint32_t y = ys.begin; y < ys.end; ++y)
    for (uint32_t x = xs.begin; x < xs.end; ++x) sum += src.read(uint2(x, y));
  // CellOf returns at least one texel in each direction, so the divisor cannot be 0.
  return sum / static_cast<float>((xs.end - xs.begin) * (ys.end - ys.begin));
}

// The channels are in BGR order, so x is blue and z is red. The weights sum to 1, which keeps a
// neutral colour at its own level.
float Grey(const float4& c) { return 0.114f * c.x + 0.587f * c.y + 0.299f * c.z; }

void ScaledGrayArea(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto src = args.texture<float>(0);
  const auto grey = args.texture<half>(1);
  const uint2 gid = ids.gid();
  if (gid.x >= grey.get_width() || gid.y >= grey.get_height()) return;
  const float g = Grey(CellAverage(src, grey.get_width(), grey.get_height(), gid));
  grey.write(metal::vec<half, 4>(half(g), half(g), half(g), half(g)), gid);
}

// Writes the grey image and a skin confidence from 0 to 1 in one pass, so the cell average is
// computed once for both. The confidence is the product of a brightness ramp and a hue ramp, and
// either one at 0 suppresses it.
void ScaledGrayAreaWithSkin(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto src = args.texture<float>(0);
  const auto grey = args.texture<float>(1);
  const auto skin = args.texture<float>(2);
  const uint2 gid = ids.gid();
  if (gid.x >= grey.get_width() || gid.y >= grey.get_height()) return;
  const float4 c = CellAverage(src, grey.get_width(), grey.get_height(), gid);
  grey.write(float4(Grey(c)), gid);
  // Length of the colour vector on the 0 to 255 scale. The 0.001 keeps the cosine's division
  // defined for a black cell.
  const float n = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) * 255.0f + 0.001f;
  // Cosine between the cell's colour and a fixed, unit-length reference colour. Dividing by the
  // length makes it depend on the mix of channels and hardly at all on brightness, which the next
  // ramp handles separately.
  const float cosine = (0.71711814f * c.z + 0.50702041f * c.y + 0.47819653f * c.x) * 255.0f / n;
  // Both ramps are linear and clamped. A length of 50 gives bw = 0.5 and a cosine of 0.9915 gives
  // sw = 0.5, so the stored confidence is 0.25.
  const float bw = std::clamp((n - 40.0f) / (60.0f - 40.0f), 0.0f, 1.0f);
  const float sw = std::clamp((cosine - 0.99f) / (0.993f - 0.99f), 0.0f, 1.0f);
  skin.write(float4(bw * sw), gid);
}

// The names must match those init passes to NewPipelineState. Registration happens during static
// initialisation, and the && chain stops at the first one that returns false.
const bool kKernelsRegistered = metal::register_kernel("enhance", Enhance) &&
                                metal::register_kernel("BGRA2ScaledGrayArea", ScaledGrayArea) &&
                                metal::register_kernel("BGRA2ScaledGrayAreaWithSkin",
                                                       ScaledGrayAreaWithSkin);

aError MetalFail(const char* what) { return aError(kErrMetal, what, "lumo"); }

}  // namespace

singleImageHdrMetal::singleImageHdrMetal() = default;

// Textures, buffers and pipelines are dropped before the context that created them.
singleImageHdrMetal::~singleImageHdrMetal() {
  staging_.release();
  srcBuffers_.clear();
  srcTextures_.clear();
  greyTextures_.clear();
  skinTextures_.clear();
  ehTexture_.reset();
  hdrTexture_.reset();
  weightBuffer_.reset();
  enhancePipeline_.reset();
  greyPipeline_.reset();
  ctx_.reset();
}

// Gets the context on first use, because the pixel buffer setters need it and may run before init.
bool singleImageHdrMetal::ensureContext() {
  if (!ctx_) ctx_ = MetalContext::GetDefaultContext();
  return ctx_ != nullptr;
}

// Pixel format, skin protection and pixel buffers have to be settled before this call, since they
// decide which pipelines and textures are made. A failure part way returns at once and leaves the
// members set so far in place.
aError singleImageHdrMetal::init(int width, int height) {
  (void)kKernelsRegistered;
  const bool pixelBuffers = !srcBuffers_.empty();
  if (pixelBuffers) {
    // The first pixel buffer's size replaces the arguments, and all textures made here follow it,
    // so a second buffer has to have the same size.
    width = static_cast<int>(CVPixelBufferGetWidth(srcBuffers_[0]));
    height = static_cast<int>(CVPixelBufferGetHeight(srcBuffers_[0]));
  } else if (pixelFormat_ != BGR24 && pixelFormat_ != BGRA32) {
    return aError(kErrInvalidParam, "metal not support yuv420", "lumo");
  }
  // No frame yet (0 x 0 before any source pixel buffer): nothing to size the textures from.
  if (width <= 0 || height <= 0) return aError(kErrInvalidParam, "", "lumo");
  frameWidth_ = width;
  frameHeight_ = height;
  const cv::Size work = workingSize(width, height);
  // The base class is given the working size, not the frame size, because the CPU steps run on the
  // small images.
  singleImageHdrBase::init(work.width, work.height);

  if (!ensureContext()) return MetalFail("GetDefaultContext");
  enhancePipeline_ = ctx_->NewPipelineState(libraryName_, kSihV1Source, "enhance");
  if (!enhancePipeline_) return MetalFail("NewPipelineState");

  auto texture = [&](int w, int h, MetalPixelFormat format, int usage) {
    return ctx_->NewTexture(w, h, format, static_cast<MetalTextureUsage>(usage),
                            MetalStorageMode::kDefault);
  };
  // The values combine as bits: 3 includes the read bit 1 and adds the write bit 2, and 6 is the
  // write bit 2 plus the render target bit 4.
  constexpr int kRead = 1, kReadWrite = 3, kWriteTarget = 6;  // usage bits
  skinTextures_.clear();
  if (pixelBuffers) {
    LLOG(I) << "input image using cvPixelbuffer";
    const char* kernel = skinProtection_ ? "BGRA2ScaledGrayAreaWithSkin" : "BGRA2ScaledGrayArea";
    LLOG(I) << "Using gray kernel: " << kernel;
    greyPipeline_ = ctx_->NewPipelineState(libraryName_, kSihV1Source, kernel);
    if (!greyPipeline_) return MetalFail("NewPipelineState");
    // Cuts off the private copy that an earlier init appended below, so that a repeated init with
    // one buffer again ends with two textures and not three.
    srcTextures_.resize(srcBuffers_.size());
    size_t skins = skinProtection_ ? srcBuffers_.size() : 0;
    if (srcBuffers_.size() == 1) {
      // With a single pixel buffer the caller puts each new frame over the last one, yet the
      // previous frame is still to be enhanced. This second texture keeps it. There are then two
      // slots, so the skin textures are counted up to two as well.
      auto copy = texture(width, height, MetalPixelFormat::kRGBA8Unorm, kRead);
      if (!copy) return MetalFail("NewTexture");
      srcTextures_.push_back(copy);
      if (skinProtection_) ++skins;
    }
    for (size_t k = 0; k < skins; ++k) {
      auto skin = texture(work.width, work.height, MetalPixelFormat::kR32Float, kReadWrite);
      if (!skin) return MetalFail("NewTexture");
      skinTextures_.push_back(skin);
    }
  } else {
    auto own = texture(width, height, MetalPixelFormat::kRGBA8Unorm, kRead);
    if (!own) return MetalFail("NewTexture");
    srcTextures_.assign(1, own);
  }
  // With an output pixel buffer set, hdrTexture_ already wraps it and must not be replaced, or the
  // result would not reach that buffer.
  if (!dstBuffer_) {
    hdrTexture_ = texture(width, height, MetalPixelFormat::kRGBA8Unorm, kWriteTarget);
    if (!hdrTexture_) return MetalFail("NewTexture");
  }
  // Half floats hold the fused image on its 0 to 255 scale with fractions, which an 8-bit
  // normalised texture could not.
  ehTexture_ = texture(work.width, work.height, MetalPixelFormat::kR16Float, kRead);
  if (!ehTexture_) return MetalFail("NewTexture");
  greyTextures_.clear();
  // One grey texture per source slot, so converting a new frame leaves the previous frame's grey
  // intact for its enhancement. The GPU writes these for pixel buffers; for Mat input they are
  // uploaded and need read access alone.
  for (size_t k = 0; k < srcTextures_.size(); ++k) {
    auto grey = texture(work.width, work.height, MetalPixelFormat::kR8Unorm,
                        pixelBuffers ? kReadWrite : kRead);
    if (!grey) return MetalFail("NewTexture");
    greyTextures_.push_back(grey);
  }
  weightBuffer_ = ctx_->NewBuffer(sizeof(float), true);
  if (!weightBuffer_) return MetalFail("NewBuffer");
  return aError();
}

// Accepts one or two buffers. Two are used in turn, frame k in buffer k % 2, and the earlier one
// must keep its contents until the next update has returned. If wrapping fails, the entries
// handled before it stay updated.
void singleImageHdrMetal::setInputCvPixBuffer(const std::vector<CVPixelBufferRef>& src) {
  if (src.size() > 2) {
    LLOG(E) << "lumo: " << "setInputCvPixBuffer" << ": " << "src.size() > 2";
    return;
  }
  if (!ensureContext()) {
    LLOG(E) << "lumo: GetDefaultContext";
    return;
  }
  for (size_t i = 0; i < src.size(); ++i) {
    // An unchanged buffer keeps its wrapped texture, so passing the same buffers for each frame
    // costs no new wrapping.
    if (i < srcBuffers_.size() && srcBuffers_[i] == src[i]) continue;
    std::shared_ptr<MetalTexture> wrapped;
    const aError err =
        ctx_->GetMetalSharedTextures(src[i], wrapped, MetalTextureUsage::kShaderRead);
    if (err.code != kErrOk) {
      LLOG(E) << "lumo: " << err;
      return;
    }
    if (i >= srcBuffers_.size()) {
      srcBuffers_.push_back(src[i]);
      srcTextures_.push_back(wrapped);
    } else {
      srcBuffers_[i] = src[i];
      if (srcTextures_.size() <= i) srcTextures_.resize(i + 1);
      srcTextures_[i] = wrapped;
    }
  }
}

// May be called before init, which then makes no output texture of its own, or later to redirect
// the following frames. On failure the previous target stays in use.
void singleImageHdrMetal::setOutputCvPixBuffer(const CVPixelBufferRef dst) {
  if (!ensureContext()) {
    LLOG(E) << "lumo: GetDefaultContext";
    return;
  }
  if (dst == dstBuffer_) return;
  std::shared_ptr<MetalTexture> wrapped;
  const aError err = ctx_->GetMetalSharedTextures(dst, wrapped, MetalTextureUsage::kShaderWrite);
  if (err.code != kErrOk) {
    LLOG(E) << "lumo: " << err;
    return;
  }
  hdrTexture_ = wrapped;
  dstBuffer_ = dst;
}

// Encodes the shrink of source slot i to grey and, with skin protection, to the skin confidence.
// The command buffer is returned uncommitted; null means that a step failed and was logged.
std::shared_ptr<MetalCommandBuffer> singleImageHdrMetal::EncodeConverter(int i) {
  const size_t n = static_cast<size_t>(i);
  if (i < 0 || n >= srcTextures_.size() || n >= greyTextures_.size()) {
    LLOG(E) << "lumo: texture index:" << i << " >= " << srcTextures_.size();
    return nullptr;
  }
  {  // autorelease pool
    std::shared_ptr<MetalCommandBuffer> cmd = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
    if (!cmd) {
      LLOG(E) << "lumo: NewCommandBuffer";
      return nullptr;
    }
    // With one pixel buffer the new frame is in texture 0 whatever the slot, while the grey and
    // skin results still alternate between the slots.
    const bool single = srcBuffers_.size() == 1;
    auto encoder = std::make_shared<MetalComputeCommandEncoder>();
    if (SIHDR_STEP_FAILED(encoder->Create(cmd)) ||
        SIHDR_STEP_FAILED(encoder->SetComputePipelineSate(greyPipeline_)) ||
        SIHDR_STEP_FAILED(encoder->SetTexture(srcTextures_[single ? 0 : n], 0, false)) ||
        SIHDR_STEP_FAILED(encoder->SetTexture(greyTextures_[n], 1, true)))
      return nullptr;
    if (skinProtection_) {
      if (n >= skinTextures_.size()) {
        LLOG(E) << "lumo: texture index:" << i << " >= " << skinTextures_.size();
        return nullptr;
      }
      if (SIHDR_STEP_FAILED(encoder->SetTexture(skinTextures_[n], 2, true))) return nullptr;
    }
    // One thread per grey texel, not per source pixel: each thread averages its own source cell.
    if (SIHDR_STEP_FAILED(encoder->Dispatch(static_cast<uint32_t>(greyTextures_[n]->width()),
                                            static_cast<uint32_t>(greyTextures_[n]->height()))) ||
        SIHDR_STEP_FAILED(encoder->EndEncoding()))
      return nullptr;
    // Seeds the private copy with the first frame, before any enhancement has run. From then on
    // EncodeEnhance refreshes it; copying here on later frames would overwrite the previous frame
    // before it was enhanced.
    if (single && frameCounter_ == 0 && srcTextures_.size() > 1)
      cmd->CopyTexture(srcTextures_[0], srcTextures_[1]);
    return cmd;
  }
}

// Empty colour or grey means that slot i's textures already hold the frame, as in the pixel buffer
// path. The inputs are copied to GPU resources here, so the caller may overwrite its Mats once
// this returns.
std::shared_ptr<MetalCommandBuffer> singleImageHdrMetal::EncodeEnhance(const cv::Mat& colour,
                                                                       const cv::Mat& grey,
                                                                       const cv::Mat& fused,
                                                                       float weight, int i) {
  const size_t n = static_cast<size_t>(i);
  if (i < 0 || n >= srcTextures_.size() || n >= greyTextures_.size()) {
    LLOG(E) << "lumo: texture index:" << i << " >= " << srcTextures_.size();
    return nullptr;
  }
  if (!ehTexture_ || !weightBuffer_) {
    LLOG(E) << "lumo: NewTexture";
    return nullptr;
  }
  if (!colour.empty() && SIHDR_STEP_FAILED(srcTextures_[n]->Upload(colour))) return nullptr;
  if (!grey.empty() && SIHDR_STEP_FAILED(greyTextures_[n]->Upload(grey))) return nullptr;
  // The conversion matches the R16Float format of ehTexture_.
  cv::Mat half;
  fused.convertTo(half, CV_16F);
  if (SIHDR_STEP_FAILED(ehTexture_->Upload(half))) return nullptr;
  // There is one weight buffer and one fused texture for all frames, so an earlier enhancement
  // must have completed before this runs. The callers ensure it by waiting for their command
  // buffer before they return.
  weightBuffer_->Upload(&weight, sizeof(weight));
  {  // autorelease pool
    std::shared_ptr<MetalCommandBuffer> cmd = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
    if (!cmd) {
      LLOG(E) << "lumo: NewCommandBuffer";
      return nullptr;
    }
    const bool single = srcBuffers_.size() == 1;
    auto encoder = std::make_shared<MetalComputeCommandEncoder>();
    if (SIHDR_STEP_FAILED(encoder->Create(cmd)) ||
        SIHDR_STEP_FAILED(encoder->SetComputePipelineSate(enhancePipeline_)) ||
        SIHDR_STEP_FAILED(encoder->SetTexture(srcTextures_[single ? 1 : n], 0, false)) ||
        SIHDR_STEP_FAILED(encoder->SetTexture(greyTextures_[n], 1, false)) ||
        SIHDR_STEP_FAILED(encoder->SetTexture(ehTexture_, 2, false)) ||
        SIHDR_STEP_FAILED(encoder->SetTexture(hdrTexture_, 3, true)) ||
        SIHDR_STEP_FAILED(encoder->SetBuffer(weightBuffer_, 0, 0, false)) ||
        SIHDR_STEP_FAILED(encoder->Dispatch(static_cast<uint32_t>(frameWidth_),
                                            static_cast<uint32_t>(frameHeight_))) ||
        SIHDR_STEP_FAILED(encoder->EndEncoding()))
      return nullptr;
    // Encoded after the enhancement, so the previous frame is read from texture 1 before the
    // current one replaces it. Reversing the order would pair the new colours with the old grey
    // and fused images.
    if (single) cmd->CopyTexture(srcTextures_[0], srcTextures_[1]);
    return cmd;
  }
}

void singleImageHdrMetal::downloadAndConvert(std::shared_ptr<MetalTexture> texture, cv::Mat& out) {
  sihdr::DownloadAndConvert(*texture, pixelFormat_, staging_, out);
}

// Takes the encoder's result directly: a null command buffer becomes an error naming the pass,
// anything else is committed and waited for.
aError singleImageHdrMetal::waitFor(const std::shared_ptr<MetalCommandBuffer>& cmd,
                                    const char* pass) {
  if (!cmd) return MetalFail(pass);
  cmd->Commit();
  cmd->WaitUntilCompleted();
  return aError();
}

aError singleImageHdrMetal::hdrImage(const cv::Mat& in, cv::Mat& out) {
  if (isEmptyInput(in)) return aError(kErrInvalidParam, "input is empty.", "lumo");
  // This has to come first, as it prepares the colour_, images_[0] and fused_ that are uploaded
  // next.
  cpuStep(in, colour_);
  const aError err =
      waitFor(EncodeEnhance(colour_, images_[0], fused_, strength_, 0), "EncodeEnhance");
  if (err.code != kErrOk) return err;
  downloadAndConvert(hdrTexture_, out);
  return aError();
}

// Runs one frame behind. The first frame returns kErrEagain without output, each later one yields
// the frame before it, an empty input yields the last frame, and calls after that return kErrEof.
aError singleImageHdrMetal::hdrVideoFrame(const cv::Mat& in, cv::Mat& out) {
  if (finished_) return aError(kErrEof, "", "lumo");
  // A filled colour_ marks a prepared frame that has not been output yet.
  const bool pending = !colour_.empty();
  if (isEmptyInput(in)) {
    finished_ = true;
    if (!pending) return aError(kErrEof, "", "lumo");
  } else if (!pending) {
    cpuStep(in, colour_);
    return aError(kErrEagain, "", "lumo");
  }
  // Encoding must precede cpuStep below, which overwrites colour_, images_[0] and fused_ with the
  // new frame. If encoding fails, the new frame has not been taken and the earlier one is still
  // held.
  std::shared_ptr<MetalCommandBuffer> cmd =
      EncodeEnhance(colour_, images_[0], fused_, strength_, 0);
  if (!cmd) return MetalFail("EncodeEnhance");
  cmd->Commit();
  if (!isEmptyInput(in)) cpuStep(in, colour_);  // the GPU transfers the previous frame meanwhile
  cmd->WaitUntilCompleted();
  downloadAndConvert(hdrTexture_, out);
  return aError();
}

// Frames alternate between two slots, one frame behind. Call 0 fills slot 0 and returns
// kErrEagain, call 1 fills slot 1 and outputs slot 0, call 2 fills slot 0 and outputs slot 1, and
// a flush then outputs slot 0. The result stays in hdrTexture_, with no read-back to a Mat.
aError singleImageHdrMetal::updateInputCvPixBuffer(bool flush) {
  if (srcBuffers_.empty() || srcBuffers_.size() > 2)
    return aError(kErrInvalidParam, "invalid intput cvPiexBuffer count", "lumo");
  if (finished_) return aError(kErrEof, "", "lumo");
  const int a = static_cast<int>(frameCounter_ % 2);
  if (flush) {
    finished_ = true;
    if (frameCounter_ == 0) return aError(kErrEof, "", "lumo");
    // frameCounter_ already counts the last frame, so 1 - a is the slot that frame was put in:
    // after one frame a is 1 and slot 0 is output.
    return waitFor(EncodeEnhance(cv::Mat(), cv::Mat(), fused_, strength_, 1 - a), "EncodeEnhance");
  }
  aError err = waitFor(EncodeConverter(a), "EncodeConverter");
  if (err.code != kErrOk) return err;
  // The CPU steps need the new grey image in memory, hence the wait above. images_[0] is then one
  // frame ahead of fused_, which is why the enhancement below takes the previous grey from its
  // texture and passes empty Mats.
  if (SIHDR_STEP_FAILED(greyTextures_[a]->Download(images_[0])))
    return MetalFail("EncodeConverter");
  if (skinProtection_ && SIHDR_STEP_FAILED(skinTextures_[a]->Download(skin_)))
    return MetalFail("EncodeConverter");
  if (frameCounter_ > 0) {
    ++frameCounter_;
    std::shared_ptr<MetalCommandBuffer> cmd =
        EncodeEnhance(cv::Mat(), cv::Mat(), fused_, strength_, 1 - a);
    if (!cmd) return MetalFail("EncodeEnhance");
    cmd->Commit();
    // Replaces fused_ while the GPU works from the copy uploaded by EncodeEnhance, so the order of
    // encoding and this step must stay.
    cpuStep(cv::Mat(), colour_);
    cmd->WaitUntilCompleted();
    return aError();
  }
  frameCounter_ = 1;
  cpuStep(cv::Mat(), colour_);
  return aError(kErrEagain, "", "lumo");
}

}  // namespace lumo
