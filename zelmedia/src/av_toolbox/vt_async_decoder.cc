/*
 * Decodes H.264 and HEVC packets with an asynchronous VideoToolbox session and hands out the
 * pictures as frames that wrap the hardware pixel buffers. The receive call pulls one packet at a
 * time, rewrites its slices from Annex B to length-prefixed form, parses the first slice for type
 * and order count, and submits it with a small heap record. The session's callback gets that
 * record back, possibly on another thread, and inserts the picture into a queue sorted by order
 * count, from which the receive call takes the head. The mutex guards the queue, the session
 * status and the counters that both sides change. Initialization has to come first, a flush makes
 * pictures still in flight stale through a generation number, and closing stops the session before
 * the queue is emptied.
 */
#include "av_toolbox/vt_async_decoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "av_toolbox/vt_nal_units.h"
#include "av_toolbox/vt_status.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vlm {
namespace vt {

namespace {

bool IsHevc(const AVCodecContext* avctx) { return avctx->codec_id == AV_CODEC_ID_HEVC; }

// Gives back the record's retain of the pixel buffer along with the record. A record whose image
// was already passed to a frame holds null here, which CVPixelBufferRelease accepts.
void ReleaseRecord(VTAsyncFrameRecord* record) {
  if (record == nullptr) return;
  CVPixelBufferRelease(record->image);
  delete record;
}

// Accepts a whole decimal number only: empty text, trailing characters and overflow all fail. An
// out-of-range number is still stored in *value before the false return, so that the caller can
// tell a range error from a syntax error.
bool ReadInt(const char* text, long long low, long long high, long long* value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0) return false;
  *value = v;
  return v >= low && v <= high;
}

// The buffer of frame 0: one retain of the pixel buffer, given back when the frame lets go.
void ReleasePixelBuffer(void*, uint8_t* data) {
  CVPixelBufferRelease(reinterpret_cast<CVPixelBufferRef>(data));
}

}  // namespace

// Takes the options it knows out of the dictionary and leaves the others there. It stops at the
// first bad value, at which point integer options handled earlier have already been stored and
// removed.
int ReadVTAsyncOptions(AVDictionary** options, VTAsyncOptions* out) {
  if (options == nullptr || *options == nullptr) return 0;
  // The bounds are inclusive. Zero lies within each of the ranges below, which the choice of error
  // code relies on: text that is no number leaves value at 0 and so doesn't look out of range.
  struct IntOption {
    const char* name;
    long long low, high;
    int* target;
  };
  // The table needs an int target, so the bool goes through this copy. It starts from the present
  // setting, which therefore survives when the option is absent.
  int force = out->force_10bit_output_nv12 ? 1 : 0;
  const IntOption ints[] = {
      {"cv_pix_width", 0, INT_MAX, &out->cv_pix_width},
      {"cv_pix_height", 0, INT_MAX, &out->cv_pix_height},
      {"force_10bit_output_nv12", 0, 1, &force},
      {"cm_video_format_description_create_from_extradata", -1, 1,
       &out->cm_video_format_description_create_from_extradata},
  };
  for (const IntOption& option : ints) {
    AVDictionaryEntry* entry = av_dict_get(*options, option.name, nullptr, 0);
    if (entry == nullptr) continue;
    long long value = 0;
    const char* text = entry->value;
    if (std::strcmp(option.name, "force_10bit_output_nv12") == 0) {
      if (std::strcmp(text, "true") == 0) text = "1";
      if (std::strcmp(text, "false") == 0) text = "0";
    }
    if (!ReadInt(text, option.low, option.high, &value)) {
      // With bounds -1 and 1, "5" is stored and gives ERANGE, while "1x" leaves value at 0 and
      // gives EINVAL. A number too large for long long is also left unstored and is recognized by
      // errno alone.
      return errno == ERANGE || value < option.low || value > option.high ? AVERROR(ERANGE)
                                                                          : AVERROR(EINVAL);
    }
    *option.target = static_cast<int>(value);
    // Setting a null value deletes the entry and frees its text, so this must come after the last
    // use of entry and text.
    av_dict_set(options, option.name, nullptr, 0);
  }
  out->force_10bit_output_nv12 = force != 0;
  if (AVDictionaryEntry* entry = av_dict_get(*options, "cv_pix_fmt_type", nullptr, 0)) {
    out->cv_pix_fmt_type = entry->value;
    av_dict_set(options, "cv_pix_fmt_type", nullptr, 0);
  }
  return 0;
}

