/*
 * Produces the preview panorama of a stitch job, with its offset calibration and, for raw jobs, a
 * DNG file. GetPreviewImage checks the job, starts photo decoding in the background, calibrates,
 * loads the lens origins when the preview time has changed, then makes a new back end and blends.
 * Origins, decoded photos, the calibration stitcher and the reusable blend data stay in the object
 * between calls, so a repeated preview does less work. originTime records the time the origins
 * belong to, and the order of steps depends on when it is updated.
 */
#include "stitch/previewerex.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <vector>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgcodecs.hpp>

#include "HDR/hdr.h"
#include "isp/common.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"
#include "multilens_stitcher/TemplateBlender/template_map_store.h"
#include "platform/dng/dng_core.h"
#include "stitch/autostitcherwrapper.h"
#include "stitch/cpu_blender.h"
#include "stitch/frame_converter.h"
#include "stitch/input_limits.h"
#include "stitch/lens_image.h"
#include "stitch/metal_blender.h"
#include "stitch/multifisheye_blender.h"
#include "stitch/opencl_blender.h"
#include "stitch/stitch_param.h"
#include "stitch/stitch_strategy.h"

namespace {

constexpr int kSourceError = kFailedToOpenSourceFile;
constexpr int kImageEmpty = kImageIsEmpty;
constexpr int kMinExposures = 3;
constexpr int kPreviewWidth = 800;
constexpr int kPreviewHeight = 400;
constexpr int kBlendModeVr180FourLens = 7;
constexpr int kBlenderTypeOpencl = 2;
constexpr int kBlenderTypeAuto = 5;

enum SourceType { kImage = 0, kVideo = 1, kHdr = 3, kRaw = 5 };

// The group at captureTimeIndex, or null when the index lies outside the list.
std::shared_ptr<SourceFileGroup> GroupAt(
    const std::vector<std::shared_ptr<SourceFileGroup>>& groups, int64_t index) {
  if (index < 0 || static_cast<size_t>(index) >= groups.size()) return nullptr;
  return groups[static_cast<size_t>(index)];
}

size_t LensCount(const StitchParam& param) {
  // A negative lens count becomes 0; converted directly to size_t it would turn into a huge one.
  return static_cast<size_t>(std::max(param.input.lensCount, 0));
}

// True when every slot holds a frame (video) or a non-empty image.
bool Complete(const FisheyeOrigin<std::shared_ptr<AVFrame>>* origin) {
  // An origin without slots counts as incomplete, because the video path goes on to read the frame
  // of lens 0.
  if (!origin || origin->size() == 0) return false;
  for (int i = 0; i < origin->size(); ++i) {
    if (!origin->getFrameAt(i)) return false;
  }
  return true;
}

bool Complete(const FisheyeOrigin<cv::Mat>* origin) {
  if (!origin || origin->size() == 0) return false;
  for (int i = 0; i < origin->size(); ++i) {
    if (origin->getFrameAt(i).empty()) return false;
  }
  return true;
}

// True when the preview's back end will be the CPU one blending BGR photos, the blend that
// anti-aliases them, as far as is known without asking for a GPU.
bool CpuImageBlend(const StitchParam& param) {
  // The answer only decides which work is started early; createPreviewBlender makes the real
  // choice later, with the engine's own availability check.
  if (param.input.type != kImage) return false;
  const int preference = param.preference.blenderType;
  if (preference == kBlenderTypeAuto || preference == kBlenderTypeOpencl) {
    return !cv::ocl::haveOpenCL();
  }
  return true;
}

}  // namespace

