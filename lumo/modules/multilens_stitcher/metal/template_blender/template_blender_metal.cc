/*
 * Blends NV12 fisheye frames into one panorama on a Metal device, using maps and weights that are
 * computed on the CPU. Init parses the offset, builds those maps, uploads them as textures and
 * creates the pipelines; setRotation and blendImage depend on it. Each blendImage call encodes a
 * luma and a chroma pass and waits for them. With colour adjustment on, it first remaps the
 * inputs, brings them back to the CPU, computes factors and uploads these for the blend. The
 * colour flag has to be set before Init, since it decides which resources exist. Failures travel
 * as aError values, except in the setters, which return nothing.
 */
#include "multilens_stitcher/metal/template_blender/TemplateBlenderMetal.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <string>

#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "multilens_stitcher/metal/template_blender/blend_kernels.h"
#include "platform/system/autorelease_pool.h"

// Logs "lumo: <function>: <text>" under this file's name and gives the error. The function is
// named, as the checks run inside lambdas.
#define TBM_FAIL(code, function, text) \
  ::lumo::GuardFailed((code), (function), (text), __FILE__, __LINE__)
// "lumo: " + the printed error, as an error passes through an operation.
#define TBM_PASS(err) ::lumo::ForwardError((err), __FILE__, __LINE__)

