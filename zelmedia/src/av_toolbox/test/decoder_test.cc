// Decoder and decoder contexts: send/receive, predicted audio timestamps, hardware clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "av_demuxer.h"
#include "codec_util.h"
#include "decoder.h"
#include "frame_util.h"
#include "iosource/media_error.h"
#include "av_toolbox/test/decode_fixtures.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;

// The packets of one stream of a file, with the stream's parameters.
struct StreamPackets {
  // Allocated with the struct, because ReadStream copies into it and ContextFor reads the codec id
  // through it even after a failed read.
  std::shared_ptr<AVCodecParameters> par = NewAVCodecParameters();
  AVRational time_base{0, 1};
  std::vector<std::shared_ptr<AVPacket>> packets;
};

// Failures are not reported: a file that does not open, or has no stream of this type, gives an
// empty packet list. A test that indexes the packets therefore asserts their count first.
StreamPackets ReadStream(const std::string& path, AVMediaType type) {
  StreamPackets out;
  AVDemuxer demuxer(path);
  if (demuxer.Open(nullptr, nullptr) != 0) return out;
  AVStream* st = demuxer.StreamOfType(type);
  if (st == nullptr) return out;
  // A deep copy, extradata included, since the stream and its parameters go away with the demuxer
  // when this function returns.
  avcodec_parameters_copy(out.par.get(), st->codecpar);
  out.time_base = st->time_base;
  std::shared_ptr<ZelPacket> pkt;
  while (demuxer.NextPacket(pkt) == 0) {
    // The pointer is stored, not a copy of the packet, so this relies on NextPacket handing out a
    // separate object each time.
    if (pkt->stream_index == st->index) out.packets.push_back(pkt);
  }
  return out;
}

// The context comes back unopened, because Decoder::Open does that step, and it is empty when
// there is no decoder for the codec id.
std::shared_ptr<AVCodecContext> ContextFor(const StreamPackets& s) {
  auto ctx = NewAVDecodeContextFromID(s.par->codec_id);
  if (ctx) {
    avcodec_parameters_to_context(ctx.get(), s.par.get());
    // The codec parameters carry no time base, so it has to be set by hand. Without it a sample
    // count could not be turned into packet ticks.
    ctx->pkt_timebase = s.time_base;
  }
  return ctx;
}

// Sends every packet and the end of input; returns the frames in output order.
std::vector<std::shared_ptr<AVFrame>> DecodeAll(Decoder& decoder,
                                                const std::vector<std::shared_ptr<AVPacket>>& in) {
  std::vector<std::shared_ptr<AVFrame>> frames;
  // Stops at the first non-zero result, whether that is EAGAIN, the end or an error. A decoding
  // error therefore shows up in the tests as too few frames. The pointer is passed in again while
  // the list still holds the last frame, so ReceiveFrame must put a new frame into it and not
  // refill the old one.
  auto drain = [&] {
    std::shared_ptr<AVFrame> f;
    while (decoder.ReceiveFrame(f) == 0) frames.push_back(f);
  };
  // EAGAIN means the decoder takes no input until its output is fetched, so the same packet is
  // offered again after a drain. Any other send result moves on to the next packet.
  for (const auto& pkt : in) {
    while (decoder.SendPacket(pkt) == AVERROR(EAGAIN)) drain();
    drain();
  }
  // The end of input releases the frames held back for reordering. After it the decoder needs
  // FlushBuffer before it can take packets again.
  decoder.SendEOF();
  drain();
  return frames;
}

