/*
 * Allocates FFmpeg frames, wraps or copies CoreVideo pixel buffers into them, and copies single
 * planes out to plain memory. A plane copy runs in three steps: ResolvePlane finds where the plane
 * lives and how large it is, DestinationFits settles the line size and checks the room, and
 * CopyPlane moves the rows, under a lock when they sit in a pixel buffer. VideoPlaneCopySize does
 * the same sums without copying, so a caller can size its buffer first. CUDA frames have no plane
 * copy and must go through CopyCUDAFrameToHost before it. The only shared state is the constant
 * format table.
 */
#include "frame_util.h"

#include <cstdlib>
#include <limits>

#include "logging/llog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace vlm {

namespace {

// The CoreVideo formats the frame utilities know, with their FFmpeg layout.
struct CVFormatEntry {
  OSType cv_format;
  AVPixelFormat format;
  AVColorRange range;   // AVCOL_RANGE_UNSPECIFIED: the table sets none
  bool copy;            // accepted by CopyCVPixelBufferToFrame
  bool copy_sets_range; // the copied frame takes `range`
  bool sw_format;       // accepted by VideoFrameSwFormat and CopyVideoPlane
};

// The flags are independent, so a format may work in one direction only: UYVY422 can be copied
// into a frame but is refused by VideoFrameSwFormat, while P010LE is the reverse. NV12 appears
// twice because CoreVideo puts the range into the format code and FFmpeg keeps it in a separate
// field. For the last row VideoFrameSwFormat reports MPEG range, yet a copied frame keeps its
// unspecified range because copy_sets_range is false.
constexpr CVFormatEntry kCVFormats[] = {
    {kCVPixelFormatType_422YpCbCr8, AV_PIX_FMT_UYVY422, AVCOL_RANGE_UNSPECIFIED, true, false,
     false},
    {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, true,
     true, true},
    {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, true,
     true, true},
    {kCVPixelFormatType_32BGRA, AV_PIX_FMT_BGRA, AVCOL_RANGE_UNSPECIFIED, true, false, true},
    {kCVPixelFormatType_32RGBA, AV_PIX_FMT_RGBA, AVCOL_RANGE_UNSPECIFIED, false, false, true},
    {kCVPixelFormatType_420YpCbCr8PlanarFullRange, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, false,
     false, true},
    {kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG,
     false, false, true},
    {kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, AV_PIX_FMT_P010LE, AVCOL_RANGE_JPEG,
     false, false, true},
    {kCVPixelFormatType_420YpCbCr8Planar, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, true, false,
     true},
};

// The result points into the constant table, so it stays valid and must not be freed. Finding an
// entry is not enough: callers also test the flag for their own operation.
const CVFormatEntry* FindCVFormat(OSType cv_format) {
  for (const auto& entry : kCVFormats) {
    if (entry.cv_format == cv_format) return &entry;
  }
  return nullptr;
}

// An unknown format has no descriptor and counts as software here; PlaneGeometry then refuses it
// for the same reason.
bool IsHardwareFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

// Meaningful only for VideoToolbox frames, and null when data[3] was not set. The reference is
// borrowed: it is not retained and lives no longer than the frame's buffers.
CVPixelBufferRef PixelBufferOf(const AVFrame* frame) {
  return reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
}

// Byte width and row count of one plane of an image of that format and size; false when the
// plane has no bytes.
bool PlaneGeometry(AVPixelFormat format, int width, int height, int plane, int* byte_width,
                   int* rows) {
  // Chroma rows are rounded up by negating around the shift, which rounds down: height 5 with a
  // shift of 1 gives -5 >> 1 = -3, so 3 rows, where 5 >> 1 would lose the last one. Byte width is
  // not pixel width: the second NV12 plane of a 5 pixel wide image holds 3 pairs, so 6 bytes.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr || width < 1 || height < 1) return false;
  *byte_width = av_image_get_linesize(format, width, plane);
  *rows = plane == 0 ? height : -((-height) >> desc->log2_chroma_h);
  // A plane the format does not have gets a line size of 0 from FFmpeg and is turned down here.
  return *byte_width > 0 && *rows > 0;
}

// The destination check shared by both forms of CopyVideoPlane. SIZE_MAX: size unknown.
bool DestinationFits(int byte_width, int rows, int* dst_linesize, size_t dst_size) {
  // The packed line size is written back, because CopyPlane passes the same variable on to the
  // copy.
  if (*dst_linesize < 1) *dst_linesize = byte_width;
  if (*dst_linesize < byte_width) {
    LLOG(E) << "copy frame plane: line size " << *dst_linesize << " below plane width "
            << byte_width;
    return false;
  }
  // The last row needs no padding after it. With 3 rows of 10 bytes at line size 16 this is 16 * 2
  // + 10 = 42 bytes, not 48, so a destination that ends right after the last pixel is accepted.
  // Callers guarantee at least one row, otherwise rows - 1 would wrap around.
  const size_t needed = static_cast<size_t>(*dst_linesize) * static_cast<size_t>(rows - 1) +
                        static_cast<size_t>(byte_width);
  if (dst_size != std::numeric_limits<size_t>::max() && needed > dst_size) {
    LLOG(E) << "copy frame plane: " << needed << " bytes needed, destination holds "
            << dst_size;
    return false;
  }
  return true;
}

// Geometry of the copy; `sw` receives the pixel buffer's mapped format for VideoToolbox frames.
enum class PlaneSource { kNone, kSoftware, kPixelBuffer };

// The outputs are set only when the result is not kNone. For pixel buffers the size comes from the
// buffer itself and not from the frame's width and height, so the geometry matches the memory that
// will be read.
PlaneSource ResolvePlane(AVFrame* frame, int plane, int* byte_width, int* rows) {
  if (plane < 0 || plane > 2) return PlaneSource::kNone;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (!IsHardwareFormat(format)) {
    // A plane the frame does not carry ends here without a log line, so callers may probe planes.
    if (frame->data[plane] == nullptr) return PlaneSource::kNone;
    if (!PlaneGeometry(format, frame->width, frame->height, plane, byte_width, rows)) {
      return PlaneSource::kNone;
    }
    return PlaneSource::kSoftware;
  }
  if (format == AV_PIX_FMT_VIDEOTOOLBOX) {
    CVPixelBufferRef buf = PixelBufferOf(frame);
    if (buf == nullptr) {
      LLOG(E) << "copy frame plane: videotoolbox frame without pixel buffer";
      return PlaneSource::kNone;
    }
    const OSType cv_format = CVPixelBufferGetPixelFormatType(buf);
    const CVFormatEntry* entry = FindCVFormat(cv_format);
    if (entry == nullptr || !entry->sw_format) {
      LLOG(E) << "pixel format not support: " << cv_format;
      return PlaneSource::kNone;
    }
    const size_t width = CVPixelBufferGetWidth(buf);
    const size_t height = CVPixelBufferGetHeight(buf);
    // CoreVideo reports sizes as size_t and PlaneGeometry takes int, so the limit has to be tested
    // before the casts.
    if (width > static_cast<size_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<size_t>(std::numeric_limits<int>::max()) ||
        !PlaneGeometry(entry->format, static_cast<int>(width), static_cast<int>(height), plane,
                       byte_width, rows)) {
      return PlaneSource::kNone;
    }
    return PlaneSource::kPixelBuffer;
  }
  // Other hardware formats, CUDA among them, end here because their data pointers cannot be read
  // as host memory.
  const char* name = av_get_pix_fmt_name(format);
  LLOG(E) << "copy frame plane is not support, format: " << (name ? name : "null");
  return PlaneSource::kNone;
}

// Both public overloads end here. Everything that can be refused without touching the pixels is
// checked before the pixel buffer is locked, so those returns need no unlock.
bool CopyPlane(AVFrame* frame, uint8_t* dst, size_t dst_size, int plane, int dst_linesize) {
  if (frame == nullptr || dst == nullptr) return false;
  int byte_width = 0;
  int rows = 0;
  const PlaneSource source = ResolvePlane(frame, plane, &byte_width, &rows);
  if (source == PlaneSource::kNone) return false;
  if (!DestinationFits(byte_width, rows, &dst_linesize, dst_size)) return false;

  if (source == PlaneSource::kSoftware) {
    // A negative line size describes an image stored bottom up, which av_image_copy_plane can
    // follow, so only its magnitude is compared with the width.
    if (std::abs(frame->linesize[plane]) < byte_width) return false;
    av_image_copy_plane(dst, dst_linesize, frame->data[plane], frame->linesize[plane],
                        byte_width, rows);
    return true;
  }

  CVPixelBufferRef buf = PixelBufferOf(frame);
  // The base addresses may be read only between lock and unlock. From here on there is no early
  // return: failures are collected in ok so that the unlock is reached, with the same flag as the
  // lock.
  if (CVPixelBufferLockBaseAddress(buf, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
    LLOG(E) << "Error locking the pixel buffer.";
    return false;
  }
  const uint8_t* src = nullptr;
  size_t src_linesize = 0;
  size_t src_rows = 0;
  // Packed buffers have no plane list and are read through the whole-buffer calls, as plane 0
  // only. In the other cases src stays null and the copy is refused below.
  if (CVPixelBufferIsPlanar(buf)) {
    if (static_cast<size_t>(plane) < CVPixelBufferGetPlaneCount(buf)) {
      src = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buf, plane));
      src_linesize = CVPixelBufferGetBytesPerRowOfPlane(buf, plane);
      src_rows = CVPixelBufferGetHeightOfPlane(buf, plane);
    }
  } else if (plane == 0) {
    src = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buf));
    src_linesize = CVPixelBufferGetBytesPerRow(buf);
    src_rows = CVPixelBufferGetHeight(buf);
  }
  // The expected geometry came from the format table and the real one comes from the buffer. Both
  // the stride and the row count must cover what the copy reads, and the stride must survive the
  // cast to int.
  const bool ok = src != nullptr && src_linesize >= static_cast<size_t>(byte_width) &&
                  src_linesize <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
                  src_rows >= static_cast<size_t>(rows);
  if (ok) {
    av_image_copy_plane(dst, dst_linesize, src, static_cast<int>(src_linesize), byte_width,
                        rows);
  }
  CVPixelBufferUnlockBaseAddress(buf, kCVPixelBufferLock_ReadOnly);
  return ok;
}

