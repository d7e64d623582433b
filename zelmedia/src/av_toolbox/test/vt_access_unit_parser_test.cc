/*
 * Checks an access unit parser's results against clips encoded on the spot with x264 and x265, and
 * against slices written bit by bit. In the clip tests each packet is cut down to its first slice,
 * so parameter sets reach the parser through the codec context's extradata. Packets go in decode
 * order through one handle, because picture order count (POC) and the random access state carry
 * over from call to call. The hand-made slices reach the failures an encoder would not produce.
 */
#include "av_toolbox/vt_access_unit_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "av_toolbox/test/vt_test_support.h"
#include "av_toolbox/vt_nal_units.h"

namespace vlm {
namespace {

using test::Clip;

// The first slice NAL unit of an access unit with a three-byte start code, as the decoders
// hand it to the parser; empty when there is none.
std::vector<uint8_t> FirstSlice(const std::vector<uint8_t>& au, bool hevc) {
  for (const vt::NalSpan& nal : vt::SplitAnnexB(au.data(), au.size())) {
    const int type = hevc ? vt::HevcNalType(nal.data) : vt::H264NalType(nal.data);
    // HEVC slice types are 0 to 9 and 16 to 21; the values between and after them are reserved or
    // not slices. H.264 counts 1 (non-IDR) and 5 (IDR).
    const bool slice = hevc ? (type <= 9 || (type >= 16 && type <= 21)) : (type == 1 || type == 5);
    if (!slice) continue;
    std::vector<uint8_t> out = {0, 0, 1};
    out.insert(out.end(), nal.data, nal.data + nal.size);
    return out;
  }
  return {};
}

// The NAL header follows the three start code bytes, hence offset 3. Gives -1 when the access unit
// has no slice.
int FirstSliceType(const std::vector<uint8_t>& au) {
  const std::vector<uint8_t> slice = FirstSlice(au, true);
  return slice.size() > 3 ? vt::HevcNalType(slice.data() + 3) : -1;
}

struct Parser {
  Parser(const Clip& clip, bool hevc) : hevc(hevc) {
    ctx = avcodec_alloc_context3(nullptr);
    ctx->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    // The zeroed padding is required by FFmpeg, whose bit readers may run past the end. The memory
    // must come from the av_malloc family because avcodec_free_context frees extradata itself.
    ctx->extradata = static_cast<uint8_t*>(
        av_mallocz(clip.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(ctx->extradata, clip.extradata.data(), clip.extradata.size());
    ctx->extradata_size = static_cast<int>(clip.extradata.size());
    handle = hevc ? ffvtcodec_hevc_parser_alloc(ctx) : ffvtcodec_h264_parser_alloc(ctx);
  }
  ~Parser() {
    // The handle was made from ctx, so it goes first, through the free function of its own codec.
    if (hevc) {
      ffvtcodec_hevc_parser_free(&handle);
    } else {
      ffvtcodec_h264_parser_free(&handle);
    }
    avcodec_free_context(&ctx);
  }
  // Success differs by codec: H.264 gives 0, while HEVC gives 1 for a picture to decode and 0 for
  // one to skip. Errors are negative in both.
  int Parse(const std::vector<uint8_t>& bytes) {
    const int size = static_cast<int>(bytes.size());
    return hevc ? ffvtcodec_hevc_parse(handle, bytes.data(), size)
                : ffvtcodec_h264_parse(handle, bytes.data(), size);
  }
  bool hevc;
  AVCodecContext* ctx = nullptr;
  FFVTCodecParser* handle = nullptr;
};

// Within one period between POC resets, POC order must be presentation order.
void ExpectPocFollowsPts(const std::vector<std::pair<int64_t, int>>& pts_poc) {
  // Comparing all pairs lets the list stay in decode order: (0,0), (133,8), (67,4) passes, since
  // the last two fall in both time and POC.
  for (size_t i = 0; i < pts_poc.size(); ++i) {
    for (size_t j = i + 1; j < pts_poc.size(); ++j) {
      EXPECT_EQ(pts_poc[i].first < pts_poc[j].first, pts_poc[i].second < pts_poc[j].second)
          << "pts " << pts_poc[i].first << "/" << pts_poc[j].first << " poc "
          << pts_poc[i].second << "/" << pts_poc[j].second;
    }
  }
}

struct H264Case {
  const char* name;
  std::vector<std::string> x264;
  bool has_b_frames;
};

TEST(VTAccessUnitParser, H264PocOrdersPicturesAsTheirTimestamps) {
  // Type 2 derives POC from decode order, so it cannot carry B frames. With b-adapt=0 x264 uses
  // the full run of B frames instead of choosing by content, which makes saw_b predictable.
  const std::vector<H264Case> cases = {
      {"poc type 0 with B pyramid", {"-c:v", "libx264", "-bf", "3", "-g", "15", "-x264-params", "b-adapt=0:b-pyramid=normal"}, true},
      {"poc type 2 without B frames", {"-c:v", "libx264", "-bf", "0", "-g", "15"}, false},
      {"poc type 0, one reference", {"-c:v", "libx264", "-bf", "2", "-refs", "1", "-g", "15", "-x264-params", "b-adapt=0"}, true},
  };
  for (const H264Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index, taken from the element's address within the vector, gives each case its own file,
    // au_0.mp4 and so on.
    const Clip clip =
        test::ReadClip(test::MakeClip(std::string("au_") + std::to_string(&c - cases.data()) + ".mp4", c.x264));
    ASSERT_TRUE(clip.ok());
    Parser parser(clip, false);
    ASSERT_NE(nullptr, parser.handle);
    std::vector<std::pair<int64_t, int>> period;
    bool saw_b = false;
    for (const auto& packet : clip.packets) {
      ASSERT_EQ(0, parser.Parse(FirstSlice(packet.bytes, false)));
      const FFVTCodecParser& p = *parser.handle;
      EXPECT_EQ(packet.key ? 1 : 0, p.key_frame) << "pts " << packet.pts;
      // A key picture resets POC to 0, so the finished period is checked and cleared before this
      // picture is added as the first of the next one.
      if (packet.key) {
        EXPECT_EQ(1u, p.pict_type);
        EXPECT_EQ(0, p.poc);
        ExpectPocFollowsPts(period);
        period.clear();
      }
      // Picture types are FFmpeg's numbers: 1 is I, 3 is B.
      saw_b |= p.pict_type == 3;
      period.push_back({packet.pts, p.poc});
      EXPECT_EQ(3, p.picture_structure);
      EXPECT_EQ(clip.width, p.width);
      EXPECT_EQ(clip.height, p.height);
      EXPECT_EQ(AV_PIX_FMT_YUV420P, static_cast<int>(p.format));
    }
    // No key picture follows the last period, so it is checked here.
    ExpectPocFollowsPts(period);
    EXPECT_EQ(c.has_b_frames, saw_b);
  }
}

// Exp-Golomb slice headers for hand-made NAL units.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int bits = 0;
  void Bit(int b) {
    if (bits % 8 == 0) bytes.push_back(0);
    // Bits fill each byte from the top: the third bit of a byte is 0x80 >> 2 = 0x20.
    if (b) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
    ++bits;
  }
  // Writes v + 1 in binary after as many zeros as it has bits below its top one: 4 becomes 5, or
  // 101, written 00101. The sum is 64-bit so that the largest v does not wrap to 0.
  void Ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) Bit(0);
    for (int i = len; i >= 0; --i) Bit(static_cast<int>((x >> i) & 1));
  }
};

std::vector<uint8_t> H264Slice(uint32_t pps_id) {
  BitWriter w;
  w.Ue(0);  // first_mb_in_slice
  w.Ue(7);  // I slice
  w.Ue(pps_id);
  w.Bit(1);
  // Filler so that reads after the PPS id find data; alternating bits cannot form the zero bytes
  // of a start code.
  for (int i = 0; i < 40; ++i) w.Bit(i & 1);
  // 0x65 is an IDR slice header: reference value 3, type 5.
  std::vector<uint8_t> out = {0, 0, 1, 0x65};
  out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  return out;
}

TEST(VTAccessUnitParser, H264BuffersWithoutAUsablePictureFail) {
  const Clip clip = test::ReadClip(test::MakeClip("au_errors.mp4", {"-c:v", "libx264"}));
  ASSERT_TRUE(clip.ok());
  // These four bytes turn the parameter sets that fail on their own into a buffer accepted with 0.
  std::vector<uint8_t> q264 = {'Q', '2', '6', '4'};
  q264.insert(q264.end(), clip.extradata.begin(), clip.extradata.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"parameter sets only", clip.extradata, -1,
       "missing picture in access unit with size " + std::to_string(clip.extradata.size())},
      {"Q264 without a picture", q264, 0, ""},
      {"empty buffer", {}, 0, ""},
      {"absent PPS", H264Slice(5), -1, "non-existing PPS 5 referenced"},
      {"PPS id out of range", H264Slice(300), -1, "pps_id 300 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parser parser(clip, false);
    // Starts after the parser is built, so messages from reading the extradata are not counted.
    test::AvLogCapture log;
    EXPECT_EQ(c.result, parser.Parse(c.bytes));
    if (!c.message.empty()) {
      EXPECT_EQ(1u, log.Count(c.message)) << log.text();
    }
    // Holds for the IDR slices too: one refused for its PPS is not reported as a key frame.
    EXPECT_EQ(1u, parser.handle->pict_type);
    EXPECT_EQ(0, parser.handle->key_frame);
  }
}

// A fixed interval of 12 without scene cuts puts key frames at known places, and open GOPs make
// the later ones CRA pictures with leading pictures. `extra` is appended as is, so it must begin
// with a colon.
std::string X265Params(const std::string& extra) {
  return "keyint=12:min-keyint=12:scenecut=0:bframes=3:open-gop=1:log-level=error" + extra;
}

// Encoded on first use and shared by the HEVC tests.
const Clip& OpenGopHevc() {
  static const Clip clip = test::ReadClip(test::MakeClip(
      "au_open_gop.mp4", {"-c:v", "libx265", "-x265-params", X265Params("")}, "192x112", "52"));
  return clip;
}

TEST(VTAccessUnitParser, HevcFromAnIdrSkipsNothingAndOrdersByPoc) {
  const Clip& clip = OpenGopHevc();
  ASSERT_TRUE(clip.ok());
  Parser parser(clip, true);
  ASSERT_NE(nullptr, parser.handle);
  std::vector<std::pair<int64_t, int>> all;
  for (const auto& packet : clip.packets) {
    ASSERT_EQ(1, parser.Parse(FirstSlice(packet.bytes, true)));
    EXPECT_EQ(0, parser.handle->skip);
    // INT_MIN means nothing is to be skipped; INT_MAX means the next random access picture still
    // has to decide.
    EXPECT_EQ(INT_MIN, ffvtcodec_hevc_context(parser.handle)->max_ra);
    all.push_back({packet.pts, parser.handle->poc});
    EXPECT_EQ(packet.key ? 1 : 0, parser.handle->key_frame);
    EXPECT_EQ(clip.width, parser.handle->width);
    EXPECT_EQ(AV_PIX_FMT_YUV420P, static_cast<int>(parser.handle->format));
  }
  ExpectPocFollowsPts(all);  // one IDR: POCs grow through the CRA pictures
}

// Decoding that begins at a CRA: its RASL pictures (earlier POC) are skipped until a RASL_R
// picture past the CRA's POC; a flush lets the next CRA decide again.
TEST(VTAccessUnitParser, HevcStartingAtACraSkipsItsRaslPictures) {
  const Clip& clip = OpenGopHevc();
  ASSERT_TRUE(clip.ok());
  std::vector<size_t> cras;
  for (size_t i = 0; i < clip.packets.size(); ++i) {
    if (FirstSliceType(clip.packets[i].bytes) == 21) cras.push_back(i);
  }
  // Each round starts at a CRA of its own.
  ASSERT_GE(cras.size(), 2u) << "x265 made no open GOP";
  Parser parser(clip, true);
  test::AvLogCapture log;
  std::vector<int> cra_pocs;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first start" : "after a flush");
    const size_t cra = cras[static_cast<size_t>(round)];
    if (round == 1) ffvtcodec_hevc_flush(parser.handle);
    EXPECT_EQ(INT_MAX, ffvtcodec_hevc_context(parser.handle)->max_ra);
    ASSERT_EQ(1, parser.Parse(FirstSlice(clip.packets[cra].bytes, true)));
    const int cra_poc = parser.handle->poc;
    cra_pocs.push_back(cra_poc);
    EXPECT_EQ(cra_poc, ffvtcodec_hevc_context(parser.handle)->max_ra);
    EXPECT_EQ(1, parser.handle->key_frame);
    int skipped = 0;
    for (size_t i = cra + 1; i < clip.packets.size(); ++i) {
      const int type = FirstSliceType(clip.packets[i].bytes);
      const int result = parser.Parse(FirstSlice(clip.packets[i].bytes, true));
      // Measured against the starting CRA only. Leading pictures of later CRAs have a greater pts
      // and must be decoded, as their references were.
      const bool leading = clip.packets[i].pts < clip.packets[cra].pts;
      EXPECT_EQ(leading ? 0 : 1, result) << "packet " << i << " type " << type;
      EXPECT_EQ(leading ? 1 : 0, parser.handle->skip);
      if (leading) {
        EXPECT_TRUE(type == 8 || type == 9) << type;
        EXPECT_LT(parser.handle->poc, cra_poc);
        ++skipped;
      }
    }
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(INT_MIN, ffvtcodec_hevc_context(parser.handle)->max_ra);
  }
  for (int poc : cra_pocs) {
    // Exactly one message per start: a CRA passed in mid-stream must not set max_ra again. The
    // newline keeps POC 12 from matching 120.
    EXPECT_EQ(1u, log.Count("change max_ra to " + std::to_string(poc) + "\n")) << log.text();
  }
  EXPECT_EQ(0u, log.Count("idr nal."));
}

