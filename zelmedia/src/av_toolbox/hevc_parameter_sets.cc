// HEVC video, sequence and picture parameter sets (ITU-T H.265 7.3.2.1-7.3.2.3, 7.3.3,
// 7.3.4, 7.3.7, E.2).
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

// Decodes HEVC video, sequence and picture parameter sets from an hvcC record or Annex B data and
// returns references to a selected few. DecodeExtradata splits the input, drops units outside the
// base layer and stores each decoded set by id in HEVCSets; the entry points choose from there
// once all units are in. Many fields are read only to reach later ones, so each conditional read
// must match the syntax exactly or everything behind it shifts. As reads past the end return
// zeros, overread() is tested before groups of values are accepted.
constexpr int kMaxVps = 16;
constexpr int kMaxSps = 16;
constexpr int kMaxPps = 64;
// The 3-bit field plus one can reach 8, so the VPS and SPS decoders reject that value before they
// use arrays of this size.
constexpr int kMaxSubLayers = 7;
constexpr int kMaxShortTermRps = 64;
constexpr int kMaxRefs = 16;
// A predicted set may list every delta of its reference set, plus the prediction's own.
constexpr int kMaxDeltaPocs = 2 * kMaxRefs + 1;

enum NalType { kVps = 32, kSps = 33, kPps = 34 };

// Indexed by id, with an empty pointer for an id not seen. A VPS id has 4 bits and always fits its
// 16 slots; SPS and PPS ids are Exp-Golomb codes and are range-checked in their decoders.
struct HEVCSets {
  std::array<std::unique_ptr<HEVCVPS>, kMaxVps> vps;
  std::array<std::unique_ptr<HEVCSPS>, kMaxSps> sps;
  std::array<std::unique_ptr<HEVCPPS>, kMaxPps> pps;
};

// The delta POCs of one short-term reference picture set, as later sets predict from them.
struct ShortTermRps {
  int num_negative = 0;
  int num_positive = 0;
  // Both lists run away from zero, such as -1, -3 in s0 and 2, 5 in s1. Prediction relies on this
  // order and preserves it.
  int s0[kMaxDeltaPocs] = {};
  int s1[kMaxDeltaPocs] = {};
};

// profile_tier_level(1, max_sub_layers_minus1) (7.3.3).
void DecodeProfileTierLevel(BitReader& br, int max_sub_layers_minus1, HEVCProfileTierLevel* ptl) {
  // The general part is 96 bits long: 88 for the profile and 8 for the level. The same two sizes
  // return below for each sub-layer. Callers must pass at most 6, since the flag arrays have seven
  // entries.
  ptl->profile_space = static_cast<int>(br.Bits(2));
  ptl->tier_flag = br.Flag();
  ptl->profile_idc = static_cast<int>(br.Bits(5));
  ptl->profile_compatibility_flags = br.Bits(32);
  ptl->progressive_source_flag = br.Flag();
  ptl->interlaced_source_flag = br.Flag();
  ptl->non_packed_constraint_flag = br.Flag();
  ptl->frame_only_constraint_flag = br.Flag();
  br.Skip(44);  // the constraint and reserved bits
  ptl->level_idc = static_cast<int>(br.Bits(8));

  // The presence flags of all sub-layers come before the first sub-layer's data, so they have to
  // be remembered for the second loop.
  bool profile_present[kMaxSubLayers] = {};
  bool level_present[kMaxSubLayers] = {};
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = br.Flag();
    level_present[i] = br.Flag();
  }
  // If there is any sub-layer, the flag pairs are padded to eight. With two sub-layers, two pairs
  // are read and six skipped, 16 bits in all; with none there is no padding.
  if (max_sub_layers_minus1 > 0) {
    for (int i = max_sub_layers_minus1; i < 8; ++i) br.Skip(2);
  }
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) br.Skip(88);
    if (level_present[i]) br.Skip(8);
  }
}

// sub_layer_hrd_parameters() (E.2.3).
void SkipSubLayerHrd(BitReader& br, uint32_t cpb_count, bool sub_pic) {
  // cpb_count is at most 32, as SkipHrd has checked it. The du values exist only with sub-picture
  // parameters.
  for (uint32_t i = 0; i < cpb_count && !br.overread(); ++i) {
    br.Ue();  // bit_rate_value_minus1
    br.Ue();  // cpb_size_value_minus1
    if (sub_pic) {
      br.Ue();  // cpb_size_du_value_minus1
      br.Ue();  // bit_rate_du_value_minus1
    }
    br.Flag();  // cbr_flag
  }
}

