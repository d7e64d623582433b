// The cartoon style as callers see it: a back end by compute type (CPU, or Metal on 10.13 and
// later), initialised with the first non-empty frame, exceptions turned into -4.
//
//   lumo::CartoonStyle cartoon;
//   cartoon.open(lumo::CPU);
//   cartoon.SetPixelFormat(lumo::BGRA32);
//   lumo::aError err;
//   do err = cartoon.CartoonFrame(frame, out); while (err.code == -20);  // then 0: out holds
//   // the cartoon of an earlier frame; after the last frame pass empty ones until -21.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "cartoon/cartoon_style_base.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {

class CartoonStyle {
 public:
  static bool IsComputeTypeSupport(eComputeType type);

  // Makes the back end once; later calls keep it, whatever their type. -3 for a type that
  // cannot be served.
  aError open(eComputeType type);
  void SetPixelFormat(ePixelFormat format);
  aError CartoonFrame(cv::Mat in, cv::Mat& out);
  // Metal only; a null input drains.
  aError CartoonFrame(CVPixelBufferRef in, CVPixelBufferRef out);

 private:
  std::shared_ptr<CartoonStyleBase> impl_;
  bool inited_ = false;
  eComputeType compute_type_ = CPU;
};

}  // namespace lumo
