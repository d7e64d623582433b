/*
 * Keeps packets in two deques that together form one run in arrival order. Append adds at the end
 * of the next list, and Next takes its front and moves it to the back list, which Shrink trims
 * from the oldest side. Seek and Match first join both lists again so that one search covers all
 * that is stored; Seek then splits the run at the new read position. The private helpers take no
 * lock and rely on the public caller holding mutex_, which is not recursive.
 */
#include "PacketDataStorage.h"

#include <utility>

#include "clips/MediaTime.h"
#include "logging/llog.h"

namespace vlm {

PacketDataStorage::Item::Item(std::shared_ptr<MediaSample> s) : sample(std::move(s)) {
  LCHECK(sample != nullptr);
  // The fields are copied so that searches and byte counts need not open the sample. A sample
  // without a packet keeps size 0 and adds nothing to the totals.
  if (const ZelPacket* packet = sample->packet.get()) {
    stream_index = packet->stream_index;
    pts = packet->pts;
    size = packet->size;
    flags = packet->flags;
  }
}

PacketDataStorage::PacketDataStorage(const std::string& uri, const MediaAssetTrackList& tracks,
                                     int64_t next_limit, int64_t back_limit)
    : uri_(uri),
      next_limit_(next_limit == 0 ? kDefaultNextLimit : next_limit),
      back_limit_(back_limit == 0 ? kDefaultBackLimit : back_limit) {
  for (const auto& track : tracks) {
    if (!track) continue;
    tracks_.push_back(TrackRow{track->stream_index, track->media_type, track->time_base});
    // The first video track wins; its key frames alone divide the stored packets into groups.
    if (video_stream_index_ < 0 && track->media_type == AVMEDIA_TYPE_VIDEO) {
      video_stream_index_ = track->stream_index;
    }
  }
}

bool PacketDataStorage::Append(const std::shared_ptr<MediaSample>& sample) {
  LCHECK(sample != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested before adding, so the list may pass its limit by one sample: with a limit of 100 and
  // 100 bytes stored, 30 more are taken, and the next sample is refused. A refused sample is not
  // kept, so the caller has to offer it again.
  if (next_bytes_ > next_limit_) return false;
  next_list_.emplace_back(sample);
  next_bytes_ += next_list_.back().size;
  return true;
}

bool PacketDataStorage::Next(std::shared_ptr<MediaSample>* sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_list_.empty()) return false;
  Item item = std::move(next_list_.front());
  next_list_.pop_front();
  next_bytes_ -= item.size;
  *sample = item.sample;
  // The caller and the back list now share one sample object, so a change made through either is
  // seen by both.
  MoveToBackList(std::move(item));
  return true;
}

bool PacketDataStorage::IsVideoKey(const Item& item) const {
  return item.stream_index == video_stream_index_ && (item.flags & AV_PKT_FLAG_KEY) != 0;
}

void PacketDataStorage::MoveToBackList(Item item) {
  if (back_limit_ <= 0) return;
  back_bytes_ += item.size;
  back_list_.push_back(std::move(item));
  Shrink();
}

// Removes from the oldest end until the total is below the limit. With a limit of 100 and video
// packets key 40, 20, 20, key 30 (110 bytes), the first key frame goes, then both packets that
// depend on it, leaving 30. Packets of other streams lying in between go too.
void PacketDataStorage::Shrink() {
  while (!back_list_.empty() && back_bytes_ >= back_limit_) {
    const bool key = IsVideoKey(back_list_.front());
    back_bytes_ -= back_list_.front().size;
    back_list_.pop_front();
    if (!key) continue;
    // The rest of that group of pictures cannot be decoded without its key frame.
    while (!back_list_.empty() && !IsVideoKey(back_list_.front())) {
      back_bytes_ -= back_list_.front().size;
      back_list_.pop_front();
    }
  }
}

void PacketDataStorage::ResetPosition() {
  if (back_list_.empty()) return;
  // Back items are older than all next items, so they go in front to keep arrival order. The
  // joined list may exceed next_limit_, and Append then refuses until enough has been handed out.
  next_list_.insert(next_list_.begin(), std::make_move_iterator(back_list_.begin()),
                    std::make_move_iterator(back_list_.end()));
  back_list_.clear();
  UpdateListInfo();
}

void PacketDataStorage::UpdateListInfo() {
  back_bytes_ = 0;
  for (const Item& item : back_list_) back_bytes_ += item.size;
  next_bytes_ = 0;
  for (const Item& item : next_list_) next_bytes_ += item.size;
}

void PacketDataStorage::Clear() {
  // An emptied store no longer reaches the end of the media, so the mark must go with the packets.
  holds_end_ = false;
  back_list_.clear();
  next_list_.clear();
  back_bytes_ = 0;
  next_bytes_ = 0;
}

// Returns the packets around pts as start and end, or the same index twice for an exact hit. For
// stored pts 0, 40, 80 and target 50, a seek gets the indices of 40 and 80, while resume gets
// nothing. Neighbours are taken in stored order within the stream.
std::optional<PacketDataStorage::MatchResult> PacketDataStorage::SearchPtsInList(
    const List& list, int32_t stream, int64_t pts, PacketSeekOption option) const {
  if (list.empty()) return std::nullopt;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->stream_index != stream) continue;
    // The stream's newest packet lies before the target, so a forward scan is pointless.
    if (it->pts < pts) return std::nullopt;
    break;
  }
  int32_t previous = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const Item& item = list[i];
    if (item.stream_index != stream) continue;
    const int32_t index = static_cast<int32_t>(i);
    // The target is older than the stream's first stored packet.
    if (previous < 0 && item.pts > pts) return std::nullopt;
    if (item.pts == pts) return MatchResult{index, index, -1, PacketTimeEntry{}};
    if ((option & 1) == 0 && item.pts > pts && previous >= 0 &&
        list[static_cast<size_t>(previous)].pts < pts) {
      return MatchResult{previous, index, -1, PacketTimeEntry{}};
    }
    previous = index;
  }
  return std::nullopt;
}

