/*
 * Grabs frames from videos, converts them between pixel formats and turns them into BGR matrices.
 * Common 8-bit 4:2:0 layouts take direct libyuv routes, while other host formats go through
 * scalers cached by format and size. FrameConverter owns a scaler pool and frameToMat uses the
 * process-wide one. CUDA frames must be brought to host memory by ConvertFrameToFormat before
 * frameToMat can read them.
 */
#include "stitch/frame_converter.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>
#include <opencv2/core/cuda.hpp>

#include "av_toolbox/frame_util.h"
#include "av_toolbox/iosource/ffmpeg_util.h"
#include "av_toolbox/scaler.h"
#include "av_toolbox/video_parser.h"
#include "logging/llog.h"
#include "stitch/bgra_rows.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace {

constexpr int kAlign = 32;
constexpr int kSwsFastBilinear = 1;
constexpr int kSwsBicubic = 4;

int FirstComponentDepth(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  // An unknown format gives 0 and so counts as not deep in the tests for more than 8 bits. NV12
  // gives 8, P010LE 10 and P016LE 16.
  return desc == nullptr ? 0 : desc->comp[0].depth;
}

// Rows of width x 3 samples from a packed frame into a continuous image of that depth.
void CopyPackedRows(const AVFrame& frame, int type, cv::Mat& image) {
  image.create(frame.height, frame.width, type);
  // Only the pixels are copied, not the padding at the end of a frame row: 1001 pixels take 3003
  // bytes as CV_8UC3 and 6006 as CV_16UC3, whatever the linesize.
  const size_t rowBytes = static_cast<size_t>(frame.width) * image.elemSize();
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(image.ptr(y), frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0],
                rowBytes);
  }
}

std::shared_ptr<AVFrame> NV12ToI420Frame(const std::shared_ptr<AVFrame>& frame,
                                         AVPixelFormat format) {
  auto out = vlm::NewAVFrame(frame->width, frame->height, format, kAlign);
  if (!out || out->data[0] == nullptr) return nullptr;
  // The conversion writes pixels only, so timestamps and colour tags have to be carried over
  // separately.
  av_frame_copy_props(out.get(), frame.get());
  // Luma is copied and the chroma pairs are split into two planes. Sample values do not change, so
  // the same call serves both YUV420P and YUVJ420P targets.
  libyuv::NV12ToI420(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                     out->data[0], out->linesize[0], out->data[1], out->linesize[1], out->data[2],
                     out->linesize[2], frame->width, frame->height);
  return out;
}

}  // namespace

// ---- MediaUtil ----

std::shared_ptr<AVFrame> MediaUtil::captureFrame(const std::string& path, int64_t timeMs) {
  vlm::InitFFmpeg();
  vlm::VideoParser parser(path);
  if (!parser.Open()) return nullptr;
  std::shared_ptr<AVFrame> frame;
  // A failed seek or decode and a missing frame look the same to the caller: a null pointer.
  if (parser.ScreenshotAt(timeMs, frame) != 0 || !frame) return nullptr;
  std::cout << "get captured image:" << path << "; time:" << timeMs << "ms" << std::endl;
  return frame;
}

cv::Mat MediaUtil::capture(const std::string& path, int64_t timeMs) {
  const std::shared_ptr<AVFrame> frame = captureFrame(path, timeMs);
  if (!frame) return cv::Mat();
  vlm::Scaler scaler(frame->width, frame->height, AV_PIX_FMT_BGR24, kSwsBicubic);
  scaler.Init(frame);
  std::shared_ptr<AVFrame> bgr;
  scaler.ScaleFrame(frame, bgr);
  if (!bgr || bgr->data[0] == nullptr) return cv::Mat();
  std::cout << "get scaled image" << std::endl;
  cv::Mat image;
  // The copy gives the image its own pixels, so the scaled frame can be released on return.
  CopyPackedRows(*bgr, CV_8UC3, image);
  return image;
}

// ---- ScalerPool ----

ScalerPool::ScalerPool(int capacity) : capacity(capacity) {}

