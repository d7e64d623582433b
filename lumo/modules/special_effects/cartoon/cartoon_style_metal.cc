/*
 * Runs the cartoon as a pipeline two frames deep. In one command buffer the GPU turns a frame into
 * luma, chroma, edge directions and smoothed lines; a call later the CPU downloads them, flattens
 * the luma, multiplies it by the lines and grades the colour. Luma, chroma and line textures exist
 * twice: the GPU fills the front set while the CPU reads the back one, and PipelineStep swaps them
 * when both are done. Init must succeed first. The two CartoonFrame overloads differ in how pixels
 * enter and leave and in how GPU errors are answered.
 */
#include "cartoon/cartoon_style_metal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "platform/metal/mtl_kernel.h"

namespace lumo {

namespace {

constexpr const char* kFile = "cartoon_style_metal";

// The shaders Init builds its pipelines from, by function name. The C++ functions below do the
// same arithmetic under the same names, so a change to a formula, constant or texture index here
// has to be made there too, or the two give different pictures.
constexpr const char* kSource = R"(
#include <metal_stdlib>
using namespace metal;

constexpr sampler linearSampler(coord::normalized, address::clamp_to_edge, filter::linear);
constant half B2Y = 0.114h, G2Y = 0.587h, R2Y = 0.299h, B2U = 0.492h, R2V = 0.877h;
constant uint lic_weights[10] = {256, 248, 225, 193, 155, 117, 83, 55, 34, 20};

kernel void CvtBGR2YUV420(texture2d<half, access::read> src_tx [[texture(0)]],
                          texture2d<half, access::write> y_tx [[texture(1)]],
                          texture2d<half, access::write> uv420_tx [[texture(2)]],
                          uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= y_tx.get_width() || gid.y >= y_tx.get_height()) return;
  half4 s = src_tx.read(gid);
  half y = s.x * B2Y + s.y * G2Y + s.z * R2Y;
  half u = saturate((s.x - y) * B2U + 0.5h);
  half v = saturate((s.z - y) * R2V + 0.5h);
  y_tx.write(half4(y), gid);
  uv420_tx.write(half4(u, v, 0.0h, 0.0h), gid);
}

kernel void CalculateEfgData(texture2d<half, access::sample> y_tex [[texture(0)]],
                             texture2d<float, access::write> efg_tex [[texture(1)]],
                             uint2 gid [[thread_position_in_grid]]) {
  uint W = efg_tex.get_width(), H = efg_tex.get_height();
  if (gid.x >= W || gid.y >= H) return;
  float ux = 1.0 / W, uy = 1.0 / H;
  float2 p = float2((gid.x + 0.5) * ux, (gid.y + 0.5) * uy);
  float tl = y_tex.sample(linearSampler, p + float2(-ux, -uy)).x;
  float tm = y_tex.sample(linearSampler, p + float2(0, -uy)).x;
  float tr = y_tex.sample(linearSampler, p + float2(ux, -uy)).x;
  float ml = y_tex.sample(linearSampler, p + float2(-ux, 0)).x;
  float mr = y_tex.sample(linearSampler, p + float2(ux, 0)).x;
  float bl = y_tex.sample(linearSampler, p + float2(-ux, uy)).x;
  float bm = y_tex.sample(linearSampler, p + float2(0, uy)).x;
  float br = y_tex.sample(linearSampler, p + float2(ux, uy)).x;
  float gx = tr + 2.0 * mr + br - tl - 2.0 * ml - bl;
  float gy = bl + 2.0 * bm + br - tl - 2.0 * tm - tr;
  efg_tex.write(float4(gx * gx, gx * gy, gy * gy, 0.0), gid);
}

kernel void CalculateVecField(texture2d<float, access::read> efg_tex [[texture(0)]],
                              texture2d<half, access::write> vfield_tex [[texture(1)]],
                              uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= vfield_tex.get_width() || gid.y >= vfield_tex.get_height()) return;
  float3 efg = efg_tex.read(gid).xyz;
  float d = sqrt((efg.x - efg.z) * (efg.x - efg.z) + 4.0 * efg.y * efg.y);
  float l1 = (efg.x + efg.z + d) * 0.5, l2 = (efg.x + efg.z - d) * 0.5;
  float l = abs(l1) > abs(l2) ? l1 : l2;
  float theta = atan2(-efg.y, l - efg.x);
  vfield_tex.write(isnan(theta) ? half4(0.0h) : half4(2.0 * cos(theta), 2.0 * sin(theta), 0, 0), gid);
}

kernel void CalculateEdgeXDoG(texture2d<float, access::read> y_blur0_tex [[texture(0)]],
                              texture2d<float, access::read> y_blur1_tex [[texture(1)]],
                              texture2d<ushort, access::write> edge_tex [[texture(2)]],
                              uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= edge_tex.get_width() || gid.y >= edge_tex.get_height()) return;
  float diff = (y_blur0_tex.read(gid).x - 0.97 * y_blur1_tex.read(gid).x) * 255.0;
  ushort e = diff < 0.0 ? ushort(round(255.0 * saturate(1.0 + tanh(10.0 * diff)))) : 255;
  edge_tex.write(ushort4(e), gid);
}

