/*
 * Turns a map of typed settings into an opened FFmpeg encoder context, then pushes frames through
 * it and collects packets. Open must come first: it creates the context, applies the settings,
 * picks one of three inner encoders around that shared context and may patch the level in the
 * extradata. EncodeFrame and SendEOF then feed that inner encoder and stamp packets with a
 * duration computed during setup. A failure of Open is kept in error_ and returned by both later
 * calls, while errors met during encoding are returned without being stored.
 */
#include "FFmpegEncoder.h"

#include <cstring>

#include "ProresEncoder.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vlm {

const char FFmpegEncoder::kFFmpegEncoderDomain[] = VLM_ERROR_DOMAIN("Enocder");

namespace {

// Maps the FFmpeg codec name to the kind that later branches test; an unlisted name such as "aac"
// gives kOther. kAppleProres never comes from here: InitCodecContext sets it by hand.
int KindOf(const std::string& name) {
  static const std::map<std::string, int> kinds = {
      {"libx264", FFmpegEncoder::kLibx264},
      {"libx265", FFmpegEncoder::kLibx265},
      {"h264_nvenc", FFmpegEncoder::kH264Nvenc},
      {"hevc_nvenc", FFmpegEncoder::kHevcNvenc},
      {"h264_videotoolbox", FFmpegEncoder::kH264VideoToolbox},
      {"hevc_videotoolbox", FFmpegEncoder::kHevcVideoToolbox},
      {"h264_amf", FFmpegEncoder::kH264Amf},
      {"hevc_amf", FFmpegEncoder::kHevcAmf},
      {"h264_qsv", FFmpegEncoder::kH264Qsv},
      {"hevc_qsv", FFmpegEncoder::kHevcQsv},
  };
  auto it = kinds.find(name);
  return it == kinds.end() ? FFmpegEncoder::kOther : it->second;
}

const char* PixName(int format) {
  // FFmpeg returns null for a format it doesn't know, and a null char pointer must not be streamed
  // into the log.
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? name : "null";
}

// The result of av_opt_set is dropped, so an option the chosen codec doesn't have changes nothing
// and raises no error. Codecs without private data are skipped.
void SetPrivate(AVCodecContext* ctx, const char* name, const std::string& value) {
  if (ctx->priv_data != nullptr) av_opt_set(ctx->priv_data, name, value.c_str(), 0);
}

// The range a frame counts as having for the settings check.
AVColorRange FrameRange(const AVFrame* frame, const AVCodecContext* ctx) {
  // YUVJ420P means full range by definition, so a frame that leaves its range unspecified counts
  // as JPEG range here.
  if (frame->format == AV_PIX_FMT_YUVJ420P && frame->color_range == AVCOL_RANGE_UNSPECIFIED) {
    return AVCOL_RANGE_JPEG;
  }
  // When both sides are VideoToolbox, the context's own range is returned, so the range comparison
  // in EncodeFrame can't fail for such frames.
  if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX && ctx->pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX) {
    return ctx->color_range;
  }
  return frame->color_range;
}

}  // namespace

FFmpegEncoder::~FFmpegEncoder() {
  // The inner encoder goes before the context it shares.
  encoder_.reset();
  // The dictionary belongs to this object and is filled by ParseSetting. av_dict_free accepts a
  // dictionary that was never created.
  av_dict_free(&backendOptions_);
}

