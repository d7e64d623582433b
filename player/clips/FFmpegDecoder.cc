/*
 * Decodes packets into MediaSamples with a codec context built from a settings map, in hardware or
 * software. Open builds the context, applies the settings and opens a Decoder; DecodePacket then
 * queues packets and collects frames, and SendEOF hands out the remaining frames one per call.
 * With automatic switching on, a hardware decoder is on trial until DecodePacket yields a frame:
 * packets are copied meanwhile, and a failure reopens in software and replays the copies. Once the
 * end of input is sent, packets are refused until FlushBuffer or Reset. A failed open stays in
 * error_, which later calls return.
 */
#include "FFmpegDecoder.h"

#include <libyuv.h>

#include <atomic>
#include <cstring>
#include <sstream>

#include "av_toolbox/frame_util.h"
#include "av_toolbox/packet_util.h"
#include "av_toolbox/vt_codecs.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace vlm {

const char FFmpegDecoder::kFFmpegDecoderDomain[] = VLM_ERROR_DOMAIN("Decoder");

namespace {

// Numbers the log prefixes across all decoders. InitCodecContext takes a new number on each run,
// so a decoder that falls back to software goes on logging under a different id.
std::atomic<int> g_decoder_number{0};

// Leaves *value as it was when the key is missing; ReadOr relies on this to return its fallback.
template <typename T>
bool Read(const OutputSettings& settings, OutputSettingKey key, T* value) {
  auto it = settings.find(key);
  if (it == settings.end()) return false;
  *value = vlm::any_cast<T>(it->second);
  return true;
}

template <typename T>
T ReadOr(const OutputSettings& settings, OutputSettingKey key, T fallback) {
  Read(settings, key, &fallback);
  return fallback;
}

// A codec without the option ignores it.
void SetPrivateOption(AVCodecContext* ctx, const char* name, int64_t value) {
  if (ctx->priv_data != nullptr) av_opt_set_int(ctx->priv_data, name, value, 0);
}

bool IsTenBit(int format) {
  return format == AV_PIX_FMT_YUV420P10LE || format == AV_PIX_FMT_YUV422P10LE ||
         format == AV_PIX_FMT_YUV444P10LE || format == AV_PIX_FMT_P010LE;
}

std::string ErrorText(const std::shared_ptr<Error>& error) {
  std::ostringstream text;
  if (error) text << *error;
  return text.str();
}

}  // namespace

FFmpegDecoder::~FFmpegDecoder() {
  LLOG(I) << logPrefix_ << "destructed: " << static_cast<const void*>(this);
  // The decoder goes before the context it drives.
  decoder_.reset();
  av_dict_free(&backendOptions_);
}

std::string FFmpegDecoder::codecName() const {
  if (decoder_) return decoder_->codec_name();
  return AVCodecContextName(codecContext_);
}

int FFmpegDecoder::Format() const {
  if (error_ || !codecContext_) return -1;
  return codecContext_->pix_fmt;
}

// A software decoder is reported as soon as it opens. A hardware decoder on trial is reported only
// after its first frame, so the callback does not announce one that is then replaced.
void FFmpegDecoder::ReportDecoder(bool hardware) const {
  if (!decoderInfoCallback_) return;
  VideoDecoderInfo info;
  info.hardwareDecoding = hardware;
  info.copyVideoHwaccel = copyVideoHwaccel_;
  info.codecId = codecId_;
  decoderInfoCallback_(info);
}

