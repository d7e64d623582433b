// H.264 and HEVC parameter sets decoded from codec extradata: MP4-style avcC/hvcC records or
// Annex B parameter sets (ITU-T H.264 7.3.2 and Annex E, ITU-T H.265 7.3.2 and Annex E).
//
// The av_* lookups stand beside FFmpeg's libraries under the names the decode paths call.
// Each returns 0 and new references (AVBufferRef whose data is the struct below), a missing
// set leaving its reference null, or the negative error of decoding with every reference null.
// The caller releases the references with av_buffer_unref.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/rational.h>
}

namespace vlm {

// A parameter set's NAL unit as stored: header included, emulation prevention removed.
constexpr int kMaxStoredNalBytes = 4096;

struct H264SPS {
  int sps_id;
  int profile_idc;
  int constraint_set_flags;  // constraint_set0_flag in bit 7 ... set5 in bit 2
  int level_idc;
  int chroma_format_idc;
  int separate_colour_plane_flag;
  int bit_depth_luma;
  int bit_depth_chroma;
  int scaling_matrix_present;
  int log2_max_frame_num;
  int poc_type;
  int log2_max_poc_lsb;
  int ref_frame_count;  // max_num_ref_frames
  int gaps_in_frame_num_allowed_flag;
  int mb_width;   // macroblock columns
  int mb_height;  // macroblock rows of a frame
  int frame_mbs_only_flag;
  int mb_aff;
  int direct_8x8_inference_flag;
  int crop;  // frame_cropping_flag
  int crop_left, crop_right, crop_top, crop_bottom;  // luma samples
  int width, height;  // the picture after cropping

  int vui_parameters_present_flag;
  AVRational sar;  // 0/1 when unknown
  int video_signal_type_present_flag;
  int video_format;
  int full_range;  // video_full_range_flag
  int colour_description_present_flag;
  int color_primaries;
  int color_trc;
  int colorspace;  // matrix_coefficients
  int chroma_loc_info_present_flag;
  int timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  int fixed_frame_rate_flag;
  int nal_hrd_parameters_present_flag;
  int vcl_hrd_parameters_present_flag;
  int pic_struct_present_flag;
  int bitstream_restriction_flag;
  // max_num_reorder_frames, or without a bitstream restriction the level's bound
  int num_reorder_frames;
  int max_dec_frame_buffering;

  uint8_t data[kMaxStoredNalBytes];
  int data_size;
};

struct H264PPS {
  int pps_id;
  int sps_id;
  uint8_t data[kMaxStoredNalBytes];
  int data_size;
};

struct HEVCProfileTierLevel {
  int profile_space;
  int tier_flag;
  int profile_idc;
  uint32_t profile_compatibility_flags;  // flag j in bit 31 - j
  int progressive_source_flag;
  int interlaced_source_flag;
  int non_packed_constraint_flag;
  int frame_only_constraint_flag;
  int level_idc;
};

struct HEVCVPS {
  int vps_id;
  int max_sub_layers;
  int temporal_id_nesting_flag;
  HEVCProfileTierLevel ptl;
  int timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;

  uint8_t data[kMaxStoredNalBytes];
  int data_size;
};

struct HEVCWindow {
  int left, right, top, bottom;  // luma samples
};

struct HEVCSPS {
  int sps_id;
  int vps_id;
  int max_sub_layers;
  int temporal_id_nesting_flag;
  HEVCProfileTierLevel ptl;
  int chroma_format_idc;
  int separate_colour_plane_flag;
  int width, height;  // pic_width/height_in_luma_samples
  HEVCWindow conf_win;
  HEVCWindow output_window;  // conformance window plus the default display window
  int bit_depth_luma;
  int bit_depth_chroma;
  int log2_max_poc_lsb;
  struct {
    int max_dec_pic_buffering;
    int num_reorder_pics;
    uint32_t max_latency_increase_plus1;
  } temporal_layer[7];
  int scaling_list_enabled_flag;
  int amp_enabled_flag;
  int sao_enabled_flag;
  int pcm_enabled_flag;
  int num_short_term_ref_pic_sets;
  int long_term_ref_pics_present_flag;
  int num_long_term_ref_pics_sps;
  int temporal_mvp_enabled_flag;
  int strong_intra_smoothing_enabled_flag;

  int vui_parameters_present_flag;
  AVRational sar;  // 0/1 when unknown
  int video_signal_type_present_flag;
  int video_format;
  int full_range;  // video_full_range_flag
  int colour_description_present_flag;
  int colour_primaries;
  int transfer_characteristic;
  int matrix_coeffs;
  int default_display_window_flag;
  HEVCWindow def_disp_win;
  int vui_timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  int vui_hrd_parameters_present_flag;
  int bitstream_restriction_flag;
  int min_spatial_segmentation_idc;

  uint8_t data[kMaxStoredNalBytes];
  int data_size;
};

struct HEVCPPS {
  int pps_id;
  int sps_id;
  int tiles_enabled_flag;
  int entropy_coding_sync_enabled_flag;
  uint8_t data[kMaxStoredNalBytes];
  int data_size;
};

}  // namespace vlm

// The first PPS present (lowest id) and the SPS it names.
int av_h264_extradata_parse(void* logctx, const uint8_t* extradata, int size, AVBufferRef** sps,
                            AVBufferRef** pps);
// The first VPS present, the first PPS present and the SPS that PPS names.
int av_h265_extradata_parse2(void* logctx, const uint8_t* extradata, int size, AVBufferRef** vps,
                             AVBufferRef** sps, AVBufferRef** pps);
// av_h265_extradata_parse2 without the VPS.
int av_h265_extradata_parse(void* logctx, const uint8_t* extradata, int size, AVBufferRef** sps,
                            AVBufferRef** pps);
