// Searches of a stream's FFmpeg index, and a screenshot of a video at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace vlm {

class Decoder;
class Demuxer;

// The index of the first entry whose timestamp is greater than `timestamp`: `count` when there
// is none, -1 when there are no entries. `hint` (the previous answer) short-cuts the common
// step to the following entry. `entries` are in timestamp order, as FFmpeg keeps them.
int FastSearchNextTimestampIndex(const AVIndexEntry* entries, int count, int64_t timestamp,
                                 int hint);

// FFmpeg's index search: with AVSEEK_FLAG_BACKWARD the last entry at or before `timestamp`,
// otherwise the first at or after it; key frames only unless AVSEEK_FLAG_ANY. -1 when none.
int IndexSearchTimestamp(const AVIndexEntry* entries, int count, int64_t timestamp, int flags);

// A screenshot of the video at `url`: the first frame decodable at or before a time.
class VideoParser {
 public:
  explicit VideoParser(const std::string& url);
  ~VideoParser();
  VideoParser(const VideoParser&) = delete;
  VideoParser& operator=(const VideoParser&) = delete;

  // True when the demuxer opened the URL.
  bool Open();

  // 0 with `out` set, its pts in milliseconds: the frame of the key frame at or before
  // `time_ms`. -1: no video stream; -2: the seek failed; -3: no frame could be decoded.
  int ScreenshotAt(int64_t time_ms, std::shared_ptr<AVFrame>& out);

 private:
  // The decoder of the first screenshot, flushed and reused by the later ones: its frame pool
  // then hands back the same picture buffers instead of fresh multi-megabyte allocations.
  Decoder* VideoDecoder(AVStream* video_stream);

  std::string url_;
  std::shared_ptr<Demuxer> demuxer_;
  std::unique_ptr<Decoder> decoder_;
  bool first_shot_ = true;  // the next frame comes from a decoder made for it
  int first_coded_number_ = 0;
};

}  // namespace vlm