std::shared_ptr<Error> FFmpegDecoder::InitCodecContext() {
  codecId_ = ReadOr(settings_, OutputSettingKey::kCodecID, AV_CODEC_ID_H264);
  enableVideoHwaccel_ = ReadOr(settings_, OutputSettingKey::kEnableVideoHwaccel, true);
  copyVideoHwaccel_ = ReadOr(settings_, OutputSettingKey::kCopyVideoHwaccel, false);
  preferOfficialHwaccel_ = ReadOr(settings_, OutputSettingKey::kPreferOfficialHwaccel, false);

  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codecId_);
  if (descriptor == nullptr) {
    return NewErrorWithDescription(-10001, kFFmpegDecoderDomain,
                                   "no this codec: " + std::to_string(static_cast<int>(codecId_)));
  }
  const bool video = descriptor->type == AVMEDIA_TYPE_VIDEO;
  if (!video) enableVideoHwaccel_ = false;

  std::string tag;
  Read(settings_, OutputSettingKey::kDecoderTag, &tag);
  logPrefix_ = std::string(descriptor->name) + "[id:" + std::to_string(++g_decoder_number) + "]";
  if (!tag.empty()) logPrefix_ += "(" + tag + ")";
  logPrefix_ += " ";

  if (enableVideoHwaccel_) {
    codecContext_ = NewAVHwaccelDecodeContextFromID(codecId_, preferOfficialHwaccel_);
  }
  // Reached with a null context either because hardware was not wanted or because none was
  // available. Clearing both flags makes enableVideoHwaccel_ mean from here on that a hardware
  // context is in use, whatever the settings asked for. An existing context would be kept, which
  // is why a retry has to go through Reset first.
  if (!codecContext_) {
    codecContext_ = NewAVDecodeContextFromID(codecId_);
    enableVideoHwaccel_ = false;
    copyVideoHwaccel_ = false;
  }
  if (!codecContext_) {
    char text[128];
    std::snprintf(text, sizeof(text), "Codec %s not support", descriptor->name);
    return NewErrorWithDescription(-10001, kFFmpegDecoderDomain, text);
  }

  // Needs the context, and has to run before the lines below: it sets autoSwitchToSoftware_, which
  // decides on the trial, and force10BitOutputNV12_, which goes into the backend options.
  ParseSettings();

  if (autoSwitchToSoftware_ && enableVideoHwaccel_ && video) {
    hwDecodeDetecting_ = true;
    LLOG(I) << logPrefix_ << "hw decode detecting enabled";
  }

  av_dict_free(&backendOptions_);
  // Only the two asynchronous VideoToolbox decoders get backend options; for other names the
  // dictionary stays empty. The output color space setting is read for H.264 alone, while HEVC
  // uses "auto".
  const std::string name = AVCodecContextName(codecContext_);
  const bool h264_async = name == kH264VideoToolboxAsyncName;
  const bool hevc_async = name == kHEVCVideoToolboxAsyncName;
  if (h264_async) {
    CodecOutputColorSpace space = CodecOutputColorSpace::kAuto;
    Read(settings_, OutputSettingKey::kCodecOutputColorSpace, &space);
    switch (space) {
      case CodecOutputColorSpace::kVideoRange:
        av_dict_set(&backendOptions_, "cv_pix_fmt_type",
                    "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange", 0);
        LLOG(I) << logPrefix_ << "codec output color space set to video range";
        break;
      case CodecOutputColorSpace::kFullRange:
        av_dict_set(&backendOptions_, "cv_pix_fmt_type",
                    "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange", 0);
        LLOG(I) << logPrefix_ << "codec output color space set to full range";
        break;
      case CodecOutputColorSpace::kAuto:
        av_dict_set(&backendOptions_, "cv_pix_fmt_type", "auto", 0);
        LLOG(I) << logPrefix_ << "codec output color space set to auto";
        break;
    }
  } else if (hevc_async) {
    av_dict_set(&backendOptions_, "cv_pix_fmt_type", "auto", 0);
    LLOG(I) << logPrefix_ << "hevc_videotoolboxasync output color space set to auto";
    if (force10BitOutputNV12_) av_dict_set(&backendOptions_, "force_10bit_output_nv12", "1", 0);
  }
  if (h264_async || hevc_async) {
    int width = 0;
    int height = 0;
    // Both sizes have to be present and positive; a width without a height sets neither option.
    if (Read(settings_, OutputSettingKey::kOutputWidth, &width) &&
        Read(settings_, OutputSettingKey::kOutputHeight, &height) && width > 0 && height > 0) {
      av_dict_set_int(&backendOptions_, "cv_pix_width", width, 0);
      av_dict_set_int(&backendOptions_, "cv_pix_height", height, 0);
      LLOG(I) << logPrefix_ << "videotoolboxasync output width: " << width
              << " height: " << height;
    }
  }
  return {};
}

