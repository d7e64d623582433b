#include "kerfabase/mio_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "kerfabase/file_util.h"
#include "logging/llog.h"

namespace kerfa {

namespace {

const char* CodeName(int code) {
  switch (code) {
    case MError::kNone:
      return "none";
    case MError::kInvalidArg:
      return "InvalidArg";
    case MError::kSyscall:
      return "Syscall";
    default:
      return "unknown";
  }
}

int64_t PageSize() {
  static const int64_t size = sysconf(_SC_PAGESIZE);
  return size;
}

}  // namespace

std::string MError::ToString() const {
  std::string text;
  if (!tag.empty()) text += "[" + tag + "]: ";
  text += CodeName(code);
  if (!description.empty()) text += " desc:" + description;
  return text;
}

struct MioMapContext {
  void* address = nullptr;
  int64_t fileOffset = 0;  // page aligned
  int64_t length = 0;      // bytes mapped
};

class MioFileImpl {
 public:
  MioFileImpl(const std::string& path, bool readOnly, int64_t offset, int64_t length)
      : readOnly_(readOnly), path_(path), offset_(offset), length_(length) {}
  virtual ~MioFileImpl() { Close(); }

  MError Open(int64_t expectedSize, int mode);
  MError Map();
  MError Sync();
  uint8_t* Data() const { return data_; }

 private:
  MError Error() const { return MError{errorCode_, errorDesc_, errorTag_}; }
  MError RecordError(int code, const std::string& description);
  void Close();

 public:  // state as Open, Map and Sync leave it
  bool readOnly_;
  int errorCode_ = MError::kNone;
  std::string errorDesc_;
  std::string errorTag_;
  std::string path_;
  int fd_ = -1;
  int64_t realSize_ = 0;
  int64_t offset_;
  int64_t length_;  // 0: to the end of the file
  int64_t expectedSize_ = 0;
  int openMode_ = 0;
  uint8_t* data_ = nullptr;
  std::shared_ptr<MioMapContext> mapping_;
};

MError MioFileImpl::RecordError(int code, const std::string& description) {
  errorCode_ = code;
  errorDesc_ = description;
  errorTag_.clear();
  LLOG(E) << static_cast<const void*>(this) << " error: " << CodeName(code)
          << " desc: " << description;
  return Error();
}

MError MioFileImpl::Open(int64_t expectedSize, int mode) {
  if (errorCode_ != MError::kNone) return Error();
  if (fd_ >= 0) return MError();
  expectedSize_ = expectedSize;
  openMode_ = mode;

  if (IsDirectory(path_)) {
    return RecordError(MError::kInvalidArg, "invalid path, path is directory!!");
  }
  if (expectedSize < 0) {
    return RecordError(MError::kInvalidArg, "invalid filesize: " + std::to_string(expectedSize));
  }
  if (IsFile(path_)) {
    uint64_t size = 0;
    if (!GetFileSize(path_, &size)) return RecordError(MError::kUnknown, "getFileSize failed");
    if (expectedSize > 0 && static_cast<uint64_t>(expectedSize) != size) {
      return RecordError(MError::kInvalidArg, "filesize not match, expect: " +
                                                  std::to_string(expectedSize) +
                                                  " real : " + std::to_string(size));
    }
    realSize_ = static_cast<int64_t>(size);
  } else if (mode == MioFile::kCreate) {
    if (expectedSize <= 0) return RecordError(MError::kInvalidArg, "missing filesize");
    if (CreateEmptyFile(path_, expectedSize) != 0) {
      return RecordError(MError::kUnknown, " CreateEmptyFile failed, filesize: " +
                                               std::to_string(expectedSize) + " path:" + path_);
    }
    realSize_ = expectedSize;
  } else {
    return RecordError(MError::kUnknown, "filepath not exist, path: " + path_);
  }

  const int fd = ::open(path_.c_str(), (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return RecordError(MError::kSyscall, std::string("Open failed, ") + strerror(errno));

  // A window must lie inside the file; negative values would point before the mapping.
  if (offset_ < 0 || length_ < 0 || offset_ > realSize_ || length_ > realSize_ - offset_) {
    LLOG(E) << static_cast<const void*>(this) << " offset:" << offset_ << " length:" << length_
            << " exceeds filesize: " << realSize_;
    ::close(fd);
    return RecordError(MError::kInvalidArg, "range error");
  }
  fd_ = fd;
  return MError();
}

MError MioFileImpl::Map() {
  if (fd_ < 0) Open(0, MioFile::kOpenExisting);
  if (errorCode_ != MError::kNone) return Error();
  if (mapping_) return MError();

  // Length 0 is the rest of the file from the window's start.
  if (length_ == 0) length_ = realSize_ - offset_;

  const int64_t delta = offset_ % PageSize();
  const int64_t mapLength = length_ + delta;
  const int prot = readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE;
  void* address = mmap(nullptr, static_cast<size_t>(mapLength), prot, MAP_SHARED, fd_,
                       static_cast<off_t>(offset_ - delta));
  if (address == MAP_FAILED) {
    return RecordError(MError::kSyscall, std::string("Map failed, ") + strerror(errno));
  }
  auto mapping = std::make_shared<MioMapContext>();
  mapping->address = address;
  mapping->fileOffset = offset_ - delta;
  mapping->length = mapLength;
  mapping_ = std::move(mapping);
  data_ = static_cast<uint8_t*>(address) + delta;
  return MError();
}

MError MioFileImpl::Sync() {
  if (errorCode_ != MError::kNone) return Error();
  if (!readOnly_ && fd_ >= 0 && mapping_) {
    if (msync(mapping_->address, static_cast<size_t>(mapping_->length), MS_SYNC) != 0) {
      return RecordError(MError::kSyscall, std::string("Sync failed, ") + strerror(errno));
    }
  }
  return MError();
}

void MioFileImpl::Close() {
  if (mapping_) {
    if (munmap(mapping_->address, static_cast<size_t>(mapping_->length)) != 0) {
      LLOG(E) << static_cast<const void*>(this) << " unmap failed, " << strerror(errno)
              << " path: " << path_;
    }
    mapping_.reset();
    data_ = nullptr;
  }
  if (fd_ >= 0) {
    if (::close(fd_) != 0) {
      LLOG(E) << static_cast<const void*>(this) << " close failed, " << strerror(errno)
              << " path: " << path_;
    }
    fd_ = -1;
  }
}

MioFile::MioFile(const std::string& path, bool readOnly, int64_t offset, int64_t length)
    : impl_(std::make_unique<MioFileImpl>(path, readOnly, offset, length)) {}

MioFile::~MioFile() = default;

MError MioFile::Open(int64_t expectedSize, OMode mode) { return impl_->Open(expectedSize, mode); }

MError MioFile::Map() { return impl_->Map(); }

MError MioFile::Sync() { return impl_->Sync(); }

uint8_t* MioFile::Data() { return impl_->Data(); }

}  // namespace kerfa
