/*
 * Estimates row by row how far the content of one 8-bit strip is displaced in another and turns
 * this into two flow maps of opposite sign. init lays out 60 overlapping rows and must complete
 * before run does anything. The first frame is matched in full; later frames score the kept
 * matches again and re-match rows that failed or are due. Results pass from possibleMatches
 * through matches and secondMatches to mergedPtDis and avePtDis, which fill the flow. Tasks run in
 * parallel, each with its own rows and matcher.
 */
#include "multilens_stitcher/DynamicStitcher/DynamicStitcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "flow/DynamicStitcher/mytemplmatch.h"
#include "kerfabase/parallel_rows.h"

namespace vlm {
namespace stitcher_ostra {

namespace {

// Halves go to the even neighbour, as the rounding of every displacement here does.
int RoundEven(float v) { return static_cast<int>(std::nearbyint(v)); }

double Length(const cv::Vec2f& v) {
  return std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1]);
}

// Groups rows whose match (kind 0) or second match (kind 1) agree in dx, growing each region down
// and then up from its seed until a row has no close enough unused entry; the closer of two close
// entries joins, the second match on ties. `unused[r][k]` says whether that entry may still join.
// A candidate's dx is compared with the seed's dx or with the region's running mean.
template <typename DisOf>
void GrowMatchRegions(int rowNum, float threshold, float far, bool againstSeed,
                      std::vector<std::array<bool, 2>>& unused, const DisOf& disOf,
                      std::vector<matchRegion>& regions) {
  // Each row offers its match first and its second match next. An entry claimed by an earlier
  // region is passed over, so no entry ends up in two regions.
  for (int i = 0; i < rowNum; ++i) {
    for (int kind = 0; kind < 2; ++kind) {
      if (!unused[i][kind]) continue;
      std::vector<cv::Vec2i> members{cv::Vec2i(i, kind)};
      const float seedDx = disOf(i, kind)[0];
      cv::Vec2f mean = disOf(i, kind);
      const auto join = [&](int r) {
        const float ref = againstSeed ? seedDx : mean[0];
        // A missing or claimed entry gets the distance far. The callers pass the strip width,
        // which is above their half-block threshold, so such an entry cannot join, and disOf is
        // not asked to read an empty list.
        const float dM = unused[r][0] ? std::fabs(ref - disOf(r, 0)[0]) : far;
        const float dS = unused[r][1] ? std::fabs(ref - disOf(r, 1)[0]) : far;
        int k;
        if (dM < threshold && dS < threshold)
          k = dS <= dM ? 1 : 0;
        else if (dM < threshold)
          k = 0;
        else if (dS < threshold)
          k = 1;
        else
          return false;
        const float n = static_cast<float>(members.size());
        // Running mean over the members so far: two members at mean dx 10 and a new one at 13 give
        // (10 * 2 + 13) / 3 = 11.
        mean = (mean * n + disOf(r, k)) / (n + 1.f);
        members.emplace_back(r, k);
        return true;
      };
      // Growth ends at the first row that cannot join, so a region has no gaps: a seed in row 5
      // with a miss in row 8 covers rows 5 to 7 even if row 9 would fit. Members lie in growth
      // order, the rows below the seed before those above it, so users that need row order sort
      // them first.
      for (int r = i + 1; r < rowNum && join(r); ++r) continue;
      for (int r = i - 1; r >= 0 && join(r); --r) continue;
      // Marking after the growth is enough, since a region visits each row once and cannot meet
      // its own members again.
      for (const cv::Vec2i& m : members) unused[m[0]][m[1]] = false;
      regions.emplace_back(std::move(members), mean);
    }
  }
}

// A strict comparison, as the standard sorts require. Together with stable_sort, entries of equal
// weight keep the order in which they were found.
bool ByWeightDesc(const matchedRect& a, const matchedRect& b) { return a.weight > b.weight; }

// The part of rect whose shift by d stays inside region, shifted back.
cv::Rect ClipShifted(const cv::Rect& rect, const cv::Point& d, const cv::Rect& region) {
  // A rect from x 0 to 100 shifted by -30 keeps 0 to 70 inside the region, so the result is 30 to
  // 100: the columns that still have a counterpart. A shift wholly outside gives width and height
  // 0.
  const cv::Rect s = (rect + d) & region;
  return cv::Rect(s.x - d.x, s.y - d.y, s.width, s.height);
}

// A remap element lies inside the lens image and continues its neighbour smoothly.
bool GoodMapElement(const cv::Vec2f& e, const cv::Vec2f& neighbour) {
  // Coordinates are read as normalised to the image size: 0 or a value of 0.999 and above counts
  // as outside, and a step of 0.1 or more to the neighbour counts as a break in the map.
  return std::fabs(e[0]) > 1e-8f && std::fabs(e[1]) > 1e-8f && 1.f - e[0] > 0.001f &&
         1.f - e[1] > 0.001f && std::fabs(e[0] - neighbour[0]) < 0.1f &&
         std::fabs(e[1] - neighbour[1]) < 0.1f;
}

// Index of the largest weight, the first one on ties, the first entry when none is above 0.
template <typename T, typename WeightOf>
size_t PickHeaviest(const std::vector<T>& list, WeightOf weightOf) {
  // An empty list also gives 0, so callers make sure the list has entries before they index with
  // the result.
  size_t best = 0;
  float bestWeight = 0.f;
  for (size_t i = 0; i < list.size(); ++i) {
    if (weightOf(list[i]) > bestWeight) {
      bestWeight = weightOf(list[i]);
      best = i;
    }
  }
  return best;
}

// Widens a narrowed result map back to the whole matrix it is a view of.
void RestoreFullExtent(cv::Mat& m) {
  if (m.empty()) return;
  // locateROI tells where the view lies in its parent, and adjustROI moves the borders outwards by
  // that much. A view of 41 columns at x 20 in a parent 100 wide grows by 20 on the left and 39 on
  // the right.
  cv::Size whole;
  cv::Point ofs;
  m.locateROI(whole, ofs);
  m.adjustROI(ofs.y, whole.height - m.rows - ofs.y, ofs.x, whole.width - m.cols - ofs.x);
}

}  // namespace

DynamicStitcher::DynamicStitcher() = default;
DynamicStitcher::~DynamicStitcher() = default;

// Gives task k its half-open share of n rows. The chunk is n / tasks + 1, so the shares together
// reach past n and no row is left over; the clamp cuts the excess. 60 rows and 4 tasks give chunks
// of 16: 0-16, 16-32, 32-48 and 48-60. With 3 rows and 4 tasks the last share is empty.
cv::Vec2i DynamicStitcher::taskRows(int k, int n, int tasks) {
  const int chunk = n / tasks + 1;
  return cv::Vec2i(std::min(k * chunk, n), std::min((k + 1) * chunk, n));
}

// run relies on this test alone before it indexes the grid, the tenth-size flow map and one
// matcher per task, so a condition needed by later steps belongs here.
bool DynamicStitcher::ready() const {
  return initialised && blockWidth > 0 && blockHeight > 0 && rowStep > 0 && regionWidth / 10 > 0 &&
         regionHeight / 10 > 0 && matcher && static_cast<int>(matchers.size()) == threadNum;
}

// Lays out the grid and sizes the per-row state for a strip of the given width and height. The
// usable columns come first, because the templates and the search windows are placed by them. The
// initialised flag is raised at the very end, so an early return leaves an object whose run does
// nothing.
void DynamicStitcher::init(cv::Mat& map0, cv::Mat& map1, int matchDisabled_, int reMatchInterval_,
                           int width, int height, const std::vector<int>&, std::string name_) {
  // Everything starts over, so a repeated init never piles up a second grid or more matchers.
  initialised = false;
  templRects.clear();
  searchRects.clear();
  noBlackRects0.clear();
  noBlackRects1.clear();
  disRegions.clear();
  reCalcRowRanges.clear();
  reCalcRangeSeeds.clear();
  texRichness.clear();
  texMask.release();
  img0.release();
  img1.release();
  flow0.release();
  flow1.release();
  matchers.clear();
  matcher.reset();
  taskResultMaps.clear();
  frameCount = 0;

  rowNum = 60;
  colNum = 7;
  regionWidth = imageWidth = width;
  regionHeight = imageHeight = height;
  // A strip of 700 x 1220 gets blocks of 100 x 40, a row step of 20 and a search height of 60, so
  // neighbouring rows overlap by half a block. Row 59 starts at 1180 and its blocks end at 1220,
  // exactly at the strip's lower edge.
  blockWidth = width / 7;
  blockHeight = (2 * height) / 61;
  rowStep = height / 61;
  searchWidth = width;
  searchHeight = static_cast<int>(1.5 * blockHeight);
  matchDisabled = matchDisabled_;
  reMatchInterval = reMatchInterval_;
  name = std::move(name_);
  if (blockWidth <= 0 || blockHeight <= 0 || rowStep <= 0 || width / 10 <= 0 || height / 10 <= 0)
    return;  // no grid fits: run leaves the flow maps alone

  initNoBlackArea(map0, map1);

  templRects.assign(rowNum, {});
  searchRects.assign(rowNum, {});
  for (int r = 0; r < rowNum; ++r) {
    const int e = noBlackRects0[r].x + noBlackRects0[r].width;
    for (int k = 0; k < colNum; ++k) {
      // A block is laid out as long as its left side is not beyond the usable right edge e, so the
      // last block may reach into unusable columns but not out of the strip.
      if (k * blockWidth <= e)
        templRects[r].emplace_back(k * blockWidth, r * rowStep, blockWidth, blockHeight);
    }
    // When the usable area comes within 2 columns of the strip's right side, one more block is
    // aligned to that side, because seven blocks may stop short of it. At width 705 they end at
    // 700, and the extra block covers 605 to 705.
    if (regionWidth - e < 3)
      templRects[r].emplace_back(regionWidth - blockWidth, r * rowStep, blockWidth, blockHeight);
  }
  // From here on the count includes the edge-aligned block. The coarse matches and the result maps
  // are sized by it, so it must change after the loop above and before those allocations.
  colNum = 8;

  const cv::Rect region(0, 0, regionWidth, regionHeight);
  for (int r = 0; r < rowNum; ++r) {
    const int x0 = std::max(noBlackRects1[r].x - blockWidth, 0);
    for (const cv::Rect& b : templRects[r]) {
      // The window is centred vertically on the block: with search height 60 and block height 40
      // it starts 10 rows higher. Horizontally it begins one block left of the usable columns of
      // image 1. Clipping shortens it at the strip's borders, so row 0 has a window of 50 rows
      // instead of 60.
      const cv::Rect w =
          cv::Rect(x0, b.y - (searchHeight - blockHeight) / 2, searchWidth, searchHeight) & region;
      searchRects[r].push_back(w.empty() ? cv::Rect() : w);
    }
  }

  smallFlow = cv::Mat(regionHeight / 10, regionWidth / 10, CV_32FC2, cv::Scalar(0, 0));
  coarseMatches.assign(rowNum, std::vector<coarseMatch>(colNum));
  noMatchRows.assign(rowNum, false);
  lastNoMatchRows.assign(rowNum, false);
  staticRows.assign(rowNum, false);
  mergedPtDis.assign(rowNum, {});
  avePtDis.assign(rowNum, cv::Vec2f(0, 0));
  lastAvePtDis.assign(rowNum, cv::Vec2f(0, 0));
  statusRing.assign(rowNum, {});
  possibleMatches.assign(rowNum, {});
  matches.assign(rowNum, {});
  secondMatches.assign(rowNum, {});
  chosenMatches.assign(rowNum, matchedRect());

  // One matcher serves the calls made outside the tasks; the others belong to one task each,
  // because the tasks run at the same time.
  matcher = std::make_shared<vlm::myMatchTemplate>();
  for (int k = 0; k < threadNum; ++k) matchers.push_back(std::make_shared<vlm::myMatchTemplate>());
  initialised = true;
}

