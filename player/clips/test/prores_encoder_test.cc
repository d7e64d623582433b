// The ProRes session encoder over the VideoToolbox seam: what it writes (FFmpeg's prores decoder
// and ffprobe read it), its times and colour tags, the send/receive pattern, and its failures.
// Runs under TSan too: packets arrive on the session's thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av_toolbox/codec_util.h"
#include "av_toolbox/test/vt_test_support.h"
#include "clips/FFmpegEncoder.h"
#include "clips/ProresEncoder.h"
#include "clips/test/encode_test_support.h"
#include "platform/videotoolbox/vt_test_seam.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vlm {
namespace {

using test::PatternFrame;

// Returns null when FFmpeg has no ProRes encoder. One frame at 30 fps is 30000/30 = 1000 ticks of
// this time base. Pixel format, codec tag and profile are left unset because the ProresEncoder
// constructor fills them in.
std::shared_ptr<AVCodecContext> ProresContext(int width, int height) {
  auto ctx = NewAVEncodeContextFromID(AV_CODEC_ID_PRORES);
  if (!ctx) return ctx;
  ctx->width = width;
  ctx->height = height;
  ctx->time_base = AVRational{1, 30000};
  ctx->framerate = AVRational{30, 1};
  return ctx;
}

// Sends `count` frames with the send/receive pattern, then drains.
int EncodeAll(AbstractEncoder& encoder, int count, std::vector<std::shared_ptr<ZelPacket>>& out) {
  auto ctx = encoder.GetCodecContext();
  for (int i = 0; i < count; ++i) {
    auto frame = PatternFrame(ctx->width, ctx->height, AV_PIX_FMT_UYVY422, i);
    int ret = 0;
    // EAGAIN means the frame was not taken, so the same frame is offered again once the waiting
    // packets have been read. Moving on to the next one would drop a picture.
    while ((ret = encoder.SendFrame(frame)) == AVERROR(EAGAIN)) {
      std::shared_ptr<ZelPacket> pkt;
      while (encoder.ReceivePacket(pkt) == 0) out.push_back(pkt);
    }
    // Any other failure ends the run at once, with the packets gathered so far left in `out`.
    if (ret != 0) return ret;
  }
  // The end of stream, too, waits while packets the session delivered are unread.
  int ret = 0;
  std::shared_ptr<ZelPacket> pkt;
  while ((ret = encoder.SendEOF()) == AVERROR(EAGAIN)) {
    while (encoder.ReceivePacket(pkt) == 0) out.push_back(pkt);
  }
  if (ret != 0) return ret;
  while ((ret = encoder.ReceivePacket(pkt)) == 0) out.push_back(pkt);
  // The end of the stream is the expected finish and becomes 0. Anything else is handed on, and
  // that includes EAGAIN: after an accepted end of stream, a receive has to give either a packet
  // or the end.
  return ret == AVERROR_EOF ? 0 : ret;
}

// The seam is a member, so it is in place before a test body starts and goes away after the body's
// own encoders are destroyed.
class ProresEncoderTest : public testing::Test {
 protected:
  vtseam::VTTestSeamScope seam_;
};

TEST_F(ProresEncoderTest, PacketsDecodeWithFFmpegAndCarryTheTimes) {
  auto ctx = ProresContext(320, 240);
  ASSERT_TRUE(ctx);
  ProresEncoder encoder(ctx);
  // The constructor alone sets these, before Open: packed 8-bit 4:2:2 input, and the tag and
  // profile number of standard ProRes 422.
  EXPECT_EQ(AV_PIX_FMT_UYVY422, ctx->pix_fmt);
  EXPECT_EQ(MKTAG('a', 'p', 'c', 'n'), ctx->codec_tag);
  EXPECT_EQ(2, ctx->profile);
  ASSERT_EQ(0, encoder.Open());
  EXPECT_EQ(0, encoder.Open());  // already open
  std::vector<std::shared_ptr<ZelPacket>> packets;
  ASSERT_EQ(0, EncodeAll(encoder, 5, packets));
  ASSERT_EQ(5u, packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(static_cast<int64_t>(i) * 1000, packets[i]->pts);  // frame 3: 3000 of 1/30000
    // ProRes has no pictures that depend on others, so nothing is reordered and both times are
    // equal.
    EXPECT_EQ(packets[i]->pts, packets[i]->dts);
    EXPECT_TRUE(packets[i]->flags & AV_PKT_FLAG_KEY);
  }
  const auto frames = test::DecodeWithFFmpeg(AV_CODEC_ID_PRORES, packets);
  ASSERT_EQ(5u, frames.size());
  // The input was 8-bit, but ProRes 422 decodes to 10-bit planar samples, each in a 16-bit word.
  // The luma check below has to allow for that.
  EXPECT_EQ(AV_PIX_FMT_YUV422P10LE, frames[0]->format);
  EXPECT_EQ(320, frames[0]->width);
  EXPECT_EQ(240, frames[0]->height);
  EXPECT_EQ(AVCOL_PRI_SMPTE170M, frames[0]->color_primaries);  // below HD: SMPTE 170M
  // The picture survives: luma of the source's Y samples within ProRes's loss.
  auto source = PatternFrame(320, 240, AV_PIX_FMT_UYVY422, 2);
  const uint16_t* y = reinterpret_cast<const uint16_t*>(frames[2]->data[0]);
  // UYVY stores U Y V Y, so the luma of pixel x is at byte 1 + 2x, here byte 81 for pixel 40.
  // Shifting the decoded sample right by 2 brings 10 bits back to 8, as 400 becomes 100. Comparing
  // frame 2 with pattern 2 also shows that the order was kept.
  EXPECT_NEAR(source->data[0][1 + 2 * 40], y[40] >> 2, 3);
  EXPECT_EQ(0, encoder.SendEOF());  // a second end of stream does nothing
  std::shared_ptr<ZelPacket> pkt;
  EXPECT_EQ(AVERROR_EOF, encoder.ReceivePacket(pkt));
}

// The contexts name no colours, so the encoder picks them from the picture size. 1440x1080 has the
// height of full HD and still gets the SMPTE 170M primaries and matrix, so height alone doesn't
// decide. The transfer is BT.709 in all three cases.
TEST_F(ProresEncoderTest, ColourTagsByPictureSize) {
  struct Case {
    int width, height;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    AVColorSpace matrix;
  };
  const Case cases[] = {
      {1280, 720, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709},
      {1920, 1080, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709},
      {1440, 1080, AVCOL_PRI_SMPTE170M, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto ctx = ProresContext(c.width, c.height);
    ProresEncoder encoder(ctx);
    // The assumption is logged while opening, so the capture covers just that call. The name that
    // follows "assuming " differs between cases and is left out of the search.
    test::LogCapture log;
    ASSERT_EQ(0, encoder.Open());
    const std::string text = log.Stop();
    EXPECT_NE(std::string::npos, text.find("color primaries unspecified, assuming ")) << text;
    std::vector<std::shared_ptr<ZelPacket>> packets;
    ASSERT_EQ(0, EncodeAll(encoder, 1, packets));
    const auto frames = test::DecodeWithFFmpeg(AV_CODEC_ID_PRORES, packets);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(c.primaries, frames[0]->color_primaries);
    EXPECT_EQ(c.transfer, frames[0]->color_trc);
    EXPECT_EQ(c.matrix, frames[0]->colorspace);
  }
}

TEST_F(ProresEncoderTest, UnsupportedTransferIsReportedAndLeftOut) {
  auto ctx = ProresContext(320, 240);
  // All three tags are given, so none has to be assumed. One unsupported tag must not spoil the
  // others: Open still succeeds, the transfer comes out unspecified, and primaries and matrix pass
  // through.
  ctx->color_primaries = AVCOL_PRI_BT2020;
  ctx->color_trc = AVCOL_TRC_SMPTE2084;
  ctx->colorspace = AVCOL_SPC_BT2020_NCL;
  ProresEncoder encoder(ctx);
  test::AvLogCapture av_log;
  ASSERT_EQ(0, encoder.Open());
  EXPECT_EQ(1u, av_log.Count("Transfer function smpte2084 is not supported.\n"));
  std::vector<std::shared_ptr<ZelPacket>> packets;
  ASSERT_EQ(0, EncodeAll(encoder, 1, packets));
  const auto frames = test::DecodeWithFFmpeg(AV_CODEC_ID_PRORES, packets);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(AVCOL_TRC_UNSPECIFIED, frames[0]->color_trc);
  EXPECT_EQ(AVCOL_PRI_BT2020, frames[0]->color_primaries);
  EXPECT_EQ(AVCOL_SPC_BT2020_NCL, frames[0]->colorspace);
}

TEST_F(ProresEncoderTest, FailuresOfTheSession) {
  {
    SCOPED_TRACE("no session to be had");
    // Without the software backing no session can be created, and Open has to turn that into
    // AVERROR_EXTERNAL.
    vtseam::EnableSoftwareBacking(false);
    ProresEncoder encoder(ProresContext(64, 64));
    test::LogCapture log;
    EXPECT_EQ(AVERROR_EXTERNAL, encoder.Open());
    EXPECT_NE(std::string::npos, log.Stop().find("ProRes encoder cannot be created. Internal error "));
    // Turned on again for the blocks that follow, which need a session. The checks above are
    // EXPECT and not ASSERT, so a failure there still reaches this line.
    vtseam::EnableSoftwareBacking(true);
  }
  {
    SCOPED_TRACE("an encode reported failed on the session's thread");
    ProresEncoder encoder(ProresContext(64, 64));
    ASSERT_EQ(0, encoder.Open());
    vtseam::InjectEncodeOutputStatus(kVTVideoEncoderMalfunctionErr, 1);
    // The send itself succeeds, because the failure arrives later through the session's callback.
    // Checking the result of SendFrame is therefore not enough to know that a picture was encoded.
    ASSERT_EQ(0, encoder.SendFrame(PatternFrame(64, 64, AV_PIX_FMT_UYVY422, 0)));
    // The flush waits for the failed encode's callback; when the callback ran first, the flush
    // itself already reports the failure.
    const int eof = encoder.SendEOF();
    EXPECT_TRUE(eof == 0 || eof == AVERROR_EXTERNAL) << eof;
    std::shared_ptr<ZelPacket> pkt;
    // Once the failure is recorded it stays: both receiving and sending report it from then on, in
    // place of EAGAIN or the end of stream.
    EXPECT_EQ(AVERROR_EXTERNAL, encoder.ReceivePacket(pkt));
    EXPECT_EQ(AVERROR_EXTERNAL, encoder.SendFrame(PatternFrame(64, 64, AV_PIX_FMT_UYVY422, 1)));
  }
  {
    SCOPED_TRACE("frames unlike the context are refused");
    ProresEncoder encoder(ProresContext(64, 64));
    ASSERT_EQ(0, encoder.Open());
    // Each frame differs from the context in one respect only, first the pixel format and then the
    // width, so each check is tried alone.
    EXPECT_EQ(AVERROR(EINVAL), encoder.SendFrame(PatternFrame(64, 64, AV_PIX_FMT_YUV420P, 0)));
    EXPECT_EQ(AVERROR(EINVAL), encoder.SendFrame(PatternFrame(32, 64, AV_PIX_FMT_UYVY422, 0)));
  }
}

// Through the settings-driven encoder, into a .mov that ffprobe reads as ProRes 422.
TEST_F(ProresEncoderTest, SettingsDrivenEncoderWritesProres) {
  InputSettings s;
  s[InputSettingKey::kCodecID] = AV_CODEC_ID_PRORES;
  s[InputSettingKey::kEnableVideoHwaccel] = false;
  // The Apple encoder is chosen by this preference with hardware acceleration switched off.
  s[InputSettingKey::kProresPreferApple] = true;
  s[InputSettingKey::kTimebase] = AVRational{1, 30000};
  s[InputSettingKey::kVideoFramerate] = AVRational{30, 1};
  s[InputSettingKey::kVideoPixelFormat] = AV_PIX_FMT_UYVY422;
  s[InputSettingKey::kVideoWidth] = 1280;
  s[InputSettingKey::kVideoHeight] = 720;
  FFmpegEncoder encoder;
  ASSERT_EQ(nullptr, encoder.Open(s));
  EXPECT_EQ("AppleOfficialProres", encoder.codecName());
  std::vector<std::shared_ptr<ZelPacket>> packets;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(nullptr, encoder.EncodeFrame(PatternFrame(1280, 720, AV_PIX_FMT_UYVY422, i), packets));
  }
  ASSERT_EQ(nullptr, encoder.SendEOF(packets));
  ASSERT_EQ(4u, packets.size());
  // 30000 ticks a second over 30 frames give 1000 ticks each.
  for (const auto& pkt : packets) EXPECT_EQ(1000, pkt->duration);

  test::TempDir dir;
  const std::string path = dir.File("prores.mov");
  AVFormatContext* out = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str()), 0);
  AVStream* stream = avformat_new_stream(out, nullptr);
  // Copies size, codec tag and colour tags from the opened encoder into the stream, which is where
  // the muxer looks for them.
  ASSERT_GE(avcodec_parameters_from_context(stream->codecpar, encoder.codecContext().get()), 0);
  // Only a request: writing the header may replace it with a time base of the muxer's choice. That
  // is why each packet below is rescaled to the stream's value as it stands after the header.
  stream->time_base = AVRational{1, 30000};
  ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(out, nullptr), 0);
  for (const auto& pkt : packets) {
    // A clone is used because rescaling changes the times in place and the interleaved write takes
    // over the packet's reference. The emptied clone still has to be freed.
    AVPacket* copy = av_packet_clone(pkt.get());
    copy->stream_index = 0;
    av_packet_rescale_ts(copy, AVRational{1, 30000}, stream->time_base);
    EXPECT_GE(av_interleaved_write_frame(out, copy), 0);
    av_packet_free(&copy);
  }
  // The trailer writes the index a .mov needs to be readable, so it comes before the file is
  // closed. Freeing the context doesn't close the file, hence the separate call.
  av_write_trailer(out);
  avio_closep(&out->pb);
  avformat_free_context(out);
  // The settings name no colours, so bt709 here follows from the 1280x720 size.
  EXPECT_EQ("prores\nStandard\napcn\n1280\n720\nbt709",
            test::Probe(path, "codec_name,profile,codec_tag_string,width,height,color_primaries"));
}

}  // namespace
}  // namespace vlm
