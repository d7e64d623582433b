/*
 * Lays a track's clips end to end on the media timeline and then fits an audio track to the video
 * track passed as the hint. BuildTrack runs the steps in order: BuildRenderTrack creates the
 * clips, CompleteBGMTrack repeats a looping clip or spaces out positioned ones, and
 * MuteRangeAccordingHint cuts silence into the result. A step that cannot go on calls Invalidate,
 * and the steps after it are skipped. The hint must be built beforehand, since its clip starts and
 * lengths are read. The mutex is recursive because the locked methods call one another.
 */
#include "engine/RenderTrack.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "logging/llog.h"

namespace vlm {
namespace {

constexpr double kTimeTol = 1e-5;
constexpr double kFactorTol = 1e-6;

// Log and error texts print times without trailing zeros ("3000", "2500.5").
class Text {
 public:
  Text() { os_ << std::setprecision(15); }
  template <typename T>
  Text& operator<<(const T& value) {
    os_ << value;
    return *this;
  }
  operator std::string() const { return os_.str(); }  // NOLINT: reads as a text
  std::string str() const { return os_.str(); }

 private:
  std::ostringstream os_;
};

double EndMs(const Clip& clip) { return clip.mediaStart + AccurateDurationMs(clip); }

double ListEndMs(const std::vector<std::shared_ptr<Clip>>& clips) {
  return clips.empty() ? 0 : EndMs(*clips.back());
}

int Count(const std::vector<std::shared_ptr<Clip>>& clips) { return static_cast<int>(clips.size()); }

}  // namespace

// A transition is shared half and half: the clip before it gives up half and the clip after it
// gains half. With a duration of 3000, 400 in front and 1000 behind, the result is 3000 + 200 -
// 500 = 2700. Starts on the timeline and track totals are built from this value, not from
// duration.
double AccurateDurationMs(const Clip& clip) {
  return clip.duration + clip.frontExtension / 2 - clip.backExtension / 2;
}

RenderTrack::RenderTrack(std::shared_ptr<RenderTrackConfig> config) : config_(std::move(config)) {}

void RenderTrack::Invalidate(const std::string& errorDesc) {
  errorDesc_ = errorDesc;
  valid_ = false;
}

void RenderTrack::BuildTrack(const std::shared_ptr<RenderTrack>& hint) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  BuildRenderTrack(hint);
  if (config_->type == AVType::VIDEO) {
    built_ = true;
    return;
  }
  if (!valid_) return;
  const double totalMs = hint != nullptr ? hint->GetAccurateTotalDurationMs() : 0;
  // Looping and spacing come before muting, because muting splits clips and the loop clip has to
  // be whole and last. Without a hint the total is 0.
  CompleteBGMTrack(totalMs);
  if (valid_) {
    MuteRangeAccordingHint(hint);
    built_ = true;
  }
}

