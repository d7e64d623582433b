/*
 * Corrects full-size frames on the GPU after analysing a reduced copy on the CPU. A video call
 * submits the previous frame, held in frame_tex_, analyses the new one meanwhile, waits, then
 * replaces pixels, mask and parameters together, so results come one call late; an empty input
 * fetches the last frame. Stills are uploaded, corrected and read back in one call. These steps
 * share the same textures and buffers, so calls on one object must not overlap, and Init must
 * succeed first.
 */
#include "underwater_v1/underwater_correction_metal.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color.h"
#include "logging/llog.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "platform/metal/mtl_kernel.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_metal";
constexpr const char* kLibrary = "underwater";

// The kernel in Metal's language. The C++ Correction below does the same arithmetic under the same
// name, so a change to one must be made in the other. The parameter struct is filled by a byte
// copy of CorrectionParam, so field order and size must agree: four float4, two floats and a
// float2 make 64 + 8 + 8 = 80 bytes.
constexpr const char* kSource = R"(
#include <metal_stdlib>
using namespace metal;

struct CorrctionParam {
  float4 diff;
  float4 wb_ratio;
  float4 min;
  float4 scale;
  float real_min;
  float max_max;
  float2 padd;
};

constexpr sampler linearSampler(coord::normalized, address::clamp_to_edge, filter::linear);

kernel void Correction(texture2d<uint, access::read> tex [[texture(0)]],
                       texture2d<uint, access::write> out_tex [[texture(1)]],
                       texture2d<float, access::sample> mask_tex [[texture(2)]],
                       constant ushort* inv_gamma [[buffer(0)]],
                       constant uchar* gamma [[buffer(1)]],
                       constant CorrctionParam& param [[buffer(2)]],
                       uint2 gid [[thread_position_in_grid]]) {
  uint w = tex.get_width(), h = tex.get_height();
  if (gid.x >= w || gid.y >= h) return;
  uint4 v = tex.read(gid);
  float4 c = float4(inv_gamma[v.x], inv_gamma[v.y], inv_gamma[v.z], v.w);
  if (param.diff.x > 1e-6 && param.diff.z >= 1e-6) {
    c.z += param.diff.x * (1.0 - c.z / 65535.0) * c.y;
    c.x += param.diff.z * (1.0 - c.x / 65535.0) * c.y;
  } else if (param.diff.x > 1e-6 && param.diff.z < 1e-6) {
    c.z += param.diff.y * (1.0 - c.z / 65535.0) * c.y;
    c.y -= param.diff.z * (1.0 - c.y / 65535.0) * c.y;
  }
  c = clamp(rint(c) / float4(param.wb_ratio.xyz, 1.0), 0.0, 65535.0);
  ushort4 u = ushort4(c);
  float4 g = float4(gamma[u.x], gamma[u.y], gamma[u.z], u.w);
  float4 f = clamp((g - param.min) * param.scale + param.real_min, 0.0, param.max_max);
  float m = mask_tex.sample(linearSampler, float2((gid.x + 0.5) / w, (gid.y + 0.5) / h)).x;
  float4 r = rint(m * f + (1.0 - m) * g);
  out_tex.write(uint4(uint3(r.xyz), v.w), gid);
}
)";

const metal::sampler kLinear(metal::coord::normalized, metal::address::clamp_to_edge,
                             metal::filter::linear);

