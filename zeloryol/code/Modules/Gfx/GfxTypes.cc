/*
 * Answers size, bit-depth and name questions about the graphics codes, mostly by indexing constant
 * tables with the code itself. Table order must therefore match the enum order in the header, and
 * a range check comes before each table access. Invalid codes end in o_error where a size or name
 * is needed, while NumBits and the format predicates answer 0 or false. The functions keep no
 * changing state, so they can be called in any order.
 */
#include "Gfx/GfxTypes.h"

#include "Core/Log.h"

namespace Oryol {

namespace {

// Bits per channel: red, green, blue, alpha, depth, stencil.
struct ChannelBits {
  int r, g, b, a, depth, stencil;
};

// Rows are matched by position only: DEPTHSTENCIL is code 21 and reads the 22nd row, 24 depth and
// 8 stencil bits. A row left out would shift the later formats and leave the last one all zero
// without a compile error. Compressed formats have zero rows because they have no per-channel
// bits.
const ChannelBits kChannelBits[PixelFormat::NumPixelFormats] = {
    {8, 8, 8, 8, 0, 0},         // RGBA8
    {8, 8, 8, 0, 0, 0},         // RGB8
    {16, 16, 16, 16, 0, 0},     // RGBA16
    {16, 16, 16, 0, 0, 0},      // RGB16
    {4, 4, 4, 4, 0, 0},         // RGBA4
    {5, 6, 5, 0, 0, 0},         // R5G6B5
    {5, 5, 5, 1, 0, 0},         // R5G5B5A1
    {10, 10, 10, 2, 0, 0},      // R10G10B10A2
    {32, 32, 32, 32, 0, 0},     // RGBA32F
    {16, 16, 16, 16, 0, 0},     // RGBA16F
    {32, 32, 0, 0, 0, 0},       // RG32F
    {32, 0, 0, 0, 0, 0},        // R32F
    {16, 0, 0, 0, 0, 0},        // R16F
    {8, 8, 0, 0, 0, 0},         // RG8
    {16, 16, 0, 0, 0, 0},       // RG16
    {8, 0, 0, 0, 0, 0},         // L8
    {16, 0, 0, 0, 0, 0},        // R16
    {0, 0, 0, 0, 0, 0},         // DXT1
    {0, 0, 0, 0, 0, 0},         // DXT3
    {0, 0, 0, 0, 0, 0},         // DXT5
    {0, 0, 0, 0, 16, 0},        // DEPTH
    {0, 0, 0, 0, 24, 8},        // DEPTHSTENCIL
    {0, 0, 0, 0, 0, 0},         // PVRTC_RGB_2BPP
    {0, 0, 0, 0, 0, 0},         // PVRTC_RGB_4BPP
    {0, 0, 0, 0, 0, 0},         // PVRTC_RGBA_2BPP
    {0, 0, 0, 0, 0, 0},         // PVRTC_RGBA_4BPP
    {0, 0, 0, 0, 0, 0},         // ETC2_RGB8
    {0, 0, 0, 0, 0, 0},         // ETC2_SRGB8
    {8, 8, 8, 8, 0, 0},         // BGRA8
    {16, 16, 16, 16, 0, 0},     // BGRA16
    {4, 4, 4, 4, 0, 0},         // BGRA4
    {5, 5, 5, 1, 0, 0},         // B5G5R5A1
    {10, 10, 10, 2, 0, 0},      // B10G10R10A2
    {16, 16, 16, 16, 0, 0},     // BGRA16F
    {32, 32, 32, 32, 0, 0},     // BGRA32F
};

// Bytes per pixel; 0 for the compressed formats, which have none.
const int kByteSize[PixelFormat::NumPixelFormats] = {
    4, 3, 8, 6, 2, 2, 2, 4, 16, 8, 8, 4, 2,  // RGBA8 .. R16F
    2, 4, 1, 2,                              // RG8, RG16, L8, R16
    0, 0, 0,                                 // DXT1, DXT3, DXT5
    2, 4,                                    // DEPTH, DEPTHSTENCIL
    0, 0, 0, 0, 0, 0,                        // PVRTC, ETC2
    4, 8, 2, 2, 4, 8, 16,                    // BGRA8 .. BGRA32F
};

// Also rejects NumPixelFormats (35) and None (36), which lie just past the end of both tables.
bool validFormat(PixelFormat::Code c) { return c >= 0 && c < PixelFormat::NumPixelFormats; }

// Shared by ByteSize and RowPitch. Being noreturn, it lets them index kByteSize straight after the
// check without a fallback value.
[[noreturn]] void noByteSize() {
  o_error("PixelFormat::ByteSize(): cannot get byte size for compressed format!\n");
}

}  // namespace

// The range test is needed beside IsCompressedFormat, which answers false for an invalid code and
// would let it through to the table.
int PixelFormat::ByteSize(Code c) {
  if (!validFormat(c) || IsCompressedFormat(c)) noByteSize();
  return kByteSize[c];
}

// Bytes in one row of pixels or, for block formats, in one row of blocks. Width 10 takes 40 bytes
// in RGBA8; in DXT1 it rounds up to 3 blocks of 8 bytes, 24, and in DXT3 to 3 blocks of 16, 48.
int PixelFormat::RowPitch(Code c, int width) {
  // Compressed formats are accepted here, unlike in ByteSize; only codes outside the table stop.
  if (!validFormat(c)) noByteSize();
  const int blocksUp = (width + 3) / 4;
  const int blocksDown = width / 4;
  switch (c) {
    case DXT1:
    case ETC2_RGB8:
    case ETC2_SRGB8:
      // Any width from 1 already rounds up to one block, so the minimum matters only for width 0,
      // which still gives one block.
      return blocksUp * 8 > 8 ? blocksUp * 8 : 8;
    case DXT3:
    case DXT5:
      return blocksUp * 16 > 16 ? blocksUp * 16 : 16;
    case PVRTC_RGB_2BPP:
    case PVRTC_RGB_4BPP:
    case PVRTC_RGBA_2BPP:
    case PVRTC_RGBA_4BPP:
      return (blocksDown > 2 ? blocksDown : 2) * 8;
    default:
      // Rows are tightly packed, with no alignment padding: RGB8 at width 5 gives 15 bytes.
      return kByteSize[c] * width;
  }
}

// Returns 0 for an invalid format instead of stopping, so it may be asked about None.
int PixelFormat::NumBits(Code c, PixelChannel::Bits channel) {
  if (!validFormat(c)) return 0;
  const ChannelBits& bits = kChannelBits[c];
  switch (channel) {
    case PixelChannel::Red: return bits.r;
    case PixelChannel::Green: return bits.g;
    case PixelChannel::Blue: return bits.b;
    case PixelChannel::Alpha: return bits.a;
    case PixelChannel::Depth: return bits.depth;
    case PixelChannel::Stencil: return bits.stencil;
  }
  // Reached when channel is not exactly one of the bits, for example Red and Green combined (12).
  return 0;
}

// These cases must match the formats with a 0 in kByteSize; one missing here would make ByteSize
// return 0 instead of stopping.
bool PixelFormat::IsCompressedFormat(Code c) {
  switch (c) {
    case DXT1:
    case DXT3:
    case DXT5:
    case PVRTC_RGB_2BPP:
    case PVRTC_RGB_4BPP:
    case PVRTC_RGBA_2BPP:
    case PVRTC_RGBA_4BPP:
    case ETC2_RGB8:
    case ETC2_SRGB8:
      return true;
    default:
      return false;
  }
}

bool PixelFormat::IsDepthStencilFormat(Code c) { return c == DEPTHSTENCIL; }

bool PixelFormat::IsValidTextureDepthFormat(Code c) { return c == DEPTH || c == DEPTHSTENCIL; }

const char* VertexAttr::ToString(Code c) {
  static const char* const names[NumVertexAttrs] = {
      "position", "normal",  "texcoord0", "texcoord1", "texcoord2", "texcoord3",
      "tangent",  "binormal", "weights",  "indices",   "color0",    "color1",
      "instance0", "instance1", "instance2", "instance3",
  };
  // InvalidVertexAttr (17) stops here too, so a name can be requested only for a real attribute.
  if (c < 0 || c >= NumVertexAttrs) o_error("VertexAttr::ToString(): invalid value!\n");
  return names[c];
}

int VertexFormat::ByteSize(Code c) {
  // Indexed by code, Float to UInt10_2N. Each size is a multiple of 4, which keeps the offsets
  // that VertexLayout adds up 4-byte aligned.
  static const int sizes[NumVertexFormats] = {4, 8, 12, 16, 4, 4, 4, 4, 4, 4, 8, 8, 4};
  if (c < 0 || c >= NumVertexFormats) {
    o_error("VertexFormat::ByteSize() called with invalid format!\n");
  }
  return sizes[c];
}

int IndexType::ByteSize(Code c) {
  switch (c) {
    // A mesh without indices is a normal case and needs no index bytes.
    case None: return 0;
    case Index16: return 2;
    case Index32: return 4;
  }
  // No return follows: the function counts on o_error not coming back.
  o_error("IndexType::ByteSize() called with invalid type!\n");
}

}  // namespace Oryol
