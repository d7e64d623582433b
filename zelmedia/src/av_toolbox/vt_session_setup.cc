// Session start and stop of the asynchronous VideoToolbox decoders, and the records they give
// VideoToolbox.
#include "av_toolbox/vt_session_setup.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "av_toolbox/vt_async_decoder.h"
#include "av_toolbox/vt_nal_units.h"
#include "av_toolbox/vt_status.h"
#include "platform/system/process_info.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vlm {
namespace vt {

namespace {

void PutBE16(std::vector<uint8_t>* out, size_t value) {
  out->push_back(static_cast<uint8_t>((value >> 8) & 0xff));
  out->push_back(static_cast<uint8_t>(value & 0xff));
}

int NalId(const Bytes& nal, bool hevc) {
  if (!hevc) {
    return H264NalType(nal.data()) == 7 ? H264SpsId(nal) : H264PpsId(nal, nullptr);
  }
  switch (HevcNalType(nal.data())) {
    case 32: return HevcVpsId(nal);
    case 33: {
      HevcSpsInfo sps;
      return ReadHevcSps(nal, &sps) ? sps.sps_id : -1;
    }
    default: {
      HevcPpsInfo pps;
      return ReadHevcPps(nal, &pps) ? pps.pps_id : -1;
    }
  }
}

}  // namespace

std::vector<uint8_t> RawParameterSet(const uint8_t* extradata, int size, bool hevc, int type,
                                     int id) {
  std::vector<uint8_t> found;
  if (extradata == nullptr || size <= 0) return found;
  for (const Bytes& nal : ExtradataParameterSets(extradata, static_cast<size_t>(size), hevc)) {
    const int nal_type = hevc ? HevcNalType(nal.data()) : H264NalType(nal.data());
    if (nal_type == type && NalId(nal, hevc) == id) found = nal;
  }
  return found;
}

bool BuildAvcCRecord(void* logctx, const uint8_t* extradata, int size,
                     const uint8_t profile_level[3], std::vector<uint8_t>* record) {
  record->clear();
  if (extradata == nullptr || size <= 0) return false;
  if (extradata[0] == 1) {
    record->assign(extradata, extradata + size);
    return true;
  }
  // Units run from the header byte to the next start code; one zero byte right before
  // 00 00 01 belongs to that start code, other zero bytes stay with the unit.
  std::vector<size_t> starts;
  for (int i = 0; i + 2 < size; ++i) {
    if (extradata[i] == 0 && extradata[i + 1] == 0 && extradata[i + 2] == 1) {
      starts.push_back(static_cast<size_t>(i));
      i += 2;
    }
  }
  Bytes sps, pps;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t begin = starts[k] + 3;
    size_t end = static_cast<size_t>(size);
    if (k + 1 < starts.size()) {
      end = starts[k + 1];
      if (end > begin && extradata[end - 1] == 0) --end;
    }
    if (end <= begin) continue;
    const int type = extradata[begin] & 0x1f;
    if (type == 7) sps.assign(extradata + begin, extradata + end);
    if (type == 8) pps.assign(extradata + begin, extradata + end);
  }
  if (sps.empty() || pps.empty() || sps.size() > 0xffff || pps.size() > 0xffff) return false;
  if (pps.size() >= 2 && pps[pps.size() - 2] == 0x80 && pps.back() == 0x00) {
    pps.pop_back();
    av_log(logctx, AV_LOG_INFO, "drop tailing 0x00\n");
  }
  // Emulation prevention stays: these are the stream's parameter sets, escaped.
  record->push_back(0x01);
  record->insert(record->end(), profile_level, profile_level + 3);
  record->push_back(0xFF);  // 4-byte NAL lengths
  record->push_back(0xE1);  // one SPS
  PutBE16(record, sps.size());
  record->insert(record->end(), sps.begin(), sps.end());
  record->push_back(0x01);  // one PPS
  PutBE16(record, pps.size());
  record->insert(record->end(), pps.begin(), pps.end());
  return true;
}