// Handles the one pixel at gid. The textures are viewed as RGBA integers but hold BGRA bytes, so
// component 0 is blue and 2 is red. Input and output may be the same texture, because a pixel is
// read and written only at its own position.
void Correction(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto tex = args.texture<uint32_t>(0);
  const auto out_tex = args.texture<uint32_t>(1);
  const auto mask_tex = args.texture<float>(2);
  const uint16_t* inv_gamma = args.buffer<uint16_t>(0);
  const uint8_t* gamma = args.buffer<uint8_t>(1);
  const CorrectionParam* param = args.buffer<CorrectionParam>(2);
  const metal::uint2 gid = ids.gid();
  const uint32_t w = tex.get_width(), h = tex.get_height();
  if (gid.x >= w || gid.y >= h || inv_gamma == nullptr || gamma == nullptr || param == nullptr) return;
  const auto v = tex.read(gid);
  float c[4];
  for (int k = 0; k < 3; ++k) c[k] = inv_gamma[std::min<uint32_t>(v[k], 255)];
  c[3] = static_cast<float>(v[3]);
  const float* d = param->diff;
  // The lift works on the 0 to 65535 scale: with d[0] 0.3, red 13107 and green 30000, red gains
  // 0.3 * 0.8 * 30000 = 7200 and becomes 20307.
  if (d[0] > 1e-6f && d[2] >= 1e-6f) {
    c[2] += d[0] * (1.0f - c[2] / 65535.0f) * c[1];
    c[0] += d[2] * (1.0f - c[0] / 65535.0f) * c[1];
  } else if (d[0] > 1e-6f && d[2] < 1e-6f) {
    // Red goes first because it needs green as it was before the next line changes it. A negative
    // d[2] makes that line raise green.
    c[2] += d[1] * (1.0f - c[2] / 65535.0f) * c[1];
    c[1] -= d[2] * (1.0f - c[1] / 65535.0f) * c[1];
  }
  float g[4];
  for (int k = 0; k < 4; ++k) {
    const float div = k == 3 ? 1.0f : param->wb_ratio[k];
    // The ratio divides, so 30000 with a ratio of 1.5 gives 20000. The clamp keeps the index
    // inside the 65536-entry gamma table, but a NaN, as from 0 / 0, passes through it, which is
    // why the next line turns NaN into 0.
    const float q = std::clamp(std::rint(c[k]) / div, 0.0f, 65535.0f);
    const uint32_t u = static_cast<uint32_t>(std::isnan(q) ? 0.0f : q);
    g[k] = k == 3 ? static_cast<float>(u) : static_cast<float>(gamma[u]);
  }
  // Sampling at the pixel centre in 0 to 1 coordinates stretches the smaller mask over the frame:
  // with 1920 pixels over 960 texels, x = 0 samples at 0.5 / 1920 * 960 = 0.25 texels.
  const float m = mask_tex.sample(kLinear, metal::float2((gid.x + 0.5f) / static_cast<float>(w),
                                                         (gid.y + 0.5f) / static_cast<float>(h))).x;
  metal::vec<uint32_t, 4> out;
  for (int k = 0; k < 3; ++k) {
    // The stretched value is mixed with g, the white-balanced one, not with the pixel as read.
    // With g 100, min 30, scale 1.4 and real_min 10, f is 108, and a mask of 0.5 gives 104.
    const float f = std::clamp((g[k] - param->min[k]) * param->scale[k] + param->real_min, 0.0f,
                               param->max_max);
    out[k] = static_cast<uint32_t>(std::clamp(std::rint(m * f + (1.0f - m) * g[k]), 0.0f, 255.0f));
  }
  out[3] = v[3];  // alpha as read
  out_tex.write(out, gid);
}

// Runs during static initialisation. The name must equal the function name that Init passes to
// NewPipelineState.
const bool kKernelRegistered = metal::register_kernel("Correction", Correction);

aError Refuse(int code, const char* function, int line, const char* log, const char* message) {
  vlm::LLogMessage(kFile, function, line, vlm::LOG_LEVEL_E).stream() << log;
  return aError(code, message, "lumo");
}

void LogError(const char* function, int line, const aError& err) {
  vlm::LLogMessage(kFile, function, line, vlm::LOG_LEVEL_E).stream() << "lumo: " << err;
}

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

}  // namespace

UnderwaterCorrectionMetal::~UnderwaterCorrectionMetal() = default;

