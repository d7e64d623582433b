/*
 * Copies the two planes of FFmpeg CUDA frames, NV12 or P010, into a pair of OpenGL textures
 * through CUDA-GL interop, so the pixels stay on the GPU. The CUDA functions are called through
 * process-wide tables that are filled once, before the first use. CreateTextureFrame makes the
 * textures and registers them with CUDA; LoadFrame then maps them, copies a sample into them and
 * unmaps them. Both work with the frame's own CUDA context pushed on the calling thread and pop it
 * before they return.
 */
#include "TextureLoader/CudaNV12TextureLoader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <mutex>
#include <string>

#include "Util/CudaUtil.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"
#include "kerfabase/string_util.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace zelrender {

namespace {

// The few CUDA types the loader needs, by their ABI.
typedef int CUresult;
typedef void* CUcontext;
typedef int cudaError_t;
typedef void* cudaGraphicsResource_t;
typedef void* cudaArray_t;
typedef void* cudaStream_t;
constexpr int kCudaMemcpyDeviceToDevice = 3;
// Tells CUDA that the old texture content need not survive a mapping, which fits LoadFrame, as it
// writes into the arrays and reads nothing back.
constexpr unsigned kCudaGraphicsRegisterFlagsWriteDiscard = 2;

struct CudaDriver {
  CUresult (*cuCtxPushCurrent_v2)(CUcontext);
  CUresult (*cuCtxPopCurrent_v2)(CUcontext*);
};

struct CudaRuntime {
  cudaError_t (*cudaGraphicsUnregisterResource)(cudaGraphicsResource_t);
  cudaError_t (*cudaGraphicsGLRegisterImage)(cudaGraphicsResource_t*, GLuint, GLenum, unsigned);
  cudaError_t (*cudaGraphicsMapResources)(int, cudaGraphicsResource_t*, cudaStream_t);
  cudaError_t (*cudaGraphicsSubResourceGetMappedArray)(cudaArray_t*, cudaGraphicsResource_t,
                                                       unsigned, unsigned);
  cudaError_t (*cudaMemcpy2DToArray)(cudaArray_t, size_t, size_t, const void*, size_t, size_t,
                                     size_t, int);
  cudaError_t (*cudaGraphicsUnmapResources)(int, cudaGraphicsResource_t*, cudaStream_t);
};

// Set inside the call_once of LoadCudaTables and only read afterwards. While a flag is false its
// table holds null entries, so the flags are tested before a table is used.
bool gDriverLoaded = false;
bool gRuntimeLoaded = false;
CudaDriver gDriver{};
CudaRuntime gRuntime{};

// F is deduced as the function type of the slot, so the symbol is cast to the signature declared
// in the tables above. Nothing checks that signature against the library, so a wrong declaration
// would show up only when the function is called.
template <typename F>
void Assign(F*& slot, void* symbol) {
  slot = reinterpret_cast<F*>(symbol);
}

// The process-wide CUDA tables, with the loader's own answer logged once.
void LoadCudaTables() {
  // Concurrent first callers wait here until one of them has filled the tables, so the flags are
  // final when the call returns.
  static std::once_flag once;
  std::call_once(once, [] {
    CudaUtil::LoadLibraries();
    // A null cu or curt after LoadLibraries counts as that library being absent. The two are
    // judged separately: the log can show 0 for the driver and -1 for the runtime, and CudaLoaded
    // then answers false.
    gDriverLoaded = cu != nullptr;
    if (gDriverLoaded) {
      Assign(gDriver.cuCtxPushCurrent_v2, cu->cuCtxPushCurrent_v2);
      Assign(gDriver.cuCtxPopCurrent_v2, cu->cuCtxPopCurrent_v2);
    }
    LLOG(I) << "load cuda result: " << (gDriverLoaded ? 0 : -1);
    gRuntimeLoaded = curt != nullptr;
    if (gRuntimeLoaded) {
      Assign(gRuntime.cudaGraphicsUnregisterResource, curt->cudaGraphicsUnregisterResource);
      Assign(gRuntime.cudaGraphicsGLRegisterImage, curt->cudaGraphicsGLRegisterImage);
      Assign(gRuntime.cudaGraphicsMapResources, curt->cudaGraphicsMapResources);
      Assign(gRuntime.cudaGraphicsSubResourceGetMappedArray,
             curt->cudaGraphicsSubResourceGetMappedArray);
      Assign(gRuntime.cudaMemcpy2DToArray, curt->cudaMemcpy2DToArray);
      Assign(gRuntime.cudaGraphicsUnmapResources, curt->cudaGraphicsUnmapResources);
    }
    LLOG(I) << "load cuda runtime result: " << (gRuntimeLoaded ? 0 : -1);
  });
}

// The CUDA context of the device behind the frame's hardware frames (the first member of
// FFmpeg's CUDA device context).
CUcontext FrameCudaContext(const AVFrame* f) {
  // A null result makes the callers give up before they push a context. A frame without
  // hw_frames_ctx names no CUDA device to copy from.
  if (f->hw_frames_ctx == nullptr) return nullptr;
  const auto* frames = reinterpret_cast<const AVHWFramesContext*>(f->hw_frames_ctx->data);
  if (frames->device_ctx == nullptr || frames->device_ctx->hwctx == nullptr) return nullptr;
  return *static_cast<CUcontext*>(frames->device_ctx->hwctx);
}

// Reads the pixel layout of the data behind a CUDA frame, since the frame's own format says just
// AV_PIX_FMT_CUDA. Without hw_frames_ctx *format stays unset, so callers read it only after a true
// result.
bool SoftwareFormat(const AVFrame* f, AVPixelFormat* format) {
  if (f->hw_frames_ctx == nullptr) return false;
  *format = reinterpret_cast<const AVHWFramesContext*>(f->hw_frames_ctx->data)->sw_format;
  return *format == AV_PIX_FMT_NV12 || *format == AV_PIX_FMT_P010LE;
}

}  // namespace