bool BuildHvcCRecord(const uint8_t* extradata, int size, const HEVCVPS& vps, const HEVCSPS& sps,
                     const HEVCPPS& pps, std::vector<uint8_t>* record) {
  record->clear();
  const Bytes vps_nal = RawParameterSet(extradata, size, true, 32, vps.vps_id);
  const Bytes sps_nal = RawParameterSet(extradata, size, true, 33, sps.sps_id);
  std::map<int, Bytes> all_pps;
  for (const Bytes& nal : ExtradataParameterSets(extradata, static_cast<size_t>(size), true)) {
    if (HevcNalType(nal.data()) != 34) continue;
    const int id = NalId(nal, true);
    if (id >= 0 && nal.size() <= 0xffff) all_pps[id] = nal;
  }
  if (vps_nal.empty() || sps_nal.empty() || all_pps.empty() || vps_nal.size() > 0xffff ||
      sps_nal.size() > 0xffff) {
    return false;
  }
  const HEVCProfileTierLevel& ptl = sps.ptl;
  const int mss = sps.min_spatial_segmentation_idc & 0x0fff;
  int parallelism = 1;
  if (mss == 0 || (pps.entropy_coding_sync_enabled_flag && pps.tiles_enabled_flag)) {
    parallelism = 0;
  } else if (pps.entropy_coding_sync_enabled_flag) {
    parallelism = 3;
  } else if (pps.tiles_enabled_flag) {
    parallelism = 2;
  }
  std::vector<uint8_t>& r = *record;
  r.push_back(0x01);
  r.push_back(static_cast<uint8_t>((ptl.profile_space << 6) | (ptl.tier_flag << 5) |
                                   (ptl.profile_idc & 0x1f)));
  for (int shift = 24; shift >= 0; shift -= 8) {
    r.push_back(static_cast<uint8_t>((ptl.profile_compatibility_flags >> shift) & 0xff));
  }
  r.push_back(static_cast<uint8_t>((ptl.progressive_source_flag << 7) |
                                   (ptl.interlaced_source_flag << 6) |
                                   (ptl.non_packed_constraint_flag << 5) |
                                   (ptl.frame_only_constraint_flag << 4)));
  r.insert(r.end(), 5, 0);
  r.push_back(static_cast<uint8_t>(ptl.level_idc));
  // 4 reserved bits, then the 12-bit min_spatial_segmentation_idc.
  r.push_back(static_cast<uint8_t>(0xF0 | (mss >> 8)));
  r.push_back(static_cast<uint8_t>(mss & 0xff));
  r.push_back(static_cast<uint8_t>(0xFC | parallelism));
  r.push_back(static_cast<uint8_t>(0xFC | (sps.chroma_format_idc & 3)));
  // 5 reserved bits, then a 3-bit depth: 0xFC would turn 10 bits into 14 for a reader.
  r.push_back(static_cast<uint8_t>(0xF8 | ((sps.bit_depth_luma - 8) & 7)));
  r.push_back(static_cast<uint8_t>(0xF8 | ((sps.bit_depth_chroma - 8) & 7)));
  PutBE16(&r, 0);  // avgFrameRate
  r.push_back(static_cast<uint8_t>(((sps.max_sub_layers & 7) << 3) |
                                   ((sps.temporal_id_nesting_flag & 1) << 2) | 3));
  r.push_back(3);  // arrays: VPS, SPS, PPS
  r.push_back(0xA0);
  PutBE16(&r, 1);
  PutBE16(&r, vps_nal.size());
  r.insert(r.end(), vps_nal.begin(), vps_nal.end());
  r.push_back(0xA1);
  PutBE16(&r, 1);
  PutBE16(&r, sps_nal.size());
  r.insert(r.end(), sps_nal.begin(), sps_nal.end());
  r.push_back(0xA2);
  PutBE16(&r, all_pps.size());
  for (const auto& entry : all_pps) {
    PutBE16(&r, entry.second.size());
    r.insert(r.end(), entry.second.begin(), entry.second.end());
  }
  return true;
}

// ---- session start and stop ----