// hrd_parameters(1, max_sub_layers_minus1) (E.2.2); false on a value out of range.
bool SkipHrd(BitReader& br, int max_sub_layers_minus1, void* logctx) {
  // Nothing is kept, but the length depends on these flags, so they are followed to land on the
  // field after the HRD. Running out of data still returns true, and the caller finds it with
  // cut().
  const bool nal = br.Flag();
  const bool vcl = br.Flag();
  bool sub_pic = false;
  if (nal || vcl) {
    sub_pic = br.Flag();
    if (sub_pic) br.Skip(8 + 5 + 1 + 5);
    br.Skip(4 + 4);      // bit_rate_scale, cpb_size_scale
    if (sub_pic) br.Skip(4);  // cpb_size_du_scale
    br.Skip(5 + 5 + 5);  // delay lengths
  }
  for (int i = 0; i <= max_sub_layers_minus1 && !br.overread(); ++i) {
    const bool fixed_general = br.Flag();
    // A rate that is fixed in general is also fixed within the sequence, so the second flag is
    // coded only when the first is clear.
    bool fixed_within_cvs = true;
    if (!fixed_general) fixed_within_cvs = br.Flag();
    bool low_delay = false;
    if (fixed_within_cvs) {
      br.Ue();  // elemental_duration_in_tc_minus1
    } else {
      low_delay = br.Flag();
    }
    uint32_t cpb_count = 1;
    // With low_delay set no count is coded and a single entry is implied.
    if (!low_delay) {
      cpb_count = br.Ue() + 1;
      if (cpb_count > 32) {
        av_log(logctx, AV_LOG_ERROR, "nb_cpb %u invalid\n", cpb_count);
        return false;
      }
    }
    // The NAL and VCL parameters are separate tables of equal layout, so with both present the
    // same count is skipped twice.
    if (nal) SkipSubLayerHrd(br, cpb_count, sub_pic);
    if (vcl) SkipSubLayerHrd(br, cpb_count, sub_pic);
  }
  return true;
}

// Walks the lists without keeping them. A clear flag means that the list is predicted and only a
// reference code follows; otherwise the coefficients are coded.
void SkipScalingListData(BitReader& br) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    // The largest size has only matrices 0 and 3, hence the step of 3.
    for (int matrix_id = 0; matrix_id < 6 && !br.overread();
         matrix_id += (size_id == 3) ? 3 : 1) {
      if (!br.Flag()) {
        br.Ue();  // scaling_list_pred_matrix_id_delta
      } else {
        // The count is 16 for size 0 and 64 for size 1. Sizes 2 and 3 would give 256 and 1024, but
        // they too code just 64, plus a separate DC value.
        const int coefs = std::min(64, 1 << (4 + (size_id << 1)));
        if (size_id > 1) br.Se();  // scaling_list_dc_coef_minus8
        for (int i = 0; i < coefs && !br.overread(); ++i) br.Se();
      }
    }
  }
}