kernel void LicFilter(texture2d<uint, access::sample> edge_tx [[texture(0)]],
                      texture2d<half, access::sample> vfield_tx [[texture(1)]],
                      texture2d<uint, access::write> edge_tx_out [[texture(2)]],
                      device const int* L [[buffer(0)]],
                      uint2 gid [[thread_position_in_grid]]) {
  uint W = edge_tx.get_width(), H = edge_tx.get_height();
  if (gid.x >= edge_tx_out.get_width() || gid.y >= edge_tx_out.get_height()) return;
  uint sum = 0, wsum = 1;
  float2 p = float2(gid.x + 0.5, gid.y + 0.5);
  int steps = min(L[0], 10);
  for (int i = 0; i < steps; ++i) {
    float2 q = float2(p.x / W, p.y / H);
    sum += edge_tx.sample(linearSampler, q).x * lic_weights[i];
    wsum += lic_weights[i];
    p += float2(vfield_tx.sample(linearSampler, q).xy);
  }
  edge_tx_out.write(uint4(sum / wsum), gid);
}
)";

using metal::float2;
using metal::float4;
using metal::half;
using metal::uint2;

const metal::sampler kLinear(metal::coord::normalized, metal::address::clamp_to_edge,
                             metal::filter::linear);
const uint32_t kLicWeights[10] = {256, 248, 225, 193, 155, 117, 83, 55, 34, 20};

// Rounds to half precision and back, so that results are rounded the way the shader's half
// arithmetic rounds them.
float Half(float v) { return static_cast<float>(half(v)); }

// Despite the 420 in its name it writes chroma for every pixel: uv_tex_ is full size, and
// GetCarToon needs it so. In the cv::Mat route src_tex_ is an RGBA texture filled with B, G, R, A
// bytes, which is why x is blue and z is red.
void CvtBGR2YUV420(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto src = args.texture<half>(0);
  const auto y_tx = args.texture<half>(1);
  const auto uv_tx = args.texture<half>(2);
  const uint2 gid = ids.gid();
  if (gid.x >= y_tx.get_width() || gid.y >= y_tx.get_height()) return;
  const auto s = src.read(gid);
  const float b = s.x, g = s.y, r = s.z;
  const float y = Half(Half(b * Half(0.114f)) + Half(g * Half(0.587f)) + Half(r * Half(0.299f)));
  // Chroma is centred on 0.5 and clamped because it can leave the range: pure red has y = 0.299,
  // so v = 0.701 × 0.877 + 0.5 = 1.115 and is held at 1.
  const float u = std::min(std::max(Half(Half((b - y) * Half(0.492f)) + 0.5f), 0.0f), 1.0f);
  const float v = std::min(std::max(Half(Half((r - y) * Half(0.877f)) + 0.5f), 0.0f), 1.0f);
  y_tx.write(metal::vec<half, 4>(half(y)), gid);
  uv_tx.write(metal::vec<half, 4>(half(u), half(v), half(0.0f), half(0.0f)), gid);
}

// The offsets are one pixel of the smaller output, not of the luma being sampled, so this is a
// Sobel filter at the reduced size, with linear sampling doing the scaling. The three products
// form the structure tensor that the box filter then averages.
void CalculateEfgData(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto y_tex = args.texture<half>(0);
  const auto efg_tex = args.texture<float>(1);
  const uint2 gid = ids.gid();
  const uint32_t W = efg_tex.get_width(), H = efg_tex.get_height();
  if (gid.x >= W || gid.y >= H) return;
  const float ux = 1.0f / static_cast<float>(W), uy = 1.0f / static_cast<float>(H);
  const float px = (static_cast<float>(gid.x) + 0.5f) * ux;
  const float py = (static_cast<float>(gid.y) + 0.5f) * uy;
  auto at = [&](float dx, float dy) {
    return static_cast<float>(y_tex.sample(kLinear, float2(px + dx, py + dy)).x);
  };
  const float tl = at(-ux, -uy), tm = at(0, -uy), tr = at(ux, -uy);
  const float ml = at(-ux, 0), mr = at(ux, 0);
  const float bl = at(-ux, uy), bm = at(0, uy), br = at(ux, uy);
  const float gx = tr + 2.0f * mr + br - tl - 2.0f * ml - bl;
  const float gy = bl + 2.0f * bm + br - tl - 2.0f * tm - tr;
  efg_tex.write(float4(gx * gx, gx * gy, gy * gy, 0.0f), gid);
}

