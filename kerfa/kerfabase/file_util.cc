/*
 * Wraps stdio, stat and directory calls, closing handles on the failure paths too. The whole-file
 * and size-limited readers share one chunked loop, while CreateDirectory2 walks up with
 * GetDirectoryName and back down with mkdir. Checks use stat, which follows links, except in
 * DeletePath, where lstat makes a link itself the thing removed. No state is kept between calls,
 * so other processes can change the file system between two steps.
 */
#include "kerfabase/file_util.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kerfa {

namespace {

constexpr size_t kReadChunk = 65536;

bool StatFollow(const std::string& path, struct stat* st) { return stat(path.c_str(), st) == 0; }

// Positions a freshly opened stream; prints the failure as the callers' diagnostic.
bool SeekTo(FILE* file, int64_t offset) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    printf("seek failed, errno: %d, %s\n", errno, strerror(errno));
    return false;
  }
  return true;
}

// Reads at most `limit` bytes from the start of the file, in fixed chunks, into any byte
// container; stops at the limit or at the end of the file.
template <typename Container>
bool ReadFileChunked(const std::string& path, size_t limit, Container* output) {
  output->clear();
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t total = 0;
  while (total < limit) {
    // The container grows only as data arrives, so a huge limit costs no memory up front: a
    // 150000-byte file is read as 65536, 65536 and 18928 bytes, and the short third read ends the
    // loop.
    const size_t want = std::min(kReadChunk, limit - total);
    output->resize(total + want);
    const size_t n = fread(&(*output)[total], 1, want, file);
    total += n;
    if (n != want) break;
  }
  // A short read means either end of file or an error, and only the stream's error flag tells them
  // apart.
  const bool ok = ferror(file) == 0;
  fclose(file);
  if (!ok) {
    output->clear();
    return false;
  }
  output->resize(total);
  return true;
}

constexpr size_t kWholeFile = std::numeric_limits<size_t>::max();

}  // namespace

std::string GetDirectoryName(const std::string& path) {
  const size_t pos = path.rfind('/');
  if (pos == std::string::npos) return std::string();
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string GetBaseName(const std::string& path) {
  const size_t pos = path.rfind('/');
  if (pos == std::string::npos) return path;
  return path.substr(pos + 1);
}

// A trailing separator of either kind is reused. Otherwise a backslash anywhere in the directory
// selects that separator: a\b and c give a\b\c, while a/b and c give a/b/c.
std::string AppendPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  if (last == '/' || last == '\\') return directory + name;
  if (directory.find('\\') != std::string::npos) return directory + "\\" + name;
  return directory + "/" + name;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return StatFollow(path, &st) && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return StatFollow(path, &st) && S_ISDIR(st.st_mode);
}

bool GetFileSize(const std::string& path, uint64_t* size) {
  struct stat st;
  if (!StatFollow(path, &st)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CreateDirectory2(const std::string& path) {
  std::vector<std::string> chain;
  // Collects the path and its ancestors, innermost first: /a/b/c gives /a/b/c, /a/b, /a and /. The
  // root is its own parent, which ends the walk; a relative path ends at the empty string.
  for (std::string p = path; !p.empty();) {
    chain.push_back(p);
    std::string parent = GetDirectoryName(p);
    if (parent == p) break;
    p = parent;
  }
  if (chain.empty()) return false;

  // Stays at the outermost entry unless an existing ancestor is found. With /a present in the
  // example above, start becomes 2, so /a/b and then /a/b/c are made.
  size_t start = chain.size() - 1;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (IsDirectory(chain[i])) {
      start = i;
      break;
    }
  }
  for (size_t i = start + 1; i-- > 0;) {
    const std::string& entry = chain[i];
    if (IsDirectory(entry)) continue;
    // Another process may create the directory first, so a failed mkdir counts only if there is
    // still no directory.
    if (mkdir(entry.c_str(), 0700) != 0 && !IsDirectory(entry)) return false;
  }
  return true;
}

bool DeletePath(const std::string& path, bool recursive) {
  struct stat st;
  // ENOTDIR means a parent in the path is not a directory, so the path cannot exist either.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  if (!recursive) return rmdir(path.c_str()) == 0;

  // Breadth first: empty every directory of the tree, then remove them deepest first.
  std::vector<std::string> dirs{path};
  // The vector grows while it is scanned, so it is indexed: push_back may move its elements. A
  // failure returns at once and leaves the tree partly deleted.
  for (size_t i = 0; i < dirs.size(); ++i) {
    DIR* dir = opendir(dirs[i].c_str());
    if (dir == nullptr) return false;
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      std::string child = dirs[i] + "/" + entry->d_name;
      struct stat cst;
      if (lstat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode)) {
        dirs.push_back(std::move(child));
      } else if (unlink(child.c_str()) != 0) {
        closedir(dir);
        return false;
      }
    }
    closedir(dir);
  }
  // Parents were appended before their children, so walking backwards reaches a directory after
  // its subdirectories are gone.
  for (size_t i = dirs.size(); i-- > 0;) {
    if (rmdir(dirs[i].c_str()) != 0) return false;
  }
  return true;
}