// Reads the Bayer layout, black and white levels and as-shot neutral of a DNG. Only 2 x 2 patterns
// of red, green and blue that match one of the four known layouts are accepted; on false, params
// keeps its earlier content.
bool DngImageParamsOf(const lumo::Dng& dng, lumo::DngImageParams& params) {
  const dng_negative* negative = dng.negative.get();
  const dng_mosaic_info* mosaic = negative ? negative->GetMosaicInfo() : nullptr;
  if (!mosaic || mosaic->fCFAPatternSize.v != 2 || mosaic->fCFAPatternSize.h != 2) return false;
  // Colour of each cell, position p = 2 * row + column.
  uint32_t colours[4];
  for (int p = 0; p < 4; ++p) {
    const uint8_t plane = mosaic->fCFAPattern[p / 2][p % 2];
    // The plane number is checked before it indexes the colour table, and colours beyond blue have
    // no place in the layouts tried below.
    if (plane >= 4 || mosaic->fCFAPlaneColor[plane] > colorKeyBlue) return false;
    colours[p] = mosaic->fCFAPlaneColor[plane];
  }
  bool found = false;
  vlm::RAWTYPE layout = vlm::RAW_RGGB;
  for (vlm::RAWTYPE t : {vlm::RAW_GRBG, vlm::RAW_RGGB, vlm::RAW_BGGR, vlm::RAW_GBRG}) {
    // The filter code holds two bits per cell, cell p at bit 2 * p. Red, green, green, blue reads
    // as colours 0, 1, 1, 2 and so matches a code whose low byte is 0x94.
    const uint32_t filter = lumo::isp::FilterCodeFromRawType(t);
    bool same = true;
    for (int p = 0; p < 4; ++p) same = same && ((filter >> (2 * p)) & 3u) == colours[p];
    if (same) {
      layout = t;
      found = true;
      break;
    }
  }
  if (!found) return false;
  lumo::DngImageParams result;
  result.rawType = layout;
  for (int p = 0; p < 4; ++p) {
    result.blackLevels(p / 2, p % 2) = static_cast<float>(
        negative->BlackLevel(static_cast<uint32_t>(p / 2), static_cast<uint32_t>(p % 2), 0));
  }
  result.whiteLevel = static_cast<float>(negative->WhiteLevel(0));
  // The as-shot white is given per colour plane; a missing or unusable one keeps 1, 1, 1.
  const std::vector<double>& neutral = negative->fAsShotNeutral;
  if (neutral.size() == 3 &&
      std::all_of(neutral.begin(), neutral.end(),
                  [](double v) { return std::isfinite(v) && v > 0; })) {
    // The neutral is listed by plane but stored by colour: were plane 0 green, neutral[0] would go
    // to entry 1.
    for (int plane = 0; plane < 3; ++plane) {
      const uint8_t colour = mosaic->fCFAPlaneColor[plane];
      if (colour <= colorKeyBlue) result.neutral[colour] = static_cast<float>(neutral[plane]);
    }
  }
  params = result;
  return true;
}

// Collects the anti-aliased copies made by the decode callbacks. The callbacks share ownership, so
// the list outlives a preview that returns early, and they add to it under the mutex.
struct PreviewerEx::FilteredAhead {
  std::mutex mutex;
  std::vector<BlendReuse::FilteredLens> lenses;
};

// Waits for the sphere grid task, if there is one, and forgets it, so a second call returns at
// once. It runs before a new task starts and before a back end uses the same map store.
void PreviewerEx::awaitGridAhead() {
  if (gridAhead) gridAhead->wait();
  gridAhead.reset();
}

// Made on the first call, without a lock, and kept until the process ends.
PreviewerEx* PreviewerEx::singleton() {
  static PreviewerEx* instance = nullptr;
  if (!instance) instance = new PreviewerEx();
  return instance;
}

