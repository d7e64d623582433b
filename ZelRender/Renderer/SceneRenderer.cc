/*
 * Prepares the textures of a render model and draws it into the window or a given pass.
 * UpdateTextureGroup takes a new group of textures, tries to swap a large flat picture for one
 * reduced to the view size, converts textures the model cannot take, and hands over the result.
 * Render then draws: a composite's entries go into pooled passes first, and post filters form a
 * chain in which one filter's output pass is the next one's input. The view size seen while
 * drawing decides the next reduction. Init has to come before both, and Destroy gives up what Init
 * made.
 */
#include "Renderer/SceneRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <vector>

#include "ColorConvert/ColorConverter.h"
#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Filters/FilterObject.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/ColorConvertCache.h"
#include "MediaTexture/MediaTexture.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "RenderModel/CompositeRenderModel.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "RenderModel/Models/SphereRenderModel.h"
#include "RenderObject/PlaneRenderObject.h"
#include "Renderer/OryolLogger.h"
#include "Renderer/PictureReducer.h"
#include "Renderer/ReduceAhead.h"
#include "av_toolbox/MediaSample.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

constexpr size_t kPoolCapacity = 10;
constexpr int kDownsampleSide = 600;
constexpr int kConvertDownsampleSide = 800;
// Half the side of the square inscribed in a circle of radius 1: multiplied by a radius, it gives
// the half side of the largest square inside that circle.
constexpr float kHalfSqrt2 = 0.70710677f;

// The decoded frame of a group of one sample, or null.
std::shared_ptr<AVFrame> OnlyFrame(const MediaTextureGroup& group) {
  const std::shared_ptr<vlm::VideoSampleGroup>& samples = group.GetSampleGroup();
  if (!samples || samples->samples.size() != 1 || !samples->secondSamples.empty() ||
      !samples->samples[0]) {
    return nullptr;
  }
  return samples->samples[0]->frame_;
}

// `group`'s samples shown by `textures`, its records' side data kept.
std::shared_ptr<MediaTextureGroup> GroupWithTextures(
    const MediaTextureGroup& group, const std::vector<std::shared_ptr<MediaTexture>>& textures) {
  auto result = std::make_shared<MediaTextureGroup>(group.GetSampleGroup(), textures);
  const auto& oldRecords = group.GetFrameTextures();
  const auto& newRecords = result->GetFrameTextures();
  for (size_t i = 0; i < oldRecords.size() && i < newRecords.size(); i++) {
    if (!oldRecords[i] || !newRecords[i]) continue;
    for (const auto& side : oldRecords[i]->GetSideDatas()) newRecords[i]->AddSideData(side);
  }
  return result;
}

// The longer side becomes `side`, integer arithmetic; a zero side leaves both as they are.
void ShrinkLongerSide(int& w, int& h, int side) {
  if (w == 0 || h == 0) return;
  // The shorter side is computed first because it needs the old longer one. For a side of 600,
  // 1920 x 1080 becomes 600 x 337 (337.5 cut down). A smaller picture grows, 300 x 200 to 600 x
  // 400, and a very thin one can end with a zero side: 2000 x 1 gives 600 x 0.
  if (w < h) {
    w = w * side / h;
    h = side;
  } else {
    h = h * side / w;
    w = side;
  }
}

// The largest size of aspect ratio k that fits the viewport.
glm::vec2 FitAspect(double k, const glm::vec4& viewport) {
  const double vw = viewport.z, vh = viewport.w;
  // For a 16:9 picture in an 800 x 800 viewport, 800 * k is about 1422, more than 800, so the
  // width limits and the result is 800 x 450. For k = 1 in 800 x 600 the height limits and gives
  // 600 x 600.
  if (vh * k > vw) return glm::vec2(vw, std::round(vw / k));
  if (vh * k < vw) return glm::vec2(std::round(vh * k), vh);
  return glm::vec2(vw, vh);
}

// The engine ends a pass by binding the default framebuffer, so in-pass filters reopen the
// scene's pass, keeping what the scene drew.
void DrawInPass(Oryol::Gfx& gfx, const Oryol::Id& passId,
                const std::vector<std::shared_ptr<FilterObject>>& filters, size_t count,
                Oryol::AppContext* context, const glm::vec4& viewport) {
  if (count == 0) return;
  Oryol::PassAction keep;
  keep.Flags = 0;
  // An invalid id stands for the default framebuffer, which is opened by the call without an id.
  if (passId.IsValid()) {
    gfx.BeginPass(passId, keep);
  } else {
    gfx.BeginPass(keep);
  }
  for (size_t i = 0; i < count; i++) {
    if (!filters[i]) continue;
    filters[i]->Init(context);
    filters[i]->Draw(viewport);
  }
  gfx.EndPass();
}