aError UnderwaterCorrectionMetal::Init(int width, int height) {
  (void)kKernelRegistered;
  // A portrait frame gets a portrait analysis size, 540 x 960, so that the reduced copy and the
  // mask keep its orientation. This has to happen before mask_tex_ is created with these sizes.
  if (width < height) std::swap(analysis_width_, analysis_height_);
  const aError base = UnderwaterCorrectionBase::Init(width, height);
  if (base.code != 0) return base;
  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return aError(kErrMetal, "create metal context fail", "lumo");
  pipeline_ = ctx_->NewPipelineState(kLibrary, kSource, "Correction");
  if (!pipeline_) return aError(kErrMetal, "create underwater pipelinestate fail", "lumo");
  frame_tex_ = ctx_->NewTexture(width, height, MetalPixelFormat::kRGBA8Uint,
                                MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
  mask_tex_ = ctx_->NewTexture(analysis_width_, analysis_height_, MetalPixelFormat::kR32Float,
                               MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
  // One byte for each 16-bit level; the inverse table has 256 entries of two bytes, hence 512.
  gamma_buf_ = ctx_->NewBuffer(65536, true);
  inv_gamma_buf_ = ctx_->NewBuffer(512, true);
  param_buf_ = ctx_->NewBuffer(sizeof(CorrectionParam), true);
  if (!frame_tex_ || !mask_tex_ || !gamma_buf_ || !inv_gamma_buf_ || !param_buf_)
    return aError(kErrMetal, "create metal resource fail", "lumo");
  gamma_buf_->Upload(gamma_.data, 65536);
  inv_gamma_buf_->Upload(inv_gamma_.data, 512);
  return aError();
}

// Encodes and commits without waiting. Null means failure; otherwise the caller must wait on the
// returned buffer before it changes or reads back the textures, mask or parameters.
std::shared_ptr<MetalCommandBuffer> UnderwaterCorrectionMetal::ApplyCorrectionSubmit(
    const std::shared_ptr<MetalTexture>& in, const std::shared_ptr<MetalTexture>& out) {
  std::shared_ptr<MetalCommandBuffer> cmd = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd) return nullptr;
  auto encoder = std::make_shared<MetalComputeCommandEncoder>();
  // The braced list runs its calls from left to right before the loop looks at the first result,
  // so later steps are still issued after one fails, and the first error is the one logged.
  for (const aError& err :
       {encoder->Create(cmd), encoder->SetComputePipelineSate(pipeline_), encoder->SetTexture(in, 0, false),
        encoder->SetTexture(out, 1, true), encoder->SetTexture(mask_tex_, 2, false),
        encoder->SetBuffer(inv_gamma_buf_, 0, 0, false), encoder->SetBuffer(gamma_buf_, 1, 0, false),
        encoder->SetBuffer(param_buf_, 2, 0, false),
        encoder->Dispatch(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)),
        encoder->EndEncoding()}) {
    if (err.code != 0) {
      LogError("ApplyCorrectionSubmit", __LINE__, err);
      return nullptr;
    }
  }
  if (cmd->Commit().code != 0) return nullptr;
  return cmd;
}

// Pixels, mask and parameters must belong to the same frame, so they are replaced together. No
// submitted command may still be reading them.
aError UnderwaterCorrectionMetal::UploadFrame(const cv::Mat& bgra) {
  param_buf_->Upload(&param_, sizeof(param_));
  aError err = mask_tex_->Upload(blending_);
  if (err.code == 0 && !IsEmpty(bgra)) err = frame_tex_->Upload(bgra);
  return err;
}

aError UnderwaterCorrectionMetal::Analyse(const cv::Mat& bgra) {
  cv::resize(bgra, analysis_, cv::Size(analysis_width_, analysis_height_), 0, 0, cv::INTER_LINEAR);
  analysis_scratch_.release();
  const ePixelFormat format = pixel_format_;
  pixel_format_ = BGRA32;  // the analysis copy is BGRA whatever the caller's format
  const aError err = Process(analysis_, analysis_scratch_);
  pixel_format_ = format;
  return err;
}

// An empty input skips the upload and corrects the frame already in frame_tex_ with the values
// uploaded alongside it, which is how the last video frame comes out.
aError UnderwaterCorrectionMetal::ApplyCorrection(const cv::Mat& in, cv::Mat& out) {
  if (IsEmpty(out)) return aError(kErrInvalidParam, "output frame is empty", "lumo");
  if (!IsEmpty(in)) {
    const aError err = UploadFrame(in);
    if (err.code != 0) return err;
  }
  std::shared_ptr<MetalCommandBuffer> cmd = ApplyCorrectionSubmit(frame_tex_, frame_tex_);
  if (!cmd) return aError(kErrMetal, "nullptr == cmd_buf", "lumo");
  cmd->WaitUntilCompleted();
  return frame_tex_->Download(out);
}

