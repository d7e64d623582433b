/*
 * Draws one textured quad with the shader a concrete filter supplies. Init has to come first: it
 * ties the object to a context and builds mesh, shader and pipeline under one resource label,
 * which is released on destruction or when Init gets another context. For a frame, UpdateTextures
 * passes on the input texture, then Draw opens a pass if the filter needs its own, fits the
 * pipeline to it and issues the quad. The mesh and pipeline travel between these steps in
 * drawState_, and the texture region reaches the shader only through the vertices' texture
 * coordinates.
 */
#include "Filters/FilterObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"
#include "iosource/media_build.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

std::string FilterObject::assetDir_ = "./FilterAssets/";

// Each vertex is x, y, z, u, v, running from top left clockwise, with v = 1 at the top. The two
// triangles share the diagonal from corner 0 to corner 2.
const FilterObject::MeshData FilterObject::kMeshData = {
    {{-1.0f, 1.0f, 0.0f, 0.0f, 1.0f},
     {1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
     {1.0f, -1.0f, 0.0f, 1.0f, 0.0f},
     {-1.0f, -1.0f, 0.0f, 0.0f, 0.0f}},
    {0, 1, 2, 0, 2, 3}};

// GLM matrices are column-major, so each line here is one column: a corner's texture coordinate as
// (u, v, 0, 1). One matrix product then transforms all four corners, translation included. The
// columns must keep the corner order of kMeshData.
const glm::mat4 FilterObject::kFullRegion(0.0f, 1.0f, 0.0f, 1.0f,  // corner 0
                                          1.0f, 1.0f, 0.0f, 1.0f,  // corner 1
                                          1.0f, 0.0f, 0.0f, 1.0f,  // corner 2
                                          0.0f, 0.0f, 0.0f, 1.0f);

namespace {

// One language with a vertex shader, as byte code or source, is enough; the fragment shader is not
// looked at.
bool IsShaderSetupValid(const ShaderSetup& setup) {
  for (int lang = 0; lang < 5; lang++) {
    const auto code = static_cast<ShaderLang::Code>(lang);
    const void* ptr = nullptr;
    uint32_t size = 0;
    setup.VertexShaderByteCode(code, ptr, size);
    if (ptr != nullptr && size != 0) return true;
    if (!setup.VertexShaderSource(code).Empty()) return true;
  }
  return false;
}

}  // namespace

// The player's base keeps the quad of kMeshData in an immutable buffer.
bool FilterObject::FixedQuad() const { return fixedQuad_ || vlm::IsPlayerBuild(); }

FilterObject::FilterObject() = default;

FilterObject::~FilterObject() { FreeLabel(&resourceLabel_); }

// Goes through gfxRef_ because gfx() asserts on a missing context, and the destructor calls this
// even if Init never ran.
void FilterObject::FreeLabel(ResourceLabel* label) { gfxRef_.FreeLabel(label); }

Gfx& FilterObject::gfx() const {
  o_assert(this->appContext_);
  return *appContext_->gfx();
}

void FilterObject::Init(AppContext* context) {
  if (inited_ && context == appContext_) return;
  // Must precede the new gfxRef_ below: the old label belongs to the Gfx of the previous context.
  FreeLabel(&resourceLabel_);
  appContext_ = context;
  gfxRef_ = GfxWeakRef(&gfx());
  gfx().PushResourceLabel();
  InitResources();
  resourceLabel_ = gfx().PopResourceLabel();
  inited_ = true;
}

// Positions stay fixed and only the texture coordinates follow the region. A region that halves u
// turns the corners' u values 0, 1, 1, 0 into 0, 0.5, 0.5, 0, so the left half of the texture
// fills the quad.
void FilterObject::ComputeVertices() {
  const glm::mat4 m = FixedQuad() ? kFullRegion : textureMeshRegion_ * kFullRegion;
  for (int i = 0; i < 4; i++) {
    vertices_[i][0] = kMeshData.vertices[i][0];
    vertices_[i][1] = kMeshData.vertices[i][1];
    vertices_[i][2] = 0.0f;
    vertices_[i][3] = m[i].x;
    vertices_[i][4] = m[i].y;
  }
}

void FilterObject::InitResources() {
  ComputeVertices();
  const bool fixed = FixedQuad();
  meshSetup_ = MeshSetup::FromData(Usage::Static, Usage::Static);
  // SetTextureMeshRegion rewrites the vertices later, which an immutable buffer would not allow.
  if (!fixed) meshSetup_.VertexUsage = Usage::Dynamic;
  meshSetup_.Layout = VertexLayout();
  meshSetup_.Layout.Add(VertexAttr::Position, VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  meshSetup_.NumVertices = 4;
  meshSetup_.NumIndices = 6;
  meshSetup_.IndicesType = IndexType::Index16;
  meshSetup_.VertexDataOffset = 0;
  // Vertices and indices share one upload, so the indices start right after four vertices of five
  // floats, at byte 80. MeshData has to keep that layout.
  meshSetup_.IndexDataOffset = int(sizeof(vertices_));
  meshSetup_.AddPrimitiveGroup(PrimitiveGroup(0, 6));
  MeshData block;
  std::memcpy(block.vertices, vertices_, sizeof(vertices_));
  std::memcpy(block.indices, kMeshData.indices, sizeof(block.indices));
  drawState_.Mesh[0] = gfx().CreateResource(meshSetup_, &block, int(sizeof(block)));
  shaderSetup_ = GetShaderSetup();
  SetupPipeline(gfx().DisplayAttrs());
}

// Shader and pipeline come from the cache, so Draw can call this for each pass; a new pipeline is
// needed only when the depth format or sample count differs from those seen before.
void FilterObject::SetupPipeline(const DisplayAttrs& attrs) {
  LCHECK(IsShaderSetupValid(shaderSetup_) && !meshSetup_.Layout.Empty())
      << "shaderSetup_ and meshSetup_.Layout should set in method InitResources";
  gfx().PushResourceLabel(resourceLabel_);
  const Id shader = gfx().CreateOrGetResourceFromCache(shaderSetup_);
  PipelineSetup pip = PipelineSetup::FromLayoutAndShader(meshSetup_.Layout, shader);
  pip.BlendState.DepthFormat = attrs.DepthPixelFormat;
  pip.RasterizerState.SampleCount = attrs.SampleCount;
  pip.DepthStencilState.DepthWriteEnabled = false;
  drawState_.Pipeline = gfx().CreateOrGetResourceFromCache(pip);
  gfx().PopResourceLabel();
}

void FilterObject::Draw(const glm::vec4& viewport, const std::vector<RenderPassItem*>& passes,
                        const PassAction& action) {
  // Such a filter draws into the pass the caller has already opened; the passes and the action are
  // ignored and the current pipeline is kept.
  if (InPass()) {
    Draw(viewport);
    return;
  }
  const RenderPassItem* pass = passes.empty() ? nullptr : passes.front();
  if (pass) {
    gfx().BeginPass(pass->passId, action);
  } else {
    gfx().BeginPass(action);
  }
  // Has to follow BeginPass, because PassAttrs describes the pass now open, which may differ from
  // the display attributes used at Init.
  SetupPipeline(gfx().PassAttrs());
  Draw(viewport);
  gfx().EndPass();
}

void FilterObject::Draw(const glm::vec4& viewport) {
  gfx().ApplyDrawState(drawState_);
  gfx().ApplyViewPort(int(std::round(viewport.x)), int(std::round(viewport.y)),
                      int(std::round(viewport.z)), int(std::round(viewport.w)));
  // Uniforms go to the pipeline just bound, so this stays after ApplyDrawState and before the draw
  // call.
  ApplyParams();
  gfx().Draw(0, 1);
}

void FilterObject::UpdateTextures(const std::vector<Id>& ids) {
  // An empty list leaves the previous input texture in place.
  if (!ids.empty()) SetInputTexture(ids.front());
}

void FilterObject::UpdateTextures(const std::vector<Id>& ids,
                                  const std::vector<RenderPassItem*>& passes) {
  (void)passes;
  UpdateTextures(ids);
}

void FilterObject::SetInscribedRect(const glm::vec4& rect) {
  if (vlm::IsPlayerBuild()) return;
  inscribedRect_ = rect;
}

// Before Init the region is only stored, and InitResources works it into the first vertices.
// Afterwards the vertices are recomputed and uploaded at once. With a fixed quad the stored region
// has no effect.
void FilterObject::SetTextureMeshRegion(const glm::mat4& region) {
  textureMeshRegion_ = region;
  if (!inited_ || FixedQuad() || !drawState_.Mesh[0].IsValid()) return;
  ComputeVertices();
  gfx().UpdateVertices(drawState_.Mesh[0], vertices_, int(sizeof(vertices_)));
}

glm::vec2 FilterObject::GetFixedOutputSize() const {
  LCHECK(hasFixedOutputSize_);
  return fixedOutputSize_;
}

// The name is compared with the block's type, and only the first match is filled; an unknown name
// does nothing. The smaller size wins: 80 bytes offered to a 64-byte block upload 64, while 48
// bytes upload 48.
void ApplyUniformBlockByName(Gfx& gfx, const ShaderSetup& setup, const char* name,
                             const void* data, int byteSize) {
  for (int i = 0; i < setup.NumUniformBlocks(); i++) {
    if (std::strcmp(setup.UniformBlockType(i).AsCStr(), name) != 0) continue;
    const int size = std::min(byteSize, int(setup.UniformBlockByteSize(i)));
    gfx.applyUniformBlock(setup.UniformBlockBindStage(i), setup.UniformBlockBindSlot(i),
                          setup.UniformBlockLayoutHash(i), static_cast<const uint8_t*>(data),
                          size);
    return;
  }
}

}  // namespace zelrender