// Copies the settings into the codec context and the members, and logs them. It must run before
// the decoder is opened, since FFmpeg reads fields such as thread_count and extradata at that
// point. Keys that InitCodecContext reads itself are at most logged here.
void FFmpegDecoder::ParseSettings() {
  AVCodecContext* ctx = codecContext_.get();
  const std::string name = AVCodecContextName(codecContext_);
  std::ostringstream log;
  for (const auto& [key, value] : settings_) {
    switch (key) {
      case OutputSettingKey::kCodecID:
        log << "codec: " << avcodec_get_name(vlm::any_cast<AVCodecID>(value));
        break;
      case OutputSettingKey::kEnableVideoHwaccel:
        log << ", enable video hwaccel: " << vlm::any_cast<bool>(value);
        break;
      case OutputSettingKey::kCopyVideoHwaccel:
        log << ", copy video hwaccel: " << vlm::any_cast<bool>(value);
        break;
      case OutputSettingKey::kThreads:
        ctx->thread_count = vlm::any_cast<int>(value);
        log << ", threads: " << ctx->thread_count;
        break;
      case OutputSettingKey::kDownsamplingFactor: {
        const int factor = vlm::any_cast<int>(value);
        if (name == "libjpeg-turbo") {
          if (ctx->priv_data != nullptr) {
            av_opt_set(ctx->priv_data, "jpegturbo_decode_downsampling_factor",
                       std::to_string(factor).c_str(), 0);
          }
          log << ", downsampling factor: " << factor;
        }
        break;
      }
      case OutputSettingKey::kExtradata: {
        const Extradata extradata = vlm::any_cast<Extradata>(value);
        // Nothing to copy from a null or negative-sized block.
        if (extradata.data != nullptr && extradata.size > 0) {
          // The context owns its extradata, so the old block is freed before it is replaced, and
          // the size stays 0 until the new bytes are in place. FFmpeg's bitstream readers may read
          // past the end, hence the zeroed padding. The size is widened before the addition so
          // that a large int cannot overflow.
          av_freep(&ctx->extradata);
          ctx->extradata_size = 0;
          ctx->extradata = static_cast<uint8_t*>(
              av_mallocz(static_cast<size_t>(extradata.size) + AV_INPUT_BUFFER_PADDING_SIZE));
          LCHECK(codecContext_->extradata != nullptr) << "av_mallocz extradata failed.";
          std::memcpy(ctx->extradata, extradata.data, static_cast<size_t>(extradata.size));
          ctx->extradata_size = extradata.size;
        }
        log << ", extradata size: " << extradata.size;
        break;
      }
      case OutputSettingKey::kEglContext: {
        void* egl = vlm::any_cast<void*>(value);
        if (egl != nullptr) log << ", egl context: " << egl;
        break;
      }
      case OutputSettingKey::kMaxOutFrameCount: {
        const int count = vlm::any_cast<int>(value);
        // Zero or a negative count leaves the current limit in place, which is 2147483647 after a
        // Reset, in practice no limit.
        if (count > 0) {
          maxOutFrames_ = count;
          log << ", max out frame count once time: " << count;
        }
        break;
      }
      case OutputSettingKey::kWidth:
        ctx->width = vlm::any_cast<int>(value);
        log << ", width:" << ctx->width;
        break;
      case OutputSettingKey::kHeight:
        ctx->height = vlm::any_cast<int>(value);
        log << ", height:" << ctx->height;
        break;
      case OutputSettingKey::kFramerate:
        ctx->framerate = vlm::any_cast<AVRational>(value);
        log << ", fps: " << (ctx->framerate.den != 0 ? av_q2d(ctx->framerate) : 0.0);
        break;
      case OutputSettingKey::kAutoSwitchToSoftwareDecoding:
        autoSwitchToSoftware_ = vlm::any_cast<bool>(value);
        log << ", auto switch to software decoding: " << (autoSwitchToSoftware_ ? "yes" : "no");
        break;
      case OutputSettingKey::kCodecOutputColorSpace:
        vlm::any_cast<CodecOutputColorSpace>(value);
        break;
      case OutputSettingKey::kDecoderTag:
        vlm::any_cast<std::string>(value);
        break;
      case OutputSettingKey::kPreferOfficialHwaccel:
        log << ", prefer official hwaccel: " << vlm::any_cast<bool>(value);
        break;
      case OutputSettingKey::kBitsPerCodedSample:
        ctx->bits_per_coded_sample = vlm::any_cast<int>(value);
        log << ", bits_per_coded_sample: " << ctx->bits_per_coded_sample;
        break;
      case OutputSettingKey::kSampleFormat:
        ctx->sample_fmt = static_cast<AVSampleFormat>(vlm::any_cast<int>(value));
        log << ", sample_fmt: " << static_cast<int>(ctx->sample_fmt);
        break;
      case OutputSettingKey::kSampleRate:
        ctx->sample_rate = vlm::any_cast<int>(value);
        log << ", sample_rate: " << ctx->sample_rate;
        break;
      case OutputSettingKey::kChannelLayout: {
        const uint64_t mask = vlm::any_cast<uint64_t>(value);
        av_channel_layout_uninit(&ctx->ch_layout);
        // A mask without channels, such as 0, is rejected by FFmpeg. The layout is then emptied,
        // with a channel count of 0, so that a separate channel count can still fill it in.
        if (av_channel_layout_from_mask(&ctx->ch_layout, mask) < 0) {
          ctx->ch_layout = AVChannelLayout{};
        }
        log << ", channel_layout: " << mask;
        break;
      }
      case OutputSettingKey::kChannels: {
        const int channels = vlm::any_cast<int>(value);
        // A layout given by key 23 stands; a count alone gets the default layout.
        if (ctx->ch_layout.nb_channels != channels && channels > 0 && channels <= 64) {
          // With a 5.1 mask already applied the layout has 6 channels, so a count of 6 skips this
          // and keeps the mask. With no layout the count is 0, so a setting of 2 gives stereo.
          // Counts below 1 or above 64 change nothing.
          av_channel_layout_uninit(&ctx->ch_layout);
          av_channel_layout_default(&ctx->ch_layout, channels);
        }
        log << ", channels: " << channels;
        break;
      }
      case OutputSettingKey::kPktTimebase: {
        ctx->pkt_timebase = vlm::any_cast<AVRational>(value);
        log << ", pkt_timebase: {" << ctx->pkt_timebase.num << "," << ctx->pkt_timebase.den
            << "}";
        break;
      }
      case OutputSettingKey::kOutputWidth:
      case OutputSettingKey::kOutputHeight:
        vlm::any_cast<int>(value);
        break;
      case OutputSettingKey::kMediaCodecPriority: {
        const int n = vlm::any_cast<int>(value);
        SetPrivateOption(ctx, "mediacodec_priority", n);
        log << ", mc_priority: " << n;
        break;
      }
      case OutputSettingKey::kMediaCodecLowLatency: {
        const int n = vlm::any_cast<int>(value);
        SetPrivateOption(ctx, "mediacodec_low_latency", n);
        log << ", mc_low_latency: " << n;
        break;
      }
      case OutputSettingKey::kCpuReadUsage: {
        const bool on = vlm::any_cast<bool>(value);
        SetPrivateOption(ctx, "ahardwarebuffer_with_cpu_read_usage", on ? 1 : 0);
        log << ", cpu read usage: " << on;
        break;
      }
      case OutputSettingKey::kMediaCodecOperatingRate: {
        const int n = vlm::any_cast<int>(value);
        SetPrivateOption(ctx, "mediacodec_operating_rate", n);
        log << ", operating-rate: " << n;
        break;
      }
      case OutputSettingKey::kDontSetYuv420Flexible:
        if (vlm::any_cast<bool>(value)) {
          ctx->hwaccel_flags |= 0x400;
          log << ", don't set yuv420flexible";
        }
        break;
      case OutputSettingKey::kForce10BitVideoOutputNV12:
        force10BitOutputNV12_ = vlm::any_cast<bool>(value);
        log << ", force10bitVideoOutputNV12: " << force10BitOutputNV12_;
        break;
      default:
        break;  // another user's key
    }
  }
  LLOG(I) << logPrefix_ << "settings: " << log.str();
}

