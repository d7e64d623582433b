// The analysis stage of the block-flow estimator: checks its parameters (each broken rule is one
// error record in the log, and construction goes on) and lays out a block grid per level.
#pragma once

#include <memory>

#include "flow/BlockFlow/plane_of_blocks.h"
#include "flow/BlockFlow/super.h"

namespace lumo {
namespace block_flow {

// The 48 block sizes the stages accept: those with kernels, without 16x1, 4x1 and 2x1.
bool IsValidBlockSize(int width, int height);

// Block counts of a stage over a width x height frame. When either count is below 2 the grid
// falls back to no overlap (both overlaps become 0) and width / blockSizeX x height / blockSizeY.
void CountStageBlocks(int width, int height, int blockSizeX, int blockSizeY, int* overlapX,
                      int* overlapY, int* blockCountX, int* blockCountY);

// Mode code and parameter of a stage from its selector.
int StageModeCode(int modeSelector);
int StageModeParam(int modeSelector, int modeParam);

class Analyse {
 public:
  Analyse(const std::shared_ptr<Super>& super, int blockSizeX, int blockSizeY, int overlapX,
          int overlapY, bool chroma, int levels = 0, bool extraFlag = false,
          int chromaScaleShift = 0, int modeSelector = 4, int modeParam = 2, int matchPel = 0,
          int tuning1 = 1000, int tuning2 = 1200, int tuning3 = 1, bool tuning4 = true,
          int tuning5 = 50, int tuning6 = 50, int tuning7 = 0, int tuning8 = 10000,
          int tuning9 = 24);
  ~Analyse();

  Analyse(const Analyse&) = delete;
  Analyse& operator=(const Analyse&) = delete;

  int blockSizeX() const { return m_blockSizeX; }
  int blockSizeY() const { return m_blockSizeY; }
  int pel() const { return m_pel; }
  int levelCount() const { return m_levelCount; }
  bool extraFlag() const { return m_extraFlag; }
  int motionFlags() const { return m_motionFlags; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int overlapX() const { return m_overlapX; }
  int overlapY() const { return m_overlapY; }
  int blockCountX() const { return m_blockCountX; }
  int blockCountY() const { return m_blockCountY; }
  int chromaRatioY() const { return m_chromaRatioY; }
  int chromaRatioX() const { return m_chromaRatioX; }
  int chromaScaleShift() const { return m_chromaScaleShift; }
  int hPad() const { return m_hPad; }
  int vPad() const { return m_vPad; }
  const GroupOfPlanes& planes() const { return *m_planes; }
  int modeCode() const { return m_modeCode; }
  int modeParam() const { return m_modeParam; }
  int matchPel() const { return m_matchPel; }
  int tuningA() const { return m_tuningA; }
  int tuningB() const { return m_tuningB; }
  int tuningC() const { return m_tuningC; }
  int tuningD() const { return m_tuningD; }
  bool tuningFlag() const { return m_tuningFlag; }
  int tuningE() const { return m_tuningE; }
  int tuningF() const { return m_tuningF; }
  int tuningG() const { return m_tuningG; }
  int tuningH() const { return m_tuningH; }
  const GroupOfFrames& framesA() const { return *m_framesA; }
  const GroupOfFrames& framesB() const { return *m_framesB; }
  int requiredPlanes() const { return m_requiredPlanes; }
  const Super& super() const { return *m_super; }

 private:
  int m_blockSizeX = 0, m_blockSizeY = 0;
  int m_pel = 0;
  int m_levelCount = 0;
  bool m_extraFlag = false;
  int m_motionFlags = 0;
  int m_width = 0, m_height = 0;
  int m_overlapX = 0, m_overlapY = 0;
  int m_blockCountX = 0, m_blockCountY = 0;
  int m_chromaRatioY = 1, m_chromaRatioX = 1;
  int m_chromaScaleShift = 0;
  int m_hPad = 0, m_vPad = 0;
  std::shared_ptr<GroupOfPlanes> m_planes;
  int m_modeCode = 0;
  int m_modeParam = 0;
  int m_matchPel = 0;
  int m_tuningA = 0, m_tuningB = 0, m_tuningC = 0, m_tuningD = 0;
  bool m_tuningFlag = false;
  int m_tuningE = 0, m_tuningF = 0, m_tuningG = 0, m_tuningH = 0;
  std::unique_ptr<GroupOfFrames> m_framesA, m_framesB;
  int m_requiredPlanes = PLANE_Y;
  std::shared_ptr<Super> m_super;
};

}  // namespace block_flow
}  // namespace lumo
