/*
 * Checks how decoder setup turns a stream's extradata into avcC and hvcC records, chooses the
 * pixel format and colour range, and makes the format description. The record tests call the
 * builders directly and compare bytes. The session tests encode a short clip, open a decoder state
 * over it with Started and compare the state, the codec context and FFmpeg's log with the expected
 * values. There the seam scope and the log capture are declared before Started, so both are still
 * alive when its destructor closes the decoder.
 */
#include "av_toolbox/vt_session_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "av_toolbox/test/vt_test_support.h"
#include "av_toolbox/vt_async_decoder.h"
#include "av_toolbox/vt_nal_units.h"
#include "platform/system/process_info.h"
#include "platform/videotoolbox/vt_test_seam.h"

namespace vlm {
namespace {

using Bytes = std::vector<uint8_t>;

// True when `needle` occurs as one contiguous run. An empty needle is found in a haystack that has
// bytes, so a check means something only when the needle is known not to be empty.
bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Hand-made H.264 extradata: an SPS carrying an emulation-prevention byte, and a PPS followed
// by a zero byte of padding.
const Bytes kSps = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x00, 0x00, 0x03, 0x00, 0x10, 0x80};
// The padding zero is not part of this array. The test appends it to the stream, so kPps.size()
// (7) is the length the record has to carry.
const Bytes kPps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0, 0x80};

