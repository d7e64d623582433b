/*
 * Runs the asynchronous VideoToolbox decoders over short generated clips and checks the frames
 * against FFmpeg's own decoding, and the session handling against seam counters and log text. A
 * clip becomes a codec context and packets; Opened builds and opens a Decoder on that context,
 * Decode feeds it while collecting frames, and PlainDecode gives the reference. The seam scope is
 * made before the decoder, and statuses are injected after opening but before the first packet, so
 * the first session is created undisturbed.
 */
#include "av_toolbox/vt_async_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using test::ClipPacket;

std::shared_ptr<AVCodecContext> ContextFor(const Clip& clip) {
  AVCodecContext* raw = avcodec_alloc_context3(nullptr);
  std::shared_ptr<AVCodecContext> ctx(raw, [](AVCodecContext* c) { avcodec_free_context(&c); });
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  ctx->codec_id = clip.codec;
  ctx->width = clip.width;
  ctx->height = clip.height;
  ctx->pkt_timebase = clip.time_base;
  // avcodec_free_context also releases extradata, so the buffer has to come from the av_malloc
  // family. FFmpeg's readers may run past the end of the data, hence the zeroed padding, which
  // extradata_size leaves out.
  ctx->extradata =
      static_cast<uint8_t*>(av_mallocz(clip.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(clip.extradata.begin(), clip.extradata.end(), ctx->extradata);
  ctx->extradata_size = static_cast<int>(clip.extradata.size());
  return ctx;
}

std::shared_ptr<AVPacket> PacketOf(const ClipPacket& p, bool force_key = false) {
  std::shared_ptr<AVPacket> pkt(av_packet_alloc(), [](AVPacket* x) { av_packet_free(&x); });
  // av_new_packet resets the packet's fields to their defaults, so it has to come before the time
  // stamps and flags are set.
  av_new_packet(pkt.get(), static_cast<int>(p.bytes.size()));
  std::copy(p.bytes.begin(), p.bytes.end(), pkt->data);
  pkt->pts = p.pts;
  pkt->dts = p.dts;
  pkt->duration = p.duration;
  if (p.key || force_key) pkt->flags |= AV_PKT_FLAG_KEY;
  return pkt;
}

struct Decoded {
  std::vector<std::shared_ptr<AVFrame>> frames;
  int error = 0;  // the first result other than 0, EAGAIN and EOF
};

// Sends packets [first, end) then the end of input, taking every frame on the way.
Decoded Decode(Decoder& decoder, const Clip& clip, size_t first = 0, bool force_first_key = false) {
  Decoded run;
  // Takes frames until the decoder returns something else, and returns that code: EAGAIN asks for
  // more input, EOF is the end, anything else is an error.
  auto receive_all = [&] {
    for (;;) {
      std::shared_ptr<AVFrame> frame;
      const int ret = decoder.ReceiveFrame(frame);
      if (ret == 0) {
        run.frames.push_back(frame);
        continue;
      }
      if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && run.error == 0) run.error = ret;
      return ret;
    }
  };
  for (size_t i = first; i < clip.packets.size() && run.error == 0; ++i) {
    const auto pkt = PacketOf(clip.packets[i], force_first_key && i == first);
    // EAGAIN means the packet was not taken, so frames are drained and the same packet is offered
    // again. A drain that ends in another code breaks the loop, since a failed decoder might
    // refuse the packet for ever.
    while (decoder.SendPacket(pkt) == AVERROR(EAGAIN)) {
      if (receive_all() != AVERROR(EAGAIN)) break;
    }
    receive_all();
  }
  decoder.SendEOF();
  // Output is asynchronous, so EAGAIN can still come back after the end of input; the loop polls
  // until EOF or an error.
  while (run.error == 0 && receive_all() == AVERROR(EAGAIN)) {
  }
  return run;
}

struct Plain {
  std::vector<int64_t> pts;
  std::vector<std::vector<uint8_t>> nv12;  // luma rows, then interleaved chroma rows
};

// Copies row by row to leave out the linesize padding and interleaves the chroma planes to match a
// biplanar pixel buffer. Odd sizes round chroma up: a 5x3 picture gives 15 luma bytes and 3 * 2
// pairs, 12 chroma bytes.
std::vector<uint8_t> Nv12OfYuv420p(const AVFrame* f) {
  std::vector<uint8_t> out;
  for (int y = 0; y < f->height; ++y) {
    out.insert(out.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + f->width);
  }
  for (int y = 0; y < (f->height + 1) / 2; ++y) {
    for (int x = 0; x < (f->width + 1) / 2; ++x) {
      out.push_back(f->data[1][y * f->linesize[1] + x]);
      out.push_back(f->data[2][y * f->linesize[2] + x]);
    }
  }
  return out;
}

std::vector<uint8_t> Nv12OfPixelBuffer(CVPixelBufferRef pb) {
  std::vector<uint8_t> out;
  for (size_t plane = 0; plane < 2; ++plane) {
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pb, plane));
    const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(pb, plane);
    // The width of plane 1 counts Cb/Cr pairs of two bytes: a picture 64 wide has a chroma width
    // of 32, which is 64 bytes per row.
    const size_t width = CVPixelBufferGetWidthOfPlane(pb, plane) * (plane == 0 ? 1 : 2);
    for (size_t y = 0; y < CVPixelBufferGetHeightOfPlane(pb, plane); ++y) {
      out.insert(out.end(), base + y * stride, base + y * stride + width);
    }
  }
  return out;
}

