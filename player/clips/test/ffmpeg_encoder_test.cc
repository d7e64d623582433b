// The encoder wrapper and the settings-driven encoder: FFmpeg's send/receive pattern and its
// log lines, the choice of encoder, the settings applied to the context, the level cap of the
// extradata, and what the encoders write checked with ffprobe and FFmpeg's decoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av_toolbox/codec_util.h"
#include "clips/Encoder.h"
#include "clips/FFmpegEncoder.h"
#include "clips/test/encode_test_support.h"
#include "platform/videotoolbox/vt_test_seam.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace vlm {
namespace {

using test::LogCapture;
using test::PatternFrame;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Settings that the software and hardware cases share. Times are counted in 1/1000 and the rate is
// 30 fps, so a frame lasts 1000/30 = 33.3 units, which the encoder reports as the whole number 33.
// The size is fixed to the constants above, and EncodeFrames draws its frames with the same ones,
// so the two have to stay in step.
InputSettings VideoSettings(AVCodecID codec, bool hardware, AVPixelFormat format) {
  InputSettings s;
  s[InputSettingKey::kCodecID] = codec;
  s[InputSettingKey::kEnableVideoHwaccel] = hardware;
  s[InputSettingKey::kTimebase] = AVRational{1, 1000};
  s[InputSettingKey::kVideoFramerate] = AVRational{30, 1};
  s[InputSettingKey::kVideoPixelFormat] = format;
  s[InputSettingKey::kVideoWidth] = kWidth;
  s[InputSettingKey::kVideoHeight] = kHeight;
  return s;
}

// The ultrafast preset by itself turns B pictures off in x264. The explicit count of 2 brings them
// back, and the drain test needs them to see packets held back until the end of stream.
InputSettings X264Settings() {
  InputSettings s = VideoSettings(AV_CODEC_ID_H264, false, AV_PIX_FMT_YUV420P);
  s[InputSettingKey::kPreset] = std::string("ultrafast");
  s[InputSettingKey::kVideoBFrames] = 2;
  s[InputSettingKey::kVideoGopSize] = 10;
  s[InputSettingKey::kThreads] = 1;
  return s;
}

// Encodes `count` pattern frames and drains; the packets.
std::vector<std::shared_ptr<ZelPacket>> EncodeFrames(FFmpegEncoder& encoder, int count,
                                                     AVPixelFormat format,
                                                     std::shared_ptr<Error>* error = nullptr) {
  // The packets gathered so far are returned on failure too. `error` is written only when
  // something fails, so a caller has to start with a null pointer to tell success apart.
  std::vector<std::shared_ptr<ZelPacket>> packets;
  for (int i = 0; i < count; ++i) {
    auto frame = PatternFrame(kWidth, kHeight, format, i);
    // Times advance by whole frame durations: 0, 33, 66 and so on for the 30 fps settings.
    frame->pts = i * encoder.frameDuration();
    // The first failed frame ends the run without a drain, so pictures still inside the encoder
    // yield no packets.
    if (auto e = encoder.EncodeFrame(frame, packets)) {
      if (error) *error = e;
      return packets;
    }
  }
  if (auto e = encoder.SendEOF(packets)) {
    if (error) *error = e;
  }
  return packets;
}

// Walks the wrapper through a whole stream: open, receive too early, send and receive in turn, end
// of stream, then receive past the end. A dry encoder is silent, while the end of stream is logged
// as a warning.
TEST(EncoderWrapper, SendReceivePatternAndLogLines) {
  auto ctx = NewAVEncodeContextFromName("libx264");
  ASSERT_TRUE(ctx);
  ctx->width = kWidth;
  ctx->height = kHeight;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 30};
  ctx->max_b_frames = 2;
  // Private options are read when the codec opens, so the preset has to be set before Open().
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  Encoder encoder(ctx);
  ASSERT_EQ(0, encoder.Open());
  EXPECT_EQ(ctx, encoder.GetCodecContext());
  {
    LogCapture log;
    std::shared_ptr<ZelPacket> pkt;
    // Nothing has been sent yet, so EAGAIN only means that input is needed. It must leave the
    // packet null and write no log line, since callers meet it in ordinary running.
    EXPECT_EQ(AVERROR(EAGAIN), encoder.ReceivePacket(pkt));
    EXPECT_FALSE(pkt);
    EXPECT_EQ("", log.Stop());
  }
  int sent = 0;
  int received = 0;
  for (int i = 0; i < 12; ++i) {
    auto frame = PatternFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P, i);
    frame->pts = i;
    // libx264 takes a picture type on an input frame as an order to code that type. The wrapper
    // therefore has to clear it before sending, yet leave the caller's frame as it was.
    frame->pict_type = AV_PICTURE_TYPE_I;
    ASSERT_EQ(0, encoder.SendFrame(frame));
    EXPECT_EQ(AV_PICTURE_TYPE_I, frame->pict_type);  // only the clone is cleared
    ++sent;
    // Packets are taken out after each send because an encoder may refuse new input with EAGAIN
    // while its output is unread, and the send above must return 0. With B pictures a round may
    // well yield nothing.
    std::shared_ptr<ZelPacket> pkt;
    while (encoder.ReceivePacket(pkt) == 0) ++received;
  }
  // The end of stream releases the delayed pictures. Only after the loop below do the two counts
  // have to agree, at 12 each.
  ASSERT_EQ(0, encoder.SendEOF());
  std::shared_ptr<ZelPacket> pkt;
  int ret = 0;
  while ((ret = encoder.ReceivePacket(pkt)) == 0) ++received;
  EXPECT_EQ(sent, received);
  LogCapture log;
  // The loop above already consumed the first end-of-stream answer. Asking again must repeat it,
  // reset the packet to null and log the warning.
  EXPECT_EQ(AVERROR_EOF, encoder.ReceivePacket(pkt));
  EXPECT_FALSE(pkt);
  EXPECT_NE(std::string::npos, log.Stop().find("receive pkt warning:"));
  // In libavcodec a null frame means end of stream. The wrapper answers EINVAL instead, so a lost
  // frame can't start the drain by accident; SendEOF is the way to do that.
  EXPECT_EQ(AVERROR(EINVAL), encoder.SendFrame(nullptr));
}

