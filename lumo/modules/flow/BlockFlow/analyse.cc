/*
 * Sets up the analysis stage from a super clip: the unpadded frame size, the block grid, the level
 * count, the tuning values and the planes that hold a grid per level. The constructor is one
 * ordered pass, since block counts need the frame size, the level count needs the block counts,
 * and the planes and the stage's own Super need all of them. A broken rule adds a log record and
 * the pass goes on with the same values, so a finished object does not prove valid parameters. The
 * size, count and mode helpers also serve the refinement stage.
 */
#include "flow/BlockFlow/analyse.h"

#include <cstdint>

#include "flow/BlockFlow/block_sizes.h"
#include "logging/llog.h"

namespace lumo {
namespace block_flow {

namespace {

// One error record of this stage; the place printed is "analyse:<line>".
vlm::LLogMessage Record(int line) {
  return vlm::LLogMessage("analyse", "Analyse", line, vlm::LOG_LEVEL_E);
}

}  // namespace

bool IsValidBlockSize(int width, int height) {
  // These sizes are in the kernel list, so they must be refused before it is searched; 8x1 is also
  // listed and stays valid.
  if (height == 1 && (width == 16 || width == 4 || width == 2)) return false;
#define BLOCK_FLOW_IS_SIZE(w, h) \
  if (width == (w) && height == (h)) return true;
  BLOCK_FLOW_KERNEL_SIZES(BLOCK_FLOW_IS_SIZE)
#undef BLOCK_FLOW_IS_SIZE
  return false;
}

// The overlaps are read and written: callers must store them after the call, not before. Both
// block sizes must differ from their overlap, because the division comes before the fallback.
void CountStageBlocks(int width, int height, int blockSizeX, int blockSizeY, int* overlapX,
                      int* overlapY, int* blockCountX, int* blockCountY) {
  *blockCountX = (width - *overlapX) / (blockSizeX - *overlapX);
  *blockCountY = (height - *overlapY) / (blockSizeY - *overlapY);
  // One short direction drops the overlap in both. For 64x20 with blocks of 16 and overlap 8 the
  // counts are 7 and 1, so the result is 4x1 without overlap.
  if (*blockCountX < 2 || *blockCountY < 2) {
    *overlapX = 0;
    *overlapY = 0;
    *blockCountX = width / blockSizeX;
    *blockCountY = height / blockSizeY;
  }
}

// Selectors 0 to 7 give a single bit, 1 to 128; anything else gives 4, the same code as selector
// 2.
int StageModeCode(int modeSelector) {
  return (modeSelector >= 0 && modeSelector <= 7) ? 1 << modeSelector : 4;
}

// Raises the parameter to at least 1, or to at least 0 for selector 1, so a negative value is
// never passed on.
int StageModeParam(int modeSelector, int modeParam) {
  const int lowest = modeSelector == 1 ? 0 : 1;
  return modeParam > lowest ? modeParam : lowest;
}

Analyse::Analyse(const std::shared_ptr<Super>& super, int blockSizeX, int blockSizeY,
                 int overlapX, int overlapY, bool chroma, int levels, bool extraFlag,
                 int chromaScaleShift, int modeSelector, int modeParam, int matchPel, int tuning1,
                 int tuning2, int tuning3, bool tuning4, int tuning5, int tuning6, int tuning7,
                 int tuning8, int tuning9) {
  // The super clip's values travel as 16- and 8-bit numbers.
  const int superHeight = static_cast<uint16_t>(super->height());
  // The cast keeps the low 8 bits, so the checks below see the narrowed value: a pel of 256 would
  // arrive as 0.
  const int superHPad = static_cast<uint8_t>(super->hPad());
  const int superVPad = static_cast<uint8_t>(super->vPad());
  const int superPel = static_cast<uint8_t>(super->pel());
  const int superLevels = static_cast<uint8_t>(super->levelCount());
  const int superPaddedWidth = super->paddedWidth();
  const int superPlanes = super->planeSet();

  if (superHeight == 0 || superHPad >= superPaddedWidth / 2 || superPel == 0 || superPel > 4 ||
      static_cast<uint8_t>(superPlanes) > 7 || superLevels == 0) {
    Record(49).stream() << "MAnalyse: wrong super clip (pseudoaudio) parameters";
  }

  // Takes the padding off both sides again: a padded width of 80 with padding 8 gives 64. The
  // height is used as it comes.
  m_width = superPaddedWidth - 2 * superHPad;
  m_height = superHeight;
  m_chromaRatioY = m_chromaRatioX = chroma ? 2 : 1;
  m_chromaScaleShift = chromaScaleShift;
  m_framesA = std::make_unique<GroupOfFrames>(superLevels, m_width, m_height, superPel, superHPad,
                                              superVPad, superPlanes, m_chromaRatioX,
                                              m_chromaRatioY);
  m_framesB = std::make_unique<GroupOfFrames>(superLevels, m_width, m_height, superPel, superHPad,
                                              superVPad, superPlanes, m_chromaRatioX,
                                              m_chromaRatioY);

  m_blockSizeX = blockSizeX;
  m_blockSizeY = blockSizeY;
  if (!IsValidBlockSize(blockSizeX, blockSizeY)) {
    Record(97).stream() << "MAnalyse: Invalid block size: " << blockSizeX << " x " << blockSizeY;
  }

  m_pel = superPel;
  if (m_pel != 1 && m_pel != 2) Record(101).stream() << "MAnalyse: pel has to be 1 or 2";

  if (overlapX < 0 || overlapX > blockSizeX / 2 || overlapY > blockSizeY / 2 || overlapY < 0) {
    Record(105).stream() << "MAnalyse: overlap must be less or equal than half block size";
  }
  if (overlapX % m_chromaRatioX != 0 || overlapY % m_chromaRatioY != 0) {
    Record(109).stream() << "MAnalyse: wrong overlap for the colorspace subsampling";
  }
  if (blockSizeX < 8 || blockSizeY < 8) {
    Record(113).stream() << "MAnalyse: Block sizes must be 8 or more for divide mode";
  }
  // Stricter than the subsampling rule above: with chroma an overlap of 6 passes there (6 % 2 = 0)
  // but is logged here (6 % 4 = 2).
  if (overlapX % (2 * m_chromaRatioX) != 0 || overlapY % (2 * m_chromaRatioY) != 0) {
    Record(117).stream() << "MAnalyse: wrong overlap for the colorspace subsampling for divide mode";
  }

  // The checks above saw the requested overlaps; from here on the locals hold the ones in effect,
  // possibly 0.
  CountStageBlocks(m_width, m_height, blockSizeX, blockSizeY, &overlapX, &overlapY,
                   &m_blockCountX, &m_blockCountY);
  m_overlapX = overlapX;
  m_overlapY = overlapY;

  const int largest = GridLevelCount(m_blockCountX, m_blockCountY, blockSizeX, blockSizeY,
                                     overlapX, overlapY);
  // Zero or a negative number counts down from the largest possible level count: with 5 possible,
  // 0 gives 5 and -2 gives 3.
  m_levelCount = levels <= 0 ? largest + levels : levels;
  if (m_levelCount > superLevels) {
    Record(143).stream() << "MAnalyse: it is not enough levels  in super clip (" << superLevels
                         << "), while MAnalyse asks " << m_levelCount;
  }
  if (m_levelCount <= 0 || m_levelCount > largest) {
    Record(147).stream() << "MAnalyse: non-valid number of levels (" << m_levelCount << ")";
  }

  m_extraFlag = extraFlag;
  const int area = blockSizeX * blockSizeY;
  // Scales by area relative to an 8x8 block: 1000 stays 1000 at 8x8 and becomes 4000 at 16x16.
  // Multiplying first keeps the fraction for blocks smaller than 64 pixels.
  m_tuningA = tuning1 * area / 64;
  m_tuningB = tuning2 * area / 64;
  // The letters do not follow the argument order: C takes tuning5, D tuning3, E tuning7 and F
  // tuning6.
  m_tuningC = tuning5;
  m_tuningD = tuning3;
  m_tuningFlag = tuning4;
  m_tuningE = tuning7;
  m_tuningF = tuning6;
  m_tuningG = tuning8 * area / 64;
  m_tuningH = tuning9;

  m_modeCode = StageModeCode(modeSelector);
  m_modeParam = StageModeParam(modeSelector, modeParam);
  m_matchPel = matchPel > 0 ? matchPel : m_pel;

  m_motionFlags = (m_extraFlag ? MOTION_EXTRA_FLAG : 0) | (chroma ? MOTION_USE_CHROMA : 0);
  m_requiredPlanes = chroma ? PLANES_YUV : PLANE_Y;
  if ((m_requiredPlanes & ~superPlanes) != 0) {
    Record(200).stream() << "MAnalyse: super clip does not contain needed color data";
  }

  m_planes = std::make_shared<GroupOfPlanes>(blockSizeX, blockSizeY, m_levelCount, m_pel,
                                             m_motionFlags, m_overlapX, m_overlapY, m_blockCountX,
                                             m_blockCountY, m_chromaRatioX, m_chromaRatioY,
                                             m_chromaScaleShift);

  m_hPad = super->hPad();
  m_vPad = super->vPad();
  // The stage builds its own Super with its own level count, which may be lower than that of the
  // one passed in; the argument is not kept.
  m_super = std::make_shared<Super>(m_width, m_height, chroma, m_hPad, m_vPad, m_levelCount,
                                    super->pel(), 2, 2);
}

// Frees the frame groups first, A before B; plain member destruction would run in reverse order of
// declaration.
Analyse::~Analyse() {
  m_framesA.reset();
  m_framesB.reset();
}

}  // namespace block_flow
}  // namespace lumo
