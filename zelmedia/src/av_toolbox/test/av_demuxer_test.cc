/*
 * Checks AVDemuxer from the outside: a test encodes a short clip, opens it from a path, an
 * in-memory source or a local HTTP server, then reads with NextPacket until it stops returning 0.
 * The helpers build the clips and turn packets and option dictionaries into plain strings and maps
 * that can be compared. Options such as buffering, IO parameters, fast parse and an early
 * interrupt are set before Open. The media build is a switch shared by the tests, so those that
 * change it put kPreviewer back. The probe-cache tests give each run its own temporary folder, and
 * look into the cache through the FormatCacheManager for that folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/av_demuxer.h"
#include "av_toolbox/test/demux_test_support.h"
#include "av_toolbox/test/http_test_server.h"
#include "cache/FormatCacheManager.h"
#include "cache/IOSourceFactory.h"
#include "iosource/media_build.h"

extern "C" {
#include <libavcodec/bsf.h>
}

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;
using test::MediaFixtures;
using test::MemorySource;

// One second of H.264 with an AAC track. Tests that read it to the end count on exactly 30 video
// packets, so a change of source, rate or length here changes their expected numbers.
std::string Mp4() {
  auto args = MediaFixtures::TestSource("160x120", "1");
  for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("av.mp4", args);
}

// A bare H.264 stream: the forced h264 muxer writes no container, so the file carries no packet
// timestamps.
std::string RawH264() {
  auto args = MediaFixtures::TestSource("160x120", "1");
  for (const char* a : {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("raw.h264", args);
}

std::string AudioOnly() {
  return MediaFixtures::Get().Make(
      "audio.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
}

// Looks for a four-byte or three-byte start code at the very beginning and nowhere else. The
// length is tested before the bytes are touched, so an empty or very short buffer gives false
// without being read.
bool IsAnnexB(const uint8_t* d, int n) {
  return (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1) ||
         (n >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1);
}

// Copies the dictionary into a map, so that comparison ignores the order of entries, and frees it.
// The pointer is passed by value: the caller's own copy, if it kept one, would dangle afterwards.
std::map<std::string, std::string> Entries(AVDictionary* dict) {
  std::map<std::string, std::string> out;
  // The search resumes after the entry it is given, so starting from null walks the whole
  // dictionary once.
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) out[e->key] = e->value;
  // The keys and values belong to the dictionary, so it may go only after they have been copied
  // into strings.
  av_dict_free(&dict);
  return out;
}

// Compares the whole option set, so an extra or a missing entry fails as well as a wrong value.
TEST(AVDemuxerOptions, TimeoutKeyFollowsTheScheme) {
  struct Case {
    const char* url;
    bool reconnect;
    std::map<std::string, std::string> want;
  };
  // The scheme decides which key carries the timeout. The match is case sensitive here: "rtsp"
  // gets stimeout while "RTSP" falls back to timeout. The http case differs in value too, and has
  // reconnect switched on.
  const std::vector<Case> cases = {
      {"rtmps://h/a", false, {{"rtmp_tcp_timeout", "8000000"}}},
      {"rtmpx://h/a", false, {{"timeout", "8000000"}}},
      {"rtsp://h/a", false, {{"stimeout", "8000000"}}},
      {"RTSP://h/a", false, {{"timeout", "8000000"}}},
      {"http://h/a.mp4", true,
       {{"timeout", "5000000"}, {"reconnect", "1"}, {"reconnect_delay_max", "1"}}},
  };
  for (const Case& c : cases) {
    AVDemuxer demuxer(c.url);
    IOSourceParam p;
    p.enable_reconnect = c.reconnect;
    demuxer.SetIOSourceParam(p);
    // The caller passes a timeout of its own, to show which side wins. For rtmpx the demuxer
    // writes the same key, so 8000000 replaces 1; for rtmps it writes rtmp_tcp_timeout, so both
    // that and the caller's 1 remain.
    std::map<std::string, std::string> caller = {{"timeout", "1"}, {"probesize", "5000"}};
    auto got = Entries(demuxer.BuildOpenOptions(&caller));
    // The table holds just what the scheme adds; the entries common to all cases are filled in
    // below.
    auto want = c.want;
    want["framerate"] = "30.000000";
    want["probesize"] = "5000";
    if (want.count("timeout") == 0) want["timeout"] = "1";  // the caller's stays when unset
    EXPECT_EQ(got, want) << c.url;
  }
}

// Runs the same file with and without buffering and expects the same packets from both, since the
// path the bytes take must not change what the caller gets.
TEST(AVDemuxerFile, Mp4GivesAnnexBVideoAndUnfilteredAudio) {
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  for (bool through_source : {false, true}) {
    AVDemuxer demuxer(path);
    // Must come before Open. The first size is the one reported back by GetIOSourceState, 65536
    // here; without buffering that state reports -1.
    if (through_source) demuxer.EnableBuffering(1 << 16, 1 << 12);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    ASSERT_GE(demuxer.video_stream_index(), 0);
    ASSERT_GE(demuxer.audio_stream_index(), 0);
    AVCodecParameters* par = demuxer.video_stream()->codecpar;
    // The stream's parameters must be converted along with the packets, since a decoder set up
    // from them expects both in the same form.
    EXPECT_TRUE(IsAnnexB(par->extradata, par->extradata_size));
    EXPECT_EQ(demuxer.GetIOSourceState().buffer_size, through_source ? (1 << 16) : -1);
    int video = 0, audio = 0;
    std::shared_ptr<ZelPacket> pkt;
    // Started after Open, so the counted lines come from reading.
    LogCapture capture;
    int ret = 0;
    while ((ret = demuxer.NextPacket(pkt)) == 0) {
      if (pkt->stream_index == demuxer.video_stream_index()) {
        ++video;
        EXPECT_TRUE(IsAnnexB(pkt->data, pkt->size));
      } else {
        ++audio;
        EXPECT_FALSE(IsAnnexB(pkt->data, pkt->size));
      }
    }
    EXPECT_EQ(ret, AVERROR_EOF);
    // The end is sticky: a further read gives the same code. The log is taken after this second
    // call, so the single "ReadPacket eof." below also shows that repeated reads do not log it
    // again.
    EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EOF);
    const std::string log = capture.Stop();
    EXPECT_EQ(video, 30);
    EXPECT_GT(audio, 0);
    EXPECT_EQ(CountOf(log, "ReadPacket eof."), 1u);
    // The clip lasts one second, so a limit of 900 fits milliseconds and leaves room for a track
    // slightly shorter than asked for.
    EXPECT_GT(demuxer.duration(), 900);
    EXPECT_GT(demuxer.video_duration(), 900);
  }
}

// One packet as the caller sees it.
std::string Describe(const AVPacket& p) {
  // The fields are joined by spaces and the payload comes last, so two packets give equal strings
  // exactly when these fields and their bytes agree. The explicit size keeps zero bytes in the
  // payload, which a C string would end at.
  return std::to_string(p.stream_index) + " " + std::to_string(p.pts) + " " +
         std::to_string(p.dts) + " " + std::to_string(p.duration) + " " +
         std::to_string(p.flags) + " " + std::to_string(p.pos) + " " +
         std::string(reinterpret_cast<const char*>(p.data), static_cast<size_t>(p.size));
}

// What libavformat and the Annex B filter give when called directly.
std::vector<std::string> DirectPackets(const std::string& path, const char* filter_name) {
  // Serves as the reference for AVDemuxer. A failure on the way leaves the list empty or short
  // instead of reporting an error, so the caller has to check its size.
  std::vector<std::string> out;
  AVFormatContext* fmt = nullptr;
  // avformat_open_input frees the context itself when it fails, so nothing is left to release
  // here.
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  // In microseconds, so one second of media at most is analysed.
  fmt->max_analyze_duration = 1000000;
  avformat_find_stream_info(fmt, nullptr);
  const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVBSFContext* bsf = nullptr;
  // The filter needs the stream's parameters and time base before av_bsf_init, which works out its
  // output from them.
  if (video >= 0 && av_bsf_alloc(av_bsf_get_by_name(filter_name), &bsf) == 0 &&
      avcodec_parameters_copy(bsf->par_in, fmt->streams[video]->codecpar) >= 0) {
    bsf->time_base_in = fmt->streams[video]->time_base;
    if (av_bsf_init(bsf) == 0) {
      AVPacket* pkt = av_packet_alloc();
      while (av_read_frame(fmt, pkt) >= 0) {
        // Audio bypasses the filter, as the demuxer is expected to deliver it unchanged.
        if (pkt->stream_index != video) {
          out.push_back(Describe(*pkt));
          av_packet_unref(pkt);
          continue;
        }
        // On success the filter takes over the packet's reference and leaves pkt blank, which is
        // why the same object can receive the output in the loop below.
        av_bsf_send_packet(bsf, pkt);
        while (av_bsf_receive_packet(bsf, pkt) == 0) {
          out.push_back(Describe(*pkt));
          av_packet_unref(pkt);
        }
      }
      av_packet_free(&pkt);
    }
  }
  // Reached on the failure paths as well; both calls accept a pointer that is still null.
  av_bsf_free(&bsf);
  avformat_close_input(&fmt);
  return out;
}

// Packets keep their bytes and fields whether the caller releases each at once or keeps it
// (and an older one) while reading on.
TEST(AVDemuxerFile, PacketsEqualTheDirectReadForEveryHoldingPattern) {
  // Adds an HEVC clip to the H.264 one, so both Annex B filters are covered.
  auto hevc_args = MediaFixtures::TestSource("160x128", "1");
  for (const char* a : {"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1",
                        "-pix_fmt", "yuv420p"}) {
    hevc_args.push_back(a);
  }
  const std::string hevc = MediaFixtures::Get().Make("hevc.mp4", hevc_args);
  struct Case {
    std::string path;
    const char* filter;
  };
  for (const Case& c : {Case{Mp4(), "h264_mp4toannexb"}, Case{hevc, "hevc_mp4toannexb"}}) {
    ASSERT_FALSE(c.path.empty());
    const std::vector<std::string> want = DirectPackets(c.path, c.filter);
    // Without this floor, a reference read that failed and a demuxer that gave nothing would
    // compare equal.
    ASSERT_GE(want.size(), 30u) << c.filter;
    // The number of packets the caller keeps while the next one is read: none, the latest, or the
    // latest three.
    for (int held : {0, 1, 3}) {
      AVDemuxer demuxer(c.path);
      ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << c.filter;
      std::vector<std::shared_ptr<ZelPacket>> queue;  // the packets the caller still holds
      std::vector<std::string> got;
      std::shared_ptr<ZelPacket> pkt;
      while (demuxer.NextPacket(pkt) == 0) {
        got.push_back(Describe(*pkt));
        if (held > 0) queue.push_back(pkt);
        // Drops the oldest once the limit is passed. With held at 1, the second packet makes the
        // queue two long, the first is released, and the second is still alive during the third
        // read.
        if (static_cast<int>(queue.size()) > held) queue.erase(queue.begin());
        // Releases the last reference before the next read; otherwise pkt would keep the packet
        // alive and this case would equal holding one.
        if (held == 0) pkt.reset();
      }
      // Compared as a bool so that a failure prints the two counts, not the raw payloads.
      EXPECT_TRUE(got == want) << c.filter << " holding " << held << ": " << got.size()
                               << " packets instead of " << want.size();
      // What the caller held is still intact.
      for (size_t i = 0; i < queue.size(); ++i) {
        // The queue holds the tail of what was read: with 80 packets and 3 held, queue[0] is
        // packet 77. Describing it again shows whether later reads overwrote its bytes.
        EXPECT_EQ(Describe(*queue[i]), got[got.size() - queue.size() + i]) << c.filter;
      }
    }
  }
}

// The file gives no times, so the demuxer has to number the frames itself, at 30000/1001 frames
// per second, with equal pts and dts.
TEST(AVDemuxerFile, RawH264GetsSynthesizedTimestamps) {
  const std::string path = RawH264();
  ASSERT_FALSE(path.empty());
  AVDemuxer demuxer(path);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  AVStream* video = demuxer.video_stream();
  ASSERT_NE(video, nullptr);
  std::shared_ptr<ZelPacket> pkt;
  int64_t n = 0;
  while (demuxer.NextPacket(pkt) == 0) {
    // Rescaled from the frame number each time, so rounding does not add up over the frames. In a
    // time base of 1/1200000, frame 1 is at 1001 * 40 = 40040.
    const int64_t want = av_rescale_q(n * 1001, AVRational{1, 30000}, video->time_base);
    EXPECT_EQ(pkt->pts, want) << n;
    EXPECT_EQ(pkt->dts, want) << n;
    ++n;
  }
  EXPECT_EQ(n, 30);
  // Seeking reports success on such a stream, yet the read position stays at the end, as the next
  // call shows.
  EXPECT_EQ(demuxer.Seek(-1, 0, 0), 0);
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EOF);  // did not move
}

// A missing video stream shows up as a negative index, a null stream and a duration of -1, so
// callers have to check before they use the stream.
TEST(AVDemuxerFile, AudioOnlyHasNoVideo) {
  const std::string path = AudioOnly();
  ASSERT_FALSE(path.empty());
  AVDemuxer demuxer(path);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_LT(demuxer.video_stream_index(), 0);
  EXPECT_EQ(demuxer.video_stream(), nullptr);
  EXPECT_EQ(demuxer.video_duration(), -1);
  EXPECT_FALSE(demuxer.has_sphere_mapping_data());
  EXPECT_NE(demuxer.audio_stream(), nullptr);
  EXPECT_EQ(demuxer.nb_streams(), 1u);
  std::shared_ptr<ZelPacket> pkt;
  int count = 0;
  while (demuxer.NextPacket(pkt) == 0) ++count;
  // One second holds about 43 AAC frames of 1024 samples at 44.1 kHz; 20 is a loose floor.
  EXPECT_GT(count, 20);
}

// Covers two opens that fail: one cancelled in advance, one of a file that does not exist.
TEST(AVDemuxerFile, InterruptBeforeOpenAndMissingFiles) {
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  {
    AVDemuxer demuxer(path);
    IOSourceParam p;
    p.uri = path;
    // The interrupt comes first and must be remembered: Open then gives up even though it is
    // handed a source for an existing file, and a later read returns the same AVERROR_EXIT.
    demuxer.Interrupt();
    LogCapture capture;
    EXPECT_EQ(demuxer.Open(nullptr, IOSourceFactory::Create(p)), AVERROR_EXIT);
    std::shared_ptr<ZelPacket> pkt;
    EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EXIT);
    EXPECT_NE(capture.Stop().find("cancel open, interrupted"), std::string::npos);
  }
  // After a failed open the getters still have to answer, with no streams and a duration of -1,
  // whichever way the bytes would have been read.
  for (bool through_source : {false, true}) {
    AVDemuxer demuxer(MediaFixtures::Get().dir() + "/missing.mp4");
    if (through_source) demuxer.EnableBuffering(1 << 16, 1 << 12);
    LogCapture capture;
    EXPECT_LT(demuxer.Open(nullptr, nullptr), 0);
    EXPECT_EQ(demuxer.nb_streams(), 0u);
    EXPECT_EQ(demuxer.duration(), -1);
    EXPECT_NE(capture.Stop().find("avformat open input error:"), std::string::npos);
  }
}

// The player's build: a probe-cache hit stands in for stream probing and must fill the streams.
TEST(AVDemuxerHttp, PlayerProbeCacheHitFillsTheStreams) {
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  test::ServedFile served("av.mp4", test::ReadBytes(path));
  ASSERT_TRUE(served.ok());
  test::TempDir dir;
  // Set before the demuxers are created and held for both rounds, then put back at the end for the
  // tests that follow.
  SetMediaBuild(MediaBuild::kPlayer);
  const std::string url = served.url();
  // Both rounds use the same URL and cache folder, so the second can find what the first stored.
  // They share their checks, because a cached result must be as complete as a probed one: width,
  // codec and sample rate included.
  for (int round = 0; round < 2; ++round) {
    AVDemuxer demuxer(url);
    IOSourceParam p;
    p.enable_format_parse_cache = true;
    p.cache_setting = DiskCacheSetting(dir.path(), DiskCacheSetting::kFormatParse);
    demuxer.SetIOSourceParam(p);
    LogCapture capture;
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << round;
    ASSERT_NE(demuxer.video_stream(), nullptr) << round;
    EXPECT_EQ(demuxer.video_stream()->codecpar->width, 160) << round;
    EXPECT_EQ(demuxer.video_stream()->codecpar->codec_id, AV_CODEC_ID_H264) << round;
    ASSERT_NE(demuxer.audio_stream(), nullptr) << round;
    EXPECT_GT(demuxer.audio_stream()->codecpar->sample_rate, 0) << round;
    std::shared_ptr<ZelPacket> pkt;
    int video = 0;
    while (demuxer.NextPacket(pkt) == 0) {
      if (pkt->stream_index == demuxer.video_stream_index()) {
        ++video;
        EXPECT_TRUE(IsAnnexB(pkt->data, pkt->size));
      }
    }
    EXPECT_EQ(video, 30) << round;
    // The streams could also be right because a failed load fell back to probing; the absent log
    // line rules that out.
    EXPECT_EQ(CountOf(capture.Stop(), " load stream info cache failed"), 0u) << round;
  }
  SetMediaBuild(MediaBuild::kPreviewer);
}


// An MPEG-TS file with one transport packet of video cut out: the demuxer FFmpeg flags the
// packet it belongs to as corrupt.
std::vector<uint8_t> TsWithALostPacket() {
  auto args = MediaFixtures::TestSource("160x120", "1");
  for (const char* a : {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mpegts"}) {
    args.push_back(a);
  }
  const std::string path = MediaFixtures::Get().Make("av.ts", args);
  std::vector<uint8_t> bytes = test::ReadBytes(path);
  // Fewer than 40 transport packets of 188 bytes is taken as a failed encode, and the caller sees
  // an empty result.
  if (bytes.size() < 188 * 40) return {};
  // Dividing first rounds to a packet boundary: 18800 bytes are 100 packets, so the cut starts at
  // 50 * 188 = 9400. Removing one whole packet keeps the later ones aligned, and the gap shows in
  // the continuity counter.
  const size_t cut = (bytes.size() / 188 / 2) * 188;
  bytes.erase(bytes.begin() + cut, bytes.begin() + cut + 188);
  return bytes;
}

// The same damaged stream ends in two ways, depending on whether the source reports an error when
// the demuxer meets the corrupt packet.
TEST(AVDemuxerFile, CorruptPacketIsDeliveredOrTurnedIntoTheSourcesError) {
  const std::vector<uint8_t> bytes = TsWithALostPacket();
  ASSERT_FALSE(bytes.empty());
  struct Case {
    const char* name;
    int source_error;
    int want_end;  // how the read loop ends
  };
  const std::vector<Case> cases = {
      {"source without error", 0, AVERROR_EOF},
      {"source with error", AVERROR(EIO), AVERROR(EIO)},
  };
  for (const Case& c : cases) {
    auto source = std::make_shared<MemorySource>(bytes, true);
    // Set before Open, which still has to succeed: the error matters only once a corrupt packet
    // turns up.
    source->error = c.source_error;
    AVDemuxer demuxer("memory.ts");
    ASSERT_EQ(demuxer.Open(nullptr, source), 0) << c.name;
    std::shared_ptr<ZelPacket> pkt;
    int corrupt = 0, ret = 0;
    LogCapture capture;
    // NextPacket's code is kept, since the way the loop ends is what separates the cases.
    while ((ret = demuxer.NextPacket(pkt)) == 0) {
      if (pkt->flags & AV_PKT_FLAG_CORRUPT) ++corrupt;
    }
    const std::string log = capture.Stop();
    EXPECT_EQ(ret, c.want_end) << c.name;
    EXPECT_GE(CountOf(log, " url: memory.ts got corrupted packet. "), 1u) << c.name;
    if (c.source_error == 0) {
      EXPECT_GE(corrupt, 1) << c.name;
      EXPECT_EQ(CountOf(log, " read corrupt reason: "), 0u) << c.name;
    } else {
      // With a source error the corrupt packet is withheld and the read fails in its place, so the
      // caller sees no flagged packet. The reason is logged once because the loop stops there; its
      // text is the system message for EIO.
      EXPECT_EQ(corrupt, 0) << c.name;
      EXPECT_EQ(CountOf(log, " read corrupt reason: Input/output error"), 1u) << c.name;
    }
  }
}

// Colour described only in the SPS (the container says nothing): with fast parse no decoder
// runs while probing, so the previewer takes the colour from the parameter sets.
TEST(AVDemuxerFile, FastParseTakesTheColourFromTheParameterSets) {
  // The x264 parameters write BT.709 and full range into the SPS, which gives the later checks
  // known values to find.
  auto args = MediaFixtures::TestSource("160x120", "1");
  for (const char* a : {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params",
                        "colorprim=bt709:transfer=bt709:colormatrix=bt709:fullrange=on"}) {
    args.push_back(a);
  }
  const std::string path = MediaFixtures::Get().Make("colour.mp4", args);
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* name;
    MediaBuild build;
    bool fast_parse;
    bool want_log;
  };
  // The parameter sets are consulted only when both conditions hold, so each of the other two
  // cases turns one of them off.
  const std::vector<Case> cases = {
      {"previewer, fast parse", MediaBuild::kPreviewer, true, true},
      {"previewer, full probe", MediaBuild::kPreviewer, false, false},
      {"player, fast parse", MediaBuild::kPlayer, true, false},
  };
  for (const Case& c : cases) {
    SetMediaBuild(c.build);
    AVDemuxer demuxer(path);
    demuxer.set_fast_parse(c.fast_parse);
    LogCapture capture;
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << c.name;
    const std::string log = capture.Stop();
    // Put back before the checks, since the build has done its work once Open returns.
    SetMediaBuild(MediaBuild::kPreviewer);
    EXPECT_EQ(CountOf(log, "enable fast parse for mp4") > 0, c.fast_parse) << c.name;
    EXPECT_EQ(CountOf(log, "retrieve color info from sps data 1 2"), c.want_log ? 1u : 0u)
        << c.name;
    const AVCodecParameters* par = demuxer.video_stream()->codecpar;
    // The full probe has to reach the same colour by its own way. For the player with fast parse
    // the colour is left unchecked; there, only the missing log line is asserted.
    if (c.want_log || !c.fast_parse) {
      EXPECT_EQ(par->color_space, AVCOL_SPC_BT709) << c.name;
      EXPECT_EQ(par->color_range, AVCOL_RANGE_JPEG) << c.name;
      EXPECT_EQ(par->color_primaries, AVCOL_PRI_BT709) << c.name;
      EXPECT_EQ(par->color_trc, AVCOL_TRC_BT709) << c.name;
    }
  }
}

// The probe-cache test ignores the case of "http"/"https"; a failed open then removes the
// URL's entry. A local path never touches the probe cache.
TEST(AVDemuxerHttp, ProbeCacheSchemeTestIgnoresCase) {
  // Each open here fails, so the scheme alone decides whether the entry stays.
  test::TempDir dir;
  const DiskCacheSetting setting(dir.path(), DiskCacheSetting::kFormatParse);
  struct Case {
    std::string url;
    bool removed;
  };
  // The three URLs point at port 1 of the local host, where no server is expected, so connecting
  // fails at once. The last case is a path to a missing file, used as a cache key in the same way.
  const std::vector<Case> cases = {
      {"HTTPS://127.0.0.1:1/a.mp4", true},
      {"Http://127.0.0.1:1/b.mp4", true},
      {"https://127.0.0.1:1/c.mp4", true},
      {dir.File("missing.mp4"), false},
  };
  FormatCacheManager* manager = FormatCacheManager::Inst(setting.root_dir);
  for (const Case& c : cases) {
    auto cache = manager->GetOrCreateCache(c.url);
    ASSERT_NE(cache, nullptr) << c.url;
    // One byte is enough to make an entry that GetCache finds once it is committed; the assertion
    // below proves it was there before the open.
    const uint8_t byte = 7;
    cache->WriteData(0, rtc::ArrayView<const uint8_t>(&byte, 1));
    manager->Commit(cache);
    ASSERT_NE(manager->GetCache(c.url), nullptr) << c.url;

    AVDemuxer demuxer(c.url);
    IOSourceParam p;
    p.enable_format_parse_cache = true;
    p.cache_setting = setting;
    demuxer.SetIOSourceParam(p);
    LogCapture capture;
    EXPECT_LT(demuxer.Open(nullptr, nullptr), 0) << c.url;
    capture.Stop();
    // Both sides are bools: a null result means the entry is gone, which must match the table.
    EXPECT_EQ(manager->GetCache(c.url) == nullptr, c.removed) << c.url;
  }
}

// The previewer commits what the open read; the next open of the URL is served from memory
// without asking the server, and playback then reads past the cache.
TEST(AVDemuxerHttp, PreviewerCommitsTheProbeCacheAndTheWarmOpenStaysLocal) {
  // This test sets no build itself, so it depends on the switch standing at kPreviewer.
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  test::ServedFile served("warm.mp4", test::ReadBytes(path));
  ASSERT_TRUE(served.ok());
  test::TempDir dir;
  const DiskCacheSetting setting(dir.path(), DiskCacheSetting::kFormatParse);
  FormatCacheManager* manager = FormatCacheManager::Inst(setting.root_dir);
  EXPECT_EQ(manager->GetCache(served.url()), nullptr);
  for (const char* round : {"cold", "warm"}) {
    AVDemuxer demuxer(served.url());
    IOSourceParam p;
    p.enable_format_parse_cache = true;
    p.cache_setting = setting;
    demuxer.SetIOSourceParam(p);
    // The server's counter runs on over both rounds and also counts playback, so the requests of
    // one open are the difference taken right around it.
    const int before = served.requests();
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << round;
    const int during_open = served.requests() - before;
    if (std::string(round) == "cold") {
      EXPECT_GE(during_open, 1) << round;
    } else {
      EXPECT_EQ(during_open, 0) << round;
    }
    EXPECT_NE(manager->GetCache(served.url()), nullptr) << round;
    std::shared_ptr<ZelPacket> pkt;
    int video = 0;
    // The cache holds what the open needed, so the warm round still has to fetch the rest here; 30
    // frames show that the change from cached to served bytes loses nothing.
    while (demuxer.NextPacket(pkt) == 0) {
      if (pkt->stream_index == demuxer.video_stream_index()) ++video;
    }
    EXPECT_EQ(video, 30) << round;
  }
}

// The MP4 with the first parameter-set length of its avcC record made larger than the record:
// FFmpeg still opens the file, but the Annex B filter refuses the extradata.
std::vector<uint8_t> Mp4WithCorruptAvcC() {
  const std::string path = Mp4();
  if (path.empty()) return {};
  std::vector<uint8_t> bytes = test::ReadBytes(path);
  const std::string tag = "avcC";
  const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
  // type, then version, profile, compatibility, level, length size, SPS count, SPS length
  if (at == bytes.end() || bytes.end() - at < 12) return {};
  // Counted from the "a" of the tag, bytes 10 and 11 are the big-endian SPS length, which becomes
  // 65535. The bytes are overwritten in place, so the file's size, box sizes and sample offsets
  // stay as they were.
  at[10] = 0xFF;
  at[11] = 0xFF;
  return bytes;
}

// Every way an open of a remote URL ends leaves its probe cache committed or removed,
// whichever step ends it.
TEST(AVDemuxerHttp, EveryOpenPathEndsTheProbeCacheSession) {
  // Each case has its own URL and so its own cache entry, though two of them are served by the
  // same server.
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> good = test::ReadBytes(path);
  const std::vector<uint8_t> corrupt = Mp4WithCorruptAvcC();
  ASSERT_FALSE(corrupt.empty());
  const std::vector<uint8_t> garbage(64 * 1024, 0x5A);
  test::ServedFile served_good("good.mp4", good);
  test::ServedFile served_corrupt("corrupt.mp4", corrupt);
  test::ServedFile served_garbage("garbage.mp4", garbage);
  ASSERT_TRUE(served_good.ok() && served_corrupt.ok() && served_garbage.ok());
  test::TempDir dir;
  const DiskCacheSetting setting(dir.path(), DiskCacheSetting::kFormatParse);
  FormatCacheManager* manager = FormatCacheManager::Inst(setting.root_dir);

  enum class Outcome { kCommitted, kRemoved };
  struct Case {
    const char* name;
    std::string url;
    // Points at the vectors above, which outlive the table.
    const std::vector<uint8_t>* bytes;  // what the server serves
    bool interrupt_first;
    bool want_ok;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"success", served_good.url("ok.mp4"), &good, false, true, Outcome::kCommitted},
      {"interrupted before the open", served_good.url("cancel.mp4"), &good, true, false,
       Outcome::kRemoved},
      {"FFmpeg cannot open it", served_garbage.url("garbage.mp4"), &garbage, false, false,
       Outcome::kRemoved},
      {"corrupt stream parameters", served_corrupt.url("corrupt.mp4"), &corrupt, false, false,
       Outcome::kRemoved},
  };
  for (const Case& c : cases) {
    if (c.want == Outcome::kRemoved) {
      // An entry from an earlier open, holding the file's true first byte, that must go.
      auto earlier = manager->GetOrCreateCache(c.url);
      ASSERT_NE(earlier, nullptr) << c.name;
      // Has to match the served file, so that the entry does not contradict what the server sends.
      earlier->WriteData(0, rtc::ArrayView<const uint8_t>(c.bytes->data(), 1));
      manager->Commit(earlier);
      ASSERT_NE(manager->GetCache(c.url), nullptr) << c.name;
    } else {
      // Nothing is listed beforehand, so an entry found after the open must come from that open.
      ASSERT_EQ(manager->GetCache(c.url), nullptr) << c.name;
    }
    AVDemuxer demuxer(c.url);
    IOSourceParam p;
    p.enable_format_parse_cache = true;
    p.cache_setting = setting;
    demuxer.SetIOSourceParam(p);
    if (c.interrupt_first) demuxer.Interrupt();
    LogCapture capture;
    const int ret = demuxer.Open(nullptr, nullptr);
    capture.Stop();
    EXPECT_EQ(ret == 0, c.want_ok) << c.name << ": " << ret;
    if (c.interrupt_first) {
      EXPECT_EQ(ret, AVERROR_EXIT) << c.name;
    }
    // Looked up before any packet is read: the session has to be settled by the time Open returns.
    const bool listed = manager->GetCache(c.url) != nullptr;
    EXPECT_EQ(listed, c.want == Outcome::kCommitted) << c.name;
    if (c.want_ok) {
      std::shared_ptr<ZelPacket> pkt;
      int packets = 0;
      while (demuxer.NextPacket(pkt) == 0) ++packets;
      // The video alone gives 30 packets, so more than 30 means the audio came through too.
      EXPECT_GT(packets, 30) << c.name;
    }
  }
}

TEST(AVDemuxerFile, DisposeUnderlyingResourceReachesTheSourceAndReadingGoesOn) {
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  // Appends packet sizes to out and returns the last code. stop_after is compared with the total
  // length of out, not with the packets of this call, and before the read, so no packet is taken
  // and then lost. A value of -1 is never reached and reads to the end.
  const auto sizes = [](AVDemuxer& demuxer, int stop_after, std::vector<int>* out) {
    std::shared_ptr<ZelPacket> pkt;
    int ret = 0;
    while (static_cast<int>(out->size()) != stop_after && (ret = demuxer.NextPacket(pkt)) == 0) {
      out->push_back(pkt->size);
    }
    return ret;
  };
  // The sizes of an undisturbed read, which the later runs must reproduce.
  std::vector<int> plain;
  {
    AVDemuxer demuxer(path);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    demuxer.DisposeUnderlyingResource();  // FFmpeg's own IO: nothing to dispose
    EXPECT_EQ(sizes(demuxer, -1, &plain), AVERROR_EOF);
  }
  ASSERT_GT(plain.size(), 20u);
  {
    // A source supplied by the caller needs no enabling: the request is passed on to it, exactly
    // once.
    auto source = std::make_shared<MemorySource>(test::ReadBytes(path), true);
    AVDemuxer demuxer(path);
    ASSERT_EQ(demuxer.Open(nullptr, source), 0);
    demuxer.DisposeUnderlyingResource();
    EXPECT_EQ(source->disposes, 1);
  }
  for (bool buffering : {false, true}) {
    AVDemuxer demuxer(path);
    // Asked for before Open, as is buffering.
    demuxer.EnableDisposeUnderlyingResource(true);
    if (buffering) demuxer.EnableBuffering(1 << 16, 1 << 12);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << buffering;
    std::vector<int> got;
    // Stops in the middle of the file with 10 sizes in got; the second call appends the rest.
    // Equality with plain then shows that no packet was skipped or repeated across the disposal.
    sizes(demuxer, 10, &got);
    demuxer.DisposeUnderlyingResource();  // the source is rebuilt on the next read
    EXPECT_EQ(sizes(demuxer, -1, &got), AVERROR_EOF) << buffering;
    EXPECT_EQ(got, plain) << buffering;
  }
}

// Index 0 is the only stream, so 1 is the first index out of range and 1000 one far beyond it. -1
// names no stream and leaves the choice to FFmpeg.
TEST(AVDemuxerFile, SeekRefusesAStreamTheFileDoesNotHave) {
  const std::string path = AudioOnly();
  ASSERT_FALSE(path.empty());
  AVDemuxer demuxer(path);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  ASSERT_EQ(demuxer.nb_streams(), 1u);
  struct Case {
    int stream_index;
    int want;
  };
  for (const Case& c : std::vector<Case>{{-1, 0}, {0, 0}, {1, AVERROR(EINVAL)},
                                         {1000, AVERROR(EINVAL)}}) {
    EXPECT_EQ(demuxer.Seek(c.stream_index, 0, AVSEEK_FLAG_BACKWARD), c.want) << c.stream_index;
  }
  std::shared_ptr<ZelPacket> pkt;
  // The refused seeks must leave the demuxer usable.
  EXPECT_EQ(demuxer.NextPacket(pkt), 0);
}

}  // namespace
}  // namespace vlm
