/*
 * Places clips on the media timeline and converts times between it and each clip's source. Build
 * comes first: it fixes the clip's start and length and, for file clips, turns the configured time
 * scales into a gapless list of ranges, which the mapping, seek and repeat methods then walk.
 * Times are doubles in milliseconds, and a range's factor is media time per source time, so 2
 * means half speed. Fail clears the valid flag that the mapping methods test. Extensions can push
 * a range outside the real source, hence the pairs of raw and clamped times.
 */
#include "Clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>

#include "av_toolbox/EmPlaylist.h"
#include "iosource/CommonDef.h"
#include "logging/llog.h"

namespace vlm {

namespace {

// Slack for times and scale factors that went through floating-point arithmetic. Greater needs a
// difference above it, so GreaterOrEqual also holds for a value slightly below the other. With
// NaN, Greater and Equal are false and GreaterOrEqual is true.
constexpr double kTimeTol = 1e-5;

bool Greater(double a, double b) { return a - b > kTimeTol; }
bool Equal(double a, double b) { return std::fabs(a - b) <= kTimeTol; }
bool GreaterOrEqual(double a, double b) { return !Greater(b, a); }
// If lo lies above hi the result is hi, and NaN comes back as NaN.
double Clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// trunc(v) when it fits in 32 bits; false for NaN, infinities and larger magnitudes.
bool TruncToInt32(double v, int32_t* out) {
  const double t = std::trunc(v);
  // Written as a negated range test because NaN fails both comparisons and has to end up here.
  // Converting a double outside the int32_t range would be undefined behaviour.
  if (!(t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max())) {
    return false;
  }
  *out = static_cast<int32_t>(t);
  return true;
}

std::string Fixed(double v) {
  std::ostringstream os;
  os << std::fixed << std::setprecision(6) << v;
  return os.str();
}

// Values min(round(k * inv * 1000 + base), cap) for k = 1 .. n - 1, without repeating a value:
// the rounded times are whole milliseconds, so a count beyond one per millisecond only adds
// duplicates (a huge repeat rate or a long span would otherwise ask for millions of them).
std::vector<double> RepeatTimes(double n, double inv, double base, double cap) {
  std::vector<double> out;
  // Milliseconds between repeats, 33.33 at 30 per second. With that step, base 100, cap 199 and n
  // 3, the results are 133 and 167.
  const double step = inv * 1000;
  // Beyond this a double no longer holds each whole number, and adding 1 in the loops below might
  // not advance.
  constexpr double kMaxExactIndex = 9007199254740992.0;  // 2^53
  // The negated comparison also refuses a NaN step. An infinite n is acceptable, since the finite
  // cap ends both loops.
  if (!(step > 0) || !std::isfinite(base) || !std::isfinite(cap)) return out;
  if (!(n > 1)) return out;
  if (std::fabs(base) >= kMaxExactIndex || std::fabs(cap) >= kMaxExactIndex) {
    // No whole milliseconds out there: every value rounds to the same one.
    out.push_back(std::min(std::round(inv * 1000 + base), cap));
    return out;
  }
  if (step < 1) {
    // Steps under a millisecond round to every whole millisecond from the first to the last.
    const double first = std::min(std::round(inv * 1000 + base), cap);
    // With inv 0.0005, n 5, base 10 and a distant cap, the rounded values 11, 11, 12 and 12 become
    // 11 and 12.
    const double last = std::min(std::round((n - 1) * inv * 1000 + base), cap);
    for (double v = first; v <= last; ++v) out.push_back(v);
    return out;
  }
  // Steps of a millisecond or more round to distinct values until the cap.
  for (double k = 1; k < n && k < kMaxExactIndex; ++k) {
    const double v = std::min(std::round(k * inv * 1000 + base), cap);
    out.push_back(v);
    if (v >= cap) break;  // every later value is capped as well
  }
  return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, ClipType type) {
  // at() throws std::out_of_range for a value missing from this table, so a new clip type needs a
  // row here before it is printed.
  static const std::map<int, std::string> names = {
      {static_cast<int>(ClipType::FILE), "FILE"},
      {static_cast<int>(ClipType::EMPTY), "EMPTY"},
      {static_cast<int>(ClipType::IMAGE), "IMAGE"}};
  return os << names.at(static_cast<int>(type));
}

std::ostream& operator<<(std::ostream& os, AVType type) {
  return os << (type == AVType::VIDEO ? "VIDEO" : "AUDIO");
}

// ---- Clip

std::string Clip::GetName() const {
  // Without a configured name the result is built from the place in the track, such as V[2][FILE]
  // for index 2 of a track named V.
  if (!name.empty()) return name;
  std::ostringstream os;
  os << trackName << "[" << index << "][" << GetClipType() << "]";
  return os.str();
}

std::string Clip::GetDesc() const {
  std::ostringstream os;
  os << GetName() << "{media: " << mediaStart << "~" << ClipRangeEnd() << "}";
  return os.str();
}

// The text begins with GetName(), so Build has to set name, track and index before the first check
// that can fail. A second failure replaces the text of the first.
void Clip::Fail(const std::string& message) {
  errorText = GetName() + message;
  valid = false;
}

// ---- time scale list

bool CheckTimeScalesList(double start, double end, std::vector<TimeScale> timeScales,
                         std::string& err) {
  // err is written only on failure. Build later turns an empty list into a single range at factor
  // 1.
  if (timeScales.empty()) return true;
  // Ranges must come in order and may leave gaps but not overlap: with 0~400 followed by 300~600,
  // prevEnd is 400 at the second entry and its start is refused. Touching ranges pass, as do
  // overlaps within the tolerance.
  double prevEnd = start;
  for (size_t i = 0; i < timeScales.size(); ++i) {
    const TimeScale& scale = timeScales[i];
    // NaN passes every comparison below, so non-finite values are refused first.
    if (!std::isfinite(scale.factor) || scale.factor < -kTimeTol || Equal(scale.factor, 0)) {
      err = " idx " + std::to_string(i) + " factor: " + Fixed(scale.factor);
      return false;
    }
    // Zero or a negative rate passes and means no repeats for the range, unless Build needs them
    // for an extension past the source.
    if (!std::isfinite(scale.repeatFps)) {
      err = " idx " + std::to_string(i) + " repeatFps: " + Fixed(scale.repeatFps);
      return false;
    }
    const std::string head = " startTimeInSrc " + Fixed(start) + " endTimeInSrc " + Fixed(end) +
                             ", timescale idx " + std::to_string(i);
    if (!std::isfinite(scale.scaleEndTimeMs) || Greater(prevEnd, scale.scaleEndTimeMs) ||
        Greater(scale.scaleEndTimeMs, end)) {
      err = head + " scaleEndTimeMs " + Fixed(scale.scaleEndTimeMs) + " prevEnd " + Fixed(prevEnd);
      return false;
    }
    if (!std::isfinite(scale.scaleStartTimeMs) || Greater(prevEnd, scale.scaleStartTimeMs)) {
      err = head + " scaleStartTimeMs " + Fixed(scale.scaleStartTimeMs) + " prevEnd " +
            Fixed(prevEnd);
      return false;
    }
    prevEnd = scale.scaleEndTimeMs;
  }
  return true;
}

// ---- FileClip

FileClip::FileClip(const std::shared_ptr<FileClipConfig>& config)
    : config_(config != nullptr ? *config : FileClipConfig()) {
  // config_ is a copy, so Build can change it without touching the caller's object.
  partCount = static_cast<int>(config_.uriGroup.size());
}

std::shared_ptr<ClipConfig> FileClip::GetClipConfig() const {
  // Hands out a copy. For a playlist clip it carries the total duration that Build took from the
  // playlist.
  return std::make_shared<FileClipConfig>(config_);
}

std::string FileClip::GetUri() const {
  // Takes the first entry, not the one at partIndex; in a clip from DecompressGroup the group
  // holds just its own URI.
  return config_.uriGroup.empty() ? std::string() : config_.uriGroup.front();
}

int64_t FileClip::GetMediaPartSize(int i) const {
  // The sign is tested before the cast, which would turn -1 into a huge index. Unknown parts
  // report size 0.
  if (i < 0 || static_cast<size_t>(i) >= config_.mediaPartSizes.size()) return 0;
  return config_.mediaPartSizes[static_cast<size_t>(i)];
}

std::string FileClip::GetDesc() const {
  const FileClipConfig& c = config_;
  std::ostringstream os;
  os << std::fixed << std::setprecision(6);
  os << GetName() << "\n";
  os << "{start extend media: " << mediaStart << "~" << ClipRangeEnd() << "},\n";
  os << "{origin media      : " << OriginStart() << "~" << OriginEnd() << "},\n";
  os << "{src             : " << c.startTimeMsInSrc << "~" << c.endTimeMsInSrc << "},\n";
  // With a back extension the end comes from the time mapping, which reads mediaStart and the
  // ranges, so this text is meaningful only after Build.
  os << "{src start extend: " << extendedStartSrcTimeMs << "~" << GetEndSrcTimeMsExcludeECS()
     << "},\n";
  os << "{src all extend  : " << extendedStartSrcTimeMs << "~" << extendedEndSrcTimeMs << "},\n";
  os << "{scale: ";
  for (size_t i = 0; i < fullTimeScales.size(); ++i) {
    const TimeScale& s = fullTimeScales[i];
    // The last range is printed up to the configured end, leaving out the source time that the
    // back extension added to it.
    const double end = i + 1 == fullTimeScales.size() ? c.endTimeMsInSrc : s.scaleEndTimeMs;
    os << s.scaleStartTimeMs << "~" << end << "@" << s.factor << "x, ";
    if (s.keyframeOnly) os << "K";
  }
  os << "},";
  os << "{end cutscenes duration: " << backExtension << "},";
  os << "{total src duration: " << c.totalSrcDurationMs << "},";
  os << "{min scale: " << c.minScale << "},";
  if (c.avType == AVType::AUDIO) {
    if (c.order >= 0) os << "{order: " << c.order << ", mediaPosition: " << c.mediaPosition << "},";
    os << "{volume: " << c.volume << "},";
    os << "{afade in: " << c.audioFadeInMs << ", out: " << c.audioFadeOutMs << "},";
    if (c.audioMode != 0) os << "{audio mode: " << c.audioMode << "},";
  } else {
    os << "{w: " << c.width << ", h: " << c.height << ", fps: " << c.fps << ", bps: " << c.bitRate;
    if (c.bufferingDurationS > 0) os << ", buffering durationS: " << c.bufferingDurationS;
    os << "},";
  }
  os << "{uri: ";
  for (size_t i = 0; i < c.uriGroup.size(); ++i) {
    if (i > 0) os << ", ";
    os << UrlForLog(c.uriGroup[i]);
  }
  os << " }";
  return os.str();
}

// Reads each URI of the group as a playlist, keeps the one at partIndex and requires the rest to
// match it segment by segment. Build checks partIndex first; with an index outside the group,
// playlist would not be set here.
bool FileClip::LoadAndValidateJsonUrlGroup(std::string* message) {
  std::vector<std::shared_ptr<EmPlaylist>> others;
  for (size_t i = 0; i < config_.uriGroup.size(); ++i) {
    const std::string& url = config_.uriGroup[i];
    EmuJsonDeserializer reader;
    std::shared_ptr<Error> error = reader.Deserialize(url);
    if (error != nullptr || reader.playlist == nullptr) {
      *message = StringPrintf("clip %d-%d json parse failed.", index, static_cast<int>(i));
      LLOG(E) << *message << " dump: " << UrlForLog(url);
      return false;
    }
    if (static_cast<int>(i) == partIndex) {
      playlist = reader.playlist;
    } else {
      others.push_back(reader.playlist);
    }
    LLOG(I) << "clip[" << index << "-" << i << "] EmPlaylist: ";
    reader.playlist->Dump();
  }
  for (const std::shared_ptr<EmPlaylist>& other : others) {
    bool equal = true;
    // The counts are compared first because the loop below uses one index for both lists.
    if (other->segments_.size() != playlist->segments_.size()) {
      LLOG(E) << " playlist size not equal";
      equal = false;
    } else {
      for (size_t k = 0; k < other->segments_.size(); ++k) {
        if (!playlist->segments_[k].IsConfigEqual(other->segments_[k])) {
          LLOG(E) << " playlist segment " << k << " not equal";
          equal = false;
          break;
        }
      }
    }
    if (!equal) {
      *message = "each json's meta config within group must be consistent";
      LLOG(E) << *message;
      LLOG(E) << "dump first json: ";
      playlist->Dump();
      LLOG(E) << "dump second json: ";
      other->Dump();
      return false;
    }
  }
  return true;
}

// Meant to run once per clip, since it appends to fullTimeScales without clearing it. An early
// return leaves duration, mediaStart and built as they were.
void FileClip::Build(const std::string& trackNameArg, int indexArg, double mediaStartArg,
                     double front, double back) {
  trackName = trackNameArg;
  index = indexArg;
  if (!config_.name.empty()) name = config_.name;
  auto fail = [this](const std::string& message, bool logWithName) {
    Fail(message);
    LLOG(E) << (logWithName ? errorText : message);
  };

  // A negative partIndex becomes huge in the cast and is refused here too.
  if (static_cast<size_t>(partIndex) >= config_.uriGroup.size()) {
    fail(StringPrintf(" url of part %d is missing, uriGroup size %d", partIndex,
                      static_cast<int>(config_.uriGroup.size())),
         true);
    return;
  }
  emuJsonType = CheckEmuJsonType(config_.uriGroup[static_cast<size_t>(partIndex)]);
  if (emuJsonType != 0) {
    std::string message;
    if (!LoadAndValidateJsonUrlGroup(&message)) {
      fail(message, true);
      return;
    }
    // The playlist's own length replaces the configured total before the range check below uses
    // it.
    config_.totalSrcDurationMs = playlist->TotalDurationMs();
    IdxTimed start(-1, -1.0), end(-1, -1.0);
    if (!playlist->MapClipSrcTimeToSegmentSrcTime(config_.startTimeMsInSrc, start) ||
        !playlist->MapClipSrcTimeToSegmentSrcTime(config_.endTimeMsInSrc, end)) {
      fail(StringPrintf(" invalid startTime %f or endTime %f, map failed. playlist "
                        "totalDurationMs %f",
                        config_.startTimeMsInSrc, config_.endTimeMsInSrc,
                        config_.totalSrcDurationMs),
           false);
      return;
    }
    // Checks just the segments the clip touches, both ends included: a clip from segment 1 to 3
    // looks at 1, 2 and 3.
    for (int k = start.segment_index; k <= end.segment_index; ++k) {
      if (k < 0 || k >= playlist->SegmentCount()) break;
      const EmSegment& segment = playlist->GetSegment(k);
      if (segment.url.empty() || !segment.is_valid) {
        // The build goes on: its later steps still run and a later failure wins.
        fail(StringPrintf(" unexpected invalid segment %d, start(%f, %d), end(%f, %d)", k,
                          config_.startTimeMsInSrc, start.segment_index, config_.endTimeMsInSrc,
                          end.segment_index),
             false);
        break;
      }
    }
  }

  const double s = config_.startTimeMsInSrc;
  const double e = config_.endTimeMsInSrc;
  const double T = config_.totalSrcDurationMs;
  // NaN passes every comparison, so non-finite times (the clip's place and its cutscenes
  // included) are refused with the range check.
  const bool finite = std::isfinite(s) && std::isfinite(e) && std::isfinite(T) &&
                      std::isfinite(mediaStartArg) && std::isfinite(front) && std::isfinite(back);
  // The start may equal the end here: 1000 to 1000 of 5000 passes and, without time scales, is
  // refused further down because no range results.
  if (!finite || T < -kTimeTol ||
      Equal(T, 0) || Greater(e, T) || e < -kTimeTol || Equal(e, 0) || Greater(s, e)) {
    fail(StringPrintf(" invalid config, start %f, end %f, total %f", s, e, T), true);
    return;
  }
  std::string scaleError;
  if (!CheckTimeScalesList(s, e, config_.timeScales, scaleError)) {
    fail(" invalid timescale:" + scaleError, true);
    return;
  }

  // Fills the gaps with factor 1 so that the ranges cover the clip from end to end. For 0~10000
  // with a single range 2000~4000 at factor 2 this yields 0~2000, 2000~4000 and 4000~10000, and a
  // duration of 2000 + 4000 + 6000 = 12000.
  double cursor = s;
  for (const TimeScale& t : config_.timeScales) {
    if (Greater(t.scaleStartTimeMs, cursor)) {
      fullTimeScales.push_back(TimeScale{cursor, t.scaleStartTimeMs, 1.0, 30.0, false});
    }
    fullTimeScales.push_back(t);
    cursor = t.scaleEndTimeMs;
  }
  if (Greater(e, cursor)) fullTimeScales.push_back(TimeScale{cursor, e, 1.0, 30.0, false});
  if (fullTimeScales.empty()) {
    std::ostringstream os;
    os << " fullTimeScales empty!! startTimeMsInSrc " << s << " endTimeMsInSrc " << e
       << " timescales " << config_.timeScales.size();
    fail(os.str(), true);
    return;
  }

  // Summed before the ranges are stretched below, so the duration leaves out both extensions.
  duration = 0;
  for (const TimeScale& t : fullTimeScales) {
    duration += (t.scaleEndTimeMs - t.scaleStartTimeMs) * t.factor;
  }
  if (front > 0) {
    TimeScale& first = fullTimeScales.front();
    // Half of the front extension is taken from the source ahead of the clip. The extension is
    // media time, hence the division: 1000 at factor 2 moves the start back by 250 source ms,
    // which last 500 on the timeline.
    first.scaleStartTimeMs -= front / 2 / first.factor;
    // There are no source samples below zero, so repeats have to fill that time.
    if (first.scaleStartTimeMs < 0 && first.repeatFps <= 0) {
      LLOG(I) << "add repeat to fps 30 param for repeating start cutscens of clip: " << GetName();
      first.repeatFps = 30;
    }
  }
  if (back > 0) {
    TimeScale& last = fullTimeScales.back();
    // The back works the same way: for a clip ending at the total of 10000, factor 1 and an
    // extension of 1000, the end moves to 10500, past the source, and repeats are needed.
    last.scaleEndTimeMs += back / 2 / last.factor;
    if (last.scaleEndTimeMs > T && last.repeatFps <= 0) {
      LLOG(I) << "add repeat to fps 30 param for repeating end cutscens of clip: " << GetName();
      last.repeatFps = 30;
    }
  }
  // These two stay unclamped and may lie below zero or beyond the total. Positions meant for the
  // source go through ClampToSource.
  extendedStartSrcTimeMs = fullTimeScales.front().scaleStartTimeMs;
  extendedEndSrcTimeMs = fullTimeScales.back().scaleEndTimeMs;
  frontExtension = front;
  backExtension = back;
  mediaStart = mediaStartArg;
  // built can be true while valid is false, namely after an invalid playlist segment, so one flag
  // does not stand in for the other.
  built = true;
}

// Splits the clip into one clip per URI. The copies take over the state as it is, including
// partCount and the pointer to the same playlist, so Build belongs before the split.
std::vector<std::shared_ptr<FileClip>> FileClip::DecompressGroup() const {
  std::vector<std::shared_ptr<FileClip>> parts;
  for (size_t i = 0; i < config_.uriGroup.size(); ++i) {
    auto part = std::make_shared<FileClip>(*this);
    part->config_.uriGroup = {config_.uriGroup[i]};
    part->partIndex = static_cast<int>(i);
    // Only the first part can keep this flag, so it is not set on several parts of one group.
    part->config_.audioKeep = i == 0 && config_.audioKeep;
    parts.push_back(std::move(part));
  }
  return parts;
}

// ---- FileClip time mapping

double FileClip::ClampToSource(double x) const {
  return Clamp(x, 0, config_.totalSrcDurationMs);
}

// Yields two source times: raw may lie in an extension outside the source, src is clamped to the
// source. Both are written only on success. Times up to 100 ms outside the clip are rounded to its
// nearer end: for a start at 5000, 4950 maps to the start and 4899 fails.
bool FileClip::MapMediaTimeToSrcTime(double t, double* src, double* raw) const {
  if (!valid) return false;
  // A clip still at -1 has no place on the timeline, and mapping it is a programming error rather
  // than a failed lookup.
  LCHECK(!(std::fabs(mediaStart - -1.0) <= 1e-6)) << "!FloatEqual(mediaStart, -1.0)";
  const double ms = mediaStart;
  const double fullEnd = FullRangeEnd();
  const double S = extendedStartSrcTimeMs;
  const double E = extendedEndSrcTimeMs;
  if (Greater(ms, t)) {
    if (t < ms - 100) {
      LLOG(E) << "FileClip: map media time " << t << " failed, clip media time range: " << ms
              << "~" << fullEnd;
      return false;
    }
    LLOG(I) << "file clip: map media time to src time, round media time to file clip start "
               "time: "
            << t << " -> " << ms;
    *raw = S;
    *src = ClampToSource(S);
    return true;
  }
  if (Greater(t, fullEnd)) {
    if (t > fullEnd + 100) {
      LLOG(E) << "FileClip: map media time " << t << " failed, clip media time range: " << ms
              << "~" << fullEnd;
      return false;
    }
    LLOG(I) << "file clip: map media time to src time, round media time to file clip end time: "
            << t << " -> " << fullEnd;
    *raw = E;
    *src = ClampToSource(E);
    return true;
  }
  // cursor is the media time at which the current range begins. With ranges 0~2000 at factor 1 and
  // 2000~4000 at factor 2 and a clip start of 0, t 3000 passes the first range, and 2000 + 1000 /
  // 2 gives source time 2500.
  double cursor = ms;
  const TimeScale* range = nullptr;
  // Fallback for a t that rounding leaves just behind the last range.
  double x = fullTimeScales.empty() ? S : fullTimeScales.back().scaleEndTimeMs;
  for (const TimeScale& r : fullTimeScales) {
    const double mediaEnd = cursor + (r.scaleEndTimeMs - r.scaleStartTimeMs) * r.factor;
    if (GreaterOrEqual(mediaEnd, t)) {
      range = &r;
      x = r.scaleStartTimeMs + (t - cursor) / r.factor;
      break;
    }
    cursor = mediaEnd;
  }
  *raw = Clamp(x, S, E);
  const double fps = std::isfinite(config_.fps) ? config_.fps : 0;  // non-finite: no snapping
  int32_t k = 0;
  // In slowed video, src snaps to a frame grid that starts at the range. At 25 fps and factor 2,
  // 1000 media ms into the range are 500 source ms; 500.5 / 40 gives frame 12, hence 480 ms from
  // the range start, while raw keeps 500. The extra 0.5 ms lets a time just short of a frame
  // boundary count as that frame. The fps test comes before the division that relies on it.
  if (range != nullptr && x >= 0 && config_.avType == AVType::VIDEO && fps > 1 && fps < 1000 &&
      range->factor > 1 &&
      TruncToInt32((0.5 + (t - cursor) / range->factor) / (1000 / fps), &k)) {
    const double y = range->scaleStartTimeMs + k * (1000 / fps);
    *src = ClampToSource(Clamp(y, S, E));
  } else {
    *src = ClampToSource(*raw);
  }
  return true;
}

// The inverse of the mapping above, but without its 100 ms limit: a source time at whatever
// distance outside the clip gives the nearer end. False is returned only for an invalid clip.
bool FileClip::MapSrcTimeToMediaTime(double x, double* m) const {
  if (!valid) return false;
  const double S = extendedStartSrcTimeMs;
  const double E = extendedEndSrcTimeMs;
  if (Greater(S, x)) {
    LLOG(I) << "FileClip: map src time to media time, src time: " << Fixed(x)
            << ", clip start time in src: " << Fixed(S)
            << ", clamp to use clip start src time to map, mapped to: " << Fixed(mediaStart);
    *m = mediaStart;
    return true;
  }
  if (Greater(x, E)) {
    LLOG(I) << "FileClip: map src time to media time " << Fixed(x)
            << ", clip end time in src: " << Fixed(E)
            << ", clamp to clip end src time to map, mapped to: " << Fixed(FullRangeEnd());
    *m = FullRangeEnd();
    return true;
  }
  // acc collects the media length of the ranges passed. With 0~2000 at factor 1 and 2000~4000 at
  // factor 2 and a start of 0, x 2500 gives 2000 + 500 * 2 = 3000.
  double acc = mediaStart;
  for (const TimeScale& r : fullTimeScales) {
    if (GreaterOrEqual(r.scaleEndTimeMs, x)) {
      acc += (x - r.scaleStartTimeMs) * r.factor;
      break;
    }
    acc += (r.scaleEndTimeMs - r.scaleStartTimeMs) * r.factor;
  }
  *m = Clamp(acc, mediaStart, FullRangeEnd());
  return true;
}

void FileClip::SeekToMediaTime(double t) {
  double src = 0, raw = 0;
  if (MapMediaTimeToSrcTime(t, &src, &raw)) {
    seekSrcTimeMs = src;
    seekSrcTimeRawMs = raw;
    seekSet = true;
    return;
  }
  LLOG(E) << "can't seek to media time: " << Fixed(t) << ", out range: " << Fixed(mediaStart)
          << "~" << Fixed(ClipRangeEnd());
  // Too early: without a seek position, GetReadStartSrcTime falls back to the start of the
  // extended range.
  if (mediaStart > t) {
    seekSet = false;
    return;
  }
  // Too late: reading is set to the end of the clip without its back extension.
  const double v = GetEndSrcTimeMsExcludeECS();
  seekSrcTimeMs = v;
  seekSrcTimeRawMs = ClampToSource(v);
  seekSet = true;
}

std::pair<double, double> FileClip::GetReadStartSrcTime() const {
  if (seekSet) return {seekSrcTimeMs, seekSrcTimeRawMs};
  // The second value can be negative, when the front extension reaches ahead of the source; the
  // first is then 0.
  return {ClampToSource(extendedStartSrcTimeMs), extendedStartSrcTimeMs};
}

double FileClip::GetStartSrcTime() const { return ClampToSource(extendedStartSrcTimeMs); }

double FileClip::GetEndSrcTimeMsExcludeECS() const {
  if (backExtension == 0) return config_.endTimeMsInSrc;
  // src starts with the configured end because a failed mapping writes nothing, and that value is
  // then the result.
  double src = config_.endTimeMsInSrc, raw = 0;
  MapMediaTimeToSrcTime(ClipRangeEnd(), &src, &raw);
  return src;
}

bool FileClip::IsSampleTimeScaled(double x) const {
  for (const TimeScale& r : fullTimeScales) {
    // The range is half-open, so a time on a border belongs to the range that begins there.
    if (r.scaleStartTimeMs <= x && x < r.scaleEndTimeMs && std::fabs(r.factor - 1) > 1e-6) {
      return true;
    }
  }
  return false;
}

double FileClip::GetScaledSampleDuration(double x, double dur) const {
  // A sample reaching outside the extended range, or one without a positive duration, keeps its
  // duration unscaled.
  if (Greater(extendedStartSrcTimeMs, x) || dur <= 0 || Greater(x + dur, extendedEndSrcTimeMs)) {
    return dur;
  }
  // A sample that crosses a border is scaled piece by piece: 40 ms from 1980, with factor 1 up to
  // 2000 and 2 after it, last 20 + 20 * 2 = 60.
  double cursor = x;
  double acc = 0;
  for (size_t i = 0; i < fullTimeScales.size(); ++i) {
    const TimeScale& r = fullTimeScales[i];
    if (GreaterOrEqual(cursor, r.scaleEndTimeMs)) continue;
    const double m = std::min(r.scaleEndTimeMs, x + dur);
    acc += (m - cursor) * r.factor;
    if (GreaterOrEqual(r.scaleEndTimeMs, x + dur)) return acc;
    if (i + 1 == fullTimeScales.size()) return acc + (x + dur - m);
    cursor = m;
  }
  return acc;
}

// Gives a duration only if x falls in a range whose factor is below minScale; a minScale of 0
// turns this off. With minScale 0.5 and rate 2 it is 1000 / (2 / 0.5) = 250. On false, out is left
// alone.
bool FileClip::GetLimitedPlayDuration(double x, double rate, int64_t* out) const {
  const double minScale = config_.minScale;
  if (minScale == 0 || x < extendedStartSrcTimeMs || x > extendedEndSrcTimeMs) return false;
  for (const TimeScale& r : fullTimeScales) {
    if (!GreaterOrEqual(r.scaleEndTimeMs, x)) continue;
    if (!(minScale > r.factor)) return false;
    const double v = std::trunc(1000 / (rate / minScale));
    if (!(v >= -9.2e18 && v <= 9.2e18)) return false;  // no 64-bit duration for it
    *out = static_cast<int64_t>(v);
    return true;
  }
  return false;
}

// Lists the extra media times at which a sample is repeated before the next one. With repeatFps
// 30, a sample at 1000, the next at 1210 and a range that ends later, n is 6 and the times are
// 1033, 1067, 1100, 1133 and 1167.
std::vector<double> FileClip::GetRepeatedSamplesMediaTime(double srcTimeMs,
                                                          double sampleSrcTimeMs,
                                                          double mediaTimeMs,
                                                          double nextSampleSrcTimeMs,
                                                          double nextMediaTimeMs) const {
  if (!Greater(nextSampleSrcTimeMs, sampleSrcTimeMs)) return {};
  const TimeScale* range = nullptr;
  for (const TimeScale& r : fullTimeScales) {
    if (!Greater(r.scaleStartTimeMs, srcTimeMs) && Greater(r.scaleEndTimeMs, srcTimeMs)) {
      range = &r;
      break;
    }
  }
  if (range == nullptr || !(range->repeatFps > 0)) return {};
  // The count stops at the end of the range, because the repeat rate belongs to that range, while
  // the cap keeps 1 ms clear of the next sample.
  double scaleEndMediaTimeMs = 0;
  LCHECK(MapSrcTimeToMediaTime(range->scaleEndTimeMs, &scaleEndMediaTimeMs))
      << "map scale end time: " << range->scaleEndTimeMs;
  const double inv = 1 / range->repeatFps;
  const double n =
      std::trunc(((std::min(scaleEndMediaTimeMs, nextMediaTimeMs) - mediaTimeMs) / 1000) / inv);
  if (!(n > 1)) return {};
  return RepeatTimes(n, inv, mediaTimeMs, nextMediaTimeMs - 1);
}

// Repeats at 30 per second from t to the end. For an end of 1110 and t 1000, n is 4 and the times
// are 1033, 1067 and 1100. Rounding up, unlike the truncation above, covers a partial last
// interval, and the cap keeps the times before the end.
std::vector<double> FileClip::GetRepeatedEndSamplesMediaTime(double t) const {
  double end = ClipRangeEnd();
  // Only video is carried on through the back extension.
  if (config_.avType == AVType::VIDEO) end += backExtension;
  const double inv = 1.0 / 30;
  const double n = std::ceil((end - t) / 1000 / inv);
  if (!(n > 1)) return {};
  return RepeatTimes(n, inv, t, std::floor(end - 1));
}

// Adds up source time on both sides of the configured start, each side worth up to half the front
// extension in media time. With start 100, front 1000 and a long first range at factor 2, only 100
// of the 250 ms ahead exist, and 500 / 2 = 250 follow the start, so the result is 350.
double FileClip::GetFrontCacheTimeInSrc() const {
  if (fullTimeScales.empty()) return 0;
  const double h = frontExtension / 2;
  const double s = config_.startTimeMsInSrc;
  const double a = s - ClampToSource(extendedStartSrcTimeMs);
  const double c = h / fullTimeScales.front().factor;
  double acc = 0;
  // This value stands when all ranges together last less than half the extension.
  double rPart = extendedEndSrcTimeMs - s;
  for (size_t i = 0; i < fullTimeScales.size(); ++i) {
    const TimeScale& r = fullTimeScales[i];
    // Build stretched the first range ahead of the clip, so counting begins at the configured
    // start; the part before it is covered by a and c.
    const double startR = i == 0 ? s : r.scaleStartTimeMs;
    const double next = acc + (r.scaleEndTimeMs - startR) * r.factor;
    if (GreaterOrEqual(next, h)) {
      rPart = (startR - s) + (h - acc) / r.factor;
      break;
    }
    acc = next;
  }
  return std::min(c, a) + rPart;
}

// ---- EmptyClip and ImageClip

EmptyClip::EmptyClip(const std::shared_ptr<EmptyClipConfig>& config)
    : config_(config != nullptr ? *config : EmptyClipConfig()) {}

EmptyClip::EmptyClip(double durationMs, double endCutscenesDurationMs) {
  config_.durationMs = durationMs;
  config_.endCutscenesDurationMs = endCutscenesDurationMs;
}

std::shared_ptr<ClipConfig> EmptyClip::GetClipConfig() const {
  return std::make_shared<EmptyClipConfig>(config_);
}

// The extensions come from the arguments, not from endCutscenesDurationMs in the config. A
// duration of 0 is accepted, and a refused one leaves mediaStart, duration and built as they were.
void EmptyClip::Build(const std::string& trackNameArg, int indexArg, double mediaStartArg,
                      double front, double back) {
  trackName = trackNameArg;
  index = indexArg;
  if (!config_.name.empty()) name = config_.name;
  // NaN passes "< 0"; a duration from the playlist must be a finite length.
  if (!(config_.durationMs >= 0) || std::isinf(config_.durationMs)) {
    std::ostringstream os;
    os << " invalid durationMs " << config_.durationMs;
    Fail(os.str());
    LLOG(E) << errorText;
    return;
  }
  mediaStart = mediaStartArg;
  duration = config_.durationMs;
  frontExtension = front;
  backExtension = back;
  built = true;
}

ImageClip::ImageClip(const std::shared_ptr<ImageClipConfig>& config)
    : config_(config != nullptr ? *config : ImageClipConfig()) {}

std::shared_ptr<ClipConfig> ImageClip::GetClipConfig() const {
  return std::make_shared<ImageClipConfig>(config_);
}

// An image has no time scales, so no ranges are built; its source time is an offset into
// durationMs.
void ImageClip::Build(const std::string& trackNameArg, int indexArg, double mediaStartArg,
                      double front, double back) {
  if (!config_.name.empty()) name = config_.name;
  trackName = trackNameArg;
  index = indexArg;
  mediaStart = mediaStartArg;
  frontExtension = front;
  backExtension = back;
  duration = config_.durationMs;
  built = true;
}

// Source time is the offset from OriginStart(), and raw goes below 0 in the front extension. src
// stops half the back extension short of the duration: with 5000 and a back extension of 1000 it
// ends at 4500, while rounding to the end gives raw 5500.
bool ImageClip::MapMediaTimeToSrcTime(double t, double* src, double* raw) const {
  if (!valid) return false;
  LCHECK(!Equal(mediaStart, -1.0)) << "!FloatEqual(mediaStart, -1.0)";
  const double ms = mediaStart;
  const double fullEnd = FullRangeEnd();
  const auto rangeFailed = [&] {
    LLOG(E) << "ImageClip: map media time " << t << " failed, clip media time range: " << ms
            << "~" << fullEnd;
    return false;
  };
  // NaN would pass both tolerance checks below and reach the outputs.
  if (std::isnan(t)) return rangeFailed();
  if (Greater(ms, t)) {
    if (t < ms - 100) return rangeFailed();
    *src = 0;
    *raw = -frontExtension / 2;
    LLOG(I) << "ImageClip: map media time, round input media time " << t
            << " to media start time: " << ms << ", mapped src time: 0";
    return true;
  }
  if (Greater(t, fullEnd)) {
    if (t > fullEnd + 100) return rangeFailed();
    *src = duration - backExtension / 2;
    *raw = duration + backExtension / 2;
    LLOG(I) << "ImageClip: map media time, round input media time " << t
            << " to media end time: " << fullEnd << ", mapped src time: " << *src;
    return true;
  }
  *raw = t - OriginStart();
  *src = Clamp(*raw, 0, duration - backExtension / 2);
  return true;
}

// Takes the raw kind of source time, which starts at minus half the front extension. Unlike in
// FileClip, a time more than 100 ms outside is refused: with a front extension of 1000, -600 maps
// to the start and -601 fails.
bool ImageClip::MapSrcTimeToMediaTime(double x, double* m) const {
  if (!valid) return false;
  const double startRaw = -frontExtension / 2;
  const double endRaw = duration + backExtension / 2;
  const auto failed = [&] {
    LLOG(E) << "ImageClip: map src time" << x << " to media time failed";
    return false;
  };
  if (std::isnan(x)) return failed();
  if (Greater(startRaw, x)) {
    if (!(x >= startRaw - 100)) return failed();
    *m = mediaStart;
    return true;
  }
  if (GreaterOrEqual(endRaw, x)) {
    *m = OriginStart() + x;
    return true;
  }
  // Only times behind the end get here, and an overrun of up to 100 ms is rounded to the end of
  // the full range.
  if (x <= endRaw + 100) {
    *m = FullRangeEnd();
    return true;
  }
  return failed();
}

std::string ImageClip::GetDesc() const {
  std::ostringstream os;
  os << std::fixed << std::setprecision(6);
  os << GetName() << "\n";
  os << "{start extend media: " << mediaStart << "~" << ClipRangeEnd() << "},\n";
  os << "{origin media      : " << OriginStart() << "~" << OriginEnd() << "},\n";
  os << "{end cutscenes duration: " << backExtension << "},";
  os << "{fps: " << config_.fps << "}";
  return os.str();
}

}  // namespace vlm
