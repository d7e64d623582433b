// H.264 pictures are read with FFmpeg's own H.264 parser (picture type, key frame, POC, field
// order, sizes and format of a complete picture) after our check of the slice header's picture
// parameter set; HEVC slice headers are read here up to the POC, which the random-access rule
// needs together with the NAL types.
#include "av_toolbox/vt_access_unit_parser.h"

#include <cstring>
#include <map>
#include <new>

#include "av_toolbox/h2645_bitstream.h"
#include "av_toolbox/parameter_sets.h"
#include "av_toolbox/vt_nal_units.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using vlm::h2645::BitReader;
using vlm::vt::Bytes;
using vlm::vt::NalSpan;

// What has to survive from one access unit to the next: FFmpeg's parser and the parameter sets
// seen so far, in the extradata or in the stream.
struct H264State {
  AVCodecParserContext* parser = nullptr;
  std::map<int, int> pps_to_sps;  // pps id -> sps id
  bool sps_present[32] = {};
  bool extradata_parsed = false;
};

// Parameter sets are kept by id, and a later one with the same id replaces the earlier. The frame
// rates and output windows are filled from the extradata alone; sets found in the stream do not
// touch them.
struct HevcState {
  FFVTHEVCContext context;
  std::map<int, vlm::vt::HevcSpsInfo> sps;
  std::map<int, vlm::vt::HevcPpsInfo> pps;
  std::map<int, AVRational> frame_rate;  // of the SPS ids known from the extradata
  std::map<int, vlm::HEVCWindow> output_window;
  bool vps_present[16] = {};
  // The SPS used by the last slice; -1 makes the next slice activate its SPS again.
  int active_sps = -1;
  bool extradata_parsed = false;
};

// Copies through AVCodecParameters, which duplicates the extradata, so the parser owns its context
// and can change profile, level and frame rate without touching the caller's. The time base is not
// part of those parameters and is copied by hand. Returns null, with everything released, when a
// step fails.
AVCodecContext* CopyContext(const AVCodecContext* from) {
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  if (ctx == nullptr) return nullptr;
  AVCodecParameters* par = avcodec_parameters_alloc();
  if (par == nullptr || avcodec_parameters_from_context(par, from) < 0 ||
      avcodec_parameters_to_context(ctx, par) < 0) {
    avcodec_parameters_free(&par);
    avcodec_free_context(&ctx);
    return nullptr;
  }
  avcodec_parameters_free(&par);
  ctx->time_base = from->time_base;
  ctx->framerate = from->framerate;
  return ctx;
}

// The part both codecs share. `priv` is left for the caller to fill, and null comes back when the
// context is null or an allocation fails.
FFVTCodecParser* NewParser(const AVCodecContext* avctx) {
  if (avctx == nullptr) return nullptr;
  auto* parser = new (std::nothrow) FFVTCodecParser();
  if (parser == nullptr) return nullptr;
  parser->avctx = CopyContext(avctx);
  if (parser->avctx == nullptr) {
    delete parser;
    return nullptr;
  }
  return parser;
}

// Runs ahead of each access unit. Sizes, format and POC are left alone, so they still show the
// last picture when a unit brings none.
void ResetOutputs(FFVTCodecParser* parser) {
  parser->pict_type = AV_PICTURE_TYPE_I;
  parser->key_frame = 0;
  parser->picture_structure = 0;
  parser->skip = 0;
}

// ---- H.264 ----

void NoteH264ParameterSet(H264State* state, const uint8_t* nal, size_t size) {
  const Bytes bytes(nal, nal + size);
  // Whatever is not type 7 is read as a PPS, so callers may pass only parameter sets. A negative
  // id means the set could not be read, and it is then ignored.
  if (vlm::vt::H264NalType(nal) == 7) {
    const int id = vlm::vt::H264SpsId(bytes);
    if (id >= 0) state->sps_present[id] = true;
  } else {
    int sps_id = -1;
    const int id = vlm::vt::H264PpsId(bytes, &sps_id);
    // The SPS need not be known yet; whether it is present is checked when a slice refers to it.
    if (id >= 0) state->pps_to_sps[id] = sps_id;
  }
}

