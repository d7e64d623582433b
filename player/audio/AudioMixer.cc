/*
 * Mixes several audio tracks into one stream through an FFmpeg amix graph. Tracks, and the output
 * time base if wanted, must be set before the first sample, because that sample triggers Init,
 * which builds the graph from the inputs known then. SendSample converts a track's audio, feeds
 * it, drains the sink at once and queues the mixed frames with their metadata; RecvSamples hands
 * the queue over. A graph or feeding failure is kept in error_, which stops later sends and is
 * returned by every later RecvSamples.
 */
#include "AudioMixer.h"

#include <algorithm>

#include "audio_graph.h"
#include "audio_layout.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace vlm {

const char* const AudioMixer::DURATION_LONGEST = "longest";

// Converts a frame's pts to the output time base, or derives one from the samples since the last
// valid pts. With bases 1/48000 and 1/1000, a frame at 48000 with 1024 samples becomes 1000; two
// more such frames without pts become 1021 and 1043. Counting from the last valid pts keeps
// rounding errors from adding up. The count is rescaled as sink ticks, so one tick must equal one
// sample.
int64_t StampMixedFrame(AVFrame* frame, const AVRational& sink_time_base,
                        const AVRational& output_time_base, int64_t* last_valid_pts,
                        int64_t* samples_since_valid_pts) {
  if (frame->pts != AV_NOPTS_VALUE) {
    *last_valid_pts = av_rescale_q(frame->pts, sink_time_base, output_time_base);
    *samples_since_valid_pts = frame->nb_samples;
    frame->pts = *last_valid_pts;
    return frame->pts;
  }
  int64_t pts = AV_NOPTS_VALUE;
  if (*last_valid_pts == AV_NOPTS_VALUE) {
    // Nothing to count from: an offset added to the missing value would be a bogus time.
    LLOG(E) << "audio mixer unexpected lastValidOutputPts_ == AV_NOPTS_VALUE";
  } else {
    pts =
        *last_valid_pts + av_rescale_q(*samples_since_valid_pts, sink_time_base, output_time_base);
  }
  *samples_since_valid_pts += frame->nb_samples;
  LLOG(I) << "audio mixer output nopts. correct to: " << pts << " nb_samples " << frame->nb_samples;
  frame->pts = pts;
  return pts;
}

AudioMixer::AudioMixer(int sample_rate, AVSampleFormat sample_format, uint64_t channel_layout)
    : sampleRate_(sample_rate),
      sampleFormat_(sample_format),
      channelLayout_(channel_layout),
      lastValidOutputPts_(AV_NOPTS_VALUE) {}

AudioMixer::~AudioMixer() {
  // The endpoint lists are freed apart from the graph because Init may stop before the parse takes
  // them over. Freeing the graph also frees the source and sink filters in it, so those pointers
  // need no release of their own.
  avfilter_inout_free(&sinkInOut);
  avfilter_inout_free(&sourcesInOut_);
  avfilter_graph_free(&graph_);
}

void AudioMixer::AddTrack(int track, const AVRational& time_base, int sample_rate,
                          AVSampleFormat sample_format, uint64_t channel_layout, double weight) {
  auto input = std::make_shared<Input>();
  input->track = track;
  input->timeBase = time_base;
  input->sampleRate = sample_rate;
  input->sampleFormat = sample_format;
  input->channelLayout = channel_layout;
  input->weight = static_cast<float>(weight);
  // The label comes from the position, not the track number, so it is unique in the graph.
  // GenFilterDesc and Init both use it, and the parser joins sources to amix by it.
  input->name = "in" + std::to_string(inputs_.size());
  // The resampler's output settings repeat the format declared for the input, since the abuffer
  // source is created with exactly these values and the frames fed to it must match.
  input->resampler = std::make_shared<AudioResampler>(time_base);
  input->resampler->SetOutFormat(sample_format);
  input->resampler->SetOutSampleRate(sample_rate);
  input->resampler->SetOutChannel(ChannelCountOfMask(channel_layout), channel_layout);
  inputs_.push_back(std::move(input));
}

void AudioMixer::SetOutputTimeBase(const AVRational& time_base) { outputTimeBase_ = time_base; }

