// H.264 sequence and picture parameter sets (ITU-T H.264 7.3.2.1, 7.3.2.2, E.1).
#include <algorithm>
#include <array>
#include <memory>

#include "av_toolbox/parameter_set_store.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vlm {
namespace {

using h2645::BitReader;
using h2645::Rbsp;

// Turns H.264 out-of-band headers into decoded sequence and picture parameter sets and hands one
// matching pair to the caller. The entry point passes the bytes to DecodeExtradata, which cuts
// them into RBSPs, decodes each parameter set and files it by id in H264Sets. A PPS may come
// before the SPS it names, so the two are paired only after the last unit. The bit reader does not
// stop at the end of its data but returns zeros and marks itself, so the decoders must test
// overread() before they keep what they read.
constexpr int kMaxSps = 32;
constexpr int kMaxPps = 256;
constexpr int kMaxRefFrames = 16;

// Slots are indexed by parameter set id, and an empty pointer means that no set with that id was
// seen. The decoders check ids against the array sizes before they are used as an index.
struct H264Sets {
  std::array<std::unique_ptr<H264SPS>, kMaxSps> sps;
  std::array<std::unique_ptr<H264PPS>, kMaxPps> pps;
};

// Tells whether the SPS carries chroma format, bit depths and scaling lists right after its id. A
// wrong answer would shift every later field, since nothing in the bitstream marks the difference.
bool HasHighProfileSyntax(int profile_idc) {
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// The coded length depends on the values, so the deltas have to be followed even though the list
// is thrown away. Once next_scale becomes 0 no further delta is coded. A first delta of -8 gives
// (8 - 8 + 256) % 256 = 0, and the remaining rounds read nothing.
void SkipScalingList(BitReader& br, int size) {
  int last_scale = 8;
  int next_scale = 8;
  for (int j = 0; j < size && !br.overread(); ++j) {
    if (next_scale != 0) {
      const int64_t delta = br.Se();
      // The sum is 64-bit because delta is, so a huge code cannot overflow it. With last_scale 200
      // and delta 100, 556 % 256 gives 44.
      next_scale = static_cast<int>((last_scale + delta + 256) % 256);
    }
    last_scale = next_scale == 0 ? last_scale : next_scale;
  }
}

// hrd_parameters() (E.1.2); false on a value out of range.
bool SkipHrd(BitReader& br, void* logctx) {
  const uint32_t cpb_cnt = br.Ue() + 1;
  // A coded 31 gives 32 entries, the largest count accepted.
  if (cpb_cnt > 32) {
    av_log(logctx, AV_LOG_ERROR, "cpb_count %u invalid\n", cpb_cnt);
    return false;
  }
  br.Bits(4);  // bit_rate_scale
  br.Bits(4);  // cpb_size_scale
  // Running out of data only ends the loop. The function still returns true, and DecodeVui notices
  // the shortage through cut().
  for (uint32_t i = 0; i < cpb_cnt && !br.overread(); ++i) {
    br.Ue();  // bit_rate_value_minus1
    br.Ue();  // cpb_size_value_minus1
    br.Flag();  // cbr_flag
  }
  br.Bits(20);  // four delay and offset lengths of 5 bits
  return true;
}

// MaxDpbMbs of Table A-1; 0 for a level outside it.
int MaxDpbMbs(const H264SPS& sps) {
  // Level 1b has two spellings: level_idc 9, or level_idc 11 with bit 0x10 (constraint_set3, the
  // fourth flag read) in these three profiles. Without this test the second form would be taken
  // for level 1.1 and get 900 instead of 396.
  const bool level_1b = sps.level_idc == 9 ||
                        (sps.level_idc == 11 && (sps.constraint_set_flags & 0x10) &&
                         (sps.profile_idc == 66 || sps.profile_idc == 77 || sps.profile_idc == 88));
  if (level_1b) return 396;
  // The first column is level_idc, ten times the level number, so 31 stands for level 3.1.
  static const int kTable[][2] = {
      {10, 396},     {11, 900},     {12, 2376},    {13, 2376},    {20, 2376},
      {21, 4752},    {22, 8100},    {30, 8100},    {31, 18000},   {32, 20480},
      {40, 32768},   {41, 32768},   {42, 34816},   {50, 110400},  {51, 184320},
      {52, 184320},  {60, 696320},  {61, 696320},  {62, 696320},
  };
  for (const auto& row : kTable) {
    if (row[0] == sps.level_idc) return row[1];
  }
  return 0;
}

// vui_parameters() (E.1.1). A VUI cut short keeps what was read before the cut: many
// encoders have written truncated ones.
bool DecodeVui(BitReader& br, void* logctx, H264SPS* sps) {
  static constexpr char kOverread[] = "Overread VUI, ignoring the rest of it\n";
  // Called after a group of fields is read and before it is stored. A group is therefore kept
  // whole or not at all, and zeros read past the end never replace the defaults.
  auto cut = [&]() {
    if (!br.overread()) return false;
    av_log(logctx, AV_LOG_WARNING, "%s", kOverread);
    return true;
  };

  h2645::VuiHead head;
  const bool whole = h2645::ReadVuiHead(br, logctx, kOverread, "", &head);
  // The part count decides what may be copied, even if the head is incomplete. Fields of parts not
  // reached keep the defaults that DecodeSps sets before the call.
  if (head.parts >= 1) sps->sar = head.sar;
  if (head.parts >= 3) {
    sps->video_signal_type_present_flag = head.signal_present;
    sps->video_format = head.video_format;
    sps->full_range = head.full_range;
    sps->colour_description_present_flag = head.colour_present;
    sps->color_primaries = head.primaries;
    sps->color_trc = head.transfer;
    sps->colorspace = head.matrix;
  }
  // A short head is no error: true keeps the SPS, while false would make DecodeSps reject it.
  if (!whole) return true;

  const int chroma_loc = br.Flag();
  if (chroma_loc) {
    const uint32_t top = br.Ue();
    const uint32_t bottom = br.Ue();
    // Unlike a truncated VUI, a value above 5 is fatal and costs the whole SPS.
    if (top > 5 || bottom > 5) {
      av_log(logctx, AV_LOG_ERROR, "chroma_sample_location_type out of range\n");
      return false;
    }
  }
  if (cut()) return true;
  sps->chroma_loc_info_present_flag = chroma_loc;

  const int timing = br.Flag();
  uint32_t num_units_in_tick = 0, time_scale = 0;
  int fixed = 0;
  if (timing) {
    num_units_in_tick = br.Bits(32);
    time_scale = br.Bits(32);
    fixed = br.Flag();
  }
  if (cut()) return true;
  // This only warns. The zeros are stored with the present flag still set, so a user of these
  // fields has to test them before dividing.
  if (timing && (num_units_in_tick == 0 || time_scale == 0)) {
    av_log(logctx, AV_LOG_WARNING, "time_scale/num_units_in_tick invalid or unsupported\n");
  }
  sps->timing_info_present_flag = timing;
  sps->num_units_in_tick = num_units_in_tick;
  sps->time_scale = time_scale;
  sps->fixed_frame_rate_flag = fixed;

  const int nal_hrd = br.Flag();
  if (nal_hrd && !SkipHrd(br, logctx)) return false;
  const int vcl_hrd = br.Flag();
  if (vcl_hrd && !SkipHrd(br, logctx)) return false;
  // This flag is coded once when either HRD is present, not once for each. Reading it at any other
  // time would shift pic_struct and all that follows.
  if (nal_hrd || vcl_hrd) br.Flag();  // low_delay_hrd_flag
  const int pic_struct = br.Flag();
  // One test covers both HRDs and pic_struct, so a cut anywhere among them drops all three flags
  // while the timing stored above stays.
  if (cut()) return true;
  sps->nal_hrd_parameters_present_flag = nal_hrd;
  sps->vcl_hrd_parameters_present_flag = vcl_hrd;
  sps->pic_struct_present_flag = pic_struct;

  const int restriction = br.Flag();
  uint32_t reorder = 0, dec_buffering = 0;
  if (restriction) {
    br.Flag();  // motion_vectors_over_pic_boundaries_flag
    br.Ue();    // max_bytes_per_pic_denom
    br.Ue();    // max_bits_per_mb_denom
    br.Ue();    // log2_max_mv_length_horizontal
    br.Ue();    // log2_max_mv_length_vertical
    reorder = br.Ue();
    dec_buffering = br.Ue();
  }
  // A cut here leaves bitstream_restriction_flag at 0, and DecodeSps then estimates the reorder
  // depth from the level.
  if (cut()) return true;
  // Clipping comes before the cast to int, so a large unsigned code cannot turn negative. A coded
  // 20 is stored as 16. The buffering value below gets the same limit without a warning.
  if (restriction && reorder > 16) {
    av_log(logctx, AV_LOG_WARNING, "Clipping illegal num_reorder_frames %u\n", reorder);
    reorder = 16;
  }
  sps->bitstream_restriction_flag = restriction;
  sps->num_reorder_frames = static_cast<int>(reorder);
  sps->max_dec_frame_buffering = static_cast<int>(std::min<uint32_t>(dec_buffering, 16));
  return true;
}

// Fills sps from one RBSP and returns 0 or AVERROR_INVALIDDATA. The unit must not be empty,
// because its first byte is skipped as the NAL header; DecodeExtradata filters empty ones. Data
// that ends before the VUI flag is fatal, while a VUI that ends early is accepted. After a failure
// sps is only partly filled and the caller discards it.
int DecodeSps(const Rbsp& nal, void* logctx, H264SPS* sps) {
  std::memset(sps, 0, sizeof(*sps));
  BitReader br(nal.data() + 1, nal.size() - 1);
  sps->profile_idc = static_cast<int>(br.Bits(8));
  sps->constraint_set_flags = static_cast<int>(br.Bits(8));
  sps->level_idc = static_cast<int>(br.Bits(8));
  const uint32_t sps_id = br.Ue();
  // Overread is tested along with the range because a number taken from beyond the data may still
  // look like a valid id.
  if (br.overread() || sps_id >= kMaxSps) {
    av_log(logctx, AV_LOG_ERROR, "sps_id %u out of range\n", sps_id);
    return AVERROR_INVALIDDATA;
  }
  sps->sps_id = static_cast<int>(sps_id);

  // Profiles without the high syntax do not code these fields and mean 4:2:0 with 8 bits.
  sps->chroma_format_idc = 1;
  sps->bit_depth_luma = 8;
  sps->bit_depth_chroma = 8;
  if (HasHighProfileSyntax(sps->profile_idc)) {
    const uint32_t chroma_format_idc = br.Ue();
    if (chroma_format_idc > 3) {
      av_log(logctx, AV_LOG_ERROR, "chroma_format_idc %u is illegal\n", chroma_format_idc);
      return AVERROR_INVALIDDATA;
    }
    sps->chroma_format_idc = static_cast<int>(chroma_format_idc);
    if (chroma_format_idc == 3) sps->separate_colour_plane_flag = br.Flag();
    const uint32_t luma_minus8 = br.Ue();
    const uint32_t chroma_minus8 = br.Ue();
    if (luma_minus8 > 6 || chroma_minus8 > 6) {
      av_log(logctx, AV_LOG_ERROR, "illegal bit depth value (%u, %u)\n", luma_minus8,
             chroma_minus8);
      return AVERROR_INVALIDDATA;
    }
    sps->bit_depth_luma = static_cast<int>(luma_minus8) + 8;
    sps->bit_depth_chroma = static_cast<int>(chroma_minus8) + 8;
    br.Flag();  // qpprime_y_zero_transform_bypass_flag
    sps->scaling_matrix_present = br.Flag();
    if (sps->scaling_matrix_present) {
      // The first six lists are 4x4 with 16 entries and the rest 8x8 with 64. Only 4:4:4 codes six
      // 8x8 lists instead of two, hence 12 against 8.
      const int lists = chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists && !br.overread(); ++i) {
        // A clear flag means that no data follows for this list.
        if (br.Flag()) SkipScalingList(br, i < 6 ? 16 : 64);
      }
    }
  }

  const uint32_t log2_max_frame_num_minus4 = br.Ue();
  // The limit keeps the stored width within 4 to 16 bits.
  if (log2_max_frame_num_minus4 > 12) {
    av_log(logctx, AV_LOG_ERROR, "log2_max_frame_num_minus4 out of range (0-12): %u\n",
           log2_max_frame_num_minus4);
    return AVERROR_INVALIDDATA;
  }
  sps->log2_max_frame_num = static_cast<int>(log2_max_frame_num_minus4) + 4;

  // Each POC type has its own fields: type 0 codes the width of the POC LSBs, type 1 a cycle of
  // offsets that is only skipped, and type 2 nothing. For types 1 and 2 log2_max_poc_lsb stays 0.
  const uint32_t poc_type = br.Ue();
  if (poc_type == 0) {
    const uint32_t log2_max_poc_lsb_minus4 = br.Ue();
    if (log2_max_poc_lsb_minus4 > 12) {
      av_log(logctx, AV_LOG_ERROR, "log2_max_poc_lsb_minus4 (%u) is out of range\n",
             log2_max_poc_lsb_minus4);
      return AVERROR_INVALIDDATA;
    }
    sps->log2_max_poc_lsb = static_cast<int>(log2_max_poc_lsb_minus4) + 4;
  } else if (poc_type == 1) {
    br.Flag();  // delta_pic_order_always_zero_flag
    br.Se();    // offset_for_non_ref_pic
    br.Se();    // offset_for_top_to_bottom_field
    const uint32_t cycle = br.Ue();
    if (cycle > 255) {
      av_log(logctx, AV_LOG_ERROR, "poc_cycle_length overflow %u\n", cycle);
      return AVERROR_INVALIDDATA;
    }
    for (uint32_t i = 0; i < cycle && !br.overread(); ++i) br.Se();
  } else if (poc_type != 2) {
    av_log(logctx, AV_LOG_ERROR, "illegal POC type %u\n", poc_type);
    return AVERROR_INVALIDDATA;
  }
  sps->poc_type = static_cast<int>(poc_type);

  const uint32_t ref_frames = br.Ue();
  if (ref_frames > kMaxRefFrames) {
    av_log(logctx, AV_LOG_ERROR, "too many reference frames %u\n", ref_frames);
    return AVERROR_INVALIDDATA;
  }
  sps->ref_frame_count = static_cast<int>(ref_frames);
  sps->gaps_in_frame_num_allowed_flag = br.Flag();
  // The widening to 64 bits happens before the addition, so the largest 32-bit code does not wrap
  // to a width of 0.
  const uint64_t mb_width = uint64_t{br.Ue()} + 1;
  const uint64_t map_units = uint64_t{br.Ue()} + 1;
  sps->frame_mbs_only_flag = br.Flag();
  // Without frame_mbs_only_flag a map unit spans two macroblock rows. With 34 units that makes 68
  // rows, or 1088 lines.
  const uint64_t mb_height = map_units * (2 - sps->frame_mbs_only_flag);
  if (!sps->frame_mbs_only_flag) sps->mb_aff = br.Flag();
  sps->direct_8x8_inference_flag = br.Flag();
  // The two comparisons must come first: they ensure that 16 times each size fits an int before
  // the casts here and the int products further down.
  if (mb_width >= INT32_MAX / 16 || mb_height >= INT32_MAX / 16 ||
      av_image_check_size(static_cast<unsigned>(16 * mb_width),
                          static_cast<unsigned>(16 * mb_height), 0, logctx) < 0) {
    av_log(logctx, AV_LOG_ERROR, "mb_width/height overflow\n");
    return AVERROR_INVALIDDATA;
  }
  sps->mb_width = static_cast<int>(mb_width);
  sps->mb_height = static_cast<int>(mb_height);

  sps->crop = br.Flag();
  uint64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom in crop units
  if (sps->crop) {
    for (auto& c : crop) c = br.Ue();
  }
  sps->vui_parameters_present_flag = br.Flag();
  // This is the last point where missing data is fatal. What follows is VUI, which may be cut
  // short.
  if (br.overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread SPS\n");
    return AVERROR_INVALIDDATA;
  }

  // Separately coded colour planes are treated like monochrome, so cropping then counts single
  // samples.
  const int chroma_array_type = sps->separate_colour_plane_flag ? 0 : sps->chroma_format_idc;
  const int unit_x = (chroma_array_type == 1 || chroma_array_type == 2) ? 2 : 1;
  // Crop units grow with vertical chroma subsampling and again for field coding. For 4:2:0 frames
  // the unit is 2 lines, so 1088 coded lines with a bottom crop of 4 give 1080. With
  // frame_mbs_only_flag 0 the unit is 4, and a crop of 2 gives the same height.
  const int unit_y = (chroma_array_type == 1 ? 2 : 1) * (2 - sps->frame_mbs_only_flag);
  const int64_t coded_width = 16 * sps->mb_width;
  const int64_t coded_height = 16 * sps->mb_height;
  const uint64_t left = crop[0] * unit_x, right = crop[1] * unit_x;
  const uint64_t top = crop[2] * unit_y, bottom = crop[3] * unit_y;
  // Using >= leaves at least one visible row and column. A bad crop is not fatal: the crop_ fields
  // stay 0 and the full coded size is reported, although sps->crop keeps its coded value.
  if (crop[0] > INT32_MAX || crop[1] > INT32_MAX || crop[2] > INT32_MAX || crop[3] > INT32_MAX ||
      left + right >= static_cast<uint64_t>(coded_width) ||
      top + bottom >= static_cast<uint64_t>(coded_height)) {
    if (sps->crop) av_log(logctx, AV_LOG_WARNING, "Invalid crop parameters, ignoring them\n");
  } else {
    sps->crop_left = static_cast<int>(left);
    sps->crop_right = static_cast<int>(right);
    sps->crop_top = static_cast<int>(top);
    sps->crop_bottom = static_cast<int>(bottom);
  }
  sps->width = static_cast<int>(coded_width) - sps->crop_left - sps->crop_right;
  sps->height = static_cast<int>(coded_height) - sps->crop_top - sps->crop_bottom;

  // These defaults have to be in place before DecodeVui, which overwrites only what it could read.
  sps->sar = AVRational{0, 1};
  sps->video_format = 5;
  sps->color_primaries = AVCOL_PRI_UNSPECIFIED;
  sps->color_trc = AVCOL_TRC_UNSPECIFIED;
  sps->colorspace = AVCOL_SPC_UNSPECIFIED;
  if (sps->vui_parameters_present_flag && !DecodeVui(br, logctx, sps)) {
    return AVERROR_INVALIDDATA;
  }

  // With no coded reorder depth, the number of frames the level's buffer can hold is used, capped
  // at 15. At level 4.0 a 1920x1088 picture has 120 * 68 = 8160 macroblocks, and 32768 / 8160
  // gives 4. An unlisted level gives 15. A stream without reference frames keeps 0.
  if (!sps->bitstream_restriction_flag && sps->ref_frame_count > 0) {
    const int max_dpb_mbs = MaxDpbMbs(*sps);
    sps->num_reorder_frames =
        max_dpb_mbs > 0 ? std::min(max_dpb_mbs / (sps->mb_width * sps->mb_height), 15) : 15;
  }

  h2645::StoreNal(nal, logctx, sps->data, &sps->data_size);
  return 0;
}

// Only the two leading ids are decoded; the rest of the unit is not examined. Whether the named
// SPS exists is not checked, since it may still follow. As in DecodeSps, the unit must not be
// empty.
int DecodePps(const Rbsp& nal, void* logctx, H264PPS* pps) {
  std::memset(pps, 0, sizeof(*pps));
  BitReader br(nal.data() + 1, nal.size() - 1);
  const uint32_t pps_id = br.Ue();
  const uint32_t sps_id = br.Ue();
  if (br.overread() || pps_id >= kMaxPps) {
    av_log(logctx, AV_LOG_ERROR, "pps_id %u out of range\n", pps_id);
    return AVERROR_INVALIDDATA;
  }
  // The entry point indexes the SPS array with this id, so the bound has to be enforced here.
  if (sps_id >= kMaxSps) {
    av_log(logctx, AV_LOG_ERROR, "sps_id %u out of range\n", sps_id);
    return AVERROR_INVALIDDATA;
  }
  pps->pps_id = static_cast<int>(pps_id);
  pps->sps_id = static_cast<int>(sps_id);
  h2645::StoreNal(nal, logctx, pps->data, &pps->data_size);
  return 0;
}

// A first byte of 1 selects the avcC record, and anything else is treated as Annex B, which begins
// with zeros. The size must be at least 1. The first parameter set that fails to decode ends the
// whole call with its error.
int DecodeExtradata(void* logctx, const uint8_t* data, size_t size, H264Sets* sets) {
  std::vector<Rbsp> units;
  if (data[0] == 1) {  // AVCDecoderConfigurationRecord
    if (size < 7) {
      av_log(logctx, AV_LOG_ERROR, "avcC %zu too short\n", size);
      return AVERROR_INVALIDDATA;
    }
    // The fixed part is 6 bytes, with the SPS count in the low 5 bits of the last. After one SPS
    // of 20 bytes with its 2-byte length, the PPS count sits at offset 28. Testing pos against
    // size protects the read of that count.
    size_t pos = 6;
    const int sps_count = data[5] & 0x1f;
    if (!h2645::ReadLengthPrefixedUnits(data, size, &pos, sps_count, &units) || pos >= size) {
      av_log(logctx, AV_LOG_ERROR, "avcC truncated\n");
      return AVERROR_INVALIDDATA;
    }
    const int pps_count = data[pos++];
    if (!h2645::ReadLengthPrefixedUnits(data, size, &pos, pps_count, &units)) {
      av_log(logctx, AV_LOG_ERROR, "avcC truncated\n");
      return AVERROR_INVALIDDATA;
    }
  } else {
    units = h2645::SplitAnnexB(data, size);
  }

  for (const Rbsp& nal : units) {
    if (nal.empty() || (nal[0] & 0x80) != 0) continue;  // forbidden_zero_bit set: skip
    // The type is in the low 5 bits: 0x67 gives 7, an SPS, and 0x68 gives 8, a PPS. Units of other
    // types are ignored.
    const int type = nal[0] & 0x1f;
    if (type == 7) {
      auto sps = std::make_unique<H264SPS>();
      const int ret = DecodeSps(nal, logctx, sps.get());
      if (ret < 0) return ret;
      const int id = sps->sps_id;
      // A later set with the same id replaces the earlier one.
      sets->sps[id] = std::move(sps);
    } else if (type == 8) {
      auto pps = std::make_unique<H264PPS>();
      const int ret = DecodePps(nal, logctx, pps.get());
      if (ret < 0) return ret;
      const int id = pps->pps_id;
      sets->pps[id] = std::move(pps);
    }
  }
  return 0;
}

}  // namespace
}  // namespace vlm