TEST(VTSessionSetup, AvcCKeepsParameterSetsAsTheyStandInTheStream) {
  Bytes annexb = {0, 0, 0, 1};
  annexb.insert(annexb.end(), kSps.begin(), kSps.end());
  annexb.insert(annexb.end(), {0, 0, 0, 1});
  annexb.insert(annexb.end(), kPps.begin(), kPps.end());
  // If this zero were kept, the PPS entry would be 8 bytes long instead of 7 and the comparison
  // below would fail.
  annexb.push_back(0x00);
  const uint8_t profile_level[3] = {0x64, 0x00, 0x1f};

  // Version 1, the three profile and level bytes, 0xff for four-byte NAL lengths (the low two bits
  // hold the length size minus one), 0xe1 for one SPS (the low five bits hold the count), then the
  // SPS size as 16 big-endian bits: 13 gives 00 0d.
  Bytes expected = {0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0x00, static_cast<uint8_t>(kSps.size())};
  expected.insert(expected.end(), kSps.begin(), kSps.end());  // 00 00 03 stays
  // One PPS, then its size as 16 big-endian bits: 7 gives 00 07.
  expected.insert(expected.end(), {0x01, 0x00, static_cast<uint8_t>(kPps.size())});
  expected.insert(expected.end(), kPps.begin(), kPps.end());  // the padding 00 is gone

  test::AvLogCapture log;
  Bytes record;
  ASSERT_TRUE(vt::BuildAvcCRecord(nullptr, annexb.data(), static_cast<int>(annexb.size()),
                                  profile_level, &record));
  EXPECT_EQ(expected, record);
  // One message in all, although the four-byte start code behind the SPS also begins with a zero.
  EXPECT_EQ(1u, log.Count("drop tailing 0x00\n"));

  struct Case {
    const char* name;
    Bytes extradata;
    bool built;
  };
  // A three-byte start code this time, where the stream above uses the four-byte form.
  Bytes sps_only = {0, 0, 1};
  sps_only.insert(sps_only.end(), kSps.begin(), kSps.end());
  // The first case feeds the finished record back in, so building has to be idempotent. In the
  // empty case data() may be null, so the builder has to cope with a null pointer and size 0.
  const std::vector<Case> cases = {
      {"an avcC record is used unchanged", expected, true},
      {"no PPS", sps_only, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(c.built, vt::BuildAvcCRecord(nullptr, c.extradata.data(),
                                           static_cast<int>(c.extradata.size()), profile_level,
                                           &out));
    // The output is compared only after success; nothing is expected of it when the builder
    // returns false.
    if (c.built) {
      EXPECT_EQ(c.extradata, out);
    }
  }
}

// Owns the three references the extradata parser hands out and drops them at the end of the scope.
// av_buffer_unref accepts a reference that is null, so a set that was not found needs no special
// case. Keep one owner: a copy would release the same references twice.
struct ParsedHevc {
  AVBufferRef* vps = nullptr;
  AVBufferRef* sps = nullptr;
  AVBufferRef* pps = nullptr;
  explicit ParsedHevc(const Bytes& extradata) {
    av_h265_extradata_parse2(nullptr, extradata.data(), static_cast<int>(extradata.size()), &vps,
                             &sps, &pps);
  }
  ~ParsedHevc() {
    av_buffer_unref(&vps);
    av_buffer_unref(&sps);
    av_buffer_unref(&pps);
  }
};

TEST(VTSessionSetup, HvcCFieldsAndEscapedArrays) {
  struct Case {
    const char* name;
    std::string file;
    std::string pix_fmt;
    // Five reserved one bits followed by the bit depth minus 8: 8 bit gives 0xF8, 10 bit gives
    // 0xFA. Luma and chroma each have such a byte, at offsets 17 and 18.
    uint8_t depth_byte;
  };
  const std::vector<Case> cases = {
      {"8 bit", "hvcc8.mp4", "yuv420p", 0xF8},
      {"10 bit", "hvcc10.mp4", "yuv420p10le", 0xFA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Clip clip = test::ReadClip(test::MakeClip(
        c.file, {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", c.pix_fmt},
        "192x112", "3"));
    ASSERT_TRUE(clip.ok());
    ParsedHevc parsed(clip.extradata);
    ASSERT_NE(nullptr, parsed.sps);
    // Points into the buffer held by `parsed`, which therefore has to outlive each use of `sps`.
    const auto& sps = *reinterpret_cast<const HEVCSPS*>(parsed.sps->data);
    Bytes record;
    ASSERT_TRUE(vt::BuildHvcCRecord(clip.extradata.data(), static_cast<int>(clip.extradata.size()),
                                    *reinterpret_cast<const HEVCVPS*>(parsed.vps->data), sps,
                                    *reinterpret_cast<const HEVCPPS*>(parsed.pps->data), &record));
    // The fixed part of an hvcC record is 23 bytes long and the arrays follow it, so this also
    // makes the indexes up to 22 below valid.
    ASSERT_GT(record.size(), 23u);
    EXPECT_EQ(0x01, record[0]);
    // The upper three bits of this byte hold the profile space and the tier, hence the mask.
    EXPECT_EQ(sps.ptl.profile_idc, record[1] & 0x1f);
    EXPECT_EQ(sps.ptl.level_idc, record[12]);
    // Six reserved one bits above the chroma format: 4:2:0 is 1, which gives 0xFD.
    EXPECT_EQ(0xFC | sps.chroma_format_idc, record[16]);
    EXPECT_EQ(c.depth_byte, record[17]);
    EXPECT_EQ(c.depth_byte, record[18]);
    // One array each for VPS, SPS and PPS.
    EXPECT_EQ(3, record[22]);
    // The arrays hold the stream's own NAL units, escapes and all.
    const Bytes raw_sps = vt::RawParameterSet(clip.extradata.data(),
                                              static_cast<int>(clip.extradata.size()), true, 33,
                                              sps.sps_id);
    // Without an escape in the SPS, the raw and the unescaped bytes would be equal and the search
    // below could not tell which of them the record holds.
    ASSERT_TRUE(Contains(raw_sps, {0x00, 0x00, 0x03})) << "expected an escaped SPS";
    // An array header: 0xA1 is the completeness bit 0x80 plus NAL type 33 (0x21), then a count of
    // 1 and the size of the unit, each as 16 big-endian bits.
    Bytes sps_entry = {0xA1, 0x00, 0x01, static_cast<uint8_t>(raw_sps.size() >> 8),
                       static_cast<uint8_t>(raw_sps.size() & 0xff)};
    sps_entry.insert(sps_entry.end(), raw_sps.begin(), raw_sps.end());
    EXPECT_TRUE(Contains(record, sps_entry));
    // FFmpeg's decoder takes the record as extradata.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Allocated with FFmpeg's allocator because avcodec_free_context releases it. The zeroed
    // padding is there for bit readers that read past the end; extradata_size leaves it out.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(record.begin(), record.end(), ctx->extradata);
    ctx->extradata_size = static_cast<int>(record.size());
    EXPECT_EQ(0, avcodec_open2(ctx, codec, nullptr));
    avcodec_free_context(&ctx);
  }
}

// A decoder state opened over a clip's (Annex B) extradata, closed when it goes.
struct Started {
  // Keeps the outcome of init in `result` instead of asserting, so a test can also expect a
  // failure. The destructor closes the state in both cases, so closing has to work after an init
  // that failed.
  Started(const test::Clip& clip, const vt::VTAsyncOptions& options) {
    // No codec is given and avcodec_open2 is never called, so the type, id and size that init
    // needs are filled in by hand.
    ctx = avcodec_alloc_context3(nullptr);
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = clip.codec;
    ctx->width = clip.width;
    ctx->height = clip.height;
    ctx->extradata = static_cast<uint8_t*>(
        av_mallocz(clip.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(clip.extradata.begin(), clip.extradata.end(), ctx->extradata);
    ctx->extradata_size = static_cast<int>(clip.extradata.size());
    // Has to come before init, whose choices depend on the options.
    state.options = options;
    result = vt::videotoolboxasync_init(ctx, &state);
  }
  ~Started() {
    // Closing takes the context, so the context may be freed only afterwards.
    vt::videotoolboxasync_close(ctx, &state);
    avcodec_free_context(&ctx);
  }
  AVCodecContext* ctx = nullptr;
  vt::VTAsyncDecoder state;
  int result = 0;
};

// Sets only the three options the tests vary; the others keep the defaults of VTAsyncOptions.
vt::VTAsyncOptions Options(const std::string& format, bool force10 = false, int from_sets = -1) {
  vt::VTAsyncOptions options;
  options.cv_pix_fmt_type = format;
  options.force_10bit_output_nv12 = force10;
  options.cm_video_format_description_create_from_extradata = from_sets;
  return options;
}

const char* kVideoRange = "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange";
const char* kFullRange = "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange";

TEST(VTSessionSetup, WithoutTheHardwareSessionStartFails) {
  // The argument false is what separates this test from the others, which take the default and get
  // a session.
  vtseam::VTTestSeamScope seam(false);
  const test::Clip clip = test::ReadClip(test::MakeClip("start_h264.mp4", {"-c:v", "libx264"}));
  ASSERT_TRUE(clip.ok());
  test::AvLogCapture log;
  Started started(clip, Options(kVideoRange));
  EXPECT_EQ(AVERROR(ENOSYS), started.result);
  EXPECT_EQ(1u, log.Count("VideoToolbox decoder for this format not found.\n"));
}

// With "auto" the format follows the stream: a full-range H.264 SPS gives the full-range format,
// 10 bit HEVC a 10 bit one. An unknown name falls back to 8 bit video range. A format asked for by
// name wins over the stream, so the limited HEVC clip ends up with AVCOL_RANGE_JPEG in the
// context.
TEST(VTSessionSetup, PixelFormatAndColourFollowTheOptionAndTheStream) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> encoder;
    vt::VTAsyncOptions options;
    OSType format;
    AVColorRange range;
    std::vector<std::string> messages;
  };
  const std::vector<std::string> x265_10 = {"-c:v", "libx265", "-x265-params", "log-level=error",
                                            "-pix_fmt", "yuv420p10le"};
  const std::vector<Case> cases = {
      {"H.264 auto, full-range SPS", "full264.mp4",
       {"-c:v", "libx264", "-color_range", "pc", "-pix_fmt", "yuvj420p"}, Options("auto"),
       kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, AVCOL_RANGE_JPEG,
       {"set videotoolboxasync kCMFormatDescriptionExtension_FullRangeVideo to true\n"}},
      {"H.264 unknown name", "start_h264.mp4", {"-c:v", "libx264"}, Options("bogus"),
       kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AVCOL_RANGE_MPEG,
       {"unsupported cv_pix_fmt_type: bogus\n"}},
      {"H.264 B pyramid reorder depth", "start_pyramid.mp4",
       {"-c:v", "libx264", "-bf", "3", "-x264-params", "b-adapt=0:b-pyramid=normal"},
       Options(kVideoRange), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AVCOL_RANGE_MPEG,
       {"assume num_reorder_frames: 5, origin value: 2\n"}},
      {"HEVC 10 bit auto", "hvcc10.mp4", x265_10, Options("auto"),
       kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, AVCOL_RANGE_MPEG,
       {"cv_pix_fmt_type: kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange\n"}},
      {"HEVC 10 bit forced to NV12", "hvcc10.mp4", x265_10, Options("auto", true),
       kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AVCOL_RANGE_MPEG,
       {"force videotoolboxasync decode 10bit to nv12\n", "convert hdr to sdr\n",
        "change avctx's color info to 709\n"}},
      {"HEVC limited stream asked for full range", "hvcc8.mp4",
       {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"},
       Options(kFullRange), kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, AVCOL_RANGE_JPEG,
       {"force nv12 videorange to fullrange\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, ahead of the decoder that runs under it.
    vtseam::VTTestSeamScope seam;
    const test::Clip clip = test::ReadClip(test::MakeClip(c.file, c.encoder, "192x112", "3"));
    ASSERT_TRUE(clip.ok());
    test::AvLogCapture log;
    Started started(clip, c.options);
    ASSERT_EQ(0, started.result) << log.text();
    EXPECT_EQ(c.format, started.state.cv_pix_fmt);
    EXPECT_EQ(c.range, started.ctx->color_range);
    for (const std::string& message : c.messages) {
      EXPECT_EQ(1u, log.Count(message)) << message << log.text();
    }
    // Forcing 10 bit to NV12 also converts the colours, so the context has to describe the
    // converted picture and not the stream.
    if (c.options.force_10bit_output_nv12) {
      EXPECT_EQ(AVCOL_PRI_BT709, started.ctx->color_primaries);
      EXPECT_EQ(AVCOL_TRC_BT709, started.ctx->color_trc);
      EXPECT_EQ(AVCOL_SPC_BT709, started.ctx->colorspace);
    }
    EXPECT_EQ(clip.width, started.state.cv_pix_width);
    EXPECT_EQ(clip.height, started.state.cv_pix_height);
  }
}

TEST(VTSessionSetup, FormatDescriptionFromParameterSetsOrAtoms) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> encoder;
    int option;
    int os_major;  // 0: no system information
    std::string message;
  };
  const std::vector<std::string> x265 = {"-c:v", "libx265", "-x265-params", "log-level=error"};
  const std::vector<Case> cases = {
      {"H.264 from parameter sets", "start_h264.mp4", {"-c:v", "libx264"}, 1, 0,
       "create cm format descriptionref from extradata\n"},
      {"HEVC from parameter sets", "hvcc8.mp4", x265, 1, 0,
       "create cm format descriptionref from extradata\n"},
      {"HEVC before macOS 11 takes the atoms", "hvcc8.mp4", x265, 1, 10,
       "cm_video_format_description_create_from_extradata not available in current "
       "environment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtseam::VTTestSeamScope seam;
    // Reports version 10.15.0, which is below 11, so parameter sets are refused for HEVC although
    // the option asks for them. With 0 no version is set at all.
    if (c.os_major > 0) NSProcessInfoSetOperatingSystemVersion({c.os_major, 15, 0});
    const test::Clip clip = test::ReadClip(test::MakeClip(c.file, c.encoder, "192x112", "3"));
    ASSERT_TRUE(clip.ok());
    test::AvLogCapture log;
    {
      // The inner block closes the decoder while the version set above still holds, and before the
      // messages are counted.
      Started started(clip, Options(kVideoRange, false, c.option));
      EXPECT_EQ(0, started.result) << log.text();
      // Falling back to the atoms is no failure: that case has to end with a session too.
      EXPECT_NE(nullptr, started.state.session);
    }
    // Takes the version back, so that it does not leak into the next case or another test.
    NSProcessInfoClearOperatingSystemVersion();
    EXPECT_EQ(1u, log.Count(c.message)) << log.text();
  }
}

}  // namespace
}  // namespace vlm
