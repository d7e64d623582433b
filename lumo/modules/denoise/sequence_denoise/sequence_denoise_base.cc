/*
 * Holds the steps the denoise back ends share: converting frames to I420 with a reduced luma,
 * estimating motion on the reduced images, and converting results back with optional chroma
 * smoothing. init has to come first, since it sets the sizes, the weight table and the flow
 * buffers the rest depends on. flows_[i] belongs to small_frames_[i], and the two frame queues are
 * emptied together. BeginVideoFrame tells the caller for each input whether to process a frame,
 * drain the queue or just return.
 */
#include "sequence_denoise/sequence_denoise_base.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "flow/dis_flow/dis_flow.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {
constexpr const char* kFile = "sequence_denoise_base";
constexpr int kWeightEntries = 512;
}  // namespace

sequenceDenoiseBase::~sequenceDenoiseBase() = default;

aError sequenceDenoiseBase::init(int width, int height, eMediaType /*type*/) {
  // The small size below divides by both.
  LUMO_GUARD(width <= 0 || height <= 0, kErrInvalidParam);
  width_ = width;
  height_ = height;
  // With a flow_scale_ of 4, 1920 × 1080 becomes 480 × 270. Very flat or narrow frames are held at
  // 40 rows or 30 columns and the other side follows the aspect ratio: 100 × 20 gives 25 × 5, then
  // 200 × 40.
  small_width_ = static_cast<int>(static_cast<float>(width) / flow_scale_);
  small_height_ = static_cast<int>(static_cast<float>(height) / flow_scale_);
  if (small_height_ < 40) {
    small_height_ = 40;
    small_width_ = width * 40 / height;
  }
  if (small_width_ < 30) {
    small_width_ = 30;
    small_height_ = height * 30 / width;
  }
  // Both sides are rounded down to even numbers, 45 to 44 for example.
  small_width_ -= small_width_ % 2;
  small_height_ -= small_height_ % 2;

  // Entry 256 is a difference of zero, and the table spans -256 to 255, enough for any two 8-bit
  // values. The weight is 1 up to luma_sigma_ and falls to 0 at three times that: for a sigma of
  // 10, differences of 15, 20 and 30 give 0.5, 0.25 and 0.
  weights_.resize(kWeightEntries);
  for (int k = 0; k < kWeightEntries; ++k) {
    const float d = static_cast<float>(std::abs(k - 256));
    weights_[k] = d < luma_sigma_ ? 1.0f
                                  : std::max(0.0f, 3.0f * luma_sigma_ / (2.0f * d) - 0.5f);
  }

  flows_.resize(ref_count_);
  for (cv::Mat& flow : flows_) {
    if (flow.rows != small_height_ || flow.cols != small_width_ || flow.type() != CV_32FC2)
      flow.create(small_height_, small_width_, CV_32FC2);
  }
  return aError();
}

aError sequenceDenoiseBase::setPixelFormat(ePixelFormat format) {
  if (format == BGR24 || format == BGRA32 || format == YUV420) {
    pixel_format_ = format;
    return aError();
  }
  vlm::LLogMessage(kFile, "setPixelFormat", __LINE__, vlm::LOG_LEVEL_E).stream()
      << "lumo: unsupport pixexl format:" << PixelFormat2Str(format);
  return aError(kErrInvalidParam, "unsupport pixel format", "lumo");
}

aError sequenceDenoiseBase::CheckFrame(const cv::Mat& in, const char* operation) const {
  // For I420 the chroma adds half the height again, so 1080 picture rows mean 1620 matrix rows.
  const int rows = pixel_format_ == YUV420 ? height_ * 3 / 2 : height_;
  if (width_ <= 0 || in.cols != width_ || in.rows != rows || in.dims != 2)
    return GuardFailed(kErrInvalidParam, operation, "frame size != the initialised size", kFile,
                       __LINE__);
  return aError();
}

