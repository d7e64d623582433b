// Quality and speed of the multi-frame denoise on a synthetic 1920 × 1080 clip (a textured
// background panning one way, a textured block moving the other, Gaussian noise of sigma 10 on
// the luma), beside FFmpeg's atadenoise and hqdn3d run in this process and OpenCV's
// fastNlMeansDenoisingMulti (window 7). Each row reports fps and the luma PSNR against the
// clean clip; everything runs on 8 threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <tbb/global_control.h>

#include "sequence_denoise/sequence_denoise.h"

namespace {

constexpr int kThreads = 8;
constexpr int kW = 1920, kH = 1080, kFrames = 16;

// The TBB limit holds only while the control object lives, so it is a function static and stays in
// force for the rest of the process once the first benchmark calls this.
tbb::global_control& Threads() {
  static tbb::global_control control(tbb::global_control::max_allowed_parallelism, kThreads);
  cv::setNumThreads(kThreads);
  return control;
}

// Fixed seeds make the picture repeatable. Two noise layers are mixed around mid grey: fine grain,
// and a layer drawn at an eighth of the size and enlarged, so w and h must be at least 8.
cv::Mat Texture(int w, int h, uint64_t seed) {
  cv::Mat fine(h, w, CV_32F), coarse(h / 8, w / 8, CV_32F), up;
  cv::RNG rng(seed);
  rng.fill(fine, cv::RNG::UNIFORM, -1.0, 1.0);
  rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
  // Blurring shrinks the grain: uniform noise in -1..1 has a deviation of about 0.58, and a sigma
  // of 1.5 divides it by about 5.3 to 0.11. The gain of 120 below then leaves roughly 13 grey
  // levels.
  cv::GaussianBlur(fine, fine, cv::Size(0, 0), 1.5);
  cv::resize(coarse, up, fine.size(), 0, 0, cv::INTER_CUBIC);
  cv::Mat t = 128.0f + 120.0f * fine + 45.0f * up, out;
  t.convertTo(out, CV_8U);
  return out;
}

// Both vectors share one index: noisy[k] is clean[k] plus noise, and the scoring relies on that
// pairing.
struct Clip {
  std::vector<cv::Mat> clean;  // luma
  std::vector<cv::Mat> noisy;  // luma
  double input_psnr = 0;
};

const Clip& TheClip() {
  static const Clip clip = [] {
    Clip c;
    // The margin covers the whole pan: the last frame, k = 15, starts at (60, 30) and ends at 1980
    // × 1110, inside the 1984 × 1112 background.
    const cv::Mat background = Texture(kW + 4 * kFrames, kH + 2 * kFrames, 1);
    const cv::Mat block = Texture(400, 300, 2);
    cv::RNG rng(3);
    for (int k = 0; k < kFrames; ++k) {
      // The clone is needed because the crop is only a view; drawing the block into it would leave
      // copies of the block in the background of later frames.
      cv::Mat frame = background(cv::Rect(4 * k, 2 * k, kW, kH)).clone();
      // The block's corner goes from (1200, 400) to (1110, 445), 6 pixels left and 3 down per
      // frame, while the background content shifts 4 left and 2 up.
      block.copyTo(frame(cv::Rect(1200 - 6 * k, 400 + 3 * k, block.cols, block.rows)));
      cv::Mat noise(kH, kW, CV_32F), noisy;
      // One generator runs on through all frames, so each gets different noise, which is what
      // averaging along time can remove.
      rng.fill(noise, cv::RNG::NORMAL, 0.0, 10.0);
      frame.convertTo(noisy, CV_32F);
      noisy += noise;
      // The sum is made in float and saturates only here, so 250 + 12 is stored as 255 instead of
      // wrapping.
      noisy.convertTo(noisy, CV_8U);
      c.clean.push_back(frame);
      c.noisy.push_back(noisy);
    }
    return c;
  }();
  return clip;
}

double Psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

// Averages the decibel values of the frames, not their squared errors. out[i] is compared with
// clean[first + i], so first plus the output count must not exceed kFrames; no output scores 0.
double MeanPsnr(const std::vector<cv::Mat>& out, size_t first = 0) {
  const Clip& clip = TheClip();
  double sum = 0;
  for (size_t i = 0; i < out.size(); ++i) sum += Psnr(out[i], clip.clean[first + i]);
  return out.empty() ? 0 : sum / static_cast<double>(out.size());
}

// frames is the total over all iterations, because kIsRate divides it by the whole measured time.
// Noise of sigma 10 alone gives 20·log10(255 / 10), about 28.1 dB, a yardstick for the noisy
// figure.
void Report(benchmark::State& state, double frames, double psnr) {
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["psnr_dB"] = psnr;
  double in = 0;
  for (int k = 0; k < kFrames; ++k) in += Psnr(TheClip().noisy[k], TheClip().clean[k]);
  state.counters["noisy_psnr_dB"] = in / kFrames;
}

void BM_SequenceDenoise_Cpu(benchmark::State& state) {
  Threads();
  const Clip& clip = TheClip();
  std::vector<cv::Mat> input;
  for (const cv::Mat& luma : clip.noisy) {
    // The I420 buffer has 1620 rows, 1080 of luma and 540 of chroma; 128 is neutral chroma, so the
    // picture stays grey.
    cv::Mat yuv(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(128));
    luma.copyTo(yuv.rowRange(0, kH));
    input.push_back(yuv);
  }
  std::vector<cv::Mat> luma_out;
  double frames = 0;
  for (auto _ : state) {
    // A stream that has been drained accepts no more frames, so each iteration opens a new
    // denoiser, and its set-up counts in the time.
    lumo::sequenceDenoise denoise;
    denoise.open(lumo::CPU);
    denoise.setPixelFormat(lumo::YUV420);
    luma_out.clear();
    std::vector<cv::Mat> out;
    // The extra step at k == kFrames passes an empty frame to drain the window. Code -20 below is
    // normal while the window fills.
    for (int k = 0; k <= kFrames; ++k) {
      const lumo::aError err = denoise.denoiseVideoFrame(k < kFrames ? input[k] : cv::Mat(), out);
      if (err.code != 0 && err.code != -20) state.SkipWithError("denoise failed");
      for (const cv::Mat& f : out) luma_out.push_back(f.rowRange(0, kH));
    }
    frames += kFrames;
  }
  // luma_out is cleared per iteration, so the PSNR is that of the last run, while frames covers
  // all of them.
  Report(state, frames, MeanPsnr(luma_out));
}

// A grey video through one FFmpeg filter, every frame out (the graph is flushed at the end).
std::vector<cv::Mat> RunFilter(const std::string& filter, const std::vector<cv::Mat>& frames) {
  AVFilterGraph* graph = avfilter_graph_alloc();
  // The thread count has to be set before any filter is added to the graph.
  graph->nb_threads = kThreads;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  const std::string args = "video_size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                           ":pix_fmt=" + std::to_string(AV_PIX_FMT_GRAY8) +
                           ":time_base=1/25:pixel_aspect=1/1";
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0) {
    std::fprintf(stderr, "filter graph failed\n");
    std::abort();
  }
  // The names are seen from the filter string: the source's output feeds its [in] label and the
  // sink takes its [out]. They are duplicated because avfilter_inout_free releases them.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = src;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  if (avfilter_graph_parse_ptr(graph, filter.c_str(), &inputs, &outputs, nullptr) < 0 ||
      avfilter_graph_config(graph, nullptr) < 0) {
    std::fprintf(stderr, "%s failed\n", filter.c_str());
    std::abort();
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  std::vector<cv::Mat> result;
  AVFrame* out = av_frame_alloc();
  auto drain = [&] {
    while (av_buffersink_get_frame(sink, out) >= 0) {
      // Rows may be padded, so linesize is the step. The view borrows the frame's buffer and must
      // be cloned before the unref.
      cv::Mat view(out->height, out->width, CV_8UC1, out->data[0], static_cast<size_t>(out->linesize[0]));
      result.push_back(view.clone());
      av_frame_unref(out);
    }
  };
  for (size_t k = 0; k < frames.size(); ++k) {
    AVFrame* in = av_frame_alloc();
    in->format = AV_PIX_FMT_GRAY8;
    in->width = kW;
    in->height = kH;
    in->pts = static_cast<int64_t>(k);
    if (av_frame_get_buffer(in, 0) < 0) {
      std::fprintf(stderr, "av_frame_get_buffer failed\n");
      std::abort();
    }
    for (int r = 0; r < kH; ++r) std::copy(frames[k].ptr(r), frames[k].ptr(r) + kW, in->data[0] + r * in->linesize[0]);
    const int added = av_buffersrc_add_frame(src, in);
    // On success the source has taken the reference and only the empty shell is freed; on failure
    // this releases the data too, hence the free before the check.
    av_frame_free(&in);
    if (added < 0) {
      std::fprintf(stderr, "add frame failed\n");
      std::abort();
    }
    drain();
  }
  // A null frame marks the end of the stream, so a filter that looks ahead releases the frames it
  // still holds, and the second drain collects them.
  if (av_buffersrc_add_frame(src, nullptr) < 0) {
    std::fprintf(stderr, "flush failed\n");
    std::abort();
  }
  drain();
  av_frame_free(&out);
  avfilter_graph_free(&graph);
  return result;
}

