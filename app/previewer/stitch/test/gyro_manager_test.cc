// The gyro loaders on files the tests write: raw files of each version, CAMM tracks muxed into
// MP4 through libavformat (checked against ffprobe), and the window of jump.
#include "stitch/gyro_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "camm_track.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace camm_test;

// The count n must not exceed b.size(), because the end iterator is formed from it without a
// check.
Bytes Cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Joins the type numbers in reading order, so one string comparison checks both the count and the
// order of the records.
std::string Types(const std::vector<CammRecord>& records) {
  std::string s;
  for (const CammRecord& r : records) s += std::to_string(r.type);
  return s;
}

TEST(CammRecordReader, WalksRecordsWithinThePacket) {
  Bytes type5 = {0, 0, 5, 0};  // an unknown record: only its header is skipped
  // One missing byte is enough to lose a record. A gyro record is a 4-byte header plus three
  // floats, 16 bytes, so 15 yield nothing; an exposure record takes 12, so 11 yield nothing. Whole
  // records ahead of the cut are still returned.
  struct Case {
    const char* name;
    Bytes data;
    std::string types;
  } cases[] = {
      {"empty", {}, ""},
      {"two bytes", {0, 0}, ""},
      {"three bytes", {0, 0, 2}, ""},
      {"exposure", Exposure(5000000), "1"},
      {"gyro accel gyro accel", Cat({Vec(2, 1, 2, 3), Vec(3, 4, 5, 6), Vec(2, 7, 8, 9),
                                     Vec(3, 1, 1, 1)}), "2323"},
      {"type 5 then gyro", Cat({type5, Vec(2, 1, 2, 3)}), "2"},
      {"gyro cut by one byte", Cut(Vec(2, 1, 2, 3), 15), ""},
      {"exposure cut", Cut(Exposure(1), 11), ""},
      {"type field cut", Cat({Vec(3, 1, 1, 1), Bytes{0, 0, 2}}), "3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Types(ReadCammRecords(c.data.data(), c.data.size())), c.types) << c.name;
  }
  // Exposure takes nanoseconds and the reader gives seconds: 2500000 becomes 0.0025. The three
  // axis values differ, so swapped axes would fail the checks.
  const Bytes pair = Cat({Exposure(2500000), Vec(2, 0.5f, -1.5f, 2.0f)});
  const auto records = ReadCammRecords(pair.data(), pair.size());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_DOUBLE_EQ(records[0].exposure, 0.0025);
  EXPECT_FLOAT_EQ(records[1].x, 0.5f);
  EXPECT_FLOAT_EQ(records[1].y, -1.5f);
  EXPECT_FLOAT_EQ(records[1].z, 2.0f);
}

// ---- raw gyro files ----

void PutD(Bytes& b, double d) {
  // Working on the bit pattern and shifting out the lowest byte first makes the file little-endian
  // whatever the host's byte order.
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutI64(Bytes& b, int64_t i) {
  // The cast to unsigned comes before the shift so that negative values give their two's
  // complement bytes: -1 becomes eight 0xFF bytes.
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(i) >> (8 * k)));
}
// Writes base to base + 5. The loader takes the first three as gyro and the last three as acc, so
// acc.z is always gyro.x + 5, which ReadsEachVersion relies on.
void PutSix(Bytes& b, double base) {
  for (int i = 0; i < 6; ++i) PutD(b, base + i);
}

void WriteFile(const std::string& path, const Bytes& b) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before a loader opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

struct RawLoad {
  std::vector<GyroManager::Item> items;
  std::string log;
};

// All paths go through one manager with append set, so the result holds the samples of every file
// in the manager's final order.
RawLoad LoadRaw(const std::vector<std::string>& paths, int version) {
  GyroManager m;
  testing::internal::CaptureStderr();
  for (const std::string& p : paths) m.loadVideoGyro(p, true, version);
  // Reading the captured text also ends the capture. GoogleTest allows one stderr capture at a
  // time, so leaving it open would break the next call.
  RawLoad r{m.items, testing::internal::GetCapturedStderr()};
  return r;
}

