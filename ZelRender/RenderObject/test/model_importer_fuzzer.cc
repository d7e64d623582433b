// Any bytes as a binary mesh and as OBJ text: Parse answers without reading outside the data,
// and a true answer leaves only indices below the vertex count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RenderObject/ModelImporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const kerfa::ReadOnlyBufferRef bytes(data, static_cast<int>(size));
  for (const auto& importer : {zelrender::ModelImporter::CreateFromMeshBuffer(bytes),
                        zelrender::ModelImporter::CreateFromObjBuffer(bytes)}) {
    if (!importer->Parse()) continue;
    const size_t v = importer->GetVertices().size();
    for (const auto& face : importer->GetFaces()) {
      for (uint32_t index : face) {
        if (index >= v) std::abort();
      }
    }
  }
  return 0;
}