TEST(VTAccessUnitParser, HevcEndOfSequenceAndBuffersWithoutPictures) {
  const Clip& clip = OpenGopHevc();
  ASSERT_TRUE(clip.ok());
  Parser parser(clip, true);
  ASSERT_EQ(1, parser.Parse(FirstSlice(clip.packets[0].bytes, true)));
  EXPECT_EQ(INT_MIN, ffvtcodec_hevc_context(parser.handle)->max_ra);
  // Type 36 is end of sequence; the type sits above the lowest bit of the first header byte. It
  // gives 0, not an error, and rearms max_ra as a flush does.
  const std::vector<uint8_t> eos = {0, 0, 1, 36 << 1, 1};
  EXPECT_EQ(0, parser.Parse(eos));
  EXPECT_EQ(INT_MAX, ffvtcodec_hevc_context(parser.handle)->max_ra);
  test::AvLogCapture log;
  EXPECT_EQ(-1, parser.Parse(clip.extradata));
  EXPECT_EQ(1u, log.Count("missing picture in access unit\n"));
  EXPECT_EQ(nullptr, ffvtcodec_hevc_context(nullptr));
  FFVTCodecParser* none = nullptr;
  // Both a null handle and a null pointer to one must be accepted.
  ffvtcodec_hevc_parser_free(&none);
  ffvtcodec_hevc_parser_free(nullptr);
}

TEST(VTAccessUnitParser, HevcSliceNamingAnAbsentPpsIsInvalidData) {
  const Clip& clip = OpenGopHevc();
  ASSERT_TRUE(clip.ok());
  Parser parser(clip, true);
  BitWriter w;
  w.Bit(1);  // first_slice_segment_in_pic_flag
  // Present only in slices of random access types, so the IDR type 19 used below needs it before
  // the PPS id.
  w.Bit(0);  // no_output_of_prior_pics_flag
  // 40 is within HEVC's range of 0 to 63, but the clip defines no such PPS; the parser reports
  // both cases with the same words.
  w.Ue(40);  // pps id
  for (int i = 0; i < 16; ++i) w.Bit(1);
  std::vector<uint8_t> idr = {0, 0, 1, 19 << 1, 1};
  idr.insert(idr.end(), w.bytes.begin(), w.bytes.end());
  test::AvLogCapture log;
  EXPECT_EQ(AVERROR_INVALIDDATA, parser.Parse(idr));
  EXPECT_EQ(1u, log.Count("PPS id out of range: 40\n"));
}

}  // namespace
}  // namespace vlm
