/*
 * Tests Motion JPEG decoding and encoding through VideoToolbox, once through the Decoder wrapper
 * and otherwise by calling the codec functions on their state structs. The decoder pulls its
 * input: DirectDecoder gives it a get_packet callback that empties a queue, and init has to
 * succeed before frames are asked for. The encoder is pushed: frames go in, packets come out when
 * ready, and a null frame drains it. Failures are injected through the seam after init, and
 * results are checked by pts, log text and session counters, with FFmpeg's decoding as the
 * reference for luma.
 */
#include "av_toolbox/vt_mjpeg.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/decoder.h"
#include "av_toolbox/test/vt_test_support.h"
#include "av_toolbox/vt_codecs.h"
#include "platform/videotoolbox/vt_test_seam.h"

namespace vlm {
namespace {

using test::Clip;

const Clip& MjpegClip() {
  static const Clip clip = test::ReadClip(
      test::MakeClip("mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"}, "96x64",
                     "12"),
      false);
  return clip;
}

// The caller owns the packet. A JPEG picture stands alone, so the key flag is set on all of them.
AVPacket* NewPacket(const test::ClipPacket& p) {
  AVPacket* pkt = av_packet_alloc();
  av_new_packet(pkt, static_cast<int>(p.bytes.size()));
  std::copy(p.bytes.begin(), p.bytes.end(), pkt->data);
  pkt->pts = p.pts;
  pkt->dts = p.dts;
  pkt->flags |= AV_PKT_FLAG_KEY;
  return pkt;
}

std::vector<std::vector<uint8_t>> PlainLuma(const Clip& clip) {
  std::vector<std::vector<uint8_t>> lumas;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  for (const auto& p : clip.packets) {
    AVPacket* pkt = NewPacket(p);
    avcodec_send_packet(ctx, pkt);
    // avcodec_send_packet keeps its own reference to the payload, so the packet can be freed at
    // once.
    av_packet_free(&pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      std::vector<uint8_t> luma;
      for (int y = 0; y < frame->height; ++y) {
        luma.insert(luma.end(), frame->data[0] + y * frame->linesize[0],
                    frame->data[0] + y * frame->linesize[0] + frame->width);
      }
      lumas.push_back(luma);
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return lumas;
}

std::vector<uint8_t> LumaOf(const AVFrame* frame) {
  auto* pb = reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
  std::vector<uint8_t> luma;
  const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pb, 0));
  const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(pb, 0);
  for (size_t y = 0; y < CVPixelBufferGetHeight(pb); ++y) {
    luma.insert(luma.end(), base + y * stride, base + y * stride + CVPixelBufferGetWidth(pb));
  }
  return luma;
}

// The decoder state driven directly, with a packet queue as its source.
struct DirectDecoder {
  // The get_packet lambda captures `this`, so a DirectDecoder must not be copied or moved once
  // made. The queue owns its packets until the callback hands them over.
  explicit DirectDecoder(const Clip& clip) {
    ctx = avcodec_alloc_context3(nullptr);
    ctx->codec_id = AV_CODEC_ID_MJPEG;
    ctx->width = clip.width;
    ctx->height = clip.height;
    for (const auto& p : clip.packets) packets.push_back(NewPacket(p));
    state.get_packet = [this](AVPacket* into) {
      if (packets.empty()) return AVERROR_EOF;
      // av_packet_move_ref overwrites its target without releasing it, so the old payload has to
      // go first. After the move the queued packet is an empty shell that still needs freeing.
      av_packet_unref(into);
      av_packet_move_ref(into, packets.front());
      av_packet_free(&packets.front());
      packets.pop_front();
      return 0;
    };
  }
  ~DirectDecoder() {
    // Close takes the context, so it runs before the context is freed. The tests set `opened` by
    // hand after a successful init; after a failed one Close is not called.
    if (opened) vt::MjpegDecoderClose(ctx, &state);
    for (AVPacket*& pkt : packets) av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  // Frames until the end or an error; the error (or AVERROR_EOF) in `result`.
  std::vector<int64_t> DecodeAll(int* result) {
    // Can be called again after an error: the state and the queue keep their place, so the next
    // call goes on with what is left.
    std::vector<int64_t> pts;
    AVFrame* frame = av_frame_alloc();
    for (;;) {
      const int ret = vt::MjpegDecoderReceiveFrame(ctx, &state, frame);
      if (ret != 0) {
        *result = ret;
        break;
      }
      pts.push_back(frame->pts);
      av_frame_unref(frame);
    }
    av_frame_free(&frame);
    return pts;
  }
  AVCodecContext* ctx;
  vt::MjpegDecoderState state;
  std::deque<AVPacket*> packets;
  bool opened = false;
};

TEST(VTMjpegDecoder, DecodesInArrivalOrderLikeFFmpeg) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = MjpegClip();
  ASSERT_TRUE(clip.ok());
  AVCodecContext* raw = avcodec_alloc_context3(nullptr);
  std::shared_ptr<AVCodecContext> ctx(raw, [](AVCodecContext* c) { avcodec_free_context(&c); });
  ctx->codec_id = AV_CODEC_ID_MJPEG;
  ctx->width = clip.width;
  ctx->height = clip.height;
  Decoder decoder(ctx, CreateVideoToolboxDecoder(kMjpegVideoToolboxDecoderName));
  ASSERT_EQ(0, decoder.Open());
  // Open has to fill in these two fields; the test did not set them.
  EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, ctx->pix_fmt);
  EXPECT_EQ(AVCOL_RANGE_JPEG, ctx->color_range);
  std::vector<std::shared_ptr<AVFrame>> frames;
  auto receive_all = [&] {
    std::shared_ptr<AVFrame> frame;
    int ret = 0;
    while ((ret = decoder.ReceiveFrame(frame)) == 0) frames.push_back(frame);
    return ret;
  };
  for (const auto& p : clip.packets) {
    std::shared_ptr<AVPacket> pkt(NewPacket(p), [](AVPacket* x) { av_packet_free(&x); });
    while (decoder.SendPacket(pkt) == AVERROR(EAGAIN)) receive_all();
    receive_all();
  }
  decoder.SendEOF();
  // After SendEOF a single pass has to run through to EOF, with no EAGAIN in between.
  EXPECT_EQ(AVERROR_EOF, receive_all());
  const auto plain = PlainLuma(clip);
  ASSERT_EQ(plain.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(clip.packets[i].pts, frames[i]->pts);
    EXPECT_EQ(1, frames[i]->key_frame);
    EXPECT_EQ(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
              CVPixelBufferGetPixelFormatType(reinterpret_cast<CVPixelBufferRef>(frames[i]->data[3])));
    EXPECT_TRUE(LumaOf(frames[i].get()) == plain[i]) << i;
  }
}

