/*
 * Delivers the frames of one clip with their place on the media timeline, decoding ahead on a
 * queue's producer thread. Connect starts the queue; its first ProduceOne runs Prepare, and each
 * one that follows adds a sample from DoNextSample, which fills gaps with repeats around
 * ReadNextSampleFromSource. That method takes frames from the front cache while it lasts and then
 * from the adapter. PrepareCache has to run before Connect, because Prepare decides by the cache
 * where the source starts. The caller's side shares the stored error with the producer under
 * errorMutex_, and Disconnect stops the producer before it resets the rest.
 */
#include "FileClipFrameReader.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>

#include "av_toolbox/frame_util.h"
#include "clips/FFmpegDecoder.h"
#include "clips/MediaTime.h"
#include "iosource/CommonDef.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace vlm {

namespace {

constexpr AVRational kNanos{1, 1000000000};
constexpr AVRational kMillis{1, 1000};

bool SameDomain(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Frames without a native layout get the default mask for their channel count, so two unspecified
// channels count as stereo. The result is 0 when FFmpeg has no native default for that count.
uint64_t LayoutMask(const AVFrame& frame) {
  if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) return frame.ch_layout.u.mask;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

// A silent frame of `samples` samples shaped like `like`, with its properties.
std::shared_ptr<AVFrame> SilentFrameLike(const AVFrame& like, int samples) {
  auto frame = NewAudioFrame(LayoutMask(like), like.sample_rate, samples,
                             static_cast<AVSampleFormat>(like.format));
  if (frame) av_frame_copy_props(frame.get(), &like);
  return frame;
}

std::ostream& PrintError(std::ostream& os, const Error& e) {
  return os << "domain:" << (e.domain ? e.domain : "") << ", code:" << e.code
            << ", desc:" << e.desc;
}

// a - b >= c without overflow: pts near the int64 ends (no-time, saturated times) stay ordered.
bool AtLeast(int64_t a, int64_t b, int64_t c) {
  return static_cast<__int128>(a) - b >= c;
}

}  // namespace

bool IsDecoderError(const std::shared_ptr<Error>& error) {
  return error && (SameDomain(error->domain, FFmpegDecoder::kFFmpegDecoderDomain) ||
                   SameDomain(error->domain, kAVDecoderErrorDomain));
}

FileClipFrameReader::FileClipFrameReader(std::shared_ptr<FileClip> clip, FileSource* fileSource,
                                         DecoderPool* pool, const PreviewerOptions& options)
    : clip_(std::move(clip)), fileSource_(fileSource), pool_(pool), options_(options) {}

FileClipFrameReader::~FileClipFrameReader() {
  // The owner disconnects first; this only makes sure no producer outlives the reader.
  queue_.reset();
}

// For video this is 5 ms in stream units: 450 at a time base of 1/90000, 5 at 1/1000. Audio gets
// no tolerance.
int64_t FileClipFrameReader::EndTolerance() const {
  return IsVideo() ? av_rescale_q(5000000, kNanos, timeBase_) : 0;
}

// A configured rate overrides the stream's: 23.5 becomes 23500/1000. A stream rate with a zero
// part becomes 1/1, so later divisions have a valid denominator.
AVRational FileClipFrameReader::ApplyFrameRateRule(AVRational given) const {
  const double fps = clip_->Config().fps;
  if (fps > 0.00001) return AVRational{static_cast<int>(fps * 1000), 1000};
  if (given.num == 0 || given.den == 0) return AVRational{1, 1};
  return given;
}

void FileClipFrameReader::SetStoredError(const std::shared_ptr<Error>& error) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  // The first error stays: a failed front cache is not hidden by the producer's next failure.
  if (!error_) error_ = error;
}

std::shared_ptr<Error> FileClipFrameReader::StoredError() {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return error_;
}