// Finds the usable columns of each grid row: from the left side to a right bound in image 0, and
// from a left bound to the right side in image 1. Both maps are scanned at half size, line by line
// from the outside inwards, and a grid row takes the tightest bound of the lines it covers.
// Without usable maps the full width counts.
void DynamicStitcher::initNoBlackArea(cv::Mat& map0, cv::Mat& map1) {
  noBlackRects0.assign(rowNum, cv::Rect());
  noBlackRects1.assign(rowNum, cv::Rect());
  // Maps that cannot be read as remap tables count as absent.
  const auto usable = [](const cv::Mat& m) {
    return !m.empty() && m.type() == CV_32FC2 && m.dims == 2 && m.rows >= 2 && m.cols >= 2;
  };
  if (!usable(map0) || !usable(map1)) {
    for (int r = 0; r < rowNum; ++r) {
      noBlackRects0[r] = cv::Rect(0, r * rowStep, regionWidth, blockHeight);
      noBlackRects1[r] = cv::Rect(0, r * rowStep, regionWidth, blockHeight);
    }
    return;
  }
  cv::Mat s0, s1;
  cv::resize(map0, s0, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
  cv::resize(map1, s1, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);

  const int c0 = s0.cols, c1 = s1.cols;
  std::vector<int> right(s0.rows, c0), left(s1.rows, 0);
  if (c0 >= 3) {
    for (int y = 0; y < s0.rows; ++y) {
      const cv::Vec2f* p = s0.ptr<cv::Vec2f>(y);
      // The 0 stands until the scan from the right finds a good element, so a line with none
      // brings the bound of its grid row down to 0.
      right[y] = 0;
      for (int k = c0 - 1; k >= 2; --k) {
        if (GoodMapElement(p[k], p[k - 1])) {
          right[y] = k;
          break;
        }
      }
    }
  }
  if (c1 >= 2) {
    for (int y = 0; y < s1.rows; ++y) {
      const cv::Vec2f* p = s1.ptr<cv::Vec2f>(y);
      // The scan stops at the second last element, as each element is compared with the one to its
      // right.
      for (int j = 0; j <= c1 - 2; ++j) {
        if (GoodMapElement(p[j], p[j + 1])) {
          left[y] = j;
          break;
        }
      }
    }
  }

  const float u0 = static_cast<float>(c0) / regionWidth;
  const float u1 = static_cast<float>(c1) / regionWidth;
  for (int r = 0; r < rowNum; ++r) {
    const int top = r * rowStep, bottom = r * rowStep + blockHeight;
    const int a0 = std::clamp(static_cast<int>(top * u0), 0, s0.rows);
    const int b0 = std::clamp(static_cast<int>(bottom * u0), 0, s0.rows);
    int R = c0;
    // The smallest right bound, and below the largest left one, keep the columns that are good on
    // all covered lines. When no line is covered the start values remain, which set no limit.
    for (int y = a0; y < b0; ++y) R = std::min(R, right[y]);
    const int a1 = std::clamp(static_cast<int>(top * u1), 0, s1.rows);
    const int b1 = std::clamp(static_cast<int>(bottom * u1), 0, s1.rows);
    int L = 0;
    for (int y = a1; y < b1; ++y) L = std::max(L, left[y]);
    // Back from map columns to strip columns: on a strip 700 wide with a half-size map of 350
    // columns u0 is 0.5, so a bound of 300 becomes a width of 601.
    noBlackRects0[r] = cv::Rect(0, top, static_cast<int>(R / u0) + 1, blockHeight);
    const int l = static_cast<int>(L / u1);
    noBlackRects1[r] = cv::Rect(l, top, regionWidth - l, blockHeight);
  }
}

// Processes one frame. Strips of the wrong type or size are refused before anything is changed,
// and a refused frame is not counted. With matching disabled the strips are not examined, the flow
// maps stay as they are, and the frame still counts.
void DynamicStitcher::run(cv::Mat& img0_, cv::Mat& img1_, cv::Mat& flow0_, cv::Mat& flow1_,
                          int seamIndex_) {
  if (!ready()) return;
  const auto fits = [this](const cv::Mat& m) {
    return m.type() == CV_8UC1 && m.dims == 2 && m.cols == imageWidth && m.rows == imageHeight;
  };
  if (matchDisabled == 0 && (!fits(img0_) || !fits(img1_))) return;

  // These headers share the caller's pixels, so the in-place blur in matchImage1 changes the
  // images that were passed in.
  img0 = img0_;
  img1 = img1_;
  // Only a two-channel float map is shared; the results for any other stay in our own buffers.
  if (flow0_.type() == CV_32FC2)
    flow0 = flow0_;
  else
    flow0.release();
  if (flow1_.type() == CV_32FC2)
    flow1 = flow1_;
  else
    flow1.release();
  seamIndex = seamIndex_;

  if (matchDisabled == 0) matchImage1();
  // Counted after the matching: during the work a count of 0 selects the full pass, and later
  // values are taken modulo the re-match interval.
  ++frameCount;
  resetFrameState();
}

// Clears what belongs to a single frame. getPossibleMatches appends to its lists, so they must be
// empty before the next frame, and the flow must be 0 because not all of it is written. The kept
// matches, second matches, status history and last averages stay, since the next frame builds on
// them.
void DynamicStitcher::resetFrameState() {
  smallFlow = cv::Mat(regionHeight / 10, regionWidth / 10, CV_32FC2, cv::Scalar(0, 0));
  coarseMatches.assign(rowNum, std::vector<coarseMatch>(colNum));
  possibleMatches.assign(rowNum, {});
  matches.assign(rowNum, {});
}

// Does the work of one frame: blur, texture mask, then a full match or a check with repair of the
// kept matches, and at the end the row displacements and the flow. Image 0 is cloned before the
// blur because the mask needs it in both states.
void DynamicStitcher::matchImage1() {
  const cv::Mat unblurred = img0.clone();
  cv::GaussianBlur(img0, img0, cv::Size(5, 5), 1.0);
  cv::GaussianBlur(img1, img1, cv::Size(5, 5), 1.0);

  // Texture: an edge in either direction, or detail that the blur took away. The derivatives
  // stay 8-bit, so only rising edges count.
  cv::Mat gx, gy;
  cv::Sobel(img0, gx, -1, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(img0, gy, -1, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::convertScaleAbs(gx, gx);
  cv::convertScaleAbs(gy, gy);
  cv::threshold(gx, gx, 10, 255, cv::THRESH_BINARY);
  cv::threshold(gy, gy, 10, 255, cv::THRESH_BINARY);
  cv::Mat edges;
  cv::bitwise_or(gx, gy, edges);
  cv::Mat detail;
  cv::subtract(unblurred, img0, detail);
  detail = cv::abs(detail);
  cv::threshold(detail, texMask, 8, 255, cv::THRESH_BINARY);
  cv::bitwise_or(texMask, edges, texMask);

  calcBlockTexRichness();
  if (frameCount > 0) {
    // The order counts: the static rows are judged on the history before this frame adds to it,
    // and checkImage2 sets the row ranges that reMatchImage then works through.
    detectStaticRegion();
    checkImage2();
    reMatchImage();
  } else {
    blockMatching();
    updateMergedPtDis();
  }
  updateAvePtDisWithSecondMatch2();
  updateFlowMapAveForMergedPtdis2();
}

// Appends a status to a row's history, where callers use column 0 for the match and column 1 for
// the second match. The oldest entries leave at the front, so back() is the newest. Status 0 is a
// failed check, 1 a passed one, 2 a newly established match, 3 a re-match without result and 4 a
// match that got clearly worse. Tasks may call this together as long as their rows differ.
void DynamicStitcher::pushStatusFixedSize(const blockStatus& status, int row, int col) {
  if (row < 0 || row >= static_cast<int>(statusRing.size()) || col < 0) return;
  auto& columns = statusRing[row];
  if (static_cast<int>(columns.size()) <= col) columns.resize(col + 1);
  auto& ring = columns[col];
  while (!ring.empty() && static_cast<int>(ring.size()) >= statusRingSize) ring.pop_front();
  ring.push_back(status);
}

// ---------------------------------------------------------------------------------------------
// Texture richness and static rows

void DynamicStitcher::calcBlockTexRichness() {
  // Counts the mask pixels under each template. Blocks with 5 or fewer take no part in the
  // correlation and cannot seed a candidate.
  texRichness.assign(rowNum, {});
  for (int r = 0; r < rowNum && r < static_cast<int>(templRects.size()); ++r) {
    texRichness[r].assign(templRects[r].size(), 0.f);
    for (size_t j = 0; j < templRects[r].size(); ++j)
      texRichness[r][j] = static_cast<float>(cv::countNonZero(texMask(templRects[r][j])));
  }
}

// A row is static when each of its history columns is full, at least nine tenths of the entries
// are passed checks and the score hardly moves. Static rows are spared the periodic re-match, but
// a failed check still schedules them.
void DynamicStitcher::detectStaticRegion() {
  staticRows.assign(rowNum, false);
  // The product is truncated: a history of 15 entries needs 13 passed checks.
  const int need = static_cast<int>(0.9 * statusRingSize);
  for (int r = 0; r < rowNum && r < static_cast<int>(statusRing.size()); ++r) {
    const auto& columns = statusRing[r];
    if (columns.empty()) continue;
    bool all = true;
    for (const auto& h : columns) {
      const int n = static_cast<int>(h.size());
      bool pass = n >= statusRingSize;
      if (pass) {
        int ok = 0;
        for (const blockStatus& s : h) ok += s.first == 1 ? 1 : 0;
        pass = ok >= need;
      }
      if (pass) {
        // The change between the two oldest entries is left out.
        float change = 0.f;
        // Ten scores that alternate between 0.90 and 0.92 leave eight steps of 0.02 in the sum,
        // and 0.16 / 10 = 0.016 is within the limit of 0.03.
        for (int i = 2; i < n; ++i) change += std::fabs(h[i].second - h[i - 1].second);
        pass = change / n <= 0.03f;
      }
      if (!pass) {
        all = false;
        break;
      }
    }
    staticRows[r] = all;
  }
  // Runs of fewer than 4 static rows are not trusted.
  int start = -1;
  // The loop goes one step past the last row, where on is false, so a run that reaches the bottom
  // is closed as well. Static rows 10 to 12 are reset, whereas 10 to 13 stay.
  for (int r = 0; r <= rowNum; ++r) {
    const bool on = r < rowNum && staticRows[r];
    if (on && start < 0) start = r;
    if (!on && start >= 0) {
      if (r - start < 4)
        for (int k = start; k < r; ++k) staticRows[k] = false;
      start = -1;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Full matching pass

void DynamicStitcher::blockMatching() {
  // The full pass: candidates for all rows, one match per row from pureMatches8, second matches
  // where they are switched on, and the removal of isolated entries. Second matches come after the
  // matches, because a row without a match is not searched for a pair.
  noMatchRows.assign(rowNum, false);
  std::vector<int> rows(rowNum);
  for (int r = 0; r < rowNum; ++r) rows[r] = r;
  matchRowsInTasks(rows, true);

  pureMatches8();
  if (secondMatchSwitch) {
    std::vector<int> rowStates;
    regainSecondMatches(std::vector<bool>(rowNum, true), rowStates);
  }
  // Matches that stand alone in groups of one or two rows are dropped.
  std::vector<matchRegion> regions;
  // Half a block width of difference in dx to the region's seed is the limit for belonging
  // together. Both lists take part, so a second match can support the match of the next row.
  updateDisRegions2WithSecondMatch2(static_cast<float>(blockWidth / 2), regions);
  for (const matchRegion& region : regions) {
    if (region.first.size() > 2) continue;
    for (const cv::Vec2i& member : region.first) {
      if (member[1] == 0)
        matches[member[0]].clear();
      else
        secondMatches[member[0]].clear();
    }
  }
  // Later steps read the first element of matches as the row's main entry and take an empty list
  // for a row without a match, so a second match left on its own moves up.
  for (int row = 0; row < rowNum; ++row) {
    if (matches[row].empty() && !secondMatches[row].empty()) {
      matches[row].push_back(secondMatches[row][0]);
      secondMatches[row].clear();
    }
  }
}

// Spreads the given rows over the tasks and returns when all have finished. For each row the
// coarse step fills the task's result maps and getPossibleMatches reads them before the next row
// reuses them. The tasks need no lock because each writes only the elements of its own rows, so
// the list must not name a row twice.
void DynamicStitcher::matchRowsInTasks(const std::vector<int>& rows, bool skipStatic) {
  if (rows.empty()) {
    for (auto& m : matchers) m->release();
    return;
  }
  // A correlation map has one element per placement: a search area of 700 x 60 and a block of 100
  // x 40 give 601 columns and 21 rows.
  const int mapRows = searchHeight - blockHeight + 1;
  const int mapCols = searchWidth - blockWidth + 1;
  taskResultMaps.resize(threadNum);
  for (int k = 0; k < threadNum; ++k) {
    matchers[k]->setRemalocDFTFlag(true);
    auto& list = taskResultMaps[k];
    list.resize(colNum);
    for (cv::Mat& m : list) {
      if (m.rows != mapRows || m.cols != mapCols || m.type() != CV_32FC1)
        m.create(mapRows, mapCols, CV_32FC1);
    }
  }
  auto& maps = taskResultMaps;
  const int n = static_cast<int>(rows.size());
  kerfa::TaskGroup tasks;
  for (int k = 0; k < threadNum; ++k) {
    tasks.run([this, k, n, &rows, &maps, skipStatic] {
      const cv::Vec2i share = taskRows(k, n, threadNum);
      for (int i = share[0]; i < share[1]; ++i) {
        const int row = rows[i];
        if (skipStatic && staticRows[row]) continue;
        coarseBlockMatchingWithTexConstraint(row, maps[k], k);
        getPossibleMatches(row, maps[k]);
        // The coarse step leaves each map as a view narrowed to the block's search window. Without
        // widening it again the next row would start from that smaller view.
        for (cv::Mat& m : maps[k]) RestoreFullExtent(m);
      }
      matchers[k]->release();  // no spectra are kept between frames
    });
  }
  // The tasks refer to rows and to locals of this call, so it must not return before they are
  // done.
  tasks.wait();
}

// Correlates the row's textured blocks with a full-width band of image 1 in a single matcher call
// and takes the peak of each block's map as its coarse displacement. Blocks with too little
// texture, or without a placement in their window, get a zeroed map and a default coarse match, so
// nothing from the previous row shows through.
void DynamicStitcher::coarseBlockMatchingWithTexConstraint(int row,
                                                           std::vector<cv::Mat>& resultMaps,
                                                           int taskIndex) {
  const std::vector<cv::Rect>& templs = templRects[row];
  const int count = std::min(static_cast<int>(templs.size()), colNum);
  std::vector<bool> takesPart(colNum, false);
  std::vector<cv::Rect> rects;
  std::vector<cv::Mat> collected;
  std::vector<int> index;
  for (int j = 0; j < count; ++j) {
    if (texRichness[row][j] > 5.f) {
      takesPart[j] = true;
      rects.push_back(templs[j]);
      collected.push_back(resultMaps[j]);
      index.push_back(j);
    }
  }
  if (!rects.empty()) {
    // The windows of a row share their top, so the first one places the band. Near the lower edge
    // the band is cut: a top of 1170 in a strip of 1220 rows leaves 50 instead of 60.
    const int top = searchRects[row][0].y;
    const int height = std::min(searchHeight, regionHeight - top);
    const cv::Mat band = img1(cv::Rect(0, top, searchWidth, height));
    matchers[taskIndex]->run(band, img0, collected, rects, cv::TM_CCOEFF_NORMED);
    // The matcher re-creates maps of another size (a band cut at the bottom).
    for (size_t i = 0; i < index.size(); ++i) resultMaps[index[i]] = collected[i];
  }

  for (int j = 0; j < colNum; ++j) {
    cv::Mat& map = resultMaps[j];
    if (takesPart[j]) {
      const cv::Rect& w = searchRects[row][j];
      const cv::Rect& t = templs[j];
      // The band starts at column 0 but the block's window at w.x, so placements left of it are
      // cut off; vertically both start at the same line. A window 600 wide and a block 100 wide
      // leave 501 placements.
      const cv::Rect narrowed = cv::Rect(w.x, 0, w.width - t.width + 1, w.height - t.height + 1) &
                                cv::Rect(0, 0, map.cols, map.rows);
      if (!narrowed.empty()) {
        map = map(narrowed);
        double maxVal = 0;
        cv::Point maxLoc;
        cv::minMaxLoc(map, nullptr, &maxVal, nullptr, &maxLoc);
        coarseMatch& cm = coarseMatches[row][j];
        cm.center = cv::Point2f(static_cast<float>(blockWidth / 2 + t.x),
                                static_cast<float>(blockHeight / 2 + t.y));
        // The peak is relative to the narrowed map, so the window's origin is added. A block at x
        // 300 whose peak lies at column 180 of a window starting at x 100 is found at x 280, a dx
        // of -20; the half sizes cancel out.
        const cv::Point2f found(static_cast<float>(t.width / 2 + maxLoc.x + w.x),
                                static_cast<float>(t.height / 2 + maxLoc.y + w.y));
        cm.dis = cv::Vec2f(found.x - cm.center.x, found.y - cm.center.y);
        cm.score = static_cast<float>(maxVal);
        continue;
      }
    }
    if (!map.empty()) map.setTo(0);
    coarseMatches[row][j] = coarseMatch();
  }
}

// Turns the coarse matches of a row into candidates. Each block with a good score and enough
// texture acts as a seed, and the blocks next to it, first to the right and then to the left, join
// as long as their maps confirm the seed's displacement. Blocks of one object therefore yield
// several similar candidates, among which the later steps choose by weight.
void DynamicStitcher::getPossibleMatches(int row, const std::vector<cv::Mat>& resultMaps) {
  struct Candidate {
    int block;
    float dx, dy, score;
  };
  const std::vector<cv::Rect>& templs = templRects[row];
  const int count = std::min(static_cast<int>(templs.size()), colNum);
  const int r = blockWidth / 2;
  const cv::Rect region(0, 0, regionWidth, regionHeight);

  // Does block j show the seed's displacement d near its predicted place?
  const auto neighbour = [&](int j, const cv::Vec2f& d, Candidate& out) {
    const cv::Mat& map = resultMaps[j];
    if (map.empty() || map.total() == 0) return false;
    const cv::Rect& t = templs[j];
    const cv::Rect& w = searchRects[row][j];
    // The placement that the seed's displacement predicts for block j, in the coordinates of that
    // block's narrowed map. A prediction more than half a block outside the map ends the growth.
    int px = RoundEven(static_cast<float>(t.x - w.x) + d[0]);
    int py = RoundEven(static_cast<float>(t.y - w.y) + d[1]);
    if (px < -r || px >= map.cols + r || py < -r || py >= map.rows + r) return false;
    // A block that the seed's displacement puts outside its search window (past the strip's
    // edge) has no placement of its own in the map: it is read at the nearest one inside,
    // which cannot measure where the block really lies.
    const bool beyondMap = px < 0 || px >= map.cols || py < 0 || py >= map.rows;
    px = std::clamp(px, 0, map.cols - 1);
    py = std::clamp(py, 0, map.rows - 1);
    // The predicted placement must itself reach 0.8 before a better one is sought around it, so a
    // peak nearby cannot rescue a block that does not fit the seed.
    if (map.at<float>(py, px) < 0.8f) return false;
    // The search square has side r and is centred on the prediction: with r 50 and px 10 it starts
    // at -15, and clipping leaves columns 0 up to but not including 35.
    const int left = static_cast<int>(std::trunc(px - r / 2.0));
    const int top = static_cast<int>(std::trunc(py - r / 2.0));
    const int x0 = std::max(left, 0), x1 = std::min(left + r, map.cols);
    const int y0 = std::max(top, 0), y1 = std::min(top + r, map.rows);
    if (x1 <= x0 || y1 <= y0) return false;
    double m = 0;
    cv::Point at;
    cv::minMaxLoc(map(cv::Rect(x0, y0, x1 - x0, y1 - y0)), nullptr, &m, nullptr, &at);
    if (!(m > 0.8f)) return false;
    // Such a block joins with the seed's displacement: the offset of a maximum found near the
    // edge would bend the group's mean (a row off for a block that really fits the seed).
    if (beyondMap) {
      out = {j, d[0], d[1], static_cast<float>(m)};
      return true;
    }
    // The block's own displacement is the seed's plus the offset of the local peak: a seed dx of
    // -20, a prediction at column 180 and a peak at 182 give -18.
    out = {j, d[0] + static_cast<float>(at.x + x0 - px), d[1] + static_cast<float>(at.y + y0 - py),
           static_cast<float>(m)};
    return true;
  };

  for (int i = 0; i < count; ++i) {
    const coarseMatch& seed = coarseMatches[row][i];
    if (!(seed.score > 0.8f && texRichness[row][i] > 5.f)) continue;
    const cv::Vec2f d = seed.dis;
    std::vector<Candidate> group{{i, d[0], d[1], seed.score}};
    Candidate c{};
    for (int j = i + 1; j < count && neighbour(j, d, c); ++j) group.push_back(c);
    for (int j = i - 1; j >= 0 && neighbour(j, d, c); --j) group.push_back(c);

    matchedRect m;
    const int n = static_cast<int>(group.size());
    if (n == 1) {
      m.dis = cv::Vec2f(group[0].dx, group[0].dy);
      m.score = group[0].score;
      m.rect = ClipShifted(templs[group[0].block],
                           cv::Point(RoundEven(m.dis[0]), RoundEven(m.dis[1])), region);
      // A lone block has no pairs whose directions could be compared, so 0.261, which is 0.3 *
      // 0.87, takes the place of the direction term used for groups. A score of 0.9 and a width of
      // 100 in 700 give about 0.45 + 0.029 + 0.261 = 0.74.
      m.weight =
          m.score * 0.5f +
          (static_cast<float>(m.rect.width) / static_cast<float>(regionWidth) * 0.2f + 0.261f);
    } else {
      int first = group[0].block;
      cv::Vec2f sum(0, 0);
      float scoreSum = 0.f;
      for (const Candidate& g : group) {
        first = std::min(first, g.block);
        sum += cv::Vec2f(g.dx, g.dy);
        scoreSum += g.score;
      }
      m.dis = sum / static_cast<float>(n);
      m.score = scoreSum / static_cast<float>(n);
      // The group has no gaps, so its leftmost block and its size give the covered span. The
      // edge-aligned block overlaps the one before it, so the product can reach past the strip:
      // eight blocks of 100 on a width of 705 are cut to 705.
      const cv::Rect span =
          cv::Rect(templs[first].x, templs[first].y, n * blockWidth, blockHeight) & region;
      // Keeps only the columns and lines whose displaced counterpart lies inside the strip, so
      // that the rect can be correlated again later without leaving it.
      m.rect = ClipShifted(span, cv::Point(RoundEven(m.dis[0]), RoundEven(m.dis[1])), region);
      float cosSum = 0.f;
      // Averages the cosine between the displacements over all n * (n - 1) / 2 pairs, 3 pairs for
      // three blocks. A pair with a displacement of nearly zero length has no direction and counts
      // as 0.8, which also avoids a division by zero.
      for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
          const cv::Vec2f da(group[a].dx, group[a].dy), dc(group[b].dx, group[b].dy);
          const double la = Length(da), lc = Length(dc);
          if (la > 1e-8 && lc > 1e-8)
            cosSum += static_cast<float>((da[0] * dc[0] + da[1] * dc[1]) / la / lc);
          else
            cosSum += 0.8f;
        }
      }
      const float meanCos = cosSum / static_cast<float>(n * (n - 1) / 2);
      // Agreement in direction counts 0.3, covered width 0.2 and correlation 0.5: a mean cosine of
      // 1, half the strip's width and a score of 0.9 give 0.3 + 0.1 + 0.45 = 0.85.
      m.weight = meanCos * 0.3f +
                 static_cast<float>(m.rect.width) / static_cast<float>(regionWidth) * 0.2f +
                 m.score * 0.5f;
    }
    possibleMatches[row].push_back(m);
  }
}

// ---------------------------------------------------------------------------------------------
// Disparity regions and purification

void DynamicStitcher::recalcAvePtDis() {
  // Rows without a match keep 0 here, which is not a measured displacement. The grouping below
  // tests the match list first and does not read it.
  avePtDis.assign(rowNum, cv::Vec2f(0, 0));
  for (int row = 0; row < rowNum; ++row) {
    if (matches[row].empty()) continue;
    cv::Vec2f sum(0, 0);
    for (const matchedRect& m : matches[row]) sum += m.dis;
    avePtDis[row] = sum * (1.f / static_cast<float>(matches[row].size()));
  }
}

void DynamicStitcher::updateDisRegions2(float threshold) {
  disRegions.clear();
  updateDisRegions2(threshold, 0, rowNum, disRegions);
}

// Splits the rows from first up to but not including end into regions whose dx stays within the
// threshold of the region's running mean. A row without a match closes the open region. A region
// stores its first and last row, both inclusive, and its mean; dy is averaged but does not decide.
// Results are appended to out, so several ranges can be collected in one list.
void DynamicStitcher::updateDisRegions2(float threshold, int first, int end,
                                        std::vector<disRegion>& out) {
  bool open = false;
  int s = 0, last = 0;
  cv::Vec2f mean(0, 0);
  first = std::max(first, 0);
  end = std::min(end, rowNum);
  for (int r = first; r < end; ++r) {
    if (matches[r].empty()) {
      if (open) out.emplace_back(cv::Vec2i(s, last), mean);
      open = false;
      continue;
    }
    if (open && std::fabs(mean[0] - avePtDis[r][0]) < threshold) {
      last = r;
      // A region has no gaps, so r - s rows are already in the mean: with s = 4 and r = 7 the old
      // mean counts three times and the new row once.
      const cv::Vec2f sum = mean * static_cast<float>(r - s) + avePtDis[r];
      const double inv = 1.0 / (r - s + 1);
      mean = cv::Vec2f(static_cast<float>(sum[0] * inv), static_cast<float>(sum[1] * inv));
      continue;
    }
    if (open) out.emplace_back(cv::Vec2i(s, last), mean);
    open = true;
    s = last = r;
    mean = avePtDis[r];
  }
  if (open) out.emplace_back(cv::Vec2i(s, last), mean);
}

// Removes matches that the neighbouring rows do not support. In regions of one or two rows, a row
// with two matches first keeps the heavier one, because the average of two different displacements
// can itself split a region. After regrouping, regions still that short lose their matches. The
// averages and disRegions are up to date on return, and the next step depends on that.
void DynamicStitcher::pureDisRegions() {
  const float threshold = static_cast<float>(blockWidth);
  recalcAvePtDis();
  updateDisRegions2(threshold);
  for (const disRegion& region : disRegions) {
    if (region.first[1] - region.first[0] > 1) continue;
    for (int row = region.first[0]; row <= region.first[1]; ++row) {
      auto& list = matches[row];
      if (list.size() != 2) continue;
      const matchedRect keep = list[0].weight > list[1].weight ? list[0] : list[1];
      list.assign(1, keep);
    }
  }
  recalcAvePtDis();
  updateDisRegions2(threshold);
  for (const disRegion& region : disRegions) {
    if (region.first[1] - region.first[0] > 1) continue;
    for (int row = region.first[0]; row <= region.first[1]; ++row) matches[row].clear();
  }
  for (int row = 0; row < rowNum; ++row)
    if (matches[row].empty()) noMatchRows[row] = true;
  recalcAvePtDis();
  updateDisRegions2(threshold);
}

// Starts from the heaviest candidate of each row, removes isolated rows, replaces the matches by
// entries of chains running through the rows, and removes isolated rows again. The first removal
// also prepares disRegions, from which pureMatchesImpl8 takes its seeds.
void DynamicStitcher::pureMatches8() {
  matches.assign(rowNum, {});
  for (int row = 0; row < rowNum; ++row) {
    auto& list = possibleMatches[row];
    if (list.empty()) continue;
    std::stable_sort(list.begin(), list.end(), ByWeightDesc);
    matches[row].push_back(list[0]);
  }
  pureDisRegions();
  pureMatchesImpl8();
  pureDisRegions();
}

// Picks the candidate of one row that best combines its own weight with similarity to a reference
// displacement. When none qualifies out is not touched, so callers pass a default entry and test
// its width afterwards.
void DynamicStitcher::pureMatchesImplImpl8(int row, cv::Vec2f reference, matchedRect& out) {
  const auto& list = possibleMatches[row];
  if (list.empty()) return;
  const float L = static_cast<float>(Length(reference));
  // For a reference shorter than 1.5 pixels the direction says little, so only the length counts,
  // and a candidate must come within 0.15 * D. With blocks of 100 D is 200: a reference of length
  // 1 and a candidate of 41 give 1 - 40 / 200 = 0.8, which is dropped.
  const bool small = L < 1.5f;
  const float wL = small ? 1.f : 0.5f, wA = small ? 0.f : 0.5f;
  const float D = 2.f * static_cast<float>(blockWidth);
  std::vector<matchedRect> kept;
  for (const matchedRect& c : list) {
    const float l = static_cast<float>(Length(c.dis));
    const float a = (L > 1e-8f && l > 1e-8f) ? reference.dot(c.dis) / L / l : 0.87f;
    const float s = 1.f - std::fabs(L - l) / D;
    if (small && s < 0.85f) continue;
    matchedRect copy = c;
    copy.weight = c.weight * 0.7f + (s * wL + a * wA) * 0.3f;
    kept.push_back(copy);
  }
  if (kept.empty()) return;
  std::stable_sort(kept.begin(), kept.end(), ByWeightDesc);
  out = kept[0];
}

// Extends a chain by one row: the candidates of row are compared with the entry already accepted
// in refRow, and the best is stored, marked and appended. When none fits nothing changes, and the
// missing mark ends the caller's loop.
void DynamicStitcher::pureMatchesImplImpl8(int refRow, int row,
                                           std::vector<std::pair<matchedRect, bool>>& rowMatches,
                                           Chain& chain) {
  if (row == refRow) return;
  const auto& list = possibleMatches[row];
  if (list.empty()) return;
  const cv::Vec2f reference = rowMatches[refRow].first.dis;
  const double L = Length(reference);
  const double D = 2.0 * blockWidth;
  bool smallSeen = false;
  std::vector<matchedRect> kept;
  for (const matchedRect& c : list) {
    const double l = Length(c.dis);
    const bool small = l < 2.5 || L < 2.5;
    if (small) smallSeen = true;
    double a;
    if (smallSeen)
      a = small ? 0.87 : 0.0;
    else
      a = (L > 1e-8 && l > 1e-8) ? reference.dot(c.dis) / L / l : 0.87;
    // Closeness drops by 1 over two block widths: with blocks of 100, displacements 30 pixels
    // apart give 0.85. Short displacements need 0.8 here; longer ones need only 0.5 but must also
    // agree in direction, where 0.87 corresponds to about 30 degrees.
    const double d = 1.0 - Length(c.dis - reference) / D;
    const bool keep = smallSeen ? d >= 0.8 : (a >= 0.87 && d >= 0.5);
    if (!keep) continue;
    matchedRect copy = c;
    copy.weight = c.weight * 0.7f + static_cast<float>(a * 0.5 + d * 0.5) * 0.3f;
    kept.push_back(copy);
  }
  if (kept.empty()) return;
  std::stable_sort(kept.begin(), kept.end(), ByWeightDesc);
  rowMatches[row] = {kept[0], true};
  chain.emplace_back(row, kept[0]);
}

// ---------------------------------------------------------------------------------------------
// Region seeds, match chains and overlap arbitration

void DynamicStitcher::pureMatchesImpl8() {
  // Regions of nearly no disparity are split finer: there a block width is too coarse a test.
  std::vector<disRegion> old;
  // The regions are swapped out first because the loop below refills disRegions while it reads the
  // old list.
  old.swap(disRegions);
  const float splitThreshold = static_cast<float>(blockWidth * 0.4);
  for (const disRegion& region : old) {
    if (region.second[0] < 2.5f)
      updateDisRegions2(splitThreshold, region.first[0], region.first[1] + 1, disRegions);
    else
      disRegions.push_back(region);
  }

  const size_t regionCount = disRegions.size();
  std::vector<std::vector<Chain>> chains(regionCount);
  // The value -1 marks a region without a chain, which the overlap step passes over.
  std::vector<int> best(regionCount, -1);
  std::vector<std::vector<matchedRect>> proposals(rowNum);
  for (size_t ri = 0; ri < regionCount; ++ri) {
    const int s = disRegions[ri].first[0], l = disRegions[ri].first[1];
    const cv::Vec2f mean = disRegions[ri].second;
    const double meanLength = Length(mean);

    // Seeds: the rows that fill their width, follow the region's direction and correlate best.
    std::vector<std::pair<float, int>> ranked;
    for (int r = s; r <= l; ++r) {
      float sum = 0.f;
      for (const matchedRect& m : matches[r]) {
        const double ml = Length(m.dis);
        const double c = (meanLength > 0 && ml > 0) ? mean.dot(m.dis) / meanLength / ml : 0.87;
        // A match over the full width that follows the region's direction with a score of 0.9
        // reaches 0.3 + 0.35 + 0.315 = 0.965. The mean over the row's matches ranks the row as a
        // seed.
        sum += static_cast<float>(static_cast<double>(m.rect.width) / regionWidth * 0.3 + c * 0.35 +
                                  m.score * 0.35);
      }
      const float score = matches[r].empty() ? 0.f : sum / static_cast<float>(matches[r].size());
      ranked.emplace_back(score, r);
    }
    // On equal scores the row with the larger index comes first, so the order is fully determined.
    // At most ten seeds per region are tried.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    if (ranked.size() > 10) ranked.resize(10);

    for (const auto& seed : ranked) {
      const int b = seed.second;
      if (matches[b].empty()) continue;
      // Each seed grows a chain of its own, downwards first and then upwards, until a row has no
      // candidates or none that fits the row before. The growth is not held to the region's rows,
      // so chains of different regions can run through the same rows; processOverlapRegion settles
      // that.
      std::vector<std::pair<matchedRect, bool>> rowMatches(rowNum, {matchedRect(), false});
      rowMatches[b] = {matches[b][0], true};
      Chain chain{{b, matches[b][0]}};
      for (int k = b; k < rowNum - 1 && rowMatches[k].second && !possibleMatches[k + 1].empty();
           ++k)
        pureMatchesImplImpl8(k, k + 1, rowMatches, chain);
      for (int k = b; k > 0 && rowMatches[k].second && !possibleMatches[k - 1].empty(); --k)
        pureMatchesImplImpl8(k, k - 1, rowMatches, chain);
      chains[ri].push_back(std::move(chain));
    }
    auto& list = chains[ri];
    if (list.empty()) continue;

    // Half the mean weight plus half the share of rows covered: 30 of 60 rows with a mean weight
    // of 0.8 give 0.4 + 0.25 = 0.65. Length thus makes up for a somewhat lower weight.
    const auto chainScore = [this](const Chain& chain) {
      float sum = 0.f;
      for (const auto& e : chain) sum += e.second.weight;
      return sum / static_cast<float>(chain.size()) * 0.5f +
             static_cast<float>(chain.size()) / static_cast<float>(rowNum) * 0.5f;
    };
    size_t longest = 0;
    for (size_t c = 1; c < list.size(); ++c)
      if (list[c].size() > list[longest].size()) longest = c;
    // For a region of rows 10 to 19 the difference l - s is 9, so a chain of ten or more entries
    // is taken as a whole.
    if (static_cast<int>(list[longest].size()) > l - s) {
      const float score = chainScore(list[longest]);
      // Each entry takes the score of its whole chain, so the choice per row further down compares
      // chains and not single candidates.
      for (auto& e : list[longest]) {
        e.second.weight = score;
        proposals[e.first].push_back(e.second);
      }
      best[ri] = static_cast<int>(longest);
      continue;
    }
    // No chain covers the region: merge them row by row, the heaviest entry of each row.
    for (Chain& chain : list) {
      const float score = chainScore(chain);
      for (auto& e : chain) e.second.weight = score;
    }
    std::vector<std::vector<matchedRect>> perRow(rowNum);
    for (const Chain& chain : list)
      for (const auto& e : chain) perRow[e.first].push_back(e.second);
    Chain merged;
    for (int r = 0; r < rowNum; ++r) {
      if (perRow[r].empty()) continue;
      merged.emplace_back(
          r, perRow[r][PickHeaviest(perRow[r], [](const matchedRect& m) { return m.weight; })]);
    }
    // The merged chain takes the place of the first one, so best can refer to it like to any grown
    // chain. Unlike those, it is in row order.
    list[0] = std::move(merged);
    best[ri] = 0;
    for (const auto& e : list[0]) proposals[e.first].push_back(e.second);
  }

  // matches may be rebuilt only now, because the seeds of all regions were read from the old
  // entries above.
  matches.assign(rowNum, {});
  for (int r = 0; r < rowNum; ++r) {
    if (proposals[r].empty()) continue;
    std::stable_sort(proposals[r].begin(), proposals[r].end(), ByWeightDesc);
    matches[r].push_back(proposals[r][0]);
  }
  // The heaviest proposal per row is only a first answer; where two regions contradict each other
  // over several rows the next step replaces it run by run.
  processOverlapRegion(chains, best, matches);
}

// Settles rows through which the best chains of two regions pass with dx more than a block width
// apart. Each such run of rows goes to one chain as a whole and overrides the entry in out; rows
// without a conflict keep theirs.
void DynamicStitcher::processOverlapRegion(const std::vector<std::vector<Chain>>& chains,
                                           const std::vector<int>& best,
                                           std::vector<std::vector<matchedRect>>& out) {
  const size_t n = chains.size();
  // A region without a chain keeps the span from rowNum to -1. That fails the overlap test below,
  // so the null chain of such a region is not dereferenced.
  std::vector<cv::Vec2i> spans(n, cv::Vec2i(rowNum, -1));
  const auto bestChain = [&](size_t i) -> const Chain* {
    if (i >= best.size() || best[i] < 0 || best[i] >= static_cast<int>(chains[i].size()))
      return nullptr;
    return &chains[i][best[i]];
  };
  for (size_t i = 0; i < n; ++i) {
    const Chain* chain = bestChain(i);
    if (!chain) continue;
    for (const auto& e : *chain) {
      spans[i][0] = std::min(spans[i][0], e.first);
      spans[i][1] = std::max(spans[i][1], e.first);
    }
  }

  std::vector<matchedRect> A(rowNum), B(rowNum);
  std::vector<std::vector<matchedRect>> results(rowNum);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = i + 1; k < n; ++k) {
      // Spans that share a single end row do not count as overlapping.
      if (!(spans[i][0] < spans[k][1] && spans[k][0] < spans[i][1])) continue;
      int ends[4] = {spans[i][0], spans[i][1], spans[k][0], spans[k][1]};
      // Sorting the four ends puts the shared range in the middle: spans 5-20 and 12-30 sort to 5,
      // 12, 20, 30, so rows 12 to 20 are compared.
      std::sort(ends, ends + 4);
      const int j = ends[1], c = ends[2];
      for (const auto& e : *bestChain(i))
        if (e.first >= j && e.first <= c) A[e.first] = e.second;
      for (const auto& e : *bestChain(k))
        if (e.first >= j && e.first <= c) B[e.first] = e.second;

      std::vector<cv::Vec2i> runs;
      for (int r = j; r <= c; ++r) {
        if (!(std::fabs(A[r].dis[0] - B[r].dis[0]) > static_cast<float>(blockWidth))) continue;
        if (!runs.empty() && runs.back()[1] == r - 1)
          runs.back()[1] = r;
        else
          runs.emplace_back(r, r);
      }
      // Runs at most 2 rows apart are one; runs of one or two rows are noise.
      std::vector<cv::Vec2i> kept;
      for (size_t g = 0; g < runs.size(); ++g) {
        // A close run is folded into the following one, so a series of them gathers in its last
        // member: 4-5, 7-8 and 12-12 become 4-8 and 12-12, and only 4-8 is long enough to be kept.
        if (g + 1 < runs.size() && runs[g + 1][0] - runs[g][1] <= 2) {
          runs[g + 1][0] = runs[g][0];
          continue;
        }
        if (runs[g][1] - runs[g][0] >= 2) kept.push_back(runs[g]);
      }
      const float scoreShare = 1.f - 0.8f;
      for (const cv::Vec2i& run : kept) {
        float a = 0.f, b = 0.f;
        for (int r = run[0]; r <= run[1]; ++r) {
          // Width counts 0.8 and correlation 0.2 here: half the strip's width with a score of 0.9
          // gives 0.4 + 0.18 = 0.58.
          a += static_cast<float>(A[r].rect.width) / static_cast<float>(regionWidth) * 0.8f +
               A[r].score * scoreShare;
          b += static_cast<float>(B[r].rect.width) / static_cast<float>(regionWidth) * 0.8f +
               B[r].score * scoreShare;
        }
        const float len = static_cast<float>(run[1] - run[0] + 1);
        a /= len;
        b /= len;
        for (int r = run[0]; r <= run[1]; ++r) {
          // The means over the run decide once for all its rows, so the displacement does not
          // change sides inside it. On equal means the later region's chain is taken.
          if (a > b) {
            A[r].weight = a;
            results[r].push_back(A[r]);
          } else {
            B[r].weight = b;
            results[r].push_back(B[r]);
          }
        }
      }
    }
  }
  for (int r = 0; r < rowNum; ++r) {
    if (results[r].empty()) continue;
    // A row can be disputed between several pairs of regions; the winner with the highest run mean
    // is the one written out.
    const matchedRect& pick =
        results[r][PickHeaviest(results[r], [](const matchedRect& m) { return m.weight; })];
    if (out[r].empty())
      out[r].push_back(pick);
    else
      out[r][0] = pick;
  }
}

// ---------------------------------------------------------------------------------------------
// Horizontal division of a row

float DynamicStitcher::scoreShifted(cv::Rect& templ, cv::Vec2f dis) {
  // Scores the template at one displacement. Both rectangles have the same size, so the result is
  // a single element. The value -2 lies below the range of the normalised coefficient and marks a
  // shift wholly outside the strip. A template that leaves it partly is reduced for the caller
  // too. The shared matcher is used, so this must not run inside the parallel tasks.
  const cv::Point d(RoundEven(dis[0]), RoundEven(dis[1]));
  const cv::Rect s = (templ + d) & cv::Rect(0, 0, regionWidth, regionHeight);
  if (s.empty()) return -2.f;
  if (s.width < templ.width || s.height < templ.height)
    templ = cv::Rect(s.x - d.x, s.y - d.y, s.width, s.height);
  cv::Mat result;
  matcher->run(img1(s), img0(templ), result, cv::TM_CCOEFF_NORMED);
  return result.at<float>(0, 0);
}

// Fills scores[i][j] with the score of block i at displacement j. The blocks returned keep their
// full size even where scoring used a reduced one. The additional last block is aligned to the
// right side; when blockW divides the strip width it coincides with the block before it.
void DynamicStitcher::scoreRowBlocks(int row, int blockW, const std::vector<cv::Vec2f>& dis,
                                     std::vector<cv::Rect>& blocks,
                                     std::vector<std::vector<float>>& scores) {
  blocks.clear();
  const int n = regionWidth / blockW;
  for (int i = 0; i < n; ++i) blocks.emplace_back(i * blockW, row * rowStep, blockW, blockHeight);
  blocks.emplace_back(regionWidth - blockW, row * rowStep, blockW, blockHeight);
  scores.assign(blocks.size(), std::vector<float>(dis.size(), -2.f));
  for (size_t i = 0; i < blocks.size(); ++i) {
    cv::Rect t = blocks[i];  // a reduced template stays for the block's later displacements
    for (size_t j = 0; j < dis.size(); ++j) scores[i][j] = scoreShifted(t, dis[j]);
  }
}

// Divides a row between the given displacements. Each displacement claims its longest run of
// blocks scoring above 0.8, provided the mask has at least 7 pixels there. Earlier displacements
// take precedence, since a later run is stored only if it leaves enough of a stored one uncovered.
// Callers need exactly two records for a usable division.
void DynamicStitcher::fineDivideHorizontalMatchesImpl(int row, std::vector<cv::Vec2f>& dis,
                                                      std::vector<matchedRect>& out) {
  out.clear();
  std::vector<cv::Rect> blocks;
  std::vector<std::vector<float>> scores;
  scoreRowBlocks(row, blockWidth, dis, blocks, scores);
  const int n = static_cast<int>(blocks.size());
  for (size_t j = 0; j < dis.size(); ++j) {
    std::vector<cv::Vec2i> runs;
    for (int i = 0; i < n; ++i) {
      if (!(scores[i][j] > 0.8f)) continue;
      if (!runs.empty() && runs.back()[1] == i - 1)
        runs.back()[1] = i;
      else
        runs.emplace_back(i, i);
    }
    std::vector<cv::Vec2i> merged;
    for (const cv::Vec2i& run : runs) {
      // A single missing block does not break a run: 0-1 and 3-4 become 0-4. Block 2 then also
      // counts in the mean score below, unless it was outside the strip.
      if (!merged.empty() && run[0] - merged.back()[1] <= 2)
        merged.back()[1] = run[1];
      else
        merged.push_back(run);
    }
    if (merged.empty()) continue;
    cv::Vec2i longest = merged[0];
    for (const cv::Vec2i& run : merged)
      if (run[1] - run[0] > longest[1] - longest[0]) longest = run;
    const cv::Rect rect = blocks[longest[0]] | blocks[longest[1]];
    if (cv::countNonZero(texMask(rect)) < 7) continue;
    float sum = 0.f;
    int count = 0;
    for (int i = longest[0]; i <= longest[1]; ++i) {
      if (scores[i][j] > -1.f) {
        sum += scores[i][j];
        ++count;
      }
    }
    matchedRect record;
    record.rect = rect;
    record.dis = dis[j];
    record.score = count > 0 ? sum / static_cast<float>(count) : 0.f;
    record.weight = 0.f;
    bool add = out.empty();
    for (const matchedRect& stored : out) {
      const cv::Rect inter = stored.rect & rect;
      const int overlap = inter.area() > 0 ? inter.width : 0;
      // With one stored record 300 wide, a new one sharing 140 columns is added, while one sharing
      // 150 is taken for the same part of the row and left out.
      if (overlap < stored.rect.width / 2) add = true;
    }
    if (add) out.push_back(record);
  }
}

// Cuts a row into two layers in steps of 4 columns: a middle part at the first displacement and
// the rest at the second, choosing the cut with the highest total score. Either two records are
// appended, the middle and one of the sides, or none.
void DynamicStitcher::fineDivideHorizontalMatchesImpl2(int row, std::vector<cv::Vec2f>& dis,
                                                       std::vector<matchedRect>& out) {
  if (dis.size() < 2) return;
  std::vector<cv::Rect> blocks;
  std::vector<std::vector<float>> scores;
  const std::vector<cv::Vec2f> pair{dis[0], dis[1]};
  scoreRowBlocks(row, 4, pair, blocks, scores);
  const int n = static_cast<int>(blocks.size());

  // Best split: side part before I and after J following displacement 1, middle I..J following
  // displacement 0; the no-middle split comes last.
  std::vector<double> p0(n + 1, 0.0), p1(n + 1, 0.0);
  for (int i = 0; i < n; ++i) {
    p0[i + 1] = p0[i] + scores[i][0];
    p1[i + 1] = p1[i] + scores[i][1];
  }
  int bestI = -2, bestJ = -2;
  double bestSum = 0.0;
  for (int I = 0; I < n; ++I) {
    for (int J = I; J < n; ++J) {
      const double sum = p1[I] + (p0[J + 1] - p0[I]) + (p1[n] - p1[J + 1]);
      if (sum > -2.0 && (bestI == -2 || sum > bestSum)) {
        bestSum = sum;
        bestI = I;
        bestJ = J;
      }
    }
  }
  // The cut without a middle must be strictly better to win. It is marked by -1 and the case that
  // no cut qualified by -2; both end here without records.
  if (p1[n] > -2.0 && (bestI == -2 || p1[n] > bestSum)) bestI = bestJ = -1;
  if (bestI < 0) return;

  const cv::Rect middle = blocks[bestI] | blocks[bestJ];
  if (cv::countNonZero(texMask(middle)) < 7) return;
  // Blocks that were outside the strip carry -2 and stay out of the mean. When none remains there
  // is no mean, which the return value reports.
  const auto meanOf = [&](int from, int to, int j, float& mean) {
    float sum = 0.f;
    int count = 0;
    for (int i = from; i < to; ++i) {
      if (scores[i][j] > -1.f) {
        sum += scores[i][j];
        ++count;
      }
    }
    if (count == 0) return false;
    mean = sum / static_cast<float>(count);
    return true;
  };
  float middleScore = 0.f;
  if (!meanOf(bestI, bestJ + 1, 0, middleScore) || !(middleScore > 0.75f)) return;
  float leftMean = 0.f, rightMean = 0.f;
  const bool hasLeft = meanOf(0, bestI, 1, leftMean);
  const bool hasRight = meanOf(bestJ + 1, n, 1, rightMean);
  if (!hasLeft) return;
  const bool takeLeft = hasRight ? leftMean > rightMean : leftMean > 0.f;
  const float sideMean = takeLeft ? leftMean : rightMean;
  if (!takeLeft && !hasRight) return;
  if (!(sideMean > 0.7f)) return;
  cv::Rect side;
  if (takeLeft) {
    side = cv::Rect(0, middle.y, middle.x, middle.height);
  } else {
    const int edge = middle.x + middle.width;
    // The side part runs from the middle to the edge of the strip and not just over the blocks
    // that scored well.
    side = cv::Rect(edge, middle.y, regionWidth - edge, middle.height);
  }
  if (side.width <= 0) return;
  out.push_back({middle, dis[0], middleScore, 0.f});
  out.push_back({side, dis[1], sideMean, 0.f});
}

// ---------------------------------------------------------------------------------------------
// Second matches

namespace {

// The displacement is not compared: an equal rect and a score within 1e-5 are taken as the same
// match.
bool SameMatch(const matchedRect& a, const matchedRect& b) {
  return a.rect == b.rect && std::fabs(static_cast<double>(a.score) - b.score) < 1e-5;
}

}  // namespace

// Finds rows in which two parts move differently and gives them a match and a second match. In the
// working lists 0 marks an existing entry, 2 a proposed one and 1 a confirmed one. Pairs are
// proposed from the candidates, spread to neighbouring rows, confirmed by chains over the rows,
// cut more finely and confirmed again. Rows written back get state 2, including rows outside the
// flagged ones that the spreading reached.
void DynamicStitcher::regainSecondMatches(const std::vector<bool>& rowFlags,
                                          std::vector<int>& rowStates) {
  if (rowStates.empty()) rowStates.assign(rowNum, 0);
  const auto flagged = [&](int row) {
    return row < static_cast<int>(rowFlags.size()) && rowFlags[row];
  };
  // The lists hold copies, so a row whose proposals are not confirmed keeps its matches as they
  // were.
  RowCandidates lists(matches.size());
  for (size_t row = 0; row < matches.size(); ++row) {
    for (const matchedRect& m : matches[row]) lists[row].emplace_back(m, 0);
    for (const matchedRect& m : secondMatches[row]) lists[row].emplace_back(m, 0);
  }
  for (int row = 0; row < rowNum; ++row)
    if (flagged(row)) regainSecondMatches(row, lists);
  expandSecondMatches(rowFlags, lists);
  // Confirmation looks for agreement between rows and therefore follows the spreading. The finer
  // cut sets its results back to proposed, which makes the second round necessary.
  for (int row = 0; row < rowNum; ++row) pureSecondMatches(row, lists);
  expandSecondMatches2(rowFlags, lists);
  for (int row = 0; row < rowNum; ++row) pureSecondMatches(row, lists);

  // Write-back of the confirmed rows, each entry measured again at its displacement.
  for (int row = 0; row < rowNum; ++row) {
    auto& list = lists[row];
    bool confirmed = false;
    for (const auto& e : list) confirmed = confirmed || e.second == 1;
    if (!confirmed) continue;
    for (auto& e : list) {
      if (e.second != 1) continue;
      matchedRect& m = e.first;
      const int ix = RoundEven(m.dis[0]), iy = RoundEven(m.dis[1]);
      const int x0 = std::max(m.rect.x + ix, 0), y0 = std::max(m.rect.y + iy, 0);
      const int x1 = std::min(m.rect.x + m.rect.width + ix, regionWidth);
      const int y1 = std::min(m.rect.y + m.rect.height + iy, regionHeight);
      if (x1 - x0 < 1 || y1 - y0 < 1) continue;
      const cv::Rect clipped(x0, y0, x1 - x0, y1 - y0);
      // Template and window are cut by the same amount, so they keep equal sizes and the
      // correlation yields the single element read below.
      if (clipped.width < m.rect.width || clipped.height < m.rect.height)
        m.rect = cv::Rect(x0 - ix, y0 - iy, clipped.width, clipped.height);
      cv::Mat result;
      matcher->run(img1(clipped), img0(m.rect), result, cv::TM_CCOEFF_NORMED);
      m.score = result.at<float>(0, 0);
    }
    // Gives a row without a match one slot to assign to and cuts longer lists to one entry.
    matches[row].resize(1);
    rowStates[row] = 2;
    // With two settled entries the stronger becomes the match and the other the second match. On a
    // strip 700 wide, 400 columns at a score of 0.8 give 0.4 + 0.24 = 0.64 and beat 300 columns at
    // 0.95 with 0.3 + 0.285 = 0.585. An entry still only proposed is not taken.
    if (list.size() == 2 && list[0].second != 2 && list[1].second != 2) {
      const auto value = [this](const matchedRect& m) {
        return 0.7 * m.rect.width / regionWidth + 0.3 * m.score;
      };
      const bool firstWins = value(list[0].first) > value(list[1].first);
      matches[row][0] = list[firstWins ? 0 : 1].first;
      secondMatches[row].assign(1, list[firstWins ? 1 : 0].first);
    } else {
      for (const auto& e : list)
        if (e.second == 0 || e.second == 1) matches[row][0] = e.first;
    }
  }
}

// Proposes the best pair of one row from its candidates with a score above 0.9. The two may
// overlap by less than a block width and must differ in dx by more than 2 pixels, since otherwise
// they are one layer.
void DynamicStitcher::regainSecondMatches(int row, RowCandidates& rowCandidates) {
  if (matches[row].empty()) return;
  std::vector<matchedRect> collected;
  for (const matchedRect& q : possibleMatches[row]) {
    if (!(q.score > 0.9f)) continue;
    bool dropped = false;
    for (matchedRect& p : collected) {
      // Seeds of the same group often yield the same rect. Of such candidates only the best
      // correlated should form pairs: a new one that is no better is dropped, and a worse one
      // already collected gets width 0, which the pair search skips.
      if (p.rect != q.rect) continue;
      const double diff = static_cast<double>(q.score) - p.score;
      if (diff < 1e-5) {
        dropped = true;
        break;
      }
      if (diff > 1e-5) p.rect.width = 0;
    }
    if (!dropped) collected.push_back(q);
  }
  if (collected.size() < 2) return;

  int bi = -1, bj = -1;
  float bestC = 0.f;
  for (size_t i = 0; i < collected.size(); ++i) {
    for (size_t j = i + 1; j < collected.size(); ++j) {
      const matchedRect& a = collected[i];
      const matchedRect& b = collected[j];
      if (a.rect.width == 0 || b.rect.width == 0) continue;
      const cv::Rect inter = a.rect & b.rect;
      const int overlap = inter.empty() ? 0 : inter.width;
      if (overlap >= blockWidth) continue;
      // The displaced blocks keep their left-right order (or cross by less than a pixel).
      const int c = (a.rect.x + a.rect.width / 2) - (b.rect.x + b.rect.width / 2);
      // c is the distance between the centres before the displacement and B the distance after it;
      // equal signs mean the order is kept. c = -200 with dx 10 and 40 gives B = 10 - 200 - 40 =
      // -230, so this pair is allowed.
      const float B = a.dis[0] + static_cast<float>(c) - b.dis[0];
      const float cb = static_cast<float>(c) * B;
      if (!(cb > 0.f || (cb < 0.f && std::fabs(B) < 1.f))) continue;
      const float C = 0.7f * (a.score + b.score) / 2.f +
                      0.3f * static_cast<float>(a.rect.width + b.rect.width - overlap);
      if (C > bestC) {
        bestC = C;
        bi = static_cast<int>(i);
        bj = static_cast<int>(j);
      }
    }
  }
  if (bi < 0 || std::fabs(collected[bi].dis[0] - collected[bj].dis[0]) <= 2.f) return;
  auto& list = rowCandidates[row];
  // A row that already holds two entries takes the new pair directly. A single entry gives way
  // when it is itself part of the pair or when the pair rates higher by the same measure.
  bool replace = list.size() != 1;
  if (!replace) {
    const matchedRect& only = list[0].first;
    replace = SameMatch(only, collected[bi]) || SameMatch(only, collected[bj]) ||
              bestC > 0.7f * only.score + 0.3f * static_cast<float>(only.rect.width);
  }
  if (replace) list = {{collected[bi], 2}, {collected[bj], 2}};
}

namespace {

// The two displacements of a two-entry row, smaller dx first.
std::vector<cv::Vec2f> AscendingDis(const std::vector<std::pair<matchedRect, int>>& list) {
  const cv::Vec2f a = list[0].first.dis, b = list[1].first.dis;
  if (b[0] > a[0]) return {a, b};
  return {b, a};
}

}  // namespace

// Carries the two displacements of a run of two-entry rows into the rows above and below it. The
// topmost row of the run serves the way up and the lowest the way down, and each neighbour is
// divided afresh until one does not yield two usable parts. Added entries are proposals that still
// need confirmation.
void DynamicStitcher::expandSecondMatches(const std::vector<bool>& rowFlags, RowCandidates& lists) {
  const auto flagged = [&](int row) {
    return row < static_cast<int>(rowFlags.size()) && rowFlags[row];
  };
  const auto narrowAtEdge = [this](const cv::Rect& r) {
    // A part narrower than a block and close to either side is not accepted as a layer: with
    // blocks of 100 on a width of 700, 60 columns from x 640 are refused.
    return r.width < blockWidth && (r.x > regionWidth - blockWidth || r.x + r.width < blockWidth);
  };
  std::vector<cv::Vec2i> runs;
  for (int r = 0; r < rowNum; ++r) {
    if (!(flagged(r) && lists[r].size() == 2)) continue;
    if (!runs.empty() && runs.back()[1] == r - 1)
      runs.back()[1] = r;
    else
      runs.emplace_back(r, r);
  }
  // Divides row r between the two displacements; false stops the expansion.
  const auto expandInto = [&](int r, std::vector<cv::Vec2f>& dis) {
    const auto& list = lists[r];
    // One well correlated match across nearly the whole width leaves nothing to divide, so the
    // expansion ends there.
    if (list.size() == 1 && list[0].first.rect.width >= regionWidth - blockWidth &&
        list[0].first.score > 0.9f)
      return false;
    // Such a row belongs to another run or was filled from one, and its pair must not be
    // overwritten.
    if (list.size() == 2 && flagged(r)) return false;
    std::vector<matchedRect> result;
    fineDivideHorizontalMatchesImpl(r, dis, result);
    if (result.size() != 2 || narrowAtEdge(result[0].rect) || narrowAtEdge(result[1].rect))
      return false;
    lists[r] = {{result[0], 2}, {result[1], 2}};
    return true;
  };
  for (const cv::Vec2i& run : runs) {
    std::vector<cv::Vec2f> dis = AscendingDis(lists[run[0]]);
    for (int r = run[0] - 1; r >= 0 && expandInto(r, dis); --r) continue;
    dis = AscendingDis(lists[run[1]]);
    for (int r = run[1] + 1; r < rowNum && expandInto(r, dis); ++r) continue;
  }
}

// Confirms the proposals of a row. From each one the rows above and then those below are followed
// while they hold an entry close to its displacement. With three or more entries in the chain, its
// proposals become confirmed. Existing entries marked 0 support a chain but keep their mark.
void DynamicStitcher::pureSecondMatches(int row, RowCandidates& lists) {
  for (size_t idx = 0; idx < lists[row].size(); ++idx) {
    if (lists[row][idx].second != 2) continue;
    cv::Vec2f dis = lists[row][idx].first.dis;
    std::vector<std::pair<int, int>> chain{{row, static_cast<int>(idx)}};
    for (int r = std::max(row - 1, 0);; --r) {
      int index = -1;
      pureSecondMatchesImpl(lists[r], dis, index);
      if (index < 0) break;
      chain.emplace_back(r, index);
      if (r == 0) break;
    }
    for (int r = std::min(row + 1, rowNum - 1);; ++r) {
      int index = -1;
      pureSecondMatchesImpl(lists[r], dis, index);
      if (index < 0) break;
      chain.emplace_back(r, index);
      if (r == rowNum - 1) break;
    }
    if (chain.size() < 3) continue;
    for (const auto& e : chain)
      if (lists[e.first][e.second].second == 2) lists[e.first][e.second].second = 1;
  }
}

// Finds the list entry closest to a displacement, at most 2 pixels away in each direction. index
// is written only on success, so the caller's -1 remains when nothing fits and ends the chain.
void DynamicStitcher::pureSecondMatchesImpl(const std::vector<std::pair<matchedRect, int>>& list,
                                            cv::Vec2f& dis, int& index) {
  const double d = Length(dis);
  bool small = false;
  double bestValue = 0.0;
  for (size_t k = 0; k < list.size(); ++k) {
    const cv::Vec2f g = list[k].first.dis;
    if (std::fabs(dis[0] - g[0]) > 2.f || std::fabs(dis[1] - g[1]) > 2.f) continue;
    const double m = Length(g);
    double t = 0.0;
    if (d < 2.5 || m < 2.5) {
      small = true;
      t = 0.87;
    }
    if (!small) {
      t = dis.dot(g) / d / m;
      if (t < 0.87) continue;
    }
    // Each pixel of distance costs 0.1. An offset of 2 in both directions is a distance of about
    // 2.83 and gives 0.72: enough for long displacements, too little for short ones, which need
    // 0.8.
    const double u = 1.0 - Length(dis - g) / 10.0;
    if (u < 0.7 || (small && u < 0.8)) continue;
    const double value = 0.5 * t + 0.5 * u;
    if (value > bestValue) {
      bestValue = value;
      index = static_cast<int>(k);
    }
  }
}

// Cuts rows with two confirmed entries again at a step of 4 columns, finer than the block-wide
// steps used before. The new parts start as proposals, so a cut that the neighbouring rows do not
// support is not written back.
void DynamicStitcher::expandSecondMatches2(const std::vector<bool>&, RowCandidates& lists) {
  const auto narrowAtEdge = [this](const cv::Rect& r) {
    return r.width < blockWidth && (r.x > regionWidth - blockWidth || r.x + r.width < blockWidth);
  };
  for (int r = 0; r < rowNum; ++r) {
    const auto& list = lists[r];
    if (!(list.size() == 2 && list[0].second == 1 && list[1].second == 1)) continue;
    std::vector<cv::Vec2f> dis = AscendingDis(list);
    std::vector<matchedRect> result;
    fineDivideHorizontalMatchesImpl2(r, dis, result);
    if (result.size() != 2 || narrowAtEdge(result[0].rect) || narrowAtEdge(result[1].rect))
      continue;
    lists[r] = {{result[0], 2}, {result[1], 2}};
  }
}

void DynamicStitcher::updateDisRegions2WithSecondMatch2(float threshold,
                                                        std::vector<matchRegion>& regions) {
  std::vector<std::array<bool, 2>> unused(rowNum);
  // A missing entry counts as used from the start, which keeps disOf from reading the first
  // element of an empty list.
  for (int r = 0; r < rowNum; ++r) unused[r] = {!matches[r].empty(), !secondMatches[r].empty()};
  const auto disOf = [this](int r, int kind) -> const cv::Vec2f& {
    return kind == 0 ? matches[r][0].dis : secondMatches[r][0].dis;
  };
  // Compared with the seed's dx, not with the running mean.
  GrowMatchRegions(rowNum, threshold, static_cast<float>(regionWidth), true, unused, disOf,
                   regions);
}

// ---------------------------------------------------------------------------------------------
// Verification and re-matching

void DynamicStitcher::recalcAvePtDisOfMerged() {
  avePtDis.assign(rowNum, cv::Vec2f(0, 0));
  for (int r = 0; r < rowNum; ++r) {
    if (mergedPtDis[r].empty()) continue;
    cv::Vec2f sum(0, 0);
    for (const mergedMatch& m : mergedPtDis[r]) sum += m.dis;
    avePtDis[r] = sum / static_cast<float>(mergedPtDis[r].size());
  }
}

// Correlates one block with one window of the same size, which gives a single score, and reports
// status 1 above the threshold and 0 otherwise. The rectangles are tested first because a matrix
// view outside the strip would raise an error. The task's own matcher is used, so checks can run
// in parallel.
void DynamicStitcher::checkMatchImpl(cv::Rect templRect, cv::Rect searchRect, float threshold,
                                     int& status, float& score, int taskIndex) {
  const cv::Rect region(0, 0, regionWidth, regionHeight);
  // A block shifted wholly out of the strip has nothing to correlate: it simply fails.
  if (templRect.empty() || templRect.size() != searchRect.size() ||
      (templRect & region) != templRect || (searchRect & region) != searchRect) {
    status = 0;
    score = 0.f;
    return;
  }
  cv::Mat result;
  matchers[taskIndex]->run(img1(searchRect), img0(templRect), result, cv::TM_CCOEFF_NORMED);
  score = result.at<float>(0, 0);
  status = score > threshold ? 1 : 0;
}

// Scores a kept match again in the current frame. rect is the stored one, so a part that leaves
// the strip is cut off for later frames too. The callers store the new score, so the comparison is
// with the previous check: a drop from 0.95 to 0.86 gives 4, a drop to 0.90 stays at 1.
blockStatus DynamicStitcher::checkKeptMatch(cv::Rect& rect, const cv::Vec2f& dis, float keptScore,
                                            int taskIndex) {
  const cv::Point d(RoundEven(dis[0]), RoundEven(dis[1]));
  cv::Rect s = (rect + d) & cv::Rect(0, 0, regionWidth, regionHeight);
  if (s.empty()) s = cv::Rect();
  // Template and search window lose the same columns at the strip's edge.
  if (s.width < rect.width || s.height < rect.height)
    rect = cv::Rect(s.x - d.x, s.y - d.y, s.width, s.height);
  int status = 0;
  float score = 0.f;
  checkMatchImpl(rect, s, 0.8f, status, score, taskIndex);
  if (status == 1 && keptScore - score > 0.08f) status = 4;  // still matches, but clearly worse
  return {status, score};
}

// Checks the kept matches against the new frame. Rows whose re-matches keep failing are given up
// first, so they are not scored any more. The tasks then score the remaining entries, each writing
// only the matches and history of its own rows, and the new statuses decide which rows are matched
// again. That decision must wait for all tasks.
void DynamicStitcher::checkImage2() {
  clearRematchFailedRow();
  recalcAvePtDisOfMerged();
  updateDisRegions(0.5f * static_cast<float>(blockWidth));

  kerfa::TaskGroup tasks;
  for (int k = 0; k < threadNum; ++k) {
    tasks.run([this, k] {
      const cv::Vec2i share = taskRows(k, rowNum, threadNum);
      for (int r = share[0]; r < share[1]; ++r) {
        for (mergedMatch& e : mergedPtDis[r]) {
          const blockStatus st = checkKeptMatch(e.rect, e.dis, e.score, k);
          e.score = st.second;
          pushStatusFixedSize(st, r, 0);
        }
        if (!secondMatches[r].empty()) {
          matchedRect& e = secondMatches[r][0];
          const blockStatus st = checkKeptMatch(e.rect, e.dis, e.score, k);
          e.score = st.second;
          e.weight = 0.f;
          pushStatusFixedSize(st, r, 1);
        }
      }
    });
  }
  tasks.wait();
  updateReCalcRowRange3();
}

std::vector<int> DynamicStitcher::reMatchRowList() const {
  std::vector<int> rows;
  for (const cv::Vec2i& range : reCalcRowRanges)
    for (int r = std::max(range[0], 0); r <= range[1] && r < rowNum; ++r) rows.push_back(r);
  return rows;
}

// Matches the scheduled rows again and merges them with the kept ones. matches is first rebuilt
// from the kept entries; the scheduled rows then take their heaviest new candidate, or none.
// Static rows are not skipped here, because a static row is in the list only when its check failed
// or got clearly worse.
void DynamicStitcher::reMatchImage() {
  const std::vector<int> rows = reMatchRowList();
  matchRowsInTasks(rows, false);  // the matchers hold no spectra afterwards

  std::vector<bool> all(rowNum, true);
  updateSuccMatches(all);
  for (int r : rows) {
    matches[r].clear();
    auto& list = possibleMatches[r];
    if (list.empty()) continue;
    std::stable_sort(list.begin(), list.end(), ByWeightDesc);
    matches[r].push_back(list[0]);
  }
  pureMatchesForReMatch();
}

// ---------------------------------------------------------------------------------------------
// Re-match bookkeeping

void DynamicStitcher::clearRematchFailedRow() {
  // Newest first: re-matches that found nothing (3) count, failed checks between them (0) are
  // passed over, anything else ends the count.
  std::vector<bool> failed(rowNum, false);
  // Read from the newest status backwards, 3, 0, 3, 3, 2 counts three failures and marks the row,
  // while 3, 1, 3, 3 counts only one because the passed check ends the count.
  for (int r = 0; r < rowNum; ++r) {
    for (const auto& history : statusRing[r]) {
      int count = 0;
      for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->first == 3)
          ++count;
        else if (it->first != 0)
          break;
      }
      if (count >= 3) {
        failed[r] = true;
        break;
      }
    }
  }
  // Only runs of at least three failed rows are given up; a run still open at the last row is not.
  int start = -1;
  for (int r = 0; r < rowNum; ++r) {
    if (failed[r]) {
      if (start < 0) start = r;
      continue;
    }
    if (start >= 0 && r - start >= 3) {
      for (int k = start; k < r; ++k) {
        // Without kept matches and history the row is no longer scheduled for a failed check, only
        // by the periodic re-match. The flag lets the flow take the displacement of a neighbouring
        // row instead.
        mergedPtDis[k].clear();
        statusRing[k].clear();
        secondMatches[k].clear();
        noMatchRows[k] = true;
      }
    }
    start = -1;
  }
}

