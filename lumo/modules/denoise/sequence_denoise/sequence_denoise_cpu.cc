/*
 * Turns one position of a queued window into an output frame: denoiseOneGroup computes the flows
 * for that position, averageGroup warps the other lumas onto it, and weightAverage fills one band
 * of the result. A stream outputs the middle of its window, except at its start and end, where one
 * window gives several positions. A still group borrows the same two queues and leaves them empty.
 * init has to come first, since the buffers are sized there.
 */
#include "sequence_denoise/sequence_denoise_cpu.h"

#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {
constexpr const char* kFile = "sequence_denoise_cpu";
constexpr int kWorkers = 4;
}  // namespace

sequenceDenoiseCpu::~sequenceDenoiseCpu() = default;

aError sequenceDenoiseCpu::init(int width, int height, eMediaType type) {
  LUMO_RETURN_IF_ERROR(sequenceDenoiseBase::init(width, height, type));
  // A still group needs no warp buffers, because averageGroup writes its warped luma back into the
  // frames. In a stream a frame still serves later windows, so its luma must stay as it came.
  if (type != kMediaImageGroup) {
    warp_buffers_.resize(ref_count_);
    for (cv::Mat& buffer : warp_buffers_) {
      if (buffer.rows != height_ || buffer.cols != width_ || buffer.type() != CV_8UC1)
        buffer.create(height_, width_, CV_8UC1);
    }
  }
  media_type_ = type;
  return aError();
}

aError sequenceDenoiseCpu::denoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) {
  aError result;
  switch (BeginVideoFrame(in, out, &result)) {
    case StreamStep::kDone:
      return result;
    case StreamStep::kDrain:
      // With N = 7 the first full window gave positions 0 to 3 and later ones position 3, so 4, 5
      // and 6 remain. A clip of 10 frames gives 4 + 3 + 3 = 10 outputs.
      for (; emitted_ < ref_count_ && emitted_ < frames_.size(); ++emitted_)
        denoiseOneGroup(emitted_, out);
      return aError();
    case StreamStep::kFrame:
      break;
  }
  LUMO_RETURN_IF_ERROR(CheckFrame(in, "denoiseVideoFrame"));
  const cv::Mat* source = &in;
  if (prefilter_) {
    cv::bilateralFilter(in, prefiltered_, 3, 11.0, 7.0);
    source = &prefiltered_;
  }
  cv::Mat yuv, small_luma;
  convertToYuvImage(*source, yuv, small_luma);
  // Conversion is already done here, so a frame it refuses by throwing leaves the window
  // unchanged. Both queues move together, because flow m, computed from the small lumas, is
  // applied to frames_[m].
  if (frames_.size() >= ref_count_) {
    frames_.pop_front();
    small_frames_.pop_front();
  }
  small_frames_.push_back(small_luma);
  frames_.push_back(yuv);
  if (frames_.size() < ref_count_) return aError(kErrEagain, "", "lumo");

  if (emitted_ != 0) {
    denoiseOneGroup(ref_count_ / 2, out);
  } else {
    for (unsigned r = 0; r <= ref_count_ / 2; ++r) denoiseOneGroup(r, out);
    emitted_ = ref_count_ / 2 + 1;
  }
  return aError();
}

