/*
 * Turns the decoded lens pictures of a frame group into two images of colour ratios, one per lens.
 * Process first tries the remembered result, then picks a pixel format, sets up the fusion object
 * through SureInit, gives it the two sphere maps and has GetFusionMapFromFrame fetch the ratios
 * from plane images or CVPixelBuffers. Groups whose formats differ or are unsupported get maps of
 * ones and still count as success, while a failed setup or ratio pass returns false. Setup, host
 * copies and cache live in the object between calls, so calls on one object must not overlap.
 */
#include "Algo/StitchFusionImpl.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "Util/CudaUtil.h"
#include "Util/Image/FrameRepeat.h"
#include "av_toolbox/frame_util.h"
#include "fisheye_image_fusion/fisheye_image_fusion.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zelrender {
namespace stitch_fusion {
// The shared pointer is copied under the lock, so the caller's picture stays alive even if the
// sample's stage frame is replaced right afterwards.
std::shared_ptr<AVFrame> StageFrame(vlm::MediaSample& sample) {
  std::lock_guard<std::mutex> lock(sample.mutex);
  return sample.stageFrame;
}

std::shared_ptr<AVFrame> GetBestFrame(vlm::MediaSample& sample, lumo::eComputeType computeType) {
  if (computeType == lumo::CPU) return sample.frame_;
  // Refuses other values, such as the -1 a FusionType starts with.
  LCHECK(computeType == lumo::CUDA || computeType == lumo::VULKAN);
  std::lock_guard<std::mutex> lock(sample.mutex);
  std::shared_ptr<AVFrame> stage = sample.stageFrame;
  return stage ? stage : sample.frame_;
}

bool IsMapEqual(const cv::Mat& a, const cv::Mat& b) {
  // This test comes first because the loop below walks both maps with the dimensions of a; a
  // smaller b would be read past its end.
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) return false;
  if (a.empty()) return true;
  // NORM_INF is the largest absolute difference of a component, so maps of another depth meet the
  // same limit.
  if (a.depth() != CV_32F) return cv::norm(a, b, cv::NORM_INF) < 0.00001;
  // Row by row, without a difference image of the map's size; a NaN makes the maps unequal.
  const int n = a.cols * a.channels();
  for (int r = 0; r < a.rows; ++r) {
    const float* pa = a.ptr<float>(r);
    const float* pb = b.ptr<float>(r);
    for (int i = 0; i < n; ++i) {
      // Two equal infinities count as unequal too, since their difference is NaN. A component off
      // by 0.000005 passes, one off by 0.00002 does not.
      if (!(std::fabs(pa[i] - pb[i]) < 0.00001)) return false;
    }
  }
  return true;
}

// The caller must have sized dst for the whole map. A ratio pixel (0.9, 1.0, 1.1) comes out as
// 1.1, 1.0, 0.9, 0.0.
void FloatMapFromFusionMap(const cv::Mat& ratioMap, float* dst) {
  LCHECK(ratioMap.type() == CV_32FC3);
  const int cols = ratioMap.cols;
  kerfa::ParallelRows(0, ratioMap.rows, 16, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const cv::Vec3f* row = ratioMap.ptr<cv::Vec3f>(r);
      // Each row finds its own place in dst, so blocks of rows can run in parallel without
      // touching each other's output: with 100 columns, row 2 starts at float 800. The cast keeps
      // the product out of int range limits.
      float* out = dst + static_cast<size_t>(r) * cols * 4;
      for (int c = 0; c < cols; ++c) {
        *out++ = row[c][2];
        *out++ = row[c][1];
        *out++ = row[c][0];
        *out++ = 0.0f;
      }
    }
  });
}