// Makes one attempt to open and records a failure in error_. The settings are stored first because
// InitCodecContext and ParseSettings read them from settings_, as does a later fallback to
// software.
std::shared_ptr<Error> FFmpegDecoder::DoOpen(const OutputSettings& settings) {
  settings_ = settings;
  if (auto error = InitCodecContext()) {
    error_ = error;
    return error;
  }
  std::unique_ptr<DecoderBackend> backend =
      CreateVideoToolboxDecoder(AVCodecContextName(codecContext_), backendOptions_);
  decoder_.reset();
  // A null backend means the context's name is not one of our VideoToolbox decoders, and FFmpeg's
  // own codec is used.
  decoder_ = backend ? std::make_unique<Decoder>(codecContext_, std::move(backend))
                     : std::make_unique<Decoder>(codecContext_);
  const int ret = decoder_->Open();
  if (ret != 0) {
    error_ = NewAVDecoderError(ret, "Open Decoder");
    return error_;
  }
  LLOG(V) << logPrefix_ << "Open FFmpegDecoder:" << decoder_->codec_name() << ", "
          << static_cast<const void*>(this);
  if (!enableVideoHwaccel_) ReportDecoder(false);
  if (codecContext_->hw_frames_ctx != nullptr) {
    hwFramesContext_ = std::make_shared<HwaccelContext>(codecContext_->hw_frames_ctx);
    LLOG(I) << "set hwaccel decode context";
  }
  return {};
}

