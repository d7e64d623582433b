// A window of a file mapped shared into memory, and MError, the utility library's error record.
//
//   auto file = std::make_shared<kerfa::MioFile>(path, false, 0, 0);  // offset 0, whole file
//   kerfa::MError err = file->Open(sliceSize, kerfa::MioFile::kCreate);
//   if (err.code == 0) err = file->Map();
//   if (err.code == 0) { use(file->Data()); err = file->Sync(); }
//
// The first failure is recorded and returned by every later Open, Map and Sync.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kerfa {

struct MError {
  static constexpr int kNone = 0;
  static constexpr int kUnknown = -1001;     // missing file, size unreadable, create failed
  static constexpr int kInvalidArg = -1002;  // bad size, path or window
  static constexpr int kSyscall = -1020;     // failed open, map or sync

  // "[tag]: " when tagged, the code's name ("none", "InvalidArg", "Syscall", else "unknown"),
  // then " desc:" and the description when there is one.
  std::string ToString() const;

  int code = kNone;
  std::string description;
  std::string tag;
};

class MioFileImpl;

class MioFile {
 public:
  enum OMode : int {
    kOpenExisting = 0,  // the file must exist
    kCreate = 1,        // a missing file is created with the expected size
  };

  // length 0: from offset to the end of the file. Nothing is opened yet.
  MioFile(const std::string& path, bool readOnly, int64_t offset, int64_t length);
  virtual ~MioFile();
  MioFile(const MioFile&) = delete;
  MioFile& operator=(const MioFile&) = delete;

  // expectedSize 0 accepts an existing file of any size.
  MError Open(int64_t expectedSize, OMode mode);
  // Opens with (0, kOpenExisting) first when needed.
  MError Map();
  // Writes the mapped window back and waits for it; success for a read-only file.
  MError Sync();
  // The first byte of the window; null until Map succeeded. Writable unless read-only.
  uint8_t* Data();

 private:
  std::unique_ptr<MioFileImpl> impl_;
};

}  // namespace kerfa