// Returns the PPS with the lowest id and the SPS it names as new references, which the caller must
// release. Both outputs are cleared first, so they are null after any later error. A result of 0
// does not promise a pair: without a PPS both stay null, even if an SPS was decoded, and *sps
// alone stays null if the named SPS is absent.
int av_h264_extradata_parse(void* logctx, const uint8_t* extradata, int size, AVBufferRef** sps,
                            AVBufferRef** pps) {
  if (sps == nullptr || pps == nullptr) return AVERROR(EINVAL);
  *sps = nullptr;
  *pps = nullptr;
  if (extradata == nullptr || size <= 0) return AVERROR(EINVAL);
  vlm::H264Sets sets;
  const int ret = vlm::DecodeExtradata(logctx, extradata, static_cast<size_t>(size), &sets);
  if (ret < 0) return ret;
  for (const auto& first : sets.pps) {
    if (!first) continue;
    *pps = vlm::h2645::NewSetReference(*first);
    const auto& named = sets.sps[first->sps_id];
    if (named) *sps = vlm::h2645::NewSetReference(*named);
    // A missing SPS is accepted, but a failed allocation is not. Both references are then
    // released, so the caller never gets half a pair; av_buffer_unref accepts a null reference.
    if (*pps == nullptr || (named && *sps == nullptr)) {
      av_buffer_unref(sps);
      av_buffer_unref(pps);
      return AVERROR(ENOMEM);
    }
    break;
  }
  return 0;
}
