// Facts about one compressed H.264 / HEVC picture that the asynchronous VideoToolbox decoders
// need before handing it to the hardware: picture type, picture order count, key frame, and
// (HEVC) whether it is a leading picture to skip because decoding began at a random-access
// point. One parser handle per decoder instance; input is Annex B.
#pragma once

#include <climits>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct FFVTHEVCContext {
  int poc = 0;       // of the last slice
  int poc_tid0 = 0;  // base of POC derivation
  int max_ra = INT_MAX;  // INT_MAX: undecided; INT_MIN: skip no RASL picture
};

struct FFVTCodecParser {
  AVCodecContext* avctx = nullptr;  // private copy of the caller's context
  void* priv = nullptr;             // parser state
  uint32_t pict_type = 1;           // FFmpeg's picture types: 1 I, 2 P, 3 B, 5 SI, 6 SP
  uint32_t repeat_pict = 0;         // H.264
  int32_t key_frame = 0;
  int32_t field_order = 0;          // AVFieldOrder
  int32_t picture_structure = 0;    // 0 unknown, 1 top, 2 bottom, 3 frame
  int32_t poc = 0;
  int32_t width = 0, height = 0;    // display size
  int32_t coded_width = 0, coded_height = 0;
  uint32_t format = 0;              // AVPixelFormat
  int32_t skip = 0;                 // HEVC: a RASL picture to skip
};

FFVTCodecParser* ffvtcodec_h264_parser_alloc(const AVCodecContext* avctx);
FFVTCodecParser* ffvtcodec_hevc_parser_alloc(const AVCodecContext* avctx);
// 0 when a picture was found (or none in a "Q264" buffer), negative on error.
int ffvtcodec_h264_parse(FFVTCodecParser* parser, const uint8_t* buf, int size);
// 1 when a picture was found; 0 when it is to be skipped (`skip` set) or an end of sequence or
// bitstream was met; negative on error.
int ffvtcodec_hevc_parse(FFVTCodecParser* parser, const uint8_t* buf, int size);
FFVTHEVCContext* ffvtcodec_hevc_context(FFVTCodecParser* parser);
void ffvtcodec_hevc_flush(FFVTCodecParser* parser);
void ffvtcodec_h264_parser_free(FFVTCodecParser** parser);
void ffvtcodec_hevc_parser_free(FFVTCodecParser** parser);