// Copies the slice NAL units of an Annex B packet into a new buffer, each behind a 4-byte length
// instead of its start code. On success the caller owns *out and frees it with av_free, even when
// *out_size is 0 because the packet had no slice. On failure *out stays null.
int vt_avc_parse_nal_units(void* logctx, bool hevc, const uint8_t* data, int size, uint8_t** out,
                           int* out_size, int* first_at, int* first_size) {
  *out = nullptr;
  *out_size = 0;
  *first_at = -1;
  *first_size = 0;
  // A 3-byte start code becomes a 4-byte length, so each such slice grows the data by one byte.
  // The extra 1024 bytes cover that growth, and the check in the loop catches what exceeds it.
  const int capacity = size + 1024;
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(capacity)));
  if (buffer == nullptr) {
    av_log(logctx, AV_LOG_ERROR, "vt_avc_parse_nal_units av_malloc %d failed\n", capacity);
    return AVERROR(ENOMEM);
  }
  int offset = 0;
  int slice_count = 0;
  for (const NalSpan& nal : SplitAnnexB(data, static_cast<size_t>(size))) {
    const int type = hevc ? HevcNalType(nal.data) : H264NalType(nal.data);
    // Parameter sets, SEI messages and delimiters are left out. HEVC slices have types 0 to 9 and
    // 16 to 23 here, the latter range being the random-access pictures; for H.264 only 1 (non-IDR)
    // and 5 (IDR) count.
    const bool picture = hevc ? (type <= 9 || (type >= 16 && type <= 23)) : (type == 1 || type == 5);
    if (!picture) continue;
    const int nal_size = static_cast<int>(nal.size);
    if (offset + 4 + nal_size > capacity) {
      av_log(logctx, AV_LOG_ERROR,
             "vt_avc_parse_nal_units slice_count %d, (out_offset %d + nalu_size %d ) > "
             "out_capacity %d\n",
             slice_count, offset, nal_size, capacity);
      av_free(buffer);
      return AVERROR_INVALIDDATA;
    }
    // The length is big-endian and excludes its own four bytes: a NAL unit of 300 bytes is
    // preceded by 00 00 01 2C.
    buffer[offset] = static_cast<uint8_t>(nal_size >> 24);
    buffer[offset + 1] = static_cast<uint8_t>(nal_size >> 16);
    buffer[offset + 2] = static_cast<uint8_t>(nal_size >> 8);
    buffer[offset + 3] = static_cast<uint8_t>(nal_size);
    std::memcpy(buffer + offset + 4, nal.data, nal.size);
    // The parser wants Annex B input, so the span reported for the first slice reaches back over
    // the three bytes 00 00 01. If the slice's data begins at offset 4 and is 100 bytes long,
    // first_at is 1 and first_size is 103.
    if (slice_count == 0) {
      *first_at = static_cast<int>(nal.data - data) - 3;
      *first_size = nal_size + 3;
    }
    offset += 4 + nal_size;
    ++slice_count;
  }
  *out = buffer;
  *out_size = offset;
  return 0;
}

