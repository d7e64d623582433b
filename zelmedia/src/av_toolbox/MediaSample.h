// One sample read from a media asset: the compressed packet, or a decoded frame, with its meta
// record (presentation time, position on the clip, key-frame flag, look-ahead values).
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>

#include "MediaPosition.h"
#include "logging/llog.h"
#include "packet_util.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vlm {

using any = std::any;

// The value held by `value` when its type is exactly T; otherwise logs "any_cast badcast. name: "
// + T's name (or "null" for an empty value) + ", " + the held type's name and throws
// std::bad_cast.
template <typename T>
T any_cast(const any& value) {
  if (!value.has_value() || value.type() != typeid(T)) {
    LLOG(E) << "any_cast badcast. name: " << (value.has_value() ? typeid(T).name() : "null")
            << ", " << value.type().name();
    throw std::bad_cast();
  }
  return *std::any_cast<T>(&value);
}

// Keys of the look-ahead values in MediaSampleMeta::metadata.
extern const std::string kMetaKeyNextVideoPacketTs;         // int64_t
extern const std::string kMetaKeyNextVideoKeyframes;        // std::vector<int64_t>
extern const std::string kMetaKeyCurrentVideoKeyframePts;   // int64_t
extern const std::string kMetaKeyUniqueFFmpegDecoderId;     // for the decoding stages
extern const std::string kMetaKeyUniqueFrameReaderId;       // for the decoding stages
extern const std::string kMetaKeyVideoDecoderInfo;          // for the decoding stages
extern const std::string kMetaKeyFrameSourceType;           // for the decoding stages
extern const std::string kMetaKeyDecoderOutputFramePts;     // for the decoding stages

struct MediaSampleMeta {
  double pts_ms = -1.0;                    // presentation time
  IdxTimed src_position{-1, -1.0};         // segment, time in it, time on the clip
  std::map<std::string, any> metadata;     // look-ahead values under the keys above
  int32_t key_frame = 0;                   // the decoded frame's key-frame field
  // The player's build: the next video packet's time, in place of the metadata entry.
  std::optional<int64_t> next_video_packet_ts;
};

struct MediaSample {
  explicit MediaSample(const std::shared_ptr<ZelPacket>& pkt)
      : packet(pkt), meta(std::make_shared<MediaSampleMeta>()) {}
  explicit MediaSample(const std::shared_ptr<AVFrame>& frame)
      : frame_(frame), meta(std::make_shared<MediaSampleMeta>()) {
    if (frame_) meta->key_frame = frame_->key_frame;
  }

  std::shared_ptr<ZelPacket> packet;
  std::shared_ptr<AVFrame> frame_;
  std::shared_ptr<MediaSampleMeta> meta;  // always present
  std::mutex mutex;                       // for the sample's later users
};

}  // namespace vlm
