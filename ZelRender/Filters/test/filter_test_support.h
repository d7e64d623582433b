// What the filter tests share: RGBA8 textures made from cv::Mat, pooled passes read back into
// cv::Mat (row 0 is the bottom row, as GL stores it), and comparison with a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>

#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"

namespace filter_test {

inline Oryol::Id TextureFromMat(Oryol::Gfx& gfx, const cv::Mat& rgba, bool linear = false) {
  using namespace Oryol;
  cv::Mat m = rgba.isContinuous() ? rgba : rgba.clone();
  const int size = int(m.total() * m.elemSize());
  TextureSetup ts = TextureSetup::FromPixelData2D(m.cols, m.rows, 1, PixelFormat::RGBA8, TextureSetup());
  ts.Sampler.MinFilter = linear ? TextureFilterMode::Linear : TextureFilterMode::Nearest;
  ts.Sampler.MagFilter = ts.Sampler.MinFilter;
  ts.Sampler.WrapU = TextureWrapMode::ClampToEdge;
  ts.Sampler.WrapV = TextureWrapMode::ClampToEdge;
  ts.ImageData.NumMipMaps = 1;
  ts.ImageData.NumFaces = 1;
  ts.ImageData.Offsets[0][0] = 0;
  ts.ImageData.Sizes[0][0] = size;
  return gfx.CreateResource(ts, m.data, size);
}

inline Oryol::Id ColorOf(const Oryol::RenderPassItem& pass) {
  return pass.passSetup.ColorAttachments[0].Texture;
}

inline cv::Mat ReadPass(Oryol::Gfx& gfx, const Oryol::RenderPassItem& pass) {
  cv::Mat out(pass.textureSetup.Height, pass.textureSetup.Width, CV_8UC4, cv::Scalar::all(0));
  gfx.ReadFrame(0, 0, out.cols, out.rows, Oryol::PixelFormat::RGBA8, out.data, pass.passId);
  return out;
}

inline cv::Mat ReadDefault(Oryol::Gfx& gfx, int w, int h) {
  cv::Mat out(h, w, CV_8UC4, cv::Scalar::all(0));
  gfx.ReadFrame(0, 0, w, h, Oryol::PixelFormat::RGBA8, out.data);
  return out;
}

// Largest absolute difference over all channels (CV_8UC4 against CV_8UC4 or CV_32FC4 in 0-255).
inline double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat fa, fb;
  a.convertTo(fa, CV_32F);
  b.convertTo(fb, CV_32F);
  return cv::norm(fa, fb, cv::NORM_INF);
}

inline cv::Mat Noise(int w, int h, uint64_t seed, bool opaque = false) {
  cv::Mat m(h, w, CV_8UC4);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  if (opaque) {
    std::vector<cv::Mat> ch;
    cv::split(m, ch);
    ch[3].setTo(255);
    cv::merge(ch, m);
  }
  return m;
}

}  // namespace filter_test
