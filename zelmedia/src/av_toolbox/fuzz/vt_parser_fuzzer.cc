// The access-unit parser and the NAL conversion over arbitrary bytes: the first byte picks the
// codec, the rest is split into extradata and an access unit.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "av_toolbox/vt_access_unit_parser.h"
#include "av_toolbox/vt_async_decoder.h"
#include "av_toolbox/vt_session_setup.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes steer the run, so at least one is left as payload.
  if (size < 3) return 0;
  av_log_set_level(AV_LOG_QUIET);
  const bool hevc = data[0] & 1;
  // The second byte sets the split in steps of four, up to 1020 bytes. With 100 input bytes, a
  // value of 10 gives 40 bytes of extradata and 58 for the access unit; a value of 50 asks for
  // 200, is cut to 98 and leaves the access unit empty.
  const size_t extradata_size = std::min<size_t>(data[1] * 4u, size - 2);
  const uint8_t* extradata = data + 2;
  const uint8_t* au = extradata + extradata_size;
  const int au_size = static_cast<int>(size - 2 - extradata_size);

  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ctx->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  if (extradata_size > 0) {
    // FFmpeg requires zeroed padding after extradata, since its bit readers may read past the end.
    // The context owns the block and frees it.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, extradata, extradata_size);
    ctx->extradata_size = static_cast<int>(extradata_size);
  }
  FFVTCodecParser* parser =
      hevc ? ffvtcodec_hevc_parser_alloc(ctx) : ffvtcodec_h264_parser_alloc(ctx);
  if (parser) {
    // The second round feeds the same unit to a parser that already holds state from the first.
    for (int round = 0; round < 2; ++round) {
      if (hevc) {
        ffvtcodec_hevc_parse(parser, au, au_size);
      } else {
        ffvtcodec_h264_parse(parser, au, au_size);
      }
    }
  }
  if (hevc) {
    ffvtcodec_hevc_parser_free(&parser);
  } else {
    ffvtcodec_h264_parser_free(&parser);
  }
  uint8_t* out = nullptr;
  int out_size = 0, first_at = 0, first_size = 0;
  if (vlm::vt::vt_avc_parse_nal_units(nullptr, hevc, au, au_size, &out, &out_size, &first_at,
                                      &first_size) == 0) {
    // On success the converted buffer belongs to the caller.
    av_free(out);
  }
  std::vector<uint8_t> record;
  const uint8_t profile[3] = {0x64, 0, 0x1f};
  // Runs for either codec choice, so HEVC inputs reach it too.
  vlm::vt::BuildAvcCRecord(nullptr, extradata, static_cast<int>(extradata_size), profile, &record);
  avcodec_free_context(&ctx);
  return 0;
}