// Applies one setting to the context or to a member. codecContext_, its private data and kind_
// must already be in place, because several cases write private options or branch on the kind. The
// stored type must match the cast exactly, so an int passed for an AVRational fails.
void FFmpegEncoder::ParseSetting(InputSettingKey key, const any& value) {
  AVCodecContext* ctx = codecContext_.get();
  switch (key) {
    // InitCodecContext has already used the codec id to create the context, so it is merely logged
    // here.
    case InputSettingKey::kCodecID:
      LLOG(V) << "FFmpegEncoder set codec:" << avcodec_get_name(vlm::any_cast<AVCodecID>(value));
      break;
    case InputSettingKey::kTimebase:
      ctx->time_base = vlm::any_cast<AVRational>(value);
      LLOG(V) << "FFmpegEncoder set timebase:" << ctx->time_base.num << "/" << ctx->time_base.den;
      break;
    case InputSettingKey::kVideoFramerate:
      ctx->framerate = vlm::any_cast<AVRational>(value);
      LLOG(V) << "FFmpegEncoder set framerate:" << ctx->framerate.num << "/" << ctx->framerate.den;
      break;
    case InputSettingKey::kVideoPixelFormat: {
      AVPixelFormat format = vlm::any_cast<AVPixelFormat>(value);
      // The H.264 VideoToolbox encoder is opened with NV12 in the context. The flag makes Open put
      // the VideoToolbox format back afterwards; HEVC gets the same swap inside Open itself.
      if (format == AV_PIX_FMT_VIDEOTOOLBOX && kind_ == kH264VideoToolbox) {
        format = AV_PIX_FMT_NV12;
        videoToolboxFormatSwap_ = true;
      }
      ctx->pix_fmt = format;
      LLOG(V) << "FFmpegEncoder set pixel format:" << PixName(vlm::any_cast<AVPixelFormat>(value));
      break;
    }
    case InputSettingKey::kVideoColorRange:
      ctx->color_range = vlm::any_cast<AVColorRange>(value);
      break;
    case InputSettingKey::kVideoColorSpace: {
      const std::string name = vlm::any_cast<std::string>(value);
      // The name sets matrix, primaries and transfer together so that they stay consistent. An
      // unknown name is logged and leaves the three fields as they were.
      if (name == "bt.601") {
        ctx->colorspace = AVCOL_SPC_SMPTE170M;
        ctx->color_primaries = AVCOL_PRI_SMPTE170M;
        ctx->color_trc = AVCOL_TRC_SMPTE170M;
      } else if (name == "bt.709") {
        ctx->colorspace = AVCOL_SPC_BT709;
        ctx->color_primaries = AVCOL_PRI_BT709;
        ctx->color_trc = AVCOL_TRC_BT709;
      } else {
        LLOG(E) << "unknown color space name: " << name;
      }
      break;
    }
    case InputSettingKey::kVideoWidth:
      ctx->width = vlm::any_cast<int>(value);
      LLOG(V) << "FFmpegEncoder set width:" << ctx->width;
      break;
    case InputSettingKey::kVideoHeight:
      ctx->height = vlm::any_cast<int>(value);
      LLOG(V) << "FFmpegEncoder set height:" << ctx->height;
      break;
    case InputSettingKey::kVideoBitrate:
      ctx->bit_rate = vlm::any_cast<int>(value);
      // Constant frame rate is forced on libx264 as a side effect of this key, so without a video
      // bitrate setting the parameter isn't set.
      if (kind_ == kLibx264) {
        SetPrivate(ctx, "x264-params", "force-cfr=1");
        LLOG(V) << "FFmpegEncoder set x264 encoder force-cfr=1.";
      }
      LLOG(V) << "FFmpegEncoder set video bitrate:" << ctx->bit_rate;
      break;
    case InputSettingKey::kVideoBFrames:
      ctx->max_b_frames = vlm::any_cast<int>(value);
      LLOG(V) << "FFmpegEncoder set bframes:" << ctx->max_b_frames;
      break;
    case InputSettingKey::kVideoGopSize:
      ctx->gop_size = vlm::any_cast<int>(value);
      LLOG(V) << "FFmpegEncoder set gopSize:" << ctx->gop_size;
      break;
    case InputSettingKey::kThreads:
      ctx->thread_count = vlm::any_cast<int>(value);
      LLOG(V) << "FFmpegEncoder set threads:" << ctx->thread_count;
      break;
    case InputSettingKey::kPreset: {
      const std::string text = vlm::any_cast<std::string>(value);
      SetPrivate(ctx, "preset", text);
      LLOG(V) << "FFmpegEncoder set preset:" << text;
      break;
    }
    case InputSettingKey::kTune: {
      const std::string text = vlm::any_cast<std::string>(value);
      SetPrivate(ctx, "tune", text);
      LLOG(V) << "FFmpegEncoder set tune:" << text;
      break;
    }
    case InputSettingKey::kProfile: {
      const std::string text = vlm::any_cast<std::string>(value);
      SetPrivate(ctx, "profile", text);
      LLOG(V) << "FFmpegEncoder set profile:" << text;
      break;
    }
    case InputSettingKey::kLevel:
      ctx->level = vlm::any_cast<int>(value);
      break;
    case InputSettingKey::kCoder: {
      const std::string text = vlm::any_cast<std::string>(value);
      SetPrivate(ctx, "coder", text);
      LLOG(V) << "FFmpegEncoder set coder:" << text;
      break;
    }
    case InputSettingKey::kQScale: {
      const int q = vlm::any_cast<int>(value);
      // Fixed-quality mode. FFmpeg expects the quality in lambda units, and FF_QP2LAMBDA is 118,
      // so a q of 20 is stored as 2360. The member flag makes EncodeFrame copy this value to each
      // frame.
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      ctx->global_quality = q * FF_QP2LAMBDA;
      qualityScaleSet_ = true;
      LLOG(V) << "FFmpegEncoder set qscale to: " << q;
      break;
    }
    case InputSettingKey::kVideoToolboxRealtime: {
      const bool on = vlm::any_cast<bool>(value);
      // Written to two places because the inner encoder isn't chosen until Open: FFmpeg's own
      // encoder reads its private options, while the VideoToolbox backend is handed the
      // dictionary.
      if (ctx->priv_data != nullptr) av_opt_set_int(ctx->priv_data, "realtime", on ? 1 : 0, 0);
      av_dict_set(&backendOptions_, "realtime", on ? "1" : "0", 0);
      LLOG(V) << "FFmpegEncoder set videoToolboxRealtime:" << on;
      break;
    }
    case InputSettingKey::kForceVideoToolbox4KAlbumCompatible:
      force4KAlbumCompatible_ = vlm::any_cast<bool>(value);
      LLOG(V) << "FFmpegEncoder set forceVideoToolbox4KAlbumCompatible:"
              << force4KAlbumCompatible_;
      break;
    case InputSettingKey::kEnableVideoHwaccel:
      LLOG(V) << "FFmpegEncoder set enbaleVideoHwaccel " << vlm::any_cast<bool>(value);
      break;
    case InputSettingKey::kHwaccelContext:
      // Borrowed pointer, not owned here. BindHwaccelContext reads it later in the same Open call,
      // so it must stay valid until then.
      givenHwaccelContext_ = vlm::any_cast<const HwaccelContext*>(value);
      LLOG(V) << "FFmpegEncoder set hwaccel context.";
      break;
    case InputSettingKey::kMediaCodecModel:
      mediaCodecModel_ = vlm::any_cast<std::string>(value);
      LLOG(I) << "FFmpegEncoder set mediacodec model: " << mediaCodecModel_;
      break;
    case InputSettingKey::kMediaCodecOperatingRate:
      mediaCodecOperatingRate_ = vlm::any_cast<int>(value);
      LLOG(I) << "FFmpegEncoder set mediacodec operating rate to: " << mediaCodecOperatingRate_;
      break;
    case InputSettingKey::kExternalHwaccelContext:
      externalHwaccelContext_ = vlm::any_cast<void*>(value);
      break;
    case InputSettingKey::kAudioSampleFormat: {
      ctx->sample_fmt = vlm::any_cast<AVSampleFormat>(value);
      const char* name = av_get_sample_fmt_name(ctx->sample_fmt);
      LLOG(V) << "FFmpegEncoder set sample format:" << (name ? name : "null");
      break;
    }
    case InputSettingKey::kAudioSampleRate:
      ctx->sample_rate = vlm::any_cast<int>(value);
      LLOG(V) << "FFmpegEncoder set samplerate:" << ctx->sample_rate;
      break;
    case InputSettingKey::kAudioChannelLayout: {
      const uint64_t mask = vlm::any_cast<uint64_t>(value);
      // Releases what the old layout may have allocated before it is overwritten. A mask of 3
      // gives stereo (front left and front right); a mask FFmpeg rejects, such as 0, leaves a
      // zeroed layout.
      av_channel_layout_uninit(&ctx->ch_layout);
      if (av_channel_layout_from_mask(&ctx->ch_layout, mask) < 0) ctx->ch_layout = AVChannelLayout{};
      LLOG(V) << "FFmpegEncoder set channel layout:" << mask;
      break;
    }
    case InputSettingKey::kAudioBitrate:
      ctx->bit_rate = vlm::any_cast<int>(value);
      LLOG(V) << "FFmpegEncoder set audio bitrate:" << ctx->bit_rate;
      break;
    case InputSettingKey::kProresPreferApple:
      // The value was already used by InitCodecContext when it chose the kind; the cast just
      // checks its type.
      vlm::any_cast<bool>(value);
      break;
    default:
      break;
  }
}

