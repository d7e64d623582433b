// Installs CPU Metal devices into the process. Tests call this; nothing else does, so a
// program runs as on a machine without Metal and takes its CPU paths.
#pragma once

#include <vector>

#include "platform/metal/mtl_device.h"

// Replaces the process's devices with CPU devices of these descriptions (the first is the
// system default) and makes the process report an operating system (10.15.7) on which Metal
// and Metal Performance Shaders may be used. Devices already handed out stay valid.
void MTLInstallCPUDevices(const std::vector<MTLCPUDeviceDescriptor>& devices = {
                              MTLCPUDeviceDescriptor()});
// Back to a process without a Metal device.
void MTLRemoveCPUDevices();
