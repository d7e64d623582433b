// PreviewerEx: the engine side of one preview request, one process-wide object that keeps its
// calibration wrapper, loaded lens sources and raw DNG holder between previews. Runs on the
// stitch thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "dng/dng.h"
#include "isp/white_balance.h"
#include "stitch/fisheye_origin.h"
#include "stitch/lens_image.h"
#include "stitch/stitch_error_code.h"

extern "C" {
#include <libavutil/frame.h>
}

class StitchParam;
class OstraStabilizer;
class MultifisheyeBlender;
struct BlendReuse;
class AutoStitcherWrapper;
namespace kerfa {
class TaskGroup;
}

class PreviewerEx {
 public:
  static PreviewerEx* singleton();

  // One 800 x 400 preview of the record's moment: 0 or a StitchErrorCode. Prints the offset
  // line once the sources are detected and calibrated. Exceptions end here (logged, 1016).
  int GetPreviewImage(StitchParam& param, cv::Mat& preview, cv::Mat& rotation);
  // Calibrates when the record asks for it and rewrites its three offset strings: 0, 1003
  // (a DNG cannot be read), 1008 (no group at captureTimeIndex, no frame, too few images) or
  // 1016 (an exception).
  int Calibrate(StitchParam& param);

  // Fills frameOrigin (video) or imageOrigin (every other type) for the record's previewTime:
  // 0, 1003 (a raw file cannot be read) or 1008 (no group, no frame, no merge).
  int loadOrigin(StitchParam& param);
  // One merged image per lens from the exposure groups; null when there are no groups or a
  // merge failed.
  std::shared_ptr<FisheyeOrigin<cv::Mat>> getHDROrigin(StitchParam& param);
  // A raw job's preview written to the record's dst through `dng`: 0 (also for every other
  // source type) or 1016 (a DNG error or a failed write, logged).
  int writeRawPreview(const StitchParam& param, const cv::Mat& preview);

  // Replaces `stabilizer` with one for the record's gyro files and previewed moment and sets
  // gyroReady (left as it was for a photo job of gyro version 3 or lower).
  void initGyroStabilizer(StitchParam& param);
  // The blends under the gyro rotation: 0 or a StitchErrorCode; both outputs are theirs.
  int blendVideoWithGyro(StitchParam& param, cv::Mat& preview, cv::Mat& rotation);
  int blendImageWithGyro(StitchParam& param, cv::Mat& preview, cv::Mat& rotation);

  std::shared_ptr<OstraStabilizer> stabilizer;
  bool gyroReady = false;
  std::shared_ptr<MultifisheyeBlender> blender;
  int64_t originTime = -1;
  std::shared_ptr<AutoStitcherWrapper> autoStitcher;
  std::shared_ptr<FisheyeOrigin<cv::Mat>> imageOrigin;
  std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>> frameOrigin;
  lumo::Dng dng;
  // What a blend keeps for the next preview's back end.
  std::shared_ptr<BlendReuse> blendReuse;
  // The photo job's lens photos, decoded once while their files stay the same.
  LensImageCache lensPhotos;
  // Anti-aliased copies of the photos being loaded, made beside their decodes.
  struct FilteredAhead;
  std::shared_ptr<FilteredAhead> filteredAhead;
  // The template's sphere grid, built for blendReuse while the photos decode.
  std::shared_ptr<kerfa::TaskGroup> gridAhead;
  void awaitGridAhead();
};

// The raw engines' development parameters of an opened Bayer DNG: its 2 x 2 colour-filter
// layout, the black level of each cell, the white level and the as-shot white. False (and
// `params` untouched) for a DNG without a 2 x 2 red-green-blue mosaic.
bool DngImageParamsOf(const lumo::Dng& dng, lumo::DngImageParams& params);

// The preview back end for the record: OpenCL where it is available and the preference is auto
// or opencl, else the CPU.
std::shared_ptr<MultifisheyeBlender> createPreviewBlender(const StitchParam& param, bool seamless);
