/*
 * Turns a pair of lens frames into two colour-ratio maps. Each frame is first sampled along the
 * seam into a small BGR strip: the band map gives a normalised lens position for a strip pixel,
 * the image planes are blended at that position, and YUV input is converted. FinishRatioMaps then
 * compares the strips with the reference means and either copies out the retained maps or runs the
 * fusion again. Strips, reference means and retained maps are members that every frame rewrites or
 * reads, so frames on one object must run one after another.
 */
#include "fisheye_image_fusion/fisheye_image_fusion_cpu.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color_kernels.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {

// Declared ahead because SampleStrip calls it before its definition further down.
cv::Vec2f BandMapLookUp(const cv::Mat& map, float sx, float sy, int r, int j);

namespace {

using Converter = void (*)(int, int, int, unsigned char*, unsigned char*, unsigned char*);

// Resolves range and matrix once per image, so the pixel loop calls one fixed function. Any range
// other than VIDEO counts as FULL, and any encoding other than BT601 as BT709.
Converter ChooseConverter(eColorRange range, eYuvEnc encode) {
  if (range == VIDEO)
    return encode == BT601 ? YUVPixelToBGR<VIDEO, BT601> : YUVPixelToBGR<VIDEO, BT709>;
  return encode == BT601 ? YUVPixelToBGR<FULL, BT601> : YUVPixelToBGR<FULL, BT709>;
}

// Runs sample(u, v, bgr) for every strip pixel whose band-map position is sampled, strip rows
// in parallel. direct: the map has the strip's size and is read pixel for pixel.
template <typename Sample>
void SampleStrip(const cv::Mat& map, cv::Mat& dst, bool direct, const Sample& sample) {
  // A failed assertion throws, and the function-level catch of the samplers below turns it into an
  // error code.
  CV_Assert(map.type() == CV_32FC2 && dst.type() == CV_8UC3);  // read as float pairs, BGR bytes
  // Corner maps to corner: a 1920-column map and an 800-column strip give sx = 1919 / 799, about
  // 2.4, and 4 map rows for 16 strip rows give sy = 3 / 15 = 0.2. A strip with one column or row
  // uses 0 to avoid dividing by zero.
  const float sx = dst.cols > 1 ? static_cast<float>((map.cols - 1.0) / (dst.cols - 1.0)) : 0.0f;
  const float sy = dst.rows > 1 ? static_cast<float>((map.rows - 1.0) / (dst.rows - 1.0)) : 0.0f;
  // A row writes only its own bytes of dst and the map is only read, so the rows need no locking.
  kerfa::ParallelRows(0, dst.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      uchar* out = dst.ptr<uchar>(r);
      for (int j = 0; j < dst.cols; ++j) {
        const cv::Vec2f uv = direct ? map.at<cv::Vec2f>(r, j) : BandMapLookUp(map, sx, sy, r, j);
        // A position with a zero, negative or NaN coordinate is skipped, and the strip pixel keeps
        // its earlier value. The zero band maps left by Init therefore write nothing. Values above
        // 1 do pass and are clamped to the last pixel in SlerpNorm00OnPtr.
        if (uv[0] > 0 && uv[1] > 0) sample(uv, out + 3 * j);
      }
    }
  });
}

// A view that owns nothing, so the image must outlive it. Width and height count pixels, while
// step counts bytes and may include row padding.
struct Plane {
  const unsigned char* data;
  int width, height;
  size_t step;
};

Plane PlaneOf(const cv::Mat& m) { return {m.data, m.cols, m.rows, m.step[0]}; }

