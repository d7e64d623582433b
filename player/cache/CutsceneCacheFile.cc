/*
 * Converts the cache file header between its struct and its byte layout, and writes files so that
 * the final name shows either the old content or the complete new one. Pack and Unpack share the
 * same fixed offsets and have to change together.
 */
#include "CutsceneCacheFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vlm {

const char kCutsceneErrorDomain[] = VLM_ERROR_DOMAIN("preview2");

namespace {

// Stores the low byte first whatever the machine's order: 1045 (0x415) becomes 15 04 00 00 in hex.
// Working bytewise also allows the unaligned offset 13.
void PutInt32(uint8_t* at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

int32_t GetInt32(const uint8_t* at) {
  const uint32_t v = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                     (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
  return static_cast<int32_t>(v);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // write may take fewer bytes than asked, so the loop goes on from done; a result of 0 counts
    // as failure and cannot make it spin.
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::array<uint8_t, CutsceneCacheHeader::kSize> CutsceneCacheHeader::Pack() const {
  std::array<uint8_t, kSize> bytes{};
  PutInt32(&bytes[0], version);
  PutInt32(&bytes[4], width);
  PutInt32(&bytes[8], height);
  bytes[12] = fullRange;
  PutInt32(&bytes[13], totalSize);
  // 17 + 1024 = 1041 is where extradataSize starts, and its 4 bytes end the header at 1045.
  std::memcpy(&bytes[17], extradata.data(), kExtradataCapacity);
  PutInt32(&bytes[1041], extradataSize);
  return bytes;
}

CutsceneCacheHeader CutsceneCacheHeader::Unpack(const uint8_t* bytes) {
  CutsceneCacheHeader h;
  h.version = GetInt32(bytes);
  h.width = GetInt32(bytes + 4);
  h.height = GetInt32(bytes + 8);
  h.fullRange = bytes[12];
  h.totalSize = GetInt32(bytes + 13);
  std::memcpy(h.extradata.data(), bytes + 17, kExtradataCapacity);
  h.extradataSize = GetInt32(bytes + 1041);
  return h;
}

CutsceneWriteResult WriteCutsceneFileThroughTemp(
    const std::string& path, const std::vector<std::pair<const void*, size_t>>& parts, bool sync,
    std::string* errorText) {
  const std::string temp = path + ".temp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errorText) *errorText = std::strerror(errno);
    return CutsceneWriteResult::kOpenFailed;
  }
  bool ok = true;
  for (const auto& [data, size] : parts) {
    if (!WriteAll(fd, data, size)) {
      ok = false;
      break;
    }
  }
  if (ok && sync) ok = fsync(fd) == 0;
  // close stands first so that the descriptor is released even after a failed write; an error from
  // it prevents the rename.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return CutsceneWriteResult::kWriteFailed;
  }
  return CutsceneWriteResult::kOk;
}

}  // namespace vlm
