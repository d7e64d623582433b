#include "Utils/file_utils.h"

#include <sys/stat.h>

#include "logging/llog.h"

namespace lumo {
namespace file_utils {

FILE* OpenBinaryFile(const std::string& path, bool write) {
  FILE* file = std::fopen(path.c_str(), write ? "wb" : "rb");
  // glibc opens a directory for reading; it is no binary file.
  if (file != nullptr) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
      std::fclose(file);
      file = nullptr;
    }
  }
  if (file == nullptr) {
    LLOG(E) << "lumo: can't open binary file to " << (write ? "write " : "read ") << path;
  }
  return file;
}

FILE* OpenBinaryFileToRead(const std::string& path) { return OpenBinaryFile(path, false); }

}  // namespace file_utils
}  // namespace lumo
