// The sphere and sticker grids: vertex positions for the documented examples, each builder's
// winding, half-sphere longitudes, sticker patches (zero size, pi/3, past the quarter turn) and
// the limits shared with the plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include "Builder/MeshBuilders.h"

using namespace Oryol;
using namespace zelrender;

namespace {

VertexLayout PosUV() {
  VertexLayout l;
  l.Add(VertexAttr::Position, VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  return l;
}

struct Vtx {
  float x, y, z, u, v;
};

std::vector<Vtx> Vertices(const SetupAndData<MeshSetup>& m) {
  std::vector<Vtx> v(size_t(m.Setup.NumVertices));
  memcpy(v.data(), m.Data.Data() + m.Setup.VertexDataOffset, v.size() * sizeof(Vtx));
  return v;
}

std::vector<uint16_t> Indices(const SetupAndData<MeshSetup>& m) {
  std::vector<uint16_t> v(size_t(m.Setup.NumIndices));
  memcpy(v.data(), m.Data.Data() + m.Setup.IndexDataOffset, v.size() * 2);
  return v;
}

void ExpectPos(const Vtx& v, float x, float y, float z, float eps = 1e-6f) {
  EXPECT_NEAR(v.x, x, eps);
  EXPECT_NEAR(v.y, y, eps);
  EXPECT_NEAR(v.z, z, eps);
}

}  // namespace

TEST(MeshBuilders, EachBuilderWindsItsCellsItsOwnWay) {
  // One cell: t = 0, t + 1 = 1, n = 2, n + 1 = 3.
  const glm::mat4 id(1.0f);
  EXPECT_EQ(Indices(BuildSphere(1, 1, 1, PosUV(), FullSphere, glm::mat3(1.0f), id)),
            (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
  EXPECT_EQ(Indices(BuildPlane(1, 1, 1, PosUV(), glm::mat3(1.0f))),
            (std::vector<uint16_t>{0, 3, 2, 0, 1, 3}));
  EXPECT_EQ(Indices(BuildSticker(1, 1, 1, 1, 1, PosUV(), id)),
            (std::vector<uint16_t>{0, 2, 3, 0, 3, 1}));
  // Two cells in a row of the sphere: cells in row-major order after all vertices.
  EXPECT_EQ(Indices(BuildSphere(1, 2, 1, PosUV(), FullSphere, glm::mat3(1.0f), id)),
            (std::vector<uint16_t>{0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4}));
}

TEST(MeshBuilders, SpherePolesLongitudesAndTextureCoordinates) {
  const auto full = Vertices(BuildSphere(1, 4, 2, PosUV(), FullSphere, glm::mat3(1.0f),
                                         glm::mat4(1.0f)));
  ASSERT_EQ(full.size(), 15u);
  for (int i = 0; i <= 4; ++i) {
    ExpectPos(full[size_t(i)], 0, 1, 0);       // row 0 at +y
    ExpectPos(full[size_t(10 + i)], 0, -1, 0);  // row 2 at -y
  }
  ExpectPos(full[5], 0, 0, 1);   // column 0 of the equator: +z
  ExpectPos(full[6], -1, 0, 0);  // a quarter turn on: -x
  ExpectPos(full[7], 0, 0, -1);
  EXPECT_FLOAT_EQ(full[6].u, 0.25f);
  EXPECT_FLOAT_EQ(full[6].v, 0.5f);

  const auto half = Vertices(BuildSphere(1, 4, 2, PosUV(), HalfSphere, glm::mat3(1.0f),
                                         glm::mat4(1.0f)));
  ExpectPos(half[5], -1, 0, 0);  // from pi/2
  ExpectPos(half[7], 0, 0, -1);  // pi
  ExpectPos(half[9], 1, 0, 0);   // to 3 pi/2

  // Radius, transform and UV transform (u' = 1 - u) all apply.
  glm::mat3 k(1.0f);
  k[0][0] = -1.0f;
  k[2][0] = 1.0f;
  const auto moved = Vertices(BuildSphere(2, 4, 2, PosUV(), FullSphere, k,
                                          glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5))));
  ExpectPos(moved[5], 0, 0, 7, 1e-5f);
  EXPECT_FLOAT_EQ(moved[6].u, 0.75f);
}

TEST(MeshBuilders, StickerPatches) {
  struct Case {
    const char* name;
    float w, h;
    unsigned i, j;  // vertex of a 2 x 2 grid
    float x, y, z;
  };
  const float s = std::sin(3.1415927f / 6.0f);  // half of pi/3
  const Case cases[] = {
      {"zero size: centre", 0, 0, 0, 0, 0, -2, 0},
      {"zero size: corner", 0, 0, 2, 2, 0, -2, 0},
      {"pi/3: centre", 3.1415927f / 3, 3.1415927f / 3, 1, 1, 0, -2, 0},
      {"pi/3: left middle", 3.1415927f / 3, 3.1415927f / 3, 0, 1, -2 * s, -2 * std::sqrt(1 - s * s), 0},
      {"pi/3: top right", 3.1415927f / 3, 3.1415927f / 3, 2, 2, 2 * s,
       -2 * std::sqrt(1 - 2 * s * s), 2 * s},
      // sin^2 of the half-angles past 1: on the rim, not NaN.
      {"past a quarter turn", 3.0f, 3.0f, 2, 2, 2 * std::sin(1.5f), 0, 2 * std::sin(1.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = Vertices(BuildSticker(2, c.w, c.h, 2, 2, PosUV(), glm::mat4(1.0f)));
    ASSERT_EQ(v.size(), 9u);
    const Vtx& p = v[c.j * 3 + c.i];
    ExpectPos(p, c.x, c.y, c.z, 1e-5f);
    EXPECT_FLOAT_EQ(p.u, float(c.i) / 2);
    EXPECT_FLOAT_EQ(p.v, float(c.j) / 2);
  }
  // The transform moves the patch; positions only without texcoord0.
  VertexLayout posOnly;
  posOnly.Add(VertexAttr::Position, VertexFormat::Float3);
  const auto m = BuildSticker(1, 0, 0, 1, 1, posOnly,
                              glm::rotate(glm::mat4(1.0f), 3.1415927f, glm::vec3(1, 0, 0)));
  EXPECT_EQ(m.Setup.Layout.ByteSize(), 12);
  float first[3];
  memcpy(first, m.Data.Data() + m.Setup.VertexDataOffset, 12);
  EXPECT_NEAR(first[1], 1.0f, 1e-6f);
}

TEST(MeshBuildersDeathTest, RefuseGridsThatIndicesCannotHold) {
  EXPECT_DEATH(BuildSphere(1, 256, 255, PosUV(), FullSphere, glm::mat3(1.0f), glm::mat4(1.0f)),
               "BuildSphere: 256 x 255");
  EXPECT_DEATH(BuildSticker(1, 1, 1, 0, 1, PosUV(), glm::mat4(1.0f)), "BuildSticker: 0 x 1");
}
