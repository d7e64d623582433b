// Reaches into the seam tracker's state, so that each step can be fed hand-built matches.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "multilens_stitcher/DynamicStitcher/DynamicStitcher.h"

namespace vlm {
namespace stitcher_ostra {

// Holds only a reference, so the stitcher must outlive the peer, and changes made through it land
// in the live object. Nothing here calls init or run: a test calls init first, fills the inputs of
// one step, runs that step and reads the results. The forwarders add no checks, so a wrong row or
// list size reaches the stitcher as it is.
class DynamicStitcherTestPeer {
 public:
  explicit DynamicStitcherTestPeer(DynamicStitcher& s) : s_(s) {}

// Defines an accessor with the field's own name that returns it by reference, so an assignment
// such as p.matches()[3] = {...} writes into the stitcher itself and not into a copy.
#define VLM_DS_FIELD(field) \
  auto& field() { return s_.field; }
  VLM_DS_FIELD(regionWidth)
  VLM_DS_FIELD(regionHeight)
  VLM_DS_FIELD(rowNum)
  VLM_DS_FIELD(colNum)
  VLM_DS_FIELD(blockWidth)
  VLM_DS_FIELD(blockHeight)
  VLM_DS_FIELD(rowStep)
  VLM_DS_FIELD(searchWidth)
  VLM_DS_FIELD(searchHeight)
  VLM_DS_FIELD(templRects)
  VLM_DS_FIELD(searchRects)
  VLM_DS_FIELD(noBlackRects0)
  VLM_DS_FIELD(noBlackRects1)
  VLM_DS_FIELD(frameCount)
  VLM_DS_FIELD(seamIndex)
  VLM_DS_FIELD(img0)
  VLM_DS_FIELD(img1)
  VLM_DS_FIELD(texMask)
  VLM_DS_FIELD(texRichness)
  VLM_DS_FIELD(smallFlow)
  VLM_DS_FIELD(coarseMatches)
  VLM_DS_FIELD(possibleMatches)
  VLM_DS_FIELD(matches)
  VLM_DS_FIELD(secondMatches)
  VLM_DS_FIELD(mergedPtDis)
  VLM_DS_FIELD(avePtDis)
  VLM_DS_FIELD(lastAvePtDis)
  VLM_DS_FIELD(chosenMatches)
  VLM_DS_FIELD(noMatchRows)
  VLM_DS_FIELD(lastNoMatchRows)
  VLM_DS_FIELD(staticRows)
  VLM_DS_FIELD(disRegions)
  VLM_DS_FIELD(statusRing)
  VLM_DS_FIELD(statusRingSize)
  VLM_DS_FIELD(reCalcRowRanges)
  VLM_DS_FIELD(reCalcRangeSeeds)
  VLM_DS_FIELD(reMatchInterval)
  VLM_DS_FIELD(secondMatchSwitch)
  VLM_DS_FIELD(matchers)
  VLM_DS_FIELD(threadNum)
#undef VLM_DS_FIELD

