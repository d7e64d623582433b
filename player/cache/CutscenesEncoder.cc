/*
 * Encodes frames and writes each packet to the file named with its frame. Encode opens or reopens
 * the encoder when the size or format changes, converts the frame to the layout the encoder takes
 * and queues its pts, file name and range in `pending_`. Packets take the queue entries in the
 * same order and go through WriteOutPacket to WritePacketToFile. Those the encoder still holds
 * reach their files only through CloseEncoder, which runs before a reopening and in the
 * destructor. `hwaccel_` can drop to false on the way, and a set `error_` stops further encoding.
 */
#include "CutscenesEncoder.h"

#include <libyuv.h>

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "logging/fps_logger.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vlm {

namespace {

// Shared by every encoder of the process, which may run on several threads.
void CountEncodedPacket() {
  // The language makes the first-call construction of the statics thread-safe; the lock is there
  // for Inc.
  static std::mutex mutex;
  static FPSLogger logger("encode", 1);
  std::lock_guard<std::mutex> lock(mutex);
  logger.Inc();
}

const char* PixName(int format) {
  // FFmpeg returns null for a format it doesn't know, and a null string must not reach the log
  // stream.
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? name : "null";
}

// The limited-range twin of a full-range planar layout; the layout itself otherwise.
AVPixelFormat PlanarLayout(int format) {
  // YUVJ420P has no case because ConvertSample copies that layout with CopyI420 and never sends it
  // through swscale.
  switch (format) {
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      return AV_PIX_FMT_YUV411P;
    default:
      return static_cast<AVPixelFormat>(format);
  }
}

void CopyI420(const AVFrame* src, AVFrame* dst) {
  // With equal sizes on both sides the scaling comes down to a copy of the three planes, each with
  // its own line size. The values stay as they are, full or limited range.
  libyuv::I420Scale(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2],
                    src->linesize[2], src->width, src->height, dst->data[0], dst->linesize[0],
                    dst->data[1], dst->linesize[1], dst->data[2], dst->linesize[2], dst->width,
                    dst->height, libyuv::kFilterNone);
}

}  // namespace

CutscenesEncoder::CutscenesEncoder(const std::string& codecName, bool unused, bool hwaccel)
    : codecName_(codecName), unused_(unused), hwaccel_(hwaccel) {
  // Only MJPEG has a hardware path here. The codec lookup below still runs, and its error replaces
  // this one if both fail.
  if (hwaccel_ && codecName_ != "mjpeg") {
    error_ = NewErrorWithDescription(-3, kCutsceneErrorDomain,
                                     "CutscenesEncoder: no hwaccel codec found. " + codecName_);
    LLOG(E) << "codecName " << codecName_ << " dont support hwaccel";
  }
  codec_ = avcodec_find_encoder_by_name(codecName_.c_str());
  if (codec_ == nullptr) {
    error_ = NewErrorWithDescription(-3, kCutsceneErrorDomain,
                                     "CutscenesEncoder: no codec " + codecName_);
  }
}

CutscenesEncoder::~CutscenesEncoder() {
  // Still writes the files of the packets held back in the encoder, unless an error was set
  // before. An error that arises here reaches nobody but the log, so a caller who needs it must
  // close the encoder first.
  CloseEncoder();
  sws_freeContext(sws_);
  pending_.clear();
}

std::string CutscenesEncoder::encoderName() const {
  return encoder_ ? encoder_->codecName() : std::string();
}

// The format the encoder is opened with, which Encode also compares to decide on a reopening. It
// depends on `hwaccel_`, so it has to be asked again whenever that flag changes.
AVPixelFormat CutscenesEncoder::GetEncodeFormat(const std::shared_ptr<MediaSample>& sample,
                                                const std::string& codecName) const {
  const AVFrame* frame = sample->frame_.get();
  if (codecName != "mjpeg") return static_cast<AVPixelFormat>(frame->format);
  if (hwaccel_ && frame->format == AV_PIX_FMT_VIDEOTOOLBOX) return AV_PIX_FMT_VIDEOTOOLBOX;
  return AV_PIX_FMT_YUVJ420P;
}

bool CutscenesEncoder::SwscaleTo420(const AVFrame* src, AVPixelFormat srcLayout, AVFrame* dst) {
  // Reuses the context while sizes and layout stay the same, otherwise frees it and makes a new
  // one. Both ends are given as limited-range layouts even for full-range pictures: swscale then
  // sees no difference in range and resamples the chroma without stretching or squeezing the
  // values.
  sws_ = sws_getCachedContext(sws_, src->width, src->height, srcLayout, dst->width, dst->height,
                              AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws_ == nullptr) return false;
  return sws_scale(sws_, src->data, src->linesize, 0, src->height, dst->data, dst->linesize) > 0;
}

