// The two programs only the converters use: one external image, and NV12 in two rectangle
// textures addressed in texels.
#include "ColorConvert/ColorConverter.h"

namespace zelrender {
namespace {

// The programs read position at location 0 and texcoord0 at location 2. A vertex is 24 bytes, four
// floats then two, so a quad drawn with these programs must be packed in that order.
Oryol::VertexLayout InputLayout() {
  Oryol::VertexLayout l;
  l.Add(Oryol::VertexAttr::Position, Oryol::VertexFormat::Float4)
      .Add(Oryol::VertexAttr::TexCoord0, Oryol::VertexFormat::Float2);
  return l;
}

// The language code is passed by number; the sources it tags start with "#version 300 es".
constexpr Oryol::ShaderLang::Code kGLSLES3 = static_cast<Oryol::ShaderLang::Code>(2);

// The matrix arrives as four vec4 columns, the way glm stores a mat4, so its 64 bytes need no
// reordering.
const char* const kOesVS =
    "#version 300 es\n"
    "uniform vec4 VSParam[4];\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 texcoord;\n"
    "void main() {\n"
    "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n"
    "  texcoord = texcoord0;\n"
    "}\n";

const char* const kOesFS =
    "#version 300 es\n"
    "#ifdef GL_EXT_YUV_target\n"
    "#extension GL_EXT_YUV_target : require\n"
    "#define ZR_YUV_TARGET 1\n"
    "#elif defined(GL_OES_EGL_image_external_essl3)\n"
    "#extension GL_OES_EGL_image_external_essl3 : require\n"
    "#else\n"
    "#extension GL_OES_EGL_image_external : require\n"
    "#endif\n"
    "precision mediump float;\n"
    "precision highp int;\n"
    "uniform vec4 FSParam[4];\n"
    "#ifdef ZR_YUV_TARGET\n"
    "uniform __samplerExternal2DY2YEXT tex;\n"
    "#else\n"
    "uniform samplerExternalOES tex;\n"
    "#endif\n"
    "in vec2 texcoord;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() {\n"
    "  mat4 m = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]);\n"
    "  vec4 s = texture(tex, texcoord);\n"
    "#ifdef ZR_YUV_TARGET\n"
    "  vec4 c = m * vec4(s.rgb - vec3(0.0, 0.50196, 0.50196), 1.0);\n"
    "#else\n"
    "  // The tiny term keeps FSParam in use, so its block stays bound.\n"
    "  vec4 p = 0.0001 * vec4(m[0][0], m[1][1], m[2][2], m[3][3]);\n"
    "  vec4 c = mix(s, p, 0.0001);\n"
    "#endif\n"
    "  fragColor = vec4(c.rgb, 1.0);\n"
    "}\n";

// GLSL wants #version ahead of everything but comments and white space, so this literal must come
// first when it is joined to a source.
#define ZR_PRELUDE_330                                     \
  "#version 330\n"                                         \
  "#ifdef GL_ARB_shading_language_420pack\n"               \
  "#extension GL_ARB_shading_language_420pack : require\n" \
  "#endif\n"                                               \
  "\n"

// The coordinate is passed on unscaled, and kRectFS halves it for chroma: luma texel (100, 50)
// reads chroma at (50, 25).
const char* const kRectVS = ZR_PRELUDE_330
    "uniform vec4 VSParam[4];\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 2) in vec2 texcoord0;\n"
    "out vec2 texcoord;\n"
    "void main() {\n"
    "  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;\n"
    "  texcoord = texcoord0;\n"
    "}\n";

// The chroma plane has half the luma size in texels.
const char* const kRectFS = ZR_PRELUDE_330
    "uniform vec4 FSParam[4];\n"
    "uniform sampler2DRect yTexture;\n"
    "uniform sampler2DRect uvTexture;\n"
    "in vec2 texcoord;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() {\n"
    "  vec4 yuv = vec4(texture(yTexture, texcoord).r,\n"
    "                  texture(uvTexture, texcoord * 0.5).rg - vec2(0.50196, 0.50196), 1.0);\n"
    "  vec4 c = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * yuv;\n"
    "  fragColor = vec4(clamp(c.rgb, 0.0, 1.0), 1.0);\n"
    "}\n";

}  // namespace

// A non-shared locator makes each creation build its own program instead of finding an existing
// one.
Oryol::ShaderSetup OpenGLOESToRgbProgram::Setup() {
  Oryol::ShaderSetup setup(Oryol::Locator::NonShared());
  setup.SetProgramFromSources(kGLSLES3, kOesVS, kOesFS);
  setup.SetInputLayout(InputLayout());
  // 64 bytes is the four vec4 of the shader's array. Both blocks can use slot 0 because slots are
  // counted per stage.
  setup.AddUniformBlock("_19", "VSParam", 0x3D8B13C2, 64, Oryol::ShaderStage::VS, 0);
  setup.AddUniformBlock("_45", "FSParam", 0x612FD2A7, 64, Oryol::ShaderStage::FS, 0);
  setup.AddTexture("tex", Oryol::TextureType::TextureExternalOES, Oryol::ShaderStage::FS, 0);
  return setup;
}

Oryol::ShaderSetup OpenGLTextureRectNV12ToRgbProgram::Setup() {
  Oryol::ShaderSetup setup(Oryol::Locator::NonShared());
  setup.SetProgramFromSources(Oryol::ShaderLang::GLSL330, kRectVS, kRectFS);
  setup.SetInputLayout(InputLayout());
  setup.AddUniformBlock("_19", "VSParam", 0x9D16E7C6, 64, Oryol::ShaderStage::VS, 0);
  setup.AddUniformBlock("_45", "FSParam", 0x9D16E7C6, 64, Oryol::ShaderStage::FS, 0);
  // Luma takes slot 0 and chroma slot 1, the order in which UpdateTextures receives the planes.
  setup.AddTexture("yTexture", Oryol::TextureType::TextureRectangle, Oryol::ShaderStage::FS, 0);
  setup.AddTexture("uvTexture", Oryol::TextureType::TextureRectangle, Oryol::ShaderStage::FS, 1);
  return setup;
}

}  // namespace zelrender
