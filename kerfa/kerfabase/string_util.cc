/*
 * Case-blind and exact prefix and suffix tests, random bytes and UUIDs. GenerateUUID draws two
 * values from RandUint64, which fills each through RandBytes and aborts when that fails, while
 * RandBytes itself only reports false. The bytes come from a single device read; a failed open or
 * an incomplete read falls back to getrandom, which fills the whole buffer again from its start.
 */
#include "kerfabase/string_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "logging/llog.h"

namespace kerfa {

namespace {

const char kRandomDevice[] = "/dev/urandom";

// The kernel's generator directly, for when the device cannot be opened or read (a chroot or
// sandbox without /dev).
bool GetRandomBytes(uint8_t* output, size_t size) {
  // getrandom may deliver fewer bytes than asked, so the loop goes on from `done`. A size of 0
  // makes no call and succeeds.
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(output + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      LLOG(E) << "getrandom failed, error: " << strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string StringToLowerCase(const std::string& text) {
  std::string out(text);
  // Without the unsigned cast, bytes from 0x80 up could reach tolower as negative values, for
  // which its behaviour is undefined.
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StringStartsWith(const std::string& text, const std::string& prefix) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StringEndsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap and compare
  // would throw std::out_of_range.
  return suffix.size() <= text.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool StringStartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  return StringStartsWith(StringToLowerCase(text), StringToLowerCase(prefix));
}

bool StringEndsWithIgnoreCase(const std::string& text, const std::string& suffix) {
  return StringEndsWith(StringToLowerCase(text), StringToLowerCase(suffix));
}

namespace internal {

bool RandBytesFrom(const char* device, void* output, size_t size) {
  uint8_t* bytes = static_cast<uint8_t*>(output);
  int fd = open(device, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LLOG(E) << "failed open " << device << ": " << strerror(errno);
    return GetRandomBytes(bytes, size);
  }
  ssize_t got;
  do {
    got = read(fd, bytes, size);
  } while (got < 0 && errno == EINTR);
  if (got >= 0 && static_cast<size_t>(got) == size) {
    close(fd);
    return true;
  }
  // Copied now, because the logging and close below may overwrite errno.
  const int err = errno;
  LLOG(E) << "failed read data from " << device << ", expect: " << size << ", got: " << got
          << ", error: " << strerror(err);
  close(fd);
  return GetRandomBytes(bytes, size);
}

}  // namespace internal

bool RandBytes(void* output, size_t size) {
  LCHECK_NE(output, nullptr);
  return internal::RandBytesFrom(kRandomDevice, output, size);
}

uint64_t RandUint64() {
  uint64_t value = 0;
  const bool success = RandBytes(&value, sizeof(value));
  LCHECK(success) << "RandBytes failed";
  return value;
}

std::string GenerateUUID() {
  const uint64_t a = RandUint64();
  const uint64_t b = RandUint64();
  // The added constants set the version and variant digits: 0x000-0xfff plus 0x4000 prints
  // 4000-4fff, and 0x0000-0x3fff plus 0x8000 prints 8000-bfff. For example, low bits 0xabc give
  // "4abc".
  return vlm::StringPrintf("%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                           static_cast<unsigned>((a >> 16) & 0xffff),
                           static_cast<unsigned>((a & 0x0fff) + 0x4000),
                           static_cast<unsigned>(((b >> 48) & 0x3fff) + 0x8000),
                           static_cast<unsigned long long>(b & 0x0000ffffffffffffULL));
}

}  // namespace kerfa
