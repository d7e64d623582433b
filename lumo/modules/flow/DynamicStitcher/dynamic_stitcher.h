// vlm::DynamicSticher: per block row of the overlap belts of two neighbouring lenses, the
// disparity of the second belt image against the first, kept stable over the frames of a
// video. Image 0 gives the templates, image 1 is searched. One caller at a time.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "flow/DynamicStitcher/block_matcher.h"
#include "lens/lens_type.h"

namespace lumo {
namespace flow {
class DynamicStitcher;
}  // namespace flow
}  // namespace lumo

namespace vlm {

class DynamicSticher {
 public:
  using MatchedRect = dynamic_stitcher::MatchedRect;
  using BlockMatcher = dynamic_stitcher::BlockMatcher;

  // An accepted match of a block row.
  struct FinalMatch {
    cv::Rect rect;
    cv::Vec2f dis;
    float score = 0;
  };
  // (status code, score): 2 selected, 1 re-check passed, 0 re-check failed, 3 re-match failed.
  using StatusEntry = std::pair<int, float>;
  // A run of block rows with like disparity; both ends inclusive.
  struct DisRegion {
    int startRow = 0;
    int endRow = 0;
    cv::Vec2f meanDis;
  };
  struct ReMatchHint {
    cv::Vec2f dis;
    int row = 0;
  };

  // Per block row, the match a growing chain holds there and whether it holds one.
  using FriendTable = std::vector<std::pair<MatchedRect, bool>>;
  // (block row, match) in the order the chain found them.
  using FriendChain = std::vector<std::pair<int, MatchedRect>>;

  DynamicSticher() = default;
  virtual ~DynamicSticher() = default;

  // A second call rebuilds everything from scratch.
  void Init(const cv::Mat& map0, const cv::Mat& map1, int skipMatching, int fullReMatchPeriod,
            std::string name, bool blockInsideOnly, bool keepLowDisRegions, bool detectStatic,
            bool preBlur, int beltWidth, int beltHeight, int hiResBeltWidth, int hiResBeltHeight,
            int blockRows, int blocksPerRow, float pixelAngle);
  void Reset();

  // One frame: mode 1 = next frame of a sequence, 0 = single image. Fills flow0 and flow1 in
  // place. Returns at once on a stitcher that was never initialised.
  void Run(const cv::Mat& img0, const cv::Mat& img1, cv::Mat& flow0, cv::Mat& flow1, int mode);
  void Run(const cv::Mat& img0, const cv::Mat& img1, const cv::Mat& hiResImg0,
           const cv::Mat& hiResImg1, cv::Mat& flow0, cv::Mat& flow1, int mode);

  void SetLensType(Lens::LENSTYPE type) { m_lensType = type; }
  void SetFlowFillingRange(float min, float max) {
    m_flowFillMin = min;
    m_flowFillMax = max;
  }
  void SetExcludedRange(const std::vector<cv::Vec2i>& ranges);
  void CalcExcludedRowsFromExcludedRanges(const std::vector<cv::Vec2i>& ranges,
                                          std::vector<int>& rows) const;
  void SetValidRowFlags(const std::vector<bool>& flags) { m_validRowFlags = flags; }
  void SetValidBeltRegions(const std::vector<cv::Rect>& regions) { m_validBeltRegions = regions; }
  void SetMinDisRegionSize(int size) { m_minDisRegionSize = size; }
  void SetAngleConsisThre(float thre) { m_angleConsisThre = thre; }
  // Entries are (row, limit); rows outside the grid are ignored.
  void SetRowTanAngleThres(const std::vector<cv::Vec2f>& entries);
  void SetRowDisNormThres(const std::vector<cv::Vec2f>& entries);
  void SetOcclusionRegionForSORRAR(const cv::Rect& region) { m_occlusionRegion = region; }
  void SetSORRARStandUp(bool standUp) { m_sorrarStandUp = standUp; }
  void SetMaxDisNorm(float v);
  void SetFlagOfFilterMatchesInWeakTex(bool on, float threshold) {
    m_filterWeakTex = on;
    m_weakTexThre = threshold;
  }
  void UpdatePreSettedValidBoxFlags();
  // Belt masks of the flow-facade entry; a pixel of value 0 shows picture.
  void SetBeltMasks(const cv::Mat& mask0, const cv::Mat& mask1) {
    m_beltMask0 = mask0;
    m_beltMask1 = mask1;
  }