// st_ref_pic_set(idx) of an SPS (7.3.7), with the derivation of 7.4.8.
bool DecodeShortTermRps(BitReader& br, int idx, ShortTermRps* sets, void* logctx) {
  // Sets have to be decoded in index order, since a predicted one builds on the set right before
  // it. sets[idx] must still be zeroed on entry. False means a value out of range, which makes
  // DecodeSps reject the SPS; running out of data is left for the caller to detect.
  ShortTermRps& rps = sets[idx];
  // The first set has nothing to predict from and codes no flag, so the index test must stay ahead
  // of the read.
  const bool predicted = idx != 0 && br.Flag();
  if (predicted) {
    const ShortTermRps& ref = sets[idx - 1];
    const int sign = br.Flag();
    const uint32_t abs_delta = br.Ue() + 1;
    if (abs_delta > 32768) {
      av_log(logctx, AV_LOG_ERROR, "Invalid value of abs_delta_rps: %u\n", abs_delta);
      return false;
    }
    // The cast is sound because the magnitude was limited to 32768 above. A sign of 1 gives a
    // negative shift.
    const int delta_rps = (1 - 2 * sign) * static_cast<int>(abs_delta);
    const int ref_count = ref.num_negative + ref.num_positive;
    // Entries cover the reference's negative deltas first, then its positive ones, and at index
    // ref_count the shift itself. With at most 16 of each, the last index is 32, which just fits.
    bool use_delta[kMaxDeltaPocs] = {};
    for (int j = 0; j <= ref_count; ++j) {
      const bool used = br.Flag();
      // The second flag is coded only when the picture is not used by the current one. A used
      // picture is always kept.
      use_delta[j] = used ? true : br.Flag();
    }
    int i = 0;
    // Shifts each reference delta and collects the negative results nearest to zero first:
    // positives from the far end, then the shift, then negatives. For s0 {-1, -3}, s1 {2} and a
    // shift of -1 with everything kept, this gives s0 {-1, -2, -4} and, further down, s1 {1}.
    for (int j = ref.num_positive - 1; j >= 0; --j) {
      const int d = ref.s1[j] + delta_rps;
      if (d < 0 && use_delta[ref.num_negative + j]) rps.s0[i++] = d;
    }
    if (delta_rps < 0 && use_delta[ref_count]) rps.s0[i++] = delta_rps;
    for (int j = 0; j < ref.num_negative; ++j) {
      const int d = ref.s0[j] + delta_rps;
      if (d < 0 && use_delta[j]) rps.s0[i++] = d;
    }
    rps.num_negative = i;
    i = 0;
    // The mirror image for positive results, starting from the farthest negative delta. A result
    // of exactly 0 is the current picture itself and enters neither list.
    for (int j = ref.num_negative - 1; j >= 0; --j) {
      const int d = ref.s0[j] + delta_rps;
      if (d > 0 && use_delta[j]) rps.s1[i++] = d;
    }
    if (delta_rps > 0 && use_delta[ref_count]) rps.s1[i++] = delta_rps;
    for (int j = 0; j < ref.num_positive; ++j) {
      const int d = ref.s1[j] + delta_rps;
      if (d > 0 && use_delta[ref.num_negative + j]) rps.s1[i++] = d;
    }
    rps.num_positive = i;
  } else {
    const uint32_t negative = br.Ue();
    const uint32_t positive = br.Ue();
    // Tested on the unsigned codes before the casts and before anything is written, so the loops
    // below stay within the arrays.
    if (negative >= kMaxRefs || positive >= kMaxRefs) {
      av_log(logctx, AV_LOG_ERROR, "Too many refs in a short term RPS.\n");
      return false;
    }
    rps.num_negative = static_cast<int>(negative);
    rps.num_positive = static_cast<int>(positive);
    for (int list = 0; list < 2; ++list) {
      const int count = list == 0 ? rps.num_negative : rps.num_positive;
      int* deltas = list == 0 ? rps.s0 : rps.s1;
      int poc = 0;
      for (int i = 0; i < count; ++i) {
        const uint32_t delta = br.Ue() + 1;  // delta_poc_s0/s1_minus1 + 1
        if (delta > 32768) {
          av_log(logctx, AV_LOG_ERROR, "Invalid delta POC %u in a short term RPS.\n", delta);
          return false;
        }
        // Each code is a distance from the previous entry. Codes 0 and 1 yield -1 and -3 in s0, or
        // 1 and 3 in s1.
        poc += list == 0 ? -static_cast<int>(delta) : static_cast<int>(delta);
        deltas[i] = poc;
        br.Flag();  // used_by_curr_pic_s0/s1_flag
      }
    }
  }
  // Prediction can grow a list to 33 entries, which the arrays can hold. A set over 16 is refused
  // because the next one may predict from it, and its use_delta array is sized for 16 of each.
  if (rps.num_negative > kMaxRefs || rps.num_positive > kMaxRefs) {
    av_log(logctx, AV_LOG_ERROR, "Too many refs in a short term RPS.\n");
    return false;
  }
  return true;
}