Oryol::Id ColorTexture(const Oryol::RenderPassItem& pass) {
  return pass.passSetup.ColorAttachments[0].Texture;
}

std::shared_ptr<FrameTextureData> PassRecord(Oryol::Gfx& gfx, const Oryol::RenderPassItem& pass,
                                             bool upsideDown) {
  auto texture = std::make_shared<MediaTexture>(&gfx, pass.textureSetup.Width,
                                                pass.textureSetup.Height, nullptr,
                                                ColorTexture(pass));
  texture->SetUpsideDown(upsideDown);
  TextureData entry;
  entry.mediaTexture = texture;
  entry.subImageIndex = 0;
  return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
}

// The content size ResolveContentViewport gives a picture of aspect ratio a fitted into w x h.
glm::ivec2 FitContent(double a, int w, int h) {
  return glm::ivec2(RenderModel::AspectFitSize(a, w, h));
}

}  // namespace

SceneRenderer::SceneRenderer()
    : ahead_(std::make_shared<ReduceAhead>(std::make_shared<CpuReducer>())) {
  InitOryolLogger();
}

SceneRenderer::~SceneRenderer() {
  // A source may outlive the renderer and keep offering frames: they are ignored from here on.
  ahead_->Stop();
  reducer_.reset();
  passPool_.reset();
  colorConvertCache_.reset();
  convertPassPool_.reset();
}

Oryol::Gfx& SceneRenderer::gfx() const {
  o_assert(this->appContext_);
  return *appContext_->gfx();
}

bool SceneRenderer::Multisampled() const { return gfx().GfxSetup().SampleCount >= 2; }

void SceneRenderer::Init(Oryol::AppContext* context, Oryol::RenderPassItem* target) {
  appContext_ = context;
  targetPass_ = target;
  colorConvertCache_ = std::make_unique<ColorConvertCache>(context);
  passPool_ = std::make_unique<Oryol::RenderPassPool>(context, kPoolCapacity);
  convertPassPool_ = std::make_unique<Oryol::RenderPassPool>(context, kPoolCapacity);
}

void SceneRenderer::Destroy() {
  targetPass_ = nullptr;
  // The pool frees only the passes it holds: hand the downsampling pass back first.
  if (passPool_ && downsamplePass_.passId.IsValid()) passPool_->ReturnRenderPass(downsamplePass_);
  downsamplePass_ = Oryol::RenderPassItem();
  lastGroup_.reset();
  lastModel_ = nullptr;
  // Clear and not Stop: the worker can go on after another Init, once a new recipe is published.
  ahead_->Clear();
  reducer_.reset();
  colorConvertCache_.reset();
  passPool_.reset();
  convertPassPool_.reset();
  appContext_ = nullptr;
}

void SceneRenderer::SetReduceLargePictures(bool on) {
  reduceLargePictures_ = on;
  // Forgetting the group keeps FollowView from feeding it again, and clearing the recipe makes
  // later offers do nothing. A reduced picture the model already holds stays until the next
  // update.
  if (!on) {
    lastGroup_.reset();
    lastModel_ = nullptr;
    ahead_->Clear();
  }
}

std::function<void(const std::shared_ptr<MediaTextureGroup>&)>
SceneRenderer::FrameQueuedListener() const {
  // Captures a share of ahead_ instead of `this`, so the function may be called from other threads
  // and after the renderer is gone. A group that is not a single sample yields a null frame, which
  // Offer ignores.
  return [ahead = ahead_](const std::shared_ptr<MediaTextureGroup>& group) {
    if (group) ahead->Offer(OnlyFrame(*group));
  };
}