// Turns the smoothed tensor (e, f; f, g) into a direction along the edge. l is the larger
// eigenvalue; its eigenvector (f, l − e) points across the edge, and (l − e, −f) is at right
// angles to that. With e = f = g = 1, a diagonal gradient, d = 2, l = 2 and theta = −45°, giving
// about (1.41, −1.41).
void CalculateVecField(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto efg_tex = args.texture<float>(0);
  const auto vfield_tex = args.texture<half>(1);
  const uint2 gid = ids.gid();
  if (gid.x >= vfield_tex.get_width() || gid.y >= vfield_tex.get_height()) return;
  const float4 t = efg_tex.read(gid);
  const float e = t.x, f = t.y, g = t.z;
  const float d = std::sqrt((e - g) * (e - g) + 4.0f * f * f);
  const float l1 = (e + g + d) * 0.5f, l2 = (e + g - d) * 0.5f;
  const float l = std::fabs(l1) > std::fabs(l2) ? l1 : l2;
  const float theta = std::atan2(-f, l - e);
  // A NaN tensor gives a zero vector, which makes the line integral stay where it is. A flat area
  // does not come here: atan2 of two zeros is a zero angle, so it gets (2, 0).
  if (std::isnan(theta)) {
    vfield_tex.write(metal::vec<half, 4>(half(0.0f)), gid);
  } else {
    vfield_tex.write(metal::vec<half, 4>(half(2.0f * std::cos(theta)), half(2.0f * std::sin(theta)),
                                         half(0.0f), half(0.0f)),
                     gid);
  }
}

// Compares the narrow blur with 0.97 of the wide one. Even areas give a difference of zero or more
// and stay 255; pixels darker than their surroundings go down: diff = −0.05 gives 1 + tanh(−0.5) =
// 0.538, hence 137. The 0.97 and 10 equal the defaults in edge_params_ but are written in here and
// in the shader, so changing the member does not reach them.
void CalculateEdgeXDoG(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto blur0 = args.texture<float>(0);
  const auto blur1 = args.texture<float>(1);
  const auto edge = args.texture<uint16_t>(2);
  const uint2 gid = ids.gid();
  if (gid.x >= edge.get_width() || gid.y >= edge.get_height()) return;
  const float diff = (blur0.read(gid).x - 0.97f * blur1.read(gid).x) * 255.0f;
  uint16_t e = 255;
  if (diff < 0.0f) {
    const float t = std::min(std::max(1.0f + std::tanh(10.0f * diff), 0.0f), 1.0f);
    e = static_cast<uint16_t>(std::round(255.0f * t));
  }
  edge.write(metal::ushort4(e), gid);
}

// Averages the lines along the direction field, which evens out ragged strokes. Unlike LicFilter
// of the base it walks only one way from the pixel, and it stops at ten samples because there are
// ten weights.
void LicFilterKernel(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const auto edge_tx = args.texture<uint32_t>(0);
  const auto vfield_tx = args.texture<half>(1);
  const auto out = args.texture<uint32_t>(2);
  const int32_t* L = args.buffer<int32_t>(0);
  const uint2 gid = ids.gid();
  if (gid.x >= out.get_width() || gid.y >= out.get_height() || L == nullptr) return;
  const float W = static_cast<float>(edge_tx.get_width());
  const float H = static_cast<float>(edge_tx.get_height());
  // wsum starts at 1, so a step count of zero divides 0 by 1 instead of by zero. The cost is a
  // slight darkening: ten samples of 255 give 353430 / 1387 = 254.
  uint32_t sum = 0, wsum = 1;
  float px = static_cast<float>(gid.x) + 0.5f, py = static_cast<float>(gid.y) + 0.5f;
  const int steps = std::min(L[0], 10);
  for (int i = 0; i < steps; ++i) {
    // px and py count full-size pixels while q is normalised, so the smaller direction field is
    // read at the same place in the picture. Its vectors are about 2 long at most, which puts the
    // tenth sample no more than about 18 pixels away.
    const float2 q(px / W, py / H);
    sum += edge_tx.sample(kLinear, q).x * kLicWeights[i];
    wsum += kLicWeights[i];
    const auto v = vfield_tx.sample(kLinear, q);
    px += static_cast<float>(v.x);
    py += static_cast<float>(v.y);
  }
  out.write(metal::uint4(sum / wsum), gid);
}

// Each name has to equal the kernel's name in kSource and the one Init asks for, so
// LicFilterKernel is entered as LicFilter.
const bool kKernelsRegistered = metal::register_kernel("CvtBGR2YUV420", CvtBGR2YUV420) &&
                                metal::register_kernel("CalculateEfgData", CalculateEfgData) &&
                                metal::register_kernel("CalculateVecField", CalculateVecField) &&
                                metal::register_kernel("CalculateEdgeXDoG", CalculateEdgeXDoG) &&
                                metal::register_kernel("LicFilter", LicFilterKernel);

void LogError(const char* function, int line, const char* text) {
  vlm::LLogMessage(kFile, function, line, vlm::LOG_LEVEL_E).stream() << "lumo: " << text;
}

aError MetalFailed(const char* function, int line, const char* text) {
  LogError(function, line, text);
  return aError(kErrMetal, "", "lumo");
}

// Forwards an error and reports it as a bool, so a chain of encoder calls joined with || stops at
// the first failure and runs none of the later ones.
bool Failed(const aError& err, int line) {
  if (err.code == kErrOk) return false;
  ForwardError(err, kFile, line);
  return true;
}

