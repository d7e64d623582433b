/*
 * Decodes and encodes JPEG pictures with VideoToolbox sessions whose results arrive in callbacks.
 * For decoding, the receive call pulls a packet, submits it, and takes finished pictures from a
 * queue the callback fills; a session that turns invalid is rebuilt inside that call. For
 * encoding, each call submits at most one frame and hands out at most one finished sample as a
 * packet. In both directions a mutex guards the queue shared with the callback, while the in and
 * out counters belong to the calling thread. Init comes first, and close releases the session and
 * what is still queued.
 */
#include "av_toolbox/vt_mjpeg.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "av_toolbox/vt_status.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace vlm {
namespace vt {

namespace {

// Dictionaries made here retain their values, so callers can release a value as soon as it is set.
CFMutableDictionaryRef NewDictionary() {
  return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

void SetInt(CFMutableDictionaryRef dictionary, CFStringRef key, int64_t value) {
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
  CFDictionarySetValue(dictionary, key, number);
  CFRelease(number);
}

// Free function of the frame's AVBufferRef: `data` is the pixel buffer reference itself, not pixel
// memory.
void ReleasePixelBuffer(void*, uint8_t* data) {
  CVPixelBufferRelease(reinterpret_cast<CVPixelBufferRef>(data));
}

// A node owns one retain on its image and the timing record. Whoever passes the image on must null
// the field first.
void FreeNode(MjpegOutputNode* node) {
  if (node->image) CVPixelBufferRelease(node->image);
  delete node->timing;
  delete node;
}

// A missing option counts as success and leaves *target alone. On failure *error is set and the
// entry stays in the dictionary; only an accepted one is removed.
bool ReadIntOption(AVDictionary** options, const char* name, long long low, long long high,
                   int* target, int* error) {
  AVDictionaryEntry* entry = av_dict_get(*options, name, nullptr, 0);
  if (entry == nullptr) return true;
  const char* text = entry->value;
  if (std::strcmp(text, "true") == 0) text = "1";
  if (std::strcmp(text, "false") == 0) text = "0";
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise reject
  // a good value.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // Rejects empty text and trailing characters: "12x" stops at the x and gives EINVAL, whereas
  // "99999999999" parses and then fails the range check.
  if (end == text || *end != '\0') {
    *error = AVERROR(EINVAL);
    return false;
  }
  if (errno == ERANGE || value < low || value > high) {
    *error = AVERROR(ERANGE);
    return false;
  }
  *target = static_cast<int>(value);
  // A null value deletes the entry. `text` may point into it, so this has to come after its last
  // use.
  av_dict_set(options, name, nullptr, 0);
  return true;
}

// Turns each output into a node, failed and empty ones included, because TakeOutput needs one per
// accepted packet to keep its count. The node takes over the timing record Submit passed along,
// and retains the image, which VideoToolbox lends only for the length of the callback.
void DecoderCallback(void* refcon, void* frame_ref, OSStatus status, VTDecodeInfoFlags flags,
                     CVImageBufferRef image, CMTime pts, CMTime duration) {
  auto* s = static_cast<MjpegDecoderState*>(refcon);
  auto* node = new MjpegOutputNode{status, image ? CVPixelBufferRetain(image) : nullptr, flags,
                                   pts,    duration, static_cast<MjpegTiming*>(frame_ref)};
  std::lock_guard<std::mutex> lock(s->mutex);
  s->outputs.push_back(node);
}

// Needs format_description and attributes in place. The session keeps `s` as its callback
// argument, so the state must stay at its address while the session lives.
OSStatus CreateSession(MjpegDecoderState* s) {
  VTDecompressionOutputCallbackRecord record{DecoderCallback, s};
  return VTDecompressionSessionCreate(nullptr, s->format_description, nullptr, s->attributes,
                                      &record, &s->session);
}

void ReleaseSession(MjpegDecoderState* s) {
  if (s->session == nullptr) return;
  VTDecompressionSessionInvalidate(s->session);
  CFRelease(s->session);
  s->session = nullptr;
}

// Records a VideoToolbox status as the last error; whether it was an invalid session.
void RecordError(MjpegDecoderState* s, OSStatus status) {
  // Only kVTInvalidSessionErr marks the session for re-creation; the receive loop returns other
  // errors to the caller.
  s->last_error = vt_session_error_check(s->avctx, status);
  s->session_invalid = status == kVTInvalidSessionErr;
}

// Hands one packet to the session. A null or empty packet starts draining instead, after which
// TakeOutput waits for the outstanding pictures and then reports the end.
int Submit(AVCodecContext* avctx, MjpegDecoderState* s, const AVPacket* pkt) {
  if (pkt == nullptr || pkt->size == 0) {
    s->draining = 1;
    if (s->session) VTDecompressionSessionFinishDelayedFrames(s->session);
    return 0;
  }
  // The timestamps travel beside the sample as its frame reference, so they come back exactly as
  // the packet had them, AV_NOPTS_VALUE included.
  auto* timing = new MjpegTiming{pkt->pts, pkt->dts, pkt->duration};
  CMBlockBufferRef block = nullptr;
  CMSampleBufferRef sample = nullptr;
  // Creating the block without memory only reserves its size, so the memory has to be assured
  // before the bytes are written. The data is copied, which lets the caller drop the packet once
  // this returns.
  bool made = CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, static_cast<size_t>(pkt->size),
                                                 nullptr, nullptr, 0,
                                                 static_cast<size_t>(pkt->size), 0,
                                                 &block) == noErr &&
              CMBlockBufferAssureBlockMemory(block) == noErr &&
              CMBlockBufferReplaceDataBytes(pkt->data, block, 0,
                                            static_cast<size_t>(pkt->size)) == noErr;
  if (made) {
    // No times for VideoToolbox; the real ones are in `timing`.
    CMSampleTimingInfo timing_info{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
    made = CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, s->format_description, 1,
                                1, &timing_info, 0, nullptr, &sample) == noErr;
  }
  // The sample buffer holds its own reference to the block.
  if (block) CFRelease(block);
  if (!made) {
    av_log(avctx, AV_LOG_ERROR, "failed create sample buffer, pts: %lld, size: %d\n",
           static_cast<long long>(pkt->pts), pkt->size);
    delete timing;
    s->last_error = AVERROR_EXTERNAL;
    return s->last_error;
  }
  const OSStatus status = VTDecompressionSessionDecodeFrame(
      s->session, sample, kVTDecodeFrame_EnableAsynchronousDecompression, timing, nullptr);
  CFRelease(sample);
  if (status != noErr) {
    RecordError(s, status);
    // The packet was not accepted, so the record is freed here and `sent` stays as it was.
    delete timing;
    return s->last_error;
  }
  // The callback may already have run by now. That does no harm to the count, as `received` moves
  // only in TakeOutput, on this same thread.
  ++s->sent;
  return 0;
}

// One decoded output, AVERROR(EAGAIN), AVERROR_EOF or the error of an output.
int TakeOutput(AVCodecContext* avctx, MjpegDecoderState* s, AVFrame* frame) {
  // Takes the oldest queued output. With none queued it returns AVERROR(EAGAIN) while the session
  // may accept more input, and otherwise waits.
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    if (!s->outputs.empty()) {
      MjpegOutputNode* node = s->outputs.front();
      s->outputs.pop_front();
      // Counts failed and empty outputs as well, so that sent minus received is the number of
      // packets still in the session.
      ++s->received;
      int ret = 0;
      if (node->status != noErr) {
        RecordError(s, node->status);
        ret = s->last_error;
      } else if (node->image == nullptr) {
        ret = AVERROR(EAGAIN);  // nothing to show for this packet; look again
      } else {
        // The one-byte size is nominal: the buffer exists to run ReleasePixelBuffer when the
        // frame's last reference goes.
        frame->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(node->image), 1,
                                         ReleasePixelBuffer, nullptr, AV_BUFFER_FLAG_READONLY);
        if (frame->buf[0] == nullptr) {
          ret = AVERROR(ENOMEM);
        } else {
          frame->data[3] = reinterpret_cast<uint8_t*>(node->image);
          // The frame now owns the retain. If the buffer could not be created the field stays set,
          // and FreeNode releases the image.
          node->image = nullptr;
          frame->width = avctx->width;
          frame->height = avctx->height;
          frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
          frame->sample_aspect_ratio = avctx->sample_aspect_ratio;
          if (node->timing) {
            frame->pts = node->timing->pts;
            frame->pkt_dts = node->timing->dts;
            frame->pkt_duration = node->timing->duration;
          }
          frame->color_range = avctx->color_range;
          frame->colorspace = avctx->colorspace;
          // Each JPEG picture decodes on its own.
          frame->key_frame = 1;
        }
      }
      FreeNode(node);
      if (ret == AVERROR(EAGAIN)) continue;
      return ret;
    }
    // With max_input 2, five sent and two received leave 3 pending, which is over the limit, so
    // the loop waits for an output. At 2 pending it would ask for more input. While draining,
    // anything pending is waited for, and zero pending is the end of the stream.
    const int pending = s->sent - s->received;
    if (pending > s->max_input || s->draining) {
      if (pending > 0 || !s->draining) {
        if (s->session) VTDecompressionSessionFinishDelayedFrames(s->session);
        // The callback needs this mutex to queue its output, so holding it through the sleep would
        // keep back the very picture awaited.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.lock();
        continue;
      }
      return AVERROR_EOF;
    }
    return AVERROR(EAGAIN);
  }
}

