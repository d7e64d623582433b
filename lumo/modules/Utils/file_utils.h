// Opening binary files for the library's readers and writers.
#pragma once

#include <cstdio>
#include <string>

namespace lumo {
namespace file_utils {

// fopen with "wb" (write) or "rb"; null after a level-E record when the file cannot be opened.
// The caller owns and closes the handle.
FILE* OpenBinaryFile(const std::string& path, bool write);
FILE* OpenBinaryFileToRead(const std::string& path);

}  // namespace file_utils
}  // namespace lumo
