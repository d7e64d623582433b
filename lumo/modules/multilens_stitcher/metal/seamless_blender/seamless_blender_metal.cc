/*
 * Stitches one set of lens images into a panorama, bending the lens maps along optical flow where
 * neighbours overlap. init() prepares the geometry, a template blender and the per-seam textures,
 * and must succeed before a blend is accepted. Each blend wraps the pixel buffers as textures,
 * cuts two luma strips per seam on the GPU, reads them back, measures flow on the CPU, uploads it
 * and rewrites the overlap zones of the fisheye-to-sphere maps. Those map textures come from the
 * template blender, which then draws the output. Each step reads what the step before wrote, so
 * their order is fixed.
 */
#include "multilens_stitcher/metal/seamless_blender/SeamlessBlenderMetal.h"

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "metal/system_info.h"
#include "multilens_stitcher/metal/seamless_blender/stitch2_calcu_map_kernel.h"
#include "multilens_stitcher/metal/template_blender/TemplateBlenderMetal.h"
#include "platform/system/autorelease_pool.h"

#define SBM_LOG(lvl, fn) ::vlm::LLogMessage(__FILE__, fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

constexpr const char* kLibraryKey = "stitch2_calcu_map_kernel_srcs";

// The first failure among per-seam results, in seam order (the same error whatever order the
// workers finished in).
lumo::aError FirstError(const std::vector<lumo::aError>& errors) {
  for (const lumo::aError& e : errors) {
    if (e.code != lumo::kErrOk) return e;
  }
  // An empty list also ends here, so zero seams count as success.
  return lumo::aError();
}

// Blocks until the GPU has finished. Both passes need this: the strips are downloaded right after
// the first, and the template blender draws right after the second. A failed Commit() returns
// before the wait.
lumo::aError CommitAndWait(const std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf) {
  LUMO_RETURN_IF_ERROR(cmd_buf->Commit());
  LUMO_RETURN_IF_ERROR(cmd_buf->WaitUntilCompleted());
  return lumo::aError();
}

// Half floats with the channels kept.
cv::Mat ToHalf(const cv::Mat& m) {
  // convertTo() with a bare depth keeps the channel count, so a two-channel map fits kRG16Float
  // and a one-channel alpha kR16Float. Half floats carry 11 significant bits: a coordinate between
  // 512 and 1024 is rounded to steps of 0.5.
  cv::Mat h;
  m.convertTo(h, CV_16F);
  return h;
}

}  // namespace

SeamlessBlenderMetal::SeamlessBlenderMetal() = default;

SeamlessBlenderMetal::~SeamlessBlenderMetal() = default;

// The first argument, a label at the call sites, is ignored. The result is returned unchecked, so
// each caller tests it for null before uploading or binding.
std::shared_ptr<lumo::MetalTexture> SeamlessBlenderMetal::MakeTexture(
    const char*, int width, int height, lumo::MetalPixelFormat format,
    lumo::MetalTextureUsage usage) {
  return ctx_->NewTexture(width, height, format, usage, lumo::MetalStorageMode::kDefault);
}

