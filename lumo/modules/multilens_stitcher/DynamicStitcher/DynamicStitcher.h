// Seam disparity tracker of the multi-lens engine. One object serves one seam: the overlap strip
// of lens i (image 0) and the strip of lens i + 1 (image 1), both W x H, 8-bit grey, remapped by
// the caller into one geometry with the seam along the height. On the first frame 60 rows of
// template blocks are matched by FFT template matching, purified into disparity regions and kept
// as one merged match per row (with an optional second match where a row shows two layers). Every
// frame writes the per-row disparity, averaged with the previous frame's, into two flow maps
// (flow1 = -flow0), computed at one tenth of the strip size and enlarged.
//
//   DynamicStitcher s;
//   s.init(map0, map1, 0, 20, W, H, {}, "seam0");
//   per frame: s.run(grey0, grey1, flow0, flow1, seam);   // blurs grey0 and grey1 in place
//
// On every later frame the kept matches are only verified, each with one correlation at its known
// displacement; rows whose verification fails, and every reMatchInterval-th frame all rows that are
// not static, are matched again and purified along chains of neighbouring rows. Rows whose
// re-matching fails three times in a run of at least three such rows are given up until a later
// re-match finds them again.
//
// One caller at a time; inside run the row matching and the verification are split over six
// tasks, each with its own matcher, all joined before run returns. Nothing is logged or returned: run before init, strips
// that do not fit the grid, or flow maps of another size or type leave the caller's flow maps as
// they were.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace vlm {
class myMatchTemplate;
}

namespace vlm {
namespace stitcher_ostra {

// One match of a template block: the block's content is found in image 1 at rect + dis.
struct matchedRect {
  cv::Rect rect;
  cv::Vec2f dis;
  float score = 0.f;   // normalised correlation coefficient
  float weight = 0.f;  // candidate lists are ordered by descending weight
};

// The kept match of a row.
struct mergedMatch {
  cv::Rect rect;
  cv::Vec2f dis;
  float score = 0.f;
};

// (status code, score measured with it).
using blockStatus = std::pair<int, float>;

// Best placement of one template block in its search window; all zero when not matched.
struct coarseMatch {
  cv::Point2f center;
  cv::Vec2f dis;
  float score = 0.f;
};

// (first row, last row) inclusive and the mean disparity of those rows.
using disRegion = std::pair<cv::Vec2i, cv::Vec2f>;

// Members (row, kind; kind 0 the row's match, kind 1 its second match) and their mean disparity.
using matchRegion = std::pair<std::vector<cv::Vec2i>, cv::Vec2f>;

// Start displacement and row of a re-matched range.
struct rangeSeed {
  cv::Vec2f dis;
  int row = 0;
};

class DynamicStitcherTestPeer;

class DynamicStitcher {
 public:
  DynamicStitcher();
  virtual ~DynamicStitcher();

  // map0 and map1: the CV_32FC2 remap tables that made the two strips (normalised source
  // coordinates, inside (0, 1) where the strip pixel comes from the lens); empty maps make every
  // row valid over the full width. The integer list is not read. A second init starts over.
  void init(cv::Mat& map0, cv::Mat& map1, int matchDisabled, int reMatchInterval, int width,
            int height, const std::vector<int>& list, std::string name);

  // img0, img1: the frame's strips (CV_8UC1, W x H), blurred in place. flow0, flow1: CV_32FC2
  // W x H (views allowed) that receive the flow from image 0 to image 1 and its negation.
  void run(cv::Mat& img0, cv::Mat& img1, cv::Mat& flow0, cv::Mat& flow1, int seamIndex);

 private:
  friend class DynamicStitcherTestPeer;

  using RowCandidates = std::vector<std::vector<std::pair<matchedRect, int>>>;
  using Chain = std::vector<std::pair<int, matchedRect>>;

  // Rows [first, second) of task k when n rows are split over `tasks` tasks.
  static cv::Vec2i taskRows(int k, int n, int tasks);

  bool ready() const;
  void initNoBlackArea(cv::Mat& map0, cv::Mat& map1);
  void matchImage1();
  void pushStatusFixedSize(const blockStatus& status, int row, int col);
  void resetFrameState();

  // Texture and static rows.
  void calcBlockTexRichness();
  void detectStaticRegion();

  // Full matching pass.
  void blockMatching();
  // Coarse matching and candidates of the listed rows, split over the tasks (each with its own
  // matcher and result maps); static rows are passed over when skipStatic is set.
  void matchRowsInTasks(const std::vector<int>& rows, bool skipStatic);
  void coarseBlockMatchingWithTexConstraint(int row, std::vector<cv::Mat>& resultMaps,
                                            int taskIndex);
  void getPossibleMatches(int row, const std::vector<cv::Mat>& resultMaps);

  // Purification into disparity regions, seeds and chains.
  void recalcAvePtDis();
  void pureMatches8();
  void updateDisRegions2(float threshold);
  void updateDisRegions2(float threshold, int first, int end, std::vector<disRegion>& out);
  void pureDisRegions();
  void pureMatchesImplImpl8(int row, cv::Vec2f reference, matchedRect& out);
  void pureMatchesImplImpl8(int refRow, int row,
                            std::vector<std::pair<matchedRect, bool>>& rowMatches, Chain& chain);
  void pureMatchesImpl8();
  void processOverlapRegion(const std::vector<std::vector<Chain>>& chains,
                            const std::vector<int>& best,
                            std::vector<std::vector<matchedRect>>& matches);