  int GetAlphaIndex() const { return m_alphaIndex; }
  void GetAveRowDis(std::vector<cv::Vec2f>& out) const { out = m_aveRowDis; }
  void GetTemplateBlockGrids(std::vector<std::vector<cv::Rect>>& grids, int& blocksPerRow,
                             int& rows) const;
  void GetSearchBlockGrids(std::vector<std::vector<cv::Rect>>& grids) const {
    grids = m_searchBlockGrids;
  }

  // Flow maps from the row disparities: sequence variant (averaged with the previous frame) and
  // single-image variant. Maps smaller than 10 x 10 are left untouched.
  void UpdateFlowMapAveForMergedPtdis2();
  void UpdateFlowMapAveForMergedPtdis2_Image();

  // The candidate of `row` most consistent with the chain's match in refRow; on success it is
  // stored in table[row] and appended to the chain.
  void FindFriendMatch(int refRow, int row, FriendTable& table, FriendChain& chain) const;
  // The candidate of `row` most consistent with the disparity dis; out is left as it was when
  // none is accepted.
  void FindFriendMatch(int row, const cv::Vec2f& dis, MatchedRect& out) const;

  // First-pass winners: the best candidate of every row, then the region filters.
  void FilterMatches();
  void FilterMatchesInWeakTexture();
  // Detail mask of image 0, non-zero where it has fine detail.
  void SetDetailMask(const cv::Mat& mask) { m_detailMask = mask; }

  // Stages of Run.
  void MatchImage();
  void MatchImageMultiRes();
  void CalcBlockTexRichness();
  void UpdateFinalMatches();
  void DetectStaticRegion();
  void CheckImage(int level);
  void ClearRematchFailedRow();
  // Snaps narrow visible regions to whole block columns and fits each row's first final match
  // into the visible part of the belt.
  void UpdateCheckBoxesAndValidBoxFlags();
  void UpdateReCalcRowRange();
  void ReMatchImage(int level);
  void ReMatchImageMultiRes();
  // Winners = the final matches of the flagged rows (confidence 2).
  void UpdateWinnerMatches(const std::vector<bool>& rows);

  // Status history: bounded append to the history of (row, slot); other rows and slots are
  // ignored.
  void PushStatusFixedSize(const StatusEntry& entry, int row, int slot);
  // Marks the rows to re-match: failing checks, the periodic full re-match (never when the
  // period is not positive); excluded and invalid rows are never marked.
  void UpdateReCalcRowRangeUseStatusBuff(std::vector<bool>& rowFlags);
  // Ranges of the marked rows and their hints from the current disparity regions.
  void UpdateReCalcRowRangePostProc(std::vector<bool>& rowFlags);

  // Re-match filtering. Row status: -1 not re-matched, 3 no accepted re-match, 2 re-matched.
  void FilterMatchesForReMatch();
  void FilterMatchesForReMatchStep1(std::vector<int>& rowStatus);
  void FilterMatchesForReMatchStep2(std::vector<int>& rowStatus);
  void FilterMatchesInWeakTextureForReMatch(std::vector<int>& rowStatus);

  // Disparity regions over the final matches (skipped rows are gaps) or over the winners.
  void UpdateDisRegions(float disThre);
  void UpdateDisRegions2(float disThre);
  void UpdateDisRegions2(float disThre, float cosThre);
  // Drops winners of regions of one or two rows and marks the rows left empty as skipped.
  void FilterDisRegions();
  // Grows every region by friend chains through the candidates and rebuilds the winners.
  void ExpandDisparityRegions();
  void ProcessOverlapDisparityRegion(const std::vector<std::vector<FriendChain>>& chainSets,
                                     const std::vector<int>& chosen,
                                     std::vector<std::vector<MatchedRect>>& winners) const;

  static void ResizeBlockGrids(const std::vector<std::vector<cv::Rect>>& in,
                               std::vector<std::vector<cv::Rect>>& out, float sx, float sy);