// The images own no pixels, so the frame must outlive them. A 1920 × 1080 NV12 frame gives 1080
// rows of 1920 single bytes and 540 rows of 960 byte pairs, both 1920 bytes a row.
std::vector<cv::Mat> WrapFramePlanes(const AVFrame& frame, lumo::ePixelFormat format) {
  const int width = frame.width, height = frame.height;
  if (width <= 0 || height <= 0) return {};
  struct Plane {
    int index, rows, cols, type, bytesPerPixel;
  };
  std::array<Plane, 3> planes{};
  size_t count = 0;
  switch (format) {
    case lumo::RGB24:
      planes[count++] = {0, height, width, CV_8UC3, 3};
      break;
    case lumo::RGBA32:
      planes[count++] = {0, height, width, CV_8UC4, 4};
      break;
    case lumo::YUV420:
      planes[count++] = {0, height, width, CV_8UC1, 1};
      planes[count++] = {1, height / 2, width / 2, CV_8UC1, 1};
      planes[count++] = {2, height / 2, width / 2, CV_8UC1, 1};
      break;
    case lumo::NV12:
      planes[count++] = {0, height, width, CV_8UC1, 1};
      planes[count++] = {1, height / 2, width / 2, CV_8UC2, 2};
      break;
    default:
      return {};
  }
  std::vector<cv::Mat> images;
  for (size_t i = 0; i < count; ++i) {
    const Plane& p = planes[i];
    const int lineSize = frame.linesize[p.index];
    // A bottom-up frame (negative line size), rows shorter than the picture or a missing plane
    // cannot be wrapped in place.
    if (!frame.data[p.index] || lineSize < 0) return {};
    const size_t rowBytes = static_cast<size_t>(p.cols) * p.bytesPerPixel;
    // A line size of 0 is taken as tightly packed rows. Otherwise it is the step: 1920 bytes of
    // luma with a line size of 2048 step by 2048, while a line size of 1900 is refused below.
    const size_t step = lineSize == 0 ? rowBytes : static_cast<size_t>(lineSize);
    if (step < rowBytes) return {};
    images.emplace_back(p.rows, p.cols, p.type, frame.data[p.index], step);
  }
  return images;
}

}  // namespace stitch_fusion

namespace {

using stitch_fusion::GetBestFrame;

// Android hardware-buffer frames: the decoders of this build make none.
constexpr bool IsAHardwareBufferFormat(int /*format*/) { return false; }

// Pushes a CUDA context for the rest of the scope.
class CudaContextScope {
 public:
  CudaContextScope() = default;
  // Without a Push nothing is popped, so a frame without a CUDA context leaves the context stack
  // alone. One flag stands for one push: call Push at most once per scope.
  ~CudaContextScope() {
    if (pushed_) CudaUtil::CudaPopContext();
  }
  CudaContextScope(const CudaContextScope&) = delete;
  CudaContextScope& operator=(const CudaContextScope&) = delete;
  void Push(void* context) {
    CudaUtil::CudaPushContext(context);
    pushed_ = true;
  }

 private:
  bool pushed_ = false;
};

const char* PixelFormatName(int format) {
  // FFmpeg gives null for a format it does not know, and a null string must not reach the log
  // stream.
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? name : "unknown";
}

std::shared_ptr<ImageCPUData> MakeFusionImage(ImageCPUData::Usage usage, const cv::Mat& ratioMap) {
  // Sixteen bytes a pixel: a 1000 × 500 map takes 8,000,000 bytes. An empty ratio map skips the
  // conversion and yields an image without bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(ratioMap.rows) * ratioMap.cols * 4 *
                             sizeof(float));
  if (!bytes.empty())
    stitch_fusion::FloatMapFromFusionMap(ratioMap, reinterpret_cast<float*>(bytes.data()));
  return std::make_shared<ImageCPUData>(usage, ratioMap.cols, ratioMap.rows, std::move(bytes));
}

}  // namespace

StitchFusionImpl::StitchFusionImpl(int32_t hwAccelFlags) : hwAccelFlags_(hwAccelFlags) {}

StitchFusionImpl::~StitchFusionImpl() = default;