namespace {

// The block buffer takes the converted bytes over: VideoToolbox may read them after the submit
// call has returned, so they are freed only when the last reference to the block goes.
void FreeConvertedBytes(void*, void* block, size_t) { av_free(block); }

// Takes `bytes` over in every case: once the block buffer exists, it frees them (also when the
// sample buffer cannot be made).
CMSampleBufferRef videotoolbox_sample_buffer_create(CMFormatDescriptionRef description,
                                                    uint8_t* bytes, int size) {
  // From a successful creation on, this source ties the bytes to the block's lifetime. Only a
  // failed creation leaves them to be freed by hand.
  CMBlockBufferCustomBlockSource source{0, nullptr, FreeConvertedBytes, nullptr};
  CMBlockBufferRef block = nullptr;
  if (CMBlockBufferCreateWithMemoryBlock(nullptr, bytes, static_cast<size_t>(size), nullptr,
                                         &source, 0, static_cast<size_t>(size), 0,
                                         &block) != noErr) {
    av_free(bytes);
    return nullptr;
  }
  // The sample carries no times. Timestamps travel in the VTAsyncSampleInfo given at submission,
  // and the callback ignores the times it is passed.
  CMSampleTimingInfo timing{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  const OSStatus status = CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr,
                                               description, 1, 1, &timing, 0, nullptr, &sample);
  // The sample buffer holds its own reference to the block. If its creation failed, this drops the
  // last one and thereby frees the bytes.
  CFRelease(block);
  return status == noErr ? sample : nullptr;
}

// The caller must hold the mutex, since both the submitting side and the callback write these
// fields.
void RecordStatus(VTAsyncDecoder* s, uint32_t mapped) {
  s->session_status = mapped;
  if (mapped == kSessionRestartCounted) ++s->restart_count;
}

// Counts the pictures submitted but not yet output. Without a session, or when the property can't
// be read, it reports 0, so the caller asks for more input rather than waiting for output.
int FramesBeingDecoded(VTAsyncDecoder* s) {
  if (s->session == nullptr) return 0;
  CFNumberRef number = nullptr;
  if (VTSessionCopyProperty(reinterpret_cast<VTSessionRef>(s->session),
                            kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded, nullptr,
                            &number) != noErr ||
      number == nullptr) {
    return 0;
  }
  int count = 0;
  if (!CFNumberGetValue(number, kCFNumberIntType, &count)) count = 0;
  CFRelease(number);
  return count;
}

// 0, or AVERROR(ENOMEM) when the frame cannot take the picture (the picture is let go).
int FillFrame(AVCodecContext* avctx, VTAsyncDecoder* s, VTAsyncFrameRecord* record,
              AVFrame* frame) {
  // The frame takes the record's retain of the pixel buffer.
  frame->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(record->image), 1,
                                   ReleasePixelBuffer, nullptr, AV_BUFFER_FLAG_READONLY);
  // The image is cleared after its release because the caller deletes the record afterwards; the
  // pixel buffer must have just one owner at any time.
  if (frame->buf[0] == nullptr) {
    CVPixelBufferRelease(record->image);
    record->image = nullptr;
    return AVERROR(ENOMEM);
  }
  // FFmpeg's VideoToolbox pixel format expects the CVPixelBufferRef itself in data[3], not a
  // pointer to pixels.
  frame->data[3] = reinterpret_cast<uint8_t*>(record->image);
  record->image = nullptr;
  frame->width = s->cv_pix_width;
  frame->height = s->cv_pix_height;
  frame->format = avctx->pix_fmt;
  frame->sample_aspect_ratio = avctx->sample_aspect_ratio;
  frame->pts = record->pts;
  frame->pkt_duration = record->duration;
  frame->pkt_dts = record->dts;
  frame->color_range = avctx->color_range;
  frame->colorspace = avctx->colorspace;
  frame->pict_type = static_cast<AVPictureType>(record->pict_type);
  // The record carries the number of bad-data errors that came before this picture, so the frame
  // following a damaged stretch is the one flagged.
  if (record->bad_data_count > 0) frame->decode_error_flags |= 0x20;
  return 0;
}