// Drops all work in progress and resets the counters. The session is replaced when `force` is set,
// or when the wait or a dropped output reported an error. last_error is 0 after a successful
// replacement.
void FlushWithRecreation(AVCodecContext* avctx, MjpegDecoderState* s, bool force) {
  bool error = false;
  if (s->session) {
    // Comes before the queue is emptied: a callback arriving after the reset would add an output
    // no counted packet stands for, and `received` would overtake `sent`.
    const OSStatus status = VTDecompressionSessionWaitForAsynchronousFrames(s->session);
    if (status != noErr) {
      if (!force) {
        av_log(avctx, AV_LOG_INFO, "flushing: wait async frames failed, will re-create session\n");
      }
      s->last_error = vt_session_error_check(avctx, status);
      error = true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    for (MjpegOutputNode* node : s->outputs) {
      // An output being thrown away can still reveal a broken session.
      if (node->status != noErr) {
        s->last_error = vt_session_error_check(avctx, node->status);
        error = true;
      }
      FreeNode(node);
    }
    s->outputs.clear();
  }
  s->sent = 0;
  s->received = 0;
  s->draining = 0;
  // Cleared before the new session is made, so that afterwards it is set only if that attempt
  // itself failed with an invalid session. The retry loop relies on this.
  s->session_invalid = 0;
  if (!force && !error) return;
  ReleaseSession(s);
  const OSStatus status = CreateSession(s);
  if (status != noErr) {
    av_log(avctx, AV_LOG_ERROR, "flushing: re-create session failed status= %d", status);
    RecordError(s, status);
  } else {
    s->last_error = 0;
  }
}

}  // namespace