// Builds the context in a fixed order: choose the codec, create the context, determine the kind,
// apply the settings, check that the required ones were given, then derive timing and bind
// hardware frames. The codec id and the hardware switch are read ahead of the general pass because
// the context can't be created without them.
std::shared_ptr<Error> FFmpegEncoder::InitCodecContext(const InputSettings& inputSettings) {
  AVCodecID codec = AV_CODEC_ID_H264;
  if (auto it = inputSettings.find(InputSettingKey::kCodecID); it != inputSettings.end()) {
    codec = vlm::any_cast<AVCodecID>(it->second);
  } else {
    LLOG(I) << "no codecID set, use H264 default.";
  }
  bool hwaccel = true;
  if (auto it = inputSettings.find(InputSettingKey::kEnableVideoHwaccel);
      it != inputSettings.end()) {
    hwaccel = vlm::any_cast<bool>(it->second);
  } else {
    LLOG(I) << "no hwaccel set, use true default.";
  }
  // Without a descriptor the media type is unknown: no encoder can be chosen.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  if (descriptor == nullptr) return NewError(-10002, kFFmpegEncoderDomain);
  const bool video = descriptor->type == AVMEDIA_TYPE_VIDEO;
  // The hardware switch matters for video alone; audio takes the plain route even when it is true,
  // which is the default.
  codecContext_ = video && hwaccel ? NewAVHwaccelEncodeContextFromID(codec)
                                   : NewAVEncodeContextFromID(codec);
  if (!codecContext_) return NewError(-10002, kFFmpegEncoderDomain);
  codecName_ = AVCodecContextName(codecContext_);
  // Must precede the ParseSetting loop, whose pixel format and bitrate cases depend on the kind.
  kind_ = KindOf(codecName_);
  if (codec == AV_CODEC_ID_PRORES) {
    bool prefer_apple = true;
    if (auto it = inputSettings.find(InputSettingKey::kProresPreferApple);
        it != inputSettings.end()) {
      prefer_apple = vlm::any_cast<bool>(it->second);
    }
    LLOG(I) << "Prores preferApple " << prefer_apple;
    // Overrides the kind found from the FFmpeg name. The FFmpeg context is kept, since Open passes
    // it to ProresEncoder as the carrier of the settings.
    if (prefer_apple) {
      kind_ = kAppleProres;
      codecName_ = "AppleOfficialProres";
    }
  }
  for (const auto& [key, value] : inputSettings) ParseSetting(key, value);

  AVCodecContext* ctx = codecContext_.get();
  // Asks for parameter sets in the extradata instead of in the stream; ForceChangeExtradataLevel
  // relies on finding them there.
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The hvc1 tag declares that HEVC parameter sets live in the container's sample description,
  // which matches the global header flag and is the form Apple players expect.
  if (codec == AV_CODEC_ID_HEVC) ctx->codec_tag = MKTAG('h', 'v', 'c', '1');

  LCHECK(inputSettings.find(InputSettingKey::kTimebase) != inputSettings.end())
      << "FFmpegEncoder: timebase must be set in setting.";
  if (ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
    LCHECK(inputSettings.find(InputSettingKey::kAudioSampleFormat) != inputSettings.end())
        << "FFmpegEncoder: audio sample format must be set.";
    LCHECK(inputSettings.find(InputSettingKey::kAudioBitrate) != inputSettings.end())
        << "FFmpegEncoder: audiobitrate must be set.";
    LCHECK(inputSettings.find(InputSettingKey::kAudioSampleFormat) != inputSettings.end())
        << "FFmpegEncoder: audio sample format must be set";
    LCHECK(inputSettings.find(InputSettingKey::kAudioSampleRate) != inputSettings.end())
        << "FFmpegEncoder: audio sample rate must be set.";
    LCHECK(inputSettings.find(InputSettingKey::kAudioChannelLayout) != inputSettings.end())
        << "FFmpegEncoder: audio channel layout must be set.";
  } else if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
    LCHECK(inputSettings.find(InputSettingKey::kVideoFramerate) != inputSettings.end())
        << "FFmpegEncoder: framerate must be set.";
    LCHECK(inputSettings.find(InputSettingKey::kVideoPixelFormat) != inputSettings.end())
        << "FFmpegEncoder: pixelformat must be set.";
    LCHECK(inputSettings.find(InputSettingKey::kVideoWidth) != inputSettings.end())
        << "FFmpegEncoder: width must be set";
    LCHECK(inputSettings.find(InputSettingKey::kVideoHeight) != inputSettings.end())
        << "FFmpegEncoder: height must be set.";
    const AVPixFmtDescriptor* descriptor_of_format = av_pix_fmt_desc_get(ctx->pix_fmt);
    LCHECK(descriptor_of_format != nullptr);
    // Length of one frame in ticks of the configured time base. At 30 fps with a 1/90000 base it
    // is 90000 / 30 = 3000. It must be computed before the switch below: with the base replaced by
    // 1/30 the result would be 1.
    frameDuration_ = av_rescale_q(1, av_inv_q(ctx->framerate), ctx->time_base);
    switch (kind_) {
      // For these encoders one tick of the context becomes one frame, whatever time base the
      // caller set. The others keep the caller's base.
      case kLibx264:
      case kLibx265:
      case kH264Nvenc:
      case kHevcNvenc:
      case kH264Amf:
      case kHevcAmf:
        ctx->time_base = av_inv_q(ctx->framerate);
        LLOG(V) << "update encoder timebase to inv(framerate).";
        break;
      default:
        break;
    }
    if (hwaccel) {
      LLOG(I) << "external hwaccel context: "
              << (externalHwaccelContext_ ? externalHwaccelContext_ : "null");
      // Comes after the settings loop because binding reads the pixel format, width and height
      // from the context.
      BindHwaccelContext(givenHwaccelContext_);
    }
  }
  return {};
}

