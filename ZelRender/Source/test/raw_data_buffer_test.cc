/*
 * Checks one contract over three buffers of fixed-size items: bytes in memory, a byte range of a
 * file or URL, and the typed file buffer. Reads move a current index, walks hand out batches up to
 * a limit and either keep or empty the buffer, and bytes that don't fill a whole item are not
 * counted. Small hand-worked cases come first, then a random comparison runs the same reads and
 * walks on all three and expects equal answers.
 */
#include "Source/RawDataBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Source/MemCachedFileBuffer.h"
#include "Source/test/http_fixture.h"
#include "iosource/ffmpeg_util.h"
#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using vlm::test::CountOf;
using vlm::test::LogCapture;

// Item i of a run carries i in every byte pair, so a wrong offset shows.
std::vector<uint8_t> Items(size_t count, size_t itemSize) {
  std::vector<uint8_t> bytes(count * itemSize);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // With 4-byte items, item 7 starts with 7 * 7 = 49 and its next byte is 50; values wrap at
    // 256.
    bytes[i] = static_cast<uint8_t>((i / itemSize) * 7 + i % itemSize);
  }
  return bytes;
}

std::shared_ptr<RawDataMemBuffer> MemBuffer(const std::vector<uint8_t>& bytes, size_t itemSize) {
  return std::make_shared<RawDataMemBuffer>(
      kerfa::WritableBufferRef(bytes.data(), static_cast<int>(bytes.size())), itemSize);
}

// Runs one walk and returns the size of each batch. The walk must succeed even when stopFirst ends
// it after one batch, and the callback must find stop false on entry.
std::vector<size_t> Batches(RawDataBufferBase& buffer, size_t limit, bool clear,
                            bool stopFirst = false) {
  std::vector<size_t> sizes;
  EXPECT_TRUE(buffer.ConsumeClear(
      limit,
      [&](void*, size_t n, bool& stop) {
        EXPECT_FALSE(stop);
        sizes.push_back(n);
        stop = stopFirst;
      },
      clear));
  return sizes;
}

TEST(RawDataMemBuffer, ReadsAndBatches) {
  auto buffer = MemBuffer(Items(10, 4), 4);
  EXPECT_EQ(buffer->Count(), 10u);
  EXPECT_FALSE(buffer->IsStream());
  uint8_t item[4];
  uint8_t batch[12];
  EXPECT_FALSE(buffer->Read(item, 10));
  // Items 7, 8 and 9 are the last ones, so the index ends at 10, equal to Count().
  EXPECT_TRUE(buffer->ReadBatch(7, 3, batch));
  EXPECT_EQ(buffer->CurrentIndex(), 10u);
  EXPECT_EQ(batch[0], 7 * 7);
  EXPECT_FALSE(buffer->ReadBatch(8, 3, batch));
  // 1 + SIZE_MAX wraps to 0, so a bounds check on the plain sum would let this through.
  EXPECT_FALSE(buffer->ReadBatch(1, SIZE_MAX, batch));
  EXPECT_TRUE(buffer->ReadBatch(10, 0, batch));
  EXPECT_TRUE(buffer->Read(item, 4));
  EXPECT_EQ(buffer->CurrentIndex(), 5u);
  EXPECT_EQ(item[1], 4 * 7 + 1);
  EXPECT_TRUE(buffer->SeekToIndex(9));
  // SeekToIndex needs an existing item, although a read can leave the index at 10; the refused
  // seek keeps 9.
  EXPECT_FALSE(buffer->SeekToIndex(10));
  EXPECT_EQ(buffer->CurrentIndex(), 9u);
  EXPECT_FALSE(buffer->SetStartOffset(4));
  EXPECT_EQ(buffer->Count(), 10u);
  EXPECT_TRUE(buffer->LastItem(item));
  EXPECT_EQ(item[0], 9 * 7);
}

