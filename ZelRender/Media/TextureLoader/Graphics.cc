/*
 * Draws a texture on one shared quad mesh, with a shader program for each effect. A draw reads the
 * attributes of the open pass, gets a matching pipeline through the facade's caches, lets Prepare
 * bind pipeline, mesh and texture and set the viewport, then uploads its uniform blocks and issues
 * the draw. The uniform data is plain float arrays filled by position, so a change to a shader's
 * block needs the same change here.
 */
#include "TextureLoader/Graphics.h"

#include <cmath>
#include <glm/gtc/type_ptr.hpp>

#include "Builder/MeshBuilders.h"
#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "Programs/ShaderPrograms.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace {

// Feeds block `index` of the program with the stage, slot, hash and size it registers.
template <size_t N>
void Apply(Gfx& gfx, const ShaderSetup& program, int index, const float (&data)[N]) {
  // The array reference keeps N, so sizeof(data) is the size of the whole block, 128 bytes for
  // float[32]; a pointer parameter would give the size of the pointer. The assert catches an array
  // that no longer fits the shader's block.
  o_assert(program.UniformBlockByteSize(index) == sizeof(data));
  gfx.applyUniformBlock(program.UniformBlockBindStage(index), program.UniformBlockBindSlot(index),
                        program.UniformBlockLayoutHash(index),
                        reinterpret_cast<const uint8_t*>(data), int(sizeof(data)));
}