// Groups rows like updateDisRegions2, but over the kept matches, and a row flagged as unmatched
// also closes a region. avePtDis must have been computed from the same kept matches beforehand.
void DynamicStitcher::updateDisRegions(float threshold) {
  disRegions.clear();
  bool open = false;
  int first = 0, last = 0;
  cv::Vec2f mean(0, 0);
  for (int r = 0; r < rowNum; ++r) {
    if (mergedPtDis[r].empty() || noMatchRows[r]) {
      if (open) disRegions.emplace_back(cv::Vec2i(first, last), mean);
      open = false;
      continue;
    }
    if (open && std::fabs(mean[0] - avePtDis[r][0]) < threshold) {
      last = r;
      const double n = r - first;
      mean = cv::Vec2f(static_cast<float>((mean[0] * n + avePtDis[r][0]) / (n + 1)),
                       static_cast<float>((mean[1] * n + avePtDis[r][1]) / (n + 1)));
      continue;
    }
    if (open) disRegions.emplace_back(cv::Vec2i(first, last), mean);
    open = true;
    first = last = r;
    mean = avePtDis[r];
  }
  if (open) disRegions.emplace_back(cv::Vec2i(first, last), mean);
}

// Collects the rows to match again: those whose newest status in some column is a failure (0) or a
// clear loss (4), and at each multiple of the interval also the rows that are not static. With an
// interval of 30 this happens at frame counts 30, 60 and so on; count 0 goes through the full
// pass.
void DynamicStitcher::updateReCalcRowRange3() {
  reCalcRowRanges.clear();
  std::vector<bool> rows(rowNum, false);
  for (int r = 0; r < rowNum; ++r) {
    for (const auto& history : statusRing[r]) {
      if (!history.empty() && (history.back().first == 0 || history.back().first == 4)) {
        rows[r] = true;
        break;
      }
    }
  }
  // A non-positive interval switches the periodic re-match off.
  if (reMatchInterval > 0 && frameCount % reMatchInterval == 0)
    for (int r = 0; r < rowNum; ++r)
      if (!staticRows[r]) rows[r] = true;
  updateReCalcRowRange2(rows);
}

