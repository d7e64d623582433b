// Sessions over FFmpeg's software codecs, each with one worker thread that takes submitted
// samples in order, decodes (or encodes) them and calls the output callback.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "logging/llog.h"
#include "platform/videotoolbox/core_media_internal.h"
#include "platform/videotoolbox/video_toolbox.h"
#include "platform/videotoolbox/vt_test_seam.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

// VTSessionSetProperty and VTSessionCopyProperty compare the text of a key, not its address,
// against literals of their own. A key string changed here must be changed in those functions and
// in SetColor too.
const CFStringRef kVTVideoDecoderSpecification_EnableHardwareAcceleratedVideoDecoder =
    CFSTR("EnableHardwareAcceleratedVideoDecoder");
const CFStringRef kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder =
    CFSTR("RequireHardwareAcceleratedVideoDecoder");
const CFStringRef kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded =
    CFSTR("NumberOfFramesBeingDecoded");
const CFStringRef kVTDecompressionPropertyKey_PixelTransferProperties =
    CFSTR("PixelTransferProperties");
const CFStringRef kVTPixelTransferPropertyKey_DestinationColorPrimaries =
    CFSTR("DestinationColorPrimaries");
const CFStringRef kVTPixelTransferPropertyKey_DestinationTransferFunction =
    CFSTR("DestinationTransferFunction");
const CFStringRef kVTPixelTransferPropertyKey_DestinationYCbCrMatrix =
    CFSTR("DestinationYCbCrMatrix");
// The three 709 constants share one text, as do the 2020 ones, so a value alone does not say which
// tag it sets. SetColor decides that by the property name it comes with.
const CFStringRef kCVImageBufferColorPrimaries_ITU_R_709_2 = CFSTR("ITU_R_709_2");
const CFStringRef kCVImageBufferTransferFunction_ITU_R_709_2 = CFSTR("ITU_R_709_2");
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2 = CFSTR("ITU_R_709_2");
const CFStringRef kCVImageBufferColorPrimaries_EBU_3213 = CFSTR("EBU_3213");
const CFStringRef kCVImageBufferColorPrimaries_SMPTE_C = CFSTR("SMPTE_C");
const CFStringRef kCVImageBufferColorPrimaries_ITU_R_2020 = CFSTR("ITU_R_2020");
const CFStringRef kCVImageBufferTransferFunction_SMPTE_240M_1995 = CFSTR("SMPTE_240M_1995");
const CFStringRef kCVImageBufferTransferFunction_ITU_R_2020 = CFSTR("ITU_R_2020");
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4 = CFSTR("ITU_R_601_4");
const CFStringRef kCVImageBufferYCbCrMatrix_SMPTE_240M_1995 = CFSTR("SMPTE_240M_1995");
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_2020 = CFSTR("ITU_R_2020");
const CFStringRef kVTCompressionPropertyKey_RealTime = CFSTR("RealTime");
const CFStringRef kVTCompressionPropertyKey_Quality = CFSTR("Quality");
const CFStringRef kVTCompressionPropertyKey_TransferFunction = CFSTR("TransferFunction");
const CFStringRef kVTCompressionPropertyKey_YCbCrMatrix = CFSTR("YCbCrMatrix");
const CFStringRef kVTCompressionPropertyKey_ColorPrimaries = CFSTR("ColorPrimaries");
const CFStringRef kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder =
    CFSTR("EnableHardwareAcceleratedVideoEncoder");
const CFStringRef kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder =
    CFSTR("RequireHardwareAcceleratedVideoEncoder");

// ---- test seam ----

namespace vtseam {
namespace {

// Each value indexes Seam's status and count arrays, and kKinds gives their size, so new kinds go
// before it.
enum Kind {
  kCreate,
  kDecodeFrame,
  kOutput,
  kPicture,
  kWait,
  kProperty,
  kEncodeOutput,
  kEncodeDrop,
  kKinds
};

// One instance serves the whole process, and its mutex guards the other fields, which both client
// threads and session workers touch. A status counts for nothing unless the count beside it is
// above zero.
struct Seam {
  std::mutex mutex;
  bool backing = false;
  bool hold = false;
  OSStatus status[kKinds] = {};
  int count[kKinds] = {};
  Counters counters{};
  std::condition_variable hold_changed;
};

// The object is never destroyed, so a worker still running while the process exits finds a live
// mutex.
Seam& TheSeam() {
  static Seam* seam = new Seam();
  return *seam;
}

// Replaces what was armed for the kind instead of adding to it. A zero or negative count disarms
// the kind.
void Inject(Kind kind, OSStatus status, int count) {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  seam.status[kind] = status;
  seam.count[kind] = std::max(count, 0);
}

}  // namespace

// The injected status for one occasion of `kind`, or noErr.
OSStatus TakeInjected(int kind) {
  // Each call uses up one occasion. With a status injected for a count of 2, the first two calls
  // for that kind return it and the third returns noErr. Call this once per event, since a second
  // call would spend an occasion meant for the next one.
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  if (seam.count[kind] <= 0) return noErr;
  --seam.count[kind];
  return seam.status[kind];
}

void EnableSoftwareBacking(bool enabled) {
  std::lock_guard<std::mutex> lock(TheSeam().mutex);
  TheSeam().backing = enabled;
}
void InjectCreateStatus(OSStatus status, int count) { Inject(kCreate, status, count); }
void InjectDecodeFrameStatus(OSStatus status, int count) { Inject(kDecodeFrame, status, count); }
void InjectOutputStatus(OSStatus status, int count) { Inject(kOutput, status, count); }
void InjectPictureStatus(OSStatus status, int count) { Inject(kPicture, status, count); }
void InjectWaitStatus(OSStatus status, int count) { Inject(kWait, status, count); }
void InjectPropertyStatus(OSStatus status, int count) { Inject(kProperty, status, count); }
void InjectEncodeOutputStatus(OSStatus status, int count) { Inject(kEncodeOutput, status, count); }
// The status is a mere marker here: the encode paths test it against noErr and drop the output
// without passing it on.
void DropEncodeOutputs(int count) { Inject(kEncodeDrop, kVTVideoEncoderMalfunctionErr, count); }

// Holding stops decode workers from taking queued samples, though a drain goes through regardless.
// Encode workers do not look at this flag.
void HoldOutput(bool hold) {
  Seam& seam = TheSeam();
  {
    std::lock_guard<std::mutex> lock(seam.mutex);
    seam.hold = hold;
  }
  seam.hold_changed.notify_all();
}

// Returns a copy taken under the lock, so the counters in it belong to one moment.
Counters GetCounters() {
  std::lock_guard<std::mutex> lock(TheSeam().mutex);
  return TheSeam().counters;
}

void Reset() {
  Seam& seam = TheSeam();
  {
    std::lock_guard<std::mutex> lock(seam.mutex);
    seam.backing = false;
    seam.hold = false;
    // Zero counts are enough to disarm everything, because TakeInjected looks at the count before
    // it reads the status.
    for (int i = 0; i < kKinds; ++i) seam.count[i] = 0;
    seam.counters = Counters{};
  }
  seam.hold_changed.notify_all();
}

}  // namespace vtseam