// Prepares the context, opens the inner encoder and restores the pixel format the caller asked
// for. A failure is stored in error_ with code -10003, except that the extradata step stores its
// own error.
std::shared_ptr<Error> FFmpegEncoder::Open(const InputSettings& inputSettings) {
  if (auto error = InitCodecContext(inputSettings)) {
    LLOG(E) << "err:" << *error;
    error_ = NewErrorWithDescription(
        -10003, kFFmpegEncoderDomain,
        "open encoder failed while init context(" + error->desc + ")");
    return error_;
  }
  AVCodecContext* ctx = codecContext_.get();
  // HEVC counterpart of the swap in ParseSetting: the context shows NV12 just while the encoder
  // opens. The format is restored before the result is checked, so a failed open puts it back too.
  const bool hevc_swap = kind_ == kHevcVideoToolbox && ctx->pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX;
  if (hevc_swap) ctx->pix_fmt = AV_PIX_FMT_NV12;
  encoder_.reset();
  // Kind decides first, then the codec name. CreateVideoToolboxEncoder returning null means no
  // such backend serves this name, and FFmpeg's own encoder is used through the plain Encoder.
  if (kind_ == kAppleProres) {
    encoder_ = std::make_unique<ProresEncoder>(codecContext_);
  } else if (auto backend = CreateVideoToolboxEncoder(codecName_.c_str(), backendOptions_)) {
    encoder_ = std::make_unique<Encoder>(codecContext_, std::move(backend));
  } else {
    encoder_ = std::make_unique<Encoder>(codecContext_);
  }
  const int ret = encoder_->Open();
  if (hevc_swap) ctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  if (ret != 0) {
    const std::string text = FFmpegErrorToString(ret);
    LLOG(E) << "err:" << text;
    error_ = NewErrorWithDescription(-10003, kFFmpegEncoderDomain,
                                     "open encoder failed(" + text + ")");
    return error_;
  }
  LLOG(I) << "Open FFmpegEncoder:" << codecName_;
  LLOG(I) << "Extradata size: " << ctx->extradata_size;
  // Has to follow the opening, since the encoder produces the extradata at that point.
  if (force4KAlbumCompatible_ && ctx->extradata != nullptr && ctx->extradata_size > 0) {
    error_ = ForceChangeExtradataLevel();
    if (error_) return error_;
  }
  // From here on the context shows the caller's format again, so the check in EncodeFrame compares
  // VideoToolbox frames with VideoToolbox.
  if (videoToolboxFormatSwap_) ctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  return {};
}

