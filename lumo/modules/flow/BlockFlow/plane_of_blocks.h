// The block grids of the block-flow estimator: GroupOfPlanes holds one PlaneOfBlocks per
// pyramid level, each with a zeroed record per block and the kernels of its block size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "flow/BlockFlow/copy_functions.h"
#include "flow/BlockFlow/sad_functions.h"

namespace lumo {
namespace block_flow {

// Motion flags carried by the stages and the grids.
enum : int {
  MOTION_EXTRA_FLAG = 64,        // the stage's extra flag
  MOTION_SMALLEST_PLANE = 128,   // the coarsest level of a GroupOfPlanes
  MOTION_USE_CHROMA = 2048,
};

struct BlockVector {
  int32_t x = 0;
  int32_t y = 0;
  int32_t sad = 0;
};

class PlaneOfBlocks {
 public:
  // With chroma motion a missing colour-difference copy or SAD kernel is printed to standard
  // output ("MVTools: no BLITCHROMA function for block size %dx%d", no newline).
  PlaneOfBlocks(int blockCountX, int blockCountY, int blockSizeX, int blockSizeY, int pel,
                int level, int motionFlags, int overlapX, int overlapY, int chromaRatioX,
                int chromaRatioY, int chromaScaleShift);

  int blockCountX() const { return m_blockCountX; }
  int blockCountY() const { return m_blockCountY; }
  int blockSizeX() const { return m_blockSizeX; }
  int blockSizeY() const { return m_blockSizeY; }
  int blockSizeRoot() const { return m_blockSizeRoot; }
  int blockTotal() const { return m_blockTotal; }
  int pel() const { return m_pel; }
  int pelShift() const { return m_pelShift; }
  int levelScale() const { return m_levelScale; }
  int level() const { return m_level; }
  int motionFlags() const { return m_motionFlags; }
  int overlapX() const { return m_overlapX; }
  int overlapY() const { return m_overlapY; }
  int chromaRatioX() const { return m_chromaRatioX; }
  int chromaShiftX() const { return m_chromaShiftX; }
  int chromaRatioY() const { return m_chromaRatioY; }
  int chromaShiftY() const { return m_chromaShiftY; }
  int chromaScaleShift() const { return m_chromaScaleShift; }
  int chromaSadShift() const { return m_chromaSadShift; }
  sad_function_t sadLuma() const { return m_sadLuma; }
  copy_function_t copyLuma() const { return m_copyLuma; }
  copy_function_t copyChroma() const { return m_copyChroma; }
  sad_function_t sadChroma() const { return m_sadChroma; }
  const std::vector<BlockVector>& vectors() const { return m_vectors; }
  bool smallestPlane() const { return m_smallestPlane; }
  bool chromaMotion() const { return m_chromaMotion; }
  const std::vector<int32_t>& intTableA() const { return m_intTableA; }
  const std::vector<int32_t>& intTableB() const { return m_intTableB; }
  int scaledArea() const { return m_scaledArea; }

 private:
  // The colour-difference SAD without chroma motion: reads nothing.
  static unsigned int SadNoChroma(const uint8_t*, int, const uint8_t*, int) { return 0; }

  int m_blockCountX, m_blockCountY;
  int m_blockSizeX, m_blockSizeY;
  int m_blockSizeRoot;
  int m_blockTotal;
  int m_pel;
  int m_pelShift;
  int m_levelScale;
  int m_level;
  int m_motionFlags;
  int m_overlapX, m_overlapY;
  int m_chromaRatioX, m_chromaShiftX, m_chromaRatioY, m_chromaShiftY;
  int m_chromaScaleShift;
  int m_chromaSadShift;
  sad_function_t m_sadLuma = nullptr;
  copy_function_t m_copyLuma = nullptr;
  copy_function_t m_copyChroma = nullptr;
  sad_function_t m_sadChroma = nullptr;
  std::vector<BlockVector> m_vectors;
  bool m_smallestPlane;
  bool m_chromaMotion;
  std::vector<int32_t> m_intTableA, m_intTableB;
  int m_scaledArea;
};

class GroupOfPlanes {
 public:
  GroupOfPlanes(int blockSizeX, int blockSizeY, int levelCount, int pel, int motionFlags,
                int overlapX, int overlapY, int blockCountX, int blockCountY, int chromaRatioX,
                int chromaRatioY, int chromaScaleShift);
  ~GroupOfPlanes();

  int blockSizeX() const { return m_blockSizeX; }
  int blockSizeY() const { return m_blockSizeY; }
  int levelCount() const { return m_levelCount; }
  int pel() const { return m_pel; }
  int motionFlags() const { return m_motionFlags; }
  int overlapX() const { return m_overlapX; }
  int overlapY() const { return m_overlapY; }
  int chromaRatioX() const { return m_chromaRatioX; }
  int chromaRatioY() const { return m_chromaRatioY; }
  int chromaScaleShift() const { return m_chromaScaleShift; }
  const PlaneOfBlocks& plane(int level) const { return *m_planes[static_cast<std::size_t>(level)]; }

 private:
  int m_blockSizeX, m_blockSizeY;
  int m_levelCount;
  int m_pel;
  int m_motionFlags;
  int m_overlapX, m_overlapY;
  int m_chromaRatioX, m_chromaRatioY;
  int m_chromaScaleShift;
  std::vector<std::unique_ptr<PlaneOfBlocks>> m_planes;
};

}  // namespace block_flow
}  // namespace lumo
