/*
 * Sets up the refinement stage on top of a finished analysis stage. Frame size, padding, pel,
 * extra flag and chroma use are copied from the analysis, while block size, overlap and tuning are
 * its own. It builds a grid of one level, but its Super and frame groups keep the level count of
 * the analysis. The thresholds are scaled last, from the block area.
 */
#include "flow/BlockFlow/recalculate.h"

#include <cstdint>

#include "logging/llog.h"

namespace lumo {
namespace block_flow {

Recalculate::Recalculate(const std::shared_ptr<Analyse>& analyse, int threshold, int blockSizeX,
                         int blockSizeY, int overlapX, int overlapY, int stageOption,
                         int modeSelector, int modeParam, int tuningA, int tuningC,
                         int chromaScaleShift, int tuningB) {
  m_pel = analyse->pel();
  const int analysisLevels = analyse->levelCount();
  m_hPad = analyse->hPad();
  m_vPad = analyse->vPad();
  m_width = analyse->width();
  m_height = analyse->height();
  m_extraFlag = analyse->extraFlag();
  // Chroma use is recovered from the motion flags, so both stages agree on planes and chroma
  // ratios.
  const bool chroma = (analyse->motionFlags() & MOTION_USE_CHROMA) != 0;
  m_stageOption = stageOption;
  m_requiredPlanes = chroma ? PLANES_YUV : PLANE_Y;
  m_chromaRatioY = m_chromaRatioX = chroma ? 2 : 1;

  m_super = std::make_shared<Super>(m_width, m_height, chroma, m_hPad, m_vPad, analysisLevels,
                                    m_pel, 2, 2);
  // Shared ownership keeps the analysis stage alive as long as this one.
  m_analyse = analyse;
  m_chromaScaleShift = chromaScaleShift;
  m_framesA = std::make_unique<GroupOfFrames>(analysisLevels, m_width, m_height, m_pel, m_hPad,
                                              m_vPad, m_requiredPlanes, m_chromaRatioX,
                                              m_chromaRatioY);
  m_framesB = std::make_unique<GroupOfFrames>(analysisLevels, m_width, m_height, m_pel, m_hPad,
                                              m_vPad, m_requiredPlanes, m_chromaRatioX,
                                              m_chromaRatioY);

  m_blockSizeX = blockSizeX;
  m_blockSizeY = blockSizeY;
  if (!IsValidBlockSize(blockSizeX, blockSizeY)) {
    vlm::LLogMessage("recalculate", "Recalculate", 71, vlm::LOG_LEVEL_E).stream()
        << "MRecalculate: Invalid block size: " << blockSizeX << " x " << blockSizeY;
  }

  // May set the local overlaps to 0, so the members are filled from them afterwards.
  CountStageBlocks(m_width, m_height, blockSizeX, blockSizeY, &overlapX, &overlapY,
                   &m_blockCountX, &m_blockCountY);
  m_overlapX = overlapX;
  m_overlapY = overlapY;
  m_levelCount = 1;

  const int area = blockSizeX * blockSizeY;
  m_tuningA = tuningA * area / 64;
  m_tuningC = tuningC;
  m_modeCode = StageModeCode(modeSelector);
  m_modeParam = StageModeParam(modeSelector, modeParam);
  m_motionFlags = (m_extraFlag ? MOTION_EXTRA_FLAG : 0) | (chroma ? MOTION_USE_CHROMA : 0);

  m_planes = std::make_shared<GroupOfPlanes>(blockSizeX, blockSizeY, 1, m_pel, m_motionFlags,
                                             m_overlapX, m_overlapY, m_blockCountX,
                                             m_blockCountY, m_chromaRatioX, m_chromaRatioY,
                                             m_chromaScaleShift);

  // Floor of A x threshold / 64 in 64 bits; the low 32 bits are kept.
  m_thresholdScaled = static_cast<int32_t>(
      static_cast<uint32_t>((static_cast<int64_t>(area) * threshold) >> 6));
  // Adds the chroma share to the luma threshold. A 16x16 block with threshold 200 starts at 256 *
  // 200 / 64 = 800; with scale shift 0, d is 1600 and a quarter of it brings the total to 1200. A
  // scale shift of 1 halves d and gives 1000, one of -1 doubles it and gives 1600.
  if (chroma) {
    int d = 2 * m_thresholdScaled;
    if (m_chromaScaleShift > 0) {
      d >>= m_chromaScaleShift;
    } else if (m_chromaScaleShift < 0) {
      // Shifted as unsigned because d can be negative when the threshold is.
      d = static_cast<int>(static_cast<uint32_t>(d) << -m_chromaScaleShift);
    }
    m_thresholdScaled += d / 4;
  }
  m_tuningB = tuningB * area / 64;
}

Recalculate::~Recalculate() {
  // Runs before the members are destroyed, so both frame groups are gone before the hold on the
  // analysis stage is released.
  m_framesA.reset();
  m_framesB.reset();
}

}  // namespace block_flow
}  // namespace lumo
