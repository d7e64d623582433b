/*
 * Turns playlist text into a list of segments and converts times between the joined clip and its
 * segments. Deserialize tells the source by the form of the string, obtains the text and passes it
 * to the JSON walk, which refuses bad input before a playlist is constructed. The playlist sums
 * its durations once, in the constructor, and both mapping directions rest on that total and on
 * the order of the segments. While a remote text is being fetched, another thread can stop it
 * through the shared canceller.
 */
#include "EmPlaylist.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "http_fetch.h"
#include "iosource/CommonDef.h"
#include "iosource/media_build.h"
#include "kerfabase/file_util.h"
#include "kerfabase/string_util.h"
#include "kerfabase/url.h"
#include "logging/llog.h"

namespace vlm {

const char kEmuJsonProtocol[] = "EmuJson:";
const char kEmPlaylistErrorDomain[] = VLM_ERROR_DOMAIN("EmPlaylist");

namespace {

using nlohmann::json;

// In milliseconds. Absorbs the rounding of summed durations and converted timestamps, so a time
// that misses a boundary by less counts as lying on it.
constexpr double kTimeTolerance = 1e-5;
// Beyond this a clip time in nanoseconds no longer fits in an int64.
constexpr double kMaxClipDurationMs = 9e12;

bool IsRemoteUrl(const std::string& url) {
  return kerfa::StringStartsWithIgnoreCase(url, "http://") ||
         kerfa::StringStartsWithIgnoreCase(url, "https://");
}

std::string Fixed6(double value) { return StringPrintf("%.6f", value); }

std::shared_ptr<Error> InvalidJson(const std::string& desc) {
  return NewErrorWithDescription(
      IsPlayerBuild() ? kEmPlaylistPlayerErrorInvalidJson : kEmPlaylistErrorInvalidJson,
      kEmPlaylistErrorDomain, desc);
}

std::shared_ptr<Error> OpenFailed(const std::string& desc) {
  return NewErrorWithDescription(
      IsPlayerBuild() ? kEmPlaylistPlayerErrorOpenFailed : kEmPlaylistErrorOpenFailed,
      kEmPlaylistErrorDomain, desc);
}

// "testRelativePath" is on when it reads as the integer 1 (1 or true); a value that is neither
// a number nor a boolean raises the JSON library's type error.
bool ReadsAsOne(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<int64_t>() == 1;
    case json::value_t::number_unsigned:
      return value.get<uint64_t>() == 1;
    case json::value_t::number_float: {
      const double d = value.get<double>();
      return d >= 1.0 && d < 2.0;  // truncates to 1
    }
    // The conversion is called for its exception: get<int>() throws for null, strings, arrays and
    // objects, so the return after it is not reached for these.
    default:
      (void)value.get<int>();
      return false;
  }
}

// Null, [] and {} count as an absent key: "isValid": null leaves the segment at its default of
// true instead of raising a type error.
bool IsSkippedValue(const json& value) {
  return value.is_null() || (value.is_array() && value.empty()) ||
         (value.is_object() && value.empty());
}

}  // namespace

// The inline prefix is tested first and with its exact case, so "EmuJson:x.json" gives 2. The bare
// prefix with no text after it gives 0.
int CheckEmuJsonType(const std::string& url) {
  const std::string protocol = kEmuJsonProtocol;
  if (url.size() > protocol.size() && kerfa::StringStartsWith(url, protocol)) return 2;
  if (kerfa::StringEndsWithIgnoreCase(url, ".json")) return 1;
  return 0;
}

std::string GenLogIdForJsonString(const std::string& text, int a, int b) {
  if (CheckEmuJsonType(text) == 2) return StringPrintf("EmuJsonString-clip[%d-%d]", a, b);
  return text;
}

bool EmSegment::IsConfigEqual(const EmSegment& other) const {
  // Both sides by effective validity, so that the comparison is symmetric.
  return std::fabs(total_src_duration_ms - other.total_src_duration_ms) <= 1e-6 &&
         IsEffectivelyValid() == other.IsEffectivelyValid();
}