TEST(VTMjpegDecoder, InitNeedsASizeAndASession) {
  const Clip& clip = MjpegClip();
  ASSERT_TRUE(clip.ok());
  struct Case {
    const char* name;
    bool backing;
    int width;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"no size", true, 0, AVERROR(EINVAL), "width or height not set\n"},
      {"no hardware", false, 96, AVERROR_EXTERNAL, "Init decoder session failed status= -12906"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtseam::VTTestSeamScope seam(c.backing);
    DirectDecoder d(clip);
    d.ctx->width = c.width;
    test::AvLogCapture log;
    EXPECT_EQ(c.result, vt::MjpegDecoderInit(d.ctx, &d.state));
    EXPECT_EQ(1u, log.Count(c.message)) << log.text();
    // A failed init must leave no format description behind, because `opened` stays false and the
    // destructor then skips Close.
    EXPECT_EQ(nullptr, d.state.format_description);
  }
}

// The source hands each packet over only once the session has delivered every picture sent
// before it, so a finished picture always waits in the list when a packet has just been taken:
// that packet must still reach the session.
TEST(VTMjpegDecoder, APacketTakenWhileAPictureIsReadyIsStillDecoded) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = MjpegClip();
  ASSERT_TRUE(clip.ok());
  DirectDecoder d(clip);
  ASSERT_EQ(0, vt::MjpegDecoderInit(d.ctx, &d.state));
  d.opened = true;
  // The callback is copied before it is replaced, and the new one calls the copy; calling
  // d.state.get_packet from inside it would recurse without end.
  auto take = d.state.get_packet;
  d.state.get_packet = [&d, take](AVPacket* into) {
    if (d.state.session) VTDecompressionSessionWaitForAsynchronousFrames(d.state.session);
    return take(into);
  };
  int result = 0;
  const std::vector<int64_t> pts = d.DecodeAll(&result);
  EXPECT_EQ(AVERROR_EOF, result);
  ASSERT_EQ(clip.packets.size(), pts.size());
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(clip.packets[i].pts, pts[i]) << i;
}

