/*
 * Binds the media textures of a frame to the pipeline matching their layout, draws them, and
 * signals them as consumed. SetupPipelineGroup must run first, then UpdateMediaTextures for each
 * new frame, then OnRender between OnBeforeRender and OnAfterRender. The shader set-ups connect
 * the steps: their layout names key the pipelines, and their sampler names decide the slots.
 * Textures are held weakly between passes, so OnRender locks them again before use. Subclasses
 * change the picture mapping and filter size through virtual methods that ApplyTexFormatParam
 * gathers into one uniform block.
 */
#include "RenderObject/TextureRenderObject.h"

#include <cmath>

#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "TextureLoader/Graphics.h"
#include "iosource/media_build.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace uvmath {

glm::mat4 VerticalFlip() {
  glm::mat4 f(1.0f);
  f[1][1] = -1.0f;
  f[3][1] = 1.0f;
  return f;
}

// Read the product from right to left: move the centre to the origin, rotate, move back. At 90
// degrees (1, 0.5) becomes (0.5, 0), then (0, 0.5), and ends at (0.5, 1).
glm::mat4 RotationAboutCentre(float a) {
  glm::mat4 t(1.0f), r(1.0f), back(1.0f);
  t[3] = glm::vec4(0.5f, 0.5f, 0.0f, 1.0f);
  back[3] = glm::vec4(-0.5f, -0.5f, 0.0f, 1.0f);
  r[0] = glm::vec4(std::cos(a), std::sin(a), 0.0f, 0.0f);
  r[1] = glm::vec4(-std::sin(a), std::cos(a), 0.0f, 0.0f);
  return t * r * back;
}

// Expects a unit quaternion, for which 2t is the sine of the middle angle. A 60-degree turn about
// z has z = 0.5 and w = 0.866, so t is 0.433 and atan2(0.866, 0.5) gives 60 degrees back. Close to
// t = 0.5 both atan2 arguments can vanish, so the result is pinned to a quarter turn.
float RollOf(float x, float y, float z, float w) {
  const float t = x * y + z * w;
  if (t > 0.499999f) return 1.5707964f;
  if (t < -0.499999f) return -1.5707964f;
  return std::atan2(2.0f * t, 1.0f - 2.0f * (x * x + z * z));
}

}  // namespace uvmath

TextureRenderObject::TextureRenderObject(const std::string& name)
    : RenderObjectGroup(name, glm::vec3(0.0f, 1.0f, 0.0f)) {}

TextureRenderObject::~TextureRenderObject() {
  graphics_.reset();
  pipelineGroup_.clear();
  mediaTextures_.clear();
}

int TextureRenderObject::Init(AppContext* ctx) {
  const int result = RenderObjectGroup::Init(ctx);
  if (!vlm::IsPlayerBuild()) {
    // On a repeated Init the old helper is destroyed before its replacement is constructed.
    graphics_.reset();
    graphics_ = std::make_unique<Graphics>(ctx);
  }
  return result;
}

void TextureRenderObject::OnBeforeRender(Camera* camera, const glm::vec4& viewport) {
  RenderObjectGroup::OnBeforeRender(camera, viewport);
  // The pointer is borrowed for one pass. GetFilteringBoxSize reads it, so the uniform block has
  // to be filled before OnAfterRender clears it.
  currentCamera_ = camera;
}

void TextureRenderObject::OnAfterRender(Camera* camera) {
  currentCamera_ = nullptr;
  RenderObjectGroup::OnAfterRender(camera);
}

const std::map<std::string, ShaderSetup>& TextureRenderObject::ShaderSetups() {
  // GetShaderSetups is asked once and its answer kept, so later changes to what it would return
  // have no effect. The callers hold references and iterators into this map.
  if (!shaderSetupsCached_) {
    shaderSetups_ = GetShaderSetups();
    shaderSetupsCached_ = true;
  }
  return shaderSetups_;
}