namespace vlm {
namespace stitcher_ostra {

namespace {

// Each pipeline is requested with this key and the same source text; only the kernel name differs.
const char kLibraryKey[] = "stitch2_blend_kernel_srcs";

// Per-lens data is stacked vertically in one image, lens 0 on top. With an 800 x 400 map, lens 2
// covers rows 800 to 1199. The lens maps, alphas, remapped planes and colour factors are all cut
// with this function, so they must keep that layout.
cv::Rect LensRect(int i, int map_w, int map_h) { return cv::Rect(0, i * map_h, map_w, map_h); }

}  // namespace

TemplateBlenderMetal::TemplateBlenderMetal() = default;
TemplateBlenderMetal::~TemplateBlenderMetal() = default;

// Gives null before Init has obtained the context, so callers test the result. The first argument
// has no effect; it names the member at the call site.
std::shared_ptr<lumo::MetalTexture> TemplateBlenderMetal::MakeTexture(
    const char* /*member*/, int width, int height, lumo::MetalPixelFormat format,
    lumo::MetalTextureUsage usage) {
  if (!ctx_) return nullptr;
  return ctx_->NewTexture(width, height, format, usage, lumo::MetalStorageMode::kDefault);
}

// The length is in bytes. As with MakeTexture, there is no result without a context.
std::shared_ptr<lumo::MetalBuffer> TemplateBlenderMetal::MakeBuffer(const char* /*member*/,
                                                                    uint64_t length) {
  if (!ctx_) return nullptr;
  return ctx_->NewBuffer(length, true);
}

std::shared_ptr<lumo::MetalComputePipelineState> TemplateBlenderMetal::MakePipeline(
    const std::string& kernel_name) {
  if (!ctx_) return nullptr;
  // Done ahead of the pipeline request, so that the C++ bodies are known by name when the device
  // looks for them. Repeated calls cost only a check of a static value.
  metal_blend::RegisterBlendKernels();
  return ctx_->NewPipelineState(kLibraryKey, stitch2_blend_kernel_srcs, kernel_name);
}

// Returns at the first failure and leaves what was set up to that point in place, so the object is
// usable only after a result with code 0. The CPU maps come first, because both the checks and the
// textures depend on the lens count and map sizes.
lumo::aError TemplateBlenderMetal::Init(const std::string& offset, int output_width,
                                        int output_height) {
  return lumo::CatchAll([&]() -> lumo::aError {
    if (output_width < mapWidth) {
      return TBM_FAIL(lumo::kErrInvalidParam, "Init", "output_width < mapWidth");
    }
    if (output_height < mapHeight) {
      return TBM_FAIL(lumo::kErrInvalidParam, "Init", "output_height < mapHeight");
    }
    setOffset(offset);
    beforeInit();
    initAvailableIndex();
    // The map builders index every per-lens list of the offset and divide by the rows − 1.
    if (mapWidth < 1 || mapHeight < 2) {
      return TBM_FAIL(lumo::kErrInvalidParam, "Init", "mapWidth < 1 || mapHeight < 2");
    }
    if (!lensParamsComplete()) {
      return TBM_FAIL(lumo::kErrInvalidParam, "Init", "6 != circleNum && 8 != circleNum");
    }
    initLinePose();
    getMapAndAlpha(panoType);
    afterInit();
    // Blend kernels exist for these two lens counts only, and the pipeline name is built from the
    // count.
    if (6 != circleNum && 8 != circleNum) {
      return TBM_FAIL(lumo::kErrInvalidParam, "Init", "6 != circleNum && 8 != circleNum");
    }
    if (topFixerFlag) return TBM_FAIL(lumo::kErrUnsupport, "Init", "topFixerFlag");
    if (mVR180Flag) return TBM_FAIL(lumo::kErrUnsupport, "Init", "mVR180Flag");
    if (colorAdjustFlag) initColorAdjustment();

    output_width_ = output_width;
    output_height_ = output_height;
    // Chroma has half the size, rounded down: 801 becomes 400. The weight map builder needs at
    // least two rows, so an output height below 4 makes Init fail at the chroma map.
    output_uv_width_ = output_width >> 1;
    output_uv_height_ = output_height >> 1;

    // Must precede the Make functions, which all return null without a context.
    ctx_ = lumo::MetalContext::GetDefaultContext();
    if (!ctx_) return TBM_FAIL(lumo::kErrMetal, "Init", "!ctx_");
    const std::string lenses = std::to_string(circleNum);
    // Starts with the unrotated kernel; setRotation replaces it when a rotation is first given.
    blend_pl_ = MakePipeline((colorAdjustFlag ? "rotate_blend_color_" : "rotate_blend_") + lenses);
    if (!blend_pl_) return TBM_FAIL(lumo::kErrMetal, "Init", "!blend_pl_");
    const lumo::aError maps = InitMetalMaps();
    if (maps.code != 0) return TBM_PASS(maps);
    // Made even when no rotation is used: the blend encoder binds it in both passes, and
    // setRotation takes its presence as the sign that Init got this far.
    rotation_buf_ = MakeBuffer("rotation_buf_", 9 * sizeof(float));
    if (!rotation_buf_) return TBM_FAIL(lumo::kErrMetal, "Init", "!rotation_buf_");
    // What follows serves the colour adjustment alone.
    if (!colorAdjustFlag) return lumo::aError();

    remap_src_f2s_pl_ = MakePipeline("remap_src_f2s");
    if (!remap_src_f2s_pl_) return TBM_FAIL(lumo::kErrMetal, "Init", "!remap_src_f2s_pl_");
    // Bytes of one plane for all lenses, widened first so that the product is not formed in int.
    // An 800 x 400 map with six lenses needs 1,920,000 bytes for luma and twice that for chroma.
    const uint64_t plane = static_cast<uint64_t>(mapWidth) * static_cast<uint64_t>(mapHeight) *
                           static_cast<uint64_t>(circleNum);
    remaped_src_y_buf_ = MakeBuffer("remaped_src_y_buf_", plane);
    if (!remaped_src_y_buf_) return TBM_FAIL(lumo::kErrMetal, "Init", "!remaped_src_y_buf_");
    remaped_src_uv_buf_ = MakeBuffer("remaped_src_uv_buf_", 2 * plane);
    if (!remaped_src_uv_buf_) return TBM_FAIL(lumo::kErrMetal, "Init", "!remaped_src_uv_buf_");
    // A freshly created matrix is continuous, which lets blendImage download all lenses in a
    // single copy.
    remaped_src_y_img_.create(circleNum * mapHeight, mapWidth, CV_8UC1);
    remaped_src_uv_img_.create(circleNum * mapHeight, mapWidth, CV_8UC2);
    remaped_src_y_imgs_.resize(static_cast<size_t>(circleNum));
    remaped_src_uv_imgs_.resize(static_cast<size_t>(circleNum));
    for (int i = 0; i < circleNum; ++i) {
      // These are views into the stacked image, not copies: a download into the whole image
      // updates them at once. Creating the stacked image anew without cutting them again would
      // leave them on the old memory.
      remaped_src_y_imgs_[i] = remaped_src_y_img_(LensRect(i, mapWidth, mapHeight));
      remaped_src_uv_imgs_[i] = remaped_src_uv_img_(LensRect(i, mapWidth, mapHeight));
    }
    color_max_val_buf_ = MakeBuffer("color_max_val_buf_", sizeof(float));
    if (!color_max_val_buf_) return TBM_FAIL(lumo::kErrMetal, "Init", "!color_max_val_buf_");
    // Full scale of a normalised texture sample. It pairs with the 255 passed to
    // getScaledColorAlpha, the full scale of the downloaded bytes.
    const float max_val = 1.0f;
    color_max_val_buf_->Upload(&max_val, sizeof(max_val));
    return lumo::aError();
  });
}

lumo::aError TemplateBlenderMetal::GenBigAlphaMap(cv::Mat& out, int width, int height) {
  return lumo::CatchAll([&]() -> lumo::aError { return genBigAlphaMap(out, width, height); });
}

// For each pixel of the requested size, finds the two lenses with the largest alpha and stores the
// larger alpha with both lens numbers. The kernels unpack the result, so the packing and the 255
// mark must stay in step with them.
lumo::aError TemplateBlenderMetal::genBigAlphaMap(cv::Mat& out, int width, int height) {
  // The row step divides by height − 1; the alpha index covers the map size only.
  if (width < 1 || height < 2) return TBM_FAIL(lumo::kErrInvalidParam, "GenBigAlphaMap", "size");
  // Refuses to run until the map and alpha images have been built with the current sizes; the
  // loops below index them without further checks.
  if (sphereAlphaIndex.rows != mapHeight || sphereAlphaIndex.cols != mapWidth ||
      sphereAlpha.rows != circleNum * mapHeight || sphereAlpha.cols != mapWidth ||
      sphereAlpha.type() != CV_32FC1 || circleNum < 1) {
    return TBM_FAIL(lumo::kErrUninited, "GenBigAlphaMap", "!sphereAlpha");
  }
  if (out.rows != height || out.cols != width || out.type() != CV_16UC2) {
    out.create(height, width, CV_16UC2);
  }
  // The lens mask below is cut to eight bits, so at most eight lenses can be considered.
  const int n = std::min(circleNum, 8);
  std::vector<cv::Mat> alphas;
  for (int i = 0; i < n; ++i) alphas.push_back(sphereAlpha(LensRect(i, mapWidth, mapHeight)));
  // The same steps as w_ratio and h_ratio in the kernels: whole width across, rows − 1 down. They
  // have to agree, or the weights would belong to other positions than the lens samples they mix.
  const float x_step = static_cast<float>(mapWidth) / static_cast<float>(width);
  const float y_step = static_cast<float>(mapHeight - 1) / static_cast<float>(height - 1);
  const int C = mapWidth, R = mapHeight;
  for (int r = 0; r < height; ++r) {
    cv::Vec<uint16_t, 2>* dst = out.ptr<cv::Vec<uint16_t, 2>>(r);
    for (int c = 0; c < width; ++c) {
      const float x = static_cast<float>(c) * x_step;
      const float y = static_cast<float>(r) * y_step;
      // Bit i says that lens i is a candidate here; the others are skipped without reading their
      // alpha.
      const unsigned mask = getImageIndex(x, y) & 0xFFu;
      uint16_t first_v = 0, second_v = 0;
      // 255 means no lens. The kernels treat it as out of range and take zero for that sample.
      int first_i = 255, second_i = 255;
      for (int i = 0; i < n; ++i) {
        if (!(mask & (1u << i))) continue;
        float sx = x;
        if (sx < 0) sx = std::fmod(sx, static_cast<float>(C)) + static_cast<float>(C);
        // The map closes on itself horizontally, so a position at or beyond the last column's end
        // continues from column 0.
        if (sx >= static_cast<float>(C)) sx = std::fmod(sx, static_cast<float>(C));
        const float sy = std::min(std::max(y, 0.0f), static_cast<float>(R - 1));
        const int ix = std::min(static_cast<int>(sx), C - 1), iy = static_cast<int>(sy);
        const float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
        // The right neighbour of the last column is column 0, while the row below the last one is
        // the last row again, since the poles do not wrap.
        const int jx = ix + 1 == C ? 0 : ix + 1;
        const int jy = std::min(iy + 1, R - 1);
        const cv::Mat& A = alphas[static_cast<size_t>(i)];
        // Bilinear mix of the four surrounding alphas, weighted by the distances fx and fy.
        const float alpha = (1 - fy) * (1 - fx) * A.at<float>(iy, ix) +
                            (1 - fy) * fx * A.at<float>(iy, jx) +
                            fy * (1 - fx) * A.at<float>(jy, ix) + fy * fx * A.at<float>(jy, jx);
        // Scales to the full 16-bit range: 0.75 gives 49151.25 and is stored as 49151. The
        // saturating cast holds values outside the range at its ends.
        const uint16_t v = cv::saturate_cast<uint16_t>(std::rint(alpha * 65535.0f));
        uint16_t cand_v = second_v;
        int cand_i = second_i;
        // Keeps the two largest values in one pass. Values 100, 300 and 200 for lenses 0, 1 and 2
        // give first 100; then first 300, second 100; then second 200 from lens 2. The comparisons
        // are strict, so an alpha of 0 takes no place and, on a tie, the lower lens number stays
        // ahead.
        if (v > second_v) {
          cand_v = v;
          cand_i = i;
        }
        if (cand_v > first_v) {
          second_v = first_v;
          second_i = first_i;
          first_v = cand_v;
          first_i = cand_i;
        } else {
          second_v = cand_v;
          second_i = cand_i;
        }
      }
      // In the example the stored number is 1 · 256 + 2 = 258. The second value is dropped, as the
      // kernels give that lens the remainder of the first. A pixel without any lens holds 65535,
      // which still fits, and comes out as zero.
      dst[c] = cv::Vec<uint16_t, 2>(first_v, static_cast<uint16_t>(first_i * 256 + second_i));
    }
  }
  return lumo::aError();
}

lumo::aError TemplateBlenderMetal::InitMetalMaps() {
  return lumo::CatchAll([&]() -> lumo::aError {
    cv::Mat big, big_uv;
    // The chroma map is computed on its own instead of being shrunk from this one, because packed
    // lens numbers cannot be averaged.
    lumo::aError err = GenBigAlphaMap(big, output_width_, output_height_);
    if (err.code != 0) return TBM_PASS(err);
    err = GenBigAlphaMap(big_uv, output_width_ >> 1, output_height_ >> 1);
    if (err.code != 0) return TBM_PASS(err);
    // The kernels' grid runs along the output rows: texel (x, y) is output row x, column y.
    cv::Mat big_t, big_uv_t;
    cv::transpose(big, big_t);
    cv::transpose(big_uv, big_uv_t);
    big = big_t;
    big_uv = big_uv_t;
    // After the transpose the texture width is the output height: an 800 x 400 output gives a
    // texture 400 wide and 800 high.
    big_alpha_map_ =
        MakeTexture("big_alpha_map_", big.cols, big.rows, lumo::MetalPixelFormat::kRG16Uint,
                    lumo::MetalTextureUsage::kShaderRead);
    if (!big_alpha_map_) return TBM_FAIL(lumo::kErrMetal, "InitMetalMaps", "!big_alpha_map_");
    big_alpha_map_->Upload(big);
    big_alpha_map_uv_ =
        MakeTexture("big_alpha_map_uv_", big_uv.cols, big_uv.rows,
                    lumo::MetalPixelFormat::kRG16Uint, lumo::MetalTextureUsage::kShaderRead);
    if (!big_alpha_map_uv_) return TBM_FAIL(lumo::kErrMetal, "InitMetalMaps", "!big_alpha_map_uv_");
    big_alpha_map_uv_->Upload(big_uv);

    if (static_cast<int>(fisheye2sphere_map_texs_.size()) != circleNum) {
      // Kept only when every lens has its texture, so that no blend samples a missing one.
      std::vector<std::shared_ptr<lumo::MetalTexture>> texs(static_cast<size_t>(circleNum));
      for (int i = 0; i < circleNum; ++i) {
        texs[i] = MakeTexture("fisheye2sphere_map_texs_", mapWidth, mapHeight,
                              lumo::MetalPixelFormat::kRG32Float,
                              lumo::MetalTextureUsage::kShaderReadWrite);
        if (!texs[i])
          return TBM_FAIL(lumo::kErrMetal, "InitMetalMaps", "!fisheye2sphere_map_texs_");
        err = texs[i]->Upload(fisheye2SphereMap(LensRect(i, mapWidth, mapHeight)));
        if (err.code != 0) return TBM_PASS(err);
      }
      // The member changes only here, after each texture has been made and filled; an early return
      // above leaves the old set.
      fisheye2sphere_map_texs_ = std::move(texs);
    }

    shpere_map_tex_ =
        MakeTexture("shpere_map_tex_", mapWidth, mapHeight, lumo::MetalPixelFormat::kRGBA32Float,
                    lumo::MetalTextureUsage::kShaderRead);
    if (!shpere_map_tex_) return TBM_FAIL(lumo::kErrMetal, "InitMetalMaps", "!shpere_map_tex_");
    cv::Mat sphere4;
    // Metal has no three-channel float texture format, so a fourth channel is added. This
    // conversion keeps the channel order, and the kernels read x, y and z only.
    cv::cvtColor(sphereMap, sphere4, cv::COLOR_BGR2BGRA);
    err = shpere_map_tex_->Upload(sphere4);
    if (err.code != 0) return TBM_PASS(err);

    if (colorAdjustFlag) {
      std::vector<std::shared_ptr<lumo::MetalTexture>> y_texs(static_cast<size_t>(circleNum));
      std::vector<std::shared_ptr<lumo::MetalTexture>> uv_texs(static_cast<size_t>(circleNum));
      // Emptied before the new textures are made, so a failure below leaves no mixed set, and
      // blendImage then refuses to run because the counts differ.
      color_alpha_y_texs_.clear();
      color_alpha_uv_texs_.clear();
      for (int i = 0; i < circleNum; ++i) {
        // Only the storage is made here; blendImage fills it with new factors for each frame. Luma
        // needs one factor per texel and chroma two, both at the full map size.
        y_texs[i] = MakeTexture("color_alpha_y_texs_", mapWidth, mapHeight,
                                lumo::MetalPixelFormat::kR32Float,
                                lumo::MetalTextureUsage::kShaderReadWrite);
        if (!y_texs[i]) return TBM_FAIL(lumo::kErrMetal, "InitMetalMaps", "!color_alpha_y_texs_");
        uv_texs[i] = MakeTexture("color_alpha_uv_texs_", mapWidth, mapHeight,
                                 lumo::MetalPixelFormat::kRG32Float,
                                 lumo::MetalTextureUsage::kShaderReadWrite);
        if (!uv_texs[i]) return TBM_FAIL(lumo::kErrMetal, "InitMetalMaps", "!color_alpha_uv_texs_");
      }
      color_alpha_y_texs_ = std::move(y_texs);
      color_alpha_uv_texs_ = std::move(uv_texs);
    }
    return lumo::aError();
  });
}

// Copies the pointers and not the textures, so the caller shares them with the blender and sees
// later uploads. The list is empty until Init has filled it.
void TemplateBlenderMetal::GetFisheye2SphereMap(
    std::vector<std::shared_ptr<lumo::MetalTexture>>& out) {
  out = fisheye2sphere_map_texs_;
}

// Replaces the lens maps on the device alone; the CPU copy in fisheye2SphereMap keeps its values.
// The error is not handed to the caller, and the flag has no effect.
void TemplateBlenderMetal::setFisheye2SphereMap(const cv::_InputArray& f2s_map, bool /*flag*/) {
  lumo::CatchAll([&]() -> lumo::aError {
    if (static_cast<int>(fisheye2sphere_map_texs_.size()) != circleNum) {
      return TBM_FAIL(lumo::kErrInvalidParam, "setFisheye2SphereMap",
                      "fisheye2sphere_map_texs_.size() != circleNum");
    }
    const cv::Mat map = f2s_map.getMat();
    // The new map must be stacked in the same way as the one it replaces, or the rectangles below
    // would cut it wrongly.
    if (map.rows != fisheye2SphereMap.rows || map.cols != fisheye2SphereMap.cols) {
      return TBM_FAIL(lumo::kErrInvalidParam, "setFisheye2SphereMap",
                      "f2s_map.size() != fisheye2SphereMap.size()");
    }
    for (int i = 0; i < circleNum; ++i) {
      // Uploading stops at the first failure; lenses before it already have their new map.
      const lumo::aError err =
          fisheye2sphere_map_texs_[i]->Upload(map(LensRect(i, mapWidth, mapHeight)));
      if (err.code != 0) return TBM_PASS(err);
    }
    return lumo::aError();
  });
}

void TemplateBlenderMetal::setRotation(const cv::_InputArray& rot_mat) {
  lumo::CatchAll([&]() -> lumo::aError {
    const cv::Mat m = rot_mat.getMat();
    // Tests only the number of elements, so nine floats in one row or column are accepted as well
    // as a 3 x 3 matrix.
    if (m.cols * m.rows != 9) {
      return TBM_FAIL(lumo::kErrInvalidParam, "setRotation", "rot_mat.cols * rot_mat.rows != 9");
    }
    if (m.type() != CV_32FC1) {
      return TBM_FAIL(lumo::kErrInvalidParam, "setRotation", "rot_mat.type() != CV_32FC1");
    }
    if (!rotation_buf_) return TBM_FAIL(lumo::kErrUninited, "setRotation", "!rotation_buf_");
    float values[9];
    // A matrix cut out of a larger one has gaps between its rows, so it is gathered element by
    // element. Both ways give row order, which the kernel expects.
    if (m.isContinuous()) {
      std::memcpy(values, m.ptr<float>(), sizeof(values));
    } else {
      int k = 0;
      for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < m.cols; ++c) values[k++] = m.at<float>(r, c);
      }
    }
    rotation_buf_->Upload(values, sizeof(values));
    // Later calls only replace the nine values; the change to the rotating kernel is made once.
    if (rotation_pl_flag_) return lumo::aError();
    const std::string name = (colorAdjustFlag ? "rotate_blend_flow_color_" : "rotate_blend_flow_") +
                             std::to_string(circleNum);
    // On failure this leaves the pipeline null, which blendImage tests for. The flag below is set
    // only after success, so the next call tries again.
    blend_pl_ = MakePipeline(name);
    if (!blend_pl_) return TBM_FAIL(lumo::kErrMetal, "setRotation", "!blend_pl_");
    rotation_pl_flag_ = true;
    return lumo::aError();
  });
}