// Hands out the queue head: 0 with a frame, AVERROR(EAGAIN), or an error.
int videotoolboxasync_output_frame(AVCodecContext* avctx, VTAsyncDecoder* s, AVFrame* frame) {
  const bool hevc = IsHevc(avctx);
  std::unique_lock<std::mutex> lock(s->mutex);
  // Each pass either hands out the head, drops it and looks at the next, returns EAGAIN to ask for
  // input, or waits briefly for the decoder.
  for (;;) {
    VTAsyncFrameRecord* head = s->queue.empty() ? nullptr : s->queue.front();
    int count = 0;
    bool hand_out = false;
    if (head) {
      // Without order-count ordering, an H.264 picture leaves as soon as it is at the head.
      // Everything below applies to HEVC and to H.264 with that ordering on.
      if (!hevc && !s->use_poc_order) {
        hand_out = true;
      } else if (s->last_output_poc != -1 && head->poc < s->last_output_poc) {
        // Up to 30 late pictures in a row are dropped. The next late one is handed out instead and
        // becomes the new reference, so that a lasting backward jump of the order count can't
        // discard the stream forever.
        if (s->dropped_count >= 30) {
          av_log(avctx, AV_LOG_ERROR, "drop too many frames, reset poc state\n");
          s->last_output_poc = head->poc - 1;
          s->dropped_count = 0;
          hand_out = true;
        } else {
          av_log(avctx, AV_LOG_ERROR,
                 "drop frame, poc out of order, last poc: %lld, current poc: %lld, pts: %lld\n",
                 static_cast<long long>(s->last_output_poc), static_cast<long long>(head->poc),
                 static_cast<long long>(head->pts));
          s->queue.erase(s->queue.begin());
          ReleaseRecord(head);
          ++s->dropped_count;
          continue;
        }
      } else if (s->last_output_poc != -1 && (head->poc == s->last_output_poc ||
                                              head->poc == s->last_output_poc + 1)) {
        // With a gap in the counts the head waits until reorder_depth pictures are queued, because
        // the missing one may still arrive. While draining no more input will come, so the gap is
        // accepted at once.
        hand_out = true;
      } else if (static_cast<int>(s->queue.size()) >= s->reorder_depth || s->draining) {
        if (s->last_output_poc != -1 && hevc) {
          av_log(avctx, AV_LOG_WARNING,
                 "expect poc: %lld, current: %lld, assume frame lost, queue size: %d\n",
                 static_cast<long long>(s->last_output_poc + 1),
                 static_cast<long long>(head->poc), static_cast<int>(s->queue.size()));
          s->last_output_poc = head->poc - 1;
          s->dropped_count = 0;
        }
        hand_out = true;
      } else {
        count = static_cast<int>(s->queue.size()) + FramesBeingDecoded(s);
      }
    } else {
      count = FramesBeingDecoded(s);
    }
    // The record leaves the queue under the lock and then belongs to this call alone, which is why
    // the frame can be filled after unlocking.
    if (hand_out) {
      s->queue.erase(s->queue.begin());
      s->last_output_poc = head->poc;
      s->dropped_count = 0;
      lock.unlock();
      const int filled = FillFrame(avctx, s, head, frame);
      delete head;
      return filled;
    }
    // With a depth of 5, three queued pictures and one in flight make 4, so another packet is
    // requested. Three queued and two in flight make 5, so the decoder is told to finish its
    // delayed frames and the queue is checked again.
    if (count < s->reorder_depth) return AVERROR(EAGAIN);
    if (s->session == nullptr) return AVERROR_BUG;
    if (VTDecompressionSessionFinishDelayedFrames(s->session) != noErr) return AVERROR_EXTERNAL;
    // The callback needs this mutex to add its picture, so it must be free during the pause.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    lock.lock();
  }
}

// Restarts the session for the status recorded; 0 to go on, or the error that ends the call.
int CheckSessionHealth(AVCodecContext* avctx, VTAsyncDecoder* s) {
  bool restart = false;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    switch (s->session_status) {
      case kSessionHealthy: break;
      case kSessionRestartCounted:
        // Recording the status adds one and the restart below adds another. With one failure per
        // restart and nothing resetting the count, it is 1 then 2, next 3 then 4, and the third
        // failure makes it 5, which ends decoding. A good picture sets it back to 0.
        if (s->restart_count > 3) {
          s->failed = 1;
          return AVERROR_EXTERNAL;
        }
        ++s->restart_count;
        restart = true;
        break;
      case kSessionFatal: s->failed = 1; return AVERROR_EXTERNAL;
      case kSessionRestart: restart = true; break;
      default:
        av_log(avctx, AV_LOG_ERROR, "error: unkown vtsession_status %d\n", s->session_status);
        restart = true;
        break;
    }
  }
  if (!restart) return 0;
  av_log(avctx, AV_LOG_WARNING, "restart videotoolbox session\n");
  // The mutex is not held here, so a callback that is still running can finish. The status is
  // cleared only after the stop, which discards what the old session reported, and before the
  // start, which keeps what the new one reports.
  videotoolboxasync_stop_session(avctx, s, false);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->session_status = kSessionHealthy;
  }
  const int ret = videotoolboxasync_start_session(avctx, s);
  if (ret < 0) {
    av_log(avctx, AV_LOG_ERROR, "failed restart videotoolbox session\n");
    s->failed = 1;
    return ret;
  }
  return 0;
}