// Caps the level byte of the leading SPS at 50, editing the context's extradata in place. A value
// of 51 becomes 50, while 40 stays as it is. Extradata that is too short or doesn't begin with a
// start code gives error -10001.
std::shared_ptr<Error> FFmpegEncoder::ForceChangeExtradataLevel() {
  AVCodecContext* ctx = codecContext_.get();
  static const char kNoSplitter[] = "extradata not found nalu splitter.";
  // The level byte of either start code lies within the first 8 bytes.
  if (ctx == nullptr || ctx->extradata == nullptr || ctx->extradata_size < 8) {
    LLOG(E) << kNoSplitter;
    return NewErrorWithDescription(-10001, kFFmpegEncoderDomain, kNoSplitter);
  }
  uint8_t* extradata = ctx->extradata;
  uint8_t* level = nullptr;
  // After the start code come the NAL header, the profile, the constraint flags and then the
  // level. With the three-byte code 00 00 01 these are bytes 3, 4, 5 and 6; the four-byte code
  // moves each one further, putting the level at 7.
  if (extradata[2] == 1) {
    level = &extradata[6];
  } else if (extradata[3] == 1) {
    level = &extradata[7];
  } else {
    LLOG(E) << kNoSplitter;
    return NewErrorWithDescription(-10001, kFFmpegEncoderDomain, kNoSplitter);
  }
  if (*level > 50) {
    LLOG(I) << "force change videotoolbox sps level from " << static_cast<int>(*level)
            << " to 50";
    *level = 50;
  }
  return {};
}