TEST(RawDataMemBuffer, ConsumeClear) {
  // A limit of 0 means no limit, and the last batch holds what remains: 10 items by 3 give 3, 3,
  // 3, 1.
  const struct {
    size_t limit;
    bool clear;
    bool stopFirst;
    std::vector<size_t> batches;
    size_t countAfter;
  } cases[] = {
      {0, false, false, {10}, 10},
      {3, false, false, {3, 3, 3, 1}, 10},
      {3, false, true, {3}, 10},
      {4, true, false, {4, 4, 2}, 0},
      {20, true, true, {10}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.clear << " " << c.stopFirst);
    auto buffer = MemBuffer(Items(10, 4), 4);
    EXPECT_EQ(Batches(*buffer, c.limit, c.clear, c.stopFirst), c.batches);
    EXPECT_EQ(buffer->Count(), c.countAfter);
  }
  // Consume is the clearing walk, on the buffer's own bytes.
  auto buffer = MemBuffer(Items(10, 4), 4);
  std::vector<size_t> sizes;
  EXPECT_TRUE(buffer->Consume(4, [&](void* p, size_t n, bool&) {
    sizes.push_back(n);
    static_cast<uint8_t*>(p)[0] = 0xEE;
  }));
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 2}));
  EXPECT_EQ(buffer->Count(), 0u);
  EXPECT_EQ(buffer->CurrentIndex(), 0u);
}

TEST(RawDataMemBuffer, LessThanOneItem) {
  // 30 bytes are less than one 56-byte item: the count is 0 and a walk succeeds without calling
  // back.
  auto buffer = MemBuffer(std::vector<uint8_t>(30, 1), 56);
  uint8_t item[56];
  EXPECT_EQ(buffer->Count(), 0u);
  EXPECT_FALSE(buffer->LastItem(item));
  EXPECT_TRUE(Batches(*buffer, 0, false).empty());
}

class FileBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    vlm::InitFFmpeg();
    ASSERT_TRUE(dir_.ok());
    bytes_ = vlm::test::PatternBytes(4096, 11);
    path_ = dir_.File("clip.bin");
    ASSERT_TRUE(vlm::test::WriteBytes(path_, bytes_));
  }
  std::shared_ptr<RawDataFileBuffer> File(size_t start, size_t end, size_t itemSize) {
    return std::make_shared<RawDataFileBuffer>(path_, start, end, itemSize, "");
  }
  std::vector<uint8_t> Region(size_t at, size_t n) const {
    return std::vector<uint8_t>(bytes_.begin() + at, bytes_.begin() + at + n);
  }

  vlm::test::TempDir dir_;
  std::vector<uint8_t> bytes_;
  std::string path_;
};

TEST_F(FileBufferTest, PartialItemIsNeverDelivered) {
  // 100 bytes / 56 = 1 item. The file goes on past 300, so only the range check can refuse item 1,
  // which would end at 312.
  auto buffer = File(200, 300, 56);
  EXPECT_EQ(buffer->Count(), 1u);
  EXPECT_TRUE(buffer->IsStream());
  std::vector<uint8_t> item(112, 0);
  EXPECT_TRUE(buffer->Read(item.data(), 0));
  EXPECT_EQ(std::vector<uint8_t>(item.begin(), item.begin() + 56), Region(200, 56));
  std::fill(item.begin(), item.end(), 0);
  EXPECT_FALSE(buffer->Read(item.data(), 1));
  EXPECT_FALSE(buffer->ReadBatch(0, 2, item.data()));
  // Refused reads must leave the caller's memory untouched, even the part that item 0 could have
  // filled.
  EXPECT_EQ(item, std::vector<uint8_t>(112, 0));
}

TEST_F(FileBufferTest, SetStartOffset) {
  auto buffer = File(0, 160, 16);
  EXPECT_FALSE(buffer->SetStartOffset(161));
  EXPECT_EQ(buffer->Count(), 10u);
  // Dropping 32 of 160 bytes leaves 128 / 16 = 8 items, and item 0 is now at byte 32.
  EXPECT_TRUE(buffer->SetStartOffset(32));
  EXPECT_EQ(buffer->Count(), 8u);
  uint8_t item[16];
  ASSERT_TRUE(buffer->Read(item, 0));
  EXPECT_EQ(std::vector<uint8_t>(item, item + 16), Region(32, 16));
  // Offsets add up: 32 + 128 = 160 reaches the end, which is allowed, and one byte more is
  // refused.
  EXPECT_TRUE(buffer->SetStartOffset(128));
  EXPECT_EQ(buffer->Count(), 0u);
  EXPECT_FALSE(buffer->SetStartOffset(1));
}