// initialized_ turns true only on the last step, so an early return or a thrown exception leaves
// an object that refuses to blend. The function-level try turns exceptions from the geometry steps
// into an error code.
lumo::aError SeamlessBlenderMetal::init(const std::string& offset) try {
  // A failed re-initialisation must not leave the previous state usable.
  initialized_ = false;
  // The guard macros take the condition that must not hold. These four run before setOffset(), so
  // a refused call has changed nothing but initialized_.
  LUMO_GUARD_TEXT(!lumo::AppleSystemInfo::AvailableSystemVersion(101400, 120000),
                  lumo::kErrUnsupport, "!AppleSystemInfo::AvailableSystemVersion(101400, 120000)");
  LUMO_GUARD_TEXT(mTopFixerFlag, lumo::kErrUnsupport, "topFixerFlag");
  LUMO_GUARD_TEXT(PANO != mPanoType, lumo::kErrUnsupport, "PANOTYPE::PANO != panoType");
  LUMO_GUARD_TEXT(output_w_ == 0 || output_h_ == 0, lumo::kErrInvalidParam,
                  "output_w_ * output_h_ == 0");

  setOffset(offset);
  beforeInit();
  initAvailableIndex();
  initLinePose();
  initLine();

  LUMO_RETURN_IF_ERROR(InitTemplateBlenderMetal());
  // The host maps are taken from the template blender so that the seam geometry built below starts
  // from the same maps the final draw is set up with.
  mFisheye2SphereMap = template_blender_->getFisheye2SphereMap();
  mSphereAlpha = template_blender_->getSphereAlpha();
  mSphereMap = template_blender_->getSphereMap();

  // The bend pass writes into these very textures, one per lens, before the template blender
  // draws. The count is checked because later code indexes them by lens; testing mLensNum < 1
  // first keeps a negative count from being cast to a huge size_t.
  template_blender_->GetFisheye2SphereMap(fisheye2sphere_map_texs_);
  LUMO_GUARD_TEXT(mLensNum < 1 || fisheye2sphere_map_texs_.size() != static_cast<size_t>(mLensNum),
                  lumo::kErrInvalidParam, "fisheye2sphere_map_texs_.size() != circleNum");

  // Entries 0 .. N - 1 serve the seams: no flow of an earlier init may stay in front.
  mOpticalFlows.clear();
  InitOpFlows();
  getMapAndAlpha(mPanoType);
  afterInit();
  // Each init allows the fallback warning to be logged once more.
  dynamic_fallback_logged_ = false;

  // Runs after the geometry steps because it converts and uploads the host maps as they stand at
  // this moment; a map computed later would not reach the GPU.
  LUMO_RETURN_IF_ERROR(InitMetalResources());
  initialized_ = true;
  return lumo::aError();
} catch (...) {
  return lumo::CurrentExceptionToError();
}

// Builds a new blender on each init, so nothing of the previous one carries over. It is configured
// before Init(). If Init() fails the member already holds the new object, but initialized_ is
// still false and keeps the blend calls away from it.
lumo::aError SeamlessBlenderMetal::InitTemplateBlenderMetal() {
  template_blender_ = std::make_shared<TemplateBlenderMetal>();
  TemplateBlenderMetal& t = *template_blender_;
  configureTemplateBlender(t, NV12_METAL);
  LUMO_RETURN_IF_ERROR(t.Init(mOffsetStr, output_w_, output_h_));
  return lumo::aError();
}

