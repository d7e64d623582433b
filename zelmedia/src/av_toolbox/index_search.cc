// The index searches of video_parser.h; kept apart so that they carry no demuxer dependency.
#include "video_parser.h"

namespace vlm {

int IndexSearchTimestamp(const AVIndexEntry* entries, int count, int64_t timestamp, int flags) {
  if (entries == nullptr || count < 1) return -1;
  // Binary search for the entries around `timestamp`: entries[lo] <= timestamp <= entries[hi].
  int lo = -1;
  int hi = count;
  if (entries[count - 1].timestamp < timestamp) lo = count - 1;
  while (hi - lo > 1) {
    int mid = lo + (hi - lo) / 2;
    // Entries marked discarded carry no usable time; step over them towards `hi`.
    while ((entries[mid].flags & AVINDEX_DISCARD_FRAME) && mid < hi && mid < count - 1) ++mid;
    if (mid == hi && entries[mid].timestamp >= timestamp) mid = hi - 1;
    const int64_t ts = entries[mid].timestamp;
    if (ts >= timestamp) hi = mid;
    if (ts <= timestamp) lo = mid;
  }
  const bool backward = (flags & AVSEEK_FLAG_BACKWARD) != 0;
  int at = backward ? lo : hi;
  if (!(flags & AVSEEK_FLAG_ANY)) {
    while (at >= 0 && at < count && !(entries[at].flags & AVINDEX_KEYFRAME)) {
      at += backward ? -1 : 1;
    }
  }
  if (at < 0 || at >= count) return -1;
  return at;
}

int FastSearchNextTimestampIndex(const AVIndexEntry* entries, int count, int64_t timestamp,
                                 int hint) {
  if (entries == nullptr || count < 1) return -1;
  if (timestamp >= entries[count - 1].timestamp) return count;
  if (hint >= 0 && hint <= count - 2 && entries[hint].timestamp == timestamp &&
      entries[hint + 1].timestamp > timestamp) {
    return hint + 1;
  }
  return IndexSearchTimestamp(entries, count, timestamp + 1, AVSEEK_FLAG_ANY);
}

}  // namespace vlm
