// The entry point of single-image HDR: picks the CPU or a Metal back end for a compute type and
// an algorithm version, initialises it on the first frame and turns every exception raised while
// a frame is processed into a result. One caller at a time; no lock.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {

class singleImageHdrBase;

class singleImageHdr {
 public:
  enum AlgVer : int { V1 = 1, V2 = 2 };

  singleImageHdr();
  ~singleImageHdr();
  singleImageHdr(const singleImageHdr&) = delete;
  singleImageHdr& operator=(const singleImageHdr&) = delete;

  static bool IsComputeTypeSupport(eComputeType type);

  aError open(eComputeType type, AlgVer version);
  aError setPixelFormat(ePixelFormat format);
  void setInputCvPixBuffer(const std::vector<CVPixelBufferRef>& buffers);
  void setOutputCvPixBuffer(const CVPixelBufferRef buffer);
  aError hdrVideoFrame(const cv::Mat& in, cv::Mat& out);
  aError updateInputCvPixBuffer(bool flush);

  // The back end in use (empty before open); for its settings and inspection.
  const std::shared_ptr<singleImageHdrBase>& backend() const { return backend_; }

 private:
  std::shared_ptr<singleImageHdrBase> backend_;
  bool initialised_ = false;
  int mediaType_ = 0;  // 0 none, 1 video frames
  eComputeType computeType_ = CPU;
  AlgVer version_ = V1;
};

}  // namespace lumo
