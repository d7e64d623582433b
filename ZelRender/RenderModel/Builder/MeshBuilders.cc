#include "Builder/MeshBuilders.h"

#include <cstdint>
#include <glm/vec3.hpp>

#include "Assets/Gfx/MeshBuilder.h"
#include "Assets/Gfx/VertexWriter.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

SetupAndData<MeshSetup> BuildPlane(float /*size*/, unsigned segmentsX, unsigned segmentsY,
                                   const VertexLayout& layout, const glm::mat3& uvTransform) {
  // Past 65536 vertices the 16-bit indices would wrap and silently join the wrong vertices.
  const uint64_t numVertices = (uint64_t(segmentsX) + 1) * (uint64_t(segmentsY) + 1);
  LCHECK(segmentsX >= 1 && segmentsY >= 1 && numVertices <= 65536)
      << "BuildPlane: " << segmentsX << " x " << segmentsY << " segments";
  const int posIndex = layout.ComponentIndexByVertexAttr(VertexAttr::Position);
  LCHECK(posIndex >= 0) << "BuildPlane: the vertex layout has no position";
  const int uvIndex = layout.ComponentIndexByVertexAttr(VertexAttr::TexCoord0);

  const unsigned c = segmentsX, r = segmentsY;
  MeshBuilder mb;
  mb.NumVertices = int(numVertices);
  mb.NumIndices = int(c * r * 6);
  mb.IndicesType = IndexType::Index16;
  mb.Layout = layout;
  mb.PrimitiveGroups.push_back(PrimitiveGroup(0, mb.NumIndices));
  mb.Begin();

  const int stride = layout.ByteSize();
  const VertexFormat::Code posFormat = layout.ComponentAt(posIndex).Format;
  const int posOffset = layout.ComponentByteOffset(posIndex);
  unsigned char* vertex = mb.VertexPointer();
  auto* index = reinterpret_cast<uint16_t*>(mb.IndexPointer());
  for (unsigned j = 0; j <= r; j++) {
    const float v = float(j) / float(r);
    const float y = (v - 0.5f) * 2.0f;
    for (unsigned i = 0; i <= c; i++, vertex += stride) {
      const float u = float(i) / float(c);
      const float x = (u - 0.5f) * 2.0f;
      VertexWriter::Write(vertex + posOffset, posFormat, x, y, 0.0f);
      if (uvIndex >= 0) {
        const glm::vec3 t = uvTransform * glm::vec3(u, v, 1.0f);
        VertexWriter::Write(vertex + layout.ComponentByteOffset(uvIndex),
                            layout.ComponentAt(uvIndex).Format, t.x, t.y);
      }
      if (i < c && j < r) {
        const uint16_t t0 = uint16_t(j * (c + 1) + i);
        const uint16_t n = uint16_t(t0 + c + 1);
        const uint16_t cell[6] = {t0, uint16_t(n + 1), n, t0, uint16_t(t0 + 1), uint16_t(n + 1)};
        for (uint16_t k : cell) *index++ = k;
      }
    }
  }
  return mb.Build();
}

}  // namespace zelrender