TEST(DecoderAudio, AacFramesWithoutPtsAreSpacedByTheirSampleCounts) {
  StreamPackets aac = ReadStream(test::AacOnly(), AVMEDIA_TYPE_AUDIO);
  ASSERT_GT(aac.packets.size(), 5u);
  // The prediction works in the packet time base, whatever that is.
  for (AVRational tb : {aac.time_base, AVRational{1, 1000}, AVRational{1, 90000}}) {
    SCOPED_TRACE(tb.den);
    std::vector<std::shared_ptr<AVPacket>> packets;
    for (size_t i = 0; i < aac.packets.size(); ++i) {
      // Cloned because the loop over time bases starts from the original times on each pass.
      auto p = ClonePacket(aac.packets[i]);
      // The first packets keep their times: the decoder drops the priming samples, and the
      // first frame out must carry a time for the prediction to start from.
      if (i < 2) {
        p->pts = p->dts = av_rescale_q(aac.packets[i]->pts, aac.time_base, tb);
      } else {
        // dts goes together with pts, so the packet carries no other time that could stand in for
        // the missing one.
        p->pts = p->dts = AV_NOPTS_VALUE;
      }
      packets.push_back(p);
    }
    auto ctx = ContextFor(aac);
    // Replaces the file's time base set by ContextFor, so that it matches the times rescaled
    // above.
    ctx->pkt_timebase = tb;
    Decoder decoder(ctx);
    ASSERT_EQ(decoder.Open(), 0);
    auto frames = DecodeAll(decoder, packets);
    ASSERT_GT(frames.size(), 5u);
    for (size_t i = 1; i < frames.size(); ++i) {
      // The step is rounded for each frame and added to the previous time, so rounding is not made
      // up for later. With 1024 samples at 44100 Hz it is 1024 ticks in 1/44100, 23 in 1/1000
      // (from 23.2) and 2090 in 1/90000 (from 2089.8).
      const int64_t step =
          av_rescale_q(frames[i - 1]->nb_samples, AVRational{1, ctx->sample_rate}, tb);
      ASSERT_NE(frames[i]->pts, AV_NOPTS_VALUE) << i;
      EXPECT_EQ(frames[i]->pts, frames[i - 1]->pts + step) << i;
    }
  }
}

TEST(DecoderAudio, FramesWithPtsKeepThemAndResetThePrediction) {
  StreamPackets aac = ReadStream(test::AacOnly(), AVMEDIA_TYPE_AUDIO);
  ASSERT_GT(aac.packets.size(), 6u);
  // Packet 3 jumps ahead; packet 4 has no pts and must follow packet 3, not packet 2.
  std::vector<std::shared_ptr<AVPacket>> packets;
  for (size_t i = 0; i < 6; ++i) {
    auto p = ClonePacket(aac.packets[i]);
    // One second of audio spans about 44100 ticks, so this value cannot be the natural time of
    // another frame and the search below finds packet 3's frame.
    if (i == 3) p->pts = p->dts = 1000000;
    if (i == 4 || i == 5) p->pts = p->dts = AV_NOPTS_VALUE;
    packets.push_back(p);
  }
  Decoder decoder(ContextFor(aac));
  ASSERT_EQ(decoder.Open(), 0);
  auto frames = DecodeAll(decoder, packets);
  std::vector<int64_t> pts;
  for (auto& f : frames) pts.push_back(f->pts);
  auto at = std::find(pts.begin(), pts.end(), 1000000);
  ASSERT_NE(at, pts.end());
  ASSERT_NE(at + 1, pts.end());
  // With a 1024-sample frame at this index, the next one must carry 1001024. A prediction still
  // running from packet 2 would give a few thousand instead.
  const size_t i = static_cast<size_t>(at - pts.begin());
  EXPECT_EQ(pts[i + 1], 1000000 + frames[i]->nb_samples);  // time base 1/sample rate
}

// A file's time near the end of the 64-bit range leaves no room for a prediction: the frames
// after it get none rather than a wrapped-around time.
TEST(DecoderAudio, PtsAtTheEndOfTheRangeStopsThePrediction) {
  StreamPackets aac = ReadStream(test::AacOnly(), AVMEDIA_TYPE_AUDIO);
  ASSERT_GT(aac.packets.size(), 6u);
  // Only 10 ticks are left below the maximum while an AAC frame lasts 1024, so the very first
  // prediction after this time would overflow.
  const int64_t huge = INT64_MAX - 10;
  std::vector<std::shared_ptr<AVPacket>> packets;
  for (size_t i = 0; i < 6; ++i) {
    auto p = ClonePacket(aac.packets[i]);
    if (i == 3) p->pts = p->dts = huge;
    // No later packet has a time, so nothing can restart the prediction before the end.
    if (i > 3) p->pts = p->dts = AV_NOPTS_VALUE;
    packets.push_back(p);
  }
  Decoder decoder(ContextFor(aac));
  ASSERT_EQ(decoder.Open(), 0);
  auto frames = DecodeAll(decoder, packets);
  std::vector<int64_t> pts;
  for (auto& f : frames) pts.push_back(f->pts);
  auto at = std::find(pts.begin(), pts.end(), huge);
  ASSERT_NE(at, pts.end());
  // At least one frame must follow, or the loop below would pass without checking anything.
  ASSERT_NE(at + 1, pts.end());
  for (auto it = at + 1; it != pts.end(); ++it) EXPECT_EQ(*it, AV_NOPTS_VALUE);
}

