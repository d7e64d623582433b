// Capacity limits of the graphics layer, fixed at build time.
#pragma once

namespace Oryol {

class GfxConfig {
 public:
  // FullScreenQuad() uses one of these entries, and AddPrimitiveGroup() asserts before a ninth is
  // stored.
  static constexpr int MaxNumPrimGroups = 8;
  // Twelve levels make a full chain for a 2048-texel edge, counting from 2048 down to 1.
  static constexpr int MaxNumTextureMipMaps = 12;
  static constexpr int MaxNumFaces = 6;
  static constexpr int MaxNumVertexLayoutComponents = 16;
  static constexpr int MaxNumVertexAttrs = 16;
  static constexpr int MaxNumInputMeshes = 4;
  static constexpr int MaxNumVertexTextures = 8;
  static constexpr int MaxNumFragmentTextures = 16;
  static constexpr int MaxNumUniformBlocksPerShader = 8;
  // Equals 8 vertex plus 16 fragment textures.
  static constexpr int MaxNumShaderTextures = 24;
  static constexpr int MaxNumShaderLangs = 5;
  static constexpr int MaxNumColorAttachments = 4;
};

}  // namespace Oryol
