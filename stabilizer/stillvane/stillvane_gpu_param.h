// The parameter record of the flow-map kernel, laid out as the kernel's struct (Metal
// alignment: 2-float fields at 8 bytes, 4-float fields at 16). Quaternions are (x, y, z, w).
#pragma once

#include <cstddef>

namespace stillvane {

struct alignas(16) StillvaneGpuParam {
  float center[2];        // principal point, pixels
  float focal[2];         // focal lengths, pixels
  float src_size[2];      // lens image width, height
  float inv_src_size[2];  // map position -> readout fraction
  float qci[4];           // per-lens rotation, applied last
  float qwm[4];           // applied first
  float q_c0_f0[4];       // rotation of the first mapping
  float shift[2];         // added to every stored position
  float xi;               // omnidirectional model
  int camera_model;       // 2 pinhole, 3 omnidirectional, else polynomial fisheye
  int is_horizon_sweep;   // 1: readout fraction from x, 0: from y
  float flip;             // -1 mirrored lens, else 1
  float max_fov;          // largest angle from the optical axis, radians
  float distort_coeffs[5];
};

static_assert(sizeof(StillvaneGpuParam) == 128, "the kernel reads 128 bytes");
static_assert(offsetof(StillvaneGpuParam, qci) == 32, "kernel layout");
static_assert(offsetof(StillvaneGpuParam, q_c0_f0) == 64, "kernel layout");
static_assert(offsetof(StillvaneGpuParam, shift) == 80, "kernel layout");
static_assert(offsetof(StillvaneGpuParam, xi) == 88, "kernel layout");
static_assert(offsetof(StillvaneGpuParam, is_horizon_sweep) == 96, "kernel layout");
static_assert(offsetof(StillvaneGpuParam, max_fov) == 104, "kernel layout");
static_assert(offsetof(StillvaneGpuParam, distort_coeffs) == 108, "kernel layout");

}  // namespace stillvane