TEST(VTMjpegDecoder, AnInvalidSessionIsRemadeAndThePacketSentAgain) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = MjpegClip();
  ASSERT_TRUE(clip.ok());
  DirectDecoder d(clip);
  ASSERT_EQ(0, vt::MjpegDecoderInit(d.ctx, &d.state));
  d.opened = true;
  // The first packet fails twice: session 1 is invalid, session 2 is made and fails as well,
  // session 3 takes the packet. That gives two retries in the log and three sessions.
  vtseam::InjectDecodeFrameStatus(kVTInvalidSessionErr, 2);
  test::AvLogCapture log;
  int result = 0;
  const std::vector<int64_t> pts = d.DecodeAll(&result);
  EXPECT_EQ(AVERROR_EOF, result);
  ASSERT_EQ(clip.packets.size(), pts.size());  // nothing lost
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(clip.packets[i].pts, pts[i]);
  EXPECT_EQ(2u, log.Count("session invalid, retry\n"));
  EXPECT_EQ(3, vtseam::GetCounters().decompression_sessions_created);
}

TEST(VTMjpegDecoder, ReCreationGivesUpAndReportsTheFailure) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = MjpegClip();
  ASSERT_TRUE(clip.ok());
  DirectDecoder d(clip);
  ASSERT_EQ(0, vt::MjpegDecoderInit(d.ctx, &d.state));
  d.opened = true;
  d.state.max_session_retries = 3;
  vtseam::InjectDecodeFrameStatus(kVTInvalidSessionErr, 1);
  // Set after init, whose own session creation would fail otherwise. 1000 is far above the limit
  // of 3, so no re-creation succeeds: three failures are logged, then one message about giving up.
  vtseam::InjectCreateStatus(kVTInvalidSessionErr, 1000);
  test::AvLogCapture log;
  int result = 0;
  d.DecodeAll(&result);
  EXPECT_EQ(AVERROR_EXTERNAL, result);
  EXPECT_EQ(3u, log.Count("flushing: re-create session failed status= -12903"));
  EXPECT_EQ(1u, log.Count("invalid session could not be re-created, giving up after 3 retries\n"));
}

// A packet that is no JPEG at all comes back as an error of its own; the pictures behind it are
// not held up by it, in the middle of the stream or at its end.
TEST(VTMjpegDecoder, AnUndecodablePacketIsReportedAndDoesNotHoldUpTheRest) {
  const Clip& clip = MjpegClip();
  ASSERT_TRUE(clip.ok());
  ASSERT_GT(clip.packets.size(), 6u);
  for (size_t bad : {size_t{3}, clip.packets.size() - 1}) {
    SCOPED_TRACE(bad);
    vtseam::VTTestSeamScope seam;
    DirectDecoder d(clip);
    std::vector<uint8_t> garbage(300, 0x55);
    // The payload is replaced by 300 bytes without a JPEG start marker. av_new_packet resets the
    // fields, so pts has to be set again after it.
    av_packet_unref(d.packets[bad]);
    av_new_packet(d.packets[bad], static_cast<int>(garbage.size()));
    std::copy(garbage.begin(), garbage.end(), d.packets[bad]->data);
    d.packets[bad]->pts = clip.packets[bad].pts;
    ASSERT_EQ(0, vt::MjpegDecoderInit(d.ctx, &d.state));
    d.opened = true;
    test::AvLogCapture log;
    std::vector<int64_t> pts;
    int errors = 0;
    int result = 0;
    // DecodeAll stops at an error, so it is called again for the rest. With the bad packet at 3,
    // the first round ends in the error and the second in EOF. The bound of three rounds ends the
    // loop if the error keeps coming back.
    for (int round = 0; round < 3 && result != AVERROR_EOF; ++round) {
      const std::vector<int64_t> some = d.DecodeAll(&result);
      pts.insert(pts.end(), some.begin(), some.end());
      if (result != AVERROR_EOF) {
        EXPECT_EQ(AVERROR_EXTERNAL, result);
        ++errors;
      }
    }
    EXPECT_EQ(AVERROR_EOF, result);
    EXPECT_EQ(1, errors);
    EXPECT_EQ(clip.packets.size() - 1, pts.size());
    EXPECT_EQ(1u, log.Count("vt session error: 'kVTVideoDecoderBadDataErr'\n")) << log.text();
  }
}