// The slice header up to pic_parameter_set_id; false (logged) when it names no usable PPS.
bool CheckH264Slice(FFVTCodecParser* parser, H264State* state, const uint8_t* nal, size_t size) {
  // Three short codes are needed, so a large slice is not unescaped whole. For example, header
  // 0x65 (type 5) and 0x01 (reference bits 0) take at most 60 bytes, 0x41 (type 1 with reference
  // bits set) at most 1000.
  const size_t limit = (vlm::vt::H264NalType(nal) == 5 || (nal[0] & 0x60) == 0) ? 60 : 1000;
  const vlm::h2645::Rbsp rbsp = vlm::h2645::UnescapeNal(nal, size < limit ? size : limit);
  // Starts behind the one-byte NAL header; the size test keeps an empty payload from wrapping
  // around to a huge length.
  BitReader br(rbsp.data() + 1, rbsp.size() > 0 ? rbsp.size() - 1 : 0);
  br.Ue();  // first_mb_in_slice
  br.Ue();  // slice_type
  const uint32_t pps_id = br.Ue();
  // One check after the three reads covers a header that ends in any of them.
  if (br.overread()) {
    av_log(parser->avctx, AV_LOG_ERROR, "Invalid UE golomb code\n");
    return false;
  }
  if (pps_id >= 256) {
    av_log(parser->avctx, AV_LOG_ERROR, "pps_id %u out of range\n", pps_id);
    return false;
  }
  auto pps = state->pps_to_sps.find(static_cast<int>(pps_id));
  if (pps == state->pps_to_sps.end()) {
    av_log(parser->avctx, AV_LOG_ERROR, "non-existing PPS %u referenced\n", pps_id);
    return false;
  }
  if (!state->sps_present[pps->second]) {
    av_log(parser->avctx, AV_LOG_ERROR, "non-existing SPS %u referenced\n",
           static_cast<unsigned>(pps->second));
    return false;
  }
  return true;
}

}  // namespace

FFVTCodecParser* ffvtcodec_h264_parser_alloc(const AVCodecContext* avctx) {
  FFVTCodecParser* parser = NewParser(avctx);
  if (parser == nullptr) return nullptr;
  auto* state = new (std::nothrow) H264State();
  if (state) state->parser = av_parser_init(AV_CODEC_ID_H264);
  // Covers both failures: deleting a null state does nothing, and a state without a parser has
  // nothing else to close.
  if (state == nullptr || state->parser == nullptr) {
    delete state;
    avcodec_free_context(&parser->avctx);
    delete parser;
    return nullptr;
  }
  // Each call passes data up to the end of a slice as a complete frame, so FFmpeg's parser answers
  // at once instead of waiting for the next start code.
  state->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  parser->priv = state;
  return parser;
}