// Tries the settings as given and, if a hardware decoder on trial fails to open, once more with
// hardware switched off. The second attempt cannot start a trial, so its failure is returned and
// the loop runs at most twice. A missing context means that no decoder exists for the codec, and a
// retry would not help.
std::shared_ptr<Error> FFmpegDecoder::Open(const OutputSettings& settings) {
  OutputSettings attempt = settings;
  for (;;) {
    std::shared_ptr<Error> error = DoOpen(attempt);
    if (!error) return {};
    if (!codecContext_) {
      LLOG(I) << logPrefix_ << "Codec unsupport, failed open: " << *error;
      return error;
    }
    if (!hwDecodeDetecting_) return error;
    LLOG(E) << logPrefix_ << "hardware decoder detecting finish, not support resolution: "
            << codecContext_->width << "x" << codecContext_->height
            << " is not supported, failed open: " << *error << "switch to software decoding";
    attempt = settings;
    attempt[OutputSettingKey::kEnableVideoHwaccel] = false;
    // Drops the hardware context, without which InitCodecContext would not create a software one,
    // and clears error_, which would otherwise make DecodePacket refuse packets after a successful
    // second attempt.
    Reset();
  }
}

// Returns the state of one opening to its defaults, with the decoder released before the context
// it drives. settings_ and the info callback stay, but both packet lists are emptied, so a caller
// that wants to replay packets must copy them first.
void FFmpegDecoder::Reset() {
  decoder_.reset();
  hwFramesContext_.reset();
  codecContext_.reset();
  pendingPackets_.clear();
  receiveFirst_ = false;
  enableVideoHwaccel_ = true;
  copyVideoHwaccel_ = false;
  eofSent_ = false;
  maxOutFrames_ = 2147483647;
  autoSwitchToSoftware_ = true;
  hwDecodeDetecting_ = false;
  hwDetectingPackets_.clear();
  error_.reset();
  av_dict_free(&backendOptions_);
}