// Creates the two pipelines and, for each lens, the textures and host strips that later blends
// reuse. The static maps are uploaded once here; strips and flows are only allocated, as each
// blend refills them.
lumo::aError SeamlessBlenderMetal::InitMetalResources() {
  ctx_ = lumo::MetalContext::GetDefaultContext();
  LUMO_GUARD(!ctx_, lumo::kErrMetal);
  RegisterStitch2CalcuMapKernels();
  remap_line_image_pl_ =
      ctx_->NewPipelineState(kLibraryKey, stitch2_calcu_map_kernel_srcs, "remap_fisheye_to_line");
  LUMO_GUARD(!remap_line_image_pl_, lumo::kErrMetal);
  get_f2s_map_pl_ =
      ctx_->NewPipelineState(kLibraryKey, stitch2_calcu_map_kernel_srcs, "get_fisheye2sphere_map");
  LUMO_GUARD(!get_f2s_map_pl_, lumo::kErrMetal);

  const int N = mLensNum;
  const size_t n = static_cast<size_t>(N);
  // The lists all get N entries, but the index means different things: strips and flows go by
  // seam, fisheye-to-line maps and alphas by lens, and line-to-sphere maps by the lens whose strip
  // zone they describe.
  for (auto* v : {&left_line_texs_, &right_line_texs_, &left_fisheye2line_map_texs_,
                  &right_fisheye2line_map_texs_, &flow_r2l_texs_, &flow_l2r_texs_,
                  &left_sphere_alpha_texs_, &right_sphere_alpha_texs_, &line2sphere_map_texs_}) {
    v->resize(n);
  }
  left_line_imgs_.resize(n);
  right_line_imgs_.resize(n);
  left_image_indexes_.resize(n);
  right_image_indexes_.resize(n);

  // Each map holds the parts of all lenses, so it is converted once and the loop uploads the
  // rectangle of lens i. The sizes of mLineRects[i] and mSphereRects[i] have to agree with w x h
  // and W x H of the textures.
  const cv::Mat left_line_map = ToHalf(mLeftFisheye2LineMap);
  const cv::Mat right_line_map = ToHalf(mRightFisheye2LineMap);
  const cv::Mat left_alpha = ToHalf(mLeftSphereAlpha);
  const cv::Mat right_alpha = ToHalf(mRightSphereAlpha);
  const cv::Mat line2sphere = ToHalf(mLine2SphereMap);

  using lumo::MetalPixelFormat;
  using lumo::MetalTextureUsage;
  const int w = mScaledLineWidth, h = mScaledLineHeight;
  const int W = mMapWidth, H = mMapHeight;
  for (int i = 0; i < N; ++i) {
    // Seam i joins lens i to the next one, and the modulo closes the ring: with N = 3 the pairs
    // are (0, 1), (1, 2) and (2, 0).
    left_image_indexes_[i] = i;
    right_image_indexes_[i] = (i + 1) % N;
    left_line_texs_[i] = MakeTexture("left_line_texs_", w, h, MetalPixelFormat::kR8Unorm,
                                     MetalTextureUsage::kShaderWrite);
    LUMO_GUARD(!left_line_texs_[i], lumo::kErrMetal);
    right_line_texs_[i] = MakeTexture("right_line_texs_", w, h, MetalPixelFormat::kR8Unorm,
                                      MetalTextureUsage::kShaderWrite);
    LUMO_GUARD(!right_line_texs_[i], lumo::kErrMetal);
    // create() takes rows first, hence (h, w) against (w, h) for the textures. One byte per pixel
    // matches kR8Unorm, which the strips are downloaded from.
    left_line_imgs_[i].create(h, w, CV_8UC1);
    right_line_imgs_[i].create(h, w, CV_8UC1);

    left_fisheye2line_map_texs_[i] =
        MakeTexture("left_fisheye2line_map_texs_", w, h, MetalPixelFormat::kRG16Float,
                    MetalTextureUsage::kShaderReadWrite);
    LUMO_GUARD(!left_fisheye2line_map_texs_[i], lumo::kErrMetal);
    LUMO_RETURN_IF_ERROR(left_fisheye2line_map_texs_[i]->Upload(left_line_map(mLineRects[i])));
    right_fisheye2line_map_texs_[i] =
        MakeTexture("right_fisheye2line_map_texs_", w, h, MetalPixelFormat::kRG16Float,
                    MetalTextureUsage::kShaderReadWrite);
    LUMO_GUARD(!right_fisheye2line_map_texs_[i], lumo::kErrMetal);
    LUMO_RETURN_IF_ERROR(right_fisheye2line_map_texs_[i]->Upload(right_line_map(mLineRects[i])));

    // The flow textures get no contents here; CalcuOpticalFlows() uploads both before the bend
    // pass samples them.
    flow_r2l_texs_[i] = MakeTexture("flow_r2l_texs_", w, h, MetalPixelFormat::kRG16Float,
                                    MetalTextureUsage::kShaderReadWrite);
    LUMO_GUARD(!flow_r2l_texs_[i], lumo::kErrMetal);
    flow_l2r_texs_[i] = MakeTexture("flow_l2r_texs_", w, h, MetalPixelFormat::kRG16Float,
                                    MetalTextureUsage::kShaderReadWrite);
    LUMO_GUARD(!flow_l2r_texs_[i], lumo::kErrMetal);

    left_sphere_alpha_texs_[i] = MakeTexture("left_sphere_alpha_texs_", W, H,
                                             MetalPixelFormat::kR16Float,
                                             MetalTextureUsage::kShaderRead);
    LUMO_GUARD(!left_sphere_alpha_texs_[i], lumo::kErrMetal);
    LUMO_RETURN_IF_ERROR(left_sphere_alpha_texs_[i]->Upload(left_alpha(mSphereRects[i])));
    right_sphere_alpha_texs_[i] = MakeTexture("right_sphere_alpha_texs_", W, H,
                                              MetalPixelFormat::kR16Float,
                                              MetalTextureUsage::kShaderRead);
    LUMO_GUARD(!right_sphere_alpha_texs_[i], lumo::kErrMetal);
    LUMO_RETURN_IF_ERROR(right_sphere_alpha_texs_[i]->Upload(right_alpha(mSphereRects[i])));

    line2sphere_map_texs_[i] = MakeTexture("line2sphere_map_texs_", W, H,
                                           MetalPixelFormat::kRG16Float,
                                           MetalTextureUsage::kShaderRead);
    LUMO_GUARD(!line2sphere_map_texs_[i], lumo::kErrMetal);
    LUMO_RETURN_IF_ERROR(line2sphere_map_texs_[i]->Upload(line2sphere(mSphereRects[i])));
  }
  return lumo::aError();
}

