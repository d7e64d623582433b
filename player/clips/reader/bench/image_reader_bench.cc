// A 6000x4000 JPEG made with ffmpeg at start-up: stb's decode (the reader's decoder) beside
// cv::imdecode, both from the same bytes in memory; the RGBA to I420 conversion with libyuv
// beside cv::cvtColor(COLOR_RGBA2YUV_I420) on the same pixels, one thread each; and NextSample
// once the picture is decoded (a frame reference, target under 50 us).
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <stb/stb_image.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "kerfabase/file_util.h"
#include "logging/llog.h"
#include "reader/ImageClipReader.h"
#include "vlm_test/test_support.h"

namespace vlm {
namespace {

// Both must match the size in the testsrc2 argument below, because the raw buffers are sized from
// them: kW * kH * 4 is 96,000,000 bytes of RGBA.
constexpr int kW = 6000;
constexpr int kH = 4000;

const std::string& JpegBytes() {
  // The string is allocated once and left alive until the process ends, so the returned reference
  // stays valid in every benchmark.
  static const std::string* const bytes = [] {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    static vlm_test::TempDir dir("image_bench");
    const std::string path = dir.File("big.jpg");
    vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=6000x4000:rate=1", "-frames:v", "1", "-q:v", "3", path});
    auto* out = new std::string();
    kerfa::ReadFileToString(path, out);
    return out;
  }();
  return *bytes;
}

void BM_StbDecode(benchmark::State& state) {
  const std::string& b = JpegBytes();
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    // The final 4 asks stb for RGBA output whatever the file holds; n receives the channel count
    // of the file itself.
    stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(b.data()),
                                       static_cast<int>(b.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(p);
    stbi_image_free(p);
  }
}
BENCHMARK(BM_StbDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvImdecode(benchmark::State& state) {
  // Keeps OpenCV from spreading work over several threads, as stb decodes on one.
  cv::setNumThreads(1);
  const std::string& b = JpegBytes();
  // Wraps the JPEG bytes as a one-row matrix without copying them. The const_cast is there only
  // because the constructor takes a mutable pointer; imdecode just reads. The result has three
  // channels in BGR order, where the stb benchmark produces four.
  const cv::Mat buf(1, static_cast<int>(b.size()), CV_8U, const_cast<char*>(b.data()));
  for (auto _ : state) {
    cv::Mat m = cv::imdecode(buf, cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(m.data);
  }
}
BENCHMARK(BM_CvImdecode)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<uint8_t>& Rgba() {
  static const std::vector<uint8_t>* const rgba = [] {
    const std::string& b = JpegBytes();
    int w = 0, h = 0, n = 0;
    stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(b.data()),
                                       static_cast<int>(b.size()), &w, &h, &n, 4);
    // Copies the pixels into a vector so that stb's buffer can be freed with its own function.
    // Both conversion benchmarks then read this one picture.
    auto* out = new std::vector<uint8_t>(p, p + static_cast<size_t>(kW) * kH * 4);
    stbi_image_free(p);
    return out;
  }();
  return *rgba;
}

void BM_LibyuvABGRToI420(benchmark::State& state) {
  const std::vector<uint8_t>& rgba = Rgba();
  // Allocated outside the loop, so only the conversion is timed. The Y plane is 6000x4000 and the
  // two chroma planes are 3000x2000 each.
  std::shared_ptr<AVFrame> f = NewAVFrame(kW, kH, AV_PIX_FMT_YUV420P, 32);
  for (auto _ : state) {
    // libyuv names formats by the little-endian word, so its ABGR is the byte order R, G, B, A
    // that stb writes. RGBAToI420 would read the channels in the wrong order.
    libyuv::ABGRToI420(rgba.data(), kW * 4, f->data[0], f->linesize[0], f->data[1],
                       f->linesize[1], f->data[2], f->linesize[2], kW, kH);
    // Makes the compiler treat the written planes as observed, so the conversion cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibyuvABGRToI420)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvCvtColorRGBA2YUV_I420(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat rgba(kH, kW, CV_8UC4, const_cast<uint8_t*>(Rgba().data()));
  // The first pass allocates this matrix and later ones reuse it. OpenCV stacks the three planes
  // in one channel: 4000 * 3 / 2 = 6000 rows of 6000 bytes.
  cv::Mat yuv;
  for (auto _ : state) {
    cv::cvtColor(rgba, yuv, cv::COLOR_RGBA2YUV_I420);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CvCvtColorRGBA2YUV_I420)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NextSampleDecoded(benchmark::State& state) {
  Configuration::GetInstance().minLevel = LOG_LEVEL_W;
  auto config = std::make_shared<ImageClipConfig>();
  // The clip supplies a frame that is already decoded, so no image file or JPEG decode is
  // involved.
  config->isRawBuf = true;
  config->rawFrame = NewAVFrame(kW, kH, AV_PIX_FMT_YUV420P, 32);
  // At 30 fps this span holds 1e9 / 1000 * 30 = 30,000,000 frames. A short clip would reach its
  // end during the loop, and the calls after that would time an empty result instead of a frame
  // reference.
  config->durationMs = 1e9;
  config->fps = 30;
  auto clip = std::make_shared<ImageClip>(config);
  clip->Build("video", 0, 0, 0, 0);
  ImageClipReader reader(clip, std::make_shared<Interrupter>(), PreviewerOptions{});
  std::shared_ptr<MediaSample> s;
  reader.NextSample(&s);  // waits for the decode once
  for (auto _ : state) {
    reader.NextSample(&s);
    benchmark::DoNotOptimize(s.get());
  }
}
BENCHMARK(BM_NextSampleDecoded)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vlm
