/*
 * Estimates one disparity per block row of the belt and turns the rows into two opposite flow
 * maps. Init has to come first, as it builds the valid regions, the block grids and the block
 * matchers. On frame 0 Run matches the belt afresh; later it checks the stored final matches and
 * re-matches the rows that fail. Candidates are filtered into winners, winners become final
 * matches, and their row means fill a small flow map that is enlarged into the output. Final
 * matches, status histories and skip flags carry over between frames, candidates and winners do
 * not.
 */
#include "flow/DynamicStitcher/dynamic_stitcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace vlm {

namespace {

constexpr Lens::LENSTYPE kOccludedLensType = 33;

// Sets element int(row) of limits for each (row, limit); rows outside the grid are ignored.
void ApplyRowLimits(const std::vector<cv::Vec2f>& entries, std::vector<float>& limits) {
  for (const cv::Vec2f& e : entries) {
    // Row numbers arrive as floats and are tested before the cast, since converting a NaN or a
    // value beyond int is undefined. An entry of -0.5 truncates to row 0 and is accepted; the
    // second test stops it when limits is empty.
    if (!(e[0] > -1.0f) || !(e[0] < static_cast<float>(limits.size()))) continue;
    const int row = static_cast<int>(e[0]);
    if (row < 0 || row >= static_cast<int>(limits.size())) continue;
    limits[static_cast<size_t>(row)] = e[1];
  }
}

// Tells whether the map position p is usable: clear of both borders in normalised coordinates and
// less than 0.1 from its neighbour n on each axis. A step from 0.30 to 0.55 marks a break in the
// map, so p is refused.
bool SmoothInside(const cv::Vec2f& p, const cv::Vec2f& n) {
  const double du = std::abs(p[0] - n[0]);
  const double dv = std::abs(p[1] - n[1]);
  return du < 0.1 && dv < 0.1 && p[0] > 1e-8 && p[1] > 1e-8 && 1 - p[0] > 0.001 &&
         1 - p[1] > 0.001;
}

float Length(const cv::Vec2f& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }

// Blends the candidate's own confidence with the consistency terms.
float Rescore(const dynamic_stitcher::MatchedRect& c, float wC, float C, float wD, float D) {
  // A confidence of 0.8 with C = 0.87, D = 0.9 and weights of 0.5 gives 0.56 + 0.885 * 0.3 =
  // 0.8255.
  return c.confidence * 0.7f + (wC * C + wD * D) * 0.3f;
}

// The entry of largest confidence, the first one when none exceeds 0.
const dynamic_stitcher::MatchedRect& BestOf(const std::vector<dynamic_stitcher::MatchedRect>& list) {
  // The list must not be empty, and the returned reference is valid only as long as the list is
  // unchanged.
  float best = 0;
  size_t index = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    if (list[k].confidence > best) {
      best = list[k].confidence;
      index = k;
    }
  }
  return list[index];
}

bool HasElements(const cv::Mat& m) { return m.data != nullptr && m.total() > 0; }

// A disparity rounded to whole pixels, ties to even.
cv::Point ShiftOf(const cv::Vec2f& dis) {
  return cv::Point(static_cast<int>(std::lrint(dis[0])), static_cast<int>(std::lrint(dis[1])));
}

// Appends to a status history of bounded capacity, dropping the oldest entry when it is full.
void PushBounded(std::deque<DynamicSticher::StatusEntry>& history,
                 const DynamicSticher::StatusEntry& entry, int capacity) {
  while (!history.empty() && static_cast<int>(history.size()) >= capacity) history.pop_front();
  history.push_back(entry);
}

bool Inside(const cv::Rect& r, const cv::Mat& image) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= image.cols &&
         r.y + r.height <= image.rows;
}

double LengthD(const cv::Vec2f& d) {
  return std::sqrt(static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1]);
}

}  // namespace

// Builds all state for the given belt sizes in an order that matters: sizes first, then the valid
// regions that use them, then the grids laid out from those regions, and last the matchers that
// receive the grids. A refused call leaves m_blockMatchers empty, which is what Run tests before
// it does anything. Several limits are divided by pixelAngle, so it must be positive.
void DynamicSticher::Init(const cv::Mat& map0, const cv::Mat& map1, int skipMatching,
                          int fullReMatchPeriod, std::string name, bool blockInsideOnly,
                          bool keepLowDisRegions, bool detectStatic, bool preBlur, int beltWidth,
                          int beltHeight, int hiResBeltWidth, int hiResBeltHeight, int blockRows,
                          int blocksPerRow, float pixelAngle) {
  // Everything Init builds is rebuilt, so that a second call starts afresh.
  m_templateBlockGrids.clear();
  m_searchBlockGrids.clear();
  m_blockMatchers.clear();
  m_finalMatches.clear();
  m_aveRowDis.clear();
  m_prevAveRowDis.clear();
  m_statusBuf.clear();
  m_possibleMatches.clear();
  m_winnerMatches.clear();
  m_validBoxFlags.clear();
  m_rowTanAngleThres.clear();
  m_rowDisNormThres.clear();
  m_multiRes = false;
  m_maxDisX = -1.0f;

  // The block sizes divide by these counts, and later steps by the block sizes and the belt's.
  if (blocksPerRow < 1 || blockRows < 1 || beltWidth / blocksPerRow < 1 ||
      (2 * static_cast<int64_t>(beltHeight)) / (blockRows + 1) < 1) {
    LLOG(E) << "DynamicSticher Init refused: a belt of " << beltWidth << "x" << beltHeight
            << " holds no block of " << blockRows << " rows by " << blocksPerRow << " per row";
    return;
  }

  m_beltWidth = beltWidth;
  m_beltHeight = beltHeight;
  m_hiResBeltWidth = hiResBeltWidth;
  m_hiResBeltHeight = hiResBeltHeight;
  m_blockRows = blockRows;
  m_blockCols = blocksPerRow;
  // A belt of 60 x 1080 with 7 blocks per row and 60 rows gives blocks of 8 x 35, a row step of 17
  // and a search height of 52. Adjacent rows therefore overlap by about half a block.
  m_blockWidth = beltWidth / blocksPerRow;
  m_blockHeight = (2 * beltHeight) / (blockRows + 1);
  m_blockStep = m_blockHeight / 2;
  m_searchWidth = beltWidth;
  m_searchHeight = static_cast<int>(m_blockHeight * 1.5);

  m_skipMatching = skipMatching;
  m_fullReMatchPeriod = fullReMatchPeriod;
  m_blockInsideOnly = blockInsideOnly;
  m_keepLowDisRegions = keepLowDisRegions;
  m_detectStatic = detectStatic;
  m_preBlur = preBlur;
  m_pixelAngle = pixelAngle;
  // At a pixel angle of 0.1 this is about 5.2 pixels. Disparities shorter than this are not held
  // to a direction test in UpdateDisRegions2, because a small error turns a short vector a long
  // way.
  m_angleCheckDisNorm = 0.37f / pixelAngle * 1.414f;

  if (HasElements(map0)) {
    InitNoBlackArea(map0, map1);
  } else {
    // Without map 0 the regions come from the two belt masks, which have to be in place before
    // this call. If these are missing too, each row keeps its full width.
    InitNoBlackAreaUsingMask(m_beltMask0, m_beltMask1);
  }

  // The block matcher's own grid rule builds both grids.
  {
    // This matcher lives just long enough to lay out the grids from the valid regions. The
    // matchers kept below get the finished grids and no regions.
    BlockMatcher layout;
    layout.Init(m_beltWidth, m_beltHeight, m_blockRows, blocksPerRow, 0, 0, pixelAngle,
                m_blockInsideOnly, m_validRegions0, m_validRegions1);
    m_templateBlockGrids = layout.templateBlockGrids();
    m_searchBlockGrids = layout.searchBlockGrids();
  }
  // From here on m_blockCols is one more than blocksPerRow, 8 for 7, and the valid box flags and
  // the matchers are sized with it.
  m_blockCols = blocksPerRow + 1;

  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  m_rowSkipFlags.assign(rows, false);
  m_prevRowSkipFlags.assign(rows, false);
  m_staticRowFlags.assign(rows, false);
  m_finalMatches.resize(rows);
  m_aveRowDis.resize(rows, cv::Vec2f(0, 0));
  m_prevAveRowDis.resize(rows, cv::Vec2f(0, 0));
  m_statusBuf.resize(rows);
  m_possibleMatches.resize(rows);
  m_winnerMatches.resize(rows);
  m_validBoxFlags.resize(rows, std::vector<bool>(static_cast<size_t>(m_blockCols), true));
  m_rowTanAngleThres.resize(rows, -1.0f);
  m_rowDisNormThres.resize(rows, -1.0f);

  if (m_maxDisX < 0) m_maxDisX = 1.111f / m_pixelAngle;

  auto matcher = std::make_shared<BlockMatcher>();
  m_blockMatchers.push_back(matcher);
  matcher->SetBlockGrid(m_templateBlockGrids, m_searchBlockGrids);
  matcher->Init(m_beltWidth, m_beltHeight, m_blockRows, m_blockCols, m_angleCheckDisNorm,
                m_maxDisX, m_pixelAngle, false, {}, {});

  if (m_hiResBeltWidth > 0) {
    m_multiRes = true;
    if (m_hiResBeltHeight > 0) {
      // The ratio is taken in whole numbers, 120 over 60 gives 2, so the high-resolution belt has
      // to be a whole multiple of the belt for the two grids to line up.
      const float sx = static_cast<float>(m_hiResBeltWidth / m_beltWidth);
      const float sy = static_cast<float>(m_hiResBeltHeight / m_beltHeight);
      std::vector<std::vector<cv::Rect>> templ, search;
      ResizeBlockGrids(m_templateBlockGrids, templ, sx, sy);
      ResizeBlockGrids(m_searchBlockGrids, search, sx, sy);
      auto hiRes = std::make_shared<BlockMatcher>();
      m_blockMatchers.push_back(hiRes);
      hiRes->SetBlockGrid(templ, search);
      // Limits in pixels grow with sy while the angle per pixel shrinks with it, so both matchers
      // work with the same angular limits.
      hiRes->Init(m_hiResBeltWidth, m_hiResBeltHeight, m_blockRows, m_blockCols,
                  m_angleCheckDisNorm * sy, m_maxDisX * sy, m_pixelAngle / sy, false, {}, {});
    }
  }
  m_name = std::move(name);
}

// Turns column limits per map row into one rectangle per block row and image. The smallest right
// limit and the largest left limit among the rows a block covers are used, so the whole block
// stays usable. With 30 columns for a belt of 60, o is 0.5: block row 2 at top 34 reads map rows
// 17 to 33, and limits of 27 and 3 give x from 0 to 55 in image 0 and from 6 to 60 in image 1. The
// one factor o serves x and y, so the map must be scaled alike in both.
void DynamicSticher::ComputeValidRegions(const std::vector<int>& right,
                                         const std::vector<int>& left, int cols) {
  const float o = static_cast<float>(cols) / static_cast<float>(m_beltWidth);
  const int n = static_cast<int>(std::min(right.size(), left.size()));
  for (int r = 0; r < m_blockRows; ++r) {
    const int top = r * m_blockStep;
    const int y0 = static_cast<int>(static_cast<float>(top) * o);
    const int y1 = static_cast<int>(static_cast<float>(top + m_blockHeight) * o);
    int minRight = cols;
    int maxLeft = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, n); ++y) {
      minRight = std::min(minRight, right[static_cast<size_t>(y)]);
      maxLeft = std::max(maxLeft, left[static_cast<size_t>(y)]);
    }
    const int l = static_cast<int>(static_cast<float>(maxLeft) / o);
    m_validRegions0[static_cast<size_t>(r)] =
        cv::Rect(0, top, static_cast<int>(static_cast<float>(minRight) / o) + 1, m_blockHeight);
    m_validRegions1[static_cast<size_t>(r)] = cv::Rect(l, top, m_beltWidth - l, m_blockHeight);
  }
}