// Queues the packet, then alternates between sending one queued packet and receiving until the
// decoder answers EAGAIN. It stops when the queue is empty or `out` is full; packets not yet sent
// wait for the next call. A null packet adds nothing and just moves the queue and the decoder's
// pending output along.
std::shared_ptr<Error> FFmpegDecoder::DoDecodePacket(
    const std::shared_ptr<AVPacket>& packet, std::vector<std::shared_ptr<MediaSample>>& out,
    int limit) {
  // The limit applies to the size of `out`, including samples the caller already had in it. With a
  // limit of 3 and 2 samples present, at most one frame is added.
  const size_t n = static_cast<size_t>(limit > 0 ? limit : maxOutFrames_);
  if (eofSent_) {
    LLOG(E) << logPrefix_ << "Draining output buffer, can't feed packet any more";
    return NewError(-10003, kFFmpegDecoderDomain);
  }
  if (!decoder_) return NewError(-10003, kFFmpegDecoderDomain);
  if (packet) pendingPackets_.push_back(packet);
  bool first_pass = true;
  while (out.size() < n) {
    if (!receiveFirst_) {
      if (!pendingPackets_.empty()) {
        std::shared_ptr<AVPacket> next = pendingPackets_.front();
        pendingPackets_.pop_front();
        const int ret = decoder_->SendPacket(next);
        // EAGAIN counts as a failure here too. That works because output is read until EAGAIN
        // before another packet is sent.
        if (ret < 0) return NewAVDecoderError(ret, "Send Packet");
      } else if (!(first_pass && !packet)) {
        // With nothing queued the work is done. The exception is the first pass of a call with a
        // null packet, which goes on to receive once, since the decoder may still hold frames from
        // earlier packets.
        return {};
      }
    }
    first_pass = false;
    for (;;) {
      std::shared_ptr<AVFrame> frame;
      const int ret = decoder_->ReceiveFrame(frame);
      if (ret == AVERROR(EAGAIN)) {
        receiveFirst_ = false;
        break;
      }
      if (ret != 0) return NewAVDecoderError(ret, "Receive Frame");
      if (auto error = PostProcessFrame(frame)) return error;
      out.push_back(std::make_shared<MediaSample>(frame));
      if (out.size() >= n) {
        // `out` filled up before the decoder said EAGAIN, so it may hold more frames. The next
        // call must read those before sending. For example, if one packet yields two frames and
        // the limit is 1, the second call queues its own packet, returns the second frame and
        // leaves the packet unsent.
        receiveFirst_ = true;
        return {};
      }
    }
  }
  return {};
}

std::shared_ptr<Error> FFmpegDecoder::DecodePacket(
    const std::shared_ptr<AVPacket>& packet, std::vector<std::shared_ptr<MediaSample>>& out,
    int limit) {
  // error_ is set only by a failed open. An error from decoding is returned but not stored, so the
  // caller may go on with the next packet.
  if (error_) return error_;
  std::shared_ptr<AVPacket> second;
  // The copy is taken before decoding because the packet itself goes to the hardware decoder, and
  // the software decoder may need the same data later.
  if (hwDecodeDetecting_ && packet) second = ClonePacket(packet);
  const size_t before = out.size();
  std::shared_ptr<Error> error = DoDecodePacket(packet, out, limit);
  if (!error) {
    if (hwDecodeDetecting_) {
      // A first frame ends the trial and the copies are no longer needed. Until then each packet
      // that decodes without error but yields no frame is kept, as many decoders need several
      // packets before they put out a picture.
      if (out.size() > before) {
        hwDecodeDetecting_ = false;
        hwDetectingPackets_.clear();
        LLOG(I) << logPrefix_ << "hardware decode detecting finish, it works";
        ReportDecoder(true);
      } else if (second) {
        hwDetectingPackets_.push_back(second);
      }
    }
    return {};
  }
  if (!hwDecodeDetecting_) return error;
  LLOG(E) << logPrefix_ << "hardware decoding detecting finish, it failed: " << *error
          << ", switch to software decoding";
  if (auto fallback = FallbackSoftVideoDecoder()) return fallback;
  // The fallback has queued the earlier copies, and the failing packet is added behind them. If
  // packets 1 and 2 gave no frame and 3 failed, the software decoder gets 1, 2, 3 in order. At the
  // end of input `second` is null and only the queued copies are decoded.
  return DoDecodePacket(second, out, limit);
}

