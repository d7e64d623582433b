// Byte-string helpers, random bytes from the operating system and version-4 UUIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kerfa {

// Every byte through tolower of the current locale.
std::string StringToLowerCase(const std::string& text);

bool StringStartsWith(const std::string& text, const std::string& prefix);
bool StringEndsWith(const std::string& text, const std::string& suffix);
bool StringStartsWithIgnoreCase(const std::string& text, const std::string& prefix);
bool StringEndsWithIgnoreCase(const std::string& text, const std::string& suffix);

// Fills `size` bytes from "/dev/urandom" (getrandom when the device cannot be read).
// A null `output` is a failed check.
bool RandBytes(void* output, size_t size);
// Eight random bytes; aborts when no random source works.
uint64_t RandUint64();
// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx", lower-case.
std::string GenerateUUID();

namespace internal {
// RandBytes reading from `device`; lets tests take the fallback path.
bool RandBytesFrom(const char* device, void* output, size_t size);
}  // namespace internal

}  // namespace kerfa