// FFmpeg's own decoding of packets [first, end).
Plain PlainDecode(const Clip& clip, size_t first = 0) {
  Plain plain;
  const AVCodec* codec = avcodec_find_decoder(clip.codec);
  std::shared_ptr<AVCodecContext> ctx = ContextFor(clip);
  ctx->thread_count = 1;
  EXPECT_EQ(0, avcodec_open2(ctx.get(), codec, nullptr));
  AVFrame* frame = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(ctx.get(), frame) == 0) {
      plain.pts.push_back(frame->pts);
      plain.nv12.push_back(Nv12OfYuv420p(frame));
      av_frame_unref(frame);
    }
  };
  for (size_t i = first; i < clip.packets.size(); ++i) {
    avcodec_send_packet(ctx.get(), PacketOf(clip.packets[i]).get());
    take();
  }
  // A null packet starts draining; without it the last pictures, held back for reordering, would
  // be missing.
  avcodec_send_packet(ctx.get(), nullptr);
  take();
  av_frame_free(&frame);
  return plain;
}

struct Opened {
  Opened(const Clip& clip, const char* name,
         const std::string& format = "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange",
         const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    ctx = ContextFor(clip);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "cv_pix_fmt_type", format.c_str(), 0);
    for (const auto& option : extra) av_dict_set(&options, option.first.c_str(), option.second.c_str(), 0);
    decoder = std::make_unique<Decoder>(ctx, CreateVideoToolboxDecoder(name, options));
    av_dict_free(&options);
    // ASSERT macros return from the enclosing function and cannot be used in a constructor, so the
    // result is stored for the test to check.
    open_result = decoder->Open();
  }
  std::shared_ptr<AVCodecContext> ctx;
  std::unique_ptr<Decoder> decoder;
  int open_result = 0;
};

// Made once on first use and shared by the tests. The B pictures come in fixed runs and some of
// them serve as references, so decoding order differs from display order; key pictures are at most
// 15 pictures apart.
const Clip& H264Clip() {
  static const Clip clip = test::ReadClip(
      test::MakeClip("dec_h264.mp4", {"-c:v", "libx264", "-bf", "3", "-g", "15", "-x264-params",
                                      "b-adapt=0:b-pyramid=normal"}),
      false);
  return clip;
}

// Open GOPs make the later key pictures CRAs: pictures that follow one in decoding order may come
// before it on display and refer to the previous group. With scene cuts off and keyint equal to
// min-keyint, key pictures come every 12 pictures.
const Clip& HevcClip() {
  static const Clip clip = test::ReadClip(
      test::MakeClip("dec_hevc.mp4",
                     {"-c:v", "libx265", "-x265-params",
                      "keyint=12:min-keyint=12:scenecut=0:bframes=3:open-gop=1:log-level=error"}),
      false);
  return clip;
}

// Every picture is a key picture here, so a lost packet costs one picture and a new session can go
// on with the next packet.
const Clip& IntraClip() {
  static const Clip clip = test::ReadClip(
      test::MakeClip("dec_intra.mp4", {"-c:v", "libx264", "-g", "1"}, "64x48", "70"), false);
  return clip;
}