// Derives the sampler names from the "RGB" set-up, whatever layout is bound, trying samplerImage
// before tex for each eye. Two required textures may give samplerImage and samplerImageRight. More
// than two, or a name that is not declared, ends in the failed check, so such a subclass has to
// override this.
std::vector<std::string> TextureRenderObject::TextureNames() {
  const auto& shaderSetups = ShaderSetups();
  LCHECK(!shaderSetups.empty());
  const auto it = shaderSetups.find("RGB");
  static const ShaderSetup none;
  const ShaderSetup& rgb = it != shaderSetups.end() ? it->second : none;
  const auto declared = [&](const std::string& name) {
    return rgb.TextureIndexByStageAndName(ShaderStage::FS, StringAtom(name.c_str())) >= 0;
  };
  const int n = RequiredTextureCount();
  if (n <= 0) return {};
  std::vector<std::string> names;
  if (n <= 2) {
    for (const char* suffix : {"", "Right"}) {
      if (int(names.size()) == n) break;
      const std::string image = std::string("samplerImage") + suffix;
      const std::string tex = std::string("tex") + suffix;
      if (declared(image)) {
        names.push_back(image);
      } else if (declared(tex)) {
        names.push_back(tex);
      } else {
        break;
      }
    }
    if (int(names.size()) == n) return names;
  }
  LCHECK(false) << "texture render object: " << Name()
                << " no pre-defined texture name, require override TextureNames()";
  return {};
}

std::vector<int> TextureRenderObject::TextureIndices(const std::string& layout) {
  return TextureIndicesSubPlane(layout, -1);
}

// Takes the names from TextureNames but the slots from the requested layout. Sub-plane 0 of
// samplerImage is looked up as samplerImage_sub0; a negative subPlane means the plain name.
std::vector<int> TextureRenderObject::TextureIndicesSubPlane(const std::string& layout,
                                                             int subPlane) {
  const auto& setups = ShaderSetups();
  const auto it = setups.find(layout);
  if (it == setups.end()) {
    LLOG(E) << "texture render object: " << Name() << " not support texture format: " << layout;
    return {};
  }
  const ShaderSetup& setup = it->second;
  std::vector<int> slots;
  for (const std::string& base : TextureNames()) {
    const std::string name = subPlane < 0 ? base : base + "_sub" + std::to_string(subPlane);
    const int index = setup.TextureIndexByStageAndName(ShaderStage::FS, StringAtom(name.c_str()));
    // All or nothing: one undeclared sampler empties the whole result, so a position in the list
    // always matches the position of its texture.
    if (index < 0) return {};
    slots.push_back(setup.TexBindSlot(index));
  }
  return slots;
}

// Resolves the name against the layout of the latest frame, so it has no set-up to use before
// UpdateMediaTextures. That method also clears the fragment slots, so an extra fragment texture
// has to be bound again after each update.
bool TextureRenderObject::BindTexture(ShaderStage::Code stage, const std::string& samplerName,
                                      Id texture) {
  const auto& setups = ShaderSetups();
  const auto it = setups.find(layoutFormat_);
  if (it == setups.end()) {
    LLOG(E) << "can't bind texture: " << samplerName << ", texture render object: " << Name()
            << " not support texture format: " << layoutFormat_;
    return false;
  }
  const int index = it->second.TextureIndexByStageAndName(stage, StringAtom(samplerName.c_str()));
  if (index < 0) {
    LLOG(E) << "can't bind texture: " << samplerName << ", texture symbol not found";
    return false;
  }
  if (!texture.IsValid()) {
    LLOG(E) << "can't bind texture: " << samplerName << ", Oryol::Id is invaild";
    return false;
  }
  const int slot = it->second.TexBindSlot(index);
  if (stage == ShaderStage::VS && slot >= 0 && slot < GfxConfig::MaxNumVertexTextures) {
    drawState_.VSTexture[slot] = texture;
    return true;
  }
  if (stage == ShaderStage::FS && slot >= 0 && slot < GfxConfig::MaxNumFragmentTextures) {
    drawState_.FSTexture[slot] = texture;
    return true;
  }
  return false;
}