namespace {

struct CFOwner {
  explicit CFOwner(CFTypeRef object = nullptr) : object(object) {}
  ~CFOwner() {
    if (object) CFRelease(object);
  }
  CFOwner(const CFOwner&) = delete;
  CFOwner& operator=(const CFOwner&) = delete;
  CFTypeRef object;
};

CFMutableDictionaryRef NewDictionary() {
  return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

void SetInt(CFMutableDictionaryRef dictionary, CFStringRef key, int64_t value) {
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
  CFDictionarySetValue(dictionary, key, number);
  CFRelease(number);
}

AVRational FrameRate(uint32_t num_units_in_tick, uint32_t time_scale) {
  AVRational rate{0, 1};
  if (num_units_in_tick != 0 && time_scale != 0) {
    av_reduce(&rate.num, &rate.den, time_scale, num_units_in_tick, 1 << 30);
  }
  return rate;
}

enum class Range { kNone, kLimited, kFull };

bool HevcParameterSetCallAvailable() {
  NSProcessInfo* info = NSProcessInfo::processInfo();
  if (info == nullptr) return true;
  return info->operatingSystemVersion().majorVersion >= 11;
}

struct ParameterSets {
  ~ParameterSets() {
    av_buffer_unref(&vps);
    av_buffer_unref(&sps);
    av_buffer_unref(&pps);
  }
  AVBufferRef* vps = nullptr;
  AVBufferRef* sps = nullptr;
  AVBufferRef* pps = nullptr;
};

// H.264: record and settings from the SPS (steps of the avcC path). Returns the signalled range.
Range SetUpH264(AVCodecContext* avctx, VTAsyncDecoder* s, std::vector<uint8_t>* record) {
  ParameterSets sets;
  if (avctx->extradata_size <= 0 ||
      av_h264_extradata_parse(avctx, avctx->extradata, avctx->extradata_size, &sets.sps,
                              &sets.pps) < 0 ||
      sets.sps == nullptr) {
    return Range::kNone;
  }
  const auto& sps = *reinterpret_cast<const H264SPS*>(sets.sps->data);
  const uint8_t profile_level[3] = {sps.data[1], sps.data[2], sps.data[3]};
  BuildAvcCRecord(avctx, avctx->extradata, avctx->extradata_size, profile_level, record);

  const int coded_width = 16 * sps.mb_width;
  const int coded_height = 16 * sps.mb_height;
  const int width = coded_width - sps.crop_left - sps.crop_right;
  const int height = coded_height - sps.crop_top - sps.crop_bottom;
  if (width != avctx->width || height != avctx->height) {
    av_log(avctx, AV_LOG_INFO, "video size changed, %dx%d->%dx%d\n", avctx->width, avctx->height,
           width, height);
  }
  avctx->coded_width = coded_width;
  avctx->coded_height = coded_height;
  avctx->width = width;
  avctx->height = height;
  if (sps.colorspace != AVCOL_SPC_UNSPECIFIED) {
    avctx->colorspace = static_cast<AVColorSpace>(sps.colorspace);
  }
  Range range = Range::kNone;
  if (sps.video_signal_type_present_flag) range = sps.full_range ? Range::kFull : Range::kLimited;

  const std::string& name = s->options.cv_pix_fmt_type;
  const OSType named = PixelFormatFromName(name);
  if (name == "auto") {
    s->cv_pix_fmt = range == Range::kFull ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                                          : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    if (range != Range::kNone) {
      avctx->color_range = range == Range::kFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
  } else if (named != 0) {
    s->cv_pix_fmt = named;
    const bool full = named == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange ||
                      named == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange;
    avctx->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  } else {
    av_log(avctx, AV_LOG_ERROR, "unsupported cv_pix_fmt_type: %s\n", name.c_str());
    s->cv_pix_fmt = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    avctx->color_range = AVCOL_RANGE_MPEG;
  }
  if (sps.ref_frame_count > 1) s->use_poc_order = 1;
  const int reorder = sps.num_reorder_frames;
  if (reorder >= 1) {
    if (reorder >= 11) {
      s->reorder_depth = 10;
      av_log(avctx, AV_LOG_INFO, "assume num_reorder_frames: 10, origin value: %d\n", reorder);
    } else if (reorder <= 4) {
      s->reorder_depth = 5;
      av_log(avctx, AV_LOG_INFO, "assume num_reorder_frames: %d, origin value: %d\n", 5, reorder);
    } else {
      s->reorder_depth = reorder;
    }
  }
  return range;
}

Range SetUpHevc(AVCodecContext* avctx, VTAsyncDecoder* s, std::vector<uint8_t>* record) {
  ParameterSets sets;
  if (avctx->extradata_size <= 0 ||
      av_h265_extradata_parse2(avctx, avctx->extradata, avctx->extradata_size, &sets.vps,
                               &sets.sps, &sets.pps) < 0) {
    return Range::kNone;
  }
  if (sets.vps == nullptr || sets.sps == nullptr || sets.pps == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "Could not extract VPS/PPS/SPS from extradata");
    return Range::kNone;
  }
  const auto& vps = *reinterpret_cast<const HEVCVPS*>(sets.vps->data);
  const auto& sps = *reinterpret_cast<const HEVCSPS*>(sets.sps->data);
  const auto& pps = *reinterpret_cast<const HEVCPPS*>(sets.pps->data);
  BuildHvcCRecord(avctx->extradata, avctx->extradata_size, vps, sps, pps, record);

  avctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  avctx->coded_width = sps.width;
  avctx->coded_height = sps.height;
  avctx->width = sps.width - sps.output_window.left - sps.output_window.right;
  avctx->height = sps.height - sps.output_window.top - sps.output_window.bottom;
  avctx->has_b_frames = sps.temporal_layer[std::clamp(sps.max_sub_layers - 1, 0, 6)].num_reorder_pics;
  avctx->profile = sps.ptl.profile_idc;
  avctx->level = sps.ptl.level_idc;
  avctx->sample_aspect_ratio = sps.sar;
  const Range range = (sps.video_signal_type_present_flag && sps.full_range) ? Range::kFull
                                                                              : Range::kLimited;
  avctx->color_range = range == Range::kFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (sps.colour_description_present_flag) {
    avctx->color_primaries = static_cast<AVColorPrimaries>(sps.colour_primaries);
    avctx->color_trc = static_cast<AVColorTransferCharacteristic>(sps.transfer_characteristic);
    avctx->colorspace = static_cast<AVColorSpace>(sps.matrix_coeffs);
  } else {
    avctx->color_primaries = AVCOL_PRI_UNSPECIFIED;
    avctx->color_trc = AVCOL_TRC_UNSPECIFIED;
    avctx->colorspace = AVCOL_SPC_UNSPECIFIED;
  }
  AVRational rate{0, 1};
  if (vps.vps_id != sps.vps_id) {
    av_log(avctx, AV_LOG_ERROR, "Error missing vps with sps->vps_id = %d", sps.vps_id);
  } else if (vps.timing_info_present_flag) {
    rate = FrameRate(vps.num_units_in_tick, vps.time_scale);
  }
  if (rate.num == 0 && sps.vui_timing_info_present_flag) {
    rate = FrameRate(sps.num_units_in_tick, sps.time_scale);
  }
  if (rate.num != 0) avctx->framerate = rate;

  const std::string& name = s->options.cv_pix_fmt_type;
  struct Forced {
    OSType format;
    AVColorRange range;
    const char* message;
  };
  static const Forced kForced[] = {
      {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AVCOL_RANGE_MPEG,
       "force nv12 fullrange to videorange\n"},
      {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, AVCOL_RANGE_JPEG,
       "force nv12 videorange to fullrange\n"},
      {kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, AVCOL_RANGE_MPEG,
       "force nv12 10bit fullrange to videorange\n"},
      {kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, AVCOL_RANGE_JPEG,
       "force nv12 10bit videorange to fullrange\n"},
  };
  const OSType named = PixelFormatFromName(name);
  for (const Forced& forced : kForced) {
    if (named != forced.format) continue;
    s->cv_pix_fmt = forced.format;
    if (avctx->color_range != forced.range) {
      av_log(avctx, AV_LOG_WARNING, "%s", forced.message);
      avctx->color_range = forced.range;
    }
    return range;
  }
  const bool full = avctx->color_range == AVCOL_RANGE_JPEG;
  s->bit_depth = static_cast<uint32_t>(sps.bit_depth_luma);
  if (sps.bit_depth_luma == 10 && s->options.force_10bit_output_nv12) {
    av_log(avctx, AV_LOG_WARNING, "force videotoolboxasync decode 10bit to nv12\n");
    s->cv_pix_fmt = full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                         : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  } else if (sps.bit_depth_luma == 10) {
    s->cv_pix_fmt = full ? kCVPixelFormatType_420YpCbCr10BiPlanarFullRange
                         : kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
  } else {
    s->cv_pix_fmt = full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                         : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  }
  return range;
}

// The format description straight from the parameter sets, as they stand in the extradata.
int DescriptionFromParameterSets(AVCodecContext* avctx, VTAsyncDecoder* s) {
  av_log(avctx, AV_LOG_INFO, "create cm format descriptionref from extradata\n");
  ParameterSets sets;
  const bool hevc = avctx->codec_id == AV_CODEC_ID_HEVC;
  int ret = 0;
  if (avctx->codec_id == AV_CODEC_ID_H264) {
    ret = av_h264_extradata_parse(avctx, avctx->extradata, avctx->extradata_size, &sets.sps,
                                  &sets.pps);
    if (ret < 0 || sets.sps == nullptr || sets.pps == nullptr) {
      av_log(avctx, AV_LOG_ERROR, "parse h264 extradata failed, ret: %d, sps: %p, pps: %p\n", ret,
             static_cast<void*>(sets.sps), static_cast<void*>(sets.pps));
      return -1;
    }
  } else if (hevc) {
    ret = av_h265_extradata_parse2(avctx, avctx->extradata, avctx->extradata_size, &sets.vps,
                                   &sets.sps, &sets.pps);
    if (ret < 0 || sets.sps == nullptr || sets.pps == nullptr || sets.vps == nullptr) {
      av_log(avctx, AV_LOG_ERROR,
             "parse h265 extradata failed, ret: %d, sps: %p, pps: %p, vps:%p\n", ret,
             static_cast<void*>(sets.sps), static_cast<void*>(sets.pps),
             static_cast<void*>(sets.vps));
      return -1;
    }
  } else {
    av_log(avctx, AV_LOG_ERROR, "invalid codec: %s\n", avcodec_get_name(avctx->codec_id));
    return -1;
  }
  std::vector<Bytes> nals;
  if (hevc) {
    nals.push_back(RawParameterSet(avctx->extradata, avctx->extradata_size, true, 32,
                                   reinterpret_cast<const HEVCVPS*>(sets.vps->data)->vps_id));
    nals.push_back(RawParameterSet(avctx->extradata, avctx->extradata_size, true, 33,
                                   reinterpret_cast<const HEVCSPS*>(sets.sps->data)->sps_id));
    nals.push_back(RawParameterSet(avctx->extradata, avctx->extradata_size, true, 34,
                                   reinterpret_cast<const HEVCPPS*>(sets.pps->data)->pps_id));
  } else {
    nals.push_back(RawParameterSet(avctx->extradata, avctx->extradata_size, false, 7,
                                   reinterpret_cast<const H264SPS*>(sets.sps->data)->sps_id));
    nals.push_back(RawParameterSet(avctx->extradata, avctx->extradata_size, false, 8,
                                   reinterpret_cast<const H264PPS*>(sets.pps->data)->pps_id));
  }
  std::vector<const uint8_t*> pointers;
  std::vector<size_t> sizes;
  for (const Bytes& nal : nals) {
    pointers.push_back(nal.data());
    sizes.push_back(nal.size());
  }
  const OSStatus status =
      hevc ? CMVideoFormatDescriptionCreateFromHEVCParameterSets(
                 nullptr, pointers.size(), pointers.data(), sizes.data(), 4, nullptr,
                 &s->format_description)
           : CMVideoFormatDescriptionCreateFromH264ParameterSets(
                 nullptr, pointers.size(), pointers.data(), sizes.data(), 4,
                 &s->format_description);
  if (status != noErr) {
    av_log(avctx, AV_LOG_INFO, "create cm format descriptionref from extradata failed: %d\n",
           status);
    return -1;
  }
  return 0;
}

}  // namespace

OSType PixelFormatFromName(const std::string& name) {
  if (name == "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange") {
    return kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  }
  if (name == "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange") {
    return kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  }
  if (name == "kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange") {
    return kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
  }
  if (name == "kCVPixelFormatType_420YpCbCr10BiPlanarFullRange") {
    return kCVPixelFormatType_420YpCbCr10BiPlanarFullRange;
  }
  return 0;
}

const char* PixelFormatLongName(OSType format) {
  switch (format) {
    case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
      return "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange";
    case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
      return "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange";
    case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
      return "kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange";
    case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
      return "kCVPixelFormatType_420YpCbCr10BiPlanarFullRange";
    default: return "unknown";
  }
}

int videotoolboxasync_start_session(AVCodecContext* avctx, VTAsyncDecoder* s) {
  if (s == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "context is not set\n");
    return -1;
  }
  s->key_frame_submitted = 0;
  s->last_output_poc = -1;
  s->poc_base = 0;
  s->max_poc = 0;
  s->dropped_count = 0;
  s->last_output_pts = AV_NOPTS_VALUE;