// Joins the flagged rows into ranges, inclusive at both ends, and attaches to each range the
// displacements of the regions that overlap or touch it, together with the row where a chain
// should start. pureMatchesForReMatch uses both lists by the same index.
void DynamicStitcher::updateReCalcRowRange2(std::vector<bool>& rows) {
  recalcAvePtDisOfMerged();
  updateDisRegions(0.5f * static_cast<float>(blockWidth));

  reCalcRowRanges.clear();
  for (int r = 0; r < rowNum && r < static_cast<int>(rows.size()); ++r) {
    if (!rows[r]) continue;
    if (!reCalcRowRanges.empty() && reCalcRowRanges.back()[1] == r - 1)
      reCalcRowRanges.back()[1] = r;
    else
      reCalcRowRanges.emplace_back(r, r);
  }

  // Each range starts its chains from the displacements of the regions in or beside it.
  reCalcRangeSeeds.assign(reCalcRowRanges.size(), {});
  for (size_t i = 0; i < reCalcRowRanges.size(); ++i) {
    const int t = reCalcRowRanges[i][0], u = reCalcRowRanges[i][1], m = (t + u) / 2;
    for (const disRegion& region : disRegions) {
      const int w = region.first[0], f = region.first[1];
      const cv::Vec2f dis = region.second;
      if (w <= u && f >= t) {
        // For a range of rows 10 to 20, a region 5 to 14 starts at row 10, a region 16 to 25 at
        // row 20, a region 12 to 15 in its own middle, row 13, and a region covering the whole
        // range at row 15.
        int row = m;
        if (w < t && f < u)
          row = t;
        else if (w > t && f > u)
          row = u;
        else if (w > t && f < u)
          row = (w + f) / 2;
        reCalcRangeSeeds[i].push_back({dis, row});
      } else if (w == u + 1) {
        // A region that only touches the range seeds the row beside it, so its displacement can be
        // continued into the range.
        reCalcRangeSeeds[i].push_back({dis, u});
      } else if (f == t - 1) {
        reCalcRangeSeeds[i].push_back({dis, t});
      }
    }
  }
}

