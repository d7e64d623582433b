// Segment playlists: one recording split into several files, presented as one clip whose
// timeline is the concatenation of the segments. The playlist comes from JSON text given inline
// ("EmuJson:" + text), in a local ".json" file, or over HTTP(S).
//
//   vlm::EmuJsonDeserializer reader;
//   if (auto error = reader.Deserialize("EmuJson:{...}")) { ... }
//   vlm::IdxTimed at(-1, -1.0);
//   reader.playlist->MapClipSrcTimeToSegmentSrcTime(1500.0, at);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaPosition.h"
#include "iosource/media_error.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace vlm {

extern const char kEmuJsonProtocol[];          // "EmuJson:"
extern const char kEmPlaylistErrorDomain[];    // prefix + ".kfx.EmPlaylist"
constexpr int kEmPlaylistErrorOpenFailed = -57012301;   // the text could not be fetched or read
constexpr int kEmPlaylistErrorInvalidJson = -57012302;  // every problem of the text itself
// The same two in the player's build.
constexpr int kEmPlaylistPlayerErrorOpenFailed = -10100;
constexpr int kEmPlaylistPlayerErrorInvalidJson = -10101;
// The largest playlist text read from a file or over HTTP.
constexpr int64_t kEmPlaylistMaxBytes = 8 * 1024 * 1024;

// 2: an inline playlist ("EmuJson:" and text); 1: a ".json" file or URL (any case); 0: neither.
int CheckEmuJsonType(const std::string& url);

// What the player logs in place of a long inline playlist: "EmuJsonString-clip[a-b]" for an
// inline playlist, the text itself otherwise.
std::string GenLogIdForJsonString(const std::string& text, int a, int b);

struct EmSegment {
  EmSegment(const std::string& url, double total_src_duration_ms, bool is_valid);
  // Valid in the JSON and with a URL: what every "valid" below means.
  bool IsEffectivelyValid() const { return is_valid && !url.empty(); }
  // The same duration (within 1e-6 ms) and validity; urls are not compared.
  bool IsConfigEqual(const EmSegment& other) const;

  bool is_valid = true;
  double total_src_duration_ms = 0.0;
  bool is_remote = false;  // "http://" or "https://", any case
  std::string url;
};

class EmPlaylist {
 public:
  // At least one segment and one valid segment, or the process ends on a failed check: the
  // deserializer only builds playlists that have both.
  explicit EmPlaylist(const std::vector<EmSegment>& segments);

  const EmSegment& GetSegment(int index) const;
  const std::vector<EmSegment>& Segments() const { return segments_; }
  int SegmentCount() const { return static_cast<int>(segments_.size()); }
  int GetFirstValidSegmentIndex() const;  // 0 when there is none
  double TotalDurationMs() const { return total_duration_ms; }
  bool SameFileName() const { return same_file_name; }

  // Times outside the clip or the segment are logged, clamped and answered with false.
  bool MapClipSrcTimeToSegmentSrcTime(double clipMs, IdxTimed& out) const;
  bool MapSegmentSrcTimeToClipSrcTime(IdxTimed in, double& clipMs) const;
  bool MapClipSrcTsToSegmentSrcTs(int64_t ts, AVRational timeBase, IdxTimestamp& out) const;
  bool MapSegmentSrcTsToClipSrcTs(IdxTimestamp in, AVRational timeBase, int64_t& ts) const;

  std::string ToString() const;

  // The player's additions: the playlist as level I lines, and comparisons by file base name.
  void Dump() const;
  bool IsFilenamesEqual(const std::shared_ptr<EmPlaylist>& other) const;
  bool IsFirstFilenameEqual(const std::shared_ptr<EmPlaylist>& other) const;
  bool IsLocal() const;  // no remote segment

  double total_duration_ms = 0.0;  // all segments, valid or not
  std::vector<EmSegment> segments_;
  bool same_file_name = false;  // every segment has the first one's file base name

 private:
  void CheckValidRange();
};

// Lets another thread end a playlist fetch that is under way, or keep one from starting.
// Cancelling is final.
class FetchCanceller {
 public:
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }

 private:
  friend class EmuJsonDeserializer;
  // The running fetch registers how to stop it; false when already cancelled.
  bool Register(std::function<void()> stop);
  void Unregister();

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> stop_;
};

class EmuJsonDeserializer {
 public:
  // Time-out of each connect and read of an HTTP(S) fetch.
  static constexpr int kDefaultFetchTimeoutMs = 300 * 1000;

  void SetFetchTimeoutMs(int timeout_ms) { fetch_timeout_ms_ = timeout_ms; }
  void SetCanceller(std::shared_ptr<FetchCanceller> canceller) {
    canceller_ = std::move(canceller);
  }

  // Empty on success, with `playlist` set. The player's build reads every ".json" URL as a
  // local file (no HTTP).
  std::shared_ptr<Error> Deserialize(const std::string& url);
  std::shared_ptr<Error> DeserializeContent(const std::string& json);
  std::shared_ptr<Error> DeserializeContentInternal(const std::string& json);

  std::string url;  // the one given; empty for inline text
  std::shared_ptr<EmPlaylist> playlist;

 private:
  // The body of a 2xx answer to a GET of an http(s) URL, at most kEmPlaylistMaxBytes.
  bool FetchRemote(const std::string& remote_url, std::string* text) const;

  int fetch_timeout_ms_ = kDefaultFetchTimeoutMs;
  std::shared_ptr<FetchCanceller> canceller_;
};

}  // namespace vlm