void Peer(benchmark::State& state, const std::string& filter) {
  Threads();
  std::vector<cv::Mat> out;
  double frames = 0;
  for (auto _ : state) {
    out = RunFilter(filter, TheClip().noisy);
    frames += kFrames;
  }
  // Scoring pairs frames by index, so a filter must return all 16.
  if (out.size() != static_cast<size_t>(kFrames)) state.SkipWithError("frames lost");
  Report(state, frames, MeanPsnr(out));
}

void BM_FFmpeg_Atadenoise(benchmark::State& state) { Peer(state, "[in]atadenoise[out]"); }
void BM_FFmpeg_Hqdn3d(benchmark::State& state) { Peer(state, "[in]hqdn3d[out]"); }

// One output frame (the middle of the first window of seven) per iteration: about seconds.
void BM_OpenCV_FastNlMeansMulti(benchmark::State& state) {
  Threads();
  const Clip& clip = TheClip();
  cv::Mat out;
  double frames = 0;
  for (auto _ : state) {
    // Index 3 with a temporal window of 7 reads frames 0 to 6, so the scores below use frame 3
    // alone and not the clip's mean.
    cv::fastNlMeansDenoisingMulti(clip.noisy, out, 3, 7, 10.0f, 7, 21);
    frames += 1;
  }
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["psnr_dB"] = Psnr(out, clip.clean[3]);
  state.counters["noisy_psnr_dB"] = Psnr(clip.noisy[3], clip.clean[3]);
}

BENCHMARK(BM_SequenceDenoise_Cpu)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FFmpeg_Atadenoise)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FFmpeg_Hqdn3d)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenCV_FastNlMeansMulti)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
