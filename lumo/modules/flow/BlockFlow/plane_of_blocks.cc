/*
 * Lays out the block grids of a level pyramid and picks the kernels that work on them.
 * GroupOfPlanes turns the block counts of level 0 into a covered span, halves that span per level
 * and creates a PlaneOfBlocks for each result. Each plane allocates its zeroed block records and
 * work tables and looks up SAD and copy functions by block size.
 */
#include "flow/BlockFlow/plane_of_blocks.h"

#include <cmath>
#include <cstdio>

#include "flow/BlockFlow/super.h"

namespace lumo {
namespace block_flow {

namespace {

// floor(log2(v)), 0 below 2.
int FloorLog2(int v) {
  int shift = 0;
  // Powers of two give their exact exponent (4 gives 2); other values round down, so 3 gives 1.
  while (v >= 2) {
    v >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

// The chroma SAD shift reads the two chroma shifts, so those members must stay declared before it:
// ratios of 2 with scale shift 0 give 2 - 1 - 1 = 0, ratios of 1 give 2. The block size root is
// rounded to nearest, so 16x8 gives 11.
PlaneOfBlocks::PlaneOfBlocks(int blockCountX, int blockCountY, int blockSizeX, int blockSizeY,
                             int pel, int level, int motionFlags, int overlapX, int overlapY,
                             int chromaRatioX, int chromaRatioY, int chromaScaleShift)
    : m_blockCountX(blockCountX),
      m_blockCountY(blockCountY),
      m_blockSizeX(blockSizeX),
      m_blockSizeY(blockSizeY),
      m_blockSizeRoot(static_cast<int>(
          std::sqrt(static_cast<float>(blockSizeX) * static_cast<float>(blockSizeY)) + 0.5f)),
      m_blockTotal(blockCountX * blockCountY),
      m_pel(pel),
      m_pelShift(FloorLog2(pel)),
      m_levelScale(level > 0 ? 1 << level : 1),
      m_level(level),
      m_motionFlags(motionFlags),
      m_overlapX(overlapX),
      m_overlapY(overlapY),
      m_chromaRatioX(chromaRatioX),
      m_chromaShiftX(FloorLog2(chromaRatioX)),
      m_chromaRatioY(chromaRatioY),
      m_chromaShiftY(FloorLog2(chromaRatioY)),
      m_chromaScaleShift(chromaScaleShift),
      m_chromaSadShift(2 - m_chromaShiftX - m_chromaShiftY - chromaScaleShift),
      m_vectors(CheckedLength(static_cast<long long>(blockCountX) * blockCountY, "PlaneOfBlocks")),
      m_smallestPlane((motionFlags & MOTION_SMALLEST_PLANE) != 0),
      m_chromaMotion((motionFlags & MOTION_USE_CHROMA) != 0),
      m_scaledArea(blockSizeX * blockSizeY * 768) {
  // A pel of 0 leaves both tables empty; a pel of 2 gives 32768 zeroed entries in each.
  if (pel != 0) {
    const std::size_t tableLength = CheckedLength(static_cast<long long>(pel) * 16384, "PlaneOfBlocks");
    m_intTableA.assign(tableLength, 0);
    m_intTableB.assign(tableLength, 0);
  }

  m_sadLuma = get_sad_function(blockSizeX, blockSizeY, 8, ARCH_NONE);
  m_sadChroma = get_sad_function(0, 0, 8, ARCH_NONE);
  m_copyLuma = GetCopyFunction(blockSizeX, blockSizeY, 1, ARCH_NONE);
  m_copyChroma = GetCopyFunction(blockSizeX / chromaRatioX, blockSizeY / chromaRatioY, 1, ARCH_NONE);

  if (!m_chromaMotion) {
    m_sadChroma = &SadNoChroma;
    return;
  }
  // Only reported: the pointer stays null and must be tested before use. A 2x2 block with ratios
  // of 2 asks for 1x1, which has no kernel.
  if (m_copyChroma == nullptr) {
    std::printf("MVTools: no BLITCHROMA function for block size %dx%d", blockSizeX / chromaRatioX,
                blockSizeY / chromaRatioY);
  }
  if (m_sadChroma == nullptr) {
    std::printf("MVTools: no SADCHROMA function for block size %dx%d", blockSizeX / chromaRatioX,
                blockSizeY / chromaRatioY);
  }
}

GroupOfPlanes::GroupOfPlanes(int blockSizeX, int blockSizeY, int levelCount, int pel,
                             int motionFlags, int overlapX, int overlapY, int blockCountX,
                             int blockCountY, int chromaRatioX, int chromaRatioY,
                             int chromaScaleShift)
    : m_blockSizeX(blockSizeX),
      m_blockSizeY(blockSizeY),
      m_levelCount(levelCount),
      m_pel(pel),
      m_motionFlags(motionFlags),
      m_overlapX(overlapX),
      m_overlapY(overlapY),
      m_chromaRatioX(chromaRatioX),
      m_chromaRatioY(chromaRatioY),
      m_chromaScaleShift(chromaScaleShift),
      m_planes(CheckedLength(levelCount, "GroupOfPlanes")) {
  // Pixels covered by the grid, not the frame size: 79 blocks of 16 with overlap 8 span 8 + 79 * 8
  // = 640. Level 0 then gets 79 back, level 1 gets (320 - 8) / 8 = 39 and level 2 gets 19.
  const int spanX = overlapX + blockCountX * (blockSizeX - overlapX);
  const int spanY = overlapY + blockCountY * (blockSizeY - overlapY);
  for (int i = 0; i < levelCount; ++i) {
    const int nX = ((spanX >> i) - overlapX) / (blockSizeX - overlapX);
    const int nY = ((spanY >> i) - overlapY) / (blockSizeY - overlapY);
    // Only the last level carries the flag; in a group of one, that is level 0.
    const int flags = (i == levelCount - 1) ? motionFlags | MOTION_SMALLEST_PLANE : motionFlags;
    // The sub-pixel factor applies to level 0 alone; coarser levels use 1.
    m_planes[static_cast<std::size_t>(i)] = std::make_unique<PlaneOfBlocks>(
        nX, nY, blockSizeX, blockSizeY, i == 0 ? pel : 1, i, flags, overlapX, overlapY,
        chromaRatioX, chromaRatioY, chromaScaleShift);
  }
}

GroupOfPlanes::~GroupOfPlanes() {
  for (auto& plane : m_planes) plane.reset();
}

}  // namespace block_flow
}  // namespace lumo
