/*
 * Tests how H.264 and HEVC parameter sets, and the colour description inside them, are read from
 * codec extradata. One half encodes short clips with x264 and x265 and compares the parsed fields
 * with what FFmpeg reports for the same stream. The other half writes SPS, PPS and VPS bit by bit,
 * wraps them as avcC, hvcC or Annex B, and checks chosen fields, fallbacks and failures. Both
 * halves go through the same parse helpers, which take ownership of the returned buffer
 * references, and start colour lookups from a sentinel value so that an unwanted write shows.
 */
#include "av_toolbox/parameter_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "av_toolbox/CodecUtils.h"
#include "av_toolbox/test/av_test_support.h"
#include "iosource/ffmpeg_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/pixdesc.h>
}

namespace vlm {
namespace {

using codecutils::ColorInfo;
using codecutils::RetriveColorInfoFromExtraData;
using test::LogCapture;
using test::MediaFixtures;

// Deleter that gives up one reference. av_buffer_unref wants the address of a pointer so it can
// null it; here that is the by-value parameter, so the copy is nulled and the unique_ptr is left
// to manage its own pointer.
struct Unref {
  void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using Ref = std::unique_ptr<AVBufferRef, Unref>;

// Views the buffer's bytes as the parsed struct, or returns null when there is no reference. The
// result borrows from the Ref, so the Ref has to outlive each use of the pointer.
template <typename T>
const T* As(const Ref& ref) {
  return ref ? reinterpret_cast<const T*>(ref->data) : nullptr;
}

// Result of one H.264 lookup: the return code plus owned references. Sps() and Pps() point into
// those references, so keep the struct in a named variable; calling Sps() on a temporary leaves a
// dangling pointer.
struct H264Sets {
  int ret;
  Ref sps, pps;
  const H264SPS* Sps() const { return As<H264SPS>(sps); }
  const H264PPS* Pps() const { return As<H264PPS>(pps); }
};

// The raw out-pointers start as null and are wrapped whatever the return code is, so a failed
// parse yields null accessors and anything that was handed back is still released.
H264Sets ParseH264(const std::vector<uint8_t>& extradata) {
  AVBufferRef* sps = nullptr;
  AVBufferRef* pps = nullptr;
  const int ret = av_h264_extradata_parse(nullptr, extradata.data(),
                                          static_cast<int>(extradata.size()), &sps, &pps);
  return H264Sets{ret, Ref(sps), Ref(pps)};
}

// HEVC counterpart of H264Sets with the VPS added; the same lifetime rule applies to its
// accessors.
struct HevcSets {
  int ret;
  Ref vps, sps, pps;
  const HEVCVPS* Vps() const { return As<HEVCVPS>(vps); }
  const HEVCSPS* Sps() const { return As<HEVCSPS>(sps); }
  const HEVCPPS* Pps() const { return As<HEVCPPS>(pps); }
};

// Uses the parse2 variant because that one also returns the VPS; the plain variant is exercised
// separately in the encoded-stream test.
HevcSets ParseHevc(const std::vector<uint8_t>& extradata) {
  AVBufferRef* vps = nullptr;
  AVBufferRef* sps = nullptr;
  AVBufferRef* pps = nullptr;
  const int ret = av_h265_extradata_parse2(nullptr, extradata.data(),
                                           static_cast<int>(extradata.size()), &vps, &sps, &pps);
  return HevcSets{ret, Ref(vps), Ref(sps), Ref(pps)};
}

// Sentinel for "the callee wrote nothing". FFmpeg's colour enumerators are not negative, so -7
// cannot be confused with a real result, not even with "unspecified".
constexpr ColorInfo kUntouched{-7, -7, -7, -7};

// Compares field by field, so a difference in one of the four values is enough to fail.
bool SameColour(const ColorInfo& a, const ColorInfo& b) {
  return a.color_range == b.color_range && a.color_space == b.color_space &&
         a.color_primaries == b.color_primaries && a.color_trc == b.color_trc;
}

// Prints the raw enum numbers for failure messages, in the order range, space, primaries, trc.
std::string Text(const ColorInfo& c) {
  return "range " + std::to_string(c.color_range) + " space " + std::to_string(c.color_space) +
         " primaries " + std::to_string(c.color_primaries) + " trc " + std::to_string(c.color_trc);
}

// ---------------------------------------------------------------------------------------------
// Streams encoded with x264 and x265: colour, and the SPS fields against FFmpeg's own reading.

struct EncodedCase {
  const char* name;  // fixture file; its extension picks MP4 (avcC/hvcC) or raw Annex B
  AVCodecID codec;
  // Frame size as "WxH", handed to the test source. 330x250 is not a multiple of 16, so H.264 has
  // to code 336x256 and signal cropping.
  std::string size;
  std::vector<std::string> args;
  // When false, the colour member below is ignored and the lookup is expected to fail with a
  // warning.
  bool has_colour;
  ColorInfo colour;
  bool hrd = false;  // the stream carries HRD parameters in its VUI
};

// Builds the table of streams. Between them the rows vary container, chroma format, bit depth,
// interlacing, cropping, sample aspect ratio, HRD and colour, so that optional SPS fields ahead of
// and behind the colour description change position.
std::vector<EncodedCase> EncodedCases() {
  // The aspect ratio is set with a filter rather than an encoder option; the encoder picks it up
  // from the frames and writes it to the VUI. The default 1/1 gives square pixels.
  const auto x264 = [](const char* pix_fmt, const std::string& params,
                       const char* sar = "1/1") {
    return std::vector<std::string>{"-vf", std::string("setsar=") + sar, "-pix_fmt", pix_fmt,
                                    "-c:v", "libx264", "-g", "30", "-x264-params", params};
  };
  // Same shape as the x264 helper. The log-level prefix means that params is appended after a
  // colon, so it must not begin with one.
  const auto x265 = [](const char* pix_fmt, const std::string& params,
                       const char* sar = "1/1") {
    return std::vector<std::string>{"-vf", std::string("setsar=") + sar, "-pix_fmt", pix_fmt,
                                    "-c:v", "libx265", "-g", "30", "-x265-params",
                                    "log-level=error:" + params};
  };
  // Both HRD strings begin with a colon because they are appended to a parameter list that is not
  // empty. HRD needs a VBV rate and buffer size, hence the two 800 values.
  const std::string hrd264 = ":nal-hrd=vbr:vbv-maxrate=800:vbv-bufsize=800";
  const std::string hrd265 = ":hrd=1:vbv-maxrate=800:vbv-bufsize=800";
  return {
      {"h264_709_full.mp4", AV_CODEC_ID_H264, "320x240",
       x264("yuv420p", "colorprim=bt709:transfer=bt709:colormatrix=bt709:fullrange=on"), true,
       {AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709}},
      {"h264_601_limited.h264", AV_CODEC_ID_H264, "320x240",
       x264("yuv420p",
            "colorprim=smpte170m:transfer=smpte170m:colormatrix=smpte170m:fullrange=off"),
       true, {AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M}},
      {"h264_2020_pq_10bit.mp4", AV_CODEC_ID_H264, "320x240",
       x264("yuv420p10le", "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"), true,
       {AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084}},
      {"h264_444_interlaced.mp4", AV_CODEC_ID_H264, "320x240",
       x264("yuv444p",
            "interlaced=1:colorprim=bt470bg:transfer=bt470bg:colormatrix=bt470bg:fullrange=on"),
       true, {AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, AVCOL_TRC_GAMMA28}},
      {"h264_crop_sar_hrd.h264", AV_CODEC_ID_H264, "330x250",
       x264("yuv420p", "bframes=2" + hrd264, "7/5"), false, {}, true},
      {"h264_sar43_hrd_709.mp4", AV_CODEC_ID_H264, "320x240",
       x264("yuv422p", "colorprim=bt709:transfer=bt709:colormatrix=bt709" + hrd264, "4/3"),
       true, {AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709}, true},
      {"hevc_709_full.mp4", AV_CODEC_ID_HEVC, "320x240",
       x265("yuv420p", "colorprim=bt709:transfer=bt709:colormatrix=bt709:range=full"), true,
       {AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709}},
      {"hevc_2020_hlg_10bit.hevc", AV_CODEC_ID_HEVC, "320x240",
       x265("yuv420p10le", "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc"), true,
       {AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67}},
      {"hevc_default.mp4", AV_CODEC_ID_HEVC, "320x240", x265("yuv420p", "repeat-headers=0"),
       false, {}},
      {"hevc_444_crop_sar_hrd.mp4", AV_CODEC_ID_HEVC, "330x250",
       x265("yuv444p",
            "colorprim=bt470bg:transfer=smpte170m:colormatrix=bt470bg:range=limited" + hrd265,
            "7/5"),
       true, {AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M},
       true},
      {"hevc_422_10bit_crop.hevc", AV_CODEC_ID_HEVC, "330x250",
       x265("yuv422p10le", "colorprim=bt709:transfer=bt709:colormatrix=bt709:range=full"), true,
       {AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709}},
  };
}

// Fixture that encodes one case and opens the result. par_ points into media_, so media_ must stay
// alive for as long as par_ is used; extradata_ is a separate copy of the bytes.
class EncodedStreams : public testing::TestWithParam<EncodedCase> {
 protected:
  void SetUp() override {
    InitFFmpeg();
    const EncodedCase& c = GetParam();
    std::vector<std::string> args = MediaFixtures::TestSource(c.size);
    // The case's encoder options go after the source's own arguments, since ffmpeg applies output
    // options to the output that follows them.
    args.insert(args.end(), c.args.begin(), c.args.end());
    media_ = std::make_unique<test::OpenedMedia>(MediaFixtures::Get().Make(c.name, args));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use par_ and
    // extradata_ without checking them again.
    ASSERT_NE(media_->video(), nullptr);
    par_ = media_->video()->codecpar;
    ASSERT_EQ(par_->codec_id, c.codec);
    ASSERT_GT(par_->extradata_size, 0);
    extradata_.assign(par_->extradata, par_->extradata + par_->extradata_size);
  }