// Sends one frame, then appends every packet that is ready to the output; existing entries stay.
// One call may add no packets or several, because encoders can hold frames back for reordering or
// lookahead. An empty frame skips the quality and format steps but is still passed to SendFrame.
std::shared_ptr<Error> FFmpegEncoder::EncodeFrame(
    const std::shared_ptr<AVFrame>& frame, std::vector<std::shared_ptr<ZelPacket>>& packets) {
  if (error_) return error_;
  if (!encoder_) return NewError(-10003, kFFmpegEncoderDomain);  // never opened
  AVCodecContext* ctx = codecContext_.get();
  // Writes to the caller's frame: in fixed-quality mode FFmpeg encoders may take the quality from
  // the frame rather than from the context.
  if (qualityScaleSet_ && frame) frame->quality = ctx->global_quality;
  if (ctx->codec_type == AVMEDIA_TYPE_VIDEO && frame) {
    const AVColorRange range = FrameRange(frame.get(), ctx);
    // A mismatch is just logged, and the frame is still sent unconverted.
    if (frame->format != ctx->pix_fmt || range != ctx->color_range) {
      const char* frame_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
      const char* frame_range = av_color_range_name(range);
      const char* setting_format = av_get_pix_fmt_name(ctx->pix_fmt);
      const char* setting_range = av_color_range_name(ctx->color_range);
      LLOG(W) << "encode frame pixel format or color range not match with the encoder setting: "
              << "frame format: " << (frame_format ? frame_format : "unkonwn")
              << ", color range: " << (frame_range ? frame_range : "unknown")
              << ", encoder setting frame format: " << (setting_format ? setting_format : "unknown")
              << ", color range name: " << (setting_range ? setting_range : "unknown");
    }
  }
  int ret = encoder_->SendFrame(frame);
  if (ret != 0) return NewAVEncoderError(ret, "send frame");
  for (;;) {
    std::shared_ptr<ZelPacket> pkt;
    ret = encoder_->ReceivePacket(pkt);
    // EAGAIN means the encoder wants more input, which is the normal way out of this loop. Another
    // nonzero code is returned as an error, and packets already appended stay in the output.
    if (ret == AVERROR(EAGAIN)) return {};
    if (ret != 0) return NewAVEncoderError(ret, "receive packet");
    pkt->duration = frameDuration_;
    packets.push_back(std::move(pkt));
  }
}

