// Frame conversions at 3840 x 2160 on one thread, each beside the peers on the same frame:
// swscale (sws_scale) and OpenCV (cv::cvtColor); and single-frame capture beside the CLI.
// SideBySide/<format> times frameToMat and every peer of that format in turn in one benchmark
// and gives the ratio to the fastest peer (OpenCV takes only limited-range 8-bit frames).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "av_toolbox/frame_util.h"
#include "stitch/frame_converter.h"
#include "vlm_test/bench_pass.h"
#include "vlm_test/side_by_side.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

// A frame of smooth random content (seeded), every plane filled.
std::shared_ptr<AVFrame> Frame(AVPixelFormat format, AVColorRange range) {
  auto f = vlm::NewAVFrame(kW, kH, format, 32);
  std::mt19937 rng(42);
  for (int p = 0; p < 4 && f->data[p] != nullptr; ++p) {
    // Every format used here is 4:2:0, so the planes after the first have half the rows: 1080
    // against 2160.
    const int rows = p == 0 ? kH : kH / 2;
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
      // Fills the whole line, padding included, with a diagonal ramp plus noise of 0 to 7 that
      // wraps at 256: x 250, y 3 and noise 7 add up to 260 and store 4.
      for (int x = 0; x < f->linesize[p]; ++x) row[x] = static_cast<uint8_t>((x + y + rng() % 8) & 0xff);
      if (format == AV_PIX_FMT_YUV420P10LE) {
        auto* samples = reinterpret_cast<uint16_t*>(row);
        // Two random bytes make a 16-bit value, but a 10-bit sample must stay within 0 to 1023, so
        // the upper six bits are cleared: 0xABCD becomes 0x3CD.
        for (int x = 0; x < f->linesize[p] / 2; ++x) samples[x] &= 0x3ff;
      }
    }
  }
  f->color_range = range;
  return f;
}

void Ours(benchmark::State& state, AVPixelFormat format, AVColorRange range) {
  const auto frame = Frame(format, range);
  // Declared outside the loop, as in the peers, so a buffer that can be reused is not allocated
  // anew in each iteration.
  cv::Mat image;
  for (auto _ : state) {
    frameToMat(frame, image);
    benchmark::DoNotOptimize(image.data);
  }
}

void Swscale(benchmark::State& state, AVPixelFormat format, AVColorRange range, int flags) {
  const auto frame = Frame(format, range);
  // Ten-bit input goes to 16-bit BGR, so its extra precision is not cut to 8 bits.
  const AVPixelFormat dst = format == AV_PIX_FMT_YUV420P10LE ? AV_PIX_FMT_BGR48LE : AV_PIX_FMT_BGR24;
  SwsContext* ctx = sws_getContext(kW, kH, format, kW, kH, dst, flags, nullptr, nullptr, nullptr);
  cv::Mat image(kH, kW, dst == AV_PIX_FMT_BGR24 ? CV_8UC3 : CV_16UC3);
  // Packed BGR has one plane, so only the first pointer and stride are set and swscale writes
  // straight into the matrix. The stride is 3840 x 3 = 11520 bytes for 8-bit output and twice that
  // for 16-bit.
  uint8_t* out[4] = {image.data, nullptr, nullptr, nullptr};
  int lines[4] = {static_cast<int>(image.step), 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, frame->data, frame->linesize, 0, kH, out, lines);
    benchmark::DoNotOptimize(image.data);
  }
  sws_freeContext(ctx);
}

