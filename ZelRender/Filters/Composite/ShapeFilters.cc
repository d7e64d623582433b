/*
 * Draws the input through four geometric programs: a disc moved and resized, a crop, a rounded
 * mask worked out per pixel, and a matrix applied to the quad. Setters write into a heap-held
 * block, and `ApplyParams` uploads it under the type name of the matching block constant. The
 * circle and the rounded rectangle also need the viewport size, so their `Draw` completes the
 * block before calling `FilterObject::Draw`. The circle brings its own mesh and therefore replaces
 * the base `InitResources` instead of extending it.
 */
#include "Composite/ShapeFilters.h"

#include <cmath>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Assets/Gfx/MeshBuilder.h"
#include "Filters/FilterProgram.h"
#include "Gfx/Gfx.h"
#include "Programs/ProgramSetup.h"

namespace zelrender {

namespace {

using Oryol::ShaderStage;
using programs::MakeSetup;
using programs::UniformBlockReg;

// 96 bytes are six vec4: the matrix in 0 to 3, the size of one pixel along x and y in 4, and the
// source centre with both radii in 5. `CircleFilter::Draw` fills them by float index, 0 to 23.
constexpr UniformBlockReg kCircleVS{"VSParams", "_20", 96, 4013086419u, ShaderStage::VS, 0};
constexpr UniformBlockReg kCutFS{"FSParams", "_12", 16, 472736759u, ShaderStage::FS, 0};
constexpr UniformBlockReg kRoundedFS{"FSParams", "_63", 16, 3331165733u, ShaderStage::FS, 0};
// The name here is "VSParam", without the circle's final s; it has to stay equal to the array name
// in `kTransformVSSource`.
constexpr UniformBlockReg kTransformVS{"VSParam", "_19", 64, 2635524038u, ShaderStage::VS, 0};

// The vertex and index counts follow from this: 64 + 1 = 65 vertices and 64 * 3 = 192 indices,
// which fit 16-bit indices.
constexpr int kDiscSegments = 64;

// The rim vertex at angle a lands at targetCenter + targetRadius (cos a, sin a) and samples
// (sourceCenter + sourceRadius (cos a, sin a)) / viewport size.
const char* const kCircleVSSource = ZR_GLSL_PRELUDE
    "uniform vec4 VSParams[6];\n"
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 texcoord;\n"
    "void main() {\n"
    "  gl_Position = mat4(VSParams[0], VSParams[1], VSParams[2], VSParams[3]) *\n"
    "      vec4(position.x * VSParams[5].w, position.y * VSParams[5].w, position.z, 1.0);\n"
    "  texcoord = VSParams[5].xy + 2.0 * texcoord0.x * VSParams[5].z * VSParams[4].xy +\n"
    "             2.0 * texcoord0.y * VSParams[5].z * VSParams[4].zw;\n"
    "}\n";

const char* const kCopyFS = ZR_FILTER_FS_HEAD
    "void main() {\n"
    "  fragColor = texture(inputTexture, texcoord);\n"
    "}\n";

// Interpolates between the two corners on each axis. With the rectangle (0.25, 0, 0.75, 1),
// texcoord.x = 0 reads u = 0.25 and 1 reads 0.75; with x0 = 1 and x1 = 0, texcoord.x = 0.25 reads
// 0.75.
const char* const kCutFSSource = ZR_FILTER_FS_HEAD
    "uniform vec4 FSParams[1];\n"
    "void main() {\n"
    "  float u = FSParams[0].x + texcoord.x * (FSParams[0].z - FSParams[0].x);\n"
    "  float v = FSParams[0].y + texcoord.y * (FSParams[0].w - FSParams[0].y);\n"
    "  fragColor = texture(inputTexture, vec2(u, v));\n"
    "}\n";

// Works in pixels, so corners stay round on any aspect ratio. For a 100 x 100 viewport with r = 10
// and m = 5, the lower-left arc is centred at (15, 15): pixel (6, 6) has squared distance 162 >
// 100 and becomes background, while (8, 8) has 98 and shows the input. The last two tests cut the
// straight edges at the inset. The background is white with zero alpha, and the edge is not
// smoothed.
const char* const kRoundedFSSource = ZR_FILTER_FS_HEAD
    "uniform vec4 FSParams[1];\n"
    "bool outsideCorner(vec2 p, vec2 c, float r2) {\n"
    "  vec2 d = p - c;\n"
    "  return dot(d, d) > r2;\n"
    "}\n"
    "void main() {\n"
    "  float r = FSParams[0].x;\n"
    "  float m = FSParams[0].y;\n"
    "  float W = FSParams[0].z;\n"
    "  float H = FSParams[0].w;\n"
    "  vec2 p = vec2(texcoord.x * W, texcoord.y * H);\n"
    "  vec4 background = vec4(1.0, 1.0, 1.0, 0.0);\n"
    "  float r2 = r * r;\n"
    "  float lo = r + m;\n"
    "  float hiX = W - r - m;\n"
    "  float hiY = H - r - m;\n"
    "  if (p.x < lo && p.y < lo && outsideCorner(p, vec2(lo, lo), r2)) { fragColor = background; "
    "return; }\n"
    "  if (p.x < lo && p.y > hiY && outsideCorner(p, vec2(lo, hiY), r2)) { fragColor = background; "
    "return; }\n"
    "  if (p.x > hiX && p.y < lo && outsideCorner(p, vec2(hiX, lo), r2)) { fragColor = background; "
    "return; }\n"
    "  if (p.x > hiX && p.y > hiY && outsideCorner(p, vec2(hiX, hiY), r2)) { fragColor = "
    "background; return; }\n"
    "  if (p.x < m || p.x > W - m) { fragColor = background; return; }\n"
    "  if (p.y < m || p.y > H - m) { fragColor = background; return; }\n"
    "  fragColor = texture(inputTexture, texcoord);\n"
    "}\n";

const char* const kTransformVSSource = ZR_GLSL_PRELUDE
    "uniform vec4 VSParam[4];\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 texcoord;\n"
    "void main() {\n"
    "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n"
    "  texcoord = texcoord0;\n"
    "}\n";

}  // namespace

Oryol::ShaderSetup CircleFilterProgram::Setup() {
  return MakeSetup("CircleFilterProgram", 3, kCircleVSSource, kCopyFS, {kCircleVS},
                   {"inputTexture"});
}
Oryol::ShaderSetup CutFilterProgram::Setup() {
  return MakeSetup("CutFilterProgram", 4, ZR_FILTER_VS_TEXCOORD, kCutFSSource, {kCutFS},
                   {"inputTexture"});
}
Oryol::ShaderSetup RoundedRectangleProgram::Setup() {
  return MakeSetup("RoundedRectangleProgram", 4, ZR_FILTER_VS_TEXCOORD, kRoundedFSSource,
                   {kRoundedFS}, {"inputTexture"});
}
Oryol::ShaderSetup Transform3DProgram::Setup() {
  return MakeSetup("Transform3DProgram", 4, kTransformVSSource, kCopyFS, {kTransformVS},
                   {"inputTexture"});
}

// ---- CircleFilter ----

const std::string CircleFilter::name = "CircleFilter";
const std::string CircleFilter::nickname = "Circle";

CircleFilter::CircleFilter() : params_(std::make_unique<Params>()) {
  // The disc is not the base quad: a texture-mesh region must not rewrite its first vertices.
  fixedQuad_ = true;
}
CircleFilter::~CircleFilter() = default;

Oryol::ShaderSetup CircleFilter::GetShaderSetup() { return CircleFilterProgram::Setup(); }

// The size is queried only for a valid texture while `appContext_` is set; otherwise `inputSize`
// keeps its last value. The slot is assigned either way, so an invalid id clears the input.
void CircleFilter::SetInputTexture(const Oryol::Id& texture) {
  if (texture.IsValid() && appContext_) {
    const Oryol::TextureSetup ts = gfx().QueryTextureSetup(texture);
    params_->inputSize = glm::vec2(float(ts.Width), float(ts.Height));
  }
  drawState_.FSTexture[0] = texture;
}

// Builds a unit disc around the origin, so centre and radius can change per draw through the block
// without touching the mesh. Counts, layout and primitive group must be declared before `Begin`,
// which sizes the buffer the two pointers refer to.
Oryol::SetupAndData<Oryol::MeshSetup> CircleFilter::BuildDiscMesh() {
  using namespace Oryol;
  MeshBuilder mb;
  mb.NumVertices = kDiscSegments + 1;
  mb.NumIndices = kDiscSegments * 3;
  mb.IndicesType = IndexType::Index16;
  mb.Layout.Add(VertexAttr::Position, VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  mb.PrimitiveGroups.push_back(PrimitiveGroup(0, kDiscSegments * 3));
  mb.Begin();
  float* v = reinterpret_cast<float*>(mb.VertexPointer());
  // The centre vertex: three position floats and two texture floats, all zero, so the shader
  // samples exactly the source centre there.
  for (int i = 0; i < 5; i++) *v++ = 0.0f;
  for (int j = 1; j <= kDiscSegments; j++) {
    // Vertex j = 17 has a = 16 * 2 pi / 64 = pi / 2, so it lies at (0, 1) with texture coordinate
    // (0, 0.5). The half is undone by the factor 2.0 in the vertex shader; change both or neither.
    const double a = double(j - 1) * 2.0 * M_PI / kDiscSegments;
    const float c = float(std::cos(a));
    const float s = float(std::sin(a));
    *v++ = c;
    *v++ = s;
    *v++ = 0.0f;
    *v++ = 0.5f * c;
    *v++ = 0.5f * s;
  }
  uint16_t* idx = reinterpret_cast<uint16_t*>(mb.IndexPointer());
  for (int j = 1; j <= kDiscSegments; j++) {
    *idx++ = 0;
    *idx++ = uint16_t(j);
    *idx++ = uint16_t(j == kDiscSegments ? 1 : j + 1);  // closes the fan at the seam
  }
  return mb.Build();
}

// `SetupPipeline` is handed only the display attributes, so the disc's `meshSetup_` and the shader
// set-up are stored before it is called.
void CircleFilter::InitResources() {
  Oryol::SetupAndData<Oryol::MeshSetup> disc = BuildDiscMesh();
  meshSetup_ = disc.Setup;
  drawState_.Mesh[0] = gfx().CreateResource(disc.Setup, disc.Data.Data(), disc.Data.Size());
  shaderSetup_ = GetShaderSetup();
  SetupPipeline(gfx().DisplayAttrs());
}

// Sets up a space measured in viewport pixels with its origin in the middle. In an 800 x 600
// viewport the target centre (400, 300) translates by zero, while (0, 0) moves to (-400, -300),
// the lower-left corner. Width and height must be non-zero, as they are divisors below.
void CircleFilter::Draw(const glm::vec4& viewport) {
  const float W = viewport.z;
  const float H = viewport.w;
  const glm::mat4 p = glm::ortho(-W / 2.0f, W / 2.0f, -H / 2.0f, H / 2.0f, 0.01f, 10.0f);
  // The eye is one unit in front of the disc's plane, which puts the disc between the near plane
  // at 0.01 and the far plane at 10.
  const glm::mat4 v = glm::lookAt(glm::vec3(0, 0, 1), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
  const glm::mat4 t = glm::translate(
      glm::mat4(1.0f),
      glm::vec3(params_->targetCenter.x - W / 2.0f, params_->targetCenter.y - H / 2.0f, 0.0f));
  const glm::mat4 mvp = p * v * t;
  float* block = params_->vsParams;
  // glm stores matrices by column, matching the shader's `mat4` built from four column vectors.
  std::memcpy(block, glm::value_ptr(mvp), 64);
  // Each axis has its own pixel size, so the source radius covers a round area in pixels even when
  // the viewport is not square.
  block[16] = 1.0f / W;
  block[17] = 0.0f;
  block[18] = 0.0f;
  block[19] = 1.0f / H;
  // The source is measured in viewport pixels, not in those of the input texture. With centre
  // (200, 150) and radius 80 in an 800 x 600 viewport, the rim vertex at angle 0 samples u = 0.25
  // + 80 / 800 = 0.35 and v = 0.25.
  block[20] = params_->sourceCenter.x / W;
  block[21] = params_->sourceCenter.y / H;
  block[22] = params_->sourceRadius;
  block[23] = params_->targetRadius;
  FilterObject::Draw(viewport);
}

void CircleFilter::ApplyParams() {
  // Only the 24 floats at the start of `Params` are uploaded; the fields after them reach the
  // shader through the values `Draw` derives.
  ApplyUniformBlockByName(gfx(), shaderSetup_, kCircleVS.typeName, params_->vsParams, 96);
}

// ---- CutFilter ----

const std::string CutFilter::name = "CutFilter";
const std::string CutFilter::nickname = "Cut";

// Until `SetCutRect` is called the rectangle is all zero and every output pixel samples the input
// at (0, 0).
CutFilter::CutFilter() : params_(std::make_unique<glm::vec4>(0.0f)) { aspectMode_ = EQUAL_SCREEN; }
CutFilter::~CutFilter() = default;

Oryol::ShaderSetup CutFilter::GetShaderSetup() { return CutFilterProgram::Setup(); }
void CutFilter::SetInputTexture(const Oryol::Id& texture) { drawState_.FSTexture[0] = texture; }
void CutFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, kCutFS.typeName, glm::value_ptr(*params_), 16);
}

// ---- RoundedRectangleFilter ----

const std::string RoundedRectangleFilter::name = "RoundedRectangleFilter";
const std::string RoundedRectangleFilter::nickname = "RoundedRectangle";

// Starts with a corner radius of 10 and no inset; the last two components are the viewport size,
// which `Draw` overwrites each time.
RoundedRectangleFilter::RoundedRectangleFilter()
    : params_(std::make_unique<glm::vec4>(10.0f, 0.0f, 0.0f, 0.0f)) {}
RoundedRectangleFilter::~RoundedRectangleFilter() = default;

Oryol::ShaderSetup RoundedRectangleFilter::GetShaderSetup() {
  return RoundedRectangleProgram::Setup();
}
void RoundedRectangleFilter::SetInputTexture(const Oryol::Id& texture) {
  drawState_.FSTexture[0] = texture;
}
void RoundedRectangleFilter::Draw(const glm::vec4& viewport) {
  params_->z = viewport.z;
  params_->w = viewport.w;
  FilterObject::Draw(viewport);
}
void RoundedRectangleFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, kRoundedFS.typeName, glm::value_ptr(*params_), 16);
}

// ---- Transform3DFilter ----

const std::string Transform3DFilter::name = "Transform3DFilter";
const std::string Transform3DFilter::nickname = "Transform3D";

// The identity leaves the quad where its vertices put it.
Transform3DFilter::Transform3DFilter() : transform_(std::make_unique<glm::mat4>(1.0f)) {}
Transform3DFilter::~Transform3DFilter() = default;

Oryol::ShaderSetup Transform3DFilter::GetShaderSetup() { return Transform3DProgram::Setup(); }
void Transform3DFilter::SetInputTexture(const Oryol::Id& texture) {
  drawState_.FSTexture[0] = texture;
}
// The matrix result is the clip-space position, with no projection or aspect correction added.
// Rotating by 90 degrees about z in an 800 x 600 viewport therefore distorts the picture unless
// the caller's matrix allows for the aspect.
void Transform3DFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, kTransformVS.typeName, glm::value_ptr(*transform_),
                          64);
}

}  // namespace zelrender
