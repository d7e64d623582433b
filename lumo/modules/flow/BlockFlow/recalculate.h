// The refinement stage of the block-flow estimator: one more block grid at full resolution with
// an overlap of its own, over the frame of the analysis stage it refines (and keeps alive).
#pragma once

#include <memory>

#include "flow/BlockFlow/analyse.h"

namespace lumo {
namespace block_flow {

// Keeps the settings, block geometry and frame groups of one refinement pass and hands them out
// read-only. Apart from construction and destruction the public interface is const getters, so
// callers have no way to change a setting later. Plain values come back as copies, while the super
// frame, plane group and frame groups come back as references to objects held by pointer. Such a
// reference is good only while an owner of that object lives.
class Recalculate {
 public:
  // The analysis stage must have at least one level: its level count sizes the frame groups.
  Recalculate(const std::shared_ptr<Analyse>& analyse, int threshold, int blockSizeX,
              int blockSizeY, int overlapX, int overlapY, int stageOption = 1,
              int modeSelector = 4, int modeParam = 2, int tuningA = 1000, int tuningC = 50,
              int chromaScaleShift = 0, int tuningB = 1200);
  ~Recalculate();

  // The unique_ptr members already rule out a memberwise copy, and declaring the copy operations
  // also suppresses the implicit moves, so an instance stays where it was built.
  Recalculate(const Recalculate&) = delete;
  Recalculate& operator=(const Recalculate&) = delete;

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
  const Super& super() const { return *m_super; }
  // Returns the shared pointer itself; copy it to keep the stage alive beyond this object.
  const std::shared_ptr<Analyse>& analyse() const { return m_analyse; }
  const GroupOfPlanes& planes() const { return *m_planes; }
  int tuningA() const { return m_tuningA; }
  int modeCode() const { return m_modeCode; }
  int modeParam() const { return m_modeParam; }
  int tuningC() const { return m_tuningC; }
  int stageOption() const { return m_stageOption; }
  int thresholdScaled() const { return m_thresholdScaled; }
  int tuningB() const { return m_tuningB; }
  int requiredPlanes() const { return m_requiredPlanes; }
  const GroupOfFrames& framesA() const { return *m_framesA; }
  const GroupOfFrames& framesB() const { return *m_framesB; }

 private:
  int m_blockSizeX = 0, m_blockSizeY = 0;
  int m_pel = 0;
  // One is the smallest count that GroupOfFrames accepts.
  int m_levelCount = 1;
  bool m_extraFlag = false;
  int m_motionFlags = 0;
  int m_width = 0, m_height = 0;
  int m_overlapX = 0, m_overlapY = 0;
  int m_blockCountX = 0, m_blockCountY = 0;
  // Frame divides luma sizes by such ratios, hence a default of 1 and not 0.
  int m_chromaRatioY = 1, m_chromaRatioX = 1;
  int m_chromaScaleShift = 0;
  int m_hPad = 0, m_vPad = 0;
  std::shared_ptr<Super> m_super;
  std::shared_ptr<Analyse> m_analyse;
  std::shared_ptr<GroupOfPlanes> m_planes;
  int m_tuningA = 0;
  int m_modeCode = 0;
  int m_modeParam = 0;
  int m_tuningC = 0;
  int m_stageOption = 0;
  int m_thresholdScaled = 0;
  int m_tuningB = 0;
  // A bit set: with PLANE_U and PLANE_V added it is 1 + 2 + 4 = 7, PLANES_YUV.
  int m_requiredPlanes = PLANE_Y;
  // Sole owners; declared last, so they are destroyed before the shared pointers above.
  std::unique_ptr<GroupOfFrames> m_framesA, m_framesB;
};

}  // namespace block_flow
}  // namespace lumo
