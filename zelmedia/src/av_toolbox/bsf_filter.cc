/*
 * Passes the packets of one stream through a bitstream filter along one of two routes. Open picks
 * the route: when converter_ is set, packets go through AnnexBConverter, otherwise SendPacket and
 * ReceivePacket hand them to FFmpeg's filter in ctx. The converter route keeps FFmpeg's send and
 * receive protocol with two pieces of state: pending_ holds the one packet sent but not yet
 * received, and flushed_ tells end of stream from a need for input.
 */
#include "av_toolbox/bsf_filter.h"

#include "iosource/media_build.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

namespace vlm {

namespace {
// FFmpeg's empty packet: what flushes a filter, and what a taken packet leaves behind.
bool Empty(const AVPacket& packet) { return packet.data == nullptr && packet.side_data_elems == 0; }
}  // namespace

std::shared_ptr<AVBSFContext> NewAVBSFContext(const std::string& name, const AVStream* st) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
  if (filter == nullptr) return nullptr;
  AVBSFContext* raw = nullptr;
  if (av_bsf_alloc(filter, &raw) < 0 || raw == nullptr) return nullptr;
  std::shared_ptr<AVBSFContext> ctx(raw, [](AVBSFContext* c) { av_bsf_free(&c); });
  LCHECK(avcodec_parameters_copy(ctx->par_in, st->codecpar) >= 0);
  // Parameters and time base have to be in place before av_bsf_init, which reads them.
  ctx->time_base_in = st->time_base;
  return ctx;
}

int BSFFilter::Open(const std::string& name, const AVStream* stream) {
  ctx = NewAVBSFContext(name, stream);
  if (!ctx) return -1;
  const int ret = av_bsf_init(ctx.get());
  if (IsPlayerBuild()) LLOG(I) << "bsf_init ret:" << ret;
  if (ret < 0) {
    LLOG(E) << "bsf_init failed:" << ret << FFmpegErrorToString(ret);
    return ret;
  }
  // A reopened filter must not deliver a packet, or an end of stream, left from the previous
  // stream.
  converter_.reset();
  pending_.reset();
  flushed_ = false;
  if (name == "h264_mp4toannexb" || name == "hevc_mp4toannexb") {
    // par_out is filled by av_bsf_init, so it is read only after that call succeeded.
    const AVCodecParameters* in = ctx->par_in;
    const AVCodecParameters* out = ctx->par_out;
    auto converter = std::make_unique<AnnexBConverter>();
    // If Init refuses the parameters, converter_ stays null and FFmpeg's filter does the work.
    if (converter->Init(in->codec_id, in->extradata, in->extradata_size, out->extradata,
                        out->extradata_size)) {
      converter_ = std::move(converter);
    }
  }
  return ret;
}

int BSFFilter::SendPacket(const std::shared_ptr<ZelPacket>& packet) {
  if (!ctx) return AVERROR(EINVAL);
  if (!converter_) return av_bsf_send_packet(ctx.get(), packet.get());
  // FFmpeg's rules: an empty packet flushes, nothing is taken after that, one packet at a time.
  if (!packet || Empty(*packet)) {
    // A pending packet survives the flush: it is received first, and only then does AVERROR_EOF
    // follow.
    flushed_ = true;
    return 0;
  }
  if (flushed_) return AVERROR(EINVAL);
  if (!pending_) pending_ = NewPacket();
  // On EAGAIN the caller's packet is left untouched, to be sent again after a ReceivePacket.
  if (!Empty(*pending_)) return AVERROR(EAGAIN);
  av_packet_move_ref(pending_.get(), packet.get());
  return 0;
}

int BSFFilter::ReceivePacket(std::shared_ptr<ZelPacket>& packet) {
  if (!ctx || !packet) return AVERROR(EINVAL);
  if (!converter_) return av_bsf_receive_packet(ctx.get(), packet.get());
  if (!pending_ || Empty(*pending_)) {
    return flushed_ ? AVERROR_EOF : AVERROR(EAGAIN);
  }
  // av_packet_move_ref overwrites its destination without freeing it, so the old contents are
  // released first.
  av_packet_unref(packet.get());
  av_packet_move_ref(packet.get(), pending_.get());
  // pending_ is already empty here, so the next packet can be sent whatever Convert returns.
  return converter_->Convert(packet.get());
}

}  // namespace vlm