// Options are copied under the output's own key numbers, and one that is not set is left out. The
// thread count is the exception: it is written either way, as 0 when not given.
OutputSettings FileClipFrameReader::GetOutputOptions() const {
  OutputSettings settings;
  settings[OutputSettingKey(16)] = true;
  settings[OutputSettingKey::kDecoderTag] =
      clip_->trackName + ",clip-" + std::to_string(clip_->index);
  const std::pair<int, int> copied[] = {{1, 1},   {2, 2},   {20, 6},     {21, 7},  {22, 8},
                                        {23, 15}, {24, 17}, {1070, 1070}, {32, 32}};
  for (const auto& [option, key] : copied) {
    auto it = options_.find(static_cast<PreviewerOptionKey>(option));
    if (it != options_.end()) settings[OutputSettingKey(key)] = it->second;
  }
  auto threads = options_.find(PreviewerOptionKey::kDecoderThreads);
  settings[OutputSettingKey::kThreads] = threads != options_.end() ? threads->second : any(0);
  return settings;
}

// Does nothing, successfully, for audio or when the clip has no front cache enabled. A failure is
// both returned and stored, so NextSample reports it even if the caller goes on to Connect;
// Disconnect on a connected reader clears it.
std::shared_ptr<Error> FileClipFrameReader::PrepareCache() {
  if (clip_->GetAVType() != AVType::VIDEO || !clip_->frontCacheEnabled) return nullptr;
  const double start = clip_->GetStartSrcTime();
  const double length = clip_->backgroundDecoding
                            ? kFrontCacheExtraMs
                            : clip_->GetFrontCacheTimeInSrc() + kFrontCacheExtraMs;
  const std::string name = StringPrintf("cache_clip[%d:%d]", clip_->index, clip_->partIndex);
  frontCacher_ = std::make_shared<ClipFrameCacher>(
      clip_->GetUri(), start, start + length, true, cacheDirectory, interrupter, name, options_,
      clip_->GetFullTimeScales(), fileSource_ ? fileSource_->GetIOSourceParam() : IOSourceParam());
  std::shared_ptr<Error> error = frontCacher_->PrepareCache();
  if (!error) return nullptr;
  // The error is copied before the cache's name is put in front, which leaves the cacher's own
  // object unchanged.
  auto named = std::make_shared<Error>(*error);
  named->desc = name + named->desc;
  frontCacher_.reset();
  SetStoredError(named);
  return named;
}

// A second call while connected starts nothing and returns the stored error, if there is one.
// Success says nothing about the file yet: it is opened later on the producer thread, so such
// errors arrive through NextSample.
std::shared_ptr<Error> FileClipFrameReader::Connect() {
  LCHECK(fileSource_ != nullptr);
  if (connected_) return StoredError();
  connected_ = true;
  // Takes back the disposal made when a clip was left or a seek was done, before the producer uses
  // the source again.
  fileSource_->ClearDisposedTypes();
  mediaType_ = clip_->GetAVType() == AVType::VIDEO ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  mediaTypeName_ = av_get_media_type_string(mediaType_);
  LLOG(I) << "connect " << mediaTypeName_ << " clip: " << clip_->index << ", api: " << 0
          << ", queue size: " << kQueueSize;
  // The callback uses `this`, and Prepare reads mediaType_, so both the type and its name are set
  // before Start. For the same reason the queue has to be gone before the reader is.
  queue_ = std::make_shared<kerfa::AutoQueue<Data>>(
      kQueueSize, [this](bool* finished) { return ProduceOne(finished); });
  queue_->Start();
  return nullptr;
}

// One step of the producer. Opening the source happens here rather than in Connect, so the
// caller's thread does not wait for it.
FileClipFrameReader::Data FileClipFrameReader::ProduceOne(bool* finished) {
  Data data;
  try {
    if (!prepared_) {
      if (auto error = Prepare()) {
        *finished = true;
        if (IsDecoderError(error)) decoderFailed_ = true;
        data.error = error;
        return data;
      }
    }
    data.error = DoNextSample(&data.sample);
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would end the process, so it is turned into an
    // ordinary error, and a partly made sample is dropped.
    LLOG(E) << "file clip reader step failed, clip index: " << clip_->index << ", " << e.what();
    data.error = NewErrorWithDescription(-1, FileSource::kPreviewDomain,
                                         std::string("read step failed: ") + e.what());
    data.sample.reset();
  } catch (...) {
    data.error = NewErrorWithDescription(-1, FileSource::kPreviewDomain, "read step failed");
    data.sample.reset();
  }
  if (data.error) {
    *finished = true;
    // Remembered because the output is closed differently after a decoder failure: the flag is
    // passed to CloseOutput.
    if (IsDecoderError(data.error)) decoderFailed_ = true;
  }
  return data;
}