// Returns a group with the reduced picture, or null when the caller has to go on with the
// full-size one. The tests ahead of the reducer let through only draws that come down to an
// upright shrink of one YUV picture into a centred rectangle; a new feature of the plane model
// that changes how it samples or places its texture needs a test here too.
std::shared_ptr<MediaTextureGroup> SceneRenderer::ReduceForView(
    RenderModel* model, const std::shared_ptr<MediaTextureGroup>& group, const glm::ivec2& view) {
  auto* plane = dynamic_cast<PlaneRenderModel*>(model);
  if (plane == nullptr || view.x <= 0 || view.y <= 0 || downsample_) return nullptr;
  // Only the plain flat draw: no filters, no rotation, the camera's default box.
  const RenderModelType& type = plane->GetRenderModelType();
  auto* object = dynamic_cast<PlaneRenderObject*>(plane->GetPlaneObject().get());
  const std::shared_ptr<Oryol::OrthographicCamera>& camera = plane->GetOrthographicCamera();
  if (type.GetType() != RenderModelType::PLANE || object == nullptr || !camera ||
      type.planeRotationDegree != 0 || object->fixedBoxFilteringSize_ != 0.0f ||
      !plane->GetPostFilters().empty() ||
      plane->GetResolvedContentMode() != RenderModelType::ASPECT_FIT) {
    return nullptr;
  }
  if (camera->GetLeft() != -1.0f || camera->GetRight() != 1.0f || camera->GetTop() != 1.0f ||
      camera->GetBottom() != -1.0f || camera->GetZoom() != 1.0f ||
      camera->rotation_ != glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
    return nullptr;
  }
  const std::shared_ptr<AVFrame> frame = OnlyFrame(*group);
  if (!frame) return nullptr;
  const std::vector<std::shared_ptr<MediaTexture>> textures = group->GetMediaTextures();
  if (textures.size() != 1 || !textures[0]) return nullptr;
  const MediaTexture& texture = *textures[0];
  // The reducer is told only whether the texture is upside down, so a texture with a rotation or a
  // matrix of its own keeps the full-size path.
  if (texture.GetLayoutFormat() != "YUV" ||
      texture.GetTextureSampleType() != Oryol::TextureType::Texture2D ||
      texture.GetRotation() != 0.0f || texture.textureMatrix != glm::mat4(1.0f)) {
    return nullptr;
  }
  const int w = texture.GetWidth(), h = texture.GetHeight();
  if (w <= 0 || h <= 0) return nullptr;
  const glm::ivec2 content = FitContent(double(float(w) / float(h)), view.x, view.y);
  if (content.x <= 0 || content.y <= 0) return nullptr;
  // The reduced picture must take the same place in the view.
  if (FitContent(double(float(content.x) / float(content.y)), view.x, view.y) != content) {
    return nullptr;
  }
  // The plane object's box for the full-size texture in this view: under the default camera
  // checked above, the whole texture height is visible.
  const float box = object->preciseBoxFiltering_ != 0 ? float(h) / float(content.y)
                                                     : float(h / content.y);
  // Below three texels a view pixel, the full-size path reads each texel through too few cells
  // for the reduced sums to land within two levels of its rounding on sharp edges.
  if (!(box >= 3.0f)) return nullptr;
  if (!reducer_) reducer_ = std::make_unique<PictureReducer>(ahead_->Cpu(), ahead_);
  std::shared_ptr<MediaTexture> reduced =
      reducer_->Reduce(&gfx(), texture, *frame, content.x, content.y, box,
                       texture.IsUpsideDown());
  if (!reduced) return nullptr;
  // The model gets the reduced texture instead, so the full-size one is signalled here, as
  // ConvertMediaTextureGroup does after its draw.
  textures[0]->SignalConsumed();
  reducedSize_ = content;
  return GroupWithTextures(*group, {reduced});
}

// Prepares the last group again when the view is no longer the size it was prepared for, so a
// paused picture follows a resize without a new frame arriving. lastView_ is set first because
// UpdateTextureGroup reads it; that call then stores the size in lastGroupView_, which ends the
// repetition for a view that is not empty.
void SceneRenderer::FollowView(RenderModel* model, const glm::vec4& viewport) {
  const glm::ivec2 view(static_cast<int>(viewport.z), static_cast<int>(viewport.w));
  lastView_ = view;
  if (reduceLargePictures_ && model != nullptr && lastGroup_ && model == lastModel_ &&
      view != lastGroupView_) {
    UpdateTextureGroup(model, lastGroup_);
  }
}