TEST(EncoderWrapper, FailedOpenStillAllocatesAndReturnsTheCode) {
  auto ctx = NewAVEncodeContextFromName("libx264");
  ASSERT_TRUE(ctx);  // no size, no format: the open fails
  Encoder encoder(ctx);
  LogCapture log;
  // The log line names the codec, h264, and not the encoder libx264 that was asked for. The code
  // Open returns has to be the negative one from the failed open.
  const int ret = encoder.Open();
  const std::string text = log.Stop();
  EXPECT_LT(ret, 0);
  EXPECT_NE(std::string::npos, text.find("avcodec open encoder:h264 failed:")) << text;
  std::shared_ptr<ZelPacket> pkt;
  EXPECT_LT(encoder.ReceivePacket(pkt), 0);  // the packet exists; the codec says no
}

// Two time bases are in play. The settings count in 1/1000, which gives the durations of 33, while
// the codec context runs at one tick per frame, 1/30, taken from the frame rate.
TEST(FFmpegEncoderTest, X264DurationsTimeBaseAndDrain) {
  FFmpegEncoder encoder;
  ASSERT_EQ(nullptr, encoder.Open(X264Settings()));
  EXPECT_EQ("libx264", encoder.codecName());
  EXPECT_EQ(FFmpegEncoder::kLibx264, encoder.kind());
  EXPECT_EQ(33, encoder.frameDuration());
  EXPECT_EQ(1, encoder.codecContext()->time_base.num);
  EXPECT_EQ(30, encoder.codecContext()->time_base.den);
  // With this flag the parameter sets go into the extradata and not into the packets. The decoder
  // below is therefore given the context, and the level cap has extradata to work on.
  EXPECT_TRUE(encoder.codecContext()->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  std::vector<std::shared_ptr<ZelPacket>> packets;
  std::shared_ptr<Error> error;
  // The loop stops at the first error, so that a later success can't overwrite it before the
  // check.
  for (int i = 0; i < 20 && !error; ++i) {
    auto frame = PatternFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P, i);
    frame->pts = i;
    error = encoder.EncodeFrame(frame, packets);
  }
  ASSERT_EQ(nullptr, error);
  const size_t before_eof = packets.size();
  EXPECT_LT(before_eof, 20u);  // B pictures keep some back
  ASSERT_EQ(nullptr, encoder.SendEOF(packets));
  ASSERT_EQ(20u, packets.size());
  // The duration is in the time base of the settings, 1/1000, though the context's own is 1/30.
  for (const auto& pkt : packets) EXPECT_EQ(33, pkt->duration);
  const auto frames =
      test::DecodeWithFFmpeg(AV_CODEC_ID_H264, packets, encoder.codecContext().get());
  EXPECT_EQ(20u, frames.size());
}

