// Speed of the colour conversions against cv::cvtColor and libyuv on the same pictures, on one
// thread and on all cores. The peers round and average chroma differently: compare speed only.
//
// SideBySide/... times ours through lumo::ConvertImageFormat (the call the programs make), libyuv
// and OpenCV in turn on one thread, each into a destination allocated before timing, for these
// pairs and their four-byte forms. Counters: vs_libyuv, libyuv's median time over ours (1 or
// more: ours is at least as fast), and ratio, the faster peer's over ours.
//
// Peers without a direct form: OpenCV 4.6 has no BGR-to-NV12 (its I420 form stands in), libyuv
// has no RGB24-to-NV12 (RGB24ToI420 then MergeUVPlane) and keeps 4:4:4 in three planes. libyuv is
// single-threaded; on all cores it runs over bands of rows on the tree's parallel loop.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Utils/cvt_color.h"
#include "Utils/cvt_color_kernels.h"
#include "kerfabase/parallel_rows.h"
#include "vlm_test/side_by_side.h"

namespace {

using lumo::ePixelFormat;

// kLumoVideo: the same conversion in BT.709 video range (grey: BT.709 full range). kLumoSse41
// and kLumoSse2: kLumo on the narrower instruction sets, for the gain of the wider ones.
enum class Peer { kLumo, kLumoVideo, kLumoSse41, kLumoSse2, kOpenCV, kLibyuv };
const char* PeerName(Peer p) {
  switch (p) {
    case Peer::kLumo:
      return "lumo";
    case Peer::kLumoSse41:
      return "lumo_sse4.1";
    case Peer::kLumoSse2:
      return "lumo_sse2";
    case Peer::kLumoVideo:
      return "lumo_bt709_video";
    case Peer::kOpenCV:
      return "opencv";
    case Peer::kLibyuv:
      return "libyuv";
  }
  return "";
}

enum class Conversion {
  kBgrToNv12,
  kBgrToYuv420,
  kNv12ToBgr,
  kYuv420ToBgr,
  kBgraToYuv444,
  kYuv444ToBgra,
  kBgrToGray,
  kBgraToNv12,
  kBgraToYuv420,
  kNv12ToBgra,
  kYuv420ToBgra,
  kBgraToGray
};
// CV_8UC1 as src_type is taken to mean a 4:2:0 picture: both benchmark functions then give the
// source 3h/2 rows, so 800x400 becomes a Mat of 600 rows. A grey source would need a test of its
// own.
struct ConversionInfo {
  Conversion id;
  const char* name;
  ePixelFormat from, to;
  int src_type;  // of the source Mat (4:2:0: CV_8UC1 of 3h/2 rows)
};
const ConversionInfo kConversions[] = {
    {Conversion::kBgrToNv12, "BGR24_to_NV12", lumo::BGR24, lumo::NV12, CV_8UC3},
    {Conversion::kBgrToYuv420, "BGR24_to_YUV420", lumo::BGR24, lumo::YUV420, CV_8UC3},
    {Conversion::kNv12ToBgr, "NV12_to_BGR24", lumo::NV12, lumo::BGR24, CV_8UC1},
    {Conversion::kYuv420ToBgr, "YUV420_to_BGR24", lumo::YUV420, lumo::BGR24, CV_8UC1},
    {Conversion::kBgraToYuv444, "BGRA32_to_YUV444", lumo::BGRA32, lumo::YUV444, CV_8UC4},
    {Conversion::kYuv444ToBgra, "YUV444_to_BGRA32", lumo::YUV444, lumo::BGRA32, CV_8UC3},
    {Conversion::kBgrToGray, "BGR24_to_GRAY", lumo::BGR24, lumo::GRAY, CV_8UC3},
};
// Only in the side-by-side runs.
const ConversionInfo kFourByteConversions[] = {
    {Conversion::kBgraToNv12, "BGRA32_to_NV12", lumo::BGRA32, lumo::NV12, CV_8UC4},
    {Conversion::kBgraToYuv420, "BGRA32_to_YUV420", lumo::BGRA32, lumo::YUV420, CV_8UC4},
    {Conversion::kNv12ToBgra, "NV12_to_BGRA32", lumo::NV12, lumo::BGRA32, CV_8UC1},
    {Conversion::kYuv420ToBgra, "YUV420_to_BGRA32", lumo::YUV420, lumo::BGRA32, CV_8UC1},
    {Conversion::kBgraToGray, "BGRA32_to_GRAY", lumo::BGRA32, lumo::GRAY, CV_8UC4},
};

// Planes for the libyuv calls (it has no packed 4:4:4 and no direct NV12 encoder).
struct YuvPlanes {
  // Members are initialised in declaration order, so cw and ch must stay declared before u, and u
  // before v, whose size is taken from it. For 800x400 each chroma plane holds 400 * 200 = 80,000
  // bytes, or 320,000 with full_chroma.
  YuvPlanes(int w, int h, bool full_chroma)
      : cw(full_chroma ? w : w / 2),
        ch(full_chroma ? h : h / 2),
        u(static_cast<size_t>(cw) * ch),
        v(u.size()),
        y(static_cast<size_t>(w) * h) {
    // Random bytes matter for the 4:4:4 decode, which reads these planes instead of the source
    // Mat; the fixed seed gives the same picture on each run.
    cv::RNG rng(3);
    for (auto* p : {&u, &v, &y})
      rng.fill(cv::Mat(1, static_cast<int>(p->size()), CV_8UC1, p->data()), cv::RNG::UNIFORM, 0,
               256);
  }
  int cw, ch;
  std::vector<uint8_t> u, v, y;
};

// Runs band(first_row, rows) over the picture: whole on one thread, in bands of 16 rows on all.
template <typename Band>
void Bands(int h, bool all_cores, const Band& band) {
  if (!all_cores) {
    band(0, h);
    return;
  }
  // The band height must be even: y0 / 2 is then an exact chroma row and no two bands write the
  // same one.
  constexpr int kRows = 16;
  // The count is rounded up and the last band takes what is left: 400 rows make 25 full bands,
  // while 40 rows would make three, of 16, 16 and 8.
  kerfa::ParallelForEach(0, (h + kRows - 1) / kRows, 1, [&](int i) {
    const int y0 = i * kRows;
    band(y0, std::min(kRows, h - y0));
  });
}

// Runs one conversion straight into memory allocated by the caller. dst is not created or checked
// here, so it must already have the output's size and type, and the 4:2:0 Mats must be continuous,
// since w serves as their row stride. libyuv names its packed formats by word rather than byte
// order: its RGB24 is B, G, R in memory and its ARGB is B, G, R, A, which is why they stand for
// BGR24 and BGRA32.
void RunLibyuv(Conversion c, const cv::Mat& src, cv::Mat& dst, YuvPlanes& p, int w, int h,
               bool mt) {
  switch (c) {
    case Conversion::kBgrToNv12:
      Bands(h, mt, [&](int y0, int n) {
        // Y lands in dst at once, chroma in the scratch planes of p. A band starting at row 32 of
        // an 800-wide picture begins at chroma row 16, byte 16 * 400 = 6,400.
        libyuv::RGB24ToI420(src.ptr(y0), static_cast<int>(src.step), dst.ptr(y0), w,
                            p.u.data() + (y0 / 2) * p.cw, p.cw, p.v.data() + (y0 / 2) * p.cw, p.cw,
                            w, n);
        // Must follow the split conversion of the same band, whose U and V rows it interleaves.
        // The NV12 chroma starts at row h of dst, so for h = 400 the band at row 32 writes from
        // row 416.
        libyuv::MergeUVPlane(p.u.data() + (y0 / 2) * p.cw, p.cw, p.v.data() + (y0 / 2) * p.cw, p.cw,
                             dst.ptr(h + y0 / 2), w, p.cw, n / 2);
      });
      break;
    case Conversion::kBgrToYuv420: {
      // U follows the h luma rows and V follows U without a gap. At 800x400, U starts at byte
      // 320,000 and V 80,000 bytes later, which is row 500.
      uint8_t* u = dst.ptr(h);
      uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
      Bands(h, mt, [&](int y0, int n) {
        libyuv::RGB24ToI420(src.ptr(y0), static_cast<int>(src.step), dst.ptr(y0), w,
                            u + (y0 / 2) * (w / 2), w / 2, v + (y0 / 2) * (w / 2), w / 2, w, n);
      });
      break;
    }
    case Conversion::kNv12ToBgr:
      Bands(h, mt, [&](int y0, int n) {
        libyuv::NV12ToRGB24(src.ptr(y0), w, src.ptr(h + y0 / 2), w, dst.ptr(y0),
                            static_cast<int>(dst.step), w, n);
      });
      break;
    case Conversion::kYuv420ToBgr: {
      const uint8_t* u = src.ptr(h);
      const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
      Bands(h, mt, [&](int y0, int n) {
        libyuv::I420ToRGB24(src.ptr(y0), w, u + (y0 / 2) * (w / 2), w / 2, v + (y0 / 2) * (w / 2),
                            w / 2, dst.ptr(y0), static_cast<int>(dst.step), w, n);
      });
      break;
    }
    case Conversion::kBgraToYuv444:
      Bands(h, mt, [&](int y0, int n) {
        // The result stays in the three planes of p and dst is left unwritten. The planes must
        // have been built with full_chroma, as the offsets y0 * w assume a chroma row of w bytes.
        libyuv::ARGBToI444(src.ptr(y0), static_cast<int>(src.step), p.y.data() + y0 * w, w,
                           p.u.data() + y0 * w, w, p.v.data() + y0 * w, w, w, n);
      });
      break;
    case Conversion::kYuv444ToBgra:
      Bands(h, mt, [&](int y0, int n) {
        // Takes its input from the planes of p, not from src, because I444 is planar while src
        // holds three interleaved channels.
        libyuv::I444ToARGB(p.y.data() + y0 * w, w, p.u.data() + y0 * w, w, p.v.data() + y0 * w, w,
                           dst.ptr(y0), static_cast<int>(dst.step), w, n);
      });
      break;
    case Conversion::kBgrToGray:
      Bands(h, mt, [&](int y0, int n) {
        // J400 is libyuv's full-range grey; its I400 would be video range.
        libyuv::RGB24ToJ400(src.ptr(y0), static_cast<int>(src.step), dst.ptr(y0),
                            static_cast<int>(dst.step), w, n);
      });
      break;
    case Conversion::kBgraToNv12:
      Bands(h, mt, [&](int y0, int n) {
        libyuv::ARGBToNV12(src.ptr(y0), static_cast<int>(src.step), dst.ptr(y0), w,
                           dst.ptr(h + y0 / 2), w, w, n);
      });
      break;
    case Conversion::kBgraToYuv420: {
      uint8_t* u = dst.ptr(h);
      uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
      Bands(h, mt, [&](int y0, int n) {
        libyuv::ARGBToI420(src.ptr(y0), static_cast<int>(src.step), dst.ptr(y0), w,
                           u + (y0 / 2) * (w / 2), w / 2, v + (y0 / 2) * (w / 2), w / 2, w, n);
      });
      break;
    }
    case Conversion::kNv12ToBgra:
      Bands(h, mt, [&](int y0, int n) {
        libyuv::NV12ToARGB(src.ptr(y0), w, src.ptr(h + y0 / 2), w, dst.ptr(y0),
                           static_cast<int>(dst.step), w, n);
      });
      break;
    case Conversion::kYuv420ToBgra: {
      const uint8_t* u = src.ptr(h);
      const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
      Bands(h, mt, [&](int y0, int n) {
        libyuv::I420ToARGB(src.ptr(y0), w, u + (y0 / 2) * (w / 2), w / 2, v + (y0 / 2) * (w / 2),
                           w / 2, dst.ptr(y0), static_cast<int>(dst.step), w, n);
      });
      break;
    }
    case Conversion::kBgraToGray:
      Bands(h, mt, [&](int y0, int n) {
        libyuv::ARGBToJ400(src.ptr(y0), static_cast<int>(src.step), dst.ptr(y0),
                           static_cast<int>(dst.step), w, n);
      });
      break;
  }
}

int OpenCVCode(Conversion c) {
  switch (c) {
    case Conversion::kBgrToNv12:
    case Conversion::kBgrToYuv420:
      // The I420 codes give the same number of bytes and the same Mat shape as NV12, so either
      // layout fits one destination.
      return cv::COLOR_BGR2YUV_I420;
    case Conversion::kNv12ToBgr:
      return cv::COLOR_YUV2BGR_NV12;
    case Conversion::kYuv420ToBgr:
      return cv::COLOR_YUV2BGR_I420;
    case Conversion::kBgraToYuv444:
      // This code accepts three or four source channels and writes three, so the alpha byte is
      // dropped.
      return cv::COLOR_BGR2YUV;
    case Conversion::kYuv444ToBgra:
      return cv::COLOR_YUV2BGR;
    case Conversion::kBgrToGray:
      return cv::COLOR_BGR2GRAY;
    case Conversion::kBgraToNv12:
    case Conversion::kBgraToYuv420:
      return cv::COLOR_BGRA2YUV_I420;
    case Conversion::kNv12ToBgra:
      return cv::COLOR_YUV2BGRA_NV12;
    case Conversion::kYuv420ToBgra:
      return cv::COLOR_YUV2BGRA_I420;
    case Conversion::kBgraToGray:
      return cv::COLOR_BGRA2GRAY;
  }
  return -1;
}

// Ours through the public entry with the programs' settings (BT.601, full range; the kernels of
// the best instruction set), libyuv and OpenCV in turn, on one thread: the global limit of one
// makes the entry's row loop run inline on the calling thread.
void BM_SideBySide(benchmark::State& state, ConversionInfo conv, int w, int h) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  cv::setNumThreads(1);
  lumo::UseBestCvtIsa();
  const int src_rows = conv.src_type == CV_8UC1 ? h * 3 / 2 : h;
  cv::Mat src(src_rows, w, conv.src_type);
  cv::RNG rng(1);
  rng.fill(src, cv::RNG::UNIFORM, 0, 256);
  cv::Mat ours, yuv, cv_out;
  YuvPlanes planes(w, h,
                   conv.id == Conversion::kBgraToYuv444 || conv.id == Conversion::kYuv444ToBgra);
  // This untimed call allocates ours and proves that the pair is supported, so the timed one can
  // ignore its result.
  if (lumo::ConvertImageFormat(src, conv.from, conv.to, ours, false).code != 0) {
    state.SkipWithError("conversion failed");
    return;
  }
  yuv.create(ours.size(), ours.type());
  const int code = OpenCVCode(conv.id);
  // Zero lets OpenCV derive the channel count from the code, which for COLOR_YUV2BGR would be
  // three instead of BGRA's four.
  const int cv_cn = conv.id == Conversion::kYuv444ToBgra ? 4 : 0;
  vlm_test::SideBySide(
      state,
      [&] {
        lumo::ConvertImageFormat(src, conv.from, conv.to, ours, false);
        benchmark::DoNotOptimize(ours.data);
      },
      {{"libyuv",
        [&] {
          RunLibyuv(conv.id, src, yuv, planes, w, h, false);
          benchmark::DoNotOptimize(yuv.data);
        }},
       {"opencv", [&] {
          cv::cvtColor(src, cv_out, code, cv_cn);
          benchmark::DoNotOptimize(cv_out.data);
        }}});
  // Avoids dividing by zero, and skips the ratio when no time was recorded, since a counter that
  // was never set reads as 0. With libyuv at 6 ms and ours at 3 ms, vs_libyuv is 2.
  if (state.counters["ours_ms"] > 0) {
    state.counters["vs_libyuv"] = state.counters["libyuv_ms"] / state.counters["ours_ms"];
  }
}

