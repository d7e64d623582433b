#include "video_parser.h"

#include "codec_util.h"
#include "decoder.h"
#include "demuxer.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {

namespace {
constexpr AVRational kMilliseconds = {1, 1000};
}  // namespace

VideoParser::VideoParser(const std::string& url) : url_(url) {}

VideoParser::~VideoParser() = default;

bool VideoParser::Open() {
  decoder_.reset();  // made for the stream of the demuxer it replaces
  demuxer_ = std::make_shared<Demuxer>(url_, 0);
  return demuxer_->Open(nullptr, nullptr) == 0;
}

Decoder* VideoParser::VideoDecoder(AVStream* video_stream) {
  if (decoder_) {
    // Drained by the last shot; a flush makes it take a key frame again, as a new one would.
    decoder_->FlushBuffer();
    return decoder_.get();
  }
  std::shared_ptr<AVCodecContext> decode_ctx =
      NewAVDecodeContextFromID(video_stream->codecpar->codec_id);
  if (!decode_ctx) return nullptr;
  first_shot_ = true;
  // Frames are always reference-counted in this FFmpeg; nothing to switch on.
  LCHECK(avcodec_parameters_to_context(decode_ctx.get(), video_stream->codecpar) == 0);
  decode_ctx->pkt_timebase = video_stream->time_base;
  auto decoder = std::make_unique<Decoder>(decode_ctx);
  if (decoder->Open() < 0) return nullptr;
  decoder_ = std::move(decoder);
  return decoder_.get();
}

int VideoParser::ScreenshotAt(int64_t time_ms, std::shared_ptr<AVFrame>& out) {
  AVStream* video_stream = demuxer_ ? demuxer_->video_stream() : nullptr;
  if (video_stream == nullptr) return -1;

  const int64_t target = av_rescale_q(time_ms, kMilliseconds, video_stream->time_base);
  if (demuxer_->Seek(video_stream->index, target, AVSEEK_FLAG_BACKWARD) < 0) return -2;

  Decoder* decoder = VideoDecoder(video_stream);
  if (decoder == nullptr) return -3;

  std::shared_ptr<ZelPacket> packet;
  do {
    if (demuxer_->NextPacket(packet) < 0 || !packet) return -3;
  } while (packet->stream_index != video_stream->index);

  decoder->SendPacket(packet);
  decoder->SendEOF();
  std::shared_ptr<AVFrame> frame;
  if (decoder->ReceiveFrame(frame) != 0) {
    decoder_.reset();  // the next shot starts from a decoder in a known state
    return -3;
  }
#if LIBAVUTIL_VERSION_MAJOR < 58
  // A kept decoder counts coded pictures across shots; a shot's frame carries the number a
  // decoder made for it alone gives.
  if (first_shot_) {
    first_coded_number_ = frame->coded_picture_number;
  } else {
    frame->coded_picture_number = first_coded_number_;
  }
#endif
  first_shot_ = false;
  int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  if (pts != AV_NOPTS_VALUE) pts = av_rescale_q(pts, video_stream->time_base, kMilliseconds);
  frame->pts = pts;
  out = std::move(frame);
  return 0;
}

}  // namespace vlm
