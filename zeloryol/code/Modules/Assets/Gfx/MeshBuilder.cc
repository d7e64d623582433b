/*
 * Sizes a mesh's vertex and index data, takes room for both as one block in the builder's buffer
 * and fills in the setup that describes it. Begin leaves pointers into that block for the caller
 * to write through. Build then moves the bytes out with a copy of the setup, so each Build needs
 * its own Begin.
 */
#include "Assets/Gfx/MeshBuilder.h"

#include <climits>
#include <cstdint>

#include "Core/Assertion.h"

namespace Oryol {

MeshBuilder& MeshBuilder::Begin() {
  o_assert(!this->inBegin);
  o_assert(this->NumVertices > 0);
  o_assert(!this->Layout.Empty());
  // Counts past the int range would size the block short of what the writers fill.
  const int64_t vertexBytes64 = (int64_t(NumVertices) * Layout.ByteSize() + 3) & ~int64_t(3);
  const int64_t indexBytes64 = int64_t(NumIndices) * IndexType::ByteSize(IndicesType);
  o_assert(NumIndices >= 0 &&
           int64_t(setupAndData.Data.Size()) + vertexBytes64 + indexBytes64 <= INT_MAX);
  this->inBegin = true;

  MeshSetup& setup = setupAndData.Setup;
  setup = MeshSetup::FromData(VertexUsage, IndexUsage);
  setup.Layout = Layout;
  setup.NumVertices = NumVertices;
  setup.NumIndices = NumIndices;
  setup.IndicesType = IndicesType;
  for (const PrimitiveGroup& group : PrimitiveGroups) setup.AddPrimitiveGroup(group);

  const int vertexBytes = int(vertexBytes64);
  const int indexBytes = int(indexBytes64);
  setup.VertexDataOffset = 0;
  if (indexBytes > 0) setup.IndexDataOffset = vertexBytes;

  Buffer& data = setupAndData.Data;
  data.Reserve(data.Size() + vertexBytes + indexBytes);
  // The pointers are derived from the block after it has grown, because growing moves the
  // contents. With 36 vertex bytes and 6 index bytes, indices start at 36 and the end is at 42.
  vertexPointer = data.Add(vertexBytes + indexBytes);
  indexPointer = vertexPointer + vertexBytes;
  endPointer = indexPointer + indexBytes;
  return *this;
}

SetupAndData<MeshSetup> MeshBuilder::Build() {
  o_assert(this->inBegin);
  this->inBegin = false;
  SetupAndData<MeshSetup> result(setupAndData.Setup, std::move(setupAndData.Data));
  vertexPointer = nullptr;
  indexPointer = nullptr;
  endPointer = nullptr;
  // Only the setup is reset; the public counts, layout and groups stay for the next Begin.
  setupAndData.Setup = MeshSetup::FromData(Usage::Static, Usage::Static);
  return result;
}

}  // namespace Oryol