std::optional<PacketDataStorage::MatchResult> PacketDataStorage::Match(
    const PacketTimeEntry& target, PacketSeekOption option) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!target.IsValid()) {
    LLOG(W) << "seekPos invalid";
    return std::nullopt;
  }
  // Even a search that finds nothing leaves the read position at the oldest packet, but unlike
  // Seek it keeps the packets.
  ResetPosition();
  std::optional<MatchResult> result =
      SearchPtsInList(next_list_, target.stream_index, target.pts, option);
  if (result) {
    result->list_size = static_cast<int32_t>(next_list_.size());
    if (!next_list_.empty()) {
      result->first_entry =
          PacketTimeEntry{next_list_.front().stream_index, next_list_.front().pts};
    }
  }
  return result;
}

std::optional<int64_t> PacketDataStorage::FindStoredKeyFrame(int32_t stream, int64_t pts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream < 0 || stream != video_stream_index_ || pts == AV_NOPTS_VALUE) return std::nullopt;
  std::optional<int64_t> key;
  bool reached = false;
  auto visit = [&](const List& list) {
    for (const Item& item : list) {
      if (item.stream_index != stream) continue;
      if (item.pts >= pts) reached = true;
      if (item.pts <= pts && IsVideoKey(item)) key = item.pts;
    }
  };
  // Oldest list first, so the last key frame noted is the newest one that qualifies. With key
  // frames at 0 and 100 and packets up to 160, pts 120 gives 100, but pts 200 gives nothing
  // because the stored packets do not reach it.
  visit(back_list_);
  visit(next_list_);
  if (!reached) return std::nullopt;
  return key;
}

