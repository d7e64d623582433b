// The LUT file loader over arbitrary bytes, read back through a path to an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "logging/llog.h"
#include "underwater_v1/underwater_correction_base.h"

namespace {
int g_fd = -1;
std::string g_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // refusals log each run
  g_fd = memfd_create("lut", 0);
  if (g_fd < 0) __builtin_trap();
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  lumo::LUT3d<unsigned char> lut;
  const lumo::aError err = lumo::LoadLutFile(g_path, lut);
  if (err.code == 0 && (lut.table().empty() || lut.nodes() < 2 || lut.nodes() > 256)) __builtin_trap();
  if (err.code != 0 && err.code != -4 && err.code != -10) __builtin_trap();
  return 0;
}