lumo::aError TemplateBlenderMetal::ConfigRemapf2sCmdBuf(
    std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf,
    const std::vector<std::shared_ptr<lumo::MetalTexture>>& src_texs) {
  return lumo::CatchAll([&]() -> lumo::aError { return configRemapf2sCmdBuf(cmd_buf, src_texs); });
}

// Encodes one dispatch per lens into a new command buffer and leaves committing and waiting to the
// caller.
lumo::aError TemplateBlenderMetal::configRemapf2sCmdBuf(
    std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf,
    const std::vector<std::shared_ptr<lumo::MetalTexture>>& src_texs) {
  if (static_cast<int>(src_texs.size()) != circleNum) {
    return TBM_FAIL(lumo::kErrInvalidParam, "ConfigRemapf2sCmdBuf", "src_texs.size() != circleNum");
  }
  for (const auto& tex : src_texs) {
    if (!tex) return TBM_FAIL(lumo::kErrInvalidParam, "ConfigRemapf2sCmdBuf", "!src_texs");
  }
  cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return TBM_FAIL(lumo::kErrMetal, "ConfigRemapf2sCmdBuf", "!cmd_buf");
  auto encoder = std::make_shared<lumo::MetalComputeCommandEncoder>();
  // Concurrent dispatches may run in any order. That is sound here, since each lens writes its own
  // range of the two buffers.
  lumo::aError err = encoder->CreateWithDispatchType(cmd_buf, lumo::MetalDispatchType::kConcurrent);
  if (err.code != 0) return TBM_PASS(err);
  const int plane = mapWidth * mapHeight;
  for (int i = 0; i < circleNum; ++i) {
    encoder->SetComputePipelineSate(remap_src_f2s_pl_);
    encoder->SetTexture(fisheye2sphere_map_texs_[i], 0, false);
    // Plane 0 of the shared frame is luma and plane 1 is chroma.
    encoder->SetTexture(src_texs[i]->GetSharedTextureId(0), 1, false);
    encoder->SetTexture(src_texs[i]->GetSharedTextureId(1), 2, false);
    // Offsets are in bytes and follow the stacking of LensRect. With an 800 x 400 map, lens 2
    // starts at 640,000 for luma and at 1,280,000 for chroma, which has two bytes per texel.
    encoder->SetBuffer(remaped_src_y_buf_, 0, i * plane, true);
    encoder->SetBuffer(remaped_src_uv_buf_, 1, i * 2 * plane, true);
    // This grid is not transposed, unlike that of the blend: width comes first, one thread per map
    // texel.
    encoder->Dispatch(static_cast<uint32_t>(mapWidth), static_cast<uint32_t>(mapHeight));
  }
  err = encoder->EndEncoding();
  if (err.code != 0) return TBM_PASS(err);
  return lumo::aError();
}

