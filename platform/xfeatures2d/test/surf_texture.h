// Seeded synthetic textures for the SURF tests and benchmark.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace surf_test {

// An 8-bit grey texture of blobs and shapes at several scales over smooth noise, the same for
// the same size and seed.
cv::Mat MakeTexture(cv::Size size, uint64_t seed);

}  // namespace surf_test