// Blends a still: IMAGE makes the flow step pass motion 0. Inputs beyond the first mLensNum are
// ignored, while fewer are an error. Exceptions from the whole chain are returned as an error
// code.
lumo::aError SeamlessBlenderMetal::blendImage(const std::vector<CVPixelBufferRef>& inputs,
                                              CVPixelBufferRef output) try {
  LUMO_GUARD(!initialized_, lumo::kErrUninited);
  LUMO_GUARD_TEXT(inputs.size() < static_cast<size_t>(mLensNum), lumo::kErrInvalidParam,
                  "inputs.size() < circleNum");
  LUMO_GUARD(!output, lumo::kErrInvalidParam);
  LUMO_RETURN_IF_ERROR(Blend(inputs, output, IMAGE));
  return lumo::aError();
} catch (...) {
  return lumo::CurrentExceptionToError();
}

// Has the same checks and path as blendImage(), but FRAME makes the flow step pass motion 1 to
// calcSeamFlow().
lumo::aError SeamlessBlenderMetal::blendFrame(const std::vector<CVPixelBufferRef>& inputs,
                                              CVPixelBufferRef output) try {
  LUMO_GUARD(!initialized_, lumo::kErrUninited);
  LUMO_GUARD_TEXT(inputs.size() < static_cast<size_t>(mLensNum), lumo::kErrInvalidParam,
                  "inputs.size() < circleNum");
  LUMO_GUARD(!output, lumo::kErrInvalidParam);
  LUMO_RETURN_IF_ERROR(Blend(inputs, output, FRAME));
  return lumo::aError();
} catch (...) {
  return lumo::CurrentExceptionToError();
}

// The flag affects only the flow step; the final draw is the template blender's blendImage() for
// stills and frames alike. An error in the first two steps returns before that draw, so no
// panorama is drawn from half-updated maps.
lumo::aError SeamlessBlenderMetal::Blend(const std::vector<CVPixelBufferRef>& inputs,
                                         CVPixelBufferRef output, FrameFlag flag) {
  lumo::aError e = UpdateSharedTextures(inputs, output);
  if (e.code != lumo::kErrOk) return e;
  e = GetOpFisheye2SphereMaps(flag);
  if (e.code != lumo::kErrOk) return e;
  return template_blender_->blendImage(src_shared_texs_, dst_shared_tex_);
}

// Runs on every blend because the caller may hand in other pixel buffers each time. A failure part
// way leaves a mix of new and old entries, but the blend stops there and the next call refills the
// list from the start.
lumo::aError SeamlessBlenderMetal::UpdateSharedTextures(const std::vector<CVPixelBufferRef>& inputs,
                                                        CVPixelBufferRef output) {
  const size_t n = static_cast<size_t>(mLensNum);
  LUMO_GUARD_TEXT(inputs.size() < n, lumo::kErrInvalidParam, "inputs.size() < circleNum");
  src_shared_texs_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    LUMO_RETURN_IF_ERROR(ctx_->GetMetalSharedTextures(inputs[i], src_shared_texs_[i],
                                                      lumo::MetalTextureUsage::kUnknown));
  }
  // A null output is skipped and dst_shared_tex_ keeps its previous value. The public blend calls
  // reject null before they get here.
  if (output) {
    LUMO_RETURN_IF_ERROR(
        ctx_->GetMetalSharedTextures(output, dst_shared_tex_, lumo::MetalTextureUsage::kUnknown));
  }
  return lumo::aError();
}