// Places the clips one after another, passing each clip's end transition on as the next one's
// front. The first bad entry ends the walk; clips placed before it stay in the list, so an invalid
// track can still report a length.
void RenderTrack::BuildRenderTrack(const std::shared_ptr<RenderTrack>& hint) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string& trackName = config_->uniqueName;
  const int count = static_cast<int>(config_->clipConfigs.size());
  double mediaStart = 0;
  double prevEndCutscenes = 0;

  // The last clip of a track has no transition into a next one.
  auto endCutscenesOf = [&](double value, int i) {
    if (value > 0 && i == count - 1) {
      LLOG(E) << std::setprecision(15) << "invalid end cutscenes in last clip of track: " << trackName
              << " value: " << value << ", should be: 0";
      return 0.0;
    }
    return value;
  };
  // Builds the clip at the running start; false (the track invalid) when its build failed.
  auto place = [&](Clip& clip, int i, double endCutscenes) {
    clip.Build(trackName, i, mediaStart, prevEndCutscenes, endCutscenes);
    prevEndCutscenes = endCutscenes;
    mediaStart += AccurateDurationMs(clip);
    if (!clip.IsValid()) {
      LLOG(E) << "bad clip config: \n" << clip.GetDesc();
      Invalidate("bad clip config: " + clip.GetErrorText());
      return false;
    }
    return true;
  };
  // A configuration whose type does not match its record cannot be built.
  auto badRecord = [&](const char* what, int i) {
    const std::string text = Text() << "bad clip config: " << what << ", index " << i;
    LLOG(E) << text;
    Invalidate(text);
  };

  for (int i = 0; i < count; ++i) {
    const std::shared_ptr<ClipConfig>& base = config_->clipConfigs[static_cast<size_t>(i)];
    const ClipType type = base != nullptr ? base->GetClipType() : static_cast<ClipType>(0);
    if (type == ClipType::FILE) {
      auto fileConfig = std::dynamic_pointer_cast<FileClipConfig>(base);
      if (fileConfig == nullptr) {
        badRecord("file clip config is not a full file clip config", i);
        return;
      }
      auto clip = std::make_shared<FileClip>(fileConfig);
      if (clip->GetAVType() != config_->type) {
        const std::string text = Text() << config_->type << " track add " << clip->GetAVType()
                                        << " clip, index " << i;
        LLOG(E) << text;
        Invalidate(text);
        return;
      }
      if (!place(*clip, i, endCutscenesOf(fileConfig->endCutscenesDurationMs, i))) return;
      if (i == count - 1) clip->isLastClip = true;
      clips_.push_back(clip);
    } else if (type == ClipType::IMAGE) {
      auto imageConfig = std::dynamic_pointer_cast<ImageClipConfig>(base);
      if (imageConfig == nullptr) {
        badRecord("image clip config is not an image clip config", i);
        return;
      }
      auto clip = std::make_shared<ImageClip>(imageConfig);
      if (!place(*clip, i, endCutscenesOf(imageConfig->endCutscenesDurationMs, i))) return;
      clips_.push_back(clip);
    } else if (type == ClipType::EMPTY) {
      auto emptyConfig = std::dynamic_pointer_cast<EmptyClipConfig>(base);
      if (emptyConfig == nullptr) {
        badRecord("empty clip config is not an empty clip config", i);
        return;
      }
      // Without a hint track there is no clip to take the length from.
      if (hint == nullptr || i >= hint->GetClipCount()) {
        const std::string text = "bad clip config: empty clip missing hint clip\n";
        LLOG(E) << text;
        Invalidate(text);
        return;
      }
      // Gaps are paired with the hint's clips by index, so the two lists must run in step. If the
      // facing file clip lasts 3000 with 1000 of transition behind it, the gap gets 2500.
      std::shared_ptr<Clip> facing = hint->GetClip(i);
      if (facing->GetClipType() == ClipType::FILE) {
        // The configuration is shared: it keeps the length it was given here.
        emptyConfig->durationMs = AccurateDurationMs(*facing);
      }
      auto clip = std::make_shared<EmptyClip>(emptyConfig);
      if (!place(*clip, i, emptyConfig->endCutscenesDurationMs)) return;
      clips_.push_back(clip);
    } else {
      LCHECK(false) << "Not support clip type: " << static_cast<int>(type);
    }
  }
}

// Does nothing to a track with neither a looping nor a positioned clip. The first looping clip
// decides alone and gets what is left: with 4000 of clips before it and a total of 10000 it has to
// fill 6000.
void RenderTrack::CompleteBGMTrack(double totalMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (clips_.empty()) return;
  double before = 0;
  bool positioned = false;
  for (int i = 0; i < Count(clips_); ++i) {
    const Clip& clip = *clips_[static_cast<size_t>(i)];
    if (clip.GetClipType() == ClipType::FILE) {
      const FileClipConfig& config = static_cast<const FileClip&>(clip).Config();
      if (config.loop) {
        DecompressLoopClip(i, totalMs - before);
        return;
      }
      positioned = positioned || config.order >= 0;
    }
    before += AccurateDurationMs(clip);
  }
  if (positioned) FillEmptyClip(totalMs);
}

