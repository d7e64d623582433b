// NAL-unit plumbing of the VideoToolbox codecs: start-code walking, the raw (escaped) parameter
// sets of codec extradata, and the few parameter-set fields the slice-header readers need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vlm {
namespace vt {

using Bytes = std::vector<uint8_t>;

// One NAL unit of Annex B data: from its header byte up to the next start code, with the zero
// bytes in front of that start code (trailing zeros, and the first byte of a four-byte code)
// left out. `start` is where its three-byte start code begins.
struct NalSpan {
  const uint8_t* data;
  size_t size;
  size_t start;
};
std::vector<NalSpan> SplitAnnexB(const uint8_t* data, size_t size);

int H264NalType(const uint8_t* nal) ;
int HevcNalType(const uint8_t* nal);

// The parameter-set NAL units of extradata (an avcC / hvcC record or Annex B units) exactly as
// they stand there, escaped, in order of appearance. Bad records give what was read before.
std::vector<Bytes> ExtradataParameterSets(const uint8_t* data, size_t size, bool hevc);

// Ids read from the start of parameter sets (escaped NAL units, header included); -1 when the
// bytes are too short or the value is out of range.
int H264SpsId(const Bytes& nal);
int H264PpsId(const Bytes& nal, int* sps_id);
int HevcVpsId(const Bytes& nal);

// What an HEVC slice header needs of its SPS and PPS.
struct HevcSpsInfo {
  int sps_id = -1;
  int vps_id = 0;
  int profile_idc = 0;
  int level_idc = 0;
  int chroma_format_idc = 1;
  int separate_colour_plane = 0;
  int width = 0, height = 0;  // coded
  int conf_left = 0, conf_right = 0, conf_top = 0, conf_bottom = 0;  // luma samples
  int bit_depth = 8;
  int bit_depth_chroma = 8;
  int log2_max_poc_lsb = 4;
  int ctb_count = 0;
};
struct HevcPpsInfo {
  int pps_id = -1;
  int sps_id = -1;
  int dependent_slice_segments_enabled = 0;
  int output_flag_present = 0;
  int num_extra_slice_header_bits = 0;
};
bool ReadHevcSps(const Bytes& nal, HevcSpsInfo* sps);
bool ReadHevcPps(const Bytes& nal, HevcPpsInfo* pps);

}  // namespace vt
}  // namespace vlm