// Free callback for RefCVPixelBufferToFrame. FFmpeg calls it when the last reference to the
// AVBufferRef goes away, which gives back the one reference the frame took over.
void ReleasePixelBuffer(void* /*opaque*/, uint8_t* data) {
  CVPixelBufferRelease(reinterpret_cast<CVPixelBufferRef>(data));
}

}  // namespace

std::shared_ptr<AVFrame> NewAVFrame() {
  AVFrame* frame = av_frame_alloc();
  LCHECK(frame != nullptr) << "alloc frame nullptr";
  return std::shared_ptr<AVFrame>(frame, [](AVFrame* f) { av_frame_free(&f); });
}

std::shared_ptr<AVFrame> NewAVFrame(int width, int height, AVPixelFormat format, int align) {
  std::shared_ptr<AVFrame> frame = NewAVFrame();
  frame->width = width;
  frame->height = height;
  frame->format = format;
  // Width, height and format must be set before this call, which computes the plane sizes from
  // them. The result is not passed on, so a caller notices a failure by data[0] being null.
  av_frame_get_buffer(frame.get(), align);
  return frame;
}

// The pixels are duplicated, so the frame does not depend on the pixel buffer afterwards and the
// caller keeps its own reference. Timestamps and other properties are not filled in.
std::shared_ptr<AVFrame> CopyCVPixelBufferToFrame(CVPixelBufferRef buf, int align) {
  if (buf == nullptr) {
    LLOG(E) << "copy pixel buffer: null pixel buffer";
    return {};
  }
  const OSType cv_format = CVPixelBufferGetPixelFormatType(buf);
  const CVFormatEntry* entry = FindCVFormat(cv_format);
  if (entry == nullptr || !entry->copy) {
    LLOG(E) << "Unsupported pixel format:" << cv_format;
    return {};
  }
  const size_t width = CVPixelBufferGetWidth(buf);
  const size_t height = CVPixelBufferGetHeight(buf);
  if (width < 1 || height < 1 || width > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      height > static_cast<size_t>(std::numeric_limits<int>::max())) {
    LLOG(E) << "copy pixel buffer: bad size " << width << "x" << height;
    return {};
  }
  std::shared_ptr<AVFrame> frame = NewAVFrame();
  frame->width = static_cast<int>(width);
  frame->height = static_cast<int>(height);
  frame->format = entry->format;
  if (entry->copy_sets_range) frame->color_range = entry->range;
  // The frame's memory is obtained before the lock, so a failed allocation can return at once with
  // nothing to unlock.
  if (av_frame_get_buffer(frame.get(), align) < 0) return {};

  if (CVPixelBufferLockBaseAddress(buf, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
    LLOG(E) << "Error locking the pixel buffer.";
    return {};
  }
  const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
  int src_linesize[4] = {0, 0, 0, 0};
  const int planes = av_pix_fmt_count_planes(entry->format);
  // The source arrays have four entries, which bounds the plane count before the loops index them.
  bool ok = planes > 0 && planes <= 4;
  if (CVPixelBufferIsPlanar(buf)) {
    ok = ok && CVPixelBufferGetPlaneCount(buf) >= static_cast<size_t>(planes);
    for (int p = 0; ok && p < planes; ++p) {
      src[p] = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buf, p));
      src_linesize[p] = static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(buf, p));
    }
  } else {
    // Packed formats such as BGRA have a single plane; a packed buffer whose table format needs
    // more is a mismatch.
    ok = ok && planes == 1;
    src[0] = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buf));
    src_linesize[0] = static_cast<int>(CVPixelBufferGetBytesPerRow(buf));
  }
  // Every plane must hold the rows the copy reads.
  for (int p = 0; ok && p < planes; ++p) {
    int byte_width = 0;
    int rows = 0;
    ok = src[p] != nullptr &&
         PlaneGeometry(entry->format, frame->width, frame->height, p, &byte_width, &rows) &&
         src_linesize[p] >= byte_width;
  }
  if (ok) {
    av_image_copy(frame->data, frame->linesize, src, src_linesize, entry->format, frame->width,
                  frame->height);
  } else {
    LLOG(E) << "copy pixel buffer: planes do not match format " << cv_format;
  }
  // Runs after success and mismatch alike, and only then does the function return.
  CVPixelBufferUnlockBaseAddress(buf, kCVPixelBufferLock_ReadOnly);
  if (!ok) return {};
  return frame;
}

