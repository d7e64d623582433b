// The pass action and the packed state words of pipelines and samplers. The words are read
// as whole values (pipeline cache keys), so their bit layout is fixed: fields fill each word
// from bit 0 upwards.
#pragma once

#include <cstdint>

#include <glm/vec4.hpp>

#include "Gfx/GfxConfig.h"
#include "Gfx/GfxTypes.h"

namespace Oryol {

// Clear values for a pass, one colour per attachment slot plus depth and stencil, with Flags
// marking which of them apply. Flags starts as ClearAll, so leaving an attachment uncleared means
// removing its bit.
class PassAction {
 public:
  enum Flag : uint16_t {
    ClearC0 = 1 << 0,
    ClearC1 = 1 << 1,
    ClearC2 = 1 << 2,
    ClearC3 = 1 << 3,
    // Depth and stencil share one flag at bit 8, which leaves bits 4 to 7 unused after the colour
    // bits; ClearAll is therefore 0x10f.
    ClearDS = 1 << 8,
    ClearAll = ClearC0 | ClearC1 | ClearC2 | ClearC3 | ClearDS,
  };

  PassAction();
  static PassAction Clear(const glm::vec4& color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                          float depth = 1.0f, uint8_t stencil = 0);

  glm::vec4 Color[GfxConfig::MaxNumColorAttachments];
  float Depth = 1.0f;
  uint8_t Stencil = 0;
  uint16_t Flags = ClearAll;
};

class BlendState {
 public:
  // Setting the whole word also zeroes the 14 bits above MRTCount; stray bits there would make
  // equal states compare unequal. The default decodes to blending off, both source factors One
  // (bits 1 and 14), write mask 15 (bits 27 to 30), colour format 0 (RGBA8), depth format 21
  // (DEPTHSTENCIL, from bit 39) and MRTCount 1 (bit 47).
  BlendState() { Hash = 0x8a8078004002ull; }
  bool operator==(const BlendState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const BlendState& rhs) const { return Hash != rhs.Hash; }

  union {
    struct {
      uint64_t BlendEnabled : 1;
      uint64_t SrcFactorRGB : 5;    // BlendFactor
      uint64_t DstFactorRGB : 5;
      uint64_t OpRGB : 3;           // BlendOperation
      uint64_t SrcFactorAlpha : 5;
      uint64_t DstFactorAlpha : 5;
      uint64_t OpAlpha : 3;
      uint64_t ColorWriteMask : 4;  // PixelChannel bits Alpha..Red
      uint64_t ColorFormat : 8;     // PixelFormat of the target
      uint64_t DepthFormat : 8;
      uint64_t MRTCount : 3;
    };
    uint64_t Hash;
  };
};

class StencilState {
 public:
  // Only CmpFunc is non-zero: 7, Always, in bits 12 to 15. The three operations stay 0, Keep.
  StencilState() { Hash = 0x7000; }
  union {
    struct {
      uint16_t FailOp : 4;  // StencilOp
      uint16_t DepthFailOp : 4;
      uint16_t PassOp : 4;
      uint16_t CmpFunc : 4;  // CompareFunc
    };
    uint16_t Hash;
  };
};

class DepthStencilState {
 public:
  // Depth compare Always (7) with depth writes and stencil off, both stencil masks 0xff and
  // reference 0. The unnamed bit 15 is cleared too, so it cannot upset a comparison of Hash.
  DepthStencilState() { Hash = 0x00ff7f87u; }
  bool operator==(const DepthStencilState& rhs) const { return !(*this != rhs); }
  // Hash covers only the depth bits, masks and reference, so both faces must be compared as well.
  bool operator!=(const DepthStencilState& rhs) const {
    return Hash != rhs.Hash || StencilFront.Hash != rhs.StencilFront.Hash ||
           StencilBack.Hash != rhs.StencilBack.Hash;
  }
  // The three parts as one word, front state in the lowest 16 bits.
  uint64_t Word() const {
    // Each part is widened before its shift, since shifting a 32-bit Hash by 32 would be
    // undefined. A default state gives 0x00ff7f8770007000.
    return uint64_t(StencilFront.Hash) | (uint64_t(StencilBack.Hash) << 16) |
           (uint64_t(Hash) << 32);
  }

  StencilState StencilFront;
  StencilState StencilBack;
  union {
    struct {
      uint32_t DepthCmpFunc : 5;  // CompareFunc
      uint32_t DepthWriteEnabled : 1;
      uint32_t StencilEnabled : 1;
      uint32_t StencilReadMask : 8;
      uint32_t : 1;
      uint32_t StencilWriteMask : 8;
      uint32_t StencilRef : 8;
    };
    uint32_t Hash;
  };
};

class RasterizerState {
 public:
  // 148 is 4 + 16 + 128: dithering on, CullFace 1 (Back) and SampleCount 1. CullFaceEnabled stays
  // 0, so the face is chosen but culling is off.
  RasterizerState() { Hash = 148; }
  bool operator==(const RasterizerState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const RasterizerState& rhs) const { return Hash != rhs.Hash; }
  union {
    struct {
      uint16_t CullFaceEnabled : 1;
      uint16_t ScissorTestEnabled : 1;
      uint16_t DitherEnabled : 1;
      uint16_t : 1;
      uint16_t CullFace : 3;  // Face
      uint16_t SampleCount : 4;
    };
    uint16_t Hash;
  };
};

class SamplerState {
 public:
  // 0x15 puts 1, Repeat, in each of the three wrap fields and leaves both filters at 0, Nearest.
  SamplerState() { Hash = 0x15; }
  bool operator==(const SamplerState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const SamplerState& rhs) const { return Hash != rhs.Hash; }
  union {
    struct {
      uint16_t WrapU : 2;  // TextureWrapMode
      uint16_t WrapV : 2;
      uint16_t WrapW : 2;
      uint16_t MagFilter : 3;  // TextureFilterMode
      uint16_t MinFilter : 3;
    };
    uint16_t Hash;
  };
};

}  // namespace Oryol