TEST(DecoderVideo, DecodesEveryPacketOfAnH264File) {
  StreamPackets h264 = ReadStream(test::H264KeyEverySecond(), AVMEDIA_TYPE_VIDEO);
  // 6 s at 30 frames per second.
  ASSERT_EQ(h264.packets.size(), 180u);
  Decoder decoder(ContextFor(h264));
  ASSERT_EQ(decoder.Open(), 0);
  LogCapture capture;
  auto frames = DecodeAll(decoder, h264.packets);
  const std::string log = capture.Stop();
  EXPECT_EQ(frames.size(), 180u);
  // The short text matches both the "err" and the "error" wording of the send and receive
  // messages.
  EXPECT_EQ(CountOf(log, "err"), 0u) << log;
  std::shared_ptr<AVFrame> after;
  // DecodeAll has already drained the decoder, so the end is reported again on a further call and
  // the empty pointer stays empty.
  EXPECT_EQ(decoder.ReceiveFrame(after), AVERROR_EOF);
  EXPECT_FALSE(after);
}

TEST(DecoderVideo, FirstPacketWithoutKeyFlagIsReportedOnceAndStillDecoded) {
  StreamPackets h264 = ReadStream(test::H264KeyEverySecond(), AVMEDIA_TYPE_VIDEO);
  ASSERT_GT(h264.packets.size(), 31u);
  // One packet more than a GOP of 30, so the last one is the next key frame. Packets 1 to 29 have
  // no key flag either, and a count of one in the log shows that only the first packet is tested.
  std::vector<std::shared_ptr<AVPacket>> packets(h264.packets.begin(), h264.packets.begin() + 31);
  auto first = ClonePacket(packets[0]);
  first->flags &= ~AV_PKT_FLAG_KEY;  // still an IDR picture inside
  packets[0] = first;
  Decoder decoder(ContextFor(h264));
  ASSERT_EQ(decoder.Open(), 0);
  LogCapture capture;
  auto frames = DecodeAll(decoder, packets);
  const std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "first packet send to decoder is not key frame"), 1u) << log;
  EXPECT_EQ(frames.size(), 31u);
}

TEST(DecoderVideo, ReceiveBeforeAnyPacketIsEagainWithoutALogLine) {
  StreamPackets h264 = ReadStream(test::H264KeyEverySecond(), AVMEDIA_TYPE_VIDEO);
  Decoder decoder(ContextFor(h264));
  ASSERT_EQ(decoder.Open(), 0);
  // Starts with a frame in it, so the last check can tell that a call without output leaves the
  // caller's pointer as it was.
  std::shared_ptr<AVFrame> out = NewAVFrame();
  AVFrame* before = out.get();
  LogCapture capture;
  EXPECT_EQ(decoder.ReceiveFrame(out), AVERROR(EAGAIN));
  EXPECT_EQ(capture.Stop(), "");
  EXPECT_EQ(out.get(), before);
}