CudaResBackendTex::CudaResBackendTex(uint32_t nativeId, void* resource, void* cudaContext)
    : STex(nativeId, Oryol::TextureType::Texture2D), resource_(resource), context_(cudaContext) {}

// This body runs before the STex base destructor, so the registration ends first. The context
// saved at creation is pushed because another one, or none, may be current on the thread at this
// point.
CudaResBackendTex::~CudaResBackendTex() {
  if (resource_ != nullptr && gDriverLoaded && gRuntimeLoaded) {
    gDriver.cuCtxPushCurrent_v2(context_);
    gRuntime.cudaGraphicsUnregisterResource(resource_);
    CUcontext popped = nullptr;
    gDriver.cuCtxPopCurrent_v2(&popped);
  }
  resource_ = nullptr;
  context_ = nullptr;
}

bool CudaNV12TextureLoader::CudaLoaded() {
  LoadCudaTables();
  return gDriverLoaded && gRuntimeLoaded;
}

CudaNV12TextureLoader::CudaNV12TextureLoader(Oryol::AppContext* context, bool async)
    : TextureLoader(context, async) {
  LoadCudaTables();
  // glGetString returns null when no GL context is current, and a std::string must not be built
  // from a null pointer.
  const GLubyte* text = glGetString(GL_VENDOR);
  const std::string vendor = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  nvidia_ = kerfa::StringStartsWithIgnoreCase(vendor, "NVIDIA");
  if (!nvidia_)
    LLOG(I) << "current opengl vendor is: " << vendor << ", not NVIDIA, cuda texture loader disabled";
}

bool CudaNV12TextureLoader::Usable() const { return nvidia_ && CudaLoaded(); }

// Decides by the outer format alone. A CUDA frame with another software format, such as YUV444P,
// passes here and is turned away by CreateTextureFrame, which returns null for it.
bool CudaNV12TextureLoader::CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const {
  return Usable() && sample && sample->frame_ && sample->frame_->format == AV_PIX_FMT_CUDA;
}

std::shared_ptr<TextureFrame> CudaNV12TextureLoader::CreateTextureFrame(
    const std::shared_ptr<vlm::MediaSample>& sample) {
  if (!Usable() || !sample || !sample->frame_) return nullptr;
  const AVFrame* f = sample->frame_.get();
  AVPixelFormat sw;
  CUcontext cuda = FrameCudaContext(f);
  if (cuda == nullptr || !SoftwareFormat(f, &sw)) return nullptr;
  // From here on each return has to pop this context again; the checks above return before it is
  // pushed.
  gDriver.cuCtxPushCurrent_v2(cuda);
  const bool wide = sw == AV_PIX_FMT_P010LE;
  const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  GLuint names[2] = {0, 0};
  texture_loader::GenTextures(2, GL_TEXTURE_2D, names, __FILE__, __LINE__);
  glBindTexture(GL_TEXTURE_2D, names[0]);
  glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_R16 : GL_R8, f->width, f->height, 0, GL_RED, type,
               nullptr);
  // Plane 1 holds interleaved chroma pairs at half size in both directions, hence two channels. A
  // 1920x1080 NV12 frame gets a 1920x1080 R8 and a 960x540 RG8 texture; P010 uses R16 and RG16.
  glBindTexture(GL_TEXTURE_2D, names[1]);
  glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_RG16 : GL_RG8, f->width / 2, f->height / 2, 0, GL_RG,
               type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  texture_loader::LogGlError(__FILE__, __LINE__);
  cudaGraphicsResource_t resources[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; i++) {
    const cudaError_t err = gRuntime.cudaGraphicsGLRegisterImage(
        &resources[i], names[i], GL_TEXTURE_2D, kCudaGraphicsRegisterFlagsWriteDiscard);
    if (err != 0) {
      LLOG(E) << "cudaGraphicsGLRegisterImage failed " << err;
      // If the second registration fails, the first is already live and is released before its
      // texture is deleted. If the first fails there is nothing to unregister, but both texture
      // names still have to go.
      if (i == 1) gRuntime.cudaGraphicsUnregisterResource(resources[0]);
      glDeleteTextures(2, names);
      CUcontext popped = nullptr;
      gDriver.cuCtxPopCurrent_v2(&popped);
      return nullptr;
    }
  }
  // From here on the CudaResBackendTex objects carry the registrations, each with the context it
  // needs to release its own.
  std::vector<std::unique_ptr<STex>> texs;
  for (int i = 0; i < 2; i++)
    texs.push_back(std::make_unique<CudaResBackendTex>(names[i], resources[i], cuda));
  auto frame = std::make_shared<TextureFrame>(std::move(texs), f->width, f->height,
                                              MakeColorFormat(sw, f->color_range),
                                              MakeYuvColorSpace(f->colorspace), Shared(),
                                              /*lowBitSamples=*/false, /*upsideDown=*/true);
  CUcontext popped = nullptr;
  gDriver.cuCtxPopCurrent_v2(&popped);
  return frame;
}

