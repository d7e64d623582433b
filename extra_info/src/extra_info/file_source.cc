/*
 * Maps path-based file calls onto the byte-source interface, turning their bool results into codes
 * where 0 means success.
 */
#include "extra_info/file_source.h"

#include <unistd.h>

#include <utility>

#include "kerfabase/file_util.h"

namespace extra_info {

FileSource::FileSource(std::string path) : path_(std::move(path)) {}

FileSource::~FileSource() = default;

int FileSource::GetSize(int64_t* size) {
  uint64_t bytes = 0;
  // On failure *size keeps its previous value.
  if (!kerfa::GetFileSize(path_, &bytes)) return 1;
  *size = static_cast<int64_t>(bytes);
  return 0;
}

int FileSource::Read(uint8_t* buf, int len, int64_t pos) {
  if (len < 0) return 1;
  return kerfa::ReadFile(path_, buf, len, pos) ? 0 : 1;
}

int FileSource::Write(const uint8_t* data, int len, int64_t pos) {
  if (len < 0) return 1;
  return kerfa::WriteFile(path_, data, len, pos) ? 0 : 1;
}

// A size beyond the current end extends the file with zero bytes.
int FileSource::Truncate(int64_t size) { return ::truncate(path_.c_str(), size); }

}  // namespace extra_info
