// GLSL text the media programs share: the TexFormatParam block with its UV transform and box
// sampling, and the colour matrix read from it.
#pragma once

// TexFormatParam: T (0-3), colour matrix C (4-7), chroma bias 8.x, box size 8.zw, first plane
// size 9.xy. A box of at most 2 x 2 texels is one fetch; larger boxes are covered by cells of
// at most 2 x 2 texels, one filtered fetch at each cell centre, weighted by the cell's area.
#define ZR_FS_TEX_TRANSFORM                                                    \
  "uniform vec4 TexFormatParam[10];\n"                                         \
  "vec2 texTransform(vec2 c) {\n"                                              \
  "  return (mat4(TexFormatParam[0], TexFormatParam[1], TexFormatParam[2],\n"  \
  "               TexFormatParam[3]) * vec4(c.x, c.y, 0.0, 1.0)).xy;\n"        \
  "}\n"

#define ZR_FS_BOX_SAMPLING                                                     \
  ZR_FS_TEX_TRANSFORM                                                          \
  "vec4 boxSampling(sampler2D s, vec2 c, vec2 size, vec2 box) {\n"             \
  "  if (box.x <= 2.0 && box.y <= 2.0) return texture(s, texTransform(c));\n"  \
  "  vec2 texel = 1.0 / size;\n"                                               \
  "  vec2 centre = c * size;\n"                                                \
  "  vec2 start = centre - box / 2.0;\n"                                       \
  "  vec2 end = centre + box / 2.0;\n"                                         \
  "  vec4 sum = vec4(0.0);\n"                                                  \
  "  float area = 0.0;\n"                                                      \
  "  for (int y = int(floor(start.y)); float(y) < ceil(end.y); y += 2) {\n"    \
  "    float ys = max(float(y), start.y);\n"                                   \
  "    float ye = min(float(y + 2), end.y);\n"                                 \
  "    float yc = (ys + ye) / 2.0;\n"                                          \
  "    float hy = ye - ys;\n"                                                  \
  "    for (int x = int(floor(start.x)); float(x) < ceil(end.x); x += 2) {\n"  \
  "      float xs = max(float(x), start.x);\n"                                 \
  "      float xe = min(float(x + 2), end.x);\n"                               \
  "      float xc = (xs + xe) / 2.0;\n"                                        \
  "      float w = (xe - xs) * hy;\n"                                          \
  "      sum += texture(s, texTransform(vec2(xc, yc) * texel)) * w;\n"         \
  "      area += w;\n"                                                         \
  "      if (xe >= end.x) break;\n"                                            \
  "    }\n"                                                                    \
  "    if (ye >= end.y) break;\n"                                              \
  "  }\n"                                                                      \
  "  if (area <= 0.0010000000474974513) return texture(s, texTransform(c));\n" \
  "  return sum / area;\n"                                                     \
  "}\n"

#define ZR_FS_COLOR_MATRIX                                                   \
  "mat4 colorMatrix() {\n"                                                   \
  "  return mat4(TexFormatParam[4], TexFormatParam[5], TexFormatParam[6],\n" \
  "              TexFormatParam[7]);\n"                                      \
  "}\n"
