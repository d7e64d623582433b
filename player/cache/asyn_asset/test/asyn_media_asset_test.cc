/*
 * Checks the read-ahead asset against the plain one: a MediaAsset reads the file first, and its
 * list of stream and pts pairs is what the read-ahead asset must hand out after opens, seeks,
 * disposals and changes of asset. The helpers open an asset over a PreviewCacheSession, collect
 * its packets and cut the expected list down to one stream or to the tail from one packet. Equal
 * packets do not tell whether a seek was served from memory or from the source, so the seek tests
 * also count certain log lines captured around the seek. The last tests run the asset from several
 * threads, with slow sources, slow readers and interrupts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "asyn_asset/AsynMediaAsset.h"
#include "asyn_asset/test/stall_server.h"
#include "av_toolbox/test/http_test_server.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using test::LogCapture;
using test::MediaFixtures;

// Stands for one packet in the comparisons. Payload, decode time and flags are left out, so two
// packets of a stream with the same pts count as equal.
struct Entry {
  int stream;
  int64_t pts;
  bool operator==(const Entry& o) const { return stream == o.stream && pts == o.pts; }
};
// Lets gtest print a differing packet as stream:pts, such as 0:12800, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.stream << ":" << e.pts;
}

// 4 s of 25 fps H.264 (a key frame every second) with AAC audio.
std::string VideoAudioFile() {
  // Without B-frames the video packets come in presentation order, which lets the tests use a
  // position in the video list as a frame number: 4 s at 25 fps gives frames 0 to 99, with key
  // frames at 0, 25, 50 and 75.
  return MediaFixtures::Get().Make(
      "va.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi",
                 "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264",
                 "-preset", "ultrafast", "-g", "25", "-bf", "0", "-c:a", "aac", "-shortest"});
}

// Every packet of the file as the plain asset reads it.
std::vector<Entry> PlainPackets(const std::string& path) {
  MediaAsset asset(path, 0);
  // A non-fatal check, because gtest's ASSERT macros return without a value and so do not compile
  // in a function that returns one.
  EXPECT_FALSE(asset.Load());
  std::vector<Entry> all;
  std::shared_ptr<MediaSample> sample;
  while (!asset.NextSample(sample))
    all.push_back({sample->packet->stream_index, sample->packet->pts});
  return all;
}

// Stops at `count` packets or at the first error, whichever comes first. `last` is written only on
// an error, so a caller who wants the end-of-file error must ask for at least one packet more than
// are left.
std::vector<Entry> Read(AbstractMediaAsset& asset, size_t count,
                        std::shared_ptr<Error>* last = nullptr) {
  std::vector<Entry> got;
  std::shared_ptr<MediaSample> sample;
  while (got.size() < count) {
    std::shared_ptr<Error> error = asset.NextSample(sample);
    if (error) {
      if (last) *last = error;
      break;
    }
    got.push_back({sample->packet->stream_index, sample->packet->pts});
  }
  return got;
}

// Keeps the packets' order. Tests use it where audio and video may interleave differently after a
// seek, while the order within one stream still has to match.
std::vector<Entry> OfStream(const std::vector<Entry>& all, int stream) {
  std::vector<Entry> out;
  for (const Entry& e : all) {
    if (e.stream == stream) out.push_back(e);
  }
  return out;
}

// The tail of the list starting with `first` itself. If `first` is missing the result is empty, so
// a comparison with packets really read then fails rather than passing unnoticed.
std::vector<Entry> From(const std::vector<Entry>& all, const Entry& first) {
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == first)
      return std::vector<Entry>(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
  }
  return {};
}

// Only sets the asset up; the caller still has to call Load. A bufferSize of 0 keeps
// IOSourceParam's own buffering settings, while a positive one also passes a tenth of itself: 4096
// gives 4096 and 409.
std::shared_ptr<AsynMediaAsset> Open(const std::string& url,
                                     const std::shared_ptr<PreviewCacheSession>& session,
                                     int bufferSize = 0) {
  auto asset = std::make_shared<AsynMediaAsset>(url, session, 0);
  IOSourceParam param;
  if (bufferSize > 0) param.EnableBuffering(bufferSize, bufferSize / 10);
  asset->SetIOSourceParam(param);
  return asset;
}

// The pts of the video key frame that starts second `s` (25 frames per second, 1/12800).
int64_t VideoPtsOfFrame(const std::vector<Entry>& all, int frame) {
  // Counts frames from 0 within stream 0, which these files use for video. Frame 25 is the key
  // frame at 1 s, and neighbouring frames are 12800 / 25 = 512 ticks apart. A frame past the end
  // makes at() throw.
  return OfStream(all, 0).at(static_cast<size_t>(frame)).pts;
}

TEST(AsynMediaAssetTest, ErrorsBeforeLoadAndAfterInterrupt) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  auto session = std::make_shared<PreviewCacheSession>();
  {
    // Load is left out on purpose: the queries must answer with empty values, and NextSample must
    // return an error rather than wait for packets.
    auto asset = Open(path, session);
    EXPECT_TRUE(asset->Tracks().empty());
    EXPECT_EQ(asset->GetDurationMs(), 0.0);
    EXPECT_EQ(asset->GetNextKeyframePts(0), AV_NOPTS_VALUE);
    EXPECT_FALSE(asset->GetIOState());
    std::shared_ptr<MediaSample> sample;
    std::shared_ptr<Error> error = asset->NextSample(sample);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, AsynMediaAsset::kErrAssetNotLoad);
    EXPECT_EQ(error->desc, "asset not load");
    EXPECT_STREQ(error->domain, AsynMediaAsset::kAsynMediaAssetDomain);
  }
  {
    auto asset = Open(path, session);
    ASSERT_FALSE(asset->Load());
    EXPECT_EQ(asset->Tracks().size(), 2u);
    // The limit lies a little under 4000 ms because the container's duration need not be exactly
    // that of the generated input.
    EXPECT_GT(asset->GetDurationMs(), 3900.0);
    asset->Interrupt();
    std::shared_ptr<MediaSample> sample;
    std::shared_ptr<Error> error = asset->NextSample(sample);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, AsynMediaAsset::kErrLoadInterrupted);
    EXPECT_EQ(error->desc, "load interrupted");
    error = asset->Load();  // stored by NextSample
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, AsynMediaAsset::kErrLoadInterrupted);
    asset->DisposeUnderlyingResource();  // nothing after Interrupt
  }
}

// Reads the file to its end, then seeks back to the start, so reaching the end must not leave the
// asset unable to serve packets.
TEST(AsynMediaAssetTest, ReadsEveryPacketThenEofThenSeekAgain) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  const std::vector<Entry> plain = PlainPackets(path);
  ASSERT_GT(plain.size(), 200u);
  auto asset = Open(path, std::make_shared<PreviewCacheSession>());
  ASSERT_FALSE(asset->Load());
  std::shared_ptr<Error> last;
  // Asking for one packet more than the file has makes the loop end on the error, which fills
  // `last`; the comparison would also show a surplus packet.
  EXPECT_EQ(Read(*asset, plain.size() + 1, &last), plain);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->code, AVERROR_EOF);
  std::optional<AssetIOState> state = asset->GetIOState();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->end_reached);
  // Nothing is left in the buffer once every packet has been handed out. The limit below is 10 MiB
  // (10 x 1024 x 1024), in force because Open was given no buffer size.
  EXPECT_EQ(state->buffered_bytes, 0);
  EXPECT_EQ(state->buffer_limit, 10485760);
  EXPECT_EQ(state->bit_rate, asset->GetBitrate());
  EXPECT_GT(state->bit_rate, 0);
  EXPECT_EQ(state->buffered_duration_ms, -1.0);
  std::shared_ptr<MediaSample> sample;
  ASSERT_TRUE(asset->NextSample(sample));  // still the end

  ASSERT_FALSE(asset->Seek(0, 0, AVSEEK_FLAG_BACKWARD));
  // Forty packets of both streams hold more than ten video ones. If they held fewer, resize would
  // pad the list with 0:0 entries and the comparison below would fail.
  std::vector<Entry> video = OfStream(Read(*asset, 40), 0);
  video.resize(10);
  const std::vector<Entry> all = OfStream(plain, 0);
  EXPECT_EQ(video, std::vector<Entry>(all.begin(), all.begin() + 10));
}

TEST(AsynMediaAssetTest, SeekInsideStoredRangeServesMemoryFirst) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  const std::vector<Entry> plain = PlainPackets(path);
  // A few packets ahead only, so that the end of the file is not stored yet.
  auto asset = Open(path, std::make_shared<PreviewCacheSession>(), 4096);
  ASSERT_FALSE(asset->Load());
  // About 72 packets make up a second (25 video, 47 audio), so 120 packets end near 1.7 s.
  ASSERT_EQ(Read(*asset, 120).size(), 120u);  // well past the key frame of second 1
  const Entry key{0, VideoPtsOfFrame(plain, 25)};
  // Capturing starts just before the seek, so that lines logged by the load and the first reading
  // do not enter the counts.
  LogCapture log;
  // A frame after the key frame: the seek starts at the key frame before it.
  ASSERT_FALSE(asset->Seek(0, VideoPtsOfFrame(plain, 30), AVSEEK_FLAG_BACKWARD));
  const std::vector<Entry> rest = Read(*asset, plain.size());
  const std::string text = log.Stop();
  // Both streams are compared here, so the change from stored packets to those read from the
  // source may neither lose, repeat nor reorder one.
  EXPECT_EQ(rest, From(plain, key));
  // The source is read again from the newest stored packet, and that single packet must be skipped
  // or it would come twice. The \" flag_back\" line, expected once when a seek misses the storage,
  // must be absent.
  EXPECT_EQ(test::CountOf(text, " ignore index: "), 1u) << text;
  EXPECT_EQ(test::CountOf(text, " flag_back"), 0u) << text;
  EXPECT_EQ(test::CountOf(text, " flag_any"), 1u) << text;
}

// The disposal falls between the seek and the first read, when the new position has not been used
// yet. Reading must still start at key frame 25 for the target frame 30, not at packet 120 where
// the reader was before.
TEST(AsynMediaAssetTest, DisposeRightAfterAServedSeekKeepsTheSeek) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  const std::vector<Entry> plain = PlainPackets(path);
  auto session = std::make_shared<PreviewCacheSession>();
  auto asset = Open(path, session);
  ASSERT_FALSE(asset->Load());
  ASSERT_EQ(Read(*asset, 120).size(), 120u);
  ASSERT_FALSE(asset->Seek(0, VideoPtsOfFrame(plain, 30), AVSEEK_FLAG_BACKWARD));
  asset->DisposeUnderlyingResource();
  EXPECT_EQ(Read(*asset, plain.size()), From(plain, Entry{0, VideoPtsOfFrame(plain, 25)}));
}

TEST(AsynMediaAssetTest, SeekOutsideStoredRangeReadsFromSource) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  const std::vector<Entry> plain = PlainPackets(path);
  struct Case {
    const char* name;
    int flags;
    bool warned;
  };
  for (const Case& c : {Case{"backward", AVSEEK_FLAG_BACKWARD, false}, Case{"flags 0", 0, true}}) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<PreviewCacheSession>();
    // With back data off, a small buffer and only five packets read, frame 80 at 3.2 s is far
    // beyond what is stored, which forces the seek to the source.
    session->SetBackDataCacheEnabled(false);
    auto asset = Open(path, session, 16384);  // stores only a few packets ahead
    ASSERT_FALSE(asset->Load());
    ASSERT_EQ(Read(*asset, 5).size(), 5u);
    LogCapture log;
    ASSERT_FALSE(asset->Seek(0, VideoPtsOfFrame(plain, 80), c.flags));
    const std::vector<Entry> rest = Read(*asset, plain.size());
    const std::string text = log.Stop();
    // Both flag values must start at frame 75, the key frame before frame 80. Flags 0 only adds
    // the warning checked below. Audio is left out because its place among the video packets may
    // differ after a seek in the source.
    EXPECT_EQ(OfStream(rest, 0), OfStream(From(plain, Entry{0, VideoPtsOfFrame(plain, 75)}), 0));
    EXPECT_EQ(test::CountOf(text, " flag_back"), 1u) << text;
    EXPECT_EQ(test::CountOf(text, " ignore index: "), 0u) << text;
    EXPECT_EQ(test::CountOf(text, "unexpected seek flags: ") > 0, c.warned);
  }
}

// 8 s of 30 fps H.264 (a key frame every second, 1/15360) with AAC audio; `bframes` B-frames
// put each key frame's decode time two frames before its presentation time.
std::string KeyEverySecondFile(int bframes) {
  // The B-frame count goes into the file name so that the two variants do not share a name. The
  // fixed key frame distance and the disabled scene-cut detection keep key frames at exact
  // multiples of 30 frames, or 15360 ticks.
  const std::string b = std::to_string(bframes);
  return MediaFixtures::Get().Make(
      "key1s_bf" + b + ".mp4",
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=8", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=8", "-c:v", "libx264", "-preset",
       "ultrafast", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0", "-bf", b, "-c:a",
       "aac", "-shortest"});
}

// The video key frame a backward seek to `pts` starts at: the last one presented at or before it.
Entry KeyFrameAtOrBefore(const std::string& path, int64_t pts) {
  MediaAsset asset(path, 0);
  EXPECT_FALSE(asset.Load());
  // Stream -1 marks that no key frame has been found yet.
  Entry key{-1, AV_NOPTS_VALUE};
  std::shared_ptr<MediaSample> sample;
  while (!asset.NextSample(sample)) {
    const ZelPacket& packet = *sample->packet;
    // Takes the highest pts among the matching key frames and reads to the end of the file, so the
    // answer does not depend on the order in which packets are stored.
    if (packet.stream_index == 0 && (packet.flags & AV_PKT_FLAG_KEY) && packet.pts <= pts &&
        (key.stream < 0 || packet.pts > key.pts)) {
      key = {0, packet.pts};
    }
  }
  return key;
}

// Runs the same targets against each place the packets can come from, with and without B-frames,
// since the starting key frame must not depend on either. With two B-frames the 5 s key frame has
// a decode time of 76800 - 1024 = 75776, so a search by decode time would wrongly choose it for
// the target 76799.
TEST(AsynMediaAssetTest, SeekStartsAtTheKeyFramePresentedAtOrBeforeTheTarget) {
  // Where the wanted packets are when the seek comes: still in the source, in this asset's own
  // storage, or in a storage that an earlier asset left in the session.
  enum class Path { kNotStored, kStoredAhead, kStoredInSession };
  struct Case {
    const char* name;
    Path path;
    int64_t target;  // video pts, 1/15360
    int flags;
  };
  // In ticks, 76800 is 5 x 15360 and 84480 is 5.5 x 15360; both must start at the 5 s key frame.
  // One tick less, 76799, must start at the 4 s one, 61440.
  const Case cases[] = {
      {"5 s key frame, not stored", Path::kNotStored, 76800, 0},
      {"5 s key frame, not stored, backward", Path::kNotStored, 76800, AVSEEK_FLAG_BACKWARD},
      {"5.5 s, not stored", Path::kNotStored, 84480, 0},
      {"just before the 5 s key frame shows, not stored", Path::kNotStored, 76799, 0},
      {"5 s key frame, read ahead", Path::kStoredAhead, 76800, 0},
      {"5.5 s, read ahead", Path::kStoredAhead, 84480, 0},
      {"just before the 5 s key frame shows, read ahead", Path::kStoredAhead, 76799, 0},
      {"5 s key frame, session's storage", Path::kStoredInSession, 76800, 0},
      {"5.5 s, session's storage", Path::kStoredInSession, 84480, 0},
      {"just before the 5 s key frame shows, session's storage", Path::kStoredInSession, 76799,
       0},
  };
  for (int bframes : {0, 2}) {
    const std::string path = KeyEverySecondFile(bframes);
    ASSERT_FALSE(path.empty());
    const std::vector<Entry> plain = PlainPackets(path);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", B-frames " + std::to_string(bframes));
      const Entry key = KeyFrameAtOrBefore(path, c.target);
      // Also catches a file where no key frame was found: AV_NOPTS_VALUE % 15360 is -2048, not 0.
      ASSERT_EQ(key.pts % 15360, 0) << key;  // a whole second
      auto session = std::make_shared<PreviewCacheSession>();
      if (c.path == Path::kStoredInSession) {
        auto first = Open(path, session);
        ASSERT_FALSE(first->Load());
        ASSERT_EQ(Read(*first, plain.size() + 1).size(), plain.size());
      }  // its storage, the whole file, goes to the session
      auto asset = Open(path, session);
      ASSERT_FALSE(asset->Load());
      if (c.path == Path::kStoredAhead) {
        // Stopping ten packets short leaves the reader close to 8 s, so each target lies behind
        // it.
        ASSERT_EQ(Read(*asset, plain.size() - 10).size(), plain.size() - 10);
      }
      LogCapture log;
      ASSERT_FALSE(asset->Seek(0, c.target, c.flags));
      const std::vector<Entry> rest = Read(*asset, plain.size());
      const std::string text = log.Stop();
      // Shows that the case took the path it is named after: only a seek that finds nothing stored
      // may seek in the source.
      EXPECT_EQ(test::CountOf(text, " flag_back"), c.path == Path::kNotStored ? 1u : 0u) << text;
      const std::vector<Entry> video = OfStream(rest, 0);
      ASSERT_FALSE(video.empty());
      EXPECT_EQ(video.front(), key);
      EXPECT_EQ(video, OfStream(From(plain, key), 0));
    }
  }
}

// Disposes of the underlying resource at several points and joins the parts read in between;
// together they must equal one uninterrupted reading, whether or not the session keeps back data.
TEST(AsynMediaAssetTest, DisposeAndResumeHandsOutEveryPacketOnce) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  const std::vector<Entry> plain = PlainPackets(path);
  for (bool back : {true, false}) {
    SCOPED_TRACE(back ? "back data kept" : "no back data");
    auto session = std::make_shared<PreviewCacheSession>();
    session->SetBackDataCacheEnabled(back);
    auto asset = Open(path, session);
    ASSERT_FALSE(asset->Load());
    std::vector<Entry> got;
    // The stops are totals, not amounts to read: they give parts of 37, 1, 0 and 112 packets. The
    // empty part makes the second disposal follow the first with no read between them.
    for (size_t stop : {37u, 38u, 38u, 150u}) {  // 38 twice: two disposals in a row
      std::vector<Entry> part = Read(*asset, stop - got.size());
      got.insert(got.end(), part.begin(), part.end());
      asset->DisposeUnderlyingResource();
      // Kept back data holds the last packet handed out, so each resume takes it back.
      if (back) {
        EXPECT_EQ(session->StorageCount(), 1u);
      }
    }
    std::vector<Entry> part = Read(*asset, plain.size());
    got.insert(got.end(), part.begin(), part.end());
    EXPECT_EQ(got, plain);
    if (back) {
      // The last resume took the storage back out of the session, so none may be left there.
      EXPECT_EQ(session->StorageCount(), 0u);
    }
  }
}

TEST(AsynMediaAssetTest, SecondAssetWithAnotherQueryTakesTheStorage) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  const std::vector<Entry> plain = PlainPackets(path);
  test::ServedFile served("va.mp4", test::ReadBytes(path));
  ASSERT_TRUE(served.ok());
  struct Case {
    const char* name;
    int firstBuffer;   // the first asset's read-ahead limit
    size_t firstRead;  // packets it hands out
    size_t ignored;    // packets read again from the source after the newest stored one
  };
  // In the first case the storage ends in the middle of the file, so reading goes on from the
  // source and meets the newest stored packet once more. In the second the first asset read up to
  // the end, so no packet has to be read again.
  for (const Case& c : {Case{"part of the file stored", 4096, 120, 1},
                        Case{"the whole file stored", 0, plain.size() + 1, 0}}) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<PreviewCacheSession>();
    {
      auto first = Open(served.url() + "?token=a", session, c.firstBuffer);
      ASSERT_FALSE(first->Load());
      Read(*first, c.firstRead);
    }  // its storage goes to the session
    ASSERT_EQ(session->StorageCount(), 1u);

    auto second = Open(served.url() + "?token=b", session);
    // The key is made from the URL without its query, which is why an asset with another token
    // finds the storage the first one left.
    EXPECT_EQ(second->CacheKey(), GenerateMD5HashKey(served.url()));
    ASSERT_FALSE(second->Load());
    LogCapture log;
    ASSERT_FALSE(second->Seek(0, VideoPtsOfFrame(plain, 25), AVSEEK_FLAG_BACKWARD));
    const std::vector<Entry> rest = Read(*second, plain.size());
    const std::string text = log.Stop();
    // The second asset has taken the storage over, so the session no longer holds it.
    EXPECT_EQ(session->StorageCount(), 0u);
    EXPECT_EQ(test::CountOf(text, " ignore index: "), c.ignored) << text;
    EXPECT_EQ(test::CountOf(text, " flag_back"), 0u) << text;
    const std::vector<Entry> want = From(plain, Entry{0, VideoPtsOfFrame(plain, 25)});
    ASSERT_EQ(rest.size(), want.size()) << text;
    // Comparing one by one names the first packet that differs instead of printing both lists.
    for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], want[i]) << i;
  }
}

// Serves one file in small pieces with a pause after each, so that the read-ahead gets its
// packets more slowly than a reader takes them.
class TrickleServer : public test::LocalHttpServer {
 public:
  explicit TrickleServer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    server_.Get(R"(/[^/]+)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          bytes_.size(), "application/octet-stream",
          [this](size_t offset, size_t length, httplib::DataSink& sink) {
            // Each call waits 1 ms and sends at most 1024 bytes, which holds the transfer to about
            // 1 MB per second. The library calls again with the next offset until the whole length
            // is sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const size_t n = std::min<size_t>(length, 1024);
            return sink.write(reinterpret_cast<const char*>(bytes_.data()) + offset, n);
          });
    });
    // Starts only after the handler is registered, so the first request already finds it.
    Start();
  }
  // The server has to stop here, before bytes_ is destroyed, because a handler still running reads
  // from it.
  ~TrickleServer() { Stop(); }

 private:
  std::vector<uint8_t> bytes_;
};

// The reader waits for the read-ahead (a slow source), the read-ahead waits for room (a slow
// reader over a small storage), or neither: each packet comes once, in order, then the end.
TEST(AsynMediaAssetTest, EveryPacketOnceWhicheverSideIsFaster) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  const std::vector<Entry> plain = PlainPackets(path);
  const std::vector<Entry> video = OfStream(plain, 0);
  TrickleServer trickle(test::ReadBytes(path));
  ASSERT_TRUE(trickle.ok());
  struct Case {
    const char* name;
    std::string url;
    int bufferSize;
    int pauseEvery;  // the reader sleeps 1 ms after every so many packets; 0: never
  };
  const Case cases[] = {
      {"slow source", trickle.url("va.mp4"), 0, 0},
      {"slow reader, small storage", path, 4096, 3},
      {"slow reader, seeks", path, 4096, 2},
      {"both fast", path, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto asset = Open(c.url, std::make_shared<PreviewCacheSession>(), c.bufferSize);
    ASSERT_FALSE(asset->Load());
    // The case's name decides whether the reader seeks, so renaming a case can change what it
    // tests.
    const bool seeks = std::string(c.name).find("seeks") != std::string::npos;
    // The reader runs on a thread of its own so that a wait that never ends shows up as a timeout
    // here instead of hanging the test at once.
    auto reading = std::async(std::launch::async, [&] {
      std::vector<Entry> got;
      std::shared_ptr<MediaSample> sample;
      std::shared_ptr<Error> error;
      // With seeks: back to the start after 50 and after 120 packets.
      for (size_t round = 0; round < (seeks ? 3u : 1u); ++round) {
        // Only the last round's packets are kept: rounds 0 and 1 stop after 50 and 120 packets and
        // seek to the start, and round 2 reads from there to the end.
        got.clear();
        while (!(error = asset->NextSample(sample))) {
          got.push_back({sample->packet->stream_index, sample->packet->pts});
          if (c.pauseEvery > 0 && got.size() % static_cast<size_t>(c.pauseEvery) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (seeks && round < 2 && got.size() == (round == 0 ? 50u : 120u)) break;
        }
        if (seeks && round < 2) asset->Seek(0, video.front().pts, AVSEEK_FLAG_BACKWARD);
      }
      return std::make_pair(got, error ? error->code : 0);
    });
    if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The interrupt must come before FAIL returns: the future from std::async waits for its
      // thread when destroyed, so a reader still blocked would hang the test.
      asset->Interrupt();
      FAIL() << "the reader is still waiting";
    }
    const auto [all, code] = reading.get();
    EXPECT_EQ(code, AVERROR_EOF);
    // After a seek the streams may interleave otherwise than from the open.
    const std::vector<Entry> got = seeks ? OfStream(all, 0) : all;
    const std::vector<Entry>& want = seeks ? video : plain;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
  }
}

TEST(AsynMediaAssetTest, InterruptEndsAStalledLoadWithinASecond) {
  test::StallServer server;
  ASSERT_TRUE(server.ok());
  auto asset = Open(server.url("never.mp4"), std::make_shared<PreviewCacheSession>());
  auto load = std::async(std::launch::async, [&] { return asset->Load(); });
  // Waits until the request has reached the server, so that the interrupt meets a load already
  // waiting on the network and not one that has yet to start.
  server.WaitForRequest();
  const auto start = std::chrono::steady_clock::now();
  asset->Interrupt();
  ASSERT_EQ(load.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The interrupted load must return an error, not success, and the read below must report the
  // interrupt as well.
  EXPECT_TRUE(load.get());
  std::shared_ptr<MediaSample> sample;
  std::shared_ptr<Error> error = asset->NextSample(sample);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, AsynMediaAsset::kErrLoadInterrupted);
}

// Seeks and reads on one thread, state queries on another, an interrupt from a third.
TEST(AsynMediaAssetTest, ConcurrentSeeksReadsAndInterrupt) {
  const std::string path = VideoAudioFile();
  ASSERT_FALSE(path.empty());
  const std::vector<Entry> plain = PlainPackets(path);
  const std::vector<Entry> video = OfStream(plain, 0);
  // Rounds 0 and 1 are interrupted in mid-reading, and round 2 runs undisturbed. Packets are not
  // compared here: the test asks that both threads finish while the asset is used from several
  // sides.
  for (int round = 0; round < 3; ++round) {
    auto asset = Open(path, std::make_shared<PreviewCacheSession>(), 65536);
    ASSERT_FALSE(asset->Load());
    std::promise<void> readSome;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      // A fixed seed for each round repeats the same seeks on every run, though the threads'
      // timing still varies.
      std::mt19937 rng(static_cast<uint32_t>(1234 + round));
      std::shared_ptr<MediaSample> sample;
      for (int i = 0; i < 400; ++i) {
        // Signals after 40 reads, so the interrupt comes while packets are flowing and not before
        // the first one.
        if (i == 40) readSome.set_value();
        if (rng() % 25 == 0) {
          asset->Seek(0, video[rng() % video.size()].pts, AVSEEK_FLAG_BACKWARD);
        }
        std::shared_ptr<Error> error = asset->NextSample(sample);
        // The end of the file does not stop the loop, since a later seek can go back from it; any
        // other error, such as the interrupt's, does.
        if (error && error->code != AVERROR_EOF) break;
      }
      done = true;
    });
    std::thread watcher([&] {
      while (!done.load()) {
        // The result is dropped on purpose: the call is there to run at the same time as the seeks
        // and reads.
        asset->GetIOState();
        std::this_thread::yield();
      }
    });
    readSome.get_future().wait();
    if (round != 2) asset->Interrupt();
    reader.join();
    watcher.join();
  }
}

}  // namespace
}  // namespace vlm