// Turns the per-sequence order count, which starts again at 0, into one that keeps rising, since
// the queue is sorted by it. If the highest count so far is 8 with base 0, the next 0 moves the
// base to 9, and a following 4 becomes 13. A 0 while max_poc is still 0 leaves the base alone.
int64_t GlobalPoc(AVCodecContext* avctx, VTAsyncDecoder* s, int poc) {
  if (poc != 0 && poc > s->max_poc) s->max_poc = poc;
  if (poc == 0 && s->max_poc != 0) {
    const int64_t next = s->poc_base + s->max_poc + 1;
    av_log(avctx, AV_LOG_DEBUG, "change poc base: %lld -> %lld\n",
           static_cast<long long>(s->poc_base), static_cast<long long>(next));
    s->poc_base = next;
    s->max_poc = 0;
  }
  return s->poc_base + poc;
}

// Submits the packet in the slot; 0 when it was taken or dropped, or the error of the call.
int SubmitPacket(AVCodecContext* avctx, VTAsyncDecoder* s) {
  AVPacket* pkt = s->packet;
  const bool hevc = IsHevc(avctx);
  // Returning 0 counts the packet as consumed, so the receive loop releases it and goes on until a
  // key frame arrives.
  if (!s->key_frame_submitted && !(pkt->flags & AV_PKT_FLAG_KEY)) {
    av_log(avctx, AV_LOG_DEBUG,
           "drop non-key frame, the first packet for session requires to be key frame\n");
    return 0;
  }
  uint8_t* bytes = nullptr;
  int size = 0, first_at = -1, first_size = 0;
  int ret = vt_avc_parse_nal_units(avctx, hevc, pkt->data, pkt->size, &bytes, &size, &first_at,
                                   &first_size);
  if (ret < 0) {
    av_log(avctx, AV_LOG_ERROR, "vt_avc_parse_nal_units error: %d\n", ret);
    av_log(avctx, AV_LOG_ERROR, "videotoolbox session failed send packet %d \n", ret);
    return ret;
  }
  if (size == 0) {
    av_free(bytes);
    av_log(avctx, AV_LOG_DEBUG, "no video data in packet, packet size: %d, packet pts: %lld\n",
           pkt->size, static_cast<long long>(pkt->pts));
    return 0;
  }
  const uint8_t* first = pkt->data + first_at;
  if (hevc) {
    // One slice is enough, because the type and order count wanted here are those of the picture.
    // A parse error is only logged, and the packet is still submitted.
    ret = ffvtcodec_hevc_parse(s->parser, first, first_size);
    // RASL pictures may refer to pictures before the random-access point where decoding began,
    // which were never decoded. Nothing has taken over the converted bytes yet, so they are freed
    // here.
    if (s->parser->skip) {
      const FFVTHEVCContext* ctx = ffvtcodec_hevc_context(s->parser);
      const uint32_t type = s->parser->pict_type;
      av_log(avctx, AV_LOG_WARNING, "skip packet, pts: %lld, poc: %d, max_ra: %d, type: %s\n",
             static_cast<long long>(pkt->pts), ctx->poc, ctx->max_ra,
             type == 1 ? "I" : type == 2 ? "P" : "B");
      av_free(bytes);
      return 0;
    }
    if (ret < 0) av_log(avctx, AV_LOG_ERROR, "parse hevc nalu error: %d\n", ret);
  } else {
    ret = ffvtcodec_h264_parse(s->parser, first, first_size);
    if (ret < 0) av_log(avctx, AV_LOG_ERROR, "pasre h264 nalu error: %d\n", ret);
  }

  // The converted bytes have changed owner after this call, even if it fails, so no path below
  // frees them.
  CMSampleBufferRef sample = videotoolbox_sample_buffer_create(s->format_description, bytes, size);
  if (sample == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "videotoolbox_sample_buffer_create failed\n");
    av_log(avctx, AV_LOG_ERROR, "videotoolbox session failed send packet %d \n",
           AVERROR_EXTERNAL);
    return AVERROR_EXTERNAL;
  }
  auto* info = new VTAsyncSampleInfo();
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // The callback compares this number with the current one to recognize a picture submitted
    // before a flush.
    info->generation = s->generation;
  }
  info->pts = pkt->pts;
  info->duration = pkt->duration;
  info->dts = pkt->dts;
  info->pict_type = s->parser->pict_type;
  info->owner = s;
  info->poc = GlobalPoc(avctx, s, s->parser->poc);

  const OSStatus status = VTDecompressionSessionDecodeFrame(
      s->session, sample, kVTDecodeFrame_EnableAsynchronousDecompression, info, nullptr);
  uint32_t mapped = kSessionHealthy;
  if (status != noErr) {
    // A submit that fails hands nothing to the callback, so the record is still ours.
    delete info;
    vt_session_error_check(avctx, status, &mapped);
    std::lock_guard<std::mutex> lock(s->mutex);
    RecordStatus(s, mapped);
  }
  // The session holds the sample (and its bytes) for as long as it reads them.
  CFRelease(sample);
  s->key_frame_submitted = 1;
  // Only a fatal status fails the call. For the others the packet counts as taken, and the
  // recorded status makes CheckSessionHealth restart the session before the next submission.
  if (mapped == kSessionFatal) {
    av_log(avctx, AV_LOG_ERROR, "videotoolbox session failed send packet %d \n",
           AVERROR_EXTERNAL);
    return AVERROR_EXTERNAL;
  }
  return 0;
}

}  // namespace