  void InitNoBlackArea(const cv::Mat& map0, const cv::Mat& map1);
  void InitNoBlackAreaUsingMask(const cv::Mat& mask0, const cv::Mat& mask1);

  // Read access for the blender's geometry and for tests.
  int blockRows() const { return m_blockRows; }
  int blockCols() const { return m_blockCols; }
  int blockWidth() const { return m_blockWidth; }
  int blockHeight() const { return m_blockHeight; }
  int blockStep() const { return m_blockStep; }
  int searchWidth() const { return m_searchWidth; }
  int searchHeight() const { return m_searchHeight; }
  float maxDisX() const { return m_maxDisX; }
  float angleCheckDisNorm() const { return m_angleCheckDisNorm; }
  bool multiRes() const { return m_multiRes; }
  bool configured() const { return !m_blockMatchers.empty(); }
  const std::vector<cv::Rect>& validRegions0() const { return m_validRegions0; }
  const std::vector<cv::Rect>& validRegions1() const { return m_validRegions1; }
  const std::vector<int>& excludedRows() const { return m_excludedRows; }
  const std::vector<bool>& validRowFlags() const { return m_validRowFlags; }
  const std::vector<std::vector<bool>>& validBoxFlags() const { return m_validBoxFlags; }
  const std::vector<float>& rowTanAngleThres() const { return m_rowTanAngleThres; }
  const std::vector<float>& rowDisNormThres() const { return m_rowDisNormThres; }
  int frameCount() const { return m_frameCount; }
  const std::vector<std::vector<FinalMatch>>& finalMatches() const { return m_finalMatches; }
  const std::vector<std::vector<std::deque<StatusEntry>>>& statusBuf() const { return m_statusBuf; }
  const std::vector<bool>& staticRowFlags() const { return m_staticRowFlags; }
  const std::vector<bool>& rowSkipFlags() const { return m_rowSkipFlags; }
  const std::vector<DisRegion>& disRegions() const { return m_disRegions; }
  const std::vector<cv::Vec2i>& reCalcRowRanges() const { return m_reCalcRowRanges; }
  const std::vector<std::vector<ReMatchHint>>& reMatchRowDis() const { return m_reMatchRowDis; }
  const std::vector<cv::Rect>& validBeltRegions() const { return m_validBeltRegions; }
  const std::vector<std::shared_ptr<BlockMatcher>>& blockMatchers() const { return m_blockMatchers; }

 private:
  friend struct DynamicSticherProbe;  // tests set per-row state directly
  friend class lumo::flow::DynamicStitcher;  // the flow facade's build of the same core

  // Recreates the small map at a tenth of m_flow0 and zeroes it; false when that would be empty.
  bool PrepareSmallFlow();
  // Writes the blend of the row pair ending at block row i (1 ... m_blockRows) into the small map.
  void WritePairBlend(int i, const cv::Vec2f& cu, const cv::Vec2f& cd, const cv::Vec2f& pu,
                      const cv::Vec2f& pd, bool averaged);
  void FinishFlowMaps();
  // Shared scan of the region builders.
  template <typename Usable, typename Split>
  void BuildDisRegions(size_t rows, const Usable& usable, const Split& split);
  void UpdateWinnerRowMeans();
  // Puts seed into row seedRow of table and chain, then grows the chain downwards to last and
  // upwards to first through rows that have candidates.
  void GrowFriendChain(int seedRow, const MatchedRect& seed, int first, int last,
                       FriendTable& table, FriendChain& chain) const;
  float ChainConfidence(const FriendChain& chain) const;
  // Clears the first winner of rows in weak texture; status (when given) becomes 3 there.
  void ClearWeakTextureWinners(std::vector<int>* rowStatus);
  void SelectReMatches(std::vector<int>& rowStatus);
  void DropShortReMatchRegions(std::vector<int>& rowStatus);
  void ClearFinalRow(size_t row);
  std::vector<int> RowsOfReCalcRanges() const;
  // The best candidate of every re-match row becomes its only winner; other rows keep their
  // final matches as winners.
  void PickReMatchWinners();
  // Refines the first winner of the given rows (all non-static rows when null) on the
  // high-resolution belts.
  void RefineWinnersAtHighResolution(const std::vector<int>* rows);
  void UpdateFinalRowMeans();
  void PrepareFrame();
  void MatchFirstFrame(bool multiRes);
  void FinishFrame();
  float DisConsisThre() const;
  void ComputeValidRegions(const std::vector<int>& right, const std::vector<int>& left, int cols);

