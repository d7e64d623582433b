// Two icospheres in the binary mesh format of ModelImporter, compiled into the program:
// radius 1, first vertex (0, -1, 0), triangles counter-clockwise seen from outside. Sphere 0 is
// the third subdivision of an icosahedron (642 vertices, 1,280 triangles), sphere 1 the fourth
// (2,562 and 5,120).
#pragma once

#include <cstdint>

namespace zelrender {

extern const uint8_t kSphere0MeshBuffer[];
extern const int kSphere0MeshBufferSize;
extern const uint8_t kSphere1MeshBuffer[];
extern const int kSphere1MeshBufferSize;

}  // namespace zelrender
