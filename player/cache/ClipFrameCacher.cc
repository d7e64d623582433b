/*
 * Keeps a stretch of a clip's video as one picture file per frame and hands it back as decoded
 * frames. PrepareCache asks the CutscenesCacher for a matching entry and falls back to MakeCache,
 * which decodes the source, encodes the frames and registers the result; either way cacheItem_
 * then holds the group list that reading depends on. NextSample walks that list with
 * readPosition_, turns files into packets, sends them through decoder_ and queues the output in
 * pendingFrames_. Seek and ResetState start over with a fresh decoder.
 */
#include "ClipFrameCacher.h"

#include <array>
#include <sstream>

#include "CutsceneCacheFile.h"
#include "CutscenesCacher.h"
#include "CutscenesEncoder.h"
#include "av_toolbox/MediaPosition.h"
#include "kerfabase/file_util.h"
#include "kerfabase/string_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {

namespace {

const AVRational kNanos{1, 1000000000};

// No-time is never rescaled.
int64_t Rescale(int64_t ts, AVRational from, AVRational to) {
  // AV_NOPTS_VALUE is the lowest int64_t, a marker rather than a time; scaling it could turn it
  // into an ordinary-looking number.
  return ts == AV_NOPTS_VALUE ? ts : av_rescale_q(ts, from, to);
}

std::shared_ptr<Error> CacheFileError(const std::string& text) {
  return NewErrorWithDescription(-5, kCutsceneErrorDomain, text);
}

}  // namespace

ClipFrameCacher::ClipFrameCacher(const std::string& url, double srcStartMs, double srcEndMs,
                                 bool cacheToKeyframe, const std::string& cacheDirectory,
                                 std::shared_ptr<Interrupter> interrupter, const std::string& name,
                                 const PreviewerOptions& options, std::vector<TimeScale> timeScales,
                                 const IOSourceParam& ioParam)
    : url_(url),
      srcStartMs_(srcStartMs),
      srcEndMs_(srcEndMs),
      cacheToKeyframe_(cacheToKeyframe),
      cacheDirectory_(cacheDirectory),
      interrupter_(std::move(interrupter)),
      name_(name),
      options_(options),
      timeScales_(std::move(timeScales)),
      ioParam_(ioParam) {
  decoder_ = NewDecoder();
  // Takes the end of the unbroken run of key-frame-only scales at the front. Flagged scales ending
  // at 1000 and 2000 ms, then one ending at 3000 without the flag, give 2000; a later flagged
  // scale no longer counts. The value stays 0 when the first scale lacks the flag.
  if (!timeScales_.empty() && timeScales_.front().keyframeOnly) {
    for (const TimeScale& scale : timeScales_) {
      if (!scale.keyframeOnly) break;
      keyframeOnlyEndMs_ = scale.scaleEndTimeMs;
    }
  }
  LLOG(I) << name_ << " cacher start:" << srcStartMs_ << "ms, end: " << srcEndMs_
          << (keyframeOnlyEndMs_ > 0 ? StringPrintf("ms, keyFrameOnlyEnd: %fms", keyframeOnlyEndMs_)
                                     : std::string("ms"));
}

std::shared_ptr<CutscenesDecoder> ClipFrameCacher::NewDecoder() const {
  return std::make_shared<CutscenesDecoder>("mjpeg", name_);
}

std::string ClipFrameCacher::EntryLogTail(const CacheItem& item) const {
  std::ostringstream os;
  if (item.cacheToKeyframe) {
    os << std::fixed
       << " ms, to key frame, end sampe time: " << TimestampToMs(item.srcEndTime, item.timebase)
       << " ms(pts:" << item.srcEndTime << ")";
  } else {
    os << " ms, to  sampe time: " << srcEndMs_ << " ms";
  }
  return os.str();
}

