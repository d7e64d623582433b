// PreviewerEx: the engine side of one preview request, one process-wide object that keeps its
// calibration wrapper, loaded lens sources and raw DNG holder between previews. Runs on the
// stitch thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "dng/dng.h"
#include "stitch/fisheye_origin.h"

extern "C" {
#include <libavutil/frame.h>
}

class StitchParam;
class OstraStabilizer;
class MultifisheyeBlender;
class AutoStitcherWrapper;

class PreviewerEx {
 public:
  static PreviewerEx* singleton();

  // Fills frameOrigin (video) or imageOrigin (every other type) for the record's previewTime:
  // 0, 1003 (a raw file cannot be read) or 1008 (no group, no frame, no merge).
  int loadOrigin(StitchParam& param);
  // One merged image per lens from the exposure groups; null when there are no groups or a
  // merge failed.
  std::shared_ptr<FisheyeOrigin<cv::Mat>> getHDROrigin(StitchParam& param);

  std::shared_ptr<OstraStabilizer> stabilizer;
  bool gyroReady = false;
  std::shared_ptr<MultifisheyeBlender> blender;
  int64_t originTime = -1;
  std::shared_ptr<AutoStitcherWrapper> autoStitcher;
  std::shared_ptr<FisheyeOrigin<cv::Mat>> imageOrigin;
  std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>> frameOrigin;
  lumo::Dng dng;
};