// Takes the next entry from the queue. An error that came through the queue is stored when it is
// taken, so samples queued ahead of it are still delivered. Once an empty sample has marked the
// end, later calls answer from endDelivered_ without going to the queue.
std::shared_ptr<Error> FileClipFrameReader::NextSample(std::shared_ptr<MediaSample>* sample) {
  if (auto error = StoredError()) return error;
  if (endDelivered_) {
    sample->reset();
    return nullptr;
  }
  LCHECK(queue_ != nullptr) << "NextSample: not connected";
  Data data = queue_->Next();
  *sample = std::move(data.sample);
  if (data.error) {
    SetStoredError(data.error);
  } else if (!*sample) {
    endDelivered_ = true;
  }
  return data.error;
}

// Opens what the clip needs and sets the time base, the first expected pts and the adapter.
// prepared_ is set before anything can fail, so a second call returns the stored result instead of
// opening the source again; Disconnect allows a new attempt.
std::shared_ptr<Error> FileClipFrameReader::Prepare() {
  if (prepared_) return StoredError();
  prepared_ = true;
  bool allInCache = false;
  if (frontCacher_) {
    timeBase_ = frontCacher_->GetTimebase();
    frameRate_ = ApplyFrameRateRule(frontCacher_->GetFramerate());
    allInCache = IsAllSampleInCacher();
  }
  const double readStart = clip_->GetReadStartSrcTime().first;
  if (allInCache) {
    // The cache holds the whole clip, so the source is not opened and no adapter is made; time
    // base, rate and rotation come from the cacher.
    if (IsVideo()) fileSource_->DiscardVideo();
    LCHECK(frontCacher_ != nullptr);
    timeBase_ = frontCacher_->GetTimebase();
    frameRate_ = ApplyFrameRateRule(frontCacher_->GetFramerate());
    rotation_ = frontCacher_->GetRotate();
    const int64_t startPts = MsToPts(readStart, timeBase_);
    frontCacher_->Seek(startPts);
    nextPts_ = startPts;
    return nullptr;
  }
  if (IsVideo() && frontCacher_) {
    // Set before the source is prepared, while the only time base known is the cacher's. It is set
    // again below, once the track's own is known.
    fileSource_->SetVideoStartPts(frontCacher_->GetEndFramePts(), frontCacher_->GetTimebase());
  }
  if (auto error = fileSource_->Prepare()) {
    std::ostringstream text;
    PrintError(text, *error);
    LLOG(E) << "failed prepare source, url: " << UrlForLog(fileSource_->GetUrl())
            << ", error: " << text.str();
    SetStoredError(error);
    return error;
  }
  auto asset = fileSource_->GetAsset();
  MediaAssetTrackList tracks = asset ? asset->TracksOfType(mediaType_) : MediaAssetTrackList();
  if (tracks.empty()) {
    LLOG(E) << "require " << mediaTypeName_
            << " track, but no track of this type in file: " << UrlForLog(clip_->GetUri());
    auto error = NewErrorWithDescription(-1, FileSource::kPreviewDomain,
                                         "no " + mediaTypeName_ + " track in file");
    SetStoredError(error);
    return error;
  }
  track_ = tracks.front();
  timeBase_ = track_->time_base;
  if (IsVideo()) {
    frameRate_ = ApplyFrameRateRule(track_->frame_rate);
    rotation_ = track_->rotation;
    if (frontCacher_) {
      // The cacher is switched to the track's time base first; from here on its end pts is
      // compared with values in timeBase_.
      frontCacher_->SetTimebase(track_->time_base);
      LLOG(I) << "set video start pts: " << frontCacher_->GetEndFramePts();
      fileSource_->SetVideoStartPts(frontCacher_->GetEndFramePts(), track_->time_base);
    }
  }
  const int64_t startPts = MsToPts(readStart, timeBase_);
  adapter_ = std::make_shared<FrameOutputAdapter>(track_, clip_.get(), fileSource_, pool_,
                                                  notifier, GetOutputOptions(), interrupter);
  if (!frontCacher_) {
    adapter_->startPts = startPts;
  } else {
    const int64_t cacheEnd = frontCacher_->GetEndFramePts();
    // A cache that is empty or ends before the read start is of no use, so the adapter starts at
    // the read position.
    if (cacheEnd == AV_NOPTS_VALUE || cacheEnd < startPts) {
      adapter_->startPts = startPts;
    } else {
      frontCacher_->Seek(startPts);
      // The cache covers the start and plays first. The adapter begins slightly after the last
      // cached frame, so that frame is not delivered a second time.
      adapter_->startPts = cacheEnd + HalfEndTolerance();
    }
  }
  nextPts_ = startPts;
  return nullptr;
}