std::shared_ptr<Error> FFmpegDecoder::FallbackSoftVideoDecoder() {
  // Copied before Reset, which empties the list. Open may call Reset as well, so the packets are
  // queued only after it has succeeded.
  std::vector<std::shared_ptr<AVPacket>> packets = hwDetectingPackets_;
  OutputSettings settings = settings_;
  Reset();
  settings[OutputSettingKey::kEnableVideoHwaccel] = false;
  if (auto error = Open(settings)) {
    LLOG(E) << logPrefix_ << "open decoder failed while switch to software decoder" << *error;
    return error;
  }
  pendingPackets_.insert(pendingPackets_.end(), packets.begin(), packets.end());
  return {};
}

// Without kept packets there is nothing to replay, so the caller returns the decoder's error
// instead of reopening.
bool FFmpegDecoder::CanFallBackAtEOF() const {
  return hwDecodeDetecting_ && enableVideoHwaccel_ && !hwDetectingPackets_.empty();
}

// Called repeatedly, it returns one frame at a time; a null sample without an error means that
// everything has been delivered. It first works off the queued packets, then signals the end to
// the decoder and reads what that still holds.
std::shared_ptr<Error> FFmpegDecoder::SendEOF(std::shared_ptr<MediaSample>& sample) {
  if (error_) return error_;
  sample.reset();
  for (;;) {
    while (!eofSent_) {
      std::vector<std::shared_ptr<MediaSample>> ready;
      // The null packet with a limit of 1 decodes queued packets until one frame comes out. An
      // empty result therefore means that the queue is used up and the end may be signalled.
      if (auto error = DecodePacket(nullptr, ready, 1)) return error;
      if (!ready.empty()) {
        sample = ready.front();
        return {};
      }
      // Set before the call, so the end is sent once even if sending fails. On a fallback, Reset
      // turns it back to false, and the loop decodes the replayed packets in software before it
      // signals the end again.
      eofSent_ = true;
      const int ret = decoder_->SendEOF();
      if (ret < 0) {
        if (CanFallBackAtEOF()) {
          LLOG(E) << "Send EOF failed, fallback to software decoder. hwDecodeDetecting_ "
                  << hwDecodeDetecting_ << " enableVideoHwaccel_ " << enableVideoHwaccel_
                  << " hwDetectingPackets_ " << hwDetectingPackets_.size();
          if (auto error = FallbackSoftVideoDecoder()) return error;
          // With these false CanFallBackAtEOF answers false, so a failure of the software decoder
          // is returned and does not lead to another fallback.
          hwDecodeDetecting_ = false;
          enableVideoHwaccel_ = false;
          continue;
        }
        return NewAVDecoderError(ret, "Send EOF");
      }
    }
    std::shared_ptr<AVFrame> frame;
    const int ret = decoder_->ReceiveFrame(frame);
    if (ret == AVERROR_EOF) return {};
    if (ret != 0) {
      // A hardware decoder that fails while draining the packets it was watched on would
      // lose them: they go to the software decoder as a failed end of input does.
      if (CanFallBackAtEOF()) {
        LLOG(E) << logPrefix_ << "hardware decoding detecting finish, it failed: "
                << ErrorText(NewAVDecoderError(ret, "EOF receive frame"))
                << ", switch to software decoding";
        if (auto error = FallbackSoftVideoDecoder()) return error;
        hwDecodeDetecting_ = false;
        enableVideoHwaccel_ = false;
        // The reopened decoder has eofSent_ false, so the outer loop goes back to the queued
        // copies before it reads from the decoder again.
        continue;
      }
      return NewAVDecoderError(ret, "EOF receive frame");
    }
    if (auto error = PostProcessFrame(frame)) return error;
    sample = std::make_shared<MediaSample>(frame);
    return {};
  }
}