void SceneRenderer::UpdateTextureGroup(RenderModel* model,
                                       std::shared_ptr<MediaTextureGroup> group) {
  if (!group || !model) return;
  // Zero stands for no reduction; ReduceForView sets the size again when it succeeds.
  reducedSize_ = glm::ivec2(0);
  if (reduceLargePictures_ && dynamic_cast<PlaneRenderModel*>(model) != nullptr) {
    glm::ivec2 view = lastView_;
    // Nothing has been drawn yet, so the framebuffer size serves as a first guess. If the real
    // view turns out different, FollowView repeats the update before drawing.
    if (view.x <= 0 || view.y <= 0) {
      const Oryol::DisplayAttrs& attrs = gfx().DisplayAttrs();
      view = glm::ivec2(attrs.FramebufferWidth, attrs.FramebufferHeight);
    }
    // Remembered before the reduction: a view that grows later has to start again from the
    // full-size textures.
    lastGroup_ = group;
    lastModel_ = model;
    lastGroupView_ = view;
    if (std::shared_ptr<MediaTextureGroup> reduced = ReduceForView(model, group, view)) {
      group = std::move(reduced);
    }
  }
  if (IsMediaTextureNeedsConvert(group)) group = ConvertMediaTextureGroup(group);
  // A composite passes the group on to its sub-models. Its own textures are the passes they are
  // drawn into, set in Render, so the calls below do not apply to it.
  if (CompositeRenderModel* composite = model->ToCompositeRenderModel()) {
    composite->UpdateSubModelsInputTextureGroup(group);
    return;
  }
  model->UpdateMediaTextures(group->GetFrameTextures(), group->GetSrcIdxTimed());
  model->mediaTimeMs_ = group->GetMediaTimeMs();
}

// Tells whether the model cannot take the group as it is. One texture that is neither 2D nor
// external is enough, and so is one with sub-planes while convertSubPlaneTextures_ is on. The
// group must hold at least one record and no null textures.
bool SceneRenderer::IsMediaTextureNeedsConvert(
    const std::shared_ptr<MediaTextureGroup>& group) const {
  const auto& frameTextures = group->GetFrameTextures();
  for (const auto& frameTexture : frameTextures) {
    LCHECK(frameTexture != nullptr);
    for (const TextureData& textureData : frameTexture->GetTextureDatas()) {
      LCHECK(textureData.mediaTexture != nullptr);
      const Oryol::TextureType::Code t = textureData.mediaTexture->GetTextureSampleType();
      if (t != Oryol::TextureType::Texture2D && t != Oryol::TextureType::TextureExternalOES) {
        return true;
      }
      if (textureData.mediaTexture->GetSubPlaneCount() > 0 && convertSubPlaneTextures_) {
        return true;
      }
    }
  }
  LCHECK(!frameTextures.empty());
  // Textures of mixed types also force a conversion, after which the converted ones are of one
  // kind. Comparing with the first texture is enough to find a mix.
  const MediaTexture* reference = frameTextures.front()->GetTextureData(0).mediaTexture.get();
  for (const auto& frameTexture : frameTextures) {
    for (const TextureData& textureData : frameTexture->GetTextureDatas()) {
      if (!MediaTexture::TypeSame(textureData.mediaTexture.get(), reference)) return true;
    }
  }
  return false;
}

// Draws the textures that are not RGB into pooled passes and returns a group showing those. RGB
// textures and those without a converter go through untouched, so the output keeps the order of
// the input; null ones are left out.
std::shared_ptr<MediaTextureGroup> SceneRenderer::ConvertMediaTextureGroup(
    const std::shared_ptr<MediaTextureGroup>& group) {
  const auto& samples = group->GetSampleGroup();
  const bool down = downsample_ && samples && !samples->samples.empty();
  std::vector<std::shared_ptr<MediaTexture>> output;
  std::vector<std::shared_ptr<ColorConverter>> converters;
  std::vector<Oryol::RenderPassItem> passes;
  for (const std::shared_ptr<MediaTexture>& texture : group->GetMediaTextures()) {
    if (!texture) continue;
    if (texture->GetLayoutFormat() == "RGB") {
      output.push_back(texture);
      continue;
    }
    std::shared_ptr<ColorConverter> converter = colorConvertCache_->FetchColorConverter(texture);
    if (!converter) {
      output.push_back(texture);
      continue;
    }
    texture->UpdateConverter(converter.get());
    int w = texture->GetWidth(), h = texture->GetHeight();
    if (down) {
      // For example, 3840 x 2160 is converted into an 800 x 450 pass.
      ShrinkLongerSide(w, h, kConvertDownsampleSide);
      LLOG(I) << "downsample framebuffer size to: " << w << "x" << h;
    }
    const Oryol::RenderPassItem pass = convertPassPool_->FetchRenderPass(
        w, h, false, false, Oryol::TextureWrapMode::Code(0));
    gfx().BeginPass(pass.passId);
    converter->Draw();
    gfx().EndPass();
    // The converter has read the source by now, and from here on only the converted copy is shown.
    texture->SignalConsumed();
    passes.push_back(pass);
    converters.push_back(converter);

    auto converted = std::make_shared<MediaTexture>(&gfx(), w, h, nullptr, ColorTexture(pass));
    // The copy takes over the source's placement, so the model orients it just as it would have
    // oriented the source.
    converted->SetRotation(texture->GetRotation());
    converted->SetUpsideDown(texture->IsUpsideDown());
    converted->textureMatrix = texture->textureMatrix;
    // The three-plane conversion writes alpha 1 whatever the planes hold.
    converted->SetOpaque(texture->GetLayoutFormat() == "YUV");
    output.push_back(converted);
  }
  // Purging first leaves exactly this conversion's passes and converters for the next frame.
  colorConvertCache_->PurgeUnusedColorConverts();
  // Returned only after the whole loop: a pass given back earlier could be fetched for the next
  // texture of the same group and overwritten. The output textures still refer to these passes, so
  // their content lasts only until the next conversion draws into them.
  for (const auto& converter : converters) colorConvertCache_->ReturnColorConvert(converter);
  convertPassPool_->PurgeUnusedRenderPasses();
  for (const auto& pass : passes) convertPassPool_->ReturnRenderPass(pass);

  return GroupWithTextures(*group, output);
}

