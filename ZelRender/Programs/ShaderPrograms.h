// The render core's ready-made GPU programs. Each Setup() returns a complete shader setup (name,
// input layout, GLSL 330 sources, uniform blocks, samplers); nothing is compiled here: the
// graphics facade compiles a setup when a shader is created from it.
//
// Media-texture programs come as triples: the plain name reads an RGB(A) texture, `_NV12` a
// luma plane plus an interleaved chroma plane, `_YUV` three planes (4:2:0). Render objects key
// a triple by "RGB", "NV12" and "YUV".
#pragma once

#include "Gfx/GfxSetup.h"

namespace zelrender {

#define ZELRENDER_DECLARE_PROGRAM(name) \
  class name {                          \
   public:                              \
    static Oryol::ShaderSetup Setup();  \
  }

// Plane projections of an equirectangular source, box sampled.
ZELRENDER_DECLARE_PROGRAM(EquiPlaneProgram);
ZELRENDER_DECLARE_PROGRAM(EquiPlaneProgram_NV12);
ZELRENDER_DECLARE_PROGRAM(EquiPlaneProgram_YUV);
ZELRENDER_DECLARE_PROGRAM(MercatorPlaneProgram);
ZELRENDER_DECLARE_PROGRAM(MercatorPlaneProgram_NV12);
ZELRENDER_DECLARE_PROGRAM(MercatorPlaneProgram_YUV);
// Straight texture drawing.
ZELRENDER_DECLARE_PROGRAM(NormalProgram);
// NormalProgram for boxes of at most 2 x 2 texels, where it makes a single fetch.
ZELRENDER_DECLARE_PROGRAM(NormalProgramSingleFetch);
ZELRENDER_DECLARE_PROGRAM(NormalProgram_NV12);
ZELRENDER_DECLARE_PROGRAM(NormalProgram_YUV);
ZELRENDER_DECLARE_PROGRAM(NormalProgram2);
ZELRENDER_DECLARE_PROGRAM(QuadProgram);
// Edge padding.
ZELRENDER_DECLARE_PROGRAM(RepeatPaddingProgram);
ZELRENDER_DECLARE_PROGRAM(MirrorPaddingProgram);
// Resampling through a coordinate map.
ZELRENDER_DECLARE_PROGRAM(Remap);
ZELRENDER_DECLARE_PROGRAM(PlaneRemap);
ZELRENDER_DECLARE_PROGRAM(PlaneRemap_NV12);
ZELRENDER_DECLARE_PROGRAM(PlaneRemap_YUV);
// The two plane writers of the RGB-to-YUV conversion.
ZELRENDER_DECLARE_PROGRAM(RGBToYUV_YPlnaeProgram);
ZELRENDER_DECLARE_PROGRAM(RGBToYUV_UVPlnaeProgram);
// Sticker lookup on a sphere.
ZELRENDER_DECLARE_PROGRAM(StickerFlattenProgram);
// YUV-to-RGB converters.
ZELRENDER_DECLARE_PROGRAM(NV12ToRGBProgram);
ZELRENDER_DECLARE_PROGRAM(YUV420PToRGBProgram);

#undef ZELRENDER_DECLARE_PROGRAM

}  // namespace zelrender
