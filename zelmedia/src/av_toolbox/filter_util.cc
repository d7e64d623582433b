/*
 * Cuts a raw byte stream into packets with FFmpeg's parser, or counts the packets a buffer would
 * yield. Parse keeps state between calls, so chunks must arrive in stream order, and a call with
 * size 0 flushes what the parser still holds.
 */
#include "av_toolbox/filter_util.h"

#include "av_toolbox/packet_util.h"
#include "iosource/media_build.h"
#include "logging/llog.h"

namespace vlm {

CodecParser::CodecParser(AVCodecID id) : codec_id(id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  // Failure here or below is not reported by the constructor; callers find out through Open().
  if (codec == nullptr) return;
  codec_ctx = avcodec_alloc_context3(codec);
  if (codec_ctx == nullptr) return;
  parser = av_parser_init(id);
}

CodecParser::~CodecParser() {
  avcodec_free_context(&codec_ctx);
  if (parser != nullptr) av_parser_close(parser);
}

bool CodecParser::Open() const { return parser != nullptr && codec_ctx != nullptr; }

int CodecParser::Parse(const uint8_t* data, int size,
                       std::vector<std::shared_ptr<AVPacket>>& out) {
  if (!Open()) return AVERROR(EINVAL);
  const bool video = codec_ctx->codec_type == AVMEDIA_TYPE_VIDEO;
  const bool all_key = IsPlayerBuild();
  int remaining = size;
  while (remaining >= 0) {
    uint8_t* frame = nullptr;
    int frame_size = 0;
    const int used = av_parser_parse2(parser, codec_ctx, &frame, &frame_size, data, remaining,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                                      total_bytes + (size - remaining));
    // Packets already appended stay in `out`, and total_bytes is not advanced.
    if (used < 0) return used;
    const bool produced = frame_size > 0;
    if (produced) {
      const bool key = all_key || !video || parser->key_frame == 1 ||
                       parser->pict_type == AV_PICTURE_TYPE_I;
      std::shared_ptr<ZelPacket> packet =
          NewPacketFromBuf(frame, frame_size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, key, 0);
      packet->pos = parser->frame_offset;
      out.push_back(packet);
    }
    remaining -= used;
    data += used;
    // Normal input ends once it is used up. A flush has nothing to use up, so it goes on for as
    // long as frames come out.
    if (remaining <= 0 && !(size == 0 && produced)) break;
  }
  total_bytes += size;
  return 0;
}

int CodecParser::ParseGetPacketCount(uint8_t* data, int size) {
  if (!Open()) return AVERROR(EINVAL);
  // A separate parser keeps the count from disturbing the frame data buffered in `parser`;
  // codec_ctx is still shared.
  AVCodecParserContext* counter = av_parser_init(codec_id);
  if (counter == nullptr) return AVERROR(ENOMEM);
  int count = 0;
  int remaining = size;
  int result = 0;
  while (remaining >= 0) {
    uint8_t* frame = nullptr;
    int frame_size = 0;
    const int used = av_parser_parse2(counter, codec_ctx, &frame, &frame_size, data, remaining,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) {
      result = used;
      // Leaves the loop rather than the method, so that the temporary parser is closed.
      break;
    }
    const bool produced = frame_size > 0;
    if (produced) ++count;
    remaining -= used;
    data += used;
    if (remaining <= 0 && !(size == 0 && produced)) break;
  }
  av_parser_close(counter);
  // A frame still buffered in the parser when the data ends is not counted.
  return result < 0 ? result : count;
}

}  // namespace vlm
