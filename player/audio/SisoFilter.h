// The base of the player's per-clip audio filters: one stream of decoded samples in, one out,
// through an FFmpeg graph "abuffer in -> description -> abuffersink out" whose description the
// subclass supplies; and the chain that runs a fixed list of them, end of stream included.
// A filter or chain is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/MediaSample.h"
#include "iosource/media_error.h"

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVFilter;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterInOut;

namespace vlm {

using MediaSampleList = std::vector<std::shared_ptr<MediaSample>>;

class SisoFilter {
 public:
  explicit SisoFilter(const AVRational& time_base);
  virtual ~SisoFilter();
  SisoFilter(const SisoFilter&) = delete;
  SisoFilter& operator=(const SisoFilter&) = delete;

  // Feeds one sample (empty: end of stream) and appends what the graph yields, pts in 1/1000,
  // each carrying the latest input sample's meta. Empty on success.
  virtual std::shared_ptr<Error> Filter(const std::shared_ptr<MediaSample>& sample,
                                        MediaSampleList& out);
  // The FFmpeg filter description placed between the source and the sink.
  virtual std::string GenFilterDesc() = 0;

 protected:
  // Builds the graph for that input, or drains and rebuilds it when the input changed.
  void Init(int sample_rate, uint64_t channel_layout, AVSampleFormat sample_format,
            MediaSampleList& out);

  AVFilterGraph* graph() const { return graph_; }

 private:
  void FreeGraph();

  int out_sample_rate_ = 0;
  uint64_t channel_layout_ = 0;
  int out_sample_format_ = -1;
  MediaSampleMeta meta_;
  AVFilterGraph* graph_ = nullptr;
  int in_sample_rate_ = 0;
  AVSampleFormat in_sample_format_ = AV_SAMPLE_FMT_NONE;
  AVRational time_base_;
  std::string src_name_ = "in";
  const AVFilter* src_filter_ = nullptr;
  AVFilterContext* src_ = nullptr;
  AVFilterInOut* outputs_ = nullptr;
  std::string sink_name_ = "out";
  const AVFilter* sink_filter_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFilterInOut* inputs_ = nullptr;
  std::shared_ptr<Error> error_;
  bool initialized_ = false;
};

class SisoFilterChain {
 public:
  explicit SisoFilterChain(const std::vector<std::shared_ptr<SisoFilter>>& filters);

  // Runs the sample (empty: end of stream, which flushes every filter in order) through all
  // filters and appends the final samples; nothing is appended when a filter fails.
  std::shared_ptr<Error> Filter(const std::shared_ptr<MediaSample>& sample, MediaSampleList& out);
  std::shared_ptr<Error> ApplyFilter(const std::shared_ptr<SisoFilter>& filter, MediaSampleList in,
                                     MediaSampleList& out);

 private:
  std::vector<std::shared_ptr<SisoFilter>> filters_;
  std::shared_ptr<Error> error_;
};

}  // namespace vlm