// OpenCV wants the planes packed one after another.
cv::Mat PackedPlanes(const AVFrame& f, AVPixelFormat format) {
  const AVFrame* frame = &f;
  // 3240 rows of 3840 bytes: 2160 of luma, then the chroma in the remaining 1080.
  cv::Mat packed(kH * 3 / 2, kW, CV_8UC1);
  // Copied row by row because a frame's linesize may be larger than the visible width, while the
  // packed picture has no gaps.
  for (int y = 0; y < kH; ++y) std::memcpy(packed.ptr(y), frame->data[0] + y * frame->linesize[0], kW);
  if (format == AV_PIX_FMT_NV12) {
    for (int y = 0; y < kH / 2; ++y) {
      // An interleaved chroma row holds 1920 U and V pairs, which is again kW bytes.
      std::memcpy(packed.ptr(kH + y), frame->data[1] + y * frame->linesize[1], kW);
    }
  } else {
    // `u` runs on from the U plane into the V plane without a reset. Each plane takes 1080 x 1920
    // bytes, the space of 540 full rows, so U starts at row 2160 and V at row 2700. This relies on
    // the matrix being continuous.
    uint8_t* u = packed.ptr(kH);
    for (int p = 1; p <= 2; ++p) {
      for (int y = 0; y < kH / 2; ++y, u += kW / 2) {
        std::memcpy(u, frame->data[p] + y * frame->linesize[p], kW / 2);
      }
    }
  }
  return packed;
}

int CvtColorCode(AVPixelFormat format) {
  // Anything but NV12 is taken as planar with U before V; the callers ask only for 8-bit yuv420p
  // or NV12.
  return format == AV_PIX_FMT_NV12 ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2BGR_I420;
}

void CvtColor(benchmark::State& state, AVPixelFormat format) {
  // This OpenCV setting is process-wide and stays in force for benchmarks that run later.
  cv::setNumThreads(1);
  const auto frame = Frame(format, AVCOL_RANGE_MPEG);
  // Packed once before the loop, so the time shown for cvtColor leaves out the copying that a
  // decoded frame would need first.
  const cv::Mat packed = PackedPlanes(*frame, format);
  const int code = CvtColorCode(format);
  cv::Mat image;
  for (auto _ : state) {
    cv::cvtColor(packed, image, code);
    benchmark::DoNotOptimize(image.data);
  }
}

// frameToMat beside sws_scale (bicubic and fast bilinear, the pool's flags) and, for
// limited-range 8-bit frames, cv::cvtColor, each on one thread into a picture it keeps.
void SideBySide(benchmark::State& state, AVPixelFormat format, AVColorRange range) {
  cv::setNumThreads(1);
  const auto frame = Frame(format, range);
  const bool deep = format == AV_PIX_FMT_YUV420P10LE;
  const AVPixelFormat bgr = deep ? AV_PIX_FMT_BGR48LE : AV_PIX_FMT_BGR24;
  // Both swscale peers write into the one swsImage, which works because the contenders take turns.
  cv::Mat ours, swsImage(kH, kW, deep ? CV_16UC3 : CV_8UC3), cvImage;
  std::vector<SwsContext*> contexts;
  std::vector<vlm_test::Contender> peers;
  for (const auto& [name, flags] : {std::pair<const char*, int>{"sws_bicubic", SWS_BICUBIC},
                                    std::pair<const char*, int>{"sws_fast_bilinear",
                                                                SWS_FAST_BILINEAR}}) {
    SwsContext* ctx =
        sws_getContext(kW, kH, format, kW, kH, bgr, flags, nullptr, nullptr, nullptr);
    contexts.push_back(ctx);
    // ctx is local to one pass of the loop and must be captured by value; frame and swsImage
    // outlive the comparison and can be held by reference.
    peers.push_back({name, [ctx, &frame, &swsImage] {
                       uint8_t* out[4] = {swsImage.data, nullptr, nullptr, nullptr};
                       int lines[4] = {static_cast<int>(swsImage.step), 0, 0, 0};
                       sws_scale(ctx, frame->data, frame->linesize, 0, kH, out, lines);
                       benchmark::DoNotOptimize(swsImage.data);
                     }});
  }
  // Declared outside the block below because the cvtColor peer keeps a reference to it until the
  // comparison has finished.
  cv::Mat packed;
  // yuv420p and nv12 pass this test and meet three peers; yuvj420p, nv12_full and yuv420p10le meet
  // only the two swscale ones.
  if (!deep && range == AVCOL_RANGE_MPEG) {
    packed = PackedPlanes(*frame, format);
    const int code = CvtColorCode(format);
    peers.push_back({"cvtColor", [&packed, &cvImage, code] {
                       cv::cvtColor(packed, cvImage, code);
                       benchmark::DoNotOptimize(cvImage.data);
                     }});
  }
  vlm_test::SideBySide(state,
                       [&] {
                         frameToMat(frame, ours);
                         benchmark::DoNotOptimize(ours.data);
                       },
                       peers);
  // The peers hold these raw contexts, so they may be freed only once the comparison has returned.
  for (SwsContext* ctx : contexts) sws_freeContext(ctx);
}

