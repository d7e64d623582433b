// The super-frame layout of the block-flow estimator: the padded planes of a frame at every
// pyramid level (Super -> GroupOfFrames -> Frame -> Plane). Only the layout is held; no sample
// memory is allocated.
#pragma once

#include <memory>
#include <vector>

namespace lumo {
namespace block_flow {

// Bit set of the planes of a frame.
enum MVPlaneSet : int {
  PLANE_Y = 1,
  PLANE_U = 2,
  PLANE_V = 4,
  PLANES_YUV = 7,
};

// Size of a plane at `level` (level 0 = `size`): each halving of x gives r * ((x / r + 1) / 2)
// when pad >= r (a padded plane rounds up) and r * ((x / r) / 2) otherwise.
int LevelSize(int size, int level, int ratio, int pad);

// Number of levels 0, 1, ... at which a grid of nX x nY blocks of bX x bY with overlaps vX, vY
// still fits one block in both directions when halved; 0 when nX <= 0.
int GridLevelCount(int nX, int nY, int bX, int bY, int vX, int vY);

// A negative length is a broken caller contract: std::length_error, as a std::vector would
// report it, instead of a silent conversion to a huge size.
std::size_t CheckedLength(long long n, const char* what);

class Plane {
 public:
  Plane(int width, int height, int pel, int hPad, int vPad);

  // Stores b as the interpolation mode; a is ignored.
  void setInterp(int a, int b);

  const std::vector<const unsigned char*>& subPlanes() const { return m_subPlanes; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int hPad() const { return m_hPad; }
  int vPad() const { return m_vPad; }
  int hPadPel() const { return m_hPadPel; }
  int vPadPel() const { return m_vPadPel; }
  int paddedWidth() const { return m_paddedWidth; }
  int paddedHeight() const { return m_paddedHeight; }
  int pel() const { return m_pel; }
  int interpMode() const { return m_interpMode; }

 private:
  std::vector<const unsigned char*> m_subPlanes;  // pel x pel sample slots, all empty
  int m_width, m_height;
  int m_hPad, m_vPad;
  int m_hPadPel, m_vPadPel;
  int m_paddedWidth, m_paddedHeight;
  int m_pel;
  int m_interpMode = 2;
};

class Frame {
 public:
  Frame(int width, int height, int pel, int hPad, int vPad, int planeSet, int chromaRatioX,
        int chromaRatioY);

  void set_interp(int planes, int a, int b);

  const Plane* planeY() const { return m_planeY.get(); }
  const Plane* planeU() const { return m_planeU.get(); }
  const Plane* planeV() const { return m_planeV.get(); }
  int planeSet() const { return m_planeSet; }
  int chromaRatioX() const { return m_chromaRatioX; }
  int chromaRatioY() const { return m_chromaRatioY; }

 private:
  std::unique_ptr<Plane> m_planeY, m_planeU, m_planeV;  // null where the plane set lacks the bit
  int m_planeSet;
  int m_chromaRatioX, m_chromaRatioY;
};

// One frame per level, level 0 first; only level 0 carries the pel. Needs at least one level:
// a level count of 0 throws std::invalid_argument, a negative one std::length_error.
class GroupOfFrames {
 public:
  GroupOfFrames(int levelCount, int width, int height, int pel, int hPad, int vPad, int planeSet,
                int chromaRatioX, int chromaRatioY);
  ~GroupOfFrames();

  // Sets the interpolation of the level-0 frame only.
  void setInterp(int planes, int a, int b);

  int levelCount() const { return m_levelCount; }
  const Frame& frame(int level) const { return *m_frames[static_cast<std::size_t>(level)]; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int pel() const { return m_pel; }
  int hPad() const { return m_hPad; }
  int vPad() const { return m_vPad; }
  int chromaRatioX() const { return m_chromaRatioX; }
  int chromaRatioY() const { return m_chromaRatioY; }

 private:
  int m_levelCount;
  std::vector<std::unique_ptr<Frame>> m_frames;
  int m_width, m_height;
  int m_pel;
  int m_hPad, m_vPad;
  int m_chromaRatioX, m_chromaRatioY;
};

class Super {
 public:
  // levelCount <= 0 or above what fits takes every level at which both level sizes are at
  // least 2 x the chroma ratio. The frame must be at least that large (see GroupOfFrames).
  Super(int width, int height, bool chroma, int hPad, int vPad, int levelCount, int pel,
        int interpMode, int interpParam);

  int hPad() const { return m_hPad; }
  int vPad() const { return m_vPad; }
  int pel() const { return m_pel; }
  int levelCount() const { return m_levelCount; }
  int interpMode() const { return m_interpMode; }
  int interpParam() const { return m_interpParam; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int chromaRatioX() const { return m_chromaRatioX; }
  int chromaRatioY() const { return m_chromaRatioY; }
  bool chroma() const { return m_chroma; }
  int paddedWidth() const { return m_paddedWidth; }
  int superHeight() const { return m_superHeight; }
  int chromaPaddedWidth() const { return m_chromaPaddedWidth; }
  int chromaSuperHeight() const { return m_chromaSuperHeight; }
  int planeSet() const { return m_planeSet; }
  const GroupOfFrames& frames() const { return *m_frames; }

 private:
  int m_hPad, m_vPad, m_pel;
  int m_levelCount;
  int m_interpMode;
  int m_interpParam;
  int m_width, m_height;
  int m_chromaRatioX, m_chromaRatioY;
  bool m_chroma;
  int m_paddedWidth;
  int m_superHeight;
  int m_chromaPaddedWidth;
  int m_chromaSuperHeight;
  int m_planeSet;
  std::unique_ptr<GroupOfFrames> m_frames;
};

}  // namespace block_flow
}  // namespace lumo