void DynamicStitcher::updateSuccMatches(std::vector<bool>& rows) {
  // Only matches is rebuilt; the second matches stay in place from frame to frame and need no
  // copy.
  matches.assign(rowNum, {});
  for (int r = 0; r < rowNum && r < static_cast<int>(rows.size()); ++r) {
    if (!rows[r]) continue;
    for (const mergedMatch& m : mergedPtDis[r]) matches[r].push_back({m.rect, m.dis, m.score, 2.f});
  }
}

// Settles the scheduled rows. Ranges of three or more rows are filled by chains, shorter ones from
// the displacements of the regions around them; second matches, growth of regions and the removal
// of isolated entries follow. Rows still at -1 at the end leave their kept matches and history
// alone, while the others record a 2 or a 3.
void DynamicStitcher::pureMatchesForReMatch() {
  // -1: not re-matched; 2: (re)established in this frame; 3: scheduled, nothing established.
  std::vector<int> rowStates(rowNum, -1);
  const auto clampedRange = [this](const cv::Vec2i& range) {
    return cv::Vec2i(std::max(range[0], 0), std::min(range[1], rowNum - 1));
  };
  for (const cv::Vec2i& range : reCalcRowRanges) {
    const cv::Vec2i c = clampedRange(range);
    for (int r = c[0]; r <= c[1]; ++r) rowStates[r] = 3;
  }

  // Chains of consistent matches through the ranges of three rows or more.
  std::vector<std::vector<matchedRect>> chainMatches(rowNum);
  std::vector<Chain> chains;
  for (size_t i = 0; i < reCalcRowRanges.size(); ++i) {
    const cv::Vec2i c = clampedRange(reCalcRowRanges[i]);
    const int first = c[0], last = c[1];
    if (last - first < 2) continue;
    const auto grow = [&](int s, const matchedRect& m) {
      // Unlike in the full pass, a chain stays within its range, so rows that were not scheduled
      // are not changed by it. Fewer than three entries are no evidence and are dropped.
      std::vector<std::pair<matchedRect, bool>> rowMatches(rowNum, {matchedRect(), false});
      rowMatches[s] = {m, true};
      Chain chain{{s, m}};
      for (int r = s + 1; r <= last; ++r) {
        if (!rowMatches[r - 1].second || possibleMatches[r].empty()) break;
        pureMatchesImplImpl8(r - 1, r, rowMatches, chain);
      }
      for (int r = s - 1; r >= first; --r) {
        if (!rowMatches[r + 1].second || possibleMatches[r].empty()) break;
        pureMatchesImplImpl8(r + 1, r, rowMatches, chain);
      }
      if (chain.size() >= 3) chains.push_back(std::move(chain));
    };
    // Chains start from the best candidate of each row and also from the displacements of
    // neighbouring regions, which helps where the heaviest candidate is a wrong one.
    for (int l = first; l <= last; ++l)
      if (!matches[l].empty()) grow(l, matches[l][0]);
    if (i < reCalcRangeSeeds.size()) {
      for (const rangeSeed& seed : reCalcRangeSeeds[i]) {
        if (seed.row < first || seed.row > last) continue;
        matchedRect m;
        pureMatchesImplImpl8(seed.row, seed.dis, m);
        if (m.rect.width > 0) grow(seed.row, m);
      }
    }
  }
  for (Chain& chain : chains) {
    float sum = 0.f;
    for (const auto& e : chain) sum += e.second.weight;
    const float n = static_cast<float>(chain.size());
    // The same mix of mean weight and length as in the full pass: 12 of 60 rows with a mean weight
    // of 0.8 give 0.4 + 0.1 = 0.5.
    const float value = 0.5f * sum / n + 0.5f * n / static_cast<float>(rowNum);
    for (auto& e : chain) {
      e.second.weight = value;
      chainMatches[e.first].push_back(e.second);
    }
  }
  // Rows reached by a chain count as established and lose their old second match, which belonged
  // to the replaced match. A row without a chain keeps state 3 and, for now, its best single
  // candidate.
  for (int r = 0; r < rowNum; ++r) {
    if (chainMatches[r].empty()) continue;
    rowStates[r] = 2;
    matches[r].clear();
    secondMatches[r].clear();
    std::stable_sort(chainMatches[r].begin(), chainMatches[r].end(), ByWeightDesc);
    matches[r].push_back(chainMatches[r][0]);
  }

  // Ranges of one or two rows: per row the best candidate over the seeds' displacements.
  for (size_t i = 0; i < reCalcRowRanges.size(); ++i) {
    const cv::Vec2i c = clampedRange(reCalcRowRanges[i]);
    if (c[0] > c[1] || c[1] - c[0] > 1 || i >= reCalcRangeSeeds.size()) continue;
    // Rows this few cannot form a chain of three, so each is decided alone by similarity to the
    // seeds. Without a fitting candidate the row stays at state 3.
    for (int y = c[0]; y <= c[1]; ++y) {
      std::vector<matchedRect> found;
      for (const rangeSeed& seed : reCalcRangeSeeds[i]) {
        matchedRect m;
        pureMatchesImplImpl8(y, seed.dis, m);
        if (m.rect.width > 0) found.push_back(m);
      }
      if (found.empty()) continue;
      std::stable_sort(found.begin(), found.end(), ByWeightDesc);
      rowStates[y] = 2;
      matches[y].clear();
      secondMatches[y].clear();
      matches[y].push_back(found[0]);
    }
  }

  const float regionThreshold = static_cast<float>(blockWidth / 2);
  if (secondMatchSwitch) {
    // Second matches of scheduled rows stem from an earlier state of the row and are sought again
    // from the new candidates.
    for (int r = 0; r < rowNum; ++r)
      if (rowStates[r] == 2 || rowStates[r] == 3) secondMatches[r].clear();
    expandDisRegionWithSecondMatches(rowStates);
    std::vector<matchRegion> regions;
    updateDisRegions2WithSecondMatch2(regionThreshold, regions);
    for (const matchRegion& region : regions) {
      if (region.first.size() > 2) continue;
      for (const cv::Vec2i& member : region.first) {
        const int r = member[0];
        // Isolated entries of rows that were not re-matched survive this pass, but the one near
        // the end of the method does not spare them.
        if (rowStates[r] == -1) continue;
        matches[r].clear();
        secondMatches[r].clear();
        rowStates[r] = 3;
      }
    }
    std::vector<bool> flags(rowNum, false);
    // Only rows established so far are searched for pairs. regainSecondMatches raises the state of
    // each row it writes to 2.
    for (int r = 0; r < rowNum; ++r) flags[r] = rowStates[r] == 2;
    regainSecondMatches(flags, rowStates);
  }
  expandDisRegionWithSecondMatches2(rowStates);

  // Matches left alone in groups of one or two go.
  std::vector<matchRegion> regions;
  updateDisRegions2WithSecondMatch2(regionThreshold, regions);
  for (const matchRegion& region : regions) {
    if (region.first.size() > 2) continue;
    for (const cv::Vec2i& member : region.first) {
      const int r = member[0];
      if (member[1] == 0)
        matches[r].clear();
      else
        secondMatches[r].clear();
      // A row that lost all its entries falls back to 3, so the update below does not replace its
      // kept match by nothing.
      if (matches[r].empty() && secondMatches[r].empty()) rowStates[r] = 3;
    }
  }
  for (int r = 0; r < rowNum; ++r) {
    if (matches[r].empty() && !secondMatches[r].empty()) {
      matches[r].push_back(secondMatches[r][0]);
      secondMatches[r].clear();
    }
  }

  // Status history: established rows take their new matches and a 2, the others a 3.
  for (int r = 0; r < rowNum; ++r) {
    const int state = rowStates[r];
    if (state == -1) continue;
    auto& columns = statusRing[r];
    if (columns.empty()) {
      if (state == 3) continue;  // nothing was ever kept here
      noMatchRows[r] = false;
    }
    if (state == 2) {
      // Only state 2 replaces the kept match. With state 3 the old one remains, is checked in the
      // next frame and is given up by clearRematchFailedRow once the failures add up.
      mergedPtDis[r].clear();
      for (const matchedRect& m : matches[r]) mergedPtDis[r].push_back({m.rect, m.dis, m.score});
      const size_t n = matches[r].size() + secondMatches[r].size();
      if (columns.size() < n) columns.resize(n);
      // Columns beyond the entries the row now has are emptied here and removed below. An
      // abandoned column would otherwise keep its last status and go on influencing the static
      // test and the scheduling.
      for (size_t c = n; c < columns.size(); ++c) columns[c].clear();
    }
    if (!mergedPtDis[r].empty()) pushStatusFixedSize({state, mergedPtDis[r][0].score}, r, 0);
    if (!secondMatches[r].empty()) pushStatusFixedSize({state, secondMatches[r][0].score}, r, 1);
  }
  for (auto& columns : statusRing) {
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [](const std::deque<blockStatus>& h) { return h.empty(); }),
                  columns.end());
  }
}

