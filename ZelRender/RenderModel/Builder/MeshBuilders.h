// The meshes on which render objects and the quad graphics draw their pictures (a UV sphere, a
// flat grid, a spherical sticker patch): vertex and index data with the mesh setup, ready for
// Oryol::Gfx::CreateResource. No GL.
//
// Every builder gives (c + 1) x (r + 1) vertices row by row (vertex (i, j) at j * (c + 1) + i),
// 16-bit indices, six per cell in row-major cell order, one primitive group. The position gets
// three floats, texcoord0 (when the layout has one) two. Both counts must be at least 1 and the
// grid must fit 16-bit indices (at most 65536 vertices): anything else is a programming error
// (a failed check), so callers reduce their grids first.
#pragma once

#include <cstdint>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "Assets/Gfx/SetupAndData.h"
#include "Gfx/GfxSetup.h"

namespace zelrender {

// 1: half-sphere content (180 degrees of longitude); any other value: the full sphere.
enum EquirectangularType : int32_t { FullSphere = 0, HalfSphere = 1 };

// A UV sphere of `radius` with its poles on y (row 0 at +y) and the longitude measured from +z
// toward -x (from pi/2 for half-sphere content); `transform` moves the positions. Texture
// coordinates are uvTransform applied to (i / slices, j / stacks, 1): callers pass their image
// layout's ResolvePlaneUVTransform (the builders sit below the media-texture library). Every
// triangle winds counter-clockwise seen from outside, so culling shows the inside.
Oryol::SetupAndData<Oryol::MeshSetup> BuildSphere(float radius, unsigned slices, unsigned stacks,
                                                  const Oryol::VertexLayout& layout,
                                                  EquirectangularType type,
                                                  const glm::mat3& uvTransform,
                                                  const glm::mat4& transform);

// A grid of (segmentsX + 1) x (segmentsY + 1) vertices over x, y in [-1, 1] (z 0), row by row
// from y = -1; when the layout has texcoord0, the texture coordinates are uvTransform applied
// to (i / segmentsX, j / segmentsY, 1). Two triangles per cell, 16-bit indices, one primitive
// group. `size` does not scale the plane. Both segment counts must be at least 1 and the grid
// must fit 16-bit indices (at most 65536 vertices): anything else is a programming error.
Oryol::SetupAndData<Oryol::MeshSetup> BuildPlane(float size, unsigned segmentsX, unsigned segmentsY,
                                                 const Oryol::VertexLayout& layout,
                                                 const glm::mat3& uvTransform);

// A patch of the sphere of `radius` centred on -y, `width` radians across x and `height` up z
// (both angles summed in double, sined in float); `transform` moves the positions; texture
// coordinates (i / columns, j / rows). Where sin^2 of the half-angles exceeds 1 the point's
// depth counts as 0 instead of taking the root of a negative number.
Oryol::SetupAndData<Oryol::MeshSetup> BuildSticker(float radius, float width, float height,
                                                   unsigned columns, unsigned rows,
                                                   const Oryol::VertexLayout& layout,
                                                   const glm::mat4& transform);

}  // namespace zelrender
