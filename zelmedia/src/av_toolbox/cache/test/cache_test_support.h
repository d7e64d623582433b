// Fixtures of the cache tests: a clock the test moves, hand-made database and probe files, and
// file-time helpers. Temporary folders and log capture come from the media library's support.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/cache_clock.h"
#include "iosource/CommonDef.h"
#include "iosource/media_build.h"
#include "iosource/test/media_test_support.h"
#include "kerfabase/url.h"

namespace vlm {
namespace test {

class FakeCacheClock : public CacheClock {
 public:
  int64_t NowSeconds() override { return now.load(); }
  // Each reading moves the monotonic clock on by `steadyStep`.
  int64_t SteadyNanoseconds() override { return steady.fetch_add(steadyStep.load()); }

  std::atomic<int64_t> now{1700000000};
  std::atomic<int64_t> steady{0};
  std::atomic<int64_t> steadyStep{0};
};

// Installs a fake clock for the test's lifetime.
class ScopedFakeClock {
 public:
  ScopedFakeClock() : clock_(std::make_shared<FakeCacheClock>()) {
    previous_ = CacheClock::Install(clock_);
  }
  ~ScopedFakeClock() { CacheClock::Install(previous_); }
  FakeCacheClock* operator->() const { return clock_.get(); }

 private:
  std::shared_ptr<FakeCacheClock> clock_;
  std::shared_ptr<CacheClock> previous_;
};

// Runs the test body in the player's build of the media library and switches back after.
class ScopedPlayerBuild {
 public:
  ScopedPlayerBuild() { SetMediaBuild(MediaBuild::kPlayer); }
  ~ScopedPlayerBuild() { SetMediaBuild(MediaBuild::kPreviewer); }
};

inline uint32_t Crc32Of(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

inline void PutLE(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint64_t GetLE(const std::vector<uint8_t>& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | in[at + static_cast<size_t>(i)];
  return v;
}

inline std::string KeyOf(const std::string& url) {
  return GenerateMD5HashKey(kerfa::Uri(url).BaseUrl());
}

// A database file's text: the JSON as the writer prints it, then its MD5 key.
inline std::string DatabaseText(const nlohmann::json& json) {
  const std::string text = json.dump(1);
  return text + GenerateMD5HashKey(text);
}

struct DatabaseFields {
  std::string url = "http://media.test/a.mp4";
  int64_t filesize = 10000000;
  int32_t seekable = 1;
  int64_t createTime = 0;
  int64_t lastAccessTime = 0;
  int64_t sliceFileSize = 1048576;
  int64_t diskSpaceSize = 0;
  std::vector<std::pair<int64_t, int64_t>> blocks;  // offset, dataSize
  std::string hashKey;                              // empty: the key of url
};

inline nlohmann::json DatabaseJson(const DatabaseFields& f) {
  nlohmann::json json;
  json["version"] = 7;
  json["uri"] = kerfa::Uri(f.url).BaseUrl();
  json["hashKey"] = f.hashKey.empty() ? KeyOf(f.url) : f.hashKey;
  json["filesize"] = f.filesize;
  json["seekable"] = f.seekable;
  json["createTime"] = f.createTime;
  json["lastAccessTime"] = f.lastAccessTime;
  json["sliceFileSize"] = f.sliceFileSize;
  json["diskSpaceSize"] = f.diskSpaceSize;
  json["blockList"] = nlohmann::json::array();
  for (const auto& [offset, size] : f.blocks) {
    json["blockList"].push_back({{"offset", offset}, {"dataSize", size}});
  }
  return json;
}

// Writes "<key>.json" into folder; returns the key.
inline std::string WriteDatabase(const std::string& folder, const DatabaseFields& f) {
  const nlohmann::json json = DatabaseJson(f);
  const std::string key = json["hashKey"].get<std::string>();
  const std::string text = DatabaseText(json);
  WriteBytes(folder + "/" + key + ".json", std::vector<uint8_t>(text.begin(), text.end()));
  return key;
}

struct ProbeRecord {
  int64_t position;
  std::vector<uint8_t> bytes;
};

// A probe cache file with a correct checksum (or the given version, lengths as stored).
inline std::vector<uint8_t> ProbeFile(int32_t version, const std::string& json,
                                      const std::vector<ProbeRecord>& records) {
  std::vector<uint8_t> out(8, 0);
  PutLE(&out, static_cast<uint32_t>(version), 4);
  PutLE(&out, static_cast<uint32_t>(json.size()), 4);
  PutLE(&out, static_cast<uint32_t>(records.size()), 4);
  out.insert(out.end(), json.begin(), json.end());
  for (const ProbeRecord& r : records) {
    PutLE(&out, static_cast<uint64_t>(r.position), 8);
    PutLE(&out, static_cast<uint32_t>(r.bytes.size()), 4);
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  }
  return out;
}

// Stores the CRC of bytes 8.. at 0, as the writer does.
inline void FixProbeCrc(std::vector<uint8_t>* file) {
  const uint32_t crc = Crc32Of(file->data() + 8, file->size() - 8);
  for (int i = 0; i < 8; ++i) (*file)[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(crc) >> (8 * i));
}

// Sets a file's last-access time (seconds since the epoch), keeping its modification time.
inline bool SetAccessTime(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_OMIT;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A file of `size` zero bytes that takes no disk space.
inline bool MakeSparseFile(const std::string& path, int64_t size) {
  if (!WriteBytes(path, {})) return false;
  return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace test
}  // namespace vlm