// vui_parameters() (E.2.1). A VUI cut short keeps what was read before the cut.
bool DecodeVui(BitReader& br, void* logctx, HEVCSPS* sps, int unit_x, int unit_y) {
  static constexpr char kOverread[] = "Overread in VUI, ignoring the rest of it\n";
  // Run before each group is stored, so a group interrupted by the end of the data leaves its
  // fields as DecodeSps set them.
  auto cut = [&]() {
    if (!br.overread()) return false;
    av_log(logctx, AV_LOG_WARNING, "%s", kOverread);
    return true;
  };

  h2645::VuiHead head;
  const bool whole = h2645::ReadVuiHead(br, logctx, kOverread, ".", &head);
  // Copies as many parts as were read, even when the head is incomplete; the other fields keep
  // their defaults.
  if (head.parts >= 1) sps->sar = head.sar;
  if (head.parts >= 3) {
    sps->video_signal_type_present_flag = head.signal_present;
    sps->video_format = head.video_format;
    sps->full_range = head.full_range;
    sps->colour_description_present_flag = head.colour_present;
    sps->colour_primaries = head.primaries;
    sps->transfer_characteristic = head.transfer;
    sps->matrix_coeffs = head.matrix;
  }
  if (!whole) return true;

  if (br.Flag()) {  // chroma_loc_info_present_flag
    br.Ue();
    br.Ue();
  }
  br.Flag();  // neutral_chroma_indication_flag
  br.Flag();  // field_seq_flag
  br.Flag();  // frame_field_info_present_flag
  const int def_disp = br.Flag();
  HEVCWindow window{0, 0, 0, 0};
  if (def_disp) {
    // Elements of a braced list are evaluated left to right, so the four reads happen in stream
    // order: left, right, top, bottom. Function call arguments would give no such guarantee.
    const uint64_t offsets[4] = {br.Ue(), br.Ue(), br.Ue(), br.Ue()};
    // Half of INT32_MAX is the limit because the offsets are multiplied by units of up to 2. A bad
    // window is replaced by zeros here, whereas a bad conformance window rejects the SPS.
    if (std::any_of(std::begin(offsets), std::end(offsets),
                    [](uint64_t o) { return o > INT32_MAX / 2; })) {
      av_log(logctx, AV_LOG_WARNING, "Invalid default display window\n");
    } else {
      window = {static_cast<int>(offsets[0]) * unit_x, static_cast<int>(offsets[1]) * unit_x,
                static_cast<int>(offsets[2]) * unit_y, static_cast<int>(offsets[3]) * unit_y};
    }
  }
  if (cut()) return true;
  sps->default_display_window_flag = def_disp;
  sps->def_disp_win = window;

  const int timing = br.Flag();
  uint32_t num_units_in_tick = 0, time_scale = 0;
  int hrd = 0;
  if (timing) {
    num_units_in_tick = br.Bits(32);
    time_scale = br.Bits(32);
    if (br.Flag()) br.Ue();  // vui_poc_proportional_to_timing_flag, num_ticks_poc_diff_one
    hrd = br.Flag();
    // The HRD is nested in the timing information and its length depends on max_sub_layers, which
    // DecodeSps has to set before this call.
    if (hrd && !SkipHrd(br, sps->max_sub_layers - 1, logctx)) return false;
  }
  // This comes after the HRD, so a cut inside it also discards timing values that had been read in
  // full.
  if (cut()) return true;
  sps->vui_timing_info_present_flag = timing;
  sps->num_units_in_tick = num_units_in_tick;
  sps->time_scale = time_scale;
  sps->vui_hrd_parameters_present_flag = hrd;

  const int restriction = br.Flag();
  uint32_t min_spatial_segmentation = 0;
  if (restriction) {
    br.Flag();  // tiles_fixed_structure_flag
    br.Flag();  // motion_vectors_over_pic_boundaries_flag
    br.Flag();  // restricted_ref_pic_lists_flag
    min_spatial_segmentation = br.Ue();
    br.Ue();  // max_bytes_per_pic_denom
    br.Ue();  // max_bits_per_min_cu_denom
    br.Ue();  // log2_max_mv_length_horizontal
    br.Ue();  // log2_max_mv_length_vertical
  }
  if (cut()) return true;
  // An excessive value is reset to 0 instead of failing the SPS; 4096 is the first one dropped.
  if (min_spatial_segmentation > 4095) {
    av_log(logctx, AV_LOG_WARNING, "Invalid min_spatial_segmentation_idc %u\n",
           min_spatial_segmentation);
    min_spatial_segmentation = 0;
  }
  sps->bitstream_restriction_flag = restriction;
  sps->min_spatial_segmentation_idc = static_cast<int>(min_spatial_segmentation);
  return true;
}

// Decodes one VPS whose unit must have at least the two header bytes skipped here. Everything up
// to the ordering information is mandatory. If data runs out after that, only the timing is lost
// and the set is still accepted.
int DecodeVps(const Rbsp& nal, void* logctx, HEVCVPS* vps) {
  std::memset(vps, 0, sizeof(*vps));
  BitReader br(nal.data() + 2, nal.size() - 2);
  vps->vps_id = static_cast<int>(br.Bits(4));
  br.Skip(2);  // base layer internal and available flags
  br.Skip(6);  // vps_max_layers_minus1
  const int max_sub_layers = static_cast<int>(br.Bits(3)) + 1;
  if (max_sub_layers > kMaxSubLayers) {
    av_log(logctx, AV_LOG_ERROR, "vps_max_sub_layers out of range: %d\n", max_sub_layers);
    return AVERROR_INVALIDDATA;
  }
  vps->max_sub_layers = max_sub_layers;
  vps->temporal_id_nesting_flag = br.Flag();
  // The fixed pattern doubles as a check on the position and on truncation, since reads past the
  // end give zeros and fail it.
  if (br.Bits(16) != 0xffff) {
    av_log(logctx, AV_LOG_ERROR, "vps_reserved_ffff_16bits is not 0xffff\n");
    return AVERROR_INVALIDDATA;
  }
  DecodeProfileTierLevel(br, max_sub_layers - 1, &vps->ptl);
  const bool ordering_info = br.Flag();
  // With the flag clear, just one triple is coded, for the highest sub-layer.
  for (int i = ordering_info ? 0 : max_sub_layers - 1; i < max_sub_layers; ++i) {
    br.Ue();
    br.Ue();
    br.Ue();
  }
  if (br.overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread VPS\n");
    return AVERROR_INVALIDDATA;
  }
  const uint32_t max_layer_id = br.Bits(6);
  const uint32_t layer_sets = br.Ue() + 1;
  if (layer_sets > 1024) {
    av_log(logctx, AV_LOG_ERROR, "too many layer_id_included_flags\n");
    return AVERROR_INVALIDDATA;
  }
  // Layer set 0 is implied and not coded, so counting starts at 1. Each other set has one flag per
  // layer id from 0 to max_layer_id.
  for (uint32_t i = 1; i < layer_sets && !br.overread(); ++i) br.Skip(max_layer_id + 1);
  const int timing = br.Flag();
  uint32_t num_units_in_tick = 0, time_scale = 0;
  if (timing) {
    num_units_in_tick = br.Bits(32);
    time_scale = br.Bits(32);
  }
  // Tested before storing, so timing values made of zeros from beyond the end are not reported as
  // present.
  if (br.overread()) {
    av_log(logctx, AV_LOG_WARNING, "Overread VPS, ignoring its timing information\n");
  } else {
    vps->timing_info_present_flag = timing;
    vps->num_units_in_tick = num_units_in_tick;
    vps->time_scale = time_scale;
  }
  h2645::StoreNal(nal, logctx, vps->data, &vps->data_size);
  return 0;
}