// is_remote is declared before url and therefore initialised first, so it has to read the
// parameter: the member url does not exist yet at that point.
EmSegment::EmSegment(const std::string& segment_url, double duration_ms, bool valid)
    : is_valid(valid),
      total_src_duration_ms(duration_ms),
      is_remote(IsRemoteUrl(segment_url)),
      url(segment_url) {}

EmPlaylist::EmPlaylist(const std::vector<EmSegment>& segments) : segments_(segments) {
  // Has to precede the front() call below, which is undefined on an empty vector.
  LCHECK(!segments_.empty());
  CheckValidRange();
  const std::string first_name = kerfa::GetBaseName(segments_.front().url);
  same_file_name = true;
  for (const auto& segment : segments_) {
    // Invalid segments count as well, so that later ones keep their place in the timeline: 1000 ms
    // invalid and 2000 ms valid make a 3000 ms clip whose second file starts at 1000.
    total_duration_ms += segment.total_src_duration_ms;
    if (kerfa::GetBaseName(segment.url) != first_name) same_file_name = false;
  }
}

// Warns about valid segments that follow a gap. run_ended is not reset, so with the flags 1 0 1 1
// both the third and the fourth segment log a warning; invalid segments at the start or the end
// cause none.
void EmPlaylist::CheckValidRange() {
  // Every warning carries the whole dump: a few are enough, and a long playlist with
  // alternating flags must not write a log that grows with the square of its length.
  constexpr int kMaxDiscontinuityWarnings = 8;
  int warnings = 0;
  int firstValidSegment = -1;
  bool run_ended = false;
  for (const auto& segment : segments_) {
    if (segment.IsEffectivelyValid()) {
      if (firstValidSegment < 0) {
        // The index comes from the element's address, which needs the loop variable to stay a
        // reference into the vector.
        firstValidSegment = static_cast<int>(&segment - segments_.data());
      } else if (run_ended && warnings < kMaxDiscontinuityWarnings) {
        ++warnings;
        LLOG(W) << "discontinuous valid flag detected!!!, " << ToString();
      }
    } else if (firstValidSegment >= 0) {
      run_ended = true;
    }
  }
  LCHECK(firstValidSegment >= 0) << " playlist has no file exist, " << ToString();
}

// An index out of range ends the process, so callers have to bound it first. The reference points
// into segments_ and is good for as long as that vector is unchanged.
const EmSegment& EmPlaylist::GetSegment(int index) const {
  LCHECK(index >= 0 && index < static_cast<int>(segments_.size()));
  return segments_[index];
}

int EmPlaylist::GetFirstValidSegmentIndex() const {
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].IsEffectivelyValid()) return static_cast<int>(i);
  }
  return 0;
}

// Walks from the start and takes off whole durations until the time falls inside a segment. With
// segments of 1000 and 2000 ms, 1500 gives (1, 500). Exactly 1000 gives (1, 0), as a boundary
// belongs to the later segment, and 3000 stays in the last one as (1, 2000).
bool EmPlaylist::MapClipSrcTimeToSegmentSrcTime(double clipMs, IdxTimed& out) const {
  const int last = static_cast<int>(segments_.size()) - 1;
  if (clipMs - total_duration_ms > kTimeTolerance) {
    LLOG(E) << "map clip src time  " << clipMs
            << " failed, clip src durationMs: " << total_duration_ms;
    // EmuAsset's seek goes on from this clamped position in spite of the false.
    out = IdxTimed(last, segments_[last].total_src_duration_ms);
    return false;
  }
  if (clipMs < 0) {
    LLOG(E) << "map clip src time  " << clipMs << " failed";
    out = IdxTimed(0, 0.0);
    return false;
  }
  double start = 0.0;
  int index = 0;
  // The last segment is not tested, so a time at the clip's end, or past it within the tolerance,
  // lands there and the index stays in range.
  for (; index < last; ++index) {
    // A time just short of a boundary moves on to the next segment: 999.999995 of 1000 is 5e-6
    // away, so the offset can come out slightly below zero.
    if (start + segments_[index].total_src_duration_ms - clipMs > kTimeTolerance) break;
    start += segments_[index].total_src_duration_ms;
  }
  out = IdxTimed(index, clipMs - start);
  return true;
}