TEST(DecoderVideo, FlushStartsOverAtTheNextKeyFrame) {
  StreamPackets h264 = ReadStream(test::H264KeyEverySecond(), AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(h264.packets.size(), 180u);
  Decoder decoder(ContextFor(h264));
  ASSERT_EQ(decoder.Open(), 0);
  std::vector<std::shared_ptr<AVPacket>> head(h264.packets.begin(), h264.packets.begin() + 10);
  std::shared_ptr<AVFrame> f;
  for (auto& p : head) {
    // The frames of these ten packets are thrown away; the loop only brings the decoder into the
    // middle of a GOP before the flush.
    decoder.SendPacket(p);
    while (decoder.ReceiveFrame(f) == 0) {
    }
  }
  decoder.FlushBuffer();
  // After the flush the first-packet test applies again.
  std::vector<std::shared_ptr<AVPacket>> from_key(h264.packets.begin() + 60,
                                                   h264.packets.begin() + 90);
  LogCapture capture;
  auto frames = DecodeAll(decoder, from_key);
  const std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "not key frame"), 0u);
  ASSERT_EQ(frames.size(), 30u);
  // The smallest time must be that of packet 60. An earlier one would be a frame left over from
  // before the flush.
  int64_t min_pts = INT64_MAX;
  for (auto& fr : frames) min_pts = std::min(min_pts, fr->pts);
  EXPECT_EQ(min_pts, h264.packets[60]->pts);

  // Needed again because DecodeAll has sent the end of input.
  decoder.FlushBuffer();
  // Packet 61 directly follows a key frame, so it is not one itself and must set off the message.
  std::vector<std::shared_ptr<AVPacket>> mid(h264.packets.begin() + 61, h264.packets.begin() + 62);
  LogCapture again;
  decoder.SendPacket(mid[0]);
  EXPECT_EQ(CountOf(again.Stop(), "first packet send to decoder is not key frame"), 1u);
}

TEST(DecoderOpen, FailureIsLoggedWithFFmpegsText) {
  auto ctx = NewAVDecodeContextFromID(AV_CODEC_ID_AAC);
  ASSERT_TRUE(ctx);
  ctx->sample_rate = -1;  // rejected by avcodec_open2
  Decoder decoder(ctx);
  LogCapture capture;
  const int ret = decoder.Open();
  const std::string log = capture.Stop();
  EXPECT_LT(ret, 0);
  // The text is built from the returned code, so the logged error and the result of Open have to
  // agree.
  EXPECT_EQ(CountOf(log, "avcodec open failed:" + FFmpegErrorToString(ret)), 1u) << log;
}

TEST(DecoderOpen, HevcKeepsThePixelFormatTheCreatorChose) {
  auto ctx = NewAVDecodeContextFromID(AV_CODEC_ID_HEVC);
  ASSERT_TRUE(ctx);
  ctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  {
    // The decoder lives in its own block so that it is destroyed before the context, and it looks
    // at the pixel format once more at that point.
    Decoder decoder(ctx);
    ASSERT_EQ(decoder.Open(), 0);
    EXPECT_EQ(ctx->pix_fmt, AV_PIX_FMT_VIDEOTOOLBOX);
    ctx->pix_fmt = AV_PIX_FMT_NONE;  // no acceleration state to free on destruction
  }
}

TEST(DecodeContext, MissingDecoderGivesAnEmptyContextAndAWarning) {
  LogCapture capture;
  // AV_CODEC_ID_NONE has the value 0, which is the number expected in the message.
  EXPECT_FALSE(NewAVDecodeContextFromID(AV_CODEC_ID_NONE));
  EXPECT_EQ(CountOf(capture.Stop(), "unable to find decoder ID:0"), 1u);
}

// The deleter goes by the pixel format to decide what opaque is. No Decoder holds these contexts,
// so each reset drops the last reference and runs the deleter at once.
TEST(DecodeContext, DeleterReleasesTheHardwareOpaque) {
  {  // CUDA: a heap cell with a buffer reference (ASan reports a leak if it stays).
    auto ctx = NewAVDecodeContextFromID(AV_CODEC_ID_H264);
    ASSERT_TRUE(ctx);
    ctx->pix_fmt = AV_PIX_FMT_CUDA;
    // Two things need releasing here: the reference to the buffer and the heap cell that holds the
    // pointer to it.
    ctx->opaque = new AVBufferRef*(av_buffer_alloc(64));
    LogCapture capture;
    ctx.reset();
    EXPECT_EQ(CountOf(capture.Stop(), "unref cuvid decode opaque."), 1u);
  }
  {  // VideoToolbox: the set-up's own object.
    // Static, since a member function of a local class cannot use an automatic variable of the
    // enclosing function.
    static int deleted = 0;
    struct Setup : VideoToolboxOpaque {
      ~Setup() override { ++deleted; }
    };
    auto ctx = NewAVDecodeContextFromID(AV_CODEC_ID_H264);
    ctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
    ctx->opaque = new Setup;
    ctx.reset();
    EXPECT_EQ(deleted, 1);
  }
  {  // Another format: opaque belongs to someone else and is left alone.
    int mine = 0;
    auto ctx = NewAVDecodeContextFromID(AV_CODEC_ID_H264);
    // The pixel format keeps its default. The address is on the stack, so an attempt to free it
    // would be an invalid free.
    ctx->opaque = &mine;
    ctx.reset();
  }
}