// Decodes one SPS and, as in DecodeVps, needs two header bytes. Missing data is fatal up to the
// VUI flag and tolerated after it. width and height keep the coded size; cropping is reported only
// through the window fields.
int DecodeSps(const Rbsp& nal, void* logctx, HEVCSPS* sps) {
  std::memset(sps, 0, sizeof(*sps));
  BitReader br(nal.data() + 2, nal.size() - 2);
  sps->vps_id = static_cast<int>(br.Bits(4));
  const int max_sub_layers = static_cast<int>(br.Bits(3)) + 1;
  if (max_sub_layers > kMaxSubLayers) {
    av_log(logctx, AV_LOG_ERROR, "sps_max_sub_layers out of range: %d\n", max_sub_layers);
    return AVERROR_INVALIDDATA;
  }
  sps->max_sub_layers = max_sub_layers;
  sps->temporal_id_nesting_flag = br.Flag();
  // The length of this structure depends on the sub-layer count, so the count had to be checked
  // first.
  DecodeProfileTierLevel(br, max_sub_layers - 1, &sps->ptl);

  const uint32_t sps_id = br.Ue();
  if (br.overread() || sps_id >= kMaxSps) {
    av_log(logctx, AV_LOG_ERROR, "SPS id out of range: %u\n", sps_id);
    return AVERROR_INVALIDDATA;
  }
  sps->sps_id = static_cast<int>(sps_id);
  const uint32_t chroma_format_idc = br.Ue();
  if (chroma_format_idc > 3) {
    av_log(logctx, AV_LOG_ERROR, "Invalid chroma_format_idc: %u\n", chroma_format_idc);
    return AVERROR_INVALIDDATA;
  }
  sps->chroma_format_idc = static_cast<int>(chroma_format_idc);
  if (chroma_format_idc == 3) sps->separate_colour_plane_flag = br.Flag();
  const uint32_t width = br.Ue();
  const uint32_t height = br.Ue();
  // The range tests come first, so av_image_check_size gets values that fit an int. It also
  // refuses a zero width or height.
  if (width > INT32_MAX / 2 || height > INT32_MAX / 2 ||
      av_image_check_size(width, height, 0, logctx) < 0) {
    return AVERROR_INVALIDDATA;
  }
  sps->width = static_cast<int>(width);
  sps->height = static_cast<int>(height);

  const int chroma_array_type = sps->separate_colour_plane_flag ? 0 : sps->chroma_format_idc;
  // Window offsets are coded in chroma samples and stored in luma samples. For 4:2:0 a bottom
  // offset of 4 means 8 lines, which takes 1088 down to 1080. DecodeVui gets the same units for
  // the default display window.
  const int unit_x = (chroma_array_type == 1 || chroma_array_type == 2) ? 2 : 1;
  const int unit_y = chroma_array_type == 1 ? 2 : 1;
  if (br.Flag()) {  // conformance_window_flag
    const uint64_t offsets[4] = {br.Ue(), br.Ue(), br.Ue(), br.Ue()};
    if (std::any_of(std::begin(offsets), std::end(offsets),
                    [](uint64_t o) { return o > INT32_MAX / 2; })) {
      av_log(logctx, AV_LOG_ERROR, "Invalid conformance window\n");
      return AVERROR_INVALIDDATA;
    }
    sps->conf_win = {static_cast<int>(offsets[0]) * unit_x, static_cast<int>(offsets[1]) * unit_x,
                     static_cast<int>(offsets[2]) * unit_y, static_cast<int>(offsets[3]) * unit_y};
  }

  const uint32_t luma_minus8 = br.Ue();
  const uint32_t chroma_minus8 = br.Ue();
  if (luma_minus8 > 8 || chroma_minus8 > 8) {
    av_log(logctx, AV_LOG_ERROR, "Invalid bit depth (%u, %u)\n", luma_minus8, chroma_minus8);
    return AVERROR_INVALIDDATA;
  }
  sps->bit_depth_luma = static_cast<int>(luma_minus8) + 8;
  sps->bit_depth_chroma = static_cast<int>(chroma_minus8) + 8;
  const uint32_t log2_max_poc_lsb_minus4 = br.Ue();
  if (log2_max_poc_lsb_minus4 > 12) {
    av_log(logctx, AV_LOG_ERROR, "log2_max_pic_order_cnt_lsb_minus4 out range: %u\n",
           log2_max_poc_lsb_minus4);
    return AVERROR_INVALIDDATA;
  }
  sps->log2_max_poc_lsb = static_cast<int>(log2_max_poc_lsb_minus4) + 4;

  const bool ordering_info = br.Flag();
  // If the flag is clear, only the highest sub-layer is coded, and the loop runs once for it.
  const int first_layer = ordering_info ? 0 : max_sub_layers - 1;
  for (int i = first_layer; i < max_sub_layers; ++i) {
    const uint32_t dec_buffering = br.Ue() + 1;
    const uint32_t reorder = br.Ue();
    const uint32_t latency = br.Ue();
    if (dec_buffering > 16) {
      av_log(logctx, AV_LOG_ERROR, "sps_max_dec_pic_buffering_minus1 out of range: %u\n",
             dec_buffering - 1);
      return AVERROR_INVALIDDATA;
    }
    sps->temporal_layer[i].max_dec_pic_buffering = static_cast<int>(dec_buffering);
    // Reordering cannot need more pictures than the buffer holds besides the current one. With a
    // buffer of 5, a coded 7 is stored as 4 and a warning logged.
    sps->temporal_layer[i].num_reorder_pics =
        static_cast<int>(std::min(reorder, dec_buffering - 1));
    if (reorder > dec_buffering - 1) {
      av_log(logctx, AV_LOG_WARNING, "sps_max_num_reorder_pics out of range: %u\n", reorder);
    }
    sps->temporal_layer[i].max_latency_increase_plus1 = latency;
  }
  // Lower sub-layers without values of their own take those of the first coded one. When all were
  // coded, first_layer is 0 and nothing is copied.
  for (int i = 0; i < first_layer; ++i) sps->temporal_layer[i] = sps->temporal_layer[first_layer];

  // These values are not kept, but they have variable length and must be read to find the flags
  // behind them.
  br.Ue();  // log2_min_luma_coding_block_size_minus3
  br.Ue();  // log2_diff_max_min_luma_coding_block_size
  br.Ue();  // log2_min_luma_transform_block_size_minus2
  br.Ue();  // log2_diff_max_min_luma_transform_block_size
  br.Ue();  // max_transform_hierarchy_depth_inter
  br.Ue();  // max_transform_hierarchy_depth_intra
  sps->scaling_list_enabled_flag = br.Flag();
  // The second flag says whether explicit lists follow and exists only if scaling lists are
  // enabled, so the order of the two tests matters.
  if (sps->scaling_list_enabled_flag && br.Flag()) SkipScalingListData(br);
  sps->amp_enabled_flag = br.Flag();
  sps->sao_enabled_flag = br.Flag();
  sps->pcm_enabled_flag = br.Flag();
  if (sps->pcm_enabled_flag) {
    br.Skip(4 + 4);  // PCM sample bit depths
    br.Ue();         // log2_min_pcm_luma_coding_block_size_minus3
    br.Ue();         // log2_diff_max_min_pcm_luma_coding_block_size
    br.Flag();       // pcm_loop_filter_disabled_flag
  }

  const uint32_t rps_count = br.Ue();
  if (rps_count > kMaxShortTermRps) {
    av_log(logctx, AV_LOG_ERROR, "Too many short term RPS: %u.\n", rps_count);
    return AVERROR_INVALIDDATA;
  }
  sps->num_short_term_ref_pic_sets = static_cast<int>(rps_count);
  // The sets live only while the SPS is parsed. All of them are held at once, zero-initialized,
  // since later sets read earlier ones; only their number goes into sps.
  std::vector<ShortTermRps> rps(rps_count);
  for (uint32_t i = 0; i < rps_count && !br.overread(); ++i) {
    if (!DecodeShortTermRps(br, static_cast<int>(i), rps.data(), logctx)) {
      return AVERROR_INVALIDDATA;
    }
  }

  sps->long_term_ref_pics_present_flag = br.Flag();
  if (sps->long_term_ref_pics_present_flag) {
    const uint32_t count = br.Ue();
    if (count > 32) {
      av_log(logctx, AV_LOG_ERROR, "num_long_term_ref_pics_sps %u is out of range.\n", count);
      return AVERROR_INVALIDDATA;
    }
    sps->num_long_term_ref_pics_sps = static_cast<int>(count);
    for (uint32_t i = 0; i < count && !br.overread(); ++i) {
      // This field has no fixed size: it is as wide as the POC LSBs, 4 to 16 bits as set above.
      br.Skip(static_cast<size_t>(sps->log2_max_poc_lsb));  // lt_ref_pic_poc_lsb_sps
      br.Flag();                                             // used_by_curr_pic_lt_sps_flag
    }
  }
  sps->temporal_mvp_enabled_flag = br.Flag();
  sps->strong_intra_smoothing_enabled_flag = br.Flag();
  sps->vui_parameters_present_flag = br.Flag();
  // Past this check only the VUI is left, where a shortage is no longer an error.
  if (br.overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread SPS\n");
    return AVERROR_INVALIDDATA;
  }

  // Set before DecodeVui, because a missing or shortened VUI leaves them as the final values.
  sps->sar = AVRational{0, 1};
  sps->video_format = 5;
  sps->colour_primaries = AVCOL_PRI_UNSPECIFIED;
  sps->transfer_characteristic = AVCOL_TRC_UNSPECIFIED;
  sps->matrix_coeffs = AVCOL_SPC_UNSPECIFIED;
  if (sps->vui_parameters_present_flag && !DecodeVui(br, logctx, sps, unit_x, unit_y)) {
    return AVERROR_INVALIDDATA;
  }

  // The output window is the conformance window with the default display window applied.
  const int64_t left = int64_t{sps->conf_win.left} + sps->def_disp_win.left;
  // Widened because the sum of two offsets, each near INT32_MAX, would overflow an int.
  const int64_t right = int64_t{sps->conf_win.right} + sps->def_disp_win.right;
  const int64_t top = int64_t{sps->conf_win.top} + sps->def_disp_win.top;
  const int64_t bottom = int64_t{sps->conf_win.bottom} + sps->def_disp_win.bottom;
  // At least one row and column must remain. If not, the whole window is dropped, conformance part
  // included, and the SPS is still accepted. Passing the test also means that the sums fit the int
  // fields.
  if (left + right >= sps->width || top + bottom >= sps->height) {
    av_log(logctx, AV_LOG_WARNING, "Invalid visible frame dimensions, ignoring the window\n");
    sps->output_window = {0, 0, 0, 0};
  } else {
    sps->output_window = {static_cast<int>(left), static_cast<int>(right), static_cast<int>(top),
                          static_cast<int>(bottom)};
  }

  h2645::StoreNal(nal, logctx, sps->data, &sps->data_size);
  return 0;
}

