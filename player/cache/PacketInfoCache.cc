/*
 * Remembers facts about packets in the order they were put and finds them again by pts. Take
 * removes what it returns and also prunes entries whose frames are no longer expected, which keeps
 * the list from growing.
 */
#include "PacketInfoCache.h"

#include "logging/llog.h"

namespace vlm {

void PacketInfoCache::Put(const std::shared_ptr<MediaSample>& sample) {
  LCHECK(sample && sample->packet);
  PacketInfo pktInfo;
  pktInfo.streamIndex = sample->packet->stream_index;
  pktInfo.pts = sample->packet->pts;
  pktInfo.srcTime = sample->meta->src_position;
  pktInfo.isKeyframe = (sample->packet->flags & AV_PKT_FLAG_KEY) != 0;
  pktInfo.nextPts = sample->meta->next_video_packet_ts;
  LCHECK(items_.empty() || items_[0].streamIndex == pktInfo.streamIndex);
  items_.push_back(pktInfo);
}

bool PacketInfoCache::Take(int64_t pts, PacketInfo& info) {
  if (items_.empty()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].pts != pts) continue;
    info = items_[i];
    // Other packets may still be waiting for their frames, so a non-key hit is removed alone.
    if (!items_[i].isKeyframe || i == 0) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      // A key frame ends every group before it: frames of those packets will not come out.
      LLOG(W) << "decoder output a keyframe: " << pts << ", so we erase pts cache from ["
              << items_.front().pts << "] to [" << items_[i].pts << "]";
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    return true;
  }
  // On a miss, leading entries older than pts go: for 0, 40, 120, 80 and pts 100, the loop stops
  // at 120 and keeps 80.
  size_t n = 0;
  while (n < items_.size() && items_[n].pts < pts) ++n;
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
  return false;
}

}  // namespace vlm
