// Angular limit profiles of the fisheye masks and the lens types of each mask builder. A
// profile point is (direction angle, limit angle), both in degrees: the direction angle is
// measured around the lens centre, the limit is the polar angle up to which the lens image may
// be used in that direction (the protector, the body or a cold shoe shade the rest).
#pragma once

#include <array>

namespace vlm {
namespace stitcher {

struct MaskProfilePoint {
  float direction;
  float limit;
};

constexpr std::array<MaskProfilePoint, 10> kKessaMaskProfile = {{
    {0, 90.5f}, {18, 90.5f}, {24, 91}, {28, 91.5f}, {37, 93.5f},
    {45, 95}, {53.5f, 96}, {57, 97}, {61, 98}, {79, 98},
}};
constexpr std::array<MaskProfilePoint, 11> kSORRAK2MaskProfile = {{
    {0, 90.5f}, {13, 90.5f}, {18, 91.5f}, {24, 92.5f}, {28, 93.5f}, {37, 94.5f},
    {45, 95.5f}, {53.5f, 96.5f}, {57, 97.5f}, {61, 98.5f}, {70, 99.5f},
}};
constexpr std::array<MaskProfilePoint, 11> kSORRAK3MaskProfile = {{
    {0, 92}, {13, 92}, {18, 93.5f}, {24, 94.5f}, {28, 95.5f}, {37, 96.5f},
    {45, 96.5f}, {53.5f, 96.5f}, {57, 97.5f}, {61, 98.5f}, {70, 99.5f},
}};
// The SORRAR profiles run from larger to smaller direction angles (upper part of the lens,
// 0 degrees to the right, 90 up).
constexpr std::array<MaskProfilePoint, 13> kSORRARMaskProfileLens0 = {{
    {130, 98}, {128, 98}, {126, 97}, {120, 95}, {112, 94.5f}, {111, 95}, {100, 95},
    {80, 95}, {65, 94}, {50, 95}, {42, 95.5f}, {37, 96}, {20, 98},
}};
constexpr std::array<MaskProfilePoint, 13> kSORRARMaskProfileLens1 = {{
    {164, 98}, {146, 98}, {138, 97}, {132, 96}, {129, 95}, {118, 94}, {114, 94.5f},
    {68, 94.5f}, {67, 93}, {50, 93}, {45, 94}, {40, 96}, {39, 98},
}};
constexpr std::array<MaskProfilePoint, 3> kColdShoeMaskProfile = {{
    {0, 90.5f}, {56, 90.5f}, {57, 97.5f},
}};

// Lens types (of lens 0) per builder.
constexpr std::array<int, 4> kSORRAK2MaskLensTypes = {{19, 27, 41, 42}};
constexpr std::array<int, 2> kSORRAK2MaskFromRightLensTypes = {{41, 42}};
constexpr int kSORRARMaskLensType = 33;  // Kessa instead when the Kessa flag is set
constexpr std::array<int, 2> kSORRAK3MaskLensTypes = {{71, 77}};

// The plain circle's lens types and the mask angle each takes when none can be derived.
struct CircleMaskLens {
  int lensType;
  float defaultAngle;
};
constexpr std::array<CircleMaskLens, 5> kCircleMaskLenses = {{
    {38, 93}, {40, 93}, {39, 94}, {43, 92}, {51, 90.5f},
}};

// Ramp width of the feather, as the factor on the distance to the border.
constexpr float kCircleMaskFeather = 0.066225164f;   // 1 / 15.1
constexpr float kProtectorMaskFeather = 0.24390244f;  // 1 / 4.1
constexpr float kSORRARMaskFeather = 0.19607843f;     // 1 / 5.1

}  // namespace stitcher
}  // namespace vlm