// Reads as far as the tiles and wavefront flags, which lie behind many fields that are only passed
// over. Unlike the H.264 version, it therefore fails if the data ends before them. The SPS it
// names need not have been seen yet.
int DecodePps(const Rbsp& nal, void* logctx, HEVCPPS* pps) {
  std::memset(pps, 0, sizeof(*pps));
  BitReader br(nal.data() + 2, nal.size() - 2);
  const uint32_t pps_id = br.Ue();
  if (br.overread() || pps_id >= kMaxPps) {
    av_log(logctx, AV_LOG_ERROR, "PPS id out of range: %u\n", pps_id);
    return AVERROR_INVALIDDATA;
  }
  const uint32_t sps_id = br.Ue();
  // av_h265_extradata_parse2 uses this id as an array index without a further test.
  if (br.overread() || sps_id >= kMaxSps) {
    av_log(logctx, AV_LOG_ERROR, "SPS id out of range: %u\n", sps_id);
    return AVERROR_INVALIDDATA;
  }
  pps->pps_id = static_cast<int>(pps_id);
  pps->sps_id = static_cast<int>(sps_id);
  br.Flag();     // dependent_slice_segments_enabled_flag
  br.Flag();     // output_flag_present_flag
  br.Skip(3);    // num_extra_slice_header_bits
  br.Flag();     // sign_data_hiding_enabled_flag
  br.Flag();     // cabac_init_present_flag
  br.Ue();       // num_ref_idx_l0_default_active_minus1
  br.Ue();       // num_ref_idx_l1_default_active_minus1
  br.Se();       // init_qp_minus26
  br.Flag();     // constrained_intra_pred_flag
  br.Flag();     // transform_skip_enabled_flag
  // The depth is coded only when the flag before it is set.
  if (br.Flag()) br.Ue();  // cu_qp_delta_enabled_flag, diff_cu_qp_delta_depth
  br.Se();       // pps_cb_qp_offset
  br.Se();       // pps_cr_qp_offset
  br.Flag();     // pps_slice_chroma_qp_offsets_present_flag
  br.Flag();     // weighted_pred_flag
  br.Flag();     // weighted_bipred_flag
  br.Flag();     // transquant_bypass_enabled_flag
  pps->tiles_enabled_flag = br.Flag();
  pps->entropy_coding_sync_enabled_flag = br.Flag();
  if (br.overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread PPS\n");
    return AVERROR_INVALIDDATA;
  }
  h2645::StoreNal(nal, logctx, pps->data, &pps->data_size);
  return 0;
}

