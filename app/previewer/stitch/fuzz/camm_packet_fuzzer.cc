// The CAMM record walk of one data-track packet.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stitch/gyro_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::vector<CammRecord> records = ReadCammRecords(data, size);
  // Every record takes at least its 12 bytes from the packet.
  if (records.size() * 12 > size) abort();
  for (const CammRecord& r : records) {
    if (r.type < 1 || r.type > 3) abort();
  }
  return 0;
}
