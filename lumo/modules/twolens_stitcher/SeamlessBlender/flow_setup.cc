// Set-up of the two engines that measure the belt displacement (the DIS flow and the dynamic
// stitcher), their resets, and the belt row ranges of hands, cold shoe and camera bottom.
#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>

#include "flow/optical_flow.h"
#include "logging/llog.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"
#include "twolens_stitcher/SeamlessBlender/lens_type_rules.h"

// Readies the engine that measures how far the two lenses disagree along the belt, and turns
// angles on the belt into rows for it. Both engines look only at the flowRect part of the two
// fisheye-to-line maps, so those maps and flowRect must be in place first. Limits are held in
// degrees and divided by the degrees per belt row, which keeps them right for another belt size.
// When the belt is limited by view or displacement, initDynamicBelt prepares the helper, and
// CalcDynamicBeltRegions then picks the regions for a frame and gives them to the engine and the
// caller.
#define SBF_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

namespace {

// The part of a belt map the engines see; empty when the rectangle does not fit the map.
cv::Mat cut(const cv::Mat& map, const cv::Rect& rect) {
  // The intersection equals rect only if rect lies wholly inside the map, so a partly overlapping
  // rectangle is refused rather than clipped. The result is a view of the map's data, not a copy.
  const cv::Rect all(0, 0, map.cols, map.rows);
  if (rect.empty() || (rect & all) != rect) return cv::Mat();
  return map(rect);
}

}  // namespace

// Before the line maps are built their row count is 0, so beltHeight stands in and the angle
// conversions still have a divisor.
float SeamlessBlenderImpl::degreesPerBeltRow() const {
  const int rows = leftFisheye2LineMap.rows > 0 ? leftFisheye2LineMap.rows : beltHeight;
  return (beltEndAngle - beltStartAngle) / static_cast<float>(rows);
}

// The cast drops the fraction and the result is clamped to 0 .. flowRect.height - 1, so angles off
// the belt land on its first or last row. With beltStartAngle -200 and d 0.5, -190 gives (10 /
// 0.5) = row 20, while -210 gives -20 and is clamped to 0.
int SeamlessBlenderImpl::beltRowOfAngle(float angle, float d) const {
  const int row = static_cast<int>((angle - beltStartAngle) / d);
  return std::min(std::max(row, 0), std::max(flowRect.height - 1, 0));
}

// Replaces the engine with a new one, so settings, masks and history held by the old one are gone.
// Callers must hand the valid region masks over again, as resetOpticalFlow does.
void SeamlessBlenderImpl::initDISFlow() {
  opticalFlow = std::make_shared<lumo::of::OpticalFlow>(lumo::of::ALGO_FDS, false);
  const float d = degreesPerBeltRow();
  // The vertical limits are angles turned into rows: at d = 0.37037 they come to about 2, 4 and 2
  // rows, and at half that d to twice as many.
  opticalFlow->setMaxDisparity(cv::Vec2f(static_cast<float>(flowRect.width), 0.7407f / d),
                               cv::Vec2f(1.4814f / d, 0.7407f / d));
  // Any stitch mode other than 0 and 1 leaves the engine's own filter level in place.
  switch (static_cast<int>(stitchModeOfDIS)) {
    case 1:
      opticalFlow->setTemporalMedianFilterLevelInDIS(lumo::of::TEMPORAL_FILTER_3_FRAMES);
      break;
    case 0:
      opticalFlow->setTemporalMedianFilterLevelInDIS(lumo::of::TEMPORAL_FILTER_10_FRAMES);
      break;
    default: break;
  }
  opticalFlow->blurSigma = 0.8f;
  if (realTimeRunning) opticalFlow->setPatchStrideInDIS(4);
  if (lens0Type() == 64) opticalFlow->setUseLowTextureConstraintInDIS(true, 800.0f);
  opticalFlow->init(lumo::of::ALGO_FDS, 0, 0);
}