namespace {

using vtseam::TheSeam;

// Asked at session creation, so turning the backing off leaves existing sessions working.
bool BackingEnabled() {
  std::lock_guard<std::mutex> lock(TheSeam().mutex);
  return TheSeam().backing;
}

bool OutputHeld() {
  std::lock_guard<std::mutex> lock(TheSeam().mutex);
  return TheSeam().hold;
}

// The member pointer lets one function bump whichever counter the caller names, under the seam's
// lock, from client threads and workers alike.
void Count(int64_t vtseam::Counters::*field) {
  std::lock_guard<std::mutex> lock(TheSeam().mutex);
  ++(TheSeam().counters.*field);
}

void NameThisThread(const char* name) {
  // Linux allows 16 bytes for a thread name, terminator included, and refuses a longer one
  // outright. Cutting it first means a long name still shows up in part.
  char shortened[16];
  std::snprintf(shortened, sizeof(shortened), "%s", name);
  pthread_setname_np(pthread_self(), shortened);
}

// A missing dictionary, a missing key or a value that is not a number returns false and leaves
// *value alone. The type is checked before the cast because dictionary values come untyped from
// the client.
bool DictionaryInt(CFDictionaryRef dictionary, CFStringRef key, int64_t* value) {
  if (dictionary == nullptr) return false;
  const void* number = CFDictionaryGetValue(dictionary, key);
  if (number == nullptr || CFGetTypeID(number) != CFNumberGetTypeID()) return false;
  return CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt64Type, value);
}

// Any format not listed counts as video range, '2vuy' among them.
bool IsFullRange(OSType format) {
  return format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange ||
         format == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange ||
         format == kCVPixelFormatType_420YpCbCr8PlanarFullRange;
}

// A decoder may signal full range through the range tag or through one of the older JPEG pixel
// formats, so both are checked. A frame with an unspecified range and a plain format counts as
// video range.
bool IsFullRange(const AVFrame* frame) {
  return frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
         frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
}

// The JPEG-range formats are their plain twins to swscale, which takes the range separately.
AVPixelFormat WithoutRange(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    default: return format;
  }
}

// Converts between frames and pixel buffers with swscale, changing range only when the two
// sides differ (so same-range conversions copy samples exactly).
struct Converter {
  // Freeing a null context is allowed, so a converter that was never used needs no special case.
  // Each session has its own converter and uses it on its worker alone, so it has no lock.
  ~Converter() { sws_freeContext(sws); }
  bool Scale(const uint8_t* const src[], const int src_stride[], int src_w, int src_h,
             AVPixelFormat src_fmt, bool src_full, uint8_t* const dst[], const int dst_stride[],
             int dst_w, int dst_h, AVPixelFormat dst_fmt, bool dst_full) {
    // Reuses the context while sizes and formats stay the same and otherwise replaces it, freeing
    // the old one. The result must therefore go back into sws even when it is null.
    sws = sws_getCachedContext(sws, src_w, src_h, WithoutRange(src_fmt), dst_w, dst_h,
                               WithoutRange(dst_fmt), SWS_BICUBIC,
                               nullptr, nullptr, nullptr);
    if (sws == nullptr) return false;
    // The same matrix on both sides leaves the colours' encoding alone, so only the range flags
    // can change sample values. They are set on each call because the lookup above takes no range
    // and may return a context set up for another one. The last three arguments are neutral:
    // brightness 0, then contrast and saturation 1.0 in 16.16 fixed point.
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws, coefficients, src_full ? 1 : 0, coefficients, dst_full ? 1 : 0, 0,
                             1 << 16, 1 << 16);
    // swscale returns the number of rows written, so zero or a negative value means no picture.
    return sws_scale(sws, src, src_stride, 0, src_h, dst, dst_stride) > 0;
  }
  SwsContext* sws = nullptr;
};

// The range is dropped here, so callers pair this with IsFullRange. AV_PIX_FMT_NONE means the
// sessions cannot handle the format: decompression creation refuses it, and ConvertPicture fails
// the picture.
AVPixelFormat SoftwareFormatOf(OSType format) {
  switch (format) {
    case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
    case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange: return AV_PIX_FMT_NV12;
    case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
    case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange: return AV_PIX_FMT_P010LE;
    case kCVPixelFormatType_420YpCbCr8Planar:
    case kCVPixelFormatType_420YpCbCr8PlanarFullRange: return AV_PIX_FMT_YUV420P;
    case kCVPixelFormatType_422YpCbCr8: return AV_PIX_FMT_UYVY422;
    default: return AV_PIX_FMT_NONE;
  }
}