bool PacketDataStorage::Contains(const PacketTimeEntry& entry, size_t window) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The window is shared by both lists: with 256 and 200 packets ahead, the newest 56 of the back
  // list are compared too.
  for (const List* list : {&next_list_, &back_list_}) {
    for (auto it = list->rbegin(); it != list->rend() && window > 0; ++it, --window) {
      if (it->stream_index == entry.stream_index && it->pts == entry.pts) return true;
    }
  }
  return false;
}

std::vector<PacketTimeEntry> PacketDataStorage::NewestEntries(size_t window) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PacketTimeEntry> entries;
  for (const List* list : {&next_list_, &back_list_}) {
    for (auto it = list->rbegin(); it != list->rend() && window > 0; ++it, --window) {
      entries.push_back(PacketTimeEntry{it->stream_index, it->pts});
    }
  }
  return entries;
}

bool PacketDataStorage::Seek(const PacketTimeEntry& target, PacketSeekOption option,
                             PacketTimeEntry* newest) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!target.IsValid()) {
    LLOG(W) << "seekPos invalid";
    Clear();
    return false;
  }
  ResetPosition();
  // Taken before the split, because a resume after the last packet leaves the next list empty.
  PacketTimeEntry last;
  if (!next_list_.empty())
    last = PacketTimeEntry{next_list_.back().stream_index, next_list_.back().pts};
  std::optional<MatchResult> result =
      SearchPtsInList(next_list_, target.stream_index, target.pts, option);
  if (!result) {
    // As with an invalid target, a miss empties the store, so packets appended later do not follow
    // on from unrelated ones.
    Clear();
    return false;
  }
  LCHECK(result->start >= 0);
  LCHECK(result->end >= 0);
  LCHECK(result->start < static_cast<int32_t>(next_list_.size()));
  LCHECK(result->end < static_cast<int32_t>(next_list_.size()));
  size_t position = 0;
  if (option & 1) {
    // May equal the list size, which leaves nothing ahead to hand out.
    position = static_cast<size_t>(result->start) + 1;
  } else {
    // Starts at the packet before the target, unless the one after it is a key frame: for target
    // 90 between 80 and a key frame at 120, reading starts at 120.
    position = static_cast<size_t>(result->start);
    if (video_stream_index_ >= 0 &&
        (next_list_[static_cast<size_t>(result->end)].flags & AV_PKT_FLAG_KEY) != 0) {
      position = static_cast<size_t>(result->end);
    }
  }
  // Packets skipped over stay in memory until the next Next shrinks the back list.
  back_list_.insert(
      back_list_.end(), std::make_move_iterator(next_list_.begin()),
      std::make_move_iterator(next_list_.begin() + static_cast<std::ptrdiff_t>(position)));
  // Moved-from items still carry their size, so they must be erased before the totals are
  // recounted.
  next_list_.erase(next_list_.begin(), next_list_.begin() + static_cast<std::ptrdiff_t>(position));
  UpdateListInfo();
  if (newest != nullptr) *newest = last;
  return true;
}

void PacketDataStorage::MarkEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  holds_end_ = true;
}

bool PacketDataStorage::HoldsEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  return holds_end_;
}

PacketDataStorage::State PacketDataStorage::GetState() {
  std::lock_guard<std::mutex> lock(mutex_);
  State state;
  state.next_limit = next_limit_;
  state.next_bytes = next_bytes_;
  if (next_list_.empty()) return state;
  const Item& first = next_list_.front();
  const Item& last = next_list_.back();
  const auto rows = static_cast<int32_t>(tracks_.size());
  // The lambda below uses stream_index as a position in tracks_, so out-of-range values return
  // here with both times left at -1.
  if (first.stream_index < 0 || first.stream_index >= rows || last.stream_index < 0 ||
      last.stream_index >= rows) {
    return state;
  }
  auto ms = [&](const Item& item) {
    return PtsToMs(item.pts, tracks_[static_cast<size_t>(item.stream_index)].time_base);
  };
  state.first_ms = ms(first);
  state.last_ms = ms(last);
  return state;
}

}  // namespace vlm