void ConvertOurs(benchmark::State& state) {
  const auto frame = Frame(AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG);
  FrameConverter converter;
  for (auto _ : state) {
    auto out = converter.ConvertFrameToFormat(frame, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE);
    benchmark::DoNotOptimize(out.get());
  }
}

void ConvertSwscale(benchmark::State& state) {
  const auto frame = Frame(AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG);
  SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_NV12, kW, kH, AV_PIX_FMT_YUV420P,
                                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    // The output frame is allocated within the timed loop, so its cost is part of the swscale
    // figure. Size and sampling stay the same; the conversion amounts to copying luma and
    // splitting the interleaved chroma into two planes.
    auto out = vlm::NewAVFrame(kW, kH, AV_PIX_FMT_YUV420P, 32);
    sws_scale(ctx, frame->data, frame->linesize, 0, kH, out->data, out->linesize);
    benchmark::DoNotOptimize(out.get());
  }
  sws_freeContext(ctx);
}

const std::string& Clip() {
  // Declared before the clip, so the directory is constructed first and destroyed last. The clip
  // is encoded once, on the first call, which both capture benchmarks make before their timed
  // loops.
  static vlm_test::TempDir dir("stitch_bench");
  static const std::string clip = [] {
    const std::string path = dir.File("uhd.mp4");
    // Two seconds at 30 frames per second give 60 frames, and -g 30 limits the keyframe distance,
    // so a keyframe lies at most 30 frames before the 1 s mark that is captured.
    vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                          "-i", "testsrc2=s=3840x2160:r=30", "-t", "2", "-c:v", "libx264",
                          "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p",
                          "-threads", "1", path});
    return path;
  }();
  return clip;
}

void CaptureOurs(benchmark::State& state) {
  const std::string& clip = Clip();
  for (auto _ : state) {
    auto frame = MediaUtil::captureFrame(clip, 1000);
    if (!frame) state.SkipWithError("no frame");
  }
}

void CaptureCli(benchmark::State& state) {
  const std::string& clip = Clip();
  for (auto _ : state) {
    // With -ss ahead of -i, ffmpeg seeks in the input rather than decoding everything up to 1 s,
    // and the null output writes no picture file. Process start-up is part of each iteration.
    if (vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-threads", "1",
                              "-ss", "1", "-i", clip, "-frames:v", "1", "-f", "null", "-"}) != 0) {
      state.SkipWithError("ffmpeg failed");
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(Ours, yuv420p, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Swscale, yuv420p, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, SWS_BICUBIC)
    ->Unit(benchmark::kMillisecond);
// cvtColor is registered only for yuv420p and nv12, as CvtColor builds a limited-range frame and
// PackedPlanes copies 8-bit samples.
BENCHMARK_CAPTURE(CvtColor, yuv420p, AV_PIX_FMT_YUV420P)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, yuvj420p, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Swscale, yuvj420p, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, SWS_BICUBIC)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, nv12, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Swscale, nv12, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, SWS_BICUBIC)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CvtColor, nv12, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);
// Same pixel format as the nv12 case; only the color_range set on the frame differs.
BENCHMARK_CAPTURE(Ours, nv12_full, AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Swscale, nv12_full, AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, SWS_BICUBIC)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, yuv420p10le, AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG)
    ->Unit(benchmark::kMillisecond);
// The ten-bit case uses fast bilinear where the other Swscale cases use bicubic, so its time is
// not directly comparable with theirs.
BENCHMARK_CAPTURE(Swscale, yuv420p10le, AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, SWS_FAST_BILINEAR)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SideBySide, yuv420p, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SideBySide, yuvj420p, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SideBySide, nv12, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SideBySide, nv12_full, AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SideBySide, yuv420p10le, AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(vlm_test::BenchOnePass() ? 0.001 : 3);  // rounds of half a second
BENCHMARK(ConvertOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertSwscale)->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureCli)->Unit(benchmark::kMillisecond);