TEST(VTMjpegDecoder, FlushKeepsTheSessionAndStartsCountingAfresh) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = MjpegClip();
  ASSERT_TRUE(clip.ok());
  DirectDecoder d(clip);
  ASSERT_EQ(0, vt::MjpegDecoderInit(d.ctx, &d.state));
  d.opened = true;
  AVFrame* frame = av_frame_alloc();
  ASSERT_EQ(0, vt::MjpegDecoderReceiveFrame(d.ctx, &d.state, frame));
  av_frame_free(&frame);
  vt::MjpegDecoderFlush(d.ctx, &d.state);
  EXPECT_EQ(0, d.state.sent);
  EXPECT_EQ(0, d.state.received);
  EXPECT_EQ(0, d.state.last_error);
  int result = 0;
  const std::vector<int64_t> pts = d.DecodeAll(&result);
  EXPECT_EQ(AVERROR_EOF, result);
  // Packets taken before the flush have left the queue and are not sent again, so no exact number
  // of pictures is asked for.
  EXPECT_FALSE(pts.empty());
  EXPECT_EQ(1, vtseam::GetCounters().decompression_sessions_created);
}

// ---- encoder ----

TEST(VTMjpegEncoder, QualityFromGlobalQuality) {
  struct Case {
    int global_quality;
    double quality;
  };
  // The quality falls in a straight line from 1.0 at 118 * 2 to 0.0 at 118 * 31 and is clamped
  // outside, so 0 gives 1.0 and 118 * 40 gives 0.0. The remainder of the division is dropped: 118
  // * 16 + 50 = 1938 counts as 16, and 1 - (16 - 2) / 29 is about 0.517.
  const Case cases[] = {{118 * 2, 1.0}, {118 * 31, 0.0}, {118 * 40, 0.0}, {0, 1.0},
                        {118 * 16 + 50, 1.0 - 14.0 / 29.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.quality, vt::MjpegQualityFromGlobalQuality(c.global_quality))
        << c.global_quality;
  }
}

struct Encoder {
  Encoder(AVPixelFormat format, AVColorRange range) {
    ctx = avcodec_alloc_context3(nullptr);
    ctx->codec_id = AV_CODEC_ID_MJPEG;
    ctx->width = 64;
    ctx->height = 48;
    ctx->pix_fmt = format;
    ctx->color_range = range;
    ctx->time_base = AVRational{1, 25};
  }
  ~Encoder() {
    // Runs for an Encoder whose init failed as well, so Close has to accept such a state.
    vt::MjpegEncoderClose(ctx, &state);
    avcodec_free_context(&ctx);
  }
  AVFrame* Frame(int64_t pts) {
    AVFrame* frame = av_frame_alloc();
    frame->width = ctx->width;
    frame->height = ctx->height;
    frame->format = ctx->pix_fmt;
    frame->color_range = ctx->color_range;
    frame->pts = pts;
    // av_frame_get_buffer reads format, width and height, so they are set before it. The caller
    // frees the frame.
    av_frame_get_buffer(frame, 0);
    // Flat grey, as 128 is neutral chroma. A format with fewer planes ends the loop at its null
    // pointer. At 64x48 the chroma planes have (48 + 1) / 2 = 24 rows, and filling whole linesizes
    // covers the padding too.
    for (int p = 0; p < 3 && frame->data[p]; ++p) {
      const int rows = p == 0 ? frame->height : (frame->height + 1) / 2;
      std::memset(frame->data[p], p == 0 ? 180 : 128, static_cast<size_t>(frame->linesize[p] * rows));
    }
    return frame;
  }
  AVCodecContext* ctx;
  vt::MjpegEncoderState state;
};