  const bool hevc = avctx->codec_id == AV_CODEC_ID_HEVC;
  CFOwner specification_owner(NewDictionary());
  auto decoder_specification = static_cast<CFMutableDictionaryRef>(const_cast<void*>(specification_owner.object));
  CFOwner atoms_owner(NewDictionary());
  auto atoms = static_cast<CFMutableDictionaryRef>(const_cast<void*>(atoms_owner.object));
  s->codec_type = hevc ? kCMVideoCodecType_HEVC : kCMVideoCodecType_H264;
  CFDictionarySetValue(decoder_specification,
                       hevc ? kVTVideoDecoderSpecification_EnableHardwareAcceleratedVideoDecoder
                            : kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder,
                       kCFBooleanTrue);

  std::vector<uint8_t> record;
  Range range = Range::kNone;
  if (hevc) {
    range = SetUpHevc(avctx, s, &record);
  } else if (avctx->extradata_size > 0) {
    range = SetUpH264(avctx, s, &record);
  }
  if (range == Range::kFull) {
    av_log(avctx, AV_LOG_INFO,
           "set videotoolboxasync kCMFormatDescriptionExtension_FullRangeVideo to true\n");
    CFDictionarySetValue(decoder_specification, kCMFormatDescriptionExtension_FullRangeVideo, kCFBooleanTrue);
  }
  if (!record.empty()) {
    CFOwner data(CFDataCreate(nullptr, record.data(), static_cast<CFIndex>(record.size())));
    CFDictionarySetValue(atoms, hevc ? CFSTR("hvcC") : CFSTR("avcC"), data.object);
  }
  CFDictionarySetValue(decoder_specification, kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, atoms);

