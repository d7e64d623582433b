/*
 * Runs decoded audio through an FFmpeg graph that is built from the first frame and rebuilt when
 * the input's rate, layout or sample format changes. Filter calls Init with each frame's format,
 * pushes the frame into the source and pulls from the sink until nothing more comes. A graph
 * failure stays in error_ and is returned by later calls. The chain feeds one filter's output list
 * to the next, with a null sample behind the flushed audio to mark the end.
 */
#include "SisoFilter.h"

#include "audio_graph.h"
#include "audio_layout.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace vlm {

namespace {

// FFmpeg returns null for a format it does not know, and streaming a null char pointer is
// undefined.
const char* SampleFormatName(int format) {
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name ? name : "null";
}

}  // namespace

SisoFilter::SisoFilter(const AVRational& time_base) : time_base_(time_base) {}

SisoFilter::~SisoFilter() { FreeGraph(); }

// The graph owns both filter contexts, so src_ and sink_ are only cleared. The free functions null
// the pointers they are given, so this can also run after an Init that stopped halfway.
void SisoFilter::FreeGraph() {
  avfilter_inout_free(&outputs_);
  avfilter_inout_free(&inputs_);
  avfilter_graph_free(&graph_);
  src_ = nullptr;
  sink_ = nullptr;
}

void SisoFilter::Init(int sample_rate, uint64_t channel_layout, AVSampleFormat sample_format,
                      MediaSampleList& out) {
  if (error_) return;
  if (initialized_ && sample_rate == in_sample_rate_ && channel_layout == channel_layout_ &&
      sample_format == in_sample_format_) {
    return;
  }
  if (initialized_) {
    // Drains the old graph before it is freed, or the audio it still holds would be lost. A null
    // sample skips Init, so this does not recurse, and meta_ is still the old input's, which the
    // drained samples then carry.
    error_ = Filter(nullptr, out);
    if (error_) return;
    FreeGraph();
    LLOG(I) << "sample format changed, re-create filtersamplerate: " << in_sample_rate_
            << ", channel layout: " << ChannelLayoutName(channel_layout_)
            << SampleFormatName(in_sample_format_) << " -> "
            << "samplerate: " << sample_rate
            << ", channel layout: " << ChannelLayoutName(channel_layout)
            << SampleFormatName(sample_format);
  }
  initialized_ = true;
  in_sample_rate_ = sample_rate;
  channel_layout_ = channel_layout;
  in_sample_format_ = sample_format;
  // Fixed by the first input and kept over rebuilds: with 44100 Hz first and 48000 Hz later, the
  // sink is still set to 44100. The channel layout follows the input instead.
  if (out_sample_rate_ == 0) out_sample_rate_ = sample_rate;
  if (out_sample_format_ == -1) out_sample_format_ = sample_format;

  graph_ = avfilter_graph_alloc();
  if (graph_ == nullptr) {
    error_ = NewAVError(AVERROR(ENOMEM), "SisoFilter create abuffer");
    return;
  }
  // Audio filters have no slice threading; a pool of idle threads per clip would only cost.
  graph_->nb_threads = 1;
  src_filter_ = avfilter_get_by_name("abuffer");
  const std::string args = AudioBufferArgs(time_base_, sample_rate, sample_format, channel_layout);
  int code = avfilter_graph_create_filter(&src_, src_filter_, src_name_.c_str(), args.c_str(),
                                          nullptr, graph_);
  if (code < 0) {
    error_ = NewAVError(code, "SisoFilter create abuffer");
    return;
  }
  outputs_ = NewAudioInOut(src_name_, src_);
  sink_filter_ = avfilter_get_by_name("abuffersink");
  code = avfilter_graph_create_filter(&sink_, sink_filter_, sink_name_.c_str(), nullptr, nullptr,
                                      graph_);
  if (code < 0) {
    error_ = NewAVError(code, "SisoFilter create abuffersink");
    return;
  }
  error_ = ConstrainAudioSink(sink_, static_cast<AVSampleFormat>(out_sample_format_),
                              channel_layout, out_sample_rate_, "SisoFilter");
  if (error_) return;
  inputs_ = NewAudioInOut(sink_name_, sink_);
  const std::string desc = GenFilterDesc();
  LLOG(I) << "filter desc: " << desc;
  if (outputs_ == nullptr || inputs_ == nullptr) {
    error_ = NewAVError(AVERROR(ENOMEM), "SisoFilter graph parse");
    return;
  }
  // The lists name the open ends as seen from outside the description: outputs_ is the source's
  // output, inputs_ the sink's input. Parsing updates both lists to what is still unlinked, and
  // that rest is freed below.
  code = avfilter_graph_parse_ptr(graph_, desc.c_str(), &inputs_, &outputs_, nullptr);
  if (code < 0) {
    error_ = NewAVError(code, "SisoFilter graph parse");
    return;
  }
  code = avfilter_graph_config(graph_, nullptr);
  if (code < 0) {
    error_ = NewAVError(code, "SisoFilter graph config");
    return;
  }
  LLOG(I) << "SisoFilter Output: " << AudioSinkOutputText(sink_);
  avfilter_inout_free(&inputs_);
  avfilter_inout_free(&outputs_);
}

