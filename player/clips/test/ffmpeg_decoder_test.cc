// The settings-driven decoder on media made at test time: the settings line and log prefixes,
// opening edge cases, the send/receive loop with its limit and draining, post-processing, the
// hardware watch and software fallback through the VideoToolbox seam, and hostile packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clips/FFmpegDecoder.h"
#include "av_toolbox/test/decode_fixtures.h"
#include "clips/test/clips_test_support.h"
#include "platform/videotoolbox/vt_test_seam.h"

extern "C" {
#include <libavcodec/bsf.h>
}

namespace vlm {
namespace {

using test::Digests;
using test::LogCapture;
using test::ReadStream;
using test::SettingsFor;

// Runs the settings-driven decoder over generated streams and damaged data, and checks its frames,
// errors, log text and decoder reports. Each accessor reads its stream once, on first use, and
// later tests share the result, so its packets must stay unchanged. A typical test opens a decoder
// from a settings map, feeds packets, and drains it; after draining, only a flush makes it take
// packets again. Hardware that works or fails on cue comes from a seam held by one fixture, while
// the H264 and HEVC runs outside it that ask for hardware end in software.
const test::Stream& H264() {
  static const test::Stream s = ReadStream(test::H264Gop12B2());
  return s;
}
const test::Stream& Hevc10() {
  static const test::Stream s = ReadStream(test::HEVC10Bit());
  return s;
}
const test::Stream& Mjpeg() {
  static const test::Stream s = ReadStream(test::MjpegYuvj422OddSize());
  return s;
}
const test::Stream& Aac() {
  static const test::Stream s = ReadStream(test::AacOnly(), AVMEDIA_TYPE_AUDIO);
  return s;
}

// Collects the decoder's reports in the order they arrive. The callback captures `this`, so an
// attached object must not be copied or moved and has to live as long as the decoder can still
// report. Attach it before Open, because audio already reports there.
struct Reports {
  std::vector<VideoDecoderInfo> infos;
  void Attach(FFmpegDecoder& decoder) {
    decoder.SetDecoderInfoCallback([this](const VideoDecoderInfo& info) { infos.push_back(info); });
  }
  // Checking both Count(false) == 1 and Count(true) == 0 shows that there was a single report and
  // that it named software.
  int Count(bool hardware) const {
    int n = 0;
    for (const auto& info : infos) n += info.hardwareDecoding == hardware ? 1 : 0;
    return n;
  }
};

TEST(FFmpegDecoderSettings, LogLineOfAFixedMap) {
  OutputSettings settings;
  settings[OutputSettingKey::kCodecID] = AV_CODEC_ID_H264;
  settings[OutputSettingKey::kEnableVideoHwaccel] = false;
  settings[OutputSettingKey::kCopyVideoHwaccel] = true;
  settings[OutputSettingKey::kThreads] = 2;
  // Values are read back by their exact type, as the wrong-type case further down shows, so the
  // cast makes this a void* and not a nullptr_t. The tag below is wrapped in std::string for the
  // same reason.
  settings[OutputSettingKey::kEglContext] = static_cast<void*>(nullptr);
  settings[OutputSettingKey::kMaxOutFrameCount] = 3;
  settings[OutputSettingKey::kWidth] = 320;
  settings[OutputSettingKey::kHeight] = 240;
  settings[OutputSettingKey::kFramerate] = AVRational{30, 1};
  settings[OutputSettingKey::kAutoSwitchToSoftwareDecoding] = true;
  // A tag replaces the usual codec name and id at the start of the log line, hence "(main)" in the
  // expected text.
  settings[OutputSettingKey::kDecoderTag] = std::string("main");
  settings[OutputSettingKey::kPreferOfficialHwaccel] = false;
  settings[OutputSettingKey::kPktTimebase] = AVRational{1, 15360};
  settings[OutputSettingKey::kDontSetYuv420Flexible] = true;
  settings[OutputSettingKey::kForce10BitVideoOutputNV12] = false;
  // A key the decoder does not know must be passed over: Open still succeeds, and the expected
  // line ends right after the last known setting.
  settings[static_cast<OutputSettingKey>(500)] = std::string("another user's key");
  FFmpegDecoder decoder;
  LogCapture log;
  ASSERT_EQ(nullptr, decoder.Open(settings));
  const std::string text = log.Stop();
  EXPECT_NE(std::string::npos,
            text.find("(main) settings: codec: h264, enable video hwaccel: 0, copy video hwaccel: 1"
                      ", threads: 2, max out frame count once time: 3, width:320, height:240, "
                      "fps: 30, auto switch to software decoding: yes, prefer official hwaccel: 0"
                      ", pkt_timebase: {1,15360}, don't set yuv420flexible, "
                      "force10bitVideoOutputNV12: 0\n"))
      << text;
  EXPECT_EQ(2, decoder.codecContext()->thread_count);
  // The mask looks at this one bit, so other hwaccel flags may be set or clear.
  EXPECT_EQ(0x400, decoder.codecContext()->hwaccel_flags & 0x400);
  // Asking for copied hardware frames does not start detection while hardware itself is switched
  // off.
  EXPECT_FALSE(decoder.hardwareDetecting());
}

TEST(FFmpegDecoderSettings, EmptyMapOpensH264TryingHardwareFirst) {
  FFmpegDecoder decoder;
  LogCapture log;
  // With no keys at all the decoder falls back on its defaults, which are H264 and hardware first.
  ASSERT_EQ(nullptr, decoder.Open({}));
  const std::string text = log.Stop();
  EXPECT_NE(std::string::npos, text.find("h264[id:")) << text;
  // Nothing stands between the colon and the line end, because a setting is printed only when its
  // key is in the map.
  EXPECT_NE(std::string::npos, text.find("] settings: \n")) << text;
  EXPECT_NE(std::string::npos, text.find("hw decode detecting enabled")) << text;
  EXPECT_NE(std::string::npos, text.find("codec output color space set to auto")) << text;
  EXPECT_EQ(AV_CODEC_ID_H264, decoder.codecContext()->codec_id);
}

// Reads the number after "[id:", so "h264[id:12]" gives 12, as stoi stops at the bracket. A prefix
// without the marker, such as one made from a tag, gives -1.
int PrefixNumber(const std::string& prefix) {
  const size_t at = prefix.find("[id:");
  return at == std::string::npos ? -1 : std::stoi(prefix.substr(at + 4));
}

TEST(FFmpegDecoderSettings, PrefixesCountUp) {
  OutputSettings audio;
  audio[OutputSettingKey::kCodecID] = AV_CODEC_ID_AAC;
  FFmpegDecoder first;
  FFmpegDecoder second;
  ASSERT_EQ(nullptr, first.Open(audio));
  ASSERT_EQ(nullptr, second.Open(audio));
  // Other decoders in this process may have used up numbers already, so the test compares
  // neighbours and not fixed values.
  EXPECT_EQ(PrefixNumber(first.logPrefix()) + 1, PrefixNumber(second.logPrefix()));
  const int before = PrefixNumber(second.logPrefix());
  second.Reset();
  ASSERT_EQ(nullptr, second.Open(audio));
  EXPECT_EQ(before + 1, PrefixNumber(second.logPrefix()));  // a re-opened decoder counts too
}

TEST(FFmpegDecoderSettings, OpeningEdgeCases) {
  {
    SCOPED_TRACE("unknown codec id");
    OutputSettings settings;
    // No codec has this id, so the message can only show the number. The TTF case below has a
    // known name but no decoder, and its message shows the name.
    settings[OutputSettingKey::kCodecID] = static_cast<AVCodecID>(99999);
    FFmpegDecoder decoder;
    auto error = decoder.Open(settings);
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(-10001, error->code);
    EXPECT_EQ("no this codec: 99999", error->desc);
    EXPECT_EQ(-1, decoder.Format());
    std::vector<std::shared_ptr<MediaSample>> out;
    // This compares pointers, so the very same Error object must come back, even for a null
    // packet.
    EXPECT_EQ(error, decoder.DecodePacket(nullptr, out));  // sticky
  }
  {
    SCOPED_TRACE("a known codec without decoder");
    OutputSettings settings;
    settings[OutputSettingKey::kCodecID] = AV_CODEC_ID_TTF;
    FFmpegDecoder decoder;
    LogCapture log;
    auto error = decoder.Open(settings);
    const std::string text = log.Stop();
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(-10001, error->code);
    EXPECT_EQ(std::string("Codec ttf not support"), error->desc);
    EXPECT_NE(std::string::npos, text.find("Codec unsupport, failed open: "));
    EXPECT_EQ(-1, decoder.Format());
  }
  {
    SCOPED_TRACE("a wrong value type");
    OutputSettings settings;
    settings[OutputSettingKey::kThreads] = std::string("four");
    FFmpegDecoder decoder;
    LogCapture log;
    // A value of the wrong type makes Open throw instead of returning an error. The std::any
    // exception derives from std::bad_cast, so the catch below takes it.
    bool thrown = false;
    try {
      decoder.Open(settings);
    } catch (const std::bad_cast&) {
      thrown = true;
    }
    const std::string text = log.Stop();
    EXPECT_TRUE(thrown);
    // The "i" is the mangled type name of int, the type this setting should have held.
    EXPECT_NE(std::string::npos, text.find("any_cast badcast. name: i, ")) << text;
  }
  {
    SCOPED_TRACE("audio never gets hardware and reports at opening");
    ASSERT_TRUE(Aac().ok());
    FFmpegDecoder decoder;
    Reports reports;
    reports.Attach(decoder);
    // The settings ask for hardware here, and the decoder has to ignore that for audio.
    ASSERT_EQ(nullptr, decoder.Open(SettingsFor(Aac(), true)));
    EXPECT_FALSE(decoder.videoHwaccelEnabled());
    ASSERT_EQ(1u, reports.infos.size());
    EXPECT_FALSE(reports.infos[0].hardwareDecoding);
    EXPECT_EQ(AV_CODEC_ID_AAC, reports.infos[0].codecId);
    const auto frames = test::DecodeAll(decoder, Aac().packets);
    EXPECT_GT(frames.size(), 40u);
    EXPECT_EQ(AV_SAMPLE_FMT_FLTP, frames.front()->format);
  }
}

// Software decoding gives FFmpeg's own frames, in display order.
TEST(FFmpegDecoderDecode, FramesEqualFFmpegFramemd5) {
  // Holds functions and not values, so a stream is read only when its case runs, and the file name
  // stays at hand for the reference digests.
  struct Case {
    const char* name;
    const test::Stream& (*stream)();
    std::string (*file)();
  };
  const Case cases[] = {
      {"h264 with B pictures", &H264, &test::H264Gop12B2},
      {"10-bit hevc", &Hevc10, &test::HEVC10Bit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Stream& s = c.stream();
    ASSERT_TRUE(s.ok());
    // Both modes are held to the same reference, so the fallback may neither drop nor repeat a
    // picture.
    for (bool hardware : {false, true}) {
      SCOPED_TRACE(hardware ? "hardware first (falls back here)" : "software");
      FFmpegDecoder decoder;
      Reports reports;
      reports.Attach(decoder);
      ASSERT_EQ(nullptr, decoder.Open(SettingsFor(s, hardware)));
      std::shared_ptr<Error> error;
      const auto frames = test::DecodeAll(decoder, s.packets, &error);
      EXPECT_EQ(nullptr, error) << (error ? error->desc : "");
      // Comparing whole lists catches a wrong order or count as well as wrong pixels.
      EXPECT_EQ(test::FFmpegFrameMd5(c.file()), Digests(frames));
      // The failed hardware attempt must not be reported as hardware; the one report names the
      // decoder that did the work.
      EXPECT_EQ(1, reports.Count(false));
      EXPECT_EQ(0, reports.Count(true));
      EXPECT_FALSE(decoder.videoHwaccelEnabled());
    }
  }
}

// With a limit of one, frames the codec still holds come out of the next call before it sends
// anything, so nothing piles up and nothing is lost.
TEST(FFmpegDecoderDecode, LimitLeavesFramesForTheNextCall) {
  ASSERT_TRUE(H264().ok());
  FFmpegDecoder decoder;
  OutputSettings settings = SettingsFor(H264(), false);
  settings[OutputSettingKey::kMaxOutFrameCount] = 1;
  ASSERT_EQ(nullptr, decoder.Open(settings));
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (const auto& pkt : H264().packets) {
    std::vector<std::shared_ptr<MediaSample>> out;
    ASSERT_EQ(nullptr, decoder.DecodePacket(pkt, out));
    // An empty result is fine here, since the codec holds pictures back until their display order
    // is settled.
    ASSERT_LE(out.size(), 1u);
    for (auto& sample : out) frames.push_back(sample->frame_);
  }
  // Calls without a packet collect what the codec has ready, one per call.
  for (;;) {
    std::vector<std::shared_ptr<MediaSample>> out;
    ASSERT_EQ(nullptr, decoder.DecodePacket(nullptr, out));
    ASSERT_LE(out.size(), 1u);
    // Without a packet the call only collects and does not signal the end of the stream, so
    // pictures held for reordering are still inside after this loop.
    if (out.empty()) break;
    frames.push_back(out[0]->frame_);
  }
  EXPECT_TRUE(decoder.NeedSendInput());
  // The empty packet list leaves DecodeAll with nothing but the draining, and its frames belong
  // after those already collected.
  for (auto& f : test::DecodeAll(decoder, {})) frames.push_back(f);
  EXPECT_EQ(test::FFmpegFrameMd5(test::H264Gop12B2()), Digests(frames));
}

TEST(FFmpegDecoderDecode, DrainsOneFramePerCallThenRefusesUntilFlush) {
  ASSERT_TRUE(H264().ok());
  FFmpegDecoder decoder;
  ASSERT_EQ(nullptr, decoder.Open(SettingsFor(H264(), false)));
  size_t decoded = 0;
  for (const auto& pkt : H264().packets) {
    std::vector<std::shared_ptr<MediaSample>> out;
    ASSERT_EQ(nullptr, decoder.DecodePacket(pkt, out));
    decoded += out.size();
  }
  size_t drained = 0;
  for (;;) {
    std::shared_ptr<MediaSample> sample;
    ASSERT_EQ(nullptr, decoder.SendEOF(sample));
    // No error and no sample together mean that the codec is empty.
    if (!sample) break;
    ++drained;
  }
  EXPECT_GT(drained, 0u);
  // Each packet of this stream holds one picture, so frames from decoding and draining must add up
  // to the packet count.
  EXPECT_EQ(H264().packets.size(), decoded + drained);
  std::shared_ptr<MediaSample> after;
  // Asking again after the end is allowed and gives the same empty answer.
  EXPECT_EQ(nullptr, decoder.SendEOF(after));
  EXPECT_FALSE(after);
  std::vector<std::shared_ptr<MediaSample>> out;
  LogCapture log;
  auto refused = decoder.DecodePacket(H264().packets[0], out);
  ASSERT_NE(nullptr, refused);
  EXPECT_EQ(-10003, refused->code);
  EXPECT_STREQ(FFmpegDecoder::kFFmpegDecoderDomain, refused->domain);
  EXPECT_NE(std::string::npos,
            log.Stop().find("Draining output buffer, can't feed packet any more"));
  // The flush ends the draining state. The replay starts from the first packet, which the emptied
  // codec needs, as it has no reference pictures left.
  decoder.FlushBuffer();
  const auto again = test::DecodeAll(decoder, H264().packets);
  EXPECT_EQ(H264().packets.size(), again.size());
}

TEST(FFmpegDecoderDecode, PostProcessing) {
  {
    SCOPED_TRACE("10-bit to NV12 on request");
    ASSERT_TRUE(Hevc10().ok());
    OutputSettings settings = SettingsFor(Hevc10(), false);
    settings[OutputSettingKey::kForce10BitVideoOutputNV12] = true;
    FFmpegDecoder decoder;
    ASSERT_EQ(nullptr, decoder.Open(settings));
    const auto frames = test::DecodeAll(decoder, Hevc10().packets);
    ASSERT_EQ(Hevc10().packets.size(), frames.size());
    for (const auto& f : frames) {
      EXPECT_EQ(AV_PIX_FMT_NV12, f->format);
      EXPECT_EQ(Hevc10().width, f->width);
      EXPECT_EQ(Hevc10().height, f->height);
    }
    // Mid-grey stays mid-grey: the conversion keeps the picture, not only the layout.
    FFmpegDecoder plain;
    ASSERT_EQ(nullptr, plain.Open(SettingsFor(Hevc10(), false)));
    const auto tenbit = test::DecodeAll(plain, Hevc10().packets);
    // Ten-bit samples sit in the low bits of 16-bit words, so the pointer is cast, and shifting by
    // two brings them to the 8-bit scale: 512 becomes 128. The tolerance of 2 leaves room for
    // rounding in the conversion.
    const uint16_t* y10 = reinterpret_cast<const uint16_t*>(tenbit[0]->data[0]);
    EXPECT_NEAR(y10[0] >> 2, frames[0]->data[0][0], 2);
  }
  {
    SCOPED_TRACE("4:2:2 JPEG to 4:2:0 at an odd size");
    ASSERT_TRUE(Mjpeg().ok());
    FFmpegDecoder decoder;
    ASSERT_EQ(nullptr, decoder.Open(SettingsFor(Mjpeg(), true)));
    const auto frames = test::DecodeAll(decoder, Mjpeg().packets);
    ASSERT_EQ(Mjpeg().packets.size(), frames.size());
    // The reference comes from the plain decoder class, which leaves the picture in its original
    // 4:2:2 form.
    auto ctx = NewAVDecodeContextFromID(AV_CODEC_ID_MJPEG);
    Decoder plain(ctx);
    ASSERT_EQ(0, plain.Open());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(AV_PIX_FMT_YUVJ420P, frames[i]->format);
      // The odd size must survive the conversion; 4:2:0 chroma for 161x121 is 81x61, rounded up
      // both ways.
      EXPECT_EQ(161, frames[i]->width);
      EXPECT_EQ(121, frames[i]->height);
      // Each JPEG is a complete picture, so one packet in gives one frame out and both decoders
      // can run side by side.
      ASSERT_EQ(0, plain.SendPacket(Mjpeg().packets[i]));
      std::shared_ptr<AVFrame> reference;
      ASSERT_EQ(0, plain.ReceiveFrame(reference));
      EXPECT_EQ(AV_PIX_FMT_YUVJ422P, reference->format);
      // Going from 4:2:2 to 4:2:0 resamples chroma only, so luma has to match exactly, while
      // chroma is compared at its first sample.
      EXPECT_EQ(test::Luma(reference.get()), test::Luma(frames[i].get()));
      EXPECT_EQ(reference->data[1][0], frames[i]->data[1][0]);
    }
  }
}

// FFmpeg's own VideoToolbox path without its set-up: h264 and hevc refuse the first packet when
// get_format answers none, and the watch takes the software decoder.
TEST(FFmpegDecoderDecode, OfficialPathWithoutAccelerationFallsBack) {
  for (const test::Stream* s : {&H264(), &Hevc10()}) {
    ASSERT_TRUE(s->ok());
    OutputSettings settings = SettingsFor(*s, true);
    settings[OutputSettingKey::kPreferOfficialHwaccel] = true;
    FFmpegDecoder decoder;
    Reports reports;
    reports.Attach(decoder);
    LogCapture log;
    ASSERT_EQ(nullptr, decoder.Open(settings));
    // The official context has this format set when it is made, so it shows before the first
    // packet. The last check in this loop sees it replaced after the fallback.
    EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, decoder.Format());
    std::shared_ptr<Error> error;
    const auto frames = test::DecodeAll(decoder, s->packets, &error);
    const std::string text = log.Stop();
    EXPECT_EQ(nullptr, error);
    // The packet the hardware path refused counts too, so it must have reached the software
    // decoder.
    EXPECT_EQ(s->packets.size(), frames.size());
    EXPECT_NE(std::string::npos, text.find("av_videotoolbox_default_init err:"));
    EXPECT_NE(std::string::npos, text.find("hardware decoding detecting finish, it failed: "));
    EXPECT_EQ(1, reports.Count(false));
    EXPECT_NE(AV_PIX_FMT_VIDEOTOOLBOX, decoder.Format());
  }
}

class FFmpegDecoderHardware : public testing::Test {
 protected:
  // The seam lasts as long as this member, and googletest builds a new fixture for each test, so
  // every test begins with its own scope.
  vtseam::VTTestSeamScope seam_;
};

TEST_F(FFmpegDecoderHardware, WorkingHardwareIsReportedOnce) {
  for (const test::Stream* s : {&H264(), &Mjpeg()}) {
    ASSERT_TRUE(s->ok());
    FFmpegDecoder decoder;
    Reports reports;
    reports.Attach(decoder);
    LogCapture log;
    ASSERT_EQ(nullptr, decoder.Open(SettingsFor(*s, true)));
    std::shared_ptr<Error> error;
    const auto frames = test::DecodeAll(decoder, s->packets, &error);
    const std::string text = log.Stop();
    EXPECT_EQ(nullptr, error);
    EXPECT_EQ(s->packets.size(), frames.size());
    EXPECT_EQ(1u, test::CountOf(text, "hardware decode detecting finish, it works"));
    ASSERT_EQ(1u, reports.infos.size());
    EXPECT_TRUE(reports.infos[0].hardwareDecoding);
    // Copying was not requested, so the frames stay in the hardware format; the next test asks for
    // copies and expects another format.
    EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, frames.front()->format);
    EXPECT_TRUE(decoder.videoHwaccelEnabled());
  }
}

