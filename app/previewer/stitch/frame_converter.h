// Moving pictures between FFmpeg frames and OpenCV images: single-frame capture of a video,
// pixel-format conversion, a small cache of swscale converters and the frame-to-BGR step of
// the preview.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace vlm {
class Scaler;
}

class MediaUtil {
 public:
  // The frame at `timeMs` as an 8-bit BGR image; empty on failure.
  static cv::Mat capture(const std::string& path, int64_t timeMs);
  // The decoded frame at `timeMs`; null on failure.
  static std::shared_ptr<AVFrame> captureFrame(const std::string& path, int64_t timeMs);
};

// Converters kept by both geometries and formats; the oldest is dropped first.
class ScalerPool {
 public:
  explicit ScalerPool(int capacity);

  std::shared_ptr<vlm::Scaler> getScaler(const std::shared_ptr<AVFrame>& src,
                                         const std::shared_ptr<AVFrame>& dst);
  void removeLeastUsedScaler();
  size_t size() const { return entries.size(); }

  // The process-wide pool of the stitch thread.
  static std::shared_ptr<ScalerPool> Shared();

 private:
  struct Entry {
    std::shared_ptr<vlm::Scaler> scaler;
    int srcFormat, srcWidth, srcHeight, dstFormat, dstWidth, dstHeight;
  };
  int capacity;
  std::list<Entry> entries;  // oldest first
};

class FrameConverter {
 public:
  FrameConverter();

  // The frame in `dstFormat`: the frame itself when it already is; null for VideoToolbox
  // frames. `unused` is not read.
  std::shared_ptr<AVFrame> ConvertFrameToFormat(const std::shared_ptr<AVFrame>& frame,
                                                AVPixelFormat dstFormat, AVPixelFormat unused);

 private:
  std::shared_ptr<ScalerPool> pool;
};

// The frame as a BGR image (16-bit samples for frames deeper than 8 bits). CUDA frames, and
// frames that cannot be converted, leave `image` as it was.
void frameToMat(const std::shared_ptr<AVFrame>& frame, cv::Mat& image);