// yuvj420p and yuv420p lay out their planes alike and differ in the range of the values. A
// mismatch of this kind is thus reported but doesn't stop the encode. The encoder's range reads
// "unknown" because these settings name none.
TEST(FFmpegEncoderTest, OtherFrameFormatIsLoggedAndStillEncoded) {
  FFmpegEncoder encoder;
  ASSERT_EQ(nullptr, encoder.Open(X264Settings()));
  auto frame = PatternFrame(kWidth, kHeight, AV_PIX_FMT_YUVJ420P, 0);
  std::vector<std::shared_ptr<ZelPacket>> packets;
  LogCapture log;
  EXPECT_EQ(nullptr, encoder.EncodeFrame(frame, packets));
  const std::string text = log.Stop();
  EXPECT_NE(std::string::npos,
            text.find("encode frame pixel format or color range not match with the encoder "
                      "setting: frame format: yuvj420p, color range: pc, encoder setting frame "
                      "format: yuv420p, color range name: unknown"))
      << text;
  ASSERT_EQ(nullptr, encoder.SendEOF(packets));
  EXPECT_EQ(1u, packets.size());
}

// Level 5.1 asked of the encoder comes out capped at 5.0 in the extradata, and ffprobe reads it.
TEST(FFmpegEncoderTest, LevelCapOfTheExtradata) {
  InputSettings settings = X264Settings();
  // Levels are given as ten times their number, as in the SPS: 51 is level 5.1 and 50 is level
  // 5.0. The encoder opened here is libx264, and the cap applies to it as well.
  settings[InputSettingKey::kLevel] = 51;
  settings[InputSettingKey::kForceVideoToolbox4KAlbumCompatible] = true;
  FFmpegEncoder encoder;
  LogCapture log;
  ASSERT_EQ(nullptr, encoder.Open(settings));
  const std::string text = log.Stop();
  EXPECT_NE(std::string::npos, text.find("force change videotoolbox sps level from 51 to 50"))
      << text;
  AVCodecContext* ctx = encoder.codecContext().get();
  // The Annex B layout behind the indexes: bytes 0 to 3 are the start code 00 00 00 01, byte 4 is
  // the NAL header, byte 5 the profile, byte 6 the constraint flags and byte 7 the level. Fewer
  // than eight bytes would hold no level.
  ASSERT_GE(ctx->extradata_size, 8);
  EXPECT_EQ(1, ctx->extradata[3]);
  EXPECT_EQ(50, ctx->extradata[7]);
  const auto packets = EncodeFrames(encoder, 5, AV_PIX_FMT_YUV420P);
  ASSERT_EQ(5u, packets.size());
  test::TempDir dir;
  const std::string path = dir.File("capped.h264");
  // The extradata goes first in the file because the packets carry no parameter sets of their own.
  // The level that ffprobe prints is then the one from the changed SPS.
  ASSERT_TRUE(test::WritePackets(
      path, std::vector<uint8_t>(ctx->extradata, ctx->extradata + ctx->extradata_size), packets));
  EXPECT_EQ("h264\n320\n240\n50", test::Probe(path, "codec_name,width,height,level"));
}