TEST(RawGyroFile, ReadsEachVersion) {
  vlm_test::TempDir dir("gyro_raw");
  Bytes v0, v1, v2;
  PutSix(v0, 10);
  PutSix(v0, 20);
  // 0.5 and 3.0 stand alone, with no six values behind them. The loader is expected to pass over
  // them one double at a time and find the first record at 1200.0.
  PutD(v1, 0.5);
  PutD(v1, 3.0);
  PutD(v1, 1200.0);
  PutSix(v1, 10);
  PutD(v1, 1100.0);
  PutSix(v1, 20);
  // The negative integers are likewise passed over singly, with no time or values after them,
  // while 42 and 0 both start a record.
  PutI64(v2, -1);
  PutI64(v2, -7);
  PutI64(v2, 42);
  PutD(v2, 2.5);
  PutSix(v2, 10);
  PutI64(v2, 0);
  PutD(v2, 1.5);
  PutSix(v2, 20);
  // Versions outside 0 to 2 act like the nearest one: -3 reads as 0 and 7 as 2. Version 0 stores
  // no time, so both samples get 0 and firstGyroX stays empty, as equal times fix no order.
  struct Case {
    int version;
    Bytes data;
    // The files hold the later record first, so the expected gyro values are reversed too: 1100.0
    // goes with 20, 1200.0 with 10.
    std::vector<double> times;  // sorted
    std::vector<double> firstGyroX;
    const char* lastText;
  } cases[] = {
      // A whole file ends with a short read too: the end is only seen after it.
      {0, v0, {0, 0}, {}, "read double failed"},
      {-3, v0, {0, 0}, {}, "read double failed"},
      {1, v1, {1100.0, 1200.0}, {20, 10}, "read double failed"},
      {2, v2, {1.5, 2.5}, {20, 10}, "read int64_t failed"},
      {7, v2, {1.5, 2.5}, {20, 10}, "read int64_t failed"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / ("v" + std::to_string(c.version));
    WriteFile(path, c.data);
    const RawLoad r = LoadRaw({path}, c.version);
    // Must be fatal, since the loop below indexes items by the expected count.
    ASSERT_EQ(r.items.size(), c.times.size()) << c.version;
    for (size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_EQ(r.items[i]->time, c.times[i]) << c.version;
      if (!c.firstGyroX.empty()) {
        EXPECT_EQ(r.items[i]->gyro.x(), c.firstGyroX[i]);
      }
      EXPECT_EQ(r.items[i]->acc.z(), r.items[i]->gyro.x() + 5) << c.version;
    }
    // The text names the read that hit the end, which is the first field of a record: an int64_t
    // from version 2 on, a double below that.
    EXPECT_NE(r.log.find("src/model/gyro_manager: Exception occurred while parsing gyro data: " +
                         std::string(c.lastText)),
              std::string::npos)
        << c.version << r.log;
  }
}

TEST(RawGyroFile, CutAtEveryByteKeepsTheWholeRecordsBefore) {
  // One record of version 2 is 8 + 8 + 48 bytes; version 1: 8 + 48; version 0: 48.
  struct Case {
    int version;
    size_t recordSize;
  } cases[] = {{0, 48}, {1, 56}, {2, 64}};
  vlm_test::TempDir dir("gyro_cut");
  for (const Case& c : cases) {
    Bytes full;
    for (int k = 0; k < 2; ++k) {
      if (c.version >= 2) PutI64(full, 1);
      if (c.version >= 1) PutD(full, 2000.0 + k);
      PutSix(full, k);
    }
    // The bound is inclusive, so the empty and the complete file are both tried. Integer division
    // gives the whole records: for version 1, 111 bytes hold 111 / 56 = 1 and 112 hold 2.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
      const std::string path = dir / "cut";
      // Opening truncates the file, so nothing remains from the longer file of the preceding
      // version when the cuts start again at 0.
      WriteFile(path, Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
      const RawLoad r = LoadRaw({path}, c.version);
      EXPECT_EQ(r.items.size(), cut / c.recordSize) << c.version << " cut " << cut;
      EXPECT_NE(r.log.find("Exception occurred while parsing gyro data: read "),
                std::string::npos)
          << c.version << " cut " << cut << r.log;
    }
  }
}

TEST(RawGyroFile, AppendedFilesMergeSortedAndBadTimesDrop) {
  vlm_test::TempDir dir("gyro_merge");
  Bytes a, b;
  // NaN compares false with everything, so leaving it in would break the ordering that a sort by
  // time needs.
  for (double t : {1003.0, 1001.0, std::numeric_limits<double>::quiet_NaN()}) {
    PutD(a, t);
    PutSix(a, 0);
  }
  for (double t : {1004.0, 1000.5, std::numeric_limits<double>::infinity()}) {
    PutD(b, t);
    PutSix(b, 0);
  }
  WriteFile(dir / "a", a);
  WriteFile(dir / "b", b);
  const RawLoad r = LoadRaw({dir / "a", dir / "b"}, 1);
  std::vector<double> times;
  for (const auto& s : r.items) times.push_back(s->time);
  // 1000.5 comes from the second file yet leads the list, so the sort has to span all loaded files
  // and not just the newest.
  EXPECT_EQ(times, (std::vector<double>{1000.5, 1001.0, 1003.0, 1004.0}));

  // Without append the list starts afresh.
  GyroManager m;
  testing::internal::CaptureStderr();
  // Leaves the two finite samples of a; the next load discards them and keeps the two of b.
  // Appending would give 4.
  m.loadVideoGyro(dir / "a", true, 1);
  m.loadVideoGyro(dir / "b", false, 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.items.size(), 2u);
}

TEST(RawGyroFile, UnopenablePathLoadsNothing) {
  vlm_test::TempDir dir("gyro_missing");
  const RawLoad r = LoadRaw({dir / "no_such_file"}, 2);
  EXPECT_TRUE(r.items.empty());
  // Although version 2 starts with an integer, a path that cannot be opened is expected to report
  // the double text.
  EXPECT_NE(r.log.find("Exception occurred while parsing gyro data: read double failed"),
            std::string::npos)
      << r.log;
}

// ---- jump ----

GyroManager Evenly(size_t count, double step) {
  GyroManager m;
  for (size_t i = 0; i < count; ++i) {
    auto s = std::make_shared<vlm::Stabilizer::GyroData>();
    // Multiplying by the index avoids the rounding drift of a running sum, so sample i stays at i
    // * step.
    s->time = static_cast<double>(i) * step;
    m.items.push_back(s);
  }
  return m;
}

TEST(GyroJump, SetsTheWindowAndPrintsItsStart) {
  // The window begins 500 samples before the last sample at or before start, but not below 0. For
  // 10.005 that sample is 1000, so begin is 500 and the printed time is 500 * 0.01 = 5.000000.
  struct Case {
    double start, end;
    // windowEnd is q + 501, capped at the sample count, where q is the first sample after end. For
    // 10.505, q is 1051 and the result 1552; for 100.0, q is 2000 and the cap holds it there.
    size_t begin, windowEnd;
    const char* text;
  } cases[] = {
      // 2000 samples 0.01 s apart.
      {-1.0, -0.5, 0, 501, "jump to :0.000000"},
      {0.0, 1.005, 0, 602, "jump to :0.000000"},         // q = 101
      {10.005, 10.505, 500, 1552, "jump to :5.000000"},  // anchor 1000
      {19.495, 100.0, 1449, 2000, "jump to :14.490000"},
      {100.0, 200.0, 1499, 2000, "jump to :14.990000"},
  };
  for (const Case& c : cases) {
    GyroManager m = Evenly(2000, 0.01);
    testing::internal::CaptureStdout();
    m.jump(c.start, c.end);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.start;
    EXPECT_EQ(m.windowBegin, c.begin) << c.start;
    EXPECT_EQ(m.windowEnd, c.windowEnd) << c.start;
  }
  GyroManager empty;
  // A marker value: it would change if jump touched the window before noticing that the list is
  // empty.
  empty.windowBegin = 3;
  testing::internal::CaptureStderr();
  empty.jump(0, 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Gyro item collection is empty!"),
            std::string::npos);
  EXPECT_EQ(empty.windowBegin, 3u);
}

// ---- data tracks in MP4 ----

struct ProbedPacket {
  int64_t pts = 0;
  double ptsTime = 0;
  Bytes data;
};

// Accepts lowercase digits only, the form ffprobe prints. The -1 for a space is what lets Probe
// step over the gaps between groups.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ffprobe's own view of the data stream: pts, pts_time and the payload of each packet.
std::vector<ProbedPacket> Probe(const std::string& path) {
  std::string out;
  vlm_test::RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_packets", "-show_data",
                        "-select_streams", "d", path},
                       &out);
  std::vector<ProbedPacket> packets;
  std::istringstream in(out);
  std::string line;
  // Set by a data= line and cleared by the first line that is not a dump row, so that only rows of
  // a payload dump are decoded.
  bool inData = false;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      packets.emplace_back();
      inData = false;
    } else if (packets.empty()) {
      // Until a packet has been opened, packets.back() would be undefined behaviour.
      continue;
    } else if (line.rfind("pts=", 0) == 0) {
      packets.back().pts = std::stoll(line.substr(4));
    } else if (line.rfind("pts_time=", 0) == 0) {
      packets.back().ptsTime = std::stod(line.substr(9));
    } else if (line.rfind("data=", 0) == 0) {
      inData = true;
    } else if (inData && line.size() > 10 && line[8] == ':') {
      // "00000000: 0000 0200 ...  ascii": up to 16 bytes in 8 groups of four hex digits.
      const std::string hex = line.substr(10, 40);
      for (size_t i = 0; i + 1 < hex.size(); ++i) {
        const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        // A gap advances by one character, a decoded pair by two through the extra increment
        // below. "0200 05" thus gives 02, 00, skips the space, then gives 05.
        if (hi < 0 || lo < 0) continue;
        packets.back().data.push_back(static_cast<uint8_t>(hi * 16 + lo));
        ++i;
      }
    } else {
      inData = false;
    }
  }
  return packets;
}

