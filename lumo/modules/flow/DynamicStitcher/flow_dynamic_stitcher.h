// lumo::flow::DynamicStitcher: the dynamic stitcher as algorithm 6 of the optical-flow facade,
// configured in one call from a parameter record. It runs the same core as vlm::DynamicSticher.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "flow/DynamicStitcher/dynamic_stitcher.h"

namespace lumo {
namespace flow {

struct DynamicStitcherParams {
  int blockRows = 60;
  int blocksPerRow = 7;
  int beltWidth = -1;
  int beltHeight = -1;
  int hiResBeltWidth = -1;
  int hiResBeltHeight = -1;
  float pixelAngle = -1.0f;
  int minDisRegionSize = -1;    // negative keeps the default
  float angleConsisThre = -1.0f;
  float maxDisNorm = -1.0f;     // negative: not applied
  std::vector<cv::Vec2f> rowTanAngleThres;
  std::vector<cv::Vec2f> rowDisNormThres;
  std::vector<cv::Vec2i> excludedRanges;
  bool filterWeakTex = false;
  float weakTexThre = -1.0f;
  float flowFillMin = -1.0f;    // negative keeps the defaults
  float flowFillMax = -1.0f;
  int spareInt = 20;
  std::string name;
  bool blockInsideOnly = false;
  std::vector<cv::Mat> beltMasks;  // 8-bit, 0 = picture
  cv::Rect occlusionRegion;
  std::vector<cv::Mat> beltMaps;   // 2-channel float belt-to-fisheye maps
};

class DynamicStitcher {
 public:
  DynamicStitcher();
  virtual ~DynamicStitcher() = default;

  // Configures nothing (but the occlusion) unless the record holds two belt maps or two masks.
  void Init(const DynamicStitcherParams& params);
  void Init(const cv::Mat& map0, const cv::Mat& map1, int skipMatching, int fullReMatchPeriod,
            std::string name, bool blockInsideOnly, bool keepLowDisRegions, bool detectStatic,
            bool preBlur, int beltWidth, int beltHeight, int hiResBeltWidth, int hiResBeltHeight,
            int blockRows, int blocksPerRow, float pixelAngle);
  // Returns at once, flows untouched, when the stitcher is not configured.
  void Run(const cv::Mat& img0, const cv::Mat& img1, cv::Mat& flow0, cv::Mat& flow1, int mode);

  void InitNoBlackArea(const cv::Mat& map0, const cv::Mat& map1) { m_core.InitNoBlackArea(map0, map1); }
  void InitNoBlackAreaUsingMask(const cv::Mat& mask0, const cv::Mat& mask1) {
    m_core.InitNoBlackAreaUsingMask(mask0, mask1);
  }
  void CalcExcludedRowsFromExcludedRanges(const std::vector<cv::Vec2i>& ranges,
                                          std::vector<int>& rows) const {
    m_core.CalcExcludedRowsFromExcludedRanges(ranges, rows);
  }
  void UpdatePreSettedValidBoxFlags() { m_core.UpdatePreSettedValidBoxFlags(); }
  static void ResizeBlockGrids(const std::vector<std::vector<cv::Rect>>& in,
                               std::vector<std::vector<cv::Rect>>& out, float sx, float sy) {
    vlm::DynamicSticher::ResizeBlockGrids(in, out, sx, sy);
  }

  // Read access to the shared core.
  const vlm::DynamicSticher& core() const { return m_core; }
  const cv::Mat& beltMask0() const { return m_core.m_beltMask0; }
  const cv::Mat& beltMask1() const { return m_core.m_beltMask1; }
  const cv::Rect& occlusionRegion() const { return m_core.m_occlusionRegion; }
  float flowFillMin() const { return m_core.m_flowFillMin; }
  float flowFillMax() const { return m_core.m_flowFillMax; }
  int minDisRegionSize() const { return m_core.m_minDisRegionSize; }
  float angleConsisThre() const { return m_core.m_angleConsisThre; }
  bool filterWeakTex() const { return m_core.m_filterWeakTex; }
  float weakTexThre() const { return m_core.m_weakTexThre; }

 private:
  vlm::DynamicSticher m_core;
};

}  // namespace flow
}  // namespace lumo