// Scales y by s: 1 leaves the quad as it is, -1 turns it upside down.
glm::mat4 FlipMatrix(float s) { return glm::mat4(1, 0, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

void Put(float* dst, const glm::mat4& m) {
  const float* p = glm::value_ptr(m);
  for (int i = 0; i < 16; i++) dst[i] = p[i];
}

}  // namespace

const VertexLayout& Graphics::QuadLayout() {
  static const VertexLayout layout = [] {
    VertexLayout l;
    l.Add(VertexAttr::Position, VertexFormat::Float3)
        .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
    return l;
  }();
  return layout;
}

Graphics::Graphics(AppContext* context) : context_(context) {
  Gfx& g = gfx();
  gfxRef_ = GfxWeakRef(&g);
  // The mesh is created between push and pop, so it belongs to label_ and the destructor can free
  // it by that label. Pipelines are requested later, outside this label.
  g.PushResourceLabel();
  const auto plane = BuildPlane(1.0f, 1, 1, QuadLayout(), glm::mat3(1.0f));
  quadMesh_ = g.CreateResource(plane.Setup, plane.Data.Data(), plane.Data.Size());
  label_ = g.PopResourceLabel();
}

Graphics::~Graphics() { gfxRef_.FreeLabel(&label_); }

Gfx& Graphics::gfx() const {
  o_assert(this->context_ && this->context_->gfx());
  return *context_->gfx();
}

Id Graphics::Pipeline(const DisplayAttrs& attrs, const ShaderSetup& shader) {
  Gfx& g = gfx();
  PipelineSetup ps;
  ps.Locator = Locator::NonShared();
  // Formats and sample count come from the pass attributes because a pipeline has to agree with
  // the pass it draws into.
  ps.BlendState.ColorFormat = attrs.ColorPixelFormat;
  ps.BlendState.DepthFormat = attrs.DepthPixelFormat;
  ps.RasterizerState.SampleCount = uint16_t(attrs.SampleCount);
  // The quad is drawn whatever depth the pass already holds.
  ps.DepthStencilState.DepthCmpFunc = CompareFunc::Always;
  ps.DepthStencilState.DepthWriteEnabled = true;
  ps.BlendColor = glm::vec4(1.0f, 1.0f, 1.0f, 1.0f);
  ps.Layouts[0] = QuadLayout();
  ps.PrimType = PrimitiveType::Triangles;
  ps.Shader = g.CreateOrGetResourceFromCache(shader);
  return g.CreateOrGetResourceFromCache(ps);
}

Id Graphics::GetQuadPipeline(const DisplayAttrs& attrs) {
  return Pipeline(attrs, QuadProgram::Setup());
}

Id Graphics::GetNormalPipeline(const DisplayAttrs& attrs) {
  return Pipeline(attrs, NormalProgram::Setup());
}

Id Graphics::GetPaddingPipeline(const DisplayAttrs& attrs, PaddingType type) {
  switch (type) {
    case PaddingType::Repeat:
      return Pipeline(attrs, RepeatPaddingProgram::Setup());
    case PaddingType::Mirror:
      return Pipeline(attrs, MirrorPaddingProgram::Setup());
    // Any value other than Repeat and Mirror ends here, including an integer cast to the enum.
    default:
      return Id::InvalidId();
  }
}

float Graphics::Prepare(Id pipeline, Id texture, const DrawOptions& options,
                        const DisplayAttrs& attrs) {
  Gfx& g = gfx();
  DrawState ds;
  ds.Pipeline = pipeline;
  ds.Mesh[0] = quadMesh_;
  ds.FSTexture[0] = texture;
  g.ApplyDrawState(ds);
  if (options.viewport) {
    // The viewport is given in floats and truncated to whole pixels, so an x of 10.7 becomes 10.
    const glm::vec4& v = *options.viewport;
    g.ApplyViewPort(int(v.x), int(v.y), int(v.z), int(v.w), false);
  } else {
    g.ApplyViewPort(0, 0, attrs.FramebufferWidth, attrs.FramebufferHeight, false);
  }
  return options.flipY.value_or(false) ? -1.0f : 1.0f;
}

void Graphics::DrawQuad(Id texture, const DrawOptions& options) {
  Gfx& g = gfx();
  const DisplayAttrs attrs = g.PassAttrs();
  const ShaderSetup program = QuadProgram::Setup();
  const float s = Prepare(Pipeline(attrs, program), texture, options, attrs);
  float vs[32];
  Put(vs, FlipMatrix(s));
  Put(vs + 16, options.uvTransform.value_or(glm::mat4(1.0f)));
  Apply(g, program, 0, vs);
  g.Draw(0, 1);
}

void Graphics::DrawQuadWithBoxSampling(Id texture, const DrawOptions& options) {
  Gfx& g = gfx();
  const DisplayAttrs attrs = g.PassAttrs();
  const TextureSetup ts = g.QueryTextureSetup(texture);
  const float tw = float(ts.Width), th = float(ts.Height);
  const float fw = float(attrs.FramebufferWidth), fh = float(attrs.FramebufferHeight);
  const ShaderSetup program = NormalProgram::Setup();
  const float s = Prepare(Pipeline(attrs, program), texture, options, attrs);
  float vs[16];
  Put(vs, FlipMatrix(s));
  Apply(g, program, 0, vs);

  // Floats 0-15 and 16-31 are two matrices and the single values start at 32; entries not set
  // below stay zero. fs[34] and fs[35] are source texels per framebuffer pixel: a 1920x1080
  // texture in a 960x540 framebuffer gives 2 and 2.
  float fs[40] = {};
  glm::mat4 t(1.0f);
  if (g.TextureCoordOrigin() != 0) {
    // glm matrices are indexed by column first, so t[1][1] scales v and t[3][1] shifts it: v =
    // 0.25 becomes 0.75.
    t[1][1] = -1.0f;  // v' = 1 - v
    t[3][1] = 1.0f;
  }
  Put(fs, t);
  Put(fs + 16, glm::mat4(1.0f));
  fs[32] = 0.0f;
  fs[34] = tw / fw;
  fs[35] = th / fh;
  fs[36] = tw;
  fs[37] = th;
  Apply(g, program, 1, fs);
  g.Draw(0, 1);
}

void Graphics::DrawQuadWithRepeatPadding(Id texture, const DrawOptions& options,
                                         glm::vec2 imageSize, glm::vec2 bufferSize) {
  const float iw = imageSize.x, ih = imageSize.y, bw = bufferSize.x, bh = bufferSize.y;
  // The negated form also rejects NaN sizes, for which each comparison is false; testing for <= 0
  // would let them through.
  if (!(iw > 0 && ih > 0 && bw > 0 && bh > 0)) {
    LLOG(E) << "Error: image/buffer size should greater than zero. Please check.";
    return;
  }
  // Only whole texels count: a width difference of 0.5 truncates to 0 and takes the fallback.
  const float d = std::trunc(bw - iw);
  if (!(d > 0) || !(ih == bh)) {
    LLOG(E) << "Error: repeat-padding-drawQuad failed by size-not-match, fallback to "
               "no-padding drawQuad.";
    DrawQuad(texture, options);
    return;
  }
  // The odd column of an odd padding goes to the right.
  const float left = std::floor(d / 2.0f);
  // The shader gets the paddings as fractions of the image width. A 100-wide image in a 105-wide
  // buffer has d = 5, left 2 and right 3, which gives 0.02 and 0.03.
  DrawPadded(RepeatPaddingProgram::Setup(), texture, options,
             {left / iw, (d - left) / iw, 0.0f, 0.0f});
}

void Graphics::DrawQuadWithMirrorPadding(Id texture, const DrawOptions& options,
                                         glm::vec2 imageSize, glm::vec2 bufferSize) {
  const float iw = imageSize.x, ih = imageSize.y, bw = bufferSize.x, bh = bufferSize.y;
  if (!(iw > 0 && ih > 0 && bw > 0 && bh > 0)) {
    LLOG(E) << "Error: image/buffer size should greater than zero. Please check.";
    return;
  }
  // One larger side is enough here, unlike in the repeat case. A 100x50 image in a 120x50 buffer
  // has dx = 20 and dy = 0 and passes the paddings 0.2 and 0.
  const float dx = std::trunc(bw - iw), dy = std::trunc(bh - ih);
  if (!(dx > 0) && !(dy > 0)) {
    LLOG(E) << "Error: mirror-padding-drawQuad failed with negative size, fallback to "
               "no-padding drawQuad.";
    DrawQuad(texture, options);
    return;
  }
  DrawPadded(MirrorPaddingProgram::Setup(), texture, options, {dx / iw, dy / ih, 0.0f, 0.0f});
}

void Graphics::DrawPadded(const ShaderSetup& program, Id texture, const DrawOptions& options,
                          const float (&padding)[4]) {
  Gfx& g = gfx();
  const DisplayAttrs attrs = g.PassAttrs();
  const float s = Prepare(Pipeline(attrs, program), texture, options, attrs);
  float vs[32];
  Put(vs, FlipMatrix(s));
  // The second matrix stays the identity, as options.uvTransform is not read on this path; the
  // padding reaches the shader through block 1.
  Put(vs + 16, glm::mat4(1.0f));
  Apply(g, program, 0, vs);
  Apply(g, program, 1, padding);
  g.Draw(0, 1);
}

}  // namespace zelrender