std::shared_ptr<vlm::Scaler> ScalerPool::getScaler(const std::shared_ptr<AVFrame>& src,
                                                   const std::shared_ptr<AVFrame>& dst) {
  // Only formats and sizes make up the key; its null scaler takes no part in the comparison.
  const Entry key{nullptr,    src->format, src->width,  src->height,
                  dst->format, dst->width,  dst->height};
  for (const Entry& e : entries) {
    if (e.srcFormat == key.srcFormat && e.srcWidth == key.srcWidth &&
        e.srcHeight == key.srcHeight && e.dstFormat == key.dstFormat &&
        e.dstWidth == key.dstWidth && e.dstHeight == key.dstHeight) {
      return e.scaler;
    }
  }
  // Makes room before adding, so a pool of 5 never holds a sixth scaler. An evicted scaler lives
  // on while a caller still holds its shared pointer.
  if (static_cast<int>(entries.size()) >= capacity) removeLeastUsedScaler();
  auto scaler = std::make_shared<vlm::Scaler>(dst->width, dst->height,
                                              static_cast<AVPixelFormat>(dst->format),
                                              kSwsFastBilinear);
  scaler->Init(src);
  Entry entry = key;
  entry.scaler = scaler;
  entries.push_back(entry);
  return scaler;
}

void ScalerPool::removeLeastUsedScaler() {
  // Entries are appended and a lookup hit does not move them, so the front is the one created
  // earliest, even if it was used a moment ago.
  if (!entries.empty()) entries.pop_front();
}

std::shared_ptr<ScalerPool> ScalerPool::Shared() {
  static const std::shared_ptr<ScalerPool> pool = std::make_shared<ScalerPool>(5);
  return pool;
}

// ---- FrameConverter ----

FrameConverter::FrameConverter() : pool(std::make_shared<ScalerPool>(5)) {}

// Returns the input frame itself when it already has the wanted format, so a caller must not write
// to the result unless it knows it is a new frame. Null comes back for a null input, a
// VideoToolbox frame or a failed allocation of the target.
std::shared_ptr<AVFrame> FrameConverter::ConvertFrameToFormat(const std::shared_ptr<AVFrame>& frame,
                                                              AVPixelFormat dstFormat,
                                                              AVPixelFormat /*unused*/) {
  if (!frame) return nullptr;
  const AVPixelFormat srcFormat = static_cast<AVPixelFormat>(frame->format);
  if (srcFormat == AV_PIX_FMT_VIDEOTOOLBOX) return nullptr;
  if (srcFormat == AV_PIX_FMT_CUDA) {
    const AVBufferRef* hwframe_buffer = frame->hw_frames_ctx;
    LCHECK(hwframe_buffer != NULL) << "no hw_frames_ctx in frame";
    if (dstFormat == AV_PIX_FMT_CUDA) return frame;
    const auto* ctx = reinterpret_cast<const AVHWFramesContext*>(hwframe_buffer->data);
    // The frame's own format says only CUDA; the layout and depth of the surface are in its frames
    // context.
    const bool deep = FirstComponentDepth(ctx->sw_format) > 8;
    const int depth = deep ? CV_16U : CV_8U;
    // These matrices are headers over the surface's device memory; the linesize serves as the row
    // step.
    cv::cuda::GpuMat luma(frame->height, frame->width, CV_MAKETYPE(depth, 1), frame->data[0],
                          static_cast<size_t>(frame->linesize[0]));
    cv::cuda::GpuMat chroma(frame->height / 2, frame->width / 2, CV_MAKETYPE(depth, 2),
                            frame->data[1], static_cast<size_t>(frame->linesize[1]));
    // Deep samples sit at the top of 16 bits in both P010LE and P016LE, so the downloaded bytes
    // suit either label. Picking P016LE for a 16-bit target lets a P016LE request finish without
    // scaling; 8-bit surfaces become NV12.
    const AVPixelFormat hostFormat = !deep ? AV_PIX_FMT_NV12
                                     : FirstComponentDepth(dstFormat) == 16 ? AV_PIX_FMT_P016LE
                                                                            : AV_PIX_FMT_P010LE;
    auto host = vlm::NewAVFrame(frame->width, frame->height, hostFormat, kAlign);
    cv::Mat hostLuma(frame->height, frame->width, CV_MAKETYPE(depth, 1), host->data[0],
                     static_cast<size_t>(host->linesize[0]));
    cv::Mat hostChroma(frame->height / 2, frame->width / 2, CV_MAKETYPE(depth, 2), host->data[1],
                       static_cast<size_t>(host->linesize[1]));
    // The host matrices already have the right size and type, so the download fills the host
    // frame's planes instead of allocating new ones.
    luma.download(hostLuma);
    chroma.download(hostChroma);
    // Recurses once at most, because the host frame is never CUDA. It returns host itself if the
    // format now matches.
    return ConvertFrameToFormat(host, dstFormat, dstFormat);
  }
  if (srcFormat == dstFormat) return frame;
  LCHECK(dstFormat != AVPixelFormat::AV_PIX_FMT_CUDA)
      << "conversion from normal format to Cuda format is not supported";

  const bool srcI420 = srcFormat == AV_PIX_FMT_YUV420P || srcFormat == AV_PIX_FMT_YUVJ420P;
  const bool dstI420 = dstFormat == AV_PIX_FMT_YUV420P || dstFormat == AV_PIX_FMT_YUVJ420P;
  // Comes before the allocation below because this route makes its own output frame.
  if (srcFormat == AV_PIX_FMT_NV12 && dstI420) return NV12ToI420Frame(frame, dstFormat);

  auto out = vlm::NewAVFrame(frame->width, frame->height, dstFormat, kAlign);
  if (!out || out->data[0] == nullptr) return nullptr;
  av_frame_copy_props(out.get(), frame.get());
  if (srcI420 && dstFormat == AV_PIX_FMT_NV12) {
    libyuv::I420ToNV12(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                       frame->data[2], frame->linesize[2], out->data[0], out->linesize[0],
                       out->data[1], out->linesize[1], frame->width, frame->height);
    return out;
  }
  // Everything without a direct route ends here, including YUV420P to YUVJ420P, which share a
  // layout but differ in sample range.
  pool->getScaler(frame, out)->ScaleFrame(frame, out);
  return out;
}

