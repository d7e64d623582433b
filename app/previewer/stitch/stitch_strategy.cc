/*
 * Fills in what the job record leaves open about its media, then settles the pixel formats, bit
 * depth and blender codes the stitcher will use. Detection opens the source files and writes
 * sizes, formats, durations and frame rates into the shared group objects. makeupStrategy then
 * builds a strategy whose Resolve derives its fields from that record. Detection has to run first,
 * because Resolve reads the first video group's pixel format and size. The preview strategies run
 * the base Resolve and then override parts of its result.
 */
#include "stitch/stitch_strategy.h"

#include <algorithm>
#include <memory>
#include <regex>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/iosource/ffmpeg_util.h"
#include "dng/dng.h"
#include "logging/llog.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"
#include "stitch/frame_converter.h"
#include "stitch/image_metadata.h"
#include "stitch/input_limits.h"
#include "stitch/lens_image.h"
#include "stitch/stitch_param.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

constexpr int kSourceError = 1003;
// Compared with output.codec, whose default of 27 is the H.264 value.
constexpr int kCodecHevc = 173;
constexpr int kCodecH264 = 27;
constexpr int kMetalKind = 21;

// A format FFmpeg does not know has no descriptor and yields 0, so callers treat it like an 8-bit
// source.
int FirstComponentDepth(int32_t pixelFormat) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  return desc ? desc->comp[0].depth : 0;
}

// Only the first group is looked at; null means there are no groups or the first one is not video.
std::shared_ptr<VideoFileGroup> FirstVideoGroup(const StitchParam& param) {
  if (param.input.fileGroups.empty()) return nullptr;
  return std::dynamic_pointer_cast<VideoFileGroup>(param.input.fileGroups.front());
}

bool OpenclAvailable() { return vlm::stitcher_ostra::TemplateBlender::isOpenclAvailable(); }

}  // namespace

// Returns 0 for an image, 1 for a video and 2 for anything else. The patterns are anchored at the
// end, so "a.mp4.png" counts as an image.
int ClassifySourceFile(const std::string& path) {
  static const std::regex image("\\.(jpe?g|png|vlmp|dng)$",
                                std::regex::ECMAScript | std::regex::icase);
  static const std::regex video("\\.(mp4|mov|vlmv|mkv|flv)$",
                                std::regex::ECMAScript | std::regex::icase);
  if (std::regex_search(path, image)) return 0;
  if (std::regex_search(path, video)) return 1;
  return 2;
}

bool IsDngFile(const std::string& path) {
  static const std::regex dng("\\.dng$", std::regex::ECMAScript);
  return std::regex_search(path, dng);
}

// Compares tokens by position, not by colour name. With planeColor "0 1 2", pattern "0 1 1 2"
// gives 1, "2 1 1 0" gives 2, "1 0 2 1" gives 0 and "1 2 0 1" gives 3. Too few tokens give 1, and
// `current` survives only when the second token matches neither outer plane.
int32_t RawTypeFromCfa(const std::string& planeColor, const std::string& pattern,
                       int32_t current) {
  std::vector<std::string> c, p;
  Split(planeColor, ' ', c);
  Split(pattern, ' ', p);
  if (c.size() <= 2 || p.size() < 4) return 1;
  if (p[0] != c[1]) return p[0] == c[0] ? 1 : 2;
  if (p[1] == c[0]) return 0;
  if (p[1] == c[2]) return 3;
  return current;
}

int StitchParam::detectSourceInfo(LensImageCache* photos) {
  return input.type == 1 ? detectVideoInfo() : detectImageInfo(photos);
}

int StitchParam::detectImageInfo(LensImageCache* photos) {
  // Masking out bit 2 means values 0 and 2 use the ordinary groups, while 1 and 3 use the raw
  // ones.
  const auto& groups = (input.enableStitching & ~2) != 0 ? input.rawFileGroups : input.fileGroups;
  if (groups.empty()) {
    LLOG(W) << "NO JPEG file groups";
    return kSourceError;
  }
  const std::shared_ptr<SourceFileGroup>& group = groups.front();
  // A group may come without files (the lens count does not bound them from below).
  if (!group || group->files.empty()) {
    LLOG(W) << "failed to init stitcher: load image error";
    return kSourceError;
  }
  // Every file must be an image, although only the first is opened and its size stands for the
  // whole group.
  for (const std::string& file : group->files) {
    if (ClassifySourceFile(file) != 0) {
      LLOG(E) << "file is not image";
      return kSourceError;
    }
  }
  const std::string& first = group->files.front();
  if (IsDngFile(first)) {
    lumo::Dng dng;
    if (lumo::Dng::Read(first, dng) != 0) {
      LLOG(E) << "Failed to load dng image";
      return kSourceError;
    }
    const cv::Mat image = dng.GetImage();
    group->width = image.cols;
    group->height = image.rows;
    return 0;
  }
  std::string refusal;
  const cv::Mat image =
      photos != nullptr ? photos->read(first, &refusal) : readLensImage(first, &refusal);
  // Tested before the empty check so that a specific refusal reason is reported instead of the
  // generic load error.
  if (!refusal.empty()) return input_limits::refuse(refusal, kSourceError);
  if (image.empty()) {
    LLOG(W) << "failed to init stitcher: load image error";
    return kSourceError;
  }
  group->width = image.cols;
  group->height = image.rows;
  return 0;
}