std::vector<std::string> GetFileListInDirectory(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    // The entry type is that of the name itself, so a link to a regular file is left out here,
    // unlike in IsFile.
    if (entry->d_type == DT_REG) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

std::unique_ptr<DirFileList> QueryFileListInDirectory(const std::string& directory) {
  auto list = std::make_unique<DirFileList>();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return list;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_type != DT_REG) continue;
    const std::string full = AppendPath(directory, entry->d_name);
    struct stat st;
    // An entry may vanish between readdir and stat; it is skipped before totalSize is touched, so
    // the sum still matches the list.
    if (stat(full.c_str(), &st) != 0) {
      printf("stat %s failed, errno: %d, %s\n", full.c_str(), errno, strerror(errno));
      continue;
    }
    DirFileInfo info;
    info.name = entry->d_name;
    info.size = static_cast<int64_t>(st.st_size);
    info.accessTime = static_cast<int64_t>(st.st_atime);
    info.changeTime = static_cast<int64_t>(st.st_ctime);
    list->totalSize += info.size;
    list->files.push_back(std::move(info));
  }
  closedir(dir);
  return list;
}

void CloseFile(FILE* file) {
  if (file != nullptr) fclose(file);
}

bool WriteFile(const std::string& path, const void* data, int64_t length) {
  if (length < 0) return false;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const size_t n = length > 0 ? fwrite(data, 1, static_cast<size_t>(length), file) : 0;
  // fclose flushes buffered bytes, so a full disk may show up only here; both the close and the
  // count must be right.
  const bool closed = fclose(file) == 0;
  return closed && n == static_cast<size_t>(length);
}

bool WriteFile(const std::string& path, const void* data, int64_t length, int64_t offset) {
  if (length < 0) return false;
  FILE* file = fopen(path.c_str(), offset < 0 ? "ab" : "r+b");
  if (file == nullptr) return false;
  // Append mode writes at the end whatever the position, and a fresh stream already stands at 0,
  // so only positive offsets seek.
  if (offset > 0 && !SeekTo(file, offset)) {
    fclose(file);
    return false;
  }
  const size_t n = length > 0 ? fwrite(data, 1, static_cast<size_t>(length), file) : 0;
  const bool closed = fclose(file) == 0;
  return closed && n == static_cast<size_t>(length);
}

bool WriteFileWhole(const std::string& path, const void* data, int64_t length) {
  if (length < 0 || (length > 0 && data == nullptr) || path.empty()) return false;
  // The temporary sits beside the target because rename cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp makes the file private; keep the mode of the file being replaced, else rw-r--r--.
  struct stat st;
  const mode_t mode = StatFollow(path, &st) ? (st.st_mode & 07777) : 0644;
  bool ok = fchmod(fd, mode) == 0;
  const char* bytes = static_cast<const char*>(data);
  int64_t done = 0;
  while (ok && done < length) {
    const ssize_t n = write(fd, bytes + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += n;
  }
  // The calls stand left of && so that they run even after a failed write; otherwise the
  // descriptor would stay open. Syncing before the rename keeps the new name from pointing at
  // bytes that never reached the disk if the system crashes.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool ReadFile(const std::string& path, void* buffer, int64_t length, int64_t offset) {
  if (length < 0) return false;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  if (!SeekTo(file, offset)) {
    fclose(file);
    return false;
  }
  const size_t n = length > 0 ? fread(buffer, 1, static_cast<size_t>(length), file) : 0;
  fclose(file);
  return n == static_cast<size_t>(length);
}

bool ReadFileToString(const std::string& path, std::string* output) {
  return ReadFileChunked(path, kWholeFile, output);
}

bool ReadFileToString(const std::string& path, int64_t maxSize, std::string* output) {
  // A limit of 0 or less still opens the file, then succeeds with an empty output.
  return ReadFileChunked(path, maxSize > 0 ? static_cast<size_t>(maxSize) : 0, output);
}

bool ReadFileToVector(const std::string& path, std::vector<uint8_t>* output) {
  return ReadFileChunked(path, kWholeFile, output);
}

std::string Pwd() {
  char buffer[1024];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return std::string();
  return buffer;
}

int CreateEmptyFile(const std::string& path, int64_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return errno;
  int err = 0;
  // Writing one zero byte at the last position sets the length, and the skipped range reads as
  // zeros: for 4096 the byte goes to offset 4095.
  if (fseeko(file, static_cast<off_t>(size - 1), SEEK_SET) != 0) {
    err = errno;
  } else if (fputc(0, file) == EOF) {
    err = errno;
  }
  if (fclose(file) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace kerfa
