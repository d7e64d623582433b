#include "av_toolbox/bsf_filter.h"

#include "iosource/media_build.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

namespace vlm {

std::shared_ptr<AVBSFContext> NewAVBSFContext(const std::string& name, const AVStream* st) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
  if (filter == nullptr) return nullptr;
  AVBSFContext* raw = nullptr;
  if (av_bsf_alloc(filter, &raw) < 0 || raw == nullptr) return nullptr;
  std::shared_ptr<AVBSFContext> ctx(raw, [](AVBSFContext* c) { av_bsf_free(&c); });
  LCHECK(avcodec_parameters_copy(ctx->par_in, st->codecpar) >= 0);
  ctx->time_base_in = st->time_base;
  return ctx;
}

int BSFFilter::Open(const std::string& name, const AVStream* stream) {
  ctx = NewAVBSFContext(name, stream);
  if (!ctx) return -1;
  const int ret = av_bsf_init(ctx.get());
  if (IsPlayerBuild()) LLOG(I) << "bsf_init ret:" << ret;
  if (ret < 0) LLOG(E) << "bsf_init failed:" << ret << FFmpegErrorToString(ret);
  return ret;
}

int BSFFilter::SendPacket(const std::shared_ptr<ZelPacket>& packet) {
  if (!ctx) return AVERROR(EINVAL);
  return av_bsf_send_packet(ctx.get(), packet.get());
}

int BSFFilter::ReceivePacket(std::shared_ptr<ZelPacket>& packet) {
  if (!ctx || !packet) return AVERROR(EINVAL);
  return av_bsf_receive_packet(ctx.get(), packet.get());
}

}  // namespace vlm