// Groups that are not video are skipped, and the first failure ends the loop, leaving earlier
// groups already filled in. Once the demuxer is open, each exit path closes it.
int StitchParam::detectVideoInfo() {
  vlm::InitFFmpeg();
  for (size_t i = 0; i < input.fileGroups.size(); ++i) {
    auto group = std::dynamic_pointer_cast<VideoFileGroup>(input.fileGroups[i]);
    if (!group) continue;
    if (group->files.empty()) return kSourceError;
    const std::string& file = group->files.front();
    vlm::Demuxer demuxer(file, 0);
    if (demuxer.Open(nullptr, nullptr) < 0) return kSourceError;
    AVStream* stream = demuxer.video_stream();
    if (!stream || !stream->codecpar) {
      demuxer.Close();
      return kSourceError;
    }
    const std::string problem = input_limits::imageSizeProblem(
        "video frame of " + file, stream->codecpar->width, stream->codecpar->height);
    if (!problem.empty()) {
      demuxer.Close();
      return input_limits::refuse(problem, kSourceError);
    }
    group->width = stream->codecpar->width;
    group->height = stream->codecpar->height;
    group->pixelFormat = stream->codecpar->format;
    // The format of a decoded frame takes precedence over the one the container declares; without
    // a frame the declared one stays.
    if (std::shared_ptr<AVFrame> frame = MediaUtil::captureFrame(file, blend.captureTime)) {
      group->pixelFormat = frame->format;
    }
    const int64_t d = demuxer.video_duration();
    group->duration = static_cast<float>(d) / 1000.0f;
    // Both trims are capped at the duration, and a trimEnd of 0 means "to the end". With d = 10000
    // the duration is 10, so a trimEnd of 12 or 0 becomes 10.
    group->trimStart = std::min(group->trimStart, group->duration);
    group->trimEnd = std::min(group->trimEnd, group->duration);
    if (group->trimEnd == 0) group->trimEnd = group->duration;
    if (static_cast<int64_t>(i) == blend.captureTimeIndex) {
      // Keeps the capture time 500 away from both ends: with d = 10000, 0 becomes 500 and 9900
      // becomes 9500. The upper bound is applied last, so it wins on short clips: d = 800 gives
      // 300.
      blend.captureTime = std::min<int64_t>(std::max<int64_t>(blend.captureTime, 500), d - 500);
    }
    group->avgFrameRate = {stream->avg_frame_rate.num, stream->avg_frame_rate.den};
    group->rFrameRate = {stream->r_frame_rate.num, stream->r_frame_rate.den};
    // A rate given by the host is kept; if either half is 0, both are taken from the stream so
    // that they stay a matching pair.
    if (output.fpsNum == 0 || output.fpsDen == 0) {
      output.fpsNum = stream->avg_frame_rate.num;
      output.fpsDen = stream->avg_frame_rate.den;
    }
    demuxer.Close();
  }
  return 0;
}

void StitchParam::makeupStrategy(InputParam::StitchStrategyType type) {
  std::shared_ptr<DefaultStitchStrategy> made;
  switch (static_cast<int>(type)) {
    case InputParam::PreviewWindow:
      made = std::make_shared<PreviewWindowStitchStrategy>();
      break;
    case InputParam::PreviewCmd:
      made = std::make_shared<PreviewCmdStitchStrategy>();
      break;
    default:
      made = std::make_shared<DefaultStitchStrategy>();
      break;
  }
  strategy = made;
  // The strategy keeps a plain pointer to this record, so the record must outlive any use of
  // `param`. The profile is adjusted afterwards because bitType is known only once Resolve has
  // returned.
  made->Resolve(this);
  if (made->bitType != 0) {
    if (output.codec == kCodecHevc) {
      preference.profile = "main10";
    } else if (output.codec == kCodecH264) {
      preference.profile = "high10";
    }
  }
}