// About three sigmas on each side, forced odd so that the kernel has a centre: 0.8 gives int(6.3)
// | 1 = 7 taps and 3.6 gives int(23.1) | 1 = 23.
int GaussianSize(float sigma) { return static_cast<int>(sigma * 6.0f + 1.0f + 0.5f) | 1; }

// Zero counts as even, which lets through the empty 0 × 0 frame that drains the pipeline.
aError EvenSizes(int width, int height) {
  if (width % 2 != 0 || height % 2 != 0)
    return aError(kErrInvalidParam, "width and height must be even.", "lumo");
  return aError();
}

}  // namespace

CartoonStyleMetal::CartoonStyleMetal() { (void)kKernelsRegistered; }

CartoonStyleMetal::~CartoonStyleMetal() {
  lic_len_buf_.reset();
  for (int i = 0; i < 2; ++i) {
    y_tex_[i].reset();
    uv_tex_[i].reset();
    lic_tex_[i].reset();
  }
  src_tex_.reset();
  efg_tex_.reset();
  efg_box_tex_.reset();
  y_blur0_tmp_tex_.reset();
  y_blur0_tex_.reset();
  y_blur1_tmp_tex_.reset();
  y_blur1_tex_.reset();
  edge_tex_.reset();
  vfield_tex_.reset();
  cvt_yuv_pls_.reset();
  efg_pls_.reset();
  vec_field_pls_.reset();
  xdog_pls_.reset();
  lic_pls_.reset();
  context_.reset();
}