lumo::aError TemplateBlenderMetal::ConfigBlendCmdBuf(
    std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf,
    const std::vector<std::shared_ptr<lumo::MetalTexture>>& src_texs,
    const std::shared_ptr<lumo::MetalTexture>& dst_tex) {
  return lumo::CatchAll(
      [&]() -> lumo::aError { return configBlendCmdBuf(cmd_buf, src_texs, dst_tex); });
}

lumo::aError TemplateBlenderMetal::configBlendCmdBuf(
    std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf,
    const std::vector<std::shared_ptr<lumo::MetalTexture>>& src_texs,
    const std::shared_ptr<lumo::MetalTexture>& dst_tex) {
  if (static_cast<int>(src_texs.size()) != circleNum) {
    return TBM_FAIL(lumo::kErrInvalidParam, "ConfigBlendCmdBuf", "src_texs.size() != circleNum");
  }
  for (const auto& tex : src_texs) {
    if (!tex) return TBM_FAIL(lumo::kErrInvalidParam, "ConfigBlendCmdBuf", "!src_texs");
  }
  if (!dst_tex) return TBM_FAIL(lumo::kErrInvalidParam, "ConfigBlendCmdBuf", "!dst_tex");
  cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return TBM_FAIL(lumo::kErrMetal, "ConfigBlendCmdBuf", "!cmd_buf");
  auto encoder = std::make_shared<lumo::MetalComputeCommandEncoder>();
  // The two passes write different planes of the output and neither reads what the other writes,
  // so they need no order between them.
  lumo::aError err = encoder->CreateWithDispatchType(cmd_buf, lumo::MetalDispatchType::kConcurrent);
  if (err.code != 0) return TBM_PASS(err);
  const int n = circleNum;
  for (int pass = 0; pass < 2; ++pass) {
    const bool luma = pass == 0;
    const auto& colors = luma ? color_alpha_y_texs_ : color_alpha_uv_texs_;
    // One pipeline serves both planes, as the kernel computes with four channels and takes its
    // size from the output texture.
    encoder->SetComputePipelineSate(blend_pl_);
    encoder->SetTexture(luma ? big_alpha_map_ : big_alpha_map_uv_, 0, false);
    for (int i = 0; i < n; ++i) encoder->SetTexture(fisheye2sphere_map_texs_[i], 1 + i, false);
    // k is the first source slot. With six lenses it is 7, so the output goes to 13 and the sphere
    // map to 14. Colour factors take 7 to 12 and move k to 13, the output to 19 and the sphere map
    // to 20. These are the slots RotateBlend computes.
    int k = n + 1;
    if (colorAdjustFlag) {
      for (int i = 0; i < n; ++i) encoder->SetTexture(colors[i], n + 1 + i, false);
      encoder->SetBuffer(color_max_val_buf_, 1, 0, false);
      k = 2 * n + 1;
    }
    for (int i = 0; i < n; ++i) {
      encoder->SetTexture(src_texs[i]->GetSharedTextureId(luma ? 0 : 1), k + i, false);
    }
    encoder->SetTexture(dst_tex->GetSharedTextureId(luma ? 0 : 1), k + n, true);
    // Bound in each pass, though only the rotating kernels declare the sphere map and the matrix.
    // The encoding therefore stays the same when setRotation changes the pipeline.
    encoder->SetTexture(shpere_map_tex_, k + n + 1, false);
    encoder->SetBuffer(rotation_buf_, 0, 0, false);
    if (luma) {
      // Height comes first because the kernel takes gid.x as the output row.
      encoder->Dispatch(static_cast<uint32_t>(output_height_),
                        static_cast<uint32_t>(output_width_));
    } else {
      encoder->Dispatch(static_cast<uint32_t>(output_uv_height_),
                        static_cast<uint32_t>(output_uv_width_));
    }
  }
  err = encoder->EndEncoding();
  if (err.code != 0) return TBM_PASS(err);
  return lumo::aError();
}