// ---- frameToMat ----

namespace {

// Pictures at least this large are written past the caches: they are far larger than a core's
// cache, and a store that misses would first read the line it overwrites.
constexpr size_t kStreamingBytes = size_t{4} << 20;

// image (h x w, 8-bit BGR) through libyuv's BGRA form, a band of rows at a time: toArgb(row,
// rows, band, bandStep) writes rows [row, row + rows) of the frame as BGRA into the band, which
// stays in cache while it is packed to three bytes per pixel. Bands start on even rows, so
// 4:2:0 chroma rows never straddle two bands.
int BandRows(int w, int h) {
  const size_t argbRow = static_cast<size_t>(w) * 4;
  // As many rows as fit in 32 KiB of BGRA, rounded down to even, but at least 2. A width of 1920
  // takes 7680 bytes a row and gives 4 rows; 900 gives 9, rounded to 8; 7680 fits only one row and
  // is raised to 2. The picture height caps the result, so a one-row picture gets a one-row band.
  const size_t rows = std::max<size_t>(2, ((size_t{32} << 10) / argbRow) & ~size_t{1});
  return static_cast<int>(std::min<size_t>(rows, static_cast<size_t>(h)));
}

template <typename ToArgb>
void ThroughArgbBands(int w, int h, cv::Mat& image, const ToArgb& toArgb) {
  image.create(h, w, CV_8UC3);
  const int bandRows = BandRows(w, h);
  // One buffer serves every band; each pass overwrites the last.
  cv::Mat band(bandRows, w, CV_8UC4);
  const stitch_rows::PackRowFun pack = stitch_rows::BestPackRow();
  // 1920x1080 is 6220800 bytes and streams; 1280x720 is 2764800 and does not.
  const bool streaming = image.total() * 3 >= kStreamingBytes;
  for (int row = 0; row < h; row += bandRows) {
    // The last band may be shorter, even odd: 1081 rows in bands of 4 leave 1.
    const int rows = std::min(bandRows, h - row);
    toArgb(row, rows, band.data, static_cast<int>(band.step));
    if (pack != nullptr) {
      // The packer tests the alignment of each row separately. In a continuous image 1000 pixels
      // wide, rows are 3000 bytes apart, so if the first row lies on a 32-byte boundary, only
      // every fourth one does.
      for (int k = 0; k < rows; ++k) pack(band.ptr(k), image.ptr(row + k), w, streaming);
    } else {
      // libyuv's ARGB is B, G, R, A in memory and its RGB24 is B, G, R, which is the channel order
      // of the BGR matrix.
      libyuv::ARGBToRGB24(band.data, static_cast<int>(band.step), image.ptr(row),
                          static_cast<int>(image.step), w, rows);
    }
  }
  // Needed before the image is handed on, as another thread could otherwise read rows whose
  // streamed bytes have not yet arrived.
  if (pack != nullptr && streaming) stitch_rows::StreamingDone();
}

const uint8_t* PlaneRow(const AVFrame& f, int plane, int row) {
  // The row is widened before the multiplication so that large pictures do not overflow an int; a
  // negative linesize works too.
  return f.data[plane] + static_cast<ptrdiff_t>(row) * f.linesize[plane];
}

}  // namespace