// Builds one pipeline per layout from the same base state. A layout whose shader or pipeline fails
// is left out and the rest go on; the result is still true, and UpdateMediaTextures later refuses
// frames of the absent layout.
bool TextureRenderObject::SetupPipelineGroup(const PipelineSetup& base) {
  pipelineSetupRan_ = true;
  const auto& setups = ShaderSetups();
  if (setups.empty()) return true;
  for (const auto& [layout, shaderSetup] : setups) {
    const char* locator =
        shaderSetup.Locator.Location.Empty() ? "null" : shaderSetup.Locator.Location.AsCStr();
    // Sampling this layout depends on a device feature, so its program is not even created without
    // it.
    if (layout == "OES" && !gfx().QueryFeature(GfxFeature::YUVTarget)) {
      LLOG(W) << "current device doesn't support oes yuv texture, skip oes shader program create";
      continue;
    }
    const Id shader = gfx().CreateResource(shaderSetup);
    if (!shader.IsValid()) {
      LLOG(E) << "failed create shader, " << locator;
      continue;
    }
    PipelineSetup setup = base;
    setup.Shader = shader;
    const Id pipeline = gfx().CreateResource(setup);
    if (!pipeline.IsValid()) {
      LLOG(E) << "failed create pipeline, " << locator;
      continue;
    }
    pipelineGroup_[layout] = pipeline;
  }
  return true;
}

bool TextureRenderObject::UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                                              const vlm::IdxTimed& idxTimed) {
  // Only a subclass that never set up its pipelines breaks the contract; one whose programs
  // all failed to build refuses its frames below instead of ending the process.
  LCHECK(!pipelineGroup_.empty() || pipelineSetupRan_)
      << "Must call SetupPipelineGroup before render";
  LCHECK(frame != nullptr && frame->GetTextureDataCount() > 0);
  const uint64_t count = frame->GetTextureDataCount();
  const std::shared_ptr<MediaTexture>& first = frame->GetTextureData(0).mediaTexture;
  LCHECK(first != nullptr);
  // One pipeline and one layout serve the whole frame, so each further texture has to be of the
  // first one's type.
  for (uint64_t j = 1; j < count; ++j) {
    const auto& other = frame->GetTextureData(int32_t(j)).mediaTexture;
    if (other == nullptr || !MediaTexture::TypeSame(other.get(), first.get())) {
      LLOG(E) << "texture frames has different format";
      return false;
    }
  }
  textureWidth_ = frame->GetTextureWidth();
  textureHeight_ = frame->GetTextureHeight();
  layoutFormat_ = first->GetLayoutFormat();
  // Slots are cleared because the new layout may use fewer of them, and a texture of the previous
  // frame would otherwise stay bound.
  for (Id& id : drawState_.FSTexture) id = Id::InvalidId();

  const auto pipeline = pipelineGroup_.find(layoutFormat_);
  if (pipeline == pipelineGroup_.end()) {
    LLOG(E) << "current render object " << Name()
            << " not support texture frame format: " << layoutFormat_;
    return false;
  }
  drawState_.Pipeline = pipeline->second;

  const std::vector<int> indices = TextureIndices(layoutFormat_);
  const size_t n = indices.size();
  // Surplus textures are accepted and ignored: a frame with two textures can feed an object that
  // samples one.
  if (count < n) {
    LLOG(E) << "required texture count: " << n << ", current have: " << count;
    return false;
  }
  mediaTextures_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& texture = frame->GetTextureData(int32_t(i)).mediaTexture;
    LCHECK(texture != nullptr);
    // A texture without a GPU texture is still recorded: OnRender refuses it and signals the
    // textures it holds, so the producer's frames keep recycling.
    mediaTextures_[i] = texture;
  }
  // Subclasses look up time-dependent data, such as the stabilisation, with this index, so it
  // changes together with the textures.
  idxTimed_ = idxTimed;
  textureUpdated_ = true;
  // Orientation and UV matrix come from the first texture and apply to the whole frame.
  upsideDown_ = first->IsUpsideDown();
  rotation_ = first->GetRotation();
  textureUVMatrix_ = first->textureMatrix;

  if (n > 0) {
    const std::vector<int> sub0 = TextureIndicesSubPlane(layoutFormat_, 0);
    const std::vector<int> sub1 = TextureIndicesSubPlane(layoutFormat_, 1);
    const auto bind = [&](const std::vector<int>& slots, size_t k, Id id) {
      // Sub-planes whose samplers the set-up does not declare stay unbound.
      if (k < slots.size() && slots[k] >= 0 && slots[k] < GfxConfig::MaxNumFragmentTextures) {
        drawState_.FSTexture[slots[k]] = id;
      }
    };
    for (size_t k = 0; k < n; ++k) {
      const MediaTexture& texture = *frame->GetTextureData(int32_t(k)).mediaTexture;
      bind(indices, k, texture.GetTexture());
      if (texture.GetSubPlaneCount() >= 1) bind(sub0, k, texture.GetSubPlaneTexture(0));
      if (texture.GetSubPlaneCount() >= 2) bind(sub1, k, texture.GetSubPlaneTexture(1));
    }
  }
  return true;
}