// Applies to the new sample the same size, colour space and colour format derivations that
// CreateTextureFrame used for the old one, so a change in one of them asks for a new frame.
bool CudaNV12TextureLoader::CanResuseTextureFrame(
    const std::shared_ptr<TextureFrame>& frame,
    const std::shared_ptr<vlm::MediaSample>& sample) const {
  if (!frame || !sample || !sample->frame_) return false;
  const AVFrame* f = sample->frame_.get();
  AVPixelFormat sw;
  return SoftwareFormat(f, &sw) && frame->GetWidth() == f->width &&
         frame->GetHeight() == f->height &&
         frame->GetColorSpace() == MakeYuvColorSpace(f->colorspace) &&
         frame->GetColorFormat() == MakeColorFormat(sw, f->color_range);
}

void CudaNV12TextureLoader::SyncLoadingFrame() { glFinish(); }

bool CudaNV12TextureLoader::LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                                      const std::shared_ptr<TextureFrame>& frame, int32_t) {
  if (!Usable() || !sample || !sample->frame_ || !frame) return false;
  const AVFrame* f = sample->frame_.get();
  AVPixelFormat sw;
  CUcontext cuda = FrameCudaContext(f);
  if (cuda == nullptr || !SoftwareFormat(f, &sw)) return false;
  gDriver.cuCtxPushCurrent_v2(cuda);
  const auto& texs = frame->GetNativeTextures();
  LCHECK_OP_TEXT("CHECK_EQ(texs.size() , 2)", texs.size(), size_t(2), ==);
  auto fail = [&](const char* call, cudaError_t err) {
    LLOG(E) << call << " failed " << err;
    CUcontext popped = nullptr;
    gDriver.cuCtxPopCurrent_v2(&popped);
    return false;
  };
  cudaGraphicsResource_t res[2];
  cudaArray_t arrays[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; i++) {
    // The cast is unchecked, so the frame must come from this class's CreateTextureFrame, which
    // fills both slots with CudaResBackendTex objects.
    res[i] = static_cast<const CudaResBackendTex*>(texs[i].get())->Resource();
    cudaError_t err = gRuntime.cudaGraphicsMapResources(1, &res[i], nullptr);
    if (err != 0) return fail("cudaGraphicsMapResources", err);
    // The array handle is valid only while its resource is mapped, so it is fetched anew for each
    // load and not stored.
    err = gRuntime.cudaGraphicsSubResourceGetMappedArray(&arrays[i], res[i], 0, 0);
    if (err != 0) return fail("cudaGraphicsSubResourceGetMappedArray", err);
  }
  // One row size serves both planes, because chroma has half as many texels with two components
  // each. At width 1920, NV12 copies 1920 bytes per row (960 pairs of 2 bytes) and P010 copies
  // 3840. The linesize is passed separately as the source pitch, since rows may be padded.
  const size_t rowBytes = size_t(f->width) * (sw == AV_PIX_FMT_P010LE ? 2 : 1);
  for (int i = 0; i < 2; i++) {
    const cudaError_t err =
        gRuntime.cudaMemcpy2DToArray(arrays[i], 0, 0, f->data[i], size_t(f->linesize[i]), rowBytes,
                                     size_t(i == 0 ? f->height : f->height / 2),
                                     kCudaMemcpyDeviceToDevice);
    if (err != 0) return fail("cudaMemcpy2DToArray", err);
  }
  // GL must not use the textures while CUDA has them mapped, so both are handed back before the
  // optional sync and before the frame can be drawn.
  for (int i = 0; i < 2; i++) {
    const cudaError_t err = gRuntime.cudaGraphicsUnmapResources(1, &res[i], nullptr);
    if (err != 0) return fail("cudaGraphicsUnmapResources", err);
  }
  if (syncAfterLoad_) SyncLoadingFrame();
  CUcontext popped = nullptr;
  gDriver.cuCtxPopCurrent_v2(&popped);
  frame->SetUnderlyingSample(sample);
  frame->SetRotation(0.0f);
  return true;
}

}  // namespace zelrender