std::shared_ptr<AudioMixer::Input> AudioMixer::GetInputOfTrack(int track) const {
  auto itr = std::find_if(inputs_.begin(), inputs_.end(),
                          [track](const std::shared_ptr<Input>& in) { return in->track == track; });
  // An unregistered track trips this check, so AddTrack must come before any SendSample or SendEOF
  // for that track.
  LCHECK(itr != inputs_.end()) << "track " << track;
  return *itr;
}

// Two inputs without the optional settings give "[in0][in1]amix=inputs=2:weights=", the two
// weights separated by a space, and the sink label. Labels and weights both follow the order of
// inputs_, which ties each weight to its input. A dropoutTransition_ of -1 or a null duration_
// leaves amix's own default in force.
std::string AudioMixer::GenFilterDesc() const {
  std::string desc;
  for (const auto& input : inputs_) desc += "[" + input->name + "]";
  desc += "amix=inputs=" + std::to_string(inputs_.size());
  if (dropoutTransition_ != -1) desc += ":dropout_transition=" + std::to_string(dropoutTransition_);
  if (duration_ != nullptr) desc += std::string(":duration=") + duration_;
  desc += ":weights=";
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (i > 0) desc += " ";
    desc += FormatDescNumber(inputs_[i]->weight);
  }
  desc += "[" + sinkName_ + "]";
  return desc;
}

void AudioMixer::Init() {
  LCHECK(!inputs_.empty());
  // Set before anything can fail, so a failed setup is not tried again on the next call; error_
  // carries the outcome instead.
  initialized_ = true;
  // A numerator of 0 means that no output time base was set. The first input's base then serves,
  // and differing bases are logged without stopping the setup.
  if (outputTimeBase_.num == 0) {
    const AVRational first = inputs_.front()->timeBase;
    const bool differ = inputs_.size() >= 2 &&
                        std::any_of(inputs_.begin(), inputs_.end(), [&first](const auto& in) {
                          return av_cmp_q(in->timeBase, first) != 0;
                        });
    if (differ) LLOG(E) << "must set output timebase, as input tracks have different timebase";
    outputTimeBase_ = first;
  }
  graph_ = avfilter_graph_alloc();
  if (graph_ == nullptr) {
    error_ = NewAVError(AVERROR(ENOMEM), "AudioMixer create abuffer");
    return;
  }
  // amix has no slice threading; a pool of idle threads per mixer would only cost.
  graph_->nb_threads = 1;
  // Each node is put at the head of the list, so walking backwards leaves it in input order: in1
  // goes in first, then in0 ahead of it.
  for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) {
    Input& input = **it;
    input.bufferFilter = avfilter_get_by_name("abuffer");
    const std::string args =
        AudioBufferArgs(input.timeBase, input.sampleRate, input.sampleFormat, input.channelLayout);
    const int code = avfilter_graph_create_filter(
        &input.bufferSource, input.bufferFilter, input.name.c_str(), args.c_str(), nullptr, graph_);
    if (code < 0) {
      error_ = NewAVError(code, "AudioMixer create abuffer");
      return;
    }
    input.inOut = NewAudioInOut(input.name, input.bufferSource);
    if (input.inOut == nullptr) {
      error_ = NewAVError(AVERROR(ENOMEM), "AudioMixer create abuffer");
      return;
    }
    input.inOut->next = sourcesInOut_;
    // From here the list owns the node and input.inOut is only a second pointer to it. If a later
    // input fails, the nodes gathered so far are still released through sourcesInOut_.
    sourcesInOut_ = input.inOut;
  }
  sinkFilter = avfilter_get_by_name("abuffersink");
  int code =
      avfilter_graph_create_filter(&sink, sinkFilter, sinkName_.c_str(), nullptr, nullptr, graph_);
  if (code < 0) {
    error_ = NewAVError(code, "AudioMixer create abuffersink");
    return;
  }
  // The sink's limits must be in place before avfilter_graph_config, which negotiates the formats
  // along the links.
  error_ = ConstrainAudioSink(sink, sampleFormat_, channelLayout_, sampleRate_, "AudioMixer");
  if (error_) return;
  sinkInOut = NewAudioInOut(sinkName_, sink);
  const std::string desc = GenFilterDesc();
  LLOG(I) << "filter desc: " << desc;
  if (sinkInOut == nullptr) {
    error_ = NewAVError(AVERROR(ENOMEM), "AudioMixer graph parse");
    return;
  }
  // The argument order follows the graph's open ends: the sink is an open input that the
  // description's output feeds, and the sources are open outputs that feed the description's
  // inputs.
  code = avfilter_graph_parse_ptr(graph_, desc.c_str(), &sinkInOut, &sourcesInOut_, nullptr);
  for (auto& input : inputs_) input->inOut = nullptr;  // the parse consumed or kept the list
  if (code < 0) {
    error_ = NewAVError(code, "AudioMixer graph parse");
    return;
  }
  code = avfilter_graph_config(graph_, nullptr);
  if (code < 0) {
    error_ = NewAVError(code, "AudioMixer graph config");
    return;
  }
  LLOG(I) << "AudioMixer Output: " << AudioSinkOutputText(sink);
  avfilter_inout_free(&sinkInOut);
  avfilter_inout_free(&sourcesInOut_);
}