// Loads the pixels of every lens: frameOrigin for video, imageOrigin for the other types. The
// answer is 0 or an error code. The member is replaced before the sources are read, so after a
// failure it holds a new origin with missing entries, not the previous one.
int PreviewerEx::loadOrigin(StitchParam& param) {
  const InputParam& input = param.input;
  const int lensCount = input.lensCount;
  if (input.type == kVideo) {
    frameOrigin = std::make_shared<FisheyeOrigin<std::shared_ptr<AVFrame>>>(lensCount);
    const int64_t index = param.blend.captureTimeIndex;
    if (index < 0 || static_cast<size_t>(index) >= input.fileGroups.size()) return kImageEmpty;
    const std::shared_ptr<SourceFileGroup>& group = input.fileGroups[static_cast<size_t>(index)];
    if (!group) return kImageEmpty;
    FisheyeFrameOrigin frames(static_cast<size_t>(std::max(lensCount, 0)));
    for (const std::string& file : group->files) {
      if (!frames.captureVideoSource(file, param.blend.previewTime)) return kImageEmpty;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
      frameOrigin->setFrameAt(static_cast<int>(i), frames.getSourceAt(static_cast<int>(i)));
    }
    return 0;
  }

  imageOrigin = std::make_shared<FisheyeOrigin<cv::Mat>>(lensCount);
  switch (input.type) {
    case kImage: {
      if (input.fileGroups.empty() || !input.fileGroups.front()) return kImageEmpty;
      const std::vector<std::string>& files = input.fileGroups.front()->files;
      // Reads from the worker pool wait for nothing: the decodes ahead may use the pool.
      lensPhotos.awaitDecodes();
      // The lens photos decode side by side; the first refusal in lens order is the answer.
      const int count = static_cast<int>(files.size());
      std::vector<cv::Mat> images(files.size());
      std::vector<std::string> refusals(files.size());
      // Both vectors have their full size beforehand and each task writes only its own slot, so no
      // lock is needed. Looking at the refusals afterwards makes the answer independent of which
      // decode ends first.
      kerfa::ParallelForEach(0, count, 1, [&](int i) {
        const size_t k = static_cast<size_t>(i);
        images[k] = lensPhotos.read(files[k], &refusals[k]);
      });
      for (size_t i = 0; i < files.size(); ++i) {
        if (!refusals[i].empty()) return input_limits::refuse(refusals[i], kSourceError);
        imageOrigin->addFrameAt(static_cast<int>(i), images[i]);
      }
      return 0;
    }
    case kHdr: {
      // Without groups, or after a failed merge, the back ends still get an origin to read.
      std::shared_ptr<FisheyeOrigin<cv::Mat>> merged = getHDROrigin(param);
      if (!merged) return kImageEmpty;
      imageOrigin = merged;
      return 0;
    }
    case kRaw: {
      if (input.rawFileGroups.empty() || !input.rawFileGroups.front()) return kImageEmpty;
      const std::vector<std::string>& files = input.rawFileGroups.front()->files;
      // Cleared first, so that parameters of an earlier job do not survive a failed read.
      param.blend.hasDngParams = false;
      for (size_t i = 0; i < files.size(); ++i) {
        lumo::Dng other;
        // The first file is read into the member because writeRawPreview later puts the panorama
        // into that same DNG and writes it out; the other lenses need only their pixels.
        lumo::Dng& target = i == 0 ? dng : other;
        if (lumo::Dng::Read(files[i], target) != 0) {
          LLOG(E) << "Failed to load raw file to stitch";
          return kSourceError;
        }
        imageOrigin->addFrameAt(static_cast<int>(i), target.GetImage());
        // The raw engines develop every lens with the first file's parameters.
        if (i == 0) param.blend.hasDngParams = DngImageParamsOf(dng, param.blend.dngParams);
      }
      return 0;
    }
    // An unknown type loads nothing and still answers 0; the Complete check before the blend is
    // what stops it.
    default:
      return 0;
  }
}