std::shared_ptr<Error> ClipFrameCacher::PrepareCache() {
  CutscenesCacher* cacher = CutscenesCacher::Instance(cacheDirectory_);
  auto query = std::make_shared<CacheItem>();
  query->uriGroup = {url_};
  query->srcStartTime = MsToNanoseconds(srcStartMs_);
  query->srcEndTime = MsToNanoseconds(srcEndMs_);
  query->keyframeOnlyEndTime = MsToNanoseconds(keyframeOnlyEndMs_);
  query->cacheToKeyframe = cacheToKeyframe_;
  query->timebase = kNanos;
  // With a playlist set, the query can match only an entry that has an equal playlist; without
  // one, LockItem compares the file names in uriGroup.
  if (CheckEmuJsonType(url_) != 0) {
    EmuJsonDeserializer deserializer;
    if (auto error = deserializer.Deserialize(url_)) return error;
    query->playlist = deserializer.playlist;
  }
  std::shared_ptr<CacheItem> found;
  if (cacher->LockItem(query, &found)) {
    LLOG(I) << "load disk cache for url: " << url_ << ", start time: " << srcStartMs_
            << EntryLogTail(*found);
    // A view built by LockItem for this request, while after MakeCache it is the registered entry
    // itself.
    cacheItem_ = found;
  } else if (auto error = MakeCache()) {
    return error;
  }
  LCHECK(cacheItem_ != nullptr);
  // Replaces a time base set earlier, so SetTimebase takes effect only when called after this
  // method.
  timebase_ = cacheItem_->timebase;
  return {};
}

std::shared_ptr<Error> ClipFrameCacher::MakeCache() {
  auto error = MakeCache(true);
  if (!error) return {};
  LLOG(E) << "make cache with hwaccel encoder failed. try software encoder. error: " << *error;
  return MakeCache(false);
}

std::shared_ptr<Error> ClipFrameCacher::MakeCache(bool hwaccel) {
  auto decoder = std::make_unique<SampleGroupDecoder>(std::vector<std::string>{url_}, srcStartMs_,
                                                      interrupter_, name_, !hwaccel, options_,
                                                      keyframeOnlyEndMs_, ioParam_);
  if (auto error = decoder->status()) return error;
  auto encoder = std::make_unique<CutscenesEncoder>("mjpeg", false, hwaccel);
  // From 0 to 2300 ms is above the 1500 ms limit and gets the scale 15; a stretch of exactly 1500
  // ms keeps the encoder's own setting.
  if (srcEndMs_ - srcStartMs_ > kQualityScaleAboveMs) encoder->SetQScale(kLongStretchQScale);

  // Fetched once for the whole attempt: Instance can return a new object when the database file is
  // gone, and the folder, AddItem and SyncWrite have to belong to the same one.
  CutscenesCacher* cacher = CutscenesCacher::Instance(cacheDirectory_);
  const std::string folder = cacher->GetCacheFileDiretory();
  auto item = std::make_shared<CacheItem>();
  item->uriGroup = {url_};
  const auto track = decoder->VideoTrack(0);
  item->timebase = track->time_base;
  item->framerate = track->frame_rate.num == 0 || track->frame_rate.den == 0 ? AVRational{1, 1}
                                                                             : track->frame_rate;
  item->rotate = track->rotation;
  // The limits are brought into the track's time base because frame pts are compared with them
  // below: in 1/90000, 2300 ms becomes 207000.
  const int64_t endPts = MsToTimestamp(srcEndMs_, item->timebase);
  const int64_t startPts = MsToTimestamp(srcStartMs_, item->timebase);
  const int64_t keyframeOnlyEndPts = MsToTimestamp(keyframeOnlyEndMs_, item->timebase);

  std::shared_ptr<Error> error;
  bool endOfFile = false;
  bool pastEnd = false;
  std::vector<std::shared_ptr<MediaSample>> sampleGroup;
  for (;;) {
    if ((error = decoder->NextSamplegGroup(sampleGroup))) break;
    // One url goes in, so a group carries one sample at most; an empty group marks the end of the
    // source.
    LCHECK_OP_TEXT("CHECK_OP(sampleGroup.size() , 1, <=)", sampleGroup.size(), size_t{1}, <=);
    if (sampleGroup.empty()) {
      endOfFile = true;
      break;
    }
    const std::shared_ptr<MediaSample>& sample = sampleGroup[0];
    const int64_t pts = sample->frame_->pts;
    const bool key = sample->frame_->key_frame != 0;
    // A frame exactly at endPts is still stored. With cacheToKeyframe_, storing goes on through
    // the first key frame beyond it: for an end of 2300 and frames at 2290, 2330, 2370 (key) and
    // 2400, the loop stops at 2400. Without the flag it stops at 2330.
    if (pts > endPts) {
      if (pastEnd || !cacheToKeyframe_) break;
      if (key) pastEnd = true;
    }
    CacheSampleGroup cached;
    cached.srcTime = pts;
    cached.isKeyframe = key;
    cached.segmentIndex = sample->meta->src_position.segment_index;
    cached.segmentSrcTimeMs = sample->meta->src_position.time_ms;
    cached.pathList = {kerfa::AppendPath(folder, kerfa::GenerateUUID())};
    // Listed before encoding, so that the clean-up below also covers the file of a frame whose
    // encoding fails halfway.
    item->sampleGroupList.push_back(cached);
    if ((error = encoder->Encode(sample, cached.pathList[0]))) break;
  }
  decoder.reset();
  // A failed close fails the whole attempt, because AddItem measures the files and needs them
  // complete.
  if (!error) error = encoder->CloseEncoder();
  // Gone before the clean-up, so that no late packet writes a file after it.
  encoder.reset();
  if (error) {
    LLOG(E) << "failed make cache: " << *error;
    for (const auto& g : item->sampleGroupList) {
      for (const auto& path : g.pathList) kerfa::DeletePath(path, false);
    }
    return error;
  }
  item->cacheToKeyframe = cacheToKeyframe_;
  item->keyframeOnlyEndTime = keyframeOnlyEndPts;
  item->srcStartTime = startPts;
  if (cacheToKeyframe_) {
    item->srcEndTime =
        item->sampleGroupList.empty() ? AV_NOPTS_VALUE : item->sampleGroupList.back().srcTime;
  } else {
    item->srcEndTime = endPts;
  }
  item->eofReached = endOfFile;
  // AddItem comes before SyncWrite: the database must name the new files, or the next load would
  // find them untracked and delete them.
  cacher->AddItem(item);
  LLOG(I) << "make disk cache for url: " << url_ << ", start time: " << srcStartMs_
          << EntryLogTail(*item);
  cacher->SyncWrite();
  cacheItem_ = item;
  return {};
}