// ProRes 422 standard ('apcn') as Apple's encoder writes it: 10-bit 4:2:2, all intra, coded on
// the codec's own threads.
AVCodecContext* OpenProResEncoder(int width, int height) {
  // Null when FFmpeg was built without this encoder, which session creation reports as
  // kVTCouldNotCreateInstanceErr.
  const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
  if (codec == nullptr) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return nullptr;
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV422P10LE;
  ctx->color_range = AVCOL_RANGE_MPEG;
  // FFmpeg needs a time base to open a video encoder, but output samples take their time from the
  // submitted CMTime, not from the packets.
  ctx->time_base = AVRational{1, 1000000};
  // In prores_ks, profile 2 is the standard quality that 'apcn' stands for.
  ctx->profile = 2;
  // Zero lets FFmpeg choose the number of threads. With frame threads a packet can come out
  // several frames after its picture went in, which is why ProRes sessions keep the in_flight
  // queue.
  ctx->thread_count = 0;
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

// The caller owns the returned context. Width and height are used for encoding alone, as a decoder
// learns its size from the extradata or the stream.
AVCodecContext* OpenCodec(AVCodecID id, bool encoder, const std::vector<uint8_t>& extradata,
                          int width, int height) {
  const AVCodec* codec = encoder ? avcodec_find_encoder(id) : avcodec_find_decoder(id);
  if (codec == nullptr) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return nullptr;
  // With a single thread the JPEG encoder gives each packet right after its frame, and
  // EncodePicture relies on that by asking for the packet just once.
  ctx->thread_count = 1;
  if (!extradata.empty()) {
    // The buffer must come from FFmpeg's allocator, because avcodec_free_context frees it. The
    // zeroed padding is required because the bitstream readers may read past the end of the data.
    ctx->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata == nullptr) {
      avcodec_free_context(&ctx);
      return nullptr;
    }
    std::memcpy(ctx->extradata, extradata.data(), extradata.size());
    ctx->extradata_size = static_cast<int>(extradata.size());
  }
  if (encoder) {
    ctx->width = width;
    ctx->height = height;
    // Must match the frame format ConvertPicture makes for JPEG.
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->time_base = AVRational{1, 1000000};
    // Makes the encoder work at a fixed quantiser, taken from the quality that SetQuality
    // computes, instead of aiming for a bit rate.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// Common base of both session kinds, through which the property functions find out with
// dynamic_cast which kind they hold. The map keeps accepted values for reading back; those that
// steer the encoder are also copied into fields of the compression session. It has its own mutex,
// so property access through the map does not contend with the job queue.
struct __VTSession : NSObject {
  std::mutex property_mutex;
  std::map<std::string, NSRef<const NSObject>> properties;
};

// ---- decompression ----

struct __VTDecompressionSession : __VTSession {
  // Ids run 0, 1, 2 and so on in submission order, without gaps. They double as packet timestamps
  // and as the order of delivery.
  struct Job {
    int64_t id;
    CMSampleBufferRef sample;  // retained until delivered
    void* refcon;
  };
  // Either a picture with noErr, or an error with no picture. Deliver takes the picture out of the
  // map and releases it after the callback.
  struct Result {
    OSStatus status = noErr;
    CVPixelBufferRef picture = nullptr;  // owned
  };

  // Stop waits for the worker and joins it, so neither it nor the last release of the session may
  // happen inside the output callback, which runs on that worker.
  ~__VTDecompressionSession() override { Stop(); }

  void Start() {
    worker = std::thread([this] { Run(); });
  }

  // Delivers what is in flight, then ends the worker.
  void Stop() {
    {
      // The order matters. Setting invalid first closes the queue, so the drain that follows is
      // the last one. The worker is told to stop after the drain, because it would otherwise exit
      // with samples still queued while output is held.
      std::unique_lock<std::mutex> lock(mutex);
      invalid = true;
      if (!worker.joinable()) {
        // Never started (refused at creation) or already stopped: only the codec to give back.
        lock.unlock();
        avcodec_free_context(&codec);
        return;
      }
    }
    Drain();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    worker.join();
    // The codec can be freed without a lock now, as the joined worker was its only user. The call
    // also nulls the pointer, so a later Stop has nothing to free.
    avcodec_free_context(&codec);
  }

  // Blocks until every taken sample has been delivered.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex);
    // A worker told to stop has delivered everything and takes no ticket any more.
    if (stop) return;
    // Tickets let several callers share one flush. If two callers take tickets 1 and 2 before the
    // worker looks, it flushes once, sets drain_done to 2 and both return. A ticket 3 taken during
    // that flush stays unserved and causes another. The worker turns to tickets when the queue is
    // empty, so samples pushed during the wait are decoded first.
    const uint64_t ticket = ++drain_requested;
    wake.notify_all();
    drained.wait(lock, [&] { return drain_done >= ticket; });
  }

  // With three samples queued and one inside Decode this gives 4. Samples whose pictures the codec
  // is still holding back for reordering are not counted.
  int FramesBeingDecoded() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(input.size()) + (busy ? 1 : 0);
  }

  // The mutex is dropped around Decode and Flush, since both run the codec and the client's
  // callback. Clients can therefore submit samples while a picture is being decoded or delivered.
  void Run() {
    NameThisThread("vt-decode");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      const bool draining = drain_requested > drain_done;
      // A drain overrides the hold, otherwise Drain would wait for ever while output is held.
      // OutputHeld locks the seam's mutex with the session's already held, so nothing may take the
      // two in the opposite order.
      const bool held = !draining && OutputHeld();
      if (!input.empty() && !held) {
        Job job = input.front();
        input.pop_front();
        busy = true;
        lock.unlock();
        Decode(job);
        lock.lock();
        busy = false;
        continue;
      }
      if (draining) {
        // Read before the lock is dropped, so a request that arrives during the flush stays above
        // drain_done and gets a flush of its own.
        const uint64_t ticket = drain_requested;
        lock.unlock();
        Flush();
        lock.lock();
        drain_done = ticket;
        drained.notify_all();
        continue;
      }
      // Reached when no sample can be taken and no ticket is open, so stopping never cuts off a
      // drain.
      if (stop) break;
      // Held samples wait for the seam to let go; poll it alongside our own wake-ups.
      wake.wait_for(lock, std::chrono::milliseconds(held ? 2 : 1000));
    }
  }

  // The sample's bytes as FFmpeg takes them (read here, on the worker, from the sample's block).
  bool MakePacket(CMSampleBufferRef sample, AVPacket* pkt) {
    // An empty or unreadable sample returns false, which Decode reports as bad data.
    CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
    char* bytes = nullptr;
    size_t length = 0;
    if (CMBlockBufferGetDataPointer(block, 0, nullptr, &length, &bytes) != noErr || length == 0) {
      return false;
    }
    // The packet gets its own copy, with the padding FFmpeg needs, so rewriting the length fields
    // below leaves the client's sample unchanged.
    if (av_new_packet(pkt, static_cast<int>(length)) < 0) return false;
    std::memcpy(pkt->data, bytes, length);
    // Needed when the extradata was built from parameter sets with start codes, as the decoder
    // then expects start codes in the packets too. With an avcC or hvcC record it reads the length
    // fields itself.
    if (annexb_packets) {
      // Length fields become start codes of the same size.
      size_t at = 0;
      // With 4-byte lengths, a unit that starts 00 00 00 05 has nal = 5. Its length becomes 00 00
      // 00 01, and at moves on by 9 to the next length field.
      while (at + nal_length_size <= length) {
        size_t nal = 0;
        for (int i = 0; i < nal_length_size; ++i) nal = (nal << 8) | pkt->data[at + i];
        // The loop condition keeps this subtraction from going below zero. A unit that claims more
        // bytes than are left fails the whole sample instead of sending the decoder a cut one.
        if (nal > length - at - nal_length_size) return false;
        for (int i = 0; i < nal_length_size; ++i) {
          pkt->data[at + i] = (i == nal_length_size - 1) ? 1 : 0;
        }
        at += nal_length_size + nal;
      }
    }
    return true;
  }

  // The caller owns the result. A picture of another size than the session's output is scaled to
  // it, and null means that the buffer or the conversion failed.
  CVPixelBufferRef ToPixelBuffer(const AVFrame* frame) {
    const int w = out_width > 0 ? out_width : frame->width;
    const int h = out_height > 0 ? out_height : frame->height;
    CVPixelBufferRef picture = nullptr;
    if (CVPixelBufferCreate(nullptr, w, h, out_format, nullptr, &picture) != kCVReturnSuccess) {
      return nullptr;
    }
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // A format that reports no planes is treated as having one, so swscale still gets a
    // destination.
    const size_t count = std::max<size_t>(CVPixelBufferGetPlaneCount(picture), 1);
    for (size_t p = 0; p < count && p < 4; ++p) {
      planes[p] = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, p));
      strides[p] = static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(picture, p));
    }
    if (!converter.Scale(frame->data, frame->linesize, frame->width, frame->height,
                         static_cast<AVPixelFormat>(frame->format), IsFullRange(frame), planes,
                         strides, w, h, SoftwareFormatOf(out_format), IsFullRange(out_format))) {
      CVPixelBufferRelease(picture);
      return nullptr;
    }
    return picture;
  }

  // Runs for each picture the codec gives up and finds its sample through the timestamp set in
  // Decode. Pictures without a timestamp, for samples already delivered or not known, or for
  // samples that have a result already, are ignored. The first result for a sample stands.
  void Collect(const AVFrame* frame) {
    const int64_t id = frame->pts;
    std::lock_guard<std::mutex> lock(pending_mutex);
    if (id == AV_NOPTS_VALUE || id < next_delivery || pending.count(id) == 0 || results.count(id)) {
      return;
    }
    Result result;
    // This injection acts on a picture already decoded, so the decoder's state stays intact,
    // unlike the kOutput one, which keeps the sample from the codec.
    result.status = vtseam::TakeInjected(vtseam::kPicture);
    if (result.status == noErr) {
      result.picture = ToPixelBuffer(frame);
      if (result.picture == nullptr) result.status = kVTVideoDecoderMalfunctionErr;
    }
    results[id] = result;
  }

  // Stops when the codec wants more input, has reached its end or fails. The frame is emptied each
  // time so that it can be reused.
  void ReceiveAll(AVFrame* frame) {
    while (avcodec_receive_frame(codec, frame) == 0) {
      Collect(frame);
      av_frame_unref(frame);
    }
  }

  void Decode(const Job& job) {
    {
      std::lock_guard<std::mutex> lock(pending_mutex);
      // Must come before any decoding, because Collect ignores pictures whose id is not in this
      // map.
      pending[job.id] = job;
    }
    const OSStatus injected = vtseam::TakeInjected(vtseam::kOutput);
    if (injected != noErr) {
      std::lock_guard<std::mutex> lock(pending_mutex);
      // The codec never sees this sample, so later samples predicted from it are decoded without
      // it.
      results[job.id] = Result{injected, nullptr};
    } else {
      AVPacket* pkt = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      bool sent = false;
      if (pkt && frame && MakePacket(job.sample, pkt)) {
        // The decoder copies the packet's timestamp to the picture made from it. That ties each
        // picture to its sample even though pictures come out in display order.
        pkt->pts = job.id;
        pkt->dts = job.id;
        int ret = avcodec_send_packet(codec, pkt);
        // The codec takes no more input until its finished pictures are collected, so they are
        // taken out and the same packet is sent again.
        if (ret == AVERROR(EAGAIN)) {
          ReceiveAll(frame);
          ret = avcodec_send_packet(codec, pkt);
        }
        sent = ret >= 0;
        // What comes out here may belong to earlier samples, and this sample's own picture may
        // come out several calls later.
        ReceiveAll(frame);
      }
      // Covers a failed allocation, a malformed sample and a refusal by the decoder. Recording an
      // error at once keeps this id from holding up the ones after it.
      if (!sent) {
        std::lock_guard<std::mutex> lock(pending_mutex);
        if (!results.count(job.id)) results[job.id] = Result{kVTVideoDecoderBadDataErr, nullptr};
      }
      av_frame_free(&frame);
      av_packet_free(&pkt);
    }
    Deliver(false);
  }

  // Hands results out in decode order. A sample whose picture has not come out while 16 later
  // ones have is taken as undecodable; `all` hands out everything taken.
  void Deliver(bool all) {
    // Say pictures come out of the codec in the order 0, 2, 3, 1. Sample 0 is delivered at once, 2
    // and 3 wait in results, and when 1 arrives the callback runs for 1, 2 and 3. The lock is
    // released before each callback.
    for (;;) {
      Job job{};
      Result result;
      {
        std::lock_guard<std::mutex> lock(pending_mutex);
        auto next = pending.find(next_delivery);
        if (next == pending.end()) return;
        auto found = results.find(next_delivery);
        if (found != results.end()) {
          result = found->second;
          results.erase(found);
        } else if (all || (!results.empty() && results.rbegin()->first - next_delivery > 16)) {
          // The distance is measured from the highest id that has a result. With next_delivery at
          // 10, a result for 26 still waits (16), while one for 27 (17) gives up sample 10.
          result.status = kVTVideoDecoderBadDataErr;
        } else {
          return;
        }
        job = next->second;
        pending.erase(next);
        // Moving on also closes this id, so Collect ignores a picture that turns up for it later.
        ++next_delivery;
      }
      // Counted before the callback, so code that the callback wakes already sees the new count.
      Count(result.picture ? &vtseam::Counters::pictures_delivered
                           : &vtseam::Counters::errors_delivered);
      // The picture is null whenever the status is an error. Both times are passed as invalid, so
      // a client recognises its frame by the refcon.
      callback.decompressionOutputCallback(callback.decompressionOutputRefCon, job.refcon,
                                           result.status,
                                           kVTDecodeInfo_Asynchronous,
                                           result.picture, kCMTimeInvalid, kCMTimeInvalid);
      // This drops the session's own reference, so a callback that wants to keep the picture must
      // retain it.
      if (result.picture) CVPixelBufferRelease(result.picture);
      CFRelease(job.sample);
    }
  }

  // End of the stream so far: every held picture comes out, then the codec starts afresh.
  void Flush() {
    AVFrame* frame = av_frame_alloc();
    // A null packet tells the decoder that the stream has ended, and it then gives out the
    // pictures it was holding for reordering.
    if (frame && avcodec_send_packet(codec, nullptr) >= 0) ReceiveAll(frame);
    av_frame_free(&frame);
    Deliver(true);
    // After the end of a stream the decoder refuses packets until it is flushed. Its reference
    // pictures go as well, so H.264 and HEVC decode properly again from the next sync sample.
    avcodec_flush_buffers(codec);
  }

  // Set at creation.
  AVCodecContext* codec = nullptr;
  // True when the session was created from parameter sets, in which case MakePacket rewrites the
  // samples.
  bool annexb_packets = false;
  int nal_length_size = 4;
  OSType out_format = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  // If the description gives no size either, ToPixelBuffer uses the size of the decoded frame.
  int out_width = 0;
  int out_height = 0;
  VTDecompressionOutputCallbackRecord callback{};
  Converter converter;  // worker only

  std::thread worker;
  std::mutex mutex;  // input, busy, flags, drain tickets
  std::condition_variable wake;
  std::condition_variable drained;
  std::deque<Job> input;
  bool busy = false;
  bool stop = false;
  bool invalid = false;
  uint64_t drain_requested = 0;
  uint64_t drain_done = 0;
  // Guarded by mutex, so that ids are handed out in the order samples enter the queue.
  int64_t next_id = 0;

  // Separate from the queue's mutex, and held during the conversion in Collect, so clients can
  // submit while a picture is being converted.
  std::mutex pending_mutex;  // worker's books of taken samples
  std::map<int64_t, Job> pending;
  std::map<int64_t, Result> results;
  // Every id below this one has been taken for delivery.
  int64_t next_delivery = 0;
};

