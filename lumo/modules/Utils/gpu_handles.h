// Handles of GPU-side inputs that some back ends accept and the CPU builds refuse: a block of
// device memory and an OpenGL-to-OpenCL sharing context. They carry nothing here.
#pragma once

namespace lumo {

struct GpuMem {};
struct GlContext2Cl {};

}  // namespace lumo