// ---------------------------------------------------------------------------------------------
// Region expansion with second matches

namespace {

// Width share and correlation: which of a row's two entries is its match.
double SlotValue(const matchedRect& m, int regionWidth) {
  return 0.7 * m.rect.width / regionWidth + 0.3 * m.score;
}

// Displacements less than 2 pixels apart in x count as the same one, so a row does not take the
// same layer into both slots.
bool HoldsDx(const std::vector<matchedRect>& list, float dx) {
  for (const matchedRect& m : list)
    if (std::fabs(m.dis[0] - dx) < 2.f) return true;
  return false;
}

}  // namespace

// Chooses a candidate for growing a region into a row, within 3 pixels in x and 2 in y of the
// region's displacement. The candidate's own weight and its similarity count half each. As in the
// other pickers, out stays untouched when nothing passes.
void DynamicStitcher::pureMatchesForExpandDisregion(int row, cv::Vec2f dis, matchedRect& out) {
  const auto& list = possibleMatches[row];
  if (list.empty()) return;
  const double d = Length(dis);
  const bool small = d < 1.5;
  const double wL = small ? 1.0 : 0.5, wA = small ? 0.0 : 0.5;
  std::vector<matchedRect> kept;
  for (const matchedRect& g : list) {
    if (std::fabs(dis[0] - g.dis[0]) > 3.f || std::fabs(dis[1] - g.dis[1]) > 2.f) continue;
    const double m = Length(g.dis);
    const double cosine = (d > 1e-8 && m > 1e-8) ? dis.dot(g.dis) / d / m : 0.87;
    const double similarity = 1.0 - std::fabs(d - m) / (2.0 * blockWidth);
    if (small && similarity < 0.85) continue;
    matchedRect copy = g;
    copy.weight = static_cast<float>(0.5 * g.weight + 0.5 * (wL * similarity + wA * cosine));
    kept.push_back(copy);
  }
  if (kept.empty()) return;
  std::stable_sort(kept.begin(), kept.end(), ByWeightDesc);
  out = kept[0];
}

