/*
 * Checks the mesh builder's block arithmetic, the handover of setup and bytes in Build, and the
 * assertions that guard its call order and inputs. The size cases run from a table, comparing
 * pointer distances before Build with offsets and sizes after it. The handover test writes real
 * vertices and indices through the pointers and reads them back from the result. The misuse cases
 * each run in a child process that is expected to die with a given assertion text.
 */
#include "Assets/Gfx/MeshBuilder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Assets/Gfx/VertexWriter.h"

using namespace Oryol;

namespace {

// Assertion reports go to standard output while no logger is installed.
void StdoutToStderr() {
  // Text still buffered is flushed before descriptor 1 is redirected, so it goes to the old
  // target. Death tests match against standard error only, hence the redirection.
  std::fflush(stdout);
  dup2(2, 1);
}

VertexLayout LayoutOf(std::initializer_list<VertexLayout::Component> comps) {
  return VertexLayout(comps);
}

// One mesh description with the numbers it must lead to; vertexBytes is also the expected distance
// from the vertex pointer to the index pointer.
struct SizeCase {
  const char* what;
  VertexLayout layout;
  int numVertices;
  int numIndices;
  IndexType::Code indexType;
  int vertexBytes;
  int indexOffset;  // 0 when there is no index data
  int bufferSize;
};

TEST(MeshBuilderTest, SizesAndOffsets) {
  // The first row is 3 * 12 = 36 vertex bytes plus 3 * 2 = 6 index bytes, 42 in all; the last is 2
  // * 16 = 32 plus 5 * 4 = 20, making 52.
  const SizeCase cases[] = {
      {"12-byte vertices, 16-bit indices", LayoutOf({{VertexAttr::Position, VertexFormat::Float3}}),
       3, 3, IndexType::Index16, 36, 36, 42},
      // Every vertex format is a multiple of 4 bytes, so the rounding to 4 never adds bytes.
      {"no index data", LayoutOf({{VertexAttr::Position, VertexFormat::Float2},
                                  {VertexAttr::Normal, VertexFormat::Short2}}),
       3, 0, IndexType::None, 36, 0, 36},
      {"32-bit indices", LayoutOf({{VertexAttr::Position, VertexFormat::Float4}}), 2, 5,
       IndexType::Index32, 32, 32, 52},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    MeshBuilder mb;
    mb.Layout = c.layout;
    mb.NumVertices = c.numVertices;
    mb.NumIndices = c.numIndices;
    mb.IndicesType = c.indexType;
    mb.Begin();
    // Pointer distances must be taken before Build, which sets the pointers to null.
    EXPECT_EQ(mb.IndexPointer() - mb.VertexPointer(), c.vertexBytes);
    EXPECT_EQ(mb.EndPointer() - mb.VertexPointer(), c.bufferSize);
    SetupAndData<MeshSetup> result = mb.Build();
    EXPECT_EQ(result.Data.Size(), c.bufferSize);
    EXPECT_EQ(result.Setup.VertexDataOffset, 0);
    EXPECT_EQ(result.Setup.IndexDataOffset, c.indexOffset);
    EXPECT_EQ(result.Setup.NumVertices, c.numVertices);
    EXPECT_EQ(result.Setup.NumIndices, c.numIndices);
    EXPECT_EQ(result.Setup.IndicesType, c.indexType);
    EXPECT_EQ(result.Setup.Layout.ByteSize(), c.layout.ByteSize());
    EXPECT_TRUE(result.Setup.ShouldSetupFromData());
  }
}

TEST(MeshBuilderTest, BuildHandsOverSetupAndBytesAndStartsAfresh) {
  MeshBuilder mb;
  mb.Layout.Add(VertexAttr::Position, VertexFormat::Float2);
  mb.NumVertices = 3;
  mb.NumIndices = 3;
  mb.IndicesType = IndexType::Index16;
  mb.VertexUsage = Usage::Dynamic;
  mb.IndexUsage = Usage::Stream;
  mb.PrimitiveGroups = {PrimitiveGroup(0, 3), PrimitiveGroup(1, 2)};
  mb.Begin();
  EXPECT_TRUE(mb.InBegin());
  unsigned char* p = mb.VertexPointer();
  // Each write returns where the next begins, so after three vertices of 8 bytes p must meet the
  // index pointer exactly.
  for (int i = 0; i < 3; i++) p = VertexWriter::Write(p, VertexFormat::Float2, float(i), -float(i));
  EXPECT_EQ(p, mb.IndexPointer());
  const uint16_t indices[3] = {2, 1, 0};
  std::memcpy(mb.IndexPointer(), indices, sizeof(indices));

  SetupAndData<MeshSetup> result = mb.Build();
  EXPECT_FALSE(mb.InBegin());
  EXPECT_EQ(mb.VertexPointer(), nullptr);
  EXPECT_EQ(mb.IndexPointer(), nullptr);
  EXPECT_EQ(mb.EndPointer(), nullptr);
  // The builder's own setup is back to its defaults although its public VertexUsage is still
  // Dynamic.
  EXPECT_EQ(mb.Setup().VertexUsage, Usage::Static);
  EXPECT_EQ(mb.Setup().NumVertices, 0);

  EXPECT_EQ(result.Setup.VertexUsage, Usage::Dynamic);
  EXPECT_EQ(result.Setup.IndexUsage, Usage::Stream);
  ASSERT_EQ(result.Setup.NumPrimitiveGroups(), 2);
  EXPECT_EQ(result.Setup.PrimitiveGroup(1).BaseElement, 1);
  EXPECT_EQ(result.Setup.PrimitiveGroup(1).NumElements, 2);
  // 3 * 8 vertex bytes and 3 * 2 index bytes.
  ASSERT_EQ(result.Data.Size(), 30);
  float v[6];
  std::memcpy(v, result.Data.Data(), sizeof(v));
  // Elements 4 and 5 are the third vertex, written as (2, -2).
  EXPECT_EQ(v[4], 2.0f);
  EXPECT_EQ(v[5], -2.0f);
  uint16_t back[3];
  std::memcpy(back, result.Data.Data() + result.Setup.IndexDataOffset, sizeof(back));
  EXPECT_EQ(back[0], 2);
  EXPECT_EQ(back[2], 0);

  // The builder owns no buffer any more: the next mesh starts at the beginning of a new one.
  mb.NumIndices = 0;
  // Layout and NumVertices carry over from the first mesh, so the second holds 3 * 8 = 24 bytes
  // without indices. The first result must keep its 30 bytes, since its block was moved out.
  mb.IndicesType = IndexType::None;
  mb.Begin();
  SetupAndData<MeshSetup> second = mb.Build();
  EXPECT_EQ(second.Data.Size(), 24);
  EXPECT_EQ(result.Data.Size(), 30);
}

// Begin checks its state, vertex count, layout and total size in that order, so each case
// satisfies the checks ahead of the one it aims at. In the last case 200000000 * 16 = 3200000000
// bytes exceeds INT_MAX, and the size check fails under a message that starts with its NumIndices
// part.
TEST(MeshBuilderDeathTest, MisuseStopsTheProcess) {
  // The threadsafe style runs the test anew in the child process instead of continuing from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        MeshBuilder mb;
        mb.Build();
      },
      "ORYOL ASSERT: this->inBegin\n");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        MeshBuilder mb;
        mb.NumVertices = 1;
        mb.Layout.Add(VertexAttr::Position, VertexFormat::Float3);
        mb.Begin();
        mb.Begin();
      },
      "ORYOL ASSERT: !this->inBegin\n");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        MeshBuilder mb;
        mb.Layout.Add(VertexAttr::Position, VertexFormat::Float3);
        mb.Begin();
      },
      "ORYOL ASSERT: this->NumVertices > 0\n");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        MeshBuilder mb;
        mb.NumVertices = 3;
        mb.Begin();
      },
      "ORYOL ASSERT: !this->Layout.Empty\\(\\)\n");
  // A count whose bytes do not fit the block's size would leave the writers past its end.
  EXPECT_DEATH(
      {
        StdoutToStderr();
        MeshBuilder mb;
        mb.NumVertices = 200000000;
        mb.Layout.Add(VertexAttr::Position, VertexFormat::Float4);
        mb.Begin();
      },
      "ORYOL ASSERT: NumIndices >= 0");
}

}  // namespace
