// VelmoraLens::OffsetConvert: rewriting an offset string, through the camera records of
// offset_parser.h, for another window of the image sensor or for a turn of the whole camera.
#pragma once

#include <Eigen/Geometry>
#include <string>
#include <vector>

namespace VelmoraLens {

class OffsetConvert {
 public:
  // The sensor-window changes 0 to 16; any other value means no change (5280 x 3956 kept).
  typedef int MULTICONVERTTYPE;

  struct MultiWinCropInfoParams {
    MultiWinCropInfoParams(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                           const std::vector<double>& offsetX, const std::vector<double>& offsetY)
        : srcWidth(srcWidth),
          srcHeight(srcHeight),
          dstWidth(dstWidth),
          dstHeight(dstHeight),
          offsetX(offsetX),
          offsetY(offsetY) {}

    int srcWidth, srcHeight;  // the window the offset was calibrated on
    int dstWidth, dstHeight;  // the window to convert to
    std::vector<double> offsetX;  // per lens, pixels added to the centre's x
    std::vector<double> offsetY;  // per lens, pixels added to the centre's y
  };

  static MultiWinCropInfoParams GetCropParameters(MULTICONVERTTYPE type);

  // Scales every lens from its own image size to the source window, then cuts the target
  // window out of the middle and moves the lens by its shift (0 for a lens beyond the shift
  // lists). `src` and `out` may be one string; a source that does not parse, or records that
  // cannot be written, leave `out` unchanged.
  static void convertOffset(const std::string& src, std::string& out,
                            const MultiWinCropInfoParams& params);

  // Turns every lens by R0^T * Q, so that the first lens's rotation becomes Q (the matrix of
  // q's coefficients as stored, not normalised) and the others keep their rotation relative to
  // it. `src` and `out` may be one string; on a refused source `out` is unchanged.
  static void rotateOffset(const std::string& src, std::string& out, const Eigen::Quaterniond& q);
};

}  // namespace VelmoraLens