// Depends on bitType, so the answer is meaningful only after Resolve has set it; a high-depth
// source rules Metal out.
bool DefaultStitchStrategy::MetalCondition() const {
  return param->preference.blenderType == 5 && param->blend.blendAlgorithm == 3 &&
         param->preference.decodeUseHardware && param->input.type == 1 && bitType == 0;
}

int32_t DefaultStitchStrategy::PreviewBlenderKind() const {
  const int preference = param->preference.blenderType;
  return OpenclAvailable() && (preference == 5 || preference == 2) ? 2 : 0;
}

void DefaultStitchStrategy::Resolve(const StitchParam* record) {
  param = record;
  const bool hardware = param->preference.encodeUseHardware;
  const PixelLayoutType layout = hardware ? HardwareEncoding : SoftwareEncoding;
  // Reads through `param`, which therefore has to be assigned first.
  ResolveOutPixelFormat(layout);
  pixelLayout = layout;

  const std::shared_ptr<VideoFileGroup> video = FirstVideoGroup(*param);
  if (video && FirstComponentDepth(video->pixelFormat) >= 9) {
    const double outputArea =
        static_cast<double>(param->output.width) * static_cast<double>(param->output.height);
    const double lensArea = pixelLayout == HardwareEncoding
                                ? static_cast<double>(video->width) * video->height *
                                      param->input.lensCount
                                : 0.0;
    const double s = lensArea + (hardware ? outputArea : -0.0);
    const double t = hardware ? 0.0 : outputArea;
    // Hardware encoding puts all the area into s, software puts it into t. Six 4000x3000 lenses
    // with 1920x960 output give s = 73843200 against t = 0, hence 2; in software s is 0 and the
    // result is 1.
    bitType = s > t ? 2 : 1;
  } else {
    bitType = 0;
  }

  const bool metal = MetalCondition();
  if (!metal) {
    const int preference = param->preference.blenderType;
    const bool opencl = OpenclAvailable() && (preference == 2 || preference == 5);
    if (hardware) {
      blenderKind = opencl ? 7 : 4;
    } else {
      blenderKind = opencl ? 11 : 9;
    }
  } else {
    blenderKind = kMetalKind;
  }

  if (!param->input.rawFileGroups.empty()) {
    const std::shared_ptr<SourceFileGroup>& group = param->input.rawFileGroups.front();
    OriginExifInfo info;
    // A raw group without files has no EXIF to read: no tokens.
    if (group && !group->files.empty()) {
      ImageMetadata metadata(group->files.front());
      metadata.readExifInfo(info, false);
    }
    // The previous rawType is passed in as the fallback for an unmatched pattern.
    rawType = RawTypeFromCfa(info.cfaPlaneColor.second, info.cfaPattern.second, rawType);
  }
  rawBitType = 1;
}

// Without a video group outPixelFormat keeps its earlier value. In software, a source that is not
// 10-bit keeps its own format unless the output is HEVC, which gets YUV420P.
void DefaultStitchStrategy::ResolveOutPixelFormat(PixelLayoutType layout) {
  const std::shared_ptr<VideoFileGroup> video = FirstVideoGroup(*param);
  if (!video) return;
  const int depth = FirstComponentDepth(video->pixelFormat);
  if (layout == HardwareEncoding) {
    outPixelFormat = depth == 10 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
  } else if (layout == SoftwareEncoding) {
    if (depth == 10) {
      outPixelFormat = AV_PIX_FMT_YUV420P10LE;
    } else {
      outPixelFormat = param->output.codec == kCodecHevc ? AV_PIX_FMT_YUV420P : video->pixelFormat;
    }
  }
}

void PreviewCmdStitchStrategy::Resolve(const StitchParam* record) {
  DefaultStitchStrategy::Resolve(record);
  // Must precede the bitType reset below: with bitType already 0, a 10-bit source could pass
  // MetalCondition and keep the base class's non-Metal blender kind.
  if (!MetalCondition()) blenderKind = PreviewBlenderKind();
  pixelLayout = Preview;
  bitType = 0;
}

void PreviewWindowStitchStrategy::Resolve(const StitchParam* record) {
  DefaultStitchStrategy::Resolve(record);
  // Video keeps everything the base class resolved, including its bitType, so makeupStrategy can
  // still raise the profile. Other input gets the preview layout and blender kind.
  if (param->input.type == 1) return;
  if (!MetalCondition()) blenderKind = PreviewBlenderKind();
  pixelLayout = Preview;
}
