// Conversion of 8-bit cv::Mat frames between the pixel formats of lumo::ePixelFormat.
//
// Channel reorders, alpha, grey expansion and 4:2:0-to-grey go through cv::cvtColor; every
// conversion between the RGB family and YUV (and RGB to grey outside BT.601 full range) runs the
// library's Q14 fixed-point kernels, one variant per (eYuvEnc, eColorRange), in parallel over rows.
// BT.601 full-range grey is cv::cvtColor's: 8-bit pixels of 3 or 4 bytes get its bytes from a
// kernel of the library, other pixels go to OpenCV itself.
//
// How the formats lie in a Mat: RGB24/BGR24/YUV444 are CV_8UC3, BGRA32/RGBA32 CV_8UC4, GRAY
// CV_8UC1; YUV420 and NV12 are CV_8UC1 of (h * 3/2) x w (h and w even): the Y plane, then for
// YUV420 the U plane at row h and the V plane at byte (h * step * 5) / 4, both with pitch step / 2,
// and for NV12 one plane of U, V pairs at row h with pitch step.
//
// No function throws: OpenCV failures give code -80, other exceptions -4.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"

namespace lumo {

// Converts src (src_format) into dst (dst_format). dst may be src itself, or overlap it: the
// result is then made in a temporary first. Equal formats share src's buffer, or copy it when
// deep_copy is set. An empty src gives -10 and an empty dst; a pair without a conversion -3.
aError ConvertImageFormat(const cv::Mat& src, ePixelFormat src_format, ePixelFormat dst_format,
                          cv::Mat& dst, bool deep_copy = false, eColorRange range = FULL,
                          eYuvEnc enc = BT601);

// The typed steps of ConvertImageFormat; each checks its inputs and allocates dst.
aError ConvertRGBtoYUV420(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc);
aError ConvertYUV420toRGB(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc);
aError ConvertRGBtoYUV444(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc);
aError ConvertYUV444toRGB(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc);
aError ConvertRGBtoGRAY(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                        ePixelFormat dst_format, eColorRange range, eYuvEnc enc);

// Kernel shapes. Steps are in bytes; cn is the byte count of an RGB-side pixel (3 or 4) and
// bidx the byte of blue in it (0 or 2; red is at bidx ^ 2, green at 1, alpha at 3).
using CvtRGBXtoYUV420PFun = void (*)(int width, int height, const uint8_t* src, int src_step,
                                     uint8_t* y, int y_step, uint8_t* u, int u_step, uint8_t* v,
                                     int v_step, int cn, int bidx);
using CvtRGBXtoNV12Fun = void (*)(int width, int height, const uint8_t* src, int src_step,
                                  uint8_t* y, int y_step, uint8_t* uv, int uv_step, int cn,
                                  int bidx);
using CvtYUV420PtoRGBXFun = void (*)(int width, int height, const uint8_t* y, int y_step,
                                     const uint8_t* u, int u_step, const uint8_t* v, int v_step,
                                     uint8_t* dst, int dst_step, int cn, int bidx);
using CvtNV12toRGBXFun = void (*)(int width, int height, const uint8_t* y, int y_step,
                                  const uint8_t* uv, int uv_step, uint8_t* dst, int dst_step,
                                  int cn, int bidx);
// CvtRGBXtoYUV444, CvtYUV444toRGBX and CvtRGBXtoGRAY.
using CvtPackedFun = void (*)(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                              int dst_step, int cn, int bidx);

// Kernel of an (encoding, range) pair, or null for a pair that has none (grey: FULL only).
CvtRGBXtoYUV420PFun GetRGBtoYUV420Fun(eYuvEnc enc, eColorRange range);
CvtRGBXtoNV12Fun GetRGBtoNV12Fun(eYuvEnc enc, eColorRange range);
CvtYUV420PtoRGBXFun GetYUV420toRGBFun(eYuvEnc enc, eColorRange range);
CvtNV12toRGBXFun GetNV12toRGBFun(eYuvEnc enc, eColorRange range);
CvtPackedFun GetRGBtoYUV444Fun(eYuvEnc enc, eColorRange range);
CvtPackedFun GetYUV444toRGBFun(eYuvEnc enc, eColorRange range);
CvtPackedFun GetRGBtoGRAYFun(eYuvEnc enc, eColorRange range);

}  // namespace lumo