// With a source range of 1000-5000, a start offset of 1500 and 10000 to fill, the passes read
// 2500-5000, then 1000-5000, then 1000-4500: 2500 + 4000 + 3500 = 10000. Only the first pass uses
// the offset.
void RenderTrack::DecompressLoopClip(int index, double remainingMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string& trackName = config_->uniqueName;
  if (index < 0 || index != Count(clips_) - 1) {
    LLOG(E) << "the loop clip is not the last one! track info: " << "\n";
    DumpDesc("");
    Invalidate(Text() << "the loop clip is not the last one! track info: clip count: "
                      << Count(clips_) << " loopAudioClipIndex " << index);
    return;
  }
  auto fail = [this](const std::string& text) {
    LLOG(E) << text;
    Invalidate(text);
  };
  auto loopClip = std::dynamic_pointer_cast<FileClip>(clips_.back());
  if (loopClip == nullptr) {
    fail(Text() << clips_.back()->GetName() << " loop clip is not a file clip");
    return;
  }
  const FileClipConfig& config = loopClip->Config();
  // Pass lengths below are worked out in source time and used as media time, which only agrees at
  // factor 1.0.
  for (const TimeScale& scale : config.timeScales) {
    if (std::fabs(scale.factor - 1.0) > kFactorTol) {
      fail(Text() << loopClip->GetName() << " loop clip has timescales but the factor is not 1.0, "
                  << "value: " << scale.factor);
      return;
    }
  }
  for (const auto& clip : clips_) {
    if (clip->backExtension > 0) {
      fail(Text() << clip->GetName() << " in render track with loop clip has end cutscenes, value "
                  << clip->backExtension);
      return;
    }
  }
  const double S = loopClip->GetStartSrcTime();
  const double O = config.loopStartOffsetMs;
  const double L = AccurateDurationMs(*loopClip);
  // A pass of no length would never fill the rest, and a first pass starting at or past the
  // clip's end has no length: both are refused like the other loop faults.
  if (!(L > kTimeTol)) {
    fail(Text() << loopClip->GetName() << " loop clip has no duration, value: " << L);
    return;
  }
  if (!(O < L - kTimeTol)) {
    fail(Text() << loopClip->GetName() << " loop clip start offset is not below its duration, "
                << "offset: " << O << " duration: " << L);
    return;
  }

  // loopClip still owns the clip, so config stays valid after this. With nothing left to fill, the
  // looping clip just disappears and the track remains valid.
  clips_.pop_back();
  if (remainingMs <= kTimeTol) return;

  double start = ListEndMs(clips_);
  // Passes read parts of the source the configured scales may not lie in; every scale has
  // factor 1.0, so the passes do without them.
  auto passConfig = [&config](double srcStart, double srcEnd, int sourceId) {
    // Each pass gets its own copy, as the given configuration may be shared and must keep its
    // range and loop flag.
    auto pass = std::make_shared<FileClipConfig>(config);
    pass->loop = false;
    pass->loopStartOffsetMs = 0;
    pass->timeScales.clear();
    pass->startTimeMsInSrc = srcStart;
    pass->endTimeMsInSrc = srcEnd;
    pass->sourceId = sourceId;
    return pass;
  };

  const double firstLength = std::min(remainingMs, L - O);
  auto firstClip = std::make_shared<FileClip>(passConfig(S + O, S + O + firstLength, config.sourceId));
  firstClip->Build(trackName, Count(clips_), start, 0, 0);
  LCHECK(firstClip->IsValid());
  clips_.push_back(firstClip);
  const int firstSourceId = config.sourceId;

  const double rest = remainingMs - firstLength;
  if (rest <= kTimeTol) return;
  start += AccurateDurationMs(*firstClip);
  auto appendPass = [&](double srcStart, double srcEnd) {
    // The list grows with each pass, so each pass after the first gets a new source id: with the
    // loop clip alone in its track and id 10000, they are 10001, 10002 and so on.
    auto fileClip =
        std::make_shared<FileClip>(passConfig(srcStart, srcEnd, Count(clips_) + firstSourceId));
    fileClip->Build(trackName, Count(clips_), start, 0, 0);
    LCHECK(fileClip->IsValid());
    clips_.push_back(fileClip);
    start += AccurateDurationMs(*fileClip);
  };
  const double fullPasses = std::trunc(rest / L);
  for (double n = 0; n < fullPasses; n += 1) {
    appendPass(config.startTimeMsInSrc, config.endTimeMsInSrc);
  }
  // If rounding leaves the quotient just under a whole number, the missing pass comes out here as
  // a tail of nearly full length; just over, the tail falls under the tolerance and is dropped.
  const double tail = rest - L * fullPasses;
  if (tail > kTimeTol) appendPass(config.startTimeMsInSrc, config.startTimeMsInSrc + tail);
}

