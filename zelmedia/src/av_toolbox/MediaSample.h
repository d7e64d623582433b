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
  // Side values: the look-ahead values under the keys above and the player's extras
  // ("fromFrontCacher", "isMuteAudioData": bool).
  std::map<std::string, any> metadata;
  int32_t key_frame = 0;                   // the decoded frame's key-frame field
  // The player's build: the next video packet's time, in place of the metadata entry
  // (AV_NOPTS_VALUE on the last video frame of the media).
  std::optional<int64_t> next_video_packet_ts;

  // The player's fields; indices are -1 and times (ms) -1.0 until set, unless noted.
  std::string track_name;  // the render track of the sample's clip: "video", "audio", "bgm"
  int32_t clip_index = -1;  // the clip's index in its track
  int32_t part_index = -1;
  int32_t part_count = -1;
  double frame_time_ms = -1.0;  // the frame's own time in its source
  double source_time_ms = 0.0;  // the source time the clip reader assigned (0 until read)
  double media_time_ms = -1.0;  // position on the project timeline
  double clip_relative_time_ms = -1.0;
  // First video frame after a positioning: how far the read start lies before the frame's own
  // time, when more than 1.5 frame intervals; repeats: the distance to the repeated frame.
  double repeat_offset_ms = -1.0;
  double limited_play_duration_ms = -1.0;  // the frame's play duration, -1 when unknown
  double rotation = -1.0;  // degrees
  // Clip media start and length include half of each cutscene.
  double clip_media_start_ms = -1.0;
  double clip_media_length_ms = -1.0;
  double start_cutscene_duration_ms = -1.0;
  double end_cutscene_duration_ms = -1.0;
  // Image samples set these to 0 and 1.
  int32_t image_int0 = -1;
  int32_t image_int1 = -1;
  int32_t serial = 0;  // the engine request (prepare or seek) this sample answers
  int32_t stream = 0;  // the video stream: 1 for a camera's built-in secondary stream
};

struct MediaSample {
  explicit MediaSample(const std::shared_ptr<ZelPacket>& pkt)
      : packet(pkt), meta(std::make_shared<MediaSampleMeta>()) {}
  explicit MediaSample(const std::shared_ptr<AVFrame>& frame)
      : frame_(frame), meta(std::make_shared<MediaSampleMeta>()) {
    if (frame_) meta->key_frame = frame_->key_frame;
  }

  // Takes the frame and its key-frame flag. Video frames that replace another must share its
  // data[4] (a surface handle); audio frames own all their planes (data[4] is the fifth
  // channel's), so they may differ there.
  void SetFrame(const std::shared_ptr<AVFrame>& frame) {
    if (frame_ == frame) return;
    if (frame_ && frame && frame_->nb_samples == 0 && frame->nb_samples == 0) {
      LCHECK_EQ(frame_->data[4], frame->data[4]);
    }
    frame_ = frame;
    if (frame_) meta->key_frame = frame_->key_frame;
  }

  const std::shared_ptr<ZelPacket>& GetPacket() const { return packet; }
  const std::shared_ptr<AVFrame>& GetFrame() const { return frame_; }
  const std::shared_ptr<MediaSampleMeta>& GetMeta() const { return meta; }

  std::shared_ptr<ZelPacket> packet;
  std::shared_ptr<AVFrame> frame_;
  std::shared_ptr<MediaSampleMeta> meta;  // always present
  std::shared_ptr<void> companion;        // carried along with repeats; empty for frame samples
  std::shared_ptr<AVFrame> stageFrame;    // a decoding stage's second frame; under `mutex`
  std::mutex mutex;                       // for the sample's later users
};

}  // namespace vlm
