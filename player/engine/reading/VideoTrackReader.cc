/*
 * Turns a video track into a run of sample groups, each holding one sample per part of the current
 * clip and, where two clips overlap in a cutscene, the previous clip's samples as second samples.
 * The constructor builds the readers and seeks to 0; NextSampleGroup then moves currentClipIndex_
 * forward, connects clips when they are first read and closes those it has passed. A group that a
 * clip yields beyond its own range waits in pendingGroup for the next clip to pair with. The first
 * read error stays in lastError_ and is returned by every later read; nothing here clears it, Seek
 * included. No lock is taken here, so calls must not overlap.
 */
#include "reading/VideoTrackReader.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <utility>

#include "av_toolbox/iosource/performance_tracking.h"
#include "clips/ShareDecoderChecker.h"
#include "file_source/FileSource.h"
#include "logging/llog.h"

namespace vlm {
namespace {

int to_int(size_t n) { return static_cast<int>(n); }

double SourceTime(const std::shared_ptr<MediaSample>& sample) {
  return sample->meta->source_time_ms;
}

// Looks at the first sample only. The pointer form of any_cast gives null for a value of another
// type instead of throwing, so a missing or mistyped entry counts as false.
bool FromFrontCacher(const VideoSampleGroup& group) {
  if (group.samples.empty() || !group.samples.front()) return false;
  const auto& metadata = group.samples.front()->meta->metadata;
  auto it = metadata.find("fromFrontCacher");
  if (it == metadata.end()) return false;
  const bool* value = std::any_cast<bool>(&it->second);
  return value && *value;
}

// The point where a clip hands over to the next: Seek chooses its target by it, and
// NextSampleGroup parks groups that reach it.
double OwnedEnd(const Clip& clip) { return clip.ClipRangeEnd(); }

// Absorbs rounding: with an owned end of 2000, a group at 1999.999999 counts as having reached it.
constexpr double kTimeToleranceMs = 1e-5;

}  // namespace

VideoTrackReader::VideoTrackReader(SourceManager* sourceManager,
                                   std::shared_ptr<RenderTrack> renderTrack,
                                   const PreviewerOptions& options,
                                   std::shared_ptr<PreviewCacheSession> cacheSession,
                                   PreviewerNotifier notifier)
    : VideoTrackReader(sourceManager, std::move(renderTrack), options, std::move(cacheSession),
                       std::move(notifier), DefaultTrackReaderFactory()) {}

VideoTrackReader::VideoTrackReader(SourceManager* sourceManager,
                                   std::shared_ptr<RenderTrack> track,
                                   const PreviewerOptions& options,
                                   std::shared_ptr<PreviewCacheSession> cacheSession,
                                   PreviewerNotifier notifier, const TrackReaderFactory& factory)
    : sourceManager_(sourceManager),
      renderTrack_(std::move(track)),
      options_(options),
      cacheSession_(std::move(cacheSession)),
      notifier_(std::move(notifier)) {
  const std::shared_ptr<RenderTrack>& renderTrack = renderTrack_;
  LCHECK(renderTrack->GetClipCount() > 0);
  std::string cacheDir;
  if (cacheSession_) {
    decoderPool_ = cacheSession_->GetDecoderPool();
    cacheDir = cacheSession_->GetCacheDir();
  }
  // The session's pool is shared with its other users; without one the reader has a pool to
  // itself. SetupClipsConfig writes to the pool, so it has to exist by then.
  if (!decoderPool_) decoderPool_ = std::make_shared<DecoderPool>();
  // Must come before the clips are copied into parts below, because a copy carries the decoding
  // and cache flags it finds at that moment.
  SetupClipsConfig();

  std::shared_ptr<Interrupter> interrupter =
      sourceManager_ ? sourceManager_->GetInterrupter() : nullptr;
  const std::string trackName = renderTrack_->GetUniqueName();
  for (int i = 0; i < renderTrack_->GetClipCount(); ++i) {
    auto state = std::make_shared<ClipState>();
    state->clip = renderTrack_->GetClip(i);
    if (state->clip->GetClipType() == ClipType::FILE) {
      auto fileClip = std::static_pointer_cast<FileClip>(state->clip);
      if (fileClip->IsGroup()) {
        state->parts = fileClip->DecompressGroup();
      } else {
        // A copy of its own, so that seeking it never moves the track's clip.
        state->parts.push_back(std::make_shared<FileClip>(*fileClip));
      }
      // Parts and readers keep the same order; ConnectClip and SeekClip pair them by index.
      for (size_t j = 0; j < state->parts.size(); ++j) {
        PartReaderParams params;
        params.part = state->parts[j];
        params.source = sourceManager_ ? sourceManager_->GetSource(trackName, i, to_int(j))
                                       : nullptr;
        params.pool = decoderPool_.get();
        params.options = options_;
        params.notifier = notifier_;
        params.interrupter = interrupter;
        params.cacheDirectory = cacheDir;
        state->readers.push_back(factory.makePartReader(params));
      }
    } else if (state->clip->GetClipType() == ClipType::IMAGE) {
      state->imageReader = factory.makeImageReader(
          std::static_pointer_cast<ImageClip>(state->clip), interrupter, options_);
    } else {
      LCHECK(false) << "TODO: VideoTrackReader: clip type not suuport";
    }
    clipStates_.push_back(std::move(state));
  }
  // Also sets the start times of parts and sources, so the first read needs no seek by the caller.
  Seek(0);
}

VideoTrackReader::~VideoTrackReader() {
  // The sources belong to the source manager and may still be in use, so they are disconnected
  // from but not disposed.
  for (int i = 0; i < to_int(clipStates_.size()); ++i) CloseClip(i, false, true);
}

// Writes its choices into the track's own clips. With three file clips, clips 1 and 2 get
// background decoding, which rules out decoder sharing, and all three end up without a front
// cache. A single clip gets neither feature.
void VideoTrackReader::SetupClipsConfig() {
  const int count = renderTrack_->GetClipCount();
  if (count == 0) return;
  if (count == 1) {
    if (auto fileClip = std::dynamic_pointer_cast<FileClip>(renderTrack_->GetClip(0))) {
      fileClip->backgroundDecoding = false;
      fileClip->frontCacheEnabled = false;
    }
    return;
  }
  // Set before the loop, which takes it back as soon as it gives a clip background decoding.
  decoderPool_->sharingActive_ =
      GetOption<bool>(options_, PreviewerOptionKey::kEnableShareDecoderInJumpcut, false) &&
      IsDecoderCanbeShared(renderTrack_);
  for (int i = 1; i < count; ++i) {
    auto fileClip = std::dynamic_pointer_cast<FileClip>(renderTrack_->GetClip(i));
    if (!fileClip) continue;
    fileClip->backgroundDecoding = true;
    LLOG(I) << "video clip " << i << " enable background decoding";
    decoderPool_->sharingActive_ = false;
  }
  if (GetOption<bool>(options_, PreviewerOptionKey::kDisableClipCache, false)) {
    for (int i = 0; i < count; ++i) {
      if (auto fileClip = std::dynamic_pointer_cast<FileClip>(renderTrack_->GetClip(i))) {
        fileClip->frontCacheEnabled = false;
      }
    }
    LLOG(W) << "cutscence cache disabled";
    return;
  }
  if (auto first = std::dynamic_pointer_cast<FileClip>(renderTrack_->GetClip(0))) {
    first->frontCacheEnabled = false;
  }
  for (int i = 1; i < count; ++i) {
    auto fileClip = std::dynamic_pointer_cast<FileClip>(renderTrack_->GetClip(i));
    if (!fileClip || !fileClip->backgroundDecoding) continue;
    fileClip->frontCacheEnabled = false;
    LLOG(I) << "video clip " << i << " disable front cache";
  }
}

// Works on a copy, so the reader's own error object keeps its text; the clip name goes in front of
// the description.
std::shared_ptr<Error> VideoTrackReader::Fail(const std::shared_ptr<Error>& error,
                                              const ClipState& state) {
  auto named = std::make_shared<Error>(*error);
  named->desc = state.clip->GetName() + error->desc;
  lastError_ = named;
  return lastError_;
}

// Reads one group, with all parts within the tolerance of a common target time that only moves
// forward. If part 0 is at 0 ms and part 1 yields 66, the target becomes 66 and part 0 reads on
// through 33 to 66, given a tolerance below one frame. A null group without an error means the
// clip has ended or the index is out of range.
std::shared_ptr<Error> VideoTrackReader::NextSampleGroupOfClip(
    std::shared_ptr<VideoSampleGroup>* out, int index) {
  if (lastError_) return lastError_;
  *out = nullptr;
  if (index < 0 || index >= to_int(clipStates_.size())) return nullptr;
  ClipState& state = *clipStates_[index];
  if (!state.connected) ConnectClip(index);

  if (state.clip->GetClipType() == ClipType::FILE) {
    std::vector<std::shared_ptr<MediaSample>> slots(state.readers.size());
    bool hasTarget = false;
    double target = 0;
    auto aligned = [&](const std::shared_ptr<MediaSample>& s) {
      return s && std::fabs(SourceTime(s) - target) <= kPartAlignToleranceMs;
    };
    while (true) {
      if (hasTarget) {
        bool all = true;
        for (const auto& s : slots) all = all && aligned(s);
        if (all) break;
      }
      for (size_t p = 0; p < slots.size(); ++p) {
        // A part that already matches keeps its sample; reading it again would push it past the
        // target.
        if (hasTarget && aligned(slots[p])) continue;
        slots[p].reset();
        std::shared_ptr<MediaSample> sample;
        if (std::shared_ptr<Error> error = state.readers[p]->NextSample(&sample)) {
          return Fail(error, state);
        }
        // One part at its end finishes the whole clip, and samples already taken from the other
        // parts are dropped.
        if (!sample) return nullptr;
        const double time = SourceTime(sample);
        if (!hasTarget) {
          hasTarget = true;
          target = time;
        } else if (time > target + kPartAlignToleranceMs) {
          // This part skipped ahead, so the others must catch up: raising the target makes the
          // earlier slots misaligned and the next pass reads them again.
          LLOG(W) << "sample group, sample may lost, expect: " << target << ", got: " << time;
          target = time;
        }
        slots[p] = std::move(sample);
      }
      // Without readers no target is ever set, and the loop would spin forever.
      if (slots.empty()) return nullptr;
    }
    auto group = std::make_shared<VideoSampleGroup>();
    group->samples = std::move(slots);
    *out = std::move(group);
    return nullptr;
  }

  if (state.imageReader) {
    std::shared_ptr<MediaSample> sample;
    if (std::shared_ptr<Error> error = state.imageReader->NextSample(&sample)) {
      return Fail(error, state);
    }
    if (!sample) return nullptr;
    auto group = std::make_shared<VideoSampleGroup>();
    group->samples.push_back(std::move(sample));
    *out = std::move(group);
  }
  return nullptr;
}

// Each pass either moves on to the next clip or settles on a result; a null group without an error
// is the end of the track. Take clip A owning time up to 2000 and clip B starting there with a
// front extension of 500: A's group at 2000 is parked, B's groups from 2000 to just under 2500 go
// out paired with A's, and from 2500 on A is closed.
std::shared_ptr<Error> VideoTrackReader::NextSampleGroup(std::shared_ptr<VideoSampleGroup>* out) {
  if (lastError_) return lastError_;
  const auto start = std::chrono::steady_clock::now();
  *out = nullptr;
  const int count = to_int(clipStates_.size());
  std::shared_ptr<VideoSampleGroup> result;
  while (true) {
    const int i = currentClipIndex_;
    if (i >= count) break;
    ClipState& state = *clipStates_[i];
    std::shared_ptr<VideoSampleGroup> g;
    if (std::shared_ptr<Error> error = NextSampleGroupOfClip(&g, i)) {
      lastError_ = error;
      return error;
    }
    if (!g) {
      // The index stays on the last clip, so it never runs past the list.
      if (i == count - 1) break;
      // Closing discards a pending group, so a clip that still holds one stays open.
      if (!state.pendingGroup) CloseClip(i, true, true);
      if (i > 0) CloseClip(i - 1, true, true);
      state.finished = true;
      ++currentClipIndex_;
      continue;
    }
    const double t = g->Time();
    // A clip owns [S, owned end): a group at its owned end already belongs to the next
    // clip's cutscene. The last clip has no successor to keep its group for.
    if (i + 1 < count && state.clip->backExtension > 0 &&
        t > OwnedEnd(*state.clip) - kTimeToleranceMs) {
      state.pendingGroup = g;
      // Clip i stays open because the cutscene still reads from it; the one before it can no
      // longer be needed, as only the direct predecessor is ever paired.
      if (i > 0) CloseClip(i - 1, true, true);
      ++currentClipIndex_;
      continue;
    }
    bool paired = false;
    if (i > 0 && IsSampleInFrontCutscenes(t, i) && !state.frontCutscenesDone &&
        !clipStates_[i - 1]->finished) {
      ClipState& previous = *clipStates_[i - 1];
      // A parked group is kept after pairing and dropped only once it falls behind. With a 15 fps
      // clip before a 30 fps one, the group at 2067 serves both 2033 and 2067.
      if (previous.pendingGroup &&
          previous.pendingGroup->Time() + kCutscenePairToleranceMs < t) {
        previous.pendingGroup.reset();
      }
      bool previousEnded = false;
      while (!previous.pendingGroup) {
        std::shared_ptr<VideoSampleGroup> pg;
        if (std::shared_ptr<Error> error = NextSampleGroupOfClip(&pg, i - 1)) {
          lastError_ = error;
          return error;
        }
        // The previous clip ran out inside the overlap. The flags stop further attempts to read
        // it, and the current group goes out unpaired. They are set after CloseClip, which clears
        // flags of its own.
        if (!pg) {
          CloseClip(i - 1, true, true);
          previous.finished = true;
          state.frontCutscenesDone = true;
          previousEnded = true;
          break;
        }
        // Groups still behind the current time are passed over until one catches up.
        if (pg->Time() + kCutscenePairToleranceMs >= t) previous.pendingGroup = pg;
      }
      if (!previousEnded) {
        result = std::make_shared<VideoSampleGroup>();
        result->samples = g->samples;
        result->secondSamples = previous.pendingGroup->samples;
        paired = true;
      }
    } else if (i > 0 && clipStates_[i - 1]->connected) {
      // Past the overlap the previous clip is finished with; the connected test keeps this from
      // running again for every group.
      CloseClip(i - 1, true, true);
    }
    if (!paired) {
      // Connecting ahead takes the cost out of the next clip's first read. It is done outside a
      // cutscene and only in the four cases below; otherwise the clip connects when it is first
      // read.
      if (i + 1 < count && !clipStates_[i + 1]->connected) {
        const ClipState& next = *clipStates_[i + 1];
        const bool nextIsImage = next.clip->GetClipType() == ClipType::IMAGE;
        const bool currentNotFile = state.clip->GetClipType() != ClipType::FILE;
        const bool nextBackground = !next.parts.empty() && next.parts.front()->backgroundDecoding;
        if (nextIsImage || currentNotFile || FromFrontCacher(*g) || nextBackground) {
          LLOG(I) << "pre-connect next clip, index: " << i + 1;
          PerformanceTrackingObj timer("pre-connect");
          ConnectClip(i + 1);
        }
      }
      result = std::move(g);
    }
    break;
  }
  *out = result;
  const double ms = std::chrono::duration<double, std::milli>(
                        std::chrono::steady_clock::now() - start).count();
  if (ms >= kSlowGroupMs) {
    LLOG(W) << "next video sample group cost too much time: " << ms << "ms"
            << ", sample desc: " << (result ? result->Description() : std::string("null"));
  }
  return nullptr;
}

// The flag goes up before the readers connect, so a failed connect is not tried again at every
// read. For an image clip the flag is all there is to set.
void VideoTrackReader::ConnectClip(int index) {
  ClipState& state = *clipStates_[index];
  if (state.connected) return;
  state.connected = true;
  if (state.clip->GetClipType() != ClipType::FILE) return;
  std::vector<DecoderPool::DecoderItemInfo> wanted;
  std::vector<ClipPartReader*> toConnect;
  for (size_t p = 0; p < state.readers.size(); ++p) {
    if (state.readers[p]->IsConnected()) continue;
    wanted.push_back({state.parts[p]->GetUri(), state.parts[p]->GetStreamIdentity()});
    toConnect.push_back(state.readers[p].get());
  }
  // The list has to be complete first: the pool is cleared once for the whole clip, and a part
  // missing from the list could lose a decoder it might have reused.
  decoderPool_->ClearAllCannotReuseWith(wanted);
  // A failed connect shows at the next read.
  for (ClipPartReader* reader : toConnect) reader->Connect();
}

// Playback disposes the source's video resources when it leaves a clip, while Seek and the
// destructor only disconnect. It may be called for a clip that was never connected. The finished
// flag is left alone, so callers set it themselves.
void VideoTrackReader::CloseClip(int index, bool disposeResources, bool clearDecoders) {
  ClipState& state = *clipStates_[index];
  for (const auto& reader : state.readers) {
    if (!reader->IsConnected()) continue;
    reader->Disconnect();
    if (disposeResources && reader->GetSource()) {
      reader->GetSource()->DisposeUnderlyingResource(AVMEDIA_TYPE_VIDEO);
    }
  }
  // An empty list asks the pool to keep nothing for a coming clip.
  if (clearDecoders && !decoderPool_->sharingActive_) decoderPool_->ClearAllCannotReuseWith({});
  state.pendingGroup.reset();
  state.connected = false;
  state.frontCutscenesDone = false;
}

// Closes and resets every clip, then positions the one that owns the time. With clips over 0 to
// 2000 and 2000 to 4000, time 2000 picks the second; 4000 is owned by none and falls to the last
// clip with toEnd set.
void VideoTrackReader::Seek(double mediaTimeMs) {
  LLOG(I) << "seek to: " << std::fixed << mediaTimeMs;
  const int count = to_int(clipStates_.size());
  // The decoders are left in the pool, so the clip sought to can take them up again.
  for (int i = 0; i < count; ++i) CloseClip(i, false, false);
  for (const auto& state : clipStates_) {
    for (const auto& part : state->parts) part->ResetSeekTime();
    for (const auto& reader : state->readers) {
      if (FileSource* source = reader->GetSource()) {
        source->seekForNextPacket = keyFrameOnly_;
        // An audio clip can read the same source, so only the video side is reset.
        source->Reset(AVType::VIDEO);
      }
    }
    if (state->imageReader) state->imageReader->Reset();
    state->finished = false;
  }
  int target = count - 1;
  bool toEnd = true;
  for (int i = 0; i < count; ++i) {
    const Clip& clip = *clipStates_[i]->clip;
    if (clip.mediaStart <= mediaTimeMs && mediaTimeMs < OwnedEnd(clip)) {
      target = i;
      toEnd = false;
      break;
    }
  }
  SeekClip(target, mediaTimeMs, toEnd);
  // Inside an overlap the previous clip is needed too, so it is moved to the same media time for
  // NextSampleGroup to pair from there.
  if (target > 0 && IsSampleInFrontCutscenes(mediaTimeMs, target)) {
    SeekClip(target - 1, mediaTimeMs, toEnd);
  }
  for (int i = 0; i < count; ++i) {
    if (i == target || i == target + 1) continue;
    for (const auto& reader : clipStates_[i]->readers) {
      if (FileSource* source = reader->GetSource()) {
        source->DisposeUnderlyingResource(AVMEDIA_TYPE_VIDEO);
      }
    }
  }
  currentClipIndex_ = target;
}

void VideoTrackReader::SeekClip(int index, double mediaTimeMs, bool toEnd) {
  ClipState& state = *clipStates_[index];
  if (state.clip->GetClipType() == ClipType::FILE) {
    for (const auto& part : state.parts) part->SeekToMediaTime(mediaTimeMs);
    for (size_t p = 0; p < state.readers.size(); ++p) {
      if (FileSource* source = state.readers[p]->GetSource()) {
        // Taken from the part after its own seek above, since that decides where in the file
        // reading starts; the other order would hand the source the old position.
        source->SetSeekTime(state.parts[p]->GetReadStartSrcTime().first, AVType::VIDEO);
      }
    }
  } else if (state.imageReader) {
    if (toEnd) {
      state.imageReader->SeekToEnd();
    } else {
      state.imageReader->Seek(mediaTimeMs);
    }
  }
}

// The upper bound is exclusive: with a start of 2000 and an extension of 500, 2499 is inside and
// 2500 is not. There is no lower bound, so the caller must pass a time that belongs to this clip.
bool VideoTrackReader::IsSampleInFrontCutscenes(double mediaTimeMs, int clipIndex) {
  LCHECK_OP(clipIndex, 0, >=);
  LCHECK_OP(clipIndex, to_int(clipStates_.size()), <);
  const Clip& clip = *clipStates_[clipIndex]->clip;
  return clip.frontExtension > 0 && mediaTimeMs < clip.mediaStart + clip.frontExtension;
}

// Goes through the clips one after another on the calling thread. A failure is stored in
// lastError_, so later reads fail as well, and no progress is reported for that clip. Of four
// clips, the first reports 0.25 and the last 1.0; an image clip has no readers but still counts.
std::shared_ptr<Error> VideoTrackReader::PrepareCache(
    const std::function<void(int, double)>& progress) {
  const int count = to_int(clipStates_.size());
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& reader : clipStates_[i]->readers) {
      if (std::shared_ptr<Error> error = reader->PrepareCache()) {
        lastError_ = error;
        return error;
      }
    }
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - start).count();
    if (ns > kSlowCachePrepareNs) {
      LLOG(I) << "PrepareCache for clip: " << i << " cost: " << ns / 1000000 << "ms";
    }
    if (progress) progress(i, static_cast<double>(i + 1) / count);
  }
  return nullptr;
}

// True only when the checker accepts the uri of every file clip and there are at least two of
// them; other clips are ignored, and the first refusal ends the search.
bool IsDecoderCanbeShared(const std::shared_ptr<RenderTrack>& track) {
  ShareDecoderChecker checker;
  int added = 0;
  for (int i = 0; i < track->GetClipCount(); ++i) {
    auto fileClip = std::dynamic_pointer_cast<FileClip>(track->GetClip(i));
    if (!fileClip) continue;
    if (!checker.Add(fileClip->GetUri())) return false;
    ++added;
  }
  return added > 1;
}

}  // namespace vlm