// Regroups files from one group per exposure to one list per lens: with three groups of two files,
// lens 1 is merged from the second file of each group. Null means that there are no groups, a file
// was refused or a merge failed.
std::shared_ptr<FisheyeOrigin<cv::Mat>> PreviewerEx::getHDROrigin(StitchParam& param) {
  const InputParam& input = param.input;
  if (input.fileGroups.empty()) return nullptr;
  auto origin = std::make_shared<FisheyeOrigin<cv::Mat>>(input.lensCount);
  for (int i = 0; i < input.lensCount; ++i) {
    std::vector<cv::Mat> exposures;
    for (const std::shared_ptr<SourceFileGroup>& group : input.fileGroups) {
      if (group && group->files.size() > static_cast<size_t>(i)) {
        std::string refusal;
        exposures.push_back(readLensImage(group->files[static_cast<size_t>(i)], &refusal));
        if (!refusal.empty()) {
          input_limits::refuse(refusal, kSourceError);
          return nullptr;
        }
      }
    }
    // With too few exposures, this lens and the ones after it get no image, yet the origin is
    // returned; Complete then refuses it before the blend.
    if (exposures.size() < static_cast<size_t>(kMinExposures)) break;
    lumo::HDR hdr(lumo::HDR::METHOD_MBB);
    // Pano mode takes no offset and refuses motion removal; a factor of 1.0 skips the
    // saturation step, whatever the preference says.
    hdr.pano = true;
    hdr.removeMotion = false;
    hdr.saturationFactor = 1.0f;
    cv::Mat merged;
    try {
      const lumo::aError result = hdr.run(exposures, merged, std::string(), {});
      if (result.code != 0) {
        LLOG(E) << "hdr merge of lens " << i << " failed: " << result;
        return nullptr;
      }
    } catch (const std::exception& e) {
      LLOG(E) << "hdr merge of lens " << i << " failed: " << e.what();
      return nullptr;
    }
    origin->addFrameAt(i, merged);
  }
  return origin;
}

// Writes the panorama with the metadata of the first lens file, so loadOrigin must have read that
// file into dng. Jobs that are not raw pass through with success.
int PreviewerEx::writeRawPreview(const StitchParam& param, const cv::Mat& preview) {
  if (param.input.type != kRaw) return kStitchOk;
  // Starts as a failure so that a dng_exception, which skips the assignment, ends in the error
  // branch below.
  int written = -1;
  try {
    dng.SetImage(preview);
    written = lumo::Dng::Write(param.output.dst, dng);
  } catch (const dng_exception& e) {
    vlm::WriteCStringOrNull(LLOG(E) << "dng: ", e.what());
  }
  if (written != 0) {
    LLOG(E) << "failed to write previewing dng file";
    return kUnknownError;
  }
  return kStitchOk;
}

// Chooses the back end for a job. Metal is taken only with automatic preference, hardware
// decoding, blend algorithm 3, video input and a strategy of bit type 0. OpenCL follows when the
// engine has it and the preference is automatic or OpenCL, and the CPU back end takes everything
// else.
std::shared_ptr<MultifisheyeBlender> createPreviewBlender(const StitchParam& param, bool seamless) {
  // The back ends keep a copy of the record; this one is theirs to read from.
  StitchParam record(param);
  const int preference = param.preference.blenderType;
  const DefaultStitchStrategy* strategy = multifisheye_detail::Strategy(param);
  if (preference == kBlenderTypeAuto && param.preference.decodeUseHardware &&
      param.blend.blendAlgorithm == 3 && param.input.type == kVideo && strategy &&
      strategy->bitType == 0) {
    return std::make_shared<MetalBlender>(record, seamless);
  }
  if (vlm::stitcher_ostra::TemplateBlender::isOpenclAvailable() &&
      (preference == kBlenderTypeAuto || preference == kBlenderTypeOpencl)) {
    return std::make_shared<OpenCLBlender>(record, seamless);
  }
  return std::make_shared<CpuBlender>(record, seamless);
}