void sequenceDenoiseBase::convertToYuvImage(const cv::Mat& in, cv::Mat& yuv, cv::Mat& small_luma) {
  switch (pixel_format_) {
    case BGR24:
      cv::cvtColor(in, yuv, cv::COLOR_BGR2YUV_I420);
      break;
    case BGRA32:
      cv::cvtColor(in, yuv, cv::COLOR_BGRA2YUV_I420);
      break;
    case YUV420:
      // Refused as the colour conversions refuse a frame of another layout.
      CV_CheckTypeEQ(in.type(), CV_8UC1, "an I420 frame is one 8-bit plane");
      // Cloned so that the stored frame does not change when the caller reuses its buffer.
      yuv = in.clone();
      break;
    default:
      vlm::LLogMessage(kFile, "convertToYuvImage", __LINE__, vlm::LOG_LEVEL_E).stream()
          << "lumo: image type error!";
      return;
  }
  // Only the luma rows, the first two thirds, are reduced; area averaging also damps noise before
  // the motion search.
  const cv::Mat y_plane = yuv.rowRange(0, yuv.rows * 2 / 3);
  cv::resize(y_plane, small_luma, cv::Size(small_width_, small_height_), 0, 0, cv::INTER_AREA);
}

void sequenceDenoiseBase::ConvertGroup(const std::vector<cv::Mat>& images,
                                       std::vector<cv::Mat>& yuvs,
                                       std::vector<cv::Mat>& small_lumas) {
  yuvs.assign(images.size(), cv::Mat());
  small_lumas.assign(images.size(), cv::Mat());
  for (size_t i = 0; i < images.size(); ++i) convertToYuvImage(images[i], yuvs[i], small_lumas[i]);
}

void sequenceDenoiseBase::covertFromYuvImage(const cv::Mat& yuv, const cv::Mat& denoised,
                                             cv::Mat& out) {
  // The clone keeps the source frame intact and is continuous in memory, which the plane offsets
  // below rely on.
  cv::Mat copy = yuv.clone();
  const int w = denoised.cols, h = denoised.rows;
  denoised.copyTo(copy(cv::Rect(0, 0, w, h)));
  if (denoise_chroma_) {
    // The two chroma planes follow the luma without gaps. For 1920 × 1080 they start at bytes
    // 2073600 and 2592000 and are 960 × 540 each, two chroma rows to one matrix row, so they need
    // headers of their own.
    const size_t plane_offsets[2] = {static_cast<size_t>(w) * h, static_cast<size_t>(w) * h * 5 / 4};
    for (size_t offset : plane_offsets) {
      cv::Mat plane(h / 2, w / 2, CV_8UC1, copy.data + offset);
      cv::Mat chroma = plane.clone();
      DenoiseChroma(chroma, 5, luma_sigma_);
      chroma.copyTo(plane);
    }
  }
  switch (pixel_format_) {
    case BGR24:
      cv::cvtColor(copy, out, cv::COLOR_YUV2BGR_I420);
      break;
    case BGRA32:
      cv::cvtColor(copy, out, cv::COLOR_YUV2BGRA_I420);
      break;
    case YUV420:
      out = copy;
      break;
    default:
      break;
  }
}

void sequenceDenoiseBase::opticalFlowSingle(const cv::Mat& ref_luma, const cv::Mat& luma,
                                            cv::Mat& flow) {
  std::shared_ptr<flow::DISOpticalFlow> dis = flow::DISOpticalFlow::create(0);
  dis->setPatchSize(patch_size_);
  dis->setPatchStride(patch_size_ / 2);
  // Clears the vectors of the previous estimate, as the buffers are reused from frame to frame.
  flow.setTo(cv::Scalar::all(0));
  dis->calc(ref_luma, luma, flow);
  flow *= flow_scale_;
}

void sequenceDenoiseBase::opticalFlow(unsigned ref) {
  kerfa::TaskGroup tasks;
  // Each task writes only its own flows_[i] and reads the shared images, so no lock is needed. The
  // entry of the reference itself is skipped and keeps whatever it held.
  for (size_t i = 0; i < small_frames_.size() && i < flows_.size(); ++i) {
    if (i == ref) continue;
    tasks.run([this, ref, i] { opticalFlowSingle(small_frames_[ref], small_frames_[i], flows_[i]); });
  }
  tasks.wait();
}