// For MJPEG the result is labelled YUVJ420P whatever range the values have, since they are not
// rescaled; `*fullRange` keeps the true range for the file header, from which the decoder can
// restore the label. The value taken from color_range at the start stands for NV12, whose format
// name says nothing about range.
std::shared_ptr<MediaSample> CutscenesEncoder::ConvertSample(
    const std::shared_ptr<MediaSample>& sample, const std::string& codecName, bool* fullRange) {
  const AVFrame* in = sample->frame_.get();
  *fullRange = in->color_range == AVCOL_RANGE_JPEG;
  if (codecName != "mjpeg") return sample;
  std::shared_ptr<AVFrame> soft = sample->frame_;
  if (in->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    if (hwaccel_) {
      *fullRange = true;
      return sample;  // the hardware encoder takes the pixel buffer itself
    }
    auto copy = CopyCVPixelBufferToFrame(reinterpret_cast<CVPixelBufferRef>(in->data[3]), 32);
    if (!copy) {
      LLOG(E) << "failed to copy CVPixelBuffer";
      return sample;
    }
    // The copied pixel buffer brings no frame properties along, so colour range and the like are
    // taken from the original frame.
    av_frame_copy_props(copy.get(), in);
    soft = std::move(copy);
  }
  const AVFrame* src = soft.get();
  // The first switch only picks the conversion and settles the range; a frame is allocated once
  // the layout is known to be supported. Each case sets `fill` and the default returns, so it is
  // never read unset.
  enum class Fill { kI420, kSwscale, kNV12, kRGBA, kBGRA } fill;
  switch (src->format) {
    case AV_PIX_FMT_YUV420P:
      fill = Fill::kI420;
      *fullRange = false;
      break;
    case AV_PIX_FMT_YUVJ420P:
      fill = Fill::kI420;
      *fullRange = true;
      break;
    // MJPEG is opened for 4:2:0: other layouts are resampled, or their colours come out wrong.
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUV440P:
      fill = Fill::kSwscale;
      *fullRange = false;
      break;
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      fill = Fill::kSwscale;
      *fullRange = true;
      break;
    case AV_PIX_FMT_NV12:
      fill = Fill::kNV12;
      break;
    // libyuv's RGB to I420 conversions produce limited-range values, so the flag is false here
    // whatever color_range says.
    case AV_PIX_FMT_RGBA:
      fill = Fill::kRGBA;
      *fullRange = false;
      break;
    case AV_PIX_FMT_BGRA:
      fill = Fill::kBGRA;
      *fullRange = false;
      break;
    default:
      LLOG(W) << "frame format may not support by mjpeg: " << PixName(src->format);
      return sample;
  }
  auto out = NewAVFrame(in->width, in->height, AV_PIX_FMT_YUVJ420P, 32);
  if (!out || out->data[0] == nullptr) {
    LLOG(E) << "failed to allocate a " << in->width << "x" << in->height << " frame";
    return sample;
  }
  AVFrame* dst = out.get();
  switch (fill) {
    case Fill::kI420:
      CopyI420(src, dst);
      break;
    case Fill::kSwscale:
      if (!SwscaleTo420(src, PlanarLayout(src->format), dst)) {
        LLOG(E) << "failed to convert " << PixName(src->format) << " to 4:2:0";
        return sample;
      }
      break;
    case Fill::kNV12:
      libyuv::NV12ToI420(src->data[0], src->linesize[0], src->data[1], src->linesize[1],
                         dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1],
                         dst->data[2], dst->linesize[2], dst->width, dst->height);
      break;
    case Fill::kRGBA:  // libyuv names packed formats by their word order
      libyuv::ABGRToI420(src->data[0], src->linesize[0], dst->data[0], dst->linesize[0],
                         dst->data[1], dst->linesize[1], dst->data[2], dst->linesize[2], dst->width,
                         dst->height);
      break;
    case Fill::kBGRA:
      libyuv::ARGBToI420(src->data[0], src->linesize[0], dst->data[0], dst->linesize[0],
                         dst->data[1], dst->linesize[1], dst->data[2], dst->linesize[2], dst->width,
                         dst->height);
      break;
  }
  av_frame_copy_props(dst, src);
  auto converted = std::make_shared<MediaSample>(out);
  // A copy of its own, so that changes to the converted sample's meta don't show in the caller's.
  converted->meta = std::make_shared<MediaSampleMeta>(*sample->meta);
  return converted;
}