// Takes back the info record made at submission, and queues the picture or records the error. It
// holds the mutex for nearly all of its work, so nobody may hold that mutex while waiting for
// callbacks to complete.
void videotoolboxasync_decoder_callback(void* refcon, void* sample_info, OSStatus status,
                                        VTDecodeInfoFlags flags, CVImageBufferRef image, CMTime,
                                        CMTime) {
  auto* s = static_cast<VTAsyncDecoder*>(refcon);
  auto* info = static_cast<VTAsyncSampleInfo*>(sample_info);
  AVCodecContext* avctx = s ? s->avctx : nullptr;
  if (info == nullptr || s == nullptr || info->owner != s) {
    av_log(avctx, AV_LOG_ERROR, "sample_info carry from input packet invalid!\n");
    return;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  if (status == kVTVideoDecoderBadDataErr) {
    ++s->bad_data_count;
    av_log(avctx, AV_LOG_WARNING, "vt session error: kVTVideoDecoderBadDataErr count: %d\n",
           s->bad_data_count);
    // The first 64 bad-data errors without a good picture between them are treated as success,
    // normally with no image to queue. From the 65th on the error is mapped like any other and can
    // lead to a restart.
    if (s->bad_data_count < 65) status = noErr;
  }
  if (status != noErr) {
    uint32_t mapped = kSessionHealthy;
    vt_session_error_check(avctx, status, &mapped);
    // A fatal status sticks: later errors don't overwrite it, and the branch below queues no more
    // pictures.
    if (s->session_status != kSessionFatal) RecordStatus(s, mapped);
  } else if (s->session_status != kSessionFatal) {
    if (flags & kVTDecodeInfo_FrameDropped) {
      av_log(avctx, AV_LOG_WARNING, "vt decoder cb: decoder dropped frame");
    } else if (image == nullptr) {
      av_log(avctx, AV_LOG_DEBUG, "vt decoder cb: output image buffer is null\n");
    } else if (info->generation != s->generation) {
      // A flush came between submit and output.
    } else if (CVPixelBufferGetDataSize(image) == 0) {
      av_log(avctx, AV_LOG_INFO, "vt decoder cb: image_buffer size 0");
    } else {
      // Working output proves that the restart helped, so only failures with no picture between
      // them add up to the limit.
      s->restart_count = 0;
      // The session keeps its image only for the duration of the callback, so the record takes a
      // retain of its own. That retain later passes to the frame or is given back by
      // ReleaseRecord.
      auto* record = new VTAsyncFrameRecord{flags,         CVPixelBufferRetain(image),
                                            info->generation, info->pts,
                                            info->duration, info->dts,
                                            info->poc,      info->pict_type,
                                            s,              0};
      if (s->bad_data_count > 0) {
        record->bad_data_count = s->bad_data_count;
        av_log(avctx, AV_LOG_WARNING,
               "got an valid frame pts: %lld. reset kVTVideoDecoderBadDataErr counter:%d\n",
               static_cast<long long>(info->pts), s->bad_data_count);
        s->bad_data_count = 0;
      }
      // Keeps the queue ascending by order count, with equal counts in order of arrival. A 6
      // arriving at a queue of 4, 8 goes between them, and a second 6 goes after the first.
      auto at = std::upper_bound(
          s->queue.begin(), s->queue.end(), record->poc,
          [](int64_t poc, const VTAsyncFrameRecord* other) { return poc < other->poc; });
      if (s->queue.size() == s->queue.capacity()) s->queue.reserve(s->queue.capacity() * 2);
      s->queue.insert(at, record);
    }
  }
  delete info;
}

// Sets the state that the session and its callback rely on before starting the session, since
// submitting and output use the packet slot, the parser and the queue.
int videotoolboxasync_init(AVCodecContext* avctx, VTAsyncDecoder* s) {
  if (avctx->width <= 0 || avctx->height <= 0) {
    av_log(avctx, AV_LOG_WARNING, "width or height not set\n");
  }
  avctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  s->avctx = avctx;
  s->output_handler = videotoolboxasync_decoder_callback;
  s->cv_pix_fmt = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  s->cv_pix_width = s->options.cv_pix_width;
  s->cv_pix_height = s->options.cv_pix_height;
  s->packet = av_packet_alloc();
  if (s->packet == nullptr) return AVERROR(ENOMEM);
  s->reorder_depth = 5;
  s->queue.reserve(128);
  s->failed = 0;
  s->session_status = 0;
  s->restart_count = 0;
  s->generation = 0;
  s->draining = 0;
  s->parser = IsHevc(avctx) ? ffvtcodec_hevc_parser_alloc(avctx) : ffvtcodec_h264_parser_alloc(avctx);
  if (s->parser == nullptr) return AVERROR(ENOMEM);
  return videotoolboxasync_start_session(avctx, s);
}

int videotoolboxasync_receive_frame(AVCodecContext* avctx, VTAsyncDecoder* s, AVFrame* frame) {
  if (s->failed) return AVERROR_EXTERNAL;
  // Pictures that are already decoded go out before any new packet is read, which keeps the queue
  // short.
  int ret = videotoolboxasync_output_frame(avctx, s, frame);
  if (ret != AVERROR(EAGAIN)) return ret;
  for (;;) {
    if (s->packet->size > 0) {
      // The health check comes before the submission because a restart replaces the session that
      // the packet is about to go to.
      ret = CheckSessionHealth(avctx, s);
      if (ret < 0) return ret;
      ret = SubmitPacket(avctx, s);
      if (ret == AVERROR(ENOMEM) || ret == AVERROR_INVALIDDATA) return ret;  // packet kept
      av_packet_unref(s->packet);
      if (ret < 0) return ret;
    }
    ret = videotoolboxasync_output_frame(avctx, s, frame);
    if (ret == 0) {
      if (s->last_output_pts != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE &&
          frame->pts < s->last_output_pts) {
        av_log(avctx, AV_LOG_ERROR, "unexpected frame order, last pts: %lld, current: %lld\n",
               static_cast<long long>(s->last_output_pts), static_cast<long long>(frame->pts));
      }
      s->last_output_pts = frame->pts;
      return 0;
    }
    if (ret != AVERROR(EAGAIN)) return ret;
    // While draining, EAGAIN means that the queue is empty, so it turns into the end of the
    // stream.
    if (s->draining) return AVERROR_EOF;
    ret = s->get_packet ? s->get_packet(s->packet) : AVERROR(EAGAIN);
    if (ret == AVERROR_EOF) {
      if (s->session) {
        std::unique_lock<std::mutex> lock(s->mutex);
        if (s->failed) return AVERROR_EXTERNAL;
        if (s->session_status == kSessionHealthy) {
          // Waiting with the mutex held would deadlock, because the callbacks being waited for
          // need it to queue their pictures.
          lock.unlock();
          const OSStatus status = VTDecompressionSessionWaitForAsynchronousFrames(s->session);
          if (status != noErr) {
            av_log(avctx, AV_LOG_ERROR, "VTDecompressionSessionWaitForAsynchronousFrames faild: %s\n",
                   VTShortStatusName(status));
            return AVERROR_EXTERNAL;
          }
        } else if ((s->session_status == kSessionRestartCounted && s->restart_count >= 4) ||
                   s->session_status == kSessionFatal) {
          return AVERROR_EXTERNAL;
        } else if (!s->queue.empty()) {
          av_log(avctx, AV_LOG_INFO,
                 "session needs restart while drain to eof, some frames may lost\n");
        } else {
          av_log(avctx, AV_LOG_ERROR, "session can restart but met eof, can't resume\n");
          return AVERROR_EXTERNAL;
        }
      }
      // The next pass hands out what is queued without waiting for a full reorder window, one
      // picture per call, until none is left.
      s->draining = 1;
      continue;
    }
    if (ret < 0) return ret;
  }
}

void videotoolboxasync_decode_flush(AVCodecContext* avctx, VTAsyncDecoder* s) {
  uint32_t mapped = kSessionHealthy;
  if (s->session) {
    // The count itself isn't used. Reading the property is a way to learn whether the session has
    // become invalid, so that the restart happens before the next packet.
    CFNumberRef number = nullptr;
    const OSStatus status =
        VTSessionCopyProperty(reinterpret_cast<VTSessionRef>(s->session),
                              kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded, nullptr,
                              &number);
    if (number) CFRelease(number);
    if (status != noErr) {
      vt_session_error_check(avctx, status, &mapped);
      av_log(avctx, AV_LOG_WARNING,
             "videotoolboxasync_decode_flush error session status detected: %s\n",
             VTShortStatusName(status));
    }
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (mapped != kSessionHealthy) RecordStatus(s, mapped);
    for (VTAsyncFrameRecord* record : s->queue) ReleaseRecord(record);
    s->queue.clear();
    // Pictures still in flight are not waited for. They carry the old number, so the callback
    // discards them, which matters because their order counts use the base that is reset below.
    ++s->generation;
    s->last_output_poc = -1;
    s->poc_base = 0;
    s->max_poc = 0;
    s->dropped_count = 0;
    s->last_output_pts = AV_NOPTS_VALUE;
  }
  if (IsHevc(avctx)) ffvtcodec_hevc_flush(s->parser);
  if (s->packet) av_packet_unref(s->packet);
  // Leaves the drained state, so decoding can resume after the end of the stream was reached.
  s->draining = 0;
}

int videotoolboxasync_close(AVCodecContext* avctx, VTAsyncDecoder* s) {
  // Stopping comes first, because a callback running after the queue is emptied would add a record
  // that nobody releases.
  videotoolboxasync_stop_session(avctx, s, true);
  if (IsHevc(avctx)) {
    ffvtcodec_hevc_parser_free(&s->parser);
  } else {
    ffvtcodec_h264_parser_free(&s->parser);
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    for (VTAsyncFrameRecord* record : s->queue) ReleaseRecord(record);
    s->queue.clear();
    s->queue.shrink_to_fit();
  }
  av_packet_free(&s->packet);
  s->session_status = 0;
  s->failed = 0;
  return 0;
}

}  // namespace vt
}  // namespace vlm
