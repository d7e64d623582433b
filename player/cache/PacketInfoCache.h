// What the asset attached to each packet sent to a decoder (source position, key flag, next
// video timestamp), kept until the frame of that pts comes out. One stream; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "av_toolbox/MediaPosition.h"
#include "av_toolbox/MediaSample.h"

namespace vlm {

class PacketInfoCache {
 public:
  struct PacketInfo {
    int streamIndex = -1;
    int64_t pts = 0;
    IdxTimed srcTime{-1, -1.0};
    bool isKeyframe = false;
    std::optional<int64_t> nextPts;
  };

  // The sample must carry a packet of the stream of the entries already held.
  void Put(const std::shared_ptr<MediaSample>& sample);
  // True with the entry of exactly this pts; prunes older entries (see the source). On a miss
  // `info` is left untouched.
  bool Take(int64_t pts, PacketInfo& info);

  void Clear() { items_.clear(); }
  bool Empty() const { return items_.empty(); }
  // The pts of the oldest entry; the cache must not be empty.
  int64_t FrontPts() const { return items_.front().pts; }
  size_t Size() const { return items_.size(); }
  template <typename F>
  void ForEachPts(F f) const {
    for (const PacketInfo& item : items_) f(item.pts);
  }

 private:
  std::vector<PacketInfo> items_;
};

}  // namespace vlm