TEST_F(FFmpegDecoderHardware, CopiedFramesHaveThePlainLuma) {
  ASSERT_TRUE(H264().ok());
  OutputSettings settings = SettingsFor(H264(), true);
  settings[OutputSettingKey::kCopyVideoHwaccel] = true;
  FFmpegDecoder hardware;
  ASSERT_EQ(nullptr, hardware.Open(settings));
  const auto copies = test::DecodeAll(hardware, H264().packets);
  FFmpegDecoder software;
  ASSERT_EQ(nullptr, software.Open(SettingsFor(H264(), false)));
  const auto plain = test::DecodeAll(software, H264().packets);
  // An assertion and not an expectation, because the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(plain.size(), copies.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_NE(AV_PIX_FMT_VIDEOTOOLBOX, copies[i]->format);
    // Only luma is compared, so the copy may lay out its chroma differently from the software
    // frame.
    EXPECT_EQ(test::Luma(plain[i].get()), test::Luma(copies[i].get())) << "frame " << i;
  }
}

// While the seam holds the hardware's output the watch keeps packets 1-2; a failure on packet 3
// sends 1-3 again to a software decoder, in order.
TEST_F(FFmpegDecoderHardware, FailureOnPacketThreeReplaysPacketsInSoftware) {
  ASSERT_TRUE(H264().ok());
  OutputSettings settings = SettingsFor(H264(), true);
  FFmpegDecoder decoder;
  Reports reports;
  reports.Attach(decoder);
  ASSERT_EQ(nullptr, decoder.Open(settings));
  // With its output held back the hardware can't prove itself, which keeps the detection open over
  // the next calls.
  vtseam::HoldOutput(true);
  std::vector<std::shared_ptr<MediaSample>> out;
  for (size_t i = 0; i < 2; ++i) ASSERT_EQ(nullptr, decoder.DecodePacket(H264().packets[i], out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.hardwareDetecting());
  // Injected after two packets have gone in, so the failure falls on the third.
  vtseam::InjectDecodeFrameStatus(kVTVideoDecoderUnsupportedDataFormatErr, 1);
  LogCapture log;
  // The same call that meets the failure still succeeds, so the caller sees nothing of the switch.
  // The vector `out` may already hold software frames afterwards.
  ASSERT_EQ(nullptr, decoder.DecodePacket(H264().packets[2], out));
  vtseam::HoldOutput(false);
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (auto& sample : out) frames.push_back(sample->frame_);
  // Starts at the fourth packet: the first three were already accepted, and sending them again
  // would repeat pictures.
  std::vector<std::shared_ptr<AVPacket>> rest(H264().packets.begin() + 3, H264().packets.end());
  std::shared_ptr<Error> error;
  for (auto& f : test::DecodeAll(decoder, rest, &error)) frames.push_back(f);
  const std::string text = log.Stop();
  EXPECT_EQ(nullptr, error) << (error ? error->desc : "");
  EXPECT_NE(std::string::npos, text.find("hardware decoding detecting finish, it failed: "));
  EXPECT_FALSE(decoder.videoHwaccelEnabled());
  EXPECT_EQ(0, reports.Count(true));
  EXPECT_EQ(1, reports.Count(false));
  // Equality with the digests of the whole file shows that the replay lost nothing, repeated
  // nothing and kept the order.
  EXPECT_EQ(test::FFmpegFrameMd5(test::H264Gop12B2()), Digests(frames));
}

// The same watch when the failure only shows at the end of input (the hardware decoder fails
// while draining what it was watched on): the held packets 1-3 come out of the software decoder.
TEST_F(FFmpegDecoderHardware, FailureWhileDrainingReplaysPacketsInSoftware) {
  ASSERT_TRUE(H264().ok());
  const std::vector<std::shared_ptr<AVPacket>> three(H264().packets.begin(),
                                                     H264().packets.begin() + 3);
  // A software run over the same three packets gives the reference, as the digests of the whole
  // file would not fit a stream cut off here.
  FFmpegDecoder software;
  ASSERT_EQ(nullptr, software.Open(SettingsFor(H264(), false)));
  const auto expected = Digests(test::DecodeAll(software, three));
  ASSERT_EQ(3u, expected.size());

  FFmpegDecoder decoder;
  Reports reports;
  reports.Attach(decoder);
  OutputSettings settings = SettingsFor(H264(), true);
  settings[OutputSettingKey::kCopyVideoHwaccel] = true;
  ASSERT_EQ(nullptr, decoder.Open(settings));
  vtseam::HoldOutput(true);
  std::vector<std::shared_ptr<MediaSample>> out;
  // All three packets are accepted without output, so the decoder has not failed or delivered
  // anything before the draining.
  for (const auto& pkt : three) ASSERT_EQ(nullptr, decoder.DecodePacket(pkt, out));
  EXPECT_TRUE(out.empty());
  // Still held: the session gives its pictures up only to the final wait, which fails.
  vtseam::InjectWaitStatus(kVTVideoDecoderMalfunctionErr, 1);
  LogCapture log;
  std::shared_ptr<Error> error;
  // No packets are passed, so the failure can only surface while draining, and the replay must
  // happen inside that step.
  const auto frames = test::DecodeAll(decoder, {}, &error);
  const std::string text = log.Stop();
  vtseam::HoldOutput(false);
  EXPECT_EQ(nullptr, error) << (error ? error->desc : "");
  EXPECT_NE(std::string::npos, text.find("switch to software decoding")) << text;
  // Matching digests mean the held packets were decoded from the start, not only from the point of
  // failure.
  EXPECT_EQ(expected, Digests(frames));
  EXPECT_EQ(1, reports.Count(false));
  EXPECT_EQ(0, reports.Count(true));
}

TEST(FFmpegDecoderHostile, BadPacketsGiveErrorsNeverCrashes) {
  ASSERT_TRUE(H264().ok());
  ASSERT_TRUE(Mjpeg().ok());
  const auto& first = H264().packets[0];
  // Wraps raw bytes in a packet marked as a key frame with zero timestamps, so it is not the flags
  // that give the damage away.
  auto bytes = [](std::vector<uint8_t> data) {
    return std::shared_ptr<AVPacket>(
        NewPacketFromBuf(data.data(), static_cast<int>(data.size()), 0, 0, true, 0));
  };
  // Keeps the first third of a real key frame, so the beginning is valid and the data breaks off
  // in the middle.
  std::vector<uint8_t> truncated(first->data, first->data + first->size / 3);
  // The size in the case labels means 65535 * 65535 = 4294836225 luma samples, more than a signed
  // 32-bit int can hold, from a packet of a few dozen bytes.
  std::vector<uint8_t> huge_jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01,
                                    0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01,
                                    0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
  // The stream supplies the settings for opening and also the good packets for the second half of
  // the check.
  struct Case {
    const char* name;
    const test::Stream* stream;
    bool hardware;
    std::vector<std::shared_ptr<AVPacket>> packets;
  };
  std::vector<Case> cases = {
      {"empty packet", &H264(), false, {bytes({})}},
      {"truncated key frame", &H264(), false, {bytes(truncated)}},
      {"garbage", &H264(), false, {bytes(test::PatternBytes(4096))}},
      {"garbage to hardware first", &H264(), true, {bytes(test::PatternBytes(4096, 3))}},
      {"jpeg of 65535x65535", &Mjpeg(), true, {bytes(huge_jpeg)}},
      {"jpeg of 65535x65535 in software", &Mjpeg(), false, {bytes(huge_jpeg)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FFmpegDecoder decoder;
    // Opening must succeed, because the settings come from an intact stream and only the packets
    // are damaged.
    ASSERT_EQ(nullptr, decoder.Open(SettingsFor(*c.stream, c.hardware)));
    test::DecodeAll(decoder, c.packets);  // errors are fine; a crash or a leak is not
    // Good packets still decode after the bad ones.
    decoder.FlushBuffer();
    std::shared_ptr<Error> error;
    const auto frames = test::DecodeAll(decoder, c.stream->packets, &error);
    // Only some output is required, so the case shows that the decoder recovers without fixing the
    // number of frames.
    EXPECT_FALSE(frames.empty());
  }
}

// An hvcC record whose counts run past its end (found by the fuzzer): the hardware decoder refuses
// it at once instead of letting FFmpeg's filter grow its output NAL unit by NAL unit.
TEST(FFmpegDecoderHostile, OverrunningHvccRecord) {
  std::vector<uint8_t> extradata(29, 0xa8);
  extradata.push_back(0xd6);
  extradata.push_back(0xb2);
  for (bool hardware : {true, false}) {
    OutputSettings settings;
    settings[OutputSettingKey::kCodecID] = AV_CODEC_ID_HEVC;
    settings[OutputSettingKey::kEnableVideoHwaccel] = hardware;
    // Extradata takes a pointer and a length, so the vector is declared outside the loop and stays
    // alive through both openings.
    settings[OutputSettingKey::kExtradata] =
        Extradata{extradata.data(), static_cast<int>(extradata.size())};
    FFmpegDecoder decoder;
    decoder.Open(settings);  // success or an error; either way at once
    std::shared_ptr<MediaSample> sample;
    // Draining must cope with a decoder that failed to open as well as with one that opened; no
    // packet was sent, so no picture may come out.
    decoder.SendEOF(sample);
    EXPECT_FALSE(sample);
  }
  // The fixed part of an hvcC record is 23 bytes long and ends with the count of arrays. A reader
  // that believes the count would look for the first array at offset 23, which is already past the
  // data.
  std::vector<uint8_t> header(23, 0);
  header[0] = 1;
  header[22] = 1;  // one array, its entry missing
  OutputSettings settings;
  settings[OutputSettingKey::kCodecID] = AV_CODEC_ID_HEVC;
  settings[OutputSettingKey::kExtradata] = Extradata{header.data(), static_cast<int>(header.size())};
  FFmpegDecoder decoder;
  // The result is left open on purpose of the case: the call only has to come back from the short
  // record.
  decoder.Open(settings);
}

TEST(FFmpegDecoderHostile, SizeChangeMidStream) {
  const std::string small = test::MediaFixtures::Get().Make(
      "small_h264.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=0.5", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le"});
  const std::string large = test::MediaFixtures::Get().Make(
      "large_h264.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=0.5", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le"});
  // Both clips are encoded alike and differ only in picture size; half a second at 30 frames per
  // second makes 15 frames each.
  const test::Stream a = ReadStream(small);
  const test::Stream b = ReadStream(large);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // Annex B packets carry their own parameter sets, so the stream can switch in the middle.
  auto annexb = [](const std::string& path) {
    test::Stream s = ReadStream(path);
    AVBSFContext* bsf = nullptr;
    // The filter's order is fixed: allocate it, fill par_in, initialise, and only then send
    // packets, because the parameter sets are read from par_in at initialisation.
    av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &bsf);
    bsf->par_in->codec_id = AV_CODEC_ID_H264;
    // The filter context frees this buffer, so it comes from FFmpeg's allocator, with 64 zeroed
    // bytes behind the data as padding.
    bsf->par_in->extradata = static_cast<uint8_t*>(av_mallocz(s.extradata.size() + 64));
    memcpy(bsf->par_in->extradata, s.extradata.data(), s.extradata.size());
    bsf->par_in->extradata_size = static_cast<int>(s.extradata.size());
    av_bsf_init(bsf);
    std::vector<std::shared_ptr<AVPacket>> out;
    for (auto& pkt : s.packets) {
      // Sending takes over the packet's reference, so a clone goes in and the stream's own packet
      // stays intact. The emptied packet structure still has to be freed afterwards.
      AVPacket* copy = av_packet_clone(pkt.get());
      av_bsf_send_packet(bsf, copy);
      av_packet_free(&copy);
      AVPacket* filtered = av_packet_alloc();
      // One input can yield more than one output, so the filter is read until it has no more
      // before the next packet is sent.
      while (av_bsf_receive_packet(bsf, filtered) == 0) {
        out.push_back(NewPacketFromBuf(filtered->data, filtered->size, filtered->pts,
                                       filtered->dts, (filtered->flags & AV_PKT_FLAG_KEY) != 0, 0));
        av_packet_unref(filtered);
      }
      av_packet_free(&filtered);
    }
    av_bsf_free(&bsf);
    return out;
  };
  std::vector<std::shared_ptr<AVPacket>> packets = annexb(small);
  const auto second = annexb(large);
  // Taken before the second clip is appended, as it marks the packet and frame where the width has
  // to change.
  const size_t first_count = packets.size();
  packets.insert(packets.end(), second.begin(), second.end());
  // No extradata is set, so the decoder depends on the parameter sets inside the packets, for the
  // first clip as well as after the switch.
  OutputSettings settings;
  settings[OutputSettingKey::kCodecID] = AV_CODEC_ID_H264;
  settings[OutputSettingKey::kEnableVideoHwaccel] = false;
  // The 10-bit source makes every frame pass through the conversion, which therefore has to follow
  // the size change too.
  settings[OutputSettingKey::kForce10BitVideoOutputNV12] = true;
  FFmpegDecoder decoder;
  ASSERT_EQ(nullptr, decoder.Open(settings));
  const auto frames = test::DecodeAll(decoder, packets);
  // Equal counts show that pictures of the first clip still held at the switch come out and are
  // not dropped.
  ASSERT_EQ(packets.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(AV_PIX_FMT_NV12, frames[i]->format);
    // With 15 packets in the first clip, frames 0 to 14 must be 160 wide and those from 15 on 320.
    EXPECT_EQ(i < first_count ? 160 : 320, frames[i]->width) << i;
  }
}

}  // namespace
}  // namespace vlm
