// Cutting a raw byte stream (e.g. concatenated JPEG images) into frame packets with FFmpeg's
// codec parser.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {

class CodecParser {
 public:
  explicit CodecParser(AVCodecID id);
  ~CodecParser();
  CodecParser(const CodecParser&) = delete;
  CodecParser& operator=(const CodecParser&) = delete;

  // False when the FFmpeg build has no decoder or parser for the codec; Parse must not be
  // called then.
  bool Open() const;

  // Appends the frames completed by `data` to `out`, each with its byte position in the whole
  // stream fed so far. Size 0 flushes the frame still held. Returns 0 or the parser's error.
  int Parse(const uint8_t* data, int size, std::vector<std::shared_ptr<AVPacket>>& out);

  // The number of frames `data` completes, counted on a parser of its own so that the
  // stream Parse is cutting is not disturbed.
  int ParseGetPacketCount(uint8_t* data, int size);

 private:
  AVCodecParserContext* parser = nullptr;
  AVCodecContext* codec_ctx = nullptr;
  int64_t total_bytes = 0;
  AVCodecID codec_id;
};

}  // namespace vlm
