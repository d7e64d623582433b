#include "platform/system/executable_path.h"

#include <unistd.h>

#include <cstring>
#include <string>

int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
  if (bufsize == nullptr) return -1;
  // readlink does not say whether it truncated: grow until the answer fits with room to spare.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return -1;
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      break;
    }
    if (path.size() >= (1u << 20)) return -1;
    path.resize(path.size() * 2);
  }
  const uint32_t needed = static_cast<uint32_t>(path.size() + 1);
  if (buf == nullptr || *bufsize < needed) {
    *bufsize = needed;
    return -1;
  }
  std::memcpy(buf, path.c_str(), needed);
  return 0;
}
