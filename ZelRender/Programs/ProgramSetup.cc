/*
 * Builds one ShaderSetup from a program's tables in a single pass and keeps nothing between calls.
 */
#include "Programs/ProgramSetup.h"

namespace zelrender {
namespace programs {

Oryol::ShaderSetup MakeSetup(const char* name, int positionFloats, const char* vs, const char* fs,
                             std::initializer_list<UniformBlockReg> blocks,
                             std::initializer_list<const char*> samplers) {
  using namespace Oryol;
  ShaderSetup setup{Locator(name)};
  VertexLayout layout;
  // Only 3 selects Float3; every other count gives Float4.
  layout
      .Add(VertexAttr::Position, positionFloats == 3 ? VertexFormat::Float3 : VertexFormat::Float4)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  setup.SetInputLayout(layout);
  setup.SetProgramFromSources(ShaderLang::GLSL330, vs, fs);
  for (const UniformBlockReg& b : blocks) {
    setup.AddUniformBlock(b.name, b.typeName, b.layoutHash, b.byteSize, b.stage, b.slot);
  }
  // A sampler's slot is its place in the list: {"map", "tex"} puts map at 0 and tex at 1.
  int slot = 0;
  for (const char* sampler : samplers) {
    setup.AddTexture(sampler, TextureType::Texture2D, ShaderStage::FS, slot++);
  }
  return setup;
}

}  // namespace programs
}  // namespace zelrender