bool StitchFusionImpl::Process(const std::shared_ptr<FrameTextureData>& frame,
                               const cv::Mat& leftMap, const cv::Mat& rightMap,
                               StitchFusion::Result& result) {
  if (leftMap.empty() || rightMap.empty()) {
    LLOG(E) << "image fusion fail, because left/right fisheye to sphere map is empty";
    return false;
  }
  LCHECK(frame);
  const uint64_t entries = frame->GetTextureDataCount();
  LCHECK(entries == 1 || entries == 2);
  Samples samples;
  for (const TextureData& entry : frame->GetTextureDatas()) {
    LCHECK(entry.mediaSample);
    // Later steps, such as CheckSamplesFormatSame and ChooseFusionType, dereference the main frame
    // without a test of their own.
    LCHECK(entry.mediaSample->frame_);
    samples.push_back(entry.mediaSample);
  }

  // A filled left map marks the cache as valid; before the first success there is no metadata
  // worth comparing. The first sample's metadata stands for the whole group.
  if (lastResult_.leftFusionMapData && IsRepeatFrame(*samples[0]->meta, lastSampleMeta_)) {
    if (stitch_fusion::IsMapEqual(leftMap, lastLeftMap_) &&
        stitch_fusion::IsMapEqual(rightMap, lastRightMap_)) {
      result = lastResult_;
      return true;
    }
    // Same source frame but changed maps: the fusion object is dropped, so SureInit builds a new
    // one even if the frame description is unchanged.
    LLOG(I) << "work around image fusion bug, reset fusion.";
    fusion_.reset();
    initialized_ = false;
  }

  const int32_t width = leftMap.cols, height = leftMap.rows;
  // The neutral returns here and below leave the cache as it is, so a later repeat of the
  // remembered frame can still be answered from it.
  if (!CheckSamplesFormatSame(samples)) {
    LLOG(W) << "5.7k input 2 frame format not equal, image fusion disable";
    GetEmptyFusionResult(result, width, height);
    return true;
  }

  const FusionType fusionType = ChooseFusionType(*samples[0]);
  const std::shared_ptr<AVFrame> bestFrame = GetBestFrame(*samples[0], fusionType.computeType);
  if (fusionType.pixelFormat == static_cast<lumo::ePixelFormat>(-1)) {
    // Nothing to sample (10-bit HDR footage, for one): the lenses are shown unadjusted.
    LLOG(W) << "image fusion disable, unsupported frame format: "
            << PixelFormatName(bestFrame->format);
    GetEmptyFusionResult(result, width, height);
    return true;
  }

  // Declared at function level so that the context stays current through the setup and the copying
  // of CUDA frames to host memory, and is popped on each return path.
  CudaContextScope cudaScope;
  if (void* context = CudaUtil::CudaContextFromFrame(bestFrame.get())) {
    if (cudaContext_ && cudaContext_ != context) {
      LLOG(W) << "frame cuda context changed, from " << cudaContext_ << " to:" << context;
    }
    cudaScope.Push(context);
    cudaContext_ = context;
  }

  // SureInit reports through initialized_. The maps are set again on each pass after it, as it
  // compares their size but not their contents.
  SureInit(width, height, bestFrame.get(), fusionType);
  if (!initialized_) return false;
  fusion_->SetFish2SphereMap(leftMap, rightMap);

  cv::Mat leftRatio, rightRatio;
  if (!GetFusionMapFromFrame(samples, leftRatio, rightRatio)) return false;

  // Everything that may throw comes before the caller's result changes; the cache is void until
  // it is whole again. The map copies reuse the kept buffers.
  StitchFusion::Result fresh;
  fresh.leftFusionMapData = MakeFusionImage(ImageCPUData::Usage::FirstLensFusionMap, leftRatio);
  fresh.rightFusionMapData = MakeFusionImage(ImageCPUData::Usage::SecondLensFusionMap, rightRatio);
  vlm::MediaSampleMeta meta = *samples[0]->meta;
  // If a copy below throws, the empty lastResult_ keeps the next call from pairing old metadata
  // with half-replaced maps. The maps are deep copies, so IsMapEqual still notices a caller that
  // rewrites its own matrices in place.
  lastResult_ = {};
  leftMap.copyTo(lastLeftMap_);
  rightMap.copyTo(lastRightMap_);

  // Caller and cache share the same images from here on; writing into a returned image would
  // change what the next repeat gets.
  result = fresh;
  lastSampleMeta_ = std::move(meta);
  lastResult_ = std::move(fresh);
  return true;
}