// Runs the whole preview and answers a stitch code; exceptions end as kUnknownError. Without the
// gyro path, rotation comes back as the identity, also for the four-lens VR180 mode, whose turn is
// given to the blender instead. preview is assigned only once a panorama exists.
int PreviewerEx::GetPreviewImage(StitchParam& param, cv::Mat& preview, cv::Mat& rotation) {
  // OpenCV, the DNG layer and the vlm::any casts throw; the stitch thread only takes codes.
  try {
    // The job's own sizes decide allocations before any source is opened.
    const std::string problem = input_limits::jobProblem(param);
    if (!problem.empty()) return input_limits::refuse(problem, kInvalidInputParams);
    // Only the photos of this job are kept.
    const bool photos = param.input.type == kImage && !param.input.fileGroups.empty() &&
                        param.input.fileGroups.front();
    // A job without photos passes an empty list, which lets go of all photos of earlier jobs.
    lensPhotos.keepOnly(photos ? param.input.fileGroups.front()->files
                               : std::vector<std::string>());
    // Photos about to be loaded decode from here on, beside the checks and the back end's
    // set-up, and so do the anti-aliased copies the CPU blend would make of them.
    filteredAhead.reset();
    const bool cpuPhotos = photos && CpuImageBlend(param);
    // The same test as for loading below: photos already loaded for this time are not decoded
    // again.
    if (photos && (originTime == -1 || param.blend.previewTime != originTime)) {
      LensImageCache::Decoded filter;
      if (cpuPhotos) {
        auto ahead = std::make_shared<FilteredAhead>();
        const int width = param.output.width;
        // Captures the shared list and the width by value, since a decode may end after this call
        // has returned. The filtering happens outside the lock, so that several photos can be
        // filtered at once.
        filter = [ahead, width](const std::string&, const cv::Mat& image) {
          BlendReuse::FilteredLens lens{image, width,
                                        MultifisheyeBlender::AntiAliasedCopy(image, width)};
          if (lens.filtered.empty()) return;
          std::lock_guard<std::mutex> lock(ahead->mutex);
          ahead->lenses.push_back(lens);
        };
        filteredAhead = ahead;
      }
      lensPhotos.prefetch(param.input.fileGroups.front()->files, filter);
    }
    // The CPU template's sphere grid needs no pixels: it is built beside the decodes, where
    // the template would otherwise build it after them.
    awaitGridAhead();
    if (cpuPhotos && !param.blend.useTopFixer &&
        !param.blend.enableColorAdjustment) {
      if (!blendReuse) blendReuse = std::make_shared<BlendReuse>();
      // The task holds its own reference to the map store and does not touch the previewer, so a
      // return on an error below can leave it running.
      std::shared_ptr<vlm::stitcher_ostra::TemplateMapStore> maps = blendReuse->maps;
      gridAhead = std::make_shared<kerfa::TaskGroup>();
      gridAhead->run([maps] {
        try {
          maps->prepareSphereGrid(kPreviewWidth, kPreviewHeight);
        } catch (...) {
          // The template builds it itself.
        }
      });
    }
    if (const int code = param.detectSourceInfo(photos ? &lensPhotos : nullptr)) return code;
    param.makeupStrategy(InputParam::PreviewWindow);
    // Calibrate may rewrite panoOffset, so it comes before the offset is printed and before the
    // back end copies the record. It also compares the preview time with originTime, which must
    // not have been updated yet.
    if (const int code = Calibrate(param)) return code;

    std::cout << "[[offset:" << param.blend.panoOffset << "]]" << std::flush;
    std::cout << "\n" << std::flush;

    // Handles the very first load. originTime then equals the preview time, so the reload after
    // init is skipped and the gyro path creates its stabiliser when it finds none.
    if (originTime == -1) {
      originTime = param.blend.previewTime;
      if (const int code = loadOrigin(param)) return code;
    }
    awaitGridAhead();
    // The back end is new for every preview; blendReuse carries the built maps and filtered copies
    // over to it.
    blender = createPreviewBlender(param, false);
    if (!blendReuse) blendReuse = std::make_shared<BlendReuse>();
    blender->setReuse(blendReuse);
    if (!blender->init(nullptr, kPreviewWidth, kPreviewHeight)) {
      LLOG(E) << "failed to init blender.";
      return kFailedToInitStitcher;
    }
    // A later preview at another time replaces the pixels and the stabiliser, which belongs to one
    // moment.
    if (param.blend.previewTime != originTime) {
      originTime = param.blend.previewTime;
      if (const int code = loadOrigin(param)) return code;
      initGyroStabilizer(param);
    }
    const bool video = param.input.type == kVideo;
    if (filteredAhead) {
      // The copies made ahead of the photos now loaded, for the blend to find.
      lensPhotos.settle();
      // The copies ahead may include photos that are not in the current origin. A copy is kept
      // only when its source shares the very buffer of a loaded image; equal pixels in another
      // buffer do not count.
      for (const BlendReuse::FilteredLens& lens : filteredAhead->lenses) {
        bool loaded = false;
        for (int i = 0; imageOrigin && i < imageOrigin->size(); ++i) {
          const cv::Mat image = imageOrigin->getFrameAt(i);
          loaded = loaded || (image.data == lens.source.data && image.u == lens.source.u);
        }
        if (loaded) blendReuse->filtered.push_back(lens);
      }
      filteredAhead.reset();
    }
    if (video) {
      blender->setOrigin(frameOrigin);
    } else {
      blender->setOrigin(imageOrigin);
    }

    const cv::Mat identity = cv::Mat::eye(3, 3, CV_32F);
    // This mode takes precedence over the gyro setting. The yaw is in radians with 30 degrees
    // added: yaw 0 gives a cosine of about 0.866 and a sine of 0.5.
    if (param.blend.mode == kBlendModeVr180FourLens) {
      const double angle = static_cast<double>(param.blend.vr180Yaw) + CV_PI / 6;
      const float c = static_cast<float>(std::cos(angle));
      const float s = static_cast<float>(std::sin(angle));
      cv::Mat turn = (cv::Mat_<float>(3, 3) << c, -s, 0, s, c, 0, 0, 0, 1);
      blender->setRotation(turn);
    } else if (param.gyro.enable) {
      if (!stabilizer) initGyroStabilizer(param);
      // The blend reads every lens; a missing one must not reach it.
      if (video && !Complete(frameOrigin.get())) {
        LLOG(E) << "lens frames are missing; nothing to blend.";
        return kImageIsEmpty;
      }
      if (!video && !Complete(imageOrigin.get())) {
        LLOG(E) << "lens images are missing; nothing to blend.";
        return kImageIsEmpty;
      }
      return video ? blendVideoWithGyro(param, preview, rotation)
                   : blendImageWithGyro(param, preview, rotation);
    }

    if (video) {
      // The blend reads every lens; a missing frame must not reach it.
      if (!Complete(frameOrigin.get())) {
        LLOG(E) << "lens frames are missing; nothing to blend.";
        return kImageIsEmpty;
      }
      BlendOptions options;
      // The option must hold exactly an AVColorRange: CheckedAnyCast throws std::bad_cast for any
      // other type, a plain int included.
      options[BlendOptionsKey::COLOR_RANGE] =
          static_cast<AVColorRange>(frameOrigin->getFrameAt(0)->color_range);
      std::shared_ptr<AVFrame> out;
      // The return value is no guide, as a back end can answer 0 without making a frame; the empty
      // panorama below is the test for failure.
      blender->blend(out, options);
      cv::Mat pano;
      if (out) frameToMat(out, pano);
      if (pano.empty()) {
        LLOG(E) << "no blended frame.";
        return kFailedOnFrameBlending;
      }
      preview = pano;
    } else {
      if (!Complete(imageOrigin.get())) {
        LLOG(E) << "lens images are missing; nothing to blend.";
        return kImageIsEmpty;
      }
      cv::Mat pano;
      blender->blend(pano);
      if (pano.empty()) {
        LLOG(E) << "no blended image.";
        return kFailedOnFrameBlending;
      }
      preview = pano;
      if (const int code = writeRawPreview(param, preview)) return code;
    }
    identity.copyTo(rotation);
    return kStitchOk;
  } catch (const std::exception& e) {
    vlm::WriteCStringOrNull(LLOG(E) << "preview failed: ", e.what());
  } catch (...) {
    LLOG(E) << "preview failed: unknown exception";
  }
  return kUnknownError;
}