// Returns 0 with the fields filled from the first slice, and -1 when that slice is unusable or no
// slice is found. Empty input and a buffer that starts with "Q264" but has no slice also return 0,
// with the values of ResetOutputs.
int ffvtcodec_h264_parse(FFVTCodecParser* parser, const uint8_t* buf, int size) {
  if (parser == nullptr || parser->priv == nullptr) return -1;
  auto* state = static_cast<H264State*>(parser->priv);
  if (!state->extradata_parsed) {
    // Set before reading, so the extradata is looked at once even if it holds no usable set.
    state->extradata_parsed = true;
    if (parser->avctx->extradata_size > 0) {
      for (const Bytes& set : vlm::vt::ExtradataParameterSets(
               parser->avctx->extradata, static_cast<size_t>(parser->avctx->extradata_size), false)) {
        NoteH264ParameterSet(state, set.data(), set.size());
      }
    }
  }
  ResetOutputs(parser);
  if (size <= 0 || buf == nullptr) return 0;
  const bool q264 = size >= 4 && std::memcmp(buf, "Q264", 4) == 0;

  const NalSpan* slice = nullptr;
  // Kept in a named vector because `slice` points into it after the loop.
  const std::vector<NalSpan> units = vlm::vt::SplitAnnexB(buf, static_cast<size_t>(size));
  for (const NalSpan& nal : units) {
    const int type = vlm::vt::H264NalType(nal.data);
    if (type == 7 || type == 8) {
      // Noted before the slice is checked, so a slice may use sets that arrive in its own access
      // unit.
      NoteH264ParameterSet(state, nal.data, nal.size);
    } else if (type == 1 || type == 5) {
      if (!CheckH264Slice(parser, state, nal.data, nal.size)) return -1;
      slice = &nal;
      break;
    }
  }
  if (slice == nullptr) {
    if (q264) return 0;
    av_log(parser->avctx, AV_LOG_ERROR, "missing picture in access unit with size %d\n", size);
    return -1;
  }

  // Everything up to the end of the first slice, with the padding FFmpeg's readers want.
  const size_t length = static_cast<size_t>(slice->data + slice->size - buf);
  // The copy is needed because the caller's buffer need not have readable bytes behind the first
  // slice, while FFmpeg's readers may run past the given length.
  std::vector<uint8_t> padded(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), buf, length);
  uint8_t* out = nullptr;
  int out_size = 0;
  // The returned buffer is not used; the call is made for the fields it leaves in the parser
  // context. No timestamps are passed, since none are read back.
  av_parser_parse2(state->parser, parser->avctx, &out, &out_size, padded.data(),
                   static_cast<int>(length), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  AVCodecParserContext* s = state->parser;
  if (s->pict_type > 0) parser->pict_type = static_cast<uint32_t>(s->pict_type);
  // FFmpeg uses -1 for unknown, which becomes 0 here.
  parser->key_frame = s->key_frame > 0 ? 1 : 0;
  parser->repeat_pict = static_cast<uint32_t>(s->repeat_pict);
  parser->field_order = s->field_order;
  parser->picture_structure = s->picture_structure;
  parser->poc = s->output_picture_number;
  parser->width = s->width;
  parser->height = s->height;
  parser->coded_width = s->coded_width;
  parser->coded_height = s->coded_height;
  parser->format = s->format >= 0 ? static_cast<uint32_t>(s->format) : 0;
  return 0;
}

// Accepts null and clears the caller's pointer, so a second call does nothing. FFmpeg's parser has
// to be closed before the state that holds its only pointer is deleted.
void ffvtcodec_h264_parser_free(FFVTCodecParser** parser) {
  if (parser == nullptr || *parser == nullptr) return;
  auto* state = static_cast<H264State*>((*parser)->priv);
  if (state) av_parser_close(state->parser);
  delete state;
  avcodec_free_context(&(*parser)->avctx);
  delete *parser;
  *parser = nullptr;
}

// ---- HEVC ----