// Adds up the durations before the segment: offset 500 in segment 1, after a segment of 1000 ms,
// is clip time 1500. An offset equal to the duration is accepted and gives the point where the
// next segment starts.
bool EmPlaylist::MapSegmentSrcTimeToClipSrcTime(IdxTimed in, double& clipMs) const {
  const int segmentIndex = in.segment_index;
  LCHECK(segmentIndex >= 0);
  LCHECK(segmentIndex < static_cast<int>(segments_.size()));
  const double duration = segments_[segmentIndex].total_src_duration_ms;
  if (in.time_ms - duration > kTimeTolerance) {
    LLOG(E) << "map segment src time  " << in << " failed, segment " << segmentIndex
            << " total src durationMs: " << duration;
    // An offset past the segment's end gives the end of the whole clip, not of that segment.
    clipMs = total_duration_ms;
    return false;
  }
  if (in.time_ms < 0) {
    LLOG(E) << "map segment src time  " << in << " failed";
    clipMs = 0;
    return false;
  }
  double start = 0.0;
  for (int i = 0; i < segmentIndex; ++i) start += segments_[i].total_src_duration_ms;
  clipMs = in.time_ms + start;
  return true;
}

// Converts to milliseconds, maps, and converts back in the same time base. `out` is written on
// failure too and then holds the clamped position.
bool EmPlaylist::MapClipSrcTsToSegmentSrcTs(int64_t ts, AVRational timeBase,
                                            IdxTimestamp& out) const {
  IdxTimed position(-1, -1.0);
  const bool ok = MapClipSrcTimeToSegmentSrcTime(TimestampToMs(ts, timeBase), position);
  out = position.ToTimestamp(timeBase);
  return ok;
}

// `ts` is written on failure as well, with the clip's end for an offset too large and its start
// for a negative one.
bool EmPlaylist::MapSegmentSrcTsToClipSrcTs(IdxTimestamp in, AVRational timeBase,
                                            int64_t& ts) const {
  double clipMs = 0;
  const bool ok = MapSegmentSrcTimeToClipSrcTime(IdxTimed(in, timeBase), clipMs);
  ts = MsToTimestamp(clipMs, timeBase);
  return ok;
}

std::string EmPlaylist::ToString() const {
  std::ostringstream os;
  os << "[ total duration: " << Fixed6(total_duration_ms) << ", size: " << segments_.size()
     << "\n";
  for (size_t i = 0; i < segments_.size(); ++i) {
    const EmSegment& segment = segments_[i];
    os << "{ index: " << i << ", total: " << Fixed6(segment.total_src_duration_ms)
       << ", valid: " << (segment.IsEffectivelyValid() ? 1 : 0) << ", url: " << segment.url
       << "},\n";
  }
  os << "]\n";
  return os.str();
}

void FetchCanceller::Cancel() {
  // Stops under the lock, so the fetch cannot unregister and free its client meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock that Register tests it under: a Cancel that comes first makes Register
  // refuse, one that comes later finds stop_ in place. No cancellation is lost between the two.
  cancelled_ = true;
  // Runs with mutex_ held, so the callback must not call Register or Unregister: the mutex is not
  // recursive and the thread would block on itself.
  if (stop_) stop_();
}

bool FetchCanceller::Register(std::function<void()> stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return false;
  stop_ = std::move(stop);
  return true;
}

// Blocks while Cancel is running stop_; after it returns, the callback is gone and what it refers
// to may be freed.
void FetchCanceller::Unregister() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = nullptr;
}