namespace {

// The avcC / hvcC record in the description's atoms; empty when there is none.
std::vector<uint8_t> RecordAtom(CMFormatDescriptionRef description, const char* name) {
  // Returns a copy of the bytes. A missing atom and one that is not data both give an empty
  // vector, which session creation refuses as an unsupported format.
  CFTypeRef atoms = CMFormatDescriptionGetExtension(
      description, kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
  if (atoms == nullptr || CFGetTypeID(atoms) != CFDictionaryGetTypeID()) return {};
  CFStringRef key = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
  const void* value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(atoms), key);
  CFRelease(key);
  if (value == nullptr) return {};
  auto* data = dynamic_cast<const __CFData*>(static_cast<const NSObject*>(value));
  return data ? data->bytes : std::vector<uint8_t>{};
}

}  // namespace

OSStatus VTDecompressionSessionCreate(CFAllocatorRef, CMVideoFormatDescriptionRef description,
                                      CFDictionaryRef,
                                      CFDictionaryRef destinationImageBufferAttributes,
                                      const VTDecompressionOutputCallbackRecord* outputCallback,
                                      VTDecompressionSessionRef* decompressionSessionOut) {
  if (decompressionSessionOut == nullptr || description == nullptr || outputCallback == nullptr ||
      outputCallback->decompressionOutputCallback == nullptr) {
    return kVTParameterErr;
  }
  *decompressionSessionOut = nullptr;
  // Taken before the backing is checked, so an injected creation error comes back even with the
  // backing off.
  const OSStatus injected = vtseam::TakeInjected(vtseam::kCreate);
  if (injected != noErr) return injected;
  if (!BackingEnabled()) return kVTCouldNotFindVideoDecoderErr;

  AVCodecID id = AV_CODEC_ID_NONE;
  std::vector<uint8_t> extradata;
  bool annexb = false;
  int nal_length_size = 4;
  switch (description->codec_type) {
    case kCMVideoCodecType_H264:
    case kCMVideoCodecType_HEVC: {
      const bool hevc = description->codec_type == kCMVideoCodecType_HEVC;
      id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
      // Parameter sets given directly take precedence over a record in the atoms.
      if (!description->parameter_sets.empty()) {
        for (const auto& set : description->parameter_sets) {
          // Start codes turn the sets into an Annex B stream header, the form FFmpeg accepts in
          // place of an avcC or hvcC record.
          extradata.insert(extradata.end(), {0, 0, 0, 1});
          extradata.insert(extradata.end(), set.begin(), set.end());
        }
        annexb = true;
        nal_length_size = description->nal_length_size;
      } else {
        extradata = RecordAtom(description, hevc ? "hvcC" : "avcC");
        // The low two bits of this byte hold the length field size minus one, at offset 4 in avcC
        // and 21 in hvcC. A byte of 0xFF gives 3 + 1 = 4. The check below keeps the read within
        // the record and requires version 1 in its first byte.
        const size_t length_at = hevc ? 21 : 4;
        if (extradata.size() <= length_at || extradata[0] != 1) {
          return kVTVideoDecoderUnsupportedDataFormatErr;
        }
        nal_length_size = (extradata[length_at] & 3) + 1;
      }
      break;
    }
    case kCMVideoCodecType_JPEG: id = AV_CODEC_ID_MJPEG; break;
    default: return kVTVideoDecoderUnsupportedDataFormatErr;
  }

  // From here on a failure just releases the session. Its destructor calls Stop, which sees that
  // no worker was started and frees the codec if there is one.
  auto* session = new (std::nothrow) __VTDecompressionSession();
  if (session == nullptr) return kVTAllocationFailedErr;
  session->codec = OpenCodec(id, false, extradata, 0, 0);
  if (session->codec == nullptr) {
    session->release();
    return kVTCouldNotCreateInstanceErr;
  }
  session->annexb_packets = annexb;
  session->nal_length_size = nal_length_size;
  session->callback = *outputCallback;
  int64_t value = 0;
  if (DictionaryInt(destinationImageBufferAttributes, kCVPixelBufferPixelFormatTypeKey, &value)) {
    session->out_format = static_cast<OSType>(value);
  }
  // Refused now, so that the worker never meets an output format it cannot convert to.
  if (SoftwareFormatOf(session->out_format) == AV_PIX_FMT_NONE) {
    session->release();
    return kVTPixelTransferNotSupportedErr;
  }
  if (DictionaryInt(destinationImageBufferAttributes, kCVPixelBufferWidthKey, &value)) {
    session->out_width = static_cast<int>(value);
  }
  if (DictionaryInt(destinationImageBufferAttributes, kCVPixelBufferHeightKey, &value)) {
    session->out_height = static_cast<int>(value);
  }
  // Width and height count as a pair. A request with a width of 1280 and no height gets the
  // description's size for both.
  if (session->out_width <= 0 || session->out_height <= 0) {
    session->out_width = description->width;
    session->out_height = description->height;
  }
  // Comes last because the worker reads the codec, callback and output fields without a lock. They
  // must be final before the thread exists.
  session->Start();
  Count(&vtseam::Counters::decompression_sessions_created);
  *decompressionSessionOut = session;
  return noErr;
}

OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session,
                                           CMSampleBufferRef sampleBuffer, VTDecodeFrameFlags,
                                           void* sourceFrameRefCon,
                                           VTDecodeInfoFlags* infoFlagsOut) {
  if (session == nullptr || sampleBuffer == nullptr) return kVTParameterErr;
  if (infoFlagsOut) *infoFlagsOut = kVTDecodeInfo_Asynchronous;
  {
    // Checked first so that a stopped session answers kVTInvalidSessionErr without using up an
    // injected status.
    std::lock_guard<std::mutex> lock(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
  }
  const OSStatus injected = vtseam::TakeInjected(vtseam::kDecodeFrame);
  if (injected != noErr) return injected;
  {
    // Checked again with the push: an invalidation in between has already emptied the queue
    // for the last time.
    std::lock_guard<std::mutex> lock(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
    CFRetain(sampleBuffer);
    // The id is taken under the same lock as the push, so ids and queue order agree. A sample
    // refused above uses no id, which matters because Deliver would wait for ever at a gap.
    session->input.push_back({session->next_id++, sampleBuffer, sourceFrameRefCon});
  }
  Count(&vtseam::Counters::samples_submitted);
  session->wake.notify_all();
  return noErr;
}

OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSessionRef session) {
  if (session == nullptr) return kVTParameterErr;
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
  }
  // Runs without the lock, which Drain takes itself.
  session->Drain();
  // Taken after the drain, so even when an injected error is returned the pictures have been
  // delivered.
  return vtseam::TakeInjected(vtseam::kWait);
}

OSStatus VTDecompressionSessionFinishDelayedFrames(VTDecompressionSessionRef session) {
  if (session == nullptr) return kVTParameterErr;
  std::lock_guard<std::mutex> lock(session->mutex);
  if (session->invalid) return kVTInvalidSessionErr;
  // Samples are taken as soon as they come; waking the worker is all there is to hurry.
  session->wake.notify_all();
  return noErr;
}

// Does not give up the caller's reference, which still has to be released. A second call finds no
// worker and does nothing more.
void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session) {
  if (session) session->Stop();
}

// ---- compression ----

struct __VTCompressionSession : __VTSession {
  struct Job {
    CVPixelBufferRef picture;  // retained
    CMTime pts;
    void* refcon;
  };

  // As with decompression, Stop joins the worker, so the last reference must not be dropped from
  // the output callback.
  ~__VTCompressionSession() override { Stop(); }

  void Start() {
    worker = std::thread([this] { Run(); });
  }

  void Stop() {
    {
      // The same order as in the decompression session: refuse new pictures, complete the queued
      // ones, then end the worker. The early way out serves a session that failed at creation or
      // was stopped before.
      std::unique_lock<std::mutex> lock(mutex);
      invalid = true;
      if (!worker.joinable()) {
        lock.unlock();
        avcodec_free_context(&codec);
        if (format) CFRelease(format);
        format = nullptr;
        return;
      }
    }
    Complete();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    worker.join();
    avcodec_free_context(&codec);
    // Released after the join, because the worker attaches this description to every sample it
    // makes. Nulling the pointer keeps a second Stop from releasing it twice.
    if (format) CFRelease(format);
    format = nullptr;
  }

  // Blocks until every submitted picture has been delivered (the worker drains the codec).
  void Complete() {
    std::unique_lock<std::mutex> lock(mutex);
    if (stop) return;
    // An empty queue is not enough for ProRes, as the codec's threads may still hold pictures. The
    // ticket makes the worker drain the codec after the queue has run empty.
    const uint64_t ticket = ++flush_requested;
    wake.notify_all();
    idle.wait(lock, [&] { return input.empty() && !busy && flush_done >= ticket; });
  }