  const int option = s->options.cm_video_format_description_create_from_extradata;
  const bool bt2020 =
      avctx->colorspace == AVCOL_SPC_BT2020_NCL || avctx->colorspace == AVCOL_SPC_BT2020_CL;
  bool from_parameter_sets = option == 1 || (option == -1 && bt2020);
  if (from_parameter_sets && hevc && !HevcParameterSetCallAvailable()) {
    av_log(avctx, AV_LOG_WARNING,
           "cm_video_format_description_create_from_extradata not available in current "
           "environment\n");
    from_parameter_sets = false;
  }
  int ret = 0;
  if (from_parameter_sets) {
    ret = DescriptionFromParameterSets(avctx, s);
  } else if (CMVideoFormatDescriptionCreate(nullptr, s->codec_type, avctx->width, avctx->height,
                                            decoder_specification, &s->format_description) != noErr) {
    ret = -1;
  }
  if (ret < 0 || s->format_description == nullptr) {
    av_log(avctx, AV_LOG_ERROR, "format description creation failed\n");
    return -1;
  }

  av_log(avctx, AV_LOG_INFO, "cv_pix_fmt_type: %s\n", PixelFormatLongName(s->cv_pix_fmt));
  if (s->cv_pix_width >= 1 && s->cv_pix_height >= 1) {
    av_log(avctx, AV_LOG_INFO, "cv_pix_width: %d cv_pix_height %d \n", s->cv_pix_width,
           s->cv_pix_height);
  } else {
    s->cv_pix_width = avctx->width;
    s->cv_pix_height = avctx->height;
  }
  CFOwner attributes_owner(NewDictionary());
  auto attributes = static_cast<CFMutableDictionaryRef>(const_cast<void*>(attributes_owner.object));
  if (s->cv_pix_fmt != 0) SetInt(attributes, kCVPixelBufferPixelFormatTypeKey, s->cv_pix_fmt);
  CFOwner surface(NewDictionary());
  CFDictionarySetValue(attributes, kCVPixelBufferIOSurfacePropertiesKey, surface.object);
  SetInt(attributes, kCVPixelBufferWidthKey, s->cv_pix_width);
  SetInt(attributes, kCVPixelBufferHeightKey, s->cv_pix_height);
  CFDictionarySetValue(attributes, kCVPixelBufferIOSurfaceOpenGLTextureCompatibilityKey,
                       kCFBooleanTrue);