TEST_F(FileBufferTest, ConsumeRewindsOrEmpties) {
  auto buffer = File(64, 64 + 160, 16);
  EXPECT_EQ(Batches(*buffer, 0, false), (std::vector<size_t>{10}));
  EXPECT_EQ(buffer->CurrentIndex(), 0u);
  uint8_t item[16];
  // Rereading item 0 shows that the file position went back as well as the index.
  ASSERT_TRUE(buffer->Read(item, 0));
  EXPECT_EQ(std::vector<uint8_t>(item, item + 16), Region(64, 16));
  EXPECT_EQ(Batches(*buffer, 3, false, true), (std::vector<size_t>{3}));
  EXPECT_EQ(buffer->CurrentIndex(), 0u);
  // The callback works on a copy.
  EXPECT_TRUE(buffer->ConsumeClear(
      4, [](void* p, size_t, bool&) { static_cast<uint8_t*>(p)[0] ^= 0xFF; }, false));
  ASSERT_TRUE(buffer->Read(item, 0));
  EXPECT_EQ(item[0], bytes_[64]);
  EXPECT_EQ(Batches(*buffer, 4, true), (std::vector<size_t>{4, 4, 2}));
  EXPECT_EQ(buffer->Count(), 0u);
  EXPECT_FALSE(buffer->Read(item, 0));
}

TEST_F(FileBufferTest, UnreachableStartIsRetriedByEveryOperation) {
  auto buffer = std::make_shared<RawDataFileBuffer>(dir_.File("missing.bin"), 4000, 4160, 16, "");
  LogCapture capture;
  uint8_t item[16];
  EXPECT_FALSE(buffer->Read(item, 0));
  EXPECT_FALSE(buffer->SeekToIndex(0));
  EXPECT_FALSE(buffer->ReadBatch(0, 1, item));
  // Count needs only the range: 160 / 16 = 10.
  EXPECT_EQ(buffer->Count(), 10u);
  const std::string log = capture.Stop();
  // Three operations, three messages: a failed open isn't remembered, so each one tries again.
  EXPECT_EQ(CountOf(log, "failed seek to: 4000"), 3u) << log;
}

TEST_F(FileBufferTest, EmptyRegionAndIdleInterrupt) {
  auto buffer = File(100, 100, 16);
  buffer->InterruptIO();  // never opened: nothing to interrupt
  LogCapture capture;
  uint8_t item[16];
  EXPECT_FALSE(buffer->LastItem(item));
  EXPECT_EQ(capture.Stop().find("failed"), std::string::npos);
}