int ReadMjpegDecoderOptions(AVDictionary** options, MjpegDecoderState* s) {
  if (options == nullptr || *options == nullptr) return 0;
  int error = 0;
  if (!ReadIntOption(options, "videotoolbox_mjpegdec_max_input", 0, INT32_MAX, &s->max_input,
                     &error)) {
    return error;
  }
  return 0;
}

// Builds the format description and the output attributes, then the session. On failure nothing is
// left for the caller to release.
int MjpegDecoderInit(AVCodecContext* avctx, MjpegDecoderState* s) {
  if (avctx->width <= 0 || avctx->height <= 0) {
    av_log(avctx, AV_LOG_ERROR, "width or height not set\n");
    return AVERROR(EINVAL);
  }
  s->avctx = avctx;
  if (CMVideoFormatDescriptionCreate(nullptr, kCMVideoCodecType_JPEG, avctx->width, avctx->height,
                                     nullptr, &s->format_description) != noErr) {
    return AVERROR_EXTERNAL;
  }
  avctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  // NV12 with full range matches the pixel format requested from the session below.
  avctx->sw_pix_fmt = AV_PIX_FMT_NV12;
  avctx->color_range = AVCOL_RANGE_JPEG;
  CFMutableDictionaryRef attributes = NewDictionary();
  SetInt(attributes, kCVPixelBufferPixelFormatTypeKey,
         kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  // An empty dictionary is enough to ask for IOSurface-backed buffers with default properties.
  CFMutableDictionaryRef surface = NewDictionary();
  CFDictionarySetValue(attributes, kCVPixelBufferIOSurfacePropertiesKey, surface);
  CFRelease(surface);
  SetInt(attributes, kCVPixelBufferWidthKey, avctx->width);
  SetInt(attributes, kCVPixelBufferHeightKey, avctx->height);
  CFDictionarySetValue(attributes, kCVPixelBufferIOSurfaceOpenGLTextureCompatibilityKey,
                       kCFBooleanTrue);
  // Kept beyond this call because FlushWithRecreation creates later sessions from the same
  // attributes.
  s->attributes = attributes;
  const OSStatus status = CreateSession(s);
  if (status != noErr) {
    CFRelease(s->format_description);
    s->format_description = nullptr;
    CFRelease(s->attributes);
    s->attributes = nullptr;
    av_log(avctx, AV_LOG_ERROR, "Init decoder session failed status= %d", status);
    return AVERROR_EXTERNAL;
  }
  return 0;
}

// Each pass first looks for a finished picture, then submits the packet in the slot, then pulls a
// new one. It ends with a frame, with AVERROR(EAGAIN) when the source has no packet and no picture
// is ready, at the end of stream, or on an error that a new session cannot cure.
int MjpegDecoderReceiveFrame(AVCodecContext* avctx, MjpegDecoderState* s, AVFrame* frame) {
  const int64_t start = av_gettime_relative();
  // The session is missing after a failed re-creation, which left its error in last_error.
  if (s->session == nullptr) return s->last_error;
  AVPacket* slot = av_packet_alloc();
  if (slot == nullptr) return AVERROR(ENOMEM);
  int retries = 0;
  bool warned = false;
  int ret = 0;
  // A packet just taken from the source goes to the session before any output is taken: a
  // picture finished in between would otherwise end the call with the packet still in the slot.
  bool fresh = false;
  for (;;) {
    bool recreate = false;
    ret = fresh ? AVERROR(EAGAIN) : TakeOutput(avctx, s, frame);
    fresh = false;
    if (ret == 0 || ret == AVERROR_EOF) break;
    if (ret != AVERROR(EAGAIN)) {
      if (!s->session_invalid) break;
      recreate = true;
    } else if (slot->size > 0) {
      ret = Submit(avctx, s, slot);
      if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && s->session_invalid) {
        recreate = true;  // the packet stays for the new session
      } else {
        // The packet is dropped on success and on an ordinary error alike; Submit has copied what
        // it needed.
        av_packet_unref(slot);
        if (ret < 0) break;
        continue;
      }
    } else {
      ret = s->get_packet ? s->get_packet(slot) : AVERROR(EAGAIN);
      if (ret == AVERROR_EOF) {
        // Starts draining. Re-creating the session resets that flag, so a source still at its end
        // sets it again here.
        ret = Submit(avctx, s, nullptr);
        if (ret < 0 && s->session_invalid) {
          recreate = true;
        } else if (ret < 0) {
          break;
        } else {
          continue;
        }
      } else if (ret == AVERROR(EAGAIN)) {
        // A picture may have been finished since the look at the top of the loop, so try once more
        // before reporting that input is needed.
        ret = TakeOutput(avctx, s, frame);
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && s->session_invalid) {
          recreate = true;
        } else {
          break;
        }
      } else if (ret < 0) {
        break;
      } else {
        fresh = true;  // a packet: submitted next
        continue;
      }
    }
    // After a re-creation the queue is empty and the counters are 0, so the next pass goes
    // straight on to submit a packet kept in the slot.
    if (!recreate) continue;
    // The session went invalid: make a new one, a bounded number of times.
    while (s->session_invalid) {
      // `retries` runs over the whole call and is not reset by a success. With a limit of 3, three
      // re-creations are tried, each after a pause of 30 ms, and the next check gives up.
      if (retries >= s->max_session_retries) {
        av_log(avctx, AV_LOG_ERROR,
               "invalid session could not be re-created, giving up after %d retries\n", retries);
        ret = s->last_error < 0 ? s->last_error : AVERROR_EXTERNAL;
        av_packet_free(&slot);
        return ret;
      }
      // Times are in microseconds, so this warns once, after five seconds.
      if (!warned && av_gettime_relative() - start > 5000000) {
        warned = true;
        av_log(avctx, AV_LOG_WARNING, "retry session more than %d seconds, retry count: %d\n",
               static_cast<int>((av_gettime_relative() - start) / 1000000), retries);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      av_log(avctx, AV_LOG_INFO, "session invalid, retry\n");
      // Pictures for these packets are lost: the re-creation discards outputs and zeroes both
      // counters.
      if (s->sent > s->received) {
        av_log(avctx, AV_LOG_ERROR,
               "invalid session, will re-create, but some packets have sent(send: %d, recv: %d)\n",
               s->sent, s->received);
      }
      ++retries;
      FlushWithRecreation(avctx, s, true);
      if (s->last_error == 0) break;
      // The new session failed for another reason than being invalid, so trying again is not
      // attempted.
      if (!s->session_invalid) {
        ret = s->last_error;
        av_packet_free(&slot);
        return ret;
      }
    }
  }
  av_packet_free(&slot);
  return ret;
}