// Grows regions upwards and downwards into rows that have a free slot. The largest region goes
// first, so well supported displacements take the slots before those of small groups. Each row is
// compared with the region's mean and not with the row before, so the displacement cannot drift
// away as the region grows.
void DynamicStitcher::expandDisRegionWithSecondMatches(std::vector<int>& rowStates) {
  std::vector<matchRegion> regions;
  updateDisRegions2WithSecondMatch2(static_cast<float>(blockWidth / 2), regions);
  std::stable_sort(regions.begin(), regions.end(), [](const matchRegion& a, const matchRegion& b) {
    return a.first.size() > b.first.size();
  });
  // Takes the region's displacement into a free slot of row r; false ends the growth.
  const auto step = [&](int r, const cv::Vec2f& dis) {
    if (!matches[r].empty() && !secondMatches[r].empty()) return false;
    matchedRect c;
    pureMatchesForExpandDisregion(r, dis, c);
    if (c.rect.width <= 0) return false;
    if (HoldsDx(matches[r], c.dis[0]) || HoldsDx(secondMatches[r], c.dis[0])) return false;
    // What a row in state 3 still holds was not established, so it makes way for the region's
    // entry instead of staying beside it.
    if (rowStates[r] == 3) {
      matches[r].clear();
      secondMatches[r].clear();
      rowStates[r] = 2;
    }
    (matches[r].empty() ? matches[r] : secondMatches[r]).push_back(c);
    return true;
  };
  for (matchRegion& region : regions) {
    auto& members = region.first;
    if (members.empty()) continue;
    // The members are in growth order, so they need sorting before front and back can stand for
    // the first and last row.
    std::stable_sort(members.begin(), members.end(),
                     [](const cv::Vec2i& a, const cv::Vec2i& b) { return a[0] < b[0]; });
    const int first = members.front()[0], last = members.back()[0];
    for (int r = first - 1; r >= 0 && step(r, region.second); --r) continue;
    for (int r = last + 1; r < rowNum && step(r, region.second); ++r) continue;
  }
}

