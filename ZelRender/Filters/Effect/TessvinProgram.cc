/*
 * Builds the shader setup for a plain textured draw, alpha included; the empty block list means
 * there are no uniforms to upload.
 */
#include "Filters/Effect/TessvinProgram.h"

#include "Filters/FilterProgram.h"

namespace zelrender {

namespace {

const char* const kTessvinFS = ZR_FILTER_FS_HEAD
    "void main() {\n"
    "  fragColor = texture(inputTexture, texcoord);\n"
    "}\n";

}  // namespace

Oryol::ShaderSetup TessvinProgram::Setup() {
  return programs::MakeSetup("TessvinProgram", 4, ZR_FILTER_VS_TEXCOORD, kTessvinFS, {},
                             {"inputTexture"});
}

}  // namespace zelrender
