// The vertex stage most filter programs share: the position passed through and the texture
// coordinate handed on as `texcoord`.
#pragma once

#include "Programs/ProgramSetup.h"

#define ZR_FILTER_VS_TEXCOORD                      \
  ZR_GLSL_PRELUDE                                  \
  "layout(location = 0) in vec4 position;\n"       \
  "layout(location = 2) in vec2 texcoord0;\n"      \
  "out vec2 texcoord;\n"                           \
  "void main() {\n"                                \
  "  gl_Position = position;\n"                    \
  "  texcoord = texcoord0;\n"                      \
  "}\n"

// Fragment stages begin with this after their uniforms.
#define ZR_FILTER_FS_OUT \
  "in vec2 texcoord;\n"  \
  "layout(location = 0) out vec4 fragColor;\n"

// The head of a fragment stage that reads "inputTexture".
#define ZR_FILTER_FS_HEAD             \
  ZR_GLSL_PRELUDE                     \
  "uniform sampler2D inputTexture;\n" \
  ZR_FILTER_FS_OUT