AVRational ClipFrameCacher::GetFramerate() const {
  LCHECK(cacheItem_ != nullptr);
  return cacheItem_->framerate;
}

double ClipFrameCacher::GetRotate() const {
  LCHECK(cacheItem_ != nullptr);
  return cacheItem_->rotate;
}

int64_t ClipFrameCacher::GetEndFramePts() const {
  LCHECK(cacheItem_ != nullptr);
  if (cacheItem_->sampleGroupList.empty()) return AV_NOPTS_VALUE;
  return Rescale(cacheItem_->sampleGroupList.back().srcTime, cacheItem_->timebase, timebase_);
}

void ClipFrameCacher::Seek(int64_t pts) {
  decoder_ = NewDecoder();
  pendingFrames_.clear();
  endSent_ = false;
  if (!cacheItem_ || cacheItem_->sampleGroupList.empty()) return;
  if (pts == AV_NOPTS_VALUE) {
    readPosition_ = 0;
    return;
  }
  // pts arrives in the output time base while groups are stored in the entry's: with 1/1000
  // outside and 1/90000 inside, 40 becomes 3600. The scan then takes the first group at or after
  // it, so groups at 0, 3000 and 6000 give the third.
  const int64_t target = Rescale(pts, timebase_, cacheItem_->timebase);
  const auto& groups = cacheItem_->sampleGroupList;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].srcTime >= target) {
      readPosition_ = i;
      return;
    }
  }
}

void ClipFrameCacher::ResetState() {
  decoder_ = NewDecoder();
  readPosition_ = 0;
  endSent_ = false;
  pendingFrames_.clear();
}

void ClipFrameCacher::CloseDecoder() {
  decoder_.reset();
  pendingFrames_.clear();
}

bool ClipFrameCacher::InKeyframeOnlyScale(double srcMs) const {
  for (const TimeScale& scale : timeScales_) {
    // The end is exclusive: with scales 0 to 1000 and 1000 to 2000, a time of 1000 belongs to the
    // second alone.
    if (scale.keyframeOnly && scale.scaleStartTimeMs <= srcMs && srcMs < scale.scaleEndTimeMs) {
      return true;
    }
  }
  return false;
}

