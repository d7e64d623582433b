/*
 * Rewrites offset strings by parsing them into camera records, changing the records and printing
 * them again. A window change scales focal lengths and centres on each axis and then moves the
 * centres; a camera turn multiplies each lens's rotation. Both assign the output only after
 * parsing and printing have succeeded, which is why a refused source leaves it alone and one
 * string can serve as both. GetCropParameters supplies the numbers that convertOffset works with.
 */
#include "lens/offset_convert.h"

#include "lens/offset_parser.h"

namespace VelmoraLens {

OffsetConvert::MultiWinCropInfoParams OffsetConvert::GetCropParameters(MULTICONVERTTYPE type) {
  struct Window {
    int srcWidth, srcHeight, dstWidth, dstHeight;
  };
  // Types 0 to 9: six lenses, shifted alternately by +4 and -4 (even types) or -4 and +4 (odd).
  static const Window kSixLens[10] = {
      {4000, 3000, 3840, 2880}, {3840, 2880, 4000, 3000}, {4000, 3000, 3840, 2160},
      {3840, 2160, 4000, 3000}, {4000, 3000, 3840, 1920}, {3840, 1920, 4000, 3000},
      {4000, 3000, 3200, 2400}, {3200, 2400, 4000, 3000}, {4000, 3000, 1920, 1440},
      {1920, 1440, 4000, 3000},
  };
  // Types 10 to 16: eight lenses, no x shift.
  static const Window kEightLens[7] = {
      {5280, 3956, 5280, 2972}, {5280, 3956, 5024, 3380}, {5280, 3956, 5280, 3940},
      {5280, 3956, 5280, 2972}, {5280, 3956, 5248, 2972}, {5280, 3956, 5248, 2970},
      {5280, 3956, 5248, 3950},
  };
  if (type >= 0 && type <= 9) {
    const Window& w = kSixLens[type];
    const double s = type % 2 == 0 ? 4 : -4;
    return MultiWinCropInfoParams(w.srcWidth, w.srcHeight, w.dstWidth, w.dstHeight,
                                  {s, -s, s, -s, s, -s}, std::vector<double>(6, 0.0));
  }
  if (type >= 10 && type <= 16) {
    const Window& w = kEightLens[type - 10];
    const double y = (type == 12 || type == 13) ? -4 : 0;
    return MultiWinCropInfoParams(w.srcWidth, w.srcHeight, w.dstWidth, w.dstHeight,
                                  std::vector<double>(8, 0.0), std::vector<double>(8, y));
  }
  // Source and target are equal here, yet convertOffset still rescales a lens of another size to
  // 5280 x 3956.
  return MultiWinCropInfoParams(5280, 3956, 5280, 3956, std::vector<double>(8, 0.0),
                                std::vector<double>(8, 0.0));
}

void OffsetConvert::convertOffset(const std::string& src, std::string& out,
                                  const MultiWinCropInfoParams& params) {
  CameraParamsVec lenses;
  if (OffsetParser::Parse(src, lenses) != 0) return;
  auto shift = [](const std::vector<double>& shifts, Eigen::Index i) {
    return static_cast<size_t>(i) < shifts.size() ? shifts[static_cast<size_t>(i)] : 0.0;
  };
  for (Eigen::Index i = 0; i < lenses.size(); ++i) {
    CameraParams& p = lenses(i);
    // The parser admits only positive sizes.
    const double gx = static_cast<double>(params.srcWidth) / p.width;
    const double gy = static_cast<double>(params.srcHeight) / p.height;
    p.fx *= gx;
    p.fy *= gy;
    // Type 0, first lens, 4000 wide with its centre at 2000: (4000 - 3840) * -0.5 + 4 + 2000 =
    // 1924, which is the middle of the 3840 window plus the shift.
    p.cx = (static_cast<double>(params.srcWidth - params.dstWidth) * (-0.5) +
            shift(params.offsetX, i)) +
           gx * p.cx;
    p.cy = (static_cast<double>(params.srcHeight - params.dstHeight) * (-0.5) +
            shift(params.offsetY, i)) +
           gy * p.cy;
    // A two-lens text is parsed into records of one lens each, so the window describes a single
    // lens; ParamsToOffset doubles the width again.
    p.width = params.dstWidth;
    p.height = params.dstHeight;
  }
  std::string converted;
  if (OffsetParser::ParamsToOffset(lenses, converted) == 0) out = std::move(converted);
}

void OffsetConvert::rotateOffset(const std::string& src, std::string& out,
                                 const Eigen::Quaterniond& q) {
  CameraParamsVec lenses;
  if (OffsetParser::Parse(src, lenses) != 0) return;
  const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
  Eigen::Matrix3d turn;
  turn << 1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
      2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
      2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y);
  // Must be a copy: the first pass overwrites lens 0, and the later lenses still need its old
  // rotation. Lens 0 itself becomes R0 * R0^T * turn = turn. It exists because Parse returns
  // nonzero for a lens count of 0.
  const Eigen::Matrix3d r0 = lenses(0).rotation;
  for (Eigen::Index i = 0; i < lenses.size(); ++i) {
    const Eigen::Matrix3d turned = lenses(i).rotation * r0.transpose() * turn;
    lenses(i).rotation = turned;
  }
  std::string rotated;
  if (OffsetParser::ParamsToOffset(lenses, rotated) == 0) out = std::move(rotated);
}

}  // namespace VelmoraLens