// Wraps the pixel buffers as textures, so the kernel writes straight into out and no download
// follows. A null input takes the held frame with the mask and parameters already uploaded.
aError UnderwaterCorrectionMetal::ApplyCorrection(CVPixelBufferRef in, CVPixelBufferRef out) {
  std::shared_ptr<MetalTexture> src = frame_tex_;
  if (in != nullptr) {
    param_buf_->Upload(&param_, sizeof(param_));
    const aError err = mask_tex_->Upload(blending_);
    if (err.code != 0) return err;
    src = ctx_->NewTexture(in, MetalPixelFormat::kRGBA8Uint);
    if (!src) return aError(kErrMetal, "nullptr == in_tex", "lumo");
  }
  if (out == nullptr) return aError(kErrInvalidParam, "output pixbuf empty", "lumo");
  std::shared_ptr<MetalTexture> dst = ctx_->NewTexture(out, MetalPixelFormat::kRGBA8Uint);
  if (!dst) return aError(kErrMetal, "nullptr == out_tex", "lumo");
  std::shared_ptr<MetalCommandBuffer> cmd = ApplyCorrectionSubmit(src, dst);
  if (!cmd) return aError(kErrMetal, "nullptr == cmd_buf", "lumo");
  cmd->WaitUntilCompleted();
  return aError();
}

aError UnderwaterCorrectionMetal::ProcessImage(const cv::Mat& in, cv::Mat& out) {
  return CatchAll([&]() -> aError {
    const aError checked = UnderwaterCorrectionBase::CheckParam(in, out, true);
    if (checked.code != 0) return checked;
    if (!ctx_) return aError(kErrUninited, "", "lumo");
    video_mode_ = false;
    cv::Mat bgra;
    aError err = ConvertImageFormat(in, pixel_format_, BGRA32, bgra, true, VIDEO);
    if (err.code != 0) return err;
    err = Analyse(bgra);
    if (err.code != 0) return err;
    cv::Mat& target = pixel_format_ == BGRA32 ? out : bgra;
    err = ApplyCorrection(bgra, target);
    if (err.code != 0) return err;
    if (pixel_format_ != BGRA32) return ConvertImageFormat(target, BGRA32, pixel_format_, out, false, VIDEO);
    return aError();
  });
}

aError UnderwaterCorrectionMetal::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return CatchAll([&]() -> aError {
    const aError checked = UnderwaterCorrectionBase::CheckParam(in, out, false);
    if (checked.code != 0) return checked;
    if (IsEmpty(out)) return aError(kErrInvalidParam, "output frame is empty", "lumo");
    if (eof_) return aError(kErrEof, "", "lumo");
    if (!ctx_) return aError(kErrUninited, "", "lumo");
    video_mode_ = true;
    // Assigning a cv::Mat shares its pixels, so with BGRA32 the download below writes directly
    // into the caller's image; other formats need a temporary one.
    cv::Mat bgra_out = pixel_format_ == BGRA32 ? out : cv::Mat(out.size(), CV_8UC4);
    if (IsEmpty(in)) {
      // Set before the held frame is fetched, so that frame is handed out once and later calls
      // return kErrEof.
      eof_ = true;
      const aError err = ApplyCorrection(cv::Mat(), bgra_out);
      if (err.code != 0) return err;
      if (pixel_format_ != BGRA32) return ConvertImageFormat(bgra_out, BGRA32, pixel_format_, out, false, VIDEO);
      return aError();
    }
    cv::Mat bgra;
    aError err = ConvertImageFormat(in, pixel_format_, BGRA32, bgra, true, VIDEO);
    if (err.code != 0) return err;
    std::shared_ptr<MetalCommandBuffer> cmd;
    // On the first frame nothing is held yet, so there is no command and the call ends with
    // kErrEagain, leaving out unwritten. The second call returns frame 1, the third frame 2, and
    // the empty input the last one.
    if (frames_submitted_ > 0) cmd = ApplyCorrectionSubmit(frame_tex_, frame_tex_);
    err = Analyse(bgra);  // while the GPU corrects the previous frame
    if (err.code != 0) {
      if (cmd) cmd->WaitUntilCompleted();  // nothing may still read the textures
      return err;
    }
    if (cmd) {
      // The previous result must be finished and downloaded before UploadFrame overwrites
      // frame_tex_ with the new pixels.
      cmd->WaitUntilCompleted();
      err = frame_tex_->Download(bgra_out);
      if (err.code != 0) return err;
    }
    err = UploadFrame(bgra);
    if (err.code != 0) return err;
    if (cmd && pixel_format_ != BGRA32) {
      err = ConvertImageFormat(bgra_out, BGRA32, pixel_format_, out, false, VIDEO);
      if (err.code != 0) return err;
    }
    ++frames_submitted_;
    return cmd ? aError() : aError(kErrEagain, "", "lumo");
  });
}

