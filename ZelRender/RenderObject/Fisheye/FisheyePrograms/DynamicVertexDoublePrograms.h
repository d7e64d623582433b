// The two-lens dynamic-vertex programs, each for RGB, NV12 and three-plane YUV textures: the
// sphere kinds (per-vertex lens UVs, the vertex's own rotation applied to the mesh, the seam
// blended in the fragment stage) and the flat kinds (an equirectangular grid whose lens UVs are
// computed per vertex), with both lenses in one texture or one texture per lens. Setup()
// returns the complete shader set-up; nothing here touches GL.
#pragma once

#include <cstdint>

#include "Gfx/GfxSetup.h"
#include "RenderObject/Fisheye/FisheyePrograms/SingleFisheyePrograms.h"

namespace zelrender {

namespace double_fisheye {
// The player's sphere block is the model-view-projection matrix alone: the single lens layout.
#if defined(ZELRENDER_PLAYER_BUILD)
constexpr uint32_t kSphereVSParamHash = single_fisheye::kSphereVSParamHash;  // 4 vec4
constexpr uint32_t kSphereVSParamSize = 64;
#else
constexpr uint32_t kSphereVSParamHash = 0x5e1c0a37;  // 8 vec4
constexpr uint32_t kSphereVSParamSize = 128;
#endif
constexpr uint32_t kFSParamHash = 0x2b7d94e1;  // one-texture sphere and both plane kinds
constexpr uint32_t kFSParam2TexturesHash = single_fisheye::kFSParamHash;
constexpr uint32_t kPlaneVSParamHash = 0x71f3c2a9;  // 28 vec4
constexpr uint32_t kPlaneVSParamSize = 448;
constexpr uint32_t kTexFormatParamHash = single_fisheye::kTexFormatParamHash;
}  // namespace double_fisheye

#define ZR_DOUBLE_FISHEYE_PROGRAM(name) \
  class name {                          \
   public:                              \
    static Oryol::ShaderSetup Setup();  \
  };

ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheyeRenderProgram)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheyeRenderProgram_NV12)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheyeRenderProgram_YUV)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheye2TexturesRenderProgram)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheye2TexturesRenderProgram_NV12)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheye2TexturesRenderProgram_YUV)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheyeStitchProgram)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheyeStitchProgram_NV12)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheyeStitchProgram_YUV)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheye2TexturesStitchProgram)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheye2TexturesStitchProgram_NV12)
ZR_DOUBLE_FISHEYE_PROGRAM(DynamicVertexDoubleFisheye2TexturesStitchProgram_YUV)

#undef ZR_DOUBLE_FISHEYE_PROGRAM

}  // namespace zelrender