std::shared_ptr<AVFrame> RefCVPixelBufferToFrame(CVPixelBufferRef buf) {
  if (buf == nullptr) return {};
  // The buffer is created before the frame, so when this fails nothing has been taken over and the
  // reference is still the caller's. The size is that of the pointer, since FFmpeg never reads
  // pixels through it. The read-only flag makes FFmpeg treat the frame as not writable.
  AVBufferRef* ref = av_buffer_create(reinterpret_cast<uint8_t*>(buf), sizeof(buf),
                                      ReleasePixelBuffer, nullptr, AV_BUFFER_FLAG_READONLY);
  if (ref == nullptr) return {};
  std::shared_ptr<AVFrame> frame = NewAVFrame();
  frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
  frame->width = static_cast<int>(CVPixelBufferGetWidth(buf));
  frame->height = static_cast<int>(CVPixelBufferGetHeight(buf));
  frame->data[3] = reinterpret_cast<uint8_t*>(buf);
  // Ownership sits in buf[0], while data[3] is only the address that readers use. Clones of the
  // frame add references to buf[0], so the pixel buffer is released once, after the last of them.
  frame->buf[0] = ref;
  return frame;
}

// Software frames answer from their own fields, VideoToolbox frames from the format table and CUDA
// frames from their frames context. Other hardware formats give false.
bool VideoFrameSwFormat(AVFrame* frame, AVPixelFormat* format, AVColorRange* range) {
  if (frame == nullptr || format == nullptr || range == nullptr) return false;
  const auto frame_format = static_cast<AVPixelFormat>(frame->format);
  if (!IsHardwareFormat(frame_format)) {
    *format = frame_format;
    *range = frame->color_range;
    return true;
  }
  if (frame_format == AV_PIX_FMT_VIDEOTOOLBOX) {
    CVPixelBufferRef buf = PixelBufferOf(frame);
    if (buf == nullptr) {
      LLOG(E) << "pixel format not support: videotoolbox frame without pixel buffer";
      return false;
    }
    const OSType cv_format = CVPixelBufferGetPixelFormatType(buf);
    const CVFormatEntry* entry = FindCVFormat(cv_format);
    if (entry == nullptr || !entry->sw_format) {
      LLOG(E) << "pixel format not support: " << cv_format;
      return false;
    }
    *format = entry->format;
    // For BGRA and RGBA the table has no range and the caller's value stays as it was, so it
    // should be initialised before the call.
    if (entry->range != AVCOL_RANGE_UNSPECIFIED) *range = entry->range;
    return true;
  }
  if (frame_format == AV_PIX_FMT_CUDA) {
    if (frame->hw_frames_ctx == nullptr) return false;
    const auto* hw = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
    *range = frame->color_range;
    *format = hw->sw_format;
    return true;
  }
  return false;
}