// Plain decoding hands pictures out in display order, so equal pts at each index show the
// reordering is right, and equal NV12 bytes show that each pts carries its own picture.
TEST(VTAsyncDecoder, FramesEqualPlainFFmpegDecodingInDisplayOrder) {
  struct Case {
    const char* name;
    const Clip& clip;
    const char* decoder;
  };
  const Case cases[] = {
      {"H.264 with B pyramid and three IDR periods", H264Clip(), kH264VideoToolboxAsyncName},
      {"HEVC with open GOPs", HevcClip(), kHEVCVideoToolboxAsyncName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.clip.ok());
    vtseam::VTTestSeamScope seam;
    test::AvLogCapture log;
    Opened opened(c.clip, c.decoder);
    ASSERT_EQ(0, opened.open_result) << log.text();
    const Decoded run = Decode(*opened.decoder, c.clip);
    EXPECT_EQ(0, run.error);
    const Plain plain = PlainDecode(c.clip);
    ASSERT_EQ(plain.pts.size(), run.frames.size()) << log.text();
    for (size_t i = 0; i < run.frames.size(); ++i) {
      const AVFrame* frame = run.frames[i].get();
      EXPECT_EQ(plain.pts[i], frame->pts) << i;
      EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, frame->format);
      EXPECT_EQ(c.clip.width, frame->width);
      // For AV_PIX_FMT_VIDEOTOOLBOX, data[3] holds the CVPixelBufferRef itself and not a pointer
      // to pixel bytes.
      auto* pb = reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
      ASSERT_NE(nullptr, pb);
      EXPECT_EQ(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, CVPixelBufferGetPixelFormatType(pb));
      EXPECT_TRUE(Nv12OfPixelBuffer(pb) == plain.nv12[i]) << "picture " << i;
    }
    EXPECT_EQ(0u, log.Count("unexpected frame order"));
    EXPECT_EQ(0u, log.Count("drop frame"));
  }
}

TEST(VTAsyncDecoder, OutputSizeAndFormatFollowTheOptions) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = HevcClip();
  ASSERT_TRUE(clip.ok());
  Opened opened(clip, kHEVCVideoToolboxAsyncName, "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange",
                {{"cv_pix_width", "96"}, {"cv_pix_height", "56"}});
  ASSERT_EQ(0, opened.open_result);
  const Decoded run = Decode(*opened.decoder, clip);
  EXPECT_EQ(0, run.error);
  // Without a frame the loop would check nothing and pass.
  ASSERT_FALSE(run.frames.empty());
  for (const auto& frame : run.frames) {
    auto* pb = reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
    EXPECT_EQ(96, frame->width);
    EXPECT_EQ(56, frame->height);
    EXPECT_EQ(96u, CVPixelBufferGetWidth(pb));
    EXPECT_EQ(56u, CVPixelBufferGetHeight(pb));
    EXPECT_EQ(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, CVPixelBufferGetPixelFormatType(pb));
    EXPECT_EQ(AVCOL_RANGE_JPEG, frame->color_range);
  }
}

TEST(VTAsyncDecoder, PacketsBeforeTheFirstKeyFrameAreDropped) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = H264Clip();
  ASSERT_TRUE(clip.ok());
  size_t second_key = 0;
  // Index 0 stands for "not found", and the search stops at the first hit. The assertion after it
  // makes sure that at least packet 1 lies before the key packet and has to be dropped.
  for (size_t i = 1; i < clip.packets.size() && second_key == 0; ++i) {
    if (clip.packets[i].key) second_key = i;
  }
  ASSERT_GT(second_key, 1u);
  Opened opened(clip, kH264VideoToolboxAsyncName);
  ASSERT_EQ(0, opened.open_result);
  const Decoded run = Decode(*opened.decoder, clip, 1);
  EXPECT_EQ(0, run.error);
  const Plain plain = PlainDecode(clip, second_key);
  ASSERT_EQ(plain.pts.size(), run.frames.size());
  EXPECT_EQ(plain.pts.front(), run.frames.front()->pts);
  // Dropped packets must not reach the session at all: with 45 packets and the second key at 15,
  // 44 would be sent but 30 submitted.
  EXPECT_EQ(static_cast<int64_t>(clip.packets.size() - second_key),
            vtseam::GetCounters().samples_submitted);
}