// Calls the cap directly on handmade extradata. The level lies four bytes after the 01 that ends
// the start code: index 3 + 4 = 7 with the four-byte code, 2 + 4 = 6 with the three-byte one.
// Levels above 50 become 50, lower ones stay, and failing input must come back unchanged.
TEST(FFmpegEncoderTest, LevelCapCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> extradata;
    int code;       // 0: success
    int at;         // byte checked afterwards
    uint8_t level;  // its value
  };
  const Case cases[] = {
      {"four-byte start code, 51", {0, 0, 0, 1, 0x67, 0x64, 0, 51, 0xAC}, 0, 7, 50},
      {"three-byte start code, 52", {0, 0, 1, 0x67, 0x64, 0, 52, 0xAC}, 0, 6, 50},
      {"level 50 stays", {0, 0, 0, 1, 0x67, 0x64, 0, 50}, 0, 7, 50},
      {"level 40 stays", {0, 0, 0, 1, 0x67, 0x64, 0, 40}, 0, 7, 40},
      {"no start code", {0, 0, 0, 0, 0x67, 0x64, 0, 51}, -10001, 7, 51},
      {"shorter than eight bytes", {0, 0, 1, 0x67, 0x64}, -10001, 2, 1},
      {"three bytes", {0, 0, 1}, -10001, 2, 1},
  };
  FFmpegEncoder encoder;
  // Opening supplies the context whose extradata each case then replaces.
  ASSERT_EQ(nullptr, encoder.Open(X264Settings()));
  AVCodecContext* ctx = encoder.codecContext().get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FFmpeg owns the extradata and frees it with its own allocator, so the old buffer is released
    // and the new one allocated through av_ functions.
    av_freep(&ctx->extradata);
    // Exactly the case's bytes: ASan reports any read past them.
    ctx->extradata = static_cast<uint8_t*>(av_malloc(c.extradata.size()));
    memcpy(ctx->extradata, c.extradata.data(), c.extradata.size());
    ctx->extradata_size = static_cast<int>(c.extradata.size());
    auto error = encoder.ForceChangeExtradataLevel();
    if (c.code == 0) {
      EXPECT_EQ(nullptr, error);
    } else {
      ASSERT_NE(nullptr, error);
      EXPECT_EQ(c.code, error->code);
      EXPECT_EQ("extradata not found nalu splitter.", error->desc);
      EXPECT_STREQ(FFmpegEncoder::kFFmpegEncoderDomain, error->domain);
    }
    EXPECT_EQ(c.level, ctx->extradata[c.at]);
  }
  // Pointer and size are cleared together, so the context is torn down without a size that refers
  // to freed memory.
  av_freep(&ctx->extradata);
  ctx->extradata_size = 0;
}

