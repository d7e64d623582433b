/*
 * Checks that a Demuxer starts on the FFmpeg implementation and, when the switch is on and Open
 * finds bare JPEG data, continues on the MJPEG one. Open then reads the input a second time, so a
 * source supplied by the caller must be able to seek. Settings are made before Open and have to
 * survive the change, and reads, seeks and interrupts must reach the implementation in use. The
 * tests identify it by its dynamic type and compare packet counts with the known length of each
 * fixture; in-memory sources add input that cannot seek or that blocks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/mjpeg_demuxer.h"
#include "av_toolbox/test/demux_test_support.h"

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;
using test::MediaFixtures;
using test::MemorySource;

// One second at 30 frames per second, which is where the 30 packets expected below come from.
std::string Mp4() {
  auto args = MediaFixtures::TestSource("160x120", "1");
  for (const char* a : {"-c:v", "libx264", "-pix_fmt", "yuv420p"}) args.push_back(a);
  return MediaFixtures::Get().Make("facade.mp4", args);
}

// Compares exact dynamic types, so a class derived from either demuxer would come out as "other".
std::string Implementation(const Demuxer& demuxer) {
  // Holding the shared pointer keeps the object alive during the comparison, whatever the facade
  // does with its own.
  auto current = demuxer.demuxer();
  if (!current) return "none";
  const IDemuxer& d = *current;
  if (typeid(d) == typeid(AVDemuxer)) return "AVDemuxer";
  if (typeid(d) == typeid(MjpegDemuxer)) return "MjpegDemuxer";
  return "other";
}

// Counts from the current position to the first non-zero result, be it the end or an error. A
// second count needs a seek in between.
int CountPackets(Demuxer& demuxer) {
  std::shared_ptr<ZelPacket> pkt;
  int count = 0;
  while (demuxer.NextPacket(pkt) == 0) ++count;
  return count;
}

TEST(Demuxer, SwitchesToTheMjpegDemuxerForBareJpegWhenEnabled) {
  struct Case {
    const char* name;
    std::string path;
    bool enable;
    const char* want;
    int packets;
  };
  // The MP4 row has the switch on and still stays with FFmpeg, so the detected format decides and
  // not the switch alone.
  const std::vector<Case> cases = {
      {"mjpeg stream, off", test::MjpegStream(10), false, "AVDemuxer", 10},
      {"mjpeg stream, on", test::MjpegStream(10), true, "MjpegDemuxer", 10},
      {"single jpeg, off", test::SingleJpeg(), false, "AVDemuxer", 1},
      {"single jpeg, on", test::SingleJpeg(), true, "MjpegDemuxer", 1},
      {"mp4, on", Mp4(), true, "AVDemuxer", 30},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.path.empty()) << c.name;
    Demuxer demuxer(c.path, 0);
    // Holds for every row, because the choice is not made until Open.
    EXPECT_EQ(Implementation(demuxer), "AVDemuxer") << c.name;
    LogCapture capture;
    demuxer.set_enable_mjpeg_demuxer(c.enable);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << c.name;
    const std::string log = capture.Stop();
    EXPECT_EQ(CountOf(log, std::string("enable mjpeg demuxer? ") + (c.enable ? "1" : "0")), 1u)
        << c.name;
    EXPECT_EQ(CountOf(log, "use mjpeg demuxer instead"),
              std::string(c.want) == "MjpegDemuxer" ? 1u : 0u)
        << c.name;
    EXPECT_EQ(Implementation(demuxer), c.want) << c.name;
    // The path must be carried over when the implementation is replaced.
    EXPECT_EQ(demuxer.demuxer()->url(), c.path) << c.name;
    ASSERT_NE(demuxer.video_stream(), nullptr) << c.name;
    EXPECT_EQ(demuxer.StreamAtIndex(0), demuxer.video_stream()) << c.name;
    EXPECT_EQ(CountPackets(demuxer), c.packets) << c.name;
  }
}

TEST(Demuxer, CallerSourceIsRewoundForTheMjpegDemuxer) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  struct Case {
    const char* name;
    bool seekable;
    bool enable;
    int want_open;
    const char* want;
  };
  // Detection has already consumed bytes, so the MJPEG demuxer needs the source back at its start.
  // If that is impossible, Open fails before the replacement and the FFmpeg demuxer stays in
  // place. With the switch off there is no second pass, and a source that cannot seek is enough.
  const std::vector<Case> cases = {
      {"seekable", true, true, 0, "MjpegDemuxer"},
      {"not seekable", false, true, AVERROR(EIO), "AVDemuxer"},
      {"not seekable, switch off", false, false, 0, "AVDemuxer"},
  };
  for (const Case& c : cases) {
    auto source = std::make_shared<MemorySource>(bytes, c.seekable);
    Demuxer demuxer(path, 0);
    demuxer.set_enable_mjpeg_demuxer(c.enable);
    LogCapture capture;
    EXPECT_EQ(demuxer.Open(nullptr, source), c.want_open) << c.name;
    const std::string log = capture.Stop();
    EXPECT_EQ(Implementation(demuxer), c.want) << c.name;
    EXPECT_EQ(CountOf(log, "custom source cannot seek, can't open it again after format detect"),
              c.want_open == AVERROR(EIO) ? 1u : 0u)
        << c.name;
    if (c.want_open == 0) {
      EXPECT_EQ(CountPackets(demuxer), 10) << c.name;
    }
  }
}

TEST(Demuxer, SettingsReachTheImplementationInUse) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  Demuxer demuxer(path, 0);
  demuxer.set_enable_mjpeg_demuxer(true);
  // These settings are made while the FFmpeg demuxer is in place, so Open has to hand them on to
  // its replacement.
  demuxer.set_fast_parse(true);
  IOSourceParam param;
  param.EnableBuffering(1 << 16, 1 << 12);
  demuxer.SetIOSourceParam(param);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  // The raw pointer stays valid after the temporary shared pointer is gone, because the facade
  // still owns the object.
  auto* mjpeg = dynamic_cast<MjpegDemuxer*>(demuxer.demuxer().get());
  ASSERT_NE(mjpeg, nullptr);
  EXPECT_TRUE(mjpeg->frames().empty());  // fast parse: indexed on the first read
  EXPECT_EQ(CountPackets(demuxer), 10);
  EXPECT_EQ(mjpeg->frames().size(), 10u);
  // The first count ran to the end; going back to frame 0 must give all ten again.
  EXPECT_EQ(demuxer.Seek(0, 0, 0), 0);
  EXPECT_EQ(CountPackets(demuxer), 10);
}

TEST(Demuxer, DataLengthReachesTheMjpegDemuxer) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  const std::vector<int64_t> starts = test::JpegStarts(test::ReadBytes(path));
  ASSERT_GE(starts.size(), 3u);
  // The third image begins at this offset, so a data length of the same value covers exactly the
  // first two images.
  Demuxer demuxer(path, starts[2]);
  demuxer.set_enable_mjpeg_demuxer(true);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_EQ(CountPackets(demuxer), 2);
}

TEST(Demuxer, ForwardsToTheFFmpegDemuxer) {
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  Demuxer demuxer(path, 0);
  // Before Open there are no streams and the duration is reported as -1.
  EXPECT_EQ(demuxer.nb_streams(), 0u);
  EXPECT_EQ(demuxer.video_duration(), -1);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_EQ(demuxer.nb_streams(), 1u);
  EXPECT_GT(demuxer.video_duration(), 900);
  EXPECT_GT(demuxer.bitrate(), 0);
  EXPECT_EQ(demuxer.data_stream(), nullptr);
  EXPECT_FALSE(demuxer.read_all_metadata().empty());  // the muxer's "encoder" at least
  EXPECT_EQ(CountPackets(demuxer), 30);
  EXPECT_EQ(demuxer.Seek(-1, 0, AVSEEK_FLAG_BACKWARD), 0);
  // Dropping buffered input right after a seek must not lose packets: the second count is again
  // 30.
  demuxer.FlushIO();
  EXPECT_EQ(CountPackets(demuxer), 30);
  demuxer.Interrupt();
  std::shared_ptr<ZelPacket> pkt;
  // The input is at its end here, so a plain read would report the end of file; the interrupt
  // takes precedence.
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EXIT);
}

TEST(Demuxer, OpenErrorsComeBackUnchanged) {
  Demuxer demuxer(MediaFixtures::Get().dir() + "/missing.mp4", 0);
  demuxer.set_enable_mjpeg_demuxer(true);
  LogCapture capture;
  EXPECT_EQ(demuxer.Open(nullptr, nullptr), AVERROR(ENOENT));
  EXPECT_EQ(Implementation(demuxer), "AVDemuxer");

  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  auto source = std::make_shared<MemorySource>(test::ReadBytes(path), true);
  Demuxer interrupted(path, 0);
  // An interrupt that comes before Open stays in force. The source is complete and can seek, so
  // nothing else would make this Open fail.
  interrupted.Interrupt();
  EXPECT_EQ(interrupted.Open(nullptr, source), AVERROR_EXIT);
}

// Interrupt reaches whichever implementation is reading, also the MJPEG demuxer that
// replaced the first one during Open.
TEST(Demuxer, InterruptFromAnotherThreadEndsABlockedOpen) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  int first_open_reads = 0;
  {
    // A trial run with the switch off, to learn how many reads the FFmpeg demuxer needs to open
    // these bytes.
    auto source = std::make_shared<MemorySource>(bytes, true);
    Demuxer demuxer(path, 0);
    ASSERT_EQ(demuxer.Open(nullptr, source), 0);
    first_open_reads = source->reads;
  }
  struct Case {
    const char* name;
    int block_from_read;
    const char* blocked_in;
  };
  // Reads are counted from 1. If detection took 4 reads, for example, blocking from read 5 would
  // stop the first read made for the MJPEG demuxer. This relies on detection needing the same
  // number of reads each time.
  const std::vector<Case> cases = {
      {"while detecting", 1, "AVDemuxer"},
      {"after the switch", first_open_reads + 1, "MjpegDemuxer"},
  };
  for (const Case& c : cases) {
    auto source = std::make_shared<MemorySource>(bytes, true);
    source->block_from_read = c.block_from_read;
    Demuxer demuxer(path, 0);
    demuxer.set_enable_mjpeg_demuxer(true);
    // Written by the opener thread and read only after join, so it needs no lock.
    int ret = 0;
    std::thread opener([&] { ret = demuxer.Open(nullptr, source); });
    // Makes sure that the interrupt arrives while a read is really hanging, not before Open has
    // begun.
    source->WaitUntilBlocked();
    demuxer.Interrupt();
    opener.join();
    EXPECT_LT(ret, 0) << c.name;
    // Shows in which phase Open was stopped: before the replacement in the first case, after it in
    // the second.
    EXPECT_EQ(Implementation(demuxer), c.blocked_in) << c.name;
  }
}

}  // namespace
}  // namespace vlm
