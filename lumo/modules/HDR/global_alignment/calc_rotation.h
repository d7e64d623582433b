// Rotation between two sets of unit rays, fitted in a random-sampling loop.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace lumo {
namespace hdr {

// The seed of a CalculateRotation call that names none; each call draws from its own engine,
// so a fit depends only on its inputs and its seed.
constexpr uint32_t kRotationSeed = 5489u;

// R (3 x 3 doubles) with R * A[k] ~ B[k]: up to 100 three-pair samples (out of `iterations`
// draws) are fitted by ICP, the one with the most pairs within `threshold` is refitted on those
// pairs. Returns that pair count and sets `flags` to them; 0 and the identity on failure.
int CalculateRotation(const std::vector<cv::Point3f>& A, const std::vector<cv::Point3f>& B,
                      std::vector<bool>& flags, float threshold, int iterations, cv::Mat& R,
                      uint32_t seed = kRotationSeed);

}  // namespace hdr
}  // namespace lumo
