// The raw gyro file reader over an in-memory stream; the first byte picks the version.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "stitch/gyro_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const int version = static_cast<int>(data[0] % 4) - 1;  // -1 .. 2
  std::vector<uint8_t> body(data + 1, data + size);
  if (body.empty()) body.push_back(0);  // fmemopen refuses a zero-length buffer
  FILE* file = fmemopen(body.data(), body.size(), "rb");
  if (file == nullptr) return 0;
  std::vector<GyroManager::Item> items;
  const std::string text = ReadRawGyro(file, version, items);
  std::fclose(file);
  // Each sample needs at least its six doubles; the reading always ends on a raised text.
  if (items.size() * 48 > size || text.empty()) abort();
  return 0;
}