// Walks the clips in list order, putting gaps where their positions leave room. For a total of
// 10000, a clip of 3000 at 2000 and one of 5000 at 7000 give a gap to 2000, the first clip to
// 5000, a gap to 7000 and the second clip cut to 3000. A negative position means directly after
// the clip before.
void RenderTrack::FillEmptyClip(double totalMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string& trackName = config_->uniqueName;
  std::vector<std::shared_ptr<Clip>> placed;
  double position = 0;
  int index = 0;
  auto fail = [this](const std::string& text) {
    LLOG(E) << text;
    Invalidate(text);
  };

  for (const auto& clip : clips_) {
    // Only file clips carry a place; anything else reads as an unplaced, unordered clip.
    FileClipConfig config;
    config.mediaPosition = position;
    if (clip->GetClipType() == ClipType::FILE) {
      config = static_cast<const FileClip&>(*clip).Config();
    }
    if (config.mediaPosition < 0) {
      config.mediaPosition = position;
      LLOG(I) << std::setprecision(15) << "bgm clip: " << config.order << " auto set position to " << position;
    }
    const double at = config.mediaPosition;
    // Stops the walk, so the clips after this one are dropped too, without being checked.
    if (at - totalMs > kTimeTol || std::fabs(at - totalMs) <= kTimeTol) {
      LLOG(E) << std::setprecision(15) << "ignored bgm clip: " << config.order << ", as pos: " << at
              << " out of media duration: " << totalMs;
      break;
    }
    const double s = config.startTimeMsInSrc;
    const double e = config.endTimeMsInSrc;
    const double total = config.totalSrcDurationMs;
    // An end of 0 is not read as the end of the source here; it is refused, so the real end must
    // be filled in earlier.
    if (!(total > kTimeTol && e <= total + kTimeTol && e > kTimeTol && e - s > kTimeTol &&
          config.order >= 0)) {
      fail(Text() << "bgm clip config invalid, start: " << s << "end: " << e << " total: " << total
                  << " order: " << config.order);
      return;
    }
    // Clips have to be listed in timeline order and may not overlap; one that starts before the
    // previous end fails the whole track rather than being moved.
    if (position - at > kTimeTol) {
      fail(Text() << "bgm clip: " << config.order << " invalid, " << " pos: " << at
                  << " prev pos: " << position);
      return;
    }
    const double gap = std::min(totalMs, at) - position;
    if (gap > kTimeTol) {
      auto empty = CreateEmptyClip(trackName, index, position, gap);
      placed.push_back(empty);
      ++index;
      position += AccurateDurationMs(*empty);
    }
    const double length = e - s;
    const double left = totalMs - position;
    if (length - left > kTimeTol) {
      config.endTimeMsInSrc = s + left;
      LLOG(W) << std::setprecision(15) << "adjust bgm clip: " << config.order << " endtime to "
              << config.endTimeMsInSrc << ", as pos: " << at << " + clip duration: " << length
              << " out of media duration: " << totalMs;
    }
    auto copy = std::make_shared<FileClipConfig>(config);
    // Two clips configured with the same id end up with different ones, since the count of placed
    // clips has grown in between.
    copy->sourceId = static_cast<int>(placed.size()) + config.sourceId;
    auto fileClip = std::make_shared<FileClip>(copy);
    fileClip->Build(trackName, index, position, 0, 0);
    LCHECK(fileClip->IsValid());
    placed.push_back(fileClip);
    ++index;
    position += AccurateDurationMs(*fileClip);
  }
  // Brings the track to the full length. Even if all clips were ignored there is one gap, so the
  // list is empty only when the total itself is about 0 or less.
  if (totalMs - position > kTimeTol) {
    placed.push_back(CreateEmptyClip(trackName, index, position, totalMs - position));
  }
  if (placed.empty()) {
    fail(Text() << "fill bgm clips failed, durationMs:" << totalMs);
    return;
  }
  // Swapped in last, so the failures above leave the earlier list as it was.
  clips_.swap(placed);
}

