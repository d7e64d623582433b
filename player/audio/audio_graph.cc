/*
 * Turns audio parameters into the strings, option lists and pad entries that libavfilter takes,
 * and reads back what a configured sink delivers. The functions keep no state and do not call one
 * another. ConstrainAudioSink belongs before the graph is configured, because the sink's lists are
 * read during format negotiation; AudioSinkOutputText belongs after it.
 */
#include "audio_graph.h"

#include <cinttypes>
#include <cstdio>

#include "audio_layout.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace vlm {

std::string AudioBufferArgs(const AVRational& time_base, int sample_rate, AVSampleFormat format,
                            uint64_t channel_layout) {
  // The name is null for an unknown format, which %s must not receive. Stereo fltp at 48000 Hz
  // ends in "sample_fmt=fltp:channel_layout=0x3".
  const char* name = av_get_sample_fmt_name(format);
  char args[512];
  // Integers only: printf's output does not depend on the locale here.
  snprintf(args, sizeof(args), "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx",
           time_base.num, time_base.den, sample_rate, name ? name : "none",
           static_cast<unsigned long long>(channel_layout));
  return args;
}

std::shared_ptr<Error> ConstrainAudioSink(AVFilterContext* sink, AVSampleFormat format,
                                          uint64_t channel_layout, int sample_rate,
                                          const std::string& owner) {
  // The -1 ends the list and is not an entry itself.
  const int formats[] = {format, -1};
  int code = av_opt_set_int_list(sink, "sample_fmts", formats, -1, AV_OPT_SEARCH_CHILDREN);
  if (code < 0) return NewAVError(code, owner + " set sink sample format");
  // The layout list as text: FFmpeg 5.1 keeps the mask list only as a deprecated option.
  AVChannelLayout layout{};
  code = av_channel_layout_from_mask(&layout, channel_layout);
  // `code` runs through both steps, so one check below covers them, and the layout is released
  // whichever step fails.
  if (code >= 0) {
    char name[512] = {0};
    code = av_channel_layout_describe(&layout, name, sizeof(name));
    if (code >= 0) code = av_opt_set(sink, "ch_layouts", name, AV_OPT_SEARCH_CHILDREN);
    av_channel_layout_uninit(&layout);
  }
  if (code < 0) return NewAVError(code, owner + " set sink channel layouts");
  const int rates[] = {sample_rate, -1};
  code = av_opt_set_int_list(sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
  if (code < 0) return NewAVError(code, owner + " set sink sample rate");
  return nullptr;
}

std::string AudioSinkOutputText(AVFilterContext* sink) {
  AVChannelLayout layout{};
  char name[512] = {0};
  if (av_buffersink_get_ch_layout(sink, &layout) >= 0) {
    av_channel_layout_describe(&layout, name, sizeof(name));
    av_channel_layout_uninit(&layout);
  }
  // An unknown format has a null name, which cannot be appended to a string.
  const char* format =
      av_get_sample_fmt_name(static_cast<AVSampleFormat>(av_buffersink_get_format(sink)));
  return "srate:" + std::to_string(av_buffersink_get_sample_rate(sink)) +
         "Hz fmt: " + (format ? format : "?") + " chlayout:" + name;
}

AVFilterInOut* NewAudioInOut(const std::string& name, AVFilterContext* context) {
  AVFilterInOut* entry = avfilter_inout_alloc();
  if (entry == nullptr) return nullptr;
  // The entry needs its own av_malloc'ed copy, since avfilter_inout_free frees the name along with
  // the entry.
  entry->name = av_strdup(name.c_str());
  entry->filter_ctx = context;
  entry->pad_idx = 0;
  entry->next = nullptr;
  return entry;
}

}  // namespace vlm
