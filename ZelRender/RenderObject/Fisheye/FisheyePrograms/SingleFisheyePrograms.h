// The single-lens dynamic-vertex programs, each for RGB, NV12 and three-plane YUV textures:
// the sphere kind (the vertex's own rotation applied to the mesh, the lens UV carried per
// vertex) and the flat kind (the lens UV computed per vertex of an equirectangular grid).
// Setup() returns the complete shader set-up; nothing here touches GL.
#pragma once

#include <cstdint>

#include "Gfx/GfxSetup.h"

namespace zelrender {

namespace single_fisheye {
constexpr uint32_t kSphereVSParamHash = 0x9d16e7c6;  // 4 vec4
constexpr uint32_t kPlaneVSParamHash = 0xa5d7a353;   // 21 vec4
constexpr uint32_t kFSParamHash = 0x193c7c6f;        // 1 vec4
constexpr uint32_t kTexFormatParamHash = 0x9ad44a8d;
}  // namespace single_fisheye

#define ZR_SINGLE_FISHEYE_PROGRAM(name) \
  class name {                          \
   public:                              \
    static Oryol::ShaderSetup Setup();  \
  };

ZR_SINGLE_FISHEYE_PROGRAM(DynamicVertexSingleFisheyeRenderProgram)
ZR_SINGLE_FISHEYE_PROGRAM(DynamicVertexSingleFisheyeRenderProgram_NV12)
ZR_SINGLE_FISHEYE_PROGRAM(DynamicVertexSingleFisheyeRenderProgram_YUV)
ZR_SINGLE_FISHEYE_PROGRAM(DynamicVertexSingleFisheyeStitchProgram)
ZR_SINGLE_FISHEYE_PROGRAM(DynamicVertexSingleFisheyeStitchProgram_NV12)
ZR_SINGLE_FISHEYE_PROGRAM(DynamicVertexSingleFisheyeStitchProgram_YUV)

#undef ZR_SINGLE_FISHEYE_PROGRAM

}  // namespace zelrender
