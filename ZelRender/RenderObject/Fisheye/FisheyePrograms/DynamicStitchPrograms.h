// The dynamic-stitch programs, each for RGB, NV12 and three-plane YUV textures: the sphere kinds
// look the stitch, fusion and colour-adjust maps up per vertex; the plane ("stitch") kinds turn
// every fragment into a panorama direction and look everything up there. Each exists with both
// lenses side by side in one texture and with one texture per lens. Setup() returns the
// complete shader set-up; nothing here touches GL.
#pragma once

#include <cstdint>

#include "Gfx/GfxSetup.h"

namespace zelrender {

namespace dynamic_stitch {
constexpr uint32_t kSphereVSParamHash = 0xd8981b4f;
constexpr uint32_t kSphereVSParamSize = 144;  // 9 vec4
constexpr uint32_t kSphereFSParamHash = 0x36197ebf;
// The player's sphere programs have no black-out: the two map sizes only.
#if defined(ZELRENDER_PLAYER_BUILD)
constexpr uint32_t kSphereFSParamSize = 16;
#else
constexpr uint32_t kSphereFSParamSize = 32;
#endif
constexpr uint32_t kPlaneVSParamHash = 0x6cafa8a9;
constexpr uint32_t kPlaneVSParamSize = 128;  // 8 vec4
constexpr uint32_t kPlaneFSParamHash = 0xc50efb75;
constexpr uint32_t kPlaneFSParamSize = 96;  // 6 vec4
constexpr uint32_t kTexFormatParamHash = 0x9ad44a8d;
}  // namespace dynamic_stitch

#define ZR_DYNAMIC_STITCH_PROGRAM(name) \
  class name {                          \
   public:                              \
    static Oryol::ShaderSetup Setup();  \
  };

ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheyeRenderProgram)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheyeRenderProgram_NV12)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheyeRenderProgram_YUV)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheye2TextureRenderProgram)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheye2TextureRenderProgram_NV12)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheye2TextureRenderProgram_YUV)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheyeStitchProgram)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheyeStitchProgram_NV12)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheyeStitchProgram_YUV)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheye2TextureStitchProgram)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheye2TextureStitchProgram_NV12)
ZR_DYNAMIC_STITCH_PROGRAM(DynamicStitchDoubleFisheye2TextureStitchProgram_YUV)

#undef ZR_DYNAMIC_STITCH_PROGRAM

}  // namespace zelrender