TEST(VTAsyncDecoder, HevcStartingAtACraNeverSubmitsItsRaslPictures) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = HevcClip();
  ASSERT_TRUE(clip.ok());
  size_t cra = 0;
  for (size_t i = 1; i < clip.packets.size() && cra == 0; ++i) {
    if (clip.packets[i].key) cra = i;
  }
  ASSERT_GT(cra, 0u);
  size_t leading = 0;
  // Counts the packets after the CRA with a lower pts and stops at the first higher one. With the
  // CRA at pts 12 and then 10, 9, 11, 16 in decoding order, leading becomes 3 and the loop ends at
  // 16.
  for (size_t i = cra + 1; i < clip.packets.size() && clip.packets[i].pts < clip.packets[cra].pts + 1; ++i) {
    if (clip.packets[i].pts < clip.packets[cra].pts) ++leading;
  }
  ASSERT_GT(leading, 0u);
  test::AvLogCapture log;
  Opened opened(clip, kHEVCVideoToolboxAsyncName);
  ASSERT_EQ(0, opened.open_result);
  // Decoding starts at the CRA, so the earlier pictures that its leading pictures refer to are not
  // there; those packets have to be skipped, with one log line for each.
  const Decoded run = Decode(*opened.decoder, clip, cra);
  EXPECT_EQ(0, run.error);
  ASSERT_FALSE(run.frames.empty());
  EXPECT_EQ(clip.packets[cra].pts, run.frames.front()->pts);
  EXPECT_EQ(leading, log.Count("skip packet, pts: "));
  EXPECT_EQ(static_cast<int64_t>(clip.packets.size() - cra - leading),
            vtseam::GetCounters().samples_submitted);
  for (size_t i = 1; i < run.frames.size(); ++i) {
    EXPECT_LT(run.frames[i - 1]->pts, run.frames[i]->pts);
  }
}

// Pictures still in flight when the decoder is flushed arrive later and are not handed out.
TEST(VTAsyncDecoder, AFlushDropsPicturesOfTheOlderGeneration) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = H264Clip();
  ASSERT_TRUE(clip.ok());
  Opened opened(clip, kH264VideoToolboxAsyncName);
  ASSERT_EQ(0, opened.open_result);
  vtseam::HoldOutput(true);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(0, opened.decoder->SendPacket(PacketOf(clip.packets[i])));
    std::shared_ptr<AVFrame> frame;
    EXPECT_EQ(AVERROR(EAGAIN), opened.decoder->ReceiveFrame(frame));
  }
  // The flush has to come before the output is released. The other way round, the three pictures
  // would arrive as current ones and could be handed out.
  opened.decoder->FlushBuffer();
  vtseam::HoldOutput(false);
  size_t second_key = 0;
  for (size_t i = 1; i < clip.packets.size() && second_key == 0; ++i) {
    if (clip.packets[i].key) second_key = i;
  }
  const Decoded run = Decode(*opened.decoder, clip, second_key);
  EXPECT_EQ(0, run.error);
  const Plain plain = PlainDecode(clip, second_key);
  ASSERT_EQ(plain.pts.size(), run.frames.size());
  for (size_t i = 0; i < run.frames.size(); ++i) EXPECT_EQ(plain.pts[i], run.frames[i]->pts);
  // The three old pictures did come out of the session, after the flush.
  EXPECT_EQ(static_cast<int64_t>(run.frames.size()) + 3, vtseam::GetCounters().pictures_delivered);
}

TEST(VTAsyncDecoder, SessionRestartsAndTheirBound) {
  struct Case {
    const char* name;
    OSStatus status;
    int count;
    int error;
    int64_t sessions;
    size_t restarts_logged;
  };
  // `sessions` includes the one made by Open, so it is one more than the restarts. A count of 100
  // is not used up: the first session and both restarted ones fail, which makes three sessions and
  // two restarts.
  const Case cases[] = {
      {"one malfunction restarts once", kVTVideoDecoderMalfunctionErr, 1, 0, 2, 1},
      {"pixel transfer refusal restarts once", kVTPixelTransferNotSupportedErr, 1, 0, 2, 1},
      {"malfunction in every session ends after three", kVTVideoDecoderMalfunctionErr, 100,
       AVERROR_EXTERNAL, 3, 2},
      {"a fatal status ends at once", kVTVideoDecoderUnsupportedDataFormatErr, 1,
       AVERROR_EXTERNAL, 1, 0},
  };
  const Clip& clip = IntraClip();
  ASSERT_TRUE(clip.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtseam::VTTestSeamScope seam;
    test::AvLogCapture log;
    Opened opened(clip, kH264VideoToolboxAsyncName);
    ASSERT_EQ(0, opened.open_result);
    vtseam::InjectDecodeFrameStatus(c.status, c.count);
    const Decoded run = Decode(*opened.decoder, clip);
    EXPECT_EQ(c.error, run.error);
    EXPECT_EQ(c.sessions, vtseam::GetCounters().decompression_sessions_created);
    EXPECT_EQ(c.restarts_logged, log.Count("restart videotoolbox session\n"));
    if (c.error == 0) {
      // The packet that met the failure is lost; as all pictures are key pictures, the others
      // still decode.
      EXPECT_EQ(clip.packets.size() - 1, run.frames.size());
    } else {
      std::shared_ptr<AVFrame> frame;
      EXPECT_EQ(AVERROR_EXTERNAL, opened.decoder->ReceiveFrame(frame));  // failed for good
    }
  }
}