// Keeps the session unless the flush finds an error, which spares the cost of a new one on an
// ordinary seek.
void MjpegDecoderFlush(AVCodecContext* avctx, MjpegDecoderState* s) {
  FlushWithRecreation(avctx, s, false);
}

int MjpegDecoderClose(AVCodecContext* avctx, MjpegDecoderState* s) {
  av_log(avctx, AV_LOG_INFO, "close videotoolbox mjpeg decoder\n");
  // The session goes first because its callback feeds the queue that is emptied below.
  ReleaseSession(s);
  if (s->format_description) CFRelease(s->format_description);
  s->format_description = nullptr;
  if (s->attributes) CFRelease(s->attributes);
  s->attributes = nullptr;
  std::lock_guard<std::mutex> lock(s->mutex);
  for (MjpegOutputNode* node : s->outputs) FreeNode(node);
  s->outputs.clear();
  s->avctx = nullptr;
  return 0;
}

// ---- encoder ----

namespace {

struct EncoderKeys {
  CFStringRef realtime;
  CFStringRef quality;
  CFStringRef enable_hardware;
};

// dlsym gives the address of the exported variable, hence the dereference. Where the symbol is
// absent, a string built from the fallback text serves as the key.
CFStringRef LookUpKey(const char* symbol, const char* fallback) {
  if (void* address = dlsym(RTLD_DEFAULT, symbol)) {
    return *static_cast<const CFStringRef*>(address);
  }
  return CFStringMakeConstant(fallback);
}

const EncoderKeys& Keys() {
  // Looked up once, at first use, and kept for the life of the process.
  static const EncoderKeys keys = {
      LookUpKey("kVTCompressionPropertyKey_RealTime", "RealTime"),
      LookUpKey("kVTCompressionPropertyKey_Quality", "Quality"),
      LookUpKey("kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder",
                "EnableHardwareAcceleratedVideoEncoder"),
  };
  return keys;
}

// The CoreVideo format of a software frame; 0 when there is none.
OSType CoreVideoFormat(int format, int range) {
  // Any range other than JPEG, an unset one included, selects the video range format. YUVJ420P is
  // full range by definition, so `range` is ignored for it.
  switch (format) {
    case AV_PIX_FMT_YUV420P:
      return range == AVCOL_RANGE_JPEG ? kCVPixelFormatType_420YpCbCr8PlanarFullRange
                                       : kCVPixelFormatType_420YpCbCr8Planar;
    case AV_PIX_FMT_YUVJ420P: return kCVPixelFormatType_420YpCbCr8PlanarFullRange;
    case AV_PIX_FMT_NV12:
      return range == AVCOL_RANGE_JPEG ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                                       : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    default: return 0;
  }
}

// Queues finished samples for MjpegEncoderEncode, retained because VideoToolbox lends them only
// during the callback. The first failure empties the queue, and later samples are ignored.
void EncoderCallback(void* refcon, void*, OSStatus status, VTEncodeInfoFlags,
                     CMSampleBufferRef sample) {
  auto* s = static_cast<MjpegEncoderState*>(refcon);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->async_error != 0) return;
  if (status != noErr || sample == nullptr) {
    av_log(nullptr, AV_LOG_ERROR, "Error encoding frame: %d\n", status);
    s->async_error = AVERROR_EXTERNAL;
    for (CMSampleBufferRef queued : s->queue) CFRelease(queued);
    s->queue.clear();
  } else {
    s->queue.push_back(static_cast<CMSampleBufferRef>(const_cast<void*>(CFRetain(sample))));
  }
  // Signalled on errors too, or a flushing call would sit out its whole timeout.
  s->sample_arrived.notify_all();
}

