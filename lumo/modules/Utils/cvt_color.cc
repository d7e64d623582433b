/*
 * Converts pictures between packed RGB, YUV and grey layouts held in cv::Mat. ConvertImageFormat
 * looks up a route for the pair of formats, then calls OpenCV or one of the converters, which
 * check the picture, shape the destination and ask a selector for the kernel of the requested
 * matrix and range. Kernels read and write raw pointers, so an output that shares bytes with the
 * source is built in a separate Mat and copied over last. Failures, thrown ones included, come
 * back as an aError.
 */
#include "Utils/cvt_color.h"

#include <limits>
#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color_kernels.h"
#include "logging/llog.h"

namespace lumo {

namespace {

aError Ok() { return aError(); }

int BlueIndex(ePixelFormat format) { return (format == RGB24 || format == RGBA32) ? 2 : 0; }

bool HasAlpha(ePixelFormat format) { return format == BGRA32 || format == RGBA32; }

// The bytes a Mat's pixels can touch, first to one past the last.
void ByteSpan(const cv::Mat& m, uintptr_t& begin, uintptr_t& end) {
  if (m.dims <= 2) {
    begin = reinterpret_cast<uintptr_t>(m.data);
    // The padding after the last row is not counted: 4 rows of 10 three-byte pixels at a step of
    // 100 span 3 * 100 + 30 = 330 bytes. A Mat without rows spans nothing.
    end = begin + (m.rows > 0 ? (m.rows - 1) * m.step[0] + m.cols * m.elemSize() : 0);
  } else {
    begin = reinterpret_cast<uintptr_t>(m.datastart);
    end = reinterpret_cast<uintptr_t>(m.dataend);
  }
}

// True when writing b may change the pixels of a (the same image, a view into it, or any
// other sharing of bytes).
bool Overlaps(const cv::Mat& a, const cv::Mat& b) {
  if (a.data == nullptr || b.data == nullptr) return false;
  if (a.data == b.data) return true;
  uintptr_t a0, a1, b0, b1;
  ByteSpan(a, a0, a1);
  ByteSpan(b, b0, b1);
  // The ends are exclusive, so spans that only touch do not overlap. Two side-by-side views of one
  // image do count as overlapping though they share no pixel, because their rows interleave; that
  // costs just an extra copy.
  return a0 < b1 && b0 < a1;
}

// The Mat a kernel writes: a header on dst, or a fresh Mat when dst shares bytes with the
// source (the kernels read and write straight between the buffers).
cv::Mat KernelTarget(const cv::Mat& in, cv::Mat& dst) {
  if (Overlaps(in, dst)) return cv::Mat(dst.size(), dst.type());
  return dst;
}
// A different data pointer means the kernel wrote to a fresh Mat. Sizes and types match, so copyTo
// fills dst's existing buffer and a dst that is a view still writes into its parent image.
void FinishTarget(const cv::Mat& target, cv::Mat& dst) {
  if (target.data != dst.data) target.copyTo(dst);
}

// Planar 4:2:0 planes of a picture of h rows in m (pitch step / 2 for U and V).
struct Planes420 {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int y_step, c_step;
};
Planes420 PlanarPlanes(const cv::Mat& m, int h) {
  uint8_t* d = m.data;
  const size_t s = m.step[0];
  // Luma takes h * s bytes and U a quarter of that, so V starts at 5/4 of h * s. For 800x400
  // without padding U is at 320,000 and V at 400,000, and V ends at 480,000 = 600 * 800.
  return Planes420{d, d + h * s, d + (h * s * 5) / 4, static_cast<int>(s), static_cast<int>(s / 2)};
}
// The last V row of a planar picture in a view with padding reaches past the view's last
// row; it must still lie inside the Mat's buffer.
bool PlanarInsideBuffer(const cv::Mat& m, int h, int w) {
  // With no rows, h / 2 - 1 below would be negative and wrap when cast to size_t.
  if (h == 0) return true;
  const Planes420 p = PlanarPlanes(m, h);
  // For an 800x400 view at step 1,000, V starts at 500,000 and ends at 500,000 + 199 * 500 + 400 =
  // 599,900, while the view's last row ends at 599,800.
  const uint8_t* v_end = p.v + static_cast<size_t>(h / 2 - 1) * p.c_step + w / 2;
  return v_end <= m.dataend;
}

}  // namespace

aError ConvertRGBtoYUV420(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc) try {
  const cv::Mat in = src;  // dst may be src: keep its pixels while dst is rebuilt
  const int rgb_cn = src.channels();
  LUMO_GUARD(src.depth() != CV_8U, kErrUnsupport);
  LUMO_GUARD(
      (ePixelFormat::BGR24 == src_format || ePixelFormat::RGB24 == src_format) && (rgb_cn != 3),
      kErrInvalidParam);
  LUMO_GUARD(
      (ePixelFormat::BGRA32 == src_format || ePixelFormat::RGBA32 == src_format) && (rgb_cn != 4),
      kErrInvalidParam);
  LUMO_GUARD(ePixelFormat::YUV420 != dst_format && ePixelFormat::NV12 != dst_format,
             kErrInvalidParam);
  // One chroma sample covers 2x2 pixels, so both sides must be even.
  LUMO_GUARD((src.cols & 1) || (src.rows & 1), kErrInvalidParam);
  // The kernels read 3 or 4 bytes per pixel, whatever src_format says.
  LUMO_GUARD(rgb_cn != 3 && rgb_cn != 4, kErrInvalidParam);

  const int h = in.rows, w = in.cols;
  // Luma rows plus half as many chroma rows: 400 become 600. create may drop dst's old buffer,
  // which in keeps alive when src shares it.
  dst.create(h + h / 2, w, CV_8UC1);
  const bool nv12 = dst_format == NV12;
  CvtRGBXtoNV12Fun nv12_fun = nullptr;
  CvtRGBXtoYUV420PFun planar_fun = nullptr;
  if (nv12) {
    nv12_fun = GetRGBtoNV12Fun(enc, range);
  } else {
    planar_fun = GetRGBtoYUV420Fun(enc, range);
  }
  // The variable's name is part of the result: the guard's message is its condition as text, so
  // this reports "!cvt_fun" like the other converters.
  const bool cvt_fun = nv12 ? nv12_fun != nullptr : planar_fun != nullptr;
  LUMO_GUARD(!cvt_fun, kErrNotImplement);

  cv::Mat out = KernelTarget(in, dst);
  // Only the planar layout needs the check; NV12 chroma rows use the full step and so fall on the
  // Mat's own rows.
  if (!nv12) {
    LUMO_GUARD_TEXT(!PlanarInsideBuffer(out, h, w), kErrInvalidParam,
                    "chroma planes outside dst buffer");
  }
  const int bidx = BlueIndex(src_format);
  const int src_step = static_cast<int>(in.step[0]);
  if (nv12) {
    const size_t s = out.step[0];
    nv12_fun(w, h, in.data, src_step, out.data, static_cast<int>(s), out.data + h * s,
             static_cast<int>(s), rgb_cn, bidx);
  } else {
    const Planes420 p = PlanarPlanes(out, h);
    planar_fun(w, h, in.data, src_step, p.y, p.y_step, p.u, p.c_step, p.v, p.c_step, rgb_cn, bidx);
  }
  FinishTarget(out, dst);
  return Ok();
} catch (...) {
  return CurrentExceptionToError();
}

aError ConvertYUV420toRGB(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc) try {
  const cv::Mat in = src;
  LUMO_GUARD(src.depth() != CV_8U, kErrUnsupport);
  // A height divisible by 3 is enough: 3k rows give h = 2k, which is even, so 600 rows hold a
  // picture of 400.
  LUMO_GUARD((src.cols & 1) || (src.rows % 3 != 0), kErrInvalidParam);
  LUMO_GUARD(src.channels() != 1, kErrInvalidParam);

  const int h = in.rows * 2 / 3, w = in.cols;
  const int cn = HasAlpha(dst_format) ? 4 : 3;
  dst.create(h, w, CV_8UC(cn));
  CvtNV12toRGBXFun nv12_fun = nullptr;
  CvtYUV420PtoRGBXFun planar_fun = nullptr;
  if (src_format == NV12) {
    nv12_fun = GetNV12toRGBFun(enc, range);
    LUMO_GUARD_TEXT(nv12_fun == nullptr, kErrNotImplement, "!cvt_fun");
  } else if (src_format == YUV420) {
    planar_fun = GetYUV420toRGBFun(enc, range);
    LUMO_GUARD_TEXT(planar_fun == nullptr, kErrNotImplement, "!cvt_fun");
    LUMO_GUARD_TEXT(!PlanarInsideBuffer(in, h, w), kErrInvalidParam,
                    "chroma planes outside src buffer");
  } else {
    LLOG(E) << "ConvertYUV420toRGB"
            << ": unsupport format: " << PixelFormat2Str(src_format);
    return aError(kErrUnsupport, std::string(), "lumo");
  }

  cv::Mat out = KernelTarget(in, dst);
  const int bidx = BlueIndex(dst_format);
  const int dst_step = static_cast<int>(out.step[0]);
  if (nv12_fun != nullptr) {
    const size_t s = in.step[0];
    nv12_fun(w, h, in.data, static_cast<int>(s), in.data + h * s, static_cast<int>(s), out.data,
             dst_step, cn, bidx);
  } else {
    const Planes420 p = PlanarPlanes(in, h);
    planar_fun(w, h, p.y, p.y_step, p.u, p.c_step, p.v, p.c_step, out.data, dst_step, cn, bidx);
  }
  FinishTarget(out, dst);
  return Ok();
} catch (...) {
  return CurrentExceptionToError();
}

aError ConvertRGBtoYUV444(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                          ePixelFormat /*dst_format*/, eColorRange range, eYuvEnc enc) try {
  const cv::Mat in = src;
  const int rgb_cn = src.channels();
  LUMO_GUARD(src.depth() != CV_8U, kErrUnsupport);
  LUMO_GUARD(
      (ePixelFormat::BGR24 == src_format || ePixelFormat::RGB24 == src_format) && (rgb_cn != 3),
      kErrInvalidParam);
  LUMO_GUARD(
      (ePixelFormat::BGRA32 == src_format || ePixelFormat::RGBA32 == src_format) && (rgb_cn != 4),
      kErrInvalidParam);
  LUMO_GUARD(rgb_cn != 3 && rgb_cn != 4, kErrInvalidParam);
  // The kernel is chosen before dst is created, so an unsupported matrix and range pair leaves dst
  // as it was.
  const CvtPackedFun cvt_fun = GetRGBtoYUV444Fun(enc, range);
  LUMO_GUARD(!cvt_fun, kErrNotImplement);

  dst.create(in.rows, in.cols, CV_8UC3);
  cv::Mat out = KernelTarget(in, dst);
  cvt_fun(in.cols, in.rows, in.data, static_cast<int>(in.step[0]), out.data,
          static_cast<int>(out.step[0]), rgb_cn, BlueIndex(src_format));
  FinishTarget(out, dst);
  return Ok();
} catch (...) {
  return CurrentExceptionToError();
}

aError ConvertYUV444toRGB(const cv::Mat& src, cv::Mat& dst, ePixelFormat /*src_format*/,
                          ePixelFormat dst_format, eColorRange range, eYuvEnc enc) try {
  const cv::Mat in = src;
  LUMO_GUARD(src.depth() != CV_8U, kErrUnsupport);
  LUMO_GUARD(src.channels() != 3, kErrInvalidParam);
  const CvtPackedFun cvt_fun = GetYUV444toRGBFun(enc, range);
  LUMO_GUARD(!cvt_fun, kErrNotImplement);

  const int cn = HasAlpha(dst_format) ? 4 : 3;
  dst.create(in.rows, in.cols, CV_8UC(cn));
  cv::Mat out = KernelTarget(in, dst);
  cvt_fun(in.cols, in.rows, in.data, static_cast<int>(in.step[0]), out.data,
          static_cast<int>(out.step[0]), cn, BlueIndex(dst_format));
  FinishTarget(out, dst);
  return Ok();
} catch (...) {
  return CurrentExceptionToError();
}

aError ConvertRGBtoGRAY(const cv::Mat& src, cv::Mat& dst, ePixelFormat src_format,
                        ePixelFormat /*dst_format*/, eColorRange range, eYuvEnc enc) try {
  const cv::Mat in = src;
  const int rgb_cn = src.channels();
  LUMO_GUARD(src.depth() != CV_8U, kErrUnsupport);
  LUMO_GUARD(
      (ePixelFormat::BGR24 == src_format || ePixelFormat::RGB24 == src_format) && (rgb_cn != 3),
      kErrInvalidParam);
  LUMO_GUARD(
      (ePixelFormat::BGRA32 == src_format || ePixelFormat::RGBA32 == src_format) && (rgb_cn != 4),
      kErrInvalidParam);
  LUMO_GUARD(rgb_cn != 3 && rgb_cn != 4, kErrInvalidParam);
  // Video range has no grey kernel and ends in kErrNotImplement. ConvertImageFormat sends BT601
  // with FULL to CvGray, so that pair gets here through direct calls.
  const CvtPackedFun cvt_fun = GetRGBtoGRAYFun(enc, range);
  LUMO_GUARD(!cvt_fun, kErrNotImplement);

  dst.create(in.rows, in.cols, CV_8UC1);
  cv::Mat out = KernelTarget(in, dst);
  cvt_fun(in.cols, in.rows, in.data, static_cast<int>(in.step[0]), out.data,
          static_cast<int>(out.step[0]), rgb_cn, BlueIndex(src_format));
  FinishTarget(out, dst);
  return Ok();
} catch (...) {
  return CurrentExceptionToError();
}

namespace {

// One step of the dispatch table.
enum class Route {
  kNone,
  kCv,
  kCvGray,
  kRgbToYuv420,
  kYuv420ToRgb,
  kRgbToYuv444,
  kYuv444ToRgb,
  kGray
};
// A default Step means the pair is unsupported. cv_code is read for kCv and kCvGray only.
struct Step {
  Route route = Route::kNone;
  int cv_code = 0;
};

bool IsRgbFamily(ePixelFormat f) { return f == RGB24 || f == BGR24 || f == BGRA32 || f == RGBA32; }

// OpenCV code of a reorder within the RGB family, indexed [from - 1][to - 1].
constexpr int kRgbReorder[4][4] = {
    // to: RGB24, BGR24, BGRA32, RGBA32
    {-1, cv::COLOR_BGR2RGB, cv::COLOR_BGR2RGBA, cv::COLOR_BGR2BGRA},    // from RGB24
    {cv::COLOR_BGR2RGB, -1, cv::COLOR_BGR2BGRA, cv::COLOR_BGR2RGBA},    // from BGR24
    {cv::COLOR_RGBA2BGR, cv::COLOR_BGRA2BGR, -1, cv::COLOR_BGRA2RGBA},  // from BGRA32
    {cv::COLOR_BGRA2BGR, cv::COLOR_RGBA2BGR, cv::COLOR_BGRA2RGBA, -1},  // from RGBA32
};

// Picks the route from the two formats; range and enc matter here only for RGB to grey. The kCv
// routes go to OpenCV without them, so they do not affect the result there.
Step Route2(ePixelFormat from, ePixelFormat to, eColorRange range, eYuvEnc enc) {
  if (IsRgbFamily(from)) {
    // Indexing relies on the enumerators running from 1 in the order RGB24, BGR24, BGRA32, RGBA32.
    // RGB24 to BGRA32 reads [0][2], COLOR_BGR2RGBA, which swaps red and blue and adds alpha. Equal
    // formats return earlier in ConvertImageFormat, so the -1 entries are not used.
    if (IsRgbFamily(to)) return {Route::kCv, kRgbReorder[from - 1][to - 1]};
    if (to == YUV444) return {Route::kRgbToYuv444, 0};
    if (to == YUV420 || to == NV12) return {Route::kRgbToYuv420, 0};
    if (to == GRAY) {
      // A video range request is routed as well; the selector's null then gives kErrNotImplement
      // instead of kErrUnsupport.
      if (range != FULL || enc != BT601) return {Route::kGray, 0};
      static constexpr int kGrayCode[4] = {cv::COLOR_RGB2GRAY, cv::COLOR_BGR2GRAY,
                                           cv::COLOR_BGRA2GRAY, cv::COLOR_RGBA2GRAY};
      return {Route::kCvGray, kGrayCode[from - 1]};
    }
    return {};
  }
  if (from == YUV444) return IsRgbFamily(to) ? Step{Route::kYuv444ToRgb, 0} : Step{};
  if (from == YUV420 || from == NV12) {
    if (IsRgbFamily(to)) return {Route::kYuv420ToRgb, 0};
    if (to == GRAY) return {Route::kCv, cv::COLOR_YUV2GRAY_420};
    return {};
  }
  if (from == GRAY) {
    if (to == RGB24 || to == BGR24) return {Route::kCv, cv::COLOR_GRAY2BGR};
    if (to == BGRA32 || to == RGBA32) return {Route::kCv, cv::COLOR_GRAY2BGRA};
  }
  return {};
}

// cv::cvtColor's BT.601 grey (codes 6, 7, 10, 11). Pictures of 8-bit pixels of 3 or 4 bytes go
// through the kernel that gives OpenCV's bytes (faster than OpenCV's own); anything else goes to
// OpenCV, which converts or refuses it as ever.
void CvGray(const cv::Mat& in, cv::Mat& target, int code) {
  const int cn = in.channels();
  if (in.dims != 2 || in.depth() != CV_8U || (cn != 3 && cn != 4) ||
      in.step[0] > static_cast<size_t>(std::numeric_limits<int>::max())) {
    cv::cvtColor(in, target, code, 0);
    return;
  }
  target.create(in.rows, in.cols, CV_8UC1);
  const int bidx = (code == cv::COLOR_RGB2GRAY || code == cv::COLOR_RGBA2GRAY) ? 2 : 0;
  CvtRGBXtoGRAYAsOpenCV(in.cols, in.rows, in.data, static_cast<int>(in.step[0]), target.data,
                        static_cast<int>(target.step[0]), cn, bidx);
}

}  // namespace

aError ConvertImageFormat(const cv::Mat& src, ePixelFormat src_format, ePixelFormat dst_format,
                          cv::Mat& dst, bool deep_copy, eColorRange range, eYuvEnc enc) try {
  if (src.data == nullptr || src.dims == 0 || src.total() == 0) {
    dst.release();
    return aError(kErrInvalidParam, std::string(), "lumo");
  }
  if (src_format == dst_format) {
    if (deep_copy) {
      // copyTo keeps a destination that already holds these bytes: that is no copy.
      if (Overlaps(src, dst)) {
        dst = src.clone();
      } else {
        src.copyTo(dst);
      }
    } else if (&dst != &src) {
      // Without deep_copy dst becomes another header on src's pixels, so a later write through
      // either shows in both.
      dst = src;
    }
    return Ok();
  }

  const Step step = Route2(src_format, dst_format, range, enc);
  if (step.route == Route::kNone) {
    LLOG(E) << "Convert from " << PixelFormat2Str(src_format) << " to "
            << PixelFormat2Str(dst_format) << " is not support.";
    return aError(kErrUnsupport, std::string(), "lumo");
  }

  const cv::Mat in = src;  // dst may be src, or share its bytes
  cv::Mat local;
  // Tested on the Mats as passed in. With local as the target the converters below see no overlap
  // and write to it directly, so at most one temporary picture is made.
  const bool via_local = Overlaps(in, dst);
  cv::Mat& target = via_local ? local : dst;

  aError err;
  switch (step.route) {
    case Route::kCv:
      cv::cvtColor(in, target, step.cv_code, 0);
      break;
    case Route::kCvGray:
      CvGray(in, target, step.cv_code);
      break;
    case Route::kRgbToYuv420:
      err = ConvertRGBtoYUV420(in, target, src_format, dst_format, range, enc);
      break;
    case Route::kYuv420ToRgb:
      err = ConvertYUV420toRGB(in, target, src_format, dst_format, range, enc);
      break;
    case Route::kRgbToYuv444:
      err = ConvertRGBtoYUV444(in, target, src_format, dst_format, range, enc);
      break;
    case Route::kYuv444ToRgb:
      err = ConvertYUV444toRGB(in, target, src_format, dst_format, range, enc);
      break;
    case Route::kGray:
      err = ConvertRGBtoGRAY(in, target, src_format, dst_format, range, enc);
      break;
    case Route::kNone:
      break;
  }
  // Comes before the copy, so a failed conversion through local leaves dst as it was.
  LUMO_RETURN_IF_ERROR(err);
  // copyTo reuses dst's buffer when size and type match: an in-place BGR24 to RGB24 changes the
  // shared bytes, while a change of shape allocates anew.
  if (via_local) local.copyTo(dst);
  return Ok();
} catch (...) {
  return CurrentExceptionToError();
}

// ---- selectors: key = encoding * 256 + range ----

namespace {
int SelectorKey(eYuvEnc enc, eColorRange range) {
  // Keys count on FULL and BT601 being 0 and VIDEO and BT709 being 1, so BT709 with VIDEO is 256 +
  // 1 = 257. Another value falls to the default and yields nullptr.
  return static_cast<int>(enc) * 256 + static_cast<int>(range);
}
}  // namespace

// Serves as a whole function body and uses that function's parameters by the names enc and range.
// Each case names a template instance, so matrix and range are compile-time constants inside the
// kernel.
#define LUMO_SELECT(KERNEL)          \
  switch (SelectorKey(enc, range)) { \
    case 0:                          \
      return &KERNEL<BT601, FULL>;   \
    case 1:                          \
      return &KERNEL<BT601, VIDEO>;  \
    case 256:                        \
      return &KERNEL<BT709, FULL>;   \
    case 257:                        \
      return &KERNEL<BT709, VIDEO>;  \
    default:                         \
      return nullptr;                \
  }

// Six selectors follow, each with the macro as its body. The return type of the next one stands at
// the end of the line before it, so take care when moving a line.
CvtRGBXtoYUV420PFun GetRGBtoYUV420Fun(eYuvEnc enc, eColorRange range){
    LUMO_SELECT(CvtRGBXtoYUV420P)} CvtRGBXtoNV12Fun
    GetRGBtoNV12Fun(eYuvEnc enc, eColorRange range){LUMO_SELECT(CvtRGBXtoNV12)} CvtYUV420PtoRGBXFun
    GetYUV420toRGBFun(eYuvEnc enc,
                      eColorRange range){LUMO_SELECT(CvtYUV420PtoRGBX)} CvtNV12toRGBXFun
    GetNV12toRGBFun(eYuvEnc enc, eColorRange range){LUMO_SELECT(CvtNV12toRGBX)} CvtPackedFun
    GetRGBtoYUV444Fun(eYuvEnc enc, eColorRange range){LUMO_SELECT(CvtRGBXtoYUV444)} CvtPackedFun
    GetYUV444toRGBFun(eYuvEnc enc, eColorRange range){LUMO_SELECT(CvtYUV444toRGBX)}
#undef LUMO_SELECT

CvtPackedFun GetRGBtoGRAYFun(eYuvEnc enc, eColorRange range) {
  switch (SelectorKey(enc, range)) {
    case 0:
      return &CvtRGBXtoGRAY<BT601, FULL>;
    case 256:
      return &CvtRGBXtoGRAY<BT709, FULL>;
    default:
      return nullptr;
  }
}

}  // namespace lumo