// Start is left out when InitOutput fails or the adapter is already running.
void FileClipFrameReader::StartOutput() {
  if (adapter_->InitOutput(false) && !adapter_->IsStarted()) adapter_->Start();
}

// Returns one frame with its metadata filled in, or an empty *out without an error at the clip's
// end. nextPts_ is the guess of where the next frame lies; it decides between cache and adapter
// and lets the end be seen without decoding another frame.
std::shared_ptr<Error> FileClipFrameReader::ReadNextSampleFromSource(
    std::shared_ptr<MediaSample>* out) {
  LCHECK(connected_) << "NextSample: not connected";
  out->reset();
  const double endMs =
      IsVideo() ? clip_->GetEndSrcTimeMsIncludeECS() : clip_->GetEndSrcTimeMsExcludeECS();
  const int64_t endPts = MsToPts(endMs, timeBase_);
  const int64_t half = HalfEndTolerance();
  // The first sample is exempt, so a clip that is very short, or starts close to its end, still
  // gives one frame.
  if (firstSampleRead_ && AtLeast(nextPts_, endPts, half)) {
    LLOG(I) << "guess reached " << mediaTypeName_ << " end end time";
    return nullptr;
  }
  std::shared_ptr<MediaSample> sample;
  std::shared_ptr<Error> error;
  const int64_t cacheEnd = frontCacher_ ? frontCacher_->GetEndFramePts() : AV_NOPTS_VALUE;
  if (frontCacher_ && cacheEnd != AV_NOPTS_VALUE && cacheEnd >= nextPts_) {
    if (auto cacheError = frontCacher_->NextSample(sample)) return cacheError;
    if (!IsAllSampleInCacher() && adapter_ && !adapter_->IsStarted()) {
      bool start = true;
      if (sample && sample->frame_) {
        // The adapter is started while cached frames still play, so its first frame is being
        // decoded before the cache runs out. With a cache end of 180000, a frame at 135000 and a
        // time base of 1/90000, 500 ms are left to compare with the limit.
        const int64_t leftMs = av_rescale_q(cacheEnd - sample->frame_->pts, timeBase_, kMillis);
        start = leftMs <= kStartOutputAheadMs;
        if (start && IsVideo()) {
          LLOG(I) << "start video output ahead of time, clip index: " << clip_->index;
        }
      }
      if (start) StartOutput();
    }
  }
  if (!sample) {
    // No frame came from the cache, so its decoder is closed before the adapter takes over.
    if (frontCacher_) frontCacher_->CloseDecoder();
    if (!adapter_) {
      LLOG(E) << "output close too early, next pts: " << nextPts_
              << ", clip index: " << clip_->index;
      return nullptr;
    }
    if (!adapter_->IsStarted()) {
      if (IsVideo()) LLOG(I) << "start video output, clip index: " << clip_->index;
      StartOutput();
    }
    error = adapter_->NextSample(sample);
  }
  if (!error && sample && sample->frame_ && sample->frame_->pts == AV_NOPTS_VALUE) {
    // A frame without a time cannot be placed on the timeline.
    LLOG(W) << "drop " << mediaTypeName_ << " frame without pts, clip index: " << clip_->index;
    sample.reset();
    error = NewErrorWithDescription(-1, FileSource::kPreviewDomain, "frame without pts");
  }
  if (!error && sample && sample->frame_) {
    // Saved here because SetMetaForSample overwrites frame->pts with milliseconds on the media
    // timeline, while the guess below needs stream units.
    const int64_t pts = sample->frame_->pts;
    double srcTimeMs;
    if (firstSampleRead_) {
      // A frame exactly at the end still belongs to the clip; the first one beyond it ends the
      // clip.
      if (pts > endPts) {
        LLOG(I) << "reached " << mediaTypeName_ << " end time";
        return nullptr;
      }
      srcTimeMs = PtsToMs(pts, timeBase_);
    } else {
      // The first frame takes the clip's read start as its source time instead of its own pts,
      // because decoding can begin with a frame that is not exactly at the requested position.
      srcTimeMs = clip_->GetReadStartSrcTime().second;
      firstSampleRead_ = true;
    }
    const std::optional<int64_t> next = sample->meta->next_video_packet_ts;
    SetMetaForSample(sample, clip_->partIndex, clip_->partCount, srcTimeMs);
    *out = sample;
    // The time of the next packet is the better guess when it is known. Without it, the frame's
    // pts plus the tolerance is used, which for audio is the pts itself.
    nextPts_ = next && *next != AV_NOPTS_VALUE ? *next : pts + EndTolerance();
    // The output is closed as soon as the next frame would lie past the end. The check at the top
    // then ends the clip on the next call, before the missing adapter matters.
    if (AtLeast(nextPts_, endPts, half) && adapter_) {
      adapter_->CloseOutput(decoderFailed_);
      adapter_.reset();
    }
  } else if (!error) {
    LLOG(I) << "reached " << mediaTypeName_ << " asset end";
    out->reset();
  }
  return error;
}

