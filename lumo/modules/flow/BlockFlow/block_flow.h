// lumo::BlockFlow: the set-up of a multi-level block-matching motion estimator for frames of one
// size: the super-frame layout, the analysis stage and, with refinement, the refinement stage.
// Broken parameter rules of the stages are logged as error records; construction goes on.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "flow/BlockFlow/analyse.h"
#include "flow/BlockFlow/recalculate.h"
#include "flow/BlockFlow/super.h"

namespace lumo {

class BlockFlow {
 public:
  // Throws std::invalid_argument for a set-up without a defined layout: a block size that is not
  // positive or equals the overlap (or, with refinement, the refinement overlap), a frame
  // smaller than 2 x the chroma ratio in a direction, or refinement on a frame that fits no
  // block. Exceptions of the frame and grid construction pass through as well.
  BlockFlow(int width, int height, bool chroma, int blockSize, int overlap, bool refine,
            int refineOverlap, int refineThreshold, int pel);

  bool chroma() const { return m_chroma; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int superHeight() const { return m_superHeight; }
  int chromaWidth() const { return m_chromaWidth; }
  int chromaHeight() const { return m_chromaHeight; }
  int chromaSuperHeight() const { return m_chromaSuperHeight; }
  int blockCountX() const { return m_blockCountX; }
  int blockCountY() const { return m_blockCountY; }
  int blockSizeX() const { return m_blockSizeX; }
  int blockSizeY() const { return m_blockSizeY; }
  int overlapX() const { return m_overlapX; }
  int overlapY() const { return m_overlapY; }
  int chromaRatio() const { return m_chromaRatio; }
  int chromaShift() const { return m_chromaShift; }
  int pel() const { return m_pel; }
  int levelCount() const { return m_levelCount; }
  int refineThreshold() const { return m_refineThreshold; }
  const std::shared_ptr<block_flow::Super>& super() const { return m_super; }
  const std::shared_ptr<block_flow::Analyse>& analyse() const { return m_analyse; }
  const std::shared_ptr<block_flow::Recalculate>& recalculate() const { return m_recalculate; }

 private:
  bool m_chroma = false;
  int m_width = 0, m_height = 0;
  int m_superHeight = 0;
  int m_chromaWidth = 0, m_chromaHeight = 0;
  int m_chromaSuperHeight = 0;
  int m_blockCountX = 0, m_blockCountY = 0;
  int m_blockSizeX = 0, m_blockSizeY = 0;
  int m_overlapX = 0, m_overlapY = 0;
  int m_chromaRatio = 1;
  int m_chromaShift = 0;
  int m_pel = 0;
  int m_levelCount = 0;
  int m_refineThreshold = 0;
  std::vector<cv::Mat> m_matListA, m_matListB;
  cv::Mat m_mat;
  std::shared_ptr<block_flow::Super> m_super;
  std::shared_ptr<block_flow::Analyse> m_analyse;
  std::shared_ptr<block_flow::Recalculate> m_recalculate;
};

}  // namespace lumo