bool SeamlessBlenderImpl::needNarrowBeltForDynamicStitch() {
  return lens_rules::in(lens_rules::kNarrowBeltForDynamicStitch, lens0Type());
}

// Checks the maps, then sets the stitcher up in three steps: lens type and geometry, Init, and the
// tuning per lens type. Refused input gives kErrCanceled and an exception during set-up gives
// kErrException. Threshold setters run after Init, and where two of them set the same limit the
// later one wins.
lumo::aError SeamlessBlenderImpl::initDynamicStitcher(int matchMode, int rematchPeriod,
                                                      std::string name, bool useHandRanges,
                                                      bool rematchFilter, bool detectStaticRegions,
                                                      bool preBlur, int gridRows,
                                                      int blocksPerRow) {
  if (leftFisheye2LineMap.empty() || rightFisheye2LineMap.empty()) {
    return lumo::aError(lumo::kErrCanceled, "", "lumo");
  }
  {
    // A map whose x channel is zero throughout has no usable entry, since the belt remap fills
    // wherever an entry is not positive.
    cv::Mat x;
    cv::extractChannel(leftFisheye2LineMap, x, 0);
    if (cv::countNonZero(x) == 0) return lumo::aError(lumo::kErrCanceled, "", "lumo");
  }
  const cv::Mat left = cut(leftFisheye2LineMap, flowRect);
  const cv::Mat right = cut(rightFisheye2LineMap, flowRect);
  if (left.empty() || right.empty()) {
    SBF_LOG(E, "initDynamicStitcher") << "lumo: the flow rectangle lies outside the belt";
    return lumo::aError(lumo::kErrCanceled, "", "lumo");
  }
  try {
    Lens::LENSTYPE L = lens0Type();
    // The lens table overrides the caller's blocksPerRow, but only for lens types that are also in
    // the narrow-belt table.
    int blocks = blocksPerRow;
    if (needNarrowBeltForDynamicStitch() && lens_rules::in(lens_rules::kThreeBlocksPerRow, L)) {
      blocks = 3;
    }
    const float d = degreesPerBeltRow();
    dynamicStitcher.SetLensType(L);
    if (L == 33) {
      // The region starts 4.44 degrees' worth of pixels right of the belt centre and runs to the
      // right edge; the added 0.5 rounds to nearest. With d = 0.37037 and a width of 60, o is
      // 11.99 + 30 + 0.5, cut to 42, which leaves 18 columns.
      const int o = static_cast<int>(4.44f / d + static_cast<float>(flowRect.width) * 0.5f + 0.5f);
      dynamicStitcher.SetOcclusionRegionForSORRAR(
          cv::Rect(o, static_cast<int>((59.0f - beltStartAngle) / d + 0.5f), flowRect.width - o,
                   static_cast<int>(74.0f / d + 0.5f)));
    }
    // The pair stays -1 unless multi-resolution matching is on. Otherwise the full belt is scaled
    // by the share of the belt that flowRect covers: a full width of 400, a belt width of 200 and
    // a flowRect width of 60 give 120. The frame code sizes its full belts by the same ratio, so
    // the two must change together.
    int fullWidth = -1, fullHeight = -1;
    if (multiResMatchFlag) {
      fullWidth =
          static_cast<int>(static_cast<float>(fullBeltWidth) * static_cast<float>(flowRect.width) /
                           static_cast<float>(beltWidth));
      fullHeight =
          static_cast<int>(static_cast<float>(fullBeltHeight) *
                           static_cast<float>(flowRect.height) / static_cast<float>(beltHeight));
    }
    dynamicStitcher.SetSORRARStandUp(standUpFlag);
    dynamicStitcher.Init(left, right, matchMode, rematchPeriod, name,
                         lens_rules::in(lens_rules::kLensFamilySwitch, L), rematchFilter,
                         detectStaticRegions, preBlur, flowRect.width, flowRect.height, fullWidth,
                         fullHeight, gridRows, blocks, d);
    if (useHandRanges && !droneFlag) {
      std::vector<cv::Vec2i> ranges;
      calcDynamicStitcherHandConstrainstRanges(ranges);
      dynamicStitcher.SetExcludedRange(ranges);
    }

    // The pixel limits below are written for a belt of 0.37037 degrees per row, and k rescales
    // them. At d = 0.185185 k is 2, so a limit of 28 becomes 56 rows for the same angle.
    const float k = 0.37037036f / d;
    L = lens0Type();
    // For lens type 33 with a map wider than 149 columns the whole tuning block is skipped, and
    // only the last step, which depends on the lens table or kessaMaskFlag, can still apply.
    const bool onlyKessaStep = L == 33 && mapWidth > 149;
    if (!onlyKessaStep) {
      if (L == 33) dynamicStitcher.SetFlowFillingRange(0.3333333f, 0.6666667f);
      L = lens0Type();
      if (lens_rules::in(lens_rules::kMinDisRegionSize4, L)) dynamicStitcher.SetMinDisRegionSize(4);
      L = lens0Type();
      if (lens_rules::in(lens_rules::kAngleConsistency997, L))
        dynamicStitcher.SetAngleConsisThre(0.997f);
      L = lens0Type();
      if (lens_rules::in(lens_rules::kRowThresholdTuning, L)) {
        dynamicStitcher.SetMaxDisNorm(28.0f * k);
        dynamicStitcher.SetAngleConsisThre(0.99f);
        const float t = 0.6483608f;
        dynamicStitcher.SetRowTanAngleThres(
            {{4, t}, {5, t}, {6, t}, {7, t}, {54, t}, {55, t}, {56, t}, {57, t}});
        dynamicStitcher.SetRowDisNormThres({{4, 7 * k},
                                            {5, 7 * k},
                                            {6, 8 * k},
                                            {7, 8 * k},
                                            {54, 8 * k},
                                            {55, 7 * k},
                                            {56, 7 * k},
                                            {57, 7 * k}});
        dynamicStitcher.SetFlagOfFilterMatchesInWeakTex(true, 25.0f * k);
      }
      L = lens0Type();
      if (L == 64) dynamicStitcher.SetMaxDisNorm(30.0f * k);
    }
    L = lens0Type();
    // Comes last on purpose of order: it replaces limits set above. A lens of type 64 with
    // kessaMaskFlag set ends at 28 * k, not at the 30 * k it was just given.
    if (lens_rules::in(lens_rules::kMaxDisNormWithAngle099, L) || kessaMaskFlag) {
      dynamicStitcher.SetMaxDisNorm((L == 77 ? 25.0f : 28.0f) * k);
      dynamicStitcher.SetAngleConsisThre(0.99f);
    }
  } catch (const std::exception& ex) {
    SBF_LOG(E, "initDynamicStitcher") << "lumo: dynamic stitcher set-up failed: " << ex.what();
    return lumo::aError(lumo::kErrException, "", "lumo");
  }
  // Reached only when every step has succeeded. Until then getOpFisheye2SphereMap answers
  // kErrUninited for flow type 4, unless a test flow step is installed.
  dynamicStitcherReady = true;
  return lumo::aError();
}

