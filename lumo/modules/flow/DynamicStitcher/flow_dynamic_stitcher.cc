/*
 * Adapts the shared core to a facade whose settings arrive in one parameter record. The record
 * form of Init stores the occlusion region and the masks in the core, calls the long form of Init,
 * and then applies the optional thresholds. Run hands the images and flows to that same core, so
 * Init has to come first for flows to be produced.
 */
#include "flow/DynamicStitcher/flow_dynamic_stitcher.h"

#include <utility>

namespace lumo {
namespace flow {

DynamicStitcher::DynamicStitcher() {
  m_core.m_facadeRules = true;
  m_core.m_maxDisX = 3.0f;
}

void DynamicStitcher::Init(const cv::Mat& map0, const cv::Mat& map1, int skipMatching,
                           int fullReMatchPeriod, std::string name, bool blockInsideOnly,
                           bool keepLowDisRegions, bool detectStatic, bool preBlur, int beltWidth,
                           int beltHeight, int hiResBeltWidth, int hiResBeltHeight, int blockRows,
                           int blocksPerRow, float pixelAngle) {
  // The core recomputes the largest horizontal disparity on every Init.
  m_core.Init(map0, map1, skipMatching, fullReMatchPeriod, std::move(name), blockInsideOnly,
              keepLowDisRegions, detectStatic, preBlur, beltWidth, beltHeight, hiResBeltWidth,
              hiResBeltHeight, blockRows, blocksPerRow, pixelAngle);
}

void DynamicStitcher::Init(const DynamicStitcherParams& p) {
  m_core.m_occlusionRegion = p.occlusionRegion;
  // The occlusion region is already stored when this returns, while the other settings keep their
  // earlier values. Two maps alone or two masks alone are enough to go on; with masks alone, map0
  // and map1 reach the core as empty matrices.
  if (p.beltMaps.size() < 2 && p.beltMasks.size() < 2) return;
  if (p.beltMasks.size() == 2) {
    m_core.m_beltMask0 = p.beltMasks[0];
    m_core.m_beltMask1 = p.beltMasks[1];
  }
  cv::Mat map0, map1;
  if (p.beltMaps.size() == 2) {
    map0 = p.beltMaps[0];
    map1 = p.beltMaps[1];
  }
  Init(map0, map1, 0, 20, p.name, p.blockInsideOnly, true, true, true, p.beltWidth, p.beltHeight,
       p.hiResBeltWidth, p.hiResBeltHeight, p.blockRows, p.blocksPerRow, p.pixelAngle);
  if (!p.excludedRanges.empty()) m_core.SetExcludedRange(p.excludedRanges);
  // flowFillMin alone decides whether the pair is passed on, so a record that sets it must set
  // flowFillMax as well.
  if (p.flowFillMin >= 0) m_core.SetFlowFillingRange(p.flowFillMin, p.flowFillMax);
  if (p.minDisRegionSize >= 0) m_core.SetMinDisRegionSize(p.minDisRegionSize);
  if (p.angleConsisThre >= 0) m_core.SetAngleConsisThre(p.angleConsisThre);
  if (p.maxDisNorm >= 0) m_core.SetMaxDisNorm(p.maxDisNorm);
  if (!p.rowTanAngleThres.empty()) m_core.SetRowTanAngleThres(p.rowTanAngleThres);
  if (!p.rowDisNormThres.empty()) m_core.SetRowDisNormThres(p.rowDisNormThres);
  if (p.filterWeakTex) m_core.SetFlagOfFilterMatchesInWeakTex(true, p.weakTexThre);
}

void DynamicStitcher::Run(const cv::Mat& img0, const cv::Mat& img1, cv::Mat& flow0,
                          cv::Mat& flow1, int mode) {
  m_core.Run(img0, img1, flow0, flow1, mode);
}

}  // namespace flow
}  // namespace lumo
