// Writes one vertex attribute in any of the engine's vertex formats, clamped and, for the
// normalised formats, scaled and rounded half away from zero. Stateless.
#pragma once

#include "Gfx/GfxTypes.h"

namespace Oryol {

class VertexWriter {
 public:
  // Each returns the byte after what it wrote, or null (nothing written) for a format it does
  // not handle. Two components: Float2, Short2, Short2N.
  static unsigned char* Write(unsigned char* dst, VertexFormat::Code format, float x, float y);
  // Float3 itself; any other format goes to the four-component write with w = 0.
  static unsigned char* Write(unsigned char* dst, VertexFormat::Code format, float x, float y,
                              float z);
  // Float4, Byte4, Byte4N, UByte4, UByte4N, Short4, Short4N, UInt10_2N.
  static unsigned char* Write(unsigned char* dst, VertexFormat::Code format, float x, float y,
                              float z, float w);
};

}  // namespace Oryol