void sequenceDenoiseBase::PassThroughQueued(std::vector<cv::Mat>& out) {
  for (const cv::Mat& yuv : frames_) {
    cv::Mat frame;
    // The frame's own luma is passed as the denoised one and so stays the same; chroma is still
    // smoothed if denoise_chroma_ is set.
    covertFromYuvImage(yuv, yuv.rowRange(0, height_), frame);
    out.push_back(frame);
  }
  frames_.clear();
  small_frames_.clear();
}

sequenceDenoiseBase::StreamStep sequenceDenoiseBase::BeginVideoFrame(const cv::Mat& in,
                                                                     std::vector<cv::Mat>& out,
                                                                     aError* result) {
  *result = aError();
  // Once the end has been signalled, even a non-empty frame gets kErrEof.
  if (finished_) {
    *result = aError(kErrEof, "", "lumo");
    return StreamStep::kDone;
  }
  if (!in.empty()) return StreamStep::kFrame;
  finished_ = true;
  if (frames_.empty()) {
    *result = aError(kErrEof, "", "lumo");
    return StreamStep::kDone;
  }
  // With a ref_count_ of 5 and 3 frames queued, this call returns those 3 with a success code, and
  // the next one reports the end.
  if (frames_.size() < ref_count_) {
    // A clip shorter than the window still comes out, as it went in.
    PassThroughQueued(out);
    return StreamStep::kDone;
  }
  return StreamStep::kDrain;
}

// Each level keeps the detail lost by halving the image, and the last keeps the small remainder.
// Values are floats, with 8-bit input scaled to 0..1; zero or fewer levels give an empty pyramid.
void BuildLaplacianPyr(const cv::Mat& src, int levels, std::vector<cv::Mat>& pyr) {
  pyr.resize(static_cast<size_t>(std::max(levels, 0)));
  if (levels <= 0) return;
  cv::Mat current;
  if (src.depth() == CV_32F) {
    current = src.clone();
  } else {
    src.convertTo(current, CV_MAKETYPE(CV_32F, src.channels()), 1.0 / 255.0);
  }
  for (int i = 0; i < levels - 1; ++i) {
    cv::Mat down, up;
    cv::pyrDown(current, down);
    // The size is passed because halving rounds up: 135 rows become 68, which would double to 136
    // and not match current in the subtraction.
    cv::pyrUp(down, up, current.size());
    pyr[i] = current - up;
    current = down;
  }
  pyr[levels - 1] = current;
}

// Reverses BuildLaplacianPyr from the smallest level up. The result is always 8-bit, with
// out-of-range sums saturated, and an empty pyramid leaves dst untouched.
void RebuildByLaplacian(const std::vector<cv::Mat>& pyr, cv::Mat& dst) {
  if (pyr.empty()) return;
  cv::Mat current = pyr.back().clone();
  for (int i = static_cast<int>(pyr.size()) - 2; i >= 0; --i) {
    cv::Mat up;
    cv::pyrUp(current, up, pyr[i].size());
    current = up + pyr[i];
  }
  current.convertTo(dst, CV_MAKETYPE(CV_8U, pyr[0].channels()), 255.0);
}

void DenoiseChroma(cv::Mat& img, int levels, float sigma) {
  std::vector<cv::Mat> pyr;
  BuildLaplacianPyr(img, levels, pyr);
  for (size_t i = 0; i < pyr.size(); ++i) {
    // The blur weakens towards the coarse levels: a sigma of 10 gives 10, 5, 3.3, 2.5 and 2 over
    // five levels. The 3 × 3 kernel bounds its reach within a level, so wider smoothing comes from
    // the smaller ones.
    const double s = sigma / static_cast<float>(i + 1);
    cv::GaussianBlur(pyr[i], pyr[i], cv::Size(3, 3), s, s);
  }
  RebuildByLaplacian(pyr, img);
}

}  // namespace lumo