// Sets the encoder, its size and its format only when opening succeeds. A failure is returned but
// not stored in `error_`, which leaves Encode free to try again in software.
std::shared_ptr<Error> CutscenesEncoder::CreateEncoder(int width, int height,
                                                       AVPixelFormat format) {
  InputSettings settings;
  settings[InputSettingKey::kCodecID] = codec_->id;
  settings[InputSettingKey::kVideoWidth] = width;
  settings[InputSettingKey::kVideoHeight] = height;
  settings[InputSettingKey::kVideoBitrate] = 60000000;
  settings[InputSettingKey::kEnableVideoHwaccel] = hwaccel_;
  settings[InputSettingKey::kTimebase] = AVRational{1, 1000};
  settings[InputSettingKey::kVideoFramerate] = AVRational{1, 30};
  settings[InputSettingKey::kVideoPixelFormat] = format;
  settings[InputSettingKey::kProfile] = std::string("baseline");
  // A GOP size of 0 asks for intra pictures only, so that a cache file can be decoded without its
  // neighbours.
  settings[InputSettingKey::kVideoGopSize] = 0;
  settings[InputSettingKey::kPreset] = std::string("ultrafast");
  settings[InputSettingKey::kThreads] = 4;
  // A negative `qscale_` means that no quality scale is passed on.
  if (qscale_ >= 0) settings[InputSettingKey::kQScale] = static_cast<int>(qscale_);
  auto encoder = std::make_shared<FFmpegEncoder>();
  std::shared_ptr<Error> error;
  try {
    error = encoder->Open(settings);
  } catch (const std::exception& e) {
    error = NewErrorWithDescription(-3, kCutsceneErrorDomain, e.what());
  }
  if (!error) {
    encoder_ = std::move(encoder);
    width_ = width;
    height_ = height;
    pixelFormat_ = format;
    // The pts starts at 0 again with each encoder.
    frameCount_ = 0;
    return {};
  }
  LLOG(E) << "encoder open failed: " << *error;
  return NewErrorWithDescription(
      -3, kCutsceneErrorDomain,
      StringPrintf("CutscenesEncoder, failed open codec %s, size: %dx%d, enable hwaccel %s",
                   codecName_.c_str(), width, height, hwaccel_ ? "true" : "false"));
}

std::shared_ptr<Error> CutscenesEncoder::Encode(const std::shared_ptr<MediaSample>& sample,
                                                const std::string& fileName) {
  if (error_) return error_;
  // Not stored in `error_`: a missing frame fails this call alone, and the next one can go on.
  if (!sample || !sample->frame_) {
    return NewErrorWithDescription(-3, kCutsceneErrorDomain, "CutscenesEncoder: no frame");
  }
  const int width = sample->frame_->width;
  const int height = sample->frame_->height;
  // Both sides must be multiples of 16 for the hardware encoder. 1920x1080 fails, as 1080 % 16 is
  // 8, while 1280x720 passes. The flag is never set back, so later aligned frames use software
  // too. The check has to precede GetEncodeFormat, which reads the flag.
  if (hwaccel_ && codec_->id == AV_CODEC_ID_MJPEG && (width % 16 != 0 || height % 16 != 0)) {
    LLOG(W) << "disable videotoolbox mjpeg encoder. as output width:" << width
            << " height:" << height << " not met 16 alignment.";
    hwaccel_ = false;
  }
  AVPixelFormat format = GetEncodeFormat(sample, codecName_);
  if (!encoder_ || width != width_ || height != height_ || format != pixelFormat_) {
    // Must come before CreateEncoder: the packets still to be written take their header size from
    // `width_` and `height_`, which the new encoder overwrites.
    if (auto error = CloseEncoder()) return error;
    auto error = CreateEncoder(width, height, format);
    if (error && hwaccel_) {
      LLOG(E) << "failed to create hwaccel encoder: " << *error
              << ", try to create software encoder";
      hwaccel_ = false;
      error_.reset();
      // With `hwaccel_` now false, a VideoToolbox frame gives YUVJ420P instead of the hardware
      // format, and ConvertSample will copy it to memory.
      format = GetEncodeFormat(sample, codecName_);
      error = CreateEncoder(width, height, format);
    }
    if (error) {
      error_ = error;
      return error_;
    }
  }
  bool fullRange = false;
  auto converted = ConvertSample(sample, codecName_, &fullRange);
  // Milliseconds at 30 frames a second, rounded down: frames 0, 1, 2 and 3 get 0, 33, 66 and 100.
  // The product is formed in 64 bits so that a high frame count can't overflow it.
  const int64_t pts = static_cast<int64_t>(frameCount_) * 1000 / 30;
  converted->frame_->pts = pts;
  // Queued before encoding because the packet may come out of the same call. One that comes later
  // finds its file name and range here.
  pending_.push_back(PendingPacketEntry{pts, fileName, fullRange});
  std::vector<std::shared_ptr<ZelPacket>> packets;
  if (auto error = encoder_->EncodeFrame(converted->frame_, packets)) {
    error_ = error;
    LLOG(E) << "failed encode frame: " << *error;
    return error_;
  }
  ++frameCount_;
  for (const auto& packet : packets) {
    CountEncodedPacket();
    if (pending_.empty()) {
      error_ = NewErrorWithDescription(-3, kCutsceneErrorDomain,
                                       "CutscenesEncoder: more packets than frames");
      return error_;
    }
    packet->pts = pending_.front().pts;
    if (auto error = WriteOutPacket(packet)) {
      error_ = error;
      return error_;
    }
  }
  return {};
}

