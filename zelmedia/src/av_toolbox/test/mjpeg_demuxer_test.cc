/*
 * Checks a demuxer that splits a file of back-to-back JPEG images into one packet per image,
 * stamped at 30 frames per second. Opening builds an index of frame positions and sizes, or leaves
 * it to the first access in fast-parse mode; reads and seeks then work from that index. Expected
 * offsets come from scanning the file's bytes separately, and a memory source stands in for
 * caller-supplied input to inject failures, refuse seeks or block. Captured log lines show whether
 * a call did real work or returned an earlier error. Short data, a failed rewind and an interrupt
 * persist across calls, while a plain read error can be retried.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "av_toolbox/mjpeg_demuxer.h"
#include "av_toolbox/test/demux_test_support.h"

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;
using test::MediaFixtures;
using test::MemorySource;

// Gives the time of a frame number in the stream's own time base, so the tests do not depend on
// which base the container picks. With 1/90000, frame 45 is 1.5 s, or 135000 ticks.
int64_t Ticks(const AVStream* stream, int64_t frame) {
  return av_rescale_q(frame, AVRational{1, 30}, stream->time_base);
}

TEST(MjpegDemuxer, NinetyFramesAreKeyPacketsStampedAtThirtyPerSecond) {
  const std::string path = test::MjpegStream(90);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  // Where each image begins, found without the demuxer, so its index is checked against an
  // independent result.
  const std::vector<int64_t> starts = test::JpegStarts(bytes);
  ASSERT_EQ(starts.size(), 90u);

  MjpegDemuxer demuxer(path, 0);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  ASSERT_EQ(demuxer.frames().size(), 90u);  // indexed at open
  AVStream* stream = demuxer.video_stream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->codecpar->codec_id, AV_CODEC_ID_MJPEG);
  EXPECT_EQ(av_q2d(stream->avg_frame_rate), 30.0);

  std::shared_ptr<ZelPacket> pkt;
  for (int i = 0; i < 90; ++i) {
    ASSERT_EQ(demuxer.NextPacket(pkt), 0) << i;
    EXPECT_EQ(pkt->pos, starts[i]) << i;
    EXPECT_EQ(pkt->pts, Ticks(stream, i)) << i;
    EXPECT_EQ(pkt->dts, pkt->pts) << i;
    EXPECT_EQ(pkt->duration, Ticks(stream, 1)) << i;
    EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY) << i;
    // A frame reaches up to the start of the next one, and the last frame, having no successor, up
    // to the end of the file.
    const int64_t end = i + 1 < 90 ? starts[i + 1] : static_cast<int64_t>(bytes.size());
    // The size is asserted before the bytes are compared, because the comparison reads pkt->size
    // bytes from both buffers.
    ASSERT_EQ(pkt->size, end - starts[i]) << i;
    EXPECT_TRUE(std::equal(pkt->data, pkt->data + pkt->size, bytes.begin() + starts[i])) << i;
  }
  // Reading past the end is repeatable: a second call reports the end again.
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EOF);
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EOF);
}

TEST(MjpegDemuxer, SeekLandsOnTheFrameOfTheTimeClampedToTheIndex) {
  const std::string path = test::MjpegStream(90);
  ASSERT_FALSE(path.empty());
  MjpegDemuxer demuxer(path, 0);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  AVStream* stream = demuxer.video_stream();
  ASSERT_NE(stream, nullptr);
  // Goes through whole milliseconds, so 1.5 becomes 1500 and is then rescaled to stream ticks.
  const auto seconds = [&](double s) {
    return av_rescale_q(static_cast<int64_t>(s * 1000), AVRational{1, 1000}, stream->time_base);
  };
  struct Case {
    double seconds;
    int64_t frame;
  };
  // At 30 frames per second, 1.5 s is frame 45 and 2.0 s is frame 60. 100 s lies past the end and
  // gives the last frame, 89; -2 s gives frame 0.
  const std::vector<Case> cases = {{1.5, 45}, {0.0, 0}, {100.0, 89}, {-2.0, 0}, {2.0, 60}};
  std::shared_ptr<ZelPacket> pkt;
  for (const Case& c : cases) {
    demuxer.NextPacket(pkt);  // moves the read position away (or ends at the last frame)
    // Capturing starts after the read above, so a log line from that read cannot be counted
    // against the seek.
    LogCapture capture;
    ASSERT_EQ(demuxer.Seek(0, seconds(c.seconds), 0), 0) << c.seconds;
    ASSERT_EQ(demuxer.NextPacket(pkt), 0) << c.seconds;
    // Seek leaves the read position on the frame: the read needs no further seek.
    EXPECT_EQ(CountOf(capture.Stop(), "mjpeg packet not continious"), 0u) << c.seconds;
    EXPECT_EQ(pkt->pts, Ticks(stream, c.frame)) << c.seconds;
    EXPECT_EQ(pkt->pos, demuxer.frames()[c.frame].pos) << c.seconds;
  }
}

// The index was built from the whole file; the file then lost the end of its last frame.
TEST(MjpegDemuxer, FileEndingInsideTheLastFrameFailsForGood) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  test::TempDir dir;
  std::vector<uint8_t> bytes = test::ReadBytes(path);
  const std::string file = dir.File("cut.mjpeg");
  // A complete copy is written first, so that opening indexes all ten frames at full size. Only
  // this copy is shortened later; the fixture stays whole.
  ASSERT_TRUE(test::WriteBytes(file, bytes));

  MjpegDemuxer demuxer(file, 0);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  ASSERT_EQ(demuxer.frames().size(), 10u);
  const auto last = demuxer.frames().back();
  // Half of the indexed size: for a frame of 1001 bytes, 500 remain on disk while the index still
  // expects 1001.
  const int present = last.size / 2;
  bytes.resize(static_cast<size_t>(last.pos + present));
  ASSERT_TRUE(test::WriteBytes(file, bytes));

  std::shared_ptr<ZelPacket> pkt;
  // The cut lies inside the tenth frame, so the nine before it still read normally.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(demuxer.NextPacket(pkt), 0) << i;
  LogCapture capture;
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_INVALIDDATA);
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_INVALIDDATA);
  EXPECT_EQ(demuxer.Seek(0, 0, 0), AVERROR_INVALIDDATA);
  // Two reads and a seek failed, but the message appears once: the later calls return the kept
  // error without trying the read again.
  EXPECT_EQ(CountOf(capture.Stop(), "expect size: " + std::to_string(last.size) +
                                        ", got: " + std::to_string(present)),
            1u);
}

// A file cut inside its last frame before it is opened: that frame is indexed with the bytes
// present and delivered as they are.
TEST(MjpegDemuxer, TruncatedFileIndexesTheBytesOfItsLastFrame) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  test::TempDir dir;
  std::vector<uint8_t> bytes = test::ReadBytes(path);
  const std::vector<int64_t> starts = test::JpegStarts(bytes);
  ASSERT_EQ(starts.size(), 10u);
  // Half the length of the tenth frame. Its start marker survives the cut, so the scan still finds
  // ten frames.
  const int64_t present = (static_cast<int64_t>(bytes.size()) - starts[9]) / 2;
  bytes.resize(static_cast<size_t>(starts[9] + present));
  const std::string file = dir.File("truncated.mjpeg");
  ASSERT_TRUE(test::WriteBytes(file, bytes));

  MjpegDemuxer demuxer(file, 0);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  ASSERT_EQ(demuxer.frames().size(), 10u);
  EXPECT_EQ(demuxer.frames()[9].pos, starts[9]);
  EXPECT_EQ(demuxer.frames()[9].size, present);
  std::shared_ptr<ZelPacket> pkt;
  int count = 0;
  while (demuxer.NextPacket(pkt) == 0) ++count;
  EXPECT_EQ(count, 10);
}

// A data length of 0, as in the other tests, puts no limit on the index. A positive one ends it at
// that byte, even inside a frame.
TEST(MjpegDemuxer, DataLengthLimitsTheIndex) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  const std::vector<int64_t> starts = test::JpegStarts(test::ReadBytes(path));
  ASSERT_EQ(starts.size(), 10u);
  struct Case {
    int64_t data_length;
    std::vector<MjpegDemuxer::FrameEntry> want;
  };
  // The first frame starts at offset 0, so the start of the second is also the size of the first.
  const int32_t size0 = static_cast<int32_t>(starts[1]);
  // 1000 ends inside the first frame and leaves one entry of 1000 bytes. Stopping 100 bytes into
  // the second frame shortens that entry to 100. Stopping exactly at the third frame's start must
  // not add an empty entry for it.
  const std::vector<Case> cases = {
      {1000, {{0, 1000}}},
      {starts[1] + 100, {{0, size0}, {starts[1], 100}}},
      {starts[2], {{0, size0}, {starts[1], static_cast<int32_t>(starts[2] - starts[1])}}},
  };
  for (const Case& c : cases) {
    MjpegDemuxer demuxer(path, c.data_length);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << c.data_length;
    ASSERT_EQ(demuxer.frames().size(), c.want.size()) << c.data_length;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(demuxer.frames()[i].pos, c.want[i].pos) << c.data_length << " #" << i;
      EXPECT_EQ(demuxer.frames()[i].size, c.want[i].size) << c.data_length << " #" << i;
    }
  }
}

// With fast parse, Open succeeds while the index is still empty.
TEST(MjpegDemuxer, FastParseIndexesOnTheFirstRead) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  // Seeking before the first read must work too, although no index exists at that point, and both
  // orders end with the same ten frames.
  for (bool seek_first : {false, true}) {
    MjpegDemuxer demuxer(path, 0);
    demuxer.set_fast_parse(true);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    EXPECT_TRUE(demuxer.frames().empty());
    if (seek_first) {
      EXPECT_EQ(demuxer.Seek(0, 0, 0), 0);
    }
    std::shared_ptr<ZelPacket> pkt;
    ASSERT_EQ(demuxer.NextPacket(pkt), 0);
    EXPECT_EQ(demuxer.frames().size(), 10u);
  }
}

// The caller's source cannot be rewound to the frames: every read and seek fails with EIO.
TEST(MjpegDemuxer, NonSeekableCallerSourceFailsForGood) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  // The second argument makes the source non-seekable.
  auto source = std::make_shared<MemorySource>(test::ReadBytes(path), false);
  MjpegDemuxer demuxer(path, 0);
  ASSERT_EQ(demuxer.Open(nullptr, source), 0);
  EXPECT_EQ(demuxer.frames().size(), 10u);  // the scan reads the url itself
  std::shared_ptr<ZelPacket> pkt;
  LogCapture capture;
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR(EIO));
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR(EIO));
  EXPECT_EQ(demuxer.Seek(0, 0, 0), AVERROR(EIO));
  // Logged once for three failing calls, since the error is remembered after the first.
  EXPECT_EQ(CountOf(capture.Stop(), "seek not support, can't resume position"), 1u);
}

// A seekable caller source that refuses the rewind to the first frame: reading on from where
// probing left it would hand out bytes of no frame, so the read fails as for a source that
// cannot seek at all.
TEST(MjpegDemuxer, RefusedRewindOfTheCallerSourceFailsForGood) {
  // Behaves like the plain memory source until refuse is set, so probing during Open can still
  // seek.
  class RefusingSource : public MemorySource {
   public:
    using MemorySource::MemorySource;
    bool refuse = false;
    int64_t Seek(int64_t offset, int whence) override {
      // FFmpeg may combine AVSEEK_FORCE with the seek mode, so that bit is masked out before
      // comparing. Size queries still pass through and the source goes on looking seekable.
      if (refuse && (whence & ~AVSEEK_FORCE) == SEEK_SET) return AVERROR(EIO);
      return MemorySource::Seek(offset, whence);
    }
  };
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  auto source = std::make_shared<RefusingSource>(test::ReadBytes(path), true);
  MjpegDemuxer demuxer(path, 0);
  ASSERT_EQ(demuxer.Open(nullptr, source), 0);
  // Moves the source off the first frame so the next read depends on a rewind. This has to happen
  // before refuse is set, because it is an absolute seek and would be refused as well.
  source->Seek(12345, SEEK_SET);
  source->refuse = true;
  std::shared_ptr<ZelPacket> pkt;
  LogCapture capture;
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR(EIO));
  // A failed read hands out no packet, so stale or partial bytes cannot be mistaken for a frame.
  EXPECT_FALSE(pkt);
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR(EIO));
  EXPECT_EQ(CountOf(capture.Stop(), "seek to 0 failed: "), 1u);
}

TEST(MjpegDemuxer, SeekableCallerSourceServesTheFrames) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  auto source = std::make_shared<MemorySource>(bytes, true);
  MjpegDemuxer demuxer(path, 0);
  ASSERT_EQ(demuxer.Open(nullptr, source), 0);
  source->Seek(12345, SEEK_SET);  // wherever probing left it, reads start at the frame
  // Taken after Open, so the reads spent on probing are not counted below.
  const int reads_before = source->reads;
  std::shared_ptr<ZelPacket> pkt;
  int count = 0;
  while (demuxer.NextPacket(pkt) == 0) {
    EXPECT_TRUE(std::equal(pkt->data, pkt->data + pkt->size, bytes.begin() + pkt->pos));
    ++count;
  }
  EXPECT_EQ(count, 10);
  // A frame may take several reads, so ten is only the lower bound. It shows that the frames came
  // from the caller's source and not from the url.
  EXPECT_GE(source->reads - reads_before, 10);
  // Disposing is passed on to the caller's source exactly once.
  demuxer.DisposeUnderlyingResource();
  EXPECT_EQ(source->disposes, 1);
}

// A read that fails inside a frame leaves the demuxer usable; the next read starts the
// frame again instead of going on from where the failed read stopped.
TEST(MjpegDemuxer, ReadErrorInsideAFrameIsNotStickyAndRereadsTheFrame) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : std::vector<Case>{{"io error", AVERROR(EIO)}, {"eof", AVERROR_EOF}}) {
    auto source = std::make_shared<MemorySource>(bytes, true);
    MjpegDemuxer demuxer(path, 0);
    ASSERT_EQ(demuxer.Open(nullptr, source), 0) << c.name;
    std::shared_ptr<ZelPacket> pkt;
    ASSERT_EQ(demuxer.NextPacket(pkt), 0) << c.name;
    // Limits each read to 100 bytes, so that frame 1 needs several and can fail halfway.
    source->max_read = 100;
    // If 7 reads have happened so far, the 8th delivers 100 bytes and the 9th fails. Reads after
    // that one succeed again, which lets the retry below complete.
    source->fail_read = source->reads + 2;  // after 100 bytes of frame 1
    source->fail_error = c.error;
    const int ret = demuxer.NextPacket(pkt);
    if (c.error == AVERROR_EOF) {
      // An end of data after some bytes is a short frame: sticky.
      EXPECT_EQ(ret, AVERROR_INVALIDDATA) << c.name;
      EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_INVALIDDATA) << c.name;
      continue;
    }
    EXPECT_EQ(ret, AVERROR(EIO)) << c.name;
    LogCapture capture;
    ASSERT_EQ(demuxer.NextPacket(pkt), 0) << c.name;
    // The log line shows that the retry noticed the source was not at the start of frame 1 and
    // went back to it.
    EXPECT_EQ(CountOf(capture.Stop(), "mjpeg packet not continious, pkt index: 1"), 1u);
    EXPECT_EQ(pkt->pos, demuxer.frames()[1].pos) << c.name;
    // The timestamp is still that of frame 1: the failed attempt does not use up a frame number.
    EXPECT_EQ(pkt->pts, Ticks(demuxer.video_stream(), 1)) << c.name;
    EXPECT_TRUE(std::equal(pkt->data, pkt->data + pkt->size, bytes.begin() + pkt->pos))
        << c.name;
  }
}

TEST(MjpegDemuxer, InterruptStopsOpenAndTheDeferredScan) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  {
    auto source = std::make_shared<MemorySource>(test::ReadBytes(path), true);
    MjpegDemuxer demuxer(path, 0);
    // The interrupt comes before Open and must not be cleared by it.
    demuxer.Interrupt();
    LogCapture capture;
    EXPECT_EQ(demuxer.Open(nullptr, source), AVERROR_EXIT);
    EXPECT_EQ(CountOf(capture.Stop(), "cancel open, interrupted"), 1u);
  }
  for (bool seek : {false, true}) {
    MjpegDemuxer demuxer(path, 0);
    demuxer.set_fast_parse(true);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    // Open has already succeeded, but the index is still missing, so the interrupt meets the scan
    // that the next seek or read would start.
    demuxer.Interrupt();
    std::shared_ptr<ZelPacket> pkt;
    EXPECT_EQ(seek ? demuxer.Seek(0, 0, 0) : demuxer.NextPacket(pkt), AVERROR_EXIT) << seek;
    // The interrupt holds for later calls too, and the index stays empty instead of keeping part
    // of a scan.
    EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EXIT) << seek;
    EXPECT_TRUE(demuxer.frames().empty()) << seek;
  }
}

// Once closed the container is gone: reads and seeks fail instead of touching it.
TEST(MjpegDemuxer, ReadsAfterCloseFail) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  // Covers closing both before any packet was read and in the middle of reading.
  for (bool read_first : {false, true}) {
    MjpegDemuxer demuxer(path, 0);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << read_first;
    std::shared_ptr<ZelPacket> pkt;
    if (read_first) {
      ASSERT_EQ(demuxer.NextPacket(pkt), 0);
    }
    demuxer.Close();
    // Only failure is required here, not a particular error code.
    EXPECT_LT(demuxer.NextPacket(pkt), 0) << read_first;
    EXPECT_LT(demuxer.Seek(0, 0, 0), 0) << read_first;
  }
}

TEST(MjpegDemuxer, QueriesBeforeAndAfterOpen) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  MjpegDemuxer demuxer(path, 0);
  // Before Open, the queries answer with fixed values: null for the stream, 0 for the bitrate and
  // -1 for duration and buffer size.
  EXPECT_EQ(demuxer.url(), path);
  EXPECT_EQ(demuxer.video_stream(), nullptr);
  EXPECT_EQ(demuxer.bitrate(), 0);
  EXPECT_EQ(demuxer.duration(), -1);
  EXPECT_EQ(demuxer.GetIOSourceState().buffer_size, -1);
  // Starts out non-empty to show that a failed lookup clears the output string.
  std::string value = "x";
  EXPECT_FALSE(demuxer.read_metadata("title", &value));
  EXPECT_EQ(value, "");
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_EQ(demuxer.nb_streams(), 1u);
  EXPECT_EQ(demuxer.StreamAtIndex(0), demuxer.video_stream());
  EXPECT_EQ(demuxer.StreamAtIndex(1), nullptr);
  EXPECT_EQ(demuxer.StreamOfType(AVMEDIA_TYPE_VIDEO), demuxer.video_stream());
  EXPECT_EQ(demuxer.StreamOfType(AVMEDIA_TYPE_AUDIO), nullptr);
  EXPECT_EQ(demuxer.audio_stream(), nullptr);
  EXPECT_EQ(demuxer.video_stream_index(), 0);
  // A missing stream is reported as a negative FFmpeg error by the index queries, but as null by
  // the pointer queries.
  EXPECT_EQ(demuxer.audio_stream_index(), AVERROR_STREAM_NOT_FOUND);
  EXPECT_EQ(demuxer.data_stream_index(), AVERROR_STREAM_NOT_FOUND);
  EXPECT_EQ(demuxer.audio_duration(), -1);
  EXPECT_FALSE(demuxer.has_sphere_mapping_data());
}

TEST(MjpegDemuxer, MissingFileFailsToOpen) {
  MjpegDemuxer demuxer(MediaFixtures::Get().dir() + "/missing.mjpeg", 0);
  LogCapture capture;
  EXPECT_LT(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_EQ(CountOf(capture.Stop(), "avformat open input error:"), 1u);
}

TEST(MjpegDemuxer, InterruptFromAnotherThreadEndsABlockedRead) {
  const std::string path = test::MjpegStream(10);
  ASSERT_FALSE(path.empty());
  auto source = std::make_shared<MemorySource>(test::ReadBytes(path), true);
  MjpegDemuxer demuxer(path, 0);
  ASSERT_EQ(demuxer.Open(nullptr, source), 0);
  // Blocks from the next read onward, so opening has finished normally and the block hits the
  // packet read.
  source->block_from_read = source->reads + 1;
  // Written by the reader thread and looked at only after join, so it needs no lock.
  int ret = 0;
  std::thread reader([&] {
    std::shared_ptr<ZelPacket> pkt;
    ret = demuxer.NextPacket(pkt);
  });
  // Without this wait the interrupt could arrive before the reader has entered the source, and the
  // test would not cover waking a blocked read.
  source->WaitUntilBlocked();
  demuxer.Interrupt();
  reader.join();
  EXPECT_EQ(ret, AVERROR_EXIT);
}

}  // namespace
}  // namespace vlm