  // Queued pictures go first, then flush requests, then the stop flag, so neither stopping nor
  // flushing skips a picture. Encoding and flushing both run unlocked, with busy set so that
  // Complete keeps waiting.
  void Run() {
    NameThisThread("vt-encode");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (!input.empty()) {
        Job job = input.front();
        input.pop_front();
        busy = true;
        lock.unlock();
        Encode(job);
        lock.lock();
        busy = false;
        if (input.empty()) idle.notify_all();
        continue;
      }
      if (flush_requested > flush_done) {
        const uint64_t ticket = flush_requested;
        busy = true;
        lock.unlock();
        // JPEG has nothing to flush, as each picture gives its sample before the next is taken.
        // Its ticket is still marked as served, or Complete would never return.
        if (codec_type == kCMVideoCodecType_AppleProRes422) FlushProRes();
        lock.lock();
        busy = false;
        flush_done = ticket;
        idle.notify_all();
        continue;
      }
      if (stop) break;
      // Can wait without a time limit because the queue, the tickets and the stop flag are changed
      // under the mutex and followed by a notify.
      wake.wait(lock);
    }
  }

  // The picture as the codec's input frame (owned by the caller); null when the session cannot
  // take it.
  AVFrame* ConvertPicture(CVPixelBufferRef picture) {
    const OSType type = CVPixelBufferGetPixelFormatType(picture);
    const AVPixelFormat src_fmt = SoftwareFormatOf(type);
    // 10-bit sources are refused for both codecs. The codec itself can be null when FlushProRes
    // failed to open a new one.
    if (src_fmt == AV_PIX_FMT_NONE || src_fmt == AV_PIX_FMT_P010LE || codec == nullptr) {
      return nullptr;
    }
    const bool prores = codec_type == kCMVideoCodecType_AppleProRes422;
    // ProRes takes '2vuy' only, as the hardware encoder does.
    if (prores != (src_fmt == AV_PIX_FMT_UYVY422)) return nullptr;
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return nullptr;
    frame->width = codec->width;
    frame->height = codec->height;
    frame->format = prores ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUVJ420P;
    frame->color_range = prores ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
    // Encode has just copied the current quality into the codec, so each JPEG frame carries the
    // setting in force when its encoding starts.
    frame->quality = codec->global_quality;
    {
      // The tags are set from client threads through SetColor, hence the lock. They label the
      // picture and do not convert its colours.
      std::lock_guard<std::mutex> lock(mutex);
      frame->color_primaries = primaries;
      frame->color_trc = transfer;
      frame->colorspace = matrix;
    }
    // Needs format, width and height to be set already, since the planes are laid out from them.
    if (av_frame_get_buffer(frame, 0) < 0) {
      av_frame_free(&frame);
      return nullptr;
    }
    const uint8_t* src[4] = {};
    int strides[4] = {};
    if (CVPixelBufferIsPlanar(picture)) {
      for (size_t p = 0; p < CVPixelBufferGetPlaneCount(picture) && p < 4; ++p) {
        src[p] = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, p));
        strides[p] = static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(picture, p));
      }
    } else {
      src[0] = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(picture));
      strides[0] = static_cast<int>(CVPixelBufferGetBytesPerRow(picture));
    }
    const int w = static_cast<int>(CVPixelBufferGetWidth(picture));
    const int h = static_cast<int>(CVPixelBufferGetHeight(picture));
    // ProRes pictures of the session's own size are widened exactly, and the rest goes through
    // swscale. JPEG output is full range, so '420v' luma is stretched from 16-235 to 0-255, while
    // ProRes stays in video range.
    const bool converted =
        src[0] != nullptr &&
        (prores && w == frame->width && h == frame->height
             ? UnpackUyvyTo10Bit(src[0], strides[0], frame)
             : converter.Scale(src, strides, w, h, src_fmt, IsFullRange(type), frame->data,
                               frame->linesize, frame->width, frame->height,
                               prores ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P, !prores));
    // This also sets frame to null, so the return below reports the failure.
    if (!converted) av_frame_free(&frame);
    return frame;
  }

  // JPEG: one picture in, its sample out.
  CMSampleBufferRef EncodePicture(CVPixelBufferRef picture, CMTime pts) {
    AVFrame* frame = ConvertPicture(picture);
    AVPacket* pkt = av_packet_alloc();
    CMSampleBufferRef sample = nullptr;
    // One send and one receive are enough, as the single-threaded encoder holds no picture back.
    // Failure at any step returns null, which Encode turns into kVTVideoEncoderMalfunctionErr.
    if (frame && pkt && avcodec_send_frame(codec, frame) >= 0 &&
        avcodec_receive_packet(codec, pkt) >= 0) {
      sample = MakeSample(pkt->data, pkt->size, pts, (pkt->flags & AV_PKT_FLAG_KEY) != 0);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    return sample;
  }

  // ProRes runs on the codec's frame threads: pictures go in as they come and their samples go
  // out, in submission order, as the codec finishes them; a completion drains the codec.
  struct InFlight {
    CMTime pts;
    void* refcon;
    OSStatus status;  // not noErr: no packet will come; reported in its turn
  };

  void Deliver(const InFlight& entry, CMSampleBufferRef sample) {
    // This function takes over the caller's reference to the sample and releases it on both ways
    // out.
    if (vtseam::TakeInjected(vtseam::kEncodeDrop) != noErr) {
      if (sample) CFRelease(sample);
      return;  // lost without a word, as a misbehaving encoder would
    }
    // An error recorded at submission wins. With no such error, a missing sample means that
    // wrapping the packet failed.
    const OSStatus status =
        entry.status != noErr ? entry.status : sample ? noErr : OSStatus{kVTVideoEncoderMalfunctionErr};
    output(output_refcon, entry.refcon, status, kVTEncodeInfo_Asynchronous, sample);
    if (sample) CFRelease(sample);
  }

  // Packets come out in submission order and carry no link to their picture, so each one belongs
  // to the oldest entry still waiting.
  void DeliverFinished() {
    AVPacket* pkt = av_packet_alloc();
    for (;;) {
      // Failed entries will get no packet and must go before the next one is matched. With A good,
      // B failed and C good, the first packet goes to A, then B's error is reported, and the
      // second packet goes to C. Otherwise C's data would carry B's time and refcon.
      while (!in_flight.empty() && in_flight.front().status != noErr) {
        const InFlight failed = in_flight.front();
        in_flight.pop_front();
        Deliver(failed, nullptr);
      }
      // Ends when the codec has nothing finished yet, has been drained or fails. With no codec,
      // only the failed entries at the front have been reported.
      if (pkt == nullptr || codec == nullptr || avcodec_receive_packet(codec, pkt) < 0) break;
      if (in_flight.empty()) {
        av_packet_unref(pkt);
        continue;
      }
      const InFlight entry = in_flight.front();
      in_flight.pop_front();
      CMSampleBufferRef sample =
          MakeSample(pkt->data, pkt->size, entry.pts, (pkt->flags & AV_PKT_FLAG_KEY) != 0);
      av_packet_unref(pkt);
      Deliver(entry, sample);
    }
    av_packet_free(&pkt);
  }

  void EncodeProRes(const Job& job) {
    OSStatus status = vtseam::TakeInjected(vtseam::kEncodeOutput);
    AVFrame* frame = status == noErr ? ConvertPicture(job.picture) : nullptr;
    // The frame holds its own copy of the pixels by now, so the client's buffer is free again
    // before the encoder is done with the picture.
    CVPixelBufferRelease(job.picture);
    if (status == noErr && frame == nullptr) status = kVTVideoEncoderMalfunctionErr;
    // Added before the frame is sent, so that its packet finds an entry. A picture that already
    // failed is queued as well, so its error is reported after the pictures before it.
    in_flight.push_back({job.pts, job.refcon, status});
    if (frame != nullptr) {
      // The encoder gets a plain counter, which keeps rising whatever times the client passes. The
      // client's time stays in the queue entry.
      frame->pts = frames_sent++;
      int ret = avcodec_send_frame(codec, frame);
      // The codec is full, so finished packets are taken out to make room before the same frame is
      // sent again.
      while (ret == AVERROR(EAGAIN)) {
        DeliverFinished();
        ret = avcodec_send_frame(codec, frame);
      }
      // This picture's entry is still at the back, because packets taken in the loop above belong
      // to frames sent earlier.
      if (ret < 0) in_flight.back().status = kVTVideoEncoderMalfunctionErr;
      av_frame_free(&frame);
    }
    DeliverFinished();
  }

  // Everything submitted comes out; the drained codec is made anew for later pictures.
  void FlushProRes() {
    // A codec that was given no frame has nothing to drain and can be kept, which saves reopening
    // it on each completion.
    if (codec == nullptr || frames_sent == 0) {
      DeliverFinished();
      return;
    }
    // A null frame marks the end of the stream. The codec then finishes its remaining pictures,
    // and DeliverFinished reads until the last one is out.
    avcodec_send_frame(codec, nullptr);
    DeliverFinished();
    while (!in_flight.empty()) {  // the codec owed these and gave nothing
      const InFlight lost = in_flight.front();
      in_flight.pop_front();
      Deliver({lost.pts, lost.refcon, kVTVideoEncoderMalfunctionErr}, nullptr);
    }
    const int width = codec->width;
    const int height = codec->height;
    // A drained encoder accepts no more frames, so a new one is opened at the size saved above. If
    // that fails, codec stays null and later pictures are reported with
    // kVTVideoEncoderMalfunctionErr.
    avcodec_free_context(&codec);
    codec = OpenProResEncoder(width, height);
    frames_sent = 0;
  }

  // '2vuy' to 10-bit planar 4:2:2 of the same size and range: each sample moves up two bits,
  // exactly.
  static bool UnpackUyvyTo10Bit(const uint8_t* src, int stride, AVFrame* frame) {
    // Rounded up so that an odd width keeps its last chroma sample. A width of 5 gives 3 pairs,
    // and the check in the loop leaves out the sixth luma value.
    const int pairs = (frame->width + 1) / 2;
    for (int y = 0; y < frame->height; ++y) {
      const uint8_t* in = src + static_cast<ptrdiff_t>(y) * stride;
      // The line size is in bytes, so the row offset is added before the cast to 16-bit samples.
      auto* luma = reinterpret_cast<uint16_t*>(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0]);
      auto* cb = reinterpret_cast<uint16_t*>(frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1]);
      auto* cr = reinterpret_cast<uint16_t*>(frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2]);
      for (int i = 0; i < pairs; ++i) {
        // The bytes run Cb, Y, Cr, Y. Moving up two bits multiplies by four, so video-range black
        // goes from 16 to 64 and white from 235 to 940, the 10-bit levels.
        cb[i] = static_cast<uint16_t>(in[4 * i] << 2);
        luma[2 * i] = static_cast<uint16_t>(in[4 * i + 1] << 2);
        cr[i] = static_cast<uint16_t>(in[4 * i + 2] << 2);
        if (2 * i + 1 < frame->width) luma[2 * i + 1] = static_cast<uint16_t>(in[4 * i + 3] << 2);
      }
    }
    return true;
  }

  // The caller owns the returned sample, which is null when it could not be made.
  CMSampleBufferRef MakeSample(const uint8_t* bytes, int size, CMTime pts, bool key) {
    CMBlockBufferRef block = nullptr;
    if (CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, size, nullptr, nullptr, 0, size,
                                           kCMBlockBufferAssureMemoryNowFlag, &block) != noErr) {
      return nullptr;
    }
    // Copied into memory the block allocated itself, because the packet is released soon after
    // this returns.
    CMBlockBufferReplaceDataBytes(bytes, block, 0, size);
    // The fields are duration, presentation time and decode time. Only the presentation time is
    // known here.
    CMSampleTimingInfo timing{kCMTimeInvalid, pts, kCMTimeInvalid};
    const size_t sample_size = static_cast<size_t>(size);
    CMSampleBufferRef sample = nullptr;
    CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, format, 1, 1, &timing, 1,
                         &sample_size, &sample);
    CFRelease(block);
    if (sample != nullptr) {
      // Passing true creates the attachments if the sample has none yet. The one entry belongs to
      // the one sample in the buffer.
      CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, true);
      const void* entry = CFArrayGetValueAtIndex(attachments, 0);
      if (entry != nullptr) {
        CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(entry)),
                             kCMSampleAttachmentKey_NotSync,
                             key ? kCFBooleanFalse : kCFBooleanTrue);
      }
    }
    return sample;
  }

  // Maps 0.0 ... 1.0 linearly to quantisers 31 ... 2, where lower means better, and clamps values
  // outside. Quality 0.5 gives 16.5, which times FF_QP2LAMBDA (118) is 1947; quality 1.0 gives
  // 236. The added 0.5 rounds to the nearest integer.
  void SetQuality(double quality) {
    std::lock_guard<std::mutex> lock(mutex);
    const double q = 31.0 - std::clamp(quality, 0.0, 1.0) * 29.0;
    pending_quality = static_cast<int>(q * FF_QP2LAMBDA + 0.5);
  }

  void Encode(const Job& job) {
    if (codec_type == kCMVideoCodecType_AppleProRes422) {
      EncodeProRes(job);
      return;
    }
    {
      // Copied here so that only the worker touches the codec. A new quality therefore also
      // applies to pictures that were queued before it was set.
      std::lock_guard<std::mutex> lock(mutex);
      codec->global_quality = pending_quality;
    }
    OSStatus status = vtseam::TakeInjected(vtseam::kEncodeOutput);
    CMSampleBufferRef sample = nullptr;
    if (status == noErr) {
      sample = EncodePicture(job.picture, job.pts);
      if (sample == nullptr) status = kVTVideoEncoderMalfunctionErr;
    }
    // Gives back the reference taken at submission, whether or not encoding worked.
    CVPixelBufferRelease(job.picture);
    if (vtseam::TakeInjected(vtseam::kEncodeDrop) != noErr) {
      if (sample) CFRelease(sample);
      return;  // lost without a word, as a misbehaving encoder would
    }
    output(output_refcon, job.refcon, status, kVTEncodeInfo_Asynchronous, sample);
    if (sample) CFRelease(sample);
  }

  // The colour tags from the session's properties, as FFmpeg's values; read by the worker.
  void SetColor(const std::string& name, CFStringRef value) {
    // An unknown text sets the tag back to unspecified instead of keeping the old one. The last
    // branch takes any other name for the primaries, so callers must pass one of the three colour
    // keys.
    const char* text = value ? CFStringGetCStringPtr(value, kCFStringEncodingUTF8) : nullptr;
    const std::string v = text ? text : "";
    std::lock_guard<std::mutex> lock(mutex);
    if (name == "TransferFunction") {
      transfer = v == "ITU_R_709_2"       ? AVCOL_TRC_BT709
                 : v == "SMPTE_240M_1995" ? AVCOL_TRC_SMPTE240M
                 : v == "ITU_R_2020"      ? AVCOL_TRC_BT2020_10
                                          : AVCOL_TRC_UNSPECIFIED;
    } else if (name == "YCbCrMatrix") {
      matrix = v == "ITU_R_709_2"       ? AVCOL_SPC_BT709
               : v == "ITU_R_601_4"     ? AVCOL_SPC_SMPTE170M
               : v == "SMPTE_240M_1995" ? AVCOL_SPC_SMPTE240M
               : v == "ITU_R_2020"      ? AVCOL_SPC_BT2020_NCL
                                        : AVCOL_SPC_UNSPECIFIED;
    } else {
      primaries = v == "ITU_R_709_2" ? AVCOL_PRI_BT709
                  : v == "EBU_3213"  ? AVCOL_PRI_BT470BG
                  : v == "SMPTE_C"   ? AVCOL_PRI_SMPTE170M
                  : v == "ITU_R_2020" ? AVCOL_PRI_BT2020
                                      : AVCOL_PRI_UNSPECIFIED;
    }
  }

  AVCodecContext* codec = nullptr;
  CMVideoCodecType codec_type = kCMVideoCodecType_JPEG;
  CMFormatDescriptionRef format = nullptr;
  VTCompressionOutputCallback output = nullptr;
  void* output_refcon = nullptr;
  Converter converter;

  std::thread worker;
  // Guards the queue, busy, the flags, the flush tickets, the pending quality and the colour tags.
  // The codec, converter, in_flight and frames_sent belong to the worker while it runs.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> input;
  bool busy = false;
  bool stop = false;
  bool invalid = false;
  // The same value SetQuality(1.0) gives, so a session starts at the best quality.
  int pending_quality = 2 * FF_QP2LAMBDA;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  uint64_t flush_requested = 0;
  uint64_t flush_done = 0;
  // The worker's: ProRes pictures submitted to the codec and not yet delivered.
  std::deque<InFlight> in_flight;
  // Frames sent since the codec was last opened. Zero tells FlushProRes that there is nothing to
  // drain.
  int64_t frames_sent = 0;
};