  // Horizontal division of a row between two displacements.
  float scoreShifted(cv::Rect& templ, cv::Vec2f dis);
  void scoreRowBlocks(int row, int blockW, const std::vector<cv::Vec2f>& dis,
                      std::vector<cv::Rect>& blocks, std::vector<std::vector<float>>& scores);
  void fineDivideHorizontalMatchesImpl(int row, std::vector<cv::Vec2f>& dis,
                                       std::vector<matchedRect>& out);
  void fineDivideHorizontalMatchesImpl2(int row, std::vector<cv::Vec2f>& dis,
                                        std::vector<matchedRect>& out);

  // Second matches.
  void regainSecondMatches(const std::vector<bool>& rowFlags, std::vector<int>& rowStates);
  void regainSecondMatches(int row, RowCandidates& rowCandidates);
  void expandSecondMatches(const std::vector<bool>& rowFlags, RowCandidates& rowCandidates);
  void pureSecondMatches(int row, RowCandidates& rowCandidates);
  void pureSecondMatchesImpl(const std::vector<std::pair<matchedRect, int>>& list, cv::Vec2f& dis,
                             int& index);
  void expandSecondMatches2(const std::vector<bool>& rowFlags, RowCandidates& rowCandidates);
  void updateDisRegions2WithSecondMatch2(float threshold, std::vector<matchRegion>& regions);

  // Verification of the kept matches and re-matching of the selected rows.
  void recalcAvePtDisOfMerged();  // avePtDis: the mean kept displacement of every row
  void checkMatchImpl(cv::Rect templRect, cv::Rect searchRect, float threshold, int& status,
                      float& score, int taskIndex);
  // One kept match checked at its rounded displacement; rect becomes the (clipped) template.
  blockStatus checkKeptMatch(cv::Rect& rect, const cv::Vec2f& dis, float keptScore, int taskIndex);
  void checkImage2();
  std::vector<int> reMatchRowList() const;
  void reMatchImage();

  // Re-match bookkeeping: which rows are matched again, from where, and their status history.
  void clearRematchFailedRow();
  void updateDisRegions(float threshold);
  void updateReCalcRowRange3();
  void updateReCalcRowRange2(std::vector<bool>& rows);
  void updateSuccMatches(std::vector<bool>& rows);
  void pureMatchesForReMatch();

  // Growth of match regions into free slots of neighbouring rows, and single-row gap filling.
  void pureMatchesForExpandDisregion(int row, cv::Vec2f dis, matchedRect& out);
  void expandDisRegionWithSecondMatches(std::vector<int>& rowStates);
  void expandDisRegionWithSecondMatches2(std::vector<int>& rowStates);

  // Merged disparities and flow maps.
  void updateMergedPtDis();
  void updateDisRegions2WithMergedPtDisAndSecondMatch(float maxDiff,
                                                      std::vector<matchRegion>& regions);
  void updateAvePtDisWithSecondMatch2();
  void updateFlowMapAveForMergedPtdis2();

  // Grid.
  int regionWidth = 60;
  int regionHeight = 1080;
  int imageWidth = 0;
  int imageHeight = 0;
  int rowNum = 60;
  int colNum = 7;
  int blockWidth = 0;
  int blockHeight = 0;
  int rowStep = 0;
  int searchWidth = 0;
  int searchHeight = 0;

  std::vector<std::vector<cv::Rect>> templRects;
  std::vector<std::vector<cv::Rect>> searchRects;
  std::vector<cv::Rect> noBlackRects0;
  std::vector<cv::Rect> noBlackRects1;

  int frameCount = 0;
  int seamIndex = -1;
  int matchDisabled = 0;
  int reMatchInterval = 20;
  bool initialised = false;

  cv::Mat img0, img1;
  cv::Mat texMask;
  std::vector<std::vector<float>> texRichness;
  cv::Mat smallFlow;
  cv::Mat_<cv::Vec2f> flow0, flow1;

  std::vector<std::vector<coarseMatch>> coarseMatches;
  std::vector<std::vector<matchedRect>> possibleMatches;
  std::vector<std::vector<matchedRect>> matches;
  std::vector<std::vector<matchedRect>> secondMatches;
  std::vector<std::vector<mergedMatch>> mergedPtDis;
  std::vector<cv::Vec2f> avePtDis;
  std::vector<cv::Vec2f> lastAvePtDis;
  std::vector<matchedRect> chosenMatches;
  std::vector<bool> noMatchRows;
  std::vector<bool> lastNoMatchRows;
  std::vector<bool> staticRows;
  std::vector<disRegion> disRegions;
  std::vector<cv::Vec2i> reCalcRowRanges;
  std::vector<std::vector<rangeSeed>> reCalcRangeSeeds;
  bool secondMatchSwitch = true;
  std::vector<std::vector<std::deque<blockStatus>>> statusRing;
  int statusRingSize = 10;

  // Per task, the correlation maps of one row's blocks; kept between frames.
  std::vector<std::vector<cv::Mat>> taskResultMaps;

  std::shared_ptr<vlm::myMatchTemplate> matcher;
  std::vector<std::shared_ptr<vlm::myMatchTemplate>> matchers;
  int threadNum = 6;
  std::string name;
};

}  // namespace stitcher_ostra
}  // namespace vlm
