// Multi-frame denoise, the part both back ends share: the settings and the weight table by luma
// difference, the window of I420 frames and their small lumas, the conversions in and out of
// I420, the small-grid flows from a reference to its neighbours, and the chroma pyramid blur.
// Each output frame averages the reference's luma with the flow-warped luma of the other N − 1
// frames of its window, each neighbour pixel weighted by how close it is to the reference.
#pragma once

#include <deque>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"

namespace lumo {

// What a back end is fed: a sliding window over a stream, or one still group.
enum eMediaType : int {
  kMediaVideo = 1,
  kMediaImageGroup = 2,
};

class sequenceDenoiseBase {
 public:
  sequenceDenoiseBase() = default;
  virtual ~sequenceDenoiseBase() = 0;
  sequenceDenoiseBase(const sequenceDenoiseBase&) = delete;
  sequenceDenoiseBase& operator=(const sequenceDenoiseBase&) = delete;

  // Sizes the flow grid, the weight table and the flow list for width × height frames.
  virtual aError init(int width, int height, eMediaType type);
  // Appends zero or more output frames; an empty frame ends the stream.
  virtual aError denoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) = 0;
  // Denoises images[ref] against the others; the images are released as they are consumed.
  virtual aError denoiseImage(std::vector<cv::Mat>& images, unsigned ref, cv::Mat& out) = 0;

  // BGR24, BGRA32 and YUV420 only.
  aError setPixelFormat(ePixelFormat format);

  void convertToYuvImage(const cv::Mat& in, cv::Mat& yuv, cv::Mat& small_luma);
  void covertFromYuvImage(const cv::Mat& yuv, const cv::Mat& denoised, cv::Mat& out);
  void opticalFlowSingle(const cv::Mat& ref_luma, const cv::Mat& luma, cv::Mat& flow);
  // The flow from queue position ref to every other queued position, one task each.
  void opticalFlow(unsigned ref);

  ePixelFormat pixel_format() const { return pixel_format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int small_width() const { return small_width_; }
  int small_height() const { return small_height_; }
  unsigned window_size() const { return ref_count_; }
  const std::vector<float>& weights() const { return weights_; }
  const std::vector<cv::Mat>& flows() const { return flows_; }

 protected:
  // -10 unless `in` has the initialised size: the averaging reads every queued frame at that
  // size. A frame of another layout is refused by its conversion (an OpenCV error).
  aError CheckFrame(const cv::Mat& in, const char* operation) const;
  // convertToYuvImage of every image, all before any is consumed: an image the conversion
  // refuses throws with the whole group still in the caller's hands.
  void ConvertGroup(const std::vector<cv::Mat>& images, std::vector<cv::Mat>& yuvs,
                    std::vector<cv::Mat>& small_lumas);
  // Converts every queued frame back unchanged, oldest first, and empties the window.
  void PassThroughQueued(std::vector<cv::Mat>& out);

  // How a video call goes on after the stream checks both back ends make first.
  enum class StreamStep {
    kDone,   // answer *result
    kDrain,  // the stream ended with a full window: emit its remaining frames
    kFrame,  // a frame to take
  };
  // -21 once the stream has ended; an empty `in` ends it: -21 with nothing queued, and a clip
  // shorter than the window comes out unchanged.
  StreamStep BeginVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out, aError* result);

  std::vector<cv::Mat> flows_;
  std::deque<cv::Mat> frames_;
  std::deque<cv::Mat> small_frames_;
  int width_ = 0;
  int height_ = 0;
  int small_width_ = 0;
  int small_height_ = 0;
  unsigned ref_count_ = 7;
  bool finished_ = false;
  unsigned emitted_ = 0;
  float luma_sigma_ = 6.0f;
  bool denoise_chroma_ = false;
  int patch_size_ = 8;
  bool prefilter_ = false;
  std::vector<float> weights_;
  float flow_scale_ = 4.0f;
  ePixelFormat pixel_format_ = BGR24;
};

void BuildLaplacianPyr(const cv::Mat& src, int levels, std::vector<cv::Mat>& pyr);
void RebuildByLaplacian(const std::vector<cv::Mat>& pyr, cv::Mat& dst);
// Blurs each Laplacian level with a 3 × 3 Gaussian of sigma / (level + 1); 8-bit in place.
void DenoiseChroma(cv::Mat& img, int levels, float sigma);

}  // namespace lumo