  VTDecompressionOutputCallbackRecord handler{s->output_handler, s};
  const OSStatus status = VTDecompressionSessionCreate(nullptr, s->format_description, decoder_specification,
                                                       attributes, &handler, &s->session);
  if (status == noErr && s->bit_depth == 10 && s->options.force_10bit_output_nv12) {
    av_log(avctx, AV_LOG_INFO, "convert hdr to sdr\n");
    CFOwner transfer_owner(NewDictionary());
    auto transfer = static_cast<CFMutableDictionaryRef>(const_cast<void*>(transfer_owner.object));
    CFDictionarySetValue(transfer, kVTPixelTransferPropertyKey_DestinationColorPrimaries,
                         kCVImageBufferColorPrimaries_ITU_R_709_2);
    CFDictionarySetValue(transfer, kVTPixelTransferPropertyKey_DestinationTransferFunction,
                         kCVImageBufferTransferFunction_ITU_R_709_2);
    CFDictionarySetValue(transfer, kVTPixelTransferPropertyKey_DestinationYCbCrMatrix,
                         kCVImageBufferYCbCrMatrix_ITU_R_709_2);
    const OSStatus set = VTSessionSetProperty(reinterpret_cast<VTSessionRef>(s->session),
                                              kVTDecompressionPropertyKey_PixelTransferProperties,
                                              transfer);
    if (set != noErr) av_log(avctx, AV_LOG_WARNING, "set vt colorspace to 709 failed: %d\n", set);
    av_log(avctx, AV_LOG_INFO, "change avctx's color info to 709\n");
    avctx->color_primaries = AVCOL_PRI_BT709;
    avctx->color_trc = AVCOL_TRC_BT709;
    avctx->colorspace = AVCOL_SPC_BT709;
  }
  switch (status) {
    case 0: return 0;
    case -12913:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox session not available.\n");
      return AVERROR(ENOSYS);
    case -12911:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox malfunction.\n");
      return AVERROR(EINVAL);
    case -12910:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox does not support this format.\n");
      return AVERROR(ENOSYS);
    case -12909:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox reported invalid data.\n");
      return AVERROR_INVALIDDATA;
    case -12906:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox decoder for this format not found.\n");
      return AVERROR(ENOSYS);
    default:
      av_log(avctx, AV_LOG_ERROR, "Unknown VideoToolbox session creation error %d\n", status);
      return AVERROR_UNKNOWN;
  }
}

void videotoolboxasync_stop_session(AVCodecContext*, VTAsyncDecoder* s, bool discard_queue) {
  if (s == nullptr) return;
  if (discard_queue) {
    std::lock_guard<std::mutex> lock(s->mutex);
    ++s->generation;
    for (VTAsyncFrameRecord* record : s->queue) {
      CVPixelBufferRelease(record->image);
      delete record;
    }
    s->queue.clear();
  }
  if (s->session) {
    VTDecompressionSessionWaitForAsynchronousFrames(s->session);
    VTDecompressionSessionInvalidate(s->session);
    CFRelease(s->session);
    s->session = nullptr;
  }
  if (s->format_description) {
    CFRelease(s->format_description);
    s->format_description = nullptr;
  }
  s->key_frame_submitted = 0;
}

}  // namespace vt
}  // namespace vlm
