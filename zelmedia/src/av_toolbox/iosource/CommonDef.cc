/*
 * Holds the rules behind the cache folders, the switches that select how a source is built, and
 * helpers for cache keys, directories and loggable URLs. A single table maps a category to its
 * folder name and size limits, and the setting's constructor and getters go through the same
 * lookup into it. The switches of the option record check their arguments before they change
 * anything, so a rejected call leaves the earlier configuration in force.
 */
#include "iosource/CommonDef.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "iosource/md5.h"
#include "kerfabase/file_util.h"
#include "logging/llog.h"

namespace vlm {
namespace {

struct CategoryRule {
  const char* folder;
  int64_t directory_limit;
  int64_t single_file_limit;
};

constexpr int64_t kMiB = 1024 * 1024;
// Indexed by the Category value, so the rows must stay in the order of that enum.
constexpr CategoryRule kCategoryRules[] = {
    {"defaultfilecache", 512 * kMiB, 0},
    {"bgmcache", 512 * kMiB, 30 * kMiB},
    {"extrainfocache", 400 * kMiB, 0},
    {"formatparse", 512 * kMiB, 0},
};
constexpr CategoryRule kUnknownCategory = {"unknowncategory", 512 * kMiB, 0};

// Takes a plain integer, so values outside the enum are possible: 3 gives the formatparse row,
// while -1 and 4 fall back to kUnknownCategory.
const CategoryRule& RuleOf(int32_t category) {
  constexpr int32_t count = static_cast<int32_t>(sizeof(kCategoryRules) / sizeof(kCategoryRules[0]));
  return (category >= 0 && category < count) ? kCategoryRules[category] : kUnknownCategory;
}

// Accepts a letter followed by letters, digits, '+', '-' or '.'. The casts to unsigned char matter
// because the character functions are undefined for negative values other than EOF.
bool IsSchemeText(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

DiskCacheSetting::DiskCacheSetting() : DiskCacheSetting(std::string(), kDefaultFileCache) {}

// cache_dir is worked out once, here; assigning root_dir or category later does not update it.
DiskCacheSetting::DiskCacheSetting(const std::string& root, Category category)
    : root_dir(root),
      cache_dir(kerfa::AppendPath(root, GetCategoryFolderName(category))),
      category(category) {}

int64_t DiskCacheSetting::GetDirectorySizeLimit() const { return RuleOf(category).directory_limit; }

int64_t DiskCacheSetting::GetSingleFileSizeLimit() const {
  return RuleOf(category).single_file_limit;
}

std::string DiskCacheSetting::GetCategoryFolderName(int32_t category) {
  return RuleOf(category).folder;
}

// A bufferSize of 1000 accepts a backSize up to 998: the empty ring has 999 bytes free, just
// enough for filling to start.
void IOSourceParam::EnableBuffering(int bufferSize, int backSize) {
  // The read-ahead thread fills only while more than backSize bytes of the ring are free, and
  // the ring holds at most bufferSize - 1 bytes.
  if (bufferSize > 0 && backSize >= 0 && backSize < bufferSize - 1) {
    enable_buffering = true;
    buffer_size = bufferSize;
    back_read_size = backSize;
    return;
  }
  LLOG(W) << "invalid argument, bufferSize:" << bufferSize << " backSize:" << backSize;
}

void IOSourceParam::EnableFileCache(const DiskCacheSetting& setting) {
  if (setting.root_dir.empty()) {
    LLOG(W) << "empty cache dir:" << setting.root_dir;
    return;
  }
  enable_file_cache = true;
  // Both caches take their folder from the one cache_setting, so turning this one on must turn the
  // other off.
  enable_format_parse_cache = false;
  cache_setting = setting;
}

// enable_reconnect, allow_partial_read and network_id do not count here; setting them alone leaves
// the source a plain one.
bool IOSourceParam::IsCustomSource() const {
  return enable_format_parse_cache || enable_file_cache || enable_buffering || enable_dispose;
}

std::string IOSourceParam::ToString() const {
  std::string text = "{ uri: " + UrlForLog(uri) + " ";
  if (enable_buffering) {
    text += "enable buffering, buffer size: " + std::to_string(buffer_size) +
            ", back read size: " + std::to_string(back_read_size) + " ";
  }
  if (enable_dispose) text += "enable dispose ";
  const std::string folder = DiskCacheSetting::GetCategoryFolderName(cache_setting.category);
  if (enable_file_cache) {
    text += "enable filecache, dir: " + cache_setting.cache_dir + " category: " + folder + " ";
  }
  if (enable_format_parse_cache) {
    text += "enable format parse cache, dir: " + cache_setting.cache_dir + " category: " + folder +
            " ";
  }
  text += "}";
  return text;
}

// Each digest byte gives two characters, high half first, so 0x0a becomes "0a" and 16 bytes make
// the 32 characters that GetMD5HashKeyLength reports.
std::string GenerateMD5HashKey(const std::string& s) {
  Md5Context ctx;
  md5_init(&ctx);
  md5_update(&ctx, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  uint8_t digest[16];
  md5_final(&ctx, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (uint8_t byte : digest) {
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 0x0f]);
  }
  return key;
}

int GetMD5HashKeyLength() { return 32; }

bool SimpleCacheDeleteFile(const std::string& path) { return kerfa::DeletePath(path, false); }

bool CreateDiretoryIfNotExist(const std::string& dir) {
  if (kerfa::IsDirectory(dir)) return true;
  LLOG(I) << "create directory: " << dir;
  if (!kerfa::CreateDirectory2(dir)) {
    // errno is copied at once, before the calls below can change it.
    const int err = errno;
    const char* text = std::strerror(err);
    LLOG(E) << "failed create directory: " << dir << ", err: " << (text != nullptr ? text : "null");
    return false;
  }
  return true;
}

// Keeps the scheme, the host with its port, and the path: what follows the scheme in
// user:pw@h:80/a?k=1 comes out as h:80/a.
std::string UrlForLog(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || !IsSchemeText(url.substr(0, scheme_end))) return url;
  const size_t authority_begin = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_begin);
  if (authority_end == std::string::npos) authority_end = url.size();
  size_t host_begin = authority_begin;
  // Takes the last '@' before the authority ends. User info that itself contains an '@' is thus
  // removed whole, and an '@' in the path is not mistaken for the separator.
  const size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at != std::string::npos && at >= authority_begin && at < authority_end) host_begin = at + 1;
  size_t path_end = url.find_first_of("?#", authority_end);
  if (path_end == std::string::npos) path_end = url.size();
  return url.substr(0, authority_begin) + url.substr(host_begin, authority_end - host_begin) +
         url.substr(authority_end, path_end - authority_end);
}

}  // namespace vlm
