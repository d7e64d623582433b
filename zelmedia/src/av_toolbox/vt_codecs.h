// The VideoToolbox codecs by name, for the code that picks a codec by name and asks here
// before FFmpeg's own lists: "h264_videotoolboxasync", "hevc_videotoolboxasync" and
// "mjpeg_videotoolbox_decoder" as decoders behind Decoder's send/receive interface,
// "mjpeg_videotoolbox_encoder" as an encoder (vt_mjpeg.h).
//
// Opening one fails where VideoToolbox cannot make a session (always on this machine, outside
// tests); the caller then takes FFmpeg's software codec.
#pragma once

#include <memory>

#include "av_toolbox/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {

inline constexpr const char* kMjpegVideoToolboxDecoderName = "mjpeg_videotoolbox_decoder";
inline constexpr const char* kMjpegVideoToolboxEncoderName = "mjpeg_videotoolbox_encoder";

// A decoder of ours with this name (options as FFmpeg option texts, copied), or null when the
// name is not one of ours. The packets it is sent go through "h264_mp4toannexb" /
// "hevc_mp4toannexb" first.
std::unique_ptr<DecoderBackend> CreateVideoToolboxDecoder(const char* name,
                                                          const AVDictionary* options = nullptr);

// The long names of our codecs ("H.264 iOS videotoolbox async decoder", ...); null for others.
const char* VideoToolboxCodecLongName(const char* name);

}  // namespace vlm
