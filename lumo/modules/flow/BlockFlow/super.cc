/*
 * Works out plane sizes for a pyramid of frames and builds the objects that describe them. Super
 * picks the level count and the total heights, then creates a GroupOfFrames, which makes one Frame
 * per level, and each Frame makes the planes its bit set asks for. LevelSize supplies the sizes in
 * both places, so the heights and the frames agree. The interpolation mode is passed down the same
 * chain afterwards, to level 0 only.
 */
#include "flow/BlockFlow/super.h"

#include <stdexcept>
#include <string>

namespace lumo {
namespace block_flow {

namespace {
// A shift of a 32-bit value by 31 or more leaves nothing to halve (and 32 would be undefined);
// it also ends the count when overlap >= block size keeps the quotient positive.
constexpr int kMaxGridLevels = 31;
}  // namespace

// Halves step by step in units of the ratio. With size 270 and ratio 2, a pad of 16 gives 2 *
// ((135 + 1) / 2) = 136, and a pad of 0 gives 2 * (135 / 2) = 134.
int LevelSize(int size, int level, int ratio, int pad) {
  for (int i = 0; i < level; ++i) {
    size = pad >= ratio ? ratio * ((size / ratio + 1) / 2) : ratio * ((size / ratio) / 2);
  }
  return size;
}

int GridLevelCount(int nX, int nY, int bX, int bY, int vX, int vY) {
  if (nX <= 0) return 0;
  // Length covered by the grid: nX steps plus one overlap. Ten blocks of 8 with overlap 4 cover
  // 44; halved to 22, 11 and 5 they hold 10, 4, 1 and 0 blocks, so the count is 3. The step is a
  // divisor, so the overlap must differ from the block size.
  const int eX = nX * (bX - vX) + vX;
  const int eY = nY * (bY - vY) + vY;
  int levels = 0;
  while (levels < kMaxGridLevels && ((eY >> levels) - vY) / (bY - vY) > 0 &&
         ((eX >> levels) - vX) / (bX - vX) > 0) {
    ++levels;
  }
  return levels;
}

std::size_t CheckedLength(long long n, const char* what) {
  if (n < 0) throw std::length_error(std::string(what) + ": negative length " + std::to_string(n));
  return static_cast<std::size_t>(n);
}

// pel is widened before squaring, so the product cannot overflow an int. The padded sizes count
// whole samples, while the Pel paddings are scaled: a pad of 16 at pel 2 is stored as 32.
Plane::Plane(int width, int height, int pel, int hPad, int vPad)
    : m_subPlanes(CheckedLength(static_cast<long long>(pel) * pel, "Plane"), nullptr),
      m_width(width),
      m_height(height),
      m_hPad(hPad),
      m_vPad(vPad),
      m_hPadPel(hPad * pel),
      m_vPadPel(vPad * pel),
      m_paddedWidth(width + 2 * hPad),
      m_paddedHeight(height + 2 * vPad),
      m_pel(pel) {}

void Plane::setInterp(int /*a*/, int b) { m_interpMode = b; }

Frame::Frame(int width, int height, int pel, int hPad, int vPad, int planeSet, int chromaRatioX,
             int chromaRatioY)
    : m_planeSet(planeSet), m_chromaRatioX(chromaRatioX), m_chromaRatioY(chromaRatioY) {
  if (planeSet & PLANE_Y) m_planeY = std::make_unique<Plane>(width, height, pel, hPad, vPad);
  if (planeSet & PLANE_U) {
    m_planeU = std::make_unique<Plane>(width / chromaRatioX, height / chromaRatioY, pel,
                                       hPad / chromaRatioX, vPad / chromaRatioY);
  }
  if (planeSet & PLANE_V) {
    m_planeV = std::make_unique<Plane>(width / chromaRatioX, height / chromaRatioY, pel,
                                       hPad / chromaRatioX, vPad / chromaRatioY);
  }
}

void Frame::set_interp(int planes, int a, int b) {
  // The second test keeps a plane that was not created, and is null, from being dereferenced.
  if ((planes & PLANE_Y) && (m_planeSet & PLANE_Y)) m_planeY->setInterp(a, b);
  if ((planes & PLANE_U) && (m_planeSet & PLANE_U)) m_planeU->setInterp(a, b);
  if ((planes & PLANE_V) && (m_planeSet & PLANE_V)) m_planeV->setInterp(a, b);
}

GroupOfFrames::GroupOfFrames(int levelCount, int width, int height, int pel, int hPad, int vPad,
                             int planeSet, int chromaRatioX, int chromaRatioY)
    : m_levelCount(levelCount),
      m_frames(CheckedLength(levelCount, "GroupOfFrames")),
      m_width(width),
      m_height(height),
      m_pel(pel),
      m_hPad(hPad),
      m_vPad(vPad),
      m_chromaRatioX(chromaRatioX),
      m_chromaRatioY(chromaRatioY) {
  // Without a slot for level 0 there is no frame to describe.
  if (levelCount == 0) {
    // A negative count has already thrown in the initialiser list, so only 0 arrives here.
    throw std::invalid_argument("GroupOfFrames: a frame group needs at least one level");
  }
  m_frames[0] = std::make_unique<Frame>(width, height, pel, hPad, vPad, planeSet, chromaRatioX,
                                        chromaRatioY);
  // Coarser levels keep the full padding and use pel 1; their sizes are derived from level 0, not
  // from the level before.
  for (int i = 1; i < levelCount; ++i) {
    m_frames[static_cast<std::size_t>(i)] = std::make_unique<Frame>(
        LevelSize(width, i, chromaRatioX, hPad), LevelSize(height, i, chromaRatioY, vPad), 1,
        hPad, vPad, planeSet, chromaRatioX, chromaRatioY);
  }
}

GroupOfFrames::~GroupOfFrames() {
  // Frees level 0 first; the vector then destroys only null pointers.
  for (auto& frame : m_frames) frame.reset();
}

void GroupOfFrames::setInterp(int planes, int a, int b) { m_frames[0]->set_interp(planes, a, b); }

Super::Super(int width, int height, bool chroma, int hPad, int vPad, int levelCount, int pel,
             int interpMode, int interpParam)
    : m_hPad(hPad),
      m_vPad(vPad),
      m_pel(pel),
      m_levelCount(0),
      m_interpMode(interpMode),
      m_interpParam(interpParam),
      m_width(width),
      m_height(height),
      m_chromaRatioX(chroma ? 2 : 1),
      m_chromaRatioY(chroma ? 2 : 1),
      m_chroma(chroma),
      m_paddedWidth(width + 2 * hPad),
      m_superHeight(0),
      m_chromaPaddedWidth(0),
      m_chromaSuperHeight(0),
      m_planeSet(chroma ? PLANES_YUV : PLANE_Y) {
  const int r = m_chromaRatioX;
  int largest = 0;
  // The bound is 2 * r because a padded size rounds up and never shrinks below r, so a bound of r
  // would not end the loop. With r = 2 and padding, 16 x 16 gives 16, 8, 4, then 2: three levels.
  while (LevelSize(height, largest, r, vPad) >= 2 * r && LevelSize(width, largest, r, hPad) >= 2 * r)
    ++largest;
  m_levelCount = (levelCount > 0 && levelCount <= largest) ? levelCount : largest;

  if (m_levelCount > 0) {
    // Level 0 counts pel * pel times, coarser levels once. Height 480, pad 16, pel 2 and two
    // levels give 4 * 512 + 272 = 2320; the chroma sum below gives 4 * 256 + 136 = 1160.
    m_superHeight = pel * pel * (height + 2 * vPad);
    for (int i = 1; i < m_levelCount; ++i) m_superHeight += LevelSize(height, i, r, vPad) + 2 * vPad;
    if (chroma && (m_superHeight % 2) != 0) ++m_superHeight;

    m_chromaSuperHeight = pel * pel * (height / r + 2 * (vPad / r));
    for (int i = 1; i < m_levelCount; ++i)
      m_chromaSuperHeight += LevelSize(r * (height / r), i, r, vPad) / r + 2 * (vPad / r);
  }
  m_chromaPaddedWidth = width / r + 2 * (hPad / r);

  // The frames get all three planes even without chroma. With no level that fits, this call
  // throws.
  m_frames = std::make_unique<GroupOfFrames>(m_levelCount, width, height, pel, hPad, vPad,
                                             PLANES_YUV, r, r);
  // Planes outside m_planeSet keep their default mode. The parameter goes in the slot that Plane
  // ignores.
  m_frames->setInterp(m_planeSet, m_interpParam, m_interpMode);
}

}  // namespace block_flow
}  // namespace lumo