aError CartoonStyleMetal::Init(int width, int height) {
  const aError even = EvenSizes(width, height);
  if (even.code != kErrOk) return even;
  CartoonStyleBase::Init(width, height);
  bgra_in_.create(height, width, CV_8UC4);
  yuv_.create(height, width, CV_8UC3);
  if (bgra_out_.rows != height || bgra_out_.cols != width || bgra_out_.type() != CV_8UC4)
    bgra_out_.create(height, width, CV_8UC4);
  bgra_out_.setTo(cv::Scalar(0, 0, 0, 255));  // the alpha of pixel-buffer output
  y_.create(height, width, CV_8UC1);
  uv_.create(height, width, CV_8UC2);
  edge_3_.create(height, width, CV_8UC1);
  // The tensor and the direction field are computed at 0.7 of the frame, cut down to whole pixels:
  // a width of 642 gives 449.
  small_width_ = static_cast<int>(static_cast<float>(width) * metal_scale_);
  small_height_ = static_cast<int>(static_cast<float>(height) * metal_scale_);

  context_ = MetalContext::GetDefaultContext();
  if (!context_) return MetalFailed("Init", 30, "Create MetalContext failed.");
  struct Pipeline {
    std::shared_ptr<MetalComputePipelineState>* state;
    const char* function;
    int line;
  } pipelines[] = {{&cvt_yuv_pls_, "CvtBGR2YUV420", 41},
                   {&efg_pls_, "CalculateEfgData", 45},
                   {&vec_field_pls_, "CalculateVecField", 49},
                   {&xdog_pls_, "CalculateEdgeXDoG", 53}};
  for (const Pipeline& p : pipelines) {
    *p.state = context_->NewPipelineState(library_name_, kSource, p.function);
    if (!*p.state) return MetalFailed("Init", p.line, "NewPipelineState failed.");
  }

  // Averages the tensor over 11 × 11 pixels of the reduced size, where the base uses a Gaussian,
  // so that neighbouring gradients agree on one direction.
  aError err = box_filter_.Create(context_->device(), 11, 11);
  if (err.code != kErrOk) return ForwardError(err, kFile, 56);
  box_filter_.SetEdgeMode(MetalEdgeMode::kClamp);

  // By default the narrow sigma is 0.8 and the wide one 4.5 × 0.8 = 3.6. Each blur is split into a
  // row pass and a column pass: 7 + 7 and 23 + 23 taps a pixel instead of 49 and 529.
  const float sigma0 = edge_params_[1];
  const float sigma1 = edge_params_[0] * edge_params_[1];
  const cv::Mat kernel0 = cv::getGaussianKernel(GaussianSize(sigma0), sigma0, CV_32F);
  const cv::Mat kernel1 = cv::getGaussianKernel(GaussianSize(sigma1), sigma1, CV_32F);
  struct Convolution {
    MPSConvolution* filter;
    const cv::Mat* kernel;
    bool horizontal;
    int line;
  } convolutions[] = {{&gauss0_h_, &kernel0, true, 65},
                      {&gauss0_v_, &kernel0, false, 67},
                      {&gauss1_h_, &kernel1, true, 69},
                      {&gauss1_v_, &kernel1, false, 71}};
  for (const Convolution& c : convolutions) {
    const int taps = c.kernel->rows;
    err = c.filter->Create(context_->device(), c.horizontal ? taps : 1, c.horizontal ? 1 : taps,
                           c.kernel->ptr<float>());
    if (err.code != kErrOk) return ForwardError(err, kFile, c.line);
    c.filter->SetEdgeMode(MetalEdgeMode::kClamp);
    c.filter->AllowReducedPrecision();
  }

  const int w = width, h = height, ws = small_width_, hs = small_height_;
  struct Texture {
    std::shared_ptr<MetalTexture>* texture;
    int width, height;
    MetalPixelFormat format;
    MetalTextureUsage usage;
    int line;
  };
  const MetalTextureUsage rw = MetalTextureUsage::kShaderReadWrite;
  // The tensor needs float texels: gx · gy can be negative and the squares can reach 16 for luma
  // between 0 and 1, and a Unorm format would clip both.
  const Texture first[] = {
      {&src_tex_, w, h, MetalPixelFormat::kRGBA8Unorm, MetalTextureUsage::kShaderRead, 82},
      {&y_tex_[0], w, h, MetalPixelFormat::kR8Unorm, rw, 91},
      {&y_tex_[1], w, h, MetalPixelFormat::kR8Unorm, rw, 94},
      {&uv_tex_[0], w, h, MetalPixelFormat::kRG8Unorm, rw, 97},
      {&uv_tex_[1], w, h, MetalPixelFormat::kRG8Unorm, rw, 100},
      {&efg_tex_, ws, hs, MetalPixelFormat::kRGBA32Float, rw, 107},
      {&efg_box_tex_, ws, hs, MetalPixelFormat::kRGBA32Float, rw, 110},
      {&y_blur0_tex_, w, h, MetalPixelFormat::kR8Unorm, rw, 113},
      {&y_blur0_tmp_tex_, w, h, MetalPixelFormat::kR8Unorm, rw, 116},
      {&y_blur1_tex_, w, h, MetalPixelFormat::kR8Unorm, rw, 119},
      {&y_blur1_tmp_tex_, w, h, MetalPixelFormat::kR8Unorm, rw, 122}};
  // The lines are R8Uint because the kernels handle them as integers from 0 to 255. The direction
  // components run from −2 to 2, hence a signed float format.
  const Texture second[] = {
      {&lic_tex_[0], w, h, MetalPixelFormat::kR8Uint, MetalTextureUsage::kShaderWrite, 131},
      {&lic_tex_[1], w, h, MetalPixelFormat::kR8Uint, MetalTextureUsage::kShaderWrite, 133},
      {&edge_tex_, w, h, MetalPixelFormat::kR8Uint, rw, 135},
      {&vfield_tex_, ws, hs, MetalPixelFormat::kRG16Float, rw, 141}};
  auto make = [&](const Texture& t) {
    *t.texture = context_->NewTexture(t.width, t.height, t.format, t.usage, MetalStorageMode::kDefault);
    return *t.texture != nullptr;
  };
  for (const Texture& t : first)
    if (!make(t)) return MetalFailed("Init", t.line, "NewTexture failed.");
  lic_pls_ = context_->NewPipelineState(library_name_, kSource, "LicFilter");
  if (!lic_pls_) return MetalFailed("Init", 128, "NewPipelineState failed.");
  for (const Texture& t : second)
    if (!make(t)) return MetalFailed("Init", t.line, "NewTexture failed.");

  lic_len_buf_ = context_->NewBuffer(4, true);
  if (!lic_len_buf_) return MetalFailed("Init", 146, "NewBuffer failed.");
  const int32_t steps = 10;
  lic_len_buf_->Upload(&steps, sizeof(steps));
  front_ = 0;
  return aError();
}

aError CartoonStyleMetal::UpdateSharedRes(std::shared_ptr<MetalTexture>& texture,
                                          CVPixelBufferRef buffer) {
  if (!context_) return MetalFailed("UpdateSharedRes", 156, "Create MetalContext failed.");
  // An input buffer must already be stored in last_in_pxbuf_ when this is called, since the
  // comparison is what tells read use from write use.
  const MetalTextureUsage usage =
      buffer == last_in_pxbuf_ ? MetalTextureUsage::kShaderRead : MetalTextureUsage::kShaderWrite;
  const aError err = context_->GetMetalSharedTextures(buffer, texture, usage);
  if (err.code != kErrOk) return ForwardError(err, kFile, 156);
  return aError();
}

