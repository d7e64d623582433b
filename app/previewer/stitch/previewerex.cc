#include "stitch/previewerex.h"

#include <opencv2/imgcodecs.hpp>

#include "HDR/hdr.h"
#include "logging/llog.h"
#include "stitch/stitch_param.h"

namespace {

constexpr int kSourceError = 1003;
constexpr int kImageEmpty = 1008;
constexpr int kMinExposures = 3;

enum SourceType { kImage = 0, kVideo = 1, kHdr = 3, kRaw = 5 };

}  // namespace

PreviewerEx* PreviewerEx::singleton() {
  static PreviewerEx* instance = nullptr;
  if (!instance) instance = new PreviewerEx();
  return instance;
}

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
      for (size_t i = 0; i < files.size(); ++i) {
        imageOrigin->addFrameAt(static_cast<int>(i), cv::imread(files[i], cv::IMREAD_COLOR));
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
      for (size_t i = 0; i < files.size(); ++i) {
        lumo::Dng other;
        lumo::Dng& target = i == 0 ? dng : other;
        if (lumo::Dng::Read(files[i], target) != 0) {
          LLOG(E) << "Failed to load raw file to stitch";
          return kSourceError;
        }
        imageOrigin->addFrameAt(static_cast<int>(i), target.GetImage());
      }
      return 0;
    }
    default:
      return 0;
  }
}

std::shared_ptr<FisheyeOrigin<cv::Mat>> PreviewerEx::getHDROrigin(StitchParam& param) {
  const InputParam& input = param.input;
  if (input.fileGroups.empty()) return nullptr;
  auto origin = std::make_shared<FisheyeOrigin<cv::Mat>>(input.lensCount);
  for (int i = 0; i < input.lensCount; ++i) {
    std::vector<cv::Mat> exposures;
    for (const std::shared_ptr<SourceFileGroup>& group : input.fileGroups) {
      if (group && group->files.size() > static_cast<size_t>(i)) {
        exposures.push_back(cv::imread(group->files[static_cast<size_t>(i)], cv::IMREAD_COLOR));
      }
    }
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