void SceneRenderer::Render(const glm::vec4& viewport, RenderModel* model) {
  if (model == nullptr) {
    RenderClearColor();
    return;
  }
  // Has to come before any drawing, as it may replace the model's textures.
  FollowView(model, viewport);
  CompositeRenderModel* composite = downsample_ ? model->ToCompositeRenderModel() : nullptr;
  if (composite && composite->IsDownSampling()) {
    int w = static_cast<int>(viewport.z), h = static_cast<int>(viewport.w);
    ShrinkLongerSide(w, h, kDownsampleSide);
    // An empty side would ask the pool for a zero-sized target; nothing is drawn instead, as
    // for any empty viewport.
    if (w <= 0 || h <= 0) return;
    // The pass is kept from frame to frame and exchanged only when the shrunken size changes.
    if (downsamplePass_.passId.IsValid() &&
        (downsamplePass_.textureSetup.Width != w || downsamplePass_.textureSetup.Height != h)) {
      passPool_->ReturnRenderPass(downsamplePass_);
      downsamplePass_ = Oryol::RenderPassItem();
    }
    if (!downsamplePass_.passId.IsValid()) {
      downsamplePass_ = passPool_->FetchRenderPass(w, h, true, Multisampled(),
                                                   Oryol::TextureWrapMode::Code(0));
    }
    Render(model, glm::vec4(0.0f, 0.0f, float(w), float(h)), Oryol::TextureWrapMode::Code(0),
           &downsamplePass_);
    // Both rectangles are given by their corners and not by a size: a viewport at 100, 50 of 800 x
    // 600 ends at 900, 650. The blit stretches the small picture over it.
    gfx().Blit(0, 0, downsamplePass_.textureSetup.Width, downsamplePass_.textureSetup.Height,
               static_cast<int>(viewport.x), static_cast<int>(viewport.y),
               static_cast<int>(viewport.x + viewport.z), static_cast<int>(viewport.y + viewport.w),
               downsamplePass_.passId,
               targetPass_ ? targetPass_->passId : Oryol::Id::InvalidId());
  } else {
    Render(model, viewport, Oryol::TextureWrapMode::Code(0), targetPass_);
  }
  if (fpsLogEnabled_) fpsLogger_.Inc();
}