// Turns a frame with a stream time into one with a timeline time. Its own time is computed first,
// since frame->pts is replaced further down.
void FileClipFrameReader::SetMetaForSample(const std::shared_ptr<MediaSample>& sample,
                                           int partIndex, int partCount, double srcTimeMs) {
  AVFrame* frame = sample->frame_.get();
  MediaSampleMeta& meta = *sample->meta;
  const double frameTimeMs = PtsToMs(frame->pts, timeBase_);
  double mediaTimeMs = 0;
  clip_->MapSrcTimeToMediaTime(srcTimeMs, &mediaTimeMs);
  // Sped-up or slowed audio is replaced by silence of the scaled length: 1024 samples at 48000 Hz
  // last 21.33 ms, and at double speed, 10.67 ms, the new frame has 512. AudioTrackReader reads
  // the flag set here to mark mixed audio as mute.
  if (!IsVideo() && frame->sample_rate > 0 && clip_->IsSampleTimeScaled(frameTimeMs)) {
    const double durationMs = frame->nb_samples * 1000.0 / frame->sample_rate;
    const double scaledMs = clip_->GetScaledSampleDuration(frameTimeMs, durationMs);
    const long samples = std::lround(scaledMs * frame->sample_rate / 1000.0);
    if (samples > 0) {
      if (auto silent = SilentFrameLike(*frame, static_cast<int>(samples))) {
        sample->SetFrame(silent);
        // SetFrame has replaced the sample's frame, so the writes below have to go to the new one.
        frame = silent.get();
      }
    }
    meta.metadata["isMuteAudioData"] = true;
  }
  frame->pts = std::llround(mediaTimeMs);
  meta.media_time_ms = mediaTimeMs;
  meta.frame_time_ms = frameTimeMs;
  // Without it every frame looks like a repeat of the first to the renderer.
  meta.pts_ms = frameTimeMs;
  meta.source_time_ms = srcTimeMs;
  meta.rotation = rotation_;
  meta.track_name = clip_->trackName;
  meta.clip_index = clip_->index;
  meta.part_index = partIndex;
  meta.part_count = partCount;
  meta.clip_media_start_ms = clip_->mediaStart;
  meta.clip_media_length_ms =
      clip_->duration + clip_->frontExtension / 2 + clip_->backExtension / 2;
  meta.start_cutscene_duration_ms = clip_->frontExtension;
  meta.end_cutscene_duration_ms = clip_->backExtension;
  if (!IsVideo()) return;
  double fps = av_q2d(frameRate_);
  // A configured rate below 0.001 is cut to 0/1000 by ApplyFrameRateRule, so 30 stands in for it
  // here.
  if (fps == 0) fps = 30;
  int64_t limited = 0;
  if (clip_->GetLimitedPlayDuration(frameTimeMs, fps, &limited)) {
    meta.limited_play_duration_ms = static_cast<double>(limited);
  }
  const double rate = clip_->Config().fps;
  double ownMediaMs = 0;
  // Compares where the frame was placed with where its own time would put it. The offset is
  // recorded beyond one and a half frames: at 25 fps that is more than 60 ms, so ordinary rounding
  // does not count.
  if (rate > 1 && rate < 1000 && clip_->MapSrcTimeToMediaTime(frameTimeMs, &ownMediaMs)) {
    const double d = mediaTimeMs - ownMediaMs;
    if (d > std::trunc(1000 / rate) * 1.5) meta.repeat_offset_ms = d;
  }
}