// Computes the pano offset from the lens images and copies it to both stereo offsets. The stitcher
// is made on the first call and reused afterwards; only a video at a new preview time gets fresh
// frames. Without a calibration request the record's offsets stay as they are.
int PreviewerEx::Calibrate(StitchParam& param) {
  BlendParam& blend = param.blend;
  if (!blend.hasCalibration) return kStitchOk;
  try {
    const InputParam& input = param.input;
    const size_t lenses = LensCount(param);
    if (autoStitcher) {
      if (input.type == kVideo && blend.previewTime != originTime) {
        if (input.fileGroups.empty()) {
          LLOG(E) << "File group is empty!";
          return kImageIsEmpty;
        }
        const std::shared_ptr<SourceFileGroup> group =
            GroupAt(input.fileGroups, blend.captureTimeIndex);
        if (!group) {
          LLOG(E) << "No file group at capture time index " << blend.captureTimeIndex;
          return kImageIsEmpty;
        }
        FisheyeImageOrigin origin(lenses, blend.lensType);
        for (const std::string& file : group->files) {
          if (!origin.captureVideoSource(file, blend.previewTime)) {
            LLOG(E) << "Failed to capture from video for calibration.";
            return kImageIsEmpty;
          }
        }
        // The old frames are dropped first so that the new ones replace them; this happens only
        // after every lens was captured, so a failed capture leaves the stitcher as it was.
        autoStitcher->clearOrigin();
        autoStitcher->addOrigin(origin);
      }
    } else {
      const bool raw = input.type == kRaw;
      const std::vector<std::shared_ptr<SourceFileGroup>>& groups =
          raw ? input.rawFileGroups : input.fileGroups;
      if (groups.empty()) {
        LLOG(E) << (raw ? "Raw file group is empty!" : "File group is empty!");
        return kImageIsEmpty;
      }
      const std::shared_ptr<SourceFileGroup> group = GroupAt(groups, blend.captureTimeIndex);
      if (!group) {
        LLOG(E) << "No file group at capture time index " << blend.captureTimeIndex;
        return kImageIsEmpty;
      }
      FisheyeImageOrigin origin(lenses, blend.lensType);
      if (raw) {
        for (const std::string& file : group->files) {
          lumo::Dng image;
          if (lumo::Dng::Read(file, image) != 0) {
            LLOG(E) << "Failed to load dng image";
            return kSourceError;
          }
          origin.addSource(image.GetImage());
        }
      } else if (input.type == kVideo) {
        for (const std::string& file : group->files) {
          if (!origin.captureVideoSource(file, blend.previewTime)) {
            LLOG(E) << "Failed to capture from video for calibration.";
            return kImageIsEmpty;
          }
        }
      } else {
        // Loading stops at the first image that is empty or not accepted, and the count must then
        // equal the lens count: with four lenses and an empty third image, added is 2 and the
        // calibration is refused.
        size_t added = 0;
        for (const std::string& file : group->files) {
          std::string refusal;
          const cv::Mat image = readLensImage(file, &refusal);
          if (!refusal.empty()) return input_limits::refuse(refusal, kSourceError);
          if (image.empty() || !origin.addSource(image)) break;
          ++added;
        }
        if (added != lenses) {
          LLOG(E) << "Failed to load images for calibration.";
          return kImageIsEmpty;
        }
      }
      // Assigned only after all sources are loaded, so a failed load leaves no stitcher behind and
      // the next call starts over from the files.
      autoStitcher = std::make_shared<AutoStitcherWrapper>(
          static_cast<vlm::Lens::LENSVER>(blend.lensVersion), input.lensCount);
      autoStitcher->addOrigin(origin);
    }

    // Optimising starts from the record's original offset. Otherwise the lens circles must be set,
    // by default values or by detection, before getOffset derives the offset from them.
    if (blend.optimize) {
      autoStitcher->getOptimizedOffset(blend.originalOffset, blend.panoOffset, true, false, true,
                                       false);
    } else {
      if (blend.useDefaultCircle) {
        autoStitcher->findDefaultCircle();
      } else {
        autoStitcher->findCircle();
      }
      autoStitcher->getOffset(blend.panoOffset, vlm::PANO, blend.useDefaultOffset);
    }
    blend.stereoLeftOffset = blend.panoOffset;
    blend.stereoRightOffset = blend.panoOffset;
    return kStitchOk;
  } catch (const std::exception& e) {
    vlm::WriteCStringOrNull(LLOG(E) << "calibration failed: ", e.what());
  } catch (...) {
    LLOG(E) << "calibration failed: unknown exception";
  }
  return kUnknownError;
}