// Draws only when the required number of textures is recorded and each one can be locked and has a
// valid GPU texture. The locked pointers keep the textures alive until the draw is issued and they
// are signalled.
int TextureRenderObject::OnRender(Camera* camera) {
  const size_t n = mediaTextures_.size();
  bool allPresent = int(n) == RequiredTextureCount();
  bool expired = false;
  bool invalid = false;
  std::vector<std::shared_ptr<MediaTexture>> locked(n);
  for (size_t i = 0; i < n; ++i) {
    std::shared_ptr<MediaTexture> texture = mediaTextures_[i].lock();
    if (texture == nullptr) {
      expired = true;
      break;
    }
    if (!texture->GetTexture().IsValid()) {
      invalid = true;
      break;
    }
    locked[i] = std::move(texture);
  }
  if (invalid) {
    LLOG(E) << "invalid media texture, skip render";
  } else if (allPresent && !expired) {
    // Parameters and uniforms have to be in place before Draw. The flag is true only for the first
    // draw of a new frame, so it is cleared after UpdateParams has seen it; a skipped draw leaves
    // it set.
    UpdateParams(camera, textureUpdated_);
    if (!locked.empty()) ApplyTexParam(locked[0].get());
    textureUpdated_ = false;
    Draw();
  }
  // Signal what was locked, drawn or not: an unsignalled frame is never recycled and a FIFO
  // producer would wait for it for ever.
  for (const auto& texture : locked) {
    if (texture) texture->SignalConsumed();
  }
  if (invalid) return 0;
  if (!allPresent || expired) {
    // A player build still runs the group's own rendering when textures are absent or expired;
    // other builds stop here.
    if (vlm::IsPlayerBuild()) return RenderObjectGroup::OnRender(camera);
    LLOG(E) << "not all texture vaild, skip render";
    return 0;
  }
  return RenderObjectGroup::OnRender(camera);
}

void TextureRenderObject::Draw() { gfx().Draw(0, 1); }

