// What the render core's GL benchmarks share: one offscreen context on a fixed llvmpipe thread
// count, a seeded random NV12 frame, and the swscale and libyuv peers with the BT.709 matrix.
#pragma once

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <GL/gl.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zelrender_bench {

// The Qt application and offscreen Gfx of one benchmark program. The rasteriser thread count
// is fixed before the first GL screen so runs compare.
class OffscreenGlEnv {
 public:
  OffscreenGlEnv(const char* programName, int threads) : name_(programName) {
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    Oryol::PlatformSetupStage0();
    argv_[0] = name_.data();
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    Oryol::PlatformSetupStage1(app_.get());
    ctx.core()->Setup();
    ctx.gfx()->Setup(Oryol::GfxSetup::Offscreen(nullptr, nullptr));
  }
  bool ok() { return ctx.gfx()->IsValid(); }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QGuiApplication> app_;

 public:
  Oryol::AppContext ctx;
};

// A W x H RGBA8 render target and its pass, filled with seeded noise: the source frame of the
// copy and transfer benchmarks.
struct NoiseTarget {
  Oryol::Id texture, pass;
};
inline NoiseTarget NoiseRenderTarget(Oryol::Gfx& gfx, int w, int h, uint32_t seed = 1) {
  using namespace Oryol;
  NoiseTarget t;
  t.texture = gfx.CreateResource(
      TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None));
  t.pass = gfx.CreateResource(PassSetup::From(t.texture));
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  std::mt19937 rng(seed);
  for (uint8_t& v : pixels) v = uint8_t(rng());
  glBindTexture(GL_TEXTURE_2D, gfx.QueryResourceNativeInfo(t.texture).Texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// W x H NV12, BT.709 video range, every byte drawn from a seeded generator.
inline std::shared_ptr<AVFrame> RandomNv12Frame(int w, int h) {
  std::shared_ptr<AVFrame> frame = vlm::NewAVFrame(w, h, AV_PIX_FMT_NV12, 32);
  std::mt19937 rng(1);
  for (int p = 0; p < 2; p++)
    for (int y = 0; y < (p ? h / 2 : h); y++)
      for (int x = 0; x < w; x++) frame->data[p][y * frame->linesize[p] + x] = uint8_t(rng());
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->colorspace = AVCOL_SPC_BT709;
  return frame;
}

// An offscreen context with one random NV12 frame (and its sample) for the GL side, and an
// RGBA buffer for the peers.
struct Nv12BenchEnv {
  Nv12BenchEnv(const char* programName, int threads, int w, int h)
      : gl(programName, threads), frame(RandomNv12Frame(w, h)),
        sample(std::make_shared<vlm::MediaSample>(frame)) {}
  bool ok() { return gl.ok(); }
  OffscreenGlEnv gl;
  Oryol::AppContext& ctx = gl.ctx;
  std::shared_ptr<AVFrame> frame;
  std::shared_ptr<vlm::MediaSample> sample;
  std::vector<uint8_t> rgba;
};

// A same-size swscale conversion with the BT.709 matrix on both sides (nearest sampling, the
// given ranges and threads); null when swscale refuses. Free with sws_freeContext.
inline SwsContext* NewBt709Sws(int w, int h, AVPixelFormat src, bool srcFull, AVPixelFormat dst,
                               bool dstFull, int threads) {
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", w, 0);
  av_opt_set_int(sws, "srch", h, 0);
  av_opt_set_int(sws, "src_format", src, 0);
  av_opt_set_int(sws, "dstw", w, 0);
  av_opt_set_int(sws, "dsth", h, 0);
  av_opt_set_int(sws, "dst_format", dst, 0);
  av_opt_set_int(sws, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(sws, "threads", threads, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), srcFull ? 1 : 0,
                           sws_getCoefficients(SWS_CS_ITU709), dstFull ? 1 : 0, 0, 1 << 16,
                           1 << 16);
  return sws;
}

// The peers of an NV12 -> RGBA conversion: swscale on `threads` threads, libyuv on one.
inline void RunSwscaleNv12ToRgba(benchmark::State& state, const AVFrame& frame,
                                 std::vector<uint8_t>& rgba, int threads) {
  const int w = frame.width, h = frame.height;
  rgba.resize(size_t(w) * h * 4);
  SwsContext* sws = NewBt709Sws(w, h, AV_PIX_FMT_NV12, false, AV_PIX_FMT_RGBA, true, threads);
  if (!sws) return state.SkipWithError("swscale set-up failed");
  uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {w * 4, 0, 0, 0};
  for (auto _ : state) sws_scale(sws, frame.data, frame.linesize, 0, h, dst, dstStride);
  sws_freeContext(sws);
  state.SetBytesProcessed(state.iterations() * int64_t(w) * h * 3 / 2);
}

inline void RunLibyuvNv12ToAbgr(benchmark::State& state, const AVFrame& frame,
                                std::vector<uint8_t>& rgba) {
  const int w = frame.width, h = frame.height;
  rgba.resize(size_t(w) * h * 4);
  for (auto _ : state)
    libyuv::NV12ToABGR(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1],
                       rgba.data(), w * 4, w, h);
  state.SetBytesProcessed(state.iterations() * int64_t(w) * h * 3 / 2);
}

}  // namespace zelrender_bench