// Signals the end of input and drains the delayed packets into the output in a single call.
std::shared_ptr<Error> FFmpegEncoder::SendEOF(std::vector<std::shared_ptr<ZelPacket>>& packets) {
  if (error_) return error_;
  if (!encoder_) return NewError(-10003, kFFmpegEncoderDomain);  // never opened
  int ret = encoder_->SendEOF();
  if (ret != 0) return NewAVEncoderError(ret, "send eof");
  for (;;) {
    std::shared_ptr<ZelPacket> pkt;
    ret = encoder_->ReceivePacket(pkt);
    // Here any nonzero code ends the drain with success, unlike in EncodeFrame, where EAGAIN alone
    // does.
    if (ret != 0) return {};
    pkt->duration = frameDuration_;
    packets.push_back(std::move(pkt));
  }
}

// Gives the context a pool of CUDA frames backed by NV12; for other pixel formats it does nothing.
// The device comes from the given context if that has a reference, otherwise a new one is created.
std::shared_ptr<Error> FFmpegEncoder::BindHwaccelContext(const HwaccelContext* context) {
  AVCodecContext* ctx = codecContext_.get();
  if (ctx == nullptr || ctx->pix_fmt != AV_PIX_FMT_CUDA) return {};
  LLOG(I) << "config nvidia enc hwacceltrue ctx";
  AVBufferRef* deviceRef = nullptr;
  if (context != nullptr && context->ref() != nullptr) {
    // The reference wraps a frames context, so the device is taken from inside it. The extra
    // reference lets both sources of deviceRef be released in the same way below.
    auto* frames = reinterpret_cast<AVHWFramesContext*>(context->ref()->data);
    deviceRef = av_buffer_ref(frames->device_ref);
  } else {
    AVDictionary* options = nullptr;
    if (externalHwaccelContext_ != nullptr) {
      char text[32];
      // Dictionary values are strings, so the pointer is passed as its printed address.
      std::snprintf(text, sizeof(text), "%p", externalHwaccelContext_);
      av_dict_set(&options, "cuda_context", text, 0);
    }
    const int ret = av_hwdevice_ctx_create(&deviceRef, AV_HWDEVICE_TYPE_CUDA, "cuvid", options, 0);
    av_dict_free(&options);
    if (ret < 0) return NewAVEncoderError(ret, "");
  }
  LCHECK(deviceRef != nullptr);
  AVBufferRef* hwframeCtxRef = av_hwframe_ctx_alloc(deviceRef);
  LCHECK(hwframeCtxRef != nullptr);
  auto* frames = reinterpret_cast<AVHWFramesContext*>(hwframeCtxRef->data);
  // Format, software format and size must be filled in before av_hwframe_ctx_init, which sets up
  // the pool from them.
  frames->format = AV_PIX_FMT_CUDA;
  frames->sw_format = AV_PIX_FMT_NV12;
  frames->width = ctx->width;
  frames->height = ctx->height;
  const int ret = av_hwframe_ctx_init(hwframeCtxRef);
  if (ret < 0) {
    LLOG(E) << "av_hwframe_ctx_init failed:" << ret << ", err:" << FFmpegErrorToString(ret);
    av_buffer_unref(&hwframeCtxRef);
    av_buffer_unref(&deviceRef);
    return NewAVEncoderError(ret, "");
  }
  // The codec context needs a reference of its own, which FFmpeg releases together with the
  // context; the local one is dropped below.
  ctx->hw_frames_ctx = av_buffer_ref(hwframeCtxRef);
  ctx->pix_fmt = AV_PIX_FMT_CUDA;
  ctx->sw_pix_fmt = AV_PIX_FMT_NV12;
  hwFramesContext_ = std::make_shared<HwaccelContext>(hwframeCtxRef);
  av_buffer_unref(&hwframeCtxRef);
  // The frames context took its own device reference when it was allocated, so dropping the local
  // one doesn't close the device.
  av_buffer_unref(&deviceRef);
  return {};
}

}  // namespace vlm