lumo::aError SeamlessBlenderMetal::GetOpFisheye2SphereMaps(FrameFlag flag) {
  LUMO_RETURN_IF_ERROR(UpdateLineImages());
  LUMO_RETURN_IF_ERROR(CalcuOpticalFlows(flag));
  LUMO_RETURN_IF_ERROR(UpdateFisheye2SphereMaps());
  return lumo::aError();
}

lumo::aError SeamlessBlenderMetal::ConfigRemapLineImageCmdBuf(
    std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf) {
  cmd_buf = ctx_->NewCommandBuffer();
  LUMO_GUARD(!cmd_buf, lumo::kErrMetal);
  auto encoder = std::make_shared<lumo::MetalComputeCommandEncoder>();
  // Concurrent dispatch works because each seam writes only its own two strip textures, and
  // nothing written in this pass is read in it.
  LUMO_RETURN_IF_ERROR(encoder->CreateWithDispatchType(cmd_buf, lumo::MetalDispatchType::kConcurrent));
  const uint32_t w = static_cast<uint32_t>(mScaledLineWidth);
  const uint32_t h = static_cast<uint32_t>(mScaledLineHeight);
  for (int i = 0; i < mLensNum; ++i) {
    const int a = left_image_indexes_[i], b = right_image_indexes_[i];
    encoder->SetComputePipelineSate(remap_line_image_pl_);
    // The left strip is lens a seen through its right-edge map, and the right strip is lens b seen
    // through its left-edge map, so both show the same overlap. For N = 3 and seam 2 these are
    // lenses 2 and 0. Index 0 picks the luma plane.
    encoder->SetTexture(src_shared_texs_[a]->GetSharedTextureId(0), 0, false);
    encoder->SetTexture(src_shared_texs_[b]->GetSharedTextureId(0), 1, false);
    encoder->SetTexture(right_fisheye2line_map_texs_[a], 2, false);
    encoder->SetTexture(left_fisheye2line_map_texs_[b], 3, false);
    encoder->SetTexture(left_line_texs_[i], 4, true);
    encoder->SetTexture(right_line_texs_[i], 5, true);
    encoder->Dispatch(w, h);
  }
  LUMO_RETURN_IF_ERROR(encoder->EndEncoding());
  return lumo::aError();
}

lumo::aError SeamlessBlenderMetal::UpdateLineImages() {
  {
    // The scope closes after the wait, so objects autoreleased while encoding are gone before the
    // downloads begin.
    [[maybe_unused]] NSAutoreleasePoolScope pool;
    std::shared_ptr<lumo::MetalCommandBuffer> cmd_buf;
    LUMO_RETURN_IF_ERROR(ConfigRemapLineImageCmdBuf(cmd_buf));
    // A strip pass that did not run leaves the last call's strips: nothing to measure.
    LUMO_RETURN_IF_ERROR(CommitAndWait(cmd_buf));
  }

  // One slot per seam lets the workers store results without a lock. CatchAll() puts a thrown
  // exception into the slot as an error, so it does not leave the worker.
  std::vector<lumo::aError> errors(static_cast<size_t>(mLensNum));
  kerfa::ParallelForEach(0, mLensNum, 1, [&](int i) {
    errors[static_cast<size_t>(i)] = lumo::CatchAll([&] {
      LUMO_RETURN_IF_ERROR(left_line_texs_[i]->Download(left_line_imgs_[i]));
      LUMO_RETURN_IF_ERROR(right_line_texs_[i]->Download(right_line_imgs_[i]));
      return lumo::aError();
    });
  });
  LUMO_RETURN_IF_ERROR(FirstError(errors));
  return lumo::aError();
}