  static cv::Vec2i taskRows(int k, int n, int tasks) {
    return DynamicStitcher::taskRows(k, n, tasks);
  }
  void pushStatusFixedSize(const blockStatus& st, int row, int col) {
    s_.pushStatusFixedSize(st, row, col);
  }
  void calcBlockTexRichness() { s_.calcBlockTexRichness(); }
  void detectStaticRegion() { s_.detectStaticRegion(); }
  void coarseBlockMatchingWithTexConstraint(int row, std::vector<cv::Mat>& maps, int k) {
    s_.coarseBlockMatchingWithTexConstraint(row, maps, k);
  }
  // The second argument is fixed to true, so the other setting cannot be reached through the peer.
  void matchRowsInTasks(const std::vector<int>& rows) { s_.matchRowsInTasks(rows, true); }
  void getPossibleMatches(int row, const std::vector<cv::Mat>& maps) {
    s_.getPossibleMatches(row, maps);
  }
  void updateDisRegions2(float th) { s_.updateDisRegions2(th); }
  void pureDisRegions() { s_.pureDisRegions(); }
  void pureMatches8() { s_.pureMatches8(); }
  void pureMatchesImpl8() { s_.pureMatchesImpl8(); }
  void pureMatchesImplImpl8(int row, cv::Vec2f ref, matchedRect& out) {
    // Leaves out as it was when no candidate fits ref, so the caller must give it a value
    // beforehand.
    s_.pureMatchesImplImpl8(row, ref, out);
  }
  void pureMatchesImplImpl8(int refRow, int row, std::vector<std::pair<matchedRect, bool>>& rm,
                            std::vector<std::pair<int, matchedRect>>& chain) {
    // When a candidate fits, rm[row] is marked and the match is appended to chain; otherwise chain
    // stays as it was. rm is indexed by strip row and needs entries for both row and refRow.
    s_.pureMatchesImplImpl8(refRow, row, rm, chain);
  }
  void processOverlapRegion(
      const std::vector<std::vector<std::vector<std::pair<int, matchedRect>>>>& chains,
      const std::vector<int>& best, std::vector<std::vector<matchedRect>>& out) {
    // best holds one chain index per region. Rows of out without a lasting conflict keep their
    // entries, so the caller fills in the first region's matches before the call.
    s_.processOverlapRegion(chains, best, out);
  }
  void fineDivide(int row, std::vector<cv::Vec2f> dis, std::vector<matchedRect>& out) {
    // dis arrives by value, so a test can pass a braced list, and changes the stitcher makes to it
    // do not come back.
    s_.fineDivideHorizontalMatchesImpl(row, dis, out);
  }
  void fineDivide2(int row, std::vector<cv::Vec2f> dis, std::vector<matchedRect>& out) {
    s_.fineDivideHorizontalMatchesImpl2(row, dis, out);
  }
  void regainSecondMatches(const std::vector<bool>& flags, std::vector<int>& states) {
    s_.regainSecondMatches(flags, states);
  }
  void pairSearch(int row, std::vector<std::vector<std::pair<matchedRect, int>>>& lists) {
    // Forwards to the overload of regainSecondMatches that works on one row; the separate name
    // tells it from the one with flags and states.
    s_.regainSecondMatches(row, lists);
  }
  void pureSecondMatches(int row, std::vector<std::vector<std::pair<matchedRect, int>>>& lists) {
    s_.pureSecondMatches(row, lists);
  }
  void pureSecondMatchesImpl(const std::vector<std::pair<matchedRect, int>>& list, cv::Vec2f dis,
                             int& index) {
    s_.pureSecondMatchesImpl(list, dis, index);
  }
  void updateDisRegions2WithSecondMatch2(float th, std::vector<matchRegion>& regions) {
    s_.updateDisRegions2WithSecondMatch2(th, regions);
  }
  void checkMatchImpl(cv::Rect t, cv::Rect s, float th, int& status, float& score, int k) {
    s_.checkMatchImpl(t, s, th, status, score, k);
  }
  void checkImage2() { s_.checkImage2(); }
  std::vector<int> reMatchRowList() const { return s_.reMatchRowList(); }
  void reMatchImage() { s_.reMatchImage(); }
  void clearRematchFailedRow() { s_.clearRematchFailedRow(); }
  void updateDisRegions(float th) { s_.updateDisRegions(th); }
  void updateReCalcRowRange3() { s_.updateReCalcRowRange3(); }
  void updateReCalcRowRange2(std::vector<bool> rows) { s_.updateReCalcRowRange2(rows); }
  void updateSuccMatches(std::vector<bool> rows) { s_.updateSuccMatches(rows); }
  void pureMatchesForReMatch() { s_.pureMatchesForReMatch(); }
  void pureMatchesForExpandDisregion(int row, cv::Vec2f dis, matchedRect& out) {
    s_.pureMatchesForExpandDisregion(row, dis, out);
  }
  void expandDisRegionWithSecondMatches(std::vector<int>& states) {
    s_.expandDisRegionWithSecondMatches(states);
  }
  void expandDisRegionWithSecondMatches2(std::vector<int>& states) {
    s_.expandDisRegionWithSecondMatches2(states);
  }
  void updateMergedPtDis() { s_.updateMergedPtDis(); }
  // Sets the disparity that the flow layout reads, so it has to run before that step.
  void updateAvePtDisWithSecondMatch2() { s_.updateAvePtDisWithSecondMatch2(); }
  // Ends by making avePtDis the previous disparity, so a repeated call can give another flow for
  // the same input: 4 now and 2 before give 3, then 4 and 4 give 4.
  void updateFlowMapAveForMergedPtdis2() { s_.updateFlowMapAveForMergedPtdis2(); }

 private:
  DynamicStitcher& s_;
};

}  // namespace stitcher_ostra
}  // namespace vlm