void frameToMat(const std::shared_ptr<AVFrame>& frame, cv::Mat& image) {
  // An absent or empty frame leaves the image untouched, so the caller may still see its earlier
  // content.
  if (!frame || frame->width <= 0 || frame->height <= 0) return;
  const int w = frame->width;
  const int h = frame->height;
  const AVFrame& f = *frame;
  switch (f.format) {
    case AV_PIX_FMT_YUV420P:
      // The bytes of I420ToRGB24, which takes the same BGRA route row by row.
      ThroughArgbBands(w, h, image, [&](int row, int rows, uint8_t* band, int bandStep) {
        // row is even at each band start, so row / 2 is exact: luma row 4 pairs with chroma row 2.
        libyuv::I420ToARGB(PlaneRow(f, 0, row), f.linesize[0], PlaneRow(f, 1, row / 2),
                           f.linesize[1], PlaneRow(f, 2, row / 2), f.linesize[2], band, bandStep,
                           w, rows);
      });
      return;
    case AV_PIX_FMT_YUVJ420P:
      ThroughArgbBands(w, h, image, [&](int row, int rows, uint8_t* band, int bandStep) {
        // J420 is the full-range form, where luma uses 0 to 255 instead of 16 to 235.
        libyuv::J420ToARGB(PlaneRow(f, 0, row), f.linesize[0], PlaneRow(f, 1, row / 2),
                           f.linesize[1], PlaneRow(f, 2, row / 2), f.linesize[2], band, bandStep,
                           w, rows);
      });
      return;
    case AV_PIX_FMT_NV12: {
      if (f.color_range == AVCOL_RANGE_JPEG) {
        // As the frame's YUVJ420P form: its chroma pairs split into a U and a V band (all
        // that NV12ToI420 changes), then the full-range conversion.
        const int cw = (w + 1) / 2;
        // Rounded up, like cw, so that an odd last row or column keeps its chroma. At 1920 wide, a
        // band of 4 rows needs 2 chroma rows of 960 bytes for U and as many for V, 3840 bytes
        // together.
        const int chromaRows = (BandRows(w, h) + 1) / 2;
        std::vector<uint8_t> uv(static_cast<size_t>(cw) * chromaRows * 2);
        ThroughArgbBands(w, h, image, [&](int row, int rows, uint8_t* band, int bandStep) {
          uint8_t* u = uv.data();
          uint8_t* v = u + static_cast<size_t>(cw) * chromaRows;
          libyuv::SplitUVPlane(PlaneRow(f, 1, row / 2), f.linesize[1], u, cw, v, cw, cw,
                               (rows + 1) / 2);
          // The split planes hold this band's chroma alone, so they are read from their start,
          // while luma is still addressed by frame row.
          libyuv::J420ToARGB(PlaneRow(f, 0, row), f.linesize[0], u, cw, v, cw, band, bandStep, w,
                             rows);
        });
        return;
      }
      ThroughArgbBands(w, h, image, [&](int row, int rows, uint8_t* band, int bandStep) {
        libyuv::NV12ToARGB(PlaneRow(f, 0, row), f.linesize[0], PlaneRow(f, 1, row / 2),
                           f.linesize[1], band, bandStep, w, rows);
      });
      return;
    }
    case AV_PIX_FMT_CUDA:
      // The planes are in device memory, which the processor cannot read here; the image stays
      // unchanged.
      return;
    default:
      break;
  }
  const bool deep = FirstComponentDepth(static_cast<AVPixelFormat>(f.format)) > 8;
  // Format and size are set by hand because av_frame_copy_props does not copy them, and getScaler
  // reads them for its key.
  auto target = vlm::NewAVFrame();
  target->format = deep ? AV_PIX_FMT_BGR48LE : AV_PIX_FMT_BGR24;
  target->width = w;
  target->height = h;
  av_frame_copy_props(target.get(), frame.get());
  ScalerPool::Shared()->getScaler(frame, target)->ScaleFrame(frame, target);
  // No converted frame: the image stays as it was.
  if (!target || target->data[0] == nullptr) return;
  // Sources deeper than 8 bits give a 16-bit image, so callers must check the matrix type before
  // reading pixels.
  CopyPackedRows(*target, deep ? CV_16UC3 : CV_8UC3, image);
}