bool StitchFusionImpl::CheckSamplesFormatSame(const Samples& samples) const {
  if (samples.size() < 2) return true;
  const std::shared_ptr<AVFrame> stage0 = stitch_fusion::StageFrame(*samples[0]);
  const std::shared_ptr<AVFrame> stage1 = stitch_fusion::StageFrame(*samples[1]);
  // The two stage frames were read under separate locks, so one may be attached between the reads.
  // Such a group gets neutral maps.
  if (!stage0 != !stage1) {
    LLOG(W) << "Unexpected: just have one nullptr between stageFrame0 and stageFrame1! Maybe "
               "caused by thread synchronize issue.";
    return false;
  }
  if (samples[0]->frame_->format != samples[1]->frame_->format) return false;
  if (stage0 && stage1 && stage0->format != stage1->format) return false;
  return true;
}

void StitchFusionImpl::GetEmptyFusionResult(StitchFusion::Result& result, int32_t width,
                                            int32_t height) {
  // A non-positive size counts as no pixels, so a negative product cannot turn into a huge size_t.
  // A 4 × 2 map has 8 pixels, 32 floats and 128 bytes.
  const size_t pixels = width > 0 && height > 0 ? static_cast<size_t>(width) * height : 0;
  std::vector<uint8_t> ones(pixels * 4 * sizeof(float));
  const float one = 1.0f;
  for (size_t i = 0; i < pixels * 4; ++i) std::memcpy(&ones[i * sizeof(float)], &one, sizeof one);
  StitchFusion::Result neutral;
  // The left image gets a copy of the bytes and the right one takes the vector itself, so the left
  // must be made first.
  neutral.leftFusionMapData =
      std::make_shared<ImageCPUData>(ImageCPUData::Usage::FirstLensFusionMap, width, height, ones);
  neutral.rightFusionMapData = std::make_shared<ImageCPUData>(
      ImageCPUData::Usage::SecondLensFusionMap, width, height, std::move(ones));
  result = std::move(neutral);
}

FusionType StitchFusionImpl::ChooseFusionType(vlm::MediaSample& sample) const {
  const std::shared_ptr<AVFrame> mainFrame = sample.frame_;
  std::shared_ptr<AVFrame> gpuFrame = stitch_fusion::StageFrame(sample);
  if (!gpuFrame) gpuFrame = mainFrame;
  auto rangeOf = [](const AVFrame& f) {
    // Any range but JPEG, unspecified included, counts as VIDEO.
    return f.color_range == AVCOL_RANGE_JPEG ? lumo::FULL : lumo::VIDEO;
  };

  if (IsAHardwareBufferFormat(gpuFrame->format) && (hwAccelFlags_ & 8) &&
      lumo::FisheyeImageFusion::IsComputeTypeSupport(lumo::VULKAN)) {
    return {lumo::VULKAN, lumo::YUV420, rangeOf(*gpuFrame)};
  }
  // Decided by the main frame, since that is what GetBestFrame returns for the CPU.
  switch (mainFrame->format) {
    case AV_PIX_FMT_YUV420P:
      return {lumo::CPU, lumo::YUV420, rangeOf(*mainFrame)};
    // The J format is full range by definition, whatever color_range says.
    case AV_PIX_FMT_YUVJ420P:
      return {lumo::CPU, lumo::YUV420, lumo::FULL};
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_CUDA:
    case AV_PIX_FMT_VIDEOTOOLBOX:
      return {lumo::CPU, lumo::NV12, rangeOf(*mainFrame)};
    case AV_PIX_FMT_RGB24:
      return {lumo::CPU, lumo::RGB24, lumo::FULL};
    case AV_PIX_FMT_RGBA:
      return {lumo::CPU, lumo::RGBA32, lumo::FULL};
    default:
      // The -1 makes Process give out neutral maps without setting up a fusion.
      return {lumo::CPU, static_cast<lumo::ePixelFormat>(-1), lumo::FULL};
  }
}

