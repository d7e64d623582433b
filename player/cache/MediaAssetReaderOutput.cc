/*
 * Serves one track's packets from a queue that is refilled from the reader on demand. NextSample
 * and FeedAndDropPacketsForSample loop alike: use what is queued, ask whether the reader has
 * ended, otherwise fetch and append. packetsMutex_ guards the queue and packetsFetched_ and is not
 * recursive, so code holding it must call FeedPacketLocked, not FeedPacket. The reader is held
 * weakly and must be linked and alive before a call reaches it.
 */
#include "MediaAssetReaderOutput.h"

#include <utility>

#include "logging/llog.h"

namespace vlm {

const char MediaAssetReaderOutput::kMediaAssetReaderOutputDomain[] =
    VLM_ERROR_DOMAIN("MediaAssetReaderOutput");
const std::shared_ptr<MediaSample> MediaAssetReaderOutput::kDiscontinuitySample =
    std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
const std::shared_ptr<Error> MediaAssetReaderOutput::kErrDiscontinuity = NewErrorWithDescription(
    -1, kMediaAssetReaderOutputDomain, "received discontinuous packet, maybe asset seeked");

MediaAssetReaderOutput::MediaAssetReaderOutput(std::shared_ptr<MediaAssetTrack> track)
    : track_(std::move(track)) {
  LCHECK(track_ != nullptr);
}

std::shared_ptr<IMediaAssetReader> MediaAssetReaderOutput::LockReader() {
  std::shared_ptr<IMediaAssetReader> reader = reader_.lock();
  LCHECK(reader != nullptr);
  return reader;
}

std::shared_ptr<Error> MediaAssetReaderOutput::NextSample(std::shared_ptr<MediaSample>& out) {
  std::lock_guard<std::mutex> lock(packetsMutex_);
  for (;;) {
    if (!packets_.empty()) {
      // The marker is popped before the error is returned, so the next call goes on with the
      // packets behind it; out keeps its old value.
      if (packets_.front() == kDiscontinuitySample) {
        packets_.pop_front();
        return kErrDiscontinuity;
      }
      out = std::move(packets_.front());
      packets_.pop_front();
      return nullptr;
    }
    // Asked once the queue is empty, so packets fetched before the reader reached its end are
    // still handed out.
    if (IsReaderEnd()) {
      out.reset();
      return nullptr;
    }
    std::vector<std::shared_ptr<MediaSample>> fetched;
    if (auto err = FeedPacketLocked(fetched)) return err;
    packets_.insert(packets_.end(), fetched.begin(), fetched.end());
  }
}

bool MediaAssetReaderOutput::Completed() {
  std::lock_guard<std::mutex> lock(packetsMutex_);
  return packets_.empty() && IsReaderEnd();
}

int MediaAssetReaderOutput::OutputFormat() { return track_->format; }

void MediaAssetReaderOutput::Flush() {
  std::lock_guard<std::mutex> lock(packetsMutex_);
  packets_.clear();
  // Makes the next successful fetch strip its leading markers, so a seek followed by Flush does
  // not come back as kErrDiscontinuity.
  packetsFetched_ = false;
}

bool MediaAssetReaderOutput::IsReaderEnd() { return LockReader()->IsPacketEOF(TrackId()); }

std::shared_ptr<Error> MediaAssetReaderOutput::FeedPacket(
    std::vector<std::shared_ptr<MediaSample>>& out) {
  std::lock_guard<std::mutex> lock(packetsMutex_);
  return FeedPacketLocked(out);
}

std::shared_ptr<Error> MediaAssetReaderOutput::FeedPacketLocked(
    std::vector<std::shared_ptr<MediaSample>>& out) {
  std::shared_ptr<IMediaAssetReader> reader = LockReader();
  // The vector may already hold samples, and just the appended part is stripped: with 2 held and
  // marker, marker, packet appended, indices 2 and 3 go.
  const size_t before = out.size();
  auto err = reader->AppendOutputSample(TrackId(), out);
  if (!err && !packetsFetched_) {
    // The first fetch after construction or Flush has nothing to be discontinuous with.
    auto it = out.begin() + static_cast<std::ptrdiff_t>(before);
    auto end = it;
    while (end != out.end() && *end == kDiscontinuitySample) ++end;
    out.erase(it, end);
    packetsFetched_ = true;
  }
  return err;
}

int64_t MediaAssetReaderOutput::GetNextPtsInPacketQueue() {
  std::lock_guard<std::mutex> lock(packetsMutex_);
  for (const auto& sample : packets_) {
    if (sample && sample->packet) return sample->packet->pts;
  }
  return AV_NOPTS_VALUE;
}

// Scans the queue for the newest key frame usable for target, fetching until a packet at or after
// target turns up or the track ends. With 0 (key), 40, 80 (key), 120 queued and target 100, the
// scan stops at 120, drops 0 and 40, and asks for a flush. On a fetch error proceed and flush stay
// unset, though earlier drops remain.
std::shared_ptr<Error> MediaAssetReaderOutput::FeedAndDropPacketsForSample(int64_t target,
                                                                           bool after,
                                                                           bool& proceed,
                                                                           bool& flush) {
  std::lock_guard<std::mutex> lock(packetsMutex_);
  bool dropped = false, foundKey = false, seenBefore = false, noneSkipped = true;
  for (;;) {
    long start = -1, marker = -1, index = -1;
    for (auto it = packets_.begin(); it != packets_.end(); ++it) {
      ++index;
      const std::shared_ptr<MediaSample>& sample = *it;
      if (sample == kDiscontinuitySample) {
        LLOG(I) << "NextSampleToTime: met discontinous packet";
        marker = index;
        // A key frame before a discontinuity cannot start the decoding of packets after it.
        start = -1;
        continue;
      }
      if (!sample || !sample->packet) continue;
      const int64_t pts = sample->packet->pts;
      const bool key = (sample->packet->flags & AV_PKT_FLAG_KEY) != 0;
      // With after set, a key frame beyond target will do if earlier packets were seen: for 0
      // (key), 40, 120 (key) and target 100, decoding starts at 120.
      if (key && (pts <= target || (after && seenBefore && noneSkipped))) start = index;
      if (pts < target) {
        seenBefore = true;
        continue;
      }
      if (start >= 0) {
        auto first = packets_.begin();
        std::advance(first, start);
        packets_.erase(packets_.begin(), first);
        proceed = true;
        flush = start > 0 ? true : dropped;
        return nullptr;
      }
      if (dropped || marker >= 0) {
        noneSkipped = false;
        continue;
      }
      // Nothing was dropped and no key frame is needed: the decoder carries on from where it
      // stands.
      proceed = true;
      flush = false;
      return nullptr;
    }

    // Target not reached yet. The chosen key frame moves to the front, where the next round finds
    // it at index 0; dropped remembers that a flush is due.
    if (start >= 0) {
      foundKey = true;
      if (start > 0) dropped = true;
      auto first = packets_.begin();
      std::advance(first, start);
      packets_.erase(packets_.begin(), first);
    } else if (marker >= 0) {
      auto last = packets_.begin();
      std::advance(last, marker + 1);
      packets_.erase(packets_.begin(), last);
      dropped = true;
    }
    if (IsReaderEnd()) {
      if (foundKey) {
        proceed = true;
        flush = dropped;
      } else if (dropped) {
        // Packets were dropped and no key frame was found to restart from.
        proceed = false;
        flush = true;
      } else {
        proceed = true;
        flush = false;
      }
      return nullptr;
    }
    std::vector<std::shared_ptr<MediaSample>> fetched;
    if (auto err = FeedPacketLocked(fetched)) return err;
    packets_.insert(packets_.end(), fetched.begin(), fetched.end());
  }
}

}  // namespace vlm
