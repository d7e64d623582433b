/*
 * Finds how blocks of one belt image are displaced in a second one, using normalised correlation,
 * with the rows shared out among parallel tasks. Init fixes the block size, the template and
 * search rectangles, the per-row limits and one matcher per task, so it has to run before
 * matching. Match then computes a correlation map per usable block and joins neighbouring blocks
 * that agree into scored rectangles, which GetPossibleMatches returns. MatchWithHint is a separate
 * path that searches only a small window around a displacement given beforehand by SetHintMatches.
 * Tasks share the member arrays without locks and rely on working on different rows.
 */
#include "flow/DynamicStitcher/block_matcher.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"

// The do/while makes the check a single statement, usable in an unbraced if. On failure cv::error
// throws a cv::Exception carrying the place where the macro was expanded.
#define BM_CHECK(cond, text)                                                        \
  do {                                                                              \
    if (!(cond)) cv::error(cv::Error::StsAssert, (text), __func__, __FILE__, __LINE__); \
  } while (0)

namespace vlm {
namespace dynamic_stitcher {

namespace {

// Disparities rounded to whole pixels: nearest, ties to even.
int Nearest(float v) { return static_cast<int>(std::nearbyint(v)); }

// Every comparison with the correlation threshold uses this single-precision constant.
constexpr float kCorrThres = 0.8f;
// Texture a seed block must exceed, independent of the coarse pass's threshold.
constexpr float kSeedTexThres = 5.0f;

}  // namespace

// Highest confidence first; the stable sort leaves equal confidences in their earlier order.
void SortByConfidence(std::vector<MatchedRect>& matches) {
  std::stable_sort(matches.begin(), matches.end(),
                   [](const MatchedRect& a, const MatchedRect& b) { return a.confidence > b.confidence; });
}

void BlockMatcher::Init(int beltWidth, int beltHeight, int blockRows, int blockCols,
                        float angleCheckDisNorm, float maxDisX, float pixelAngle,
                        bool blockInsideOnly, const std::vector<cv::Rect>& validRegions0,
                        const std::vector<cv::Rect>& validRegions1) {
  m_beltWidth = beltWidth;
  m_beltHeight = beltHeight;
  m_blockRows = blockRows;
  m_blockCols = blockCols;
  m_angleCheckDisNorm = angleCheckDisNorm;
  m_maxDisX = maxDisX;

  // A negative row count would turn into a huge size_t, so it is clamped to 0 first.
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  // Grids that already have the right number of rows, from SetBlockGrid for instance, are kept.
  // The block size is then read from the first rectangle found, and the valid regions and
  // blockInsideOnly play no part.
  if (m_templateBlockGrids.size() == rows && m_searchBlockGrids.size() == rows) {
    for (const auto& gridRow : m_templateBlockGrids) {
      if (!gridRow.empty()) {
        m_blockWidth = gridRow[0].width;
        m_blockHeight = gridRow[0].height;
        break;
      }
    }
    m_blockStep = m_blockHeight / 2;
    m_searchWidth = beltWidth;
    m_searchHeight = static_cast<int>(1.5 * m_blockHeight);
  } else {
    m_blockWidth = beltWidth / blockCols;
    // Rows advance by half a block, so n rows span n + 1 half blocks. A belt 600 high with 5 rows
    // gives blocks of 1200 / 6 = 200 and a step of 100; the last row starts at 400 and ends at
    // 600.
    m_blockHeight = 2 * beltHeight / (blockRows + 1);
    m_blockStep = m_blockHeight / 2;
    m_searchWidth = beltWidth;
    m_searchHeight = static_cast<int>(1.5 * m_blockHeight);
    ConstructBlockGrid(blockInsideOnly, validRegions0, validRegions1);
  }

  // Sized after the grid, because ConstructBlockGrid may have raised m_blockCols. resize fills
  // only new rows, so flags and limits set earlier survive for rows that already exist. The limit
  // of -1 switches a row's check off.
  m_validBoxFlags.resize(rows, std::vector<bool>(static_cast<size_t>(m_blockCols), true));
  m_rowTanAngleThres.resize(rows, -1.0f);
  m_rowDisNormThres.resize(rows, -1.0f);
  m_blockMatches.assign(rows, std::vector<BlockMatch>(static_cast<size_t>(m_blockCols)));
  m_possibleMatches.resize(rows);
  m_pixelAngle = pixelAngle;
  // RunChunks numbers its tasks from 0, and task k works with matcher k.
  for (int k = 0; k < m_threadNum; ++k) m_matchers.push_back(std::make_shared<myMatchTemplate>());
  m_texThres = 5.0f;
}

void BlockMatcher::ConstructBlockGrid(bool blockInsideOnly,
                                      const std::vector<cv::Rect>& validRegions0,
                                      const std::vector<cv::Rect>& validRegions1) {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  // Both region lists are indexed by row below.
  BM_CHECK(validRegions0.size() >= rows && validRegions1.size() >= rows,
           "validRegions0.size() >= m_blockRows && validRegions1.size() >= m_blockRows");
  m_templateBlockGrids.resize(rows);
  m_searchBlockGrids.resize(rows);

  for (int i = 0; i < m_blockRows; ++i) {
    const cv::Rect& region = validRegions0[static_cast<size_t>(i)];
    const int right = region.x + region.width;
    auto& gridRow = m_templateBlockGrids[static_cast<size_t>(i)];
    for (int j = 0; j < m_blockCols; ++j) {
      // With blockInsideOnly the block's right end must lie within the region, otherwise only its
      // left edge. For width 100 and a region ending at 250, that keeps blocks 0 and 1 in the
      // first case and block 2 as well in the second, if there are that many columns.
      const int k = blockInsideOnly ? j + 1 : j;
      if (k * m_blockWidth <= right) {
        gridRow.emplace_back(j * m_blockWidth, i * m_blockStep, m_blockWidth, m_blockHeight);
      }
    }
    // An extra block flush with the belt's right border, for rows whose region reaches to within 2
    // pixels of it. It can overlap the regular block before it.
    if (m_addEdgeBlock && m_beltWidth - right <= 2) {
      gridRow.emplace_back(m_beltWidth - m_blockWidth, i * m_blockStep, m_blockWidth, m_blockHeight);
    }
  }
  // Raised once for the whole grid, although a row may have received no edge block. Loops over
  // m_blockCols therefore have to compare the index with the row's own size.
  if (m_addEdgeBlock) ++m_blockCols;

  for (int i = 0; i < m_blockRows; ++i) {
    const int x0 = std::max(validRegions1[static_cast<size_t>(i)].x, 0);
    for (const cv::Rect& t : m_templateBlockGrids[static_cast<size_t>(i)]) {
      // Centres the strip on the block: for a block 200 high and a strip of 300, it starts 50
      // above. top stays unclipped for the lower end, so a strip cut at the upper border gets
      // shorter instead of sliding down.
      const int top = t.y - (m_searchHeight - m_blockHeight) / 2;
      const int y0 = std::max(top, 0);
      const int x1 = std::min(m_beltWidth, x0 + m_searchWidth);
      const int y1 = std::min(m_beltHeight, top + m_searchHeight);
      cv::Rect search(x0, y0, x1 - x0, y1 - y0);
      if (x1 - x0 <= 0 || y1 - y0 <= 0) search = cv::Rect();
      // The last row keeps a full-height strip, moved up from the bottom border.
      if (i == m_blockRows - 1 && search.height < m_searchHeight) {
        search.y = m_beltHeight - m_searchHeight;
        search.height = m_searchHeight;
      }
      m_searchBlockGrids[static_cast<size_t>(i)].push_back(search);
    }
  }
}

// Call this before Init, which takes the block size from these rectangles when both grids have its
// row count.
void BlockMatcher::SetBlockGrid(const std::vector<std::vector<cv::Rect>>& templateGrids,
                                const std::vector<std::vector<cv::Rect>>& searchGrids) {
  m_templateBlockGrids = templateGrids;
  m_searchBlockGrids = searchGrids;
}

// Copying a cv::Mat shares its pixels, so the caller must not alter them while matching runs.
// CheckMatch takes no images and reads the ones stored here or by the latest match call.
void BlockMatcher::SetImage(const cv::Mat& img0, const cv::Mat& img1) {
  m_img0 = img0;
  m_img1 = img1;
}

// Indexed by row and block; needs a value for each template block of the rows to be matched.
void BlockMatcher::SetTexRichness(const std::vector<std::vector<float>>& richness) {
  m_blockTexRichness = richness;
}

// The overloads without a row list visit the rows flagged false here, so the length of this list
// also bounds the rows they can reach.
void BlockMatcher::SetStaticRowFlag(const std::vector<bool>& flags) { m_staticRowFlags = flags; }

void BlockMatcher::SetValidBoxFlag(const std::vector<std::vector<bool>>& flags) {
  m_validBoxFlags = flags;
}

void BlockMatcher::SetRowTanAngleThres(const std::vector<float>& limits) {
  m_rowTanAngleThres = limits;
}

void BlockMatcher::SetRowDisNormThres(const std::vector<float>& limits) {
  m_rowDisNormThres = limits;
}

// Scales a stored copy, leaving the caller's hints alone. Rectangles are truncated to whole pixels
// while displacements keep their fraction: with a factor of 0.5, x = 101 becomes 50 and a shift of
// 3 becomes 1.5.
void BlockMatcher::SetHintMatches(const std::vector<std::vector<MatchedRect>>& hints, float sx,
                                  float sy) {
  m_hintMatches = hints;
  for (auto& row : m_hintMatches) {
    for (MatchedRect& m : row) {
      m.rect.x = static_cast<int>(static_cast<float>(m.rect.x) * sx);
      m.rect.width = static_cast<int>(static_cast<float>(m.rect.width) * sx);
      m.rect.y = static_cast<int>(static_cast<float>(m.rect.y) * sy);
      m.rect.height = static_cast<int>(static_cast<float>(m.rect.height) * sy);
      m.dis = cv::Vec2f(m.dis[0] * sx, m.dis[1] * sy);
    }
  }
}

void BlockMatcher::GetPossibleMatches(std::vector<std::vector<MatchedRect>>& matches) const {
  matches = m_possibleMatches;
}

// Match appends to m_possibleMatches, so call this between image pairs to drop the results of the
// previous one.
void BlockMatcher::ReMallocMatcheArray() {
  const size_t rows = static_cast<size_t>(std::max(m_blockRows, 0));
  m_blockMatches.assign(rows, std::vector<BlockMatch>(static_cast<size_t>(std::max(m_blockCols, 0))));
  m_possibleMatches.assign(rows, {});
}

template <typename Body>
void BlockMatcher::RunChunks(int count, const Body& body) {
  BM_CHECK(m_matchers.size() >= static_cast<size_t>(m_threadNum),
           "m_matchers.size() >= m_threadNum");
  // The + 1 makes the chunks cover every item when the division leaves a remainder: 10 items on 4
  // tasks give chunks of 3, 3, 3 and 1. With 8 items the last task gets first = 9 and last = 8, so
  // a body must accept an empty range.
  const int chunk = count / m_threadNum + 1;
  kerfa::TaskGroup group;
  for (int k = 0; k < m_threadNum; ++k) {
    const int first = k * chunk;
    const int last = std::min((k + 1) * chunk, count);
    // body can be captured by reference because wait() below returns before it goes out of scope;
    // the loop's own values must be copied.
    group.run([&body, k, first, last] { body(k, first, last); });
  }
  group.wait();
}

void BlockMatcher::Match(const cv::Mat& img0, const cv::Mat& img1) {
  std::vector<int> rows;
  for (size_t i = 0; i < m_staticRowFlags.size(); ++i) {
    if (!m_staticRowFlags[i]) rows.push_back(static_cast<int>(i));
  }
  Match(img0, img1, rows);
}

// The rows must be distinct, since two tasks given the same row would write its records and match
// list at once.
void BlockMatcher::Match(const cv::Mat& img0, const cv::Mat& img1, const std::vector<int>& rows) {
  m_img0 = img0;
  m_img1 = img1;
  BM_CHECK(m_matchers.size() >= static_cast<size_t>(m_threadNum),
           "m_matchers.size() >= m_threadNum");
  // One list of full-size maps per task, reused for every row of the task.
  std::vector<std::vector<cv::Mat>> maps(static_cast<size_t>(m_threadNum));
  for (int k = 0; k < m_threadNum; ++k) {
    m_matchers[static_cast<size_t>(k)]->setRemalocDFTFlag(true);
    for (int j = 0; j < m_blockCols; ++j) {
      // One entry per position of the block in the strip: a strip of 1000 x 300 and a block of 250
      // x 200 give a map of 751 x 101.
      maps[static_cast<size_t>(k)].emplace_back(m_searchHeight - m_blockHeight + 1,
                                                m_searchWidth - m_blockWidth + 1, CV_32F);
    }
  }
  RunChunks(static_cast<int>(rows.size()), [&](int k, int first, int last) {
    // Copies the matrix headers, not the data. CoarseBlockMatching narrows these headers to
    // sub-views, so the untouched ones in maps are needed to restore the full size for the next
    // row.
    std::vector<cv::Mat> taskMaps = maps[static_cast<size_t>(k)];
    for (int p = first; p < last; ++p) {
      const int row = rows[static_cast<size_t>(p)];
      CoarseBlockMatching(row, taskMaps, k);
      // Reads the maps and records that the call above has just filled for this row.
      CalcPossibleMatches(row, taskMaps);
      taskMaps = maps[static_cast<size_t>(k)];  // back to the full maps
    }
    m_matchers[static_cast<size_t>(k)]->release();
  });
}

void BlockMatcher::CoarseBlockMatching(int row, std::vector<cv::Mat>& maps, int task) {
  const auto& templ = m_templateBlockGrids[static_cast<size_t>(row)];
  const auto& search = m_searchBlockGrids[static_cast<size_t>(row)];
  std::vector<bool> selected(static_cast<size_t>(m_blockCols), false);
  std::vector<int> selectedIndex;
  for (int j = 0; j < m_blockCols; ++j) {
    const size_t uj = static_cast<size_t>(j);
    // The size test comes first because it guards the other lookups in a row with fewer blocks
    // than m_blockCols. The block must also be narrower than its search rectangle.
    if (uj < templ.size() && m_blockTexRichness[static_cast<size_t>(row)][uj] > m_texThres &&
        m_validBoxFlags[static_cast<size_t>(row)][uj] && templ[uj].width < search[uj].width) {
      selected[uj] = true;
      selectedIndex.push_back(j);
    }
  }

  if (!selectedIndex.empty()) {
    // One strip serves all blocks of the row. It starts at x = 0, so map columns are belt
    // coordinates, while map rows count from search[0].y.
    const cv::Mat strip = m_img1(cv::Rect(0, search[0].y, m_searchWidth, m_searchHeight));
    std::vector<cv::Mat> results;
    std::vector<cv::Rect> rects;
    for (int j : selectedIndex) {
      results.push_back(maps[static_cast<size_t>(j)]);
      rects.push_back(templ[static_cast<size_t>(j)]);
    }
    m_matchers[static_cast<size_t>(task)]->run(strip, m_img0, results, rects, cv::TM_CCOEFF_NORMED);
    for (size_t n = 0; n < selectedIndex.size(); ++n) {
      // Stored back so that the map is whatever the matcher left in the result, even if it
      // replaced the matrix.
      maps[static_cast<size_t>(selectedIndex[n])] = results[n];
    }
  }

  auto& records = m_blockMatches[static_cast<size_t>(row)];
  for (int j = 0; j < m_blockCols; ++j) {
    const size_t uj = static_cast<size_t>(j);
    if (!selected[uj]) {
      // Clears values left by an earlier row in the shared buffer. A map of zeros fails the 0.8
      // test in CalcPossibleMatches, so a run of blocks ends here.
      maps[uj].setTo(cv::Scalar::all(0));
      records[uj] = BlockMatch{};
      continue;
    }
    const cv::Rect& t = templ[uj];
    const cv::Rect& s = search[uj];
    // Positions at which the template lies wholly inside its own search rectangle.
    maps[uj] = maps[uj](cv::Rect(s.x, 0, s.width - t.width + 1, s.height - t.height + 1));
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(maps[uj], nullptr, &best, nullptr, &at);
    BlockMatch& record = records[uj];
    record.centre = cv::Point2f(static_cast<float>(t.x + m_blockWidth / 2),
                                static_cast<float>(t.y + m_blockHeight / 2));
    // Centre of the best position minus centre of the template. After the crop above, at counts
    // from the search rectangle: a block 250 wide at x = 250, found at 265, gives 125 + 265 - 375
    // = 15.
    record.dis = cv::Vec2f(static_cast<float>(t.width / 2 + at.x + s.x) - record.centre.x,
                           static_cast<float>(t.height / 2 + at.y + s.y) - record.centre.y);
    record.score = static_cast<float>(best);
  }
}

// Takes each strong, textured block as a seed and extends it left and right while the neighbours
// fit its displacement. Neighbouring seeds each produce their own match, so results may overlap;
// they are appended to the row's list.
void BlockMatcher::CalcPossibleMatches(int row, const std::vector<cv::Mat>& maps) {
  struct Candidate {
    int block;
    cv::Vec2f dis;
    float score;
  };
  const size_t urow = static_cast<size_t>(row);
  const auto& templ = m_templateBlockGrids[urow];
  const auto& search = m_searchBlockGrids[urow];
  const int blocks = static_cast<int>(templ.size());
  const int half = static_cast<int>(0.5 * m_blockWidth);
  const auto& records = m_blockMatches[urow];

  for (int o = 0; o < static_cast<int>(records.size()) && o < blocks; ++o) {
    const BlockMatch& seed = records[static_cast<size_t>(o)];
    // Written as a negated test so that a NaN score is skipped too.
    if (!(seed.score > kCorrThres && m_blockTexRichness[urow][static_cast<size_t>(o)] > kSeedTexThres))
      continue;
    std::vector<Candidate> candidates{{o, seed.dis, seed.score}};
    const float rdx = seed.dis[0], rdy = seed.dis[1];

    // Every try predicts from the seed's disparity.
    auto tryBlock = [&](int i) {
      const cv::Mat& map = maps[static_cast<size_t>(i)];
      if (map.empty()) return false;
      const cv::Rect& t = templ[static_cast<size_t>(i)];
      const cv::Rect& s = search[static_cast<size_t>(i)];
      // Where the seed's displacement would put block i, in the coordinates of its map: the half
      // widths cancel, leaving t.x + rdx - s.x. For t.x = 500, rdx = 15 and s.x = 0 that is 515.
      const int px = Nearest(static_cast<float>(t.x + m_blockWidth / 2) + rdx -
                             static_cast<float>(s.x + m_blockWidth / 2));
      const int py = Nearest(static_cast<float>(t.y + m_blockHeight / 2) + rdy -
                             static_cast<float>(s.y + m_blockHeight / 2));
      // A prediction less than about half a block outside the map is tolerated and then clamped to
      // its border.
      if (px < -half || px >= map.cols + half || py < -half || py >= map.rows + half) return false;
      const int cx = std::clamp(px, 0, map.cols - 1);
      const int cy = std::clamp(py, 0, map.rows - 1);
      // A cheap look at the predicted point comes before the search of the window around it.
      if (map.at<float>(cy, cx) < kCorrThres) return false;
      // The window is half a block wide in both directions: with half = 125 and cx = 515 it runs
      // from 452 up to 577. At a border it is cut, not shifted.
      const int wx = static_cast<int>(cx - 0.5 * half);
      const int wy = static_cast<int>(cy - 0.5 * half);
      const int x0 = std::max(wx, 0), y0 = std::max(wy, 0);
      const int x1 = std::min(map.cols, wx + half), y1 = std::min(map.rows, wy + half);
      if (x1 <= x0 || y1 <= y0) return false;  // an empty window has no maximum
      double best = 0;
      cv::Point at;
      cv::minMaxLoc(map(cv::Rect(x0, y0, x1 - x0, y1 - y0)), nullptr, &best, nullptr, &at);
      if (!(best > kCorrThres)) return false;
      // The seed's displacement plus the distance from the predicted point to the peak: x0 = 452,
      // at.x = 68 and cx = 515 add 5.
      candidates.push_back({i,
                            cv::Vec2f(rdx + static_cast<float>(x0 + at.x - cx),
                                      rdy + static_cast<float>(y0 + at.y - cy)),
                            static_cast<float>(best)});
      return true;
    };
    for (int i = o + 1; i < blocks; ++i) {
      // Stopping at the first failure keeps the candidates one unbroken run of blocks around the
      // seed; the rectangle built below depends on that.
      if (!tryBlock(i)) break;
    }
    for (int i = o - 1; i >= 0; --i) {
      if (!tryBlock(i)) break;
    }

    MatchedRect match;
    double consistency = 0;
    const size_t n = candidates.size();
    if (n == 1) {
      match.rect = templ[static_cast<size_t>(o)];
      match.dis = seed.dis;
      match.score = seed.score;
    } else {
      int first = candidates[0].block;
      cv::Vec2f disSum(0, 0);
      float scoreSum = 0;
      for (const Candidate& c : candidates) {
        first = std::min(first, c.block);
        disSum += c.dis;
        scoreSum += c.score;
      }
      const cv::Rect& t = templ[static_cast<size_t>(first)];
      // n block widths from the leftmost block span the run. An edge block overlaps its neighbour,
      // so the sum can be too wide: on a belt of 1000, three blocks of 333 plus the edge block
      // make 1332, cut back to 1000.
      match.rect = cv::Rect(t.x, t.y, static_cast<int>(n) * m_blockWidth, m_blockHeight) &
                   cv::Rect(0, 0, m_beltWidth, m_beltHeight);
      match.dis = disSum / static_cast<float>(n);
      match.score = scoreSum / static_cast<float>(n);
      int pairs = 0;
      for (size_t a = 0; a < n; ++a) {
        // Averages the cosine of the angle between the displacements of each pair, so 1 means that
        // all point the same way; three candidates give three pairs.
        for (size_t b = a + 1; b < n; ++b, ++pairs) {
          const cv::Vec2f& da = candidates[a].dis;
          const cv::Vec2f& db = candidates[b].dis;
          const double la = std::hypot(static_cast<double>(da[0]), static_cast<double>(da[1]));
          const double lb = std::hypot(static_cast<double>(db[0]), static_cast<double>(db[1]));
          // A displacement of zero length has no direction and would divide by zero, so its pairs
          // count as 0.8.
          consistency += (la <= 1e-8 || lb <= 1e-8)
                             ? 0.8
                             : (static_cast<double>(da[0]) * db[0] + static_cast<double>(da[1]) * db[1]) /
                                   (la * lb);
        }
      }
      consistency /= pairs;
    }

    const float dx = match.dis[0], dy = match.dis[1];
    const double length = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    const float tanAngle = std::fabs(dy / dx);  // infinite for dx = 0
    // The angle is limited only for longer displacements, since one pixel of dy turns a short one
    // sharply: (2, 1) has a tangent of 0.5, (20, 1) only 0.05. For dx = dy = 0 the tangent is NaN,
    // which fails these comparisons, so the angle tests let it pass.
    if (length > m_angleCheckDisNorm && tanAngle > m_tanAngleThres) continue;
    if (m_rowTanAngleThres[urow] >= 0 && tanAngle > m_rowTanAngleThres[urow]) continue;
    if (m_rowDisNormThres[urow] >= 0 && length > m_rowDisNormThres[urow]) continue;
    // A signed test: a large negative dx is not rejected here.
    if (dx > m_maxDisX) continue;

    // Keep the part whose moved position lies inside the belt.
    const int rx = Nearest(dx), ry = Nearest(dy);
    int x = std::max(match.rect.x + rx, 0);
    int y = std::max(match.rect.y + ry, 0);
    int w = std::min(m_beltWidth, match.rect.x + rx + match.rect.width) - x;
    int h = std::min(m_beltHeight, match.rect.y + ry + match.rect.height) - y;
    if (w <= 0 || h <= 0) x = y = w = h = 0;
    // Shifts the clipped rectangle back into the first image. On a belt of 1000, a match at x =
    // 750, 250 wide, with dx = 15 would end at 1015, so it keeps x = 750 and a width of 235.
    if (w < match.rect.width || h < match.rect.height) match.rect = cv::Rect(x - rx, y - ry, w, h);

    const double widthShare = static_cast<double>(match.rect.width) / m_beltWidth;
    // A lone block has no pairs to compare, so a fixed 0.261 replaces the consistency term. A
    // score of 0.9 over a quarter of the belt gives 0.45 + 0.05 + 0.261 = 0.761; a run covering
    // half the belt with consistency 1 gives 0.3 + 0.1 + 0.45 = 0.85.
    match.confidence = n == 1 ? static_cast<float>(0.5 * match.score + (widthShare * 0.2 + 0.261))
                              : static_cast<float>((consistency * 0.3 + widthShare * 0.2) +
                                                   0.5 * match.score);
    m_possibleMatches[urow].push_back(match);
  }
}

void BlockMatcher::MatchWithHint(const cv::Mat& img0, const cv::Mat& img1,
                                 std::vector<std::pair<cv::Vec2f, float>>& out) {
  std::vector<int> rows;
  for (size_t i = 0; i < m_staticRowFlags.size(); ++i) {
    if (!m_staticRowFlags[i]) rows.push_back(static_cast<int>(i));
  }
  MatchWithHint(img0, img1, rows, out);
}

void BlockMatcher::MatchWithHint(const cv::Mat& img0, const cv::Mat& img1,
                                 const std::vector<int>& rows,
                                 std::vector<std::pair<cv::Vec2f, float>>& out) {
  m_img0 = img0;
  m_img1 = img1;
  // Only new entries get the zero result; values the caller already has in out are kept. It is
  // sized before the tasks start because they hold references into it.
  out.resize(static_cast<size_t>(std::max(m_blockRows, 0)), {cv::Vec2f(0, 0), 0.0f});
  // Rows without a hint (or outside the hint list) keep their output.
  std::vector<int> work;
  for (int row : rows) {
    if (row >= 0 && static_cast<size_t>(row) < m_hintMatches.size() &&
        static_cast<size_t>(row) < out.size() && !m_hintMatches[static_cast<size_t>(row)].empty()) {
      work.push_back(row);
    }
  }
  // Rounds to a whole number of pixels: m_pixelAngle = 0.01 gives 37.03 + 0.5, cut to 37.
  const float radius = std::trunc(0.3703f / m_pixelAngle + 0.5f);
  RunChunks(static_cast<int>(work.size()), [&](int k, int first, int last) {
    for (int p = first; p < last; ++p) {
      const size_t row = static_cast<size_t>(work[static_cast<size_t>(p)]);
      // Only the first hint of a row is used, so the order of the list decides which one.
      BlockMatchingWithHint(m_hintMatches[row][0], static_cast<int>(row), radius, out[row].first,
                            out[row].second, k);
    }
  });
}

// Leaves dis and score as they were on each early return, and also when no position correlates
// positively.
void BlockMatcher::BlockMatchingWithHint(const MatchedRect& hint, int row, float radius,
                                         cv::Vec2f& dis, float& score, int task) {
  const auto& search = m_searchBlockGrids[static_cast<size_t>(row)];
  if (search.empty()) return;
  const cv::Rect& h = hint.rect;
  const float dx = hint.dis[0], dy = hint.dis[1];
  const int xs = search[0].x;

  // The hint's rectangle moved by its displacement and widened by the radius on each side: x =
  // 300, width 200, dx = 15 and radius 37 give a window from 278 to 552.
  const int x0 = static_cast<int>(static_cast<float>(h.x) + dx - radius);
  const int y0 = static_cast<int>(static_cast<float>(h.y) + dy - radius);
  const int x1 = x0 + static_cast<int>(static_cast<float>(h.width) + 2 * radius);
  const int y1 = y0 + static_cast<int>(static_cast<float>(h.height) + 2 * radius);
  int wx = std::max(x0, 0), wy = std::max(y0, 0);
  int ww = std::min(x1, m_beltWidth) - wx, wh = std::min(y1, m_beltHeight) - wy;
  if (ww < 1 || wh < 1) wx = wy = ww = wh = 0;
  if (wx < xs) {
    // The width shrinks by the same amount, so the right edge stays in place.
    ww -= xs - wx;
    wx = xs;
  }
  // An empty window, or one emptied by the move to the row's search start, has no view.
  if (ww < 1 || wh < 1) return;

  cv::Rect templ = h;
  // A template must fit inside its window, so a hint larger than the clipped window is trimmed.
  // With belt 1000, x = 800, width 200, dx = 100 and radius 37, the window is 863 to 1000. The
  // template becomes 800 to 863, leaving 137 - 63 + 1 = 75 positions, 37 either side of the
  // prediction.
  if (ww < h.width || wh < h.height) {
    // The part of the hint whose predicted position keeps a margin of the radius in the window.
    const int ax = static_cast<int>(static_cast<float>(wx) - dx + radius);
    const int ay = static_cast<int>(static_cast<float>(wy) - dy + radius);
    const int tx = std::max(h.x, ax), ty = std::max(h.y, ay);
    const int tw = std::min(h.x + h.width, ax + static_cast<int>(static_cast<float>(ww) - 2 * radius)) - tx;
    const int th = std::min(h.y + h.height, ay + static_cast<int>(static_cast<float>(wh) - 2 * radius)) - ty;
    if (tw < 1 || th < 1) return;
    templ = cv::Rect(tx, ty, tw, th);
  }

  cv::Mat result;
  m_matchers[static_cast<size_t>(task)]->run(m_img1(cv::Rect(wx, wy, ww, wh)), m_img0(templ), result,
                                             cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(result, nullptr, &best, nullptr, &at);
  if (best > 0) {
    // Measured from the trimmed template's origin, not the hint's; in the example above a peak at
    // column 37 gives 863 + 37 - 800 = 100.
    dis = cv::Vec2f(static_cast<float>(wx + at.x - templ.x), static_cast<float>(wy + at.y - templ.y));
    score = static_cast<float>(best);
  }
}

void BlockMatcher::CheckMatch(cv::Rect templRect, cv::Rect searchRect, float thres, int& ok,
                              float& score, int task) {
  cv::Mat result;
  m_matchers[static_cast<size_t>(task)]->run(m_img1(searchRect), m_img0(templRect), result,
                                             cv::TM_CCOEFF_NORMED);
  // Reads only the score with both top-left corners aligned. Rectangles of equal size have just
  // this one position.
  score = result.at<float>(0, 0);
  ok = score > thres ? 1 : 0;
}

}  // namespace dynamic_stitcher
}  // namespace vlm
