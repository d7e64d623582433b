/*
 * Checks the helpers of the synchronous VideoToolbox path by calling them directly, without
 * opening a decoder session. Mapping of pixel formats, choice of the output format, the search for
 * the first H.264 slice and the handling of pictures without an image are tables of inputs and
 * expected results. The colour test encodes a clip instead, because it needs a real SPS that
 * carries colour information.
 */
#include "av_toolbox/vt_sync_helpers.h"

#include <gtest/gtest.h>

#include <vector>

#include "av_toolbox/test/vt_test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vlm {
namespace {

// NV12 is the format that splits by range here, and an unspecified range counts as video range.
// Planar 4:2:0 maps to the same type even with the JPEG range. RGB24 has no counterpart and gives
// 0.
TEST(VTSyncHelpers, PixelFormatMappingTakesTheRange) {
  struct Case {
    AVPixelFormat format;
    AVColorRange range;
    OSType expected;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, kCVPixelFormatType_420YpCbCr8Planar},
      {AV_PIX_FMT_UYVY422, AVCOL_RANGE_MPEG, kCVPixelFormatType_422YpCbCr8},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_UNSPECIFIED, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange},
      {AV_PIX_FMT_BGRA, AVCOL_RANGE_MPEG, kCVPixelFormatType_32BGRA},
      {AV_PIX_FMT_RGB24, AVCOL_RANGE_MPEG, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, vt::av_map_videotoolbox_format_from_pixfmt(c.format, c.range))
        << av_get_pix_fmt_name(c.format) << " " << c.range;
  }
}

TEST(VTSyncHelpers, FrameSizeAndOutputFormat) {
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ctx->width = 3840;
  ctx->height = 1920;
  vt::VideoToolboxSyncContext vt_ctx;
  int w = 0, h = 0;
  // Nothing has been set in `vt_ctx` yet, so the size comes from the codec context.
  vt::VideoToolboxFrameSize(ctx, &vt_ctx, &w, &h);
  EXPECT_EQ(3840, w);
  // Once set, these win over the size of the codec context: 1920x960 is returned although the
  // context still says 3840x1920.
  vt_ctx.cv_pix_width = 1920;
  vt_ctx.cv_pix_height = 960;
  vt::VideoToolboxFrameSize(ctx, &vt_ctx, &w, &h);
  EXPECT_EQ(1920, w);
  EXPECT_EQ(960, h);

  struct Case {
    AVCodecID codec;
    AVColorRange range;
    int depth;
    bool force;
    OSType expected;
  };
  // Forcing turns 10 bit into the 8 bit format of the same range and changes nothing for 8 bit
  // input. A codec that is neither H.264 nor HEVC gets the fallback passed as the last argument.
  const Case cases[] = {
      {AV_CODEC_ID_H264, AVCOL_RANGE_JPEG, 8, false, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange},
      {AV_CODEC_ID_H264, AVCOL_RANGE_MPEG, 8, false, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange},
      {AV_CODEC_ID_HEVC, AVCOL_RANGE_MPEG, 10, false, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange},
      {AV_CODEC_ID_HEVC, AVCOL_RANGE_JPEG, 10, false, kCVPixelFormatType_420YpCbCr10BiPlanarFullRange},
      {AV_CODEC_ID_HEVC, AVCOL_RANGE_JPEG, 10, true, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange},
      {AV_CODEC_ID_HEVC, AVCOL_RANGE_MPEG, 8, true, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange},
      {AV_CODEC_ID_MPEG4, AVCOL_RANGE_MPEG, 8, false, CVFourCharCode("2vuy")},
  };
  for (const Case& c : cases) {
    ctx->codec_id = c.codec;
    ctx->color_range = c.range;
    EXPECT_EQ(c.expected, vt::SyncOutputPixelFormat(ctx, c.depth, c.force, CVFourCharCode("2vuy")))
        << avcodec_get_name(c.codec) << " " << c.range << " " << c.depth;
  }
  avcodec_free_context(&ctx);
}