class CammTrack : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    path_ = dir_ / "track.mp4";
    // Packet 0: exposure, 2-3-2-3; 1: two exposures, accel before gyro, type 5; 2: under 3
    // bytes; 3: a gyro record whose payload runs past the end; 4: one pair.
    packets_ = {
        {0, Cat({Exposure(4000000), Vec(2, 1, 2, 3), Vec(3, 4, 5, 6), Vec(2, 7, 8, 9),
                 Vec(3, 10, 11, 12)})},
        {40, Cat({Exposure(6000000), Exposure(8000000), Vec(3, 9, 9, 9), Bytes{0, 0, 5, 0},
                  Vec(2, 0.5f, 0.5f, 0.5f), Vec(3, 0, 0, 1)})},
        {80, Bytes{0, 2}},
        {120, Cut(Vec(2, 1, 1, 1), 10)},
        {160, Cat({Vec(2, -1, -2, -3), Vec(3, -4, -5, -6)})},
    };
    ASSERT_TRUE(WriteTrack(path_, packets_));
    // Expected times are taken from ffprobe and not from packets_, so the tests do not depend on
    // how the writer scales its timestamps. A fatal failure before this point keeps the test body
    // from running.
    probed_ = Probe(path_);
  }

  vlm_test::TempDir dir_{"camm_track"};
  std::string path_;
  std::vector<Packet> packets_;
  std::vector<ProbedPacket> probed_;
};

