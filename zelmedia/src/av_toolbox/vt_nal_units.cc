#include "av_toolbox/vt_nal_units.h"

#include "av_toolbox/h2645_bitstream.h"

namespace vlm {
namespace vt {

using h2645::BitReader;

std::vector<NalSpan> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalSpan> units;
  if (data == nullptr) return units;
  auto close = [&](size_t begin, size_t end, size_t start) {
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) units.push_back({data + begin, end - begin, start});
  };
  size_t begin = 0;
  size_t start = 0;
  bool in_unit = false;
  size_t i = 0;
  while (i + 2 < size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (in_unit) close(begin, i, start);
      start = i;
      i += 3;
      begin = i;
      in_unit = true;
      continue;
    }
    ++i;
  }
  if (in_unit) close(begin, size, start);
  return units;
}

int H264NalType(const uint8_t* nal) { return nal[0] & 0x1f; }
int HevcNalType(const uint8_t* nal) { return (nal[0] >> 1) & 0x3f; }

namespace {

bool IsParameterSet(const uint8_t* nal, size_t size, bool hevc) {
  if (size < (hevc ? 3u : 2u)) return false;
  if (hevc) {
    const int type = HevcNalType(nal);
    return type >= 32 && type <= 34;
  }
  const int type = H264NalType(nal);
  return type == 7 || type == 8;
}

// Units of `count` entries, each after a 16-bit length.
bool ReadUnits(const uint8_t* data, size_t size, size_t* pos, int count, bool hevc,
               std::vector<Bytes>* out) {
  for (int i = 0; i < count; ++i) {
    if (size - *pos < 2) return false;
    const size_t length = (static_cast<size_t>(data[*pos]) << 8) | data[*pos + 1];
    *pos += 2;
    if (size - *pos < length) return false;
    if (IsParameterSet(data + *pos, length, hevc)) out->emplace_back(data + *pos, data + *pos + length);
    *pos += length;
  }
  return true;
}

}  // namespace

std::vector<Bytes> ExtradataParameterSets(const uint8_t* data, size_t size, bool hevc) {
  std::vector<Bytes> sets;
  if (data == nullptr || size == 0) return sets;
  const bool record = data[0] == 1 && size > 3 &&
                      !(data[1] == 0 && data[2] == 0) /* not a start code */;
  if (!record) {
    for (const NalSpan& nal : SplitAnnexB(data, size)) {
      if (IsParameterSet(nal.data, nal.size, hevc)) sets.emplace_back(nal.data, nal.data + nal.size);
    }
    return sets;
  }
  size_t pos = 0;
  if (!hevc) {
    if (size < 7) return sets;
    pos = 5;
    const int sps_count = data[pos++] & 0x1f;
    if (!ReadUnits(data, size, &pos, sps_count, false, &sets) || pos >= size) return sets;
    const int pps_count = data[pos++];
    ReadUnits(data, size, &pos, pps_count, false, &sets);
    return sets;
  }
  if (size < 23) return sets;
  pos = 22;
  const int arrays = data[pos++];
  for (int a = 0; a < arrays; ++a) {
    if (size - pos < 3) return sets;
    pos += 1;  // array_completeness, NAL type
    const int count = (data[pos] << 8) | data[pos + 1];
    pos += 2;
    if (!ReadUnits(data, size, &pos, count, true, &sets)) return sets;
  }
  return sets;
}

int H264SpsId(const Bytes& nal) {
  if (nal.size() < 5) return -1;
  const h2645::Rbsp rbsp = h2645::UnescapeNal(nal.data(), nal.size());
  if (rbsp.size() < 5) return -1;
  BitReader br(rbsp.data() + 4, rbsp.size() - 4);
  const uint32_t id = br.Ue();
  return (br.overread() || id >= 32) ? -1 : static_cast<int>(id);
}

int H264PpsId(const Bytes& nal, int* sps_id) {
  if (nal.size() < 2) return -1;
  const h2645::Rbsp rbsp = h2645::UnescapeNal(nal.data(), nal.size());
  if (rbsp.size() < 2) return -1;
  BitReader br(rbsp.data() + 1, rbsp.size() - 1);
  const uint32_t id = br.Ue();
  const uint32_t sps = br.Ue();
  if (br.overread() || id >= 256 || sps >= 32) return -1;
  if (sps_id) *sps_id = static_cast<int>(sps);
  return static_cast<int>(id);
}

int HevcVpsId(const Bytes& nal) { return nal.size() < 3 ? -1 : nal[2] >> 4; }