void BM_Convert(benchmark::State& state, ConversionInfo conv, Peer peer, int w, int h,
                bool all_cores) {
  const int threads = all_cores ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  cv::setNumThreads(threads);
  const lumo::CvtIsa isa = peer == Peer::kLumoSse41  ? lumo::CvtIsa::kSse41
                           : peer == Peer::kLumoSse2 ? lumo::CvtIsa::kSse2
                                                     : lumo::CvtIsaInUse();
  if (!lumo::ForceCvtIsa(isa)) {
    state.SkipWithError("instruction set not available");
    return;
  }

  const int src_rows = conv.src_type == CV_8UC1 ? h * 3 / 2 : h;
  cv::Mat src(src_rows, w, conv.src_type);
  cv::RNG rng(1);
  rng.fill(src, cv::RNG::UNIFORM, 0, 256);
  cv::Mat dst;
  YuvPlanes planes(w, h,
                   conv.id == Conversion::kBgraToYuv444 || conv.id == Conversion::kYuv444ToBgra);
  // Allocate outside the timed loop, as every peer reuses its destination.
  if (lumo::ConvertImageFormat(src, conv.from, conv.to, dst, false).code != 0) {
    state.SkipWithError("conversion failed");
    return;
  }

  for (auto _ : state) {
    switch (peer) {
      case Peer::kLumo:
      case Peer::kLumoSse41:
      case Peer::kLumoSse2:
        lumo::ConvertImageFormat(src, conv.from, conv.to, dst, false);
        break;
      case Peer::kLumoVideo:
        // GetRGBtoGRAYFun has kernels for full range alone. Asking for VIDEO grey would return
        // kErrNotImplement, which this loop does not look at, and the time measured would be that
        // of a refusal.
        lumo::ConvertImageFormat(src, conv.from, conv.to, dst, false,
                                 conv.id == Conversion::kBgrToGray ? lumo::FULL : lumo::VIDEO,
                                 lumo::BT709);
        break;
      case Peer::kOpenCV:
        if (conv.id == Conversion::kYuv444ToBgra) {
          // Without the 4, OpenCV would produce three channels and replace the four-channel dst.
          cv::cvtColor(src, dst, OpenCVCode(conv.id), 4);
        } else {
          // For BGR24 to NV12 this writes I420 into a dst shaped for NV12; both are CV_8UC1 with
          // 3h/2 rows, so dst is not reallocated.
          cv::cvtColor(src, dst, OpenCVCode(conv.id), 0);
        }
        break;
      case Peer::kLibyuv:
        RunLibyuv(conv.id, src, dst, planes, w, h, all_cores);
        break;
    }
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  // Items are pixels: an 800x400 picture adds 320,000 per iteration, so the reported rate is
  // pixels per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
  // Later benchmarks take CvtIsaInUse() as their set, so a narrowed choice must not outlast this
  // run.
  lumo::UseBestCvtIsa();
}

// Registers 164 benchmarks: 7 conversions at 2 sizes with 6 peers on one thread and 4 on all cores
// make 140, and 12 conversions at 2 sizes side by side add 24.
int RegisterAll() {
  const int sizes[][2] = {{800, 400}, {5760, 2880}};
  for (bool all_cores : {false, true}) {
    for (const auto& size : sizes) {
      for (const ConversionInfo& conv : kConversions) {
        for (Peer peer : {Peer::kLumo, Peer::kLumoVideo, Peer::kLumoSse41, Peer::kLumoSse2,
                          Peer::kOpenCV, Peer::kLibyuv}) {
          if (all_cores && (peer == Peer::kLumoSse41 || peer == Peer::kLumoSse2)) continue;
          // Yields names such as "BGR24_to_NV12/800x400/one_thread/lumo".
          const std::string name = std::string(conv.name) + "/" + std::to_string(size[0]) + "x" +
                                   std::to_string(size[1]) + "/" +
                                   (all_cores ? "all_cores" : "one_thread") + "/" + PeerName(peer);
          // Wall time is used because on all cores much of the work runs on other threads, which
          // the calling thread's CPU time would miss.
          benchmark::RegisterBenchmark(name.c_str(), BM_Convert, conv, peer, size[0], size[1],
                                       all_cores)
              ->Unit(benchmark::kMicrosecond)
              ->UseRealTime();
        }
      }
    }
  }
  for (const auto& size : sizes) {
    std::vector<ConversionInfo> all(std::begin(kConversions), std::end(kConversions));
    all.insert(all.end(), std::begin(kFourByteConversions), std::end(kFourByteConversions));
    {
      for (const ConversionInfo& conv : all) {
        const std::string name = std::string("SideBySide/") + conv.name + "/" +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]);
        benchmark::RegisterBenchmark(name.c_str(), BM_SideBySide, conv, size[0], size[1])
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
  return 0;
}
// Initialising this constant runs the registration before main, ahead of the point where the
// library picks what to run; the value itself has no use.
const int kRegistered = RegisterAll();

}  // namespace