// Blends one frame per lens, in the lens order of the offset, into the two planes of dst_tex. The
// call is synchronous: it returns success only after the device has finished.
lumo::aError TemplateBlenderMetal::blendImage(
    const std::vector<std::shared_ptr<lumo::MetalTexture>>& input_texs,
    const std::shared_ptr<lumo::MetalTexture>& dst_tex) {
  return lumo::CatchAll([&]() -> lumo::aError {
    if (static_cast<int>(input_texs.size()) != circleNum) {
      return TBM_FAIL(lumo::kErrInvalidParam, "blendImage", "input_texs.size() != circleNum");
    }
    if (instanceCount != 1) return TBM_FAIL(lumo::kErrUnsupport, "blendImage", "outNum != 1");
    if (transformType != SPHERE) {
      return TBM_FAIL(lumo::kErrUnsupport, "blendImage", "transformType != TRANSFORMTYPE::SPHERE");
    }
    if (mVR180Flag) return TBM_FAIL(lumo::kErrUnsupport, "blendImage", "mVR180Flag");
    for (const auto& tex : input_texs) {
      if (!tex) return TBM_FAIL(lumo::kErrInvalidParam, "blendImage", "!input_texs");
    }
    if (!dst_tex) return TBM_FAIL(lumo::kErrInvalidParam, "blendImage", "!dst_tex");
    // Nothing to blend with before a successful Init (or after a failed rotation switch).
    if (!blend_pl_ || !big_alpha_map_ || !big_alpha_map_uv_ || !shpere_map_tex_ || !rotation_buf_ ||
        static_cast<int>(fisheye2sphere_map_texs_.size()) != circleNum) {
      return TBM_FAIL(lumo::kErrUninited, "blendImage", "!blend_pl_");
    }

    // The factors depend on the current frames, so this whole round trip is repeated for each
    // call. It must end before the blend is encoded, because the blend reads the uploaded factors.
    if (colorAdjustFlag) {
      if (!remap_src_f2s_pl_ || !remaped_src_y_buf_ || !remaped_src_uv_buf_ || !colorAdjustment ||
          static_cast<int>(color_alpha_y_texs_.size()) != circleNum ||
          static_cast<int>(color_alpha_uv_texs_.size()) != circleNum) {
        return TBM_FAIL(lumo::kErrUninited, "blendImage", "!remap_src_f2s_pl_");
      }
      {
        NSAutoreleasePoolScope pool;
        std::shared_ptr<lumo::MetalCommandBuffer> cmd_buf;
        const lumo::aError err = ConfigRemapf2sCmdBuf(cmd_buf, input_texs);
        if (err.code != 0) return TBM_PASS(err);
        cmd_buf->Commit();
        // The download below reads the buffers on the CPU, so the kernels must have finished
        // writing them.
        cmd_buf->WaitUntilCompleted();
      }
      remaped_src_y_buf_->Download(remaped_src_y_img_.data, remaped_src_y_img_.total());
      // total() counts pixels, and a chroma pixel has two bytes.
      remaped_src_uv_buf_->Download(remaped_src_uv_img_.data, remaped_src_uv_img_.total() * 2);
      // Reads the per-lens views that the downloads have just filled. The result is again one
      // stacked image, cut per lens below.
      colorAdjustment->getScaledColorAlpha(remaped_src_y_imgs_, color_alpha_y_, 255);
      colorAdjustment->getScaledColorAlpha(remaped_src_uv_imgs_, color_alpha_uv_, 255);
      for (int i = 0; i < circleNum; ++i) {
        const cv::Rect rect = LensRect(i, mapWidth, mapHeight);
        lumo::aError err = color_alpha_y_texs_[i]->Upload(color_alpha_y_(rect));
        if (err.code != 0) return TBM_PASS(err);
        err = color_alpha_uv_texs_[i]->Upload(color_alpha_uv_(rect));
        if (err.code != 0) return TBM_PASS(err);
      }
    }

    // A second pool covers the blend's own command objects; the one for the remap has already
    // ended with its block.
    NSAutoreleasePoolScope pool;
    std::shared_ptr<lumo::MetalCommandBuffer> cmd_buf;
    const lumo::aError err = ConfigBlendCmdBuf(cmd_buf, input_texs, dst_tex);
    if (err.code != 0) return TBM_PASS(err);
    cmd_buf->Commit();
    cmd_buf->WaitUntilCompleted();
    return lumo::aError();
  });
}

}  // namespace stitcher_ostra
}  // namespace vlm