// Closes gaps of a single row between two regions whose mean dx differ by less than 4 pixels.
// Regions 3 to 9 and 11 to 20 leave row 10, which is searched for a candidate near the average of
// the two displacements. The regions are computed once and do not change as gaps are filled.
void DynamicStitcher::expandDisRegionWithSecondMatches2(std::vector<int>& rowStates) {
  std::vector<matchRegion> regions;
  updateDisRegions2WithSecondMatch2(static_cast<float>(blockWidth / 2), regions);
  for (matchRegion& region : regions) {
    std::stable_sort(region.first.begin(), region.first.end(),
                     [](const cv::Vec2i& a, const cv::Vec2i& b) { return a[0] < b[0]; });
  }
  for (size_t b = 0; b < regions.size(); ++b) {
    for (size_t d = b + 1; d < regions.size(); ++d) {
      const matchRegion& rb = regions[b];
      const matchRegion& rd = regions[d];
      if (rb.first.empty() || rd.first.empty()) continue;
      if (!(std::fabs(rb.second[0] - rd.second[0]) < 4.f)) continue;
      const int firstB = rb.first.front()[0], lastB = rb.first.back()[0];
      const int firstD = rd.first.front()[0], lastD = rd.first.back()[0];
      int k;
      if (firstB > lastD)
        k = firstB - lastD == 2 ? lastD + 1 : -1;
      else if (lastB < firstD)
        k = firstD - lastB == 2 ? lastB + 1 : -1;
      else
        continue;  // the spans overlap
      if (k < 0) continue;
      const cv::Vec2f dis = (rb.second + rd.second) * 0.5f;
      matchedRect c;
      pureMatchesImplImpl8(k, dis, c);
      if (c.rect.width <= 0) continue;
      if (HoldsDx(matches[k], c.dis[0]) || HoldsDx(secondMatches[k], c.dis[0])) continue;
      // The state becomes 2 even for a row that was not scheduled, so the history update at the
      // end also takes over its new match.
      rowStates[k] = 2;
      auto& match = matches[k];
      auto& second = secondMatches[k];
      if (!match.empty() && !second.empty()) {
        // The weaker entry makes room; on equal values the match does.
        if (SlotValue(match[0], regionWidth) > SlotValue(second[0], regionWidth))
          second.assign(1, c);
        else
          match.assign(1, c);
      } else {
        (match.empty() ? match : second).push_back(c);
      }
      // Keeps the stronger entry in matches, since that one becomes the row's kept match.
      if (!match.empty() && !second.empty() &&
          SlotValue(second[0], regionWidth) > SlotValue(match[0], regionWidth))
        std::swap(match[0], second[0]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Merged disparities and flow maps

void DynamicStitcher::updateMergedPtDis() {
  // Publishes the result of the full pass: each match becomes the row's kept match, and the
  // histories start afresh with status 2. Rows without a match are flagged, which later lets the
  // flow borrow from a neighbour.
  noMatchRows.assign(rowNum, false);
  for (int r = 0; r < rowNum; ++r) {
    if (staticRows[r]) continue;
    mergedPtDis[r].clear();
    statusRing[r].assign(matches[r].size() + secondMatches[r].size(), {});
    if (matches[r].empty()) {
      noMatchRows[r] = true;
      continue;
    }
    const matchedRect& m = matches[r][0];
    mergedPtDis[r].push_back({m.rect, m.dis, m.score});
    pushStatusFixedSize({2, m.score}, r, 0);
    if (!secondMatches[r].empty()) pushStatusFixedSize({2, secondMatches[r][0].score}, r, 1);
  }
  recalcAvePtDisOfMerged();
}

void DynamicStitcher::updateDisRegions2WithMergedPtDisAndSecondMatch(
    float maxDiff, std::vector<matchRegion>& regions) {
  // Works on the kept matches instead of matches; as before, an empty list is marked as used so
  // that its first element is not read.
  std::vector<std::array<bool, 2>> unused(rowNum);
  for (int r = 0; r < rowNum; ++r)
    unused[r] = {!mergedPtDis[r].empty(), !secondMatches[r].empty()};
  const auto disOf = [this](int r, int kind) -> const cv::Vec2f& {
    return kind == 0 ? mergedPtDis[r][0].dis : secondMatches[r][0].dis;
  };
  // Compared with the running mean; only dx decides.
  GrowMatchRegions(rowNum, maxDiff, static_cast<float>(regionWidth), false, unused, disOf,
                   regions);
}

// Chooses the one displacement per row that goes into the flow. Rows holding both a kept and a
// second match inside a range shared by two regions follow a common vote; the remaining rows with
// a kept match take that one. Rows without one stay at 0.
void DynamicStitcher::updateAvePtDisWithSecondMatch2() {
  avePtDis.assign(rowNum, cv::Vec2f(0, 0));
  chosenMatches.assign(rowNum, matchedRect());
  std::vector<matchRegion> regions;
  updateDisRegions2WithMergedPtDisAndSecondMatch(static_cast<float>(blockWidth / 2), regions);
  for (matchRegion& region : regions) {
    std::stable_sort(region.first.begin(), region.first.end(),
                     [](const cv::Vec2i& a, const cv::Vec2i& b) { return a[0] < b[0]; });
  }

  const auto takeMerged = [this](int r) {
    const mergedMatch& m = mergedPtDis[r][0];
    avePtDis[r] = m.dis;
    chosenMatches[r] = {m.rect, m.dis, m.score, 0.f};
  };
  const auto takeSecond = [this](int r) {
    avePtDis[r] = secondMatches[r][0].dis;
    chosenMatches[r] = secondMatches[r][0];
  };

  // Where two regions share rows (one through the merged matches, one through the second), the
  // whole shared range takes one layer, so the boundary does not flicker from row to row.
  std::vector<cv::Vec2i> ranges;
  for (size_t p = 0; p < regions.size(); ++p) {
    for (size_t q = p + 1; q < regions.size(); ++q) {
      const int fp = regions[p].first.front()[0], lp = regions[p].first.back()[0];
      const int fq = regions[q].first.front()[0], lq = regions[q].first.back()[0];
      // Here a single shared row is enough for an overlap, and the two middle values of the sorted
      // ends bound the shared range.
      if (!(fp <= lq && lp >= fq)) continue;
      int ends[4] = {fp, lp, fq, lq};
      std::sort(ends, ends + 4);
      ranges.emplace_back(ends[1], ends[2]);
    }
  }
  // The middle band reaches one block to each side of the centre: columns 250 to 450 on a strip
  // 700 wide with blocks of 100.
  const int bandStart = regionWidth / 2 - blockWidth, bandEnd = regionWidth / 2 + blockWidth;
  for (const cv::Vec2i& range : ranges) {
    int votes = 0;
    for (int r = range[0]; r <= range[1]; ++r) {
      if (mergedPtDis[r].empty() || secondMatches[r].empty()) continue;
      const matchedRect& second = secondMatches[r][0];
      const bool secondNearer = second.dis[0] <= mergedPtDis[r][0].dis[0];
      // A row votes for the layer with the smaller dx when its kept match is that layer, or when
      // the second match is and touches the middle band.
      if (!secondNearer ||
          (second.rect.x <= bandEnd && second.rect.x + second.rect.width >= bandStart))
        ++votes;
    }
    // More than half of the range must vote for it: 3 votes in 5 rows. Rows lacking one of the two
    // entries cast no vote but count in the length.
    const bool takeNearer = votes > (range[1] - range[0] + 1) / 2;
    for (int r = range[0]; r <= range[1]; ++r) {
      if (mergedPtDis[r].empty() || secondMatches[r].empty()) continue;
      const bool secondNearer = secondMatches[r][0].dis[0] <= mergedPtDis[r][0].dis[0];
      // Equality covers both cases in which the second match is the wanted layer: it has the
      // smaller dx and that layer won, or it has the larger dx and that layer lost.
      if (secondNearer == takeNearer)
        takeSecond(r);
      else
        takeMerged(r);
    }
  }
  for (int r = 0; r < rowNum; ++r)
    if (chosenMatches[r].rect.width == 0 && !mergedPtDis[r].empty()) takeMerged(r);

  // A jump is taken at once rather than blended with the old disparity.
  for (int r = 0; r < rowNum; ++r)
    if (std::fabs(avePtDis[r][0] - lastAvePtDis[r][0]) > 5.f) lastAvePtDis[r] = avePtDis[r];
}

// Writes the row displacements into the middle half of the tenth-size flow, interpolated between
// rows and averaged with the previous frame, and enlarges the result to the strip's size. The
// outer quarters and skipped bands keep the 0 from the last reset.
void DynamicStitcher::updateFlowMapAveForMergedPtdis2() {
  const int R = smallFlow.rows, C = smallFlow.cols;
  // Strip lines per flow line: 1220 lines and a flow of 122 give 10.
  const float f = static_cast<float>(regionHeight / R);
  const int c0 = static_cast<int>(0.25 * C);
  const double c1 = 0.75 * C;
  for (int i = 1; i <= rowNum; ++i) {
    // A block is about two steps high, so the centre of row p lies near line rowStep * i; each
    // band therefore runs from the centre of one row to that of the next. The last band joins row
    // 59 to row 0 across the lower edge.
    const int p = i - 1, q = i % rowNum;
    if (noMatchRows[p] && noMatchRows[q] && lastNoMatchRows[p] && lastNoMatchRows[q]) continue;
    const float lo = static_cast<float>(rowStep * i) / f;
    const int m = i == rowNum ? regionHeight + rowStep : rowStep * (i + 1);
    const float hi = static_cast<float>(m) / f;
    if (!(hi > static_cast<float>(static_cast<int>(lo)))) continue;
    // An end without a match borrows the displacement of the other end, so the band is not pulled
    // towards 0 on that side. The previous frame's values are completed in the same way.
    const cv::Vec2f vp = noMatchRows[p] ? avePtDis[q] : avePtDis[p];
    const cv::Vec2f vq = noMatchRows[q] ? vp : avePtDis[q];
    const cv::Vec2f wp = lastNoMatchRows[p] ? lastAvePtDis[q] : lastAvePtDis[p];
    const cv::Vec2f wq = lastNoMatchRows[q] ? wp : lastAvePtDis[q];
    for (int y = static_cast<int>(lo); static_cast<float>(y) < hi; ++y) {
      const float t = (static_cast<float>(y) - lo) / (hi - lo);
      // The first and last quarter of a band hold the value of their own row and the change
      // happens between them: t of 0.25 gives 0, 0.5 gives 0.5 and 0.75 gives 1.
      const float u = std::min(1.f, std::max(0.f, 2.f * t - 0.5f));
      // Equal parts of this frame and the previous one: dx 10 now and 8 before give 9. After a
      // jump of more than 5 pixels both parts are already the new value.
      const cv::Vec2f value = ((u * vq + (1.f - u) * vp) + (u * wq + (1.f - u) * wp)) / 2.f;
      cv::Vec2f* out = smallFlow.ptr<cv::Vec2f>(y % R);
      for (int x = c0; x < c1; ++x) out[x] = value;
    }
  }
  // The unblended displacements are stored, so each frame influences only itself and the next one.
  lastAvePtDis = avePtDis;
  lastNoMatchRows = noMatchRows;

  // Results land in the caller's maps when those have the strip's size and type.
  cv::resize(smallFlow, flow0, cv::Size(imageWidth, imageHeight), 0, 0, cv::INTER_LINEAR);
  // The second map is the first with its sign reversed, so it must be made after flow0 is
  // complete.
  flow0.convertTo(flow1, CV_32FC2, -1.0);
}

}  // namespace stitcher_ostra
}  // namespace vlm