TEST_F(CammTrack, VideoLoaderMakesOneSamplePerGyroAccelPair) {
  ASSERT_EQ(probed_.size(), packets_.size());
  // Packets that produce no sample must also survive muxing unchanged, or the sample counts below
  // would prove nothing.
  for (size_t i = 0; i < packets_.size(); ++i) EXPECT_EQ(probed_[i].data, packets_[i].data) << i;

  GyroManager m;
  m.loadVideoGyro(path_, 30.0);
  // Samples per packet: 2, 1, 0, 0, 1.
  const std::vector<size_t> packetOf = {0, 0, 1, 4};
  ASSERT_EQ(m.items.size(), packetOf.size());
  for (size_t i = 0; i < packetOf.size(); ++i) {
    // The offset is in milliseconds and the sample time in seconds: a packet at 0.040 s with
    // offset 30 gives 0.010.
    EXPECT_NEAR(m.items[i]->time, (probed_[packetOf[i]].ptsTime * 1000.0 - 30.0) / 1000.0, 1e-9)
        << i;
  }
  EXPECT_EQ(m.items[0]->gyro, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(m.items[1]->acc, Eigen::Vector3d(10, 11, 12));
  EXPECT_NE(m.items[0], m.items[1]);
  EXPECT_EQ(m.items[2]->gyro, Eigen::Vector3d(0.5, 0.5, 0.5));
  // The packet's leading accelerometer record (9, 9, 9) has no gyro record before it and is
  // dropped, so this sample holds the later one.
  EXPECT_EQ(m.items[2]->acc, Eigen::Vector3d(0, 0, 1));
  EXPECT_EQ(m.windowBegin, 0u);
  // After a load windowEnd is the index of the last item, 4 - 1, whereas jump can set it to the
  // full count.
  EXPECT_EQ(m.windowEnd, 3u);

  // Lists are indexed by an exposure's position within its packet, not by packet. List 0 gets the
  // first exposure of packets 0 and 1, 0.004 and 0.006; list 1 gets the second of packet 1, 0.008.
  ASSERT_EQ(m.exposureLists.size(), 2u);
  ASSERT_EQ(m.exposureLists[0].size(), 2u);
  // Exposure times stay in milliseconds and, unlike sample times, do not have the offset of 30
  // subtracted.
  EXPECT_DOUBLE_EQ(m.exposureLists[0][0].first, probed_[0].ptsTime * 1000.0);
  EXPECT_DOUBLE_EQ(m.exposureLists[0][0].second, 0.004);
  EXPECT_DOUBLE_EQ(m.exposureLists[0][1].second, 0.006);
  ASSERT_EQ(m.exposureLists[1].size(), 1u);
  EXPECT_DOUBLE_EQ(m.exposureLists[1][0].first, probed_[1].ptsTime * 1000.0);
  EXPECT_DOUBLE_EQ(m.exposureLists[1][0].second, 0.008);

  // A second file adds up.
  m.loadVideoGyro(path_, 0.0);
  EXPECT_EQ(m.items.size(), 8u);
}

TEST_F(CammTrack, PhotoLoaderReusesOneSamplePerPacket) {
  GyroManager m;
  testing::internal::CaptureStdout();
  m.loadImageGyro(path_);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Gyro data count: 5"), std::string::npos) << out;
  // One entry is appended per accelerometer record: two each for packets 0 and 1, one for packet
  // 4. The printed count therefore covers entries, not distinct samples.
  ASSERT_EQ(m.items.size(), 5u);
  // The 2-3-2-3 packet appends its one sample twice, holding the second pair.
  EXPECT_EQ(m.items[0], m.items[1]);
  EXPECT_EQ(m.items[0]->gyro, Eigen::Vector3d(7, 8, 9));
  EXPECT_EQ(m.items[0]->acc, Eigen::Vector3d(10, 11, 12));
  // A type-3 record before the packet's gyro record still lands on the packet's sample.
  EXPECT_EQ(m.items[2], m.items[3]);
  EXPECT_EQ(m.items[2]->acc, Eigen::Vector3d(0, 0, 1));
  const std::vector<size_t> packetOf = {0, 0, 1, 1, 4};
  // This loader divides the raw pts by 1000000 and applies no offset, so the expected value uses
  // pts and not ptsTime.
  for (size_t i = 0; i < packetOf.size(); ++i)
    EXPECT_DOUBLE_EQ(m.items[i]->time, probed_[packetOf[i]].pts / 1000000.0) << i;
}

TEST(CammTrackFailures, UnreadableFilesAndMissingDataStream) {
  vlm_test::TempDir dir("camm_fail");
  const std::string junk = dir / "junk.mp4";
  WriteFile(junk, Bytes(100, 0x5a));
  const std::string audio = dir / "audio.m4a";
  // An audio-only file opens normally but has no data stream, which reaches a later failure than
  // the junk file does.
  ASSERT_EQ(vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "sine=d=0.2", "-c:a", "aac", audio}),
            0);
  struct Case {
    std::string path;
    bool video;
    std::string log;
  } cases[] = {
      {junk, true, "Failed to open demuxer for loading gyro"},
      {junk, false, "Failed to open demuxer for loading gyro"},
      {audio, true, "Failed to find data stream in data file: " + audio},
  };
  for (const Case& c : cases) {
    GyroManager m;
    testing::internal::CaptureStderr();
    if (c.video)
      m.loadVideoGyro(c.path, 0.0);
    else
      m.loadImageGyro(c.path);
    const std::string log = testing::internal::GetCapturedStderr();
    // Searches for the message instead of comparing the whole text, since libavformat may log
    // lines of its own to stderr.
    EXPECT_NE(log.find(c.log), std::string::npos) << c.path << log;
    EXPECT_TRUE(m.items.empty());
  }
  // A photo without data stream loads nothing, quietly.
  GyroManager m;
  m.loadImageGyro(audio);
  EXPECT_TRUE(m.items.empty());
}

}  // namespace
