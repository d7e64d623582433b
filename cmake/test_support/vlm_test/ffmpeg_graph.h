// An FFmpeg filter graph run in this process on preloaded frames, the peer of the benchmarks
// that compare with FFmpeg's filters (colour pass, logo, two-lens blends). Sources are named
// [in0], [in1], ... in the graph text, which ends in [out]; frames are packed BGR24 or BGRA.
#pragma once

#include <cstdint>  // UINT64_C and friends, before FFmpeg's headers

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vlm_bench {

// Owns the graph, one filled frame per source and a reusable output frame. The constructor copies
// the images, so they need not outlive it, and links sources and sink through the filter text; run
// can then be repeated on the same frames. Failures of the checked calls end the process through
// fail.
class FilterGraph {
 public:
  FilterGraph(const std::string& filters, const std::vector<cv::Mat>& inputs, int threads) {
    graph_ = avfilter_graph_alloc();
    // Set before the first filter is created, because libavfilter reads it when it sets up its
    // threading.
    graph_->nb_threads = threads;
    AVFilterInOut* outputs = nullptr;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const cv::Mat& m = inputs[i];
      // A channel count other than 4 is taken as BGR24, so inputs must be 8-bit with 3 or 4
      // channels.
      const AVPixelFormat fmt = m.channels() == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
      AVFrame* frame = av_frame_alloc();
      frame->format = fmt;
      frame->width = m.cols;
      frame->height = m.rows;
      if (av_frame_get_buffer(frame, 0) < 0) fail("av_frame_get_buffer");
      // Copied row by row because the frame's rows may be padded: 100 BGR24 pixels fill 300 bytes,
      // while linesize can be larger.
      for (int r = 0; r < m.rows; ++r) {
        std::copy(m.ptr<uint8_t>(r), m.ptr<uint8_t>(r) + m.cols * m.elemSize(),
                  frame->data[0] + r * frame->linesize[0]);
      }
      frames_.push_back(frame);
      const std::string name = "in" + std::to_string(i);
      const std::string args = "video_size=" + std::to_string(m.cols) + "x" +
                               std::to_string(m.rows) + ":pix_fmt=" + std::to_string(fmt) +
                               ":time_base=1/25:pixel_aspect=1/1";
      AVFilterContext* src = nullptr;
      if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), name.c_str(),
                                       args.c_str(), nullptr, graph_) < 0) {
        fail("buffer source");
      }
      sources_.push_back(src);
      // Seen from the filter text, a source is an open output that feeds its [in0] label, and the
      // sink further down is the open input that takes [out].
      AVFilterInOut* out = avfilter_inout_alloc();
      out->name = av_strdup(name.c_str());
      out->filter_ctx = src;
      out->pad_idx = 0;
      out->next = outputs;
      outputs = out;
    }
    if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph_) < 0) {
      fail("buffer sink");
    }
    AVFilterInOut* in = avfilter_inout_alloc();
    in->name = av_strdup("out");
    in->filter_ctx = sink_;
    in->pad_idx = 0;
    in->next = nullptr;
    if (avfilter_graph_parse_ptr(graph_, filters.c_str(), &in, &outputs, nullptr) < 0 ||
        avfilter_graph_config(graph_, nullptr) < 0) {
      fail(filters.c_str());
    }
    // Parsing updates both lists to what is still unlinked, so the remainder is freed here.
    avfilter_inout_free(&in);
    avfilter_inout_free(&outputs);
    out_ = av_frame_alloc();
  }
  ~FilterGraph() {
    // This also frees the filter contexts, so sources_ and sink_ need no release of their own.
    avfilter_graph_free(&graph_);
    for (AVFrame*& f : frames_) av_frame_free(&f);
    av_frame_free(&out_);
  }
  FilterGraph(const FilterGraph&) = delete;
  FilterGraph& operator=(const FilterGraph&) = delete;

  // One frame on every source through the graph.
  void run() {
    for (size_t i = 0; i < sources_.size(); ++i) {
      // Counted in the sources' 1/25 time base. Equal stamps on all sources let filters with
      // several inputs pair their frames.
      frames_[i]->pts = pts_;
      // KEEP_REF leaves frames_ its own reference; without it the source would take the frame over
      // and the next run would have nothing to send.
      if (av_buffersrc_add_frame_flags(sources_[i], frames_[i], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        fail("add frame");
      }
    }
    ++pts_;
    // The graph has to deliver a frame for each round of inputs; one that first asks for more
    // input ends in fail.
    if (av_buffersink_get_frame(sink_, out_) < 0) fail("get frame");
    av_frame_unref(out_);
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
  }
  AVFilterGraph* graph_ = nullptr;
  std::vector<AVFrame*> frames_;
  std::vector<AVFilterContext*> sources_;
  AVFilterContext* sink_ = nullptr;
  AVFrame* out_ = nullptr;
  int64_t pts_ = 0;
};

}  // namespace vlm_bench