// Each file clip is compared with the video scales it overlaps in media time. Where a scale's
// factor is under its video clip's threshold, the sound gives way to a gap of equal length: a clip
// at 0-10000 with a range 4000-6000 becomes sound, 2000 of silence, sound. The pieces together
// cover the clip's old span, so later clips keep their place.
void RenderTrack::MuteRangeAccordingHint(const std::shared_ptr<RenderTrack>& hint) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LCHECK(config_->type == AVType::AUDIO);
  if (!config_->muteAccordingHint) return;
  const std::string& trackName = config_->uniqueName;
  std::vector<std::shared_ptr<Clip>> rebuilt;

  for (const auto& clip : clips_) {
    // Pieces raise the clip count, so each clip is built again with a new index and start, even
    // one that is not cut.
    const double start = ListEndMs(rebuilt);
    if (clip->GetClipType() != ClipType::FILE) {
      clip->Build(trackName, Count(rebuilt), start, clip->frontExtension, clip->backExtension);
      rebuilt.push_back(clip);
      continue;
    }
    const auto& music = static_cast<const FileClip&>(*clip);
    const double B0 = music.mediaStart;
    const double B1 = EndMs(music);

    std::vector<std::pair<double, double>> ranges;
    for (int h = 0; hint != nullptr && h < hint->GetClipCount(); ++h) {
      std::shared_ptr<Clip> video = hint->GetClip(h);
      // Clips and, below, scales are taken to be in rising time order; the first one past the
      // music clip's end stops the search.
      if (video->mediaStart >= B1) break;
      const double videoEnd = EndMs(*video);
      if (videoEnd <= B0 || video->GetClipType() != ClipType::FILE) continue;
      const auto& videoClip = static_cast<const FileClip&>(*video);
      const double threshold = videoClip.Config().muteFactorThreshold;
      if (!(threshold > 0)) continue;
      for (const TimeScale& scale : videoClip.GetFullTimeScales()) {
        double ms = 0, me = 0;
        if (!videoClip.MapSrcTimeToMediaTime(scale.scaleStartTimeMs, &ms) ||
            !videoClip.MapSrcTimeToMediaTime(scale.scaleEndTimeMs, &me)) {
          continue;
        }
        if (ms >= B1) break;
        // A factor equal to the threshold is not muted: with 0.5, a scale of 0.5 keeps its sound
        // and 0.4 loses it.
        if (me <= B0 || scale.factor > threshold - kFactorTol) continue;
        const double lo = std::max(ms, B0);
        // Half of the transition behind a video clip belongs to the next one, so a scale that runs
        // into it is cut at this clip's end.
        const double hi = std::min({me, B1, videoEnd});
        if (lo < hi) ranges.emplace_back(lo, hi);
      }
    }

    if (ranges.empty()) {
      auto same = std::make_shared<FileClip>(std::make_shared<FileClipConfig>(music.Config()));
      same->Build(trackName, Count(rebuilt), start, music.frontExtension, music.backExtension);
      rebuilt.push_back(same);
      continue;
    }
    muteRanges_.insert(muteRanges_.end(), ranges.begin(), ranges.end());
    const FileClipConfig& config = music.Config();
    // The bounds go back through the music clip's own mapping, so a piece reads the same source as
    // the uncut clip would at that moment, whatever its time scales.
    auto sound = [&](double from, double to, double fadeInMs, double fadeOutMs) {
      double srcFrom = 0, srcTo = 0, raw = 0;
      music.MapMediaTimeToSrcTime(from, &srcFrom, &raw);
      music.MapMediaTimeToSrcTime(to, &srcTo, &raw);
      auto piece = std::make_shared<FileClipConfig>(config);
      piece->startTimeMsInSrc = srcFrom;
      piece->endTimeMsInSrc = srcTo;
      piece->audioFadeInMs = fadeInMs;
      piece->audioFadeOutMs = fadeOutMs;
      auto pieceClip = std::make_shared<FileClip>(piece);
      pieceClip->Build(trackName, Count(rebuilt), ListEndMs(rebuilt), 0, 0);
      rebuilt.push_back(pieceClip);
    };
    double p = B0;
    // The ranges must be rising and must not overlap, because each silence is laid down at its
    // full length hi - lo, wherever p stands.
    for (const auto& [lo, hi] : ranges) {
      if (p < lo) {
        // Only a piece that begins with the clip fades in, and no longer than it lasts: a fade of
        // 2000 with a silence 500 into the clip becomes 500.
        const double fadeIn =
            std::fabs(p - B0) <= kFactorTol ? std::min(std::round(config.audioFadeInMs), lo - p) : 0;
        sound(p, lo, fadeIn, config.audioFadeOutMs);
      }
      auto silence = std::make_shared<EmptyClip>(hi - lo, 0);
      silence->Build(trackName, Count(rebuilt), ListEndMs(rebuilt), 0, 0);
      rebuilt.push_back(silence);
      p = hi;
    }
    // This piece always follows a silence, so it has no fade-in; its fade-out is shortened to fit.
    if (p < B1) sound(p, B1, 0, std::min(std::round(config.audioFadeOutMs), B1 - p));
  }
  clips_.swap(rebuilt);
}