// Gives the belt rows to exclude, as first and last row. The seam at -180 and 180 degrees is
// covered by 10 degrees on either side, one range at each end of the belt.
void SeamlessBlenderImpl::calcDynamicStitcherHandConstrainstRanges(std::vector<cv::Vec2i>& ranges) {
  const float d = degreesPerBeltRow();
  const auto range = [&](float a, float b) {
    return cv::Vec2i(beltRowOfAngle(a, d), beltRowOfAngle(b, d));
  };
  // These two video modes use one range only, and neither the stand-up shift nor the cold shoe
  // changes it.
  if (bulletTimeVideoFlag || selfi4KVideoFlag) {
    ranges.assign(1, range(-190.0f, -170.0f));
    return;
  }
  const float s = standUpFlag ? -90.0f : 0.0f;
  const int c = coldShoeFlag;
  ranges.assign(2, cv::Vec2i());
  // A coldShoeFlag of 1 widens both ranges, 2 only the second and 3 only the first. With flag 3
  // and standUpFlag set, the first runs from -280 to -212 degrees and the second from 80 to 100.
  ranges[0] = range(-190.0f + s, ((c == 1 || c == 3) ? -122.0f : -170.0f) + s);
  ranges[1] = range(((c == 1 || c == 2) ? 122.0f : 170.0f) + s, 190.0f + s);
}