// Prepares for packets from a new position, for instance after a seek. Clearing eofSent_ lets
// DecodePacket accept input again. The kept copies are dropped along with the queue, since a later
// fallback would otherwise replay packets from before the jump. After a failed open it does
// nothing.
void FFmpegDecoder::FlushBuffer() {
  if (error_) return;
  eofSent_ = false;
  hwDetectingPackets_.clear();
  pendingPackets_.clear();
  if (decoder_) decoder_->FlushBuffer();
}

// Replaces the frame with a converted one where the settings or its format call for it; other
// frames pass through unchanged. The 10-bit test matches only formats in ordinary memory: a
// VideoToolbox frame has an opaque format, so for it the NV12 setting works through the backend
// option.
std::shared_ptr<Error> FFmpegDecoder::PostProcessFrame(std::shared_ptr<AVFrame>& frame) {
  if (force10BitOutputNV12_ && IsTenBit(frame->format)) {
    // A stream that changes size gets a scaler of the new size, so NV12 keeps the frame's size.
    if (!scaler_ || scalerWidth_ != frame->width || scalerHeight_ != frame->height) {
      LLOG(I) << "create scaler, force convert format: " << frame->format << " to nv12";
      scaler_ = std::make_shared<Scaler>(frame->width, frame->height, AV_PIX_FMT_NV12,
                                         SWS_BICUBIC);
      scalerWidth_ = frame->width;
      scalerHeight_ = frame->height;
      if (!scaler_->Init(frame)) {
        char text[96];
        std::snprintf(text, sizeof(text), "w: %d, h: %d, fmt: %d", frame->width, frame->height,
                      frame->format);
        LLOG(E) << "scaler open failed. " << text;
        // The new size is already stored, so a scaler left in place would pass the check above for
        // the next frame without having been initialized. Dropping it makes that frame try again.
        scaler_.reset();
        return NewErrorWithDescription(-10006, kFFmpegDecoderDomain,
                                       std::string("scaler open failed: ") + text);
      }
    }
    std::shared_ptr<AVFrame> nv12;
    const int ret = scaler_->ScaleFrame(frame, nv12);
    if (ret < 0) return NewAVDecoderError(ret, "scale frame");
    frame = nv12;
    return {};
  }
  if (enableVideoHwaccel_ && copyVideoHwaccel_ && frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    // In a VideoToolbox frame data[3] holds the CVPixelBufferRef, not pixels. The new frame
    // receives only the picture, so its timestamps and other properties are copied separately.
    auto copy = CopyCVPixelBufferToFrame(reinterpret_cast<CVPixelBufferRef>(frame->data[3]), 32);
    if (!copy) return NewError(-10002, kFFmpegDecoderDomain);
    av_frame_copy_props(copy.get(), frame.get());
    frame = copy;
  }
  if (frame->format == AV_PIX_FMT_YUVJ422P) {
    auto converted = NewAVFrame(frame->width, frame->height, AV_PIX_FMT_YUVJ420P, 32);
    if (!converted || converted->data[0] == nullptr) {
      return NewAVDecoderError(AVERROR(ENOMEM), "convert frame");
    }
    // Halves the height of the chroma planes and keeps the full-range samples as they are. A
    // 1920x1080 picture goes from 960x1080 to 960x540 per chroma plane, with luma unchanged.
    libyuv::I422ToI420(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                       frame->data[2], frame->linesize[2], converted->data[0],
                       converted->linesize[0], converted->data[1], converted->linesize[1],
                       converted->data[2], converted->linesize[2], frame->width, frame->height);
    av_frame_copy_props(converted.get(), frame.get());
    frame = converted;
  }
  return {};
}

}  // namespace vlm
