// Path, file and directory helpers over the POSIX file system.
//
// Nothing here throws or logs: results say whether an operation worked. The few diagnostics
// (failed seeks, unreadable directory entries) go to standard output with printf.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kerfa {

// One regular file found by QueryFileListInDirectory.
struct DirFileInfo {
  std::string name;        // entry name, without directory
  int64_t size = 0;        // bytes
  int64_t accessTime = 0;  // last access, seconds since the epoch
  int64_t changeTime = 0;  // last status change, seconds since the epoch
};

struct DirFileList {
  std::vector<DirFileInfo> files;  // in directory-reading order
  int64_t totalSize = 0;           // sum of the sizes of `files`
};

// Paths: "/" is the only separator these look for.
std::string GetDirectoryName(const std::string& path);  // "" without "/", "/" for "/x"
std::string GetBaseName(const std::string& path);       // text after the last "/"
std::string AppendPath(const std::string& directory, const std::string& name);

bool IsFile(const std::string& path);       // regular file (links followed)
bool IsDirectory(const std::string& path);  // directory (links followed)
bool GetFileSize(const std::string& path, uint64_t* size);

// Creates the directory and its missing parents (mode 0700); true when it exists at the end.
bool CreateDirectory2(const std::string& path);
// Removes a file, link or directory; a missing path counts as deleted. Links are never followed.
bool DeletePath(const std::string& path, bool recursive);

// Names of the regular files in `directory` (empty when it cannot be opened).
std::vector<std::string> GetFileListInDirectory(const std::string& directory);
// The regular files of `directory` with their sizes and times; never null.
std::unique_ptr<DirFileList> QueryFileListInDirectory(const std::string& directory);

void CloseFile(FILE* file);  // no-op on null

// Creates or truncates `path` and writes `length` bytes.
bool WriteFile(const std::string& path, const void* data, int64_t length);
// Writes into an existing file at `offset`; a negative offset appends (creating the file).
bool WriteFile(const std::string& path, const void* data, int64_t length, int64_t offset);
// Replaces `path` as a whole: the bytes go to a temporary file in the same folder, which is
// then renamed over `path`. On any failure `path` is left as it was and the temporary removed.
bool WriteFileWhole(const std::string& path, const void* data, int64_t length);
// Reads exactly `length` bytes at `offset`.
bool ReadFile(const std::string& path, void* buffer, int64_t length, int64_t offset);

bool ReadFileToString(const std::string& path, std::string* output);
// At most `maxSize` bytes from the start of the file.
bool ReadFileToString(const std::string& path, int64_t maxSize, std::string* output);
bool ReadFileToVector(const std::string& path, std::vector<uint8_t>* output);

std::string Pwd();  // current working directory, "" when it cannot be read

// Makes `path` exactly `size` zero bytes long. Returns 0 or the C library's error number.
int CreateEmptyFile(const std::string& path, int64_t size);

}  // namespace kerfa