// Draws one model into `target`, or into the default framebuffer when that is null, and calls
// itself for the entries of a composite. Passes are borrowed from passPool_ and have to go back on
// each way out: the entries' passes once the model's scene has been drawn from them, a filter's
// input once the filter has drawn.
void SceneRenderer::Render(RenderModel* model, const glm::vec4& viewport,
                           Oryol::TextureWrapMode::Code wrap, Oryol::RenderPassItem* target) {
  (void)wrap;
  if (model == nullptr || viewport.z <= 0.0f || viewport.w <= 0.0f) return;
  FollowView(model, viewport);
  const bool multisampled = Multisampled();

  std::vector<Oryol::RenderPassItem> subPasses;
  if (CompositeRenderModel* composite = model->ToCompositeRenderModel()) {
    std::vector<std::shared_ptr<FrameTextureData>> records;
    const float scale = static_cast<float>(gfx().PassAttrs().DevicePixelRatio);
    for (const CompositeRenderModel::Entry& entry : composite->GetSetup()) {
      glm::vec4 frame = entry.layout.ResolveRenderFrame(viewport, scale);
      // The entry gets a pass of its own, filled from its corner, so only the size of its frame
      // matters here.
      frame.x = 0.0f;
      frame.y = 0.0f;
      Oryol::RenderPassItem pass =
          passPool_->FetchRenderPass(static_cast<int>(frame.z), static_cast<int>(frame.w), true,
                                     multisampled, entry.wrap);
      Render(entry.model.get(), frame, entry.wrap, &pass);
      records.push_back(PassRecord(gfx(), pass, gfx().TextureCoordOrigin() != 0));
      subPasses.push_back(pass);
    }
    composite->UpdateMediaTextures(records, vlm::IdxTimed(0.0));
  }
  auto returnSubPasses = [&] {
    for (const auto& pass : subPasses) passPool_->ReturnRenderPass(pass);
    // With the list emptied, a second call returns nothing twice.
    subPasses.clear();
  };

  const Oryol::PassAction action = Oryol::PassAction::Clear(clearColor_, 1.0f, 0);
  std::vector<std::shared_ptr<FilterObject>> filters = model->GetPostFilters();
  // An in-pass filter draws on top of the scene in the scene's own pass; a normal one reads the
  // finished picture as a texture. So the first normal filter decides whether the scene can go
  // straight to the target or needs an offscreen pass. Null entries count as neither.
  auto firstNormal = std::find_if(filters.begin(), filters.end(),
                                  [](const auto& f) { return f && !f->InPass(); });

  if (firstNormal == filters.end()) {
    RenderPassTarget record{target ? target->passId : Oryol::Id::InvalidId(), action};
    model->SetRenderPassItem(&record);
    model->RenderScene(viewport);
    DrawInPass(gfx(), record.passId, filters, filters.size(), appContext_, viewport);
    // `record` is a local variable, so the model must not keep its address beyond this call.
    model->SetRenderPassItem(nullptr);
    returnSubPasses();
    return;
  }

  // Content rectangle c inside a picture of size p.
  glm::vec4 c(0.0f);
  glm::vec2 p(0.0f);
  const glm::vec2 fixed = model->fixedContentSize_;
  if (fixed.x > 0.0f && fixed.y > 0.0f) {
    // `r` is the whole content and `p` the part of it that fits, which becomes the pass size.
    // Content larger than the pass gets an offset, so that the pass cuts out a part of it.
    const glm::vec4 r = model->ResolveContentViewport(glm::vec4(0.0f, 0.0f, fixed.x, fixed.y));
    p = glm::vec2(std::min(r.z, fixed.x), std::min(r.w, fixed.y));
    c = glm::vec4(0.0f, 0.0f, r.z, r.w);
    if (r.z > p.x) c.x = r.x;
    if (r.w > p.y) c.y = r.y;
  } else {
    const glm::vec4 r = model->ResolveContentViewport(viewport);
    p = glm::vec2(std::min(r.z, viewport.z), std::min(r.w, viewport.w));
    c = glm::vec4(0.0f, 0.0f, r.z, r.w);
    // Centres the overhang. Content of 1067 x 600 in an 800 x 600 viewport gives p = 800 x 600 and
    // c.x = round(-133.5) = -134, so about 134 pixels are cut off on each side. The viewport's own
    // x and y do not enter, as the pass starts at 0, 0.
    if (r.z > p.x) c.x = std::round((r.z - p.x) * -0.5f);
    if (r.w > p.y) c.y = std::round((r.w - p.y) * -0.5f);
  }
  if (p.x <= 0.0f || p.y <= 0.0f) {
    returnSubPasses();
    return;
  }

  Oryol::RenderPassItem current =
      passPool_->FetchRenderPass(static_cast<int>(p.x), static_cast<int>(p.y), true, multisampled,
                                 Oryol::TextureWrapMode::Code(0));
  RenderPassTarget record{current.passId, action};
  model->SetRenderPassItem(&record);
  model->RenderScene(c);
  DrawInPass(gfx(), current.passId, filters, size_t(firstNormal - filters.begin()), appContext_,
             viewport);
  // Copied before the erase, which invalidates firstNormal. The erase removes the in-pass filters
  // just drawn together with this one, leaving in `filters` only what follows it.
  std::shared_ptr<FilterObject> cur = *firstNormal;
  filters.erase(filters.begin(), firstNormal + 1);
  model->SetRenderPassItem(nullptr);
  returnSubPasses();

  glm::vec2 in = p;
  // At the top of each round `current` holds the picture `cur` reads, `in` is that picture's size,
  // and `filters` lists what comes after `cur`.
  while (cur) {
    cur->Init(appContext_);
    cur->SetMediaTimeMs(model->GetCurrentMediaTextureTimeMs());
    cur->SetGroupMediaTimeMs(model->mediaTimeMs_);
    cur->SetSrcSerialId(model->GetCurrentMediaTextureSrcSerialId());

    auto nextIt = std::find_if(filters.begin(), filters.end(),
                               [](const auto& f) { return f && !f->InPass(); });
    std::shared_ptr<FilterObject> next = nextIt == filters.end() ? nullptr : *nextIt;
    // Kept apart, because `current` is overwritten with the next output pass while this one is
    // still to be read and returned.
    Oryol::RenderPassItem input = current;

    glm::vec2 o(0.0f);
    if (cur->HasFixedOutputSize()) {
      o = cur->GetFixedOutputSize();
    } else if (cur->GetAspectMode() == AspectMode::EQUAL_CONTENT) {
      // Either the input's size is kept, or its shape is fitted to the viewport: 1600 x 900 in 800
      // x 800 gives 800 x 450.
      o = cur->GetKeepInputResolution() == 1 ? in : FitAspect(double(in.x) / in.y, viewport);
    } else {
      const AspectMode aspectMode = cur->GetAspectMode();
      LCHECK(aspectMode == AspectMode::EQUAL_SCREEN);
      if (cur->GetKeepInputResolution() == 0) {
        o = glm::vec2(viewport.z, viewport.w);
      } else {
        const double k = double(viewport.z) / double(viewport.w);
        // Takes the screen's shape without shrinking either side of the input. With a 1000 x 500
        // viewport k is 2: an input of 1200 x 400 is wider than that and becomes 1200 x 600, while
        // 800 x 600 is narrower and also becomes 1200 x 600.
        if (in.x > in.y * k) {
          o = glm::vec2(in.x, std::round(in.x / k));
        } else if (in.x < in.y * k) {
          o = glm::vec2(std::round(in.y * k), in.y);
        } else {
          o = in;
        }
      }
    }
    if (o.x <= 0.0f || o.y <= 0.0f) {
      // The input is the only pass still borrowed at this point.
      passPool_->ReturnRenderPass(input);
      return;
    }

    glm::vec4 rect(0.0f);
    const std::vector<Oryol::Id> textures{ColorTexture(input)};
    const std::vector<Oryol::RenderPassItem*> inputs{&input};
    if (!next) {
      // The last filter draws into the target itself, so its output is fitted to the viewport and
      // centred. An output of 1600 x 900 in a viewport of 800 x 800 at 0, 0 is drawn as 800 x 450
      // at 0, 175.
      const glm::vec2 f = FitAspect(double(o.x) / o.y, viewport);
      const glm::vec4 d(std::round(viewport.x + viewport.z * 0.5f - f.x * 0.5f),
                        std::round(viewport.y + viewport.w * 0.5f - f.y * 0.5f), f.x, f.y);
      if (TryInscribeRecInSphere(model, f, rect)) cur->SetInscribedRect(rect);
      cur->UpdateTextures(textures, inputs);
      cur->Draw(d, {target}, action);
    } else {
      // Fetched while the input is still borrowed, so the pool cannot hand out the pass that the
      // filter is about to read.
      current = passPool_->FetchRenderPass(static_cast<int>(o.x), static_cast<int>(o.y), true,
                                           multisampled, Oryol::TextureWrapMode::Code(0));
      if (TryInscribeRecInSphere(model, o, rect)) cur->SetInscribedRect(rect);
      cur->UpdateTextures(textures, inputs);
      cur->Draw(glm::vec4(0.0f, 0.0f, o.x, o.y), {&current}, action);
    }
    if (next) {
      for (auto it = filters.begin(); it != nextIt; ++it) {
        LLOG(E) << "in pass filter after a normal filter is not support currently";
      }
      // Removes the next filter and whatever stood before it; in-pass filters between two normal
      // ones are logged above and not drawn.
      filters.erase(filters.begin(), nextIt + 1);
    }
    passPool_->ReturnRenderPass(input);
    in = o;
    cur = next;
  }
}