// A backend standing in for a decoder outside FFmpeg's list.
class FakeBackend : public DecoderBackend {
 public:
  // Fixed results for each call. By default opening and sending succeed and there is never a
  // frame, so a loop that drains the backend ends.
  struct Script {
    int open = 0;
    int send = 0;
    int receive = AVERROR(EAGAIN);
  };
  // The counter is borrowed and has to outlive the backend, which is why the tests declare it
  // before the decoder.
  FakeBackend(const char* name, Script script, int* flushes)
      : name_(name), script_(script), flushes_(flushes) {}
  const char* name() const override { return name_; }
  int Open(AVCodecContext*, AVDictionary**) override { return script_.open; }
  int SendPacket(AVCodecContext*, const AVPacket*) override { return script_.send; }
  int ReceiveFrame(AVCodecContext*, AVFrame* frame) override {
    // The mark shows that the frame filled here is the one the caller gets. A script with receive
    // 0 succeeds on every call, so it must not be used with a loop that drains.
    if (script_.receive == 0) frame->pts = 42;
    return script_.receive;
  }
  void Flush(AVCodecContext*) override { ++*flushes_; }

 private:
  const char* name_;
  Script script_;
  int* flushes_;
};

// Static members, because the hook lambdas capture nothing and can only reach static storage.
struct HookCounts {
  static int init;
  static int free;
};
int HookCounts::init = 0;
int HookCounts::free = 0;

// Installs counting hooks for its lifetime and puts the previous ones back afterwards. It has to
// outlive the decoder under test, whose destructor may call the free hook.
class CountingHooks {
 public:
  CountingHooks() {
    HookCounts::init = HookCounts::free = 0;
    VideoToolboxAccelHooks hooks;
    // The comma expression counts the call and then returns 0 for success.
    hooks.init = [](AVCodecContext*) { return ++HookCounts::init, 0; };
    hooks.free = [](AVCodecContext*) { ++HookCounts::free; };
    before_ = SetVideoToolboxAccelHooks(hooks);
  }
  ~CountingHooks() { SetVideoToolboxAccelHooks(before_); }

 private:
  VideoToolboxAccelHooks before_;
};

TEST(DecoderVideoToolbox, AccelerationStateIsFreedOnlyForFFmpegsOwnDecoders) {
  struct Case {
    const char* backend;  // nullptr: FFmpeg's h264 decoder
    AVPixelFormat pix_fmt;
    int frees_on_destroy;
    int reinits_on_flush;
  };
  // Whether the state is freed depends on the pixel format and on the backend's name: the two
  // asynchronous VideoToolbox names are exempt, while another backend is treated like FFmpeg's own
  // decoder.
  const Case cases[] = {
      {nullptr, AV_PIX_FMT_VIDEOTOOLBOX, 1, 1},
      {nullptr, AV_PIX_FMT_YUV420P, 0, 0},
      {kH264VideoToolboxAsyncName, AV_PIX_FMT_VIDEOTOOLBOX, 0, 0},
      {kHEVCVideoToolboxAsyncName, AV_PIX_FMT_VIDEOTOOLBOX, 0, 0},
      {"other_backend", AV_PIX_FMT_VIDEOTOOLBOX, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend ? c.backend : "h264");
    CountingHooks hooks;
    int flushes = 0;
    auto ctx = NewAVDecodeContextFromID(AV_CODEC_ID_H264);
    {
      std::unique_ptr<Decoder> decoder;
      if (c.backend) {
        decoder = std::make_unique<Decoder>(
            ctx, std::make_unique<FakeBackend>(c.backend, FakeBackend::Script{}, &flushes));
        EXPECT_STREQ(decoder->codec_name(), c.backend);
      } else {
        decoder = std::make_unique<Decoder>(ctx);
        EXPECT_STREQ(decoder->codec_name(), "h264");
      }
      // Set after construction, so the decoder has to read the format at the time of the flush and
      // of its destruction.
      ctx->pix_fmt = c.pix_fmt;
      decoder->FlushBuffer();
      // A flush rebuilds the acceleration state, with one free and one init, or leaves both alone.
      EXPECT_EQ(HookCounts::init, c.reinits_on_flush);
      EXPECT_EQ(HookCounts::free, c.reinits_on_flush);
      EXPECT_EQ(flushes, c.backend ? 1 : 0);
    }
    // The first row, for example, ends with 2 frees: one from the flush and one from the
    // destructor. The YUV420P row ends with 0.
    EXPECT_EQ(HookCounts::free, c.reinits_on_flush + c.frees_on_destroy);
    // The context outlives the decoder, and its own deleter must not find a hardware format.
    ctx->pix_fmt = AV_PIX_FMT_NONE;
  }
}