bool EmuJsonDeserializer::FetchRemote(const std::string& remote_url, std::string* text) const {
  const int timeout_ms = fetch_timeout_ms_ > 0 ? fetch_timeout_ms_ : kDefaultFetchTimeoutMs;
  // The lambdas below capture this bare pointer. canceller_ owns the object and must not be
  // replaced while the fetch runs.
  FetchCanceller* canceller = canceller_.get();
  HttpFetchCancel cancel;
  if (canceller) {
    cancel.registerStop = [canceller](std::function<void()> stop) {
      return canceller->Register(std::move(stop));
    };
    cancel.unregisterStop = [canceller] { canceller->Unregister(); };
    cancel.isCancelled = [canceller] { return canceller->IsCancelled(); };
  }
  std::string body;
  int status = 0;
  const HttpFetchResult result = FetchHttpBody(remote_url, kEmPlaylistMaxBytes, timeout_ms,
                                               canceller ? &cancel : nullptr, &body, &status);
  if (result == HttpFetchResult::kTooLarge) {
    LLOG(E) << "playlist body larger than " << kEmPlaylistMaxBytes
            << " bytes: " << UrlForLog(remote_url);
  }
  // `text` is written for kOk alone, so a body that broke off part-way does not reach the parser.
  if (result != HttpFetchResult::kOk) return false;
  *text = std::move(body);
  return true;
}

// Clears the results of an earlier call first, so a reader can be used again and a failed read
// leaves `playlist` empty. `url` is filled for files and remote texts because it is the base of
// relative segment paths.
std::shared_ptr<Error> EmuJsonDeserializer::Deserialize(const std::string& in) {
  url.clear();
  playlist.reset();
  const int type = CheckEmuJsonType(in);
  std::string text;
  if (type == 1) {
    url = in;
    bool read = false;
    try {
      if (IsRemoteUrl(in) && !IsPlayerBuild()) {
        read = FetchRemote(in, &text);
      } else if (kerfa::ReadFileToString(in, kEmPlaylistMaxBytes + 1, &text)) {
        // The read was allowed one byte beyond the limit: 8388608 bytes pass, while 8388609 show
        // that the file is too long.
        read = static_cast<int64_t>(text.size()) <= kEmPlaylistMaxBytes;
        if (!read) LLOG(E) << "playlist file larger than " << kEmPlaylistMaxBytes << " bytes";
      }
    } catch (const std::exception& e) {
      LLOG(E) << "read json failed: " << e.what();
      read = false;
    }
    if (!read) {
      const std::string desc = "open json file failed. " + UrlForLog(in);
      LLOG(E) << desc;
      return OpenFailed(desc);
    }
  } else if (type == 2) {
    // sizeof counts the terminating null, hence the minus 1, which leaves the 8 characters of the
    // prefix. It needs the array definition above, as the header's extern declaration carries no
    // size.
    text = in.substr(sizeof(kEmuJsonProtocol) - 1);
  } else {
    LLOG(E) << "EmuJson protocol type check failed, dump: " << UrlForLog(in);
    return InvalidJson("EmuJson protocol type check failed!");
  }
  return DeserializeContent(text);
}

// Turns the JSON library's exceptions, for bad syntax or a value of the wrong type, into the
// invalid-JSON error. Called directly, it leaves `url` as it is, and relative segment paths are
// joined to that value's folder.
std::shared_ptr<Error> EmuJsonDeserializer::DeserializeContent(const std::string& json_text) {
  std::shared_ptr<Error> error;
  try {
    error = DeserializeContentInternal(json_text);
  } catch (const std::exception& e) {
    playlist.reset();
    error = InvalidJson(StringPrintf("json parse failed %s", e.what()));
  }
  if (!error) return error;
  if (!url.empty()) LLOG(E) << "invalid emu json url: " << UrlForLog(url);
  LLOG(E) << error->desc;
  LLOG(E) << "invalid json content: " << json_text;
  return error;
}

