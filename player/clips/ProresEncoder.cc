/*
 * Encodes packed 8-bit 4:2:2 frames to ProRes 422 through a VideoToolbox compression session, with
 * a send/receive interface. Open creates the session, SendFrame wraps a frame and submits it, and
 * VideoToolbox hands the result to VTEncOutputCallback, which copies it into a queue that
 * ReceivePacket drains. The queue and its busy flag are guarded by mutex_. A failure in the
 * callback has no caller to return to, so it stays in asyncError_ and makes later SendFrame and
 * ReceivePacket calls fail.
 */
#include "ProresEncoder.h"

#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

namespace vlm {

namespace {

const char* NameOr(const char* name) { return name ? name : "null"; }

// Called by CoreVideo when the pixel buffer made in SendFrame is destroyed; frees the cloned frame
// that kept the pixels alive for the encoder.
void ReleaseFrameReference(void* ref, const void*) {
  AVFrame* frame = static_cast<AVFrame*>(ref);
  av_frame_free(&frame);
}

// A null result means no matching constant; SetColorAttr then logs it and leaves the property
// unset. SMPTE 170M shares the BT.709 constant because both define the same transfer curve.
CFStringRef TransferFunction(AVColorTransferCharacteristic trc) {
  switch (trc) {
    case AVCOL_TRC_BT709: return kCVImageBufferTransferFunction_ITU_R_709_2;
    case AVCOL_TRC_SMPTE170M: return kCVImageBufferTransferFunction_ITU_R_709_2;
    case AVCOL_TRC_SMPTE240M: return kCVImageBufferTransferFunction_SMPTE_240M_1995;
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12: return kCVImageBufferTransferFunction_ITU_R_2020;
    default: return nullptr;
  }
}

// BT.470BG and SMPTE 170M both use the BT.601 matrix, though their primaries differ and are kept
// apart in Primaries.
CFStringRef Matrix(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return kCVImageBufferYCbCrMatrix_ITU_R_709_2;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return kCVImageBufferYCbCrMatrix_ITU_R_601_4;
    case AVCOL_SPC_SMPTE240M: return kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
    case AVCOL_SPC_BT2020_NCL: return kCVImageBufferYCbCrMatrix_ITU_R_2020;
    default: return nullptr;
  }
}

CFStringRef Primaries(AVColorPrimaries primaries) {
  switch (primaries) {
    case AVCOL_PRI_BT709: return kCVImageBufferColorPrimaries_ITU_R_709_2;
    case AVCOL_PRI_BT470BG: return kCVImageBufferColorPrimaries_EBU_3213;
    case AVCOL_PRI_SMPTE170M: return kCVImageBufferColorPrimaries_SMPTE_C;
    case AVCOL_PRI_BT2020: return kCVImageBufferColorPrimaries_ITU_R_2020;
    default: return nullptr;
  }
}

}  // namespace

// Overwrites the format fields of the caller's shared context with the one format this encoder
// handles. Size, time base and frame rate are not set here and must come from the caller.
ProresEncoder::ProresEncoder(const std::shared_ptr<AVCodecContext>& ctx) : enc_ctx_(ctx) {
  LCHECK(enc_ctx_ != nullptr);
  enc_ctx_->codec_type = AVMEDIA_TYPE_VIDEO;
  enc_ctx_->codec_id = AV_CODEC_ID_PRORES;
  // The tag 'apcn' is the code of ProRes 422, the same type the session is created with in
  // ConfigureVTEncoder.
  enc_ctx_->codec_tag = MKTAG('a', 'p', 'c', 'n');
  enc_ctx_->profile = 2;
  enc_ctx_->pix_fmt = AV_PIX_FMT_UYVY422;
  enc_ctx_->bits_per_raw_sample = 8;
  enc_ctx_->color_range = AVCOL_RANGE_MPEG;
  enc_ctx_->sample_aspect_ratio = AVRational{1, 1};
  enc_ctx_->field_order = AV_FIELD_PROGRESSIVE;
  LLOG(I) << "Use official Apple Prores Encoder. profile " << enc_ctx_->profile
          << " pix_fmt: " << enc_ctx_->pix_fmt << " width " << enc_ctx_->width << " height "
          << enc_ctx_->height;
}

