// The flat grids on which render objects and the quad graphics draw their pictures: vertex and
// index data with the mesh setup, ready for Oryol::Gfx::CreateResource.
#pragma once

#include <glm/mat3x3.hpp>

#include "Assets/Gfx/SetupAndData.h"
#include "Gfx/GfxSetup.h"

namespace zelrender {

// A grid of (segmentsX + 1) x (segmentsY + 1) vertices over x, y in [-1, 1] (z 0), row by row
// from y = -1; when the layout has texcoord0, the texture coordinates are uvTransform applied
// to (i / segmentsX, j / segmentsY, 1). Two triangles per cell, 16-bit indices, one primitive
// group. `size` does not scale the plane. Both segment counts must be at least 1 and the grid
// must fit 16-bit indices (at most 65536 vertices): anything else is a programming error.
Oryol::SetupAndData<Oryol::MeshSetup> BuildPlane(float size, unsigned segmentsX, unsigned segmentsY,
                                                 const Oryol::VertexLayout& layout,
                                                 const glm::mat3& uvTransform);

}  // namespace zelrender
