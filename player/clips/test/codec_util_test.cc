// The codec-context factories: which codec each asks for, the names our contexts carry, the
// log lines of missing codecs, and the VideoToolbox get_format over counting hooks.
#include <gtest/gtest.h>

#include <string>

#include "av_toolbox/codec_util.h"
#include "clips/FFmpegDecoder.h"
#include "av_toolbox/decoder.h"
#include "av_toolbox/test/decode_fixtures.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using test::LogCapture;

// Builds codec contexts through the factories from a table of cases, checks each result and its
// log text, then calls the VideoToolbox format callback directly with replaceable init and free
// hooks. A table row carries a lambda, so its context is made only when the parameterised test
// runs it inside a log capture. The callback tests share static counters and the installed hooks,
// so their fixture zeroes the counters before a test and puts the former hooks back after it. Two
// further checks cover an encoder context that was really opened and the reference count of a
// buffer holder.
struct FactoryCase {
  const char* label;
  std::function<std::shared_ptr<AVCodecContext>()> make;
  const char* name;     // expected AVCodecContextName, null: empty result
  const char* warning;  // expected W line, null: no log line at all
};

class FactoryTable : public testing::TestWithParam<FactoryCase> {};

TEST_P(FactoryTable, NamesAndLogLines) {
  const FactoryCase& c = GetParam();
  // The capture has to start before make(), because the expected lines are written while the
  // factory runs, and it stops before the checks so that the text holds the factory's output
  // alone.
  LogCapture log;
  std::shared_ptr<AVCodecContext> ctx = c.make();
  const std::string text = log.Stop();
  if (c.name == nullptr) {
    EXPECT_FALSE(ctx);
  } else {
    ASSERT_TRUE(ctx);
    EXPECT_STREQ(c.name, AVCodecContextName(ctx));
    // A factory hands back a closed context, which leaves the caller free to set size, pixel
    // format and time base before avcodec_open2.
    EXPECT_FALSE(avcodec_is_open(ctx.get()));
  }
  // A null warning is strict, as a single logged character fails the row. A given warning is only
  // searched for, so prefixes and line ends around it don't matter.
  if (c.warning == nullptr) {
    EXPECT_EQ("", text);
  } else {
    EXPECT_NE(std::string::npos, text.find(c.warning)) << text;
  }
}

// For H264 and HEVC the flag switches between the async name and FFmpeg's plain decoder name,
// while MJPEG gives the same name for both values. VP9 comes back empty without a log line, unlike
// a failed lookup, which also comes back empty but logs the name or number it looked for. Labels
// end up in the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Factories, FactoryTable,
    testing::Values(
        FactoryCase{"H264Async", [] { return NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_H264, false); },
                    "h264_videotoolboxasync", nullptr},
        FactoryCase{"HevcAsync", [] { return NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_HEVC, false); },
                    "hevc_videotoolboxasync", nullptr},
        FactoryCase{"H264Official", [] { return NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_H264, true); },
                    "h264", nullptr},
        FactoryCase{"HevcOfficial", [] { return NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_HEVC, true); },
                    "hevc", nullptr},
        FactoryCase{"MjpegEitherFlag", [] { return NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_MJPEG, false); },
                    "mjpeg_videotoolbox_decoder", nullptr},
        FactoryCase{"MjpegOfficial", [] { return NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_MJPEG, true); },
                    "mjpeg_videotoolbox_decoder", nullptr},
        FactoryCase{"OtherIdDecode", [] { return NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_VP9, true); },
                    nullptr, nullptr},
        FactoryCase{"OtherIdEncode", [] { return NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_VP9); },
                    nullptr, nullptr},
        FactoryCase{"MjpegEncoder", [] { return NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_MJPEG); },
                    "mjpeg_videotoolbox_encoder", nullptr},
        FactoryCase{"H264HardwareEncoder", [] { return NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_H264); },
                    nullptr, "unable to find encoder name:h264_videotoolbox"},
        FactoryCase{"HevcHardwareEncoder", [] { return NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_HEVC); },
                    nullptr, "unable to find encoder name:hevc_videotoolbox"},
        FactoryCase{"UnknownEncoderName", [] { return NewAVEncodeContextFromName("no_such_encoder"); },
                    nullptr, "unable to find encoder name:no_such_encoder"},
        FactoryCase{"UnknownDecoderName", [] { return NewAVDecodeContextFromName("no_such_decoder"); },
                    nullptr, "unable to find decoder:no_such_decoder"},
        FactoryCase{"DecoderById", [] { return NewAVDecodeContextFromID(AV_CODEC_ID_AAC); }, "aac", nullptr},
        FactoryCase{"MissingDecoderId", [] { return NewAVDecodeContextFromID(AV_CODEC_ID_NONE); },
                    nullptr, "unable to find decoder ID:0"},
        FactoryCase{"EncoderById", [] { return NewAVEncodeContextFromID(AV_CODEC_ID_MJPEG); }, "mjpeg", nullptr},
        FactoryCase{"MissingEncoderId", [] { return NewAVEncodeContextFromID(AV_CODEC_ID_NONE); },
                    nullptr, "unable to find encoder, ID:0"},
        FactoryCase{"EncoderByName", [] { return NewAVEncodeContextFromName("libx264"); }, "libx264", nullptr}),
    [](const testing::TestParamInfo<FactoryCase>& info) { return std::string(info.param.label); });

TEST(CodecUtilTest, OfficialPathSetsFormatAndCallback) {
  auto ctx = NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_H264, true);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, ctx->pix_fmt);
  EXPECT_EQ(&UseVideoToolboxPixelFormat, ctx->get_format);
  auto async = NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_H264, false);
  ASSERT_TRUE(async);
  EXPECT_EQ(AV_CODEC_ID_H264, async->codec_id);
  // The async context keeps the H264 id under its different name, but must not carry the callback
  // of the official path.
  EXPECT_NE(&UseVideoToolboxPixelFormat, async->get_format);
}

