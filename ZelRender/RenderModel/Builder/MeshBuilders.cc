/*
 * Builds sphere, plane and sticker meshes as indexed triangle grids in memory. All three go
 * through BuildGrid, which walks the grid row by row, asks a callback for each vertex's position
 * and uv, writes them in the formats of the caller's layout and adds two triangles per cell. The
 * public functions differ in that callback and in the winding they choose.
 */
#include "Builder/MeshBuilders.h"

#include <cmath>
#include <cstdint>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Assets/Gfx/MeshBuilder.h"
#include "Assets/Gfx/VertexWriter.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace {

// Sphere and Plane turn the same way over the grid but cut the cell along different diagonals;
// Sticker uses Plane's diagonal and turns the other way.
enum class Winding { Sphere, Plane, Sticker };

// One grid of (c + 1) x (r + 1) vertices; `vertexAt(i, j, pos, uv)` fills one vertex. The
// winding of the two triangles of a cell is each builder's contract (front faces and culling).
template <typename VertexAt>
SetupAndData<MeshSetup> BuildGrid(const char* what, unsigned c, unsigned r,
                                  const VertexLayout& layout, Winding winding,
                                  VertexAt&& vertexAt) {
  // Past 65536 vertices the 16-bit indices would wrap and silently join the wrong vertices.
  const uint64_t numVertices = (uint64_t(c) + 1) * (uint64_t(r) + 1);
  // 255 x 255 segments give exactly 65536 vertices, with 65535 as the highest index; 256 x 256
  // give 66049 and fail the check. Zero segments would make the callbacks divide by zero.
  LCHECK(c >= 1 && r >= 1 && numVertices <= 65536) << what << ": " << c << " x " << r
                                                   << " segments";
  const int posIndex = layout.ComponentIndexByVertexAttr(VertexAttr::Position);
  LCHECK(posIndex >= 0) << what << ": the vertex layout has no position";
  // Texture coordinates are optional: without TexCoord0 in the layout the callback still computes
  // uv, but nothing is written.
  const int uvIndex = layout.ComponentIndexByVertexAttr(VertexAttr::TexCoord0);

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
  const int uvOffset = uvIndex >= 0 ? layout.ComponentByteOffset(uvIndex) : 0;
  const VertexFormat::Code uvFormat =
      uvIndex >= 0 ? layout.ComponentAt(uvIndex).Format : VertexFormat::Float2;
  unsigned char* vertex = mb.VertexPointer();
  auto* index = reinterpret_cast<uint16_t*>(mb.IndexPointer());
  for (unsigned j = 0; j <= r; j++) {
    for (unsigned i = 0; i <= c; i++, vertex += stride) {
      glm::vec3 pos;
      glm::vec2 uv;
      vertexAt(i, j, pos, uv);
      VertexWriter::Write(vertex + posOffset, posFormat, pos.x, pos.y, pos.z);
      if (uvIndex >= 0) VertexWriter::Write(vertex + uvOffset, uvFormat, uv.x, uv.y);
      // The last row and column only close cells begun before them. With c = 2, the cell at i = 1,
      // j = 0 has t = 1, t1 = 2, n = 4 and n1 = 5. Row 1 need not be written yet, since only its
      // vertex numbers are used.
      if (i < c && j < r) {
        const uint16_t t = uint16_t(j * (c + 1) + i);
        const uint16_t n = uint16_t(t + c + 1);
        const uint16_t t1 = uint16_t(t + 1), n1 = uint16_t(n + 1);
        uint16_t cell[6];
        switch (winding) {
          case Winding::Sphere:
            cell[0] = t, cell[1] = t1, cell[2] = n, cell[3] = t1, cell[4] = n1, cell[5] = n;
            break;
          case Winding::Plane:
            cell[0] = t, cell[1] = n1, cell[2] = n, cell[3] = t, cell[4] = t1, cell[5] = n1;
            break;
          case Winding::Sticker:
            cell[0] = t, cell[1] = n, cell[2] = n1, cell[3] = t, cell[4] = n1, cell[5] = t1;
            break;
        }
        for (uint16_t k : cell) *index++ = k;
      }
    }
  }
  return mb.Build();
}