// Joins NAL units the way MP4 samples store them, each behind its size as four big-endian bytes: a
// unit of 4 bytes is preceded by 00 00 00 04. The casts keep the low byte of each shift.
std::vector<uint8_t> LengthPrefixed(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    const size_t n = u.size();
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

TEST(VTSyncHelpers, H264SamplesStartAtTheirFirstSlice) {
  const std::vector<uint8_t> sei = {0x06, 0x05, 0x01, 0x80};
  const std::vector<uint8_t> aud = {0x09, 0xf0};
  const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x00};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    size_t offset;
  };
  // The SEI's length is changed from 4 to 64 while only 12 bytes follow it. The well-formed slice
  // appended behind must not be found, since its place cannot be known once a length is wrong.
  std::vector<uint8_t> overrun = LengthPrefixed({sei});
  overrun[3] = 0x40;  // the SEI claims more than there is
  overrun.insert(overrun.end(), {0, 0, 0, 4, 0x65, 1, 2, 3});
  // The offset is that of the slice's length prefix, not of its NAL header. The SEI takes 4 + 4 =
  // 8 bytes and the AUD 4 + 2 = 6, so the slice starts at 14. The four-byte case is a length with
  // no unit behind it.
  const std::vector<Case> cases = {
      {"SEI and AUD before the slice", LengthPrefixed({sei, aud, idr}), 0, 8 + 6},
      {"slice first", LengthPrefixed({idr}), 0, 0},
      {"no slice", LengthPrefixed({sei, aud}), AVERROR_UNKNOWN, 0},
      {"four bytes", {0, 0, 0, 1}, AVERROR_UNKNOWN, 0},
      {"a length past the end stops the walk", overrun, AVERROR_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::AvLogCapture log;
    size_t offset = 0;
    EXPECT_EQ(c.result, vt::FindFirstH264Slice(nullptr, c.bytes.data(), c.bytes.size(), &offset));
    // The offset counts only on success; a failure is told by the result and by one of each
    // message.
    if (c.result == 0) {
      EXPECT_EQ(c.offset, offset);
    } else {
      EXPECT_EQ(1u, log.Count("unexpected h.264 frame data\n"));
      EXPECT_EQ(1u, log.Count("Failed to decode frame (unknown, -1)\n"));
    }
  }
}

TEST(VTSyncHelpers, BadDataIsRetriedThenFails) {
  struct Case {
    int count;
    int result;
    bool reconfigure;
    bool flagged;
  };
  // The rows sit at the borders of the retry range. Counts 1 and 63 ask for another packet and
  // flag the frame, 64 gives up with an external error and a reconfigure. A count of 0 fails at
  // once and leaves the flag unset.
  const Case cases[] = {
      {0, AVERROR_UNKNOWN, true, false},
      {1, AVERROR(EAGAIN), false, true},
      {63, AVERROR(EAGAIN), false, true},
      {64, AVERROR_EXTERNAL, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    AVFrame* frame = av_frame_alloc();
    bool reconfigure = false;
    EXPECT_EQ(c.result, vt::EndOfPictureWithoutImage(nullptr, c.count, frame, &reconfigure));
    EXPECT_EQ(c.reconfigure, reconfigure);
    EXPECT_EQ(c.flagged, (frame->decode_error_flags & 0x20) != 0);
    av_frame_free(&frame);
  }
  AVFrame* frame = av_frame_alloc();
  int count = 3;
  // An image after three bad pictures resets the count to 0 but still flags its frame.
  vt::EndOfPictureWithImage(nullptr, &count, frame);
  EXPECT_EQ(0, count);
  EXPECT_EQ(0x20, frame->decode_error_flags & 0x20);
  // Resets the frame's fields, so the flag set by the first call cannot be mistaken for one set by
  // the second, which runs with a count of 0.
  av_frame_unref(frame);
  vt::EndOfPictureWithImage(nullptr, &count, frame);
  EXPECT_EQ(0, frame->decode_error_flags);
  av_frame_free(&frame);
  EXPECT_STREQ("h264_videotoolboxasync", vt::SynchronousVideoToolboxDecoderName(AV_CODEC_ID_H264));
  EXPECT_EQ(nullptr, vt::SynchronousVideoToolboxDecoderName(AV_CODEC_ID_MJPEG));
}

TEST(VTSyncHelpers, AvcCFromExtradataCarriesTheSpsColour) {
  const test::Clip clip = test::ReadClip(test::MakeClip(
      "sync709.mp4", {"-c:v", "libx264", "-colorspace", "bt709", "-color_primaries", "bt709",
                      "-color_trc", "bt709"}, "192x112", "2"));
  ASSERT_TRUE(clip.ok());
  // Only the extradata is copied into this context. Its colour fields start out unspecified, so
  // the values checked below can come only from the SPS.
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(clip.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(clip.extradata.begin(), clip.extradata.end(), ctx->extradata);
  ctx->extradata_size = static_cast<int>(clip.extradata.size());
  AVBufferRef* sps = nullptr;
  AVBufferRef* pps = nullptr;
  ASSERT_EQ(0, av_h264_extradata_parse(nullptr, ctx->extradata, ctx->extradata_size, &sps, &pps));
  ASSERT_NE(nullptr, sps);
  std::vector<uint8_t> record;
  test::AvLogCapture log;
  EXPECT_TRUE(vt::SyncAvcCExtradataCreate(ctx, *reinterpret_cast<const H264SPS*>(sps->data), &record));
  // 1 is the code of BT.709 for primaries, transfer and matrix alike.
  EXPECT_EQ(1u, log.Count("set color info from sps: 1, 1, 1\n"));
  EXPECT_EQ(AVCOL_SPC_BT709, ctx->colorspace);
  EXPECT_EQ(AVCOL_PRI_BT709, ctx->color_primaries);
  ASSERT_GT(record.size(), 8u);
  EXPECT_EQ(0x01, record[0]);
  // The low two bits are 3, which means NAL lengths of four bytes.
  EXPECT_EQ(0xFF, record[4]);
  av_buffer_unref(&sps);
  av_buffer_unref(&pps);
  avcodec_free_context(&ctx);
}

}  // namespace
}  // namespace vlm