// Finds per row of the half-size maps the last usable column of map 0 and the first usable column
// of map 1, which ComputeValidRegions turns into belt rectangles. The maps have to hold
// two-channel floats. If either map is missing, the full row width is valid in both images. The
// occlusion is cut out afterwards, so it applies in both cases.
void DynamicSticher::InitNoBlackArea(const cv::Mat& map0, const cv::Mat& map1) {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  m_validRegions0.assign(rows, cv::Rect());
  m_validRegions1.assign(rows, cv::Rect());
  if (HasElements(map0) && HasElements(map1)) {
    cv::Mat half0, half1;
    cv::resize(map0, half0, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    cv::resize(map1, half1, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    const int R = std::min(half0.rows, half1.rows);
    const int C = std::min(half0.cols, half1.cols);
    std::vector<int> right(static_cast<size_t>(R), 0), left(static_cast<size_t>(R), 0);
    for (int y = 0; y < R; ++y) {
      const cv::Vec2f* p0 = half0.ptr<cv::Vec2f>(y);
      for (int c = C - 1; c >= 2; --c) {
        if (SmoothInside(p0[c], p0[c - 1])) {
          right[static_cast<size_t>(y)] = c;
          break;
        }
      }
      const cv::Vec2f* p1 = half1.ptr<cv::Vec2f>(y);
      for (int c = 0; c <= C - 2; ++c) {
        if (SmoothInside(p1[c], p1[c + 1])) {
          left[static_cast<size_t>(y)] = c;
          break;
        }
      }
    }
    ComputeValidRegions(right, left, half0.cols);
  } else {
    for (int r = 0; r < m_blockRows; ++r) {
      const cv::Rect full(0, r * m_blockStep, m_beltWidth, m_blockHeight);
      m_validRegions0[static_cast<size_t>(r)] = full;
      m_validRegions1[static_cast<size_t>(r)] = full;
    }
  }

  // The occluded width is taken off the right end of image 0 and the left end of image 1, for
  // block rows that overlap the region in y. With a belt of 60 and w = 5, image 0 ends at 55 at
  // the latest and image 1 starts at 5 at the earliest. The x position of the region plays no
  // part.
  const int w = m_occlusionRegion.width;
  const bool occluded = m_facadeRules ? w > 0 && m_occlusionRegion.height > 0
                                      : m_lensType == kOccludedLensType && w != 0;
  if (occluded) {
    const cv::Rect& occ = m_occlusionRegion;
    for (size_t r = 0; r < rows; ++r) {
      cv::Rect& reg0 = m_validRegions0[r];
      if (!(reg0.y < occ.y + occ.height && reg0.y + reg0.height > occ.y)) continue;
      if (reg0.x + reg0.width > m_beltWidth - w) reg0.width = m_beltWidth - w - reg0.x;
      cv::Rect& reg1 = m_validRegions1[r];
      if (reg1.x < w) {
        reg1.x = w;
        reg1.width = m_beltWidth - w;
      }
    }
  }
}

// Does the same from 8-bit single-channel masks in which 0 marks a usable pixel. Halving a mask of
// 0 and 255 with linear interpolation leaves a mixed pixel above 0, so a half-size pixel that
// touches a masked one does not count as usable.
void DynamicSticher::InitNoBlackAreaUsingMask(const cv::Mat& mask0, const cv::Mat& mask1) {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  m_validRegions0.assign(rows, cv::Rect());
  m_validRegions1.assign(rows, cv::Rect());
  if (!HasElements(mask0) || !HasElements(mask1)) {
    for (int r = 0; r < m_blockRows; ++r) {
      const cv::Rect full(0, r * m_blockStep, m_beltWidth, m_blockHeight);
      m_validRegions0[static_cast<size_t>(r)] = full;
      m_validRegions1[static_cast<size_t>(r)] = full;
    }
    return;
  }
  cv::Mat half0, half1;
  cv::resize(mask0, half0, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
  cv::resize(mask1, half1, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
  const int R = std::min(half0.rows, half1.rows);
  const int C = std::min(half0.cols, half1.cols);
  std::vector<int> right(static_cast<size_t>(R), 0), left(static_cast<size_t>(R), 0);
  for (int y = 0; y < R; ++y) {
    const uchar* p0 = half0.ptr<uchar>(y);
    for (int c = C - 1; c >= 0; --c) {
      if (p0[c] == 0) {
        right[static_cast<size_t>(y)] = c;
        break;
      }
    }
    const uchar* p1 = half1.ptr<uchar>(y);
    for (int c = 0; c < C; ++c) {
      if (p1[c] == 0) {
        left[static_cast<size_t>(y)] = c;
        break;
      }
    }
  }
  ComputeValidRegions(right, left, half0.cols);
}

// Makes the next Run start over from a full match while the grids, the matchers and the row limits
// stay as Init left them. The previous row means need no clearing, because
// UpdateFlowMapAveForMergedPtdis2 replaces them with the current ones on frame 0.
void DynamicSticher::Reset() {
  m_frameCount = 0;
  const int sr = m_flow0.rows / 10, sc = m_flow0.cols / 10;
  if (m_smallFlow.rows != sr || m_smallFlow.cols != sc || m_smallFlow.data == nullptr) {
    m_smallFlow.create(sr, sc);
  }
  m_smallFlow.setTo(cv::Scalar(0, 0));
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  m_possibleMatches.assign(rows, {});
  m_winnerMatches.assign(rows, {});
  m_rowSkipFlags.assign(rows, false);
  m_prevRowSkipFlags.assign(rows, false);
  m_staticRowFlags.assign(rows, false);
  m_finalMatches.resize(rows);
  m_aveRowDis.resize(rows, cv::Vec2f(0, 0));
  m_prevAveRowDis.resize(rows, cv::Vec2f(0, 0));
  m_statusBuf.resize(rows);
}

void DynamicSticher::SetExcludedRange(const std::vector<cv::Vec2i>& ranges) {
  if (&ranges != &m_excludedRanges) m_excludedRanges = ranges;
  CalcExcludedRowsFromExcludedRanges(m_excludedRanges, m_excludedRows);
}

// Adds the block rows whose centre lies within a range to rows, keeping what the list already
// holds. With a block height of 35 and a step of 17 the centre of row r is 17 * r + 17.5, so the
// range 100 to 200 gives rows 5 to 10, with centres from 102.5 to 187.5. Rows beyond the grid are
// cut off at both ends.
void DynamicSticher::CalcExcludedRowsFromExcludedRanges(const std::vector<cv::Vec2i>& ranges,
                                                        std::vector<int>& rows) const {
  if (m_blockStep <= 0) return;
  const float half = 0.5f * static_cast<float>(m_blockHeight);
  const float step = static_cast<float>(m_blockStep);
  for (const cv::Vec2i& r : ranges) {
    const int first =
        std::max(static_cast<int>(std::ceil((static_cast<float>(r[0]) - half) / step)), 0);
    const int end = std::min(
        static_cast<int>(std::floor((static_cast<float>(r[1]) - half) / step)) + 1, m_blockRows);
    for (int row = first; row < end; ++row) rows.push_back(row);
  }
}

// Init sets the limits back to -1, so row limits have to be given after it. The stored list is
// changed and then passed on whole, so rows not named in entries keep their earlier limit in every
// matcher.
void DynamicSticher::SetRowTanAngleThres(const std::vector<cv::Vec2f>& entries) {
  ApplyRowLimits(entries, m_rowTanAngleThres);
  for (auto& m : m_blockMatchers) m->SetRowTanAngleThres(m_rowTanAngleThres);
}

void DynamicSticher::SetRowDisNormThres(const std::vector<cv::Vec2f>& entries) {
  ApplyRowLimits(entries, m_rowDisNormThres);
  for (auto& m : m_blockMatchers) m->SetRowDisNormThres(m_rowDisNormThres);
}

// Fills in the rows whose limit is still negative, so a limit given per row wins: limits of -1, 40
// and -1 with v = 30 become 30, 40 and 30. A row filled this way counts as set and keeps its value
// in later calls until Init runs again.
void DynamicSticher::SetMaxDisNorm(float v) {
  m_maxDisNorm = v;
  for (float& limit : m_rowDisNormThres) {
    if (limit < 0) limit = v;
  }
  for (auto& m : m_blockMatchers) m->SetRowDisNormThres(m_rowDisNormThres);
}

void DynamicSticher::UpdatePreSettedValidBoxFlags() {
  if (m_templateBlockGrids.empty()) return;
  m_validBoxFlags.assign(static_cast<size_t>(std::max(m_blockRows, 0)),
                         std::vector<bool>(static_cast<size_t>(m_blockCols), true));
}

void DynamicSticher::GetTemplateBlockGrids(std::vector<std::vector<cv::Rect>>& grids,
                                           int& blocksPerRow, int& rows) const {
  grids = m_templateBlockGrids;
  blocksPerRow = m_blockCols;
  rows = m_blockRows;
}

// Row and block order are kept, so a block has the same indices in both grids, and flags or
// texture counts made for one grid fit the other. Sizes are truncated towards zero. The two lists
// must be different objects, since out is emptied first.
void DynamicSticher::ResizeBlockGrids(const std::vector<std::vector<cv::Rect>>& in,
                                      std::vector<std::vector<cv::Rect>>& out, float sx,
                                      float sy) {
  out.clear();
  out.resize(in.size());
  for (size_t r = 0; r < in.size(); ++r) {
    for (const cv::Rect& b : in[r]) {
      out[r].emplace_back(static_cast<int>(static_cast<float>(b.x) * sx),
                          static_cast<int>(static_cast<float>(b.y) * sy),
                          static_cast<int>(static_cast<float>(b.width) * sx),
                          static_cast<int>(static_cast<float>(b.height) * sy));
    }
  }
}

// The small map is a tenth of the flow in each direction and is zeroed on every call, so a row
// pair that gets no blend shows no displacement. A flow of fewer than ten rows or columns has no
// small map, and the callers then return without touching the output.
bool DynamicSticher::PrepareSmallFlow() {
  const int R = m_flow0.rows / 10, C = m_flow0.cols / 10;
  if (R <= 0 || C <= 0) return false;
  if (m_smallFlow.rows != R || m_smallFlow.cols != C || m_smallFlow.data == nullptr) {
    m_smallFlow.create(R, C);
  }
  m_smallFlow.setTo(cv::Scalar(0, 0));
  return true;
}

// Fills the stretch between the centres of block rows i - 1 and i, moving from the upper disparity
// (cu, pu) to the lower one (cd, pd). With averaged set, half of the value comes from the previous
// frame. One small row stands for s belt rows: a belt of 1080 and 108 small rows give s = 10, so
// with a step of 17 the pair i = 1 runs from 1.7 to 3.4 and writes rows 1 to 3.
void DynamicSticher::WritePairBlend(int i, const cv::Vec2f& cu, const cv::Vec2f& cd,
                                    const cv::Vec2f& pu, const cv::Vec2f& pd, bool averaged) {
  const int R = m_smallFlow.rows, C = m_smallFlow.cols;
  const int s = m_beltHeight / R;
  if (s <= 0) return;
  const int c0 = static_cast<int>(m_flowFillMin * static_cast<float>(C));
  const float cEnd = static_cast<float>(C) * m_flowFillMax;
  const float yA = static_cast<float>(m_blockStep * i) / static_cast<float>(s);
  // The last pair joins the bottom row to row 0 and runs past the end of the belt; y % R below
  // puts the excess at the top. With the sizes above it goes from 102 to 109.7, so rows 108 and
  // 109 land on 0 and 1.
  const float yB = i == m_blockRows
                       ? static_cast<float>(m_beltHeight + m_blockStep) / static_cast<float>(s)
                       : static_cast<float>(m_blockStep * (i + 1)) / static_cast<float>(s);
  if (!(yB > static_cast<float>(static_cast<int>(yA))) || !(cEnd > static_cast<float>(c0))) return;
  for (int y = static_cast<int>(yA); static_cast<float>(y) < yB; ++y) {
    const float t = (static_cast<float>(y) - yA) / (yB - yA);
    // The change happens in the middle half of the stretch: w is 0 up to t = 0.25, 0.5 at the
    // middle and 1 from t = 0.75, so the area round each row centre keeps that row's own
    // disparity.
    const float w = std::min(std::max(2.0f * (t - 0.5f) + 0.5f, 0.0f), 1.0f);
    cv::Vec2f v;
    for (int k = 0; k < 2; ++k) {
      const float cur = w * cd[k] + (1 - w) * cu[k];
      v[k] = averaged ? 0.5f * cur + 0.5f * (w * pd[k] + (1 - w) * pu[k]) : cur;
    }
    cv::Vec2f* row = m_smallFlow.ptr<cv::Vec2f>(y % R);
    int c = std::max(c0, 0);
    do {
      if (c < C) row[c] = v;
      ++c;
    } while (static_cast<float>(c) < cEnd && c < C);
  }
}

// Enlarges the small map into flow 0 and writes its negative to flow 1. The copy keeps the buffer
// of m_flow0, which a direct assignment would replace, so a caller sharing that buffer sees the
// result. A flow 1 of another size is left as it is.
void DynamicSticher::FinishFlowMaps() {
  cv::Mat big;
  cv::resize(m_smallFlow, big, m_flow0.size(), 0, 0, cv::INTER_LINEAR);
  big.copyTo(m_flow0);  // into the caller's buffer
  for (int y = 0; y < m_flow0.rows; ++y) {
    const cv::Vec2f* src = m_flow0.ptr<cv::Vec2f>(y);
    cv::Vec2f* dst = m_flow1.rows == m_flow0.rows && m_flow1.cols == m_flow0.cols
                         ? m_flow1.ptr<cv::Vec2f>(y)
                         : nullptr;
    if (dst == nullptr) break;
    for (int x = 0; x < m_flow0.cols; ++x) dst[x] = cv::Vec2f(-src[x][0], -src[x][1]);
  }
}

// Blends the current and the previous row means. A row skipped in a frame borrows the other row's
// mean of that frame, and a pair stays at 0 when both rows are skipped in both frames. A pair that
// has just lost its final matches has means of 0 and so shows half of its earlier displacement for
// one frame before it disappears.
void DynamicSticher::UpdateFlowMapAveForMergedPtdis2() {
  if (!PrepareSmallFlow()) return;
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  if (m_aveRowDis.size() < rows || m_rowSkipFlags.size() < rows) return;
  // With nothing earlier to blend, the current means stand in for the previous ones, which makes
  // the average equal to the current value.
  if (m_frameCount == 0 || m_prevAveRowDis.size() < rows || m_prevRowSkipFlags.size() < rows) {
    m_prevAveRowDis = m_aveRowDis;
    m_prevRowSkipFlags = m_rowSkipFlags;
  }
  for (int i = 1; i <= m_blockRows; ++i) {
    const size_t u = static_cast<size_t>(i - 1), d = static_cast<size_t>(i % m_blockRows);
    if (m_rowSkipFlags[u] && m_rowSkipFlags[d] && m_prevRowSkipFlags[u] && m_prevRowSkipFlags[d]) {
      continue;
    }
    const cv::Vec2f cu = m_rowSkipFlags[u] ? m_aveRowDis[d] : m_aveRowDis[u];
    const cv::Vec2f cd = m_rowSkipFlags[d] ? cu : m_aveRowDis[d];
    const cv::Vec2f pu = m_prevRowSkipFlags[u] ? m_prevAveRowDis[d] : m_prevAveRowDis[u];
    const cv::Vec2f pd = m_prevRowSkipFlags[d] ? pu : m_prevAveRowDis[d];
    WritePairBlend(i, cu, cd, pu, pd, true);
  }
  m_prevAveRowDis = m_aveRowDis;
  m_prevRowSkipFlags = m_rowSkipFlags;
  FinishFlowMaps();
}

// Uses the current means alone. With m_facadeRules a skipped row borrows its neighbour's mean.
// Otherwise an excluded row keeps its own mean, which is 0 when it holds no final match, so the
// flow fades out towards it, while a row skipped for want of a match still borrows. The exclusion
// flags are built once, when they are first needed.
void DynamicSticher::UpdateFlowMapAveForMergedPtdis2_Image() {
  if (m_excludedRowFlags.empty()) {
    m_excludedRowFlags.assign(m_aveRowDis.size(), false);
    for (int r : m_excludedRows) {
      if (r >= 0 && static_cast<size_t>(r) < m_excludedRowFlags.size()) {
        m_excludedRowFlags[static_cast<size_t>(r)] = true;
      }
    }
  }
  if (!PrepareSmallFlow()) return;
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  if (m_aveRowDis.size() < rows || m_rowSkipFlags.size() < rows ||
      (!m_facadeRules && m_excludedRowFlags.size() < rows)) {
    return;
  }
  for (int i = 1; i <= m_blockRows; ++i) {
    const size_t u = static_cast<size_t>(i - 1), d = static_cast<size_t>(i % m_blockRows);
    if (m_rowSkipFlags[u] && m_rowSkipFlags[d]) continue;
    cv::Vec2f cu, cd;
    if (m_facadeRules) {
      cu = m_rowSkipFlags[u] ? m_aveRowDis[d] : m_aveRowDis[u];
      cd = m_rowSkipFlags[d] ? m_aveRowDis[u] : m_aveRowDis[d];
    } else if (m_rowSkipFlags[u]) {
      cd = m_aveRowDis[d];
      cu = m_excludedRowFlags[u] ? m_aveRowDis[u] : cd;
    } else {
      cu = m_aveRowDis[u];
      cd = m_rowSkipFlags[d] && !m_excludedRowFlags[d] ? cu : m_aveRowDis[d];
    }
    WritePairBlend(i, cu, cd, cu, cd, false);
  }
  FinishFlowMaps();
}

// Takes the match already accepted for refRow and looks in row for the candidate that continues it
// best. Success is recorded in both table and chain; otherwise the flag in table stays false, and
// GrowFriendChain stops there. Candidates must be close in displacement and, unless short vectors
// are involved, point the same way.
void DynamicSticher::FindFriendMatch(int refRow, int row, FriendTable& table,
                                     FriendChain& chain) const {
  const int rows = static_cast<int>(m_possibleMatches.size());
  if (row == refRow || row < 0 || row >= rows || refRow < 0 ||
      refRow >= static_cast<int>(table.size()) || row >= static_cast<int>(table.size())) {
    return;
  }
  const auto& candidates = m_possibleMatches[static_cast<size_t>(row)];
  if (candidates.empty()) return;
  const cv::Vec2f w = table[static_cast<size_t>(refRow)].first.dis;
  const float o = Length(w);
  const float E = 5.926f / m_pixelAngle;
  const float g = 0.926f / m_pixelAngle;
  // The floors turn into distances: at a pixel angle of 0.1, E is 59.26 pixels, so D must be at
  // least 0.5 (29.63 pixels) in the normal case and 0.8 (11.85 pixels) in the short one.
  const float normalFloor = 1 + (-2.963f / m_pixelAngle) / E;
  const float shortFloor = 1 + (-1.185f / m_pixelAngle) / E;

  std::vector<MatchedRect> accepted;
  bool shortLatch = false;
  for (const MatchedRect& c : candidates) {
    const float n = Length(c.dis);
    const bool isShort = n < g || o < g;
    // The latch stays set for the rest of the list, so the order of the candidates matters. A long
    // candidate that follows a short one gets C = 0 and the tighter floor, whereas before it the
    // same candidate would be judged by its angle.
    if (isShort) shortLatch = true;
    float C;
    if (shortLatch) {
      C = isShort ? 0.87f : 0.0f;
    } else {
      C = (o > 1e-8f && n > 1e-8f) ? w.dot(c.dis) / o / n : 0.87f;
      if (C < m_angleConsisThre) continue;
    }
    const double dx = static_cast<double>(c.dis[0]) - w[0];
    const double dy = static_cast<double>(c.dis[1]) - w[1];
    const float dist = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    const float D = 1 - dist / E;
    if (D < normalFloor || (shortLatch && D < shortFloor)) continue;
    MatchedRect copy = c;
    copy.confidence = Rescore(c, 0.5f, C, 0.5f, D);
    accepted.push_back(copy);
  }
  if (accepted.empty()) return;
  dynamic_stitcher::SortByConfidence(accepted);
  table[static_cast<size_t>(row)] = {accepted.front(), true};
  chain.emplace_back(row, accepted.front());
}

// Looks for a candidate near a given disparity, without a chain. It compares lengths instead of
// positions, and for a short reference the angle has no weight. When nothing is accepted, out is
// left untouched, so callers pass a zeroed match and test the width of its rectangle.
void DynamicSticher::FindFriendMatch(int row, const cv::Vec2f& dis, MatchedRect& out) const {
  if (row < 0 || row >= static_cast<int>(m_possibleMatches.size())) return;
  const auto& candidates = m_possibleMatches[static_cast<size_t>(row)];
  if (candidates.empty()) return;
  const float o = Length(dis);
  const float E = 5.926f / m_pixelAngle;
  const bool shortRef = o < m_angleCheckDisNorm;
  const float wC = shortRef ? 0.0f : 0.5f;
  const float wD = shortRef ? 1.0f : 0.5f;
  // The floor is 0.85 for any pixel angle, since the angle cancels out; at 0.1 it allows lengths
  // to differ by 8.889 pixels. It applies to short references alone, so for a longer one each
  // candidate passes and the rescored confidence decides.
  const float shortFloor = 1 + (-0.8889f / m_pixelAngle) / E;

  std::vector<MatchedRect> accepted;
  for (const MatchedRect& c : candidates) {
    const float n = Length(c.dis);
    const float C = (o > 1e-8f && n > 1e-8f) ? dis.dot(c.dis) / o / n : 0.87f;
    const float D = 1 - std::abs(o - n) / E;
    if (shortRef && D < shortFloor) continue;
    MatchedRect copy = c;
    copy.confidence = Rescore(c, wC, C, wD, D);
    accepted.push_back(copy);
  }
  if (accepted.empty()) return;
  dynamic_stitcher::SortByConfidence(accepted);
  out = accepted.front();
}

// Groups neighbouring usable rows into regions with a running mean disparity. A row that is not
// usable closes the open region, and split decides, with the mean of the rows so far, whether a
// usable row starts a new one. Everything is read from m_aveRowDis, so the callers have to refresh
// the row means first. Both ends of a region are inclusive.
template <typename Usable, typename Split>
void DynamicSticher::BuildDisRegions(size_t rows, const Usable& usable, const Split& split) {
  m_disRegions.clear();
  bool open = false;
  DisRegion region;
  for (size_t i = 0; i < rows && i < m_aveRowDis.size(); ++i) {
    const int row = static_cast<int>(i);
    if (!usable(i)) {
      if (open) m_disRegions.push_back(region);
      open = false;
      continue;
    }
    const cv::Vec2f v = m_aveRowDis[i];
    if (!open) {
      region = DisRegion{row, row, v};
      open = true;
    } else if (split(region, i, v)) {
      m_disRegions.push_back(region);
      region = DisRegion{row, row, v};
    } else {
      const int n = row - region.startRow + 1;
      for (int k = 0; k < 2; ++k) {
        const float sum = v[k] + region.meanDis[k] * static_cast<float>(n - 1);
        // A mean of 10 over two rows that takes in 13 becomes (13 + 10 * 2) / 3 = 11.
        region.meanDis[k] = static_cast<float>(static_cast<double>(sum) * (1.0 / n));
      }
      region.endRow = row;
    }
  }
  if (open) m_disRegions.push_back(region);
}

void DynamicSticher::UpdateDisRegions(float disThre) {
  BuildDisRegions(
      m_finalMatches.size(),
      [&](size_t i) {
        return !m_finalMatches[i].empty() && !(i < m_rowSkipFlags.size() && m_rowSkipFlags[i]);
      },
      [&](const DisRegion& r, size_t, const cv::Vec2f& v) {
        // The negation makes a difference equal to disThre, or a NaN, start a new region. Only the
        // x components are compared.
        return !(disThre > std::abs(r.meanDis[0] - v[0]));
      });
}

void DynamicSticher::UpdateDisRegions2(float disThre) {
  BuildDisRegions(
      m_winnerMatches.size(), [&](size_t i) { return !m_winnerMatches[i].empty(); },
      [&](const DisRegion& r, size_t, const cv::Vec2f& v) {
        return !(disThre > std::abs(r.meanDis[0] - v[0]));
      });
}

void DynamicSticher::UpdateDisRegions2(float disThre, float cosThre) {
  auto norm = [](const cv::Vec2f& a) {
    const double x = a[0], y = a[1];
    return static_cast<float>(std::sqrt(x * x + y * y));
  };
  BuildDisRegions(
      m_winnerMatches.size(), [&](size_t i) { return !m_winnerMatches[i].empty(); },
      [&](const DisRegion& r, size_t i, const cv::Vec2f& v) {
        if (std::abs(r.meanDis[0] - v[0]) > disThre) return true;
        // Row i - 1 exists and belongs to the open region here, because split is asked only while
        // a region is open and an unusable row closes it. The direction is compared with this
        // neighbour, the x component above with the mean of the region.
        const cv::Vec2f p = m_aveRowDis[i - 1];
        const float nv = norm(v), np = norm(p);
        return nv > m_angleCheckDisNorm && np > m_angleCheckDisNorm && p.dot(v) / np / nv < cosThre;
      });
}

void DynamicSticher::UpdateWinnerRowMeans() {
  m_aveRowDis.assign(static_cast<size_t>(std::max(m_blockRows, 0)), cv::Vec2f(0, 0));
  for (size_t r = 0; r < m_aveRowDis.size() && r < m_winnerMatches.size(); ++r) {
    const auto& list = m_winnerMatches[r];
    if (list.empty()) continue;
    cv::Vec2f sum(0, 0);
    for (const MatchedRect& m : list) sum += m.dis;
    m_aveRowDis[r] = sum * (1.0f / static_cast<float>(list.size()));
  }
}

// A negative m_disConsisThre selects the default, 29.63 pixels at a pixel angle of 0.1.
float DynamicSticher::DisConsisThre() const {
  return m_disConsisThre >= 0 ? m_disConsisThre : 2.963f / m_pixelAngle;
}

// Removes winners that too few neighbours support: a region needs three rows to survive. The first
// pass splits by x alone, the second by direction too, so a region that breaks into short pieces
// there is dropped as well. Clearing winners changes the row means and the regions, which is why
// both are rebuilt after each pass, and m_disRegions describes the remaining winners at the end.
void DynamicSticher::FilterDisRegions() {
  const float t = DisConsisThre();
  auto dropShortRegions = [&] {
    for (const DisRegion& r : m_disRegions) {
      if (r.endRow - r.startRow > 1) continue;
      for (int row = r.startRow; row <= r.endRow; ++row) m_winnerMatches[static_cast<size_t>(row)].clear();
    }
  };
  UpdateWinnerRowMeans();
  UpdateDisRegions2(t);
  dropShortRegions();
  UpdateWinnerRowMeans();
  UpdateDisRegions2(t, m_angleConsisThre);
  dropShortRegions();
  // The flags set here are provisional for the first frame, since UpdateFinalMatches builds them
  // anew from the winners that remain.
  for (size_t r = 0; r < m_winnerMatches.size() && r < m_rowSkipFlags.size(); ++r) {
    if (m_winnerMatches[r].empty()) m_rowSkipFlags[r] = true;
  }
  UpdateWinnerRowMeans();
  UpdateDisRegions2(t);
}

// Lets each region of agreeing rows spread along the belt. Seeds inside a region grow chains of
// consistent candidates over all rows, one chain or a mixture of them represents the region, and
// each row then takes the member of highest chain confidence as its winner. Rows outside the
// original regions can gain a winner this way. Where the chains of two regions still disagree,
// ProcessOverlapDisparityRegion has the last word.
void DynamicSticher::ExpandDisparityRegions() {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  const size_t regions = m_disRegions.size();
  std::vector<std::vector<FriendChain>> chainSets(regions);
  std::vector<std::vector<std::pair<int, int>>> spans(regions);
  std::vector<int> chosen(regions, 0);

  for (size_t k = 0; k < regions; ++k) {
    const DisRegion& reg = m_disRegions[k];
    // Regions of 11 rows or more are seeded from every second row, so rows 5 to 20 give the seeds
    // 5, 7 and so on up to 19. The loop that fills the chains has to use the same step, as it
    // works the seed row out from the index.
    const int step = reg.endRow - reg.startRow >= 10 ? 2 : 1;
    for (int f = reg.startRow; f <= reg.endRow; f += step) {
      chainSets[k].emplace_back();
      spans[k].emplace_back(-1, -1);
    }
  }

  FriendTable table;
  for (size_t k = 0; k < regions; ++k) {
    const DisRegion& reg = m_disRegions[k];
    const int step = reg.endRow - reg.startRow >= 10 ? 2 : 1;
    for (size_t i = 0; i < chainSets[k].size(); ++i) {
      const int f = reg.startRow + static_cast<int>(i) * step;
      if (f < 0 || static_cast<size_t>(f) >= rows || m_winnerMatches[static_cast<size_t>(f)].empty()) {
        continue;
      }
      FriendChain& chain = chainSets[k][i];
      // The table is emptied for each seed, because a flag left by another chain would let the
      // growth run on across a row that this chain did not match.
      table.assign(rows, {MatchedRect{}, false});
      GrowFriendChain(f, m_winnerMatches[static_cast<size_t>(f)].front(), 0, m_blockRows - 1,
                      table, chain);
      int first = -1, last = -1;
      for (size_t r = 0; r < rows; ++r) {
        if (!table[r].second) continue;
        if (first < 0) first = static_cast<int>(r);
        last = static_cast<int>(r);
      }
      spans[k][i] = {first, last};
    }
  }

  std::vector<std::vector<MatchedRect>> collected(rows);
  for (size_t k = 0; k < regions; ++k) {
    auto& set = chainSets[k];
    if (set.empty()) continue;
    const DisRegion& reg = m_disRegions[k];
    int best = -1;
    size_t bestSize = 0;
    for (size_t i = 0; i < set.size(); ++i) {
      // A chain qualifies when it covers the whole region, and the longest one wins. On equal
      // length the earlier seed is kept. Seeds without a chain have a span of -1 and are ruled
      // out.
      if (spans[k][i].first <= reg.startRow && spans[k][i].second >= reg.endRow &&
          spans[k][i].first >= 0 && (best < 0 || set[i].size() > bestSize)) {
        best = static_cast<int>(i);
        bestSize = set[i].size();
      }
    }
    if (best >= 0) {
      chosen[k] = best;
      FriendChain& chain = set[static_cast<size_t>(best)];
      const float c = ChainConfidence(chain);
      for (auto& member : chain) {
        member.second.confidence = c;
        collected[static_cast<size_t>(member.first)].push_back(member.second);
      }
      continue;
    }
    // No chain covers the region by itself, so each row takes its best member from all of them,
    // rated by the confidence of the whole chain. The result replaces the first chain, which is
    // where ProcessOverlapDisparityRegion looks for it through chosen.
    std::vector<std::vector<MatchedRect>> reached(rows);
    for (FriendChain& chain : set) {
      if (chain.empty()) continue;
      const float c = ChainConfidence(chain);
      for (auto& member : chain) {
        member.second.confidence = c;
        reached[static_cast<size_t>(member.first)].push_back(member.second);
      }
    }
    FriendChain& rebuilt = set[0];
    rebuilt.clear();
    for (size_t r = 0; r < rows; ++r) {
      if (!reached[r].empty()) rebuilt.emplace_back(static_cast<int>(r), BestOf(reached[r]));
    }
    chosen[k] = 0;
    for (const auto& member : rebuilt) collected[static_cast<size_t>(member.first)].push_back(member.second);
  }

  m_winnerMatches.assign(rows, {});
  for (size_t r = 0; r < rows; ++r) {
    if (collected[r].empty()) continue;
    dynamic_stitcher::SortByConfidence(collected[r]);
    m_winnerMatches[r].push_back(collected[r].front());
  }
  ProcessOverlapDisparityRegion(chainSets, chosen, m_winnerMatches);
}

// Settles rows that the chosen chains of two regions both claim. Where they differ by more than t
// in x over at least three rows, one side wins for the whole run, so the result does not jump
// between the two from row to row. At a pixel angle of 0.1, t is 14.8 pixels.
void DynamicSticher::ProcessOverlapDisparityRegion(
    const std::vector<std::vector<FriendChain>>& chainSets, const std::vector<int>& chosen,
    std::vector<std::vector<MatchedRect>>& winners) const {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  const float t = 1.4815f / m_pixelAngle;
  std::vector<std::vector<MatchedRect>> pending(rows);
  const size_t regions = std::min(chainSets.size(), chosen.size());

  static const FriendChain kEmpty;
  auto chainOf = [&](size_t k) -> const FriendChain& {
    const int idx = chosen[k];
    if (idx < 0 || static_cast<size_t>(idx) >= chainSets[k].size()) return kEmpty;
    return chainSets[k][static_cast<size_t>(idx)];
  };
  auto spanOf = [&](const FriendChain& chain) {
    std::pair<int, int> span(m_blockRows, -1);
    for (const auto& member : chain) {
      span.first = std::min(span.first, member.first);
      span.second = std::max(span.second, member.first);
    }
    return span;
  };
  auto runValue = [&](const std::vector<MatchedRect>& side, int a0, int b0) {
    float sum = 0;
    int count = 0;
    for (int l = a0; l <= b0; ++l) {
      const MatchedRect& m = side[static_cast<size_t>(l)];
      if (m.rect.width == 0) continue;
      // A wide match counts for more than a good score: a rectangle of 30 on a belt of 60 with a
      // score of 0.9 gives 0.5 * 0.8 + 0.9 * 0.2 = 0.58.
      sum += static_cast<float>(m.rect.width) / static_cast<float>(m_beltWidth) * 0.8f +
             m.score * (1 - 0.8f);
      ++count;
    }
    return sum / static_cast<float>(count);  // NaN without a match: the later side wins
  };

  for (size_t a = 0; a < regions; ++a) {
    const FriendChain& chainA = chainOf(a);
    const auto spanA = spanOf(chainA);
    for (size_t b = a + 1; b < regions; ++b) {
      const FriendChain& chainB = chainOf(b);
      const auto spanB = spanOf(chainB);
      if (!(spanA.first < spanB.second && spanB.first < spanA.second)) continue;
      // The two middle values of the sorted bounds are the overlap: spans 3 to 20 and 12 to 30
      // give 12 to 20. Spans that share just one end row do not pass the strict test above.
      int bounds[4] = {spanA.first, spanA.second, spanB.first, spanB.second};
      std::sort(bounds, bounds + 4);
      const int lo = std::max(bounds[1], 0), hi = std::min(bounds[2], m_blockRows - 1);
      std::vector<MatchedRect> X(rows), Y(rows);
      for (const auto& m : chainA) {
        if (m.first >= lo && m.first <= hi) X[static_cast<size_t>(m.first)] = m.second;
      }
      for (const auto& m : chainB) {
        if (m.first >= lo && m.first <= hi) Y[static_cast<size_t>(m.first)] = m.second;
      }
      std::deque<std::pair<int, int>> runs;
      int runStart = -1;
      for (int l = lo; l <= hi; ++l) {
        const bool disagree =
            std::abs(X[static_cast<size_t>(l)].dis[0] - Y[static_cast<size_t>(l)].dis[0]) > t;
        if (disagree && runStart < 0) runStart = l;
        if (!disagree && runStart >= 0) {
          runs.emplace_back(runStart, l - 1);
          runStart = -1;
        }
      }
      if (runStart >= 0) runs.emplace_back(runStart, hi);

      std::vector<std::pair<int, int>> kept;
      while (!runs.empty()) {
        const auto run = runs.front();
        runs.pop_front();
        // Runs with at most one agreeing row between them are joined: 12 to 14 and 16 to 19 become
        // 12 to 19. The length test comes after the joining, so short pieces can still add up to a
        // run that counts.
        if (!runs.empty() && runs.front().first - run.second <= 2) {
          runs.front().first = run.first;
          continue;
        }
        if (run.second - run.first >= 2) kept.push_back(run);
      }
      for (const auto& run : kept) {
        const float vx = runValue(X, run.first, run.second);
        const float vy = runValue(Y, run.first, run.second);
        std::vector<MatchedRect>& side = vx > vy ? X : Y;
        const float value = vx > vy ? vx : vy;
        for (int l = run.first; l <= run.second; ++l) {
          MatchedRect m = side[static_cast<size_t>(l)];
          if (m.rect.width == 0) continue;
          m.confidence = value;
          pending[static_cast<size_t>(l)].push_back(m);
        }
      }
    }
  }
  // Several pairs of regions can decide the same row. The decision with the highest run value
  // stands and replaces the winner chosen by chain confidence.
  for (size_t r = 0; r < rows && r < winners.size(); ++r) {
    if (pending[r].empty()) continue;
    const MatchedRect& best = BestOf(pending[r]);
    if (winners[r].empty()) {
      winners[r].push_back(best);
    } else {
      winners[r].front() = best;
    }
  }
}

// Starts from the most confident candidate of each row, removes isolated ones, lets the rest
// spread along the belt and filters once more, since spreading can leave new short pieces. Sorting
// in place also fixes the order in which FindFriendMatch meets the candidates later.
void DynamicSticher::FilterMatches() {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  m_winnerMatches.assign(rows, {});
  for (size_t r = 0; r < rows && r < m_possibleMatches.size(); ++r) {
    auto& candidates = m_possibleMatches[r];
    if (candidates.empty()) continue;
    dynamic_stitcher::SortByConfidence(candidates);
    m_winnerMatches[r].push_back(candidates.front());
  }
  FilterDisRegions();
  ExpandDisparityRegions();
  FilterDisRegions();
  if (m_filterWeakTex && m_weakTexThre > 0) FilterMatchesInWeakTexture();
}

// Taking out winners without detail can shorten or split regions, so what is left is grouped again
// and regions below m_minDisRegionSize rows go as a whole. The last two calls bring the means and
// regions in line with the remaining winners.
void DynamicSticher::FilterMatchesInWeakTexture() {
  const float thr = DisConsisThre();
  UpdateWinnerRowMeans();
  UpdateDisRegions2(thr, m_angleConsisThre);
  ClearWeakTextureWinners(nullptr);
  UpdateWinnerRowMeans();
  UpdateDisRegions2(thr);
  for (const DisRegion& region : m_disRegions) {
    if (region.endRow - region.startRow + 1 >= m_minDisRegionSize) continue;
    for (int row = region.startRow; row <= region.endRow; ++row) {
      m_winnerMatches[static_cast<size_t>(row)].clear();
    }
  }
  UpdateWinnerRowMeans();
  UpdateDisRegions2(thr);
}

void DynamicSticher::Run(const cv::Mat& img0, const cv::Mat& img1, const cv::Mat& hiResImg0,
                         const cv::Mat& hiResImg1, cv::Mat& flow0, cv::Mat& flow1, int mode) {
  if (m_blockMatchers.empty()) return;
  m_hiResImg0 = hiResImg0;
  m_hiResImg1 = hiResImg1;
  Run(img0, img1, flow0, flow1, mode);
}

// Processes one frame. Mode 1 advances the frame count, so from the next frame on the stored
// matches are checked instead of being built anew. Mode 0 leaves the count alone and resets the
// row flags once the flow is written. With m_skipMatching set no flow is computed, though the
// count still advances in mode 1.
void DynamicSticher::Run(const cv::Mat& img0, const cv::Mat& img1, cv::Mat& flow0, cv::Mat& flow1,
                         int mode) {
  // Without Init there are no matchers and no grids: nothing to do.
  if (m_blockMatchers.empty()) return;
  m_img0 = img0;
  m_img1 = img1;
  // Assigning a matrix shares its pixels, so FinishFlowMaps reaches the caller's two-channel float
  // buffers through these members.
  m_flow0 = flow0;
  m_flow1 = flow1;
  m_runMode = mode;
  if (!HasElements(m_flow0)) {
    m_flow0.create(img0.rows, img0.cols);
    m_flow1.create(img1.rows, img1.cols);
  }
  if (m_skipMatching == 0) {
    if (m_multiRes && m_blockMatchers.size() > 1) {
      MatchImageMultiRes();
    } else {
      MatchImage();
    }
  }
  if (mode == 1) ++m_frameCount;
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  // Candidates and winners are valid for one frame only. Final matches, status histories and row
  // means stay, because the next frame is checked against them.
  m_possibleMatches.assign(rows, {});
  m_winnerMatches.assign(rows, {});
  for (auto& m : m_blockMatchers) m->ReMallocMatcheArray();
  if (mode == 0) {
    m_rowSkipFlags.assign(rows, false);
    m_prevRowSkipFlags.assign(rows, false);
    m_staticRowFlags.assign(rows, false);
    m_finalMatches.resize(rows);
    m_aveRowDis.resize(rows, cv::Vec2f(0, 0));
    m_prevAveRowDis.resize(rows, cv::Vec2f(0, 0));
    m_statusBuf.resize(rows);
  }
}

void DynamicSticher::PrepareFrame() {
  // The clone is needed because the blur works in place. Comparing the two images marks fine
  // detail: a pixel that the blur changes by more than 8 enters m_detailMask. Without the blur
  // there is no difference, and the mask is all zero.
  const cv::Mat orig = m_img0.clone();
  if (m_preBlur) {
    cv::GaussianBlur(m_img0, m_img0, cv::Size(5, 5), 1.0);
    cv::GaussianBlur(m_img1, m_img1, cv::Size(5, 5), 1.0);
    if (m_multiRes) {
      if (HasElements(m_hiResImg0)) cv::GaussianBlur(m_hiResImg0, m_hiResImg0, cv::Size(5, 5), 1.0);
      if (HasElements(m_hiResImg1)) cv::GaussianBlur(m_hiResImg1, m_hiResImg1, cv::Size(5, 5), 1.0);
    }
  }
  cv::Mat diff;
  cv::absdiff(orig, m_img0, diff);
  cv::threshold(diff, m_detailMask, 8, 255, cv::THRESH_BINARY);
  cv::Mat gx, gy;
  cv::Sobel(m_img0, gx, -1, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(m_img0, gy, -1, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::convertScaleAbs(gx, gx);
  cv::convertScaleAbs(gy, gy);
  cv::threshold(gx, gx, 10, 255, cv::THRESH_BINARY);
  cv::threshold(gy, gy, 10, 255, cv::THRESH_BINARY);
  cv::bitwise_or(gx, gy, m_texMask);
  // A pixel counts as textured when its gradient in x or y exceeds 10 or when the blur removed
  // detail from it. CalcBlockTexRichness reads this mask, so it has to be complete before that
  // call.
  cv::bitwise_or(m_texMask, m_detailMask, m_texMask);
  CalcBlockTexRichness();
  for (auto& m : m_blockMatchers) {
    m->SetStaticRowFlag(m_staticRowFlags);
    m->SetTexRichness(m_blockTexRichness);
  }
}

void DynamicSticher::CalcBlockTexRichness() {
  m_blockTexRichness.assign(static_cast<size_t>(std::max(m_blockRows, 0)), {});
  const cv::Rect maskRect(0, 0, m_texMask.cols, m_texMask.rows);
  for (size_t r = 0; r < m_blockTexRichness.size() && r < m_templateBlockGrids.size(); ++r) {
    for (const cv::Rect& b : m_templateBlockGrids[r]) {
      const cv::Rect view = b & maskRect;
      // A block outside the mask still gets an entry of 0, which keeps the counts in step with the
      // block indices of the grid.
      m_blockTexRichness[r].push_back(
          view.area() > 0 ? static_cast<float>(cv::countNonZero(m_texMask(view))) : 0.0f);
    }
  }
}

// Matches all rows that are not static and replaces the final matches from the result. The
// high-resolution step comes after the filter, so just the surviving winners serve as hints.
// Excluded rows are flagged up front, and UpdateFinalMatches flags them again when it rebuilds the
// flags.
void DynamicSticher::MatchFirstFrame(bool multiRes) {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  m_rowSkipFlags.assign(rows, false);
  for (int r : m_excludedRows) {
    if (r >= 0 && static_cast<size_t>(r) < rows) m_rowSkipFlags[static_cast<size_t>(r)] = true;
  }
  m_blockMatchers[0]->Match(m_img0, m_img1);
  m_blockMatchers[0]->GetPossibleMatches(m_possibleMatches);
  m_possibleMatches.resize(rows);
  FilterMatches();
  if (multiRes) RefineWinnersAtHighResolution(nullptr);
  UpdateFinalMatches();
}

// Uses the winners as hints for the high-resolution matcher and takes over the displacement it
// returns. The rectangle and the score of the winner stay those of the coarse match. With heights
// of 2160 and 1080 a refined displacement of 21 comes back as 10.5, so winners gain steps of less
// than a pixel.
void DynamicSticher::RefineWinnersAtHighResolution(const std::vector<int>* rows) {
  if (m_blockMatchers.size() < 2) return;
  BlockMatcher& hiRes = *m_blockMatchers[1];
  const float s = static_cast<float>(m_hiResBeltHeight) / static_cast<float>(m_beltHeight);
  std::vector<std::pair<cv::Vec2f, float>> refined;
  hiRes.SetHintMatches(m_winnerMatches, s, s);
  if (rows != nullptr) {
    hiRes.MatchWithHint(m_hiResImg0, m_hiResImg1, *rows, refined);
  } else {
    hiRes.MatchWithHint(m_hiResImg0, m_hiResImg1, refined);
  }
  const float back = static_cast<float>(m_beltHeight) / static_cast<float>(m_hiResBeltHeight);
  for (size_t r = 0; r < m_winnerMatches.size() && r < refined.size(); ++r) {
    // A row without a positive refined score keeps its coarse displacement, and a row without a
    // winner does not gain one.
    if (m_winnerMatches[r].empty() || !(refined[r].second > 0)) continue;
    m_winnerMatches[r].front().dis = refined[r].first * back;
  }
}

void DynamicSticher::UpdateFinalRowMeans() {
  m_aveRowDis.assign(static_cast<size_t>(std::max(m_blockRows, 0)), cv::Vec2f(0, 0));
  for (size_t r = 0; r < m_aveRowDis.size() && r < m_finalMatches.size(); ++r) {
    const auto& list = m_finalMatches[r];
    if (list.empty()) continue;
    cv::Vec2f sum(0, 0);
    for (const FinalMatch& m : list) sum += m.dis;
    m_aveRowDis[r] = sum * (1.0f / static_cast<float>(list.size()));
  }
}

// Makes the winners final and restarts their histories. Static and excluded rows are passed over
// and keep what they had. A row without a winner loses its final match and is marked as skipped,
// so its neighbours fill the flow there. The means are refreshed last, as the flow is built from
// them.
void DynamicSticher::UpdateFinalMatches() {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  m_rowSkipFlags.assign(rows, false);
  for (int r : m_excludedRows) {
    if (r >= 0 && static_cast<size_t>(r) < rows) m_rowSkipFlags[static_cast<size_t>(r)] = true;
  }
  m_finalMatches.resize(rows);
  m_statusBuf.resize(rows);
  for (size_t r = 0; r < rows && r < m_winnerMatches.size(); ++r) {
    if ((r < m_staticRowFlags.size() && m_staticRowFlags[r]) || m_rowSkipFlags[r]) continue;
    const auto& winners = m_winnerMatches[r];
    m_finalMatches[r].clear();
    m_statusBuf[r].assign(winners.size(), {});
    if (winners.empty()) {
      m_rowSkipFlags[r] = true;
      continue;
    }
    for (size_t k = 0; k < winners.size(); ++k) {
      m_finalMatches[r].push_back(FinalMatch{winners[k].rect, winners[k].dis, winners[k].score});
      // The first field of an entry is 0 for a failed check, 1 for a passed one, 2 for a new match
      // and 3 for a re-match without a usable result.
      m_statusBuf[r][k].emplace_back(2, winners[k].score);
    }
  }
  UpdateFinalRowMeans();
}

void DynamicSticher::FinishFrame() {
  if (m_runMode != 0) {
    UpdateFlowMapAveForMergedPtdis2();
  } else {
    UpdateFlowMapAveForMergedPtdis2_Image();
  }
}

// The steps depend on each other: the check adds a status to each history, these decide which rows
// are matched again, the re-match updates the final matches, and the flow is drawn from their
// means. Static rows are found before the check, so their state rests on earlier frames.
void DynamicSticher::MatchImage() {
  PrepareFrame();
  if (m_frameCount == 0) {
    MatchFirstFrame(false);
  } else {
    if (m_detectStatic) DetectStaticRegion();
    CheckImage(0);
    UpdateReCalcRowRange();
    ReMatchImage(0);
  }
  FinishFrame();
}

void DynamicSticher::MatchImageMultiRes() {
  PrepareFrame();
  if (m_frameCount == 0) {
    MatchFirstFrame(true);
  } else {
    if (m_detectStatic) DetectStaticRegion();
    CheckImage(1);
    UpdateReCalcRowRange();
    ReMatchImageMultiRes();
  }
  FinishFrame();
}

// A row is static when each of its histories is full, at least nine tenths of the checks passed
// and the score hardly moves, by 0.03 per entry on average at most. With a history length of 20
// that means 18 passes. A static row is left out of the periodic re-match and needs three failed
// checks in a row instead of one before it is matched again.
void DynamicSticher::DetectStaticRegion() {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  const int need = static_cast<int>(m_statusHistoryLen * 0.9);
  m_staticRowFlags.assign(rows, false);
  for (size_t r = 0; r < rows && r < m_statusBuf.size(); ++r) {
    const auto& histories = m_statusBuf[r];
    if (histories.empty()) continue;
    bool isStatic = true;
    for (const auto& h : histories) {
      const int n = static_cast<int>(h.size());
      int ok = 0;
      for (const StatusEntry& e : h) ok += e.first == 1 ? 1 : 0;
      float change = 0;
      for (int k = 2; k < n; ++k) change += std::abs(h[static_cast<size_t>(k)].second - h[static_cast<size_t>(k - 1)].second);
      if (n < m_statusHistoryLen || ok < need || n == 0 || change / static_cast<float>(n) > 0.03f) {
        isStatic = false;
        break;
      }
    }
    if (!m_validRowFlags.empty() && (r >= m_validRowFlags.size() || !m_validRowFlags[r])) isStatic = false;
    m_staticRowFlags[r] = isStatic;
  }
  size_t runStart = 0;
  bool inRun = false;
  for (size_t r = 0; r < rows; ++r) {
    if (m_staticRowFlags[r]) {
      if (!inRun) runStart = r;
      inRun = true;
      continue;
    }
    // A static run of three rows or fewer is undone when another row follows it, so a few quiet
    // rows amid moving ones are treated like their surroundings.
    if (inRun && r - runStart <= 3) {
      for (size_t k = runStart; k < r; ++k) m_staticRowFlags[k] = false;
    }
    inRun = false;
  }
}

// Gives up the final matches of rows where re-matching keeps failing, if at least three such rows
// lie together. Since a failed re-match leaves the old final match in place, this is the step that
// removes outdated ones. A cleared row is skipped until a re-match is accepted for it.
void DynamicSticher::ClearRematchFailedRow() {
  const size_t rows = std::min(static_cast<size_t>(std::max(m_blockRows, 0)), m_statusBuf.size());
  auto fails = [&](size_t r) {
    for (const auto& h : m_statusBuf[r]) {
      int threes = 0;
      // Reads back from the newest entry and stops at the first pass or new match. A frame that
      // fails both steps adds a 0 and then a 3, so a history ending in 1, 0, 3, 0, 3, 0, 3 has
      // three failures and gives the row up.
      for (auto it = h.rbegin(); it != h.rend(); ++it) {
        if (it->first != 0 && it->first != 3) break;
        if (it->first == 3) ++threes;
      }
      if (threes >= 3) return true;
    }
    return false;
  };
  size_t runStart = 0;
  bool inRun = false;
  for (size_t r = 0; r < rows; ++r) {
    if (fails(r)) {
      if (!inRun) runStart = r;
      inRun = true;
      continue;
    }
    if (inRun && r - runStart >= 3) {
      for (size_t k = runStart; k < r; ++k) ClearFinalRow(k);
    }
    inRun = false;
  }
}

// Tests whether each final match still holds in the new frame by correlating its rectangle in
// image 0 with the shifted place in image 1, and adds the outcome to its history.
// UpdateReCalcRowRange then reads the newest entries. Rectangles are first fitted to the valid
// regions and hopeless rows are cleared, so neither is checked in vain. With level 1 the test runs
// on the high-resolution images, while the stored rectangles stay in belt pixels.
void DynamicSticher::CheckImage(int level) {
  if (!m_validBeltRegions.empty()) UpdateCheckBoxesAndValidBoxFlags();
  const float thr = 1.4815f / m_pixelAngle;
  ClearRematchFailedRow();
  UpdateFinalRowMeans();
  UpdateDisRegions(thr);
  const bool hiRes = level == 1 && m_blockMatchers.size() > 1;
  BlockMatcher& matcher = *m_blockMatchers[hiRes ? 1 : 0];
  if (hiRes) {
    matcher.SetImage(m_hiResImg0, m_hiResImg1);
  } else {
    matcher.SetImage(m_img0, m_img1);
  }
  std::vector<int> list;
  for (int r = 0; r < m_blockRows; ++r) {
    if (m_validRowFlags.empty() ||
        (static_cast<size_t>(r) < m_validRowFlags.size() && m_validRowFlags[static_cast<size_t>(r)])) {
      list.push_back(r);
    }
  }
  const int N = static_cast<int>(list.size());
  const int tasks = std::max(m_numTasks, 1);
  // Adding 1 makes the chunks cover all rows: 60 rows and 6 tasks give q = 11, so five tasks take
  // 11 rows and the last one takes 5. The task number is also the slot passed to CheckMatch, so
  // m_numTasks must not exceed the number of template matchers.
  const int q = N / tasks + 1;
  const float scale = static_cast<float>(m_hiResBeltHeight) / static_cast<float>(m_beltHeight);
  const cv::Rect belt(0, 0, m_beltWidth, m_beltHeight);
  const cv::Mat& image0 = hiRes ? m_hiResImg0 : m_img0;
  const cv::Mat& image1 = hiRes ? m_hiResImg1 : m_img1;
  auto checkRow = [&](int row, int slot) {
    if (row < 0 || static_cast<size_t>(row) >= m_finalMatches.size() ||
        static_cast<size_t>(row) >= m_statusBuf.size()) {
      return;
    }
    auto& matches = m_finalMatches[static_cast<size_t>(row)];
    auto& histories = m_statusBuf[static_cast<size_t>(row)];
    if (histories.size() < matches.size()) histories.resize(matches.size());
    for (size_t k = 0; k < matches.size(); ++k) {
      FinalMatch& m = matches[k];
      const cv::Point shift = ShiftOf(m.dis);
      const int sx = shift.x, sy = shift.y;
      cv::Rect S = (m.rect + shift) & belt;
      if (S.width < 1 || S.height < 1) S = cv::Rect();
      cv::Rect T = m.rect;
      int status = 0;
      float score = 0;
      if (S.area() > 0) {
        // Trim the template to the part whose shifted place lies inside the belt.
        if (S.width < m.rect.width || S.height < m.rect.height) {
          // A block at x = 48 of width 12 shifted by 5 would reach 65 on a belt of 60. S is cut to
          // 53 to 60, and T becomes 48 to 55, the part that can still be compared. The final match
          // keeps this trimmed rectangle in later frames.
          T = cv::Rect(S.x - sx, S.y - sy, S.width, S.height);
        }
        cv::Rect Tc = T, Sc = S;
        if (hiRes) {
          auto up = [&](const cv::Rect& r) {
            return cv::Rect(static_cast<int>(static_cast<float>(r.x) * scale),
                            static_cast<int>(static_cast<float>(r.y) * scale),
                            static_cast<int>(static_cast<float>(r.width) * scale),
                            static_cast<int>(static_cast<float>(r.height) * scale));
          };
          Tc = up(T);
          Sc = up(S);
        }
        // Only rectangles that lie inside both images are correlated.
        if (Inside(Tc, image0) && Inside(Sc, image1)) {
          // When a rectangle leaves its image this call is passed over and status and score stay
          // 0, which later counts as a failed check.
          matcher.CheckMatch(Tc, Sc, 0.8f, status, score, slot);
        }
      }
      // A match shifted wholly out of the belt fails without being correlated.
      m.rect = T;
      m.score = score;
      PushBounded(histories[k], StatusEntry(status, score), m_statusHistoryLen);
    }
  };
  // No lock is needed, because each row belongs to one chunk and checkRow writes only to the
  // matches and histories of its own row. The tasks hold references to local variables, so the
  // wait has to come before the method returns.
  kerfa::TaskGroup group;
  for (int t = 0; t < tasks; ++t) {
    group.run([&, t] {
      const int end = std::min((t + 1) * q, N);
      for (int i = t * q; i < end; ++i) checkRow(list[static_cast<size_t>(i)], t);
    });
  }
  group.wait();
}

// Clearing the history together with the match matters: a row without history cannot report a
// failed check, so it comes back through the periodic re-match, or when it is accepted in
// FilterMatchesForReMatchStep2. The skip flag lets the flow borrow from a neighbour until then.
void DynamicSticher::ClearFinalRow(size_t row) {
  if (row < m_finalMatches.size()) m_finalMatches[row].clear();
  if (row < m_statusBuf.size()) m_statusBuf[row].clear();
  if (row < m_rowSkipFlags.size()) m_rowSkipFlags[row] = true;
}

// Half of the value is the mean confidence, half the share of the block rows that the chain
// covers. A mean of 0.8 over 30 of 60 rows gives 0.4 + 0.25 = 0.65. The chain must not be empty.
float DynamicSticher::ChainConfidence(const FriendChain& chain) const {
  float sum = 0;
  for (const auto& member : chain) sum += member.second.confidence;
  const float count = static_cast<float>(chain.size());
  return 0.5f * (sum / count) + 0.5f * (count / static_cast<float>(m_blockRows));
}

// Grows a chain from the seed towards higher rows and then towards lower ones, within first to
// last. Each step compares with the match just accepted, so the disparity may drift slowly along
// the chain. Growth ends at the first row without a fitting candidate, which leaves the chain
// without gaps. The caller has to pass a table with all its flags cleared.
void DynamicSticher::GrowFriendChain(int seedRow, const MatchedRect& seed, int first, int last,
                                     FriendTable& table, FriendChain& chain) const {
  const int rows = static_cast<int>(std::min(table.size(), m_possibleMatches.size()));
  if (seedRow < 0 || seedRow >= rows) return;
  first = std::max(first, 0);
  last = std::min(last, rows - 1);
  table[static_cast<size_t>(seedRow)] = {seed, true};
  chain.emplace_back(seedRow, seed);
  for (int k = seedRow; k < last; ++k) {
    if (!table[static_cast<size_t>(k)].second || m_possibleMatches[static_cast<size_t>(k + 1)].empty()) break;
    FindFriendMatch(k, k + 1, table, chain);
  }
  for (int k = seedRow; k - 1 >= first; --k) {
    if (!table[static_cast<size_t>(k)].second || m_possibleMatches[static_cast<size_t>(k - 1)].empty()) break;
    FindFriendMatch(k, k - 1, table, chain);
  }
}

// Removes winners that claim a large displacement where image 0 shows no fine detail. Both the
// mean of the region and the winner itself must be longer than m_weakTexThre, and a single detail
// pixel inside the rectangle is enough to keep it. The regions must describe the current winners.
// With rowStatus given, a removed row is marked 3, so Step2 books it as a failed re-match.
void DynamicSticher::ClearWeakTextureWinners(std::vector<int>* rowStatus) {
  const double weak = m_weakTexThre;
  const cv::Rect maskRect(0, 0, m_detailMask.cols, m_detailMask.rows);
  for (const DisRegion& region : m_disRegions) {
    if (!(LengthD(region.meanDis) > weak)) continue;
    for (int row = region.startRow; row <= region.endRow; ++row) {
      if (row < 0 || static_cast<size_t>(row) >= m_winnerMatches.size()) continue;
      auto& list = m_winnerMatches[static_cast<size_t>(row)];
      if (list.empty() || !(LengthD(list.front().dis) > weak)) continue;
      const cv::Rect view = list.front().rect & maskRect;
      if (view.area() > 0 && cv::countNonZero(m_detailMask(view)) > 0) continue;
      list.clear();
      if (rowStatus != nullptr && static_cast<size_t>(row) < rowStatus->size()) {
        (*rowStatus)[static_cast<size_t>(row)] = 3;
      }
    }
  }
}

// Fits the final matches to the belt regions valid in this frame, before CheckImage correlates
// them. Narrow regions are aligned to whole block columns, and columns outside them are flagged as
// invalid for the matchers. A match that leaves its region is moved or trimmed so that both it and
// its shifted place fit. The region list is changed in place, so it has to hold fresh regions on
// each call.
void DynamicSticher::UpdateCheckBoxesAndValidBoxFlags() {
  UpdatePreSettedValidBoxFlags();
  const int bw = m_blockWidth;
  if (bw <= 0) return;
  int a = 0, b = 0;
  for (cv::Rect& region : m_validBeltRegions) {
    if (region.width >= m_beltWidth) continue;
    if (a == b) {
      // With blocks 8 wide, a region at x = 14 of width 28 gives a = 2 and b = 5, so it becomes 16
      // to 40. The first narrow region sets a and b, and the others take the same columns.
      a = region.x / bw + 1;
      b = region.x / bw + region.width / bw + 1;
    }
    region.x = a * bw;
    region.width = (b - a) * bw;
  }
  const size_t rows = std::min(static_cast<size_t>(std::max(m_blockRows, 0)), m_finalMatches.size());
  for (size_t r = 0; r < rows; ++r) {
    if (m_finalMatches[r].empty()) continue;
    FinalMatch& m = m_finalMatches[r].front();
    for (const cv::Rect& region : m_validBeltRegions) {
      const int mTop = m.rect.y, mBottom = m.rect.y + m.rect.height;
      const int rTop = region.y, rBottom = region.y + region.height;
      if (!(rTop < mBottom && rBottom > mTop)) continue;
      const bool narrow = region.width < m_beltWidth;
      // A full-width region has to contain the match from top to bottom; otherwise the search goes
      // on, and a narrow region that overlaps the match can still decide.
      if (region.width == m_beltWidth && !(rTop <= mTop && rBottom >= mBottom)) continue;
      if (narrow && a < b && r < m_validBoxFlags.size()) {
        std::vector<bool>& flags = m_validBoxFlags[r];
        for (int c = 0; c < static_cast<int>(flags.size()); ++c) {
          if (c < a || c >= b) flags[static_cast<size_t>(c)] = false;
        }
      }
      const cv::Rect I = m.rect & region;
      if (I == m.rect) continue;
      cv::Rect P;
      // With less than half a block of overlap the old place is of no use, and the template
      // becomes the full width of the region. Otherwise the common part is kept, with the match's
      // own height when the overlap is lower than a block.
      if (I.width < bw / 2) {
        P = cv::Rect(region.x, m.rect.y, region.width, m.rect.height);
      } else if (I.height >= m_blockHeight) {
        P = I;
      } else {
        P = cv::Rect(I.x, m.rect.y, I.width, m.rect.height);
      }
      const cv::Point shift = ShiftOf(m.dis);
      cv::Rect Q = (P + shift) & region;
      if (Q.height < m_blockHeight) {
        Q.y = P.y;
        Q.height = P.height;
      }
      // If the shifted template hardly meets the region, the displacement is dropped and the match
      // restarts at 0 over the region's width. If it fits whole, P is used as it is. Otherwise the
      // part inside is carried back to image 0: a region of 16 to 40 with P of the same width and
      // a shift of 3 gives Q from 19 to 40 and a rectangle from 16 to 37.
      if (Q.width < bw / 2) {
        m.rect = cv::Rect(region.x, P.y, region.width, P.height);
        m.dis = cv::Vec2f(0, 0);
      } else if (Q.width >= P.width && Q.height >= P.height) {
        m.rect = P;
      } else {
        m.rect = cv::Rect(Q.x - shift.x, Q.y - shift.y, Q.width, Q.height);
      }
      break;
    }
  }
  for (auto& matcher : m_blockMatchers) matcher->SetValidBoxFlag(m_validBoxFlags);
}

void DynamicSticher::PushStatusFixedSize(const StatusEntry& entry, int row, int slot) {
  if (row < 0 || static_cast<size_t>(row) >= m_statusBuf.size()) return;
  auto& histories = m_statusBuf[static_cast<size_t>(row)];
  if (slot < 0 || static_cast<size_t>(slot) >= histories.size()) return;
  PushBounded(histories[static_cast<size_t>(slot)], entry, m_statusHistoryLen);
}

void DynamicSticher::UpdateReCalcRowRange() {
  std::vector<bool> flags(static_cast<size_t>(std::max(m_blockRows, 0)), false);
  UpdateReCalcRowRangeUseStatusBuff(flags);
  UpdateReCalcRowRangePostProc(flags);
}

// Marks the rows to match again: those whose newest check failed, three times running for static
// rows, and on every m_fullReMatchPeriod-th frame all rows that are not static. One failing
// history is enough. Excluded and invalid rows are unmarked at the end, so these rules override
// both reasons above.
void DynamicSticher::UpdateReCalcRowRangeUseStatusBuff(std::vector<bool>& rowFlags) {
  const size_t n = rowFlags.size();
  for (size_t r = 0; r < m_statusBuf.size() && r < n; ++r) {
    const bool isStatic = r < m_staticRowFlags.size() && m_staticRowFlags[r];
    const size_t need = isStatic ? 3 : 1;
    for (const auto& history : m_statusBuf[r]) {
      if (history.size() < need) continue;
      const bool failing = std::all_of(history.end() - static_cast<std::ptrdiff_t>(need),
                                       history.end(),
                                       [](const StatusEntry& e) { return e.first == 0; });
      if (failing) {
        rowFlags[r] = true;
        break;
      }
    }
  }
  // A period that is not positive never triggers the full re-match.
  if (m_fullReMatchPeriod > 0 && m_frameCount % m_fullReMatchPeriod == 0) {
    for (size_t r = 0; r < m_staticRowFlags.size() && r < n; ++r) {
      if (!m_staticRowFlags[r]) rowFlags[r] = true;
    }
  }
  for (int r : m_excludedRows) {
    if (r >= 0 && static_cast<size_t>(r) < n) rowFlags[static_cast<size_t>(r)] = false;
  }
  if (!m_validRowFlags.empty()) {
    for (size_t r = 0; r < n; ++r) {
      if (r >= m_validRowFlags.size() || !m_validRowFlags[r]) rowFlags[r] = false;
    }
  }
}

namespace {

// The row at which a disparity region (n, o) gives its hint to the re-match range (k, l).
bool HintRow(int k, int l, int n, int o, int& row) {
  // For the range 10 to 14, region 6 to 12 gives row 10, region 12 to 20 gives row 14 and region
  // 11 to 13 gives row 12. A region that covers the range gives its middle, 12. Regions that
  // merely touch it, such as 15 to 20 or 5 to 9, give the nearest row of the range; others give no
  // hint.
  if (n <= l && o >= k) {
    if (n < k && o < l) {
      row = k;
    } else if (n > k && o > l) {
      row = l;
    } else if (n > k && o < l) {
      row = (n + o) / 2;
    } else {
      row = (k + l) / 2;
    }
    return true;
  }
  if (n == l + 1) {
    row = l;
    return true;
  }
  if (o == k - 1) {
    row = k;
    return true;
  }
  return false;
}

}  // namespace

// Joins the marked rows into ranges with both ends inclusive and gathers, for each range, the mean
// disparities of the regions of final matches that overlap or touch it. These hints let
// SelectReMatches tie new matches to their surroundings. m_reMatchRowDis runs parallel to
// m_reCalcRowRanges, so the two have to be rebuilt together.
void DynamicSticher::UpdateReCalcRowRangePostProc(std::vector<bool>& rowFlags) {
  const float t = 1.4815f / m_pixelAngle;
  UpdateFinalRowMeans();
  UpdateDisRegions(t);
  m_reCalcRowRanges.clear();
  int start = -1;
  const int n = static_cast<int>(rowFlags.size());
  for (int r = 0; r < n; ++r) {
    if (rowFlags[static_cast<size_t>(r)]) {
      if (start < 0) start = r;
    } else if (start >= 0) {
      m_reCalcRowRanges.emplace_back(start, r - 1);
      start = -1;
    }
  }
  if (start >= 0) m_reCalcRowRanges.emplace_back(start, n - 1);
  m_reMatchRowDis.assign(m_reCalcRowRanges.size(), {});
  for (size_t i = 0; i < m_reCalcRowRanges.size(); ++i) {
    const cv::Vec2i& range = m_reCalcRowRanges[i];
    for (const DisRegion& region : m_disRegions) {
      int row = 0;
      if (HintRow(range[0], range[1], region.startRow, region.endRow, row)) {
        m_reMatchRowDis[i].push_back(ReMatchHint{region.meanDis, row});
      }
    }
  }
}

std::vector<int> DynamicSticher::RowsOfReCalcRanges() const {
  std::vector<int> list;
  for (const cv::Vec2i& range : m_reCalcRowRanges) {
    for (int r = std::max(range[0], 0); r <= range[1] && r < m_blockRows; ++r) list.push_back(r);
  }
  return list;
}

void DynamicSticher::UpdateWinnerMatches(const std::vector<bool>& rows) {
  m_winnerMatches.assign(static_cast<size_t>(std::max(m_blockRows, 0)), {});
  for (size_t r = 0; r < rows.size() && r < m_winnerMatches.size() && r < m_finalMatches.size(); ++r) {
    if (!rows[r]) continue;
    for (const FinalMatch& m : m_finalMatches[r]) {
      m_winnerMatches[r].push_back(MatchedRect{m.rect, m.dis, m.score, 2.0f});
    }
  }
}

// Builds a full set of winners: rows outside the ranges keep their final match, rows inside take
// their best new candidate or none. The untouched rows are needed because the region tests that
// follow measure lengths across the edge of a range, so a short range is not dropped when it
// agrees with its neighbours.
void DynamicSticher::PickReMatchWinners() {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  UpdateWinnerMatches(std::vector<bool>(rows, true));
  m_possibleMatches.resize(rows);
  for (int r : RowsOfReCalcRanges()) {
    auto& winners = m_winnerMatches[static_cast<size_t>(r)];
    auto& candidates = m_possibleMatches[static_cast<size_t>(r)];
    winners.clear();
    if (candidates.empty()) continue;
    dynamic_stitcher::SortByConfidence(candidates);
    winners.push_back(candidates.front());
  }
}

// Matches the marked rows at one resolution and filters the result in a single pass. Candidates
// found at high resolution are scaled back to belt pixels first, since the winners, regions and
// limits all use these. The filter runs even when no row is marked, because it also prunes the
// regions of the final matches.
void DynamicSticher::ReMatchImage(int level) {
  const std::vector<int> list = RowsOfReCalcRanges();
  if (!list.empty()) {
    if (level == 1 && m_blockMatchers.size() > 1) {
      m_blockMatchers[1]->Match(m_hiResImg0, m_hiResImg1, list);
      m_blockMatchers[1]->GetPossibleMatches(m_possibleMatches);
      const float back = static_cast<float>(m_beltHeight) / static_cast<float>(m_hiResBeltHeight);
      auto down = [back](int v) { return static_cast<int>(static_cast<float>(v) * back); };
      for (auto& row : m_possibleMatches) {
        for (MatchedRect& c : row) {
          c.rect = cv::Rect(down(c.rect.x), down(c.rect.y), down(c.rect.width), down(c.rect.height));
          c.dis *= back;
        }
      }
    } else {
      m_blockMatchers[0]->Match(m_img0, m_img1, list);
      m_blockMatchers[0]->GetPossibleMatches(m_possibleMatches);
    }
  }
  PickReMatchWinners();
  FilterMatchesForReMatch();
}

// Matches coarsely, selects, and only then refines, so the fine search starts from winners that
// already agree with their neighbours. Step2 has to follow the refinement, because it copies the
// displacements into the final matches.
void DynamicSticher::ReMatchImageMultiRes() {
  const std::vector<int> list = RowsOfReCalcRanges();
  if (!list.empty()) {
    m_blockMatchers[0]->Match(m_img0, m_img1, list);
    m_blockMatchers[0]->GetPossibleMatches(m_possibleMatches);
  }
  PickReMatchWinners();
  std::vector<int> rowStatus;
  FilterMatchesForReMatchStep1(rowStatus);
  if (!list.empty()) RefineWinnersAtHighResolution(&list);
  FilterMatchesForReMatchStep2(rowStatus);
}

// Clears short regions of re-matched rows and marks them as failed. Rows with status -1 were not
// matched again and keep their winner, though they count towards the length of the region.
void DynamicSticher::DropShortReMatchRegions(std::vector<int>& rowStatus) {
  for (const DisRegion& region : m_disRegions) {
    if (region.startRow > region.endRow || region.endRow - region.startRow + 1 >= m_minDisRegionSize) {
      continue;
    }
    for (int row = std::max(region.startRow, 0); row <= region.endRow; ++row) {
      const size_t r = static_cast<size_t>(row);
      if (r >= rowStatus.size() || r >= m_winnerMatches.size() || rowStatus[r] == -1) continue;
      m_winnerMatches[r].clear();
      rowStatus[r] = 3;
    }
  }
}

// Decides which re-matched rows are accepted. Each row of a range starts as 3 and becomes 2 when a
// chain or a hint supports it. Ranges of three rows or more need a chain of at least three rows,
// grown from their own winners or from a hint, while shorter ranges depend on hints. A row that
// stays 3 may still hold a winner, but Step2 does not use it.
void DynamicSticher::SelectReMatches(std::vector<int>& rowStatus) {
  const int rows = std::min({m_blockRows, static_cast<int>(rowStatus.size()),
                             static_cast<int>(m_winnerMatches.size()),
                             static_cast<int>(m_possibleMatches.size())});
  const float thr = 1.4815f / m_pixelAngle;
  static const std::vector<ReMatchHint> kNoHints;
  auto hintsOf = [&](size_t i) -> const std::vector<ReMatchHint>& {
    return i < m_reMatchRowDis.size() ? m_reMatchRowDis[i] : kNoHints;
  };

  for (const cv::Vec2i& range : m_reCalcRowRanges) {
    for (int r = std::max(range[0], 0); r <= range[1] && r < rows; ++r) {
      rowStatus[static_cast<size_t>(r)] = 3;
    }
  }

  // Chains of mutually consistent matches inside every range of three rows or more.
  std::vector<FriendChain> chains;
  FriendTable table;
  auto grow = [&](int seedRow, const MatchedRect& seed, int s, int e) {
    table.assign(static_cast<size_t>(rows), {MatchedRect{}, false});
    FriendChain chain;
    GrowFriendChain(seedRow, seed, s, e, table, chain);
    // Both callers limit growth to the range, so a chain never replaces the winner of a row that
    // was not matched again.
    if (chain.size() >= 3) chains.push_back(std::move(chain));
  };
  for (size_t i = 0; i < m_reCalcRowRanges.size(); ++i) {
    const int s = m_reCalcRowRanges[i][0], e = m_reCalcRowRanges[i][1];
    if (e - s < 2) continue;
    for (int r = std::max(s, 0); r <= e && r < rows; ++r) {
      const auto& winners = m_winnerMatches[static_cast<size_t>(r)];
      if (!winners.empty()) grow(r, winners.front(), s, e);
    }
    for (const ReMatchHint& hint : hintsOf(i)) {
      if (hint.row < s || hint.row > e || hint.row < 0 || hint.row >= rows) continue;
      MatchedRect out{};
      // The hint's disparity is looked up among the new candidates of its row, so the seed is a
      // match found in this frame and not the old mean itself.
      FindFriendMatch(hint.row, hint.dis, out);
      if (out.rect.width <= 0) continue;
      grow(hint.row, out, s, e);
    }
  }

  std::vector<std::vector<MatchedRect>> collected(static_cast<size_t>(std::max(rows, 0)));
  for (const FriendChain& chain : chains) {
    const float confidence = ChainConfidence(chain);
    for (const auto& member : chain) {
      MatchedRect m = member.second;
      m.confidence = confidence;
      collected[static_cast<size_t>(member.first)].push_back(m);
    }
  }
  for (size_t r = 0; r < collected.size(); ++r) {
    if (collected[r].empty()) continue;
    rowStatus[r] = 2;
    dynamic_stitcher::SortByConfidence(collected[r]);
    m_winnerMatches[r] = {collected[r].front()};
  }

  // Ranges of one or two rows take the best candidate that agrees with a hint.
  for (size_t i = 0; i < m_reCalcRowRanges.size(); ++i) {
    const int s = m_reCalcRowRanges[i][0], e = m_reCalcRowRanges[i][1];
    const auto& hints = hintsOf(i);
    // Two rows cannot form a chain of three, so a range this short with no neighbouring region to
    // give a hint stays at 3.
    if (s > e || e - s > 1 || hints.empty()) continue;
    for (int r = std::max(s, 0); r <= e && r < rows; ++r) {
      std::vector<MatchedRect> gathered;
      for (const ReMatchHint& hint : hints) {
        MatchedRect out{};
        FindFriendMatch(r, hint.dis, out);
        if (out.rect.width > 0) gathered.push_back(out);
      }
      if (gathered.empty()) continue;
      rowStatus[static_cast<size_t>(r)] = 2;
      dynamic_stitcher::SortByConfidence(gathered);
      m_winnerMatches[static_cast<size_t>(r)] = {gathered.front()};
    }
  }

  // The check for short regions comes after all winners are settled, as one accepted row can link
  // or separate others.
  UpdateWinnerRowMeans();
  UpdateDisRegions2(thr, m_angleConsisThre);
  DropShortReMatchRegions(rowStatus);
}

void DynamicSticher::FilterMatchesForReMatchStep1(std::vector<int>& rowStatus) {
  rowStatus.resize(static_cast<size_t>(std::max(m_blockRows, 0)), -1);
  SelectReMatches(rowStatus);
}

// Repeats the region filter after the weak-texture test, because removed winners can split a
// region into pieces that are too short. The status list is carried through, so removed rows are
// booked as failed re-matches and do not change their final match.
void DynamicSticher::FilterMatchesInWeakTextureForReMatch(std::vector<int>& rowStatus) {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  if (rowStatus.size() < rows) rowStatus.resize(rows, -1);
  const float thr = 1.4815f / m_pixelAngle;
  UpdateWinnerRowMeans();
  UpdateDisRegions2(thr, m_angleConsisThre);
  ClearWeakTextureWinners(&rowStatus);
  UpdateWinnerRowMeans();
  UpdateDisRegions2(thr, m_angleConsisThre);
  DropShortReMatchRegions(rowStatus);
}

// Books the outcome of the re-match. An accepted row takes its winner as its one final match; a
// failed row keeps the old one and gets a 3 in its history, which ClearRematchFailedRow counts in
// later frames. Rows with status -1 are left alone. Short regions of final matches are then
// cleared, whether or not their rows were matched again.
void DynamicSticher::FilterMatchesForReMatchStep2(std::vector<int>& rowStatus) {
  const size_t rows = std::min({static_cast<size_t>(std::max(m_blockRows, 0)), m_finalMatches.size(),
                                m_statusBuf.size(), m_winnerMatches.size(), m_rowSkipFlags.size()});
  for (size_t r = 0; r < rows && r < rowStatus.size(); ++r) {
    const int status = rowStatus[r];
    if (status == -1) continue;
    auto& histories = m_statusBuf[r];
    auto& finals = m_finalMatches[r];
    const auto& winners = m_winnerMatches[r];
    const bool accepted = status == 2 && !winners.empty();
    if (histories.empty()) {
      // A row without history is booked only when it was re-matched, which revives it.
      if (!accepted) continue;
      // Creating the slot before the push below is necessary, since PushStatusFixedSize ignores a
      // slot that does not exist. Lifting the skip flag lets the row feed the flow again.
      histories.assign(winners.size(), {});
      m_rowSkipFlags[r] = false;
    }
    if (accepted) {
      const MatchedRect& w = winners.front();
      finals = {FinalMatch{w.rect, w.dis, w.score}};
    }
    const float score = finals.empty() ? 0.0f : finals.front().score;
    PushStatusFixedSize(StatusEntry(status, score), static_cast<int>(r), 0);
  }
  UpdateFinalRowMeans();
  // This limit, 59.26 pixels at a pixel angle of 0.1, is four times the one used when selecting
  // re-matches, so only rows that differ grossly from their neighbours end up in separate regions
  // here.
  UpdateDisRegions(5.926f / m_pixelAngle);
  for (const DisRegion& region : m_disRegions) {
    if (region.startRow > region.endRow || region.endRow - region.startRow + 1 >= m_minDisRegionSize) {
      continue;
    }
    for (int row = std::max(region.startRow, 0); row <= region.endRow; ++row) {
      ClearFinalRow(static_cast<size_t>(row));
    }
  }
}

// The one-resolution path: selection, the optional weak-texture test and the booking run in one
// go. Rows that were not matched again start at -1, which protects them in the first two steps.
void DynamicSticher::FilterMatchesForReMatch() {
  std::vector<int> rowStatus(static_cast<size_t>(std::max(m_blockRows, 0)), -1);
  SelectReMatches(rowStatus);
  if (m_filterWeakTex && m_weakTexThre > 0) FilterMatchesInWeakTextureForReMatch(rowStatus);
  FilterMatchesForReMatchStep2(rowStatus);
  if (m_keepLowDisRegions) return;
  UpdateFinalRowMeans();
  UpdateDisRegions(1.4815f / m_pixelAngle);
  for (const DisRegion& region : m_disRegions) {
    if (region.startRow > region.endRow) continue;
    // Unless m_keepLowDisRegions is set, regions with a mean disparity below 3 pixels lose their
    // final matches. Their rows then count as skipped, and the flow there is taken from a
    // neighbouring row that still has a match, if there is one.
    if (!(static_cast<float>(LengthD(region.meanDis)) < 3.0f)) continue;
    for (int row = std::max(region.startRow, 0); row <= region.endRow; ++row) {
      ClearFinalRow(static_cast<size_t>(row));
    }
  }
}

}  // namespace vlm