// Every context made here is opened and released under ASan: the encoder releases close first.
TEST(CodecUtilTest, OpenedEncoderContextIsReleased) {
  auto ctx = NewAVEncodeContextFromName("mjpeg");
  ASSERT_TRUE(ctx);
  ctx->width = 32;
  ctx->height = 32;
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->time_base = AVRational{1, 25};
  ASSERT_EQ(0, avcodec_open2(ctx.get(), ctx->codec, nullptr));
  auto params = NewAVCodecParameters();
  ASSERT_TRUE(params);
  EXPECT_GE(avcodec_parameters_from_context(params.get(), ctx.get()), 0);
  EXPECT_EQ(32, params->width);
}

// The hooks receive nothing but the codec context, so the counts and the value to return have to
// live in statics.
struct CountingHooks {
  static int inits;
  static int frees;
  static int result;
  // Leaves hwaccel_context alone, unlike InitAndMark; a negative `result` acts out a failed
  // set-up.
  static int Init(AVCodecContext*) {
    ++inits;
    return result;
  }
  static void Free(AVCodecContext*) { ++frees; }
};
int CountingHooks::inits = 0;
int CountingHooks::frees = 0;
int CountingHooks::result = 0;

class VideoToolboxFormatTest : public testing::Test {
 protected:
  void SetUp() override {
    CountingHooks::inits = CountingHooks::frees = 0;
    CountingHooks::result = 0;
  }
  // Relies on the test having stored the former hooks in before_, through Install or by hand;
  // otherwise a default-constructed set would be installed here.
  void TearDown() override { SetVideoToolboxAccelHooks(before_); }
  void Install(bool with_hooks) {
    VideoToolboxAccelHooks hooks;
    if (with_hooks) {
      hooks.init = &CountingHooks::Init;
      hooks.free = &CountingHooks::Free;
    }
    // Call this once per test: a second call would overwrite before_ with the test's own hooks,
    // and TearDown would then leave them in place.
    before_ = SetVideoToolboxAccelHooks(hooks);
  }
  VideoToolboxAccelHooks before_;
};

// Our hook stands in for FFmpeg's init, which leaves hwaccel_context set.
int InitAndMark(AVCodecContext* ctx) {
  ++CountingHooks::inits;
  // Static, so the address stays valid after the hook returns; it only has to be non-null.
  static int marker;
  ctx->hwaccel_context = &marker;
  return 0;
}

TEST_F(VideoToolboxFormatTest, InitialisesOnceOverTwoCalls) {
  VideoToolboxAccelHooks hooks;
  hooks.init = &InitAndMark;
  hooks.free = &CountingHooks::Free;
  before_ = SetVideoToolboxAccelHooks(hooks);
  auto ctx = NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_H264, true);
  ASSERT_TRUE(ctx);
  // VideoToolbox is not among the offered formats, yet it is the expected answer, so the choice
  // must not depend on the offer.
  const AVPixelFormat offered[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  LogCapture log;
  EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, UseVideoToolboxPixelFormat(ctx.get(), offered));
  EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, UseVideoToolboxPixelFormat(ctx.get(), offered));
  EXPECT_EQ(1u, test::CountOf(log.Stop(), "use videotoolbox decode."));
  EXPECT_EQ(1, CountingHooks::inits);
  EXPECT_EQ(0, CountingHooks::frees);
  // The marker is not heap memory, so the pointer is cleared before the context is released.
  ctx->hwaccel_context = nullptr;
}

TEST_F(VideoToolboxFormatTest, FailingInitLogsFreesAndAnswersNone) {
  Install(true);
  CountingHooks::result = AVERROR(ENOMEM);
  auto ctx = NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_HEVC, true);
  ASSERT_TRUE(ctx);
  LogCapture log;
  EXPECT_EQ(AV_PIX_FMT_NONE, UseVideoToolboxPixelFormat(ctx.get(), nullptr));
  EXPECT_NE(std::string::npos, log.Stop().find("av_videotoolbox_default_init err:"));
  EXPECT_EQ(1, CountingHooks::inits);
  // Free is expected even though init failed, so a half-finished set-up is cleaned up as well.
  EXPECT_EQ(1, CountingHooks::frees);
}

TEST_F(VideoToolboxFormatTest, AbsentHookIsAFailedInit) {
  Install(false);
  auto ctx = NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_H264, true);
  ASSERT_TRUE(ctx);
  LogCapture log;
  EXPECT_EQ(AV_PIX_FMT_NONE, UseVideoToolboxPixelFormat(ctx.get(), nullptr));
  EXPECT_NE(std::string::npos, log.Stop().find("av_videotoolbox_default_init err:"));
}

// The buffer starts with one reference, the holder adds its own to make two, and the end of the
// inner scope takes it back to one. The caller therefore still owns `ref` and has to release it
// itself.
TEST(HwaccelContextTest, HoldsItsOwnReference) {
  AVBufferRef* ref = av_buffer_alloc(16);
  ASSERT_NE(nullptr, ref);
  {
    HwaccelContext holder(ref);
    ASSERT_NE(nullptr, holder.ref());
    EXPECT_EQ(2, av_buffer_get_ref_count(ref));
  }
  EXPECT_EQ(1, av_buffer_get_ref_count(ref));
  av_buffer_unref(&ref);
  HwaccelContext empty(nullptr);
  EXPECT_EQ(nullptr, empty.ref());
}

}  // namespace
}  // namespace vlm