// Records the GPU part of one frame and returns the command buffer uncommitted, or null once a
// step fails, which has been logged by then. The order follows the data: luma, tensor, averaged
// tensor, directions, the two blurs, lines, line integral.
std::shared_ptr<MetalCommandBuffer> CartoonStyleMetal::ConfigStep1Kernels() {
  // autorelease scope
  std::shared_ptr<MetalCommandBuffer> cmd = context_ ? context_->NewCommandBuffer() : nullptr;
  if (!cmd) {
    LogError("ConfigStep1Kernels", 163, "NewCommandBuffer failed.");
    return nullptr;
  }
  const uint32_t w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  const uint32_t ws = static_cast<uint32_t>(small_width_), hs = static_cast<uint32_t>(small_height_);

  MetalComputeCommandEncoder a;
  if (Failed(a.Create(cmd), 178) || Failed(a.SetComputePipelineSate(cvt_yuv_pls_), 180) ||
      Failed(a.SetTexture(src_tex_, 0, false), 181) || Failed(a.SetTexture(FrontY(), 1, true), 182) ||
      Failed(a.SetTexture(FrontUv(), 2, true), 183) || Failed(a.Dispatch(w, h), 184) ||
      Failed(a.SetComputePipelineSate(efg_pls_), 186) ||
      Failed(a.SetTexture(FrontY(), 0, false), 187) ||
      Failed(a.SetTexture(efg_tex_, 1, false), 188) || Failed(a.Dispatch(ws, hs), 189) ||
      Failed(a.EndEncoding(), 190))
    return nullptr;
  // The filter encodes into the same command buffer, and Metal allows one open encoder per command
  // buffer at a time, so a has to be ended before this.
  if (Failed(box_filter_.Encode2CommandBuffer(cmd, efg_tex_, efg_box_tex_), 193)) return nullptr;

  MetalComputeCommandEncoder b;
  if (Failed(b.Create(cmd), 196) || Failed(b.SetComputePipelineSate(vec_field_pls_), 198) ||
      Failed(b.SetTexture(efg_box_tex_, 0, false), 199) ||
      Failed(b.SetTexture(vfield_tex_, 1, false), 200) || Failed(b.Dispatch(ws, hs), 201) ||
      Failed(b.EndEncoding(), 202))
    return nullptr;

  if (Failed(gauss0_h_.Encode2CommandBuffer(cmd, FrontY(), y_blur0_tmp_tex_), 205) ||
      Failed(gauss0_v_.Encode2CommandBuffer(cmd, y_blur0_tmp_tex_, y_blur0_tex_), 206) ||
      Failed(gauss1_h_.Encode2CommandBuffer(cmd, FrontY(), y_blur1_tmp_tex_), 207) ||
      Failed(gauss1_v_.Encode2CommandBuffer(cmd, y_blur1_tmp_tex_, y_blur1_tex_), 208))
    return nullptr;

  // The line integral comes second because it reads edge_tex_. It runs at full size although the
  // directions are at the reduced size, and its result goes to the front set, while edge_tex_ is
  // overwritten by the next frame.
  MetalComputeCommandEncoder c;
  if (Failed(c.Create(cmd), 226) || Failed(c.SetComputePipelineSate(xdog_pls_), 228) ||
      Failed(c.SetTexture(y_blur0_tex_, 0, false), 229) ||
      Failed(c.SetTexture(y_blur1_tex_, 1, false), 230) ||
      Failed(c.SetTexture(edge_tex_, 2, false), 231) || Failed(c.Dispatch(w, h), 232) ||
      Failed(c.SetComputePipelineSate(lic_pls_), 235) ||
      Failed(c.SetTexture(edge_tex_, 0, false), 236) ||
      Failed(c.SetTexture(vfield_tex_, 1, false), 237) ||
      Failed(c.SetTexture(FrontLic(), 2, true), 238) ||
      Failed(c.SetBuffer(lic_len_buf_, 0, 0, false), 239) || Failed(c.Dispatch(w, h), 240) ||
      Failed(c.EndEncoding(), 244))
    return nullptr;
  return cmd;
}

// Blocks until the GPU is done. That is what lets the tensor, blur, edge and direction textures
// exist once instead of once per frame in flight, and what makes the front set complete before
// PipelineStep swaps it.
aError CartoonStyleMetal::VideoStep1() {
  std::shared_ptr<MetalCommandBuffer> cmd = ConfigStep1Kernels();
  if (!cmd) return MetalFailed("VideoStep1", 330, "ConfigStep1Kernels failed.");
  const aError committed = cmd->Commit();
  if (committed.code != kErrOk) return ForwardError(committed, kFile, 332);
  cmd->WaitUntilCompleted();
  return aError();
}

