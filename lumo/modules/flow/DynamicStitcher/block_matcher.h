// vlm::dynamic_stitcher::BlockMatcher: per block row of two belt images (image 0 gives the
// templates, image 1 is searched), candidate disparities from FFT template matching, refined
// hints at a higher resolution, and single match checks. Rows are matched by 6 TBB tasks, each
// with its own template matcher; a block matcher serves one caller at a time.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "flow/DynamicStitcher/mytemplmatch.h"

namespace vlm {
namespace dynamic_stitcher {

// A candidate match of a block row.
struct MatchedRect {
  cv::Rect rect;      // region of image 0 (one block or a run of adjacent blocks)
  cv::Vec2f dis;      // position in image 1 minus position in image 0
  float score = 0;    // correlation peak, or the mean peak over the run
  float confidence = 0;
};

// Orders candidates by confidence, highest first; ties keep their order, so every standard
// library gives the same list.
void SortByConfidence(std::vector<MatchedRect>& matches);

// The coarse record of one template block; all zero when the block was not matched.
struct BlockMatch {
  cv::Point2f centre;
  cv::Vec2f dis;
  float score = 0;
};

class BlockMatcher {
 public:
  BlockMatcher() = default;
  virtual ~BlockMatcher() = default;

  void Init(int beltWidth, int beltHeight, int blockRows, int blockCols, float angleCheckDisNorm,
            float maxDisX, float pixelAngle, bool blockInsideOnly,
            const std::vector<cv::Rect>& validRegions0, const std::vector<cv::Rect>& validRegions1);
  // validRegions0 and validRegions1 need an entry per block row.
  void ConstructBlockGrid(bool blockInsideOnly, const std::vector<cv::Rect>& validRegions0,
                          const std::vector<cv::Rect>& validRegions1);

  void SetBlockGrid(const std::vector<std::vector<cv::Rect>>& templateGrids,
                    const std::vector<std::vector<cv::Rect>>& searchGrids);
  void SetImage(const cv::Mat& img0, const cv::Mat& img1);
  void SetTexRichness(const std::vector<std::vector<float>>& richness);
  void SetStaticRowFlag(const std::vector<bool>& flags);
  void SetValidBoxFlag(const std::vector<std::vector<bool>>& flags);
  void SetRowTanAngleThres(const std::vector<float>& limits);
  void SetRowDisNormThres(const std::vector<float>& limits);
  void SetHintMatches(const std::vector<std::vector<MatchedRect>>& hints, float sx, float sy);
  void GetPossibleMatches(std::vector<std::vector<MatchedRect>>& matches) const;
  void ReMallocMatcheArray();

  // Coarse matching and candidate matches of every non-static row, or of the listed rows.
  void Match(const cv::Mat& img0, const cv::Mat& img1);
  void Match(const cv::Mat& img0, const cv::Mat& img1, const std::vector<int>& rows);
  // Refinement of the first hint of every non-static row, or of the listed rows; out gets an
  // entry per block row and keeps the entries of rows that were not refined.
  void MatchWithHint(const cv::Mat& img0, const cv::Mat& img1,
                     std::vector<std::pair<cv::Vec2f, float>>& out);
  void MatchWithHint(const cv::Mat& img0, const cv::Mat& img1, const std::vector<int>& rows,
                     std::vector<std::pair<cv::Vec2f, float>>& out);

  void CoarseBlockMatching(int row, std::vector<cv::Mat>& maps, int task);
  void CalcPossibleMatches(int row, const std::vector<cv::Mat>& maps);
  void BlockMatchingWithHint(const MatchedRect& hint, int row, float radius, cv::Vec2f& dis,
                             float& score, int task);
  void CheckMatch(cv::Rect templRect, cv::Rect searchRect, float thres, int& ok, float& score,
                  int task);

  int beltWidth() const { return m_beltWidth; }
  int beltHeight() const { return m_beltHeight; }
  int blockRows() const { return m_blockRows; }
  int blockCols() const { return m_blockCols; }
  int blockWidth() const { return m_blockWidth; }
  int blockHeight() const { return m_blockHeight; }
  int blockStep() const { return m_blockStep; }
  int searchWidth() const { return m_searchWidth; }
  int searchHeight() const { return m_searchHeight; }
  float tanAngleThres() const { return m_tanAngleThres; }
  float texThres() const { return m_texThres; }
  float pixelAngle() const { return m_pixelAngle; }
  bool addEdgeBlock() const { return m_addEdgeBlock; }
  int threadNum() const { return m_threadNum; }
  size_t matcherCount() const { return m_matchers.size(); }
  const std::vector<std::vector<cv::Rect>>& templateBlockGrids() const { return m_templateBlockGrids; }
  const std::vector<std::vector<cv::Rect>>& searchBlockGrids() const { return m_searchBlockGrids; }
  const std::vector<std::vector<bool>>& validBoxFlags() const { return m_validBoxFlags; }
  const std::vector<std::vector<BlockMatch>>& blockMatches() const { return m_blockMatches; }
  const std::vector<std::vector<MatchedRect>>& hintMatches() const { return m_hintMatches; }
  const std::vector<float>& rowTanAngleThres() const { return m_rowTanAngleThres; }
  const std::vector<float>& rowDisNormThres() const { return m_rowDisNormThres; }

 private:
  friend struct BlockMatcherProbe;  // tests set coarse records directly

  // Runs body(task, first, last) for m_threadNum contiguous chunks of `count` items in one task
  // group and waits; an exception of a task reaches the caller here.
  template <typename Body>
  void RunChunks(int count, const Body& body);

  int m_beltWidth = 60;
  int m_beltHeight = 1080;
  int m_blockRows = 60;
  int m_blockCols = 7;
  int m_blockWidth = 0;
  int m_blockHeight = 0;
  int m_blockStep = 0;
  int m_searchWidth = 0;
  int m_searchHeight = 0;
  std::vector<std::vector<cv::Rect>> m_templateBlockGrids;
  std::vector<std::vector<cv::Rect>> m_searchBlockGrids;
  std::vector<std::vector<bool>> m_validBoxFlags;
  std::vector<std::vector<float>> m_blockTexRichness;
  std::vector<bool> m_staticRowFlags;
  std::vector<std::vector<BlockMatch>> m_blockMatches;
  std::vector<std::vector<MatchedRect>> m_possibleMatches;
  float m_tanAngleThres = 1.0f;
  std::vector<float> m_rowTanAngleThres;
  std::vector<float> m_rowDisNormThres;
  float m_texThres = 5.0f;
  float m_angleCheckDisNorm = 0;
  float m_maxDisX = 0;
  float m_pixelAngle = 0;
  std::vector<std::vector<MatchedRect>> m_hintMatches;
  bool m_addEdgeBlock = true;
  cv::Mat m_img0;
  cv::Mat m_img1;
  std::vector<std::shared_ptr<myMatchTemplate>> m_matchers;
  int m_threadNum = 6;
};

}  // namespace dynamic_stitcher
}  // namespace vlm