TEST(VTMjpegEncoder, EncodesEveryFrameToOneKeyPacketAndFlushes) {
  vtseam::VTTestSeamScope seam;
  Encoder e(AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED);
  ASSERT_EQ(0, vt::MjpegEncoderInit(e.ctx, &e.state));
  test::AvLogCapture log;
  std::vector<int64_t> pts;
  AVPacket* pkt = av_packet_alloc();
  int got = 0;
  // Output is asynchronous, so a call may take a frame and give no packet yet; `got` says whether
  // pkt was filled and has to be released.
  for (int64_t i = 0; i < 4; ++i) {
    AVFrame* frame = e.Frame(i);
    ASSERT_EQ(0, vt::MjpegEncoderEncode(e.ctx, &e.state, pkt, frame, &got));
    av_frame_free(&frame);
    if (got) {
      pts.push_back(pkt->pts);
      EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
      av_packet_unref(pkt);
    }
  }
  for (;;) {
    // A null frame drains one packet per call; the end shows as `got` == 0 with result 0, not as
    // an error code.
    ASSERT_EQ(0, vt::MjpegEncoderEncode(e.ctx, &e.state, pkt, nullptr, &got));
    if (!got) break;
    pts.push_back(pkt->pts);
    // Each packet is a JPEG picture.
    ASSERT_GT(pkt->size, 4);
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    EXPECT_EQ(0xFF, pkt->data[0]);
    EXPECT_EQ(0xD8, pkt->data[1]);
    av_packet_unref(pkt);
  }
  EXPECT_EQ((std::vector<int64_t>{0, 1, 2, 3}), pts);
  EXPECT_EQ(0, vt::MjpegEncoderEncode(e.ctx, &e.state, pkt, nullptr, &got));  // drained
  EXPECT_EQ(0, got);
  // The capture starts after init, so this message comes from encoding, and it is not repeated for
  // each of the four frames.
  EXPECT_EQ(1u, log.Count("Color range not set for yuv420p. Using MPEG range.\n"));
  av_packet_free(&pkt);
}

TEST(VTMjpegEncoder, FailuresAreReported) {
  struct Case {
    const char* name;
    void (*inject)();
    int flush_result;
    const char* message;
  };
  const Case cases[] = {
      {"an output error fails every later call", [] { vtseam::InjectEncodeOutputStatus(kVTVideoEncoderMalfunctionErr); },
       AVERROR_EXTERNAL, "Error encoding frame: -12912\n"},
      {"a lost output ends the flush after its time-out", [] { vtseam::DropEncodeOutputs(1); },
       AVERROR_EXTERNAL, "Error flushing frames: no output after 50 ms\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtseam::VTTestSeamScope seam;
    Encoder e(AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG);
    // In the second case the flush waits this long for the lost packet, and the expected log
    // message quotes the same 50 ms.
    e.state.flush_timeout_ms = 50;
    ASSERT_EQ(0, vt::MjpegEncoderInit(e.ctx, &e.state));
    c.inject();
    test::AvLogCapture log;
    AVPacket* pkt = av_packet_alloc();
    int got = 0;
    AVFrame* frame = e.Frame(0);
    // The result is not checked: whether the output error is already known here depends on timing.
    // The flush has to report it in either case.
    vt::MjpegEncoderEncode(e.ctx, &e.state, pkt, frame, &got);
    av_frame_free(&frame);
    EXPECT_EQ(c.flush_result, vt::MjpegEncoderEncode(e.ctx, &e.state, pkt, nullptr, &got));
    EXPECT_EQ(0, got);
    EXPECT_EQ(1u, log.Count(c.message)) << log.text();
    av_packet_free(&pkt);
  }
}

TEST(VTMjpegEncoder, UnsupportedSoftwareFormatsAreRefused) {
  vtseam::VTTestSeamScope seam;
  Encoder e(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG);
  ASSERT_EQ(0, vt::MjpegEncoderInit(e.ctx, &e.state));
  AVFrame* frame = e.Frame(0);
  // Just the label changes, the buffers are still YUV420P. The context passed init with a
  // supported format, so this reaches the check made for a single frame.
  frame->format = AV_PIX_FMT_RGB24;
  test::AvLogCapture log;
  AVPacket* pkt = av_packet_alloc();
  int got = 0;
  EXPECT_EQ(AVERROR_EXTERNAL, vt::MjpegEncoderEncode(e.ctx, &e.state, pkt, frame, &got));
  EXPECT_EQ(1u, log.Count("Could not get pixel format for color format 'rgb24' range 'MPEG'.\n"));
  av_frame_free(&frame);
  av_packet_free(&pkt);
  // Here the context itself has the unsupported format, so init refuses it with EINVAL before
  // there is a frame.
  Encoder bad(AV_PIX_FMT_RGB24, AVCOL_RANGE_MPEG);
  EXPECT_EQ(AVERROR(EINVAL), vt::MjpegEncoderInit(bad.ctx, &bad.state));
}

}  // namespace
}  // namespace vlm