  int m_beltWidth = 60;
  int m_beltHeight = 1080;
  int m_hiResBeltWidth = 180;
  int m_hiResBeltHeight = 3240;
  int m_blockRows = 60;
  int m_blockCols = 7;
  int m_blockWidth = 0;
  int m_blockHeight = 0;
  int m_blockStep = 0;
  int m_searchWidth = 0;
  int m_searchHeight = 0;
  int m_alphaIndex = 0;
  float m_flowFillMin = 0.25f;
  float m_flowFillMax = 0.75f;
  int m_minDisRegionSize = 3;
  float m_maxDisX = -1.0f;
  float m_maxDisNorm = 0.0f;
  float m_pixelAngle = 0.0f;
  float m_angleCheckDisNorm = 0.0f;
  float m_weakTexThre = 0.0f;
  Lens::LENSTYPE m_lensType = 0;
  std::vector<std::vector<cv::Rect>> m_templateBlockGrids;
  std::vector<std::vector<cv::Rect>> m_searchBlockGrids;
  int m_frameCount = 0;
  int m_runMode = 0;
  std::vector<cv::Rect> m_validRegions0;
  std::vector<cv::Rect> m_validRegions1;
  int m_skipMatching = 0;
  int m_fullReMatchPeriod = 20;
  bool m_detectStatic = true;
  bool m_preBlur = true;
  bool m_keepLowDisRegions = true;
  bool m_blockInsideOnly = false;
  bool m_multiRes = false;
  bool m_filterWeakTex = false;
  cv::Mat m_texMask;
  cv::Mat m_detailMask;
  cv::Mat m_img0, m_img1;
  cv::Mat m_hiResImg0, m_hiResImg1;
  cv::Mat_<cv::Vec2f> m_smallFlow;
  cv::Mat_<cv::Vec2f> m_flow0, m_flow1;
  std::vector<bool> m_rowSkipFlags;
  std::vector<bool> m_prevRowSkipFlags;
  std::vector<bool> m_staticRowFlags;
  std::vector<std::vector<float>> m_blockTexRichness;
  std::vector<std::vector<FinalMatch>> m_finalMatches;
  std::vector<cv::Vec2f> m_aveRowDis;
  std::vector<cv::Vec2f> m_prevAveRowDis;
  std::vector<DisRegion> m_disRegions;
  std::vector<std::vector<std::deque<StatusEntry>>> m_statusBuf;
  int m_statusHistoryLen = 10;
  std::vector<cv::Vec2i> m_reCalcRowRanges;
  std::vector<std::vector<ReMatchHint>> m_reMatchRowDis;
  std::vector<std::vector<MatchedRect>> m_possibleMatches;
  std::vector<std::vector<MatchedRect>> m_winnerMatches;
  std::vector<int> m_excludedRows;
  std::vector<cv::Vec2i> m_excludedRanges;
  std::vector<bool> m_excludedRowFlags;
  std::vector<bool> m_validRowFlags;
  std::vector<std::vector<bool>> m_validBoxFlags;
  std::vector<cv::Rect> m_validBeltRegions;
  float m_angleConsisThre = 0.87f;
  float m_disConsisThre = -1.0f;
  std::vector<float> m_rowTanAngleThres;
  std::vector<float> m_rowDisNormThres;
  cv::Mat m_beltMask0, m_beltMask1;
  cv::Rect m_occlusionRegion;
  bool m_sorrarStandUp = false;
  std::vector<std::shared_ptr<BlockMatcher>> m_blockMatchers;
  int m_numTasks = 6;
  std::string m_name;
  // Rules of the flow facade's build: occlusion for any camera, no excluded-row flags in the
  // single-image flow.
  bool m_facadeRules = false;
};

}  // namespace vlm