std::shared_ptr<Error> SisoFilter::Filter(const std::shared_ptr<MediaSample>& sample,
                                          MediaSampleList& out) {
  if (sample) {
    // A packet sample has nothing to filter: the caller's mistake, not the graph's failure.
    if (!sample->frame_) return NewAVError(AVERROR(EINVAL), "SisoFilter send frame");
    const AVFrame* frame = sample->frame_.get();
    Init(frame->sample_rate, FrameChannelLayoutMask(frame),
         static_cast<AVSampleFormat>(frame->format), out);
  } else if (!initialized_) {
    // End of stream before any frame: no graph exists, so there is nothing to flush.
    return nullptr;
  }
  if (error_) return error_;

  int code = 0;
  if (sample) {
    meta_ = *sample->meta;
    // KEEP_REF leaves the caller's frame intact; without it the source would take over the
    // reference and reset the frame.
    code = av_buffersrc_add_frame_flags(src_, sample->frame_.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
  } else {
    code = av_buffersrc_add_frame_flags(src_, nullptr, AV_BUFFERSRC_FLAG_KEEP_REF);
  }
  if (code < 0) {
    error_ = NewAVError(code, "SisoFilter send frame");
    return error_;
  }
  for (;;) {
    std::shared_ptr<AVFrame> frame = NewAVFrame();
    code = av_buffersink_get_frame(sink_, frame.get());
    // EAGAIN means the graph wants more input, EOF that it is drained; both are the normal way out
    // of the loop.
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return nullptr;
    if (code < 0) {
      error_ = NewAVError(code, "SisoFilter get frame");
      return error_;
    }
    // With a sink time base of 1/48000, a pts of 96000 becomes 2000.
    frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(sink_), AVRational{1, 1000});
    auto filtered = std::make_shared<MediaSample>(frame);
    *filtered->meta = meta_;
    out.push_back(std::move(filtered));
  }
}

SisoFilterChain::SisoFilterChain(const std::vector<std::shared_ptr<SisoFilter>>& filters)
    : filters_(filters) {}

std::shared_ptr<Error> SisoFilterChain::Filter(const std::shared_ptr<MediaSample>& sample,
                                               MediaSampleList& out) {
  if (error_) return error_;
  // At end of stream this is a list of one null. With two filters, the first may flush into [a,
  // null]; the second then filters a and takes the null as its own flush.
  MediaSampleList outSamples{sample};
  MediaSampleList next;
  for (const std::shared_ptr<SisoFilter>& filter : filters_) {
    ApplyFilter(filter, outSamples, next);
    if (error_) return error_;
    outSamples.swap(next);
    next.clear();
  }
  if (!sample) {
    // ApplyFilter puts the null back last in each round. It is removed here so that out receives
    // only samples.
    LCHECK(!outSamples.empty() && outSamples.back() == nullptr);
    outSamples.pop_back();
  }
  out.insert(out.end(), outSamples.begin(), outSamples.end());
  return nullptr;
}

std::shared_ptr<Error> SisoFilterChain::ApplyFilter(const std::shared_ptr<SisoFilter>& filter,
                                                    MediaSampleList in, MediaSampleList& out) {
  for (const std::shared_ptr<MediaSample>& sample : in) {
    error_ = filter->Filter(sample, out);
    if (error_) return error_;
    // The end of stream travels on, so the next filter is flushed as well.
    if (!sample) out.push_back(nullptr);
  }
  return nullptr;
}

}  // namespace vlm
