// Prepares the one block of a mesh (vertices, then indices) with its setup: set the counts,
// layout, usages and groups, Begin, write through the pointers, Build.
#pragma once

#include <vector>

#include "Assets/Gfx/SetupAndData.h"
#include "Gfx/GfxSetup.h"

namespace Oryol {

class MeshBuilder {
 public:
  int NumVertices = 0;
  int NumIndices = 0;  // 0: no index data
  IndexType::Code IndicesType = IndexType::None;
  VertexLayout Layout;
  std::vector<PrimitiveGroup> PrimitiveGroups;  // at most GfxConfig::MaxNumPrimGroups
  Usage::Code VertexUsage = Usage::Static;
  Usage::Code IndexUsage = Usage::Static;

  MeshBuilder& Begin();
  SetupAndData<MeshSetup> Build();

  // Valid between Begin and Build: the first vertex byte, the first index byte, and the
  // byte after the indices.
  unsigned char* VertexPointer() const { return vertexPointer; }
  unsigned char* IndexPointer() const { return indexPointer; }
  unsigned char* EndPointer() const { return endPointer; }
  bool InBegin() const { return inBegin; }
  const MeshSetup& Setup() const { return setupAndData.Setup; }

 private:
  SetupAndData<MeshSetup> setupAndData{MeshSetup::FromData(), Buffer()};
  bool inBegin = false;
  unsigned char* vertexPointer = nullptr;
  unsigned char* indexPointer = nullptr;
  unsigned char* endPointer = nullptr;
};

}  // namespace Oryol