void SeamlessBlenderImpl::calcCodeShoeRangesInBelt(std::vector<cv::Vec2i>& ranges) {
  ranges.clear();
  const float d = degreesPerBeltRow();
  const float s = standUpFlag ? -90.0f : 0.0f;
  const int c = coldShoeFlag;
  const cv::Vec2i a(beltRowOfAngle(-180.0f + s, d),
                    beltRowOfAngle((c == 1 || c == 3) ? -122.0f + s : -180.0f + s, d));
  const cv::Vec2i b(beltRowOfAngle((c == 1 || c == 2) ? 122.0f + s : 180.0f + s, d),
                    beltRowOfAngle(180.0f + s, d));
  // Equal rows mean there is nothing to cover. Without a cold shoe both angles of a range are the
  // same, so the list stays empty; a range that clamping has squeezed onto one row is dropped too.
  if (a[0] != a[1]) ranges.push_back(a);
  if (b[0] != b[1]) ranges.push_back(b);
}

void SeamlessBlenderImpl::calcCamBottomRangesInBelt(std::vector<cv::Vec2i>& ranges) {
  const float d = degreesPerBeltRow();
  const float s = standUpFlag ? -90.0f : 0.0f;
  const int c = coldShoeFlag;
  const float h = 10.0f;
  // Unlike the cold shoe ranges, both entries are kept even if their rows coincide, so callers can
  // index 0 and 1. Without a cold shoe they span -190 to -170 and 170 to 190 degrees before the
  // stand-up shift.
  ranges.assign(2, cv::Vec2i());
  ranges[0] = cv::Vec2i(beltRowOfAngle(-180.0f - h + s, d),
                        beltRowOfAngle(((c == 1 || c == 3) ? -122.0f : -180.0f + h) + s, d));
  ranges[1] = cv::Vec2i(beltRowOfAngle(((c == 1 || c == 2) ? 122.0f : 180.0f - h) + s, d),
                        beltRowOfAngle(180.0f + h + s, d));
}

void SeamlessBlenderImpl::resetDynamicStitcher() { dynamicStitcher.Reset(); }

void SeamlessBlenderImpl::resetOpticalFlow() {
  // Only the FDS flow is rebuilt here; for other types the present engine stays.
  if (static_cast<int>(optflowType) != 5) return;
  initDISFlow();
  // The masks are kept across resets and computed only when the list is empty. If the rectangle
  // does not fit, the list stays empty and measureFlow fills it on the next frame.
  if (validRegionMasks.empty()) {
    const cv::Mat left = cut(leftFisheye2LineMap, flowRect);
    const cv::Mat right = cut(rightFisheye2LineMap, flowRect);
    if (left.empty() || right.empty()) return;
    calcLineImageMask(left, right, validRegionMasks, true, true);
  }
  // Needed even for cached masks: the engine is new, and measureFlow passes masks on only when it
  // has just computed them.
  opticalFlow->setValidRegionMasks(validRegionMasks);
}