// Compares in the cacher's time base and accepts a cache that stops up to 2.5 ms short of the
// clip's end. At 1/90000 that is 225 units: with an end of 180000, a last frame at 179800 is
// enough.
bool FileClipFrameReader::IsAllSampleInCacher() {
  if (clip_->GetAVType() != AVType::VIDEO || !frontCacher_) return false;
  const AVRational tb = frontCacher_->GetTimebase();
  const int64_t cacheEnd = frontCacher_->GetEndFramePts();
  if (cacheEnd == AV_NOPTS_VALUE) return false;
  const int64_t half = av_rescale_q(5000000, kNanos, tb) / 2;
  return AtLeast(cacheEnd, MsToPts(clip_->GetEndSrcTimeMsIncludeECS(), tb), -half);
}

// A video repeat shares the frame of the last sample and differs in its metadata, which is copied
// so that changing the times does not alter the original. An audio repeat gets a new silent frame
// of 1024 samples, since playing the old one again would be heard.
std::shared_ptr<MediaSample> FileClipFrameReader::MakeRepeat(const Repeats& plan,
                                                             int64_t index) const {
  const double t = plan.times.empty() ? plan.audioStart + index * plan.audioStep
                                      : plan.times[static_cast<size_t>(index)];
  double srcMs = 0, rawSrcMs = 0;
  clip_->MapMediaTimeToSrcTime(t, &srcMs, &rawSrcMs);
  auto repeat = std::make_shared<MediaSample>(plan.last->frame_);
  repeat->companion = plan.last->companion;
  repeat->meta = std::make_shared<MediaSampleMeta>(*plan.last->meta);
  repeat->meta->media_time_ms = t;
  repeat->meta->repeat_offset_ms = t - plan.reference;
  repeat->meta->source_time_ms = rawSrcMs;
  if (!IsVideo() && plan.last->frame_) {
    if (auto silent = SilentFrameLike(*plan.last->frame_, 1024)) {
      silent->pts = std::llround(t);
      repeat->SetFrame(silent);
    }
  }
  return repeat;
}

void FileClipFrameReader::ResetRepeatStage() {
  repeats_ = Repeats();
  sampleCache_.Clear();
  pendingSample_.reset();
  sourceEnded_ = false;
}