  // What FFmpeg itself reads from the stream.
  const AVPixFmtDescriptor* Format() const {
    // Returns null for a pixel format FFmpeg does not know; the caller asserts on that before
    // using it.
    return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par_->format));
  }

  std::unique_ptr<test::OpenedMedia> media_;
  const AVCodecParameters* par_ = nullptr;
  std::vector<uint8_t> extradata_;
};

TEST_P(EncodedStreams, ColourInformationIsTheEncodersSetting) {
  const EncodedCase& c = GetParam();
  // Starting from the sentinel lets the failing branch prove that the caller's values were left
  // alone.
  ColorInfo info = kUntouched;
  LogCapture capture;
  const bool found = RetriveColorInfoFromExtraData(extradata_.data(),
                                                   static_cast<int>(extradata_.size()), c.codec,
                                                   info);
  // The capture ends before the first expectation, so the text holds just what the lookup logged.
  const std::string out = capture.Stop();
  EXPECT_EQ(found, c.has_colour) << out;
  if (c.has_colour) {
    EXPECT_TRUE(SameColour(info, c.colour)) << Text(info) << " expected " << Text(c.colour);
    EXPECT_EQ(out, "");
    // FFmpeg's own reading of the stream agrees.
    EXPECT_EQ(info.color_range, par_->color_range);
    EXPECT_EQ(info.color_space, par_->color_space);
    EXPECT_EQ(info.color_primaries, par_->color_primaries);
    EXPECT_EQ(info.color_trc, par_->color_trc);
  } else {
    // The failure branch covers streams whose encoder was given no colour options: the values stay
    // as they were, and a warning-level line from CodecUtils.cc gives the reason.
    EXPECT_TRUE(SameColour(info, kUntouched));
    EXPECT_NE(out.find(" W CodecUtils.cc:"), std::string::npos) << out;
    EXPECT_NE(out.find("sps does not contain color info\n"), std::string::npos) << out;
  }
}

TEST_P(EncodedStreams, SequenceParametersMatchFFmpegsReading) {
  const EncodedCase& c = GetParam();
  const AVPixFmtDescriptor* format = Format();
  ASSERT_NE(format, nullptr);
  // Derives chroma_format_idc from the chroma shifts: fewer than three components is 0 (grey), no
  // horizontal shift is 3 (4:4:4), no vertical shift is 2 (4:2:2), else 1 (4:2:0). The width test
  // must come first, because 4:4:4 has no vertical shift either and would otherwise be taken for
  // 4:2:2.
  const int chroma_format_idc = format->nb_components < 3 ? 0
                                : format->log2_chroma_w == 0 ? 3
                                : format->log2_chroma_h == 0 ? 2
                                                             : 1;
  if (c.codec == AV_CODEC_ID_H264) {
    const H264Sets sets = ParseH264(extradata_);
    ASSERT_EQ(sets.ret, 0);
    ASSERT_NE(sets.Sps(), nullptr);
    ASSERT_NE(sets.Pps(), nullptr);
    const H264SPS& sps = *sets.Sps();
    EXPECT_EQ(sets.Pps()->sps_id, sps.sps_id);
    // For H.264 the parsed width and height already have the cropping applied, so they compare
    // directly: a 330x250 stream gives 330, not the coded 336.
    EXPECT_EQ(sps.width, par_->width);
    EXPECT_EQ(sps.height, par_->height);
    // FFmpeg keeps extra flags, such as "constrained" and "intra", above the low byte of an H.264
    // profile; the mask leaves profile_idc.
    EXPECT_EQ(sps.profile_idc, par_->profile & 0xff);
    EXPECT_EQ(sps.level_idc, par_->level);
    EXPECT_EQ(sps.bit_depth_luma, format->comp[0].depth);
    EXPECT_EQ(sps.chroma_format_idc, chroma_format_idc);
    // frame_mbs_only_flag is 0 when field coding is possible, which is the case for the row
    // encoded with interlaced=1.
    EXPECT_EQ(sps.frame_mbs_only_flag, par_->field_order == AV_FIELD_PROGRESSIVE ? 1 : 0);
    // Cross-multiplying compares the ratios without requiring both sides to be reduced: 7/5 and
    // 14/10 would match, since 7 * 10 equals 5 * 14.
    EXPECT_EQ(sps.sar.num * par_->sample_aspect_ratio.den,
              sps.sar.den * par_->sample_aspect_ratio.num);
    // These two are asserts rather than expectations because the division below needs a tick count
    // other than zero.
    ASSERT_EQ(sps.timing_info_present_flag, 1);
    ASSERT_NE(sps.num_units_in_tick, 0u);
    EXPECT_EQ(sps.time_scale / sps.num_units_in_tick, 60u);  // field rate of 30 frames/s
    EXPECT_EQ(sps.bitstream_restriction_flag, 1);
    EXPECT_EQ(sps.nal_hrd_parameters_present_flag, c.hrd ? 1 : 0);
    EXPECT_EQ(sps.num_reorder_frames, par_->video_delay);
    // The stored NAL unit is the SPS itself.
    EXPECT_EQ(sps.data[0] & 0x1f, 7);
    // Byte 0 is the NAL header, byte 1 the profile and byte 2 the constraint flags, which is why
    // the level is looked for at byte 3.
    EXPECT_EQ(sps.data[1], sps.profile_idc);
    EXPECT_EQ(sps.data[3], sps.level_idc);
  } else {
    const HevcSets sets = ParseHevc(extradata_);
    ASSERT_EQ(sets.ret, 0);
    ASSERT_NE(sets.Vps(), nullptr);
    ASSERT_NE(sets.Sps(), nullptr);
    ASSERT_NE(sets.Pps(), nullptr);
    const HEVCSPS& sps = *sets.Sps();
    EXPECT_EQ(sets.Pps()->sps_id, sps.sps_id);
    EXPECT_EQ(sps.vps_id, sets.Vps()->vps_id);
    // Unlike the H.264 struct, the HEVC one holds the coded size, and the output window has to be
    // subtracted. For the 330x250 case the result must come down to 330 and 250.
    EXPECT_EQ(sps.width - sps.output_window.left - sps.output_window.right, par_->width);
    EXPECT_EQ(sps.height - sps.output_window.top - sps.output_window.bottom, par_->height);
    EXPECT_EQ(sps.ptl.profile_idc, par_->profile);
    EXPECT_EQ(sps.ptl.level_idc, par_->level);
    EXPECT_EQ(sps.bit_depth_luma, format->comp[0].depth);
    EXPECT_EQ(sps.chroma_format_idc, chroma_format_idc);
    EXPECT_EQ(sps.sar.num * par_->sample_aspect_ratio.den,
              sps.sar.den * par_->sample_aspect_ratio.num);
    // The reorder depth is stored per temporal sub-layer; the highest one describes the whole
    // stream, so that is the entry to compare with FFmpeg's delay.
    EXPECT_EQ(sps.temporal_layer[sps.max_sub_layers - 1].num_reorder_pics, par_->video_delay);
    EXPECT_EQ(sps.vui_hrd_parameters_present_flag, c.hrd ? 1 : 0);
    ASSERT_EQ(sps.vui_timing_info_present_flag, 1);
    ASSERT_NE(sps.num_units_in_tick, 0u);
    // HEVC ticks count pictures, not fields, so the same 30 frames/s source gives 30 here where
    // H.264 gives 60.
    EXPECT_EQ(sps.time_scale / sps.num_units_in_tick, 30u);
    EXPECT_EQ(sets.Vps()->timing_info_present_flag, 0);  // x265 signals timing in the VUI only
    EXPECT_EQ(sps.ptl.profile_idc, sets.Vps()->ptl.profile_idc);
    // An HEVC NAL header has its type in bits 1 to 6 of the first byte: 33 is an SPS, 32 a VPS and
    // 34 a PPS.
    EXPECT_EQ((sps.data[0] >> 1) & 0x3f, 33);
    EXPECT_EQ((sets.Vps()->data[0] >> 1) & 0x3f, 32);
    EXPECT_EQ((sets.Pps()->data[0] >> 1) & 0x3f, 34);

    // The variant without a VPS output has to accept the same extradata and settle on the same
    // SPS.
    AVBufferRef* sps_only = nullptr;
    AVBufferRef* pps_only = nullptr;
    ASSERT_EQ(av_h265_extradata_parse(nullptr, extradata_.data(),
                                      static_cast<int>(extradata_.size()), &sps_only, &pps_only),
              0);
    // Taken into owners before the asserts below, which may leave the function early.
    const Ref sps_ref(sps_only), pps_ref(pps_only);
    ASSERT_NE(sps_ref, nullptr);
    ASSERT_NE(pps_ref, nullptr);
    EXPECT_EQ(As<HEVCSPS>(sps_ref)->sps_id, sps.sps_id);
  }
}

INSTANTIATE_TEST_SUITE_P(X264AndX265, EncodedStreams, testing::ValuesIn(EncodedCases()),
                         [](const testing::TestParamInfo<EncodedCase>& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows just letters, digits and underscores in parameter
                           // names, so "h264_709_full.mp4" becomes "h264_709_full_mp4". The cast
                           // matters because isalnum is undefined for negative char values.
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// ---------------------------------------------------------------------------------------------
// Hand-made parameter sets, for the cases an encoder does not produce.

class BitWriter {
 public:
  // Writes the low n bits of value, highest bit first. n may be 0, which writes nothing and which
  // Ue(0) relies on, and at most 32.
  void Bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Bit(uint32_t b) {
    // A new zero byte is opened at each byte boundary, so only 1 bits need to be stored: bit 0 of
    // a byte goes to mask 0x80, bit 7 to 0x01.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  // Unsigned Exp-Golomb code: v + 1 in binary, preceded by one zero for each bit after its first.
  // For v = 4, x is 5 (101), n is 2, and 00101 is written; v = 0 gives the single bit 1.
  void Ue(uint32_t v) {
    // Widened to 64 bits so that adding 1 to the largest 32-bit value does not wrap to 0.
    const uint64_t x = uint64_t{v} + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    Bits(0, n);
    for (int i = n; i >= 0; --i) Bit(static_cast<uint32_t>((x >> i) & 1));
  }
  // Maps signed values to 0, 1, -1, 2, -2 and so on before coding: 1 becomes 1, -1 becomes 2, and
  // -2 becomes 4.
  void Se(int v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
  // rbsp_trailing_bits, then the NAL unit with emulation prevention.
  std::vector<uint8_t> Nal(std::vector<uint8_t> header) {
    // The stop bit and its zero padding are appended to the writer's own data, so call this once,
    // as the last step. The final byte holds the stop bit and therefore cannot be zero.
    Bit(1);
    while (bits_ % 8 != 0) Bit(0);
    std::vector<uint8_t> nal = std::move(header);
    // Counting starts after the header, which works because the headers used here end in a byte
    // other than zero.
    int zeros = 0;
    for (uint8_t b : bytes_) {
      // After two zero bytes, a byte of 0 to 3 gets a 3 in front, so no start code can appear in
      // the payload: 00 00 00 01 becomes 00 00 03 00 01. The count restarts at the inserted byte,
      // then takes in the byte just escaped.
      if (zeros >= 2 && b <= 3) {
        nal.push_back(3);
        zeros = 0;
      }
      nal.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
  }

 private:
  // Raw payload without the NAL header or escapes; those are added to the copy that Nal() returns.
  std::vector<uint8_t> bytes_;
  int bits_ = 0;
};

struct SpsFields {
  int sps_id = 0;
  int level_idc = 30;
  int ref_frames = 1;
  bool vui = true;
  int primaries = 1, transfer = 1, matrix = 1;
  bool full_range = false;
  bool colour = true;
  bool timing = true;
  bool restriction = true;
  // Written only when restriction is true; without it the reader has to derive a depth by itself.
  int reorder = 2;
  bool cut_after_colour = false;  // the VUI ends right after the colour description
  bool cut_in_colour = false;     // the VUI ends inside the colour description
  bool high = false;  // High profile with scaling matrices and picture order count type 1
};

// scaling_list(): the deltas are written while the running scale is not 0.
void WriteScalingList(BitWriter& w, int size, const std::vector<int>& deltas) {
  // Both scales start at 8, as the syntax prescribes. A delta of -8 in first place makes next (8 -
  // 8 + 256) % 256 = 0, so that one delta is the whole list and selects the default matrix.
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int delta = deltas[static_cast<size_t>(j) % deltas.size()];
      w.Se(delta);
      next = (last + delta + 256) % 256;
    }
    // A next of 0 means that the previous scale repeats, so last is kept and no more deltas
    // follow.
    last = next == 0 ? last : next;
  }
}

// A Baseline SPS of 320x240.
std::vector<uint8_t> H264Sps(const SpsFields& s) {
  // The writes follow the order of the SPS syntax, and each optional block is preceded by the flag
  // that announces it. Adding or dropping a field without its flag shifts everything behind it.
  BitWriter w;
  w.Bits(s.high ? 100 : 66, 8);
  w.Bits(s.high ? 0 : 0xc0, 8);
  w.Bits(static_cast<uint32_t>(s.level_idc), 8);
  w.Ue(static_cast<uint32_t>(s.sps_id));
  // High profile is one of those that carry chroma format, bit depth and scaling matrices here; a
  // Baseline SPS goes straight on to the frame number length.
  if (s.high) {
    w.Ue(1);   // chroma_format_idc
    w.Ue(0);   // bit_depth_luma_minus8
    w.Ue(0);   // bit_depth_chroma_minus8
    w.Bit(0);  // qpprime_y_zero_transform_bypass_flag
    w.Bit(1);  // seq_scaling_matrix_present_flag
    for (int i = 0; i < 8; ++i) {
      // The three present lists differ in cost: list 0 takes one delta, list 2 takes 16 and list
      // 6, an 8x8 list, takes 64. An absent list is a single 0 bit.
      const bool present = i == 0 || i == 2 || i == 6;
      w.Bit(present ? 1 : 0);
      if (i == 0) WriteScalingList(w, 16, {-8});  // the default matrix
      if (i == 2) WriteScalingList(w, 16, {1});
      if (i == 6) WriteScalingList(w, 64, {8, 1, -1, 2});
    }
  }
  w.Ue(0);  // log2_max_frame_num_minus4
  if (s.high) {
    w.Ue(1);   // pic_order_cnt_type
    w.Bit(0);  // delta_pic_order_always_zero_flag
    w.Se(-2);  // offset_for_non_ref_pic
    w.Se(1);   // offset_for_top_to_bottom_field
    // The count has to equal the number of offsets written on the next line, or the reader takes a
    // later field for an offset.
    w.Ue(3);   // num_ref_frames_in_pic_order_cnt_cycle
    for (int offset : {1, 2, 3}) w.Se(offset);
  } else {
    // Type 2 derives the output order from decoding order and has no further fields.
    w.Ue(2);  // pic_order_cnt_type
  }
  w.Ue(static_cast<uint32_t>(s.ref_frames));
  w.Bit(0);   // gaps_in_frame_num_value_allowed_flag
  // Sizes are in macroblocks less one: (19 + 1) * 16 = 320 and (14 + 1) * 16 = 240. The height
  // holds as it stands because frame_mbs_only_flag is 1.
  w.Ue(19);   // pic_width_in_mbs_minus1
  w.Ue(14);   // pic_height_in_map_units_minus1
  w.Bit(1);   // frame_mbs_only_flag
  w.Bit(1);   // direct_8x8_inference_flag
  w.Bit(0);   // frame_cropping_flag
  w.Bit(s.vui ? 1 : 0);
  if (s.vui) {
    w.Bit(0);  // aspect_ratio_info_present_flag
    w.Bit(0);  // overscan_info_present_flag
    w.Bit(1);  // video_signal_type_present_flag
    w.Bits(5, 3);
    w.Bit(s.full_range ? 1 : 0);
    w.Bit(s.colour ? 1 : 0);
    if (s.colour) {
      w.Bits(static_cast<uint32_t>(s.primaries), 8);
      // Ends the payload after the primaries; the stop bit and padding then stand where the
      // transfer code should be.
      if (s.cut_in_colour) return w.Nal({0x67});
      w.Bits(static_cast<uint32_t>(s.transfer), 8);
      w.Bits(static_cast<uint32_t>(s.matrix), 8);
    }
    // Here the colour description is complete, and the stop bit lands where
    // chroma_loc_info_present_flag would be.
    if (s.cut_after_colour) return w.Nal({0x67});
    w.Bit(0);  // chroma_loc_info_present_flag
    w.Bit(s.timing ? 1 : 0);
    if (s.timing) {
      w.Bits(1, 32);  // num_units_in_tick: a long run of zero bytes
      // time_scale 60 with one unit per tick means 60 fields, or 30 frames, per second.
      w.Bits(60, 32);
      w.Bit(1);
    }
    w.Bit(0);  // nal_hrd_parameters_present_flag
    w.Bit(0);  // vcl_hrd_parameters_present_flag
    w.Bit(0);  // pic_struct_present_flag
    w.Bit(s.restriction ? 1 : 0);
    if (s.restriction) {
      w.Bit(1);
      w.Ue(0);
      w.Ue(0);
      w.Ue(16);
      w.Ue(16);
      // The reorder depth is almost the last field, so reading it correctly shows that the fields
      // before it were consumed at their right length.
      w.Ue(static_cast<uint32_t>(s.reorder));
      w.Ue(3);
    }
  }
  return w.Nal({0x67});
}

// A minimal PPS in which just the two ids vary. sps_id is not checked against anything, which lets
// a test refer to an SPS that the extradata does not hold.
std::vector<uint8_t> H264Pps(int pps_id, int sps_id) {
  BitWriter w;
  w.Ue(static_cast<uint32_t>(pps_id));
  w.Ue(static_cast<uint32_t>(sps_id));
  w.Bit(0);  // entropy_coding_mode_flag
  w.Bit(0);  // bottom_field_pic_order_in_frame_present_flag
  w.Ue(0);   // num_slice_groups_minus1
  w.Ue(0);
  w.Ue(0);
  w.Bit(0);
  w.Bits(0, 2);
  w.Se(0);
  w.Se(0);
  w.Se(0);
  w.Bit(1);
  w.Bit(0);
  w.Bit(0);
  return w.Nal({0x68});
}

std::vector<uint8_t> Avcc(const std::vector<std::vector<uint8_t>>& sps,
                          const std::vector<std::vector<uint8_t>>& pps) {
  // avcC header: version, profile, constraint flags and level, then 4-byte NAL lengths (the low
  // two bits of 0xff) and the SPS count in five bits. The profile and level bytes are constants
  // and do not follow the SPS put inside.
  std::vector<uint8_t> out = {1, 66, 0xc0, 30, 0xff, static_cast<uint8_t>(0xe0 | sps.size())};
  auto put = [&out](const std::vector<uint8_t>& nal) {
    // Parameter sets in avcC have 16-bit big-endian lengths, whatever length size the header gives
    // for the samples.
    out.push_back(static_cast<uint8_t>(nal.size() >> 8));
    out.push_back(static_cast<uint8_t>(nal.size() & 0xff));
    out.insert(out.end(), nal.begin(), nal.end());
  };
  for (const auto& nal : sps) put(nal);
  out.push_back(static_cast<uint8_t>(pps.size()));
  for (const auto& nal : pps) put(nal);
  return out;
}

// Puts a four-byte start code before each unit and keeps the given order. The units must already
// be escaped, which BitWriter::Nal does.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& nals) {
  std::vector<uint8_t> out;
  for (const auto& nal : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

int EmulationPreventionBytes(const std::vector<uint8_t>& nal) {
  int count = 0;
  int zeros = 0;
  for (uint8_t b : nal) {
    // Counts the 3s that Nal() inserted. A genuine 3 after two zeros is written as 00 00 03 03;
    // the first one is counted and the second is not, because the zero count was reset.
    if (zeros >= 2 && b == 3) {
      ++count;
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return count;
}

// profile_tier_level(1, sub_layers - 1) of Main at level 3.1; the first sub-layer carries its
// own profile and level.
void WriteProfileTierLevel(BitWriter& w, int sub_layers) {
  w.Bits(0, 2);
  w.Bit(0);
  w.Bits(1, 5);
  // Compatibility flags, first flag in the highest bit: 0x60000000 sets flags 1 and 2, Main and
  // Main 10.
  w.Bits(0x60000000, 32);
  w.Bits(0x9, 4);  // progressive, not interlaced, packed, frame only
  w.Bits(0, 32);
  w.Bits(0, 12);
  w.Bits(93, 8);
  for (int i = 0; i < sub_layers - 1; ++i) {
    w.Bit(i == 0 ? 1 : 0);  // sub_layer_profile_present_flag
    w.Bit(1);               // sub_layer_level_present_flag
  }
  if (sub_layers > 1) {
    // Once there is more than one sub-layer, the flag pairs are padded to eight entries: with
    // three sub-layers, two real pairs and six empty ones make 16 bits.
    for (int i = sub_layers - 1; i < 8; ++i) w.Bits(0, 2);
  }
  for (int i = 0; i < sub_layers - 1; ++i) {
    if (i == 0) {
      w.Bits(0, 2);
      w.Bit(0);
      w.Bits(1, 5);
      w.Bits(0x60000000, 32);
      w.Bits(0x9, 4);
      w.Bits(0, 32);
      w.Bits(0, 12);
    }
    // Level 3.0 (30 * 3.0 = 90) for each lower sub-layer, against 93 for the whole stream. The
    // first one also has the 88 bits of profile data above, so the two sub-layers differ in
    // length.
    w.Bits(90, 8);
  }
}

// Shared by the VPS, the SPS and the expectations, as the sub-layer loops in both parameter sets
// have to agree with their headers.
constexpr int kSubLayers = 3;

std::vector<uint8_t> HevcVps() {
  BitWriter w;
  w.Bits(0, 4);  // vps_video_parameter_set_id
  w.Bit(1);
  w.Bit(1);
  w.Bits(0, 6);
  w.Bits(kSubLayers - 1, 3);
  w.Bit(1);  // vps_temporal_id_nesting_flag
  w.Bits(0xffff, 16);
  WriteProfileTierLevel(w, kSubLayers);
  w.Bit(1);  // vps_sub_layer_ordering_info_present_flag
  for (int i = 0; i < kSubLayers; ++i) {
    w.Ue(4);
    w.Ue(2);
    w.Ue(0);
  }
  w.Bits(0, 6);  // vps_max_layer_id
  w.Ue(0);       // vps_num_layer_sets_minus1
  w.Bit(1);      // vps_timing_info_present_flag
  // 1001 units at a scale of 60000 is about 59.94 pictures per second. The VPS carries its own
  // timing, in addition to the timing in the SPS's VUI.
  w.Bits(1001, 32);
  w.Bits(60000, 32);
  w.Bit(0);  // vps_poc_proportional_to_timing_flag
  w.Ue(0);   // vps_num_hrd_parameters
  w.Bit(0);  // vps_extension_flag
  return w.Nal({0x40, 0x01});
}

// 336x256 coded, 330x250 after the conformance window, with scaling lists, PCM, predicted
// short-term reference sets, long-term references, and a VUI with a default display window,
// timing and HRD parameters for three sub-layers.
std::vector<uint8_t> HevcSps() {
  BitWriter w;
  w.Bits(0, 4);  // sps_video_parameter_set_id
  w.Bits(kSubLayers - 1, 3);
  w.Bit(1);
  WriteProfileTierLevel(w, kSubLayers);
  w.Ue(0);  // sps_seq_parameter_set_id
  w.Ue(1);  // chroma_format_idc
  w.Ue(336);
  w.Ue(256);
  w.Bit(1);  // conformance_window_flag
  // Left, right, top, bottom in chroma units. In 4:2:0 one unit is two luma samples, so 3 means 6:
  // 336 - 6 = 330 and 256 - 6 = 250.
  w.Ue(0);
  w.Ue(3);
  w.Ue(0);
  w.Ue(3);
  w.Ue(0);  // bit_depth_luma_minus8
  w.Ue(0);
  // 4 + 4 gives 8-bit picture order count LSBs, which sets the width of the long-term reference
  // values written further down.
  w.Ue(4);   // log2_max_pic_order_cnt_lsb_minus4
  w.Bit(1);  // sps_sub_layer_ordering_info_present_flag
  for (int i = 0; i < kSubLayers; ++i) {
    w.Ue(4);
    w.Ue(static_cast<uint32_t>(i));  // num_reorder_pics grows with the sub-layer
    w.Ue(0);
  }
  w.Ue(0);  // log2_min_luma_coding_block_size_minus3
  w.Ue(3);
  w.Ue(0);
  w.Ue(3);
  w.Ue(1);
  w.Ue(1);
  w.Bit(1);  // scaling_list_enabled_flag
  w.Bit(1);  // sps_scaling_list_data_present_flag
  for (int size_id = 0; size_id < 4; ++size_id) {
    // The largest size has two matrices, numbered 0 and 3, hence the step of 3; the other sizes
    // have six.
    for (int matrix_id = 0; matrix_id < 6; matrix_id += (size_id == 3) ? 3 : 1) {
      if (matrix_id == 0) {
        w.Bit(1);  // scaling_list_pred_mode_flag
        // Only the two larger sizes have a separate DC coefficient, coded less 8.
        if (size_id > 1) w.Se(8);
        // 16 coefficients for size 0 and 64 for size 1; the formula gives 256 and 1024 for the
        // others, which are also sent as 64 and scaled up.
        const int coefs = std::min(64, 1 << (4 + (size_id << 1)));
        for (int i = 0; i < coefs; ++i) w.Se(i % 2 == 0 ? 1 : -1);
      } else {
        w.Bit(0);
        w.Ue(1);  // scaling_list_pred_matrix_id_delta: the previous matrix
      }
    }
  }
  w.Bit(1);  // amp_enabled_flag
  w.Bit(1);  // sample_adaptive_offset_enabled_flag
  w.Bit(1);  // pcm_enabled_flag
  w.Bits(7, 4);
  w.Bits(7, 4);
  w.Ue(0);
  w.Ue(1);
  w.Bit(0);
  // Sets after the first may be predicted from the one before. A predicted set has one flag group
  // per picture of its reference set plus one for the move itself, so a reader that miscounts a
  // set loses its place in the next.
  w.Ue(3);  // num_short_term_ref_pic_sets
  // Set 0: -1, -3 and +1.
  w.Ue(2);
  w.Ue(1);
  w.Ue(0);
  w.Bit(1);
  w.Ue(1);
  w.Bit(1);
  w.Ue(0);
  w.Bit(1);
  // Set 1 from set 0 moved by -1: -1, -2, -4.
  w.Bit(1);  // inter_ref_pic_set_prediction_flag
  w.Bit(1);  // delta_rps_sign
  w.Ue(0);   // abs_delta_rps_minus1
  w.Bit(1);                // -1 - 1
  // When the first bit is 0 a second one follows, telling whether the picture is kept though
  // unused; when the first bit is 1 there is no second.
  w.Bit(0), w.Bit(1);      // -3 - 1, kept unused
  w.Bit(0), w.Bit(0);      // +1 - 1 = 0, dropped
  w.Bit(1);                // the move itself, -1
  // Set 2 from set 1 moved by +2: -2, +1, +2 (needs set 1 to hold exactly three pictures).
  w.Bit(1);
  w.Bit(0);
  w.Ue(1);
  w.Bit(1);            // -1 + 2
  w.Bit(0), w.Bit(0);  // -2 + 2 = 0, dropped
  w.Bit(1);            // -4 + 2
  w.Bit(0), w.Bit(1);  // the move itself, +2, unused
  w.Bit(1);  // long_term_ref_pics_present_flag
  w.Ue(2);
  // The LSB value is 8 bits wide, as set by log2_max_pic_order_cnt_lsb_minus4 above; changing one
  // means changing the other.
  w.Bits(5, 8);
  w.Bit(1);
  w.Bits(9, 8);
  w.Bit(0);
  w.Bit(1);  // sps_temporal_mvp_enabled_flag
  w.Bit(1);  // strong_intra_smoothing_enabled_flag
  w.Bit(1);  // vui_parameters_present_flag
  w.Bit(1);  // aspect_ratio_info_present_flag
  // 255 announces an explicit ratio, so two 16-bit values follow: 7 and 5.
  w.Bits(255, 8);
  w.Bits(7, 16);
  w.Bits(5, 16);
  w.Bit(1);  // overscan_info_present_flag
  w.Bit(0);
  w.Bit(1);  // video_signal_type_present_flag
  w.Bits(5, 3);
  w.Bit(1);  // video_full_range_flag
  w.Bit(1);  // colour_description_present_flag
  w.Bits(AVCOL_PRI_BT2020, 8);
  w.Bits(AVCOL_TRC_BT2020_10, 8);
  w.Bits(AVCOL_SPC_BT2020_NCL, 8);
  w.Bit(1);  // chroma_loc_info_present_flag
  w.Ue(1);
  w.Ue(1);
  w.Bit(0);
  w.Bit(0);
  w.Bit(0);
  w.Bit(1);  // default_display_window_flag
  // Default display window, again left, right, top, bottom in chroma units: 2 and 1 give 4 luma
  // samples on the left and 2 at the top.
  w.Ue(2);
  w.Ue(0);
  w.Ue(1);
  w.Ue(0);
  w.Bit(1);  // vui_timing_info_present_flag
  w.Bits(1001, 32);
  w.Bits(60000, 32);
  w.Bit(1);  // vui_poc_proportional_to_timing_flag
  w.Ue(0);
  w.Bit(1);  // vui_hrd_parameters_present_flag
  w.Bit(1);  // nal_hrd_parameters_present_flag
  w.Bit(0);  // vcl_hrd_parameters_present_flag
  // With sub-picture parameters on, extra lengths follow here, and each CPB entry below has two
  // more values.
  w.Bit(1);  // sub_pic_hrd_params_present_flag
  w.Bits(10, 8);
  w.Bits(4, 5);
  w.Bit(1);
  w.Bits(4, 5);
  w.Bits(0, 4);
  w.Bits(0, 4);
  w.Bits(0, 4);
  w.Bits(23, 5);
  w.Bits(23, 5);
  w.Bits(23, 5);
  // Writes one entry per CPB: rate, size, then size and rate for sub-picture operation, and a
  // flag. The rates rise (1000, 2000) and the sizes fall (5000, 4000). The argument must match the
  // CPB count signalled just before.
  auto sub_layer_hrd = [&w](int cpbs) {
    for (int i = 0; i < cpbs; ++i) {
      w.Ue(static_cast<uint32_t>(1000 * (i + 1)));  // bit rates grow
      w.Ue(static_cast<uint32_t>(5000 - 1000 * i));  // buffer sizes shrink
      w.Ue(static_cast<uint32_t>(5000 - 1000 * i));
      w.Ue(static_cast<uint32_t>(1000 * (i + 1)));
      w.Bit(0);
    }
  };
  w.Bit(1);  // sub-layer 0: fixed_pic_rate_general_flag
  w.Ue(0);
  // cpb_cnt_minus1 of 1 means two entries, matching the call below.
  w.Ue(1);  // cpb_cnt_minus1
  sub_layer_hrd(2);
  w.Bit(0);  // sub-layer 1: not fixed at all, low delay
  w.Bit(0);
  // The low-delay flag is sent only when the rate is not fixed, and when it is set the CPB count
  // is left out, so one entry follows.
  w.Bit(1);
  sub_layer_hrd(1);
  w.Bit(0);  // sub-layer 2: fixed within the sequence
  w.Bit(1);
  w.Ue(1);
  w.Ue(0);
  sub_layer_hrd(1);
  w.Bit(1);  // bitstream_restriction_flag
  w.Bit(0);
  w.Bit(1);
  w.Bit(0);
  w.Ue(12);  // min_spatial_segmentation_idc
  w.Ue(2);
  w.Ue(1);
  w.Ue(15);
  w.Ue(15);
  w.Bit(0);  // sps_extension_present_flag
  return w.Nal({0x42, 0x01});
}

// Always refers to SPS 0, the id HevcSps() writes. Tiles and wavefront sync are both on, so the
// test can check flags that sit behind several optional fields.
std::vector<uint8_t> HevcPps(int pps_id) {
  BitWriter w;
  w.Ue(static_cast<uint32_t>(pps_id));
  w.Ue(0);
  w.Bit(0);
  w.Bit(0);
  w.Bits(0, 3);
  w.Bit(0);
  w.Bit(0);
  w.Ue(0);
  w.Ue(0);
  w.Se(0);
  w.Bit(0);
  w.Bit(0);
  w.Bit(1);  // cu_qp_delta_enabled_flag
  w.Ue(1);
  w.Se(0);
  w.Se(0);
  w.Bit(0);
  w.Bit(0);
  w.Bit(0);
  w.Bit(0);
  w.Bit(1);  // tiles_enabled_flag
  w.Bit(1);  // entropy_coding_sync_enabled_flag
  w.Ue(1);   // num_tile_columns_minus1
  w.Ue(0);
  w.Bit(1);  // uniform_spacing_flag
  w.Bit(1);
  w.Bit(1);  // pps_loop_filter_across_slices_enabled_flag
  w.Bit(0);
  w.Bit(0);
  w.Bit(0);
  w.Ue(0);
  w.Bit(0);
  w.Bit(0);
  return w.Nal({0x44, 0x01});
}

std::vector<uint8_t> Hvcc(const std::vector<std::vector<uint8_t>>& nals) {
  // 22 bytes of fixed header, mostly left at zero; the number of arrays comes next.
  std::vector<uint8_t> out(22, 0);
  out[0] = 1;
  out[1] = 1;
  out[12] = 93;
  out[21] = 3;  // NAL length size 4
  out.push_back(static_cast<uint8_t>(nals.size()));
  for (const auto& nal : nals) {
    // Each unit gets an array of its own: a "complete" bit with the NAL type, a count of one, and
    // a 16-bit length. An SPS starting with 0x42 has type 33, so the byte is 0xa1.
    out.push_back(static_cast<uint8_t>(0x80 | ((nal[0] >> 1) & 0x3f)));
    out.push_back(0);
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(nal.size() >> 8));
    out.push_back(static_cast<uint8_t>(nal.size() & 0xff));
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// FFmpeg's own strict reader of parameter sets (its coded-bitstream layer, under the
// *_metadata filters) accepts the extradata.
int FFmpegAccepts(AVCodecID codec, const std::vector<uint8_t>& extradata) {
  const AVBitStreamFilter* filter =
      av_bsf_get_by_name(codec == AV_CODEC_ID_H264 ? "h264_metadata" : "hevc_metadata");
  AVBSFContext* ctx = nullptr;
  // An FFmpeg build without the filter gives ENOSYS, which fails the caller's comparison with 0
  // instead of passing unnoticed.
  if (filter == nullptr || av_bsf_alloc(filter, &ctx) < 0) return AVERROR(ENOSYS);
  ctx->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
  ctx->par_in->codec_id = codec;
  // FFmpeg's bit readers may read past the end, so extradata needs zeroed padding. It has to come
  // from FFmpeg's allocator because av_bsf_free releases it with the context.
  ctx->par_in->extradata =
      static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(extradata.begin(), extradata.end(), ctx->par_in->extradata);
  ctx->par_in->extradata_size = static_cast<int>(extradata.size());
  // Initialising the filter is enough: it parses the extradata at that point and no packet has to
  // be sent.
  const int ret = av_bsf_init(ctx);
  av_bsf_free(&ctx);
  return ret;
}

// What FFmpeg's HEVC decoder takes from the extradata when it opens.
struct DecoderView {
  int ret;
  AVColorRange range;
  AVColorPrimaries primaries;
  AVColorTransferCharacteristic trc;
  AVColorSpace space;
  AVRational sar;
};

DecoderView OpenHevcDecoder(const std::vector<uint8_t>& extradata) {
  // Starts zeroed, so ret and the colour fields have defined values before the decoder fills them.
  DecoderView view{};
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC));
  ctx->extradata =
      static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(extradata.begin(), extradata.end(), ctx->extradata);
  ctx->extradata_size = static_cast<int>(extradata.size());
  // The decoder parses the extradata while opening. The fields are copied out before the context
  // is freed, and the caller checks ret before relying on them.
  view.ret = avcodec_open2(ctx, nullptr, nullptr);
  view.range = ctx->color_range;
  view.primaries = ctx->color_primaries;
  view.trc = ctx->color_trc;
  view.space = ctx->colorspace;
  view.sar = ctx->sample_aspect_ratio;
  avcodec_free_context(&ctx);
  return view;
}

TEST(HevcParameterSets, EveryOptionalPartOfTheSpsIsReadInPlace) {
  InitFFmpeg();
  const std::vector<uint8_t> vps = HevcVps(), sps = HevcSps();
  for (const auto& extradata : {Hvcc({vps, sps, HevcPps(5), HevcPps(2)}),
                                AnnexB({vps, sps, HevcPps(5), HevcPps(2)})}) {
    // Confirms first that FFmpeg accepts the hand-made bits, so that a later mismatch points at
    // the parser and not at the writer.
    ASSERT_EQ(FFmpegAccepts(AV_CODEC_ID_HEVC, extradata), 0);
    const DecoderView ffmpeg = OpenHevcDecoder(extradata);
    ASSERT_EQ(ffmpeg.ret, 0);

    const HevcSets sets = ParseHevc(extradata);
    ASSERT_EQ(sets.ret, 0);
    ASSERT_NE(sets.Vps(), nullptr);
    ASSERT_NE(sets.Sps(), nullptr);
    ASSERT_NE(sets.Pps(), nullptr);
    // Id 5 comes first in the extradata, yet the PPS with the lower id is expected.
    EXPECT_EQ(sets.Pps()->pps_id, 2);
    EXPECT_EQ(sets.Pps()->tiles_enabled_flag, 1);
    EXPECT_EQ(sets.Pps()->entropy_coding_sync_enabled_flag, 1);
    EXPECT_EQ(sets.Vps()->max_sub_layers, kSubLayers);
    EXPECT_EQ(sets.Vps()->timing_info_present_flag, 1);
    EXPECT_EQ(sets.Vps()->num_units_in_tick, 1001u);
    EXPECT_EQ(sets.Vps()->time_scale, 60000u);
    EXPECT_EQ(sets.Vps()->ptl.level_idc, 93);

    const HEVCSPS& s = *sets.Sps();
    EXPECT_EQ(s.max_sub_layers, kSubLayers);
    EXPECT_EQ(s.ptl.profile_idc, 1);
    EXPECT_EQ(s.ptl.profile_compatibility_flags, 0x60000000u);
    EXPECT_EQ(s.ptl.progressive_source_flag, 1);
    EXPECT_EQ(s.ptl.frame_only_constraint_flag, 1);
    EXPECT_EQ(s.ptl.level_idc, 93);
    EXPECT_EQ(s.width, 336);
    EXPECT_EQ(s.height, 256);
    EXPECT_EQ(s.conf_win.right, 6);
    EXPECT_EQ(s.conf_win.bottom, 6);
    EXPECT_EQ(s.def_disp_win.left, 4);
    EXPECT_EQ(s.def_disp_win.top, 2);
    // The output window is the sum of the conformance and default display windows: left 0 + 4,
    // right 6 + 0, top 0 + 2, bottom 6 + 0.
    EXPECT_EQ(s.output_window.left, 4);
    EXPECT_EQ(s.output_window.right, 6);
    EXPECT_EQ(s.output_window.top, 2);
    EXPECT_EQ(s.output_window.bottom, 6);
    EXPECT_EQ(s.temporal_layer[kSubLayers - 1].num_reorder_pics, 2);
    // Written as 4 in its "minus 1" form, so 5 is expected.
    EXPECT_EQ(s.temporal_layer[0].max_dec_pic_buffering, 5);
    EXPECT_EQ(s.num_short_term_ref_pic_sets, 3);
    EXPECT_EQ(s.num_long_term_ref_pics_sps, 2);
    EXPECT_EQ(s.strong_intra_smoothing_enabled_flag, 1);
    EXPECT_EQ(s.sar.num, 7);
    EXPECT_EQ(s.sar.den, 5);
    EXPECT_EQ(s.vui_timing_info_present_flag, 1);
    EXPECT_EQ(s.num_units_in_tick, 1001u);
    EXPECT_EQ(s.time_scale, 60000u);
    EXPECT_EQ(s.vui_hrd_parameters_present_flag, 1);
    EXPECT_EQ(s.bitstream_restriction_flag, 1);
    // This field comes after the HRD block, so a sub-layer read at the wrong length would show up
    // here.
    EXPECT_EQ(s.min_spatial_segmentation_idc, 12);

    ColorInfo info = kUntouched;
    ASSERT_TRUE(RetriveColorInfoFromExtraData(extradata.data(), static_cast<int>(extradata.size()),
                                              AV_CODEC_ID_HEVC, info));
    EXPECT_TRUE(SameColour(info, {AVCOL_RANGE_JPEG, AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020,
                                  AVCOL_TRC_BT2020_10}))
        << Text(info);
    EXPECT_EQ(info.color_range, ffmpeg.range);
    EXPECT_EQ(info.color_primaries, ffmpeg.primaries);
    EXPECT_EQ(info.color_trc, ffmpeg.trc);
    EXPECT_EQ(info.color_space, ffmpeg.space);
    EXPECT_EQ(av_cmp_q(s.sar, ffmpeg.sar), 0);
  }
}

TEST(H264ParameterSets, ScalingMatricesAndPocCyclesAreSkippedExactly) {
  InitFFmpeg();
  SpsFields fields;
  fields.high = true;
  // Three unusual codes that differ from one another and from the defaults, so swapped or shifted
  // fields cannot pass.
  fields.primaries = AVCOL_PRI_SMPTE431;
  fields.transfer = AVCOL_TRC_SMPTE428;
  fields.matrix = AVCOL_SPC_YCGCO;
  fields.full_range = true;
  const std::vector<uint8_t> extradata = Avcc({H264Sps(fields)}, {H264Pps(0, 0)});
  ASSERT_EQ(FFmpegAccepts(AV_CODEC_ID_H264, extradata), 0);
  const H264Sets sets = ParseH264(extradata);
  ASSERT_EQ(sets.ret, 0);
  ASSERT_NE(sets.Sps(), nullptr);
  EXPECT_EQ(sets.Sps()->profile_idc, 100);
  EXPECT_EQ(sets.Sps()->scaling_matrix_present, 1);
  EXPECT_EQ(sets.Sps()->poc_type, 1);
  // The reorder depth and time scale come after the scaling lists and the picture order cycle; a
  // single delta miscounted there would corrupt both.
  EXPECT_EQ(sets.Sps()->num_reorder_frames, fields.reorder);
  EXPECT_EQ(sets.Sps()->time_scale, 60u);
  ColorInfo info = kUntouched;
  ASSERT_TRUE(RetriveColorInfoFromExtraData(extradata.data(), static_cast<int>(extradata.size()),
                                            AV_CODEC_ID_H264, info));
  EXPECT_TRUE(SameColour(info, {AVCOL_RANGE_JPEG, AVCOL_SPC_YCGCO, AVCOL_PRI_SMPTE431,
                                AVCOL_TRC_SMPTE428}))
      << Text(info);
}

TEST(H264ParameterSets, TheLowestPpsIdPicksTheSps) {
  SpsFields first;
  first.sps_id = 0;
  first.primaries = AVCOL_PRI_BT709;
  first.full_range = true;
  SpsFields second;
  second.sps_id = 1;
  second.primaries = AVCOL_PRI_BT2020;
  second.transfer = AVCOL_TRC_SMPTE2084;
  second.matrix = AVCOL_SPC_BT2020_NCL;
  const std::vector<uint8_t> sps0 = H264Sps(first), sps1 = H264Sps(second);
  struct Case {
    std::vector<std::vector<uint8_t>> pps;
    int sps_id;
  };
  const Case cases[] = {
      {{H264Pps(3, 0), H264Pps(1, 1)}, 1},
      {{H264Pps(5, 1), H264Pps(2, 0), H264Pps(9, 1)}, 0},
  };
  for (const Case& c : cases) {
    // The Annex B form swaps the two SPS units and takes just the first two PPS units. Dropping
    // PPS 9 does not change which id is lowest, so the same answer holds for both containers.
    for (const auto& extradata : {Avcc({sps0, sps1}, c.pps), AnnexB({sps1, sps0, c.pps[0],
                                                                      c.pps[1]})}) {
      const H264Sets sets = ParseH264(extradata);
      ASSERT_EQ(sets.ret, 0);
      ASSERT_NE(sets.Sps(), nullptr);
      EXPECT_EQ(sets.Sps()->sps_id, c.sps_id);
      ColorInfo info = kUntouched;
      ASSERT_TRUE(RetriveColorInfoFromExtraData(extradata.data(),
                                                static_cast<int>(extradata.size()),
                                                AV_CODEC_ID_H264, info));
      const SpsFields& fields = c.sps_id == 0 ? first : second;
      EXPECT_TRUE(SameColour(info, {fields.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG,
                                    fields.matrix, fields.primaries, fields.transfer}))
          << Text(info);
    }
  }
}

TEST(H264ParameterSets, EmulationPreventionIsRemovedBeforeReading) {
  SpsFields fields;
  fields.reorder = 4;
  const std::vector<uint8_t> sps = H264Sps(fields);
  const int escapes = EmulationPreventionBytes(sps);
  // Guards the premise: without at least one escape in the SPS, the test would prove nothing. The
  // 32-bit tick count of 1 supplies the zeros.
  ASSERT_GT(escapes, 0);
  const H264Sets sets = ParseH264(AnnexB({sps, H264Pps(0, 0)}));
  ASSERT_EQ(sets.ret, 0);
  ASSERT_NE(sets.Sps(), nullptr);
  EXPECT_EQ(sets.Sps()->num_units_in_tick, 1u);
  EXPECT_EQ(sets.Sps()->time_scale, 60u);
  EXPECT_EQ(sets.Sps()->num_reorder_frames, 4);
  EXPECT_EQ(sets.Sps()->width, 320);
  EXPECT_EQ(sets.Sps()->height, 240);
  // Stored without the emulation-prevention bytes.
  EXPECT_EQ(sets.Sps()->data_size, static_cast<int>(sps.size()) - escapes);
}

TEST(H264ParameterSets, ReorderDepthWithoutRestrictionComesFromTheLevel) {
  struct Case {
    int level_idc;
    int ref_frames;
    int expected;
  };
  const Case cases[] = {
      {30, 1, 15},  // 8100 / 300 macroblocks, at most 15
      {10, 1, 1},   // 396 / 300
      {12, 1, 7},   // 2376 / 300
      {99, 1, 15},  // a level outside the table
      {30, 0, 0},   // no reference frames
  };
  for (const Case& c : cases) {
    SpsFields fields;
    fields.level_idc = c.level_idc;
    fields.ref_frames = c.ref_frames;
    // Takes the explicit reorder depth out of the VUI, which forces the fallback.
    fields.restriction = false;
    const H264Sets sets = ParseH264(Avcc({H264Sps(fields)}, {H264Pps(0, 0)}));
    ASSERT_EQ(sets.ret, 0);
    ASSERT_NE(sets.Sps(), nullptr);
    EXPECT_EQ(sets.Sps()->num_reorder_frames, c.expected) << c.level_idc;
  }
}

TEST(H264ParameterSets, AVuiCutShortKeepsTheColourItHad) {
  // The payload stops right behind the three colour codes, so the rest of the VUI cannot be read.
  // The lookup must still succeed with the values already taken in.
  SpsFields fields;
  fields.cut_after_colour = true;
  fields.primaries = AVCOL_PRI_SMPTE432;
  fields.transfer = AVCOL_TRC_LINEAR;
  fields.matrix = AVCOL_SPC_BT709;
  const std::vector<uint8_t> extradata = Avcc({H264Sps(fields)}, {H264Pps(0, 0)});
  ColorInfo info = kUntouched;
  ASSERT_TRUE(RetriveColorInfoFromExtraData(extradata.data(), static_cast<int>(extradata.size()),
                                            AV_CODEC_ID_H264, info));
  EXPECT_TRUE(SameColour(info, {AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, AVCOL_PRI_SMPTE432,
                                AVCOL_TRC_LINEAR}))
      << Text(info);
}

TEST(H264ParameterSets, ReservedColourCodesBecomeUnspecified) {
  SpsFields fields;
  fields.primaries = 3;   // reserved
  fields.transfer = 200;  // beyond the table
  fields.matrix = 99;
  const std::vector<uint8_t> extradata = Avcc({H264Sps(fields)}, {H264Pps(0, 0)});
  ColorInfo info = kUntouched;
  ASSERT_TRUE(RetriveColorInfoFromExtraData(extradata.data(), static_cast<int>(extradata.size()),
                                            AV_CODEC_ID_H264, info));
  // Code 3 has a name in FFmpeg's table and is passed through as it is, while 200 and 99 have none
  // and turn into "unspecified".
  EXPECT_EQ(info.color_primaries, 3);  // FFmpeg names it "reserved"
  EXPECT_EQ(info.color_trc, AVCOL_TRC_UNSPECIFIED);
  EXPECT_EQ(info.color_space, AVCOL_SPC_UNSPECIFIED);
}

TEST(ColourInformation, FailuresLogAndLeaveTheCallersValues) {
  SpsFields plain;
  plain.colour = false;
  SpsFields no_vui;
  no_vui.vui = false;
  // Cut after the primaries, so even the range, which was readable, must not be reported.
  SpsFields cut;
  cut.cut_in_colour = true;
  const std::vector<uint8_t> sps = H264Sps(SpsFields());
  const std::vector<uint8_t> one = {0};
  struct Case {
    const char* what;
    std::vector<uint8_t> extradata;
    bool null_pointer;
    int size;  // -1: the buffer's size
    AVCodecID codec;
    std::string log;  // "" for no log line at all
  };
  const Case cases[] = {
      {"mjpeg", sps, false, -1, AV_CODEC_ID_MJPEG, ""},
      {"aac", sps, false, -1, AV_CODEC_ID_AAC, ""},
      {"null buffer", {}, true, 0, AV_CODEC_ID_H264, "invalid args, ptr: null size: 0 codec: 27\n"},
      {"empty buffer", one, false, 0, AV_CODEC_ID_HEVC, " size: 0 codec: 173\n"},
      {"negative size", one, false, -5, AV_CODEC_ID_H264, " size: -5 codec: 27\n"},
      {"no colour description", Avcc({H264Sps(plain)}, {H264Pps(0, 0)}), false, -1,
       AV_CODEC_ID_H264, "sps does not contain color info\n"},
      {"no VUI", Avcc({H264Sps(no_vui)}, {H264Pps(0, 0)}), false, -1, AV_CODEC_ID_H264,
       "sps does not contain color info\n"},
      // The signal type is kept only when read whole.
      {"VUI cut inside the colour description", Avcc({H264Sps(cut)}, {H264Pps(0, 0)}), false, -1,
       AV_CODEC_ID_H264, "sps does not contain color info\n"},
      {"PPS naming a missing SPS", Avcc({sps}, {H264Pps(0, 4)}), false, -1, AV_CODEC_ID_H264,
       "parse extradata failed, "},
      {"no PPS", Avcc({sps}, {}), false, -1, AV_CODEC_ID_H264, "parse extradata failed, "},
      {"truncated avcC", {1, 66, 0, 30, 0xff, 0xe1, 0, 40, 0x67}, false, -1, AV_CODEC_ID_H264,
       "parse extradata failed, Invalid data found when processing input\n"},
      {"no start code", {9, 9, 9, 9, 9, 9}, false, -1, AV_CODEC_ID_HEVC,
       "parse extradata failed, "},
  };
  for (const Case& c : cases) {
    ColorInfo info = kUntouched;
    const uint8_t* data = c.null_pointer ? nullptr : c.extradata.data();
    // -1 stands for the buffer's real size, so the negative-size case uses -5 instead.
    const int size = c.size == -1 ? static_cast<int>(c.extradata.size()) : c.size;
    LogCapture capture;
    EXPECT_FALSE(RetriveColorInfoFromExtraData(data, size, c.codec, info)) << c.what;
    const std::string out = capture.Stop();
    EXPECT_TRUE(SameColour(info, kUntouched)) << c.what;
    if (c.log.empty()) {
      EXPECT_EQ(out, "") << c.what;
    } else {
      EXPECT_NE(out.find(c.log), std::string::npos) << c.what << ": " << out;
    }
  }
}

TEST(ParameterSetLookups, RejectBadArgumentsWithNullReferences) {
  const std::vector<uint8_t> extradata = Avcc({H264Sps(SpsFields())}, {H264Pps(0, 0)});
  // Pointers that are not null and must not be followed: if a failing call left its outputs unset,
  // the comparisons with null would catch it.
  AVBufferRef* sps = reinterpret_cast<AVBufferRef*>(0x1);
  AVBufferRef* pps = reinterpret_cast<AVBufferRef*>(0x1);
  AVBufferRef* vps = reinterpret_cast<AVBufferRef*>(0x1);
  EXPECT_EQ(av_h264_extradata_parse(nullptr, nullptr, 10, &sps, &pps), AVERROR(EINVAL));
  EXPECT_EQ(sps, nullptr);
  EXPECT_EQ(pps, nullptr);
  EXPECT_EQ(av_h265_extradata_parse2(nullptr, extradata.data(), 0, &vps, &sps, &pps),
            AVERROR(EINVAL));
  EXPECT_EQ(vps, nullptr);
  EXPECT_EQ(av_h264_extradata_parse(nullptr, extradata.data(), 5, nullptr, &pps),
            AVERROR(EINVAL));
  // H.264 parameter sets are no HEVC ones.
  const HevcSets hevc = ParseHevc(AnnexB({H264Sps(SpsFields()), H264Pps(0, 0)}));
  EXPECT_EQ(hevc.Vps(), nullptr);
  EXPECT_EQ(hevc.Sps(), nullptr);
  EXPECT_EQ(hevc.Pps(), nullptr);
}

}  // namespace
}  // namespace vlm