// Called by the frame code when no helper exists yet and one of the two limiting flags is set. The
// view limit takes precedence over the displacement limit.
void SeamlessBlenderImpl::initDynamicBelt() {
  dynamicBeltImage = std::make_shared<lumo::dynamic_stitcher::DynamicBeltImage>();
  const auto searchRows = [&] {
    std::vector<cv::Vec2i> rows;
    std::vector<std::vector<cv::Rect>> grids;
    dynamicStitcher.GetSearchBlockGrids(grids);
    for (const auto& g : grids) {
      // The blocks of one grid row share their rows, so the first block stands for all of them, as
      // a half-open range from y to y + height.
      if (!g.empty()) rows.emplace_back(g[0].y, g[0].y + g[0].height);
    }
    return rows;
  };
  if (viewLimitedBeltFlag) {
    dynamicBeltImage->SetSphere2BeltMap(leftSphere2LineMap, mapWidth, mapHeight);
    dynamicBeltImage->Init(searchRows(), flowRect.width, flowRect.height);
    return;
  }
  if (!disparityLimitedBeltFlag) return;
  std::vector<cv::Vec2i> rows, cols;
  cv::Vec2i centre(0, 0);
  const int type = static_cast<int>(optflowType);
  if (type == 5 && opticalFlow) {
    opticalFlow->getVerticalBlockRanges(rows, flowRect.height);
    const int w = flowRect.width;
    // The middle third of the belt's columns: a width of 60 gives 30 - 10 = 20 and 20 + 20 = 40.
    centre = cv::Vec2i(w / 2 - w / 6, w / 2 - w / 6 + w / 3);
  } else if (type == 4) {
    rows = searchRows();
    std::vector<std::vector<cv::Rect>> grids;
    int perRow = 0, gridRows = 0;
    dynamicStitcher.GetTemplateBlockGrids(grids, perRow, gridRows);
    // Column ranges are read from the first row of template blocks, and only if that row is
    // complete; otherwise cols stays empty.
    if (!grids.empty() && static_cast<int>(grids[0].size()) == perRow) {
      for (const cv::Rect& r : grids[0]) cols.emplace_back(r.x, r.x + r.width);
    }
  }
  dynamicBeltImage->Init(rows, cols, flowRect.width, flowRect.height, centre);
}

// Must run before the flow is measured, because it also tells the engine where to look. The caller
// remaps only the returned regions, so both have to work from the same set. Without a helper or a
// limiting flag, regions is left untouched.
void SeamlessBlenderImpl::CalcDynamicBeltRegions(std::vector<cv::Rect>& regions) {
  if (!dynamicBeltImage) return;
  const int type = static_cast<int>(optflowType);
  if (viewLimitedBeltFlag) {
    dynamicBeltImage->Calc(viewHorizontalFov, viewVerticalFov, viewYaw, viewPitch, viewDistance);
    dynamicBeltImage->GetValidBeltRegions(regions);
    if (type == 5 && opticalFlow) {
      opticalFlow->setDynamicValidRegions(regions);
    } else if (type == 4) {
      // The dynamic stitcher takes the view limit as one flag per block row, whereas the FDS flow
      // takes the rectangles themselves.
      std::vector<bool> flags;
      dynamicBeltImage->GetValidBlockRowFlags(flags);
      dynamicStitcher.SetValidRowFlags(flags);
    }
    return;
  }
  if (!disparityLimitedBeltFlag) return;
  // Regions follow from the displacements the engine measured last, so they depend on an earlier
  // frame. Whenever the counter is a multiple of 20 the whole belt is used instead, which lets
  // displacements outside the previous regions be seen again.
  if (frameCounter % 20 != 0) {
    std::vector<cv::Vec2f> disparities;
    if (type == 5 && opticalFlow) {
      opticalFlow->getVerticalBlockDisparity(disparities);
    } else if (type == 4) {
      dynamicStitcher.GetAveRowDis(disparities);
    }
    dynamicBeltImage->Calc(disparities, -1.0f);
    dynamicBeltImage->GetValidBeltRegions(regions);
  } else {
    regions.assign(1, cv::Rect(0, 0, flowRect.width, flowRect.height));
  }
  if (type == 5 && opticalFlow) {
    opticalFlow->setDynamicValidRegions(regions);
  } else if (type == 4) {
    dynamicStitcher.SetValidBeltRegions(regions);
  }
}

}  // namespace stitcher
}  // namespace vlm
