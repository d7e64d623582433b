// Minor page faults of the process: what memory handed back to the system and taken again
// costs a read or decode loop, reported beside its time.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace vlm {
namespace bench {

inline int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace bench
}  // namespace vlm