aError sequenceDenoiseCpu::denoiseImage(std::vector<cv::Mat>& images, unsigned ref, cv::Mat& out) {
  if (ref >= images.size()) {
    vlm::LLogMessage(kFile, "denoiseImage", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "lumo: refindex:" << ref << " >= image count:" << images.size();
    return aError(kErrInvalidParam, "", "lumo");
  }
  // The flow list and the warp buffers hold N entries, and a running stream owns the queues.
  LUMO_GUARD(images.size() > ref_count_, kErrInvalidParam);
  LUMO_GUARD(!frames_.empty() || !small_frames_.empty(), kErrInvalidParam);
  for (const cv::Mat& image : images) LUMO_RETURN_IF_ERROR(CheckFrame(image, "denoiseImage"));

  // Runs on an exception too; leftover entries would make the stream check above refuse the next
  // group.
  struct ClearQueues {
    sequenceDenoiseCpu* self;
    ~ClearQueues() {
      self->frames_.clear();
      self->small_frames_.clear();
    }
  } clear_queues{this};
  std::vector<cv::Mat> yuvs, small_lumas;
  ConvertGroup(images, yuvs, small_lumas);
  for (size_t i = 0; i < images.size(); ++i) {
    small_frames_.push_back(small_lumas[i]);
    frames_.push_back(yuvs[i]);
    images[i].release();
  }
  std::vector<cv::Mat> group;
  denoiseOneGroup(ref, group);
  out = group.front();
  return aError();
}

void sequenceDenoiseCpu::denoiseOneGroup(unsigned ref, std::vector<cv::Mat>& out) {
  opticalFlow(ref);
  averageGroup(ref, out);
}

void sequenceDenoiseCpu::averageGroup(unsigned ref, std::vector<cv::Mat>& out) {
  const bool in_place = media_type_ == kMediaImageGroup;
  cv::Mat map(height_, width_, CV_32FC2);
  // The (x, y) of a row as (x, 0) + y · (0, 1), so the addition runs over contiguous floats.
  std::vector<float> columns(2 * static_cast<size_t>(width_)), row_unit(columns.size());
  for (int x = 0; x < width_; ++x) {
    columns[2 * x] = static_cast<float>(x);
    row_unit[2 * x + 1] = 1.0f;
  }
  for (size_t m = 0; m < frames_.size(); ++m) {
    if (m == ref) continue;
    // Flow values are offsets in full-size pixels, so enlarging the grid does not scale them. The
    // loop below adds the pixel's own position: at (5, 3) a flow of (1.5, -1) becomes the sampling
    // point (6.5, 2).
    cv::resize(flows_[m], map, map.size(), 0, 0, cv::INTER_LINEAR);
    kerfa::ParallelRows(0, height_, 16, [&](int begin, int end) {
      const size_t n = columns.size();
      const float* cx = columns.data();
      const float* uy = row_unit.data();
      for (int y = begin; y < end; ++y) {
        float* p = map.ptr<float>(y);
        const float fy = static_cast<float>(y);
        for (size_t i = 0; i < n; ++i) p[i] += cx[i] + uy[i] * fy;
      }
    });
    const cv::Mat y_plane = frames_[m].rowRange(0, height_);
    if (in_place) {
      cv::Mat warped;
      cv::remap(y_plane, warped, map, cv::noArray(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
      warped.copyTo(y_plane);
    } else {
      cv::remap(y_plane, warp_buffers_[m], map, cv::noArray(), cv::INTER_NEAREST,
                cv::BORDER_REPLICATE);
    }
  }
  cv::Mat denoised(height_, width_, CV_8UC1);
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  // Joins every started worker (also when one cannot start) and rethrows the first failure.
  kerfa::ParallelBands(kWorkers, [&](int i) {
    // Neighbouring bands share their edge value, so 10 pixels split at 0, 2, 5, 7 and 10 without
    // gap or overlap.
    weightAverage(static_cast<int>(ref), pixels * i / kWorkers, pixels * (i + 1) / kWorkers,
                  denoised);
  });
  cv::Mat frame;
  covertFromYuvImage(frames_[ref], denoised, frame);
  out.push_back(frame);
}

void sequenceDenoiseCpu::weightAverage(int ref, size_t begin, size_t end, cv::Mat& denoised) {
  const bool in_place = media_type_ == kMediaImageGroup;
  const uint8_t* reference = frames_[ref].data;
  std::vector<const uint8_t*> neighbours;
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (i == static_cast<size_t>(ref)) continue;
    neighbours.push_back(in_place ? frames_[i].data : warp_buffers_[i].data);
  }
  const float* weights = weights_.data();
  uint8_t* dst = denoised.data;
  for (size_t p = begin; p < end; ++p) {
    const int c = reference[p];
    float sum = static_cast<float>(c);
    float total = 1.0f;
    for (const uint8_t* plane : neighbours) {
      const int v = plane[p];
      // The difference lies in -255..255, so the index stays in 1..511. With c = 100, v = 105 and
      // a weight of 0.5, 152.5 / 1.5 = 101.67 is stored as 101.
      const float w = weights[c - v + 256];
      sum += static_cast<float>(v) * w;
      total += w;
    }
    dst[p] = static_cast<uint8_t>(sum / total);
  }
}

}  // namespace lumo