// Keeps one fusion object while picture format, range, colour space and map size stay the same. A
// null fusion_ goes with a false initialized_; a set fusion_ with a false initialized_ marks a
// failed setup.
void StitchFusionImpl::SureInit(int32_t width, int32_t height, AVFrame* frame,
                                const FusionType& fusionType) {
  int32_t format = frame->format;
  int32_t range = frame->color_range;
  const int32_t colorSpace = frame->colorspace;
  // A CUDA frame's own format says just that it is on the GPU, so the software format behind it is
  // compared instead.
  if (format == AV_PIX_FMT_CUDA) {
    AVPixelFormat swFormat = AV_PIX_FMT_NONE;
    AVColorRange swRange = static_cast<AVColorRange>(range);
    vlm::VideoFrameSwFormat(frame, &swFormat, &swRange);
    format = swFormat;
    range = swRange;
    downloadHwFrames_ = true;
  }
  // Such frames live in GPU memory only.
  LCHECK(!IsAHardwareBufferFormat(format) || fusionType.computeType == lumo::VULKAN);

  if (format != lastFrameFormat_ || range != lastFrameColorRange_ ||
      colorSpace != lastFrameColorSpace_ || width != lastWidth_ || height != lastHeight_) {
    fusion_.reset();
    initialized_ = false;
  }
  // A failed open or initialisation is retried only when the frame description changes.
  if (fusion_) return;

  computeType_ = fusionType.computeType;
  pixelFormat_ = fusionType.pixelFormat;
  colorRange_ = fusionType.colorRange;
  // Colour spaces other than BT.709, unspecified included, are treated as BT.601.
  yuvEnc_ = colorSpace == AVCOL_SPC_BT709 ? lumo::BT709 : lumo::BT601;
  LLOG(I) << "Stitch Fusion accel type:" << computeType_
          << ", format:" << lumo::PixelFormat2Str(pixelFormat_);

  // Stored before Open and Init can fail; otherwise the next frame after a failure would look
  // changed and start the setup again.
  lastFrameFormat_ = format;
  lastFrameColorRange_ = range;
  lastFrameColorSpace_ = colorSpace;
  lastWidth_ = width;
  lastHeight_ = height;

  fusion_ = std::make_shared<lumo::FisheyeImageFusion>();
  const lumo::aError opened = fusion_->Open(lumo::ImageFusion2::ALGO_MGP, computeType_);
  if (opened.code != 0) {
    LLOG(E) << "Stitch Fusion open fail, error:" << opened;
    return;
  }
  const lumo::aError inited = fusion_->Init(width, height);
  if (inited.code != 0) {
    LLOG(E) << "Stitch Fusion init fail, error:" << inited;
    return;
  }
  fusion_->SetPixelFormat(pixelFormat_);
  fusion_->SetColorRange(static_cast<lumo::eColorRange>(colorRange_));
  fusion_->SetYuvEncode(static_cast<lumo::eYuvEnc>(yuvEnc_));
  // Set last, so the early returns above leave it false.
  initialized_ = true;
}

bool StitchFusionImpl::GetFusionMapFromFrame(const Samples& samples, cv::Mat& leftRatio,
                                             cv::Mat& rightRatio) {
  // The compute type is the one SureInit stored, so SureInit must have run for this group.
  switch (computeType_) {
    case lumo::CPU: {
      if (samples[0]->frame_->format == AV_PIX_FMT_VIDEOTOOLBOX) {
        std::vector<CVPixelBufferRef> buffers;
        GetCVPixelBuffer(samples, buffers);
        if (buffers.empty()) {
          LLOG(E) << "acquire CVPixelBuffer failed.";
          return false;
        }
        return GetFustionMapFromCVPixelBuffer(buffers, leftRatio, rightRatio);
      }
      std::vector<std::vector<cv::Mat>> mats;
      GetMatFromMediaSamples(samples, mats);
      if (mats.empty()) {
        LLOG(E) << "acquire Input Mat failed.";
        return false;
      }
      return GetFusionMapFromMat(mats, leftRatio, rightRatio);
    }
    case lumo::VULKAN: {
      std::vector<void*> buffers;
      GetAHardwareBuffer(samples, buffers);
      LLOG(E) << "acquire AHardwareBuffer failed.";
      return false;
    }
    default:
      LCHECK(false) << "unexpected compute type " << computeType_;
      return false;
  }
}