TEST(VTAsyncDecoder, AFailedRestartFailsTheDecoder) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = IntraClip();
  ASSERT_TRUE(clip.ok());
  test::AvLogCapture log;
  Opened opened(clip, kH264VideoToolboxAsyncName);
  ASSERT_EQ(0, opened.open_result);
  vtseam::InjectDecodeFrameStatus(kVTVideoDecoderMalfunctionErr, 1);
  // Set after Open, so it hits the session made by the restart and not the first one.
  vtseam::InjectCreateStatus(kVTVideoDecoderNotAvailableNowErr, 1);
  const Decoded run = Decode(*opened.decoder, clip);
  EXPECT_EQ(AVERROR(ENOSYS), run.error);
  EXPECT_EQ(1u, log.Count("failed restart videotoolbox session\n"));
  std::shared_ptr<AVFrame> frame;
  EXPECT_EQ(AVERROR_EXTERNAL, opened.decoder->ReceiveFrame(frame));
}

TEST(VTAsyncDecoder, BadDataIsToleratedSixtyFourTimesInARow) {
  const Clip& clip = IntraClip();
  ASSERT_TRUE(clip.ok());
  ASSERT_GT(clip.packets.size(), 66u);
  // The reports hit the first pictures in turn. With 64, packets 0 to 63 fail and packet 64 gives
  // the first frame; with 65, the last failure in the row ends decoding.
  for (int reports : {64, 65}) {
    SCOPED_TRACE(reports);
    vtseam::VTTestSeamScope seam;
    test::AvLogCapture log;
    Opened opened(clip, kH264VideoToolboxAsyncName);
    ASSERT_EQ(0, opened.open_result);
    vtseam::InjectOutputStatus(kVTVideoDecoderBadDataErr, reports);
    const Decoded run = Decode(*opened.decoder, clip);
    if (reports == 64) {
      EXPECT_EQ(0, run.error);
      ASSERT_EQ(clip.packets.size() - 64, run.frames.size());
      EXPECT_EQ(clip.packets[64].pts, run.frames[0]->pts);
      // Bit 0x20 is set on the first frame after the failures and clear on the next, so it marks
      // the gap once.
      EXPECT_EQ(0x20, run.frames[0]->decode_error_flags & 0x20);
      EXPECT_EQ(0, run.frames[1]->decode_error_flags & 0x20);
      EXPECT_EQ(1u, log.Count("reset kVTVideoDecoderBadDataErr counter:64"));
    } else {
      EXPECT_EQ(AVERROR_EXTERNAL, run.error);
      // Output is asynchronous: good pictures from behind the 65 bad ones may have been handed out
      // before the error, or none at all.
      for (const auto& frame : run.frames) EXPECT_GE(frame->pts, clip.packets[65].pts);
      EXPECT_EQ(1u, log.Count("vt session error: 'kVTVideoDecoderBadDataErr'\n"));
    }
  }
}

TEST(VTAsyncDecoder, OptionsAreCheckedAndTheLookupKnowsOurNames) {
  struct Case {
    const char* key;
    const char* value;
    int result;
  };
  // A number out of range gives ERANGE, text that is no number gives EINVAL. The lower bound
  // differs by option: -1 is refused as a width but accepted for the extradata option.
  const Case cases[] = {
      {"cv_pix_width", "1920", 0},
      {"cv_pix_width", "-1", AVERROR(ERANGE)},
      {"force_10bit_output_nv12", "2", AVERROR(ERANGE)},
      {"cm_video_format_description_create_from_extradata", "-1", 0},
      {"cm_video_format_description_create_from_extradata", "x", AVERROR(EINVAL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    AVDictionary* options = nullptr;
    av_dict_set(&options, c.key, c.value, 0);
    vt::VTAsyncOptions parsed;
    EXPECT_EQ(c.result, vt::ReadVTAsyncOptions(&options, &parsed));
    av_dict_free(&options);
  }
  EXPECT_NE(nullptr, CreateVideoToolboxDecoder("h264_videotoolboxasync"));
  EXPECT_NE(nullptr, CreateVideoToolboxDecoder("mjpeg_videotoolbox_decoder"));
  EXPECT_EQ(nullptr, CreateVideoToolboxDecoder("h264"));
  EXPECT_STREQ("H.265 iOS videotoolbox async decoder",
               VideoToolboxCodecLongName("hevc_videotoolboxasync"));
}

}  // namespace
}  // namespace vlm
