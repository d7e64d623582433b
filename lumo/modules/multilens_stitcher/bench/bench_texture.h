// Seeded smooth textures standing in for lens images in the benchmarks.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace bench_texture {

// A size x size image of the type: uniform noise on a 1/16 grid, upscaled bicubically.
inline cv::Mat texture(int size, int type, uint64_t seed) {
  cv::Mat small(size / 16, size / 16, type);
  cv::RNG rng(seed);
  rng.fill(small, cv::RNG::UNIFORM, 0, 255);
  cv::Mat out;
  cv::resize(small, out, cv::Size(size, size), 0, 0, cv::INTER_CUBIC);
  return out;
}

}  // namespace bench_texture