// Serves three stages in a fixed order: repeats still planned, then the real sample held back
// behind them, then a new sample from the source. A gap is noticed only when the sample after it
// has arrived, which is why that sample has to wait.
std::shared_ptr<Error> FileClipFrameReader::DoNextSample(std::shared_ptr<MediaSample>* out) {
  if (repeats_.next < repeats_.Count()) {
    *out = MakeRepeat(repeats_, repeats_.next++);
    if (repeats_.next == repeats_.Count()) repeats_ = Repeats();
    return nullptr;
  }
  if (pendingSample_) {
    *out = std::move(pendingSample_);
    pendingSample_.reset();
    // Now that it has been delivered, the held sample becomes the one the next gap is measured
    // from.
    sampleCache_.Set(*out);
    return nullptr;
  }
  std::shared_ptr<MediaSample> sample;
  if (!sourceEnded_) {
    if (auto error = ReadNextSampleFromSource(&sample)) return error;
    if (!sample) sourceEnded_ = true;
  }
  std::shared_ptr<MediaSample> last = sampleCache_.Get();
  Repeats plan;
  if (sample && last) {
    const MediaSampleMeta& lm = *last->meta;
    const MediaSampleMeta& nm = *sample->meta;
    if (IsVideo()) {
      plan.times = clip_->GetRepeatedSamplesMediaTime(lm.frame_time_ms, lm.source_time_ms,
                                                      lm.media_time_ms, nm.source_time_ms,
                                                      nm.media_time_ms);
    } else if (last->frame_ && sample->frame_ && sample->frame_->sample_rate > 0) {
      const int rate = sample->frame_->sample_rate;
      const double expected = lm.media_time_ms + last->frame_->nb_samples * 1000.0 / rate;
      const double gap = nm.media_time_ms - expected;
      // The division is in integers, giving 21 ms at 48000 Hz. If a frame of 1024 samples at 1000
      // ms is followed by one at 1100, the gap from 1021.33 is 78.67 ms, more than 31.5, and three
      // silent frames are planned. A rate above 1024000 gives 0, which the check below keeps out
      // of the division.
      const double frameMs = static_cast<double>(1024000 / rate);
      if (frameMs > 0 && gap > 1.5 * frameMs) {
        plan.audioStart = expected;
        plan.audioStep = frameMs;
        plan.audioCount = static_cast<int64_t>(gap / frameMs);
      }
    }
  } else if (!sample) {
    // Nothing was delivered last, or the repeats at the end have already been played, so this is
    // the real end.
    if (!last) {
      out->reset();
      return nullptr;
    }
    if (IsVideo()) plan.times = clip_->GetRepeatedEndSamplesMediaTime(last->meta->media_time_ms);
  }
  // No gap: the sample goes straight through. An empty one also empties the cache, so later calls
  // keep reporting the end.
  if (plan.Count() == 0) {
    *out = sample;
    sampleCache_.Set(sample);
    pendingSample_.reset();
    return nullptr;
  }
  plan.last = last;
  // Repeat offsets are measured from the time the last frame maps to by itself, or from its media
  // time where that mapping fails.
  if (!clip_->MapSrcTimeToMediaTime(last->meta->frame_time_ms, &plan.reference)) {
    plan.reference = last->meta->media_time_ms;
  }
  repeats_ = std::move(plan);
  *out = MakeRepeat(repeats_, repeats_.next++);
  if (repeats_.next == repeats_.Count()) repeats_ = Repeats();
  // Clearing the cache keeps the same sample from being repeated again: after the final repeats
  // the next call finds neither a sample nor a last one and ends.
  sampleCache_.Clear();
  pendingSample_ = sample;
  return nullptr;
}

// Returns the reader to its unconnected state, ready for another Connect, and does nothing if it
// is not connected. The prepared front cache is kept and just has its state reset.
void FileClipFrameReader::Disconnect() {
  if (!connected_) return;
  // Goes first, because the producer uses the adapter, the cacher and the repeat state that are
  // reset below.
  queue_.reset();
  prepared_ = false;
  LLOG(I) << "disconnect " << mediaTypeName_ << " clip: " << clip_->index;
  ResetRepeatStage();
  // Recorded before decoderFailed_ is cleared at the end, so it can still be known after the
  // disconnect.
  lastCloseDropped_ = decoderFailed_;
  if (adapter_) {
    adapter_->CloseOutput(decoderFailed_);
    adapter_.reset();
  }
  if (frontCacher_) frontCacher_->ResetState();
  firstSampleRead_ = false;
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    // Clears the first error, which SetStoredError would otherwise keep, so that a new connection
    // is not refused by NextSample at once.
    error_.reset();
  }
  endDelivered_ = false;
  connected_ = false;
  track_.reset();
  pendingSample_.reset();
  sourceEnded_ = false;
  decoderFailed_ = false;
  nextPts_ = 0;
}

}  // namespace vlm