// Y from one plane, interleaved Cb, Cr from another, as NV12 stores them.
void SampleNv12(const Plane& luma, const Plane& chroma, Converter convert, const cv::Mat& map,
                cv::Mat& dst, bool direct) {
  // Both planes take the same normalised position, so the smaller chroma plane needs no coordinate
  // scaling: u = 0.5 falls on column 960 of a 1920-wide luma plane and on column 480 of its
  // 960-wide chroma plane.
  SampleStrip(map, dst, direct, [&](const cv::Vec2f& uv, uchar* bgr) {
    unsigned char y = 0;
    cv::Vec2b cbcr(0, 0);
    SlerpNorm00OnPtr(luma.data, luma.width, luma.height, luma.step, uv, y);
    SlerpNorm00OnPtr(chroma.data, chroma.width, chroma.height, chroma.step, uv, cbcr);
    // The converter takes its outputs in the order r, g, b, so the pointers run backwards through
    // the BGR pixel.
    convert(y, cbcr[0], cbcr[1], bgr + 2, bgr + 1, bgr);
  });
}

// Packed 3- or 4-channel pixels; the plane's type alone chooses, the format only says where
// blue is.
void SamplePacked(ePixelFormat format, const cv::Mat& src, const cv::Mat& map, cv::Mat& dst) {
  // Index of blue in the source pixel; b ^ 2 is then the index of red, since 0 ^ 2 = 2 and 2 ^ 2 =
  // 0. Green is at 1 in all four formats.
  const int b = format == BGR24 || format == BGRA32 ? 0 : 2;
  const Plane plane = PlaneOf(src);
  if (src.type() == CV_8UC3) {
    SampleStrip(map, dst, false, [&](const cv::Vec2f& uv, uchar* bgr) {
      cv::Vec3b s(0, 0, 0);
      SlerpNorm00OnPtr(plane.data, plane.width, plane.height, plane.step, uv, s);
      bgr[0] = s[b], bgr[1] = s[1], bgr[2] = s[b ^ 2];
    });
  } else {
    // Vec4b makes the sampler step four bytes per pixel; the fourth channel is blended too but not
    // written out.
    SampleStrip(map, dst, false, [&](const cv::Vec2f& uv, uchar* bgr) {
      cv::Vec4b s(0, 0, 0, 0);
      SlerpNorm00OnPtr(plane.data, plane.width, plane.height, plane.step, uv, s);
      bgr[0] = s[b], bgr[1] = s[1], bgr[2] = s[b ^ 2];
    });
  }
}

// Three planes; Cr is read with Cb's size and its own row step.
void SamplePlanar(const cv::Mat& y_src, const cv::Mat& u_src, const cv::Mat& v_src,
                  Converter convert, const cv::Mat& map, cv::Mat& dst) {
  const Plane y_plane = PlaneOf(y_src), u_plane = PlaneOf(u_src);
  // Borrowing the Cb size stays inside the Cr plane because InterpRemapToBGR has checked that both
  // sizes are equal.
  const Plane v_plane{v_src.data, u_plane.width, u_plane.height, v_src.step[0]};
  SampleStrip(map, dst, false, [&](const cv::Vec2f& uv, uchar* bgr) {
    unsigned char y = 0, u = 0, v = 0;
    SlerpNorm00OnPtr(y_plane.data, y_plane.width, y_plane.height, y_plane.step, uv, y);
    SlerpNorm00OnPtr(u_plane.data, u_plane.width, u_plane.height, u_plane.step, uv, u);
    SlerpNorm00OnPtr(v_plane.data, v_plane.width, v_plane.height, v_plane.step, uv, v);
    convert(y, u, v, bgr + 2, bgr + 1, bgr);
  });
}

}  // namespace