lumo::aError SeamlessBlenderMetal::CalcuOpticalFlows(FrameFlag flag) {
  // This runs on every blend, so the flag limits the warning to one per init. The calculation goes
  // ahead regardless.
  if (mOptflowType == DYNAMIC_STITCHER && !hasDynamicStitchers() && !dynamic_fallback_logged_) {
    dynamic_fallback_logged_ = true;
    SBM_LOG(W, "CalcuOpticalFlows") << "lumo: no dynamic stitcher set up, the seams use DIS flow";
  }
  const int motion = flag == FRAME ? 1 : 0;
  std::vector<lumo::aError> errors(static_cast<size_t>(mLensNum));
  kerfa::ParallelForEach(0, mLensNum, 1, [&](int i) {
    errors[static_cast<size_t>(i)] = lumo::CatchAll([&] {
      // These headers are views into the full flow maps and copy no pixels. Each parallel worker
      // takes the rectangle of its own seam.
      cv::Mat l2r = mFlowL2R(mLineRects[i]);
      cv::Mat r2l = mFlowR2L(mLineRects[i]);
      calcSeamFlow(i, left_line_imgs_[i], right_line_imgs_[i], l2r, r2l, motion);
      LUMO_RETURN_IF_ERROR(flow_l2r_texs_[i]->Upload(ToHalf(l2r)));
      LUMO_RETURN_IF_ERROR(flow_r2l_texs_[i]->Upload(ToHalf(r2l)));
      return lumo::aError();
    });
  });
  LUMO_RETURN_IF_ERROR(FirstError(errors));
  return lumo::aError();
}

lumo::aError SeamlessBlenderMetal::ConfigUpdateF2sMapCmdBuf(
    std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf) {
  cmd_buf = ctx_->NewCommandBuffer();
  LUMO_GUARD(!cmd_buf, lumo::kErrMetal);
  auto encoder = std::make_shared<lumo::MetalComputeCommandEncoder>();
  // Two dispatches write each lens's map: with N = 3, lens 1 is written by seam 0 under its left
  // alpha and by seam 1 under its right alpha. The kernel writes only where alpha lies strictly
  // between 0 and 1, so running them concurrently relies on those two zones not overlapping.
  LUMO_RETURN_IF_ERROR(encoder->CreateWithDispatchType(cmd_buf, lumo::MetalDispatchType::kConcurrent));
  const uint32_t W = static_cast<uint32_t>(mMapWidth);
  const uint32_t H = static_cast<uint32_t>(mMapHeight);
  for (int i = 0; i < mLensNum; ++i) {
    const int a = left_image_indexes_[i], b = right_image_indexes_[i];
    // Lens b in strip b's zone, along the left-to-right flow.
    encoder->SetComputePipelineSate(get_f2s_map_pl_);
    encoder->SetTexture(left_fisheye2line_map_texs_[b], 0, false);
    encoder->SetTexture(flow_l2r_texs_[i], 1, false);
    encoder->SetTexture(left_sphere_alpha_texs_[b], 2, false);
    encoder->SetTexture(line2sphere_map_texs_[b], 3, false);
    encoder->SetTexture(fisheye2sphere_map_texs_[b], 4, true);
    encoder->Dispatch(W, H);
    // Lens a in the same zone, along the right-to-left flow.
    encoder->SetComputePipelineSate(get_f2s_map_pl_);
    encoder->SetTexture(right_fisheye2line_map_texs_[a], 0, false);
    encoder->SetTexture(flow_r2l_texs_[i], 1, false);
    encoder->SetTexture(right_sphere_alpha_texs_[a], 2, false);
    // The zone map stays that of lens b although the map of lens a is written: both lenses of a
    // seam are looked up in the same strip coordinates.
    encoder->SetTexture(line2sphere_map_texs_[b], 3, false);
    encoder->SetTexture(fisheye2sphere_map_texs_[a], 4, true);
    encoder->Dispatch(W, H);
  }
  LUMO_RETURN_IF_ERROR(encoder->EndEncoding());
  return lumo::aError();
}

