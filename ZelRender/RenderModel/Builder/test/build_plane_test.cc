// The plane grid: vertex positions and texture coordinates, the winding of each cell, the
// layout's formats, and the sizes that 16-bit indices cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include "Builder/MeshBuilders.h"

using namespace Oryol;
using zelrender::BuildPlane;

namespace {

VertexLayout PosUV() {
  VertexLayout l;
  l.Add(VertexAttr::Position, VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  return l;
}

// Views the vertex block as plain floats, which fits only layouts whose attributes are all floats.
// With PosUV a vertex is 20 bytes, so the 4 vertices of one cell give 4 * 20 / 4 = 20 floats, five
// per vertex.
std::vector<float> Floats(const SetupAndData<MeshSetup>& m) {
  std::vector<float> v(size_t(m.Setup.NumVertices * m.Setup.Layout.ByteSize()) / 4);
  memcpy(v.data(), m.Data.Data() + m.Setup.VertexDataOffset, v.size() * 4);
  return v;
}

std::vector<uint16_t> Indices(const SetupAndData<MeshSetup>& m) {
  std::vector<uint16_t> v(size_t(m.Setup.NumIndices));
  memcpy(v.data(), m.Data.Data() + m.Setup.IndexDataOffset, v.size() * 2);
  return v;
}

}  // namespace

TEST(BuildPlane, OneCellIsTheClipSpaceQuad) {
  const auto m = BuildPlane(1, 1, 1, PosUV(), glm::mat3(1.0f));
  EXPECT_EQ(m.Setup.NumVertices, 4);
  EXPECT_EQ(m.Setup.NumIndices, 6);
  EXPECT_EQ(m.Setup.IndicesType, IndexType::Index16);
  ASSERT_EQ(m.Setup.NumPrimitiveGroups(), 1);
  EXPECT_EQ(m.Setup.PrimitiveGroup(0).BaseElement, 0);
  EXPECT_EQ(m.Setup.PrimitiveGroup(0).NumElements, 6);
  EXPECT_TRUE(m.Setup.ShouldSetupFromData());
  EXPECT_EQ(Floats(m), (std::vector<float>{-1, -1, 0, 0, 0, 1, -1, 0, 1, 0,  //
                                           -1, 1,  0, 0, 1, 1, 1,  0, 1, 1}));
  // Vertices 0 and 1 are the bottom edge (y = -1), 2 and 3 the top. Both triangles share the
  // diagonal 0-3 and wind counter-clockwise with x to the right and y up.
  EXPECT_EQ(Indices(m), (std::vector<uint16_t>{0, 3, 2, 0, 1, 3}));
}

TEST(BuildPlane, GridsRowByRowWithTheTransformOnTextureCoordinates) {
  // u' = 0.5 u + 0.25, v' = 1 - v: the transform acts on (u, v, 1) as a column vector.
  glm::mat3 k(1.0f);
  // glm indexes the column first, so k[2][0] and k[2][1] are the offsets added to u and v. The
  // middle vertex of the top row has u = 0.5, v = 1 and gets 0.5 * 0.5 + 0.25 = 0.5 and -1 + 1 =
  // 0.
  k[0][0] = 0.5f;
  k[2][0] = 0.25f;
  k[1][1] = -1.0f;
  k[2][1] = 1.0f;
  const auto m = BuildPlane(7.0f, 2, 1, PosUV(), k);  // the size does not scale the plane
  EXPECT_EQ(Floats(m),
            (std::vector<float>{-1, -1, 0, 0.25f, 1, 0, -1, 0, 0.5f, 1, 1, -1, 0, 0.75f, 1,
                                -1, 1,  0, 0.25f, 0, 0, 1,  0, 0.5f, 0, 1, 1,  0, 0.75f, 0}));
  // A row holds three vertices here, so the second cell has corners 1, 2, 4 and 5 and shares the
  // edge 1-4 with the first.
  EXPECT_EQ(Indices(m), (std::vector<uint16_t>{0, 4, 3, 0, 1, 4, 1, 5, 4, 1, 2, 5}));
}

TEST(BuildPlane, SizesAndFormatsFollowTheLayout) {
  struct Case {
    const char* name;
    VertexLayout layout;
    unsigned c, r;
    int vertices, indices, stride;
  };
  VertexLayout posOnly;
  posOnly.Add(VertexAttr::Position, VertexFormat::Float3);
  VertexLayout packed;
  packed.Add(VertexAttr::Position, VertexFormat::Float4)
      .Add(VertexAttr::TexCoord0, VertexFormat::Short2N);
  // The last case is the upper limit: 256 * 256 = 65536 vertices, whose highest index, 65535,
  // still fits 16 bits.
  const Case cases[] = {
      {"position only", posOnly, 3, 2, 12, 36, 12},
      {"float4 + short2n", packed, 1, 1, 4, 6, 20},
      {"largest sticker grid", PosUV(), 100, 50, 5151, 30000, 20},
      {"65536 vertices", posOnly, 255, 255, 65536, 255 * 255 * 6, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = BuildPlane(1, c.c, c.r, c.layout, glm::mat3(1.0f));
    EXPECT_EQ(m.Setup.NumVertices, c.vertices);
    EXPECT_EQ(m.Setup.NumIndices, c.indices);
    EXPECT_EQ(m.Setup.Layout.ByteSize(), c.stride);
    EXPECT_EQ(m.Setup.IndexDataOffset, (c.vertices * c.stride + 3) & ~3);
    // The second triangle of a cell ends at its top right corner, so the last index of the grid
    // must name the last vertex.
    EXPECT_EQ(Indices(m).back(), uint16_t(c.vertices - 1));
  }
  // Positions in the layout's own format; Short2N texture coordinates scaled to 32767.
  const auto m = BuildPlane(1, 1, 1, packed, glm::mat3(1.0f));
  float last[4];
  // Vertex 3 starts at byte 60: four floats fill 16 bytes, then the two 16-bit texture coordinates
  // follow at byte 76.
  memcpy(last, m.Data.Data() + 3 * 20, 16);
  EXPECT_EQ(last[0], 1.0f);
  int16_t uv[2];
  memcpy(uv, m.Data.Data() + 3 * 20 + 16, 4);
  EXPECT_EQ(uv[0], 32767);
  EXPECT_EQ(uv[1], 32767);
}

TEST(BuildPlaneDeathTest, RefusesGridsThatIndicesCannotHold) {
  EXPECT_DEATH(BuildPlane(1, 0, 1, PosUV(), glm::mat3(1.0f)), "BuildPlane: 0 x 1 segments");
  // 257 * 256 = 65792 vertices, one row more than the largest grid accepted above.
  EXPECT_DEATH(BuildPlane(1, 256, 255, PosUV(), glm::mat3(1.0f)), "BuildPlane: 256 x 255");
  VertexLayout uvOnly;
  uvOnly.Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  EXPECT_DEATH(BuildPlane(1, 1, 1, uvOnly, glm::mat3(1.0f)), "has no position");
}