// The start of the description tells which stage failed: "while init context()" when no context
// could be set up for the choice, "failed(" when a chosen encoder didn't open. No seam is
// installed, so the VideoToolbox cases can't succeed.
TEST(FFmpegEncoderTest, ChoiceOfEncoder) {
  struct Case {
    const char* name;
    InputSettings settings;
    const char* codec_name;  // null: Open fails
    const char* desc;        // of the failure
  };
  InputSettings prores_apple = VideoSettings(AV_CODEC_ID_PRORES, false, AV_PIX_FMT_UYVY422);
  prores_apple[InputSettingKey::kProresPreferApple] = true;
  const Case cases[] = {
      {"mjpeg in software", VideoSettings(AV_CODEC_ID_MJPEG, false, AV_PIX_FMT_YUVJ420P), "mjpeg",
       nullptr},
      {"mjpeg hardware without the hardware",
       VideoSettings(AV_CODEC_ID_MJPEG, true, AV_PIX_FMT_YUVJ420P), nullptr,
       "open encoder failed("},
      {"h264 hardware exists nowhere", VideoSettings(AV_CODEC_ID_H264, true, AV_PIX_FMT_NV12),
       nullptr, "open encoder failed while init context()"},
      {"prores with hardware wanted", VideoSettings(AV_CODEC_ID_PRORES, true, AV_PIX_FMT_UYVY422),
       nullptr, "open encoder failed while init context()"},
      {"apple prores without the hardware", prores_apple, nullptr, "open encoder failed("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FFmpegEncoder encoder;
    LogCapture log;
    auto error = encoder.Open(c.settings);
    log.Stop();
    if (c.codec_name != nullptr) {
      EXPECT_EQ(nullptr, error);
      EXPECT_EQ(c.codec_name, encoder.codecName());
      continue;
    }
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(-10003, error->code);
    EXPECT_STREQ(FFmpegEncoder::kFFmpegEncoderDomain, error->domain);
    EXPECT_EQ(0u, error->desc.find(c.desc)) << error->desc;
    std::vector<std::shared_ptr<ZelPacket>> packets;
    // Both comparisons are between pointers: after a failed Open the encoder hands back the very
    // same error object, and makes no new one.
    EXPECT_EQ(error, encoder.EncodeFrame(PatternFrame(kWidth, kHeight, AV_PIX_FMT_YUVJ420P, 0),
                                         packets));  // sticky
    EXPECT_EQ(error, encoder.SendEOF(packets));
  }
  // Name and kind are settled before the encoder is opened, so they can be read even though this
  // Open fails.
  FFmpegEncoder apple;
  apple.Open(prores_apple);
  EXPECT_EQ("AppleOfficialProres", apple.codecName());
  EXPECT_EQ(FFmpegEncoder::kAppleProres, apple.kind());
  // Compares just the last 12 characters of the domain, the length of the literal, letter for
  // letter.
  EXPECT_STREQ(".kfx.Enocder", FFmpegEncoder::kFFmpegEncoderDomain +
                                   strlen(FFmpegEncoder::kFFmpegEncoderDomain) - 12);
}

// The VideoToolbox JPEG encoder through the seam writes pictures FFmpeg and ffprobe read.
TEST(FFmpegEncoderTest, MjpegHardwareEncoderWithTheSeam) {
  // Declared ahead of the encoder, so it is destroyed after it and the encoder's session never
  // outlives the seam.
  vtseam::VTTestSeamScope seam;
  InputSettings settings = VideoSettings(AV_CODEC_ID_MJPEG, true, AV_PIX_FMT_NV12);
  settings[InputSettingKey::kVideoColorRange] = AVCOL_RANGE_JPEG;
  settings[InputSettingKey::kQScale] = 3;
  settings[InputSettingKey::kVideoToolboxRealtime] = false;
  FFmpegEncoder encoder;
  ASSERT_EQ(nullptr, encoder.Open(settings));
  EXPECT_EQ("mjpeg_videotoolbox_encoder", encoder.codecName());
  std::shared_ptr<Error> error;
  const auto packets = EncodeFrames(encoder, 6, AV_PIX_FMT_NV12, &error);
  EXPECT_EQ(nullptr, error);
  ASSERT_EQ(6u, packets.size());
  for (const auto& pkt : packets) {
    // JPEG codes each picture on its own, so each packet is a key frame. For the same reason the
    // decoder gets no context and the file no extradata.
    EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
    EXPECT_EQ(33, pkt->duration);
  }
  const auto frames = test::DecodeWithFFmpeg(AV_CODEC_ID_MJPEG, packets);
  ASSERT_EQ(6u, frames.size());
  EXPECT_EQ(kWidth, frames[0]->width);
  test::TempDir dir;
  ASSERT_TRUE(test::WritePackets(dir.File("out.mjpeg"), {}, packets));
  EXPECT_EQ("mjpeg\n320\n240", test::Probe(dir.File("out.mjpeg"), "codec_name,width,height"));
}

}  // namespace
}  // namespace vlm
