// The option record that says how the byte source of one URI is built, the disk cache setting,
// and the small helpers that the IO and cache code share.
#pragma once

#include <cstdint>
#include <string>

namespace vlm {

// A cache folder: root_dir joined with the folder name of its category.
struct DiskCacheSetting {
  enum Category : int32_t {
    kDefaultFileCache = 0,
    kBgmCache = 1,
    kExtraInfoCache = 2,
    kFormatParse = 3,
  };

  DiskCacheSetting();  // no root, "defaultfilecache", kDefaultFileCache
  DiskCacheSetting(const std::string& root, Category category);

  int64_t GetDirectorySizeLimit() const;   // bytes of the whole folder
  int64_t GetSingleFileSizeLimit() const;  // bytes cached of one URL; 0: none

  // "defaultfilecache", "bgmcache", "extrainfocache", "formatparse"; else "unknowncategory".
  static std::string GetCategoryFolderName(int32_t category);

  std::string root_dir;
  std::string cache_dir;
  Category category = kDefaultFileCache;
};

struct IOSourceParam {
  // Turns the read-ahead buffer on. The back size must leave room to read ahead: below
  // bufferSize - 1, or nothing is ever buffered. Anything else logs a warning and changes nothing.
  void EnableBuffering(int bufferSize, int backSize);
  // Turns the disk slice cache on (and the probe cache off) when the setting has a root.
  void EnableFileCache(const DiskCacheSetting& setting);
  // Whether the URI is opened through the source factory rather than handed to FFmpeg.
  bool IsCustomSource() const;
  std::string ToString() const;  // one line for the log; the URI without secrets

  std::string uri;
  bool allow_partial_read = true;
  int64_t network_id = INT32_MIN;  // INT32_MIN: unset
  bool enable_dispose = false;
  bool enable_reconnect = false;
  bool enable_buffering = false;
  int32_t buffer_size = 0;
  int32_t back_read_size = 0;
  bool enable_format_parse_cache = false;
  bool enable_file_cache = false;
  DiskCacheSetting cache_setting;
};

// MD5 of the bytes of s as 32 lower-case hexadecimal characters: the cache key of a URL.
std::string GenerateMD5HashKey(const std::string& s);
int GetMD5HashKeyLength();

bool SimpleCacheDeleteFile(const std::string& path);
// True when dir is a directory at the end; creates missing parents.
bool CreateDiretoryIfNotExist(const std::string& dir);

// The URL as logs may show it: without user info, query and fragment. Text that is not a
// "scheme://" URL (a local path) is returned unchanged.
std::string UrlForLog(const std::string& url);

}  // namespace vlm