bool CopyVideoPlane(AVFrame* frame, uint8_t* dst, int plane, int dst_linesize) {
  // The largest size_t stands for an unknown size and turns off the room check, so the caller must
  // make sure that dst is large enough.
  return CopyPlane(frame, dst, std::numeric_limits<size_t>::max(), plane, dst_linesize);
}

bool CopyVideoPlane(AVFrame* frame, uint8_t* dst, size_t dst_size, int plane,
                    int dst_linesize) {
  return CopyPlane(frame, dst, dst_size, plane, dst_linesize);
}

// The sum must stay the same as in DestinationFits, so that a buffer of this size is accepted by
// the sized CopyVideoPlane. For the second plane of a 1920x1080 NV12 frame at line size 2048 it is
// 2048 * 539 + 1920 = 1105792 bytes.
size_t VideoPlaneCopySize(AVFrame* frame, int plane, int dst_linesize) {
  if (frame == nullptr) return 0;
  int byte_width = 0;
  int rows = 0;
  if (ResolvePlane(frame, plane, &byte_width, &rows) == PlaneSource::kNone) return 0;
  if (dst_linesize < 1) dst_linesize = byte_width;
  if (dst_linesize < byte_width) return 0;
  return static_cast<size_t>(dst_linesize) * static_cast<size_t>(rows - 1) +
         static_cast<size_t>(byte_width);
}

