// Channel layouts as the audio path stores them (64-bit masks) on FFmpeg 5.1's AVChannelLayout,
// and numbers written into filter descriptions.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace vlm {

// The frame's layout mask; 0 when its layout is not a native-order one.
uint64_t FrameChannelLayoutMask(const AVFrame* frame);

// Sets the frame's layout from the mask, or the default layout of `channels` when the mask
// cannot describe one. False when neither works.
bool SetFrameChannelLayout(AVFrame* frame, int channels, uint64_t mask);

// The number of channels of the mask.
int ChannelCountOfMask(uint64_t mask);

// FFmpeg's name of the layout ("stereo", "mono", ...).
std::string ChannelLayoutName(uint64_t mask);

// A double as a default output stream writes it (six significant digits, %g style), in the C
// locale whatever the process locale is.
std::string FormatDescNumber(double value);

}  // namespace vlm