glm::mat4 TextureRenderObject::GetUVTransformMatrix() {
  const float a = ignorePictureRotation_ ? 0.0f : rotation_ * 0.017453292f;
  const glm::mat4 c = uvmath::RotationAboutCentre(a);
  // The rightmost factor acts first: the spherical flip, then the picture rotation, then the
  // texture's own matrix. The upside-down flip comes last. With no rotation and an identity
  // texture matrix the two flips cancel: v = 0.3 becomes 0.7 and then 0.3 again.
  glm::mat4 m = IsSphericalMapping() ? textureUVMatrix_ * c * uvmath::VerticalFlip()
                                     : textureUVMatrix_ * c;
  if (upsideDown_) m = uvmath::VerticalFlip() * m;
  return m;
}

// Returns 0 outside a scene; the sizing methods turn that into a zero box size instead of dividing
// by it.
int TextureRenderObject::SceneViewportHeight() {
  RenderObject* scene = GetScene();
  if (scene == nullptr) return 0;
  return static_cast<Scene*>(scene)->renderViewport_[3];
}

glm::vec2 TextureRenderObject::GetFilteringBoxSize(int width, int height) {
  if (fixedBoxFilteringSize_ != 0.0f) return glm::vec2(fixedBoxFilteringSize_);
  auto* camera = dynamic_cast<OrthographicCamera*>(currentCamera_);
  if (camera == nullptr) return glm::vec2(0.0f);
  const int viewportHeight = SceneViewportHeight();
  if (viewportHeight <= 0) return glm::vec2(0.0f);
  int a = width, b = height;
  // A quarter turn of the picture swaps its sides, and a quarter roll of the camera swaps the
  // choice again. For 4000 x 3000, either one alone selects 4000, while both together select 3000.
  if (!ignorePictureRotation_ && (rotation_ == 90.0f || rotation_ == 270.0f)) std::swap(a, b);
  const glm::quat& q = camera->rotation_;
  const float d = std::fabs(uvmath::RollOf(q.x, q.y, q.z, q.w) * 57.29578f);
  const int size = (std::fabs(d - 90.0f) < 0.1f || std::fabs(d - 270.0f) < 0.1f) ? a : b;
  // The picture's full extent corresponds to a camera span of 2. With top 1, bottom -1 and 2160
  // rows, zoom 1 shows 2160 of them and zoom 2 shows 1080.
  const int visible =
      int(float(size) * (std::fabs(camera->GetTop() - camera->GetBottom()) / camera->GetZoom() *
                         0.5f));
  if (visible == 0) return glm::vec2(0.0f);
  // Texels per viewport pixel. For 2160 visible rows on 1000 pixels the precise form gives 2.16
  // and the integer form 2; 720 rows give 0.72 and 0, so the integer form yields no box size for a
  // magnified picture.
  const float s = preciseBoxFiltering_ != 0 ? float(visible) / float(viewportHeight)
                                            : float(visible / viewportHeight);
  return glm::vec2(s);
}

// Fills the block from the texture and this object's state, then uploads it whole. Both matrices
// are copied column by column. The box size depends on the current camera, so this belongs inside
// a render pass.
void TextureRenderObject::ApplyTexFormatParam(MediaTexture* mediaTexture, TexFormatParam& param) {
  if (mediaTexture == nullptr) return;
  param.data[8].x = mediaTexture->GetUVOffset();
  const glm::mat4 color = mediaTexture->GetColorConvertMatrix();
  for (int i = 0; i < 4; ++i) param.data[4 + i] = color[i];
  const glm::vec2 box = GetFilteringBoxSize(mediaTexture->GetWidth(), mediaTexture->GetHeight());
  param.data[8].z = box.x;
  param.data[8].w = box.y;
  param.data[9].x = float(mediaTexture->GetWidth());
  param.data[9].y = float(mediaTexture->GetHeight());
  const glm::mat4 uv = GetUVTransformMatrix();
  for (int i = 0; i < 4; ++i) param.data[i] = uv[i];
  gfx().applyUniformBlock(ShaderStage::FS, TexFormatParam::kSlot, TexFormatParam::kLayoutHash,
                          reinterpret_cast<const uint8_t*>(param.data), int(sizeof(param.data)));
}

}  // namespace zelrender