// A null sample marks the end of the track. The order is fixed: convert, feed, end the input if
// allowed, drain the sink, then attach metadata.
void AudioMixer::SendSample(int track, const std::shared_ptr<MediaSample>& sample) {
  if (!initialized_) Init();
  if (error_) return;
  std::shared_ptr<Input> input = GetInputOfTrack(track);
  const size_t index = static_cast<size_t>(
      std::find(inputs_.begin(), inputs_.end(), input) - inputs_.begin());
  fedSamples_.resize(inputs_.size(), 0);
  std::vector<std::shared_ptr<AVFrame>> frames;
  if (sample) {
    input->resampler->Convert(sample->frame_.get(), frames);
    // A copy is kept because one input's metadata may have to describe mixed frames that come out
    // during calls for other tracks.
    input->lastMeta = std::make_shared<MediaSampleMeta>(*sample->meta);
  } else {
    // Set before OthersCaughtUpWithFirst is consulted, which no longer waits for ended inputs.
    // SendEOF then brings out what the resampler still holds, and those frames are fed like
    // ordinary ones.
    input->eof = true;
    input->resampler->SendEOF(frames);
  }
  for (const auto& frame : frames) {
    // KEEP_REF makes the source take its own reference, so the shared pointer in frames still owns
    // the frame and releases it as usual.
    const int code =
        av_buffersrc_add_frame_flags(input->bufferSource, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
    if (code < 0) {
      error_ = NewAVError(code, "AudioMixer add frame");
      return;
    }
    fedSamples_[index] += frame->nb_samples;
  }
  // The first input's end is held back while another running input has delivered less audio, since
  // samples not yet mixed could be lost. Its eof flag is set all the same.
  if (!sample && index == 0 && !OthersCaughtUpWithFirst()) firstEofHeld_ = true;
  if (!sample && !firstEofHeld_) {
    const int code =
        av_buffersrc_add_frame_flags(input->bufferSource, nullptr, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (code < 0) {
      error_ = NewAVError(code, "AudioMixer add frame");
      return;
    }
  }
  std::vector<std::shared_ptr<AVFrame>> mixed;
  error_ = DoRecvFrames(mixed);
  if (error_) return;
  // Checked after the drain above, so whatever the latest feed made mixable has already left the
  // sink.
  if (firstEofHeld_ && OthersCaughtUpWithFirst()) {
    // The first input's samples are mixed by now; ending it can no longer drop any.
    firstEofHeld_ = false;
    const int code = av_buffersrc_add_frame_flags(inputs_.front()->bufferSource, nullptr,
                                                  AV_BUFFERSRC_FLAG_KEEP_REF);
    if (code < 0) {
      error_ = NewAVError(code, "AudioMixer add frame");
      return;
    }
    // Appends to the same list, so frames released by ending the first input follow the earlier
    // ones in order.
    error_ = DoRecvFrames(mixed);
    if (error_) return;
  }
  for (const auto& frame : mixed) {
    auto out = std::make_shared<MixedAudioSample>();
    for (const auto& in : inputs_) {
      // An input that was never fed has no meta to contribute.
      if (in->eof || !in->lastMeta) continue;
      auto meta = std::make_shared<MediaSampleMeta>(*in->lastMeta);
      // The pts is taken over without conversion, so it counts milliseconds when outputTimeBase_
      // is 1/1000.
      meta->media_time_ms = static_cast<double>(frame->pts);
      out->metas.push_back(std::move(meta));
    }
    // Guarantees at least one entry, which the front() call below depends on.
    if (out->metas.empty()) {
      // Every input has ended: the meta of the input fed in this call, or, when that one never
      // had a sample, of the first input that had.
      std::shared_ptr<MediaSampleMeta> last = input->lastMeta;
      for (auto it = inputs_.begin(); !last && it != inputs_.end(); ++it) last = (*it)->lastMeta;
      out->metas.push_back(last ? std::make_shared<MediaSampleMeta>(*last)
                                : std::make_shared<MediaSampleMeta>());
    }
    out->sample = std::make_shared<MediaSample>(frame);
    // A separate copy, so a change to the sample's metadata does not reach the entry in metas.
    out->sample->meta = std::make_shared<MediaSampleMeta>(*out->metas.front());
    pendingSamples_.push_back(std::move(out));
  }
}

// Tells whether every other running input has delivered at least as much audio as the first.
// Cross-multiplying avoids division: 48000 samples at 48000 Hz against 22050 at 44100 Hz compares
// 22050 * 48000 with 48000 * 44100, so the second is half a second behind and the answer is false.
// With a single input it is true at once.
bool AudioMixer::OthersCaughtUpWithFirst() const {
  // Compared as durations, since each input declares its own rate.
  const int64_t first_rate = inputs_.front()->sampleRate;
  const int64_t first_fed = fedSamples_.empty() ? 0 : fedSamples_.front();
  for (size_t i = 1; i < inputs_.size(); ++i) {
    if (inputs_[i]->eof) continue;
    const int64_t fed = i < fedSamples_.size() ? fedSamples_[i] : 0;
    if (fed * first_rate < first_fed * inputs_[i]->sampleRate) return false;
  }
  return true;
}

void AudioMixer::SendEOF(int track) {
  LLOG(I) << "send eof: " << track;
  SendSample(track, nullptr);
}

// Appends to out without clearing it and empties the queue, so each mixed sample is delivered
// once. After an error the queue stays put and only the error is returned.
std::shared_ptr<Error> AudioMixer::RecvSamples(
    std::vector<std::shared_ptr<MixedAudioSample>>& out) {
  if (error_) return error_;
  out.insert(out.end(), pendingSamples_.begin(), pendingSamples_.end());
  pendingSamples_.clear();
  return nullptr;
}

std::shared_ptr<Error> AudioMixer::DoRecvFrames(std::vector<std::shared_ptr<AVFrame>>& frames) {
  if (!initialized_) Init();
  if (error_) return error_;
  for (;;) {
    // A fresh frame for each turn, because the previous one now belongs to the caller's list.
    std::shared_ptr<AVFrame> frame = NewAVFrame();
    const int code = av_buffersink_get_frame(sink, frame.get());
    // Needing more input and having reached the end both finish the drain normally; only other
    // negative codes become errors.
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return nullptr;
    if (code < 0) {
      error_ = NewAVError(code, "AudioMixer get frame");
      return error_;
    }
    StampMixedFrame(frame.get(), av_buffersink_get_time_base(sink), outputTimeBase_,
                    &lastValidOutputPts_, &samplesSinceValidPts_);
    frames.push_back(std::move(frame));
  }
}

// Expects one weight per input in the order of AddTrack and ignores a list of another length.
// Before Init the stored weights are enough, as GenFilterDesc reads them later; afterwards the
// running graph is told as well.
void AudioMixer::UpdateWeights(std::vector<double> weights) {
  if (weights.size() != inputs_.size()) {
    LLOG(E) << "AudioMixer UpdateWeights require same size of inputs. Inputs(" << inputs_.size()
            << ") != NewInputs(" << weights.size() << ")";
    return;
  }
  std::string text;
  for (size_t i = 0; i < weights.size(); ++i) {
    if (i > 0) text += " ";
    text += FormatDescNumber(weights[i]);
    inputs_[i]->weight = static_cast<float>(weights[i]);
  }
  if (!initialized_ || graph_ == nullptr) return;
  // FFmpeg 5.1's amix takes new weights through its runtime option "weights", which reads the
  // same list and recomputes the scales.
  const int code =
      avfilter_graph_send_command(graph_, "amix", "weights", text.c_str(), nullptr, 0, 0);
  // A refused command is logged and leaves error_ alone, so mixing continues.
  if (code != 0) {
    LLOG(E) << "avfilter_graph_send_command failed, " << FFmpegErrorToString(code);
  }
}

}  // namespace vlm