std::shared_ptr<AVFrame> CopyCUDAFrameToHost(const std::shared_ptr<AVFrame>& frame) {
  if (!frame) return {};
  // FFmpeg reads the frames context unchecked.
  int ret = frame->hw_frames_ctx != nullptr ? 0 : AVERROR(EINVAL);
  std::shared_ptr<AVFrame> host = NewAVFrame();
  // The host frame has no buffers yet, so FFmpeg allocates them and picks the software format
  // itself.
  if (ret >= 0) ret = av_hwframe_transfer_data(host.get(), frame.get(), 0);
  // The transfer moves pixels only; timestamps, colour fields and side data need this second call.
  if (ret >= 0) ret = av_frame_copy_props(host.get(), frame.get());
  if (ret < 0) {
    LLOG(E) << "Error transferring hardware frame to system memory, " << ret;
    return {};
  }
  return host;
}

std::shared_ptr<AVFrame> CloneAVFrame(const std::shared_ptr<AVFrame>& frame) {
  if (!frame) {
    LLOG(W) << "clone null avframe?";
    return {};
  }
  // Fields of the clone can be changed on their own, but the pixels are shared, so writing to them
  // shows in both frames unless one is made writable first.
  AVFrame* clone = av_frame_clone(frame.get());
  if (clone == nullptr) {
    LLOG(E) << "clone avframe failed";
    return {};
  }
  return std::shared_ptr<AVFrame>(clone, [](AVFrame* f) { av_frame_free(&f); });
}

std::shared_ptr<AVFrame> NewAudioFrame(uint64_t channel_layout, int sample_rate, int nb_samples,
                                       AVSampleFormat format) {
  std::shared_ptr<AVFrame> frame = NewAVFrame();
  frame->format = format;
  frame->sample_rate = sample_rate;
  frame->nb_samples = nb_samples;
  // The layout has to be in place before the buffers, because FFmpeg takes the channel count from
  // it. A mask of 3, front left and right, gives 2 channels; a mask of 0 is an error.
  if (av_channel_layout_from_mask(&frame->ch_layout, channel_layout) < 0 ||
      av_frame_get_buffer(frame.get(), 1) < 0) {
    LLOG(E) << "alloc audio frame failed, layout:" << channel_layout << " rate:" << sample_rate
            << " samples:" << nb_samples;
    return {};
  }
  // New buffers hold undefined bytes, and silence is not zero in every format: unsigned 8-bit
  // samples rest at 0x80. extended_data also reaches planar channels that do not fit into data.
  av_samples_set_silence(frame->extended_data, 0, nb_samples, frame->ch_layout.nb_channels,
                         format);
  return frame;
}

}  // namespace vlm