// With required false, null buffers pass and only format and size are tested. A missing output is
// refused only when there is an input and required is true.
aError UnderwaterCorrectionMetal::CheckParam(CVPixelBufferRef in, CVPixelBufferRef out, bool required) {
  if (pixel_format_ != BGRA32)
    return Refuse(kErrInvalidParam, "CheckParam", __LINE__, "lumo: metal just support BGRA",
                  "metal just support BGRA");
  if (in != nullptr) {
    CVPixelBufferPack pack(in);
    if (static_cast<int>(pack.width()) != width_ || static_cast<int>(pack.height()) != height_)
      return Refuse(kErrInvalidParam, "CheckParam", __LINE__, "lumo: input pixbuf change size",
                    "input pixbuf size change");
  } else if (required) {
    return Refuse(kErrInvalidParam, "CheckParam", __LINE__, "lumo: input pixbuf empty:",
                  "input pixbuf empty");
  }
  if (out != nullptr) {
    CVPixelBufferPack pack(out);
    if (static_cast<int>(pack.width()) != width_ || static_cast<int>(pack.height()) != height_)
      return Refuse(kErrInvalidParam, "CheckParam", __LINE__, "lumo: output pixbuf change size",
                    "output pixbuf size change");
  } else if (in != nullptr && required) {
    return Refuse(kErrInvalidParam, "CheckParam", __LINE__, "lumo: output pixbuf empty:",
                  "output pixbuf empty");
  }
  return aError();
}

aError UnderwaterCorrectionMetal::ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  return CatchAll([&]() -> aError {
    const aError checked = CheckParam(in, out, false);
    if (checked.code != 0) return checked;
    if (eof_) return aError(kErrEof, "", "lumo");
    if (!ctx_) return aError(kErrUninited, "", "lumo");
    video_mode_ = true;
    if (in == nullptr) {
      eof_ = true;
      return ApplyCorrection(nullptr, out);
    }
    // A null output with a given input passes the check: measure and keep the frame only.
    if (out != nullptr && out != remembered_out_) {
      vlm::LLogMessage(kFile, "ProcessVideoFrame", __LINE__, vlm::LOG_LEVEL_I).stream() << "new out pixbuff";
      out_tex_ = ctx_->NewTexture(out, MetalPixelFormat::kRGBA8Uint);
      if (!out_tex_) return aError(kErrMetal, "nullptr == out_tex_", "lumo");
      remembered_out_ = out;
    }
    download_.create(height_, width_, CV_8UC4);
    CVPixelBufferPack pack(in);
    // Analyse reads a cv::Mat, so the pixels are copied out of the buffer; the same copy is
    // uploaded later and corrected on the next call.
    aError err = pack.Download(download_);
    if (err.code != 0) return err;
    std::shared_ptr<MetalCommandBuffer> cmd;
    // The kernel writes into the caller's buffer, so no read-back is needed. With a null out the
    // held frame is not corrected: UploadFrame below replaces it and the call returns kErrEagain.
    if (frames_submitted_ > 0 && out != nullptr) cmd = ApplyCorrectionSubmit(frame_tex_, out_tex_);
    err = Analyse(download_);
    if (err.code != 0) {
      if (cmd) cmd->WaitUntilCompleted();
      return err;
    }
    if (cmd) cmd->WaitUntilCompleted();
    err = UploadFrame(download_);
    if (err.code != 0) return err;
    ++frames_submitted_;
    return cmd ? aError() : aError(kErrEagain, "", "lumo");
  });
}

}  // namespace lumo