// Bilinear read of the band map at strip pixel (r, j). Columns wrap around, because the band
// follows a closed circle, while rows are clamped at the band's edges. An empty map gives (0, 0),
// which SampleStrip skips.
cv::Vec2f BandMapLookUp(const cv::Mat& map, float sx, float sy, int r, int j) {
  const int cols = map.cols, rows = map.rows;
  if (cols == 0 || rows == 0) return cv::Vec2f(0, 0);
  float x = static_cast<float>(j) * sx;
  // std::fmod keeps the sign of x, so a negative position needs cols added: with 1920 columns,
  // -0.5 becomes 1919.5, halfway between the last column and the first. The scale from SampleStrip
  // starts at 0 and ends at about cols - 1.
  if (x < 0) {
    x = std::fmod(x, static_cast<float>(cols)) + static_cast<float>(cols);
  } else if (x >= static_cast<float>(cols)) {
    x = std::fmod(x, static_cast<float>(cols));
  }
  float y = static_cast<float>(r) * sy;
  y = std::min(y, static_cast<float>(rows - 1));
  y = std::max(y, 0.0f);
  int x0 = static_cast<int>(x);
  if (x0 >= cols) x0 -= cols;  // a rounding of fmod + cols up to cols itself
  const int y0 = static_cast<int>(y);
  // The right neighbour of the last column is column 0; the row below the last row is that row
  // itself.
  const int x1 = x0 + 1 < cols ? x0 + 1 : 0;
  const int y1 = std::min(rows - 1, y0 + 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  // One product gives all four weights, the rest by subtraction, and they add up to 1. With fx =
  // 0.25 and fy = 0.5, w00 = 0.375, w01 = 0.125, w10 = 0.375 and w11 = 0.125. The first digit
  // stands for the row, the second for the column.
  const float w00 = (1 - fx) * (1 - fy);
  const float w01 = (1 - fy) - w00;
  const float w10 = (1 - fx) - w00;
  const float w11 = 1 - (1 - fx) - (1 - fy) + w00;
  const cv::Vec2f* top = map.ptr<cv::Vec2f>(y0);
  const cv::Vec2f* bottom = map.ptr<cv::Vec2f>(y1);
  cv::Vec2f uv;
  for (int k = 0; k < 2; ++k)
    uv[k] = ((w01 * top[x1][k] + w00 * top[x0][k]) + w10 * bottom[x0][k]) + w11 * bottom[x1][k];
  return uv;
}

// Integer conversion with 14 fractional bits; adding 8192, half of 1 << 14, before the shift
// rounds to nearest. The clamp must come before the cast to a byte, because sums can leave 0 to
// 255.
template <eColorRange R, eYuvEnc E>
void YUVPixelToBGR(int Y, int U, int V, unsigned char* r, unsigned char* g, unsigned char* b) {
  constexpr YuvToRgbCoef c = kYuvToRgbCoef[E][R];
  // VIDEO luma starts at 16: Y = 16 with U = V = 128 makes every term zero, and (0 + 8192) >> 14 =
  // 0 gives black.
  const int y = R == VIDEO ? c.ky * (Y - 16) : c.ky * Y;
  const int u = U - 128, v = V - 128;
  *r = static_cast<unsigned char>(cvt_pixel::Clamp255((y + c.krv * v + 8192) >> 14));
  *g = static_cast<unsigned char>(cvt_pixel::Clamp255((y + c.kgu * u + c.kgv * v + 8192) >> 14));
  *b = static_cast<unsigned char>(cvt_pixel::Clamp255((y + c.kbu * u + 8192) >> 14));
}

// These are the four combinations ChooseConverter can return. The template body lives in this
// file, so code elsewhere can link only against what is instantiated here.
template void YUVPixelToBGR<VIDEO, BT601>(int, int, int, unsigned char*, unsigned char*,
                                          unsigned char*);
template void YUVPixelToBGR<VIDEO, BT709>(int, int, int, unsigned char*, unsigned char*,
                                          unsigned char*);
template void YUVPixelToBGR<FULL, BT601>(int, int, int, unsigned char*, unsigned char*,
                                         unsigned char*);
template void YUVPixelToBGR<FULL, BT709>(int, int, int, unsigned char*, unsigned char*,
                                         unsigned char*);

// Bilinear read of one pixel at a normalised position, for a byte or a vector of bytes. A plane
// without pixels leaves out untouched, which is why the callers set it to zero first.
template <typename T>
void SlerpNorm00OnPtr(const unsigned char* data, int width, int height, size_t step,
                      const cv::Vec2f& uv, T& out) {
  if (width <= 0 || height <= 0) return;
  // Scaling is by the full width, then clamped: in a 1024-wide plane 0.5 gives 512, and 1.0 gives
  // 1024, which is cut to 1023.
  float x = std::min(uv[0] * static_cast<float>(width), static_cast<float>(width - 1));
  float y = std::min(uv[1] * static_cast<float>(height), static_cast<float>(height - 1));
  // The negated test also catches NaN, which would otherwise reach the cast to int.
  if (!(x > 0)) x = 0;
  if (!(y > 0)) y = 0;
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  // On the last column or row the neighbour is the pixel itself, so no read goes past the plane.
  const int x1 = x0 == width - 1 ? x0 : x0 + 1;
  const int y1 = y0 == height - 1 ? y0 : y0 + 1;
  // The size in bytes serves as both the channel count and the distance between neighbouring
  // pixels, so T must consist of bytes only.
  constexpr int cn = static_cast<int>(sizeof(T));
  const unsigned char* p00 = data + static_cast<size_t>(y0) * step + static_cast<size_t>(x0) * cn;
  const unsigned char* p01 = data + static_cast<size_t>(y0) * step + static_cast<size_t>(x1) * cn;
  const unsigned char* p10 = data + static_cast<size_t>(y1) * step + static_cast<size_t>(x0) * cn;
  const unsigned char* p11 = data + static_cast<size_t>(y1) * step + static_cast<size_t>(x1) * cn;
  // One channel is blended in float and truncated, several channels are rounded at each step, and
  // the results can differ. For 10 and 11 with fx = 0.5 and fy = 0, this branch gives 10.5, cut to
  // 10, while the other gives 5 + 6 = 11. Merging the branches would change pixel values.
  if constexpr (cn == 1) {
    out = static_cast<unsigned char>(
        (static_cast<float>(*p00) * (1 - fx) + static_cast<float>(*p01) * fx) * (1 - fy) +
        (static_cast<float>(*p10) * (1 - fx) + static_cast<float>(*p11) * fx) * fy);
  } else {
    // Saturating 8-bit steps, each product rounded half to even. A byte times a weight in
    // [0, 1] stays in 0 … 255, so only the sums need the clamp.
    const float gx = 1 - fx, gy = 1 - fy;
    for (int k = 0; k < cn; ++k) {
      // Two bytes of 255 with fx = 0.5 give 127.5 each, both rounded to 128, and the sum 256 has
      // to be cut to 255. In the last step an uncut 256 would wrap to 0 in the cast.
      const int top = std::min(255, cvRound(p00[k] * gx) + cvRound(p01[k] * fx));
      const int bottom = std::min(255, cvRound(p10[k] * gx) + cvRound(p11[k] * fx));
      out[k] = static_cast<uchar>(std::min(255, cvRound(top * gy) + cvRound(bottom * fy)));
    }
  }
}

template void SlerpNorm00OnPtr<unsigned char>(const unsigned char*, int, int, size_t,
                                              const cv::Vec2f&, unsigned char&);
template void SlerpNorm00OnPtr<cv::Vec2b>(const unsigned char*, int, int, size_t, const cv::Vec2f&,
                                          cv::Vec2b&);
template void SlerpNorm00OnPtr<cv::Vec3b>(const unsigned char*, int, int, size_t, const cv::Vec2f&,
                                          cv::Vec3b&);
template void SlerpNorm00OnPtr<cv::Vec4b>(const unsigned char*, int, int, size_t, const cv::Vec2f&,
                                          cv::Vec4b&);

// N is the number of planes and selects the accepted formats and layout at compile time. dst is
// not allocated here: it must arrive as CV_8UC3, and its size sets the sampling grid. An empty
// first plane that passes the checks returns success and leaves dst unchanged.
template <int N>
aError InterpRemapToBGR(ePixelFormat src_format, eColorRange color_range, eYuvEnc yuv_encode,
                        const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst) try {
  static_assert(N >= 1 && N <= 3, "one, two or three planes");
  if constexpr (N == 1) {
    LUMO_GUARD(ePixelFormat::BGR24 != src_format && ePixelFormat::RGB24 != src_format &&
                   ePixelFormat::BGRA32 != src_format && ePixelFormat::RGBA32 != src_format,
               kErrInvalidParam);
    // The count is checked before any plane is indexed; the other two branches keep the same
    // order.
    LUMO_GUARD(1 != src.size(), kErrInvalidParam);
    LUMO_GUARD(CV_8UC3 != src[0].type() && CV_8UC4 != src[0].type(), kErrInvalidParam);
    LUMO_GUARD(CV_8UC3 != dst.type(), kErrInvalidParam);
    if (!src[0].empty()) SamplePacked(src_format, src[0], map, dst);
  } else if constexpr (N == 2) {
    LUMO_GUARD(ePixelFormat::NV12 != src_format, kErrInvalidParam);
    LUMO_GUARD(2 != src.size(), kErrInvalidParam);
    LUMO_GUARD(CV_8UC1 != src[0].type(), kErrInvalidParam);
    LUMO_GUARD(CV_8UC2 != src[1].type(), kErrInvalidParam);
    // Luma must be exactly twice the chroma size, so odd sizes are refused: 1921 columns never
    // equal 2 * 960.
    LUMO_GUARD(src[0].cols != 2 * src[1].cols, kErrInvalidParam);
    LUMO_GUARD(src[0].rows != 2 * src[1].rows, kErrInvalidParam);
    LUMO_GUARD(dst.type() != CV_8UC3, kErrInvalidParam);
    if (!src[0].empty()) {
      SampleNv12(PlaneOf(src[0]), PlaneOf(src[1]), ChooseConverter(color_range, yuv_encode), map,
                 dst, false);
    }
  } else {
    LUMO_GUARD(ePixelFormat::YUV420 != src_format, kErrInvalidParam);
    LUMO_GUARD(3 != src.size(), kErrInvalidParam);
    LUMO_GUARD(CV_8UC1 != src[0].type(), kErrInvalidParam);
    LUMO_GUARD(CV_8UC1 != src[1].type(), kErrInvalidParam);
    LUMO_GUARD(CV_8UC1 != src[2].type(), kErrInvalidParam);
    LUMO_GUARD(src[0].cols != 2 * src[1].cols, kErrInvalidParam);
    LUMO_GUARD(src[0].rows != 2 * src[1].rows, kErrInvalidParam);
    LUMO_GUARD(src[1].size() != src[2].size(), kErrInvalidParam);
    LUMO_GUARD(dst.type() != CV_8UC3, kErrInvalidParam);
    if (!src[0].empty()) {
      SamplePlanar(src[0], src[1], src[2], ChooseConverter(color_range, yuv_encode), map, dst);
    }
  }
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

template aError InterpRemapToBGR<1>(ePixelFormat, eColorRange, eYuvEnc, const std::vector<cv::Mat>&,
                                    const cv::Mat&, cv::Mat&);
template aError InterpRemapToBGR<2>(ePixelFormat, eColorRange, eYuvEnc, const std::vector<cv::Mat>&,
                                    const cv::Mat&, cv::Mat&);
template aError InterpRemapToBGR<3>(ePixelFormat, eColorRange, eYuvEnc, const std::vector<cv::Mat>&,
                                    const cv::Mat&, cv::Mat&);

// Reads plane 0 as luma and plane 1 as interleaved Cb, Cr. The format argument is ignored, so the
// caller has to make sure of NV12.
aError CVPixelBufYUV420InnerInterp(CVPixelBufferRef buffer, ePixelFormat, eColorRange color_range,
                                   eYuvEnc yuv_encode, cv::Mat& dst, const cv::Mat& map) try {
  LUMO_GUARD(dst.type() != CV_8UC3, kErrInvalidParam);
  // Every return below, an exception's included, unlocks what was locked.
  struct Lock {
    // The flag makes the destructor undo only a lock that was really taken. Lock and unlock must
    // be given the same flags, here 0.
    explicit Lock(CVPixelBufferRef b)
        : buffer(b), locked(CVPixelBufferLockBaseAddress(b, 0) == kCVReturnSuccess) {}
    ~Lock() {
      if (locked) CVPixelBufferUnlockBaseAddress(buffer, 0);
    }
    CVPixelBufferRef buffer;
    bool locked;
  } lock(buffer);
  // Plane addresses are valid only while the buffer is locked, so they are fetched after the lock
  // and not kept beyond this call.
  const auto* luma =
      static_cast<const unsigned char*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  const size_t luma_width = CVPixelBufferGetWidthOfPlane(buffer, 0);
  const size_t luma_height = CVPixelBufferGetHeightOfPlane(buffer, 0);
  const size_t luma_row_bytes = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
  // A zero in any of the three factors makes the product zero, so one test refuses a plane without
  // columns, rows or row bytes.
  LUMO_GUARD(0 == luma_width * luma_height * luma_row_bytes, kErrInvalidParam);
  const auto* chroma =
      static_cast<const unsigned char*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  const size_t chroma_width = CVPixelBufferGetWidthOfPlane(buffer, 1);
  const size_t chroma_height = CVPixelBufferGetHeightOfPlane(buffer, 1);
  const size_t chroma_row_bytes = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
  LUMO_GUARD(0 == chroma_width * chroma_height * chroma_row_bytes, kErrInvalidParam);
  // With equal sizes both scales would be 1 and the look-up would land exactly on the map's
  // elements, so reading them directly gives the same positions without the blending.
  SampleNv12(
      {luma, static_cast<int>(luma_width), static_cast<int>(luma_height), luma_row_bytes},
      {chroma, static_cast<int>(chroma_width), static_cast<int>(chroma_height), chroma_row_bytes},
      ChooseConverter(color_range, yuv_encode), map, dst, dst.size() == map.size());
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

namespace {

// Also refuses the initial value -1, so a frame before SetPixelFormat fails. A format added here
// needs a matching branch in the choice of sampler, where everything but NV12 and YUV420 counts as
// packed.
bool IsMatFormat(int format) {
  return format == RGB24 || format == BGR24 || format == BGRA32 || format == RGBA32 ||
         format == YUV420 || format == NV12;
}

// True only for an allocated ratio map of this size and type. It judges both the retained maps and
// the caller's outputs.
bool Fits(const cv::Mat& m, int rows, int cols) {
  return m.dims == 2 && m.rows == rows && m.cols == cols && m.type() == CV_32FC3 && m.data;
}

}  // namespace

aError FisheyeImageFusionCpu::GetColorRatioMap(const std::vector<cv::Mat>& left,
                                               const std::vector<cv::Mat>& right,
                                               cv::Mat& left_ratio, cv::Mat& right_ratio) try {
  LUMO_GUARD(!initialized_, kErrUninited);
  if (!IsMatFormat(pixel_format_))
    return aError(kErrInvalidParam, "PixelFormat was not set or incorrect", "lumo");
  using Sampler = aError (*)(ePixelFormat, eColorRange, eYuvEnc, const std::vector<cv::Mat>&,
                             const cv::Mat&, cv::Mat&);
  const Sampler sampler = pixel_format_ == NV12     ? InterpRemapToBGR<2>
                          : pixel_format_ == YUV420 ? InterpRemapToBGR<3>
                                                    : InterpRemapToBGR<1>;
  // If the right frame fails, the left strip has already changed, but the reference means have
  // not, since they are touched only in FinishRatioMaps.
  LUMO_RETURN_IF_ERROR(
      sampler(pixel_format_, color_range_, yuv_encode_, left, left_band_map_, left_strip_));
  LUMO_RETURN_IF_ERROR(
      sampler(pixel_format_, color_range_, yuv_encode_, right, right_band_map_, right_strip_));
  return FinishRatioMaps(left_ratio, right_ratio);
} catch (...) {
  return CurrentExceptionToError();
}

// The one frame is sampled twice, each time through the band map of the other lens circle.
aError FisheyeImageFusionCpu::GetColorRatioMap(const std::vector<cv::Mat>& src, cv::Mat& left_ratio,
                                               cv::Mat& right_ratio) {
  return GetColorRatioMap(src, src, left_ratio, right_ratio);
}

aError FisheyeImageFusionCpu::GetColorRatioMap(CVPixelBufferRef left, CVPixelBufferRef right,
                                               cv::Mat& left_ratio, cv::Mat& right_ratio) try {
  LUMO_GUARD(!initialized_, kErrUninited);
  LUMO_GUARD(ePixelFormat::NV12 != pixel_format_, kErrInvalidParam);
  LUMO_RETURN_IF_ERROR(CVPixelBufYUV420InnerInterp(left, pixel_format_, color_range_, yuv_encode_,
                                                   left_strip_, left_band_map_));
  LUMO_RETURN_IF_ERROR(CVPixelBufYUV420InnerInterp(right, pixel_format_, color_range_, yuv_encode_,
                                                   right_strip_, right_band_map_));
  return FinishRatioMaps(left_ratio, right_ratio);
} catch (...) {
  return CurrentExceptionToError();
}

// The buffer is locked and unlocked twice in turn, once per strip.
aError FisheyeImageFusionCpu::GetColorRatioMap(CVPixelBufferRef src, cv::Mat& left_ratio,
                                               cv::Mat& right_ratio) {
  return GetColorRatioMap(src, src, left_ratio, right_ratio);
}

aError FisheyeImageFusionCpu::FinishRatioMaps(cv::Mat& left_ratio, cv::Mat& right_ratio) {
  // Saved first, because CheckIfUpdateRatioMap overwrites the references as soon as it reports a
  // change.
  const std::vector<cv::Scalar> previous_left = ref_left_means_;
  const std::vector<cv::Scalar> previous_right = ref_right_means_;
  // True on the first frame, when there are no references. Later ones are measured against the
  // last update, not the previous frame, so slow drift adds up: from a reference of 100, a mean of
  // 102 changes nothing and 103.5 triggers an update.
  bool update = CheckIfUpdateRatioMap();
  // Code 0 always comes with maps of the panorama's size, also after an Init to another size.
  if (!update && !(Fits(left_ratio_map_, map_height_, map_width_) &&
                   Fits(right_ratio_map_, map_height_, map_width_))) {
    // The test returned false and kept the old references, but the new maps will come from the
    // current strips, so the references have to follow them.
    update = true;
    ref_left_means_ = left_means_;
    ref_right_means_ = right_means_;
  }
  // The caller gets deep copies and may change them without touching the retained maps.
  if (!update) {
    left_ratio_map_.copyTo(left_ratio);
    right_ratio_map_.copyTo(right_ratio);
    return aError();
  }
  // These are views into the fusion images. Their size and type already match, so cv::resize
  // writes through them instead of allocating, and the rows outside the band stay as they were.
  cv::Mat left_band = left_fusion_image_(band_rect_);
  cv::Mat right_band = right_fusion_image_(band_rect_);
  cv::resize(left_strip_, left_band, band_rect_.size(), 0, 0, cv::INTER_AREA);
  cv::resize(right_strip_, right_band, band_rect_.size(), 0, 0, cv::INTER_AREA);
  // An output that already fits keeps its memory from frame to frame.
  if (!Fits(left_ratio, map_height_, map_width_))
    left_ratio.create(map_height_, map_width_, CV_32FC3);
  if (!Fits(right_ratio, map_height_, map_width_))
    right_ratio.create(map_height_, map_width_, CV_32FC3);
  // The images cover the whole panorama, while the mask covers only the band, with 255 where a
  // lens does not see the pixel.
  const aError err = fusion_->GetRatioMapFast(left_fusion_image_, right_fusion_image_, left_ratio,
                                              right_ratio, band_mask_);
  // After a failed first frame the restored references are empty, so the next test is true again.
  // The caller's outputs may already have been reallocated or written by then.
  if (err.code != 0) {
    // Keep the last good maps, and make the next frame try again.
    ref_left_means_ = previous_left;
    ref_right_means_ = previous_right;
    return ForwardError(err, __FILE__, __LINE__);
  }
  // Retained only after success, as separate copies, so later changes to the caller's maps do not
  // reach them.
  left_ratio.copyTo(left_ratio_map_);
  right_ratio.copyTo(right_ratio_map_);
  return aError();
}

}  // namespace lumo