// Tells the layouts apart by the first three bytes: 00 00 00 and 00 00 01 begin Annex B data, and
// anything else is read as an hvcC record. Input of three bytes or fewer goes to the Annex B path.
// An error in any base-layer parameter set ends the call.
int DecodeExtradata(void* logctx, const uint8_t* data, size_t size, HEVCSets* sets) {
  std::vector<Rbsp> units;
  if (size > 3 && (data[0] != 0 || data[1] != 0 || data[2] > 1)) {  // HEVCDecoderConfigurationRecord
    if (size < 23) {
      av_log(logctx, AV_LOG_ERROR, "hvcC %zu too short\n", size);
      return AVERROR_INVALIDDATA;
    }
    // The fixed part takes 23 bytes, the last of which holds the number of arrays.
    const int arrays = data[22];
    size_t pos = 23;
    for (int i = 0; i < arrays; ++i) {
      // The subtraction is unsigned, so it depends on pos never being beyond size.
      if (size - pos < 3) {
        av_log(logctx, AV_LOG_ERROR, "hvcC truncated\n");
        return AVERROR_INVALIDDATA;
      }
      // The count is a 16-bit big-endian number, so bytes 01 02 mean 258. The array's first byte,
      // its declared type, is passed over because each unit's own header gives the type.
      const int count = (data[pos + 1] << 8) | data[pos + 2];
      pos += 3;
      if (!h2645::ReadLengthPrefixedUnits(data, size, &pos, count, &units)) {
        av_log(logctx, AV_LOG_ERROR, "hvcC truncated\n");
        return AVERROR_INVALIDDATA;
      }
    }
  } else {
    units = h2645::SplitAnnexB(data, size);
  }

  for (const Rbsp& nal : units) {
    if (nal.size() < 2 || (nal[0] & 0x80) != 0) continue;
    // The type takes the six bits below the top one: 0x40 gives 32, 0x42 gives 33 and 0x44 gives
    // 34.
    const int type = (nal[0] >> 1) & 0x3f;
    // The layer id is split, with its top bit at the end of the first byte and the other five at
    // the start of the second.
    const int layer_id = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    if (layer_id != 0) continue;  // only the base layer
    if (type == kVps) {
      auto vps = std::make_unique<HEVCVPS>();
      const int ret = DecodeVps(nal, logctx, vps.get());
      if (ret < 0) return ret;
      const int id = vps->vps_id;
      // As with the other two kinds, a repeated id replaces the set stored before.
      sets->vps[id] = std::move(vps);
    } else if (type == kSps) {
      auto sps = std::make_unique<HEVCSPS>();
      const int ret = DecodeSps(nal, logctx, sps.get());
      if (ret < 0) return ret;
      const int id = sps->sps_id;
      sets->sps[id] = std::move(sps);
    } else if (type == kPps) {
      auto pps = std::make_unique<HEVCPPS>();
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

// Returns the PPS with the lowest id, the SPS it names and, if vps is not null, the VPS with the
// lowest id, which is not matched against the SPS. The caller must release the references. Success
// can leave outputs null: without a PPS no SPS is returned either, and a PPS may name an SPS that
// was not found.
int av_h265_extradata_parse2(void* logctx, const uint8_t* extradata, int size, AVBufferRef** vps,
                             AVBufferRef** sps, AVBufferRef** pps) {
  if (sps == nullptr || pps == nullptr) return AVERROR(EINVAL);
  if (vps != nullptr) *vps = nullptr;
  *sps = nullptr;
  *pps = nullptr;
  if (extradata == nullptr || size <= 0) return AVERROR(EINVAL);
  vlm::HEVCSets sets;
  const int ret = vlm::DecodeExtradata(logctx, extradata, static_cast<size_t>(size), &sets);
  if (ret < 0) return ret;
  bool failed = false;
  if (vps != nullptr) {
    for (const auto& first : sets.vps) {
      if (!first) continue;
      *vps = vlm::h2645::NewSetReference(*first);
      failed = *vps == nullptr;
      break;
    }
  }
  for (const auto& first : sets.pps) {
    if (!first) continue;
    *pps = vlm::h2645::NewSetReference(*first);
    failed = failed || *pps == nullptr;
    // An absent SPS is not counted as a failure; only a reference that could not be created is.
    const auto& named = sets.sps[first->sps_id];
    if (named) {
      *sps = vlm::h2645::NewSetReference(*named);
      failed = failed || *sps == nullptr;
    }
    break;
  }
  // Failures are gathered and handled once, so that every reference made so far is released and
  // the outputs are null again.
  if (failed) {
    if (vps != nullptr) av_buffer_unref(vps);
    av_buffer_unref(sps);
    av_buffer_unref(pps);
    return AVERROR(ENOMEM);
  }
  return 0;
}

// The null vps only suppresses that output. VPS units are still decoded, and a malformed one still
// fails the call.
int av_h265_extradata_parse(void* logctx, const uint8_t* extradata, int size, AVBufferRef** sps,
                            AVBufferRef** pps) {
  return av_h265_extradata_parse2(logctx, extradata, size, nullptr, sps, pps);
}
