/*
 * Builds the whole estimator set-up in one constructor: it rejects sizes that would break the
 * arithmetic, derives the block and chroma dimensions, then creates the stages. Without refinement
 * a single analysis stage works with the given overlap, which also serves as padding. With
 * refinement the analysis runs without overlap or padding, and a Recalculate stage built on it
 * applies the refinement overlap.
 */
#include "flow/BlockFlow/block_flow.h"

#include <stdexcept>
#include <string>

namespace lumo {

namespace {

[[noreturn]] void RejectSetUp(const std::string& why) {
  throw std::invalid_argument("BlockFlow: " + why);
}

}  // namespace

BlockFlow::BlockFlow(int width, int height, bool chroma, int blockSize, int overlap, bool refine,
                     int refineOverlap, int refineThreshold, int pel) {
  // Block counts divide by blockSize - overlap, the stages' fallback by the block size, and a
  // frame group needs one level, which a frame below 2 x r cannot have.
  const int r = chroma ? 2 : 1;
  if (blockSize <= 0) RejectSetUp("block size " + std::to_string(blockSize) + " is not positive");
  if (blockSize == overlap) RejectSetUp("block size equals the overlap " + std::to_string(overlap));
  // The refinement overlap is a divisor only when refinement is on, so otherwise its value is not
  // checked.
  if (refine && blockSize == refineOverlap) {
    RejectSetUp("block size equals the refinement overlap " + std::to_string(refineOverlap));
  }
  if (width < 2 * r || height < 2 * r) {
    RejectSetUp("frame " + std::to_string(width) + "x" + std::to_string(height) +
                " is smaller than " + std::to_string(2 * r) + "x" + std::to_string(2 * r));
  }

  m_chroma = chroma;
  m_width = width;
  m_height = height;
  m_blockSizeX = m_blockSizeY = blockSize;
  m_overlapX = m_overlapY = overlap;
  m_pel = pel;
  m_refineThreshold = refineThreshold;
  m_chromaRatio = chroma ? 2 : 1;
  m_chromaShift = chroma ? 1 : 0;
  // The shift rounds down, so a chroma frame of width 641 gets a chroma width of 320.
  m_chromaWidth = width >> m_chromaShift;
  m_chromaHeight = height >> m_chromaShift;

  // A 640x480 frame with blocks of 16 and overlap 8 gives 79x59. This is the plain formula; the
  // stages count for themselves through CountStageBlocks, which may drop the overlap.
  m_blockCountX = (width - overlap) / (blockSize - overlap);
  m_blockCountY = (height - overlap) / (blockSize - overlap);
  m_levelCount = block_flow::GridLevelCount(m_blockCountX, m_blockCountY, blockSize, blockSize,
                                            overlap, overlap);

  if (!refine) {
    m_super = std::make_shared<block_flow::Super>(width, height, chroma, overlap, overlap,
                                                  m_levelCount, pel, 2, 2);
    m_analyse = std::make_shared<block_flow::Analyse>(m_super, blockSize, blockSize, overlap,
                                                      overlap, chroma);
  } else {
    // The level count still comes from the grid with the original overlap, although this analysis
    // uses none.
    m_super = std::make_shared<block_flow::Super>(width, height, chroma, 0, 0, m_levelCount, pel,
                                                  2, 2);
    m_analyse = std::make_shared<block_flow::Analyse>(m_super, blockSize, blockSize, 0, 0, chroma);
    // The refinement stage sizes its frame groups by the analysis levels.
    if (m_analyse->levelCount() < 1) {
      RejectSetUp("refinement needs at least one block in the " + std::to_string(width) + "x" +
                  std::to_string(height) + " frame");
    }
    // The public overlap and counts now describe the refinement grid, while m_levelCount keeps its
    // earlier value.
    m_overlapX = m_overlapY = refineOverlap;
    m_blockCountX = (width - refineOverlap) / (blockSize - refineOverlap);
    m_blockCountY = (height - refineOverlap) / (blockSize - refineOverlap);
    m_recalculate = std::make_shared<block_flow::Recalculate>(m_analyse, m_refineThreshold,
                                                              blockSize, blockSize, refineOverlap,
                                                              refineOverlap);
  }

  m_superHeight = m_super->superHeight();
  m_chromaSuperHeight = m_super->chromaSuperHeight();
}

}  // namespace lumo