// Needs a non-empty `pending_`, which both callers check, and an encoder that is still open,
// because the extradata is read from its context.
std::shared_ptr<Error> CutscenesEncoder::WriteOutPacket(const std::shared_ptr<ZelPacket>& packet) {
  const PendingPacketEntry entry = std::move(pending_.front());
  pending_.pop_front();
  const AVCodecContext* ctx = encoder_->codecContext().get();
  return WritePacketToFile(packet, ctx ? ctx->extradata : nullptr, ctx ? ctx->extradata_size : 0,
                           entry.fileName, entry.fullRange);
}

// On every way out the encoder is gone and, if there was one, the queue is empty. Without an
// encoder it reports success, even if an earlier error is stored.
std::shared_ptr<Error> CutscenesEncoder::CloseEncoder() {
  if (!encoder_) return {};
  LLOG(I) << "send eof";
  std::vector<std::shared_ptr<ZelPacket>> packets;
  if (auto error = encoder_->SendEOF(packets)) {
    LLOG(E) << "failed SendEOF: " << *error;
    encoder_.reset();
    pending_.clear();
    error_ = error;
    return error_;
  }
  // After an earlier failure the drained packets are dropped, as their match with the queue can no
  // longer be relied on.
  if (error_) {
    encoder_.reset();
    pending_.clear();
    return error_;
  }
  for (const auto& pkt : packets) {
    LLOG(V) << "output packet pts: " << pkt->pts;
    LCHECK(!pending_.empty()) << "a packet without a frame";
    // The reference holds only until WriteOutPacket pops the front entry, so the pts is compared
    // first. A mismatch would mean that a picture is about to go into another frame's file.
    const PendingPacketEntry& meta = pending_.front();
    LCHECK_EQ(meta.pts, pkt->pts);
    if (auto error = WriteOutPacket(pkt)) {
      error_ = error;
      LLOG(E) << "write cache file failed: " << *error;
      encoder_.reset();
      pending_.clear();
      return error_;
    }
  }
  encoder_.reset();
  pending_.clear();
  return {};
}

std::shared_ptr<Error> CutscenesEncoder::WritePacketToFile(const std::shared_ptr<AVPacket>& packet,
                                                           const uint8_t* extradata,
                                                           int32_t extradataSize,
                                                           const std::string& fileName,
                                                           bool fullRange) {
  if (fileName.empty())
    return NewErrorWithDescription(-6, kCutsceneErrorDomain, "cache filename empty");
  CutsceneCacheHeader head;
  head.width = width_;
  head.height = height_;
  head.fullRange = fullRange ? 1 : 0;
  const int payload = packet->size > 0 ? packet->size : 0;
  // Counts the header and the packet. The extradata lies in an array inside the header, so it adds
  // nothing; an empty packet gives just kSize.
  head.totalSize = static_cast<int32_t>(CutsceneCacheHeader::kSize) + payload;
  if (extradata == nullptr || extradataSize < 0) extradataSize = 0;
  // The header's array has a fixed size, so this bound must be checked before the copy.
  LCHECK_OP(extradataSize, static_cast<int>(sizeof(head.extradata)), <=);
  if (extradataSize > 0) std::copy(extradata, extradata + extradataSize, head.extradata.begin());
  head.extradataSize = extradataSize;
  const auto bytes = head.Pack();
  std::string systemError;
  switch (WriteCutsceneFileThroughTemp(
      fileName, {{bytes.data(), bytes.size()}, {packet->data, static_cast<size_t>(payload)}}, false,
      &systemError)) {
    case CutsceneWriteResult::kOk:
      return {};
    case CutsceneWriteResult::kOpenFailed:
      return NewErrorWithDescription(
          -4, kCutsceneErrorDomain, "can't open file for writing: " + fileName + " " + systemError);
    // Shares the return below; only a failed opening adds the system's error text, though both use
    // code -4.
    case CutsceneWriteResult::kWriteFailed:
      break;
  }
  return NewErrorWithDescription(-4, kCutsceneErrorDomain, "error write file: " + fileName);
}

}  // namespace vlm