namespace {

// The numbers matter beyond equality, because the code tests ranges: kBlaWLp to kBlaNLp also takes
// in 17, which has no name here.
enum HevcNal {
  kRaslN = 8,
  kRaslR = 9,
  kBlaWLp = 16,
  kBlaNLp = 18,
  kIdrWRadl = 19,
  kIdrNLp = 20,
  kCra = 21,
  kVps = 32,
  kSps = 33,
  kPps = 34,
  kEos = 36,
  kEob = 37,
};

void NoteHevcParameterSet(HevcState* state, const uint8_t* nal, size_t size) {
  const Bytes bytes(nal, nal + size);
  switch (vlm::vt::HevcNalType(nal)) {
    case kVps: {
      const int id = vlm::vt::HevcVpsId(bytes);
      if (id >= 0) state->vps_present[id] = true;
      break;
    }
    case kSps: {
      vlm::vt::HevcSpsInfo sps;
      // A set that cannot be read leaves the earlier one with its id in place.
      if (vlm::vt::ReadHevcSps(bytes, &sps)) {
        state->sps[sps.sps_id] = sps;
        // New content under the active id: forgetting the active SPS makes the next slice activate
        // it again.
        if (state->active_sps == sps.sps_id) state->active_sps = -1;
      }
      break;
    }
    case kPps: {
      vlm::vt::HevcPpsInfo pps;
      if (vlm::vt::ReadHevcPps(bytes, &pps)) state->pps[pps.pps_id] = pps;
      break;
    }
    default: break;
  }
}

// The chroma format (0 to 3) indexes the table of the bit depth: depth 10 with chroma 1 gives
// YUV420P10. A depth without a table, such as 9, gives AV_PIX_FMT_NONE cast to unsigned.
uint32_t HevcFormat(const vlm::vt::HevcSpsInfo& sps) {
  static const AVPixelFormat k8[4] = {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,
                                      AV_PIX_FMT_YUV444P};
  static const AVPixelFormat k10[4] = {AV_PIX_FMT_GRAY10, AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV422P10,
                                       AV_PIX_FMT_YUV444P10};
  static const AVPixelFormat k12[4] = {AV_PIX_FMT_GRAY12, AV_PIX_FMT_YUV420P12, AV_PIX_FMT_YUV422P12,
                                       AV_PIX_FMT_YUV444P12};
  const int c = sps.chroma_format_idc;
  switch (sps.bit_depth) {
    case 8: return static_cast<uint32_t>(k8[c]);
    case 10: return static_cast<uint32_t>(k10[c]);
    case 12: return static_cast<uint32_t>(k12[c]);
    default: return static_cast<uint32_t>(AV_PIX_FMT_NONE);
  }
}

void ReadHevcExtradata(FFVTCodecParser* parser, HevcState* state) {
  const AVCodecContext* ctx = parser->avctx;
  if (ctx->extradata_size <= 0) return;
  for (const Bytes& set : vlm::vt::ExtradataParameterSets(
           ctx->extradata, static_cast<size_t>(ctx->extradata_size), true)) {
    NoteHevcParameterSet(state, set.data(), set.size());
  }
  // Display window and frame rate of the extradata's SPS come from the full SPS reader.
  AVBufferRef* vps = nullptr;
  AVBufferRef* sps = nullptr;
  AVBufferRef* pps = nullptr;
  if (av_h265_extradata_parse2(parser->avctx, ctx->extradata, ctx->extradata_size, &vps, &sps,
                               &pps) >= 0 &&
      sps != nullptr) {
    const auto* s = reinterpret_cast<const vlm::HEVCSPS*>(sps->data);
    state->output_window[s->sps_id] = s->output_window;
    uint32_t num = 0, den = 0;
    // Timing in the VPS is preferred; the SPS's own VUI timing counts only when the VPS has none.
    if (vps && reinterpret_cast<const vlm::HEVCVPS*>(vps->data)->timing_info_present_flag) {
      const auto* v = reinterpret_cast<const vlm::HEVCVPS*>(vps->data);
      num = v->num_units_in_tick;
      den = v->time_scale;
    } else if (s->vui_timing_info_present_flag) {
      num = s->num_units_in_tick;
      den = s->time_scale;
    }
    // A zero in either field means no usable rate, and the context then keeps the one it has.
    if (num != 0 && den != 0) {
      AVRational rate{};
      // Ticks per second over units per tick: a time scale of 30000 with 1001 units gives
      // 30000/1001, about 29.97 frames per second.
      av_reduce(&rate.num, &rate.den, den, num, 1 << 30);
      state->frame_rate[s->sps_id] = rate;
    }
  }
  // Runs after a failed parse too, and only once nothing reads through the pointers into these
  // buffers.
  av_buffer_unref(&vps);
  av_buffer_unref(&sps);
  av_buffer_unref(&pps);
}

// Extends the low POC bits of a slice to the full value nearest to the previous reference. With 4
// bits and poc_tid0 30 (msb 16, lsb 14), an lsb of 1 lies 13 below, at least half of 16, so the
// msb becomes 32 and the POC 33. The other way round, poc_tid0 33 with lsb 15 steps back to msb 16
// and gives 31.
int ComputeHevcPoc(int log2_max_poc_lsb, int poc_tid0, int poc_lsb, int nal_type) {
  const int max_lsb = 1 << log2_max_poc_lsb;
  const int prev_lsb = poc_tid0 & (max_lsb - 1);
  const int prev_msb = poc_tid0 - prev_lsb;
  int msb = prev_msb;
  if (poc_lsb < prev_lsb && prev_lsb - poc_lsb >= max_lsb / 2) {
    msb = prev_msb + max_lsb;
  } else if (poc_lsb > prev_lsb && poc_lsb - prev_lsb > max_lsb / 2) {
    msb = prev_msb - max_lsb;
  }
  if (nal_type >= kBlaWLp && nal_type <= kBlaNLp) msb = 0;  // BLA pictures start afresh
  return msb + poc_lsb;
}

// The bits needed to code values below `value`: 1 gives 0, 64 gives 6 and 65 gives 7.
int CeilLog2(int value) {
  int bits = 0;
  while ((1 << bits) < value) ++bits;
  return bits;
}

// Tells ffvtcodec_hevc_parse how to go on: a skipped picture ends the unit with 0, a picture ends
// it with 1, and a dependent segment makes it look at the next NAL unit.
enum SliceResult { kSliceSkip = 0, kSlicePicture = 1, kSliceDependent = 2 };

// One slice segment NAL; a negative AVERROR, or a SliceResult.
int ParseHevcSlice(FFVTCodecParser* parser, HevcState* state, const uint8_t* nal, size_t size) {
  FFVTHEVCContext& ctx = state->context;
  const int type = vlm::vt::HevcNalType(nal);
  // The low three bits of the second header byte hold the temporal id plus one.
  const int temporal_id = (nal[1] & 7) - 1;
  const vlm::h2645::Rbsp rbsp = vlm::h2645::UnescapeNal(nal, size);
  // Two header bytes and at least one byte of slice header.
  if (rbsp.size() < 3) return AVERROR_INVALIDDATA;
  BitReader br(rbsp.data() + 2, rbsp.size() - 2);

  const bool first_slice = br.Flag();
  // IDR and BLA pictures restart random access; the new limit is set further down, once the POC is
  // known. CRA is left out, because the leading pictures of a CRA in mid-stream can still be
  // decoded.
  if (type >= kBlaWLp && type <= kIdrNLp && first_slice) ctx.max_ra = INT_MAX;
  const bool irap = type >= kBlaWLp && type <= 23;
  if (irap) {
    parser->key_frame = 1;
    br.Skip(1);  // no_output_of_prior_pics_flag
  }
  const uint32_t pps_id = br.Ue();
  auto pps = state->pps.find(static_cast<int>(pps_id));
  // A truncated header, an id above 63 and a PPS that never arrived all end here with the same
  // message.
  if (pps_id > 63 || br.overread() || pps == state->pps.end()) {
    av_log(parser->avctx, AV_LOG_ERROR, "PPS id out of range: %d\n", static_cast<int>(pps_id));
    return AVERROR_INVALIDDATA;
  }
  auto sps = state->sps.find(pps->second.sps_id);
  if (pps->second.sps_id > 15 || sps == state->sps.end()) {
    av_log(parser->avctx, AV_LOG_ERROR, "SPS id out of range: %d\n", pps->second.sps_id);
    return AVERROR_INVALIDDATA;
  }
  const vlm::vt::HevcSpsInfo& s = sps->second;
  // The frame rate is applied only when the SPS changes, and only if the extradata gave one for
  // this id.
  if (state->active_sps != s.sps_id) {
    state->active_sps = s.sps_id;
    auto rate = state->frame_rate.find(s.sps_id);
    if (rate != state->frame_rate.end()) parser->avctx->framerate = rate->second;
  }
  parser->coded_width = s.width;
  parser->coded_height = s.height;
  // The window from the extradata goes before the SPS's conformance window. Offsets are subtracted
  // as they are, so they have to be in luma samples: height 1088 with a bottom offset of 8 gives
  // 1080.
  auto window = state->output_window.find(s.sps_id);
  if (window != state->output_window.end()) {
    parser->width = s.width - window->second.left - window->second.right;
    parser->height = s.height - window->second.top - window->second.bottom;
  } else {
    parser->width = s.width - s.conf_left - s.conf_right;
    parser->height = s.height - s.conf_top - s.conf_bottom;
  }
  parser->format = HevcFormat(s);
  parser->avctx->profile = s.profile_idc;
  parser->avctx->level = s.level_idc;

  // A dependent segment carries no slice type or POC of its own, so the block that reads them is
  // left out for it.
  bool dependent = false;
  if (!first_slice) {
    if (pps->second.dependent_slice_segments_enabled) dependent = br.Flag();
    // The field is just wide enough for the last CTB. A picture of 30 x 17 = 510 CTBs uses 9 bits,
    // which can also code 510 and 511, so the value still has to be checked.
    const uint32_t address = br.Bits(CeilLog2(s.ctb_count));
    if (address >= static_cast<uint32_t>(s.ctb_count)) {
      av_log(parser->avctx, AV_LOG_ERROR, "Invalid slice segment address: %u.\n", address);
      return AVERROR_INVALIDDATA;
    }
  }
  if (!dependent) {
    // The fields up to the POC are not aligned, so each optional one has to be skipped exactly
    // when it is present; otherwise the slice type or the POC would be read from the wrong bits.
    br.Skip(static_cast<size_t>(pps->second.num_extra_slice_header_bits));
    const uint32_t slice_type = br.Ue();
    if (slice_type > 2 || br.overread()) {
      av_log(parser->avctx, AV_LOG_ERROR, "Unknown slice type: %d.\n", static_cast<int>(slice_type));
      return AVERROR_INVALIDDATA;
    }
    // Indexed by the coded slice type: 0 is B, 1 is P, 2 is I.
    static const uint32_t kPictType[3] = {AV_PICTURE_TYPE_B, AV_PICTURE_TYPE_P, AV_PICTURE_TYPE_I};
    parser->pict_type = kPictType[slice_type];
    if (pps->second.output_flag_present) br.Skip(1);
    if (s.separate_colour_plane) br.Skip(2);
    if (type == kIdrWRadl || type == kIdrNLp) {
      ctx.poc = 0;
    } else {
      const int lsb = static_cast<int>(br.Bits(s.log2_max_poc_lsb));
      ctx.poc = ComputeHevcPoc(s.log2_max_poc_lsb, ctx.poc_tid0, lsb, type);
    }
    parser->poc = ctx.poc;
    const bool sub_layer_non_ref_or_leading =
        type == 0 || type == 2 || type == 4 || type == 6 || type == 7 || type == 8 || type == 9;
    // Only a picture of the lowest temporal layer that is neither leading nor a sub-layer
    // non-reference may become the base of the next POC; with another one as base, the msb could
    // come out wrong.
    if (temporal_id == 0 && !sub_layer_non_ref_or_leading) ctx.poc_tid0 = ctx.poc;
  }

  if (first_slice) {
    // INT_MAX means that decoding has just (re)started. A CRA or BLA sets the limit to its own
    // POC, and an IDR removes it, since no picture after it needs an earlier one. Other types
    // leave it, so RASL pictures go on being skipped.
    if (ctx.max_ra == INT_MAX) {
      if (type == kCra || (type >= kBlaWLp && type <= kBlaNLp)) {
        ctx.max_ra = ctx.poc;
        av_log(parser->avctx, AV_LOG_INFO, "change max_ra to %d\n", ctx.max_ra);
      } else if (type == kIdrWRadl || type == kIdrNLp) {
        ctx.max_ra = INT_MIN;
        av_log(parser->avctx, AV_LOG_INFO, "idr nal. change max_ra to INT_MIN, poc %d\n", ctx.poc);
      }
    }
    if (type == kRaslN || type == kRaslR) {
      // These refer to pictures ahead of the random access point, which were not decoded. After a
      // start at a CRA with POC 8, a RASL picture with POC 6 is skipped.
      if (ctx.poc <= ctx.max_ra) {
        parser->skip = 1;
        return kSliceSkip;
      }
      if (type == kRaslR) {
        av_log(parser->avctx, AV_LOG_INFO, "change max_ra to INT_MIN, poc: %d\n", ctx.poc);
        ctx.max_ra = INT_MIN;
      }
    }
  }
  return dependent ? kSliceDependent : kSlicePicture;
}

}  // namespace