// Runs when the pixel buffer is destroyed and drops the cloned frame that kept the planes alive.
void ReleaseFrameReference(void* refcon, const void*, size_t, size_t, const void*[]) {
  AVFrame* frame = static_cast<AVFrame*>(refcon);
  av_frame_free(&frame);
}

}  // namespace

// Maps the JPEG scale 2 (best) to 31 onto 1.0 down to 0.0. FF_QP2LAMBDA is 118, so a global
// quality of 1180 is q 10 and gives 1 - 8/29, about 0.72.
double MjpegQualityFromGlobalQuality(int global_quality) {
  const int q = std::clamp(global_quality / FF_QP2LAMBDA, 2, 31);
  return 1.0 + (2.0 - q) / 29.0;
}

int ReadMjpegEncoderOptions(AVDictionary** options, MjpegEncoderState* s) {
  if (options == nullptr || *options == nullptr) return 0;
  int realtime = s->realtime ? 1 : 0;
  int error = 0;
  if (!ReadIntOption(options, "realtime", 0, 1, &realtime, &error)) return error;
  s->realtime = realtime != 0;
  return 0;
}

int MjpegEncoderInit(AVCodecContext* avctx, MjpegEncoderState* s) {
  const EncoderKeys& keys = Keys();
  CFMutableDictionaryRef encoder_specification = NewDictionary();
  CFDictionarySetValue(encoder_specification, keys.enable_hardware, kCFBooleanTrue);
  CFMutableDictionaryRef attributes = nullptr;
  // Hardware frames bring their own pixel buffers, so only software input needs its format and
  // size described.
  if (avctx->pix_fmt != AV_PIX_FMT_VIDEOTOOLBOX) {
    const OSType format = CoreVideoFormat(avctx->pix_fmt, avctx->color_range);
    if (format == 0) {
      CFRelease(encoder_specification);
      return AVERROR(EINVAL);
    }
    attributes = NewDictionary();
    SetInt(attributes, kCVPixelBufferPixelFormatTypeKey, format);
    SetInt(attributes, kCVPixelBufferWidthKey, avctx->width);
    SetInt(attributes, kCVPixelBufferHeightKey, avctx->height);
  }
  const OSStatus status =
      VTCompressionSessionCreate(nullptr, avctx->width, avctx->height, kCMVideoCodecType_JPEG,
                                 encoder_specification, attributes, nullptr, EncoderCallback, s, &s->session);
  CFRelease(encoder_specification);
  if (attributes) CFRelease(attributes);
  if (status != noErr) {
    av_log(avctx, AV_LOG_ERROR, "Error: cannot create compression session: %d\n", status);
    return AVERROR_EXTERNAL;
  }
  VTSessionRef session = reinterpret_cast<VTSessionRef>(s->session);
  if (s->realtime) {
    // Failing to set this or the quality is only logged; encoding goes on with the session's own
    // setting.
    const OSStatus set = VTSessionSetProperty(session, keys.realtime, kCFBooleanTrue);
    if (set != noErr) av_log(avctx, AV_LOG_ERROR, "Error setting realtime property: %d\n", set);
  }
  if (avctx->flags & AV_CODEC_FLAG_QSCALE) {
    const double quality = MjpegQualityFromGlobalQuality(avctx->global_quality);
    const float value = static_cast<float>(quality);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat32Type, &value);
    const OSStatus set = VTSessionSetProperty(session, keys.quality, number);
    CFRelease(number);
    av_log(avctx, AV_LOG_INFO, "setting quality property: %f, status %d\n", quality, set);
  }
  const OSStatus prepared = VTCompressionSessionPrepareToEncodeFrames(s->session);
  if (prepared != noErr) {
    av_log(avctx, AV_LOG_ERROR, "Error: cannot prepare encoder: %d\n", prepared);
    // The session stays in the state, where MjpegEncoderClose releases it.
    return AVERROR_EXTERNAL;
  }
  return 0;
}