void StitchFusionImpl::GetAHardwareBuffer(const Samples& /*samples*/,
                                          std::vector<void*>& buffers) const {
  buffers.clear();  // no sample of this build carries a hardware buffer
}

void StitchFusionImpl::GetCVPixelBuffer(const Samples& samples,
                                        std::vector<CVPixelBufferRef>& buffers) const {
  for (const std::shared_ptr<vlm::MediaSample>& sample : samples) {
    std::shared_ptr<AVFrame> frame = stitch_fusion::StageFrame(*sample);
    if (!frame) frame = sample->frame_;
    // FFmpeg keeps the CVPixelBufferRef of a VideoToolbox frame in data[3].
    if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX && frame->data[3]) {
      buffers.push_back(reinterpret_cast<CVPixelBufferRef>(frame->data[3]));
    }
  }
}

bool StitchFusionImpl::GetFustionMapFromCVPixelBuffer(const std::vector<CVPixelBufferRef>& buffers,
                                                      cv::Mat& leftRatio, cv::Mat& rightRatio) {
  LCHECK(buffers.size() <= 2);
  // The caller has ruled out an empty list, so buffers[0] exists in both cases.
  const lumo::aError err =
      buffers.size() == 2 ? fusion_->GetColorRatioMap(buffers[0], buffers[1], leftRatio, rightRatio)
                          : fusion_->GetColorRatioMap(buffers[0], leftRatio, rightRatio);
  if (err.code != 0) {
    LLOG(E) << "stitch fusion use cpu with CVPixelBuffer getFusionMap fail";
    return false;
  }
  return true;
}

void StitchFusionImpl::GetMatFromMediaSamples(const Samples& samples,
                                              std::vector<std::vector<cv::Mat>>& mats) {
  for (size_t i = 0; i < samples.size(); ++i) {
    std::shared_ptr<AVFrame> frame = GetBestFrame(*samples[i], computeType_);
    if (downloadHwFrames_ && frame->format == AV_PIX_FMT_CUDA) {
      // Kept in a member because the matrices made from it do not own their pixels; a local copy
      // would be freed before GetFusionMapFromMat reads them.
      hostFrames_[i] = vlm::CopyCUDAFrameToHost(frame);
      if (!hostFrames_[i]) {
        mats.clear();
        return;
      }
      frame = hostFrames_[i];
    }
    std::vector<cv::Mat> planes = stitch_fusion::WrapFramePlanes(*frame, pixelFormat_);
    // A frame whose planes cannot be addressed fails the whole group, as an empty copy does.
    if (planes.empty()) {
      mats.clear();
      return;
    }
    mats.push_back(std::move(planes));
  }
}

bool StitchFusionImpl::GetFusionMapFromMat(const std::vector<std::vector<cv::Mat>>& mats,
                                           cv::Mat& leftRatio, cv::Mat& rightRatio) {
  LCHECK(mats.size() <= 2);
  const lumo::aError err = mats.size() == 2
                               ? fusion_->GetColorRatioMap(mats[0], mats[1], leftRatio, rightRatio)
                               : fusion_->GetColorRatioMap(mats[0], leftRatio, rightRatio);
  if (err.code != 0) {
    LLOG(E) << "stitch fusion use cpu with cv::mat getFusionMap fail";
    return false;
  }
  return true;
}

}  // namespace zelrender