// Reports problems by exception as well as by return value; a caller other than DeserializeContent
// has to catch.
std::shared_ptr<Error> EmuJsonDeserializer::DeserializeContentInternal(
    const std::string& json_text) {
  const json root = json::parse(json_text);
  if (!root.is_object() || !root.contains("EmuVersion") || !root.contains("playlist")) {
    return InvalidJson("invalid json");
  }
  const bool relative = root.contains("testRelativePath") && ReadsAsOne(root["testRelativePath"]);
  const std::string folder = kerfa::GetDirectoryName(url);

  std::vector<EmSegment> segments;
  double total_ms = 0.0;
  bool any_valid = false;
  for (const json& element : root.at("playlist")) {
    std::string segment_url;
    bool valid = true;
    // Starts negative, so a missing or null duration fails the check below just as zero does.
    double duration = -1.0;
    for (auto it = element.begin(); it != element.end(); ++it) {
      const json& value = it.value();
      if (IsSkippedValue(value)) continue;
      const std::string& key = it.key();  // throws for an element that is not an object
      if (key == "url") {
        segment_url = value.get<std::string>();
        // An empty url stays empty; joined with the folder it would pass for a segment that has a
        // file.
        if (relative && !segment_url.empty()) segment_url = kerfa::AppendPath(folder, segment_url);
      } else if (key == "isValid") {
        valid = value.get<bool>();
      } else if (key == "totalSrcDurationMs") {
        duration = value.get<double>();
      }
    }
    total_ms += duration > 0 ? duration : 0.0;
    // Durations so long that clip times no longer fit a 64-bit nanosecond count are refused
    // with the same error as a missing one.
    if (!(duration > 0) || !(total_ms < kMaxClipDurationMs)) {
      return InvalidJson(StringPrintf("invalid segment info, total %f", duration));
    }
    segments.emplace_back(segment_url, duration, valid);
    any_valid = any_valid || segments.back().IsEffectivelyValid();
  }
  // This check and the next turn into errors what the EmPlaylist constructor would answer by
  // ending the process.
  if (segments.empty()) return InvalidJson("no segment info found");
  if (!any_valid) return InvalidJson("invalid segment info, no valid segment");
  playlist = std::make_shared<EmPlaylist>(segments);
  return nullptr;
}

// ---- the player's additions

void EmPlaylist::Dump() const {
  {
    std::ostringstream os;
    os << std::fixed << std::setprecision(6) << total_duration_ms;
    LLOG(I) << "[ total duration: " << os.str() << ", list size: " << segments_.size() << "\n";
  }
  for (size_t i = 0; i < segments_.size(); ++i) {
    const EmSegment& segment = segments_[i];
    LLOG(I) << "{ index: " << i << ", total: " << segment.total_src_duration_ms
            << ", valid: " << (segment.IsEffectivelyValid() ? 1 : 0)
            << ", url: " << UrlForLog(segment.url) << "},";
  }
  LLOG(I) << "]\n";
}

// Compares position by position and ignores folders: /a/1.mp4 matches /b/1.mp4, but the same files
// in another order do not match.
bool EmPlaylist::IsFilenamesEqual(const std::shared_ptr<EmPlaylist>& other) const {
  if (other == nullptr || other->segments_.size() != segments_.size()) return false;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (kerfa::GetBaseName(segments_[i].url) != kerfa::GetBaseName(other->segments_[i].url)) {
      return false;
    }
  }
  return true;
}

bool EmPlaylist::IsFirstFilenameEqual(const std::shared_ptr<EmPlaylist>& other) const {
  if (other == nullptr || segments_.empty() || other->segments_.empty()) return false;
  return kerfa::GetBaseName(segments_.front().url) ==
         kerfa::GetBaseName(other->segments_.front().url);
}

// Validity plays no part: an invalid segment with an http URL also makes the playlist non-local.
bool EmPlaylist::IsLocal() const {
  for (const EmSegment& segment : segments_) {
    if (segment.is_remote) return false;
  }
  return true;
}

}  // namespace vlm