std::shared_ptr<Error> ClipFrameCacher::NextSample(std::shared_ptr<MediaSample>& out) {
  out.reset();
  // A missing decoder means the end was reached, an error was reported or CloseDecoder was called.
  // Further calls then return an empty sample with success until Seek or ResetState makes a new
  // decoder.
  if (!decoder_) return {};
  LCHECK(cacheItem_ != nullptr);
  const auto& groups = cacheItem_->sampleGroupList;
  for (;;) {
    if (!pendingFrames_.empty()) {
      out = pendingFrames_.front();
      pendingFrames_.pop_front();
      return {};
    }
    if (readPosition_ >= groups.size()) {
      // The end takes two visits. The first sends EOF and queues what the decoder still held; the
      // second comes once that queue is empty, and drops the decoder.
      if (endSent_) {
        decoder_.reset();
        return {};
      }
      endSent_ = true;
      std::vector<std::shared_ptr<MediaSample>> frames;
      if (auto error = decoder_->SendEOF(frames)) {
        decoder_.reset();
        return error;
      }
      pendingFrames_.insert(pendingFrames_.end(), frames.begin(), frames.end());
      continue;
    }
    const uint64_t i = readPosition_;
    const CacheSampleGroup& group = groups[i];
    // Leaves out the other frames of a key-frame-only scale. This costs later frames nothing,
    // since each MJPEG picture decodes on its own. Group 0 is kept even when it is no key frame.
    if (i > 0 && !group.isKeyframe &&
        InKeyframeOnlyScale(TimestampToMs(group.srcTime, cacheItem_->timebase))) {
      ++readPosition_;
      continue;
    }
    readPosition_ = i + 1;
    CacheSample cached;
    const std::string path = group.pathList.empty() ? std::string() : group.pathList[0];
    if (auto error = ReadFileToSample(path, Rescale(group.srcTime, cacheItem_->timebase, timebase_),
                                      &cached)) {
      decoder_.reset();
      return error;
    }
    MediaSampleMeta& meta = *cached.sample->meta;
    meta.src_position = IdxTimed(group.segmentIndex, group.segmentSrcTimeMs);
    meta.metadata["fromFrontCacher"] = true;
    if (i + 1 + 1 < groups.size()) {
      meta.next_video_packet_ts = Rescale(groups[i + 1].srcTime, cacheItem_->timebase, timebase_);
    }
    std::vector<std::shared_ptr<MediaSample>> frames;
    if (auto error = decoder_->Decode(cached.sample, cached.width, cached.height, cached.fullRange,
                                      nullptr, 0, frames)) {
      decoder_.reset();
      return error;
    }
    // One packet may yield no frame or several, so output goes through the queue and the loop
    // hands it out one by one.
    pendingFrames_.insert(pendingFrames_.end(), frames.begin(), frames.end());
  }
}

std::shared_ptr<Error> ClipFrameCacher::ReadFileToSample(const std::string& path, int64_t pts,
                                                         CacheSample* out) {
  // The header first: its fields are read only from a file long enough to hold it, and the
  // payload only once the length matches the header's total.
  uint64_t length = 0;
  if (!kerfa::GetFileSize(path, &length) || !kerfa::IsFile(path)) {
    return CacheFileError("read sample cache: " + path);
  }
  const std::string sizeText = "bad cutscens cache size: " + path + " expect size: ";
  if (length < CutsceneCacheHeader::kSize) {
    return CacheFileError(sizeText + std::to_string(CutsceneCacheHeader::kSize) +
                          ", got: " + std::to_string(length));
  }
  std::array<uint8_t, CutsceneCacheHeader::kSize> bytes;
  if (!kerfa::ReadFile(path, bytes.data(), static_cast<int64_t>(bytes.size()), 0)) {
    return CacheFileError("read sample cache: " + path);
  }
  const CutsceneCacheHeader head = CutsceneCacheHeader::Unpack(bytes.data());
  if (head.version != CutsceneCacheHeader::kVersion) {
    return CacheFileError("bad version cutsenes cache file: " + path +
                          " ver: " + std::to_string(head.version));
  }
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number. As the
  // length must equal an int32_t, the payload size below also fits the int it is cast to.
  if (head.totalSize < 0 || static_cast<uint64_t>(head.totalSize) != length) {
    return CacheFileError(sizeText + std::to_string(head.totalSize) +
                          ", got: " + std::to_string(length));
  }
  const int64_t payloadSize = static_cast<int64_t>(length) - CutsceneCacheHeader::kSize;
  std::vector<uint8_t> payload(static_cast<size_t>(payloadSize));
  if (payloadSize > 0 &&
      !kerfa::ReadFile(path, payload.data(), payloadSize, CutsceneCacheHeader::kSize)) {
    return CacheFileError("read sample cache: " + path);
  }
  auto packet = NewPacketFromBuf(payload.data(), static_cast<int>(payloadSize), pts, pts, true, 0);
  out->sample = std::make_shared<MediaSample>(packet);
  out->width = head.width;
  out->height = head.height;
  out->fullRange = head.fullRange != 0;
  return {};
}

}  // namespace vlm