FFVTCodecParser* ffvtcodec_hevc_parser_alloc(const AVCodecContext* avctx) {
  FFVTCodecParser* parser = NewParser(avctx);
  if (parser == nullptr) return nullptr;
  parser->priv = new (std::nothrow) HevcState();
  if (parser->priv == nullptr) {
    avcodec_free_context(&parser->avctx);
    delete parser;
    return nullptr;
  }
  return parser;
}

// Returns 1 when a picture was read, 0 when it is to be skipped or a sequence ended, and a
// negative value on error. This differs from the H.264 parser, where 0 stands for success and
// empty input is no error.
int ffvtcodec_hevc_parse(FFVTCodecParser* parser, const uint8_t* buf, int size) {
  if (parser == nullptr || parser->priv == nullptr) return -1;
  auto* state = static_cast<HevcState*>(parser->priv);
  if (!state->extradata_parsed) {
    state->extradata_parsed = true;
    ReadHevcExtradata(parser, state);
  }
  ResetOutputs(parser);
  if (buf == nullptr || size <= 0) {
    av_log(parser->avctx, AV_LOG_ERROR, "missing picture in access unit\n");
    return -1;
  }
  for (const NalSpan& nal : vlm::vt::SplitAnnexB(buf, static_cast<size_t>(size))) {
    // The NAL header takes two bytes, and the type and temporal id are read from them.
    if (nal.size < 2) continue;
    const int type = vlm::vt::HevcNalType(nal.data);
    if (type >= kVps && type <= kPps) {
      NoteHevcParameterSet(state, nal.data, nal.size);
    } else if (type == kEos || type == kEob) {
      // The next picture counts as a fresh start, so a CRA there sets a new limit and its RASL
      // pictures are skipped. Units behind this one in the buffer are not read.
      state->context.max_ra = INT_MAX;
      return 0;
    } else if (type <= kRaslR || (type >= kBlaWLp && type <= kCra)) {
      const int result = ParseHevcSlice(parser, state, nal.data, nal.size);
      if (result < 0) return result;
      if (result == kSliceSkip) return 0;
      if (result == kSlicePicture) return 1;
    }
  }
  // Also reached when the unit held nothing but dependent segments, since those do not end the
  // loop.
  av_log(parser->avctx, AV_LOG_ERROR, "missing picture in access unit\n");
  return -1;
}

// The context lies inside the parser's state, so the pointer is good only until the parser is
// freed.
FFVTHEVCContext* ffvtcodec_hevc_context(FFVTCodecParser* parser) {
  if (parser == nullptr || parser->priv == nullptr) return nullptr;
  return &static_cast<HevcState*>(parser->priv)->context;
}

// For a jump in the stream: RASL pictures that follow the next CRA are skipped again. Parameter
// sets and the POC base are kept.
void ffvtcodec_hevc_flush(FFVTCodecParser* parser) {
  FFVTHEVCContext* ctx = ffvtcodec_hevc_context(parser);
  if (ctx) ctx->max_ra = INT_MAX;
}

// `priv` has no type of its own, so a parser has to go to the free function of the codec it was
// allocated for.
void ffvtcodec_hevc_parser_free(FFVTCodecParser** parser) {
  if (parser == nullptr || *parser == nullptr) return;
  delete static_cast<HevcState*>((*parser)->priv);
  avcodec_free_context(&(*parser)->avctx);
  delete *parser;
  *parser = nullptr;
}