std::shared_ptr<EmptyClip> RenderTrack::CreateEmptyClip(const std::string& trackName, int index,
                                                        double mediaStartMs, double durationMs) {
  auto config = std::make_shared<EmptyClipConfig>();
  config->durationMs = durationMs;
  config->endCutscenesDurationMs = 0;
  auto emptyClip = std::make_shared<EmptyClip>(config);
  emptyClip->Build(trackName, index, mediaStartMs, 0, 0);
  LCHECK(emptyClip->IsValid());
  return emptyClip;
}

std::shared_ptr<Clip> RenderTrack::GetClip(int index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // This check covers the upper bound only; a negative index turns into a huge value and at()
  // throws std::out_of_range.
  LCHECK(index < static_cast<int>(clips_.size()))
      << "GetClip, bad index: " << index << ", total clip count: " << clips_.size();
  return clips_.at(static_cast<size_t>(index));
}

int RenderTrack::GetClipCount() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return Count(clips_);
}

AVType RenderTrack::GetType() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return config_->type;
}

std::string RenderTrack::GetUniqueName() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return config_->uniqueName;
}

bool RenderTrack::IsValid() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return valid_;
}

std::string RenderTrack::GetErrorDesc() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return errorDesc_;
}

double RenderTrack::GetAccurateTotalDurationMs() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  double total = 0;
  for (const auto& clip : clips_) total += AccurateDurationMs(*clip);
  return total;
}

const std::vector<std::pair<double, double>>& RenderTrack::GetMuteRanges() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return muteRanges_;
}

bool RenderTrack::AccurateMapSrcTimeToMediaTime(int clipIndex, double srcTimeMs,
                                                double* mediaTimeMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AccurateMapSrcTimeToMediaTimeLocked(clipIndex, srcTimeMs, mediaTimeMs);
}

// Expects the mutex to be held. Before the build the clip list is empty, so no index can be
// mapped.
bool RenderTrack::AccurateMapSrcTimeToMediaTimeLocked(int clipIndex, double srcTimeMs,
                                                      double* mediaTimeMs) {
  if (!IsValid()) return false;
  if (clipIndex < 0 || clipIndex >= Count(clips_)) {
    LLOG(W) << std::setprecision(15) << "failed map src time to media time, clip index out range, clip index: "
            << clipIndex << " src time: " << srcTimeMs;
    DumpDesc("");
    return false;
  }
  const Clip& clip = *clips_[static_cast<size_t>(clipIndex)];
  if (clip.GetClipType() == ClipType::FILE) {
    return static_cast<const FileClip&>(clip).MapSrcTimeToMediaTime(srcTimeMs, mediaTimeMs);
  }
  if (clip.GetClipType() == ClipType::IMAGE) return static_cast<const ImageClip&>(clip).MapSrcTimeToMediaTime(srcTimeMs, mediaTimeMs);
  // A gap has no source time.
  LLOG(W) << std::setprecision(15) << "failed map src time to media time, clip type not support map, clip index: "
          << clipIndex << " src time: " << srcTimeMs;
  DumpDesc("");
  return false;
}

void RenderTrack::DumpDesc(const std::string& prefix) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LLOG(I) << std::setprecision(15) << prefix << config_->uniqueName << ", duration: "
          << GetAccurateTotalDurationMs() << ", clip count: " << clips_.size() << "\n";
  for (const auto& clip : clips_) LLOG(I) << "    " << clip->GetDesc() << "\n";
}

}  // namespace vlm