ProresEncoder::~ProresEncoder() {
  if (session_ != nullptr) {
    // Invalidation delivers what is in flight, so no callback outlives this object.
    VTCompressionSessionInvalidate(session_);
    // Invalidating does not drop the reference obtained from the create call, so the release is
    // still needed.
    CFRelease(session_);
    session_ = nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.clear();
}

// A second call keeps the existing session and returns 0. The session stores `this` for its
// callback, so the object must stay at its address while the session lives.
int ProresEncoder::Open() {
  if (session_ != nullptr) {
    LLOG(I) << "encoder already opened ";
    return 0;
  }
  const int status = ConfigureVTEncoder(enc_ctx_.get(), &session_, this);
  if (status != 0) {
    LLOG(I) << "ConfigureVTEncoder failed ";
    return AVERROR_EXTERNAL;
  }
  LLOG(I) << "ProRes videotoolbox encode session created";
  return 0;
}

// Writes `*session` only on success, so after a failure session_ stays null and Open can be tried
// again.
int ProresEncoder::ConfigureVTEncoder(AVCodecContext* ctx, VTCompressionSessionRef* session,
                                      void* callback_ref) {
  // With null callbacks the dictionary neither retains nor releases its entries, which suits the
  // framework constants put in it. If it cannot be made, the session is created without a
  // specification.
  CFMutableDictionaryRef specification = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  if (specification != nullptr) {
    CFDictionarySetValue(specification,
                         kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder,
                         kCFBooleanTrue);
  } else {
    LLOG(E) << "set kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder failed";
  }
  VTCompressionSessionRef made = nullptr;
  const OSStatus status = VTCompressionSessionCreate(
      kCFAllocatorDefault, ctx->width, ctx->height, kCMVideoCodecType_AppleProRes422,
      specification, nullptr, nullptr, VTEncOutputCallback_s, callback_ref, &made);
  if (status != noErr) {
    LLOG(E) << "ProRes encoder cannot be created. Internal error " << status;
    if (specification) CFRelease(specification);
    return status;
  }
  // Real-time mode is off because frames need not be encoded at playback speed; a refusal is only
  // logged and the session is still used.
  if (VTSessionSetProperty(reinterpret_cast<VTSessionRef>(made),
                           kVTCompressionPropertyKey_RealTime, kCFBooleanFalse) != noErr) {
    LLOG(W) << "Encoder real-time mode cannot be disabled.";
  }
  SetColorAttr(ctx, made);
  *session = made;
  if (specification) CFRelease(specification);
  return 0;
}

// Guesses colors only when all three fields are unspecified, and writes the guess back into the
// context so that it agrees with the session. 1920x1080 and 1280x720 get BT.709 throughout;
// 640x480 gets SMPTE 170M primaries and matrix with the BT.709 transfer.
void ProresEncoder::SetColorAttr(AVCodecContext* ctx, VTCompressionSessionRef session) {
  if (ctx->color_primaries == AVCOL_PRI_UNSPECIFIED && ctx->color_trc == AVCOL_TRC_UNSPECIFIED &&
      ctx->colorspace == AVCOL_SPC_UNSPECIFIED) {
    const bool hd = (ctx->width >= 1920 && ctx->height >= 1080) ||
                    (ctx->width == 1280 && ctx->height == 720);
    ctx->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    LLOG(W) << "color primaries unspecified, assuming "
            << NameOr(av_color_primaries_name(ctx->color_primaries));
    if (ctx->color_primaries == AVCOL_PRI_BT709) {
      ctx->color_trc = AVCOL_TRC_BT709;
      ctx->colorspace = AVCOL_SPC_BT709;
    } else {
      ctx->color_trc = AVCOL_TRC_BT709;
      ctx->colorspace = AVCOL_SPC_SMPTE170M;
    }
  }
  LLOG(W) << "prores encode with colr: " << NameOr(av_color_primaries_name(ctx->color_primaries))
          << ", " << NameOr(av_color_transfer_name(ctx->color_trc)) << ", "
          << NameOr(av_color_space_name(ctx->colorspace));

  // From here each property is independent: an unspecified or unsupported value leaves its pointer
  // null and is skipped, and a failed set is only logged, so color problems do not stop the
  // encode.
  CFStringRef transfer = nullptr;
  if (ctx->color_trc != AVCOL_TRC_UNSPECIFIED) {
    transfer = TransferFunction(ctx->color_trc);
    if (transfer == nullptr) {
      av_log(ctx, AV_LOG_ERROR, "Transfer function %s is not supported.\n",
             NameOr(av_color_transfer_name(ctx->color_trc)));
    }
  }
  CFStringRef matrix = nullptr;
  if (ctx->colorspace != AVCOL_SPC_UNSPECIFIED) {
    matrix = Matrix(ctx->colorspace);
    if (matrix == nullptr) {
      av_log(ctx, AV_LOG_ERROR, "Color space %s is not supported.\n",
             NameOr(av_color_space_name(ctx->colorspace)));
    }
  }
  CFStringRef primaries = nullptr;
  if (ctx->color_primaries != AVCOL_PRI_UNSPECIFIED) {
    primaries = Primaries(ctx->color_primaries);
    if (primaries == nullptr) {
      av_log(ctx, AV_LOG_ERROR, "Color primaries %s is not supported.\n",
             NameOr(av_color_primaries_name(ctx->color_primaries)));
    }
  }
  VTSessionRef vt = reinterpret_cast<VTSessionRef>(session);
  OSStatus status = noErr;
  if (transfer &&
      (status = VTSessionSetProperty(vt, kVTCompressionPropertyKey_TransferFunction, transfer))) {
    LLOG(W) << "Could not set transfer function: " << status;
  }
  if (matrix && (status = VTSessionSetProperty(vt, kVTCompressionPropertyKey_YCbCrMatrix, matrix))) {
    LLOG(W) << "Could not set ycbcr matrix: " << status;
  }
  if (primaries &&
      (status = VTSessionSetProperty(vt, kVTCompressionPropertyKey_ColorPrimaries, primaries))) {
    LLOG(W) << "Could not set color primaries: " << status;
  }
}

// Submits one frame, or flushes when `frame` is null. AVERROR(EAGAIN) means nothing was taken:
// drain ReceivePacket and send the same frame again. The frame's own pts is not read; times come
// from a running count.
int ProresEncoder::SendFrame(const std::shared_ptr<AVFrame>& frame) {
  if (frame && (frame->format != enc_ctx_->pix_fmt || frame->width != enc_ctx_->width ||
                frame->height != enc_ctx_->height)) {
    LLOG(E) << "frame->format == enc_ctx_->pix_fmt, CHECK_EQ(frame->width , enc_ctx_->width), "
               "CHECK_EQ(frame->height , enc_ctx_->height) failed: format "
            << frame->format << " " << frame->width << "x" << frame->height;
    return AVERROR(EINVAL);
  }
  if (asyncError_.load() != 0) return AVERROR_EXTERNAL;
  {
    // The lock ends with this block because the output callback takes mutex_ too; holding it
    // during the flush below, which waits for callbacks, would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (queueBusy_) return AVERROR(EAGAIN);
  }
  if (session_ == nullptr) return AVERROR(EINVAL);  // not opened
  if (!frame) {
    // A non-numeric time makes the session finish all pending frames before returning, so their
    // packets are queued by the time eofSent_ is set.
    const OSStatus status = VTCompressionSessionCompleteFrames(session_, kCMTimeIndefinite);
    if (status == noErr) {
      LLOG(I) << "SendFrame nullptr, out_end";
      eofSent_ = true;
      return 0;
    }
    LLOG(E) << "Error flushing frames: " << status;
    return AVERROR_EXTERNAL;
  }
  if (frame->format != AV_PIX_FMT_UYVY422) {
    LLOG(I) << "Official Prores dont support format " << frame->format;
    return AVERROR_EXTERNAL;
  }
  // The pixel buffer points into the frame's data instead of copying it, and encoding may go on
  // after this call returns, so the clone holds the data until ReleaseFrameReference runs.
  AVFrame* reference = av_frame_clone(frame.get());
  if (reference == nullptr) return AVERROR(ENOMEM);
  CVPixelBufferRef buffer = nullptr;
  const CVReturn made = CVPixelBufferCreateWithBytes(
      nullptr, static_cast<size_t>(frame->width), static_cast<size_t>(frame->height),
      kCVPixelFormatType_422YpCbCr8, frame->data[0], static_cast<size_t>(frame->linesize[0]),
      ReleaseFrameReference, reference, nullptr, &buffer);
  if (made != kCVReturnSuccess) {
    // No pixel buffer took over the clone, so it is freed here.
    av_frame_free(&reference);
    LLOG(E) << "CVPixelBufferCreateWithBytes failed: " << made;
    return AVERROR_EXTERNAL;
  }
  // The count advances even if the submission below fails, which leaves a gap in the timestamps
  // instead of a repeated one.
  const int64_t n = framesSent_++;
  const AVRational frame_time = av_inv_q(enc_ctx_->framerate);
  // Frame index to time base units: at 25 fps with time base 1/1000, frame 3 gets pts 120.
  const int64_t pts = av_rescale_q(n, frame_time, enc_ctx_->time_base);
  // CMTime has an integer timescale, so the numerator moves into the value: with time base
  // 1001/30000, pts 2 becomes 2002/30000. The callback divides it out again.
  const CMTime time = CMTimeMake(pts * enc_ctx_->time_base.num, enc_ctx_->time_base.den);
  const OSStatus status = VTCompressionSessionEncodeFrame(session_, buffer, time, kCMTimeInvalid,
                                                          nullptr, nullptr, nullptr);
  // Drops only our reference; the session retains the buffer for as long as it needs it.
  CVPixelBufferRelease(buffer);
  if (status != noErr) {
    LLOG(E) << "PREncodeFrame failed " << status;
    return AVERROR_EXTERNAL;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Packets already waiting make the next send return EAGAIN until ReceivePacket has found the
  // queue empty, which keeps the queue from growing while the caller only sends.
  queueBusy_ = !packets_.empty();
  return 0;
}

// Repeated calls after a successful flush return 0. The flush goes through SendFrame, so it can
// also return EAGAIN and must then be repeated after draining.
int ProresEncoder::SendEOF() {
  if (eofSent_) return 0;
  return SendFrame(nullptr);
}

// VideoToolbox takes a plain function; `ctrl` is the object pointer given when the session was
// created.
void ProresEncoder::VTEncOutputCallback_s(void* ctrl, void*, OSStatus status,
                                          VTEncodeInfoFlags flags,
                                          CMSampleBufferRef sample_buffer) {
  static_cast<ProresEncoder*>(ctrl)->VTEncOutputCallback(status, flags, sample_buffer);
}

// May run on a VideoToolbox thread, at the same time as SendFrame or ReceivePacket. A missing
// sample counts as an error even when the status is noErr.
void ProresEncoder::VTEncOutputCallback(OSStatus status, VTEncodeInfoFlags,
                                        CMSampleBufferRef sample_buffer) {
  if (status != noErr || sample_buffer == nullptr) {
    LLOG(E) << "Error encoding frame " << status;
    asyncError_.store(AVERROR_EXTERNAL);
    return;
  }
  // A sample is a sync sample unless its attachments say otherwise, so a missing array or NotSync
  // entry leaves the packet marked as key.
  bool key = true;
  CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample_buffer, false);
  if (attachments != nullptr && CFArrayGetCount(attachments) > 0) {
    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
    const void* not_sync = entry ? CFDictionaryGetValue(entry, kCMSampleAttachmentKey_NotSync)
                                 : nullptr;
    if (not_sync != nullptr && CFGetTypeID(not_sync) == CFBooleanGetTypeID() &&
        CFBooleanGetValue(static_cast<CFBooleanRef>(not_sync))) {
      key = false;
    }
  }
  const size_t size = CMSampleBufferGetTotalSampleSize(sample_buffer);
  std::shared_ptr<ZelPacket> pkt = NewPacket();
  // A sample larger than a packet can hold is a failed encode, not a crash.
  if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    LLOG(E) << "Error encoding frame " << status << ", sample size " << size;
    asyncError_.store(AVERROR_EXTERNAL);
    return;
  }
  const int ret = av_new_packet(pkt.get(), static_cast<int>(size));
  LCHECK(ret == 0) << "av_new_packet failed " << ret;
  const OSStatus copied =
      CMBlockBufferCopyDataBytes(CMSampleBufferGetDataBuffer(sample_buffer), 0, size, pkt->data);
  if (copied != noErr) {
    LLOG(E) << "Cannot copy data: " << copied;
    asyncError_.store(AVERROR_EXTERNAL);
    return;
  }
  // Undoes the multiplication in SendFrame: 2002 with numerator 1001 gives pts 2 again. The
  // fallback to 1 avoids dividing by zero.
  const int num = enc_ctx_->time_base.num > 0 ? enc_ctx_->time_base.num : 1;
  const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample_buffer);
  const CMTime dts = CMSampleBufferGetDecodeTimeStamp(sample_buffer);
  pkt->pts = pts.value / num;
  // Without a valid decode time, decoding order is taken to be presentation order.
  pkt->dts = CMTIME_IS_VALID(dts) ? dts.value / num : pkt->pts;
  if (key) {
    pkt->flags |= AV_PKT_FLAG_KEY;
  } else {
    // Only logged; the packet is still queued, without the key flag.
    LLOG(E) << "encoded slice frame";
  }
  if (++packetsOut_ == 1) LLOG(I) << "prores encoded first packet, size " << size;
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.push_back(std::move(pkt));
}

// Leaves `pkt` null whenever the result is not 0. A callback error comes first, so packets still
// queued are no longer handed out after one.
int ProresEncoder::ReceivePacket(std::shared_ptr<ZelPacket>& pkt) {
  pkt.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  if (asyncError_.load() != 0) return AVERROR_EXTERNAL;
  if (!packets_.empty()) {
    pkt = std::move(packets_.front());
    packets_.pop_front();
    return 0;
  }
  // Only this empty result, not taking the last packet, lets SendFrame accept input again: after
  // one waiting packet, two calls are needed.
  queueBusy_ = false;
  // The end is reported once the queue is empty after a flush; before that, an empty queue means
  // more input is needed or frames are still being encoded.
  return eofSent_ ? AVERROR_EOF : AVERROR(EAGAIN);
}

}  // namespace vlm
