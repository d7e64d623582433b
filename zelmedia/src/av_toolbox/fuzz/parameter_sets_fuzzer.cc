// Arbitrary bytes as H.264 and HEVC codec extradata: the readers must neither crash nor
// hand out sets with values outside their ranges.
#include <cstddef>
#include <cstdint>

#include "av_toolbox/CodecUtils.h"
#include "av_toolbox/parameter_sets.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// av_buffer_unref accepts a pointer to null and clears what it frees, so this works after a failed
// parse, and the H.264 and HEVC blocks can reuse the same variables.
void Release(AVBufferRef** a, AVBufferRef** b, AVBufferRef** c = nullptr) {
  av_buffer_unref(a);
  av_buffer_unref(b);
  if (c != nullptr) av_buffer_unref(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
    return true;
  }();
  (void)quiet;
  // The limit keeps runs short and makes the cast to int below lossless.
  if (size > 65536) return 0;
  const int n = static_cast<int>(size);

  AVBufferRef* vps = nullptr;
  AVBufferRef* sps = nullptr;
  AVBufferRef* pps = nullptr;
  // A picture set may come without its sequence set, so sps is tested separately before it is
  // read.
  if (av_h264_extradata_parse(nullptr, data, n, &sps, &pps) == 0 && pps != nullptr) {
    const auto* p = reinterpret_cast<const vlm::H264PPS*>(pps->data);
    Check(p->pps_id >= 0 && p->pps_id < 256 && p->sps_id >= 0 && p->sps_id < 32);
    if (sps != nullptr) {
      const auto* s = reinterpret_cast<const vlm::H264SPS*>(sps->data);
      // The two sets must belong together: the picture set names the sequence set by this id.
      Check(s->sps_id == p->sps_id);
      Check(s->width > 0 && s->height > 0 && s->data_size > 0 &&
            s->data_size <= vlm::kMaxStoredNalBytes);
      Check(s->crop_left >= 0 && s->crop_right >= 0 && s->crop_top >= 0 && s->crop_bottom >= 0);
    }
  } else {
    // A parse that fails, or yields no picture set, must not leave a sequence set behind either.
    Check(sps == nullptr && pps == nullptr);
  }
  Release(&sps, &pps);

  if (av_h265_extradata_parse2(nullptr, data, n, &vps, &sps, &pps) == 0 && pps != nullptr) {
    const auto* p = reinterpret_cast<const vlm::HEVCPPS*>(pps->data);
    Check(p->pps_id >= 0 && p->pps_id < 64 && p->sps_id >= 0 && p->sps_id < 16);
    if (sps != nullptr) {
      const auto* s = reinterpret_cast<const vlm::HEVCSPS*>(sps->data);
      Check(s->sps_id == p->sps_id && s->max_sub_layers >= 1 && s->max_sub_layers <= 7);
      // The cropped picture must keep at least one column and one row: a coded height of 1088 with
      // 8 rows cut at the bottom leaves 1080.
      Check(s->width - s->output_window.left - s->output_window.right > 0);
      Check(s->height - s->output_window.top - s->output_window.bottom > 0);
    }
  }
  Release(&vps, &sps, &pps);

  // Both codecs get the same bytes, whatever the parsers above made of them. The result is
  // ignored, since only a crash counts here.
  for (AVCodecID codec : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC}) {
    vlm::codecutils::ColorInfo info{};
    vlm::codecutils::RetriveColorInfoFromExtraData(data, n, codec, info);
  }
  return 0;
}