OSStatus VTCompressionSessionCreate(CFAllocatorRef, int32_t width, int32_t height,
                                    CMVideoCodecType codecType, CFDictionaryRef, CFDictionaryRef,
                                    CFAllocatorRef, VTCompressionOutputCallback outputCallback,
                                    void* outputCallbackRefCon,
                                    VTCompressionSessionRef* compressionSessionOut) {
  if (compressionSessionOut == nullptr || outputCallback == nullptr || width <= 0 ||
      height <= 0) {
    return kVTParameterErr;
  }
  *compressionSessionOut = nullptr;
  const OSStatus injected = vtseam::TakeInjected(vtseam::kCreate);
  if (injected != noErr) return injected;
  if (!BackingEnabled()) return kVTCouldNotFindVideoEncoderErr;
  if (codecType != kCMVideoCodecType_JPEG && codecType != kCMVideoCodecType_AppleProRes422) {
    return kVTCouldNotFindVideoEncoderErr;
  }
  auto* session = new (std::nothrow) __VTCompressionSession();
  if (session == nullptr) return kVTAllocationFailedErr;
  session->codec_type = codecType;
  session->codec = codecType == kCMVideoCodecType_JPEG
                       ? OpenCodec(AV_CODEC_ID_MJPEG, true, {}, width, height)
                       : OpenProResEncoder(width, height);
  // If the codec could not be opened, the description is not made either. Releasing the session
  // frees whichever of the two exists.
  if (session->codec == nullptr ||
      CMVideoFormatDescriptionCreate(nullptr, codecType, width, height, nullptr,
                                     &session->format) != noErr) {
    session->release();
    return kVTCouldNotCreateInstanceErr;
  }
  session->output = outputCallback;
  session->output_refcon = outputCallbackRefCon;
  // Last, as the worker reads the fields set above without a lock.
  session->Start();
  Count(&vtseam::Counters::compression_sessions_created);
  *compressionSessionOut = session;
  return noErr;
}