namespace {

void SkipProfileTierLevel(BitReader& br, int max_sub_layers_minus1, HevcSpsInfo* sps) {
  br.Skip(3);  // profile_space, tier
  sps->profile_idc = static_cast<int>(br.Bits(5));
  br.Skip(32 + 4 + 43 + 1);
  sps->level_idc = static_cast<int>(br.Bits(8));
  int profile_present[8] = {};
  int level_present[8] = {};
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = static_cast<int>(br.Bits(1));
    level_present[i] = static_cast<int>(br.Bits(1));
  }
  if (max_sub_layers_minus1 > 0) {
    for (int i = max_sub_layers_minus1; i < 8; ++i) br.Skip(2);
  }
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) br.Skip(88);
    if (level_present[i]) br.Skip(8);
  }
}

}  // namespace

bool ReadHevcSps(const Bytes& nal, HevcSpsInfo* sps) {
  if (nal.size() < 4) return false;
  const h2645::Rbsp rbsp = h2645::UnescapeNal(nal.data(), nal.size());
  if (rbsp.size() < 4) return false;
  BitReader br(rbsp.data() + 2, rbsp.size() - 2);
  HevcSpsInfo info;
  info.vps_id = static_cast<int>(br.Bits(4));
  const int max_sub_layers_minus1 = static_cast<int>(br.Bits(3));
  if (max_sub_layers_minus1 > 6) return false;
  br.Skip(1);
  SkipProfileTierLevel(br, max_sub_layers_minus1, &info);
  const uint32_t id = br.Ue();
  if (id > 15) return false;
  info.sps_id = static_cast<int>(id);
  info.chroma_format_idc = static_cast<int>(br.Ue());
  if (info.chroma_format_idc > 3) return false;
  if (info.chroma_format_idc == 3) info.separate_colour_plane = static_cast<int>(br.Bits(1));
  const uint32_t width = br.Ue();
  const uint32_t height = br.Ue();
  if (width == 0 || height == 0 || width > 16888 || height > 16888) return false;
  info.width = static_cast<int>(width);
  info.height = static_cast<int>(height);
  if (br.Flag()) {
    const int sub_x = (info.chroma_format_idc == 1 || info.chroma_format_idc == 2) ? 2 : 1;
    const int sub_y = info.chroma_format_idc == 1 ? 2 : 1;
    const uint32_t l = br.Ue(), r = br.Ue(), t = br.Ue(), b = br.Ue();
    if (l > width || r > width || t > height || b > height) return false;
    info.conf_left = static_cast<int>(l) * sub_x;
    info.conf_right = static_cast<int>(r) * sub_x;
    info.conf_top = static_cast<int>(t) * sub_y;
    info.conf_bottom = static_cast<int>(b) * sub_y;
  }
  const uint32_t depth = br.Ue();
  const uint32_t depth_chroma = br.Ue();
  if (depth > 8 || depth_chroma > 8) return false;
  info.bit_depth = static_cast<int>(depth) + 8;
  info.bit_depth_chroma = static_cast<int>(depth_chroma) + 8;
  const uint32_t poc_bits = br.Ue();
  if (poc_bits > 12) return false;
  info.log2_max_poc_lsb = static_cast<int>(poc_bits) + 4;
  const bool ordering_all = br.Flag();
  for (int i = ordering_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    br.Ue();
    br.Ue();
    br.Ue();
  }
  const uint32_t log2_min_cb = br.Ue() + 3;
  const uint32_t log2_ctb = log2_min_cb + br.Ue();
  if (br.overread() || log2_ctb < 4 || log2_ctb > 6) return false;
  const int ctb = 1 << log2_ctb;
  info.ctb_count = ((info.width + ctb - 1) / ctb) * ((info.height + ctb - 1) / ctb);
  *sps = info;
  return true;
}

bool ReadHevcPps(const Bytes& nal, HevcPpsInfo* pps) {
  if (nal.size() < 3) return false;
  const h2645::Rbsp rbsp = h2645::UnescapeNal(nal.data(), nal.size());
  if (rbsp.size() < 3) return false;
  BitReader br(rbsp.data() + 2, rbsp.size() - 2);
  HevcPpsInfo info;
  const uint32_t id = br.Ue();
  const uint32_t sps = br.Ue();
  info.dependent_slice_segments_enabled = static_cast<int>(br.Bits(1));
  info.output_flag_present = static_cast<int>(br.Bits(1));
  info.num_extra_slice_header_bits = static_cast<int>(br.Bits(3));
  if (br.overread() || id > 63) return false;
  info.pps_id = static_cast<int>(id);
  info.sps_id = sps > 15 ? 16 : static_cast<int>(sps);  // 16: out of range, reported at use
  *pps = info;
  return true;
}

}  // namespace vt
}  // namespace vlm