// Works on the back set, filled by an earlier call, while the GPU may be writing the front set.
// y_, uv_ and edge_3_ are overwritten on each run, so two runs must not overlap.
aError CartoonStyleMetal::VideoStep3(cv::Mat& output) {
  aError err = BackLic() ? BackLic()->Download(edge_3_) : aError(kErrMetal, "!tex_id", "lumo");
  if (err.code != kErrOk) return ForwardError(err, kFile, 347);
  err = BackY() ? BackY()->Download(y_) : aError(kErrMetal, "!tex_id", "lumo");
  if (err.code != kErrOk) return ForwardError(err, kFile, 349);
  err = BackUv() ? BackUv()->Download(uv_) : aError(kErrMetal, "!tex_id", "lumo");
  if (err.code != kErrOk) return ForwardError(err, kFile, 351);

  // Smoothing at a fifth of the size (1920 becomes 384) lets a 7-pixel bilateral filter cover
  // about 35 pixels of the frame at little cost. That filter cannot work in place, hence
  // y_small_bf_. The 5 × 5 mean then evens out the enlarged image.
  cv::resize(y_, y_small_, cv::Size(0, 0), smooth_scale_, smooth_scale_, cv::INTER_LINEAR);
  cv::bilateralFilter(y_small_, y_small_bf_, 7, 9.0, 7.0, cv::BORDER_REFLECT_101);
  cv::resize(y_small_bf_, y_, y_.size(), 0, 0, cv::INTER_LINEAR);
  cv::blur(y_, y_, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  // Maps the luma to its few levels. Any byte can occur, so grey_levels_ needs 256 entries. This
  // has to follow the smoothing: on the raw luma, noise would flip pixels back and forth between
  // levels.
  kerfa::ParallelRows(0, y_.rows, 1, [&](int b, int e) {
    for (int row = b; row < e; ++row) {
      uint8_t* p = y_.ptr<uint8_t>(row);
      for (int x = 0; x < y_.cols; ++x) p[x] = grey_levels_[p[x]];
    }
  });
  // Takes the hard steps off the level borders, and the next line does so for the lines. An even
  // window shifts an image by half a pixel; using the same one on both keeps them aligned.
  cv::blur(y_, y_, cv::Size(2, 2), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(edge_3_, edge_3_, cv::Size(2, 2), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  GetCarToon(edge_3_, y_, uv_, output);
  return aError();
}

void CartoonStyleMetal::GetCarToon(const cv::Mat& edge, const cv::Mat& y, const cv::Mat& uv,
                                   cv::Mat& output) {
  CV_Assert(edge.type() == CV_8UC1 && y.type() == CV_8UC1 && uv.type() == CV_8UC2 &&
            edge.size() == y.size() && edge.size() == uv.size());
  yuv_.create(edge.rows, edge.cols, CV_8UC3);
  kerfa::ParallelRows(0, edge.rows, 1, [&](int b, int e) {
    for (int row = b; row < e; ++row) {
      const uint8_t* pe = edge.ptr<uint8_t>(row);
      const uint8_t* py = y.ptr<uint8_t>(row);
      const uint8_t* puv = uv.ptr<uint8_t>(row);
      uint8_t* out = yuv_.ptr<uint8_t>(row);
      for (int x = 0; x < edge.cols; ++x) {
        // The shift divides by 256, not 255, so the product fits a byte and an edge value of 255
        // costs at most one level: 200 × 255 >> 8 = 199. Chroma is passed on as the GPU wrote it,
        // U before V as COLOR_YUV2BGR reads it.
        out[3 * x] = static_cast<uint8_t>((py[x] * pe[x]) >> 8);
        out[3 * x + 1] = puv[2 * x];
        out[3 * x + 2] = puv[2 * x + 1];
      }
    }
  });
  cv::cvtColor(yuv_, yuv_, cv::COLOR_YUV2BGR);
  CartoonLUT(yuv_, output);
}

// Writes into the given image when it is 8-bit with three or four channels and has the right size.
// A four-channel image then keeps its alpha, since GradePixel sets three bytes. An empty or
// one-channel output is replaced by a new three-channel image.
void CartoonStyleMetal::CartoonLUT(const cv::Mat& bgr, cv::Mat& output) {
  CV_Assert(bgr.type() == CV_8UC3);
  if (output.depth() != CV_8U || (output.channels() != 3 && output.channels() != 4))
    output.create(height_, width_, CV_8UC(bgr.channels()));
  const int cn = output.channels();
  if (output.size() != bgr.size()) output.create(bgr.rows, bgr.cols, CV_8UC(cn));
  kerfa::ParallelRows(0, bgr.rows, 1, [&](int b, int e) {
    for (int row = b; row < e; ++row) {
      const uint8_t* p = bgr.ptr<uint8_t>(row);
      uint8_t* out = output.ptr<uint8_t>(row);
      for (int x = 0; x < bgr.cols; ++x, p += 3, out += cn) GradePixel(p, out);
    }
  });
}

// A frame must have the size given to Init, as the textures are not made anew here. Errors
// returned before PipelineStep leave pipeline_state_ and front_ untouched, so the frame in flight
// is still there for the next call.
aError CartoonStyleMetal::CartoonFrame(cv::Mat in, cv::Mat& out) {
  const aError even = EvenSizes(in.cols, in.rows);
  if (even.code != kErrOk) return even;
  const bool has_input = IsNonEmptyFrame(in);
  if (has_input && (in.cols != width_ || in.rows != height_))
    return GuardFailed(kErrInvalidParam, "CartoonFrame", "input image size change", kFile, __LINE__);
  // The conversions first: a format they cannot serve would cartoon a stale frame.
  if (pipeline_state_ == 2) {
    const aError probe = ProbeOutputFormat(pixel_format_);
    if (probe.code != kErrOk) return ForwardError(probe, kFile, 411);
  }
  if (has_input) {
    const aError converted = ConvertImageFormat(in, pixel_format_, BGRA32, bgra_in_, false, FULL, BT601);
    if (converted.code != kErrOk) return ForwardError(converted, kFile, 395);
    if (bgra_in_.type() != CV_8UC4)
      return GuardFailed(kErrInvalidParam, "CartoonFrame", "bgra_in_.type() != CV_8UC4", kFile, __LINE__);
  }

  // Its failures are logged and the frame goes on: a frame in doesn't answer an error.
  auto gpu_stage = [this] {
    const aError uploaded = src_tex_->Upload(bgra_in_);
    if (uploaded.code != kErrOk) {
      ForwardError(uploaded, kFile, 397);
      return aError();
    }
    const aError ran = VideoStep1();
    if (ran.code != kErrOk) ForwardError(ran, kFile, 400);
    return aError();
  };
  // out is captured by reference and may be used on another thread; PipelineStep waits for that
  // task before it returns. A failure in here is only logged, and the call's code does not show
  // it.
  auto output_stage = [this, &out] {
    const aError cartooned = VideoStep3(out);
    if (cartooned.code != kErrOk) {
      ForwardError(cartooned, kFile, 409);
      return;
    }
    // A four-channel output holds B, G, R and keeps its fourth channel.
    const ePixelFormat from = out.channels() == 4 ? BGRA32 : BGR24;
    const aError converted = ConvertImageFormat(out, from, pixel_format_, out, false, FULL, BT601);
    if (converted.code != kErrOk) ForwardError(converted, kFile, 411);
  };

  return PipelineStep(has_input, gpu_stage, output_stage);
}

// pipeline_state_ is 0 with nothing waiting and 2 with one frame in the back set. Frames A and B
// followed by an empty call give: A to the GPU and kErrEagain; B to the GPU, A's cartoon and 0;
// B's cartoon and kErrEof. The state is then 0 again and a new stream can start.
aError CartoonStyleMetal::PipelineStep(bool has_input, const std::function<aError()>& gpu_stage,
                                       const std::function<void()>& output_stage) {
  if (!has_input && pipeline_state_ == 0) {
    front_ = 1 - front_;
    return aError(kErrInvalidParam, "input is empty", "lumo");
  }
  aError result;
  {
    kerfa::TaskGroup group;
    if (pipeline_state_ == 0) {
      const aError ran = gpu_stage();
      // The state stays 0 and the sets are not swapped, so the next frame starts the stream in the
      // same textures.
      if (ran.code != kErrOk) return ran;
      pipeline_state_ = 2;
      result = aError(kErrEagain, "", "lumo");
    } else if (has_input) {
      group.run(output_stage);
      const aError ran = gpu_stage();
      if (ran.code != kErrOk) {
        // The task still uses the caller's output, so it has to end before the error is handed
        // back.
        group.wait();
        return ran;
      }
      result = aError();
    } else {
      output_stage();
      pipeline_state_ = 0;
      result = aError(kErrEof, "", "lumo");
    }
    group.wait();
  }
  // Done only after both stages have finished: the set just filled becomes the one the next output
  // reads.
  front_ = 1 - front_;
  return result;
}

// A null in is the empty call that drains the stream. The buffer used last time keeps its texture,
// so new pixels in it need no second wrapping; a different buffer is checked for even sizes and
// wrapped.
aError CartoonStyleMetal::CartoonFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  if (in != nullptr) {
    const int w = static_cast<int>(CVPixelBufferGetWidth(in));
    const int h = static_cast<int>(CVPixelBufferGetHeight(in));
    if (in != last_in_pxbuf_) {
      const aError even = EvenSizes(w, h);
      if (even.code != kErrOk) return even;
    }
    if (w != width_ || h != height_)
      return GuardFailed(kErrInvalidParam, "CartoonFrame", "input image size change", kFile, __LINE__);
    if (in != last_in_pxbuf_) {
      CVPixelBufferRef previous = last_in_pxbuf_;
      last_in_pxbuf_ = in;
      const aError shared = UpdateSharedRes(src_tex_, in);
      if (shared.code != kErrOk) {
        last_in_pxbuf_ = previous;  // wrap it again next time
        return ForwardError(shared, kFile, 467);
      }
    }
  }
  // bgra_out_ has the frame's size and four channels from Init, so the grading fills it in place
  // and its alpha stays 255 before it is uploaded to out.
  auto output_stage = [this, out] {
    const aError cartooned = VideoStep3(bgra_out_);
    if (cartooned.code != kErrOk) {
      ForwardError(cartooned, kFile, 478);
      return;
    }
    CVPixelBufferPack pack(out);
    const aError uploaded = pack.Upload(bgra_out_);
    if (uploaded.code != kErrOk) ForwardError(uploaded, kFile, 483);
  };

  // Nothing is uploaded here, as src_tex_ already shares the input buffer. Unlike in the cv::Mat
  // overload, a GPU failure goes back to the caller.
  auto gpu_stage = [this] {
    const aError ran = VideoStep1();
    return ran.code == kErrOk ? ran : ForwardError(ran, kFile, 494);
  };
  return PipelineStep(in != nullptr, gpu_stage, output_stage);
}

}  // namespace lumo
