// The in-memory store of one asset's demuxed packets: the next list (read ahead, not yet handed
// out) and the back list (handed out, kept so that a seek or a later asset of the same media
// can be served from memory). Both lists are bounded in bytes; the back list drops whole groups
// of pictures.
//
//   PacketDataStorage storage(url, asset->Tracks(), 0, 0);   // 10 MiB ahead, 20 MiB behind
//   storage.Append(sample);                 // false while the next list is over its limit
//   storage.Next(&sample);                  // false when nothing is stored ahead
//   storage.Seek({0, pts}, 4, &newest);     // false, and emptied, when pts is not stored
//
// Every public operation holds the storage's mutex for its whole run, so the asset's work
// loop, its reader and the engine's cache session may share one storage.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "av_toolbox/AbstractMediaAsset.h"

namespace vlm {

// Bit 0 set: the target must be stored exactly and a seek goes on after it (resume). Bit 0
// clear: the target may lie between two stored packets of its stream (seek).
using PacketSeekOption = int32_t;
constexpr PacketSeekOption kPacketSeekResume = 1;
constexpr PacketSeekOption kPacketSeekNearest = 4;

class PacketDataStorage {
 public:
  static constexpr int64_t kDefaultNextLimit = 10485760;  // 10 MiB
  static constexpr int64_t kDefaultBackLimit = 20971520;  // 20 MiB

  struct Item {
    explicit Item(std::shared_ptr<MediaSample> sample);  // a null sample is a failed check
    int32_t stream_index = -1;
    int64_t pts = AV_NOPTS_VALUE;
    int32_t size = 0;
    int32_t flags = 0;
    std::shared_ptr<MediaSample> sample;
  };

  struct MatchResult {
    int32_t start = 0;  // index into the next list
    int32_t end = 0;
    int32_t list_size = -1;
    PacketTimeEntry first_entry;
  };

  struct State {
    int64_t next_limit = 0;
    int64_t next_bytes = 0;
    double first_ms = -1.0;
    double last_ms = -1.0;
  };

  // next_limit 0: 10 MiB; back_limit 0: 20 MiB, negative: handed-out packets are not kept.
  PacketDataStorage(const std::string& uri, const MediaAssetTrackList& tracks, int64_t next_limit,
                    int64_t back_limit);

  bool Append(const std::shared_ptr<MediaSample>& sample);
  bool Next(std::shared_ptr<MediaSample>* sample);
  // On success `newest` (may be null) receives the entry of the newest stored packet.
  bool Seek(const PacketTimeEntry& target, PacketSeekOption option, PacketTimeEntry* newest);
  // Where the target lies in the stored packets; moves the read position back to the oldest.
  std::optional<MatchResult> Match(const PacketTimeEntry& target, PacketSeekOption option);
  // The pts of the newest stored video key frame of `stream` at or before pts, when a stored
  // packet of that stream lies at or after pts; the read position does not move.
  std::optional<int64_t> FindStoredKeyFrame(int32_t stream, int64_t pts);
  // Whether one of the newest `window` stored packets has this entry.
  bool Contains(const PacketTimeEntry& entry, size_t window = 256);
  // The entries of the newest `window` stored packets, newest first (the ones Contains sees).
  std::vector<PacketTimeEntry> NewestEntries(size_t window = 256);
  State GetState();
  // The stored packets run up to the end of the media: nothing is left to read after them.
  void MarkEnd();
  bool HoldsEnd();

  const std::string& uri() const { return uri_; }
  int64_t next_limit() const { return next_limit_; }
  int64_t back_limit() const { return back_limit_; }

 private:
  struct TrackRow {
    int32_t stream_index = -1;
    int32_t media_type = -1;
    AVRational time_base{1, 1};
  };
  using List = std::deque<Item>;

  void MoveToBackList(Item item);
  void Shrink();
  void ResetPosition();
  void UpdateListInfo();
  void Clear();
  std::optional<MatchResult> SearchPtsInList(const List& list, int32_t stream, int64_t pts,
                                             PacketSeekOption option) const;
  bool IsVideoKey(const Item& item) const;

  std::vector<TrackRow> tracks_;
  int32_t video_stream_index_ = -1;
  std::string uri_;
  int64_t next_limit_;
  int64_t back_limit_;
  std::mutex mutex_;
  List back_list_;
  List next_list_;
  int64_t back_bytes_ = 0;
  int64_t next_bytes_ = 0;
  bool holds_end_ = false;
};

}  // namespace vlm