void SceneRenderer::RenderClearColor() {
  const Oryol::PassAction action = Oryol::PassAction::Clear(clearColor_, 1.0f, 0);
  if (targetPass_) {
    gfx().BeginPass(targetPass_->passId, action);
  } else {
    gfx().BeginPass(action);
  }
  // Nothing is drawn in between: opening the pass with a clearing action does the work.
  gfx().EndPass();
}

// For a sphere that does not fill the picture, finds an upright rectangle inside its outline and
// writes it to `rect` as x, y, width and height in fractions of `size`. Returns false and leaves
// `rect` alone for other models, for a camera distance of 1 or less, and when all four corners
// meet the sphere. The cases below treat the outline as a circle around the picture's centre.
bool SceneRenderer::TryInscribeRecInSphere(RenderModel* model, const glm::vec2& size,
                                           glm::vec4& rect) {
  if (model == nullptr || model->GetRenderModelType().GetCategory() != 1) return false;
  auto* sphere = dynamic_cast<SphereRenderModel*>(model);
  if (sphere == nullptr) return false;
  const std::shared_ptr<BaseCameraController>& controller = sphere->GetCameraController();
  // The negated comparison turns away a NaN distance as well.
  if (!controller || !(controller->GetDistance() > 1.0f)) return false;

  // Takes screen positions from 0 to 1 on both axes; only whether the sphere is met matters, and
  // the point itself is dropped.
  auto hit = [&](float x, float y) {
    glm::vec3 point;
    return controller->ScreenToSpherePoint(glm::vec2(x, y), point);
  };
  if (hit(0, 0) && hit(0, 1) && hit(1, 0) && hit(1, 1)) return false;

  // The search runs on half sides, from an edge to the centre. They have to fit into 16 bits.
  const uint16_t hw = static_cast<uint16_t>(static_cast<int>(size.x * 0.5f));
  const uint16_t hh = static_cast<uint16_t>(static_cast<int>(size.y * 0.5f));
  // The first pixel, from the edge, at which the line starts to meet the sphere.
  auto edge = [&](uint16_t n, bool alongX, float fixedAt) -> int {
    if (n == 0) return 0;
    // Bisection with `lo` on a miss and `hi` on a hit, which relies on the centre line meeting the
    // sphere. Since n is half a side, t runs up to 0.5. With n = 8 and the first hit at 5, mid
    // goes 4, 6, 5, 4; the repeated 4 then ends the loop and `hi` is 5.
    int lo = 0, hi = n, previous = 0;
    while (true) {
      const int mid = (lo + hi) >> 1;
      if (mid == previous) break;
      previous = mid;
      const float t = static_cast<float>(mid) / (2.0f * n);
      if (alongX ? hit(t, fixedAt) : hit(fixedAt, t)) {
        hi = mid;
      } else {
        lo = mid;
      }
      if (lo >= hi) {
        hi = mid;
        break;
      }
    }
    return hi;
  };
  // A band of full height with `e` pixels cut off on either side: for a width of 1000 and e = 100
  // it starts at 0.1 and is 0.8 wide.
  auto heightBand = [&](int e) {
    return glm::vec4(e / size.x, 0.0f, 1.0f - static_cast<float>(e) / hw, 1.0f);
  };
  auto widthBand = [&](int e) {
    return glm::vec4(0.0f, e / size.y, 1.0f, 1.0f - static_cast<float>(e) / hh);
  };
  // A centred square with half side `s`: in 1000 x 600, s = 250 gives x = 0.25, width 0.5, y about
  // 0.083 and height about 0.833, which is 500 pixels each way.
  auto square = [&](int s) {
    return glm::vec4(0.5f - s / size.x, 0.5f - s / size.y, 2.0f * s / size.x, 2.0f * s / size.y);
  };

  // The outline passes beyond the top edge and crosses it `d` pixels from the middle. When d
  // exceeds hh, a band between the crossings is wider than it is high and is used in full height.
  if (hit(0.5f, 0.0f)) {
    const int e = edge(hw, true, 0.0f);
    const int d = hw - e;
    if (d > hh) {
      rect = heightBand(e);
    } else {
      // The crossing point lies on the outline, so its distance from the centre is the radius.
      // With hw = 500, hh = 300 and e = 300, d is 200, the radius about 360.6 and s = 254.
      const int s = static_cast<int>(std::sqrt(float(d * d + hh * hh)) * kHalfSqrt2);
      // A square at least as wide as the picture would stick out, so a band of full width takes
      // its place, cut where the left edge meets the sphere.
      rect = s >= hw ? widthBand(edge(hh, false, 0.0f)) : square(s);
    }
  } else if (hit(0.0f, 0.5f)) {
    // The same with the axes swapped: the outline passes the left and right edges but not the top.
    // Its radius is therefore below hh, and the square needs no check against the height.
    const int e = edge(hh, false, 0.0f);
    const int d = hh - e;
    rect = d > hw ? widthBand(e)
                  : square(static_cast<int>(std::sqrt(float(hw * hw + d * d)) * kHalfSqrt2));
  } else {
    // The whole outline lies inside the picture, so the middle row gives the radius directly: hw =
    // 500 and e = 300 leave 200, and the half side is 141.
    const int e = edge(hw, true, 0.5f);
    rect = square(static_cast<int>((hw - e) * kHalfSqrt2));
  }
  return true;
}

}  // namespace zelrender