// Served over loopback HTTP, so that opening the source shows as a request; without a cache
// folder an opened source would also log its warning.
TEST_F(FileBufferTest, LastItemOfAnEmptyRegionOpensNothing) {
  test::LoopbackServer server(bytes_);
  ASSERT_TRUE(server.ok());
  const struct {
    const char* name;
    size_t start, end, itemSize, dropBytes;
    bool found;
  } cases[] = {
      {"no bytes", 100, 100, 16, 0, false},
      {"less than one item", 100, 110, 16, 0, false},
      {"all dropped", 0, 160, 16, 160, false},
      {"ten items", 64, 224, 16, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_shared<RawDataFileBuffer>(server.Url(), c.start, c.end, c.itemSize, "");
    ASSERT_TRUE(buffer->SetStartOffset(c.dropBytes));
    // Taken after the setup calls, so that only LastItem's own requests count.
    const int requestsBefore = server.Requests();
    std::vector<uint8_t> item(c.itemSize, 0);
    LogCapture capture;
    EXPECT_EQ(buffer->LastItem(item.data()), c.found);
    const std::string log = capture.Stop();
    if (c.found) {
      EXPECT_GT(server.Requests(), requestsBefore);
      // For the range 64 to 224 the last item starts at 224 - 16 = 208.
      EXPECT_EQ(item, Region(c.end - c.itemSize, c.itemSize));
      continue;
    }
    EXPECT_EQ(server.Requests(), requestsBefore);
    EXPECT_EQ(log.find("empty cache dir:"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_EQ(item, std::vector<uint8_t>(c.itemSize, 0));
    EXPECT_EQ(buffer->CurrentIndex(), 0u);
  }
}

TEST_F(FileBufferTest, BatchAboveOneReadFailsBeforeAllocating) {
  // 2^30 items of 4 KiB: the one scratch block would be 4 TiB.
  auto buffer = File(0, size_t{1} << 42, 4096);
  bool called = false;
  // A limit of 0 asks for all 2^30 items at once, so the walk must fail before the first callback.
  EXPECT_FALSE(buffer->ConsumeClear(0, [&](void*, size_t, bool&) { called = true; }, false));
  EXPECT_FALSE(called);
  // A batch limit that fits reads until the file ends, then fails.
  EXPECT_FALSE(buffer->ConsumeClear(1, [&](void*, size_t, bool&) { called = true; }, false));
  // One 4096-byte item is the whole file, so the first callback runs and the second read fails.
  EXPECT_TRUE(called);
  uint8_t item[4];
  // The byte size of this many 4-byte items overflows size_t, so the item count itself must be
  // checked against the 4 in range.
  EXPECT_FALSE(File(0, 16, 4)->ReadBatch(0, SIZE_MAX / 2, item));
}

// Its size must equal the item size of 16 given to the other two buffers, or the counts would
// differ.
struct Record16 {
  uint8_t bytes[16];
};

// What one walk delivers: the batches with their bytes, and the index before and after.
struct Walk {
  std::vector<std::vector<uint8_t>> batches;
  size_t indexAfter = 0;
  bool result = false;
};

TEST_F(FileBufferTest, ThreeBuffersAgreeOverRandomRegions) {
  // A fixed seed repeats the same 40 rounds, so a failure can be reproduced.
  std::mt19937 rng(68);
  for (int round = 0; round < 40; ++round) {
    // start is at most 999 and the length at most 1999, so end stays within 2998 of the file's
    // 4096 bytes. Lengths of 0 and lengths not divisible by 16 can come up.
    const size_t start = rng() % 1000;
    const size_t end = start + rng() % 2000;
    const size_t limit = rng() % 7;
    const size_t stopAfter = 1 + rng() % 5;
    const bool clear = rng() % 2 == 0;
    SCOPED_TRACE(testing::Message() << start << ".." << end << " limit " << limit);

    auto mem = MemBuffer(Region(start, end - start), 16);
    auto file = File(start, end, 16);
    MemCachedFileBuffer<Record16> cached(path_, static_cast<int64_t>(start),
                                         static_cast<int64_t>(end), "");
    ASSERT_EQ(mem->Count(), file->Count());
    ASSERT_EQ(mem->Count(), cached.Count());

    // Random reads first.
    for (int probe = 0; probe < 5; ++probe) {
      // The index may equal Count() and n is at least 1, so refused reads are compared as well.
      const size_t index = mem->Count() == 0 ? 0 : rng() % (mem->Count() + 1);
      const size_t n = 1 + rng() % 3;
      // One spare zeroed item follows the batch; comparing the full vectors shows a write past the
      // end by one buffer alone.
      std::vector<uint8_t> a(n * 16 + 16), b(n * 16 + 16);
      std::vector<Record16> c;
      const bool ra = mem->ReadBatch(index, n, a.data());
      const bool rb = file->ReadBatch(index, n, b.data());
      EXPECT_EQ(ra, rb);
      EXPECT_EQ(ra, cached.ReadBatch(index, n, c));
      if (ra) {
        EXPECT_EQ(a, b);
        EXPECT_EQ(0, std::memcmp(a.data(), c.data(), n * 16));
        EXPECT_EQ(mem->CurrentIndex(), file->CurrentIndex());
        EXPECT_EQ(mem->CurrentIndex(), cached.CurrentIndex());
      }
    }

    // The generic callback takes void* from two buffers and Record16* from the third.
    auto walk = [&](auto& buffer) {
      Walk w;
      w.result = buffer.ConsumeClear(
          limit,
          [&](auto* p, size_t n, bool& stop) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(p);
            w.batches.emplace_back(bytes, bytes + n * 16);
            stop = w.batches.size() == stopAfter;
          },
          clear);
      w.indexAfter = buffer.CurrentIndex();
      return w;
    };
    const Walk wm = walk(*mem);
    const Walk wf = walk(*file);
    const Walk wc = walk(cached);
    EXPECT_TRUE(wm.result);
    EXPECT_TRUE(wf.result);
    EXPECT_TRUE(wc.result);
    EXPECT_EQ(wm.batches, wf.batches);
    EXPECT_EQ(wm.batches, wc.batches);
    // The file buffers rewind to their start; a memory walk leaves its index unless it clears.
    EXPECT_EQ(wf.indexAfter, 0u);
    EXPECT_EQ(wc.indexAfter, 0u);
    if (clear) {
      EXPECT_EQ(wm.indexAfter, 0u);
    }
    // Clearing leaves all three at 0, and keeping leaves them at their old count, even after an
    // early stop.
    EXPECT_EQ(mem->Count(), file->Count());
    EXPECT_EQ(mem->Count(), cached.Count());
  }
}

}  // namespace
}  // namespace zelrender