// The encoder is already open from creation, so all that is left is to say whether the session is
// still valid.
OSStatus VTCompressionSessionPrepareToEncodeFrames(VTCompressionSessionRef session) {
  if (session == nullptr) return kVTParameterErr;
  std::lock_guard<std::mutex> lock(session->mutex);
  return session->invalid ? OSStatus{kVTInvalidSessionErr} : OSStatus{noErr};
}

OSStatus VTCompressionSessionEncodeFrame(VTCompressionSessionRef session,
                                         CVImageBufferRef imageBuffer,
                                         CMTime presentationTimeStamp, CMTime, CFDictionaryRef,
                                         void* sourceFrameRefcon, VTEncodeInfoFlags* infoFlagsOut) {
  if (session == nullptr || imageBuffer == nullptr) return kVTParameterErr;
  if (infoFlagsOut) *infoFlagsOut = kVTEncodeInfo_Asynchronous;
  {
    // The check and the push share one lock, so no picture can enter the queue after Stop has
    // closed it.
    std::lock_guard<std::mutex> lock(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
    session->input.push_back(
        {CVPixelBufferRetain(imageBuffer), presentationTimeStamp, sourceFrameRefcon});
  }
  session->wake.notify_all();
  return noErr;
}

// The time given is ignored and everything submitted is completed. Must not be called from the
// output callback, since the worker would then wait for itself.
OSStatus VTCompressionSessionCompleteFrames(VTCompressionSessionRef session, CMTime) {
  if (session == nullptr) return kVTParameterErr;
  session->Complete();
  return noErr;
}

void VTCompressionSessionInvalidate(VTCompressionSessionRef session) {
  if (session) session->Stop();
}

// ---- properties ----

OSStatus VTSessionSetProperty(VTSessionRef session, CFStringRef propertyKey,
                              CFTypeRef propertyValue) {
  if (session == nullptr || propertyKey == nullptr) return kVTParameterErr;
  const char* key = CFStringGetCStringPtr(propertyKey, kCFStringEncodingUTF8);
  if (key == nullptr) return kVTParameterErr;
  const std::string name = key;
  // The session's real type decides which keys it takes. Values are checked and applied before
  // they reach the map, so a refused one leaves the stored property unchanged.
  if (auto* compression = dynamic_cast<__VTCompressionSession*>(session)) {
    if (name == "Quality") {
      double quality = 0.0;
      if (propertyValue == nullptr || CFGetTypeID(propertyValue) != CFNumberGetTypeID() ||
          !CFNumberGetValue(static_cast<CFNumberRef>(propertyValue), kCFNumberFloat64Type,
                            &quality)) {
        return kVTParameterErr;
      }
      // Takes effect through pending_quality; the copy in the map serves reading back.
      compression->SetQuality(quality);
    } else if (name == "TransferFunction" || name == "YCbCrMatrix" || name == "ColorPrimaries") {
      if (propertyValue == nullptr || CFGetTypeID(propertyValue) != CFStringGetTypeID()) {
        return kVTParameterErr;
      }
      compression->SetColor(name, static_cast<CFStringRef>(propertyValue));
    } else if (name != "RealTime") {
      return kVTPropertyNotSupportedErr;
    }
  } else if (name != "PixelTransferProperties") {
    return kVTPropertyNotSupportedErr;
  }
  // Storing a key again replaces the value and drops the reference to the old one.
  std::lock_guard<std::mutex> lock(session->property_mutex);
  session->properties[name] =
      NSRef<const NSObject>::Retain(static_cast<const NSObject*>(propertyValue));
  return noErr;
}

OSStatus VTSessionCopyProperty(VTSessionRef session, CFStringRef propertyKey, CFAllocatorRef,
                               void* propertyValueOut) {
  if (session == nullptr || propertyKey == nullptr || propertyValueOut == nullptr) {
    return kVTParameterErr;
  }
  const char* key = CFStringGetCStringPtr(propertyKey, kCFStringEncodingUTF8);
  if (key == nullptr) return kVTParameterErr;
  const std::string name = key;
  auto* decompression = dynamic_cast<__VTDecompressionSession*>(session);
  // Worked out at the time of the call instead of being read from the map.
  if (decompression && name == "NumberOfFramesBeingDecoded") {
    const OSStatus injected = vtseam::TakeInjected(vtseam::kProperty);
    if (injected != noErr) return injected;
    {
      // The lock is confined to this block because FramesBeingDecoded takes the same mutex, which
      // a thread cannot lock twice.
      std::lock_guard<std::mutex> lock(decompression->mutex);
      if (decompression->invalid) return kVTInvalidSessionErr;
    }
    const int count = decompression->FramesBeingDecoded();
    *static_cast<CFNumberRef*>(propertyValueOut) =
        CFNumberCreate(nullptr, kCFNumberIntType, &count);
    return noErr;
  }
  // Held until the value is retained, so that a property set at the same moment cannot free it in
  // between. A supported key that was never set also gives kVTPropertyNotSupportedErr.
  std::lock_guard<std::mutex> lock(session->property_mutex);
  auto found = session->properties.find(name);
  if (found == session->properties.end()) return kVTPropertyNotSupportedErr;
  *static_cast<CFTypeRef*>(propertyValueOut) = CFRetain(found->second.get());
  return noErr;
}
