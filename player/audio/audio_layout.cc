/*
 * Translates between 64-bit channel masks and FFmpeg's AVChannelLayout, and prints numbers for
 * filter descriptions.
 */
#include "audio_layout.h"

#include <locale>
#include <sstream>

namespace vlm {

uint64_t FrameChannelLayoutMask(const AVFrame* frame) {
  return frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
}

bool SetFrameChannelLayout(AVFrame* frame, int channels, uint64_t mask) {
  av_channel_layout_uninit(&frame->ch_layout);
  // A usable mask wins over the count: 0x3 gives stereo even when `channels` is 6.
  if (mask != 0 && av_channel_layout_from_mask(&frame->ch_layout, mask) == 0) return true;
  if (channels <= 0) return false;
  av_channel_layout_default(&frame->ch_layout, channels);
  return true;
}

int ChannelCountOfMask(uint64_t mask) {
  AVChannelLayout layout{};
  if (av_channel_layout_from_mask(&layout, mask) < 0) return 0;
  const int count = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  return count;
}

std::string ChannelLayoutName(uint64_t mask) {
  AVChannelLayout layout{};
  if (av_channel_layout_from_mask(&layout, mask) < 0) return "0 channels";
  char buf[512] = {0};
  av_channel_layout_describe(&layout, buf, sizeof(buf));
  av_channel_layout_uninit(&layout);
  return buf;
}

std::string FormatDescNumber(double value) {
  std::ostringstream os;
  // A new stream takes the global locale, which may write 0.5 as "0,5"; in a filter description a
  // comma separates filters.
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}

}  // namespace vlm