TEST(DecoderBackendResults, AreReturnedUnchangedWithTheirLogLines) {
  struct Case {
    FakeBackend::Script script;
    const char* log;  // expected once; nullptr: nothing logged
  };
  // The script values are the results of open, send and receive, in that order. EAGAIN, the end
  // and an exit on receive are normal outcomes and log nothing.
  const Case cases[] = {
      {{0, AVERROR(EAGAIN), AVERROR(EAGAIN)}, "send_packet error EAGAIN"},
      {{0, AVERROR_INVALIDDATA, AVERROR(EAGAIN)}, "send_packet err, code:"},
      {{0, 0, AVERROR_EOF}, nullptr},
      {{0, 0, AVERROR_EXIT}, nullptr},
      {{0, 0, AVERROR(EIO)}, "receive frame err, code"},
      {{AVERROR(ENOSYS), 0, AVERROR(EAGAIN)}, "avcodec open failed:"},
  };
  for (const Case& c : cases) {
    int flushes = 0;
    Decoder decoder(NewAVDecodeContextFromID(AV_CODEC_ID_H264),
                    std::make_unique<FakeBackend>("fake", c.script, &flushes));
    auto pkt = NewPacket();
    // Without the key flag the first-packet message would be logged too, and the rows that expect
    // an empty log would fail.
    pkt->flags |= AV_PKT_FLAG_KEY;
    std::shared_ptr<AVFrame> out;
    LogCapture capture;
    EXPECT_EQ(decoder.Open(), c.script.open);
    // Sent even in the row where opening fails; the result still comes from the backend alone.
    EXPECT_EQ(decoder.SendPacket(pkt), c.script.send);
    EXPECT_EQ(decoder.ReceiveFrame(out), c.script.receive);
    const std::string log = capture.Stop();
    if (c.log) {
      EXPECT_EQ(CountOf(log, c.log), 1u) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    // No row lets receive succeed, so the caller's pointer must still be empty.
    EXPECT_FALSE(out);
  }
  int flushes = 0;
  // The success case stands apart because it is the one that hands out a frame.
  Decoder ok(NewAVDecodeContextFromID(AV_CODEC_ID_H264),
             std::make_unique<FakeBackend>("fake", FakeBackend::Script{0, 0, 0}, &flushes));
  std::shared_ptr<AVFrame> out;
  EXPECT_EQ(ok.ReceiveFrame(out), 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pts, 42);
}

TEST(DecoderDeathTest, EmptyContextOrPacketIsACheckFailure) {
  // This style runs the test binary again for each death check instead of only forking, which
  // suits a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Decoder(std::shared_ptr<AVCodecContext>()), "dec_ctx_ != nullptr");
  // The decoder is built inside the statement, so it exists only in the child process, and the
  // valid context leaves the packet check as the one that fails.
  EXPECT_DEATH(
      {
        Decoder decoder(NewAVDecodeContextFromID(AV_CODEC_ID_H264));
        decoder.SendPacket(std::shared_ptr<AVPacket>());
      },
      "in_pkt != nullptr");
}

}  // namespace
}  // namespace vlm