// A null frame starts the flush, and further null frames fetch the remaining packets one by one. A
// return of 0 with *got_packet 0 means no packet this time, or, once flushing, that all are out.
int MjpegEncoderEncode(AVCodecContext* avctx, MjpegEncoderState* s, AVPacket* pkt,
                       const AVFrame* frame, int* got_packet) {
  *got_packet = 0;
  if (s->session == nullptr) return AVERROR(EINVAL);
  if (frame) {
    CVPixelBufferRef picture = nullptr;
    if (avctx->pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX) {
      LCHECK_OP_TEXT("frame->format == AV_PIX_FMT_VIDEOTOOLBOX", frame->format,
                     static_cast<int>(AV_PIX_FMT_VIDEOTOOLBOX), ==);
      LCHECK_OP_TEXT("*cv_img", frame->data[3] != nullptr, true, ==);
      // Retained so that the release after encoding fits both this branch and the one that creates
      // a buffer.
      picture = CVPixelBufferRetain(reinterpret_cast<CVPixelBufferRef>(frame->data[3]));
    } else {
      const OSType format = CoreVideoFormat(frame->format, frame->color_range);
      if (format == 0) {
        const char* range = frame->color_range == AVCOL_RANGE_MPEG   ? "MPEG"
                            : frame->color_range == AVCOL_RANGE_JPEG ? "JPEG"
                                                                     : "Unknown";
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
        av_log(avctx, AV_LOG_ERROR, "Could not get pixel format for color format '%s' range '%s'.\n",
               name ? name : "none", range);
        av_log(avctx, AV_LOG_ERROR, "Error: Cannot convert format %d color_range %d: %d\n",
               frame->format, frame->color_range, AVERROR(EINVAL));
        return AVERROR_EXTERNAL;
      }
      if (frame->format != AV_PIX_FMT_YUVJ420P && frame->color_range != AVCOL_RANGE_MPEG &&
          frame->color_range != AVCOL_RANGE_JPEG && !s->range_warning_given) {
        s->range_warning_given = true;
        av_log(avctx, AV_LOG_WARNING, "Color range not set for %s. Using MPEG range.\n",
               av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
      }
      const int w = frame->width;
      const int h = frame->height;
      const bool nv12 = frame->format == AV_PIX_FMT_NV12;
      const size_t planes = nv12 ? 2 : 3;
      void* bases[3] = {};
      size_t widths[3] = {}, heights[3] = {}, rows[3] = {};
      size_t total = 0;
      bool contiguous = true;
      // The planes are wrapped in place, not copied. For 640x480 YUV420P with line sizes 640, 320
      // and 320, they form one block if plane 1 starts 307200 bytes after plane 0 and plane 2
      // another 76800 later, 460800 bytes in total. Odd sizes round the chroma planes up.
      for (size_t p = 0; p < planes; ++p) {
        bases[p] = frame->data[p];
        widths[p] = p == 0 ? static_cast<size_t>(w) : static_cast<size_t>((w + 1) / 2);
        heights[p] = p == 0 ? static_cast<size_t>(h) : static_cast<size_t>((h + 1) / 2);
        rows[p] = static_cast<size_t>(frame->linesize[p]);
        if (p > 0 && frame->data[p] != frame->data[p - 1] + rows[p - 1] * heights[p - 1]) {
          contiguous = false;
        }
        total += rows[p] * heights[p];
      }
      // The clone holds references to the frame's buffers, because the encoder may read them after
      // this call has returned.
      AVFrame* reference = av_frame_clone(frame);
      if (reference == nullptr) return AVERROR(ENOMEM);
      const CVReturn made = CVPixelBufferCreateWithPlanarBytes(
          nullptr, static_cast<size_t>(w), static_cast<size_t>(h), format,
          contiguous ? frame->data[0] : nullptr, contiguous ? total : 0, planes, bases, widths,
          heights, rows, ReleaseFrameReference, reference, nullptr, &picture);
      if (made != kCVReturnSuccess) {
        // Without a pixel buffer no release callback will run, so the clone is freed here.
        av_frame_free(&reference);
        av_log(avctx, AV_LOG_ERROR, "Error: Could not create CVPixelBuffer: %d\n", made);
        return AVERROR_EXTERNAL;
      }
    }
    // With a time base of 1001/30000, pts 3 becomes 3003/30000; dividing by the numerator on the
    // way out restores 3.
    const CMTime pts = CMTimeMake(avctx->time_base.num * frame->pts, avctx->time_base.den);
    const OSStatus status = VTCompressionSessionEncodeFrame(s->session, picture, pts,
                                                            kCMTimeInvalid, nullptr, nullptr,
                                                            nullptr);
    CVPixelBufferRelease(picture);
    if (status != noErr) {
      av_log(avctx, AV_LOG_ERROR, "Error: cannot encode frame: %d\n", status);
      return AVERROR_EXTERNAL;
    }
    ++s->frames_in;
  } else if (!s->flushing) {
    // The session is told to finish only once; later null frames go straight to the queue.
    s->flushing = true;
    const OSStatus status = VTCompressionSessionCompleteFrames(s->session, kCMTimeIndefinite);
    if (status != noErr) {
      av_log(avctx, AV_LOG_ERROR, "Error flushing frames: %d\n", status);
      return AVERROR_EXTERNAL;
    }
  }

  CMSampleBufferRef sample = nullptr;
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    // The error stays set, so later calls fail as well until the encoder is closed.
    if (s->async_error) return s->async_error;
    if (s->flushing && s->frames_in == s->frames_out) return 0;
    if (s->queue.empty()) {
      // No output yet is normal while frames still come in; a later call will pick it up.
      if (frame) return 0;
      // Flushing: a picture is still owed. Wait for it, but not for ever.
      const bool arrived = s->sample_arrived.wait_for(
          lock, std::chrono::milliseconds(s->flush_timeout_ms),
          [&] { return !s->queue.empty() || s->async_error != 0; });
      if (!arrived) {
        av_log(avctx, AV_LOG_ERROR, "Error flushing frames: no output after %d ms\n",
               s->flush_timeout_ms);
        return AVERROR_EXTERNAL;
      }
      if (s->queue.empty()) return 0;  // an async error woke us
    }
    sample = s->queue.front();
    s->queue.pop_front();
  }
  // Counted before the checks below, so a sample that fails them is not waited for again during
  // the flush.
  ++s->frames_out;
  if (CMSampleBufferGetFormatDescription(sample) == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "Cannot get format description.\n");
    CFRelease(sample);
    return AVERROR_EXTERNAL;
  }
  const size_t size = CMSampleBufferGetTotalSampleSize(sample);
  int ret = av_new_packet(pkt, static_cast<int>(size));
  if (ret < 0) {
    CFRelease(sample);
    return ret;
  }
  const OSStatus copied =
      CMBlockBufferCopyDataBytes(CMSampleBufferGetDataBuffer(sample), 0, size, pkt->data);
  if (copied != noErr) {
    av_log(avctx, AV_LOG_ERROR, "Error copying packet data: %d\n", copied);
    av_packet_unref(pkt);
    CFRelease(sample);
    return copied;
  }
  const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample);
  // Guards the division against an unset time base.
  const int num = avctx->time_base.num > 0 ? avctx->time_base.num : 1;
  // JPEG pictures are not reordered, so decode and presentation time are the same.
  pkt->pts = pkt->dts = pts.value / num;
  pkt->flags |= AV_PKT_FLAG_KEY;
  *got_packet = 1;
  CFRelease(sample);
  return 0;
}

int MjpegEncoderClose(AVCodecContext*, MjpegEncoderState* s) {
  if (s->session == nullptr) return 0;
  // Lets outstanding callbacks deliver before the queue is emptied, so that their samples are
  // released too.
  VTCompressionSessionCompleteFrames(s->session, kCMTimeIndefinite);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->async_error = 0;
    for (CMSampleBufferRef sample : s->queue) CFRelease(sample);
    s->queue.clear();
  }
  VTCompressionSessionInvalidate(s->session);
  CFRelease(s->session);
  s->session = nullptr;
  return 0;
}

}  // namespace vt
}  // namespace vlm