// Texels outside the overlap zones keep their values. Inside, the new value is computed from the
// fisheye-to-line maps and not from the texel's old value, so the bend does not add up from one
// blend to the next.
lumo::aError SeamlessBlenderMetal::UpdateFisheye2SphereMaps() {
  [[maybe_unused]] NSAutoreleasePoolScope pool;
  std::shared_ptr<lumo::MetalCommandBuffer> cmd_buf;
  LUMO_RETURN_IF_ERROR(ConfigUpdateF2sMapCmdBuf(cmd_buf));
  LUMO_RETURN_IF_ERROR(CommitAndWait(cmd_buf));
  return lumo::aError();
}

// Swaps the lens map without a new init: the template blender gets it first, then the line maps
// are rebuilt and uploaded into the existing textures. Alphas and line-to-sphere textures keep
// their contents from init.
void SeamlessBlenderMetal::setFisheye2SphereMap(const cv::_InputArray& map, bool flag) {
  const lumo::aError e = lumo::CatchAll([&]() -> lumo::aError {
    if (!initialized_) {
      return lumo::GuardFailed(lumo::kErrUninited, "setFisheye2SphereMap", "!initialized_",
                               __FILE__, __LINE__);
    }
    template_blender_->setFisheye2SphereMap(map, flag);
    // For a cv::Mat argument getMat() gives a header on the same pixels, not a copy, so the
    // caller's buffer stays shared with this member.
    mFisheye2SphereMap = map.getMat();
    getFisheye2LineMap();
    const cv::Mat left = ToHalf(mLeftFisheye2LineMap);
    const cv::Mat right = ToHalf(mRightFisheye2LineMap);
    for (int k = 0; k < mLensNum; ++k) {
      LUMO_RETURN_IF_ERROR(left_fisheye2line_map_texs_[k]->Upload(left(mLineRects[k])));
      LUMO_RETURN_IF_ERROR(right_fisheye2line_map_texs_[k]->Upload(right(mLineRects[k])));
    }
    return lumo::aError();
  });
  (void)e;  // logged where it arose; the operation returns nothing
}

// Reads the current maps, including any bend from the last blend, back from the GPU. The caller
// must pass a matrix already allocated at the size of the full map; it is not resized here.
void SeamlessBlenderMetal::getFisheye2SphereMap(const cv::_InputOutputArray& out) {
  const lumo::aError e = lumo::CatchAll([&]() -> lumo::aError {
    cv::Mat f2smap = out.getMat();
    const cv::Mat& fisheye2SphereMap = mFisheye2SphereMap;
    if (f2smap.size() != fisheye2SphereMap.size()) {
      return lumo::GuardFailed(lumo::kErrInvalidParam, "getFisheye2SphereMap",
                               "f2smap.size() != fisheye2SphereMap.size()", __FILE__, __LINE__);
    }
    const size_t n = static_cast<size_t>(mLensNum);
    // Stands in for an initialized_ test: while there are no textures or rectangles for every
    // lens, the call returns without touching the output.
    if (n == 0 || fisheye2sphere_map_texs_.size() != n || mSphereRects.size() != n) {
      return lumo::aError();
    }
    for (size_t k = 0; k < n; ++k) {
      // band shares its pixels with f2smap, so values written into it in place land in the
      // caller's matrix.
      cv::Mat band = f2smap(mSphereRects[k]);
      LUMO_RETURN_IF_ERROR(fisheye2sphere_map_texs_[k]->Download(band));
    }
    return lumo::aError();
  });
  (void)e;
}

// Only the template blender is told about the rotation; no seam texture is refreshed. Before a
// successful init the call has no effect beyond the error.
void SeamlessBlenderMetal::setRotation(const cv::_InputArray& rotation) {
  const lumo::aError e = lumo::CatchAll([&]() -> lumo::aError {
    if (!initialized_) {
      return lumo::GuardFailed(lumo::kErrUninited, "setRotation", "!initialized_", __FILE__,
                               __LINE__);
    }
    template_blender_->setRotation(rotation);
    return lumo::aError();
  });
  (void)e;
}

}  // namespace stitcher_ostra
}  // namespace vlm
