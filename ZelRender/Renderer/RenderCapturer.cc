/*
 * One offscreen pass lives from Init to Release and serves three users: the scene renderer draws
 * into it, the texture reader copies it out, and the plane model shows its colour texture in the
 * window, so the scene itself is rendered once per frame. The sizes and the CUDA context are read
 * in Init, the formats and the allocator on each OnRender; width_ and height_ must therefore stay
 * as they were at Init.
 */
#include "Renderer/RenderCapturer.h"

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "RenderModel/RenderModelType.h"
#include "Renderer/SceneRenderer.h"
#include "TextureReader/TextureReader.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

namespace zelrender {

HybridRenderCapturer::HybridRenderCapturer() = default;

HybridRenderCapturer::~HybridRenderCapturer() { Release(); }

Oryol::Gfx& HybridRenderCapturer::gfx() const {
  o_assert(this->appContext);
  return *appContext->gfx();
}

void HybridRenderCapturer::Release() {
  displayModel_.reset();
  reader_.reset();
  // This renderer was given a raw pointer to capturePass_, so it goes before the pass does.
  sceneRenderer_.reset();
  // A pass still handed out is not freed by its pool: give it back first.
  if (capturePass_ && passPool_) passPool_->ReturnRenderPass(*capturePass_);
  capturePass_.reset();
  passPool_.reset();
}

void HybridRenderCapturer::Init(Oryol::AppContext* context) {
  Release();
  appContext = context;
  passPool_ = std::make_unique<Oryol::RenderPassPool>(context, 1);
  const bool multisampled = gfx().GfxSetup().SampleCount > 1;
  capturePass_ = std::make_unique<Oryol::RenderPassItem>(passPool_->FetchRenderPass(
      width_, height_, true, multisampled, Oryol::TextureWrapMode::Code(0)));
  sceneRenderer_ = std::make_unique<SceneRenderer>();
  sceneRenderer_->Init(context, capturePass_.get());
  TextureReaderOptions options;
  options.context = context;
  options.width = width_;
  options.height = height_;
  options.cudaContext = cudaContext_;
  options.forceOryolReader = false;
  reader_.reset(TextureReader::ResolveReader(options));
  displayModel_ = std::make_shared<PlaneRenderModel>(RenderModelType(RenderModelType::PLANE));
  displayModel_->Init(context);
  inited_ = true;
}

// With maxFrames_ at 3 this holds for counts 0, 1 and 2 and turns false after the third frame;
// with 0 it holds for good.
bool HybridRenderCapturer::IsValid() const { return maxFrames_ <= 0 || frameCount_ < maxFrames_; }

void HybridRenderCapturer::OnRender(const glm::vec4& viewport, SceneRenderer* windowRenderer,
                                    const std::shared_ptr<RenderModel>& rootModel) {
  sceneRenderer_->Render(glm::vec4(0.0f, 0.0f, float(width_), float(height_)), rootModel.get());

  std::vector<AVPixelFormat> wanted;
  wanted.reserve(pixelFormats_.size());
  for (int format : pixelFormats_) wanted.push_back(static_cast<AVPixelFormat>(format));
  const AVPixelFormat format =
      reader_ ? reader_->ResolvePixelFormat(wanted) : AV_PIX_FMT_NONE;

  std::shared_ptr<AVFrame> frame;
  if (frameAllocator_) {
    frame = frameAllocator_(width_, height_, format);
  } else if (format != AV_PIX_FMT_CUDA && format != AV_PIX_FMT_VIDEOTOOLBOX) {
    // For CUDA and VideoToolbox formats no frame is made here: without an allocator the sample
    // starts with a null frame, and the callback gets whatever sample->frame_ holds after
    // ReadFrame.
    frame = vlm::NewAVFrame(width_, height_, format, 1);
  }
  auto sample = std::make_shared<vlm::MediaSample>(frame);
  if (!reader_ || !reader_->ReadFrame(sample, capturePass_.get(), {})) {
    LLOG(E) << "ReadFrame failed";
  }
  onFrame_(sample->frame_);
  frameCount_++;

  // A single capture ends here, before anything is drawn in the window.
  if (maxFrames_ == 1) return;
  const Oryol::Id colorTexture = capturePass_->passSetup.ColorAttachments[0].Texture;
  // Wraps the pass's own texture without copying pixels, so the window shows exactly what was read
  // back, scaled to its viewport.
  auto texture = std::make_shared<MediaTexture>(&gfx(), width_, height_, nullptr, colorTexture);
  TextureData entry;
  entry.mediaTexture = texture;
  entry.subImageIndex = 0;
  auto record = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  displayModel_->UpdateMediaTextures({record}, vlm::IdxTimed(0.0));
  windowRenderer->Render(viewport, displayModel_.get());
}

}  // namespace zelrender
