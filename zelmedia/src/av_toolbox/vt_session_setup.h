// The sample-description records VideoToolbox is given for H.264 and HEVC (ISO/IEC 14496-15
// AVCDecoderConfigurationRecord "avcC" and HEVCDecoderConfigurationRecord "hvcC"). Parameter
// sets go into them exactly as they stand in the stream, escaped.
#pragma once

#include <cstdint>
#include <vector>

#include "av_toolbox/parameter_sets.h"

namespace vlm {
namespace vt {

// From avcC extradata (first byte 1): the extradata unchanged. From Annex B: the last SPS and
// the last PPS found (a PPS ending in 80 00 loses the 00), with `profile_level` (profile_idc,
// constraint flags, level_idc) in bytes 1..3. False without an SPS or a PPS.
bool BuildAvcCRecord(void* logctx, const uint8_t* extradata, int size,
                     const uint8_t profile_level[3], std::vector<uint8_t>* record);

// From the chosen VPS, SPS and PPS: the record's fields, then one VPS, one SPS and every PPS of
// the extradata in ascending id, as they stand there. False when the extradata lacks the chosen
// sets.
bool BuildHvcCRecord(const uint8_t* extradata, int size, const HEVCVPS& vps, const HEVCSPS& sps,
                     const HEVCPPS& pps, std::vector<uint8_t>* record);

// The parameter sets with these ids as they stand in the extradata (the last of each id); empty
// when absent. `type` is the NAL type (H.264 7/8, HEVC 32/33/34).
std::vector<uint8_t> RawParameterSet(const uint8_t* extradata, int size, bool hevc, int type,
                                     int id);

}  // namespace vt
}  // namespace vlm