glm::vec2 ApplyUV(const glm::mat3& k, float u, float v) {
  // The 1 makes the matrix's third column an offset. There is no division by t.z, so the transform
  // should be affine.
  const glm::vec3 t = k * glm::vec3(u, v, 1.0f);
  return {t.x, t.y};
}

}  // namespace

SetupAndData<MeshSetup> BuildSphere(float radius, unsigned slices, unsigned stacks,
                                    const VertexLayout& layout, EquirectangularType type,
                                    const glm::mat3& uvTransform, const glm::mat4& transform) {
  const bool half = type == HalfSphere;
  const float span = half ? 3.1415927f : 2.0f * 3.1415927f;
  const float offset = half ? 1.5707964f : 0.0f;
  const float pi = 3.1415927f;
  return BuildGrid("BuildSphere", slices, stacks, layout, Winding::Sphere,
                   [&](unsigned i, unsigned j, glm::vec3& pos, glm::vec2& uv) {
                     // phi runs from the +y pole to the -y pole, theta around y. The full sphere
                     // starts at +z and the half one at -x, and in both u = 0.5 falls on -z before
                     // the transforms. The first and last columns of a full sphere share positions
                     // but keep u = 0 and u = 1, so the texture does not run backwards across the
                     // seam.
                     const float phi = float(j) * (pi / float(stacks));
                     const float theta = float(i) * (span / float(slices)) + offset;
                     const glm::vec4 p(-radius * std::sin(phi) * std::sin(theta),
                                       radius * std::cos(phi),
                                       radius * std::sin(phi) * std::cos(theta), 1.0f);
                     pos = glm::vec3(transform * p);
                     uv = ApplyUV(uvTransform, float(i) / float(slices), float(j) / float(stacks));
                   });
}

SetupAndData<MeshSetup> BuildPlane(float /*size*/, unsigned segmentsX, unsigned segmentsY,
                                   const VertexLayout& layout, const glm::mat3& uvTransform) {
  return BuildGrid("BuildPlane", segmentsX, segmentsY, layout, Winding::Plane,
                   [&](unsigned i, unsigned j, glm::vec3& pos, glm::vec2& uv) {
                     const float u = float(i) / float(segmentsX);
                     const float v = float(j) / float(segmentsY);
                     // The plane spans -1 to 1 in x and y whatever size is passed, with v = 0 at y
                     // = -1 before uvTransform.
                     pos = glm::vec3((u - 0.5f) * 2.0f, (v - 0.5f) * 2.0f, 0.0f);
                     uv = ApplyUV(uvTransform, u, v);
                   });
}

SetupAndData<MeshSetup> BuildSticker(float radius, float width, float height, unsigned columns,
                                     unsigned rows, const VertexLayout& layout,
                                     const glm::mat4& transform) {
  return BuildGrid(
      "BuildSticker", columns, rows, layout, Winding::Sticker,
      [&](unsigned i, unsigned j, glm::vec3& pos, glm::vec2& uv) {
        // width and height are angles in radians, centred on zero: width 1 with 2 columns gives
        // -0.5, 0 and 0.5.
        const float a = std::sin(float(double(j) * (double(height) / rows) - double(height) / 2));
        const float b = std::sin(float(double(i) * (double(width) / columns) - double(width) / 2));
        // Past a quarter turn of combined half-angles the point has no real depth: keep it on
        // the rim instead of writing NaN into the mesh.
        const float radicand = std::fmax(0.0f, 1.0f - a * a - b * b);
        // While the radicand is positive, the root completes a and b to a unit vector, so the
        // point lies on the sphere. The middle of the patch is (0, -radius, 0) before the
        // transform.
        const glm::vec4 p(radius * b, -radius * std::sqrt(radicand), radius * a, 1.0f);
        pos = glm::vec3(transform * p);
        uv = glm::vec2(float(i) / float(columns), float(j) / float(rows));
      });
}

}  // namespace zelrender
