// A byte source over a local file. It keeps no handle: each operation opens and closes the file.
// Failures give 1 (Truncate gives the system's -1).
#pragma once

#include <string>

#include "extra_info/io_source.h"

namespace extra_info {

class FileSource : public IOSource {
 public:
  explicit FileSource(std::string path);
  ~FileSource() override;

  int GetSize(int64_t* size) override;
  int Read(uint8_t* buf, int len, int64_t pos) override;
  // A negative pos appends (creating the file); otherwise the file must exist.
  int Write(const uint8_t* data, int len, int64_t pos) override;
  int Truncate(int64_t size) override;

 private:
  std::string path_;
};

}  // namespace extra_info
